// The loops and the modal dialog runner without a shared variable processor: a dialog that ends
// during its initialisation, one ended later from its own loop with its owner disabled meanwhile,
// and the process loop that ends on its handle while its window still exists.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "kalo/panekit.h"

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

std::vector<uint8_t> dialogTemplate() {
  std::vector<uint8_t> b;
  auto word = [&](unsigned w) {
    b.push_back(uint8_t(w));
    b.push_back(uint8_t(w >> 8));
  };
  word(unsigned(WS_POPUP | DS_SETFONT) & 0xFFFF), word(unsigned(WS_POPUP | DS_SETFONT) >> 16);
  word(0), word(0);
  word(0), word(0), word(0), word(100), word(40);
  word(0), word(0), word(0);
  word(8);
  for (char16_t c : std::u16string(u"DejaVu Sans")) word(c);
  word(0);
  return b;
}

HWND owner() {
  static bool reg = [] {
    WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW, 0,       0,           nullptr,
                   nullptr,   nullptr, HBRUSH{},       nullptr, u"Pk Owner", nullptr};
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(reg);
  return CreateWindowExW(0, u"Pk Owner", u"", WS_OVERLAPPED, 0, 0, 50, 20, HWND{}, 0, nullptr, nullptr);
}

HWND g_owner{};
bool g_ownerDisabled = false;

INT_PTR endAtOnce(HWND dlg, UINT m, WPARAM, LPARAM) {
  if (m == WM_INITDIALOG) AplEndDialog(dlg, 7);
  return m == WM_INITDIALOG;
}

INT_PTR endOnTimer(HWND dlg, UINT m, WPARAM, LPARAM) {
  if (m == WM_INITDIALOG) SetTimer(dlg, 1, 20, nullptr);
  if (m == WM_TIMER) {
    g_ownerDisabled = !IsWindowEnabled(g_owner);
    KillTimer(dlg, 1);
    AplEndDialog(dlg, 9);
  }
  return m == WM_INITDIALOG;
}

TEST(ModalDialogs, EndDuringInitialisationAndFromTheirOwnLoop) {
  std::vector<uint8_t> t = dialogTemplate();
  kalo::wl::addDialogResource(nullptr, u"PKLOOP", t.data(), t.size());
  g_owner = owner();
  EXPECT_EQ(RunModalDialog(nullptr, u"PKLOOP", g_owner, endAtOnce, 0, 1), 7);
  EXPECT_TRUE(IsWindowEnabled(g_owner));
  EXPECT_EQ(AplDialogBoxParam(nullptr, "PKLOOP", g_owner, endOnTimer, 0), 9);
  EXPECT_TRUE(g_ownerDisabled);
  EXPECT_TRUE(IsWindowEnabled(g_owner));
  EXPECT_EQ(RunModalDialog(nullptr, u"NO SUCH DIALOG", g_owner, endAtOnce, 0, 1), -1);
  DestroyWindow(g_owner);
}

TEST(MessageLoops, TheProcessLoopEndsOnItsHandleOrItsWindow) {
  HWND w = owner();
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread setter([ev] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetEvent(ev);
  });
  EXPECT_EQ(AplMessageLoopProcess(ev, w), 0);
  setter.join();
  EXPECT_TRUE(IsWindow(w));
  // The window goes first: a message destroys it while the handle stays unsignalled.
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  static HWND victim;
  victim = w;
  SetTimer(HWND{}, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(HWND{}, id);
    DestroyWindow(victim);
  });
  EXPECT_EQ(AplMessageLoopProcess(never, w), 1);
  EXPECT_FALSE(IsWindow(w));
  // A loop whose flag is already 0 returns at once.
  int running = 0;
  EXPECT_EQ(AplMessageLoop(&running, w), 0);
  CloseHandle(ev);
  CloseHandle(never);
}

}  // namespace
