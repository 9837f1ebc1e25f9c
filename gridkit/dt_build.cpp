// The template of a live dialog: the dialog as the frame item and each direct child control as
// one item, positions back in dialog units counted from the bottom left, Windows styles back in
// template bits, and the properties the template's parts stand for back as control data and
// presentation parameters. Texts are written in UTF-8, the system's own code page.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kalo/cdr.h"
#include "kalo/charcodes.h"
#include "kalo/dlgtpl.h"
#include "kalo/gridkit.h"
#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"

namespace {

using namespace kalo::dt;
using Bytes = std::vector<uint8_t>;

constexpr DWORD kEsWantReturn = 0x1000, kWsExAppWindow = 0x00040000;

// Little-endian, and the bytes at that place must already exist. Bits above 16 are dropped, so
// negative positions go in as two's complement, and an offset past 0xFFFF would be cut;
// BuildDlgTemplate refuses templates that long.
void put16(Bytes& b, size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
// Grows the block first, because put32 writes in place and does not extend it.
void add32(Bytes& b, uint32_t v) {
  b.resize(b.size() + 4);
  put32(b, b.size() - 4, v);
}

// A property that isn't set reads as 0, so a caller can't tell a stored 0 from a missing property.
uintptr_t num(HWND w, const char16_t* name) { return reinterpret_cast<uintptr_t>(GetPropW(w, name)); }
bool has(HWND w, const char16_t* name) { return GetPropW(w, name) != nullptr; }

std::string utf8(const std::u16string& s) {
  std::string out;
  wideToText(s, kSystemCodePage, &out);
  return out;
}
// Goes through UTF-16, one input byte giving one wide character, so n is both the byte count and
// the size of the wide string.
std::string utf8FromApl(const char* text, size_t n) {
  std::u16string wide(n, u'\0');
  C1toC2(reinterpret_cast<const uint8_t*>(text), reinterpret_cast<uint16_t*>(wide.data()), n);
  return utf8(wide);
}

// The buffer has one place more than the reported length because GetWindowTextW also writes a
// terminator. The final resize goes by what was really copied, which removes the terminator and
// leaves an empty string if nothing came back.
std::u16string windowText(HWND w) {
  int n = GetWindowTextLengthW(w);
  std::u16string s(size_t(n) + 1, u'\0');
  n = GetWindowTextW(w, s.data(), n + 1);
  s.resize(size_t(n > 0 ? n : 0));
  return s;
}

// One presentation parameter: id, length and value.
void param(Bytes& block, uint32_t id, const Bytes& value) {
  add32(block, id);
  add32(block, uint32_t(value.size()));
  block.insert(block.end(), value.begin(), value.end());
}
Bytes word(uint32_t v) {
  Bytes b;
  add32(b, v);
  return b;
}
Bytes zText(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// a * b / c rounded half away from zero.
int mulDiv(int a, int b, int c) {
  // The product is taken in 64 bits so it can't overflow. With c = 6, 10 * 4 gives (40 + 3) / 6 =
  // 7 and -10 * 4 gives (-40 - 3) / 6 = -7; c must be positive.
  int64_t p = int64_t(a) * b;
  return int((p >= 0 ? p + c / 2 : p - c / 2) / c);
}

// Average character size in pixels. A horizontal dialog unit is a quarter of the width and a
// vertical one an eighth of the height: at height 13, 26 pixels are (208 + 6) / 13 = 16 units.
struct Units {
  int w = 6, h = 13;
  // Nearest, so that a position made from dialog units reads back as the same units.
  int ux(int px) const { return mulDiv(px, 4, w); }
  int uy(int px) const { return mulDiv(px, 8, h); }
};

// One template item before it is serialized. kind and className share one field in the output, and
// a non-empty className takes the place of kind there.
struct ItemOut {
  uint16_t kind = 0;
  uint32_t style = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // y still top-down until flipped
  uint16_t id = 0;
  std::string text, className;
  Bytes params, data;
  bool hasParams = false;
};

// Appends one id, length and value record for each property found. An empty result means the item
// gets no parameter block. The class code only matters for the sorted, border and list view
// entries; the frame passes a code that matches none of them.
Bytes presParams(HWND w, int code, DWORD style) {
  Bytes p;
  if ((code == 131 && (style & LBS_SORT)) || (code == 133 && (style & CBS_SORT))) param(p, kPpSorted, word(1));
  if (((code == 130 || code == 280 || code == 288) && (style & WS_BORDER)) ||
      (code == 276 && has(w, u"KALO Property - Border")))
    param(p, kPpBorder, word(1));
  if (uintptr_t c = num(w, u"KALO Property - Text Color")) {
    // Windows keeps red in the lowest byte, the template in the third, so red and blue change
    // places: 0x332211 becomes 0x112233. The top byte is dropped.
    uint32_t rgb = uint32_t(c & 0xFF) << 16 | uint32_t(c & 0xFF00) | uint32_t(c >> 16 & 0xFF);
    param(p, kPpForeColor, word(rgb));
  }
  if (uintptr_t c = num(w, u"KALO Property - Back Color")) {
    uint32_t rgb = uint32_t(c & 0xFF) << 16 | uint32_t(c & 0xFF00) | uint32_t(c >> 16 & 0xFF);
    param(p, kPpBackColor, word(rgb));
  }
  // The name comes back in memory this function must free, so it is copied before the emptiness
  // test.
  WCHAR* font = nullptr;
  if (GetWindowFontW(w, &font) == 0) {
    std::u16string f(font);
    free(font);
    if (!f.empty()) param(p, kPpFont, zText(utf8(f)));
  }
  if (auto* name = static_cast<const char*>(GetPropW(w, u"KALO Property - Name")))
    param(p, kPpName, zText(utf8FromApl(name, strlen(name))));
  if (const void* help = GetPropW(w, u"KALO Property - Context Help")) {
    // Rendered in two calls: the first, without a buffer, only asks for the size, the second fills
    // the text. The result is then cut at its first zero byte, since the size may include a
    // terminator or padding.
    uint32_t size = 0, length = static_cast<const CdrHeader*>(help)->size;
    RenderData(FormatKALOCdr, help, length, 1, nullptr, &size);
    std::string text(size, '\0');
    if (size && RenderData(FormatKALOCdr, help, length, 1, text.data(), &size) == 0) {
      text.resize(strnlen(text.data(), text.size()));
      param(p, kPpContextHelp, zText(utf8FromApl(text.data(), text.size())));
    }
  }
  if (const void* tool = GetPropW(w, u"KALO Property - Tool Cdr")) {
    WCHAR* text = nullptr;
    if (ListItemToWide(tool, &text) == 0) {
      param(p, kPpToolTip, zText(utf8(text)));
      free(text);
    }
  }
  // The table ends at the entry whose code is 0. An entry without data is skipped and does not end
  // the walk.
  for (auto* e = static_cast<const EventEntry*>(GetPropW(w, u"KALO Property - Event Data")); e && e->code; ++e) {
    auto* h = static_cast<const CdrHeader*>(e->data);
    if (!h) continue;
    Bytes v;
    // Character scalars and vectors are stored as a byte length and UTF-8 text, so "abc" is 3
    // followed by three bytes. The length is counted after conversion and can exceed h->count.
    if (h->type == CDR_CHAR1 && h->rank <= 1) {
      std::string t = utf8FromApl(static_cast<const char*>(CdrDataC(h)), h->count);
      add32(v, uint32_t(t.size()));
      v.insert(v.end(), t.begin(), t.end());
    } else {
      // 0xFFFFFFFF in the length's place marks a raw value: the whole CDR follows, header
      // included, h->size bytes long.
      add32(v, 0xFFFFFFFFu);
      auto* raw = static_cast<const uint8_t*>(e->data);
      v.insert(v.end(), raw, raw + h->size);
    }
    param(p, e->code, v);
  }
  // The extended list view style is held by the control itself and is not part of GWL_STYLE or
  // GWL_EXSTYLE, so it has to be asked for by message.
  if (code == 275) param(p, kPpListViewStyle, word(uint32_t(SendMessageW(w, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0))));
  if (has(w, u"KALO Property - Frame style"))
    param(p, kPpFrameStyle, word(uint32_t(num(w, u"KALO Property - Frame style"))));
  return p;
}

// The class code, the object host's (288) among them.
int classCode(HWND w) {
  // Only when GetClassCode gives 0 is the class name compared with the object host's. An empty
  // AtlClassNameW matches nothing, and 257 places hold the longest class name Windows allows plus
  // its terminator.
  if (int code = GetClassCode(w)) return code;
  WCHAR name[257] = {};
  int n = GetClassNameW(w, name, 257);
  return n > 0 && AtlClassNameW[0] && std::u16string_view(name, size_t(n)) == AtlClassNameW ? 288 : 0;
}

// Fills out from one child window, or returns false with out untouched if the window's class has
// no place in the template or it carries the Dialog property. The y it leaves is top-down;
// buildTemplate flips it.
bool control(HWND child, HWND dlg, const Units& u, ItemOut* out) {
  int code = classCode(child);
  bool known = (code >= 128 && code <= 133) || code == 257 || code == 264 || code == 265 ||
               (code >= 273 && code <= 278) || code == 280 || code == 281 || code == 288;
  if (!known || has(child, u"KALO Property - Dialog")) return false;
  DWORD s = DWORD(GetWindowLongW(child, GWL_STYLE)), ex = DWORD(GetWindowLongW(child, GWL_EXSTYLE));
  (void)ex;
  RECT r;
  GetWindowRect(child, &r);
  // Screen to client coordinates of the dialog, treating the rectangle as two points.
  MapWindowPoints(HWND{}, dlg, reinterpret_cast<POINT*>(&r), 2);
  ItemOut& it = *out;
  it.x = u.ux(r.left), it.y = u.uy(r.top), it.cx = u.ux(r.right - r.left), it.cy = u.uy(r.bottom - r.top);
  it.id = uint16_t(GetDlgCtrlID(child));
  it.text = utf8(windowText(child));
  uint32_t low = 0;
  switch (code) {
    case 128: {
      DWORD type = s & BS_TYPEMASK;
      // Windows makes a group box from the button class, but in the template it is a static, so it
      // leaves before the button bits are worked out.
      if (type == BS_GROUPBOX) {
        it.kind = kKindStatic, low = 2;
        break;
      }
      it.kind = kKindButton;
      // Indexed by the BS_ type, which the mask keeps below 16. BS_AUTORADIOBUTTON (9) gives 4,
      // for example. Plain and default push buttons both give 0; the default one is told apart by
      // 0x400 below.
      static const uint32_t map[16] = {0, 0, 1, 2, 3, 5, 6, 0, 0, 4, 0, 0, 0, 0, 0, 0};
      low = map[type];
      if (s & BS_BITMAP) low |= 0x40;
      if (s & BS_ICON) low |= 0x80;
      if (type == BS_DEFPUSHBUTTON || has(child, u"KALO Property - Default Push")) low |= 0x400;
      if (has(child, u"KALO Property - System Command")) low |= 0x200;
      break;
    }
    case 129:
      // The want-return style decides between a multi-line and a single-line entry, and the same
      // style bits then map to different template bits in each branch.
      if (s & kEsWantReturn) {
        it.kind = kKindMle;
        if (s & WS_VSCROLL) low |= 0x04;
        // Without a horizontal scroll bar or automatic horizontal scrolling, a multi-line edit
        // wraps its lines, and 0x01 records that.
        if (s & WS_HSCROLL) low |= 0x08;
        else if (!(s & ES_AUTOHSCROLL)) low |= 0x01;
        if (s & ES_READONLY) low |= 0x10;
        if (has(child, u"KALO Property - Border")) low |= 0x02;
      } else {
        it.kind = kKindEntry;
        if (s & ES_CENTER) low |= 0x01;
        if (s & ES_RIGHT) low |= 0x02;
        if (s & ES_AUTOHSCROLL) low |= 0x04;
        if (s & ES_READONLY) low |= 0x20;
        if (s & ES_PASSWORD) low |= 0x80;
        if (has(child, u"KALO Property - Border")) {
          low |= 0x08;
          // A bordered entry's place is given inside its border, 2 units in on each side: 10,10
          // sized 60 by 12 becomes 12,12 sized 56 by 8. This has to come before the flip, which
          // uses both y and cy.
          it.x += 2, it.y += 2, it.cx -= 4, it.cy -= 4;
        }
      }
      break;
    case 130: {
      it.kind = kKindStatic, low = 0x2000;
      DWORD type = s & SS_TYPEMASK;
      // The text types differ in their alignment bits; for icon, bitmap and owner-drawn statics
      // the type bits come from the property instead.
      if (type == SS_LEFT) low |= 0x4001;
      else if (type == SS_CENTER) low |= 0x4101;
      else if (type == SS_RIGHT) low |= 0x4201;
      else if (type == SS_LEFTNOWORDWRAP || type == SS_SIMPLE) low |= 0x0001;
      else if (type == SS_ICON || type == SS_OWNERDRAW || type == SS_BITMAP)
        low |= uint32_t(num(child, u"KALO Property - Owner draw"));
      break;
    }
    case 131:
      it.kind = kKindListBox;
      if (s & WS_HSCROLL) low |= 0x08;
      if (s & LBS_MULTIPLESEL) low |= 0x01;
      if (s & LBS_EXTENDEDSEL) low |= 0x10;
      break;
    case 132:
      it.kind = kKindScrollBar;
      if (s & SBS_VERT) low |= 0x01;
      break;
    case 133:
      it.kind = kKindCombo;
      low = (s & 3) == CBS_SIMPLE ? 0x01 : (s & 3) == CBS_DROPDOWN ? 0x02 : (s & 3) == CBS_DROPDOWNLIST ? 0x04 : 0;
      if (ComboHasHorzScroll(child)) low |= 0x10;
      break;
    case 257:
      // kind stays 0 here; the item is identified by its class name, which buildTemplate stores by
      // offset.
      if (auto* name = static_cast<const char*>(GetPropW(child, u"KALO Property - Class Name")))
        it.className = utf8FromApl(name, strlen(name));
      break;
    case 264:
      it.kind = kKindSlider, low = 0x08;
      if (num(child, u"KALO Property - Slider Scale")) low |= 0x400;
      if (s & TBS_VERT) low |= 0x01;
      if (s & TBS_TOP) low |= 0x06;
      // The data starts with its own length: 4 bytes for this word and two scales of 4 bytes each
      // make 12. Each scale is a 16-bit value followed by two zero bytes.
      it.data = word(12);
      for (const char16_t* n : {u"KALO Property - Slider Scale 1", u"KALO Property - Slider Scale 2"}) {
        uint32_t v = uint32_t(num(child, n)) & 0xFFFF;
        it.data.push_back(uint8_t(v)), it.data.push_back(uint8_t(v >> 8));
        it.data.push_back(0), it.data.push_back(0);
      }
      break;
    // From here to the grid, the style bits named by each mask keep their values in the template
    // and the rest are dropped; a spin button also gets 0x10 in every case.
    case 265: it.kind = kKindSpin, low = (s & 0x1AF) | 0x10; break;
    case 273: it.kind = kKindDateTime, low = s & 0x2F; break;
    case 274: it.kind = kKindMonth, low = s & 0x1F; break;
    case 275: it.kind = kKindListView, low = s & 0xCA84; break;
    case 276: it.kind = kKindTreeView, low = s & 0x150F; break;
    case 277: it.kind = kKindTab, low = s & 0x708; break;
    case 281: it.kind = kKindProgress, low = s & 0x0D; break;
    case 278: {
      it.kind = kKindGrid, low = s & 0x33F;
      if (s & WS_HSCROLL) low |= 0x1000;
      if (s & WS_VSCROLL) low |= 0x2000;
      // Zeroed first, so fields the call leaves alone go out as 0. Only the first ten bytes are
      // stored, in the structure's memory layout, so a change to its leading fields changes the
      // template.
      GridCtlData d{};
      GetGridCtlData(child, &d);
      it.data.resize(10);
      memcpy(it.data.data(), &d, 10);
      break;
    }
    case 280:
      it.kind = kKindCustom;
      if (s & WS_BORDER) low |= 0x800000;
      if (s & WS_HSCROLL) low |= 0x1000;
      if (s & WS_VSCROLL) low |= 0x2000;
      break;
    case 288: {
      it.kind = kKindActiveX;
      if (s & WS_BORDER) low |= 0x800000;
      // The control data replaces the window text as the item's text; if it can't be converted,
      // the window text read above stays.
      if (const void* cdr = GetPropW(child, u"KALO Property - Control Data")) {
        WCHAR* text = nullptr;
        if (ListItemToWide(cdr, &text) == 0) {
          it.text = utf8(text);
          free(text);
        }
      }
      break;
    }
    default: break;
  }
  // These shared bits are added after the switch because several cases assign low outright and
  // would wipe them. WS_VISIBLE is the child's own style bit, so it holds even while the dialog is
  // hidden.
  if (s & WS_DISABLED) low |= 0x40000000u;
  if (s & WS_GROUP) low |= 0x10000;
  if (s & WS_TABSTOP) low |= 0x20000;
  if (s & WS_VISIBLE) low |= 0x80000000u;
  it.style = low;
  it.params = presParams(child, code, s);
  it.hasParams = !it.params.empty();
  return true;
}

// Most frame properties are recorded twice with different bit values: low becomes the item's
// style, w its four bytes of control data. A change to one usually needs its counterpart in the
// other.
void frameItem(HWND dlg, const Units& u, ItemOut* out) {
  ItemOut& it = *out;
  DWORD s = DWORD(GetWindowLongW(dlg, GWL_STYLE)), ex = DWORD(GetWindowLongW(dlg, GWL_EXSTYLE));
  it.kind = kKindFrame;
  uint32_t low = 0x14000000u, w = 0;
  bool modal = has(dlg, u"KALO Property - System Modal"), noAlign = has(dlg, u"KALO Property - No Byte Align");
  bool shell = has(dlg, u"KALO Property - Shell Position");
  bool task = (ex & kWsExAppWindow) || has(dlg, u"KALO Property - Tasklist");
  if (modal) low |= 0x40, w |= 0x10000;
  if (noAlign) low |= 0x10, w |= 0x1000;
  if (shell) low |= 0x04, w |= 0x400;
  // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so the whole mask is compared; testing for
  // any bit would take a plain border for a caption. The chain below then picks one border kind, a
  // thick frame winning over the others.
  bool caption = (s & WS_CAPTION) == WS_CAPTION;
  if (caption) {
    low |= (s & WS_THICKFRAME) ? 0x800 : 0x80;
    w |= 0x01 | ((s & WS_THICKFRAME) ? 0x08 : 0x100);
  } else if (s & WS_THICKFRAME) {
    low |= 0x800, w |= 0x08;
  } else if (s & WS_DLGFRAME) {
    low |= 0x80, w |= 0x100;
  } else if (s & WS_BORDER) {
    low |= 0x100, w |= 0x200;
  }
  if (task) low |= 0x08, w |= 0x800;
  uintptr_t align = num(dlg, u"KALO Property - Alignment");
  if (align == 1) low |= 0x200, w |= 0x20000;
  if (align == 2) low |= 0x400, w |= 0x40000;
  if (ex & WS_EX_DLGMODALFRAME) w |= 0x4000;
  if (has(dlg, u"KALO Property - No Ignore")) w |= 0x40000000u;
  if (s & WS_SYSMENU) w |= 0x02;
  if (s & WS_HSCROLL) w |= 0x80;
  if (s & WS_MAXIMIZEBOX) w |= 0x20;
  if (s & WS_MINIMIZEBOX) w |= 0x10;
  if (s & WS_VSCROLL) w |= 0x40;
  if (s & WS_DISABLED) low |= 0x40000000u;
  if (s & WS_GROUP) low |= 0x10000;
  if (s & WS_TABSTOP) low |= 0x20000;
  // Visibility comes from a property here, not from WS_VISIBLE as for the controls.
  if (has(dlg, u"KALO Property - Visible")) low |= 0x80000000u;
  it.style = low;
  it.data = word(w);
  // The place is the window's, the size the client area's (as the dialog was made from it).
  RECT wr, cr;
  GetWindowRect(dlg, &wr);
  GetClientRect(dlg, &cr);
  // A client rectangle starts at 0,0, so its right and bottom are the width and height. y is still
  // measured from the top of the screen.
  it.x = u.ux(wr.left), it.y = u.uy(wr.top), it.cx = u.ux(cr.right), it.cy = u.uy(cr.bottom);
  it.id = uint16_t(num(dlg, u"KALO Property - Dialog Id"));
  it.text = utf8(windowText(dlg));
  it.params = presParams(dlg, 0x8002, s);
  it.hasParams = !it.params.empty();
}

// Lays out the header, a table of fixed-size items with the frame first, and then the texts, class
// names, parameters and control data, which the items reach by 16-bit offsets from the start of
// the block.
Bytes buildTemplate(HWND dlg) {
  Units u;
  GetAverageUnits(DialogFont, &u.w, &u.h);
  // Both are divisors, in Units and in the desktop height below, so 0 must not get through.
  if (u.w < 1) u.w = 1;
  if (u.h < 1) u.h = 1;
  std::vector<ItemOut> items(1);
  frameItem(dlg, u, &items[0]);
  // Only direct children are visited, in z-order, which is also the tab order, so the item order
  // keeps it.
  for (HWND c = GetWindow(dlg, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) {
    ItemOut it;
    if (control(c, dlg, u, &it)) items.push_back(std::move(it));
  }
  RECT desk;
  GetWindowRect(GetDesktopWindow(), &desk);
  // Cut off, not rounded: 1080 pixels at height 13 give 8640 / 13 = 664 units. A frame 200 high
  // and 100 from the top then lies at 664 - 200 - 100 = 364.
  int deskH = (desk.bottom - desk.top) * 8 / u.h;  // as the dialog's maker measures its parent
  items[0].y = deskH - items[0].cy - items[0].y;
  // Measured from the bottom of the client area: in a dialog 200 high, a control 12 high at 10
  // from the top gets 200 - 12 - 10 = 178. Every item must be collected with its final height by
  // now.
  for (size_t i = 1; i < items.size(); ++i) items[i].y = items[0].cy - items[i].cy - items[i].y;

  size_t n = items.size();
  // Zero-filled, so fields not written below, such as the class length of an item with a plain
  // kind, read as 0.
  Bytes b(kHeaderSize + kItemSize * n, 0);
  put16(b, kHdrCodePage, kSystemCodePage), put16(b, kHdrFirstItem, kHeaderSize), put16(b, kHdrFlags, 1);
  uintptr_t focus = num(dlg, u"KALO Property - Initial Focus");
  put16(b, kHdrFocus, focus ? uint32_t(focus) : kAbsent);
  for (size_t i = 0; i < n; ++i) {
    const ItemOut& it = items[i];
    size_t at = kHeaderSize + kItemSize * i;
    put16(b, at + kItChildren, i == 0 ? uint32_t(n - 1) : 0);
    put16(b, at + kItKindOrClass, it.kind);
    put32(b, at + kItStyle, it.style);
    put16(b, at + kItX, uint16_t(it.x)), put16(b, at + kItY, uint16_t(it.y));
    put16(b, at + kItCx, uint16_t(it.cx)), put16(b, at + kItCy, uint16_t(it.cy));
    put16(b, at + kItId, it.id);
    // Marks both blocks as missing; the second loop overwrites the mark for items that have them.
    put16(b, at + kItPresParams, kAbsent), put16(b, at + kItCtlData, kAbsent);
  }
  // Needs the complete item table, since data is appended behind it. Each offset is taken from
  // b.size() before its data goes in, so the two steps must keep that order.
  for (size_t i = 0; i < n; ++i) {
    const ItemOut& it = items[i];
    size_t at = kHeaderSize + kItemSize * i;
    // The length leaves out the closing zero. An empty text still gets an offset, to a single zero
    // byte.
    put16(b, at + kItTextLength, uint32_t(it.text.size())), put16(b, at + kItText, uint32_t(b.size()));
    Bytes t = zText(it.text);
    b.insert(b.end(), t.begin(), t.end());
    if (!it.className.empty()) {
      // The offset of the name overwrites the kind written by the first loop, and the length is
      // then not 0.
      put16(b, at + kItClassLength, uint32_t(it.className.size())), put16(b, at + kItKindOrClass, uint32_t(b.size()));
      Bytes c = zText(it.className);
      b.insert(b.end(), c.begin(), c.end());
    }
    if (it.hasParams) {
      put16(b, at + kItPresParams, uint32_t(b.size()));
      // The parameter block is preceded by its length, which does not count these four bytes.
      // Control data below gets no such prefix.
      add32(b, uint32_t(it.params.size()));
      b.insert(b.end(), it.params.begin(), it.params.end());
    }
    if (!it.data.empty()) {
      put16(b, at + kItCtlData, uint32_t(b.size()));
      b.insert(b.end(), it.data.begin(), it.data.end());
    }
  }
  // Comes last, as the length is known only once everything has been appended.
  put16(b, kHdrLength, uint32_t(b.size()));
  return b;
}

}  // namespace

// Returns 0 when the template was copied, 1 for bad arguments or a missing or short buffer, and 2
// when it is too large. *size is the buffer's capacity on entry and the template's length on
// success.
extern "C" int BuildDlgTemplate(HWND dlg, void* buffer, uint32_t* size) {
  if (!size || !IsWindow(dlg)) return 1;
  Bytes b = buildTemplate(dlg);
  if (b.size() > 0xFFFF) return 2;  // 16-bit offsets cannot reach its end
  // A null buffer asks for the size. The template is built anew on each call, so the length can
  // differ if the dialog changed in between, and the capacity is checked again.
  if (!buffer || *size < b.size()) {
    *size = uint32_t(b.size());
    return 1;
  }
  memset(buffer, 0, b.size());
  memcpy(buffer, b.data(), b.size());
  *size = uint32_t(b.size());
  return 0;
}
