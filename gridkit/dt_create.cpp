// Dialogs from dialog templates: the template (checked by the reader first) becomes a Windows
// dialog template in memory, bottom-left coordinates turned top-left, and the dialog and each
// control are dressed with the properties its styles, control data and presentation parameters
// stand for. The Windows template hangs on the dialog until it is destroyed.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dt_modes.h"
#include "kalo/cdr.h"
#include "kalo/charcodes.h"
#include "kalo/dlgtpl.h"
#include "kalo/gridkit.h"
#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"

namespace kalo::dt {
namespace {

constexpr UINT kCbSetHorizontalExtent = 0x015E, kLbSetHorizontalExtent = 0x0194;

// Built byte by byte, low byte first, so it works at unaligned offsets. The top byte is widened
// before its shift, because 0x80 or more shifted by 24 would overflow an int.
uint32_t rd32(const uint8_t* p) { return uint32_t(p[0] | (p[1] << 8) | (p[2] << 16)) | (uint32_t(p[3]) << 24); }

// The number itself is the property's handle, so nothing needs freeing. A stored 0 reads back just
// like a missing property.
void setNum(HWND w, const char16_t* name, uintptr_t v) { SetPropW(w, name, HANDLE(v)); }

// Text of the template's page as one-byte APL text (a character without a code becomes the
// replacement).
std::string toApl(const std::string& text, uint16_t page) {
  std::u16string wide;
  // A failed conversion gives an empty string, which callers cannot tell from empty text.
  if (!textToWide(text, page, &wide)) return {};
  std::string out(wide.size(), '\0');
  C2toC1(reinterpret_cast<const uint16_t*>(wide.data()), reinterpret_cast<uint8_t*>(out.data()), wide.size(), 0);
  return out;
}

// A new host CDR character vector of one-byte text.
void* charCdr(const std::string& text) {
  // Layout is a 16-byte header, the 4-byte length at 16 and the characters from 20 on; five
  // characters need 25 bytes before round16. The caller frees the block.
  uint32_t size = round16(uint32_t(20 + text.size()));
  auto* b = static_cast<uint8_t*>(calloc(1, size));
  if (!b) return nullptr;
  CdrPutHeader(b, size, uint32_t(text.size()), CDR_CHAR1, 1);
  uint32_t n = uint32_t(text.size());
  memcpy(b + 16, &n, 4);
  std::copy(text.begin(), text.end(), b + 20);
  return b;
}

// The frame's dialog units: the font's average character width and height.
struct Units {
  int w = 6, h = 13;
  // Adding half the divisor rounds to the nearest pixel: 7 units at width 6 give (42 + 2) / 4 =
  // 11.
  int px(int du) const { return (du * w + 2) / 4; }
  int py(int du) const { return (du * h + 4) / 8; }
};

// PemixCreateDlg divides by both values, so neither may fall below 1.
Units unitsOf(HFONT font) {
  Units u;
  GetAverageUnits(font, &u.w, &u.h);
  if (u.w < 1) u.w = 1;
  if (u.h < 1) u.h = 1;
  return u;
}

// The font the dialog manager makes for DS_SETFONT with these points and face.
HFONT templateFont(int points, const std::u16string& face) {
  LOGFONTW lf{};
  // A negative height asks for the character height without internal leading. At 96 dots per inch,
  // 8 points give (768 + 36) / 72 = 11, so -11.
  lf.lfHeight = -LONG((points * 96 + 36) / 72);
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  // The face field holds 32 characters; stopping at 31 keeps the zero terminator left by the
  // cleared structure.
  size_t k = std::min<size_t>(face.size(), 31);
  std::copy(face.begin(), face.begin() + long(k), lf.lfFaceName);
  return CreateFontIndirectW(&lf);
}

// A Windows template being written: 16-bit words, 4-byte aligned items.
struct WinTemplate {
  std::vector<uint8_t> b;
  // Low byte first, as Windows reads the template; dword and text build on this order.
  void word(uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
  void dword(uint32_t v) { word(v & 0xFFFF), word(v >> 16); }
  void text(const std::u16string& s) {
    for (char16_t c : s) word(c);
    word(0);
  }
  // Alignment counts from the start of the buffer. It still holds in the final copy because malloc
  // returns a block aligned to at least 4 bytes.
  void align() {
    while (b.size() % 4) b.push_back(0);
  }
};

// Null means the kind has no class name here, and PemixCreateDlg then writes a numeric class code
// instead. For ActiveX the classes are initialized before the name is read.
const char16_t* namedClass(uint16_t kind, bool unicode) {
  switch (kind) {
    case kKindSpin: return unicode ? u"KALO Spin Button Unicode Class" : u"KALO Spin Button Class";
    case kKindSlider: return u"msctls_trackbar32";
    case kKindDateTime: return u"SysDateTimePick32";
    case kKindMonth: return u"SysMonthCal32";
    case kKindListView: return u"SysListView32";
    case kKindTreeView: return u"SysTreeView32";
    case kKindTab: return u"SysTabControl32";
    case kKindGrid: return unicode ? u"KALO Grid Unicode Class1" : u"KALO Grid Class1";
    case kKindCustom: return unicode ? u"KALO Custom Unicode Class" : u"KALO Custom Class";
    case kKindProgress: return u"msctls_progress32";
    case kKindActiveX: InitActiveXClasses(); return AtlClassNameW;
    default: return nullptr;
  }
}

// False on every thread while SessionThreadId is 0. Besides design and test mode, this decides who
// owns event data, so a window's events must be installed and replaced under the same answer.
bool sessionThread() { return SessionThreadId && GetCurrentThreadId() == SessionThreadId; }

// The first match wins. The pointer leads into the item's own vector and lasts only as long as
// that stays unchanged.
const PresParam* findParam(const Item& it, uint32_t id) {
  for (const PresParam& p : it.params)
    if (p.id == id) return &p;
  return nullptr;
}

// The init pair WM_INITDIALOG carries: the template and the caller's parameter.
struct InitPair {
  const void* tmpl;
  LPARAM param;
};

// Event data of one entry: the CDR, or a character vector of the text in the APL page.
void* eventCdr(const uint8_t* value, uint32_t length, uint16_t page) {
  // A first word of 0xFFFFFFFF marks a ready CDR from byte 4 on, whose size is its second word, at
  // byte 8 of the value. Any other first word is the length of the text that follows. Either way
  // the caller owns the returned block.
  uint32_t n = rd32(value);
  if (n == 0xFFFFFFFFu) {
    uint32_t size = rd32(value + 8);
    // The sum is made in 64 bits, so a huge size cannot wrap round to a small one and pass the
    // check.
    if (uint64_t(size) + 4 > length) return nullptr;
    void* b = malloc(size);
    if (b) memcpy(b, value + 4, size);
    return b;
  }
  if (uint64_t(n) + 4 > length) return nullptr;
  return charCdr(toApl(std::string(reinterpret_cast<const char*>(value + 4), n), page));
}

// Returns 1 if a colour or a font took effect, otherwise 0; the other parameters do not change the
// result. Events are only collected in the loop and installed together afterwards, since run mode
// needs their total size first.
int applyParams(HWND w, const uint8_t* tmpl, const Item& it, uint16_t page) {
  int applied = 0;
  std::vector<std::pair<uint32_t, void*>> events;
  for (const PresParam& p : it.params) {
    const uint8_t* v = tmpl + p.offset;
    // The value need not be terminated: the text ends at the first zero byte or, without one, at
    // the parameter's length.
    auto text = [&] {
      const void* z = memchr(v, 0, p.length);
      return std::string(reinterpret_cast<const char*>(v), z ? size_t(static_cast<const uint8_t*>(z) - v) : p.length);
    };
    switch (p.id) {
      case kPpForeColor:
        if (p.length >= 4) {
          uint32_t rgb = rd32(v);
          // The parameter keeps red in bits 16 to 23, while a COLORREF keeps it in the low byte:
          // 0x00FF8000 becomes 0x000080FF. The filled top byte keeps black from being stored as 0,
          // which would look like no property.
          setNum(w, u"KALO Property - Text Color", RGB(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF) | 0xFF000000u);
          applied = 1;
        }
        break;
      case kPpBackColor:
        if (p.length >= 4) {
          uint32_t rgb = rd32(v);
          COLORREF c = RGB(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF);
          // The new brush is made before the old one is deleted, so a failure leaves the earlier
          // colour and brush in place.
          HBRUSH brush = CreateSolidBrush(c);
          if (!uint32_t(brush)) break;
          if (HANDLE old = RemovePropW(w, u"KALO Property - Back Brush"))
            DeleteObject(HBRUSH(uint32_t(uintptr_t(old))));
          setNum(w, u"KALO Property - Back Color", c | 0xFF000000u);
          setNum(w, u"KALO Property - Back Brush", uint32_t(brush));
          applied = 1;
        }
        break;
      case kPpFont: {
        std::string font = toApl(text(), page);
        // A result of 0 counts as success here, and only then is the font reported as applied.
        if (SetWindowFontA(w, font.data()) == 0) applied = 1;
        break;
      }
      case kPpContextHelp: {
        std::string t = toApl(text(), page);
        uint32_t size = 0;
        // The first call has no buffer and only asks for the size; the second fills the block. The
        // length passed includes the terminating zero.
        RenderData(1, t.c_str(), uint32_t(t.size() + 1), FormatKALOCdr, nullptr, &size);
        if (size) {
          void* b = malloc(size);
          if (b && RenderData(1, t.c_str(), uint32_t(t.size() + 1), FormatKALOCdr, b, &size) == 0) {
            // The window's property owns the block, so the previous one is freed, but only once
            // its replacement is complete.
            free(RemovePropW(w, u"KALO Property - Context Help"));
            SetPropW(w, u"KALO Property - Context Help", b);
          } else {
            free(b);
          }
        }
        break;
      }
      case kPpToolTip: {
        std::string t = toApl(text(), page);
        if (void* cdr = String2Cdr(t.c_str())) {
          free(RemovePropW(w, u"KALO Property - Tool Cdr"));
          SetPropW(w, u"KALO Property - Tool Cdr", cdr);
        }
        break;
      }
      case kPpListViewStyle:
        // The same value serves as mask and as styles, so its set bits are switched on and the
        // others stay as they were. A value of 0 is the exception: a zero mask means all extended
        // styles, and they are cleared.
        if (p.length >= 4) SendMessageW(w, LVM_SETEXTENDEDLISTVIEWSTYLE, rd32(v), LPARAM(rd32(v)));
        break;
      case kPpFrameStyle:
        if (p.length >= 4) {
          setNum(w, u"KALO Property - Frame style", rd32(v));
          InitializeSplitter(w);
        }
        break;
      case kPpBorder:
        // PemixCreateDlg gives controls these two styles at creation; here they also reach the
        // frame and windows dressed through ApplyControlData.
        SetWindowLongW(w, GWL_STYLE, LONG(DWORD(GetWindowLongW(w, GWL_STYLE)) | WS_BORDER));
        SetWindowLongW(w, GWL_EXSTYLE, LONG(DWORD(GetWindowLongW(w, GWL_EXSTYLE)) | WS_EX_CLIENTEDGE));
        setNum(w, u"KALO Property - Border", 1);
        break;
      case kPpName: {
        std::string t = toApl(text(), page);
        char* copy = strdup(t.c_str());
        if (copy) {
          free(RemovePropW(w, u"KALO Property - Name"));
          SetPropW(w, u"KALO Property - Name", copy);
        }
        break;
      }
      default:
        // Ids that are no known event are skipped without a message, and so is an event whose data
        // eventCdr refuses.
        if (p.id > 0x8000 && isEventCode(p.id))
          if (void* cdr = eventCdr(v, p.length, page)) events.emplace_back(p.id, cdr);
        break;
    }
  }
  // With no events in the parameters, a table the window already has stays in force.
  if (events.empty()) return applied;
  // The extra zeroed entry ends the table: its code 0 stops the loop that later frees the entries.
  auto* table = static_cast<EventEntry*>(calloc(events.size() + 1, sizeof(EventEntry)));
  if (!table) {
    for (auto& e : events) free(e.second);
    return applied;
  }
  if (sessionThread()) {
    // In a session each entry owns its block, and the blocks are freed one by one when the table
    // is replaced.
    for (size_t i = 0; i < events.size(); ++i) table[i] = {events[i].first, events[i].second};
  } else {
    // Run mode: every event's data inside one nested CDR of (name, data) rows.
    size_t n = events.size();
    // The head holds the 16-byte header, two 4-byte dimensions and a 4-byte offset for each of the
    // 2n cells. Two events need 16 + 8 + 16 = 40 bytes before round16.
    uint32_t head = round16(uint32_t(16 + 8 + 8 * n));
    uint32_t total = head;
    std::vector<void*> names(n);
    for (size_t i = 0; i < n; ++i) {
      // The name stays empty if the event table is missing or does not list the code.
      const char* nm = "";
      for (uint32_t k = 0; EventTable && k < EventTableSize; ++k)
        if (EventTable[k].code == events[i].first) nm = EventTable[k].name;
      names[i] = charCdr(nm);
      total += names[i] ? static_cast<CdrHeader*>(names[i])->size : 0;
      total += static_cast<CdrHeader*>(events[i].second)->size;
    }
    auto* nested = static_cast<uint8_t*>(calloc(1, total));
    bool ok = nested != nullptr;
    // One name that could not be allocated spoils the whole block, because the copying below reads
    // each part's size without a test.
    for (void* nm : names) ok = ok && nm;
    if (ok) {
      CdrPutHeader(nested, total, uint32_t(2 * n), CDR_NESTED, 2);
      uint32_t dims[2] = {uint32_t(n), 2};
      memcpy(nested + 16, dims, 8);
      uint32_t at = head;
      for (size_t i = 0; i < n; ++i) {
        for (int j = 0; j < 2; ++j) {
          void* sub = j ? events[i].second : names[i];
          uint32_t size = static_cast<CdrHeader*>(sub)->size;
          // Offsets count from the start of the nested CDR and are stored row by row: the data of
          // the second event (i = 1, j = 1) has its offset at 24 + 4 * 3 = 36.
          memcpy(nested + 24 + 4 * (2 * i + size_t(j)), &at, 4);
          memcpy(nested + at, sub, size);
          // The entry points at the copy inside the nested CDR, so the separate blocks can be
          // freed below.
          if (j) table[i] = {events[i].first, nested + at};
          at += size;
        }
      }
      free(RemovePropW(w, u"KALO Property - Event Cdr"));
      SetPropW(w, u"KALO Property - Event Cdr", nested);
    } else {
      // On failure the window keeps its earlier events: neither of the two properties has been
      // touched yet.
      free(nested);
      free(table);
      table = nullptr;
    }
    for (void* nm : names) free(nm);
    for (auto& e : events) free(e.second);
  }
  if (table) {
    if (auto* old = static_cast<EventEntry*>(RemovePropW(w, u"KALO Property - Event Data"))) {
      // Only session entries own their data. In run mode they point into the nested CDR, and
      // freeing them singly would corrupt the heap.
      if (sessionThread())
        for (EventEntry* e = old; e->code; ++e) free(e->data);
      free(old);
    }
    SetPropW(w, u"KALO Property - Event Data", table);
  }
  return applied;
}

// Reads the block at its own length word; the refusal's message (if any) is shown.
bool readShown(const void* tmpl, Template* t) {
  if (!tmpl) return false;
  auto* b = static_cast<const uint8_t*>(tmpl);
  std::string message;
  Check c = readTemplate(b, uint16_t(b[0] | (b[1] << 8)), t, &message, false);
  if (c != Check::ok && !message.empty()) showMessage(message);
  return c == Check::ok;
}

// The control is named by its window handle, and subclassing lets the tip see its mouse messages
// without relaying. The text is asked for by callback when the tip is shown, so it need not be
// known yet.
void addTool(HWND tip, HWND dlg, HWND tool) {
  TOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = dlg;
  ti.uId = UINT_PTR(uint32_t(tool));
  ti.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(tip, TTM_ADDTOOLW, 0, LPARAM(&ti));
}

// The format must take a long, hence the cast. Widening byte by byte is enough because the lines
// are plain ASCII.
void addLines(HWND w, UINT add, const char* format) {
  for (int i = 1; i <= 25; ++i) {
    char line[40];
    snprintf(line, sizeof line, format, long(i));
    std::u16string wide(line, line + strlen(line));
    SendMessageW(w, add, 0, LPARAM(wide.c_str()));
  }
}

}  // namespace
}  // namespace kalo::dt

using namespace kalo::dt;

extern "C" {

// Walks the siblings in stacking order; windows nested deeper are not counted.
int CountDirectChildren(HWND w) {
  int n = 0;
  for (HWND c = GetWindow(w, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) ++n;
  return n;
}

// Counts from 0 in stacking order and gives -1 for a window that is no direct child.
// NthDirectChild is the inverse.
int DirectChildIndex(HWND dlg, HWND child) {
  int i = 0;
  for (HWND c = GetWindow(dlg, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT), ++i)
    if (c == child) return i;
  return -1;
}

// A negative index, or one past the last child, gives a null handle.
HWND NthDirectChild(HWND dlg, int n) {
  if (n < 0) return HWND{};
  HWND c = GetWindow(dlg, GW_CHILD);
  for (int i = 0; i < n && uint32_t(c); ++i) c = GetWindow(c, GW_HWNDNEXT);
  return c;
}

// The block is a 4-byte length of what follows, then entries of id, value length and value without
// padding. A single 4-byte value has the length word 12 and ends at 16. Since parameters are
// applied only after the whole walk, a bad length returns 0 with nothing changed.
int ApplyControlData(HWND w, const void* block, uint32_t room) {
  // A lone block is read as the parameters of a one-item template around it.
  if (!block || room < 4) return 0;
  auto* b = static_cast<const uint8_t*>(block);
  Item it;
  uint64_t end = 4 + uint64_t(rd32(b));
  if (end > room) return 0;
  for (uint64_t at = 4; at + 8 <= end;) {
    uint32_t id = rd32(b + at), vl = rd32(b + at + 4);
    if (at + 8 + vl > end) return 0;
    // The value's offset counts from the start of the block, because applyParams adds it to the
    // pointer it is given.
    it.params.push_back({id, uint32_t(at + 8), vl});
    at += 8 + uint64_t(vl);
  }
  return applyParams(w, b, it, kSystemCodePage);
}

// Works in three stages: measure the font and place the frame, write the Windows template and
// create the dialog hidden, then dress dialog and controls. A null handle means the template was
// refused, memory ran out or creation failed.
HWND PemixCreateDlg(HWND parent, HWND owner, DLGPROC proc, const void* tmpl, LPARAM param, int unicode, int test) {
  // A handle value of 1 stands for no window, for the parent as for the owner.
  if (uint32_t(parent) == 1) parent = HWND{};
  if (uint32_t(owner) == 1) owner = HWND{};
  while (uint32_t(owner) && (DWORD(GetWindowLongW(owner, GWL_STYLE)) & WS_CHILD)) owner = GetParent(owner);
  Template t;
  if (!readShown(tmpl, &t)) return HWND{};
  auto* bytes = static_cast<const uint8_t*>(tmpl);
  // Both modes exist only on the session thread; elsewhere the dialog runs for real and test has
  // no effect.
  bool session = sessionThread(), design = session && !test, testMode = session && test;
  const Item& frame = t.items[0];
  uint32_t word = frame.dataLength ? rd32(bytes + frame.dataOffset) : 0;
  bool noIcon = word & 0x4000, noIgnore = word & 0x40000000;
  uint32_t low = frame.style & 0xFFFF;

  // The dialog font: the frame's font parameter when the flags say so, else the default.
  int points = 8;
  std::u16string face(DialogLogFont.lfFaceName);
  if (const PresParam* f = findParam(frame, kPpFont); f && (t.flags & kFlagFrameFont)) {
    const uint8_t* v = bytes + f->offset;
    const void* z = memchr(v, 0, f->length);
    std::string text(reinterpret_cast<const char*>(v), z ? size_t(static_cast<const uint8_t*>(z) - v) : f->length);
    // The text is points, a dot, then the face: "10.Courier" gives 10 and Courier. With no dot, or
    // a dot in first place, the defaults stay; a face that cannot be converted leaves only the
    // points changed.
    size_t dot = text.find('.');
    if (dot != std::string::npos && dot > 0) {
      points = atoi(text.substr(0, dot).c_str());
      std::u16string wide;
      if (textToWide(text.substr(dot + 1), t.codePage, &wide) && !wide.empty()) face = wide;
    }
  }
  // Measured with the same points and face that are written into the template, so these units
  // agree with those the dialog manager lays the controls out with.
  HFONT measure = templateFont(points, face);
  Units u = unitsOf(measure);
  DeleteObject(measure);

  DWORD style = 0, ex = 0;
  mapStyles(&style, &ex, frame.style, kKindFrame, frame.dataLength ? bytes + frame.dataOffset : nullptr, nullptr);
  // DS_SETFONT tells Windows to expect the point size and face after the title, so it must stay in
  // step with the words written below.
  style |= WS_POPUP | DS_SETFONT;
  RECT pr{};
  if (uint32_t(parent)) GetClientRect(parent, &pr);
  else GetWindowRect(GetDesktopWindow(), &pr);
  // Pixels to dialog units, the reverse of px and py: 1920 pixels at an average width of 6 are
  // 1280 units.
  int parentW = (pr.right - pr.left) * 4 / u.w, parentH = (pr.bottom - pr.top) * 8 / u.h;
  int fx = frame.x, fy = frame.y, fcx = frame.cx, fcy = frame.cy;
  // Outside design mode this bit overrides the template's place and size with the middle two
  // thirds of the parent or desktop: a width of 1280 units gives x 213 and width 853.
  if (!design && (low & 0x04)) fx = parentW / 6, fy = parentH / 6, fcx = parentW * 2 / 3, fcy = parentH * 2 / 3;
  // The frame's y counts up from the bottom edge: in a height of 664 units, a frame 200 high at y
  // 100 gets its top at 364.
  int ftop = parentH - fcy - fy;

  // Final frame style.
  style &= ~WS_VISIBLE;
  if (uint32_t(parent)) {
    style = (style & ~WS_POPUP) | WS_CHILD | WS_GROUP;
    if (parent == owner) style |= WS_CLIPSIBLINGS;
    // WS_CAPTION is two bits, one of them WS_BORDER, so the full mask has to be compared. A child
    // dialog keeps its caption only with the noIgnore flag.
    if (!((style & WS_CAPTION) == WS_CAPTION && noIgnore)) {
      style = (style & ~WS_CAPTION) | DS_CONTROL;
      // Marks each ancestor up to and including the first one that is not a child, so that
      // keyboard navigation can step into the nested dialog.
      for (HWND a = parent; uint32_t(a); a = GetParent(a)) {
        SetWindowLongW(a, GWL_EXSTYLE, LONG(DWORD(GetWindowLongW(a, GWL_EXSTYLE)) | WS_EX_CONTROLPARENT));
        if (!(DWORD(GetWindowLongW(a, GWL_STYLE)) & WS_CHILD)) break;
      }
    }
  } else if ((style & WS_CAPTION) == WS_CAPTION && noIcon) {
    style |= DS_MODALFRAME;
    ex |= WS_EX_DLGMODALFRAME;
  }
  // A dialog being designed must not block the system; the request is kept as a property after
  // creation instead.
  if (design && (low & 0x40)) style &= ~DWORD(DS_SYSMODAL);

  WinTemplate w;
  // The fields must follow in the order Windows expects. The item count leaves out the frame,
  // which is item 0.
  w.dword(style), w.dword(ex), w.word(uint32_t(t.items.size() - 1));
  w.word(uint16_t(fx)), w.word(uint16_t(ftop)), w.word(uint16_t(fcx)), w.word(uint16_t(fcy));
  // No menu, and the standard dialog class.
  w.word(0), w.word(0);
  std::u16string title;
  textToWide(frame.text, t.codePage, &title);
  w.text(title);
  w.word(uint32_t(points));
  w.text(face);
  bool wantTip = false;
  std::vector<std::u16string> classes;
  for (size_t i = 1; i < t.items.size(); ++i) {
    const Item& it = t.items[i];
    uint16_t kind = it.predefined() ? it.kindOrClass : 0;
    DWORD cs = 0, cx = 0;
    std::string ignored;
    // A named class takes the common bits alone.
    if (mapStyles(&cs, &cx, it.style, kind, it.dataLength ? bytes + it.dataOffset : nullptr, &ignored)) {
      showMessage(ignored);  // a picture static is made as a plain text
      cs = (cs & ~DWORD(0x7F)) | SS_LEFT;
    }
    // Overlapping controls (those inside a group box) stay visible: the one on top is drawn last.
    cs |= WS_CHILD | WS_CLIPSIBLINGS;
    for (const PresParam& p : it.params) {
      // Windows shows no help button beside minimize or maximize boxes, so the style is asked for
      // only without them. The style word is already in the buffer by now and is written again
      // after the loop.
      if (p.id == kPpContextHelp && !(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX))) style |= DS_CONTEXTHELP;
      if (p.id == kPpToolTip) wantTip = true;
      if (p.id == kPpSorted && kind == kKindCombo) cs |= CBS_SORT;
      if (p.id == kPpSorted && kind == kKindListBox) cs |= LBS_SORT;
      if (p.id == kPpBorder) cs |= WS_BORDER, cx |= WS_EX_CLIENTEDGE;
    }
    int x = it.x, y = it.y, cxu = it.cx, cyu = it.cy;
    // A bordered entry field grows by 2 units on each side. This comes before the flip below,
    // which needs the grown height: y 10 and height 8 become 8 and 12, and in a frame 100 high the
    // top is 100 - 12 - 8 = 80.
    if (kind == kKindEntry && (it.style & 0x08)) x -= 2, y -= 2, cxu += 4, cyu += 4;
    w.align();
    w.dword(cs), w.dword(cx);
    w.word(uint16_t(x)), w.word(uint16_t(fcy - cyu - y)), w.word(uint16_t(cxu)), w.word(uint16_t(cyu));
    w.word(it.id);
    if (!it.predefined()) {
      std::u16string cls;
      if (session) cls = u"KALO User Defined Class";
      else textToWide(it.className, t.codePage, &cls);
      w.text(cls);
    } else if (const char16_t* named = namedClass(kind, unicode)) {
      w.text(named);
    } else {
      int code = kindClassCode(kind);
      if (kind == kKindStatic && (it.style & 0x7F) == 2) code = 0x80;
      if (!code) code = 0x82;  // a kind the reader would refuse stands as a static
      // The word 0xFFFF announces a numeric class code in place of a class name.
      w.word(0xFFFF), w.word(uint32_t(code));
    }
    std::u16string text;
    textToWide(it.text, t.codePage, &text);
    w.text(text);
    // Only a grid gets creation data, ten bytes of it; for the others a zero word says there is
    // none.
    if (kind == kKindGrid && it.dataLength) {
      w.word(10);
      w.b.insert(w.b.end(), bytes + it.dataOffset, bytes + it.dataOffset + 10);
    } else {
      w.word(0);
    }
  }
  // Update the style word in case context help was asked for.
  memcpy(w.b.data(), &style, 4);
  auto* block = static_cast<uint8_t*>(malloc(w.b.size()));
  if (!block) return HWND{};
  memcpy(block, w.b.data(), w.b.size());
  InitPair pair{tmpl, param};
  // The pair lives on this stack frame, so the dialog procedure may use it only while handling
  // WM_INITDIALOG. That message arrives before this call returns, when none of the properties set
  // below exist yet.
  HWND dlg = CreateDialogIndirectParamW(CodeDllInstance, reinterpret_cast<const DLGTEMPLATE*>(block),
                                        uint32_t(parent) ? parent : owner, proc, LPARAM(&pair));
  if (!uint32_t(dlg)) {
    aplprintf("%s[%04li] %s %s failed.  Last error: %li", "panekit", long(__LINE__), "PemixCreateDlg",
              "CreateDialogIndirectParam", long(errno));
    free(block);
    return HWND{};
  }
  // From here on the block belongs to the dialog, and no path below may free it.
  SetPropW(dlg, u"KALO Property - Template", block);
  setNum(dlg, u"KALO Property - Dialog", 1);
  setNum(dlg, u"KALO Property - Dialog Id", frame.id);
  if (testMode) setNum(dlg, u"KALO Property - Dialog under test", 1);
  if (noIgnore) setNum(dlg, u"KALO Property - No Ignore", 1);
  if (design && (low & 0x40)) setNum(dlg, u"KALO Property - System Modal", 1);
  if ((low & 0x08) || (word & 0x800)) setNum(dlg, u"KALO Property - Tasklist", 1);
  if (low & 0x10) setNum(dlg, u"KALO Property - No Byte Align", 1);
  if (low & 0x04) setNum(dlg, u"KALO Property - Shell Position", 1);
  if (design) setNum(dlg, u"KALO Property - Alignment", (low & 0x200) ? 1 : (low & 0x400) ? 2 : 0);
  if (t.focus != 0 && t.focus != kAbsent) setNum(dlg, u"KALO Property - Initial Focus", t.focus);
  if (frame.style & 0x80000000u) setNum(dlg, u"KALO Property - Visible", 1);
  HWND tip{};
  if (wantTip) {
    // The tip is a popup owned by the dialog: it is destroyed along with it, yet is not among its
    // children, so the child positions used below do not shift.
    tip =
        CreateWindowExW(0, TOOLTIPS_CLASSW, u"", WS_POPUP | TTS_NOPREFIX, 0, 0, 0, 0, dlg, 0, CodeDllInstance, nullptr);
    if (uint32_t(tip)) setNum(dlg, u"KALO Property - Tool Tip", uint32_t(tip));
  }
  if (uint32_t(parent) && (style & WS_CAPTION) == WS_CAPTION && noIcon)
    SetWindowLongW(dlg, GWL_EXSTYLE, LONG(DWORD(GetWindowLongW(dlg, GWL_EXSTYLE)) | WS_EX_DLGMODALFRAME));
  // The font parameter is applied even when the template's flags kept it out of the measuring
  // above.
  if (const PresParam* f = findParam(frame, kPpFont)) {
    const uint8_t* v = bytes + f->offset;
    const void* z = memchr(v, 0, f->length);
    std::string font =
        toApl(std::string(reinterpret_cast<const char*>(v), z ? size_t(static_cast<const uint8_t*>(z) - v) : f->length),
              t.codePage);
    SetWindowFontA(dlg, font.data());
  } else {
    SendMessageW(dlg, WM_SETFONT, 0, TRUE);
  }

  // The template's size is the client area's; its place the window's, bottom-left counted.
  RECT wr, cr;
  GetWindowRect(dlg, &wr);
  GetClientRect(dlg, &cr);
  // A client rectangle starts at 0, so its right and bottom are the width and height; the
  // differences are what borders and caption take up.
  int ncW = (wr.right - wr.left) - cr.right, ncH = (wr.bottom - wr.top) - cr.bottom;
  int left = u.px(fx), top = u.py(ftop);
  if (uint32_t(parent) && parent != owner) {
    // A page of a tab control covers the tab's display area, any other child dialog the whole client.
    RECT area;
    if (GetWindowType(parent) == 29) area = tabPageRect(parent, dlg);
    else GetClientRect(parent, &area);
    SetWindowPos(dlg, HWND{}, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    if (!design && !uint32_t(parent) && !(low & 0x04) && (low & 0x600)) {
      // Owner alignment counts from the owner's left and bottom edges, mouse alignment from the pointer.
      RECT desk;
      GetWindowRect(GetDesktopWindow(), &desk);
      RECT ref = desk;
      if (low & 0x400) {
        POINT m;
        GetCursorPos(&m);
        ref.left = m.x, ref.bottom = m.y;
      } else if (uint32_t(owner)) {
        GetWindowRect(owner, &ref);
      }
      left += ref.left;
      // The top was worked out from the desktop's bottom edge, so it moves up by the distance
      // between the two bottoms: with 1080 and 800 by 280 pixels.
      top -= desk.bottom - ref.bottom;
    }
    SetWindowPos(dlg, HWND{}, left, top, u.px(fcx) + ncW, u.py(fcy) + ncH, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  applyParams(dlg, bytes, frame, t.codePage);

  for (size_t i = 1; i < t.items.size(); ++i) {
    const Item& it = t.items[i];
    // Controls are found by position because an id may be absent. This relies on the dialog
    // manager creating them in template order, so that item i is child i - 1.
    HWND c = NthDirectChild(dlg, int(i - 1));
    if (!uint32_t(c)) break;
    if (uint32_t(tip)) addTool(tip, dlg, c);
    if (it.id == kAbsent) SetWindowLongW(c, GWLP_ID, -1);
    uint32_t lo = it.style & 0xFFFF;
    const uint8_t* data = it.dataLength ? bytes + it.dataOffset : nullptr;
    switch (it.predefined() ? it.kindOrClass : 0) {
      case kKindCombo: {
        int screenW = GetSystemMetrics(SM_CXSCREEN);
        if (lo & 0x10) SendMessageW(c, kCbSetHorizontalExtent, WPARAM(screenW), 0);
        SendMessageW(c, CB_LIMITTEXT, 260, 0);
        // Not every combo box has an edit field, hence the test.
        if (HWND edit = GetComboEdit(c); uint32_t(edit))
          AplSubclassWindow(edit, "KALO Property - Subclass Comboedit", ComboEditSubclassProc);
        if (testMode) addLines(c, CB_ADDSTRING, "This is line number %li");
        std::u16string text;
        textToWide(it.text, t.codePage, &text);
        SetWindowTextW(c, text.c_str());
        break;
      }
      case kKindButton:
        if (lo & 0x200) setNum(c, u"KALO Property - System Command", 1);
        if (lo & 0x400) setNum(c, u"KALO Property - Default Push", 1);
        break;
      case kKindStatic: setNum(c, u"KALO Property - Owner draw", lo & 0x7F); break;
      case kKindEntry:
        SendMessageW(c, EM_LIMITTEXT, 32, 0);
        if (lo & 0x08) setNum(c, u"KALO Property - Border", 1);
        break;
      case kKindListBox:
        if (lo & 0x08) SendMessageW(c, kLbSetHorizontalExtent, WPARAM(GetSystemMetrics(SM_CXSCREEN)), 0);
        if (testMode) addLines(c, LB_ADDSTRING, "This is line number %li");
        break;
      case kKindScrollBar:
        if (lo & 0x01) setNum(c, u"KALO Property - Vertical", 1);
        break;
      case kKindMle:
        SendMessageW(c, EM_LIMITTEXT, 32768, 0);
        if (lo & 0x02) setNum(c, u"KALO Property - Border", 1);
        break;
      case kKindSlider:
        if (data) {
          uint16_t s1 = uint16_t(data[4] | data[5] << 8), s2 = uint16_t(data[8] | data[9] << 8);
          setNum(c, u"KALO Property - Slider Scale", (lo & 0x400) ? 1 : 0);
          setNum(c, u"KALO Property - Slider Scale 1", s1);
          setNum(c, u"KALO Property - Slider Scale 2", s2);
          // The scale is a count of positions, so 11 gives the range 0 to 10. A count of 0 is held
          // at 0, since -1 packed into 16 bits would become 65535.
          int last = ((lo & 0x400) ? s2 : s1) - 1;
          SendMessageW(c, TBM_SETRANGE, TRUE, MAKELPARAM(0, last > 0 ? last : 0));
        }
        break;
      case kKindProgress:
        // In a session the bar gets a sample position, so that it does not look empty.
        if (session) SendMessageW(c, PBM_SETPOS, 45, 0);
        break;
      case kKindActiveX:
        // Without control data, the item's text is stored as the control's data instead.
        if (!data) {
          std::string text = toApl(it.text, t.codePage);
          if (void* cdr = String2Cdr(text.c_str())) SetPropW(c, u"KALO Property - Control Data", cdr);
        }
        break;
      default: break;
    }
    if (!it.predefined() && session) {
      std::string name = toApl(it.className, t.codePage);
      char* copy = strdup(name.c_str());
      if (!copy) {
        DestroyWindow(dlg);
        return HWND{};
      }
      SetPropW(c, u"KALO Property - Class Name", copy);
    }
    // Runs after the settings by kind, so a parameter that sets the same property has the last
    // word.
    applyParams(c, bytes, it, t.codePage);
  }
  // The client window fills the dialog's client area, which is final only after the sizing above.
  if (HWND client = GetDlgItem(dlg, kClientId); uint32_t(client)) {
    RECT r;
    GetClientRect(dlg, &r);
    MoveWindow(client, 0, 0, r.right, r.bottom, TRUE);
  }
  if (t.focus == kAbsent) {
    if (HWND client = GetDlgItem(dlg, kClientId); uint32_t(client))
      SendMessageW(dlg, WM_NEXTDLGCTL, WPARAM(uint32_t(client)), TRUE);
  } else if (t.focus) {
    if (HWND f = GetDlgItem(dlg, t.focus); uint32_t(f)) SendMessageW(dlg, WM_NEXTDLGCTL, WPARAM(uint32_t(f)), TRUE);
  }
  if (frame.style & 0x80000000u) {
    ShowWindow(dlg, SW_SHOW);
    // The panes of a splitter are its visible children, so they are first known now.
    if (GetPropW(dlg, u"KALO Property - Splitter Data")) SplitterSize(dlg);
  }
  return dlg;
}

}  // extern "C"
