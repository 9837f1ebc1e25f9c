// The MLE's whole-line drags and context menus headless: line-marking sweeps that grow and
// shrink, stop and trace drags down the mark columns of an object editor (and what the owner is
// told), the items of the text's and the gutter's menus by window, name and object clipboard,
// and a command chosen from a tracked menu reaching its window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "kalo/cdr.h"
#include "kalo/panekit.h"
#include "mle_kit.h"

using textwin::LF_MARKED;
using textwin::LF_STOP;
using textwin::LF_TRACE;
using textwin::Mle;
using textwin::MleOf;
using textwin::TextPos;

namespace {

struct Headless {
  Headless() {
    kalo::wl::init(kalo::wl::Backend::headless);
    char tmpl[] = "/tmp/kalo-mle-context-XXXXXX";
    home = mkdtemp(tmpl);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    ok = InitializeProcess() == 0;
  }
  ~Headless() { std::filesystem::remove_all(home); }
  std::string home;
  bool ok = false;
};
const Headless& env() {
  static Headless h;
  return h;
}

// The owner of a child MLE: an editor or session frame as far as the window looks, recording
// the notifications and commands it gets.
std::vector<std::pair<WPARAM, LPARAM>> enters;
std::vector<UINT> commands;
LRESULT ownerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == textwin::MLE_ENTER) enters.emplace_back(wp, lp);
  if (m == WM_COMMAND) {
    commands.push_back(LOWORD(wp));
    if (HWND c = GetDlgItem(w, 32776); c != HWND{}) return SendMessageW(c, m, wp, lp);
  }
  return DefWindowProcW(w, m, wp, lp);
}

struct Owned {
  HWND owner{}, mle{};
  Mle* m = nullptr;
  ~Owned() { DestroyWindow(owner); }
};

// An MLE filling an owner of window type `type` and name class `cls`.
void makeOwned(Owned& o, intptr_t type, intptr_t cls, const std::u16string& text) {
  ASSERT_TRUE(env().ok);
  ASSERT_TRUE(textwin::RegisterMleClass());
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = ownerProc;
  wc.lpszClassName = u"MLE context test owner";
  RegisterClassExW(&wc);
  o.owner = CreateWindowExW(0, wc.lpszClassName, u"owner", WS_OVERLAPPED | WS_VISIBLE, 10, 10, 420, 300, HWND{}, 0,
                            nullptr, nullptr);
  SetPropW(o.owner, u"KALO Property - Window Type", reinterpret_cast<HANDLE>(type));
  SetPropW(o.owner, u"KALO Property - Name Class", reinterpret_cast<HANDLE>(cls));
  o.mle = CreateWindowExW(0, textwin::kMleClass, u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 0, 0, 400, 240, o.owner,
                          32776, nullptr, nullptr);
  ASSERT_NE(o.mle, HWND{});
  o.m = MleOf(o.mle);
  SendMessageW(o.mle, textwin::MLE_SETMARKCOLUMNS, 1, 0);
  SendMessageW(o.mle, textwin::MLE_SETLINENUMBERS, 1, 0);
  SetFocus(o.mle);
  fill(o.mle, text);
  enters.clear();
  commands.clear();
}

std::u16string lines(int n) {
  std::u16string t;
  for (int i = 0; i < n; ++i) t += (i ? u"\nline" : u"line") + std::u16string(1, char16_t(u'A' + i));
  return t;
}

// A client point on a line: in the gutter's mark columns, or in the text.
LPARAM at(const Mle& m, int32_t line, bool gutter) {
  int x = gutter ? int(m.gutterRect.right) - 2 : int(m.textRect.left) + 3;
  int y = int(m.textRect.top) + (line - m.store.TopRecord()) * m.lineHeight + m.lineHeight / 2;
  return MAKELPARAM(x, y);
}

// A drag through the lines given, pressed on the first and released on the last.
void drag(const Owned& o, std::initializer_list<int32_t> through, bool gutter, WPARAM keys = 0) {
  auto it = through.begin();
  SendMessageW(o.mle, WM_LBUTTONDOWN, MK_LBUTTON | keys, at(*o.m, *it, gutter));
  for (++it; it != through.end(); ++it) {
    SendMessageW(o.mle, WM_MOUSEMOVE, MK_LBUTTON | keys, at(*o.m, *it, gutter));
    SendMessageW(o.mle, WM_TIMER, 31415, 0);
  }
  SendMessageW(o.mle, WM_LBUTTONUP, keys, at(*o.m, *(through.end() - 1), gutter));
}

std::string bits(const Mle& m, uint32_t bit) {
  std::string s;
  for (int32_t l = 0; l < m.store.RecordCount(); ++l) s += (m.store.At(l).flags & bit) ? '1' : '.';
  return s;
}

}  // namespace

TEST(MleLineMarking, ADragSweepsLinesAndLinesItLeavesGoBack) {
  struct Case {
    const char* premarked;  // lines marked before the drag
    std::initializer_list<int32_t> through;
    const char* after;
  } const cases[] = {
      {"........", {1, 3}, ".111...."},
      {"........", {1, 5, 2}, ".11....."},  // lines 3 to 5 leave the sweep: unmarked again
      {"........", {4, 1}, ".1111..."},
      {"11111111", {2, 4}, "11...111"},  // from a marked line the sweep unmarks
      {"11111111", {2, 5, 3}, "11..1111"},
      {"1.1.....", {6, 7}, "1.1...11"},
  };
  for (const Case& c : cases) {
    Owned o;
    makeOwned(o, 7, 0, lines(8));
    o.m->partialMarking = false;
    for (int32_t l = 0; l < 8; ++l) o.m->SetLineMark(l, c.premarked[l] == '1' ? 1 : -1);
    drag(o, c.through, false);
    EXPECT_EQ(bits(*o.m, LF_MARKED), c.after) << c.premarked << " " << *c.through.begin();
    int32_t count = 0;
    for (char b : bits(*o.m, LF_MARKED)) count += b == '1';
    EXPECT_EQ(o.m->store.MarkedCount(), count);
    EXPECT_EQ(GetCapture(), HWND{});
  }
}

TEST(MleMarkColumns, ADragSetsOrClearsStopsAndTracesAndTellsTheEditor) {
  struct Case {
    intptr_t ownerType;
    WPARAM keys;
    uint32_t preStops;  // bit l: line l stopped before
    std::initializer_list<int32_t> through;
    const char* stops;
    const char* traces;
    bool told;
  } const cases[] = {
      {1, 0, 0, {3, 7}, "...11111..", "..........", true},
      {1, 0, 0, {3, 7, 5}, "...111....", "..........", true},  // 6 and 7 cleared again
      {1, MK_SHIFT, 0, {2, 4}, "..........", "..111.....", true},
      {1, 0, 0, {2, 0}, ".11.......", "..........", true},           // the header never takes a stop
      {1, 0, 0b11110000, {5, 8}, "....1.....", "..........", true},  // from a stopped line: cleared
      {1, 0, 0, {4}, "..........", "..........", false},             // a click alone marks nothing
      {7, 0, 0, {3, 7}, "..........", "..........", false},          // not an editor: no such drag
  };
  for (const Case& c : cases) {
    Owned o;
    makeOwned(o, c.ownerType, 3, lines(10));
    for (int32_t l = 0; l < 10; ++l)
      if (c.preStops & (1u << l)) o.m->store.SetFlags(l, LF_STOP, 0);
    drag(o, c.through, true, c.keys);
    EXPECT_EQ(bits(*o.m, LF_STOP), c.stops) << *c.through.begin();
    EXPECT_EQ(bits(*o.m, LF_TRACE), c.traces) << *c.through.begin();
    if (c.told) {
      ASSERT_EQ(enters.size(), 1u);
      EXPECT_EQ(enters[0].first, 7u);
      EXPECT_EQ(enters[0].second, LPARAM(c.keys ? LF_TRACE : LF_STOP));
    } else {
      EXPECT_TRUE(enters.empty());
    }
    EXPECT_EQ(GetCapture(), HWND{});
  }
}

TEST(MleMarkColumns, ADragPastTheBottomScrollsOnToLaterLines) {
  Owned o;
  makeOwned(o, 1, 3, lines(78));
  const int32_t page = o.m->pageLines;
  SendMessageW(o.mle, WM_LBUTTONDOWN, MK_LBUTTON, at(*o.m, 1, true));
  SendMessageW(o.mle, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(int(o.m->gutterRect.right) - 2, 2000));
  for (int i = 0; i < 5; ++i) SendMessageW(o.mle, WM_TIMER, 31415, 0);
  SendMessageW(o.mle, WM_LBUTTONUP, 0, MAKELPARAM(int(o.m->gutterRect.right) - 2, 2000));
  EXPECT_GT(o.m->store.TopRecord(), 0);
  const std::string stops = bits(*o.m, LF_STOP);
  EXPECT_EQ(stops.find('1'), 1u);
  EXPECT_GE(int32_t(stops.rfind('1')), page);
  EXPECT_EQ(stops.substr(1, stops.rfind('1')).find('.'), std::string::npos);  // one unbroken run
}

namespace {

// The state of each command of a menu, by id: 'e' enabled, 'g' greyed, '-' absent.
std::string states(HMENU menu, std::initializer_list<UINT> ids) {
  std::string s;
  for (UINT id : ids) {
    UINT st = GetMenuState(menu, id, MF_BYCOMMAND);
    s += st == UINT(-1) ? '-' : (st & (MF_GRAYED | MF_DISABLED)) ? 'g' : 'e';
  }
  return s;
}

std::u16string title(HMENU menu, UINT id) {
  char16_t buf[64]{};
  GetMenuStringW(menu, id, buf, 64, MF_BYCOMMAND);
  return buf;
}

// Puts bytes on the clipboard under a format (0: empties it).
void clip(UINT format, const std::string& bytes) {
  ASSERT_TRUE(OpenClipboard(HWND{}));
  EmptyClipboard();
  if (format) {
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(g), bytes.data(), bytes.size());
    GlobalUnlock(g);
    SetClipboardData(format, g);
  }
  CloseClipboard();
}

std::string charItem(const std::string& text) {
  std::string item(round16(uint32_t(20 + text.size())), '\0');
  CdrPutHeader(item.data(), uint32_t(item.size()), uint32_t(text.size()), CDR_CHAR1, 1);
  const auto n = uint32_t(text.size());
  std::memcpy(&item[16], &n, 4);
  std::memcpy(&item[20], text.data(), text.size());
  return item;
}

// A file selection: the file and its object names (one name alone is a character vector).
std::string selection(const std::string& file, const std::vector<std::string>& names) {
  std::string second;
  if (names.size() == 1) {
    second = charItem(names[0]);
  } else {
    second = std::string(round16(uint32_t(20 + 4 * names.size())), '\0');
    CdrPutHeader(second.data(), 0, uint32_t(names.size()), CDR_NESTED, 1);
    const auto n = uint32_t(names.size());
    std::memcpy(&second[16], &n, 4);
    for (size_t k = 0; k < names.size(); ++k) {
      const auto off = uint32_t(second.size());
      std::memcpy(&second[20 + 4 * k], &off, 4);
      second += charItem(names[k]);
    }
    const auto size = uint32_t(second.size());
    std::memcpy(&second[4], &size, 4);
  }
  std::string v(32, '\0');
  CdrPutHeader(v.data(), 0, 2, CDR_NESTED, 1);
  const uint32_t two = 2;
  std::memcpy(&v[16], &two, 4);
  std::string first = charItem(file);
  auto off = uint32_t(v.size());
  std::memcpy(&v[20], &off, 4);
  v += first;
  off = uint32_t(v.size());
  std::memcpy(&v[24], &off, 4);
  v += second;
  const auto size = uint32_t(v.size());
  std::memcpy(&v[4], &size, 4);
  return v;
}

constexpr std::initializer_list<UINT> kClipItems = {2400, 2390, 2410, 2440, 2430, 2420, 2450};
constexpr std::initializer_list<UINT> kNameItems = {2380, 2330, 2350, 2290, 2300, 2310, 2320, 2451, 2459, 2360, 2370};

}  // namespace

TEST(MleContextMenu, TheSessionLogsItemsFollowTheObjectClipboardAndTheName) {
  struct Case {
    int clipboard;  // 0 none, 1 object, 2 workspace of one name, 3 workspace of two, 4 transfer file
    const char16_t* text;
    const char* clipItems;
    const char* nameItems;
  } const cases[] = {
      {0, u"foo 1 2", "-------", "eeeeeeeee--"},
      {1, u"foo 1 2", "ee-----", "eeeeeeeee--"},
      {2, u"foo 1 2", "eeeee--", "eeeeeeeee--"},
      {3, u"foo 1 2", "e-eee--", "eeeeeeeee--"},
      {4, u"foo 1 2", "ee---ee", "eeeeeeeee--"},
      {0, u"⎕IO←1", "-------", "ggggggggg--"},    // a system name is no name here
      {0, u"S∆foo←2", "-------", "ggggggggg--"},  // nor a stop vector
      {0, u"1 2 3", "-------", "ggggggggg--"},
  };
  for (const Case& c : cases) {
    Owned o;
    makeOwned(o, 7, 0, std::u16string(c.text) + u"\n");
    SendMessageW(o.mle, textwin::MLE_SETSESSION, 1, 0);
    switch (c.clipboard) {
      case 0: clip(0, ""); break;
      case 1: clip(FormatKALOObj, "any object"); break;
      case 2: clip(FormatKALOWorkspace, selection("/tmp/ws", {"foo"})); break;
      case 3: clip(FormatKALOWorkspace, selection("/tmp/ws", {"foo", "goo"})); break;
      default: clip(FormatKALOTransfer, selection("/tmp/tf", {"foo"})); break;
    }
    HMENU whole{};
    POINT p{o.m->textRect.left + 2, o.m->textRect.top + o.m->lineHeight / 2};
    HMENU menu = o.m->ContextMenu(p, &whole);
    ASSERT_TRUE(IsMenu(menu));
    EXPECT_EQ(states(menu, kClipItems), c.clipItems) << narrow(c.text) << " " << c.clipboard;
    EXPECT_EQ(states(menu, kNameItems), c.nameItems) << narrow(c.text) << " " << c.clipboard;
    // The separator before the clipboard's items goes with them.
    const int n = GetMenuItemCount(menu);
    const UINT last = GetMenuState(menu, UINT(n - 1), MF_BYPOSITION);
    EXPECT_FALSE(!(last & MF_POPUP) && (last & MF_SEPARATOR));
    DestroyMenu(whole);
  }
  clip(0, "");
}

TEST(MleContextMenu, AnEditorsItemsFollowItsKindAndTheLine) {
  struct Case {
    intptr_t cls;
    const char16_t* text;
    int32_t line;
    const char* nameItems;  // 2380 2330 2350 2290 2300 2310 2320 2451 2459 2360 2370
    const char16_t* localize;
  } const cases[] = {
      {3, u"r←f x;t\nr←x+t", 1, "eeeeeeeeeee", u"&Localize"},
      {3, u"r←f x;t\n⎕FX x", 1, "gggggggggge", u""},  // a system name that cannot be local
      {3, u"r←f x;t\n⎕IO←0", 1, "gggggggggee", u""},
      {3, u"r←f x;t\nr←x", 0, "eeeeeeeeeee", u"Unlocalize"},  // the header with locals
      {3, u"r←f x\nr←x", 0, "eeeeeeeee--", u""},              // the header without
      {2, u"1 2 3\nabc", 1, "eeeeeeeee--", u""},              // a variable: no localizing
      {0, u"abc\ndef", 1, "e-eeeeeee--", u""},                // a new object: no find either
  };
  for (const Case& c : cases) {
    Owned o;
    makeOwned(o, 1, c.cls, c.text);
    HMENU whole{};
    POINT p{o.m->textRect.left + 2, o.m->textRect.top + c.line * o.m->lineHeight + o.m->lineHeight / 2};
    HMENU menu = o.m->ContextMenu(p, &whole);
    ASSERT_TRUE(IsMenu(menu));
    EXPECT_EQ(states(menu, kClipItems), "-------");
    EXPECT_EQ(states(menu, kNameItems), c.nameItems) << narrow(c.text);
    if (*c.localize) {
      EXPECT_EQ(title(menu, 2360), c.localize);
    }
    DestroyMenu(whole);
  }
}

TEST(MleContextMenu, TheGuttersMenuStopsOrTracesTheLineUnderThePoint) {
  for (int32_t line : {0, 2}) {
    for (bool marked : {false, true}) {
      Owned o;
      makeOwned(o, 1, 3, u"r←f x\nr←x\nr←r+1\n");
      o.m->partialMarking = false;
      if (marked) o.m->SetLineMark(1, 1);
      HMENU whole{};
      POINT p{o.m->gutterRect.right - 2, o.m->textRect.top + line * o.m->lineHeight + o.m->lineHeight / 2};
      HMENU menu = o.m->ContextMenu(p, &whole);
      ASSERT_TRUE(IsMenu(menu));
      EXPECT_EQ(o.m->menuLine, line);
      EXPECT_EQ(title(menu, 1414), u"Trace this line");
      EXPECT_EQ(title(menu, 1415), u"Stop this line");
      EXPECT_EQ(states(menu, {1414, 1415, 1402, 1408}), line == 0 ? "gg--" : "ee--");
      EXPECT_EQ(states(menu, {1413, 1407}), marked ? "ee" : "gg");
      DestroyMenu(whole);
    }
  }
  // A variable's editor has no gutter menu.
  Owned o;
  makeOwned(o, 1, 2, u"1 2 3\n");
  HMENU whole{};
  EXPECT_FALSE(IsMenu(o.m->ContextMenu({o.m->gutterRect.right - 2, o.m->textRect.top + 2}, &whole)));
  if (IsMenu(whole)) DestroyMenu(whole);
}

namespace {
std::function<void()> pending;
void later(int ms, std::function<void()> fn) {
  pending = std::move(fn);
  SetTimer(HWND{}, 0, UINT(ms), [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(HWND{}, id);
    auto f = std::move(pending);
    pending = nullptr;
    if (f) f();
  });
}
}  // namespace

TEST(MleContextMenu, AChosenCommandReachesTheOwnerAndTheWindow) {
  Owned o;
  makeOwned(o, 7, 0, u"foo 1 2\nbar\n");
  SendMessageW(o.mle, textwin::MLE_SETSESSION, 1, 0);
  clip(0, "");
  POINT s{o.m->textRect.left + 2, o.m->textRect.top + o.m->lineHeight / 2};
  ClientToScreen(o.mle, &s);
  // Select All, through the owner, which passes it on to the window.
  later(20, [] { kalo::wl::choosePopupItem(1590); });
  SendMessageW(o.mle, WM_CONTEXTMENU, WPARAM(uint32_t(o.mle)), MAKELPARAM(s.x, s.y));
  EXPECT_EQ(commands, std::vector<UINT>{1590});
  EXPECT_EQ(narrow(o.m->MarkedText()), "foo 1 2\r\nbar\r\n");
  // A breakpoint command on the name under the point comes back to the owner as MLE_ENTER.
  commands.clear();
  later(20, [] { kalo::wl::choosePopupItem(2451); });
  SendMessageW(o.mle, WM_CONTEXTMENU, WPARAM(uint32_t(o.mle)), MAKELPARAM(s.x, s.y));
  EXPECT_EQ(commands, std::vector<UINT>{2451});
  ASSERT_EQ(enters.size(), 1u);
  EXPECT_EQ(enters[0], (std::pair<WPARAM, LPARAM>{2, 2451}));
  // From the keyboard the menu is for the name at the caret.
  enters.clear();
  fill(o.mle, u"      F\n");
  o.m->SetCaret({6, 0});
  later(20, [] { kalo::wl::choosePopupItem(2455); });
  SendMessageW(o.mle, WM_CONTEXTMENU, WPARAM(uint32_t(o.mle)), -1);
  ASSERT_EQ(enters.size(), 1u);
  EXPECT_EQ(enters[0], (std::pair<WPARAM, LPARAM>{2, 2455}));
}
