// The window layer's window protocol on the headless backend: creation and destruction order,
// subclass chains, extra bytes and properties, hit testing, sends across threads, timers and
// waits inside nested modal loops, quit, focus, activation and capture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kalo/winlayer.h"
#include "wl_test_kit.h"

namespace {

// Points at the running test's log, or is null while nothing should be recorded. logProc reads it
// on the thread that runs the procedure, so other threads record nothing here. Reset it to null
// before the vector goes out of scope, because windows of later tests share logProc.
thread_local std::vector<std::string>* tlog = nullptr;

// Each UTF-16 unit is narrowed to one char, so titles must stay ASCII to be readable in the log.
std::string name(HWND h) {
  WCHAR buf[64];
  int n = GetWindowTextW(h, buf, 64);
  return std::string(buf, buf + n);
}

// An entry is pushed before DefWindowProcW runs, so whatever the default handling sends in turn is
// logged after its cause. Logging never swallows a message.
LRESULT logProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (tlog) {
    switch (m) {
      case WM_NCCREATE: tlog->push_back("nccreate"); break;
      case WM_CREATE: tlog->push_back("create"); break;
      case WM_SIZE: tlog->push_back("size " + std::to_string(LOWORD(lp)) + "x" + std::to_string(HIWORD(lp))); break;
      case WM_MOVE: tlog->push_back("move"); break;
      case WM_DESTROY: tlog->push_back("destroy " + name(h)); break;
      case WM_NCDESTROY: tlog->push_back("ncdestroy " + name(h)); break;
      case WM_PARENTNOTIFY:
        // The low word of wParam is the event, and for a destroyed child lParam carries its
        // handle. Destroying "a" under "top" gives "top parentnotify 2 a", 2 being WM_DESTROY.
        tlog->push_back(name(h) + " parentnotify " + std::to_string(LOWORD(wp)) + " " + name(HWND(uint32_t(lp))));
        break;
      case WM_SETFOCUS: tlog->push_back("setfocus " + name(h)); break;
      case WM_KILLFOCUS: tlog->push_back("killfocus " + name(h)); break;
      // The low word is the activation state, 0 for losing it and 1 for gaining it; the high word,
      // the minimized flag, is left out.
      case WM_ACTIVATE: tlog->push_back("activate " + name(h) + " " + std::to_string(LOWORD(wp))); break;
      case WM_CAPTURECHANGED: tlog->push_back("capturechanged " + name(h)); break;
      case WM_LBUTTONDOWN:
        tlog->push_back("lbuttondown " + name(h) + " " + std::to_string(GET_X_LPARAM(lp)) + "," +
                        std::to_string(GET_Y_LPARAM(lp)));
        break;
    }
  }
  return DefWindowProcW(h, m, wp, lp);
}

const WCHAR* kLogClass = u"Test Log Class";

struct Registered {
  Registered() {
    // The 16 is the count of extra bytes per window, which the WindowData test reads and writes up
    // to its very end.
    WNDCLASSEXW wc{sizeof wc, CS_DBLCLKS, logProc,  0,       16,        nullptr,
                   nullptr,   nullptr,    HBRUSH{}, nullptr, kLogClass, nullptr};
    RegisterClassExW(&wc);
  }
};

// The static local registers the class on the first call only. The id travels in the menu
// parameter, which for a child window is its control id.
HWND make(const char16_t* text, DWORD style, HWND parent, int x, int y, int cx, int cy, int id = 0) {
  static Registered reg;
  return CreateWindowExW(0, kLogClass, text, style, x, y, cx, cy, parent, uintptr_t(id), nullptr, nullptr);
}

TEST(WindowTree, CreationSendsItsMessagesInOrderAndFailureLeavesNoWindow) {
  std::vector<std::string> log;
  tlog = &log;
  HWND top = make(u"top", WS_OVERLAPPED, HWND{}, 10, 20, 200, 100);
  ASSERT_TRUE(IsWindow(top));
  // Size and position are told only after WM_CREATE has been accepted. The size logged is the full
  // 200x100 asked for.
  EXPECT_EQ(log, (std::vector<std::string>{"nccreate", "create", "size 200x100", "move"}));
  EXPECT_GE(uint32_t(top) & 0xFFFF, 1u);
  EXPECT_LT(int32_t(uint32_t(top)), int32_t(0x7FFFFFFF));  // a positive 32-bit integer for APL

  // Static because a lambda used as a window procedure cannot capture; it is set to zero again
  // below so that a repeated run starts afresh.
  static std::atomic<int> created{0};
  created = 0;
  WNDCLASSEXW wc{sizeof wc,
                 0,
                 [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                   // The comma expression counts the call, then returns -1, which makes
                   // CreateWindowExW give up the window and return a null handle.
                   if (m == WM_CREATE) return ++created, -1;
                   return DefWindowProcW(h, m, wp, lp);
                 },
                 0,
                 0,
                 nullptr,
                 nullptr,
                 nullptr,
                 HBRUSH{},
                 nullptr,
                 u"Refusing",
                 nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND bad = CreateWindowExW(0, u"Refusing", u"x", WS_OVERLAPPED, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
  EXPECT_EQ(uint32_t(bad), 0u);
  EXPECT_EQ(created.load(), 1);
  EXPECT_FALSE(UnregisterClassW(u"Nonexistent", nullptr));
  EXPECT_TRUE(UnregisterClassW(u"Refusing", nullptr));  // the failed window is gone
  DestroyWindow(top);
  tlog = nullptr;
}

TEST(WindowTree, DestroySendsDestroyTopDownAndNcDestroyBottomUp) {
  std::vector<std::string> log;
  HWND top = make(u"top", WS_OVERLAPPED, HWND{}, 0, 0, 300, 200);
  HWND a = make(u"a", WS_CHILD | WS_VISIBLE, top, 0, 0, 100, 100, 1);
  HWND a1 = make(u"a1", WS_CHILD | WS_VISIBLE, a, 0, 0, 50, 50, 11);
  HWND b = make(u"b", WS_CHILD | WS_VISIBLE, top, 100, 0, 100, 100, 2);
  // Recording starts only here, so the creation messages of the four windows stay out of the
  // comparison.
  tlog = &log;
  DestroyWindow(a);
  // The parent hears first, while the child's title can still be read. Only the window passed to
  // DestroyWindow is announced: a1 goes down with a and sends no notification of its own.
  EXPECT_EQ(log, (std::vector<std::string>{"top parentnotify 2 a", "destroy a", "destroy a1", "ncdestroy a1",
                                           "ncdestroy a"}));
  EXPECT_FALSE(IsWindow(a));
  EXPECT_FALSE(IsWindow(a1));
  EXPECT_EQ(GetWindow(top, GW_CHILD), b);
  log.clear();
  DestroyWindow(top);
  EXPECT_EQ(log, (std::vector<std::string>{"destroy top", "destroy b", "ncdestroy b", "ncdestroy top"}));
  EXPECT_FALSE(IsWindow(b));
  EXPECT_FALSE(DestroyWindow(top));
  tlog = nullptr;
  // A freed handle number is not reused for the same value: stale handles stay invalid.
  HWND again = make(u"again", WS_OVERLAPPED, HWND{}, 0, 0, 10, 10);
  EXPECT_NE(again, top);
  EXPECT_NE(again, a);
  DestroyWindow(again);
}

// Two procedures installed over the class's own, each passing on to the one it replaced.
WNDPROC prevOuter = nullptr, prevInner = nullptr;
std::vector<std::string> chain;
// Messages other than WM_USER + 2 go on to prevInner, so that variable must hold the replaced
// procedure before any message is sent to the window.
LRESULT innerSub(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_USER + 1) chain.push_back("inner");
  if (m == WM_USER + 2) return 42;  // swallowed here
  return CallWindowProcW(prevInner, h, m, wp, lp);
}
LRESULT outerSub(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_USER + 1) chain.push_back("outer");
  return CallWindowProcW(prevOuter, h, m, wp, lp);
}

TEST(WindowProcedures, SubclassChainsRunOutermostFirstAndUnwind) {
  HWND w = make(u"w", WS_OVERLAPPED, HWND{}, 0, 0, 10, 10);
  WNDPROC original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(w, GWLP_WNDPROC));
  EXPECT_EQ(original, logProc);
  // Each swap returns the procedure it replaced, and saving that value is what links the chain.
  // The inner one goes in first, so the outer one ends up in front and calls it.
  prevInner = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(innerSub)));
  prevOuter = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(outerSub)));
  EXPECT_EQ(prevInner, logProc);
  EXPECT_EQ(prevOuter, innerSub);
  chain.clear();
  SendMessageW(w, WM_USER + 1, 0, 0);
  EXPECT_EQ(chain, (std::vector<std::string>{"outer", "inner"}));
  // outerSub hands the message on and innerSub answers without calling further, so the 42 passes
  // back through both to the sender.
  EXPECT_EQ(SendMessageW(w, WM_USER + 2, 0, 0), 42);
  // Unwinding restores the class procedure; a posted message is dispatched through the chain too.
  SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(prevOuter));
  PostMessageW(w, WM_USER + 1, 0, 0);
  MSG msg;
  chain.clear();
  // The filter takes just the one posted message and leaves anything else in the queue alone.
  ASSERT_TRUE(PeekMessageW(&msg, HWND{}, WM_USER + 1, WM_USER + 1, PM_REMOVE));
  DispatchMessageW(&msg);
  EXPECT_EQ(chain, (std::vector<std::string>{"inner"}));
  DestroyWindow(w);
}

TEST(WindowData, ExtraBytesLongsStylesAndProperties) {
  HWND w = make(u"w", WS_OVERLAPPED, HWND{}, 0, 0, 10, 10);
  // 16 extra bytes: 32-bit slots at 0..12, a 64-bit one at 0..8; beyond the end reads 0.
  EXPECT_EQ(SetWindowLongW(w, 0, 7), 0);
  EXPECT_EQ(SetWindowLongW(w, 12, -5), 0);
  EXPECT_EQ(GetWindowLongW(w, 0), 7);
  EXPECT_EQ(GetWindowLongW(w, 12), -5);
  // A 32-bit slot at 13 would need bytes 13 to 16, one past the last byte, 15, so nothing is
  // stored.
  EXPECT_EQ(SetWindowLongW(w, 13, 1), 0);
  EXPECT_EQ(GetWindowLongW(w, 13), 0);
  // The old value spans two 32-bit slots: bytes 8 to 11 were never written and are 0, bytes 12 to
  // 15 hold -5. In little-endian order the latter is the upper half, giving 0xFFFFFFFB00000000.
  EXPECT_EQ(SetWindowLongPtrW(w, 8, LONG_PTR(0x1122334455667788)), LONG_PTR(uint32_t(-5)) << 32);
  EXPECT_EQ(GetWindowLongPtrW(w, 8), LONG_PTR(0x1122334455667788));
  EXPECT_EQ(GetWindowLongPtrW(w, 9), 0);
  // Style bits are written and read back as the platform's numbers.
  SetWindowLongW(w, GWL_STYLE, LONG(WS_POPUP | WS_BORDER));
  // WS_POPUP is the top bit, so the LONG comes back negative; both sides are compared as DWORD.
  EXPECT_EQ(DWORD(GetWindowLongW(w, GWL_STYLE)), DWORD(WS_POPUP | WS_BORDER));
  // Properties: names are case-blind; an atom names the same property as its string.
  int a = 1, b = 2;
  EXPECT_TRUE(SetPropW(w, u"KALO Property - Window Type", &a));
  EXPECT_EQ(GetPropW(w, u"kalo property - window type"), &a);
  ATOM at = AddAtomW(u"KALO Property - Other");
  EXPECT_TRUE(SetPropW(w, MAKEINTATOM(at), &b));
  // The property was set through an atom made from a wide string and is found here by its narrow
  // name.
  EXPECT_EQ(GetPropA(w, "KALO Property - Other"), &b);
  EXPECT_EQ(RemovePropW(w, u"KALO Property - Window Type"), &a);
  EXPECT_EQ(GetPropW(w, u"KALO Property - Window Type"), nullptr);
  // Class names and registered messages.
  WCHAR cls[64];
  EXPECT_EQ(GetClassNameW(w, cls, 64), 14);
  EXPECT_EQ(std::u16string(cls), kLogClass);
  UINT m1 = RegisterWindowMessageW(u"KALO Message"), m2 = RegisterWindowMessageW(u"kalo message");
  // Registered messages are numbered from 0xC000 up, clear of the WM_USER and WM_APP ranges.
  EXPECT_GE(m1, 0xC000u);
  EXPECT_EQ(m1, m2);
  DestroyWindow(w);
  EXPECT_EQ(GetWindowLongW(w, 0), 0);  // a destroyed window reads as nothing
}

TEST(WindowClasses, RegistrationIsRefusedTwiceAndWhileWindowsExist) {
  WNDCLASSEXW wc{sizeof wc, 0, logProc, 0, 4, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"Twice", nullptr};
  ATOM a = RegisterClassExW(&wc);
  ASSERT_NE(a, 0);
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  WNDCLASSEXA wa{sizeof wa, 0, logProc, 0, 4, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, "twice", nullptr};
  EXPECT_EQ(RegisterClassExA(&wa), 0);  // names are case-blind across both forms
  // The class is named by its atom here instead of by its string.
  HWND w = CreateWindowExW(0, MAKEINTATOM(a), u"", 0, 0, 0, 1, 1, HWND{}, 0, nullptr, nullptr);
  ASSERT_TRUE(IsWindow(w));
  EXPECT_TRUE(IsWindowUnicode(w));
  EXPECT_FALSE(UnregisterClassW(u"Twice", nullptr));
  DestroyWindow(w);
  EXPECT_TRUE(UnregisterClassW(u"Twice", nullptr));
  // Once unregistered, the name is free again, this time for the narrow form that was refused
  // above.
  EXPECT_NE(RegisterClassExA(&wa), 0);
  HWND n = CreateWindowExA(0, "TWICE", "", 0, 0, 0, 1, 1, HWND{}, 0, nullptr, nullptr);
  EXPECT_FALSE(IsWindowUnicode(n));
  DestroyWindow(n);
  EXPECT_TRUE(UnregisterClassA("twice", nullptr));
}

TEST(HitTesting, ClicksSkipHiddenAndDisabledChildren) {
  HWND top = make(u"top", WS_OVERLAPPED | WS_VISIBLE, HWND{}, 100, 100, 300, 200);
  HWND panel = make(u"panel", WS_CHILD | WS_VISIBLE, top, 10, 10, 200, 150, 1);
  HWND off = make(u"off", WS_CHILD | WS_VISIBLE | WS_DISABLED, panel, 20, 20, 50, 50, 2);
  HWND hidden = make(u"hidden", WS_CHILD, panel, 100, 20, 50, 50, 3);
  HWND button = make(u"button", WS_CHILD | WS_VISIBLE, panel, 100, 90, 50, 30, 4);
  // Each sum is the origin of top, then the offset of panel, then that of the child, then 5 pixels
  // inside. The point 350,105 is right of panel, which ends at 310, and above its top at 110, so
  // top itself is hit.
  struct Case {
    POINT screen;
    HWND expect;
  } cases[] = {
      {{100 + 10 + 20 + 5, 100 + 10 + 20 + 5}, panel},   // on the disabled child
      {{100 + 10 + 100 + 5, 100 + 10 + 20 + 5}, panel},  // on the hidden child
      {{100 + 10 + 100 + 5, 100 + 10 + 90 + 5}, button}, {{100 + 250, 100 + 5}, top}, {{50, 50}, HWND{}},
  };
  for (auto& c : cases) EXPECT_EQ(WindowFromPoint(c.screen), c.expect) << c.screen.x << "," << c.screen.y;
  std::vector<std::string> log;
  tlog = &log;
  // This is the point over the disabled child. Panel starts at 110,110 on the screen, so 135,135
  // becomes 25,25 in its coordinates.
  kalo::wl::injectMouse(WM_LBUTTONDOWN, 135, 135, MK_LBUTTON);
  pumpAll();
  EXPECT_EQ(log.back(), "lbuttondown panel 25,25");  // panel coordinates of the click
  tlog = nullptr;
  (void)off, (void)hidden;
  DestroyWindow(top);
}

TEST(Messages, QuitEndsTheLoopAfterPostedMessagesWithItsCode) {
  HWND w = make(u"w", WS_OVERLAPPED, HWND{}, 0, 0, 10, 10);
  PostMessageW(w, WM_USER, 1, 0);
  PostQuitMessage(7);
  // Posted after the quit request and still delivered before WM_QUIT: the request waits until the
  // posted messages have been taken.
  PostMessageW(w, WM_USER, 2, 0);
  MSG m;
  std::vector<WPARAM> got;
  while (GetMessageW(&m, HWND{}, 0, 0)) got.push_back(m.wParam);
  EXPECT_EQ(got, (std::vector<WPARAM>{1, 2}));
  // GetMessageW returns 0 for WM_QUIT but still fills in the message, so the exit code can be read
  // from it after the loop.
  EXPECT_EQ(m.message, UINT(WM_QUIT));
  EXPECT_EQ(m.wParam, 7u);
  DestroyWindow(w);
}

// Thread B owns a window; while B handles a message sent from A it sends back to A's window.
std::atomic<HWND> aWindow{HWND{}};
// Serves the windows of both threads. For i = 3, B gets WM_USER + 5 and sends 3 on to A, which
// answers 30, and B returns 31. A is itself blocked in SendMessageW then, so it must handle
// incoming sends while it waits, or both threads would hang.
LRESULT bounceProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_USER + 5) return SendMessageW(aWindow.load(), WM_USER + 6, wp, 0) + 1;
  if (m == WM_USER + 6) return LRESULT(wp * 10);
  return DefWindowProcW(h, m, wp, lp);
}

TEST(Messages, SendsAcrossThreadsAnswerEvenWhenTheTargetSendsBack) {
  WNDCLASSEXW wc{sizeof wc, 0, bounceProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"Bounce", nullptr};
  RegisterClassExW(&wc);
  aWindow = CreateWindowExW(0, u"Bounce", u"a", 0, 0, 0, 1, 1, HWND{}, 0, nullptr, nullptr);
  std::atomic<HWND> bWindow{HWND{}};
  std::atomic<bool> stop{false};
  std::thread b([&] {
    // Created inside the thread, because a window belongs to the thread that creates it and its
    // messages are handled there.
    bWindow = CreateWindowExW(0, u"Bounce", u"b", 0, 0, 0, 1, 1, HWND{}, 0, nullptr, nullptr);
    HANDLE none[1];
    while (!stop) {
      MSG m;
      while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      // Setting stop does not wake this wait; the 20 ms timeout bounds how long the thread takes
      // to notice it.
      MsgWaitForMultipleObjects(0, none, FALSE, 20, QS_ALLINPUT);
    }
  });
  while (!uint32_t(bWindow.load())) usleep(1000);
  EXPECT_NE(GetWindowThreadProcessId(bWindow, nullptr), GetCurrentThreadId());
  for (WPARAM i = 1; i <= 50; ++i) EXPECT_EQ(SendMessageW(bWindow, WM_USER + 5, i, 0), LRESULT(i * 10 + 1));
  stop = true;
  b.join();
  EXPECT_FALSE(IsWindow(bWindow));  // the thread's windows die with it
  EXPECT_EQ(SendMessageW(bWindow, WM_USER + 5, 1, 0), 0);
  DestroyWindow(aWindow);
}

TEST(Messages, ANestedModalLoopKeepsTimersAndWakesOnAnotherThreadsEvent) {
  static int ticks = 0, nestedTicks = 0;
  static HANDLE event = nullptr;
  static DWORD nestedResult = 0;
  ticks = nestedTicks = 0;
  nestedResult = 0;
  HWND w = make(u"w", WS_OVERLAPPED, HWND{}, 0, 0, 10, 10);
  event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // The 150 ms delay leaves the 10 ms timer ample room for the three nested ticks expected below.
  std::thread setter([] {
    usleep(150 * 1000);
    SetEvent(event);
  });
  SetTimer(w, 1, 10, [](HWND h, UINT, UINT_PTR, DWORD) {
    ++ticks;
    // Only the first tick enters the nested loop. Later ticks are dispatched from inside that
    // loop, re-entering this callback, and must return at once after counting.
    if (ticks != 1) return;
    // The nested loop: messages keep flowing (the timer still ticks) until the event is set.
    for (;;) {
      // With one handle, WAIT_OBJECT_0 means the event and WAIT_OBJECT_0 + 1 means messages have
      // arrived, which falls through to the peek loop.
      DWORD r = MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_ALLINPUT);
      if (r == WAIT_OBJECT_0) {
        nestedResult = r;
        break;
      }
      if (r == WAIT_TIMEOUT) break;
      MSG m;
      while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) {
        if (m.message == WM_TIMER) ++nestedTicks;
        DispatchMessageW(&m);
      }
    }
    // The timer is stopped before quitting, and the quit request then ends the outer GetMessageW
    // loop once this callback returns.
    KillTimer(h, 1);
    PostQuitMessage(0);
  });
  MSG m;
  while (GetMessageW(&m, HWND{}, 0, 0)) DispatchMessageW(&m);
  setter.join();
  EXPECT_EQ(nestedResult, WAIT_OBJECT_0);
  EXPECT_GE(nestedTicks, 3);
  // An auto-reset event was taken by the wait that saw it.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, 0), WAIT_TIMEOUT);
  // A manual-reset event stays set for every wait until reset.
  HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  // A zero timeout only polls, and the zero wake mask keeps queued messages from ending the wait.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &manual, FALSE, 0, 0), WAIT_OBJECT_0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &manual, FALSE, 0, 0), WAIT_OBJECT_0);
  ResetEvent(manual);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &manual, FALSE, 0, 0), WAIT_TIMEOUT);
  // A readable descriptor wakes the wait as a handle.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  HANDLE pipeH = kalo::wl::fdHandle(fds[0]);
  HANDLE both[2] = {manual, pipeH};
  EXPECT_EQ(write(fds[1], "x", 1), 1);
  // The first handle, manual, was just reset, so the pipe at index 1 is what ends the wait.
  EXPECT_EQ(MsgWaitForMultipleObjects(2, both, FALSE, 1000, 0), WAIT_OBJECT_0 + 1);
  PostMessageW(w, WM_USER, 0, 0);
  // A result equal to the handle count stands for messages: one handle is passed, so + 1 here
  // means the posted message, whereas above it meant the second handle.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &manual, FALSE, 1000, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
  CloseHandle(pipeH);
  close(fds[0]);
  close(fds[1]);
  CloseHandle(manual);
  CloseHandle(event);
  DestroyWindow(w);
}

TEST(Input, FocusActivationAndCaptureTellBothSides) {
  HWND one = make(u"one", WS_OVERLAPPED | WS_VISIBLE, HWND{}, 0, 0, 100, 100);
  HWND edit = make(u"edit", WS_CHILD | WS_VISIBLE, one, 0, 0, 50, 20, 1);
  HWND two = make(u"two", WS_OVERLAPPED, HWND{}, 200, 0, 100, 100);
  // Window two was created without WS_VISIBLE, so it has not taken activation from one.
  EXPECT_EQ(GetActiveWindow(), one);
  std::vector<std::string> log;
  tlog = &log;
  SetFocus(edit);
  EXPECT_EQ(log, (std::vector<std::string>{"killfocus one", "setfocus edit"}));
  log.clear();
  ShowWindow(two, SW_SHOW);
  // Activation changes hands before the focus does. The focus is taken from edit, the child that
  // held it, not from its parent.
  EXPECT_EQ(log, (std::vector<std::string>{"activate one 0", "activate two 1", "killfocus edit", "setfocus two"}));
  EXPECT_EQ(GetForegroundWindow(), two);
  // Keys go to the focus of the foreground window, with the character TranslateMessage makes.
  kalo::wl::injectKey(true, 'A', 0x1E, U'⍴');
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, HWND{}, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
  EXPECT_EQ(m.hwnd, two);
  EXPECT_EQ(m.wParam, WPARAM('A'));
  // Bits 16 to 23 of lParam carry the scan code given to injectKey.
  EXPECT_EQ((m.lParam >> 16) & 0xFF, 0x1E);
  // The character is posted as a separate WM_CHAR message, so it has to be fetched from the queue
  // by the next peek.
  TranslateMessage(&m);
  ASSERT_TRUE(PeekMessageW(&m, HWND{}, WM_CHAR, WM_CHAR, PM_REMOVE));
  EXPECT_EQ(m.wParam, WPARAM(u'⍴'));
  log.clear();
  // Taking the capture from nobody logs nothing. Edit is told when two takes it over, and two is
  // told when it is released.
  SetCapture(edit);
  SetCapture(two);
  ReleaseCapture();
  EXPECT_EQ(log, (std::vector<std::string>{"capturechanged edit", "capturechanged two"}));
  tlog = nullptr;
  // Disabling the focus window takes the focus away.
  EnableWindow(two, FALSE);
  EXPECT_EQ(uint32_t(GetFocus()), 0u);
  DestroyWindow(two);
  DestroyWindow(one);
  EXPECT_EQ(uint32_t(GetActiveWindow()), 0u);
}

}  // namespace
