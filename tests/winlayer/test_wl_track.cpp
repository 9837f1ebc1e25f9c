// Mouse tracking and dropped files, headless: a tracked window hears of a hover once the pointer
// rests in its client area and of a leave once it goes, each once per request; files dropped on
// a window go to the nearest window that accepts them, with their full names, and a drop handle
// is dead after DragFinish. The XDND name list is read strictly: only local files, exact UTF-8.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "wl_internal.h"
#include "wl_test_kit.h"

namespace {

struct Seen {
  HWND w;
  UINT m;
  WPARAM wp;
  LPARAM lp;
};
std::vector<Seen> seen;

LRESULT recorder(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_MOUSEHOVER || m == WM_MOUSELEAVE || m == WM_DROPFILES) seen.push_back({w, m, wp, lp});
  return DefWindowProcW(w, m, wp, lp);
}

void pumpFor(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    pumpAll();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  pumpAll();
}

int count(UINT m) {
  int n = 0;
  for (const Seen& s : seen) n += s.m == m;
  return n;
}

class Tracking : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = recorder;
      wc.lpszClassName = u"WlTrackRecorder";
      return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    top = CreateWindowExW(0, u"WlTrackRecorder", u"", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100, HWND{}, 0, nullptr,
                          nullptr);
    child =
        CreateWindowExW(0, u"WlTrackRecorder", u"", WS_CHILD | WS_VISIBLE, 10, 10, 60, 40, top, 1, nullptr, nullptr);
    SetForegroundWindow(top);
    kalo::wl::injectMouse(WM_MOUSEMOVE, 500, 500, 0);
    pumpAll();
    seen.clear();
  }
  void TearDown() override {
    DestroyWindow(top);
    pumpAll();
  }
  void track(HWND w, DWORD flags, DWORD hover = 60) {
    TRACKMOUSEEVENT t{sizeof t, flags, w, hover};
    ASSERT_TRUE(TrackMouseEvent(&t));
  }
  HWND top{}, child{};
};

TEST_F(Tracking, AHoverAndALeaveAreEachToldOncePerRequest) {
  kalo::wl::injectMouse(WM_MOUSEMOVE, 125, 130, 0);  // (15, 20) in the child
  pumpAll();
  track(child, TME_HOVER | TME_LEAVE);
  pumpFor(200);
  ASSERT_EQ(count(WM_MOUSEHOVER), 1);
  EXPECT_EQ(seen[0].w, child);
  EXPECT_EQ(GET_X_LPARAM(seen[0].lp), 15);
  EXPECT_EQ(GET_Y_LPARAM(seen[0].lp), 20);
  EXPECT_EQ(count(WM_MOUSELEAVE), 0);
  kalo::wl::injectMouse(WM_MOUSEMOVE, 190, 130, 0);  // into the parent: the child is left
  pumpFor(20);
  EXPECT_EQ(count(WM_MOUSELEAVE), 1);
  EXPECT_EQ(seen.back().w, child);
  kalo::wl::injectMouse(WM_MOUSEMOVE, 125, 130, 0);  // back and out again: nothing was asked
  kalo::wl::injectMouse(WM_MOUSEMOVE, 500, 500, 0);
  pumpFor(150);
  EXPECT_EQ(count(WM_MOUSELEAVE), 1);
  EXPECT_EQ(count(WM_MOUSEHOVER), 1);
}

TEST_F(Tracking, APointerThatKeepsMovingIsNoHover) {
  kalo::wl::injectMouse(WM_MOUSEMOVE, 190, 160, 0);  // on the parent, beside the child
  pumpAll();
  track(top, TME_HOVER, 100);
  for (int i = 0; i < 8; ++i) {  // 20 ms steps of 8 pixels: never at rest for 100 ms
    kalo::wl::injectMouse(WM_MOUSEMOVE, 190 + (i % 2) * 8, 160, 0);
    pumpFor(20);
  }
  EXPECT_EQ(count(WM_MOUSEHOVER), 0);
  pumpFor(250);
  ASSERT_EQ(count(WM_MOUSEHOVER), 1);
  EXPECT_EQ(seen[0].w, top);
}

TEST_F(Tracking, ALeaveIsOwedAtOnceWhenThePointerIsElsewhere) {
  track(child, TME_LEAVE | TME_HOVER);  // the pointer is at (500, 500)
  pumpFor(150);
  EXPECT_EQ(count(WM_MOUSELEAVE), 1);
  EXPECT_EQ(count(WM_MOUSEHOVER), 0);
}

TEST_F(Tracking, CancelQueryAndDestroyEndTheTracking) {
  kalo::wl::injectMouse(WM_MOUSEMOVE, 125, 130, 0);
  pumpAll();
  track(child, TME_HOVER | TME_LEAVE, 100);
  TRACKMOUSEEVENT q{sizeof q, TME_QUERY, HWND{}, 0};
  ASSERT_TRUE(TrackMouseEvent(&q));
  EXPECT_EQ(q.hwndTrack, child);
  EXPECT_EQ(q.dwFlags, DWORD(TME_HOVER | TME_LEAVE));
  EXPECT_EQ(q.dwHoverTime, 100u);
  track(child, TME_CANCEL | TME_HOVER);
  pumpFor(200);
  EXPECT_EQ(count(WM_MOUSEHOVER), 0);
  DestroyWindow(child);
  kalo::wl::injectMouse(WM_MOUSEMOVE, 500, 500, 0);
  pumpFor(20);
  EXPECT_EQ(count(WM_MOUSELEAVE), 0);
  q = TRACKMOUSEEVENT{sizeof q, TME_QUERY, HWND{}, 0};
  TrackMouseEvent(&q);
  EXPECT_EQ(uint32_t(q.hwndTrack), 0u);
  TRACKMOUSEEVENT bad{sizeof bad, TME_HOVER, child, 0};
  EXPECT_FALSE(TrackMouseEvent(&bad));
}

TEST_F(Tracking, FilesGoToTheNearestWindowThatAcceptsThem) {
  EXPECT_FALSE(kalo::wl::injectDropFiles(125, 130, u"/tmp/a\0"));  // nobody accepts files yet
  DragAcceptFiles(top, TRUE);
  EXPECT_TRUE(GetWindowLongPtrW(top, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  ASSERT_TRUE(kalo::wl::injectDropFiles(125, 130, u"/tmp/plain.apl\0/tmp/\u00e9t\u00e9 \u2373.txt\0/tmp/\U0001F600\0"));
  pumpAll();
  ASSERT_EQ(count(WM_DROPFILES), 1);
  EXPECT_EQ(seen[0].w, top);  // the child under the point does not accept files
  auto drop = reinterpret_cast<HDROP>(seen[0].wp);
  EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 3u);
  EXPECT_EQ(DragQueryFileW(drop, 1, nullptr, 0), 14u);
  WCHAR buf[64];
  EXPECT_EQ(DragQueryFileW(drop, 1, buf, 64), 14u);
  EXPECT_EQ(std::u16string(buf), u"/tmp/\u00e9t\u00e9 \u2373.txt");
  EXPECT_EQ(DragQueryFileW(drop, 0, buf, 5), 4u);  // cut to the buffer, still ended
  EXPECT_EQ(std::u16string(buf), u"/tmp");
  EXPECT_EQ(DragQueryFileW(drop, 2, buf, 64), 7u);  // a surrogate pair stays whole
  EXPECT_EQ(DragQueryFileW(drop, 3, buf, 64), 0u);
  POINT p{};
  EXPECT_TRUE(DragQueryPoint(drop, &p));
  EXPECT_EQ(p.x, 25);
  EXPECT_EQ(p.y, 30);
  char narrow[64];
  EXPECT_EQ(DragQueryFileA(drop, 0, narrow, 64), 14u);
  EXPECT_STREQ(narrow, "/tmp/plain.apl");
  DragFinish(drop);
  EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 0u);  // a finished drop reads as none
  DragFinish(drop);                                             // and finishing it again is harmless

  DragAcceptFiles(child, TRUE);
  seen.clear();
  ASSERT_TRUE(kalo::wl::injectDropFiles(125, 130, u"/x\0"));
  pumpAll();
  ASSERT_EQ(count(WM_DROPFILES), 1);
  EXPECT_EQ(seen[0].w, child);
  DragFinish(reinterpret_cast<HDROP>(seen[0].wp));
  EXPECT_FALSE(kalo::wl::injectDropFiles(125, 130, u"\0"));  // an empty list is no drop
}

TEST(UriList, OnlyExactLocalFileNamesAreTaken) {
  struct Case {
    const char* list;
    std::vector<std::u16string> names;
  } cases[] = {
      {"file:///tmp/a%20b\r\nfile:///tmp/c\r\n", {u"/tmp/a b", u"/tmp/c"}},
      {"# a comment\nfile:///x\n", {u"/x"}},
      {"file://localhost/srv/y", {u"/srv/y"}},
      {"http://example.com/z\nfile://elsewhere.example/z\n", {}},
      {"file:///bad%G1\nfile:///cut%4", {}},
      {"file:///%E2%8D%B3%C3%A9", {u"/\u2373\u00e9"}},
      {"file:///%F0%9F%98%80", {u"/\U0001F600"}},
      {"file:///%C0%AF\nfile:///%ED%A0%80\nfile:///%FF\nfile:///a%00b", {}},  // overlong, surrogate, stray, NUL
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(kalo::wl::uriListFiles(c.list), c.names) << c.list;
}

}  // namespace
