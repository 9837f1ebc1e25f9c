// The property families beyond text and the first states: what a window is (CLASS, STYLE), its
// font and colours, anchoring and size limits, the values and ranges of scroll bars, sliders,
// progress bars, spin buttons and date controls, the further states, identity and help, and the
// accelerators of dialogs. Every number from a program is checked before it reaches a control:
// a refused value changes nothing and the setter answers 1.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <kalo/charcodes.h>
#include <kalo/wl_commctrl.h>

#include "propengine.h"

namespace p145 {
namespace {

// The property codes that ResolveFamily switches on after a keyword has been looked up. Each has a
// case there. The UNICODE twins share a case with their one-byte code and mostly differ only in
// the wide flag handed to the handlers.
enum Code : int {
  kAccelerator = 2,
  kControlDataCode = 5,
  kUnicodeData = 6,
  kUnicodeDataList = 7,
  kUnicodeFont = 10,
  kLimits = 12,
  kSelection = 15,
  kStateActive = 17,
  kStateChecked = 18,
  kStateReadonly = 21,
  kScale = 26,
  kColorBackground = 37,
  kColorForeground = 41,
  kRgbBackground = 50,
  kRgbForeground = 54,
  kData = 73,
  kDataList = 74,
  kFont = 75,
  kUnicodeContextHelp = 81,
  kUnicodeToolTip = 82,
  kToolTip = 83,
  kContextHelp = 84,
  kCursorPosition = 105,
  kTopIndex = 106,
  kStateMinMax = 132,
  kOffset = 133,
  kMinimumSize = 134,
  kMaximumSize = 135,
  kStateApl = 140,
  kVerticalLimits = 144,
  kHorizontalLimits = 145,
  kVerticalSelection = 146,
  kHorizontalSelection = 147,
  kStateListVisible = 148,
  kClass = 153,
  kStyle = 154,
  kStateDragDrop = 161,
  kDroppedFiles = 162,
  kStateResizing = 165,
  kBorderSize = 4,
};

// ---- Small readers and values ----------------------------------------------------------------

template <typename T>
T propValue(HWND w, const char* name) {
  // A missing property comes back as 0, so 0 cannot be told from "never set". Callers either let 0
  // be the default (slider scale, drag and drop) or put a marker in the value, as the colours do
  // with their top byte.
  return T(reinterpret_cast<uintptr_t>(GetPropA(w, name)));
}
// The number itself travels in the handle slot, with nothing allocated. Such properties must be
// dropped with a plain RemovePropA; passing one to free, as is done for the record properties,
// would free a number.
void setPropValue(HWND w, const char* name, uintptr_t v) { SetPropA(w, name, reinterpret_cast<HANDLE>(v)); }

// Exactly n integers (any rank up to 1), or a refusal.
bool readInts(const CdrHeader* v, size_t n, std::vector<int32_t>* out) {
  // The count is compared before the conversion, so a value of the wrong length is refused without
  // being converted. Rank above 1 is refused too: a 1 by 3 matrix has three items but is not taken
  // as a date or a colour.
  if (v->count != n || v->rank > 1) return false;
  return CdrToIntegerVector(v, out) == kOk && out->size() == n;
}
bool readBool(const CdrHeader* v, int32_t* b) { return CdrToBoolean(v, b) == kOk; }

// Lets getters build an integer vector from a braced list of fields, in the order the program sees
// them.
Cdr intsValue(std::initializer_list<int32_t> v) { return NewIntegerVectorCdr(std::vector<int32_t>(v)); }

// Converts unit by unit into a buffer of the same length, so the result has one byte for each
// UTF-16 unit. An empty string skips the conversion and gives an empty text value.
Cdr oneByteText(const std::u16string& s) {
  std::string b(s.size(), '\0');
  if (!s.empty())
    C2toC1(reinterpret_cast<const uint16_t*>(s.data()), reinterpret_cast<uint8_t*>(b.data()), s.size(), 0);
  return NewStringCdr(b);
}

// The setter of properties that can only be read, such as CLASS, STYLE and the cursor position. It
// answers 0, so a program that assigns one gets no refusal and nothing changes.
int setNoEffect(HWND, const CdrHeader*, int) { return 0; }
// The getter for properties that exist for a class but have nothing to report here: a dialog's
// border size and a combo box's LIMITS. It answers 0 with an empty integer vector instead of
// refusing.
int getEmptyInts(HWND, Cdr* out, int) {
  *out = NewEmptyIntegerVector();
  return 0;
}

// A stored private copy of a value under a window property: the item's bytes in one malloc
// block, as the runtime reads and frees them.
void storeCdr(HWND w, const char* name, const CdrHeader* v) {
  // The old copy goes first, so v must not point at the value stored under the same name; it would
  // be read after being freed. A null v stops after this step, which is how callers delete a
  // stored value.
  free(RemovePropA(w, name));
  if (!v) return;
  void* copy = malloc(v->size);
  if (!copy) return;
  // One copy of v->size bytes takes the whole value, so v must be one contiguous block whose
  // header gives its full size. The window then owns the copy until the next storeCdr under this
  // name.
  memcpy(copy, v, v->size);
  SetPropA(w, name, copy);
}
// The pointer is borrowed from the window property. It stays good only until storeCdr replaces or
// removes that name, so getters hand out CopyCdr of it instead.
const CdrHeader* storedCdr(HWND w, const char* name) { return static_cast<const CdrHeader*>(GetPropA(w, name)); }

// ---- CLASS and STYLE ------------------------------------------------------------------------

bool border(HWND w, DWORD style) {
  // A border can be asked for in three places: the plain style bit, the client edge in the
  // extended style, or a property set on the window. Any one of them counts, and STYLE words such
  // as BORDER, NOBORDER and NOMARGIN rely on this.
  return (style & WS_BORDER) || (DWORD(GetWindowLongW(w, GWL_EXSTYLE)) & WS_EX_CLIENTEDGE) ||
         GetPropA(w, "KALO Property - Border");
}

// Derives the CLASS text from the class code plus style bits, because one window class serves
// several program-level classes: button types split into push, check, radio and group, and the
// edit class into MLE and entry field. A class not listed gives an empty text, not a refusal.
std::string className(HWND w, int cls, DWORD style) {
  switch (cls) {
    case kButton: {
      // The low four bits hold the button type, and they are compared as a number, not bit by bit.
      // Type 5 would otherwise also look like types 1 and 4.
      DWORD t = style & 0xF;
      if (t == 2 || t == 3 || t == 5 || t == 6) return "Check box";
      if (t == 4 || t == 9) return "Radio button";
      return t == 7 ? "Group box" : "Push button";
    }
    case kEdit: return style & 0x1000 ? "MLE" : "Entry field";
    case kStatic: {
      // Type 13 is the owner-drawn static. The window style cannot say what it paints, so the
      // shape comes from the owner draw property: 5 to 7 a rectangle, 8 to 10 a frame, and an
      // empty name for other values.
      if ((style & 0x1F) != 13) return "Text";
      int how = propValue<int>(w, "KALO Property - Owner draw");
      return how >= 5 && how <= 7 ? "Rectangle" : how >= 8 && how <= 10 ? "Frame" : "";
    }
    case kListBox: return "List box";
    case kScrollbar: return "Scroll bar";
    case kCombo: return "Combo box";
    case kSlider: return "Slider";
    case kSpin: return "Spin button";
    case kDateTime: {
      // The mask leaves out bit 2, the check box option, so a date field with a check box is still
      // a date. Bit 1 stays in because the time format is 9, which is 8 plus 1; a date with
      // up-down arrows, such as 1, therefore falls to "DateTime".
      DWORD t = style & 0xD;
      return t == 0 || t == 4 || t == 12 ? "Date" : t == 9 ? "Time" : "DateTime";
    }
    case kMonth: return "Month";
    case kListView: return "Listview";
    case kTreeView: return "Treeview";
    case kTab: return "Tab";
    case kGrid: return "Grid";
    case kCustom: return "Custom";
    case kProgress: return "Progress bar";
    case kActiveX: return "ActiveX";
    case kDialog: return "Dialog";
    default: return "";
  }
}

// Builds the STYLE text by collecting words in a fixed order for the class, then adding the words
// common to controls, and joining them with single spaces. Options that are on by default are
// reported by their absence, such as NOBORDER or NOTABSTOP. For a push button of type 1 that is
// visible, grouped and a tab stop, the result is just "DEFAULT".
std::string styleWords(HWND w, int cls, DWORD style) {
  std::vector<const char*> k;
  auto on = [&](bool c, const char* word) {
    if (c) k.push_back(word);
  };
  bool common = true, tabstop = true;
  switch (cls) {
    case kButton: {
      DWORD t = style & 0xF;
      on(t == 1, "DEFAULT");
      on(t == 5 || t == 6, "3STATE");
      on(t == 2 || t == 4 || t == 5, "NOAUTO");
      // A group box takes no focus, so the missing tab stop is normal there and must not be
      // reported as NOTABSTOP.
      tabstop = t != 7;
      break;
    }
    case kEdit:
      if (style & 0x1000) {
        // Scroll bars that were asked for are kept in a property beside the window style. Merging
        // them into the local copy makes HSCROLL and VSCROLL appear when only the property carries
        // them; the window itself is not changed.
        style |= DWORD(reinterpret_cast<uintptr_t>(GetPropA(w, kAskedScrollBars)));
        on(!border(w, style), "NOBORDER");
        on(!(style & 0x80), "WORDWRAP");
        on(style & 0x800, "READONLY");
        on(style & WS_HSCROLL, "HSCROLL");
        on(style & WS_VSCROLL, "VSCROLL");
      } else {
        on(!(style & 0x80), "NOAUTOSCROLL");
        on(style & 0x20, "UNREADABLE");
        k.push_back(style & 1 ? "CENTER" : style & 2 ? "RIGHT" : "LEFT");
        on(!border(w, style), "NOMARGIN");
        on(style & 0x800, "READONLY");
      }
      break;
    case kStatic: {
      on(border(w, style), "BORDER");
      DWORD t = style & 0x1F;
      if (t == 0) k.push_back("LEFT WORDBREAK");
      on(t == 1, "CENTER");
      on(t == 2, "RIGHT");
      on(t == 11 || t == 12, "LEFT");
      // Owner-drawn statics take their shade from the same property className reads for the shape.
      // The values run in step: 5 and 8 are the foreground, 6 and 9 the halftone, 7 and 10 the
      // background, for rectangle and frame in turn.
      if (t == 13) {
        int how = propValue<int>(w, "KALO Property - Owner draw");
        on(how == 5 || how == 8, "FOREGROUND");
        on(how == 6 || how == 9, "HALFTONE");
        on(how == 7 || how == 10, "BACKGROUND");
      }
      // Static text is not a tab stop by nature, so NOTABSTOP is kept out of its words.
      tabstop = false;
      break;
    }
    case kListBox:
      on(style & 0x8, "MULTIPLESEL");
      on(style & 0x800, "EXTENDEDSEL");
      on(style & 0x2, "SORT");
      on(style & WS_HSCROLL, "HSCROLL");
      break;
    case kScrollbar: k.push_back(GetPropA(w, "KALO Property - Vertical") ? "VERTICAL" : "HORIZONTAL"); break;
    case kCombo:
      on((style & 3) == 1, "SIMPLE");
      on((style & 3) == 2, "DROPDOWN");
      on((style & 3) == 3, "DROPDOWNLIST");
      on(style & 0x100, "SORT");
      on(ComboHasHorzScroll(w), "HSCROLL");
      break;
    case kSlider:
      // Bit 4 puts the ticks on the other side, and its name depends on the direction: LEFT for a
      // vertical slider, TOP for a horizontal one. Style 6 gives "VERTICAL LEFT", style 4 gives
      // "HORIZONTAL TOP".
      if (style & 2) {
        k.push_back("VERTICAL");
        k.push_back(style & 4 ? "LEFT" : "RIGHT");
      } else {
        k.push_back("HORIZONTAL");
        k.push_back(style & 4 ? "TOP" : "BOTTOM");
      }
      break;
    case kSpin:
      on(!(style & WS_BORDER) && !border(w, style), "NOBORDER");
      k.push_back((style & 3) == 0 ? "ALL" : (style & 3) == 1 ? "NUMERIC" : "READONLY");
      on((style & 0xC) == 4, "RIGHT");
      on((style & 0xC) == 8, "LEFT");
      on((style & 0xC) == 12, "CENTER");
      break;
    // Bits 4 and 8 select the format, so f is 0 for the short date, 4 for the long date and 12 for
    // the short date with century. Value 8 belongs to the time format, where bit 1 is part of the
    // format and must not be read as UPDOWN.
    case kDateTime: {
      DWORD f = style & 0xC;
      on(f == 0 && (style & 0xD) != 9, "SHORTDATE");
      on(f == 4, "LONGDATE");
      on(f == 12 && (style & 0xD) != 9, "SHORTDATECENTURY");
      on(style & 2, "CHECKBOX");
      on((style & 1) && f != 8 && (style & 0xD) != 9, "UPDOWN");
      on(style & 0x20, "RIGHT");
      break;
    }
    case kMonth:
      on(style & 2, "MULTIPLESEL");
      on(style & 0x10, "NOTODAY");
      on(style & 8, "NOTODAYCIRCLE");
      on(style & 4, "WEEKNUMBERS");
      break;
    case kListView: {
      // Row selection, grid lines, check boxes and heading dragging live in the list view's own
      // extended style, which is fetched by message and is not part of the window style or
      // GWL_EXSTYLE.
      DWORD ex = DWORD(SendMessageW(w, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
      on(style & WS_BORDER, "BORDER");
      on(style & 0x200, "EDITLABELS");
      on(style & 0x4000, "NOHEADINGS");
      on(style & 0x8000, "STATICHEADINGS");
      on(style & 0x800, "LEFT");
      on(style & 0x80, "NOWRAP");
      on(style & 0x4, "SINGLESEL");
      on(ex & 0x20, "FULLROWSEL");
      on(ex & 0x1, "GRIDLINES");
      on(ex & 0x4, "CHECKBOXES");
      on(ex & 0x10, "DRAGHEADINGS");
      break;
    }
    case kTreeView:
      on(border(w, style), "BORDER");
      on(style & 0x8, "EDITLABELS");
      on(style & 0x100, "CHECKBOXES");
      on(style & 0x1, "HASBUTTONS");
      on(style & 0x400, "SINGLEEXPAND");
      on(style & 0x1000, "FULLROWSELECT");
      on(style & 0x2, "HASLINES");
      on(style & 0x4, "LINESATROOT");
      break;
    case kTab:
      on(style & 0x200, "MULTIPLELINES");
      on(style & 0x400, "FIXEDWIDTHTABS");
      on(style & 0x8, "FLATBUTTONS");
      on(style & 0x100, "BUTTONS");
      break;
    case kGrid:
      on(!(style & WS_HSCROLL), "NOHSCROLL");
      on(!(style & WS_VSCROLL), "NOVSCROLL");
      on(!(style & 0x100), "NOMIXED");
      on(!(style & 0x200), "RESIZABLE");
      // The resize and select words are reported only when the heading exists; without column
      // heads there is nothing to resize or select, so NOCOLHEAD stands alone. Row heads follow
      // the same pattern below.
      if (!(style & 2)) {
        k.push_back("NOCOLHEAD");
      } else {
        on(!(style & 0x20), "NOCOLRESIZE");
        on(!(style & 0x8), "NOCOLSELECT");
      }
      if (!(style & 1)) {
        k.push_back("NOROWHEAD");
      } else {
        on(!(style & 0x10), "NOROWRESIZE");
        on(!(style & 0x4), "NOROWSELECT");
      }
      break;
    case kCustom:
    case kActiveX:
      on(border(w, style), "BORDER");
      on(style & WS_HSCROLL, "HSCROLL");
      on(style & WS_VSCROLL, "VSCROLL");
      break;
    case kProgress:
      on(style & 8, "MARQUEE");
      on(style & 1, "SMOOTH");
      on(style & 4, "VERTICAL");
      break;
    case kDialog: {
      int split = propValue<int>(w, "KALO Property - Frame style") & 3;
      // The order of the tests matters. WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so a
      // captioned dialog has both bits and must be caught as DLGBORDER before BORDER is tried, and
      // a sizing frame must win over both.
      k.push_back(style & WS_THICKFRAME ? "SIZEBORDER"
                  : style & WS_DLGFRAME ? "DLGBORDER"
                  : style & WS_BORDER   ? "BORDER"
                                        : "NOBORDER");
      // The whole mask is compared because a dialog with just a border or just a dialog frame has
      // one of the two caption bits and still no title bar.
      on((style & WS_CAPTION) != WS_CAPTION, "NOTITLEBAR");
      on(!(style & WS_SYSMENU), "NOSYSMENU");
      on(style & WS_MAXIMIZEBOX, "MAX");
      on(style & WS_MINIMIZEBOX, "MIN");
      on(style & WS_VISIBLE, "VISIBLE");
      on(style & WS_HSCROLL, "HSCROLL");
      on(style & WS_VSCROLL, "VSCROLL");
      on(style & 2, "MODAL");
      // The two low bits of the frame style property describe the split: 1 and 3 both read as
      // SPLIT, 2 as SPLITH, and 0 adds no word.
      on(split == 1 || split == 3, "SPLIT");
      on(split == 2, "SPLITH");
      on(GetPropA(w, "KALO Property - Shell Position"), "SHELL");
      on(DWORD(GetWindowLongW(w, GWL_EXSTYLE)) & 1, "NOICON");
      on(GetPropA(w, "KALO Property - No Ignore"), "NOIGNORE");
      // Dialogs state VISIBLE in the positive above, and grouping and tab stops mean nothing for
      // them, so the common words are left out.
      common = false;
      break;
    }
    default: break;
  }
  if (common) {
    on(!(style & WS_VISIBLE), "INVISIBLE");
    on(!(style & WS_GROUP), "NOGROUP");
    on(tabstop && !(style & WS_TABSTOP), "NOTABSTOP");
  }
  std::string s;
  for (const char* word : k) s += (s.empty() ? "" : " ") + std::string(word);
  return s;
}

int getClass(HWND w, Cdr* out, int) {
  *out = NewStringCdr(className(w, ClassCodeOf(w), DWORD(GetWindowLongW(w, GWL_STYLE))));
  return 0;
}
int getStyle(HWND w, Cdr* out, int) {
  *out = NewStringCdr(styleWords(w, ClassCodeOf(w), DWORD(GetWindowLongW(w, GWL_STYLE))));
  return 0;
}

// ---- Font and colour ----------------------------------------------------------------------------

int setFont(HWND w, const CdrHeader* v, int wide) {
  if (wide) {
    std::u16string s;
    if (CdrToWideString(v, &s) != kOk) return 1;
    return SetWindowFontW(w, s.data());
  }
  std::string s;
  if (CdrToString(v, &s) != kOk) return 1;
  // A font the runtime cannot make is refused rather than silently ignored.
  return SetWindowFontA(w, s.data());
}

// The runtime hands back a malloc'ed string, which is copied into the value and must be freed
// here. A nonzero answer or a null string means no font is known, and the getter then refuses.
int getFont(HWND w, Cdr* out, int wide) {
  if (wide) {
    WCHAR* t = nullptr;
    if (GetWindowFontW(w, &t) != 0 || !t) return 1;
    *out = NewWideStringCdr(std::u16string(t));
    free(t);
    return 0;
  }
  char* t = nullptr;
  if (GetWindowFontA(w, &t) != 0 || !t) return 1;
  *out = NewStringCdr(t);
  free(t);
  return 0;
}

constexpr const char* kTextColor = "KALO Property - Text Color";
constexpr const char* kBackColor = "KALO Property - Back Color";
constexpr const char* kBackBrush = "KALO Property - Back Brush";
constexpr const char* kTextColorName = "KALO Property - Text Color Name";
constexpr const char* kBackColorName = "KALO Property - Back Color Name";

// Packs red, green and blue into a COLORREF, which holds red in the lowest byte. {255, 128, 0}
// becomes 0x0080FF. A part outside 0 to 255 is refused, since it would spill into its neighbour
// when shifted.
bool readRgb(const CdrHeader* v, COLORREF* c) {
  std::vector<int32_t> rgb;
  if (!readInts(v, 3, &rgb)) return false;
  for (int32_t x : rgb)
    if (x < 0 || x > 255) return false;
  *c = COLORREF(uint32_t(rgb[0]) | uint32_t(rgb[1]) << 8 | uint32_t(rgb[2]) << 16);
  return true;
}

// Repaints at once, frame and children included, because a new colour affects text and background
// everywhere in the window and the old pixels must be erased.
void redrawAll(HWND w) {
  RedrawWindow(w, nullptr, HRGN{},
               RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE | RDW_INTERNALPAINT | RDW_INVALIDATE);
}

// Sets or clears one of the two colours. An empty value clears; anything else must be a valid RGB
// triple, and that is checked before the first property is touched, so a refused value leaves the
// old colour in place.
int setColour(HWND w, const CdrHeader* v, bool back) {
  COLORREF c = 0;
  bool clear = v->count == 0;
  if (!clear && !readRgb(v, &c)) return 1;
  // A colour set by numbers has no name, so the stored word is dropped with the old colour.
  // setColourName depends on this order and stores its word only after calling here.
  free(RemovePropA(w, back ? kBackColorName : kTextColorName));
  RemovePropA(w, back ? kBackColor : kTextColor);
  if (back) {
    // The window owns its background brush, so the old one must be deleted before the property is
    // replaced; otherwise each change of colour would leak a GDI object.
    if (HANDLE b = RemovePropA(w, kBackBrush)) DeleteObject(HBRUSH(uint32_t(uintptr_t(b))));
  }
  if (!clear) {
    // The top byte 0xFF marks the colour as set. Without it black, which is 0, could not be told
    // from a missing property; getRgb and ControlColours both test for this byte.
    setPropValue(w, back ? kBackColor : kTextColor, 0xFF000000u | c);
    // The brush is made once and kept, because ControlColours returns it for each paint and the
    // system does not free a brush returned from WM_CTLCOLOR.
    if (back) setPropValue(w, kBackBrush, uint32_t(CreateSolidBrush(c)));
  }
  // A month calendar paints itself in its own colours.
  if (ClassCodeOf(w) == kMonth) {
    COLORREF d = clear ? COLORREF(-1) : c;
    if (back) SendMessageW(w, MCM_SETCOLOR, MCSC_MONTHBK, LPARAM(d));
    else SendMessageW(w, MCM_SETCOLOR, MCSC_TEXT, LPARAM(d));
  }
  redrawAll(w);
  return 0;
}
int setTextRgb(HWND w, const CdrHeader* v, int) { return setColour(w, v, false); }
int setBackRgb(HWND w, const CdrHeader* v, int) { return setColour(w, v, true); }

// Undoes the packing of setColour. 0xFF0080FF gives 255 128 0, and a value without the marker byte
// gives an empty vector, the same value that clears a colour when assigned.
int getRgb(HWND w, Cdr* out, const char* name) {
  auto v = propValue<uint32_t>(w, name);
  if ((v >> 24) != 0xFF) {
    *out = NewEmptyIntegerVector();
    return 0;
  }
  *out = intsValue({int32_t(v & 0xFF), int32_t(v >> 8 & 0xFF), int32_t(v >> 16 & 0xFF)});
  return 0;
}
int getTextRgb(HWND w, Cdr* out, int) { return getRgb(w, out, kTextColor); }
int getBackRgb(HWND w, Cdr* out, int) { return getRgb(w, out, kBackColor); }

// Returns the word only when the colour was last set by name. After a clear or an RGB assignment
// the property is gone and the answer is an empty text.
int getColourName(HWND w, Cdr* out, const char* name) {
  auto* s = static_cast<const char*>(GetPropA(w, name));
  *out = NewStringCdr(s ? s : "");
  return 0;
}
int getTextName(HWND w, Cdr* out, int) { return getColourName(w, out, kTextColorName); }
int getBackName(HWND w, Cdr* out, int) { return getColourName(w, out, kBackColorName); }

// Colours by name: the system's colour names, each held as the RGB value it stands for.
struct NamedColour {
  // Upper case, since setColourName compares it with the program's word after raising that to
  // upper case.
  const char* name;
  COLORREF rgb;
};
// Both markers lie above the 24 bits of a colour, so they cannot equal a real table entry.
constexpr COLORREF kSystemWindow = 0x1000000, kSystemText = 0x2000000;  // read when set
// Values are COLORREFs with blue in the high byte, so BLUE is 0xFF0000 and RED is 0x0000FF, the
// reverse of the usual web notation. Several words may share one value; getColourName returns the
// word that was given, not a table entry.
constexpr NamedColour kNamedColours[] = {
    {"BACKGROUND", kSystemWindow},
    {"DEFAULT", kSystemText},
    {"NEUTRAL", kSystemText},
    {"BLACK", 0x000000},
    {"FALSE", 0x000000},
    {"WHITE", 0xFFFFFF},
    {"TRUE", 0xFFFFFF},
    {"BLUE", 0xFF0000},
    {"RED", 0x0000FF},
    {"GREEN", 0x00FF00},
    {"YELLOW", 0x00FFFF},
    {"CYAN", 0xFFFF00},
    {"PINK", 0xFF00FF},
    {"BROWN", 0x008080},
    {"DARKBLUE", 0x800000},
    {"DARKRED", 0x000080},
    {"DARKGREEN", 0x008000},
    {"DARKCYAN", 0x808000},
    {"DARKPINK", 0x800080},
    {"DARKGRAY", 0x808080},
    {"PALEGRAY", 0xC0C0C0},
};

// Turns a word into a colour and sends it through setColour, so named and numeric colours share
// the marker, brush and repaint handling. An empty value clears, and an unknown word is refused
// before anything changes.
int setColourName(HWND w, const CdrHeader* v, bool back) {
  if (v->count == 0) return setColour(w, v, back);
  std::string s;
  if (CdrToString(v, &s) != kOk) return 1;
  std::string u;
  // The cast keeps bytes above 127 from reaching toupper as negative numbers, which is undefined.
  for (char ch : s) u += char(toupper(static_cast<unsigned char>(ch)));
  const NamedColour* hit = nullptr;
  for (const NamedColour& n : kNamedColours)
    if (u == n.name) hit = &n;
  if (!hit) return 1;
  // System colours are resolved here, once. The stored result is a plain RGB value, so a later
  // change of the system's colours does not reach this control until the name is set again.
  COLORREF c = hit->rgb == kSystemWindow ? GetSysColor(COLOR_WINDOW)
               : hit->rgb == kSystemText ? GetSysColor(COLOR_WINDOWTEXT)
                                         : hit->rgb;
  Cdr rgb = intsValue({int32_t(c & 0xFF), int32_t(c >> 8 & 0xFF), int32_t(c >> 16 & 0xFF)});
  setColour(w, rgb.head(), back);
  // The word is kept in the case it was given.
  SetPropA(w, back ? kBackColorName : kTextColorName, strdup(s.c_str()));
  return 0;
}
int setTextName(HWND w, const CdrHeader* v, int) { return setColourName(w, v, false); }
int setBackName(HWND w, const CdrHeader* v, int) { return setColourName(w, v, true); }

// ---- Offset, size limits and the cursor --------------------------------------------------------

constexpr const char* kOffsetProp = "KALO Property - Offset";
constexpr const char* kMinSizeProp = "KALO Property - Minimum Size";
constexpr const char* kMaxSizeProp = "KALO Property - Maximum Size";

int setOffset(HWND w, const CdrHeader* v, int) {
  free(RemovePropA(w, kOffsetProp));
  if (v->count == 0) return 0;
  std::vector<int32_t> a;
  if (!readInts(v, 4, &a)) return 1;
  // Each of the four numbers is a percentage of the parent's client area, in the order left, top,
  // right, bottom of the control.
  for (int32_t p : a)
    if (p < 0 || p > 100) return 1;
  HWND parent = GetParent(w);
  RECT c, r;
  GetClientRect(parent, &c);
  GetWindowRect(w, &r);
  // The window rectangle is in screen coordinates, so both corners are moved into the parent's
  // client area, where the percentages are measured.
  POINT tl{r.left, r.top}, br{r.right, r.bottom};
  ScreenToClient(parent, &tl);
  ScreenToClient(parent, &br);
  auto* rec = static_cast<OffsetRecord*>(calloc(1, sizeof(OffsetRecord)));
  if (!rec) return 1;
  for (int i = 0; i < 4; ++i) rec->percent[i] = a[size_t(i)];
  int cw = c.right, ch = c.bottom;
  // For each edge this keeps the distance in pixels between the edge and its anchor line. In a
  // client area 400 wide, a left percentage of 50 puts the line at 200; a control whose left edge
  // is at 210 stores 10, and a later layout can keep that gap when the parent's width changes.
  rec->pixels[0] = tl.x - cw * a[0] / 100;
  // Vertical percentages count from the bottom, hence 100 minus the value. With a height of 300
  // and a percentage of 25 the line lies at 225, and a top edge at 200 stores -25.
  rec->pixels[1] = tl.y - ch * (100 - a[1]) / 100;
  rec->pixels[2] = br.x - cw * a[2] / 100;
  rec->pixels[3] = br.y - ch * (100 - a[3]) / 100;
  SetPropA(w, kOffsetProp, rec);
  return 0;
}
// Returns the percentages as they were given. The pixel distances stay internal, and a control
// without an anchor has no value, so the getter refuses.
int getOffset(HWND w, Cdr* out, int) {
  auto* rec = static_cast<const OffsetRecord*>(GetPropA(w, kOffsetProp));
  if (!rec) return 1;
  *out = intsValue({rec->percent[0], rec->percent[1], rec->percent[2], rec->percent[3]});
  return 0;
}

// Shared by minimum and maximum size, which differ only in the property name. The pair is kept as
// two int32 in one malloc block in the order given, each from 0 to 32767.
int setLimitSize(HWND w, const CdrHeader* v, const char* name) {
  free(RemovePropA(w, name));
  std::vector<int32_t> p;
  if (!readInts(v, 2, &p) || p[0] < 0 || p[0] > 32767 || p[1] < 0 || p[1] > 32767) return 1;
  auto* rec = static_cast<int32_t*>(malloc(2 * sizeof(int32_t)));
  if (!rec) return 1;
  rec[0] = p[0], rec[1] = p[1];
  SetPropA(w, name, rec);
  return 0;
}
int getLimitSize(HWND w, Cdr* out, const char* name) {
  auto* rec = static_cast<const int32_t*>(GetPropA(w, name));
  if (!rec) return 1;
  *out = NewIntegerPairCdr(rec[0], rec[1]);
  return 0;
}
int setMinSize(HWND w, const CdrHeader* v, int) { return setLimitSize(w, v, kMinSizeProp); }
int getMinSize(HWND w, Cdr* out, int) { return getLimitSize(w, out, kMinSizeProp); }
int setMaxSize(HWND w, const CdrHeader* v, int) { return setLimitSize(w, v, kMaxSizeProp); }
int getMaxSize(HWND w, Cdr* out, int) { return getLimitSize(w, out, kMaxSizeProp); }

// The position is relative to the window's outer rectangle, with the vertical part measured upward
// from its bottom edge. With the bottom at 500 and the cursor at 460 the second number is 40;
// outside the window the numbers can be negative.
int getCursorPosition(HWND w, Cdr* out, int) {
  POINT p;
  RECT r;
  if (!GetCursorPos(&p) || !GetWindowRect(w, &r)) return 1;
  *out = NewIntegerPairCdr(p.x - r.left, r.bottom - p.y);
  return 0;
}

// ---- Values and ranges ------------------------------------------------------------------------

int setInt(const CdrHeader* v, int32_t* i) { return CdrToInteger(v, i) == kOk ? 0 : 1; }

// The pair is sent as it stands, minimum first; this message also redraws the bar, so no separate
// repaint is needed.
int setScrollLimits(HWND w, const CdrHeader* v, int) {
  int32_t a, b;
  if (CdrToIntegerPair(v, &a, &b) != kOk) return 1;
  SendMessageW(w, SBM_SETRANGEREDRAW, WPARAM(a), LPARAM(b));
  return 0;
}
int getScrollLimits(HWND w, Cdr* out, int) {
  int32_t a = 0, b = 0;
  SendMessageW(w, SBM_GETRANGE, WPARAM(reinterpret_cast<uintptr_t>(&a)), LPARAM(reinterpret_cast<uintptr_t>(&b)));
  *out = NewIntegerPairCdr(a, b);
  return 0;
}
int setScrollPos(HWND w, const CdrHeader* v, int) {
  int32_t i;
  if (setInt(v, &i)) return 1;
  SendMessageW(w, SBM_SETPOS, WPARAM(i), TRUE);
  return 0;
}
int getScrollPos(HWND w, Cdr* out, int) {
  *out = NewIntegerScalarCdr(int32_t(SendMessageW(w, SBM_GETPOS, 0, 0)));
  return 0;
}

// The limit is a count of characters, so a negative number is refused; cast to WPARAM it would
// become a huge one.
int setEntryLimit(HWND w, const CdrHeader* v, int) {
  int32_t i;
  if (setInt(v, &i) || i < 0) return 1;
  SendMessageW(w, EM_LIMITTEXT, WPARAM(i), 0);
  return 0;
}
int getEntryLimit(HWND w, Cdr* out, int) {
  *out = NewIntegerScalarCdr(int32_t(SendMessageW(w, EM_GETLIMITTEXT, 0, 0)));
  return 0;
}
int setComboLimit(HWND w, const CdrHeader* v, int) {
  int32_t i;
  if (setInt(v, &i) || i < 0) return 1;
  SendMessageW(w, CB_LIMITTEXT, WPARAM(i), 0);
  return 0;
}

// Slider scales: tick counts and spacings of two scales, the one in use in "Slider Scale".
constexpr const char* kSliderScale = "KALO Property - Slider Scale";
// Both scales are kept on the window at once, so switching with setSliderScale needs no new data.
// A tick count or spacing never set reads as 0.
constexpr const char* kSliderTicks[2] = {"KALO Property - Slider Scale 1", "KALO Property - Slider Scale 2"};
constexpr const char* kSliderSpace[2] = {"KALO Property - Slider Space 1", "KALO Property - Slider Space 2"};

// An empty value is accepted and moves nothing. Otherwise TRUE in the message makes the slider
// redraw its thumb at the new position.
int setSliderPos(HWND w, const CdrHeader* v, int) {
  if (v->count == 0) return 0;
  int32_t i;
  if (setInt(v, &i)) return 1;
  SendMessageW(w, TBM_SETPOS, TRUE, LPARAM(i));
  return 0;
}
int getSliderPos(HWND w, Cdr* out, int) {
  *out = NewIntegerScalarCdr(int32_t(SendMessageW(w, TBM_GETPOS, 0, 0)));
  return 0;
}
// Takes ticks and spacing of the first scale, then ticks and spacing of the second. All four are
// checked before either scale is stored, so the two stay consistent.
int setSliderData(HWND w, const CdrHeader* v, int) {
  std::vector<int32_t> q;
  if (!readInts(v, 4, &q)) return 1;
  // Tick counts make the range; a count outside 1 to 32768 could not be a 16-bit range.
  if (q[0] < 1 || q[0] > 32768 || q[2] < 1 || q[2] > 32768 || q[1] < 0 || q[3] < 0) return 1;
  for (int s = 0; s < 2; ++s) {
    setPropValue(w, kSliderTicks[s], uint32_t(q[2 * size_t(s)]));
    setPropValue(w, kSliderSpace[s], uint32_t(q[2 * size_t(s) + 1]));
  }
  // Just the scale in use sets the slider's range, counted from 0. With 11 5 21 2 and the first
  // scale in use the range is 0 to 10; with the second it is 0 to 20. The index is 0 or 1, and a
  // missing property means the first.
  int scale = propValue<int>(w, kSliderScale);
  SendMessageW(w, TBM_SETRANGE, TRUE, MAKELPARAM(0, q[2 * size_t(scale)] - 1));
  return 0;
}
int getSliderData(HWND w, Cdr* out, int) {
  std::vector<double> q;
  for (int s = 0; s < 2; ++s) {
    q.push_back(propValue<int32_t>(w, kSliderTicks[s]));
    q.push_back(propValue<int32_t>(w, kSliderSpace[s]));
  }
  // The value is assembled by hand as a real vector of four: room for the header and data, then
  // the header, the one dimension and the numbers. The header must be written before CdrDims and
  // CdrData are used, since they locate their parts through it.
  Cdr v(aplobjsize(CDR_REAL, 1, 4));
  CdrPutHeader(v.data(), uint32_t(v.words.size() * 8), 4, CDR_REAL, 1);
  CdrDims(v.head())[0] = 4;
  memcpy(CdrData(v.head()), q.data(), 4 * sizeof(double));
  *out = std::move(v);
  return 0;
}
// Programs count scales from 1, the property from 0, so an unset property already means scale 1
// and getSliderScale adds the 1 back. The range follows at once; a scale whose ticks were never
// set gets 0 to 0 instead of ending at -1.
int setSliderScale(HWND w, const CdrHeader* v, int) {
  int32_t s;
  if (setInt(v, &s) || s < 1 || s > 2) return 1;
  setPropValue(w, kSliderScale, uint32_t(s - 1));
  int ticks = propValue<int>(w, kSliderTicks[s - 1]);
  SendMessageW(w, TBM_SETRANGE, TRUE, MAKELPARAM(0, ticks > 0 ? ticks - 1 : 0));
  return 0;
}
int getSliderScale(HWND w, Cdr* out, int) {
  *out = NewIntegerScalarCdr(propValue<int>(w, kSliderScale) + 1);
  return 0;
}

int setProgressLimits(HWND w, const CdrHeader* v, int) {
  int32_t a, b;
  if (CdrToIntegerPair(v, &a, &b) != kOk) return 1;
  SendMessageW(w, PBM_SETRANGE32, WPARAM(a), LPARAM(b));
  return 0;
}
int getProgressLimits(HWND w, Cdr* out, int) {
  PBRANGE r{};
  SendMessageW(w, PBM_GETRANGE, TRUE, LPARAM(reinterpret_cast<uintptr_t>(&r)));
  *out = NewIntegerPairCdr(r.iLow, r.iHigh);
  return 0;
}
// Like the slider, an empty value changes nothing. A matrix is refused even if it holds a single
// number.
int setProgressPos(HWND w, const CdrHeader* v, int) {
  if (v->count == 0) return 0;
  int32_t i;
  if (v->rank > 1 || setInt(v, &i)) return 1;
  SendMessageW(w, PBM_SETPOS, WPARAM(i), 0);
  return 0;
}
int getProgressPos(HWND w, Cdr* out, int) {
  *out = NewIntegerScalarCdr(int32_t(SendMessageW(w, PBM_GETPOS, 0, 0)));
  return 0;
}

// The window's own scroll bars.
int setBarLimits(HWND w, const CdrHeader* v, int bar) {
  int32_t a, b;
  if (CdrToIntegerPair(v, &a, &b) != kOk) return 1;
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE | SIF_DISABLENOSCROLL;
  si.nMin = a, si.nMax = b;
  SetScrollInfo(w, bar, &si, TRUE);
  return 0;
}
int getBarLimits(HWND w, Cdr* out, int bar) {
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE;
  if (!GetScrollInfo(w, bar, &si)) return 1;
  *out = NewIntegerPairCdr(si.nMin, si.nMax);
  return 0;
}
// Only SIF_POS is in the mask, so range and page size stay as they are, and the system clamps the
// position to the range.
int setBarPos(HWND w, const CdrHeader* v, int bar) {
  int32_t i;
  if (setInt(v, &i)) return 1;
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_POS;
  si.nPos = i;
  SetScrollInfo(w, bar, &si, TRUE);
  return 0;
}
int getBarPos(HWND w, Cdr* out, int bar) {
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_POS;
  if (!GetScrollInfo(w, bar, &si)) return 1;
  *out = NewIntegerScalarCdr(si.nPos);
  return 0;
}
// The eight wrappers from here to getHPos bind the bar to fit the Setter and Getter signatures,
// whose third argument is the wide flag and cannot carry it.
int setVLimits(HWND w, const CdrHeader* v, int) { return setBarLimits(w, v, SB_VERT); }
int getVLimits(HWND w, Cdr* out, int) { return getBarLimits(w, out, SB_VERT); }
int setHLimits(HWND w, const CdrHeader* v, int) { return setBarLimits(w, v, SB_HORZ); }
int getHLimits(HWND w, Cdr* out, int) { return getBarLimits(w, out, SB_HORZ); }
int setVPos(HWND w, const CdrHeader* v, int) { return setBarPos(w, v, SB_VERT); }
int getVPos(HWND w, Cdr* out, int) { return getBarPos(w, out, SB_VERT); }
int setHPos(HWND w, const CdrHeader* v, int) { return setBarPos(w, v, SB_HORZ); }
int getHPos(HWND w, Cdr* out, int) { return getBarPos(w, out, SB_HORZ); }

// ---- Dates -----------------------------------------------------------------------------------

SYSTEMTIME localNow() {
  time_t t = time(nullptr);
  tm lt{};
  localtime_r(&t, &lt);
  SYSTEMTIME s{};
  s.wYear = WORD(lt.tm_year + 1900), s.wMonth = WORD(lt.tm_mon + 1), s.wDay = WORD(lt.tm_mday);
  s.wDayOfWeek = WORD(lt.tm_wday), s.wHour = WORD(lt.tm_hour), s.wMinute = WORD(lt.tm_min);
  s.wSecond = WORD(lt.tm_sec);
  return s;
}

// The Gregorian rule: 1900 is not a leap year, 2000 and 2024 are.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
bool validDate(int32_t y, int32_t m, int32_t d) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The years are the span a SYSTEMTIME may hold. The month is checked here before it is used as
  // an index into days.
  if (y < 1601 || y > 30827 || m < 1 || m > 12 || d < 1) return false;
  // The comparison adds 1 day for February in a leap year: 29 February is accepted for 2024 and
  // refused for 2023.
  return d <= days[m - 1] + (m == 2 && leap(y));
}

// Fills in only year, month and day, and only after all three have passed, so the caller's time
// fields survive and a refused date leaves the structure as it was.
bool readDate(const CdrHeader* v, SYSTEMTIME* s) {
  std::vector<int32_t> d;
  if (!readInts(v, 3, &d) || !validDate(d[0], d[1], d[2])) return false;
  s->wYear = WORD(d[0]), s->wMonth = WORD(d[1]), s->wDay = WORD(d[2]);
  return true;
}

// The structure starts as the present moment because the control takes a complete SYSTEMTIME, and
// readDate replaces just the date part.
int setDate(HWND w, const CdrHeader* v, int) {
  SYSTEMTIME s = localNow();
  if (!readDate(v, &s)) return 1;
  return SendMessageW(w, DTM_SETSYSTEMTIME, GDT_VALID, LPARAM(reinterpret_cast<uintptr_t>(&s))) ? 0 : 1;
}
// With its check box cleared the control reports no valid date, and the getter then refuses
// instead of returning zeros.
int getDate(HWND w, Cdr* out, int) {
  SYSTEMTIME s{};
  if (SendMessageW(w, DTM_GETSYSTEMTIME, 0, LPARAM(reinterpret_cast<uintptr_t>(&s))) != GDT_VALID) return 1;
  *out = intsValue({s.wYear, s.wMonth, s.wDay});
  return 0;
}
// Takes hour, minute, second and millisecond, each checked against its own range. Today's date
// fills the rest of the structure.
int setTime(HWND w, const CdrHeader* v, int) {
  std::vector<int32_t> t;
  if (!readInts(v, 4, &t) || t[0] < 0 || t[0] > 23 || t[1] < 0 || t[1] > 59 || t[2] < 0 || t[2] > 59 || t[3] < 0 ||
      t[3] > 999)
    return 1;
  SYSTEMTIME s = localNow();
  s.wHour = WORD(t[0]), s.wMinute = WORD(t[1]), s.wSecond = WORD(t[2]), s.wMilliseconds = WORD(t[3]);
  return SendMessageW(w, DTM_SETSYSTEMTIME, GDT_VALID, LPARAM(reinterpret_cast<uintptr_t>(&s))) ? 0 : 1;
}
int getTime(HWND w, Cdr* out, int) {
  SYSTEMTIME s{};
  if (SendMessageW(w, DTM_GETSYSTEMTIME, 0, LPARAM(reinterpret_cast<uintptr_t>(&s))) != GDT_VALID) return 1;
  *out = intsValue({s.wHour, s.wMinute, s.wSecond, s.wMilliseconds});
  return 0;
}
int setDateChecked(HWND w, const CdrHeader* v, int) {
  int32_t b;
  if (!readBool(v, &b)) return 1;
  SYSTEMTIME s{};
  // The message carries a whole date along with the check, so the current one is read first and
  // sent back unchanged. An unchecked control gives none, and then the present moment is used.
  if (SendMessageW(w, DTM_GETSYSTEMTIME, 0, LPARAM(reinterpret_cast<uintptr_t>(&s))) != GDT_VALID) s = localNow();
  SendMessageW(w, DTM_SETSYSTEMTIME, b ? GDT_VALID : GDT_NONE, LPARAM(reinterpret_cast<uintptr_t>(&s)));
  return 0;
}
int getDateChecked(HWND w, Cdr* out, int) {
  SYSTEMTIME s{};
  *out =
      NewBooleanScalarCdr(SendMessageW(w, DTM_GETSYSTEMTIME, 0, LPARAM(reinterpret_cast<uintptr_t>(&s))) == GDT_VALID);
  return 0;
}

bool multiSelectMonth(HWND w) { return DWORD(GetWindowLongW(w, GWL_STYLE)) & MCS_MULTISELECT; }

// The shape of the value depends on the calendar's style: a 2 by 3 matrix with the first and last
// day as rows for multiple selection, otherwise a vector of year, month and day.
int setMonth(HWND w, const CdrHeader* v, int) {
  if (multiSelectMonth(w)) {
    std::vector<int32_t> d;
    // The rank is tested first because the two dimensions may be read only when the value is a
    // matrix. A vector of six numbers is refused.
    if (v->rank != 2 || CdrDimsC(v)[0] != 2 || CdrDimsC(v)[1] != 3 || CdrToIntegerVector(v, &d) != kOk || d.size() != 6)
      return 1;
    SYSTEMTIME r[2] = {localNow(), localNow()};
    for (int i = 0; i < 2; ++i) {
      auto k = 3 * size_t(i);
      if (!validDate(d[k], d[k + 1], d[k + 2])) return 1;
      r[i].wYear = WORD(d[k]), r[i].wMonth = WORD(d[k + 1]), r[i].wDay = WORD(d[k + 2]);
    }
    return SendMessageW(w, MCM_SETSELRANGE, 0, LPARAM(reinterpret_cast<uintptr_t>(r))) ? 0 : 1;
  }
  SYSTEMTIME s = localNow();
  if (!readDate(v, &s)) return 1;
  return SendMessageW(w, MCM_SETCURSEL, 0, LPARAM(reinterpret_cast<uintptr_t>(&s))) ? 0 : 1;
}
int getMonth(HWND w, Cdr* out, int) {
  if (multiSelectMonth(w)) {
    SYSTEMTIME r[2]{};
    if (!SendMessageW(w, MCM_GETSELRANGE, 0, LPARAM(reinterpret_cast<uintptr_t>(r)))) return 1;
    // Builds the 2 by 3 integer matrix by hand, in the layout setMonth accepts: the row of the
    // first day, then the row of the last, so a value read can be assigned back.
    Cdr m(aplobjsize(CDR_INT, 2, 6));
    CdrPutHeader(m.data(), uint32_t(m.words.size() * 8), 6, CDR_INT, 2);
    CdrDims(m.head())[0] = 2, CdrDims(m.head())[1] = 3;
    int32_t d[6] = {r[0].wYear, r[0].wMonth, r[0].wDay, r[1].wYear, r[1].wMonth, r[1].wDay};
    memcpy(CdrData(m.head()), d, sizeof d);
    *out = std::move(m);
    return 0;
  }
  SYSTEMTIME s{};
  if (!SendMessageW(w, MCM_GETCURSEL, 0, LPARAM(reinterpret_cast<uintptr_t>(&s)))) return 1;
  *out = intsValue({s.wYear, s.wMonth, s.wDay});
  return 0;
}

// ---- States -----------------------------------------------------------------------------------

int setCheck3(HWND w, const CdrHeader* v, int) {
  int32_t b;
  if (setInt(v, &b) || b < 0 || b > 2) return 1;
  SendMessageW(w, BM_SETCHECK, WPARAM(b), 0);
  return 0;
}
int getCheck3(HWND w, Cdr* out, int) {
  *out = NewIntegerScalarCdr(int32_t(SendMessageW(w, BM_GETCHECK, 0, 0)));
  return 0;
}
int setCheck2(HWND w, const CdrHeader* v, int) {
  int32_t b;
  if (!readBool(v, &b)) return 1;
  SendMessageW(w, BM_SETCHECK, WPARAM(b), 0);
  return 0;
}
// Compared with 0 so that the answer is a boolean whatever nonzero state the button reports.
int getCheck2(HWND w, Cdr* out, int) {
  *out = NewBooleanScalarCdr(SendMessageW(w, BM_GETCHECK, 0, 0) != 0);
  return 0;
}

int setReadOnlyEntry(HWND w, const CdrHeader* v, int) {
  int32_t b;
  if (!readBool(v, &b)) return 1;
  SendMessageW(w, EM_SETREADONLY, WPARAM(b), 0);
  return 0;
}
// Reads the read-only bit from the window style, where the edit control keeps it after
// EM_SETREADONLY; nothing is stored separately.
int getReadOnlyEntry(HWND w, Cdr* out, int) {
  *out = NewBooleanScalarCdr(DWORD(GetWindowLongW(w, GWL_STYLE)) & 0x800);
  return 0;
}
// A slider has no read-only mode, so read-only is the disabled state, and the flag is inverted. A
// slider disabled in some other way therefore also reads as read-only.
int setReadOnlySlider(HWND w, const CdrHeader* v, int) {
  int32_t b;
  if (!readBool(v, &b)) return 1;
  EnableWindow(w, !b);
  return 0;
}
int getReadOnlySlider(HWND w, Cdr* out, int) {
  *out = NewBooleanScalarCdr(!IsWindowEnabled(w));
  return 0;
}

// After a window shows, hides or activates, its top-level window lays out its split panes.
void layoutRefresh(HWND w) {
  HWND top = DWORD(GetWindowLongW(w, GWL_STYLE)) & WS_CHILD ? GetRealParent(w) : w;
  if (!H32(top)) return;
  if (!H32(GetDlgItem(top, 0x8008))) {
    SplitterSize(top);
    UpdateWindow(top);
  }
}

int setActive(HWND w, const CdrHeader* v, int) {
  int32_t b;
  if (!readBool(v, &b)) return 1;
  ActivateWindow(w);
  layoutRefresh(w);
  return 0;
}
int getActive(HWND w, Cdr* out, int) {
  *out = NewBooleanScalarCdr(GetForegroundWindow() == w);
  return 0;
}
// The layer has no minimized or maximized frames: a maximized dialog covers the screen and a
// minimized one is hidden; the style bits keep the state and the normal rectangle is kept.
constexpr const char* kRestoreRect = "KALO Property - Restore Rect";
int setMinMax(HWND w, const CdrHeader* v, int) {
  int32_t b;
  if (setInt(v, &b) || b < 0 || b > 2) return 1;
  auto style = DWORD(GetWindowLongW(w, GWL_STYLE));
  auto* keep = static_cast<RECT*>(GetPropA(w, kRestoreRect));
  // The rectangle is saved only on leaving the normal state. When a maximized dialog is then
  // minimized, the block already exists and is not overwritten with the full-screen size, so
  // restoring still finds the normal place.
  if (!keep && b != 0) {
    keep = static_cast<RECT*>(malloc(sizeof(RECT)));
    if (!keep) return 1;
    GetWindowRect(w, keep);
    SetPropA(w, kRestoreRect, keep);
  }
  // Both state bits are cleared before one is set, so they are never on together and getMinMax can
  // read the state back from the style.
  style &= ~DWORD(WS_MINIMIZE | WS_MAXIMIZE);
  if (b == 1) {
    SetWindowLongW(w, GWL_STYLE, LONG(style | WS_MAXIMIZE));
    SetWindowPos(w, HWND{}, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(w, SW_SHOW);
  } else if (b == 2) {
    SetWindowLongW(w, GWL_STYLE, LONG(style | WS_MINIMIZE));
    ShowWindow(w, SW_HIDE);
  } else {
    SetWindowLongW(w, GWL_STYLE, LONG(style));
    // Without a saved rectangle the dialog was already normal and keeps its place. Otherwise the
    // block is used first and then freed, and with the property gone the next change saves a fresh
    // rectangle.
    if (keep) {
      SetWindowPos(w, HWND{}, keep->left, keep->top, keep->right - keep->left, keep->bottom - keep->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      free(RemovePropA(w, kRestoreRect));
    }
    ShowWindow(w, SW_SHOWNORMAL);
  }
  return 0;
}
// The state is read from the style bits that setMinMax writes: 2 for minimized, 1 for maximized
// and 0 for normal.
int getMinMax(HWND w, Cdr* out, int) {
  DWORD s = DWORD(GetWindowLongW(w, GWL_STYLE));
  *out = NewIntegerScalarCdr(s & WS_MINIMIZE ? 2 : s & WS_MAXIMIZE ? 1 : 0);
  return 0;
}
int setListVisible(HWND w, const CdrHeader* v, int) {
  int32_t b;
  if (!readBool(v, &b)) return 1;
  SendMessageW(w, CB_SHOWDROPDOWN, WPARAM(b), 0);
  return 0;
}
int getListVisible(HWND w, Cdr* out, int) {
  *out = NewBooleanScalarCdr(SendMessageW(w, CB_GETDROPPEDSTATE, 0, 0) != 0);
  return 0;
}
int setAplState(HWND w, const CdrHeader* v, int) {
  int32_t b;
  if (!readBool(v, &b)) return 1;
  EnableAplInput(w, b);
  return 0;
}
int getAplState(HWND w, Cdr* out, int) {
  *out = NewBooleanScalarCdr(QueryAplInput(w) != 0);
  return 0;
}
constexpr const char* kDragDrop = "KALO Property - Drag Drop";
int setDragDrop(HWND w, const CdrHeader* v, int) {
  int32_t b;
  if (!readBool(v, &b)) return 1;
  // The flag also goes into the control's record where one exists; windows without a record keep
  // it in the property alone, which is what getDragDrop reads.
  if (auto* rec = static_cast<ControlRecord*>(GetPropA(w, kControlData))) rec->word = b;
  setPropValue(w, kDragDrop, uint32_t(b));
  DragAcceptFiles(w, b);
  return 0;
}
int getDragDrop(HWND w, Cdr* out, int) {
  *out = NewBooleanScalarCdr(propValue<int>(w, kDragDrop) != 0);
  return 0;
}
// The flag is global, not kept per window, so the window argument is unused and each dialog asked
// at the same moment gets the same answer.
int getResizing(HWND, Cdr* out, int) {
  *out = NewBooleanScalarCdr(g_sizeMove != 0);
  return 0;
}

// ---- Entry fields, list boxes and spin buttons --------------------------------------------------

int setMleSelection(HWND w, const CdrHeader* v, int) {
  if (v->type != CDR_NESTED || v->rank != 1 || v->count != 2) return 1;
  int32_t at[2];
  LRESULT lines = SendMessageW(w, EM_GETLINECOUNT, 0, 0);
  for (uint32_t i = 0; i < 2; ++i) {
    int32_t line, col;
    if (CdrToIntegerPair(CdrSubC(v, i), &line, &col) != kOk || line < 0 || line >= lines || col < 0) return 1;
    LRESULT first = SendMessageW(w, EM_LINEINDEX, WPARAM(line), 0);
    // EM_LINELENGTH wants a character offset inside the line, not a line number, so the line's
    // first offset is looked up before it.
    LRESULT len = SendMessageW(w, EM_LINELENGTH, WPARAM(first), 0);
    if (first < 0 || col > len) return 1;
    at[i] = int32_t(first + col);
  }
  SendMessageW(w, EM_SETSEL, WPARAM(at[0]), LPARAM(at[1]));
  return 0;
}
int getMleSelection(HWND w, Cdr* out, int) {
  DWORD a = 0, b = 0;
  SendMessageW(w, EM_GETSEL, WPARAM(reinterpret_cast<uintptr_t>(&a)), LPARAM(reinterpret_cast<uintptr_t>(&b)));
  Cdr ends[2];
  DWORD off[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    auto line = int32_t(SendMessageW(w, EM_LINEFROMCHAR, WPARAM(off[i]), 0));
    auto first = int32_t(SendMessageW(w, EM_LINEINDEX, WPARAM(line), 0));
    ends[i] = NewIntegerPairCdr(line, int32_t(off[i]) - first);
  }
  *out = NewNestedCdr({ends[0].head(), ends[1].head()});
  return 0;
}
int setEntrySelection(HWND w, const CdrHeader* v, int) {
  int32_t a, b;
  if (CdrToIntegerPair(v, &a, &b) != kOk) return 1;
  SendMessageW(w, EM_SETSEL, WPARAM(a), LPARAM(b));
  // Setting a selection does not scroll by itself; this brings the caret into view when the text
  // is longer than the field.
  SendMessageW(w, EM_SCROLLCARET, 0, 0);
  return 0;
}
int getEntrySelection(HWND w, Cdr* out, int) {
  DWORD a = 0, b = 0;
  SendMessageW(w, EM_GETSEL, WPARAM(reinterpret_cast<uintptr_t>(&a)), LPARAM(reinterpret_cast<uintptr_t>(&b)));
  *out = NewIntegerPairCdr(int32_t(a), int32_t(b));
  return 0;
}
int setMleTop(HWND w, const CdrHeader* v, int) {
  int32_t n;
  if (setInt(v, &n) || n < 0) return 1;
  auto first = int32_t(SendMessageW(w, EM_GETFIRSTVISIBLELINE, 0, 0));
  SendMessageW(w, EM_LINESCROLL, 0, LPARAM(n - first));
  return 0;
}
int getMleTop(HWND w, Cdr* out, int) {
  *out = NewIntegerScalarCdr(int32_t(SendMessageW(w, EM_GETFIRSTVISIBLELINE, 0, 0)));
  return 0;
}
int setListTop(HWND w, const CdrHeader* v, int) {
  int32_t n;
  if (setInt(v, &n)) return 1;
  SendMessageW(w, LB_SETTOPINDEX, WPARAM(n), 0);
  return 0;
}
int getListTop(HWND w, Cdr* out, int) {
  *out = NewIntegerScalarCdr(int32_t(SendMessageW(w, LB_GETTOPINDEX, 0, 0)));
  return 0;
}

// The spin button: entry field 101 and up-down 102; a list spin shows items of its data list.
constexpr const char* kSpinList = "KALO Property - Data list";
constexpr const char* kSpinUnicode = "KALO Property - Unicode";
// A spin button is a window of its own with two children, and messages about text or range must go
// to the right child, not to w.
HWND spinEntry(HWND w) { return GetDlgItem(w, 101); }
HWND spinUpDown(HWND w) { return GetDlgItem(w, 102); }
// The bit separates the two kinds of spin button: a numeric one shows the up-down's number, the
// others show an item of the stored list, where the up-down position is the item's index.
bool numericSpin(HWND w) { return DWORD(GetWindowLongW(w, GWL_STYLE)) & 1; }

// The buffer has one unit more than the length for the terminator that GetWindowTextW writes, and
// is then cut to the number of units really copied. An empty field gives an empty string.
std::u16string entryText(HWND e) {
  int n = GetWindowTextLengthW(e);
  std::u16string s(size_t(std::max(n, 0)) + 1, u'\0');
  int got = n > 0 ? GetWindowTextW(e, reinterpret_cast<LPWSTR>(s.data()), n + 1) : 0;
  s.resize(size_t(std::max(got, 0)));
  return s;
}

bool spinNumber(HWND w, int32_t* n) {
  std::u16string t = entryText(spinEntry(w));
  std::string a(t.begin(), t.end());
  char* end = nullptr;
  // strtol reports overflow only through errno and does not clear it, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  long v = strtol(a.c_str(), &end, 10);
  // The whole text must be a number: empty text and trailing characters such as "12x" are refused.
  // The int32 range is tested as well because long may be wider.
  if (a.empty() || *end || errno || v < INT32_MIN || v > INT32_MAX) return false;
  *n = int32_t(v);
  return true;
}

int setSpinLimits(HWND w, const CdrHeader* v, int) {
  int32_t lo, hi;
  if (CdrToIntegerPair(v, &lo, &hi) != kOk || hi < lo) return 1;
  HWND ud = spinUpDown(w);
  SendMessageW(ud, UDM_SETRANGE32, WPARAM(lo), LPARAM(hi));
  // The position is put on the lower limit, since the old number may lie outside the new range.
  SendMessageW(ud, UDM_SETPOS32, 0, LPARAM(lo));
  return 0;
}
int getSpinLimits(HWND w, Cdr* out, int) {
  int32_t lo = 0, hi = 0;
  SendMessageW(spinUpDown(w), UDM_GETRANGE32, WPARAM(reinterpret_cast<uintptr_t>(&lo)),
               LPARAM(reinterpret_cast<uintptr_t>(&hi)));
  *out = NewIntegerPairCdr(lo, hi);
  return 0;
}

// Shows item n, counted from 0, and sets the up-down to the same index, so that the next click on
// an arrow starts from the item on show. The item is converted first, and an index beyond the list
// is refused with the field unchanged.
int showSpinItem(HWND w, uint32_t n) {
  auto* list = storedCdr(w, kSpinList);
  if (!list || n >= list->count) return 1;
  std::u16string s;
  if (CdrToWideString(CdrSubC(list, n), &s) != kOk) return 1;
  SetWindowTextW(spinEntry(w), reinterpret_cast<LPCWSTR>(s.c_str()));
  SendMessageW(spinUpDown(w), UDM_SETPOS32, 0, LPARAM(n));
  return 0;
}

int setSpinSelection(HWND w, const CdrHeader* v, int) {
  int32_t n;
  if (setInt(v, &n) || n < 0) return 1;
  if (numericSpin(w)) {
    int32_t lo = 0, hi = 0;
    HWND ud = spinUpDown(w);
    SendMessageW(ud, UDM_GETRANGE32, WPARAM(reinterpret_cast<uintptr_t>(&lo)),
                 LPARAM(reinterpret_cast<uintptr_t>(&hi)));
    // For a numeric spin the selection is a distance from the lower limit. With limits 10 and 20,
    // a 3 shows 13 and an 11 is refused. The difference is taken in 64 bits because limits far
    // apart, such as -2000000000 and 2000000000, would overflow an int32.
    if (int64_t(n) > int64_t(hi) - lo) return 1;
    SendMessageW(ud, UDM_SETPOS32, 0, LPARAM(lo) + n);
    return 0;
  }
  return showSpinItem(w, uint32_t(n));
}
int getSpinSelection(HWND w, Cdr* out, int) {
  // The number comes from the field's text, since the user may have typed it. With limits 10 and
  // 20, a typed 13 gives 3 and a typed 25 gives -1; text that is no number is refused.
  if (numericSpin(w)) {
    int32_t n;
    if (!spinNumber(w, &n)) return 1;
    int32_t lo = 0, hi = 0;
    SendMessageW(spinUpDown(w), UDM_GETRANGE32, WPARAM(reinterpret_cast<uintptr_t>(&lo)),
                 LPARAM(reinterpret_cast<uintptr_t>(&hi)));
    *out = NewIntegerScalarCdr(n < lo || n > hi ? -1 : n - lo);
    return 0;
  }
  auto* list = storedCdr(w, kSpinList);
  std::u16string t = entryText(spinEntry(w));
  int32_t hit = -1;
  // A list spin has its selection found by comparing texts. With duplicate items the first match
  // wins, and text that matches no item, or a missing list, gives -1.
  for (uint32_t i = 0; list && i < list->count && hit < 0; ++i) {
    std::u16string s;
    if (CdrToWideString(CdrSubC(list, i), &s) == kOk && s == t) hit = int32_t(i);
  }
  *out = NewIntegerScalarCdr(hit);
  return 0;
}
// A numeric spin answers with an integer for plain DATA, but the wide form returns the field's
// text for both kinds.
int getSpinData(HWND w, Cdr* out, int wide) {
  if (numericSpin(w) && !wide) {
    int32_t n;
    if (!spinNumber(w, &n)) return 1;
    *out = NewIntegerScalarCdr(n);
    return 0;
  }
  std::u16string t = entryText(spinEntry(w));
  *out = wide ? NewWideStringCdr(t) : oneByteText(t);
  return 0;
}
int setSpinList(HWND w, const CdrHeader* v, int wide) {
  // An empty list is refused because the setter ends by showing item 0, which must exist.
  if (!IsNestedVector(v) || v->count == 0) return 1;
  // Each item is tested before the old list is replaced, so one bad item leaves the spin button as
  // it was. showSpinItem and getSpinSelection can then count on items that convert to text.
  for (uint32_t i = 0; i < v->count; ++i) {
    const CdrHeader* item = CdrSubC(v, i);
    std::u16string s;
    if (!IsCharItem(item) || item->rank > 1 || CdrToWideString(item, &s) != kOk) return 1;
  }
  storeCdr(w, kSpinList, v);
  if (wide) setPropValue(w, kSpinUnicode, 1);
  else RemovePropA(w, kSpinUnicode);
  // Positions run from 0 to count - 1, the indexes of the list: three items give 0 to 2. The list
  // must be stored before showSpinItem reads it.
  SendMessageW(spinUpDown(w), UDM_SETRANGE32, 0, LPARAM(v->count) - 1);
  return showSpinItem(w, 0);
}
int getSpinList(HWND w, Cdr* out, int) {
  auto* list = storedCdr(w, kSpinList);
  *out = list ? CopyCdr(list) : NewStringCdr("");
  return 0;
}

// ---- Identity and help ------------------------------------------------------------------------

constexpr DWORD kExContextHelp = 0x400;  // the frame shows a help button
constexpr const char* kToolCdr = "KALO Property - Tool Cdr";
constexpr const char* kHelpCdr = "KALO Property - Context Help";

constexpr const char* kToolTipWindow = "KALO Property - Tool Tip";

HWND toolTipOf(HWND parent) { return HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(parent, kToolTipWindow)))); }

// The window itself is the tool; its text is asked from the dialog each time the tip shows, so a
// new TOOL TIP needs no update of the tip window.
void addTool(HWND tip, HWND owner, HWND w) {
  // With TTF_IDISHWND the tool's id is its window handle, the value that AnswerToolTip later reads
  // from idFrom. TTF_SUBCLASS lets the tip watch the tool's mouse messages itself, and the
  // callback text makes it ask the owner for the words.
  TOOLINFOW t{};
  t.cbSize = sizeof t;
  t.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  t.hwnd = owner;
  t.uId = UINT_PTR(H32(w));
  t.lpszText = LPSTR_TEXTCALLBACKW;
  // Removing the tool before adding it keeps a window that is registered again from being listed
  // twice.
  SendMessageW(tip, TTM_DELTOOLW, 0, LPARAM(reinterpret_cast<uintptr_t>(&t)));
  SendMessageW(tip, TTM_ADDTOOLW, 0, LPARAM(reinterpret_cast<uintptr_t>(&t)));
}

// Takes a window out of its dialog's tip, with the same parent handle and ids that addTool used,
// since the tip finds a tool by that pair. Without a tip window there is nothing to do.
void dropTool(HWND w) {
  HWND parent = GetRealParent(w);
  HWND tip = H32(parent) ? toolTipOf(parent) : HWND{};
  if (!H32(tip)) return;
  TOOLINFOW t{};
  t.cbSize = sizeof t;
  t.uFlags = TTF_IDISHWND;
  t.hwnd = parent;
  // A spin button was registered together with its two children, so all three are removed. For
  // other classes children with these ids are not its arrows and are skipped.
  for (HWND tool : {w, GetDlgItem(w, 101), GetDlgItem(w, 102)}) {
    if (!H32(tool) || (tool != w && ClassCodeOf(w) != kSpin)) continue;
    t.uId = UINT_PTR(H32(tool));
    SendMessageW(tip, TTM_DELTOOLW, 0, LPARAM(reinterpret_cast<uintptr_t>(&t)));
  }
}

// The first tool tip of a window: the dialog's tip window (made once) learns the window as a tool;
// a spin button's field and arrows show its tip too. The dialog answers for every tool.
int prepareToolTip(HWND w) {
  HWND parent = GetRealParent(w);
  if (!H32(parent)) return 1;
  HWND tip = toolTipOf(parent);
  if (!H32(tip)) {
    tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, parent, 0, CodeDllInstance, nullptr);
    if (!H32(tip)) {
      aplprintf("%s failed in routine %s.  Last error: %li", "CreateWindowEx", "Share", 0L);
      return 1;
    }
    // The handle is kept on the parent, so the tools of one dialog share a tip window.
    // FreeFamilyData destroys it when the parent is freed.
    SetPropA(parent, kToolTipWindow, reinterpret_cast<HANDLE>(uintptr_t(H32(tip))));
  }
  addTool(tip, parent, w);
  if (ClassCodeOf(w) == kSpin)
    for (int id : {101, 102})
      if (HWND arrow = GetDlgItem(w, id); H32(arrow)) addTool(tip, parent, arrow);
  return 0;
}

int setToolTip(HWND w, const CdrHeader* v, int) {
  std::u16string s;
  if (CdrToWideString(v, &s) != kOk || s.size() > 80) return 1;
  // Registration is needed just once, when no text is stored yet; later calls only replace the
  // text. It runs before storing, so if it fails no text remains for a tool that was never
  // registered.
  if (!storedCdr(w, kToolCdr) && prepareToolTip(w)) return 1;
  storeCdr(w, kToolCdr, v);
  return 0;
}
int getStoredCdr(HWND w, Cdr* out, const char* name) {
  auto* c = storedCdr(w, name);
  if (!c) return 1;
  *out = CopyCdr(c);
  return 0;
}
int getToolTip(HWND w, Cdr* out, int) { return getStoredCdr(w, out, kToolCdr); }

int setContextHelp(HWND w, const CdrHeader* v, int wide) {
  HWND parent = GetParent(w);
  if (H32(parent)) {
    SetWindowLongW(parent, GWL_EXSTYLE, LONG(DWORD(GetWindowLongW(parent, GWL_EXSTYLE)) | kExContextHelp));
    SetWindowPos(parent, HWND{}, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  }
  // Only a value with a text form can be shown as help.
  std::u16string s;
  std::string b;
  if (wide ? CdrToWideString(v, &s) != kOk : CdrToString(v, &b) != kOk) return 1;
  storeCdr(w, kHelpCdr, v);
  return 0;
}
int getContextHelp(HWND w, Cdr* out, int) { return getStoredCdr(w, out, kHelpCdr); }
// Never refuses: with no files stored it answers with an empty integer vector.
int getDroppedFiles(HWND w, Cdr* out, int) {
  if (getStoredCdr(w, out, "KALO Property - Dropped Files") != 0) *out = NewEmptyIntegerVector();
  return 0;
}

// ---- Accelerators ------------------------------------------------------------------------------

constexpr const char* kAccelTable = "KALO Property - Accelerator";
constexpr const char* kAccelCdr = "KALO Property - Accelerator Cdr";

// The program's key codes and the virtual keys they stand for; 0 refuses the code.
int virtualKey(int32_t code) {
  static const uint8_t keys[32] = {0,  1,  2,  0,  3,  8,  9,  9,  13, 16, 17, 18, 18,  19,  20, 27,
                                   32, 33, 34, 35, 36, 37, 38, 39, 40, 44, 45, 46, 145, 144, 13, 0};
  // Codes outside 1 to 65 give -1, which accelRow turns into an entry with key 0, while 0 means
  // refusal. The test also keeps a negative code from indexing the table below.
  if (code < 1 || code > 65) return -1;  // accepted, key 0
  // The function keys follow one another in both numberings: 32 becomes 112, which is F1, and 55
  // becomes 135, which is F24.
  if (code >= 32 && code <= 55) return code + 80;
  if (code >= 56) return 0;
  return keys[code];
}

// Translates one row into an ACCEL. The two low bits of flags give the kind, 1 for a character and
// 2 for a key code; 0x8, 0x10 and 0x20 add Shift, Control and Alt. Flags 0x12 with key 32 and
// command 100 give Control+F1 sending 100.
bool accelRow(int32_t flags, int32_t key, int32_t cmd, ACCEL* a) {
  if (flags & 0x344) return false;
  BYTE mods = BYTE((flags & 0x8 ? FSHIFT : 0) | (flags & 0x10 ? FCONTROL : 0) | (flags & 0x20 ? FALT : 0));
  // An accelerator command has 16 bits, so only the low half is used: 65537 becomes 1.
  a->cmd = WORD(uint32_t(cmd) & 0xFFFF);
  if ((flags & 3) == 1) {
    if (key < 0 || key > 255) return false;
    // Windows honours the modifier bits only for virtual keys, so a character row with modifiers
    // is marked as one, while a row without them stays a plain character.
    a->fVirt = BYTE(mods | (mods ? FVIRTKEY : 0));
    a->key = WORD(key);
    return true;
  }
  if ((flags & 3) == 2) {
    int vk = virtualKey(key);
    if (vk == 0) return false;
    a->fVirt = BYTE(mods | FVIRTKEY);
    a->key = WORD(vk < 0 ? 0 : vk);
    return true;
  }
  // A row of neither kind still fills its place with key 0, so the table keeps one entry for each
  // row of the matrix. The nested form refuses such rows before it gets here.
  a->fVirt = mods;
  a->key = 0;
  return true;
}

// Table and stored matrix always go together; otherwise the getter would report accelerators that
// no longer work. It is harmless when neither exists, as on the first assignment.
void dropAccelerators(HWND w) {
  if (auto t = propValue<uint32_t>(w, kAccelTable)) DestroyAcceleratorTable(HACCEL(t));
  RemovePropA(w, kAccelTable);
  storeCdr(w, kAccelCdr, nullptr);
}

// Takes a matrix with four columns: flags, key, command and a fourth that is stored but not used
// for the table. A nested matrix may give a key as a single character; any other must convert to
// integers. An empty value removes the accelerators.
int setAccelerator(HWND w, const CdrHeader* v, int) {
  if (v->count == 0) {
    dropAccelerators(w);
    return 0;
  }
  if (v->rank != 2 || CdrDimsC(v)[1] != 4) return 1;
  uint32_t rows = CdrDimsC(v)[0];
  std::vector<ACCEL> table(rows);
  Cdr keep;
  if (v->type == CDR_NESTED) {
    for (uint32_t r = 0; r < rows; ++r) {
      int32_t flags, key, cmd;
      if (CdrToInteger(CdrSubC(v, 4 * r), &flags) != kOk || CdrToInteger(CdrSubC(v, 4 * r + 2), &cmd) != kOk) return 1;
      const CdrHeader* k = CdrSubC(v, 4 * r + 1);
      if ((flags & 3) == 1 && IsCharItem(k)) {
        std::string ch;
        if (CdrToString(k, &ch) != kOk || ch.size() != 1) return 1;
        // Read as unsigned so that characters above 127 become 128 to 255 and not negative
        // numbers, which accelRow refuses.
        key = static_cast<unsigned char>(ch[0]);
      } else if ((flags & 3) == 1 || (flags & 3) == 2) {
        if (IsCharItem(k) || CdrToInteger(k, &key) != kOk) return 1;
      } else {
        return 1;
      }
      if (!accelRow(flags, key, cmd, &table[r])) return 1;
    }
    keep = CopyCdr(v);
  } else {
    std::vector<int32_t> all;
    if (CdrToIntegerVector(v, &all) != kOk) return 1;
    for (uint32_t r = 0; r < rows; ++r)
      if (!accelRow(all[4 * r], all[4 * r + 1], all[4 * r + 2], &table[r])) return 1;
    // The matrix is kept rebuilt as integers, so the getter returns an integer matrix whichever
    // numeric type was assigned. The nested form is copied as it came, characters included.
    keep = Cdr(aplobjsize(CDR_INT, 2, rows * 4));
    CdrPutHeader(keep.data(), uint32_t(keep.words.size() * 8), rows * 4, CDR_INT, 2);
    CdrDims(keep.head())[0] = rows, CdrDims(keep.head())[1] = 4;
    memcpy(CdrData(keep.head()), all.data(), all.size() * 4);
  }
  // The new table is made before the old one is dropped. If the system cannot make it, the setter
  // refuses and the dialog keeps its working accelerators and their matrix.
  HACCEL t = CreateAcceleratorTableW(table.data(), int(rows));
  if (!uint32_t(t)) return 1;
  dropAccelerators(w);
  setPropValue(w, kAccelTable, uint32_t(t));
  storeCdr(w, kAccelCdr, keep.head());
  return 0;
}
// Without accelerators the answer is an integer matrix of 0 rows and 4 columns, which keeps the
// shape programs work with and, being empty, can be assigned back.
int getAccelerator(HWND w, Cdr* out, int) {
  if (auto* c = storedCdr(w, kAccelCdr)) {
    *out = CopyCdr(c);
  } else {
    *out = NewEmptyIntegerMatrix(0, 4);
  }
  return 0;
}

}  // namespace

// ---- Resolution ----------------------------------------------------------------------------------

Handlers ResolveFamily(HWND w, int cls, int code, LONG lstyle) {
  // The more special families are asked first, and the first that offers a setter or a getter
  // wins. A code one of them serves for a class therefore never reaches the switch below, even
  // where it has a case.
  if (Handlers g = ResolveGrid(w, cls, code, lstyle); g.set || g.get) return g;
  if (Handlers l = ResolveLists(w, cls, code, lstyle); l.set || l.get) return l;
  if (Handlers m = ResolveMedia(w, cls, code, lstyle); m.set || m.get) return m;
  if (Handlers t = ResolveTree(w, cls, code, lstyle); t.set || t.get) return t;
  auto style = DWORD(lstyle);
  // False for no class, the desktop and 258, the timer, none of which has a window to carry
  // properties. The general cases, from CLASS to TOOL TIP, depend on it.
  bool window = cls != 0 && cls != kDesktop && cls != 258;
  bool mle = cls == kEdit && (style & 0x1000);
  DWORD buttonType = style & 0xF;
  // The classes that show text in a font. Static types 3, 13 and 14 are the icon, owner-drawn and
  // bitmap kinds and are left out.
  bool fontClass = cls == kButton || cls == kEdit ||
                   (cls == kStatic && (style & 0xF) != 3 && (style & 0xF) != 13 && (style & 0xF) != 14) ||
                   cls == kListBox || cls == kCombo || cls == kSpin || cls == kDateTime || cls == kMonth ||
                   cls == kListView || cls == kTreeView || cls == kTab || cls == kGrid || cls == kCustom ||
                   cls == kDialog;
  switch (code) {
    case kClass: return window ? Handlers{setNoEffect, getClass, 0} : Handlers{};
    case kStyle: return window ? Handlers{setNoEffect, getStyle, 0} : Handlers{};
    case kFont:
    // The comparison becomes the wide flag, so the UNICODE keyword makes the same two handlers
    // work in wide characters.
    case kUnicodeFont: return fontClass ? Handlers{setFont, getFont, code == kUnicodeFont} : Handlers{};
    case kRgbForeground:
    case kRgbBackground:
    case kColorForeground:
    case kColorBackground: {
      if (!window || cls == kGraphic || cls == kActiveX) return {};
      if (code == kRgbForeground) return {setTextRgb, getTextRgb, 0};
      if (code == kRgbBackground) return {setBackRgb, getBackRgb, 0};
      return code == kColorForeground ? Handlers{setTextName, getTextName, 0} : Handlers{setBackName, getBackName, 0};
    }
    case kBorderSize: return cls == kDialog ? Handlers{setNoEffect, getEmptyInts, 0} : Handlers{};
    // Anchoring is relative to a parent's client area, so it is offered just for child windows;
    // setOffset relies on the parent being there.
    case kOffset: return window && (style & WS_CHILD) ? Handlers{setOffset, getOffset, 0} : Handlers{};
    case kMinimumSize: return cls == kDialog ? Handlers{setMinSize, getMinSize, 0} : Handlers{};
    case kMaximumSize: return cls == kDialog ? Handlers{setMaxSize, getMaxSize, 0} : Handlers{};
    case kCursorPosition: return window ? Handlers{setNoEffect, getCursorPosition, 0} : Handlers{};
    case kLimits:
      switch (cls) {
        case kEdit: return {setEntryLimit, getEntryLimit, 0};
        case kScrollbar: return {setScrollLimits, getScrollLimits, 0};
        case kCombo: return {setComboLimit, getEmptyInts, 0};
        // A list spin takes its range from the number of items, so LIMITS exists for the numeric
        // kind alone.
        case kSpin: return numericSpin(w) ? Handlers{setSpinLimits, getSpinLimits, 0} : Handlers{};
        case kProgress: return {setProgressLimits, getProgressLimits, 0};
        default: return {};
      }
    case kSelection:
      switch (cls) {
        case kEdit:
          return mle ? Handlers{setMleSelection, getMleSelection, 0}
                     : Handlers{setEntrySelection, getEntrySelection, 0};
        case kScrollbar: return {setScrollPos, getScrollPos, 0};
        case kSlider: return {setSliderPos, getSliderPos, 0};
        case kSpin: return {setSpinSelection, getSpinSelection, 0};
        case kProgress: return {setProgressPos, getProgressPos, 0};
        default: return {};
      }
    case kControlDataCode: return cls == kSlider ? Handlers{setSliderData, getSliderData, 0} : Handlers{};
    case kScale: return cls == kSlider ? Handlers{setSliderScale, getSliderScale, 0} : Handlers{};
    case kData:
    case kUnicodeData:
      if (cls == kDateTime && code == kData) {
        // The same mask className uses: the three date formats take a date, the time format takes
        // a time, and a mixed one has no DATA here.
        DWORD t = style & 0xD;
        if (t == 0 || t == 4 || t == 12) return {setDate, getDate, 0};
        if (t == 9) return {setTime, getTime, 0};
        return {};
      }
      if (cls == kMonth && code == kData) return {setMonth, getMonth, 0};
      if (cls == kSpin) return {setNoEffect, getSpinData, code == kUnicodeData};
      return {};
    case kDataList:
    case kUnicodeDataList:
      if (cls == kSpin && !numericSpin(w)) return {setSpinList, getSpinList, code == kUnicodeDataList};
      return {};
    case kTopIndex:
      if (mle) return {setMleTop, getMleTop, 0};
      if (cls == kListBox) return {setListTop, getListTop, 0};
      return {};
    case kStateChecked:
      // Types 5 and 6 are the three-state boxes; types 2, 3 and 4 take a boolean. Other button
      // types get no pair from this family.
      if (cls == kButton && (buttonType == 5 || buttonType == 6)) return {setCheck3, getCheck3, 0};
      if (cls == kButton && (buttonType == 2 || buttonType == 3 || buttonType == 4)) return {setCheck2, getCheck2, 0};
      if (cls == kDateTime) return {setDateChecked, getDateChecked, 0};
      return {};
    case kStateReadonly:
      if (cls == kEdit) return {setReadOnlyEntry, getReadOnlyEntry, 0};
      if (cls == kSlider) return {setReadOnlySlider, getReadOnlySlider, 0};
      return {};
    case kStateActive: return cls == kDialog ? Handlers{setActive, getActive, 0} : Handlers{};
    case kStateMinMax: return cls == kDialog ? Handlers{setMinMax, getMinMax, 0} : Handlers{};
    case kStateListVisible: return cls == kCombo ? Handlers{setListVisible, getListVisible, 0} : Handlers{};
    case kStateApl:
      if (cls == kEdit || cls == kCombo || cls == kSpin || cls == kListView || cls == kTreeView || cls == kGrid ||
          cls == kCustom)
        return {setAplState, getAplState, 0};
      return {};
    case kStateDragDrop:
    case kDroppedFiles:
      if (mle || cls == kListView || cls == kTreeView || cls == kCustom || cls == kDialog)
        return code == kStateDragDrop ? Handlers{setDragDrop, getDragDrop, 0}
                                      : Handlers{setNoEffect, getDroppedFiles, 0};
      return {};
    case kStateResizing: return cls == kDialog ? Handlers{setNoEffect, getResizing, 0} : Handlers{};
    case kUnicodeToolTip:
    case kToolTip:
      // Dialogs are excluded because a tip belongs to the parent dialog's tip window. The flag is
      // 0 for both keywords since the setter always works on the wide text and the getter returns
      // the value as stored.
      return window && cls != kGraphic && cls != kDialog ? Handlers{setToolTip, getToolTip, 0} : Handlers{};
    case kUnicodeContextHelp:
    case kContextHelp:
      return window && cls != kDialog ? Handlers{setContextHelp, getContextHelp, code == kUnicodeContextHelp}
                                      : Handlers{};
    case kVerticalLimits:
    case kHorizontalLimits:
    case kVerticalSelection:
    case kHorizontalSelection:
      if (cls != kCustom && cls != kDialog) return {};
      if (code == kVerticalLimits) return {setVLimits, getVLimits, 0};
      if (code == kHorizontalLimits) return {setHLimits, getHLimits, 0};
      return code == kVerticalSelection ? Handlers{setVPos, getVPos, 0} : Handlers{setHPos, getHPos, 0};
    case kAccelerator: return cls == kDialog ? Handlers{setAccelerator, getAccelerator, 0} : Handlers{};
    default: return {};
  }
}

// Called while the control paints. The text colour is applied on its own, even when no background
// is set and the answer is 0. The returned brush still belongs to the control, so the caller must
// not delete it.
INT_PTR ControlColours(HDC dc, HWND control) {
  auto text = propValue<uint32_t>(control, kTextColor);
  auto back = propValue<uint32_t>(control, kBackColor);
  if ((text >> 24) == 0xFF) SetTextColor(dc, COLORREF(text & 0xFFFFFF));
  if ((back >> 24) != 0xFF) return 0;
  SetBkColor(dc, COLORREF(back & 0xFFFFFF));
  return INT_PTR(propValue<uint32_t>(control, kBackBrush));
}

void LayoutOffsetChildren(HWND parent) {
  // Two passes over the children: the first counts the anchored ones, because the batch is opened
  // for that number, and the second places them. Moving them in one batch repaints them together;
  // with none there is nothing to open.
  OffsetCount count{parent, 0};
  EnumChildWindows(parent, CountOffsetChildrenProc, LPARAM(reinterpret_cast<uintptr_t>(&count)));
  if (count.count == 0) return;
  OffsetLayout layout{parent, BeginDeferWindowPos(count.count)};
  EnumChildWindows(parent, LayoutOffsetChildProc, LPARAM(reinterpret_cast<uintptr_t>(&layout)));
  // The layout is passed by address, so its batch handle is looked at again after the pass and
  // closed only if there still is one.
  if (layout.batch) EndDeferWindowPos(layout.batch);
}

// Must run while the window still exists, since what it frees hangs on window properties. Each
// removal copes with a missing property, so it can be called for a window of any class, and a
// second call finds nothing left.
void FreeFamilyData(HWND w) {
  FreeListData(w);
  FreeMediaData(w);
  dropAccelerators(w);
  free(RemovePropA(w, kOffsetProp));
  free(RemovePropA(w, kRestoreRect));
  free(RemovePropA(w, kMinSizeProp));
  free(RemovePropA(w, kMaxSizeProp));
  free(RemovePropA(w, kTextColorName));
  free(RemovePropA(w, kBackColorName));
  if (HANDLE b = RemovePropA(w, kBackBrush)) DeleteObject(HBRUSH(uint32_t(uintptr_t(b))));
  storeCdr(w, kSpinList, nullptr);
  // The stored text is the sign that the window was registered as a tool, so it must be tested
  // before the next line removes it. Otherwise the tip would keep a tool whose window is gone.
  if (storedCdr(w, kToolCdr)) dropTool(w);
  storeCdr(w, kToolCdr, nullptr);
  storeCdr(w, kHelpCdr, nullptr);
  // Only a parent of windows with tool tips holds this handle. The property is removed first, so
  // nothing can find the tip window while it is being destroyed.
  if (HWND tip = toolTipOf(w); H32(tip)) {
    RemovePropA(w, kToolTipWindow);
    DestroyWindow(tip);
  }
}

bool AnswerToolTip(NMHDR* hdr) {
  // The notice code is checked before the cast, because only this notice has the larger structure
  // behind the header.
  if (!hdr || hdr->code != TTN_GETDISPINFOW) return false;
  auto* di = reinterpret_cast<NMTTDISPINFOW*>(hdr);
  // The tool is its window, or an arrow of a spin button that shows the spin button's tip.
  HWND w = HWND(uint32_t(hdr->idFrom));
  // The arrows and field of a spin button have no text of their own, so the parent, which is the
  // spin button, is asked instead.
  if (!storedCdr(w, kToolCdr)) w = GetParent(w);
  // The tip reads the text through a pointer after this function has returned, so the buffer must
  // be static. One buffer serves all windows, and the next notice overwrites it. A missing or
  // unconvertible text leaves it empty, and the notice still counts as answered.
  static std::u16string text;
  text.clear();
  if (const CdrHeader* v = storedCdr(w, kToolCdr); !v || CdrToWideString(v, &text) != kOk) text.clear();
  di->lpszText = reinterpret_cast<LPWSTR>(text.data());
  return true;
}

}  // namespace p145
