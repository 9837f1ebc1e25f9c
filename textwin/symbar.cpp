// The APL symbol toolbar: one row of fixed-width cells over the process-shared AssistText, a
// symbol typed into the focused window by a click, its help page on a right click, and an
// editor over the strip on a double click. Cell i of the strip always shows text unit i; a text
// change is announced to every window of every process, since all toolbars share the text.

#include <algorithm>
#include <new>
#include <cstring>
#include <string>

#include "kalo/charcodes.h"
#include "kalo/fontdlg.h"
#include "kalo/panekit.h"
#include "kalo/symbar.h"

namespace kalo::tw {
namespace {

// Several characters can share one help id, as the two parentheses do with 47. An entry whose id
// is kSymbolHelpNone still has a title, and symbolHelp reports it as found.
struct HelpEntry {
  char16_t ch;
  int id;
  const char16_t* title;
};
// Sorted by character for the binary search below.
constexpr HelpEntry kHelp[] = {
    {u'!', 59, u"Quote Dot"},
    {u'\'', 53, u"Quote"},
    {u'(', 47, u"Parentheses"},
    {u')', 47, u"Parentheses"},
    {u'*', 50, u"Star"},
    {u'+', 49, u"Plus"},
    {u',', 3, u"Comma"},
    {u'-', 36, u"Bar"},
    {u'.', 28, u"Dot"},
    {u'/', 7, u"Slash and Slash Bar"},
    {u':', 6, u"Right Arrow and Colon"},
    {u';', 58, u"Semicolon"},
    {u'<', 32, u"Less"},
    {u'=', 18, u"Equal"},
    {u'>', 25, u"Greater"},
    {u'?', 57, u"Query"},
    {u'[', 2, u"Brackets"},
    {u'\\', 20, u"Slope and Slope Bar"},
    {u']', 2, u"Brackets"},
    {u'^', 1, u"Up Caret"},
    {u'_', 38, u"Delta, Delta Underbar, and Underbar"},
    {u'{', kSymbolHelpNone, u"Left Brace"},
    {u'|', 37, u"Stile"},
    {u'}', kSymbolHelpNone, u"Right Brace"},
    {u'~', 41, u"Tilde"},
    {u'¨', 13, u"Dieresis"},
    {u'¯', 27, u"Overbar"},
    {u'×', 62, u"Times"},
    {u'÷', 10, u"Divide"},
    {u'←', 31, u"Left Arrow"},
    {u'↑', 61, u"Up Arrow"},
    {u'→', 54, u"Right Arrow and Colon"},
    {u'↓', 12, u"Down Arrow"},
    {u'∆', 38, u"Delta, Delta Underbar, and Underbar"},
    {u'∇', 14, u"Del and Del Tilde"},
    {u'∊', 17, u"Epsilon"},
    {u'∘', 46, u"Jot"},
    {u'∨', 45, u"Down Caret"},
    {u'∩', kSymbolHelpNone, u"Up Shoe"},
    {u'∪', kSymbolHelpNone, u"Down Shoe"},
    {u'∵', kSymbolHelpNone, u"Dieresis Dot"},
    {u'≠', 42, u"Not Equal"},
    {u'≡', 35, u"Equal Underbar"},
    {u'≤', 33, u"Not Greater"},
    {u'≥', 26, u"Not Less"},
    {u'⊂', 15, u"Left Shoe"},
    {u'⊃', 48, u"Right Shoe"},
    {u'⊖', 55, u"Circle Stile and Circle Bar"},
    {u'⊢', kSymbolHelpNone, u"Right Tack"},
    {u'⊣', kSymbolHelpNone, u"Left Tack"},
    {u'⊤', 16, u"Down Tack"},
    {u'⊥', 8, u"Up Tack"},
    {u'⋄', 9, u"Diamond"},
    {u'⌈', 4, u"Up Stile"},
    {u'⌊', 21, u"Down Stile"},
    {u'⌶', kSymbolHelpNone, u"I-Beam"},
    {u'⌷', 60, u"Squad"},
    {u'⌹', 11, u"Quad Divide"},
    {u'⌻', kSymbolHelpNone, u"Quad Jot"},
    {u'⌽', 55, u"Circle Stile and Circle Bar"},
    {u'⌿', 7, u"Slash and Slash Bar"},
    {u'⍀', 20, u"Slope and Slope Bar"},
    {u'⍂', kSymbolHelpNone, u"Quad Slope"},
    {u'⍉', 63, u"Circle Slope"},
    {u'⍋', 24, u"Delta Stile"},
    {u'⍎', 19, u"Up Tack Jot"},
    {u'⍒', 23, u"Del Stile"},
    {u'⍕', 22, u"Down Tack Jot"},
    {u'⍙', 38, u"Delta, Delta Underbar, and Underbar"},
    {u'⍝', 30, u"Up Shoe Jot"},
    {u'⍞', 51, u"Quad Quote"},
    {u'⍟', 34, u"Circle Star"},
    {u'⍫', 14, u"Del and Del Tilde"},
    {u'⍱', 40, u"Down Caret Tilde"},
    {u'⍲', 39, u"Up Caret Tilde"},
    {u'⍳', 29, u"Iota"},
    {u'⍴', 56, u"Rho"},
    {u'⍵', 44, u"Omega"},
    {u'⍷', 64, u"Epsilon Underbar"},
    {u'⍸', kSymbolHelpNone, u"Iota Underbar"},
    {u'⍺', kSymbolHelpNone, u"Alpha"},
    {u'⎕', 52, u"Quad"},
    {u'○', 5, u"Circle"},
};
// Checked at compile time. The strict comparison rejects a repeated character as well as a
// misplaced one.
constexpr bool sorted() {
  for (size_t i = 1; i < std::size(kHelp); ++i)
    if (!(kHelp[i - 1].ch < kHelp[i].ch)) return false;
  return true;
}
// An entry out of order would not fail at run time; lower_bound could simply step past it and
// symbolHelp would answer false for a symbol that is listed.
static_assert(sorted());

const char16_t kDefaultText[] =
    u" ^∨⍲⍱~ <≤≥>=≠≡ +-×÷|⌈⌊○*⍟!? ⍴,⌽⍉⊖ ↑↓←→⍺⍵ ⊂⊃∪∩∊⍷⍳⍸ /⌿\\⍀¨∵ ⍎⍕⊥⊤⊣⊢⌶ ⍒⍋∇⍫∆⍙ ⎕⍞⌹⌻⍂⌷ ()[];:'¯_⋄∘.⍝";
// 92 units and the terminator. The copies of the default take sizeof, so the terminator goes along
// and textLength stops after 92.
static_assert(std::size(kDefaultText) == 93);

// Set to 1 on the toolbar by openEditor; closeEditor and WM_DESTROY take it off.
const char* const kDialogProp = "KALO Property - Dialog";
const char* const kAccelProp = "KALO Property - Accelerator";
const char* const kAplInputProp = "KALO Property - APL Input";
constexpr int kEdgeExtra = 5;          // pixels below the strip
constexpr int kFontPoints = 11;        // the APL image face's size
constexpr int kAccelShortcuts = 1010;  // with Windows shortcuts on
constexpr int kAccelPlain = 1009;
constexpr int kFocusGained = 256;  // EN_SETFOCUS
constexpr int kAplInputOn = 2;
constexpr int kColorMenuText = 7;  // COLOR_MENUTEXT

// Without the shared settings block (a program that never set up the process), a local copy.
char16_t localText[kAssistTextUnits + 2] = {};

// The first unit doubles as the mark that localText was filled: the default and whatever
// setAssistText stores both begin with a space, so a zero there means nothing has been stored yet.
char16_t* textStore() {
  if (SettingsBlock) return reinterpret_cast<char16_t*>(SettingsBlock->AssistText);
  if (!localText[0]) std::memcpy(localText, kDefaultText, sizeof kDefaultText);
  return localText;
}

// The count stops at kAssistTextUnits even when no zero is met, so a store without a terminator is
// not read past its end.
int textLength() {
  const char16_t* t = textStore();
  int n = 0;
  while (n < kAssistTextUnits && t[n]) ++n;
  return n;
}

// One per toolbar window, made in WM_CREATE and freed in WM_DESTROY. hot is the highlighted cell
// or -1, strip is in client coordinates as of the last measure, and font belongs to the record,
// with the editor only borrowing it.
struct Record {
  int hot = -1;
  RECT strip{};
  int cellWidth = 1;
  int edge = 0;
  HFONT font{};
};

// The class's one extra window word is 32 bits: the record hangs on a property instead.
const char* const kRecordProp = "KALO Property - Window data";
// Null until WM_CREATE has stored the record and again once WM_DESTROY has removed it; messages do
// arrive in both spans.
Record* recordOf(HWND w) { return static_cast<Record*>(GetPropA(w, kRecordProp)); }

// The runtime's help popup takes its title in the APL code page.
HWND defaultHost(HWND owner, int id, const WCHAR* title, WCHAR ch) {
  std::u16string wide(title ? title : u"");
  std::string oneByte(wide.size(), '\0');
  // One byte comes out for each UTF-16 unit, so oneByte is sized by the unit count beforehand. A
  // null title has become an empty one by here.
  C2toC1(reinterpret_cast<const uint16_t*>(wide.data()), reinterpret_cast<uint8_t*>(oneByte.data()), wide.size(), 0);
  CreateRichEditHost(owner, id, oneByte.c_str(), ch);
  return HWND{};
}
HelpHost helpHost = defaultHost;

HFONT makeFont(HWND w) {
  HDC dc = GetDC(w);
  int dpi = uint32_t(dc) ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (uint32_t(dc)) ReleaseDC(w, dc);
  LOGFONTW lf{};
  // The 36 is half of 72 and rounds to the nearest pixel: at 96 dpi, 11 * 96 + 36 = 1092, and 1092
  // / 72 gives 15. The minus sign asks for that character height rather than a cell height with
  // internal leading.
  lf.lfHeight = -LONG((kFontPoints * dpi + 36) / 72);
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = SYMBOL_CHARSET;
  lf.lfPitchAndFamily = FIXED_PITCH;
  // Where the product's image face is not installed, a monospaced face stands in.
  fixedPitchFace(u"KALO Image", lf.lfFaceName);
  return CreateFontIndirectW(&lf);
}

// Lays the strip out for the text now and sizes the window to it, without moving it.
void measure(HWND w, Record& r) {
  HDC dc = GetDC(w);
  TEXTMETRICW tm{};
  HFONT old = SelectObject(dc, r.font);
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(w, dc);
  // Kept at 1 or more because cellAt divides by it.
  r.cellWidth = std::max(1, int(tm.tmAveCharWidth));
  r.edge = GetSystemMetrics(SM_CYEDGE);
  int n = textLength();
  r.strip = RECT{1, r.edge + 1, 1 + n * r.cellWidth, r.edge + 1 + int(tm.tmHeight)};
  // With an edge of 2 and a font 16 pixels high, the window is 16 + 2 + 5 = 23 pixels high.
  SetWindowPos(w, HWND{}, 0, 0, n * r.cellWidth, int(tm.tmHeight) + r.edge + kEdgeExtra,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The right and bottom borders are outside. With the strip starting at 1 and cells 8 wide, x = 17
// gives (17 - 1) / 8 = cell 2.
int cellAt(const Record& r, int x, int y) {
  if (x < r.strip.left || x >= r.strip.right || y < r.strip.top || y >= r.strip.bottom) return -1;
  int cell = (x - r.strip.left) / r.cellWidth;
  // The strip dates from this window's last measure, while the shared text may have become shorter
  // since; a cell past its present end counts as none.
  return cell < textLength() ? cell : -1;
}

void paint(HWND w, const Record& r) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT client;
  GetClientRect(w, &client);
  // The whole client area is filled here, which is why WM_ERASEBKGND does nothing and WM_MOUSEMOVE
  // invalidates without erasing.
  FillRect(dc, &client, GetSysColorBrush(COLOR_MENU));
  RECT edge = client;
  DrawEdge(dc, &edge, EDGE_ETCHED, BF_TOP);
  HFONT old = SelectObject(dc, r.font);
  SetBkMode(dc, TRANSPARENT);
  const char16_t* t = textStore();
  int n = textLength();
  for (int i = 0; i < n; ++i) {
    RECT cell{r.strip.left + i * r.cellWidth, r.strip.top, r.strip.left + (i + 1) * r.cellWidth, r.strip.bottom};
    // Blanks between groups are mere separators and do not light up. Cell 0 is the exception: it
    // is the space symbol itself, and a click on it types a space.
    bool hot = i == r.hot && (t[i] != u' ' || i == 0);
    if (hot) FillRect(dc, &cell, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(hot ? COLOR_HIGHLIGHTTEXT : kColorMenuText));
    // A glyph wider or narrower than the cell (a fallback face's) is centred on it.
    SIZE ext{};
    GetTextExtentPoint32W(dc, t + i, 1, &ext);
    TextOutW(dc, cell.left + (r.cellWidth - ext.cx) / 2, cell.top, t + i, 1);
  }
  SelectObject(dc, old);
  EndPaint(w, &ps);
}

HWND editorOf(HWND w) { return GetDlgItem(w, kAssistEditId); }

// The owner frame's edit window gets the focus back when the editor closes.
void closeEditor(HWND w) {
  if (HWND e = editorOf(w); uint32_t(e)) {
    AplUnsubclassWindow(e, "KALO Property - Subclass Assist");
    DestroyWindow(e);
  }
  // Done even when no editor was found, so the mark cannot outlive it.
  RemovePropA(w, kDialogProp);
  if (HWND owner = GetParent(w); uint32_t(owner))
    if (HWND edit = GetDlgItem(owner, kAssistEditId); uint32_t(edit)) SetFocus(edit);
}

void openEditor(HWND w, const Record& r) {
  // A second double click while the editor is open leaves it and its unsaved text alone.
  if (uint32_t(editorOf(w))) return;
  RECT c;
  GetClientRect(w, &c);
  HWND e = CreateWindowExW(0, u"Edit", nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 0, 0, c.right,
                           c.bottom, w, uintptr_t(kAssistEditId), nullptr, nullptr);
  if (!uint32_t(e)) return;
  SendMessageW(e, WM_SETFONT, WPARAM(uint32_t(r.font)), FALSE);
  // The editor leaves out unit 0, the space that setAssistText puts back in front. The max covers
  // an empty text, where the length less one would be negative.
  std::u16string shown(textStore() + 1, size_t(std::max(0, textLength() - 1)));
  SetWindowTextW(e, shown.c_str());
  SendMessageW(e, EM_LIMITTEXT, kAssistTextUnits, 0);
  EnableAplInput(e, 1);
  // The editor follows the Windows-shortcuts option as the runtime announces it.
  AplSubclassWindow(e, "KALO Property - Subclass Assist", AssistSubclassProc);
  SetPropA(w, kDialogProp, reinterpret_cast<HANDLE>(1));
  // Comes last because gaining the focus makes the edit control notify the toolbar, and command
  // then loads the accelerator table for it.
  SetFocus(e);
}

void takeEditorText(HWND w, Record& r) {
  HWND e = editorOf(w);
  // An editor the user did not change is closed without rewriting the shared text or the saved
  // option.
  if (uint32_t(e) && SendMessageW(e, EM_GETMODIFY, 0, 0)) {
    int n = GetWindowTextLengthW(e);
    // GetWindowTextW also writes a terminator, so the buffer has one unit more than the text until
    // the resize below.
    std::u16string t(size_t(n) + 1, u'\0');
    GetWindowTextW(e, t.data(), n + 1);
    t.resize(size_t(n));
    // The strip holds the characters of the APL code page: others become its substitute.
    std::string bytes(t.size(), '\0');
    C2toC1(reinterpret_cast<const uint16_t*>(t.data()), reinterpret_cast<uint8_t*>(bytes.data()), t.size(), 0);
    C1toC2(reinterpret_cast<const uint8_t*>(bytes.data()), reinterpret_cast<uint16_t*>(t.data()), t.size());
    // An emptied editor passes a count of 0 here, which brings the default symbols back.
    setAssistText(t.data(), int(t.size()));
    // The old cell number would now point at a different symbol. The measuring below has to follow
    // setAssistText, since it reads the new length.
    r.hot = -1;
    measure(w, r);
    kalo::wl::repaintEveryWindow();
  }
  closeEditor(w);
}

// Copy, cut and paste in the editor, the clipboard's text converted by the APL code page.
void clipboard(HWND e, int command) {
  if (GetFocus() != e) SetFocus(e);
  GetClipboardTextConverted(0, e, command);
}

LRESULT command(HWND w, Record& r, WPARAM wp) {
  int id = LOWORD(wp), code = HIWORD(wp);
  if (id == kAssistEditId && code == kFocusGained) {
    // The table is chosen each time the editor gains the focus, so a changed shortcut option takes
    // effect at the next focus change.
    int table = SettingsBlock && SettingsBlock->WinShortCuts ? kAccelShortcuts : kAccelPlain;
    HACCEL a = LoadAcceleratorsW(ResourceDllInstance, uintptr_t(table));
    SetPropA(w, kAccelProp, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(a))));
    return 0;
  }
  HWND e = editorOf(w);
  switch (id) {
    case kAssistEnter: takeEditorText(w, r); return 0;
    case kAssistEscape: closeEditor(w); return 0;
    case kAssistToggleAplInput: {
      HWND owner = GetParent(w), ownerEdit = uint32_t(owner) ? GetDlgItem(owner, kAssistEditId) : HWND{};
      // The state is read from the owner's edit window, not from the toolbar's editor. A property
      // value of 2 there means on and gives on = 0; any other value, or no owner at all, gives 1.
      bool ownerOn = uint32_t(ownerEdit) && uintptr_t(GetPropA(ownerEdit, kAplInputProp)) == kAplInputOn;
      int on = ownerOn ? 0 : 1;
      if (uint32_t(e)) EnableAplInput(e, on);
      // The owner is told of the new state by message; its property is not written here.
      if (uint32_t(owner)) SendMessageW(owner, WM_APLINPUTCHANGED, WPARAM(on), 0);
      return 1;
    }
    case kAssistCommand1200: return 1;
    case kAssistCopy:
      if (uint32_t(e)) clipboard(e, kAssistCopy);
      return 0;
    case kAssistCut:
      if (uint32_t(e)) clipboard(e, kAssistCut);
      return 0;
    case kAssistPaste:
      if (uint32_t(e)) clipboard(e, kAssistPaste);
      return 0;
  }
  return 0;
}

}  // namespace

// lower_bound gives the first entry not below ch, so equality must still be tested: 'A' lands on
// '[' and is refused. On false neither output is written, and either pointer may be null.
bool symbolHelp(char16_t ch, int* id, const char16_t** title) {
  const auto* end = std::end(kHelp);
  const auto* at =
      std::lower_bound(std::begin(kHelp), end, ch, [](const HelpEntry& e, char16_t c) { return e.ch < c; });
  if (at == end || at->ch != ch) return false;
  if (id) *id = at->id;
  if (title) *title = at->title;
  return true;
}

// Null restores the default host. The previous one is returned so that a caller can put it back
// later.
HelpHost setHelpHost(HelpHost host) {
  HelpHost old = helpHost;
  helpHost = host ? host : defaultHost;
  return old;
}

// This is the live store, not a copy: its contents change with the next setAssistText.
const char16_t* assistText() { return textStore(); }

void setAssistText(const char16_t* text, int count) {
  char16_t* store = textStore();
  // Leaves room for the two added spaces and a terminator: with 260 units, at most 257 are taken,
  // making 259 with both spaces.
  count = std::clamp(count, 0, kAssistTextUnits - 3);
  if (count == 0) {
    std::memset(store, 0, (kAssistTextUnits + 2) * sizeof(char16_t));
    std::memcpy(store, kDefaultText, sizeof kDefaultText);
    // The default is not saved; the option is removed instead.
    DeleteOption("Session Manager", nullptr, "Assist Toolbar Text");
    return;
  }
  // The text is built apart before the store is cleared, so the caller's pointer may lead into the
  // store itself. "ab" becomes " ab "; the editor then shows "ab ", and taking that back adds no
  // second trailing space.
  std::u16string t = u" ";
  t.append(text, size_t(count));
  if (t.back() != u' ') t.push_back(u' ');
  std::fill_n(store, kAssistTextUnits + 2, u'\0');
  std::copy(t.begin(), t.end(), store);
  // The option holds 520 bytes: the text from its second unit on, zero-filled.
  SaveOption("Session Manager", nullptr, "Assist Toolbar Text", store + 1, kAssistTextUnits * sizeof(char16_t));
}

void installAssistProc() { SetAplClassProc("AssistProc", AssistProc); }

}  // namespace kalo::tw

using namespace kalo::tw;

// The first switch holds the messages that must work without a record; whatever comes before
// creation or after destruction goes to the default procedure, and the second switch can rely on
// r.
extern "C" LRESULT AssistProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  Record* r = recordOf(w);
  switch (m) {
    case WM_CREATE: {
      r = new (std::nothrow) Record;
      // An answer of -1 to WM_CREATE makes the window's creation fail, so no toolbar lives on
      // without its record.
      if (!r) return -1;
      SetPropA(w, kRecordProp, r);
      r->font = makeFont(w);
      measure(w, *r);
      return 0;
    }
    case WM_DESTROY:
      if (r) {
        if (uint32_t(r->font)) DeleteObject(r->font);
        // Taken off the window before the delete, so that later messages find no record instead of
        // a freed one.
        RemovePropA(w, kRecordProp);
        delete r;
      }
      RemovePropA(w, kDialogProp);
      RemovePropA(w, kAccelProp);
      return 0;
    case WM_ERASEBKGND: return 0;
    case WM_GETDLGCODE: return DLGC_BUTTON;
  }
  if (!r) return DefWindowProcW(w, m, wp, lp);
  int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
  switch (m) {
    case WM_PAINT: paint(w, *r); return 0;
    case WM_MOUSEMOVE:
      // Repaints only when the pointer enters another cell. Moving off the symbols but within the
      // window gives -1 and clears the highlight.
      if (int cell = cellAt(*r, x, y); cell != r->hot) {
        r->hot = cell;
        InvalidateRect(w, nullptr, FALSE);
        UpdateWindow(w);
      }
      return 0;
    case WM_LBUTTONDOWN:
      if (int cell = cellAt(*r, x, y); cell >= 0) {
        // The character is posted to whichever window has the focus, and the toolbar does not take
        // the focus itself, so typing continues where the user was. Without a focused window the
        // click has no effect.
        char16_t ch = textStore()[cell];
        if (ch != u' ' || cell == 0)
          if (HWND focus = GetFocus(); uint32_t(focus)) PostMessageW(focus, WM_CHAR, WPARAM(ch), 1);
      }
      return 0;
    case WM_RBUTTONDOWN:
      if (int cell = cellAt(*r, x, y); cell >= 0) {
        char16_t ch = textStore()[cell];
        int id = 0;
        const char16_t* title = nullptr;
        // Characters not in the table, the space among them, open nothing.
        if (symbolHelp(ch, &id, &title)) helpHost(w, id, title, ch);
      }
      return 0;
    // The first press of a double click arrives as an ordinary WM_LBUTTONDOWN, so its symbol has
    // already been typed when the editor opens.
    case WM_LBUTTONDBLCLK: openEditor(w, *r); return 0;
    case WM_COMMAND: return command(w, *r, wp);
  }
  return DefWindowProcW(w, m, wp, lp);
}
