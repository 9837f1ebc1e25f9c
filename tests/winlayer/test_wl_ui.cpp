// Menus, dialogs, message boxes, hooks and the standard controls on the headless backend: a
// menu command reaching the window procedure, modal loops ending with their result (also a loop
// nested in one that wakes on a kernel event), the dialog keyboard interface, hook chains, what
// the controls do, and a golden image of a dialog full of controls.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kalo/winlayer.h"
#include "plat_kobj.h"
#include "wl_dlgtemplate.h"
#include "wl_test_kit.h"

namespace {

// A DLGTEMPLATE block, built as the programs build theirs.
using Tmpl = kalo::wl::DialogTemplate;
// These are the predefined class numbers that a dialog template item may carry in place of a class
// name. The one item below that passes a string instead is the one meant to fail, with a class
// that is not registered.
enum : unsigned { kButton = 0x80, kEdit = 0x81, kStatic = 0x82, kList = 0x83, kScroll = 0x84, kCombo = 0x85 };

const WCHAR* kRecorder = u"Test Recorder Class";
// Shared by the tests: recorder() empties it, so a test sees what arrived since its last
// recorder() call or its own clear().
std::vector<std::pair<UINT, WPARAM>> seen;  // messages the recorder window got

LRESULT recorderProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // Narrow on purpose: tests compare the vector exactly or look at its first entry, so paint, size
  // and focus messages must not get in. Recorded messages still go on to DefWindowProcW.
  if (m == WM_COMMAND || m == WM_INITMENU || m == WM_INITMENUPOPUP || (m >= WM_APP && m < WM_APP + 16))
    seen.emplace_back(m, wp);
  return DefWindowProcW(w, m, wp, lp);
}

HWND recorder(uintptr_t menu = 0) {
  // The class is registered once per process, in the initialiser of a static, because registering
  // the same name a second time would fail and every test that wants a recorder comes through
  // here.
  static bool reg = [] {
    WNDCLASSEXW wc{sizeof wc, 0,         recorderProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1),
                   nullptr,   kRecorder, nullptr};
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(reg);
  // Cleared before the window is created, so that nothing left by an earlier test is counted; the
  // pumpAll() below then drains what creation and showing left in the queue.
  seen.clear();
  HWND w =
      CreateWindowExW(0, kRecorder, u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 100, HWND{}, menu, nullptr, nullptr);
  pumpAll();
  return w;
}

// Returns the ids in order of arrival. The id is the low word of wParam; the high word tells where
// the command came from and is dropped.
std::vector<UINT> commands() {
  std::vector<UINT> ids;
  for (auto& [m, wp] : seen)
    if (m == WM_COMMAND) ids.push_back(LOWORD(wp));
  return ids;
}

// Press and release are queued together. The character goes with the press; 0 means a key that
// types nothing, such as an arrow or Escape.
void key(UINT vk, char32_t ch = 0) {
  kalo::wl::injectKey(true, vk, 0, ch);
  kalo::wl::injectKey(false, vk, 0, 0);
}

// Runs fn once, from the message loop of whoever is running one, after ms.
std::function<void()> pending;
// Meant for calls that block in a modal loop: schedule the input first, then make the call, and
// its loop dispatches the timer. There is one slot, so a second later() before the first has fired
// replaces the first function.
void later(int ms, std::function<void()> fn) {
  pending = std::move(fn);
  SetTimer(HWND{}, 0, UINT(ms), [](HWND, UINT, UINT_PTR id, DWORD) {
    // A timer repeats until it is killed. It is killed before f runs because f may pump messages
    // itself, and the timer could then fire again inside it.
    KillTimer(HWND{}, id);
    auto f = std::move(pending);
    // A moved-from std::function has no specified value, so the slot is emptied by hand before f
    // runs. This lets f schedule another function through later() without it being overwritten
    // afterwards.
    pending = nullptr;
    if (f) f();
  });
}

TEST(Menus, ACommandReachesTheWindowProcedureOnlyWhileItsItemIsEnabled) {
  HMENU bar = CreateMenu(), file = CreatePopupMenu();
  ASSERT_TRUE(AppendMenuW(file, MF_STRING, 101, u"&Open"));
  ASSERT_TRUE(AppendMenuW(file, MF_SEPARATOR, 0, nullptr));
  ASSERT_TRUE(AppendMenuW(file, MF_STRING | MF_GRAYED, 102, u"&Save"));
  // With MF_POPUP the id argument carries the handle of the submenu. Menu handles are narrowed to
  // 32 bits first and then widened, the same form that WM_INITMENUPOPUP is compared with below.
  ASSERT_TRUE(AppendMenuW(bar, MF_POPUP, UINT_PTR(uint32_t(file)), u"&File"));
  ASSERT_TRUE(AppendMenuW(bar, MF_STRING, 103, u"&Help"));
  HWND w = recorder(uintptr_t(uint32_t(bar)));
  EXPECT_EQ(GetMenu(w), bar);

  EXPECT_TRUE(kalo::wl::chooseMenuItem(w, 101));
  pumpAll();
  EXPECT_EQ(commands(), std::vector<UINT>{101});
  bool popupInit = false;
  // Choosing Open must also announce the File popup first-hand to the window, with the popup's
  // handle in wParam, as programs use that message to update their items.
  for (auto& [m, wp] : seen) popupInit |= m == WM_INITMENUPOPUP && wp == WPARAM(uint32_t(file));
  EXPECT_TRUE(popupInit);

  seen.clear();
  EXPECT_FALSE(kalo::wl::chooseMenuItem(w, 102));  // grayed
  EXPECT_FALSE(kalo::wl::chooseMenuItem(w, 999));  // missing
  pumpAll();
  EXPECT_TRUE(commands().empty());
  // The return value is the state before the call, hence MF_GRAYED. The search starts at the bar
  // yet finds 102 inside File, since lookup by command goes down into submenus.
  EXPECT_EQ(EnableMenuItem(bar, 102, MF_ENABLED), BOOL(MF_GRAYED));
  EXPECT_TRUE(kalo::wl::chooseMenuItem(w, 102));
  EXPECT_TRUE(kalo::wl::chooseMenuItem(w, 103));
  pumpAll();
  EXPECT_EQ(commands(), (std::vector<UINT>{102, 103}));

  // Check marks report the state before, through submenus and by position.
  EXPECT_EQ(CheckMenuItem(bar, 101, MF_BYCOMMAND | MF_CHECKED), DWORD(MF_UNCHECKED));
  // The same call again now returns MF_CHECKED, which shows that the first one took effect.
  EXPECT_EQ(CheckMenuItem(bar, 101, MF_BYCOMMAND | MF_CHECKED), DWORD(MF_CHECKED));
  EXPECT_TRUE(GetMenuState(bar, 101, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_EQ(CheckMenuItem(file, 0, MF_BYPOSITION | MF_UNCHECKED), DWORD(MF_CHECKED));
  EXPECT_EQ(CheckMenuItem(bar, 999, MF_CHECKED), DWORD(-1));
  // For an item that opens a submenu the state holds the flags in the low byte and the number of
  // subitems in the next one. File has Open, the separator and Save, so the count is 3 and the
  // value is MF_POPUP plus 0x300.
  EXPECT_EQ(GetMenuState(bar, 0, MF_BYPOSITION), UINT(MF_POPUP | (3 << 8)));
  EXPECT_EQ(GetMenuItemCount(bar), 2);
  EXPECT_EQ(GetSubMenu(bar, 0), file);
  EXPECT_EQ(GetMenuItemID(file, 2), 102u);
  // An item that opens a submenu has no command id, which is reported as -1.
  EXPECT_EQ(GetMenuItemID(bar, 0), UINT(-1));
  WCHAR buf[16];
  // The length counts the ampersand: "&Help" is 5 characters, without the terminating null.
  EXPECT_EQ(GetMenuStringW(bar, 103, buf, 16, MF_BYCOMMAND), 5);
  EXPECT_EQ(std::u16string(buf), u"&Help");

  // The bar is expected to outlive its window here: DestroyMenu still has to succeed after
  // DestroyWindow. Tests with a menu therefore destroy both, window first.
  DestroyWindow(w);
  EXPECT_TRUE(DestroyMenu(bar));
  EXPECT_FALSE(IsMenu(file));  // submenus go with their menu
}

TEST(Menus, APopupIsTrackedUntilAnItemIsChosenOrItIsCancelled) {
  HMENU pop = CreatePopupMenu();
  AppendMenuW(pop, MF_STRING, 201, u"One");
  AppendMenuW(pop, MF_STRING | MF_DISABLED, 202, u"Two");
  HWND w = recorder();
  EXPECT_FALSE(kalo::wl::choosePopupItem(201));  // nothing tracked yet

  later(20, [] { kalo::wl::choosePopupItem(201); });
  // TrackPopupMenu does not return until the menu closes, so the choice is scheduled beforehand.
  // With TPM_RETURNCMD the result is the chosen id, and 0 stands for no choice.
  EXPECT_EQ(TrackPopupMenu(pop, TPM_RETURNCMD, 10, 10, 0, w, nullptr), 201);
  later(20, [] { kalo::wl::choosePopupItem(202); });  // disabled: as good as cancelled
  EXPECT_EQ(TrackPopupMenu(pop, TPM_RETURNCMD, 10, 10, 0, w, nullptr), 0);
  later(20, [] { key(VK_ESCAPE); });
  EXPECT_EQ(TrackPopupMenu(pop, TPM_RETURNCMD, 10, 10, 0, w, nullptr), 0);

  seen.clear();
  later(20, [] { kalo::wl::choosePopupItem(201); });
  // Without TPM_RETURNCMD the result just says that tracking worked, and the choice arrives as
  // WM_COMMAND at the owner; hence the pump before commands() is read.
  EXPECT_TRUE(TrackPopupMenu(pop, TPM_LEFTALIGN, 10, 10, 0, w, nullptr));
  pumpAll();
  EXPECT_EQ(commands(), std::vector<UINT>{201});
  DestroyWindow(w);
  DestroyMenu(pop);
}

// ---- Dialogs ----------------------------------------------------------------------------------
struct DialogRun {
  std::u16string text;
  // Starts as true, the opposite of what the test expects, so the test fails if askProc never gets
  // to write it.
  bool ownerEnabledInside = true;
  HWND dlg{};
  HWND owner{};
};
// A dialog procedure is a plain function without captures, so askProc and the test exchange their
// data through this global. Set run.owner before the dialog is started, since askProc queries it.
DialogRun run;

INT_PTR askProc(HWND d, UINT m, WPARAM wp, LPARAM) {
  if (m == WM_INITDIALOG) {
    run.dlg = d;
    // TRUE leaves the initial focus to the dialog manager, which gives it to the first tab stop,
    // here the edit. The typing tests depend on that.
    return TRUE;
  }
  if (m == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
    WCHAR buf[32];
    GetDlgItemTextW(d, 10, buf, 32);
    run.text = buf;
    run.ownerEnabledInside = IsWindowEnabled(run.owner);
    // OK ends with 42 rather than IDOK, so that a test can tell the value given to EndDialog from
    // a button id that merely leaked through.
    EndDialog(d, LOWORD(wp) == IDOK ? 42 : IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

Tmpl askTemplate() {
  // The 4 is the number of items that follow and must be kept in step with them; 160 by 60 is the
  // size in dialog units. The order of the items is also the tab order: edit, OK, Cancel.
  Tmpl t(WS_POPUP | WS_CAPTION, u"Ask", 4, 160, 60);
  t.item(SS_LEFT, 4, 6, 30, 10, -1, kStatic, u"&Name:");
  t.item(WS_TABSTOP | WS_BORDER, 36, 4, 100, 12, 10, kEdit, u"");
  t.item(WS_TABSTOP | BS_DEFPUSHBUTTON, 36, 40, 50, 14, IDOK, kButton, u"OK");
  t.item(WS_TABSTOP, 90, 40, 50, 14, IDCANCEL, kButton, u"Cancel");
  return t;
}

// A window with a menu bar "File Edit": File holds Open (101), a greyed Save (102), a separator,
// Exit (103) and the submenu More with Deep (104); Edit holds Copy (201).
HWND withMenuBar() {
  HMENU file = CreatePopupMenu(), edit = CreatePopupMenu(), bar = CreateMenu(), more = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, 101, u"&Open");
  AppendMenuW(file, MF_STRING | MF_GRAYED, 102, u"&Save");
  AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(file, MF_STRING, 103, u"E&xit");
  AppendMenuW(more, MF_STRING, 104, u"&Deep");
  // More is attached to File by handle after it has been filled, and File and Edit go to the bar
  // in the same way. Destroying the bar then destroys the whole tree.
  AppendMenuW(file, MF_POPUP, UINT_PTR(uint32_t(more)), u"&More");
  AppendMenuW(edit, MF_STRING, 201, u"&Copy");
  AppendMenuW(bar, MF_POPUP, UINT_PTR(uint32_t(file)), u"&File");
  AppendMenuW(bar, MF_POPUP, UINT_PTR(uint32_t(edit)), u"&Edit");
  return recorder(uint32_t(bar));
}

// The point is in screen coordinates. Windows made by recorder() sit at 0,0 without a frame, so
// there it equals an offset from the window's corner.
void click(POINT at) {
  kalo::wl::injectMouse(WM_LBUTTONDOWN, at.x, at.y, MK_LBUTTON);
  kalo::wl::injectMouse(WM_LBUTTONUP, at.x, at.y, 0);
}

TEST(MenuBar, TheBarTakesItsHeightFromTheClientArea) {
  HWND w = withMenuBar();
  RECT c;
  GetClientRect(w, &c);
  // The window is 100 high and has no caption or border, so the bar is all that is taken away from
  // the client area.
  EXPECT_EQ(c.bottom, 100 - GetSystemMetrics(SM_CYMENU));
  EXPECT_EQ(c.right, 200);
  POINT o{0, 0};
  ClientToScreen(w, &o);
  EXPECT_EQ(o.y, GetSystemMetrics(SM_CYMENU));
  // Taking the menu away gives the height back.
  HMENU bar = GetMenu(w);
  // SetMenu detaches the bar without destroying it, which is why its handle was fetched first and
  // is destroyed by hand below.
  SetMenu(w, HMENU{});
  GetClientRect(w, &c);
  EXPECT_EQ(c.bottom, 100);
  DestroyMenu(bar);
  DestroyWindow(w);
}

// Presses and keys are all queued first: the bar's own loop then reads them in order.
TEST(MenuBar, ClicksAndKeysChooseOnlyEnabledItems) {
  const int bar = GetSystemMetrics(SM_CYMENU);
  // The middle of row r of the dropped menu, taking each row to be as high as the bar. With a bar
  // of 20, row(1) is at y = 20 + 20 + 10 = 50, on Save. The separator is not accounted for here;
  // the hover case for More adds its 9 pixels itself.
  auto row = [&](int r) { return POINT{20, bar + r * bar + bar / 2}; };
  POINT file{10, bar / 2};
  struct Case {
    const char* what;
    std::function<void()> input;
    std::vector<UINT> commands;
  } cases[] = {
      {"click File, click Open", [&] { click(file), click(row(0)); }, {101}},
      {"click File, click the greyed Save", [&] { click(file), click(row(1)); }, {}},
      {"click File, the separator keeps it open, then Exit", [&] { click(file), click(row(2)), click(row(3)); }, {103}},
      {"click File, Escape", [&] { click(file), key(VK_ESCAPE); }, {}},
      {"click File, click outside",
       [&] {
         // This point lies inside the window but off the bar and off the dropped menu, so the
         // press must close the menu without a command.
         click(file), click(POINT{190, 90});
       },
       {}},
      {"click File, Down Down Enter skips nothing greyed",
       [&] { click(file), key(VK_DOWN), key(VK_DOWN), key(VK_RETURN); },
       {}},
      {"click File, Down Down Down Enter passes the separator",
       [&] { click(file), key(VK_DOWN), key(VK_DOWN), key(VK_DOWN), key(VK_RETURN); },
       {103}},
      {"click File, Right, Down, Enter", [&] { click(file), key(VK_RIGHT), key(VK_DOWN), key(VK_RETURN); }, {201}},
      {"click File, mnemonic x", [&] { click(file), key('X', U'x'); }, {103}},
      {"F10, Down, Enter",
       [&] {
         // F10 and Alt+letter need the fifth argument of injectKey, which key() does not pass, so
         // they are injected directly. F10 leaves File dropped with nothing selected, so a single
         // Down lands on Open.
         kalo::wl::injectKey(true, VK_F10, 0, 0, true), kalo::wl::injectKey(false, VK_F10, 0, 0, true), key(VK_DOWN),
             key(VK_RETURN);
       },
       {101}},
      {"Alt+E, c",
       [&] {
         // Alt+E drops Edit by the mnemonic of its title; the plain c that follows is then looked
         // up among the items of Edit and chooses Copy.
         kalo::wl::injectKey(true, 'E', 0, U'e', true), kalo::wl::injectKey(false, 'E', 0, 0, true), key('C', U'c');
       },
       {201}},
      {"click File, Up, Right into More, Enter",
       [&] { click(file), key(VK_UP), key(VK_RIGHT), key(VK_RETURN); },
       {104}},
      {"F10, mnemonics m and d",
       [&] {
         // No title on the bar has the mnemonic m, so this case also proves that F10 has dropped
         // File: m opens its submenu More, and d then chooses Deep inside it.
         kalo::wl::injectKey(true, VK_F10, 0, 0, true), kalo::wl::injectKey(false, VK_F10, 0, 0, true), key('M', U'm'),
             key('D', U'd');
       },
       {104}},
      {"click File, into More and back, Left to Edit, Down, Enter",
       [&] { click(file), key(VK_UP), key(VK_RIGHT), key(VK_LEFT), key(VK_LEFT), key(VK_DOWN), key(VK_RETURN); },
       {201}},
      {"click File, move onto Edit on the bar, Down, Enter",
       [&] { click(file), kalo::wl::injectMouse(WM_MOUSEMOVE, 60, bar / 2, 0), key(VK_DOWN), key(VK_RETURN); },
       {201}},
      // More's row lies three rows and the 9-pixel separator down.
      {"click File, hover More, Down into it, Enter",
       [&] { click(file), kalo::wl::injectMouse(WM_MOUSEMOVE, 20, row(3).y + 9, 0), key(VK_DOWN), key(VK_RETURN); },
       {104}},
  };
  // Each case gets its own window and menu, so that an open popup or a selection from one case
  // cannot change the next.
  for (auto& c : cases) {
    HWND w = withMenuBar();
    // Injected keys go to the window with the focus, so w must have it before the input is queued.
    SetFocus(w);
    pumpAll();
    // Cleared after the pump, so that what follows comes from this case's input alone.
    seen.clear();
    c.input();
    pumpAll();
    pumpAll();
    EXPECT_EQ(commands(), c.commands) << c.what;
    ASSERT_FALSE(seen.empty()) << c.what << ": no WM_INITMENU";
    // WM_INITMENU must come before everything else recorded, and also in the cases that choose
    // nothing. The ASSERT above keeps front() from being called on an empty vector.
    EXPECT_EQ(seen.front().first, UINT(WM_INITMENU)) << c.what;
    // The handle has to be fetched while the window still exists, because the menu is destroyed
    // after it.
    HMENU m = GetMenu(w);
    DestroyWindow(w);
    DestroyMenu(m);
  }
}

TEST(MenuBar, AWindowWithAMenuBarAndAStatusBarLooksAsItShould) {
  HWND w = withMenuBar();
  // Position 1 on the bar is Edit, so the golden image also covers a greyed title.
  EnableMenuItem(GetMenu(w), 1, MF_BYPOSITION | MF_GRAYED);
  kalo::wl::registerStandardControls();
  HWND sb = CreateWindowExW(0, STATUSCLASSNAMEW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, w, 7, nullptr, nullptr);
  int edges[] = {120, -1};
  // The first argument is the number of parts. Each value is the right edge of a part, and -1 runs
  // the last one to the end of the bar.
  SendMessageW(sb, SB_SETPARTS, 2, LPARAM(edges));
  SendMessageW(sb, SB_SETTEXTW, 0, LPARAM(u"Ready"));
  SendMessageW(sb, SB_SETTEXTW, 1, LPARAM(u"Ln 1"));
  InvalidateRect(w, nullptr, TRUE);
  pumpAll();
  expectGolden(w, "menubar");
  HMENU m = GetMenu(w);
  DestroyWindow(w);
  DestroyMenu(m);
}

TEST(Dialogs, AModalLoopEndsWithItsResultAndGivesTheOwnerBack) {
  run = {};
  run.owner = recorder();
  Tmpl t = askTemplate();
  // Typed text goes to the edit (the first tab stop has the focus); Enter is the default button.
  later(20, [] {
    key('H', U'h');
    key('I', U'i');
    key(VK_RETURN, U'\r');
  });
  // The h and i go into the edit, then Enter presses OK, the default button, and askProc turns
  // that into 42. The keys are queued in one go and read in order by the dialog's loop.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), run.owner, askProc, 0), 42);
  EXPECT_EQ(run.text, u"hi");
  // The owner must be disabled while the dialog runs and enabled again once it has returned, at
  // which point the dialog window itself is gone.
  EXPECT_FALSE(run.ownerEnabledInside);
  EXPECT_TRUE(IsWindowEnabled(run.owner));
  EXPECT_FALSE(IsWindow(run.dlg));

  // Escape is Cancel; Tab moves on from the edit, so Enter presses the focused button.
  later(20, [] { key(VK_ESCAPE); });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), run.owner, askProc, 0), IDCANCEL);
  // Two tabs lead from the edit over OK to Cancel. If Enter took the default button instead of the
  // focused one, the result would be 42.
  later(20, [] {
    key(VK_TAB);
    key(VK_TAB);
    key(VK_RETURN, U'\r');
  });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), run.owner, askProc, 0), IDCANCEL);
  DestroyWindow(run.owner);
}

TEST(Dialogs, ADialogEndedWhileStartingIsNeverShownAndANamedTemplateIsFound) {
  Tmpl t = askTemplate();
  auto endAtOnce = [](HWND d, UINT m, WPARAM, LPARAM) -> INT_PTR {
    if (m == WM_INITDIALOG) {
      EndDialog(d, 7);
      return TRUE;
    }
    // This is the check for "never shown": a dialog ended during WM_INITDIALOG must return its
    // result without getting WM_SHOWWINDOW.
    if (m == WM_SHOWWINDOW) ADD_FAILURE() << "shown";
    return FALSE;
  };
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), HWND{}, endAtOnce, 0), 7);
  // The template is registered under a wide name and looked up below through the ANSI call, so the
  // name has to be converted on the way.
  kalo::wl::addDialogResource(nullptr, u"ASK", t.b.data(), t.b.size());
  EXPECT_EQ(DialogBoxParamA(nullptr, "ASK", HWND{}, endAtOnce, 0), 7);
  // DialogBoxParam reports a template that is not found as -1, while CreateDialogIndirectParam
  // below reports failure as a null window.
  EXPECT_EQ(DialogBoxParamW(nullptr, u"NONE", HWND{}, endAtOnce, 0), -1);
  // A template naming a class nobody registered fails the dialog.
  Tmpl bad(WS_POPUP, u"", 1, 50, 20);
  bad.item(0, 0, 0, 10, 10, 1, u"NoSuchClass");
  EXPECT_EQ(CreateDialogIndirectParamW(nullptr, bad.get(), HWND{}, endAtOnce, 0), HWND{});
}

// A handler inside a modal dialog runs its own loop over a kernel event and messages; the
// event set by a partner thread ends that inner loop, and then the dialog.
TEST(Dialogs, ANestedLoopWakesOnAKernelEvent) {
  // The process id in the namespace keeps test processes that run at the same time from meeting in
  // the same named event. It must be set before the event is created.
  setenv("KALO_SVP_NAMESPACE", ("wl" + std::to_string(getpid()) + "nested").c_str(), 1);
  auto* obj = new plat::EventObject;
  ASSERT_EQ(obj->ev.create("svev", false, false), 0);
  static uint32_t token;
  token = plat::handle_add(obj);
  // These are static so that proc, which must have no captures to serve as a dialog procedure, can
  // reach them. They are assigned apart from the declaration because a static initialiser runs
  // once, and a repeated run of the test needs fresh values.
  static HANDLE wait;
  wait = kalo::wl::kernelEventHandle(token);
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(kalo::wl::kernelEventHandle(token + 1000), nullptr);
  static int messagesMeanwhile;
  messagesMeanwhile = 0;
  auto proc = [](HWND d, UINT m, WPARAM, LPARAM) -> INT_PTR {
    if (m == WM_INITDIALOG) {
      // Posted, not handled here, so that the inner loop starts from the running modal loop and
      // not from within the creation of the dialog.
      PostMessageW(d, WM_APP, 0, 0);
      return TRUE;
    }
    if (m == WM_APP) {
      // The partner opens the event by name and does not touch obj, so the wake has to travel
      // through the named object. The 150 ms pause leaves room for several of the 20 ms timer
      // ticks to be counted first.
      std::thread partner([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        plat::NamedEvent e;
        if (e.open("svev") == 0) e.set();
      });
      SetTimer(d, 1, 20, nullptr);  // messages keep flowing in the inner loop
      DWORD r;
      for (;;) {
        // With one handle, WAIT_OBJECT_0 means the event and WAIT_OBJECT_0 + 1 means messages are
        // waiting. A timeout after 10 seconds also leaves the loop, so a lost wake fails the test
        // instead of hanging it.
        r = MsgWaitForMultipleObjects(1, &wait, FALSE, 10000, QS_ALLINPUT);
        if (r != WAIT_OBJECT_0 + 1) break;
        MSG msg;
        // The queue is emptied before waiting again, because the wait reports new input; a message
        // that was already noticed and left behind might not wake it.
        while (PeekMessageW(&msg, HWND{}, 0, 0, PM_REMOVE)) {
          if (msg.message == WM_TIMER) ++messagesMeanwhile;
          DispatchMessageW(&msg);
        }
      }
      // Joined before the scope ends, since destroying a std::thread that is still joinable
      // terminates the process.
      partner.join();
      KillTimer(d, 1);
      // 5 is returned when the event ended the loop and -5 for a timeout or an error, so the test
      // can tell the two apart by the dialog's result.
      EndDialog(d, r == WAIT_OBJECT_0 ? 5 : -5);
      return TRUE;
    }
    return FALSE;
  };
  Tmpl t = askTemplate();
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), HWND{}, proc, 0), 5);
  EXPECT_GT(messagesMeanwhile, 0);
  EXPECT_EQ(obj->ev.wait(0), plat::kWaitTimeout);  // the wake took the auto-reset event
  // Set again from this thread: the same wait must also work outside a dialog, on an event that is
  // signalled before the wait begins.
  obj->ev.set();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &wait, FALSE, 1000, QS_ALLINPUT), WAIT_OBJECT_0);
  CloseHandle(wait);
  plat::handle_close(token);
  plat::shm_remove_prefix(plat::kobj_prefix());
  // Removed so that later tests in this process do not inherit the namespace.
  unsetenv("KALO_SVP_NAMESPACE");
}

// Keys reach the window that has the focus when they are injected: each is handled through the
// dialog before the next goes in.
void press(HWND dlg, UINT vk, char32_t ch = 0) {
  key(vk, ch);
  MSG m;
  // Runs until the queue is empty. IsDialogMessageW gets each message first, as Tab, Enter and
  // Escape are handled there; what it does not take is translated and dispatched in the usual way.
  while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE))
    if (!IsDialogMessageW(dlg, &m)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
}

std::u16string listItem(HWND dlg, int id, int index) {
  // Zeroed, so an index that is out of range gives an empty string. LB_GETTEXT takes no buffer
  // size, so items must be shorter than 64 characters.
  WCHAR buf[64] = {};
  SendDlgItemMessageW(dlg, id, LB_GETTEXT, WPARAM(index), LPARAM(buf));
  return buf;
}

// The chooser opens on the caller's font; keys move through the family, style and size lists;
// OK writes the record and Cancel leaves it alone.
TEST(Dialogs, TheFontChooserWritesTheChosenFontOnOkOnly) {
  LOGFONTW lf{};
  lf.lfHeight = -13;  // 10 points at 96 dpi
  lf.lfWeight = FW_NORMAL;
  std::u16string face = u"DejaVu Sans";
  // Copied without a terminator; the record was zeroed above, so the rest of the array ends the
  // name.
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  CHOOSEFONTW cf{};
  cf.lStructSize = sizeof cf;
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT;
  static std::u16string next, seenFace, seenStyle, seenSize;
  later(20, [] {
    HWND d = GetActiveWindow();
    // Despite the cmb ids, the chooser's family, style and size controls are list boxes here, so
    // they are read with LB_ messages.
    int at = int(SendDlgItemMessageW(d, cmb1, LB_GETCURSEL, 0, 0));
    seenFace = listItem(d, cmb1, at);
    seenStyle = listItem(d, cmb2, int(SendDlgItemMessageW(d, cmb2, LB_GETCURSEL, 0, 0)));
    seenSize = listItem(d, cmb3, int(SendDlgItemMessageW(d, cmb3, LB_GETCURSEL, 0, 0)));
    // Read before any key is pressed: the family after the current one is what one Down must
    // select, so the test does not depend on which fonts are installed, as long as one follows.
    next = listItem(d, cmb1, at + 1);
    pumpAll();
    expectGolden(d, "fontchooser");
    press(d, VK_DOWN);  // the family list has the focus first
    press(d, VK_TAB);
    // End goes to the last style, which accounts for both the bold weight and the italic flag
    // checked below.
    press(d, VK_END);  // Bold Italic
    press(d, VK_TAB);
    press(d, VK_DOWN);
    press(d, VK_DOWN);  // 10 → 11 → 12
    press(d, VK_RETURN, U'\r');
  });
  ASSERT_TRUE(ChooseFontW(&cf));
  EXPECT_EQ(seenFace, u"DejaVu Sans");
  EXPECT_EQ(seenStyle, u"Regular");
  EXPECT_EQ(seenSize, u"10");
  EXPECT_EQ(std::u16string(lf.lfFaceName), next);
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  EXPECT_EQ(lf.lfItalic, 1);
  // 12 points at 96 dpi are 12 * 96 / 72 = 16 pixels; the minus sign marks a character height.
  // iPointSize counts tenths of a point, hence 120.
  EXPECT_EQ(lf.lfHeight, -16);
  EXPECT_EQ(cf.iPointSize, 120);

  LOGFONTW before = lf;
  later(20, [] {
    HWND d = GetActiveWindow();
    // Home moves the selection off the family chosen before, which was at least second in the
    // list, so there is a real change for Escape to discard.
    press(d, VK_HOME);
    press(d, VK_ESCAPE);
  });
  EXPECT_FALSE(ChooseFontW(&cf));
  EXPECT_EQ(std::memcmp(&before, &lf, sizeof lf), 0);
  cf.lStructSize = 4;  // a record of another size is refused before anything is shown
  EXPECT_FALSE(ChooseFontW(&cf));
}

// Each row gives the box type, the keys and the expected result. Escape gives IDCANCEL where there
// is a Cancel button and IDOK in a box with OK alone. In a Yes/No box it does nothing, so that row
// adds Enter to end the box.
TEST(MessageBoxes, KeysChooseTheButtonsAsInWin32) {
  struct Case {
    UINT type;
    std::vector<std::pair<UINT, char32_t>> keys;
    int result;
  } const cases[] = {
      {MB_YESNO, {{VK_RETURN, U'\r'}}, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, {{VK_RETURN, U'\r'}}, IDNO},
      {MB_YESNO, {{VK_TAB, 0}, {VK_RETURN, U'\r'}}, IDNO},
      {MB_YESNO, {{'N', U'n'}}, IDNO},                          // mnemonic
      {MB_YESNO, {{VK_ESCAPE, 0}, {VK_RETURN, U'\r'}}, IDYES},  // no Cancel: Escape does nothing
      {MB_OK, {{VK_ESCAPE, 0}}, IDOK},
      {MB_OKCANCEL, {{VK_ESCAPE, 0}}, IDCANCEL},
      {MB_YESNOCANCEL | MB_ICONQUESTION, {{VK_ESCAPE, 0}}, IDCANCEL},
  };
  HWND owner = recorder();
  for (const auto& c : cases) {
    // c can be captured by reference because the function runs inside the MessageBoxW call below,
    // while the loop variable still exists.
    later(20, [&c] {
      for (auto [vk, ch] : c.keys) key(vk, ch);
    });
    EXPECT_EQ(MessageBoxW(owner, u"Save the changes?", u"Question", c.type), c.result) << "type " << c.type;
    EXPECT_TRUE(IsWindowEnabled(owner));
  }
  DestroyWindow(owner);
}

// Any text is the box's text: one starting with U+FFFF (which a dialog template takes for a
// resource number) too.
TEST(MessageBoxes, TheTextIsShownAsGiven) {
  HWND owner = recorder();
  for (const std::u16string& text :
       {std::u16string(u"\uFFFF\u0416 text"), std::u16string(u"\uFFFF"), std::u16string(u"plain")}) {
    std::u16string shown;
    later(20, [&shown] {
      HWND box = GetActiveWindow();
      char16_t b[64] = {};
      // The text is in the static with id -1, which is stored as a 16-bit number and therefore
      // found as 0xFFFF.
      GetWindowTextW(GetDlgItem(box, 0xFFFF), reinterpret_cast<LPWSTR>(b), 64);
      shown = b;
      key(VK_RETURN, U'\r');
    });
    EXPECT_EQ(MessageBoxW(owner, text.c_str(), u"Title", MB_OK), IDOK);
    EXPECT_TRUE(shown == text);
  }
  DestroyWindow(owner);
}

// ---- Hooks ------------------------------------------------------------------------------------
HHOOK older, newer;
std::vector<std::string> hookCalls;

TEST(Hooks, MessageFiltersSeeModalLoopsInChainOrderAndCanSwallowAMessage) {
  hookCalls.clear();
  // Installed first, so it comes last in the chain: the hook added after it is called first and
  // decides whether this one sees the message. The handles are globals because the hook functions
  // have no captures and need them for CallNextHookEx.
  older = SetWindowsHookExW(
      WH_MSGFILTER,
      [](int code, WPARAM wp, LPARAM lp) -> LRESULT {
        auto* m = reinterpret_cast<MSG*>(lp);
        if (code == MSGF_DIALOGBOX && m->message == WM_APP + 3) hookCalls.push_back("older");
        return CallNextHookEx(older, code, wp, lp);
      },
      nullptr, GetCurrentThreadId());
  newer = SetWindowsHookExW(
      WH_MSGFILTER,
      [](int code, WPARAM wp, LPARAM lp) -> LRESULT {
        auto* m = reinterpret_cast<MSG*>(lp);
        if (code == MSGF_DIALOGBOX && m->message == WM_APP + 3) {
          hookCalls.push_back("newer");
          // A nonzero result means the message is handled and must not be dispatched. For wParam 2
          // this returns 0, so that message is delivered, but CallNextHookEx is skipped both times
          // and "older" is not reached.
          return m->wParam == 1;  // swallows the first
        }
        return CallNextHookEx(newer, code, wp, lp);
      },
      nullptr, 0);
  ASSERT_TRUE(older && newer);
  static int reached;
  reached = 0;
  auto proc = [](HWND d, UINT m, WPARAM wp, LPARAM) -> INT_PTR {
    if (m == WM_INITDIALOG) {
      PostMessageW(d, WM_APP + 3, 1, 0);
      PostMessageW(d, WM_APP + 3, 2, 0);
      // Queued last, so the dialog ends after both test messages have been through the filters.
      PostMessageW(d, WM_APP + 4, 0, 0);
      return TRUE;
    }
    // Adding up wParam shows which messages arrived: 1 for the first, 2 for the second, 3 for
    // both.
    if (m == WM_APP + 3) reached += int(wp);
    if (m == WM_APP + 4) EndDialog(d, 1);
    return m == WM_APP + 3 || m == WM_APP + 4;
  };
  Tmpl t = askTemplate();
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), HWND{}, proc, 0), 1);
  EXPECT_EQ(reached, 2);  // only the second arrived
  EXPECT_EQ(hookCalls, (std::vector<std::string>{"newer", "newer"}));
  EXPECT_TRUE(UnhookWindowsHookEx(newer));
  EXPECT_FALSE(UnhookWindowsHookEx(newer));
  hookCalls.clear();
  MSG m{HWND{}, WM_APP + 3, 0, 0, 0, {0, 0}, 0};
  // With "newer" removed, the older hook is the head of the chain. It records the call and passes
  // it on to the end, which gives 0, so the filter reports the message as not handled.
  EXPECT_FALSE(CallMsgFilterW(&m, MSGF_DIALOGBOX));
  EXPECT_EQ(hookCalls, std::vector<std::string>{"older"});
  UnhookWindowsHookEx(older);
}

HHOOK getHook, cbtHook;
TEST(Hooks, GetMessageHooksMayRewriteAndCbtHooksMayRefuseAWindow) {
  getHook = SetWindowsHookExW(
      WH_GETMESSAGE,
      [](int code, WPARAM wp, LPARAM lp) -> LRESULT {
        auto* m = reinterpret_cast<MSG*>(lp);
        // Changes the message at removal only, so a peek that leaves it in the queue sees the
        // original. The window then receives WM_APP + 2 with its wParam, 9, untouched.
        if (wp == PM_REMOVE && m->message == WM_APP + 1) m->message = WM_APP + 2;
        return CallNextHookEx(getHook, code, wp, lp);
      },
      nullptr, GetCurrentThreadId());
  HWND w = recorder();
  PostMessageW(w, WM_APP + 1, 9, 0);
  pumpAll();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::pair<UINT, WPARAM>{WM_APP + 2, 9}));
  UnhookWindowsHookEx(getHook);

  cbtHook = SetWindowsHookExW(
      WH_CBT,
      [](int code, WPARAM wp, LPARAM lp) -> LRESULT {
        if (code == HCBT_CREATEWND) {
          auto* c = reinterpret_cast<CBT_CREATEWNDW*>(lp);
          // Nonzero refuses the window, and CreateWindowExW then returns null. Width 14 also takes
          // this return, with 0, and is created.
          return c->lpcs->cx == 13;  // refuses windows 13 wide
        }
        return CallNextHookEx(cbtHook, code, wp, lp);
      },
      nullptr, 0);
  EXPECT_EQ(CreateWindowExW(0, kRecorder, u"", 0, 0, 0, 13, 10, HWND{}, 0, nullptr, nullptr), HWND{});
  HWND ok = CreateWindowExW(0, kRecorder, u"", 0, 0, 0, 14, 10, HWND{}, 0, nullptr, nullptr);
  EXPECT_TRUE(IsWindow(ok));
  UnhookWindowsHookEx(cbtHook);
  DestroyWindow(ok);
  DestroyWindow(w);
}

// ---- Controls ---------------------------------------------------------------------------------
std::vector<std::pair<int, int>> notes;  // (id, code) of WM_COMMAND from controls
INT_PTR noteProc(HWND, UINT m, WPARAM wp, LPARAM lp) {
  // lParam holds the control's window for notifications from controls and is 0 for menu commands,
  // which are left out here.
  if (m == WM_COMMAND && lp) notes.emplace_back(LOWORD(wp), HIWORD(wp));
  return m == WM_INITDIALOG;
}

Tmpl controlsTemplate() {
  // Twelve items follow, and the number must match. Tests rely on several styles: LBS_SORT and
  // LBS_NOTIFY for the list's order and messages, WS_GROUP on 21 to start the radio group that 22
  // joins, and WS_DISABLED on Cancel for the tab order.
  Tmpl t(WS_POPUP | WS_VISIBLE, u"Controls", 12, 200, 130);
  t.item(SS_LEFT, 6, 6, 40, 10, -1, kStatic, u"&Name:");
  t.item(WS_TABSTOP | WS_BORDER, 48, 4, 90, 12, 10, kEdit, u"Ada");
  t.item(BS_GROUPBOX, 6, 20, 90, 44, -1, kButton, u"Kind");
  t.item(WS_TABSTOP | BS_AUTORADIOBUTTON | WS_GROUP, 12, 30, 70, 10, 21, kButton, u"Scalar");
  t.item(BS_AUTORADIOBUTTON, 12, 42, 70, 10, 22, kButton, u"Vector");
  t.item(WS_TABSTOP | BS_AUTOCHECKBOX, 104, 22, 80, 10, 30, kButton, u"Trace");
  t.item(WS_TABSTOP | WS_BORDER | LBS_NOTIFY | LBS_SORT, 104, 36, 60, 40, 40, kList, u"");
  t.item(WS_TABSTOP | CBS_DROPDOWNLIST, 6, 70, 90, 14, 50, kCombo, u"");
  t.item(SBS_HORZ, 6, 90, 90, 9, 60, kScroll, u"");
  t.item(SS_ETCHEDHORZ, 6, 104, 188, 2, -1, kStatic, u"");
  t.item(WS_TABSTOP | BS_DEFPUSHBUTTON, 86, 110, 50, 14, IDOK, kButton, u"OK");
  t.item(WS_TABSTOP | WS_DISABLED, 140, 110, 50, 14, IDCANCEL, kButton, u"Cancel");
  return t;
}

TEST(Controls, ListsEditsButtonsAndScrollBarsBehaveAndTellTheirParent) {
  Tmpl t = controlsTemplate();
  notes.clear();
  HWND d = CreateDialogIndirectParamW(nullptr, t.get(), HWND{}, noteProc, 0);
  ASSERT_TRUE(IsWindow(d));
  pumpAll();
  HWND list = GetDlgItem(d, 40), edit = GetDlgItem(d, 10), combo = GetDlgItem(d, 50), bar = GetDlgItem(d, 60);

  // A sorted list places each string in order; finding is by prefix without case.
  for (const char16_t* s : {u"pear", u"apple", u"fig"}) SendMessageW(list, LB_ADDSTRING, 0, LPARAM(s));
  WCHAR buf[32];
  std::u16string order;
  for (int i = 0; i < 3; ++i) {
    SendMessageW(list, LB_GETTEXT, WPARAM(i), LPARAM(buf));
    order += std::u16string(buf) + u" ";
  }
  EXPECT_EQ(order, u"apple fig pear ");
  // A start of -1 searches from the top. "P" matches "pear" at index 2 without regard to case,
  // while the exact search below must not accept "fi" for "fig".
  EXPECT_EQ(SendMessageW(list, LB_FINDSTRING, WPARAM(-1), LPARAM(u"P")), 2);
  EXPECT_EQ(SendMessageW(list, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(u"fi")), LB_ERR);
  EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, 2, 0), 2);
  // Deleting returns how many items remain, 2. The selected "pear" moves from index 2 to 1 and the
  // selection goes with it.
  EXPECT_EQ(SendMessageW(list, LB_DELETESTRING, 0, 0), 2);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);  // follows its item
  EXPECT_EQ(SendMessageW(list, LB_GETTEXT, 5, LPARAM(buf)), LB_ERR);
  SetFocus(list);
  // Cleared after SetFocus, so that notes from the focus change do not mix with the one the key
  // causes.
  notes.clear();
  SendMessageW(list, WM_KEYDOWN, VK_UP, 0);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(notes, (std::vector<std::pair<int, int>>{{40, LBN_SELCHANGE}}));

  // An edit keeps to its limit, replaces its selection and says it changed.
  notes.clear();
  // 0 to -1 selects the whole text, so "Ada" is replaced and not added to.
  SendMessageW(edit, EM_SETSEL, 0, -1);
  SendMessageW(edit, EM_REPLACESEL, 0, LPARAM(u"Bo"));
  SendMessageW(edit, EM_LIMITTEXT, 3, 0);
  // With "Bo" in the edit and a limit of 3, the first b fits and gives "Bob"; the second b and the
  // y are rejected, each with EN_MAXTEXT.
  for (char16_t ch : std::u16string(u"bby")) SendMessageW(edit, WM_CHAR, ch, 0);
  GetWindowTextW(edit, buf, 32);
  EXPECT_EQ(std::u16string(buf), u"Bob");
  SendMessageW(edit, WM_CHAR, 8, 0);  // backspace
  GetWindowTextW(edit, buf, 32);
  EXPECT_EQ(std::u16string(buf), u"Bo");
  // Started at 9 so that untouched variables cannot pass for the expected caret position, 2, with
  // nothing selected.
  DWORD a = 9, b = 9;
  SendMessageW(edit, EM_GETSEL, WPARAM(&a), LPARAM(&b));
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(b, 2u);
  // The replacement, the one character that fitted, the backspace (each an update, then a
  // change); the two others hit the limit.
  EXPECT_EQ(notes, (std::vector<std::pair<int, int>>{{10, EN_UPDATE},
                                                     {10, EN_CHANGE},
                                                     {10, EN_UPDATE},
                                                     {10, EN_CHANGE},
                                                     {10, EN_MAXTEXT},
                                                     {10, EN_MAXTEXT},
                                                     {10, EN_UPDATE},
                                                     {10, EN_CHANGE}}));

  // Radio buttons of a group exclude each other; a click on the check box checks it.
  SendMessageW(GetDlgItem(d, 21), BM_CLICK, 0, 0);
  SendMessageW(GetDlgItem(d, 22), BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(d, 21), 0u);
  EXPECT_EQ(IsDlgButtonChecked(d, 22), 1u);
  RECT r;
  // Window rectangles are in screen coordinates, as injectMouse expects; 3 pixels in from the
  // corner is inside the check box.
  GetWindowRect(GetDlgItem(d, 30), &r);
  notes.clear();
  kalo::wl::injectMouse(WM_LBUTTONDOWN, r.left + 3, r.top + 3, MK_LBUTTON);
  kalo::wl::injectMouse(WM_LBUTTONUP, r.left + 3, r.top + 3, 0);
  pumpAll();
  EXPECT_EQ(IsDlgButtonChecked(d, 30), 1u);
  // The list had kept the focus from above, so BM_CLICK on the radio buttons did not move it. The
  // real mouse press does, which is why LBN_KILLFOCUS comes before the click.
  EXPECT_EQ(notes, (std::vector<std::pair<int, int>>{{40, LBN_KILLFOCUS}, {30, BN_CLICKED}}));

  // A combo box shows its selection and steps through its list by keys.
  SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(u"one"));
  SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(u"two"));
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 1, 0), 1);
  GetWindowTextW(combo, buf, 32);
  EXPECT_EQ(std::u16string(buf), u"two");
  notes.clear();
  // Up moves from "two" at index 1 to "one" at index 0 with the list closed, and sends a single
  // change note.
  SendMessageW(combo, WM_KEYDOWN, VK_UP, 0);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(notes, (std::vector<std::pair<int, int>>{{50, CBN_SELCHANGE}}));

  // A scroll bar keeps its position within the range less the page.
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 100, 10, 200, 0};
  // The highest position is 100 - 10 + 1 = 91, so the requested 200 is cut to 91, which is also
  // the return value.
  EXPECT_EQ(SetScrollInfo(bar, SB_CTL, &si, TRUE), 91);
  // SetScrollPos returns the position before the call, still 91; the new one, -5, is raised to the
  // minimum, 0.
  EXPECT_EQ(SetScrollPos(bar, SB_CTL, -5, TRUE), 91);
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 0);

  // Tab order passes over disabled controls and wraps around.
  EXPECT_EQ(GetNextDlgTabItem(d, GetDlgItem(d, IDOK), FALSE), edit);
  // Going backwards from the first tab stop wraps to the end, where the disabled Cancel is passed
  // over, so OK is next.
  EXPECT_EQ(GetNextDlgTabItem(d, edit, TRUE), GetDlgItem(d, IDOK));
  DestroyWindow(d);
}

TEST(Controls, ADialogOfControlsLooksAsItShould) {
  Tmpl t = controlsTemplate();
  HWND d = CreateDialogIndirectParamW(nullptr, t.get(), HWND{}, noteProc, 0);
  ASSERT_TRUE(IsWindow(d));
  HWND list = GetDlgItem(d, 40);
  for (const char16_t* s : {u"beta", u"alpha", u"gamma"}) SendMessageW(list, LB_ADDSTRING, 0, LPARAM(s));
  // The list is sorted, so index 1 is "beta", although "alpha" was added second.
  SendMessageW(list, LB_SETCURSEL, 1, 0);
  SendMessageW(GetDlgItem(d, 50), CB_ADDSTRING, 0, LPARAM(u"Boolean"));
  SendMessageW(GetDlgItem(d, 50), CB_SETCURSEL, 0, 0);
  CheckDlgButton(d, 21, BST_CHECKED);
  CheckDlgButton(d, 30, BST_CHECKED);
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 100, 20, 40, 0};
  SetScrollInfo(GetDlgItem(d, 60), SB_CTL, &si, TRUE);
  SetFocus(GetDlgItem(d, IDOK));
  pumpAll();
  expectGolden(d, "controls");
  DestroyWindow(d);
}

TEST(Controls, DialogUnitsFollowTheTemplateFont) {
  Tmpl t = askTemplate();
  HWND d = CreateDialogIndirectParamW(nullptr, t.get(), HWND{}, noteProc, 0);
  // Four horizontal and eight vertical dialog units make one average character, so after mapping,
  // right and bottom are the font's base units in pixels.
  RECT du{0, 0, 4, 8};
  ASSERT_TRUE(MapDialogRect(d, &du));
  EXPECT_GT(du.right, 3);  // an average character of an 8-point face
  EXPECT_LT(du.right, 10);
  EXPECT_GT(du.bottom, 9);
  EXPECT_LT(du.bottom, 20);
  RECT c;
  GetWindowRect(GetDlgItem(d, 10), &c);
  // The edit is 100 units wide in the template. With a base unit of 6 pixels that is (600 + 2) / 4
  // = 150 pixels; the 2 rounds to the nearest pixel.
  EXPECT_EQ(c.right - c.left, (100 * du.right + 2) / 4);
  EXPECT_NE(SendMessageW(GetDlgItem(d, 10), WM_GETFONT, 0, 0), 0);  // the controls got the font
  DestroyWindow(d);
}

TEST(CaretAndCursor, TheCaretBelongsToOneWindowAndCountsHides) {
  HWND w = recorder();
  POINT p;
  EXPECT_FALSE(GetCaretPos(&p));
  ASSERT_TRUE(CreateCaret(w, HBITMAP{}, 1, 14));
  // This window does not own the caret, so the call must fail and leave the caret hidden.
  EXPECT_FALSE(ShowCaret(HWND{12345}));
  // A new caret starts hidden, so one ShowCaret makes it visible.
  EXPECT_TRUE(ShowCaret(w));
  EXPECT_FALSE(ShowCaret(w));  // already shown
  EXPECT_TRUE(HideCaret(w));
  EXPECT_TRUE(SetCaretPos(5, 6));
  EXPECT_TRUE(GetCaretPos(&p));
  EXPECT_EQ(p.x, 5);
  EXPECT_TRUE(DestroyCaret());
  EXPECT_FALSE(DestroyCaret());
  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  EXPECT_NE(arrow, nullptr);
  EXPECT_EQ(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(uintptr_t(5))), nullptr);
  SetCursor(arrow);
  // SetCursor returns the cursor that was set before, which shows that the arrow had been taken.
  EXPECT_EQ(SetCursor(LoadCursorW(nullptr, IDC_IBEAM)), arrow);
  DestroyWindow(w);
}

// ---- Status bar ---------------------------------------------------------------------------------
// A frame that passes its WM_SIZE on to its status bar (child 7), as frame windows do.
LRESULT frameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_SIZE) SendMessageW(GetDlgItem(w, 7), WM_SIZE, wp, lp);
  return DefWindowProcW(w, m, wp, lp);
}

HWND frameWithStatusBar(HWND& bar) {
  static bool reg = [] {
    WNDCLASSEXW wc{sizeof wc,     0,      frameProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
                   u"Test Frame", nullptr};
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(reg);
  // Needed before the bar is created, as this is what makes the status bar class available.
  kalo::wl::registerStandardControls();
  HWND f =
      CreateWindowExW(0, u"Test Frame", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 240, 90, HWND{}, 0, nullptr, nullptr);
  // Created with no size at all: the bar takes its place and width from its parent. The id 7 is
  // the one frameProc looks for.
  bar = CreateWindowExW(0, STATUSCLASSNAMEW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, f, 7, nullptr, nullptr);
  pumpAll();
  return f;
}

RECT placeOf(HWND w) {
  RECT r;
  GetWindowRect(w, &r);
  // The rectangle is mapped as two points, its opposite corners, from screen to the parent's
  // client coordinates, so the tests can compare it with the parent's size.
  MapWindowPoints(HWND{}, GetParent(w), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

TEST(StatusBar, SitsAtTheParentsBottomAndKeepsItsPartsAndTexts) {
  HWND bar;
  HWND f = frameWithStatusBar(bar);
  ASSERT_TRUE(IsWindow(bar));
  RECT r = placeOf(bar);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 240);
  EXPECT_EQ(r.bottom, 90);
  EXPECT_GT(r.bottom - r.top, 8);

  // It follows the parent when the parent is resized, and grows to its minimum height.
  SetWindowPos(f, HWND{}, 0, 0, 300, 120, SWP_NOZORDER | SWP_NOMOVE);
  SendMessageW(bar, SB_SETMINHEIGHT, 40, 0);
  // The minimum height takes effect when the bar next gets WM_SIZE, so one is sent by hand.
  SendMessageW(bar, WM_SIZE, 0, 0);
  r = placeOf(bar);
  EXPECT_EQ(r.right, 300);
  EXPECT_EQ(r.bottom, 120);
  int borders[3];
  ASSERT_TRUE(SendMessageW(bar, SB_GETBORDERS, 0, LPARAM(borders)));
  // The three borders are the horizontal one, the vertical one and the gap between parts. The
  // minimum height is for the area inside, so the vertical border is added at top and bottom.
  EXPECT_EQ(r.bottom - r.top, 40 + 2 * borders[1]);

  // Parts end where they were set, the last one (-1) at the bar's right side.
  int edges[] = {80, 150, -1};
  ASSERT_TRUE(SendMessageW(bar, SB_SETPARTS, 3, LPARAM(edges)));
  int back[4] = {0, 0, 0, 0};
  // Room is offered for 4 edges, but the result is the number of parts that exist, 3.
  EXPECT_EQ(SendMessageW(bar, SB_GETPARTS, 4, LPARAM(back)), 3);
  EXPECT_EQ(back[1], 150);
  RECT p1, p2;
  ASSERT_TRUE(SendMessageW(bar, SB_GETRECT, 1, LPARAM(&p1)));
  ASSERT_TRUE(SendMessageW(bar, SB_GETRECT, 2, LPARAM(&p2)));
  // Part 1 begins where part 0 ends, at 80, plus the gap between parts; the last part stops short
  // of the bar's right side by the horizontal border.
  EXPECT_EQ(p1.left, 80 + borders[2]);
  EXPECT_EQ(p1.right, 150);
  EXPECT_EQ(p2.right, 300 - borders[0]);
  // The parts are numbered 0 to 2, so 3 is refused, as is setting zero parts below.
  EXPECT_FALSE(SendMessageW(bar, SB_GETRECT, 3, LPARAM(&p1)));
  EXPECT_FALSE(SendMessageW(bar, SB_SETPARTS, 0, LPARAM(edges)));

  // Texts come back with their length in the low word and their drawing type in the high word,
  // in either character form; a part that does not exist takes and gives nothing.
  EXPECT_TRUE(SendMessageW(bar, SB_SETTEXTW, 1 | SBT_POPOUT, LPARAM(u"Ready")));
  EXPECT_TRUE(SendMessageW(bar, SB_SETTEXTA, 2, LPARAM("Ln 3")));
  WCHAR wbuf[16];
  char abuf[16];
  // "Ready" has 5 characters, and the drawing type given with the part number comes back in the
  // high word. "Ln 3" was set without a type, so its result is the bare length, 4.
  EXPECT_EQ(SendMessageW(bar, SB_GETTEXTW, 1, LPARAM(wbuf)), LRESULT(5 | (SBT_POPOUT << 16)));
  EXPECT_EQ(std::u16string(wbuf), u"Ready");
  EXPECT_EQ(SendMessageW(bar, SB_GETTEXTA, 2, LPARAM(abuf)), 4);
  EXPECT_EQ(std::string(abuf), "Ln 3");
  EXPECT_EQ(SendMessageW(bar, SB_GETTEXTLENGTHW, 1, 0), LRESULT(5 | (SBT_POPOUT << 16)));
  EXPECT_FALSE(SendMessageW(bar, SB_SETTEXTW, 5, LPARAM(u"x")));
  EXPECT_EQ(SendMessageW(bar, SB_GETTEXTW, 5, LPARAM(wbuf)), 0);
  DestroyWindow(f);
}

TEST(StatusBar, PartsAreDrawnInSunkenEdges) {
  HWND bar;
  HWND f = frameWithStatusBar(bar);
  int edges[] = {90, 170, -1};
  SendMessageW(bar, SB_SETPARTS, 3, LPARAM(edges));
  SendMessageW(bar, SB_SETTEXTW, 0, LPARAM(u"Ready"));
  // One leading tab centres the text in its part and two align it to the right; the tabs
  // themselves are not drawn.
  SendMessageW(bar, SB_SETTEXTW, 1, LPARAM(u"\tCenter"));
  // The drawing type is combined with the part number in one argument. SBT_NOBORDERS draws this
  // part without the sunken edge, so the image shows both kinds.
  SendMessageW(bar, SB_SETTEXTW, 2 | SBT_NOBORDERS, LPARAM(u"\t\tNUM"));
  pumpAll();
  expectGolden(f, "statusbar");
  DestroyWindow(f);
}

}  // namespace
