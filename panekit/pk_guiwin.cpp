// GUI services on windows: the parts of a combo box, the default push button among subclassed
// ones, the assist window's accelerators, a restored window placement, one-byte text sizes, the
// clipboard converted between the APL code page and Unicode, and the debug dump of a CDR.
// Nothing here keeps state between calls.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kalo/cdr.h"
#include "kalo/charcodes.h"
#include "kalo/panekit.h"

namespace {

constexpr int kComboEditId = 1001, kComboListId = 1000;  // the layer's combo box parts
constexpr int kImagePushButton = 23;                     // control kind of a subclassed push button

// A failed call gives an empty name, so a comparison with a class name simply fails. Names longer
// than 63 characters come back cut off.
std::u16string className(HWND w) {
  WCHAR buf[64]{};
  int n = GetClassNameW(w, buf, 64);
  return std::u16string(buf, size_t(std::max(n, 0)));
}

// The 44-byte placement option: length, flags, show state, minimised and maximised positions,
// normal rectangle.
struct StoredPlacement {
  uint32_t length, flags, showCmd;
  POINT minPos, maxPos;
  RECT normal;
};
// ReadOption fills this struct as raw bytes, so its layout is the stored format: 12 bytes of
// words, 16 of points and 16 of rectangle. Padding or a new field would shift what follows.
static_assert(sizeof(StoredPlacement) == 44);

// The clipboard's text in one format, or nothing.
bool clipText(UINT format, std::vector<uint8_t>& out) {
  // The caller must have the clipboard open. The text is copied out, so it stays valid after the
  // clipboard is closed or emptied.
  HANDLE h = GetClipboardData(format);
  auto* p = static_cast<const uint8_t*>(GlobalLock(h));
  if (!p) return false;
  size_t n = GlobalSize(h);
  size_t unit = format == CF_UNICODETEXT ? 2 : 1;
  size_t len = 0;  // up to the first NUL of the unit's width
  while (len + unit <= n && (p[len] || (unit == 2 && p[len + 1]))) len += unit;
  // The block may be larger than its text, so the NUL ends it, or the block's end if there is
  // none. In Unicode both bytes must be zero: 41 00 42 00 00 00 gives 4 bytes, not 1.
  out.assign(p, p + len);
  GlobalUnlock(h);
  return true;
}

// The clipboard must be open and already emptied. The block has to be moveable, and it belongs to
// the clipboard once SetClipboardData accepts it, so it is not freed here. The extra unit is the
// terminating NUL.
bool putClip(UINT format, const void* data, size_t bytes, size_t unit) {
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes + unit);
  auto* p = static_cast<uint8_t*>(GlobalLock(g));
  if (!p) return false;
  std::memcpy(p, data, bytes);
  std::memset(p + bytes, 0, unit);
  GlobalUnlock(g);
  return SetClipboardData(format, g) != nullptr;
}

// Gives the length before the first line end, leaving out a CR that stands before the LF:
// "ab\r\ncd" gives 2. A text that starts with LF gives 0, and the test of n keeps the look
// backwards inside the string.
template <class Ch>
size_t firstLine(const std::basic_string<Ch>& s) {
  size_t n = s.find(Ch('\n'));
  if (n == s.npos) return s.size();
  return n > 0 && s[n - 1] == Ch('\r') ? n - 1 : n;
}

// Indexed by the type number in the header, so the order matters. The names are padded to nine
// characters to keep the columns of the dump aligned.
const char* const kTypeNames[8] = {"Boolean  ", "Integer  ", "Real     ", "Complex  ",
                                   "Character", "DBCS     ", "APV      ", "General  "};

// Prints one item and calls itself for nested ones. The caller must have checked that the item's
// size is at least 16 and that this many bytes can be read; both DumpCdr and the nested case do so
// first.
void dump(const uint8_t* item, int indent, int depth) {
  CdrHeader h;
  std::memcpy(&h, item, sizeof h);
  std::printf("%*s", std::max(indent, 0), "");
  std::printf("address: 0x%08" PRIXPTR " nb: %i nelm: %i type: %s rank: %i", uintptr_t(item), int(h.size), int(h.count),
              h.type < 8 ? kTypeNames[h.type] : "", int(h.rank));
  // The header line shows the rank as stored, but the shape is read with the limited one. The data
  // starts after the 16-byte header and 4 bytes for each axis, so at 24 for rank 2.
  size_t rank = std::min<size_t>(h.rank, CDR_MAX_RANK);
  size_t at = 16 + 4 * rank;
  // An item too short for its own shape ends here. This also keeps the subtraction for room below
  // from wrapping round.
  if (at > h.size) return void(std::printf("\n"));
  if (rank) {
    std::printf(" Shape:");
    for (size_t i = 0; i < rank; ++i) {
      uint32_t d;
      std::memcpy(&d, item + 16 + 4 * i, 4);
      std::printf(" %i", int(d));
    }
  }
  if (h.count) std::printf(" Data:");
  const uint8_t* data = item + at;
  size_t room = h.size - at;
  // Elements that fit in the item; a damaged count is not followed past its end.
  auto fits = [&](size_t width) { return std::min<size_t>(h.count, width ? room / width : 0); };
  switch (h.type) {
    case CDR_BOOL:
      // Booleans are packed eight to a byte, high bit first: element 9 is bit 6 of the second
      // byte.
      for (size_t i = 0, n = std::min<size_t>(h.count, room * 8); i < n; ++i)
        std::printf(" %i", (data[i / 8] >> (7 - i % 8)) & 1);
      break;
    case CDR_INT:
      for (size_t i = 0, n = fits(4); i < n; ++i) {
        int32_t v;
        std::memcpy(&v, data + 4 * i, 4);
        std::printf(" %i", v);
      }
      break;
    case CDR_REAL:
      for (size_t i = 0, n = fits(8); i < n; ++i) {
        double v;
        std::memcpy(&v, data + 8 * i, 8);
        std::printf(" %f", v);
      }
      break;
    case CDR_CMPX:
      for (size_t i = 0, n = fits(16); i < n; ++i) {
        double v[2];
        std::memcpy(v, data + 16 * i, 16);
        std::printf(" %fJ%f", v[0], v[1]);
      }
      break;
    case CDR_CHAR1:
      std::printf(" ");
      for (size_t i = 0, n = fits(1); i < n; ++i) std::printf("%c", data[i]);
      break;
    case CDR_CHAR4:
      for (size_t i = 0, n = fits(4); i < n; ++i) {
        uint32_t v;
        std::memcpy(&v, data + 4 * i, 4);
        std::printf(" U+%04X", v);
      }
      break;
    case CDR_APV:
      // This type stores a start and an increment rather than its elements, so the count plays no
      // part here.
      if (room >= 8) {
        int32_t v[2];
        std::memcpy(v, data, 8);
        std::printf(" start: %i inc: %i\n", v[0], v[1]);
      }
      break;
    case CDR_NESTED: {
      std::printf("\n");
      if (depth >= CDR_MAX_DEPTH) break;
      // At least one offset is followed even when the count is 0, so an empty nested array still
      // shows the item it holds.
      for (size_t i = 0, n = std::min<size_t>(std::max<uint32_t>(h.count, 1), room / 4); i < n; ++i) {
        uint32_t off;
        std::memcpy(&off, data + 4 * i, 4);
        CdrHeader sub;
        // Offsets count from the start of this item, not of the outermost one. They must be
        // multiples of 16 and lie at or after the data start, so an item can't name itself and
        // recurse on the spot.
        if (off < at || off % 16 || uint64_t(off) + 16 > h.size) continue;  // outside the item
        std::memcpy(&sub, item + off, sizeof sub);
        if (sub.size < 16 || uint64_t(off) + sub.size > h.size) continue;
        dump(item + off, indent + 3, depth + 1);
      }
      break;
    }
    default: break;
  }
  std::printf("\n");
}

}  // namespace

extern "C" {

uint32_t GetUniClip() { return SettingsBlock ? SettingsBlock->UniClip : 0; }

HWND GetComboEdit(HWND combo) {
  HWND e = GetDlgItem(combo, kComboEditId);
  // The id alone is not enough: a child with this id but another class is not taken for the edit
  // field.
  return uint32_t(e) && className(e) == u"Edit" ? e : HWND{};
}

HWND GetComboList(HWND combo) {
  if (!IsWindow(combo)) return HWND{};
  HWND l = GetDlgItem(combo, kComboListId);  // a simple combo box's list is its child
  if (uint32_t(l)) return l;
  // A drop-down list is a popup the combo box owns, made when it first drops.
  for (HWND t = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(t); t = GetWindow(t, GW_HWNDNEXT))
    if (GetWindow(t, GW_OWNER) == combo && className(t) == u"ComboLBox") return t;
  return HWND{};
}

int ComboHasHorzScroll(HWND combo) {
  HWND l = GetComboList(combo);
  // When no list is found, the combo box's own style answers instead.
  return (DWORD(GetWindowLongW(uint32_t(l) ? l : combo, GWL_STYLE)) & WS_HSCROLL) ? 1 : 0;
}

// An enumeration callback: it returns TRUE for each child so that the walk reaches all of them,
// and the old default button loses its mark in the same pass that gives it to the chosen one.
BOOL SetDefaultButtonProc(HWND child, LPARAM chosen) {
  auto* rec = static_cast<const ControlRecord*>(GetPropA(child, "KALO Property - Subclass Control Data"));
  if (!rec || rec->kind != kImagePushButton) return TRUE;
  auto style = DWORD(GetWindowLongW(child, GWL_STYLE));
  // The low four bits hold the button type and the rest of the style is kept. The message is sent
  // only on a change, which avoids needless redrawing.
  DWORD want = (style & ~DWORD(0xF)) | (child == HWND(uint32_t(chosen)) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
  if (want != style) SendMessageW(child, BM_SETSTYLE, want & 0xFFFF, TRUE);
  return TRUE;
}

LRESULT AssistSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  auto previous = reinterpret_cast<WNDPROC>(GetPropA(w, "KALO Property - Subclass Assist"));
  // The message number is a run-time setting. The last test keeps a number that is still 0 from
  // matching WM_NULL.
  if (SettingsBlock && m == SettingsBlock->WM_WINSHORTCUTS && m) {
    HWND parent = GetParent(w);
    HACCEL a = LoadAcceleratorsW(ResourceDllInstance, SettingsBlock->WinShortCuts ? 1010 : 1009);
    auto old = HACCEL(uint32_t(uintptr_t(GetPropA(parent, "KALO Property - Accelerator"))));
    // The new table is stored before the old one is destroyed, so the property doesn't name a dead
    // table in between.
    SetPropA(parent, "KALO Property - Accelerator", reinterpret_cast<HANDLE>(uintptr_t(uint32_t(a))));
    if (uint32_t(old)) DestroyAcceleratorTable(old);
  }
  // The shortcut message is passed on as well, after it has been handled here.
  return previous ? CallWindowProcW(previous, w, m, wp, lp) : DefWindowProcW(w, m, wp, lp);
}

void RestoreWindowPlacement(const char* section, HWND w, const char* valueName, const char* subsection) {
  if (!IsWindow(w)) return;
  // The property marks a window that has been through here once. Later calls only activate it, so
  // a place the user has since chosen is not overwritten.
  if (!GetPropA(w, "KALO Property - Shown")) {
    StoredPlacement p{};
    uint32_t len = sizeof p;
    if (ReadOption(section, subsection, valueName, &p, &len) == 0) {
      // A window saved hidden or minimised (0, 2, 6, 7) is restored with 9, so that it comes up
      // visible. Maximised (3) stays so, and other states become a normal show (1).
      int show = p.showCmd == 3 ? 3 : (p.showCmd == 0 || p.showCmd == 2 || p.showCmd == 6 || p.showCmd == 7) ? 9 : 1;
      SetWindowPos(w, HWND{}, p.normal.left, p.normal.top, p.normal.right - p.normal.left,
                   p.normal.bottom - p.normal.top, SWP_NOZORDER | SWP_NOACTIVATE);
      ShowWindow(w, show);
    }
  }
  ActivateWindow(w);
  SetPropA(w, "KALO Property - Shown", reinterpret_cast<HANDLE>(uintptr_t(1)));
}

// The flag chooses which text is measured, and the other pointer is ignored. The result is the
// width alone, in the units of a memory device context; a null text gives 0.
int QueryTextSize(HFONT font, const char* text, const WCHAR* wide, int unicode) {
  if (unicode) return QueryTextSizeW(font, wide);
  if (!text) return 0;
  HDC dc = CreateCompatibleDC(HDC{});
  HGDIOBJ old = SelectObject(dc, toObj(font));
  SIZE sz{0, 0};
  GetTextExtentPoint32A(dc, text, int(std::strlen(text)), &sz);
  if (uint32_t(old)) SelectObject(dc, old);
  DeleteDC(dc);
  return sz.cx;
}

int QueryTextSizeA(HFONT font, const char* text) { return QueryTextSize(font, text, nullptr, 0); }

void QueryTextSizeWrapA(HFONT font, const char* text, int* width, int* height) {
  if (!width || !height) return;
  if (!text) {
    *width = *height = 0;
    return;
  }
  size_t n = std::strlen(text);
  // The extra element stays zero and ends the converted text, as only n characters are written.
  std::vector<uint16_t> wide(n + 1, 0);
  C1toC2(reinterpret_cast<const uint8_t*>(text), wide.data(), n);
  QueryTextSizeWrapW(font, reinterpret_cast<const WCHAR*>(wide.data()), width, height);
}

int GetClipboardTextConverted(int singleLine, HWND w, int command) {
  HWND focus = GetFocus();
  if (!uint32_t(focus)) return 0;
  // The window w decides between Unicode and one-byte text, while the messages go to the window
  // with the focus. The result is 0 on every path.
  bool unicode = IsWindowUnicode(w);
  bool uniClip = GetUniClip() != 0;
  if (command == 1540 || command == 1550) {
    SendMessageW(focus, command == 1540 ? WM_COPY : WM_CUT, 0, 0);
    // Nothing needs converting when the window and the clipboard setting agree. The copy or cut
    // has finished by now, because SendMessageW waits for it.
    if (unicode == uniClip || !OpenClipboard(w)) return 0;
    // The copied text is put back with the other form beside it, converted by the APL code page.
    std::vector<uint8_t> t;
    if (unicode && clipText(CF_UNICODETEXT, t)) {
      std::vector<uint16_t> u(t.size() / 2);
      std::memcpy(u.data(), t.data(), u.size() * 2);
      std::vector<uint8_t> c1(u.size() + 1, 0);
      C2toC1(u.data(), c1.data(), u.size(), 0);
      // The text was read out first because emptying frees the clipboard's blocks. Both forms then
      // go in together, so neither is left over from an earlier copy.
      EmptyClipboard();
      putClip(CF_UNICODETEXT, u.data(), u.size() * 2, 2);
      putClip(CF_TEXT, c1.data(), u.size(), 1);
    } else if (!unicode && clipText(CF_TEXT, t)) {
      std::vector<uint16_t> u(t.size());
      C1toC2(t.data(), u.data(), t.size());
      EmptyClipboard();
      putClip(CF_TEXT, t.data(), t.size(), 1);
      putClip(CF_UNICODETEXT, u.data(), u.size() * 2, 2);
    }
    CloseClipboard();
    return 0;
  }
  if (command != 1600) return 0;
  std::vector<uint8_t> t;
  if (unicode && !uniClip) {
    if (!OpenClipboard(w)) return 0;
    bool have = clipText(CF_TEXT, t);
    CloseClipboard();
    if (!have) return 0;
    std::u16string u(t.size(), u'\0');
    C1toC2(t.data(), reinterpret_cast<uint16_t*>(u.data()), t.size());
    // The cut comes after the conversion and before the text is sent, so a single-line field gets
    // just the first line.
    if (singleLine) u.resize(firstLine(u));
    SendMessageW(focus, EM_REPLACESEL, TRUE, LPARAM(u.c_str()));
  } else if (!unicode && uniClip) {
    if (!OpenClipboard(w)) return 0;
    bool have = clipText(CF_UNICODETEXT, t);
    CloseClipboard();
    if (!have) return 0;
    std::vector<uint16_t> u(t.size() / 2);
    std::memcpy(u.data(), t.data(), u.size() * 2);
    std::string c1(u.size(), '\0');
    // Only a text every character of which the code page holds is pasted.
    if (C2toC1(u.data(), reinterpret_cast<uint8_t*>(c1.data()), u.size(), 1) != 0) return 0;
    if (singleLine) c1.resize(firstLine(c1));
    SendMessageA(focus, EM_REPLACESEL, TRUE, LPARAM(c1.c_str()));
  } else {
    // Window and setting agree, so the control pastes for itself, and singleLine has no effect on
    // this path.
    SendMessageW(focus, WM_PASTE, 0, 0);
  }
  return 0;
}

void DumpCdr(const void* item, int indent) {
  if (!item) return;
  auto* p = static_cast<const uint8_t*>(item);
  CdrHeader h;
  std::memcpy(&h, p, sizeof h);
  // A size below 16 can't even cover the header, so nothing is printed.
  if (h.size < 16) return;
  dump(p, indent, 0);
  std::fflush(stdout);
}

}  // extern "C"
