// Windows of two processes talking: a handle names one window machine-wide, sends are answered
// and posts arrive across the process boundary, sends both ways at once do not deadlock, a dead
// or hung peer makes a send fail in bounded time, and a broadcast reaches both processes.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "../common/child.h"
#include "child/wl_remote_ids.h"
#include "kalo/winlayer.h"
#include "wl_test_kit.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Got {
  UINT m;
  WPARAM wp;
  LPARAM lp;
};
std::vector<Got> got;
UINT broadcastMsg = 0;

LRESULT testProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if ((m >= kHello && m <= kHeard) || (m == broadcastMsg && broadcastMsg)) {
    got.push_back({m, wp, lp});
    return m == kCrossed ? LRESULT(wp) * 10 : 1;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// Handles messages until one of kind m has come (true) or the time is up.
bool pumpFor(UINT m, int ms = 10000, Got* out = nullptr) {
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    for (auto it = got.begin(); it != got.end(); ++it)
      if (it->m == m) {
        if (out) *out = *it;
        got.erase(it);
        return true;
      }
    if (Clock::now() >= until) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    pumpAll();
  }
}

struct Remote : ::testing::Test {
  testproc::Scratch scratch{"wr", "wr", ""};
  HWND me{};
  std::vector<pid_t> children;

  Remote() {
    scratch.use_here();
    got.clear();
    broadcastMsg = RegisterWindowMessageW(kBroadcastName);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = testProc;
    wc.lpszClassName = u"KaloRemoteTest";
    RegisterClassExW(&wc);
    me = CreateWindowExW(0, u"KaloRemoteTest", u"", WS_OVERLAPPED, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
  }
  ~Remote() override {
    for (pid_t p : children) {
      kill(p, SIGKILL);
      testproc::wait_child(p);
    }
    DestroyWindow(me);
  }
  // Starts the second process and returns its window, known once it has said hello.
  HWND start(pid_t* pidOut = nullptr) {
    pid_t pid = testproc::spawn({WL_REMOTE_CHILD, std::to_string(uint32_t(me))});
    if (!pid) return HWND{};
    children.push_back(pid);
    if (pidOut) *pidOut = pid;
    Got hello{};
    if (!pumpFor(kHello, 10000, &hello)) return HWND{};
    EXPECT_EQ(hello.wp, WPARAM(getpid()));  // it found our process from our window's handle
    return HWND(uint32_t(hello.lp));
  }
};

TEST_F(Remote, SentAndPostedMessagesCrossTheProcessBoundary) {
  pid_t pid = 0;
  HWND peer = start(&pid);
  ASSERT_NE(uint32_t(peer), 0u);
  EXPECT_NE(peer, me);
  EXPECT_TRUE(IsWindow(peer));
  DWORD peerPid = 0;
  EXPECT_NE(GetWindowThreadProcessId(peer, &peerPid), 0u);
  EXPECT_EQ(peerPid, DWORD(pid));

  EXPECT_EQ(SendMessageW(peer, kAdd, 40, 2), 42);
  uintptr_t r = 0;
  EXPECT_TRUE(SendMessageTimeoutW(peer, kAdd, 7, -10, SMTO_NORMAL, 5000, &r));
  EXPECT_EQ(LRESULT(r), -3);

  // A post arrives; the child's answer is a send back to us, served while we wait.
  ASSERT_TRUE(PostMessageW(peer, kEcho, 99, 0));
  Got echoed{};
  ASSERT_TRUE(pumpFor(kEchoed, 10000, &echoed));
  EXPECT_EQ(echoed.wp, 99u);

  // Pointer-carrying system messages are refused rather than passed as foreign addresses.
  WCHAR buf[16];
  EXPECT_EQ(SendMessageW(peer, WM_GETTEXT, 16, LPARAM(buf)), 0);
  EXPECT_FALSE(SendMessageTimeoutW(peer, WM_SETTEXT, 0, LPARAM(u"x"), SMTO_NORMAL, 1000, &r));
  EXPECT_FALSE(PostMessageW(peer, WM_SETTEXT, 0, LPARAM(u"x")));

  // A handle of a window that has gone names nothing, in its own process or another.
  EXPECT_FALSE(IsWindow(HWND(uint32_t(peer) ^ (1u << 15))));  // another generation of its slot
  EXPECT_FALSE(PostMessageW(HWND(uint32_t(peer) ^ (1u << 15)), kEcho, 1, 0));
}

TEST_F(Remote, SendsBothWaysAtOnceBothComplete) {
  HWND peer = start();
  ASSERT_NE(uint32_t(peer), 0u);
  for (int round = 0; round < 5; ++round) {
    // The child starts a send to us as we start one to it: each waiting side serves the other.
    ASSERT_TRUE(PostMessageW(peer, kCross, WPARAM(round), 0));
    uintptr_t r = 0;
    ASSERT_TRUE(SendMessageTimeoutW(peer, kAdd, WPARAM(round), 100, SMTO_NORMAL, 10000, &r));
    EXPECT_EQ(r, uintptr_t(round + 100));
    Got crossed{};
    ASSERT_TRUE(pumpFor(kCrossed, 10000, &crossed));
    EXPECT_EQ(crossed.wp, WPARAM(round));
  }
}

TEST_F(Remote, ADeadOrHungPeerFailsTheSendInBoundedTime) {
  HWND peer = start();
  ASSERT_NE(uint32_t(peer), 0u);
  uintptr_t r = 0;
  auto t0 = Clock::now();
  EXPECT_FALSE(SendMessageTimeoutW(peer, kSlow, 3000, 0, SMTO_NORMAL, 200, &r));  // hung: times out
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2500));

  // Dying while it handles our send: the send fails as soon as the process ends.
  pid_t second = 0;
  HWND doomed = start(&second);
  ASSERT_NE(uint32_t(doomed), 0u);
  t0 = Clock::now();
  EXPECT_FALSE(SendMessageTimeoutW(doomed, kDie, 0, 0, SMTO_NORMAL, 30000, &r));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(testproc::wait_child(second), 3 << 8);
  children.pop_back();

  // Gone: every call on its window fails at once, without waiting.
  t0 = Clock::now();
  EXPECT_EQ(SendMessageW(doomed, kAdd, 1, 1), 0);
  EXPECT_FALSE(PostMessageW(doomed, kEcho, 1, 0));
  EXPECT_FALSE(IsWindow(doomed));
  EXPECT_EQ(GetWindowThreadProcessId(doomed, nullptr), 0u);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  EXPECT_TRUE(IsWindow(peer));  // the other peer is untouched
}

TEST_F(Remote, ABroadcastReachesTopLevelWindowsOfEveryProcess) {
  HWND a = start(), b = start();
  ASSERT_NE(uint32_t(a), 0u);
  ASSERT_NE(uint32_t(b), 0u);
  HWND child = CreateWindowExW(0, u"KaloRemoteTest", u"", WS_CHILD, 0, 0, 5, 5, me, 1, nullptr, nullptr);
  ASSERT_TRUE(PostMessageW(HWND_BROADCAST, broadcastMsg, 5, 0));
  std::vector<HWND> heard;
  for (int i = 0; i < 2; ++i) {
    Got h{};
    ASSERT_TRUE(pumpFor(kHeard, 10000, &h));
    EXPECT_EQ(h.wp, 5u);
    heard.push_back(HWND(uint32_t(h.lp)));
  }
  EXPECT_TRUE((heard == std::vector<HWND>{a, b}) || (heard == std::vector<HWND>{b, a}));
  ASSERT_TRUE(pumpFor(broadcastMsg, 2000));
  EXPECT_FALSE(pumpFor(broadcastMsg, 200));  // once here: the child window gets none

  // Sent, the broadcast has been handled everywhere when the call returns.
  SendMessageW(HWND_BROADCAST, broadcastMsg, 6, 0);
  ASSERT_TRUE(pumpFor(broadcastMsg, 0));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pumpFor(kHeard, 10000));
  DestroyWindow(child);
}

}  // namespace
