// Window properties: a keyword names a property, the window's class (and style) picks a pair of
// handlers, a setter and a getter, and AplGetProperty/AplSetProperty spread their windows,
// keywords, items and values over single accesses. Positions are those of the bottom-left
// corner in the parent's usable area, y growing upward.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <kalo/charcodes.h>

#include "dde.h"
#include "propengine.h"

namespace p145 {

// Each UTF-16 unit gives one value element: C2toC1 writes exactly one byte per unit, so the byte
// string is sized to s.size() beforehand. The conversion is skipped for an empty text, which
// becomes an empty one-byte string.
Cdr TextValue(const std::u16string& s, int wide) {
  if (wide) return NewWideStringCdr(s);
  std::string b(s.size(), '\0');
  if (!s.empty())
    C2toC1(reinterpret_cast<const uint16_t*>(s.data()), reinterpret_cast<uint8_t*>(b.data()), s.size(), 0);
  return NewStringCdr(b);
}

namespace {

// Prefix that both RegisterPropertyAtoms and PropertyCodeFromName pass along with a keyword, so a
// keyword is found only among the property atoms. Both must use the same text.
constexpr const char* kPropertyType = "ZI 145 Property:";

// One row of the keyword table. The atom is 0 until RegisterPropertyAtoms(true) fills it in, and
// PropertyCodeFromName compares atoms, not names.
struct Keyword {
  int code;
  const char* name;
  ATOM atom;
};

// The codes are what resolve and the family resolvers switch on, so they must stay as they are
// once used. They have gaps, and isColourKeyword relies on 34 to 59 being one unbroken run of
// colour keywords.
Keyword g_keywords[] = {
    {2, "ACCELERATOR", 0},
    {3, "APPLICATION DATA", 0},
    {4, "BORDER SIZE", 0},
    {5, "CONTROL DATA", 0},
    {6, "UNICODE DATA", 0},
    {7, "UNICODE DATA LIST", 0},
    {8, "DIMENSIONS", 0},
    {9, "EVENTS", 0},
    {10, "UNICODE FONT", 0},
    {11, "INTERVAL", 0},
    {12, "LIMITS", 0},
    {13, "PAGES", 0},
    {14, "POSITION", 0},
    {15, "SELECTION", 0},
    {16, "SIZE", 0},
    {17, "STATE ACTIVE", 0},
    {18, "STATE CHECKED", 0},
    {19, "STATE ENABLE", 0},
    {20, "STATE FOCUS", 0},
    {21, "STATE READONLY", 0},
    {22, "STATE VISIBLE", 0},
    {23, "STATE LINK", 0},
    {24, "TYPES", 0},
    {25, "USER DATA", 0},
    {26, "SCALE", 0},
    {27, "SCALE 1 TICKMARK SIZES", 0},
    {28, "SCALE 2 TICKMARK SIZES", 0},
    {29, "SCALE 1 TICKMARK TEXT", 0},
    {30, "SCALE 2 TICKMARK TEXT", 0},
    {31, "SHAFT POSITION", 0},
    {32, "DDE WRITE", 0},
    {33, "DDE EXECUTE", 0},
    {34, "COLOR ACTIVE WINDOW", 0},
    {35, "COLOR ACTIVE WINDOW TEXT BACKGROUND", 0},
    {36, "COLOR ACTIVE WINDOW TEXT FOREGROUND", 0},
    {37, "COLOR BACKGROUND", 0},
    {38, "COLOR BORDER", 0},
    {39, "COLOR DISABLED BACKGROUND", 0},
    {40, "COLOR DISABLED FOREGROUND", 0},
    {41, "COLOR FOREGROUND", 0},
    {42, "COLOR HILITED BACKGROUND", 0},
    {43, "COLOR HILITED FOREGROUND", 0},
    {44, "COLOR INACTIVE WINDOW", 0},
    {45, "COLOR INACTIVE WINDOW TEXT BACKGROUND", 0},
    {46, "COLOR INACTIVE WINDOW TEXT FOREGROUND", 0},
    {47, "RGB COLOR ACTIVE WINDOW", 0},
    {48, "RGB COLOR ACTIVE WINDOW TEXT BACKGROUND", 0},
    {49, "RGB COLOR ACTIVE WINDOW TEXT FOREGROUND", 0},
    {50, "RGB COLOR BACKGROUND", 0},
    {51, "RGB COLOR BORDER", 0},
    {52, "RGB COLOR DISABLED BACKGROUND", 0},
    {53, "RGB COLOR DISABLED FOREGROUND", 0},
    {54, "RGB COLOR FOREGROUND", 0},
    {55, "RGB COLOR HILITED BACKGROUND", 0},
    {56, "RGB COLOR HILITED FOREGROUND", 0},
    {57, "RGB COLOR INACTIVE WINDOW", 0},
    {58, "RGB COLOR INACTIVE WINDOW TEXT BACKGROUND", 0},
    {59, "RGB COLOR INACTIVE WINDOW TEXT FOREGROUND", 0},
    {60, "COLOR BACKGROUND INDEX", 0},
    {61, "COLOR FOREGROUND INDEX", 0},
    {71, "JUSTIFY", 0},
    {73, "DATA", 0},
    {74, "DATA LIST", 0},
    {75, "FONT", 0},
    {76, "CLIPBOARD UNICODE DATA", 0},
    {77, "CLIPBOARD LINK", 0},
    {78, "CLIPBOARD TEXT", 0},
    {79, "XLTABLE DATA", 0},
    {81, "UNICODE CONTEXT HELP", 0},
    {82, "UNICODE TOOL TIP", 0},
    {83, "TOOL TIP", 0},
    {84, "CONTEXT HELP", 0},
    {85, "CLIPBOARD DATA", 0},
    {86, "RANGE", 0},
    {87, "FIRST DAY OF WEEK", 0},
    {88, "HIGHLIGHTED DAYS", 0},
    {89, "MAXIMUM SELECTION COUNT", 0},
    {90, "MONTH DELTA", 0},
    {91, "TODAY", 0},
    {92, "PICTURE", 0},
    {93, "CURSOR", 0},
    {94, "VIEW", 0},
    {95, "PICTURE LIST", 0},
    {96, "PICTURE INDEXES", 0},
    {97, "HEADINGS", 0},
    {98, "UNICODE HEADINGS", 0},
    {99, "HEADING SELECTION", 0},
    {100, "WIDTHS", 0},
    {101, "ORDER", 0},
    {102, "STATUS DATA", 0},
    {103, "STATUS PARTS", 0},
    {104, "STATUS VISIBLE", 0},
    {105, "CURSOR POSITION", 0},
    {106, "TOP INDEX", 0},
    {107, "COLUMN WIDTHS", 0},
    {108, "ROW HEIGHTS", 0},
    {109, "HORIZONTAL SLAVE", 0},
    {110, "VERTICAL SLAVE", 0},
    {111, "HEIGHT COLUMN HEADINGS", 0},
    {112, "WIDTH ROW HEADINGS", 0},
    {113, "UNICODE ROW HEADINGS", 0},
    {114, "UNICODE COLUMN HEADINGS", 0},
    {115, "CELL BACKGROUND COLOR", 0},
    {116, "CELL FOREGROUND COLOR", 0},
    {117, "CELL EDGE", 0},
    {118, "CELL JUSTIFICATION", 0},
    {119, "CELL TYPE", 0},
    {120, "CELL STATE PUSHED", 0},
    {121, "CELL STATE READONLY", 0},
    {122, "CELL STATE WORDWRAP", 0},
    {123, "CELL STATE SELECTED", 0},
    {124, "UNICODE CELL DATA", 0},
    {125, "CELL DATA", 0},
    {126, "ROW HEADINGS", 0},
    {127, "COLUMN HEADINGS", 0},
    {128, "FOCUS CELL", 0},
    {129, "SPLIT", 0},
    {130, "CLIENT SIZE", 0},
    {131, "CLIENT POSITION", 0},
    {132, "STATE MINMAX", 0},
    {133, "OFFSET", 0},
    {134, "MINIMUM SIZE", 0},
    {135, "MAXIMUM SIZE", 0},
    {136, "ORIENTATION", 0},
    {137, "MARGINS", 0},
    {138, "MINIMUM MARGINS", 0},
    {139, "PAPER SIZE", 0},
    {140, "STATE APL", 0},
    {141, "PATH", 0},
    {142, "PATH SELECTION", 0},
    {143, "PATH STYLE", 0},
    {144, "VERTICAL LIMITS", 0},
    {145, "HORIZONTAL LIMITS", 0},
    {146, "VERTICAL SELECTION", 0},
    {147, "HORIZONTAL SELECTION", 0},
    {148, "STATE LIST VISIBLE", 0},
    {149, "PRINTERS", 0},
    {150, "PRINTER", 0},
    {151, "FILENAME", 0},
    {152, "CLIENT ORIGIN", 0},
    {153, "CLASS", 0},
    {154, "STYLE", 0},
    {155, "TEMPLATE", 0},
    {156, "ID", 0},
    {157, "FOCUS", 0},
    {158, "NAME", 0},
    {159, "STATE EXPANDED", 0},
    {160, "CELL FORMAT", 0},
    {161, "STATE ENABLE DRAGDROP", 0},
    {162, "DROPPED FILES", 0},
    {163, "UNICODE STATUS DATA", 0},
    {164, "COM OBJECT", 0},
    {165, "STATE RESIZING", 0},
};
// Pins the number of rows, so a row dropped or added by accident stops the build. Change the count
// together with the table.
static_assert(sizeof g_keywords / sizeof g_keywords[0] == 153);

// Names for the codes that resolve handles itself. Each must equal the code of its row in
// g_keywords, because nothing checks the two against each other.
enum Prop : int {
  kApplicationData = 3,
  kUnicodeData = 6,
  kUnicodeDataList = 7,
  kEvents = 9,
  kInterval = 11,
  kPosition = 14,
  kSelection = 15,
  kSize = 16,
  kStateChecked = 18,
  kStateEnable = 19,
  kStateFocus = 20,
  kStateVisible = 22,
  kUserData = 25,
  kData = 73,
  kDataList = 74,
  kClientSize = 130,
  kId = 156,
  kName = 158,
};

// ---- Text ------------------------------------------------------------------------------------

std::u16string windowText(HWND w) {
  int n = GetWindowTextLengthW(w);
  // One extra unit leaves room for the terminating null that GetWindowTextW writes.
  std::u16string s(size_t(n > 0 ? n : 0) + 1, u'\0');
  int got = n > 0 ? GetWindowTextW(w, reinterpret_cast<LPWSTR>(s.data()), n + 1) : 0;
  // GetWindowTextLengthW may report more than the real length, so the text is cut to what was
  // actually copied, which also drops the null.
  s.resize(size_t(got > 0 ? got : 0));
  return s;
}

// A text of the window's own as a value: one-byte codes of the APL code page, or four-byte.

int setText(HWND w, const CdrHeader* v, int) {
  // The value is converted before the window is touched, so a value that is not text is refused
  // with the old text still in place.
  std::u16string s;
  if (CdrToWideString(v, &s) != kOk) return 1;
  // The mark is on the window only while SetWindowTextW runs. Messages sent during that call are
  // handled before it returns, so their handlers can tell this change from one the user made.
  SetPropA(w, kSettingData, reinterpret_cast<HANDLE>(1));
  SetWindowTextW(w, reinterpret_cast<LPCWSTR>(s.c_str()));
  RemovePropA(w, kSettingData);
  // A start of -1 removes the current selection.
  if (GetWindowType(w) == 12) SendMessageW(w, EM_SETSEL, WPARAM(-1), 0);
  return 0;
}

int getText(HWND w, Cdr* out, int wide) {
  *out = TextValue(windowText(w), wide);
  return 0;
}

// A list of texts: a nested vector of character items (all checked before anything changes).
int readList(const CdrHeader* v, std::vector<std::u16string>* out) {
  if (!IsNestedVector(v)) return 1;
  for (uint32_t i = 0; i < v->count; ++i) {
    std::u16string s;
    if (CdrToWideString(CdrSubC(v, i), &s) != kOk) return 1;
    out->push_back(std::move(s));
  }
  return 0;
}

// Builds a nested value with one text per item. NewNestedCdr takes headers, so parts must stay
// alive until it returns, and the headers are collected only once parts is complete.
Cdr listValue(const std::vector<std::u16string>& items, int wide) {
  std::vector<Cdr> parts;
  std::vector<const CdrHeader*> heads;
  parts.reserve(items.size());
  heads.reserve(items.size());
  for (const auto& s : items) parts.push_back(TextValue(s, wide));
  for (const Cdr& p : parts) heads.push_back(p.head());
  // An empty text of the same width goes along as a second header, so the kind of item is known
  // even when the list is empty.
  Cdr proto = TextValue(u"", wide);
  return NewNestedCdr(heads, proto.head());
}

// Sets a multi-line text from a list of lines. An empty value clears the text; anything else must
// pass readList first.
int setLines(HWND w, const CdrHeader* v, int) {
  std::vector<std::u16string> lines;
  if (!CdrIsEmpty(v) && readList(v, &lines)) return 1;
  std::u16string text;
  // Line breaks go between lines only: "A" and "B" become "A\r\nB", with none after the last.
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? u"\r\n" : u"") + lines[i];
  SetWindowTextW(w, reinterpret_cast<LPCWSTR>(text.c_str()));
  SendMessageW(w, EM_SETSEL, WPARAM(-1), 0);
  return 0;
}

// Splits the text at each "\r\n". With "A\r\n\r\nB" the finds are at 1 and 3, giving "A", an empty
// line and "B". An empty text gives an empty list.
int getLines(HWND w, Cdr* out, int wide) {
  std::u16string t = windowText(w);
  std::vector<std::u16string> lines;
  size_t at = 0;
  while (at < t.size()) {
    size_t e = t.find(u"\r\n", at);
    if (e == std::u16string::npos) {
      lines.push_back(t.substr(at));
      break;
    }
    lines.push_back(t.substr(at, e - at));
    at = e + 2;
  }
  *out = listValue(lines, wide);
  return 0;
}

// The message numbers that differ between list boxes and combo boxes, so that setItems and
// getItems can serve both. The two tables below must list them in this field order.
struct ListMessages {
  UINT reset, add, insert, count, textLen, text;
};
constexpr ListMessages kListBoxMsgs{LB_RESETCONTENT, LB_ADDSTRING,  LB_INSERTSTRING,
                                    LB_GETCOUNT,     LB_GETTEXTLEN, LB_GETTEXT};
constexpr ListMessages kComboMsgs{CB_RESETCONTENT, CB_ADDSTRING,    CB_INSERTSTRING,
                                  CB_GETCOUNT,     CB_GETLBTEXTLEN, CB_GETLBTEXT};

// Replaces the whole list. The new items are read before the reset, so a refused value leaves the
// old list; an empty value just empties it.
int setItems(HWND w, const CdrHeader* v, const ListMessages& m, bool sorted) {
  std::vector<std::u16string> items;
  if (!CdrIsEmpty(v) && readList(v, &items)) return 1;
  SendMessageW(w, m.reset, 0, 0);
  // In a sorted list the add message lets the control choose each place. Otherwise the insert
  // message with index -1 appends, which keeps the order of the value.
  for (const auto& s : items)
    SendMessageW(w, sorted ? m.add : m.insert, sorted ? 0 : WPARAM(-1), LPARAM(reinterpret_cast<uintptr_t>(s.c_str())));
  return 0;
}

int getItems(HWND w, Cdr* out, int wide, const ListMessages& m) {
  LRESULT n = SendMessageW(w, m.count, 0, 0);
  if (n < 0) return 1;
  std::vector<std::u16string> items;
  for (LRESULT i = 0; i < n; ++i) {
    LRESULT len = SendMessageW(w, m.textLen, WPARAM(i), 0);
    // The reported length leaves out the terminating null, so the buffer gets one more unit and is
    // cut back afterwards. A negative length, the control's error answer, is treated as 0.
    std::u16string s(size_t(len > 0 ? len : 0) + 1, u'\0');
    SendMessageW(w, m.text, WPARAM(i), LPARAM(reinterpret_cast<uintptr_t>(s.data())));
    s.resize(size_t(len > 0 ? len : 0));
    items.push_back(std::move(s));
  }
  *out = listValue(items, wide);
  return 0;
}

// The style is read at the time of the call, since resolve passes on only the handlers and the
// width flag.
int setListBoxItems(HWND w, const CdrHeader* v, int) {
  return setItems(w, v, kListBoxMsgs, GetWindowLongW(w, GWL_STYLE) & 0x2);
}
int getListBoxItems(HWND w, Cdr* out, int wide) { return getItems(w, out, wide, kListBoxMsgs); }
int setComboItems(HWND w, const CdrHeader* v, int) {
  return setItems(w, v, kComboMsgs, GetWindowLongW(w, GWL_STYLE) & 0x100);
}
int getComboItems(HWND w, Cdr* out, int wide) { return getItems(w, out, wide, kComboMsgs); }

// ---- Selection -----------------------------------------------------------------------------

bool multiSelect(HWND w) { return GetWindowLongW(w, GWL_STYLE) & (0x8 | 0x800); }

// Indexes are the control's own, counted from 0. An empty value clears the selection in both
// modes; a multiple-selection box takes a vector of indexes, a single-selection box one integer.
int setListSelection(HWND w, const CdrHeader* v, int) {
  if (multiSelect(w)) {
    if (v->rank > 1) return 1;
    std::vector<int32_t> idx;
    if (v->count && CdrToIntegerVector(v, &idx) != kOk) return 1;
    // Index -1 addresses all items, so this clears the old selection before the given items are
    // added. An index the box refuses ends the loop with 1, and the items already selected stay
    // selected.
    SendMessageW(w, LB_SETSEL, FALSE, LPARAM(-1));
    for (int32_t i : idx)
      if (SendMessageW(w, LB_SETSEL, TRUE, LPARAM(i)) == -1) return 1;
    return 0;
  }
  int32_t i = -1;
  if (v->count && CdrToInteger(v, &i) != kOk) return 1;
  // LB_SETCURSEL also answers -1 when asked to clear the selection, so -1 counts as a failure only
  // if a real index was requested.
  if (SendMessageW(w, LB_SETCURSEL, WPARAM(i), 0) == -1 && i != -1) return 1;
  return 0;
}

// The shape of the answer depends on the mode: a multiple-selection box gives a vector even for
// one item, while a single-selection box gives a scalar, or an empty vector when nothing is
// selected.
int getListSelection(HWND w, Cdr* out, int) {
  if (multiSelect(w)) {
    LRESULT n = SendMessageW(w, LB_GETSELCOUNT, 0, 0);
    if (n < 0) return 1;
    std::vector<int32_t> idx(size_t(n), 0);
    // The call is skipped when nothing is selected. LB_GETSELITEMS fills 32-bit integers, which is
    // why idx can receive them directly.
    if (n && SendMessageW(w, LB_GETSELITEMS, WPARAM(n), LPARAM(reinterpret_cast<uintptr_t>(idx.data()))) < 0) return 1;
    *out = NewIntegerVectorCdr(idx);
    return 0;
  }
  LRESULT i = SendMessageW(w, LB_GETCURSEL, 0, 0);
  *out = i < 0 ? NewEmptyIntegerVector() : NewIntegerScalarCdr(int32_t(i));
  return 0;
}

// An empty value leaves i at -1, which clears the combo box's selection.
int setComboSelection(HWND w, const CdrHeader* v, int) {
  int32_t i = -1;
  if (v->count && CdrToInteger(v, &i) != kOk) return 1;
  SendMessageW(w, CB_SETCURSEL, WPARAM(i), 0);
  return 0;
}

int getComboSelection(HWND w, Cdr* out, int) {
  LRESULT i = SendMessageW(w, CB_GETCURSEL, 0, 0);
  *out = i < 0 ? NewEmptyIntegerVector() : NewIntegerScalarCdr(int32_t(i));
  return 0;
}

// The pair is the start and the end of the selection. As EM_SETSEL defines it, 0 and -1 select the
// whole text.
int setEditSelection(HWND w, const CdrHeader* v, int) {
  int32_t a, b;
  if (CdrToIntegerPair(v, &a, &b) != kOk) return 1;
  SendMessageW(w, EM_SETSEL, WPARAM(a), LPARAM(b));
  return 0;
}

int getEditSelection(HWND w, Cdr* out, int) {
  DWORD a = 0, b = 0;
  // The positions are fetched through pointers because the message's return value packs both into
  // 16 bits each and cannot carry positions above 65535.
  SendMessageW(w, EM_GETSEL, WPARAM(reinterpret_cast<uintptr_t>(&a)), LPARAM(reinterpret_cast<uintptr_t>(&b)));
  *out = NewIntegerPairCdr(int32_t(a), int32_t(b));
  return 0;
}

// ---- Geometry ------------------------------------------------------------------------------

// A combo box is placed and measured with its list shown: the height it was made with (the
// window layer keeps no dropped-down rectangle of its own).
constexpr const char* kDropHeight = "KALO Property - Drop Height";

// The part of a combo box's full height that its window rectangle does not show. With a stored
// height of 200 and a closed box 24 high it is 176. It is 0 for other classes, and for a combo box
// with no stored height, since the missing property reads as 0.
int dropExtra(HWND w) {
  if (ClassCodeOf(w) != kCombo) return 0;
  RECT r;
  GetWindowRect(w, &r);
  int full = int(reinterpret_cast<uintptr_t>(GetPropA(w, kDropHeight)));
  return full > r.bottom - r.top ? full - (r.bottom - r.top) : 0;
}

// For a combo box the reported corner is that of the dropped list: with the closed box at y 300
// and an extra of 176, y is 124. setPosition adds the same amount back, so a position that was
// read can be set again unchanged.
int getPosition(HWND w, Cdr* out, int) {
  int x, y;
  if (QueryWindowOrigin(w, &x, &y)) return 1;
  *out = NewIntegerPairCdr(x, y - dropExtra(w));
  return 0;
}

int setPosition(HWND w, const CdrHeader* v, int) {
  int32_t x, y;
  if (CdrToIntegerPair(v, &x, &y) != kOk) return 1;
  // The sum is formed in 64 bits and held at INT32_MAX, because a y near the top of the range plus
  // the list height would overflow an int.
  return SetWindowOrigin(w, x, int(std::min<int64_t>(int64_t(y) + dropExtra(w), INT32_MAX)));
}

int getSize(HWND w, Cdr* out, int) {
  RECT r;
  if (!GetWindowRect(w, &r)) return 1;
  *out = NewIntegerPairCdr(r.right - r.left, r.bottom - r.top + dropExtra(w));
  return 0;
}

// What shiftChild needs during the enumeration: the window whose children move and how far, in
// pixels downward.
struct Shift {
  HWND parent;
  int dy;
};

// Moves one child by dy in its parent's client coordinates. EnumChildWindows also visits children
// of children, so the parent test is needed: those move along with their own parent and would
// otherwise be shifted twice. TRUE keeps the enumeration going.
BOOL shiftChild(HWND child, LPARAM l) {
  auto* s = reinterpret_cast<Shift*>(l);
  // Anchored children are placed by their offsets instead.
  if (GetRealParent(child) != s->parent || GetPropA(child, "KALO Property - Offset")) return TRUE;
  RECT r;
  GetWindowRect(child, &r);
  POINT p{r.left, r.top};
  ScreenToClient(s->parent, &p);
  SetWindowPos(child, HWND{}, p.x, p.y + s->dy, 0, 0, SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOZORDER | SWP_NOSIZE);
  return TRUE;
}

int setSize(HWND w, const CdrHeader* v, int) {
  int32_t cx, cy;
  if (CdrToIntegerPair(v, &cx, &cy) != kOk || cx < 0 || cy < 0) return 1;
  return SpecSize(w, cx, cy);
}

}  // namespace

// The lower-left corner stays where it is; children keep their distance from the lower edge.
// They move first, so that what the window lays out as it is sized (split panes, a client
// control) stands as laid out.
int SpecSize(HWND w, int cx, int cy) {
  RECT r;
  GetWindowRect(w, &r);
  if (ClassCodeOf(w) == kCombo) {
    // From here on r covers the list as well, so the height change and the lower edge are both
    // measured on the full height. The new height is stored after dropExtra has read the old one;
    // the other order would lose the old extra.
    r.bottom += dropExtra(w);
    SetPropA(w, kDropHeight, reinterpret_cast<HANDLE>(uintptr_t(cy)));
  }
  // Client coordinates grow downward, so a child must move by the change in height to keep its
  // distance from the lower edge. Growing from 100 to 120 gives dy 20: a child edge at 30, 70
  // above the bottom, goes to 50 and is still 70 above it.
  Shift s{w, cy - (r.bottom - r.top)};
  if (s.dy) EnumChildWindows(w, shiftChild, LPARAM(reinterpret_cast<uintptr_t>(&s)));
  // The new top is counted up from the old lower edge, which is what holds the lower-left corner
  // in place.
  POINT p{r.left, r.bottom - cy};
  // Only a child window is positioned in its parent's coordinates. For other windows GetParent may
  // return an owner, and the position must stay in screen coordinates.
  if (DWORD(GetWindowLongW(w, GWL_STYLE)) & WS_CHILD) ScreenToClient(GetParent(w), &p);
  SetWindowPos(w, HWND{}, p.x, p.y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
  return 0;
}

namespace {

int getClientSize(HWND w, Cdr* out, int) {
  RECT r;
  if (!GetClientRect(w, &r)) return 1;
  *out = NewIntegerPairCdr(r.right - r.left, r.bottom - r.top);
  return 0;
}

// Finds the outer size whose client area is cx by cy and hands it to setSize, so the lower-left
// corner and the children are treated as in any other sizing. If the frame widens the rectangle to
// -8, -31, 208, 108 for a client area of 200 by 100, the outer size is 216 by 139.
int setClientSize(HWND w, const CdrHeader* v, int) {
  int32_t cx, cy;
  if (CdrToIntegerPair(v, &cx, &cy) != kOk || cx < 0 || cy < 0) return 1;
  RECT r{0, 0, cx, cy};
  AdjustWindowRectEx(&r, DWORD(GetWindowLongW(w, GWL_STYLE)), FALSE, DWORD(GetWindowLongW(w, GWL_EXSTYLE)));
  Cdr outer = NewIntegerPairCdr(r.right - r.left, r.bottom - r.top);
  return setSize(w, outer.head(), 0);
}

// ---- States and small values ---------------------------------------------------------------

int setEnable(HWND w, const CdrHeader* v, int) {
  int32_t b;
  if (CdrToBoolean(v, &b) != kOk) return 1;
  EnableWindow(w, b);
  return 0;
}
int getEnable(HWND w, Cdr* out, int) {
  *out = NewBooleanScalarCdr(IsWindowEnabled(w));
  return 0;
}
int setVisible(HWND w, const CdrHeader* v, int) {
  int32_t b;
  if (CdrToBoolean(v, &b) != kOk) return 1;
  ShowWindow(w, b ? SW_SHOW : SW_HIDE);
  return 0;
}
// Reads the window's own style bit. IsWindowVisible would also answer false for a shown window
// inside a hidden parent.
int getVisible(HWND w, Cdr* out, int) {
  *out = NewBooleanScalarCdr(DWORD(GetWindowLongW(w, GWL_STYLE)) & WS_VISIBLE);
  return 0;
}
// Takes 0, 1 or 2, hence an integer and not a Boolean. getChecked answers with an integer only for
// 2 and with a Boolean for the other states.
int setChecked(HWND w, const CdrHeader* v, int) {
  int32_t b;
  if (CdrToInteger(v, &b) != kOk || b < 0 || b > 2) return 1;
  SendMessageW(w, BM_SETCHECK, WPARAM(b), 0);
  return 0;
}
int getChecked(HWND w, Cdr* out, int) {
  LRESULT s = SendMessageW(w, BM_GETCHECK, 0, 0);
  *out = s == 2 ? NewIntegerScalarCdr(2) : NewBooleanScalarCdr(s == 1);
  return 0;
}
// Setting 1 takes the focus. Setting 0 is accepted but does nothing, as there is no other window
// to give the focus to.
int setFocusState(HWND w, const CdrHeader* v, int) {
  int32_t b;
  if (CdrToBoolean(v, &b) != kOk) return 1;
  if (b) {
    ActivateWindow(w);
    SetFocus(w);
  }
  return 0;
}
int getFocusState(HWND w, Cdr* out, int) {
  HWND f = GetFocus();
  *out = NewBooleanScalarCdr(f == w || (H32(f) && GetParent(f) == w && ClassCodeOf(w) == kCombo));
  return 0;
}
int setUserData(HWND w, const CdrHeader* v, int) {
  int32_t i;
  if (CdrToInteger(v, &i) != kOk) return 1;
  SetWindowLongPtrW(w, GWLP_USERDATA, i);
  return 0;
}
int getUserData(HWND w, Cdr* out, int) {
  *out = NewIntegerScalarCdr(int32_t(GetWindowLongPtrW(w, GWLP_USERDATA)));
  return 0;
}
// The window property owns a heap copy of the value, so the data outlives the request. The
// previous copy is deleted first; on the first call RemovePropA returns null, which delete
// accepts.
int setAppData(HWND w, const CdrHeader* v, int) {
  delete static_cast<Cdr*>(RemovePropA(w, kAppData));
  SetPropA(w, kAppData, new Cdr(CopyCdr(v)));
  return 0;
}
// Hands out a copy, so the stored value stays owned by the window property. Without one the answer
// is an empty integer vector.
int getAppData(HWND w, Cdr* out, int) {
  auto* c = static_cast<Cdr*>(GetPropA(w, kAppData));
  *out = c ? CopyCdr(c->head()) : NewEmptyIntegerVector();
  return 0;
}
int setEvents(HWND w, const CdrHeader* v, int) { return SetEventsProperty(w, v); }
int getEvents(HWND w, Cdr* out, int) { return GetEventsProperty(w, out); }
// Limits the identifier to 16 bits, 0 to 65535, the width in which WM_COMMAND carries it.
int setId(HWND w, const CdrHeader* v, int) {
  int32_t i;
  if (CdrToInteger(v, &i) != kOk || i < 0 || i > 65535) return 1;
  SetWindowLongPtrW(w, GWLP_ID, i);
  return 0;
}
int getId(HWND w, Cdr* out, int) {
  *out = NewIntegerScalarCdr(GetDlgCtrlID(w));
  return 0;
}
// The name is a strdup copy owned by the window property and therefore released with free, not
// delete. An empty name only removes the old one, and getName then answers with an empty text.
int setName(HWND w, const CdrHeader* v, int) {
  std::string s;
  if (CdrToString(v, &s) != kOk) return 1;
  free(RemovePropA(w, kNameProp));
  if (!s.empty()) SetPropA(w, kNameProp, strdup(s.c_str()));
  return 0;
}
int getName(HWND w, Cdr* out, int) {
  auto* s = static_cast<const char*>(GetPropA(w, kNameProp));
  *out = NewStringCdr(s ? s : "");
  return 0;
}
// Paired with getEmpty for keywords that are recognised but have no effect: any value is accepted
// and reading gives an empty vector.
int setNothing(HWND, const CdrHeader*, int) { return 0; }
int getEmpty(HWND, Cdr* out, int) {
  *out = NewEmptyIntegerVector();
  return 0;
}

// A timer's interval in seconds, restarting it.
int setInterval(HWND w, const CdrHeader* v, int) {
  double seconds;
  // The conversion is tested first, so SetTimerInterval never sees an unset number. Either failure
  // gives 1.
  return CdrToFloat(v, &seconds) != kOk || SetTimerInterval(w, seconds) != 0 ? 1 : 0;
}
int getInterval(HWND w, Cdr* out, int) {
  *out = NewFloatScalarCdr(TimerInterval(w));
  return 0;
}

bool isColourKeyword(int code) { return (code >= 34 && code <= 59); }

// The handler pair of (class, keyword, style); no setter and no getter when unsupported.
Handlers resolve(HWND w, int cls, int code, LONG style) {
  if (cls >= 259 && cls <= 263) return ResolveDdeProperty(w, cls, code);
  if (cls == kPrint) {
    if (Handlers h = ResolvePrintProperty(code); h.set || h.get) return h;
  }
  if (cls == kMenu) {
    if (code == kEvents) return {SetMenuEventsProperty, GetMenuEventsProperty, 0};
    if (code == kUserData) return {setUserData, getUserData, 0};
    if (code == kApplicationData) return {setAppData, getAppData, 0};
    return {};
  }
  if (Handlers f = ResolveFamily(w, cls, code, style); f.set || f.get) return f;
  // The groups used below: window is any known class but the desktop, and control also leaves out
  // dialogs and class 256, so those two have no ID or NAME here.
  bool window = cls != 0 && cls != kDesktop;
  bool control = window && cls != kDialog && cls != 256;
  // Reaches the getter as its last argument, so DATA and UNICODE DATA share one pair of handlers
  // and differ only in the width of the text returned.
  int wide = code == kUnicodeData || code == kUnicodeDataList;
  int buttonType = style & 0xF;
  switch (code) {
    case kData:
    case kUnicodeData:
      switch (cls) {
        case kButton:
          if (style & 0xC0) return {};
          return {setText, getText, wide};
        case kEdit: return style & 0x1000 ? Handlers{setLines, getLines, wide} : Handlers{setText, getText, wide};
        case kStatic: {
          int t = style & 0xF;
          if (t == 3 || t == 13 || t == 14) return {};
          return {setText, getText, wide};
        }
        case kCombo:
        case kTimer: return {setText, getText, wide};
        case kListBox: return {setListBoxItems, getListBoxItems, wide};
        case kDialog:
          if (!(style & 0xC00000)) return {};
          return {setText, getText, wide};
        default: return {};
      }
    case kInterval: return cls == kTimer ? Handlers{setInterval, getInterval, 0} : Handlers{};
    case kDataList:
    case kUnicodeDataList: return cls == kCombo ? Handlers{setComboItems, getComboItems, wide} : Handlers{};
    case kSelection:
      if (cls == kListBox) return {setListSelection, getListSelection, 0};
      if (cls == kCombo) return {setComboSelection, getComboSelection, 0};
      if (cls == kEdit && !(style & 0x1000)) return {setEditSelection, getEditSelection, 0};
      return {};
    case kPosition:
      if (cls == kDesktop) return {nullptr, getPosition, 0};
      return window ? Handlers{setPosition, getPosition, 0} : Handlers{};
    case kSize:
      if (cls == kDesktop) return {nullptr, getSize, 0};
      return window ? Handlers{setSize, getSize, 0} : Handlers{};
    case kClientSize:
      if (cls == kDesktop) return {nullptr, getClientSize, 0};
      return window ? Handlers{setClientSize, getClientSize, 0} : Handlers{};
    case kStateEnable: return window || cls == kDesktop ? Handlers{setEnable, getEnable, 0} : Handlers{};
    case kStateVisible: return window ? Handlers{setVisible, getVisible, 0} : Handlers{};
    case kStateChecked:
      if (cls == kButton && ((buttonType >= 2 && buttonType <= 6) || buttonType == 9))
        return {setChecked, getChecked, 0};
      return {};
    case kStateFocus:
      if (!window || cls == kStatic || cls == 281 || cls == 288 || cls == 257) return {};
      if (cls == kButton && buttonType == 7) return {};
      return {setFocusState, getFocusState, 0};
    case kUserData: return window ? Handlers{setUserData, getUserData, 0} : Handlers{};
    case kApplicationData: return window ? Handlers{setAppData, getAppData, 0} : Handlers{};
    case kEvents: return window ? Handlers{setEvents, getEvents, 0} : Handlers{};
    case kId: return control ? Handlers{setId, getId, 0} : Handlers{};
    case kName: return control ? Handlers{setName, getName, 0} : Handlers{};
    default:
      // The four keywords left out are the plain and RGB background and foreground colours. Unless
      // ResolveFamily has answered for them they count as unsupported, while the other colour
      // keywords are accepted on controls without effect.
      if (isColourKeyword(code) && code != 37 && code != 41 && code != 50 && code != 54 && control)
        return {setNothing, getEmpty, 0};
      return {};
  }
}

// ---- Accesses ------------------------------------------------------------------------------

struct Access {
  HWND window;
  Handlers h;
  int numeric = 0;  // the failure code of the access (1 no window, 2 unsupported, 4 refused)
};

// Resolves one access without running it. A return of 1 means a->numeric holds the failure code; 0
// with *rc set means an argument was malformed; 0 with *rc at kOk means a->window and a->h are
// filled in. Callers must still test for the handler they need, as an unknown keyword ends up here
// with neither.
int accessProperty(const CdrHeader* winArg, const CdrHeader* itemArg, const CdrHeader* keyword, int* rc, Access* a) {
  int32_t handle;
  if ((*rc = CdrToInteger(winArg, &handle)) != kOk) return 0;
  std::string name;
  if ((*rc = CdrToString(keyword, &name)) != kOk) return 0;
  int code = PropertyCodeFromName(name);
  HWND w = WindowArgument(handle);
  // Handle 1 stands for the desktop throughout this function, so it skips the menu branch and,
  // further down, the lookup of a child by item.
  if (H32(w) && handle != 1 && ClassCodeOf(w) == kMenu) {
    // A menu window's item argument is a command identifier; 0 is the menu window itself.
    int32_t item;
    if ((*rc = CdrToInteger(itemArg, &item)) != kOk) return 0;
    a->window = w;
    if (item != 0) {
      if (ResolveMenuItem(w, item, code, &a->h)) {
        a->numeric = 1;
        return 1;
      }
      return 0;
    }
    a->h = code ? resolve(w, kMenu, code, 0) : Handlers{};
    return 0;
  }
  // The item may replace the window with one of its children. A child that is not found comes back
  // as a null window with *rc still kOk, and the test below turns that into code 1.
  if (H32(w) && handle != 1) w = ResolveWindowArgument(w, itemArg, rc);
  if (*rc) return 0;
  if (!H32(w) || !OwnWindow(w)) {
    a->numeric = 1;
    return 1;
  }
  int cls = handle == 1 ? kDesktop : ClassCodeOf(w);
  a->window = w;
  a->h = code ? resolve(w, cls, code, GetWindowLongW(w, GWL_STYLE)) : Handlers{};
  return 0;
}

// The list form of a windows, keywords or items argument.
struct ArgList {
  Cdr own;                              // a nested vector built for a simple argument
  std::vector<const CdrHeader*> items;  // into own or the request
};

// A nested vector gives its items, a text or a single element is one item, and a longer numeric
// vector gives one scalar per element. An empty argument is refused, so after kOk items is never
// empty, which at relies on.
int splitArgument(const CdrHeader* a, bool keywords, ArgList* out) {
  if (a->count == 0) return kRcCount;
  // Keywords must be text, alone or inside a nested vector, so plain numbers are refused before
  // they are split.
  if (keywords && !IsCharItem(a) && a->type != CDR_NESTED) return kRcValue;
  if (a->type == CDR_NESTED) {
    if (a->rank > 1) return kRcValue;
    for (uint32_t i = 0; i < a->count; ++i) out->items.push_back(CdrSubC(a, i));
    return kOk;
  }
  if (IsCharItem(a) || a->count == 1) {
    out->own = NewNestedCdr({a});
  } else {
    // A numeric vector: each element its own item.
    std::vector<Cdr> parts;
    std::vector<const CdrHeader*> heads;
    parts.reserve(a->count);
    for (uint32_t i = 0; i < a->count; ++i) {
      double v = 0;
      int32_t iv;
      Cdr scalar;
      if (a->type == CDR_REAL) {
        memcpy(&v, static_cast<const uint8_t*>(CdrDataC(a)) + 8 * size_t(i), 8);
        scalar = NewFloatScalarCdr(v);
      } else {
        // Booleans, integers and progressions read element by element as integers.
        if (a->type == CDR_BOOL) {
          // Booleans are packed eight to a byte, highest bit first: element 10 is in byte 1,
          // shifted right by 5.
          iv = (static_cast<const uint8_t*>(CdrDataC(a))[i / 8] >> (7 - i % 8)) & 1;
        } else if (a->type == CDR_APV) {
          int32_t f, s;
          memcpy(&f, CdrDataC(a), 4);
          memcpy(&s, static_cast<const uint8_t*>(CdrDataC(a)) + 4, 4);
          // A progression stores only its first value and its step: 3 and 2 give 11 for element 4.
          // The product is formed in 64 bits because it may exceed an int.
          iv = int32_t(int64_t(f) + int64_t(i) * s);
        } else if (a->type == CDR_INT) {
          memcpy(&iv, static_cast<const uint8_t*>(CdrDataC(a)) + 4 * size_t(i), 4);
        } else {
          return kRcValue;
        }
        scalar = NewIntegerScalarCdr(iv);
      }
      parts.push_back(std::move(scalar));
    }
    heads.reserve(parts.size());
    for (const Cdr& p : parts) heads.push_back(p.head());
    out->own = NewNestedCdr(heads);
  }
  for (uint32_t i = 0; i < out->own.head()->count; ++i) out->items.push_back(CdrSubC(out->own.head(), i));
  return kOk;
}

// A shorter list repeats its last item, so one window with three items means three accesses to
// that window.
const CdrHeader* at(const ArgList& l, size_t j) { return l.items[j < l.items.size() ? j : l.items.size() - 1]; }

// The arguments of a request in list form. n is the number of accesses for each keyword, so the
// request makes n times the number of keywords in all.
struct Spread {
  ArgList windows, keywords, items;
  Cdr zero;
  size_t n = 0;
};

// The request holds the windows at 1, the keywords at 2, the values at 3 and, optionally, the
// items at 4. Position 3 is not looked at here; AplSetProperty reads it.
int prepare(ApiCall& c, Spread* s) {
  if (c.items() != 4 && c.items() != 5) return kRcCount;
  if (int rc = splitArgument(c.item(1), false, &s->windows)) return rc;
  if (int rc = splitArgument(c.item(2), true, &s->keywords)) return rc;
  if (c.items() == 5) {
    if (int rc = splitArgument(c.item(4), false, &s->items)) return rc;
  } else {
    // Without an items argument every window is paired with item 0, the window itself. The scalar
    // is kept in the Spread because the list holds only its header.
    s->zero = NewIntegerScalarCdr(0);
    s->items.items.push_back(s->zero.head());
  }
  s->n = std::max(s->windows.items.size(), s->items.items.size());
  return kOk;
}

}  // namespace

// Keywords are recognised only between a call with true and one with false. Resetting the atom to
// 0 keeps a repeated removal from deleting an atom twice.
void RegisterPropertyAtoms(bool add) {
  for (Keyword& k : g_keywords) {
    if (add) {
      k.atom = AddTypeAtom(kPropertyType, k.name);
    } else if (k.atom) {
      DeleteAtom(k.atom);
      k.atom = 0;
    }
  }
}

// Returns 0 for an unknown keyword, which no row uses as its code. The length test keeps prefix
// and name within the 255 bytes an atom may have; the prefix takes 16, so names of up to 238 bytes
// are looked up.
int PropertyCodeFromName(const std::string& name) {
  if (name.empty() || name.size() + strlen(kPropertyType) + 1 > 255) return 0;
  ATOM a = FindTypeAtom(kPropertyType, name.c_str());
  // This must come before the search: unregistered rows hold atom 0 and would match a failed
  // lookup.
  if (!a) return 0;
  for (const Keyword& k : g_keywords)
    if (k.atom == a) return k.code;
  return 0;
}

HWND ResolveWindowArgument(HWND w, const CdrHeader* item, int* rc) {
  *rc = kOk;
  int32_t id;
  // A character item is always taken as a name, even if it consists of digits. A number is a
  // child's identifier, with 0 for the window itself.
  if (!IsCharItem(item) && CdrToInteger(item, &id) == kOk) return id == 0 ? w : GetDlgItem(w, id);
  std::string name;
  // On failure the null window goes with an error in *rc. A null window with kOk means only that
  // there is no such child.
  if ((*rc = CdrToString(item, &name)) != kOk) return HWND{};
  return GetDlgItemByName(w, name.c_str());
}

int QueryWindowOrigin(HWND w, int* x, int* y) {
  RECT r;
  if (!GetWindowRect(w, &r)) return 1;
  // GetAncestor gives the true parent, whereas GetParent may return the owner of a popup and so
  // measure it against the wrong window.
  HWND parent = GetAncestor(w, GA_PARENT);
  if (!H32(parent) || parent == GetDesktopWindow()) {
    *x = r.left;
    *y = GetSystemMetrics(SM_CYSCREEN) - r.bottom;
    return 0;
  }
  // The lower edge is converted, not the top, because y is the distance from it to the bottom of
  // the parent's client area. With a client height of 300 and a lower edge at 290, y is 10.
  POINT p{r.left, r.bottom};
  ScreenToClient(parent, &p);
  RECT c;
  GetClientRect(parent, &c);
  *x = p.x;
  *y = c.bottom - p.y;
  return 0;
}

// The inverse of QueryWindowOrigin. In a client area 300 high, a window 40 high set to y 10 has
// its upper edge 50 above the bottom, so top is 250.
int SetWindowOrigin(HWND w, int x, int y) {
  RECT r;
  if (!GetWindowRect(w, &r)) return 1;
  // A corner a program places beyond any screen is held where the window layer holds places.
  int64_t a = int64_t(y) + (r.bottom - r.top), top;
  if (DWORD(GetWindowLongW(w, GWL_STYLE)) & WS_CHILD) {
    RECT c;
    GetClientRect(GetParent(w), &c);
    top = c.bottom - a;
  } else {
    top = GetSystemMetrics(SM_CYSCREEN) - a;
  }
  // top was computed in 64 bits, as extreme positions would overflow an int; it is clamped before
  // the conversion back.
  top = std::clamp<int64_t>(top, INT32_MIN, INT32_MAX);
  UINT how = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS;
  return SetWindowPos(w, HWND{}, x, int(top), 0, 0, how) ? 0 : 1;
}

// Reads every keyword for every window and item. The first failure ends the request without a
// result: a malformed argument through c.rc, otherwise 1, 2 or 4 as the return value.
int32_t AplGetProperty(ApiCall& c) {
  Spread s;
  if ((c.rc = prepare(c, &s)) != kOk) return 0;
  std::vector<Cdr> values;
  // Keywords form the outer loop, so the value for keyword k and window j sits at k * n + j. The
  // grouping below depends on this order.
  for (const CdrHeader* kw : s.keywords.items)
    for (size_t j = 0; j < s.n; ++j) {
      Access a;
      if (accessProperty(at(s.windows, j), at(s.items, j), kw, &c.rc, &a) || c.rc) return c.rc ? 0 : a.numeric;
      if (!a.h.get) return 2;
      Cdr v;
      // A getter that cannot answer fails the request instead of passing off an empty value.
      if (a.h.get(a.window, &v, a.h.wide) != 0 || v.empty()) return 4;
      values.push_back(std::move(v));
    }
  std::vector<const CdrHeader*> heads;
  heads.reserve(values.size());
  for (const Cdr& v : values) heads.push_back(v.head());
  Cdr result;
  std::vector<Cdr> groups;
  // A single value is returned bare, and with one keyword or one window the values form a flat
  // list. Otherwise there is one group per keyword: two keywords and three windows give groups of
  // values 0 to 2 and 3 to 5.
  if (values.size() == 1) {
    result = CopyCdr(heads[0]);
  } else if (s.keywords.items.size() == 1 || s.n == 1) {
    result = NewNestedCdr(heads);
  } else {
    std::vector<const CdrHeader*> outer;
    groups.reserve(s.keywords.items.size());
    for (size_t k = 0; k < s.keywords.items.size(); ++k) {
      groups.push_back(NewNestedCdr(
          std::vector<const CdrHeader*>(heads.begin() + long(k * s.n), heads.begin() + long((k + 1) * s.n))));
    }
    outer.reserve(groups.size());
    for (const Cdr& g : groups) outer.push_back(g.head());
    result = NewNestedCdr(outer);
  }
  // The answer mirrors the request's layout with the value in position 3, but windows, keywords
  // and items come back in list form even if they were simple.
  Cdr win = NewNestedCdr(s.windows.items), kws = NewNestedCdr(s.keywords.items);
  std::vector<const CdrHeader*> items = {c.item(0), win.head(), kws.head(), result.head()};
  Cdr its;
  if (c.items() == 5) {
    its = NewNestedCdr(s.items.items);
    items.push_back(its.head());
  }
  c.result = NewNestedCdr(items);
  return 0;
}

// The shape of the values is checked in full before the first setter runs. The setters then run
// one by one, so if one fails the request ends and the properties already set keep their new
// values.
int32_t AplSetProperty(ApiCall& c) {
  Spread s;
  if ((c.rc = prepare(c, &s)) != kOk) return 0;
  size_t k = s.keywords.items.size();
  const CdrHeader* values = c.item(3);
  ArgList split;
  // Picks the value for one access, in the order AplGetProperty returns them. A single access
  // takes the whole argument unopened, so a list can be the value of one property. A lone value
  // serves all accesses, and otherwise the value is found by position, flat or within the
  // keyword's group.
  auto valueFor = [&](size_t kw, size_t j) -> const CdrHeader* {
    if (s.n * k == 1) return values;
    if (values->count <= 1) return values->type == CDR_NESTED && values->rank == 1 ? CdrSubC(values, 0) : values;
    if (k == 1 || s.n == 1) return split.items[kw * s.n + j];
    return CdrSubC(CdrSubC(values, uint32_t(kw)), uint32_t(j));
  };
  if (s.n * k != 1 && values->count > 1) {
    if (values->rank != 1) {
      c.rc = kRcValue;
      return 0;
    }
    if (k == 1 || s.n == 1) {
      if (values->count != s.n * k) {
        c.rc = kRcCount;
        return 0;
      }
      if ((c.rc = splitArgument(values, false, &split)) != kOk) return 0;
      // A text is one value however long, never one value for each of its characters.
      if (split.items.size() != s.n * k) {
        c.rc = kRcCount;
        return 0;
      }
    } else {
      if (values->type != CDR_NESTED) {
        c.rc = kRcValue;
        return 0;
      }
      if (values->count != k) {
        c.rc = kRcCount;
        return 0;
      }
      // With several keywords and several windows there must be one nested vector per keyword,
      // each with n values. Every group is checked here because valueFor indexes them without a
      // test.
      for (uint32_t i = 0; i < k; ++i) {
        const CdrHeader* v = CdrSubC(values, i);
        if (v->type != CDR_NESTED || v->rank != 1) {
          c.rc = kRcValue;
          return 0;
        }
        if (v->count != s.n) {
          c.rc = kRcCount;
          return 0;
        }
      }
    }
  }
  for (size_t kw = 0; kw < k; ++kw)
    for (size_t j = 0; j < s.n; ++j) {
      Access a;
      if (accessProperty(at(s.windows, j), at(s.items, j), s.keywords.items[kw], &c.rc, &a) || c.rc)
        return c.rc ? 0 : a.numeric;
      if (!a.h.set) return 2;
      if (a.h.set(a.window, valueFor(kw, j), a.h.wide) != 0) return 4;
    }
  return 0;
}

// A property bound to a variable of the program's: its frame's data record carries the binding.
struct Binding {
  HWND var;  // the variable object window of the frame that made the binding
  HWND window;
  Handlers h;
};

// The binding's address in clientParam is what marks a frame as bound; IsBindingFrame tests just
// that. The frame data now leads to the binding, and FreeBinding releases both.
FrameData* newBindingFrameData(Binding* b) {
  auto* d = new FrameData{};
  d->clientParam = LPARAM(reinterpret_cast<uintptr_t>(b));
  return d;
}

// Offers a variable that stands for one property: BindingAssigned passes assignments to its setter
// and BindingValue reads it through its getter.
int32_t AplShareWindow(ApiCall& c) {
  if (c.items() != 4 && c.items() != 5) {
    c.rc = kRcCount;
    return 0;
  }
  int32_t handle;
  std::string keyword, name;
  if ((c.rc = CdrToInteger(c.item(1), &handle)) != kOk || (c.rc = CdrToString(c.item(3), &keyword)) != kOk) return 0;
  HWND w = WindowArgument(handle);
  if (H32(w) && handle != 1 && c.items() == 5) w = ResolveWindowArgument(w, c.item(4), &c.rc);
  if (c.rc) return 0;
  if (!H32(w)) return 1;
  int code = PropertyCodeFromName(keyword);
  Handlers h =
      code ? resolve(w, handle == 1 ? kDesktop : ClassCodeOf(w), code, GetWindowLongW(w, GWL_STYLE)) : Handlers{};
  // Both directions are needed, because the variable can be assigned as well as referenced. A
  // property with only one handler, such as the desktop's SIZE, cannot be bound.
  if (!h.set || !h.get) {
    aplprintf("No specification or failed reference routine found");
    c.rc = kRcValue;
    return 0;
  }
  if ((c.rc = CdrToString(c.item(2), &name)) != kOk) return 0;
  auto* b = new Binding{c.var, w, h};
  FrameData* data = newBindingFrameData(b);
  // If the offer fails no frame has taken over the data, so both objects are released here. After
  // a success they are left to FreeBinding.
  if (!H32(OfferVariable(c.var, name.c_str(), 0, 0, u"KALO Frame Class", data))) {
    delete b;
    delete data;
    return 1;
  }
  return 0;
}

bool IsBindingFrame(const FrameData* d) { return d && d->clientParam; }

// The caller must have checked IsBindingFrame, since clientParam is used as a pointer. The window
// may have been destroyed since the binding was made, in which case the assignment is dropped; a
// refusal by the setter is not reported either.
void BindingAssigned(const FrameData* d, const CdrHeader* value) {
  auto* b = reinterpret_cast<Binding*>(uintptr_t(d->clientParam));
  if (OwnWindow(b->window)) b->h.set(b->window, value, b->h.wide);
}

Cdr BindingValue(const FrameData* d) {
  auto* b = reinterpret_cast<Binding*>(uintptr_t(d->clientParam));
  Cdr v;
  // A reference has to yield some value, so a vanished window or a failing getter gives an empty
  // integer vector here, where AplGetProperty would report a failure.
  if (!OwnWindow(b->window) || b->h.get(b->window, &v, b->h.wide) != 0 || v.empty()) v = NewEmptyIntegerVector();
  return v;
}

void FreeBinding(FrameData* d) {
  // The binding goes first, because its address is read from the frame data.
  delete reinterpret_cast<Binding*>(uintptr_t(d->clientParam));
  delete d;
}

// Finds a child by identifier or name with the same rules as the items of a property request. An
// unknown parent is an error in c.rc, while a child that is not found is simply 0.
int32_t WinWindowFromID(ApiCall& c) {
  if (c.items() != 3) {
    c.rc = kRcCount;
    return 0;
  }
  int32_t handle;
  if ((c.rc = CdrToInteger(c.item(1), &handle)) != kOk) return 0;
  HWND w = WindowArgument(handle);
  if (!H32(w)) {
    c.rc = kRcValue;
    return 0;
  }
  HWND r = ResolveWindowArgument(w, c.item(2), &c.rc);
  return c.rc ? 0 : int32_t(H32(r));
}

}  // namespace p145
