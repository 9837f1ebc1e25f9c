// The APL symbol toolbar headless: a click types the symbol into the focused edit window, blanks
// between groups type nothing, a right click asks for the symbol's help page, the editor keeps
// or restores the shared text and every toolbar repaints with it; a golden shows the strip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kalo/panekit.h"
#include "kalo/symbar.h"
#include "wl_test_kit.h"

namespace {

using namespace kalo::tw;

std::string scratchDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/kalo-symbar-XXXXXX";
    std::string d = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", d.c_str(), 1);
    return d;
  }();
  return dir;
}

struct Frame {
  HWND top{}, edit{}, bar{};
  int width = 1;  // of a cell
  Frame() {
    scratchDir();
    EXPECT_EQ(RegisterAplClasses(), 0);
    installAssistProc();
    top = CreateWindowExW(0, u"Static", u"frame", WS_OVERLAPPED | WS_VISIBLE, 10, 10, 900, 160, HWND{}, 0, nullptr,
                          nullptr);
    edit = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 60, 880, 24, top, kAssistEditId,
                           nullptr, nullptr);
    bar = CreateWindowExW(0, u"KALO Assist Class", u"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, top, kAssistToolbarId,
                          CodeDllInstance, nullptr);
    SetFocus(edit);
    pumpAll();
    RECT r;
    GetClientRect(bar, &r);
    width = r.right / int(std::u16string(assistText()).size());
  }
  ~Frame() { DestroyWindow(top); }
  int cellWidth() const { return width; }
  // The centre of cell i, in screen coordinates.
  POINT cell(int i) const {
    POINT p{1 + i * cellWidth() + cellWidth() / 2, GetSystemMetrics(SM_CYEDGE) + 4};
    ClientToScreen(bar, &p);
    return p;
  }
  void click(int i, UINT down = WM_LBUTTONDOWN, UINT up = WM_LBUTTONUP) const {
    POINT p = cell(i);
    kalo::wl::injectMouse(WM_MOUSEMOVE, p.x, p.y, 0);
    kalo::wl::injectMouse(down, p.x, p.y, down == WM_LBUTTONDOWN ? MK_LBUTTON : MK_RBUTTON);
    kalo::wl::injectMouse(up, p.x, p.y, 0);
    pumpAll();
  }
  std::u16string typed() const {
    WCHAR buf[300] = {};
    GetWindowTextW(edit, buf, 300);
    return buf;
  }
};

void restoreDefault() { setAssistText(u"", 0); }

TEST(SymbolToolbar, EverySymbolOfTheDefaultStripHasAHelpPageAndTheTableAnswersAsGiven) {
  std::u16string text = assistText();
  ASSERT_EQ(text.size(), 92u);
  for (char16_t c : text) {
    if (c != u' ') {
      EXPECT_TRUE(symbolHelp(c, nullptr, nullptr)) << int(c);
    }
  }
  struct Case {
    char16_t ch;
    int id;
    const char16_t* title;
  } const cases[] = {
      {u'{', 999, u"Left Brace"},
      {u'}', 999, u"Right Brace"},
      {u':', 6, u"Right Arrow and Colon"},
      {u'→', 54, u"Right Arrow and Colon"},
      {u'⍴', 56, u"Rho"},
      {u'⌽', 55, u"Circle Stile and Circle Bar"},
      {u'⊖', 55, u"Circle Stile and Circle Bar"},
      {u'_', 38, u"Delta, Delta Underbar, and Underbar"},
      {u'⍙', 38, u"Delta, Delta Underbar, and Underbar"},
      {u'\'', 53, u"Quote"},
      {u'○', 5, u"Circle"},
      {u'⍸', 999, u"Iota Underbar"},
  };
  for (const auto& c : cases) {
    int id = 0;
    const char16_t* title = nullptr;
    ASSERT_TRUE(symbolHelp(c.ch, &id, &title)) << int(c.ch);
    EXPECT_EQ(id, c.id) << int(c.ch);
    EXPECT_EQ(std::u16string(title), c.title) << int(c.ch);
  }
  for (char16_t c : {u'a', u' ', u'#', u'⍬', u'$'}) EXPECT_FALSE(symbolHelp(c, nullptr, nullptr)) << int(c);
}

TEST(SymbolToolbar, IsOneLineAsWideAsTheTextBelowAnEtchedEdge) {
  Frame f;
  RECT r;
  GetClientRect(f.bar, &r);
  HDC dc = GetDC(f.bar);
  TEXTMETRICW tm{};
  LOGFONTW lf{};
  lf.lfHeight = -15;  // 11 points at 96 dpi
  lf.lfPitchAndFamily = FIXED_PITCH;
  std::u16string face = u"DejaVu Sans Mono";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  HFONT font = CreateFontIndirectW(&lf);
  HFONT old = SelectObject(dc, font);
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(f.bar, dc);
  EXPECT_EQ(r.right, 92 * tm.tmAveCharWidth);
  EXPECT_EQ(r.bottom, tm.tmHeight + GetSystemMetrics(SM_CYEDGE) + 5);
}

TEST(SymbolToolbar, AClickTypesTheSymbolIntoTheFocusedWindowButNotTheBlanksBetweenGroups) {
  Frame f;
  std::u16string text = assistText();
  f.click(2);                     // ∨
  f.click(6);                     // the blank before <
  f.click(8);                     // ≤
  f.click(0);                     // the first cell is always typed, blank as it is
  f.click(int(text.size()) - 1);  // ⍝
  EXPECT_EQ(f.typed(), u"∨≤ ⍝");
  EXPECT_EQ(GetFocus(), f.edit);  // the toolbar never takes the focus
}

HWND asked{};
std::vector<std::pair<int, std::u16string>> pages;
HWND recordPage(HWND owner, int id, const WCHAR* title, WCHAR) {
  asked = owner;
  pages.emplace_back(id, title);
  return HWND{};
}

TEST(SymbolToolbar, ARightClickAsksForTheSymbolsHelpPageAndNothingForOtherCharacters) {
  Frame f;
  HelpHost old = setHelpHost(recordPage);
  pages.clear();
  setAssistText(u"{a⍴", 3);
  f.click(1, WM_RBUTTONDOWN, WM_RBUTTONUP);  // {
  f.click(2, WM_RBUTTONDOWN, WM_RBUTTONUP);  // a: not in the table
  f.click(3, WM_RBUTTONDOWN, WM_RBUTTONUP);  // ⍴
  setHelpHost(old);
  restoreDefault();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], (std::pair<int, std::u16string>{999, u"Left Brace"}));
  EXPECT_EQ(pages[1], (std::pair<int, std::u16string>{56, u"Rho"}));
  EXPECT_EQ(asked, f.bar);
  EXPECT_EQ(f.typed(), u"");
}

// Without a host of its own the toolbar shows the runtime's help popup, titled with the
// symbol's name (the title crosses in the APL code page). Every symbol of the table opens a
// page: one of its own begins with the same title and says the key to type; the others share
// the general page.
TEST(SymbolToolbar, TheRuntimesHelpPopupShowsEverySymbolsPageUnderItsTitle) {
  ASSERT_EQ(InitializeProcess(), 0);  // loads the resource library with the help pages
  std::u16string symbols = std::u16string(assistText()) + u"{}";
  Frame f;
  auto textOf = [](HWND w) {
    std::u16string t(size_t(GetWindowTextLengthW(w)) + 1, u'\0');
    t.resize(size_t(GetWindowTextW(w, t.data(), int(t.size()))));
    return t;
  };
  HWND popup{};
  unsigned clicks = 0;
  for (char16_t c : symbols) {
    int id = 0;
    const char16_t* title = nullptr;
    if (c == u' ' || !symbolHelp(c, &id, &title)) continue;
    // Two right clicks on one spot would make a double click: every other symbol stands a cell on.
    setAssistText(std::u16string(2, c).c_str(), 2);
    f.click(1 + int(++clicks % 2), WM_RBUTTONDOWN, WM_RBUTTONUP);
    for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); IsWindow(w) && !uint32_t(popup);
         w = GetWindow(w, GW_HWNDNEXT)) {
      WCHAR cls[64] = {};
      GetClassNameW(w, cls, 64);
      if (std::u16string(cls) == u"RichEdit Parent Class") popup = w;
    }
    ASSERT_TRUE(IsWindow(popup)) << int(c);
    EXPECT_EQ(textOf(popup), title) << int(c);
    std::u16string page = textOf(GetDlgItem(popup, 32776));
    std::u16string heading = id == kSymbolHelpNone ? u"APL symbol" : title;
    EXPECT_EQ(page.rfind(heading + u"\r\n", 0), 0u) << int(c);
    EXPECT_NE(page.find(u"Type it with "), std::u16string::npos) << int(c);
    EXPECT_EQ(page.find(u"KeyCombination"), std::u16string::npos) << int(c);
    // The page speaks of the symbol itself: its escapes in the rich text read back as the character.
    if (id != kSymbolHelpNone) {
      EXPECT_NE(page.find(c, heading.size()), std::u16string::npos) << int(c);
    }
  }
  restoreDefault();
  DestroyWindow(popup);
  pumpAll();
  ReleaseProcess();
}

std::u16string storedText() {
  char16_t buf[260] = {};
  uint32_t len = sizeof buf;
  if (ReadOption("Session Manager", nullptr, "Assist Toolbar Text", buf, &len) != 0) return u"<none>";
  return buf;
}

TEST(SymbolToolbar, TheEditorKeepsANewTextAndAnEmptyOneRestoresTheDefault) {
  Frame f, other;
  SendMessageW(f.bar, WM_LBUTTONDBLCLK, 0, 0);
  HWND e = GetDlgItem(f.bar, kAssistEditId);
  ASSERT_TRUE(uint32_t(e));
  EXPECT_EQ(GetFocus(), e);
  EXPECT_TRUE(GetPropA(f.bar, "KALO Property - Dialog"));
  WCHAR buf[300] = {};
  GetWindowTextW(e, buf, 300);
  EXPECT_EQ(std::u16string(u" ") + buf, assistText());  // shown without its leading blank

  // Escape: nothing changes; the focus goes back to the frame's edit window.
  SendMessageW(f.bar, WM_COMMAND, kAssistEscape, 0);
  EXPECT_FALSE(uint32_t(GetDlgItem(f.bar, kAssistEditId)));
  EXPECT_EQ(GetFocus(), f.edit);
  EXPECT_EQ(std::u16string(assistText()).size(), 92u);

  // Enter on a changed text: blank, text, blank; saved as 520 bytes from the second unit.
  SendMessageW(f.bar, WM_LBUTTONDBLCLK, 0, 0);
  e = GetDlgItem(f.bar, kAssistEditId);
  SetWindowTextW(e, u"⍳⍴ ←");
  SendMessageW(e, EM_SETMODIFY, 1, 0);
  SendMessageW(f.bar, WM_COMMAND, kAssistEnter, 0);
  EXPECT_EQ(std::u16string(assistText()), u" ⍳⍴ ← ");
  EXPECT_EQ(storedText(), u"⍳⍴ ← ");
  EXPECT_FALSE(GetPropA(f.bar, "KALO Property - Dialog"));
  EXPECT_EQ(GetFocus(), f.edit);
  RECT r;
  GetClientRect(f.bar, &r);
  EXPECT_EQ(r.right, 6 * f.cellWidth());  // re-measured for the new length
  GetClientRect(other.bar, &r);
  EXPECT_EQ(r.right, 92 * other.cellWidth());  // the other toolbar is only repainted

  // The announcement repaints the other toolbar, in another top-level window, with the new text.
  pumpAll();
  Pixels p = grab(other.bar);
  int inked = 0;
  for (int x = 6 * other.cellWidth(); x < p.cx; ++x)
    for (int y = 3; y < p.cy - 2; ++y) inked += p.at(x, y) != p.at(p.cx - 1, p.cy - 1);
  EXPECT_EQ(inked, 0);  // past the new text's six cells the strip is empty

  // Enter on an unchanged text keeps it; an emptied text restores the default and the option goes.
  SendMessageW(f.bar, WM_LBUTTONDBLCLK, 0, 0);
  SendMessageW(f.bar, WM_COMMAND, kAssistEnter, 0);
  EXPECT_EQ(std::u16string(assistText()), u" ⍳⍴ ← ");
  SendMessageW(f.bar, WM_LBUTTONDBLCLK, 0, 0);
  e = GetDlgItem(f.bar, kAssistEditId);
  SetWindowTextW(e, u"");
  SendMessageW(e, EM_SETMODIFY, 1, 0);
  SendMessageW(f.bar, WM_COMMAND, kAssistEnter, 0);
  EXPECT_EQ(std::u16string(assistText()).size(), 92u);
  EXPECT_EQ(storedText(), u"<none>");
}

TEST(SymbolToolbar, AnOverlongTextKeepsWhatTheStripHolds) {
  std::u16string many(300, u'⍴');
  setAssistText(many.data(), int(many.size()));
  std::u16string t = assistText();
  EXPECT_EQ(t.size(), 259u);  // blank, 257 symbols, blank: with its end it fits 260 units
  EXPECT_EQ(t.front(), u' ');
  EXPECT_EQ(t.back(), u' ');
  restoreDefault();
}

TEST(SymbolToolbar, TheAplInputCommandTurnsTheEditorsInputAgainstTheOwnersAndTellsTheFrame) {
  Frame f;
  EnableAplInput(f.edit, 1);
  SendMessageW(f.bar, WM_LBUTTONDBLCLK, 0, 0);
  HWND e = GetDlgItem(f.bar, kAssistEditId);
  EXPECT_EQ(QueryAplInput(e), 1);
  EXPECT_EQ(SendMessageW(f.bar, WM_COMMAND, kAssistToggleAplInput, 0), 1);
  EXPECT_EQ(QueryAplInput(e), 0);
  EnableAplInput(f.edit, 0);
  SendMessageW(f.bar, WM_COMMAND, kAssistToggleAplInput, 0);
  EXPECT_EQ(QueryAplInput(e), 1);
  EXPECT_EQ(SendMessageW(f.bar, WM_COMMAND, kAssistCommand1200, 0), 1);
  SendMessageW(f.bar, WM_COMMAND, kAssistEscape, 0);
}

TEST(SymbolToolbar, Golden) {
  Frame f;
  POINT p = f.cell(20);  // ⌈, hot under the mouse
  kalo::wl::injectMouse(WM_MOUSEMOVE, p.x, p.y, 0);
  pumpAll();
  expectGolden(f.bar, "textwin_symbar");
}

}  // namespace
