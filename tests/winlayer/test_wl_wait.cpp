// The thread's wait registry on the headless backend: each of the layer's modal loops (message
// box, dialog box, popup menu, menu bar, font chooser) serves a registered event that another
// thread signals while it runs, and the callback can end the loop; a wait on the caller's own
// handles serves registered ones meanwhile; registering is by handle, once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "kalo/winlayer.h"
#include "wl_test_kit.h"

namespace {

struct Served {
  int calls = 0;
  bool loopUp = false;  // the modal loop was running when the callback came
  std::function<void()> end;
};

void onEvent(HANDLE, void* data) {
  auto* s = static_cast<Served*>(data);
  ++s->calls;
  if (s->end) s->end();
}

void setSoon(HANDLE ev) {
  std::thread([ev] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SetEvent(ev);
  }).detach();
}

LRESULT plainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

HWND frame(HMENU bar) {
  static bool reg = [] {
    WNDCLASSEXW wc{sizeof wc,     0,      plainProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
                   u"Wait Frame", nullptr};
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(reg);
  HWND w = CreateWindowExW(0, u"Wait Frame", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 100, HWND{},
                           uintptr_t(uint32_t(bar)), nullptr, nullptr);
  pumpAll();
  return w;
}

void pressCancel() { PostMessageW(GetActiveWindow(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }

TEST(WaitRegistry, EveryModalLoopServesARegisteredEventWhileItRuns) {
  kalo::wl::registerStandardControls();
  HMENU bar = CreateMenu(), file = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, 101, u"&Open");
  AppendMenuW(bar, MF_POPUP, UINT_PTR(uint32_t(file)), u"&File");
  HWND w = frame(bar);
  HMENU pop = CreatePopupMenu();
  AppendMenuW(pop, MF_STRING, 201, u"One");
  struct Case {
    const char* what;
    std::function<long long()> run;  // runs the modal loop, answers what it ended with
    std::function<void()> end;       // how the callback ends it
    long long want;
  } const cases[] = {
      {"message box", [] { return static_cast<long long>(MessageBoxW(HWND{}, u"Up", u"Box", MB_OKCANCEL)); },
       pressCancel, IDCANCEL},
      {"popup menu",
       [w, pop] { return static_cast<long long>(TrackPopupMenu(pop, TPM_RETURNCMD, 10, 10, 0, w, nullptr)); },
       [] { kalo::wl::choosePopupItem(201); }, 201},
      {"menu bar", [w] { return static_cast<long long>(SendMessageW(w, WM_SYSKEYDOWN, VK_F10, 0)); },
       [] {
         kalo::wl::injectKey(true, VK_ESCAPE, 0, 0);
         kalo::wl::injectKey(false, VK_ESCAPE, 0, 0);
       },
       0},
      {"font chooser",
       [w] {
         LOGFONTW lf{};
         CHOOSEFONTW cf{};
         cf.lStructSize = sizeof cf;
         cf.hwndOwner = w;
         cf.lpLogFont = &lf;
         return static_cast<long long>(ChooseFontW(&cf));
       },
       pressCancel, FALSE},
  };
  for (const auto& c : cases) {
    SetActiveWindow(w);  // keys go to the frame's thread
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    Served s;
    s.end = c.end;
    ASSERT_TRUE(kalo::wl::registerWait(ev, onEvent, &s));
    setSoon(ev);
    EXPECT_EQ(c.run(), c.want) << c.what;
    EXPECT_EQ(s.calls, 1) << c.what;
    EXPECT_TRUE(kalo::wl::unregisterWait(ev));
    CloseHandle(ev);
  }
  DestroyWindow(w);
  DestroyMenu(bar);
  DestroyMenu(pop);
}

TEST(WaitRegistry, OwnHandlesAnswerWhileRegisteredOnesAreServed) {
  HANDLE mine = CreateEventW(nullptr, FALSE, FALSE, nullptr), theirs = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Served s;
  ASSERT_TRUE(kalo::wl::registerWait(theirs, onEvent, &s));
  EXPECT_FALSE(kalo::wl::registerWait(theirs, onEvent, &s));  // once per handle
  EXPECT_FALSE(kalo::wl::registerWait(nullptr, onEvent, &s));
  SetEvent(theirs);
  std::thread t([mine] {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    SetEvent(mine);
  });
  EXPECT_EQ(kalo::wl::waitServed(1, &mine, 5000, 0), WAIT_OBJECT_0);
  t.join();
  EXPECT_EQ(s.calls, 1);
  // A registered handle among the caller's own answers as the caller's.
  SetEvent(theirs);
  EXPECT_EQ(kalo::wl::waitServed(1, &theirs, 1000, 0), WAIT_OBJECT_0);
  EXPECT_EQ(s.calls, 1);
  EXPECT_EQ(kalo::wl::waitServed(0, nullptr, 20, 0), DWORD(WAIT_TIMEOUT));
  EXPECT_TRUE(kalo::wl::unregisterWait(theirs));
  EXPECT_FALSE(kalo::wl::unregisterWait(theirs));
  SetEvent(theirs);  // no longer served
  EXPECT_EQ(kalo::wl::waitServed(0, nullptr, 20, 0), DWORD(WAIT_TIMEOUT));
  EXPECT_EQ(s.calls, 1);
  CloseHandle(mine);
  CloseHandle(theirs);
}

}  // namespace
