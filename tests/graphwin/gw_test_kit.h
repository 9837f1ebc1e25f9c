// What the graphic window's tests share: a frame holding one graphic window (headless, fonts
// pinned), the frame's record of WM_GRAPHICMOUSE, goldens kept in tests/graphwin/golden, and a
// small vector font built in memory (two stroked letters, one filled block).
#pragma once
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gw_avf.h"
#include "kalo/graphwin.h"
#include "kalo/panekit.h"
#include "wl_test_kit.h"

namespace gwt {

using namespace graphwin;

inline std::vector<MouseRecord>& mice() {
  static std::vector<MouseRecord> m;
  return m;
}

// What a frame or dialog was told: (message, wparam) of WM_COMMAND, WM_NEXTDLGCTL and WM_HELP.
inline std::vector<std::pair<UINT, WPARAM>>& told() {
  static std::vector<std::pair<UINT, WPARAM>> t;
  return t;
}

inline LRESULT frameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_GRAPHICMOUSE) mice().push_back(*reinterpret_cast<const MouseRecord*>(lp));
  if (m == WM_COMMAND || m == WM_NEXTDLGCTL || m == WM_HELP) told().emplace_back(m, wp);
  return DefWindowProcW(w, m, wp, lp);
}

inline void registerOnce() {
  static bool done = [] {
    EXPECT_EQ(RegisterAplClasses(), 0);
    InstallGraphicWindow();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = frameProc;
    wc.lpszClassName = u"GW Test Frame";
    RegisterClassExW(&wc);
    return true;
  }();
  (void)done;
}

// A frame with a graphic window filling its client area.
struct Window {
  HWND frame{}, g{};
  Window(int cx = 320, int cy = 240) {
    registerOnce();
    frame = CreateWindowExW(0, u"GW Test Frame", u"graphic", WS_POPUP | WS_VISIBLE, 0, 0, cx, cy, HWND{}, 0, nullptr,
                            nullptr);
    g = CreateWindowExW(0, u"KALO Graphic Class Unicode", u"", WS_CHILD | WS_VISIBLE, 0, 0, cx, cy, frame, 1, nullptr,
                        nullptr);
  }
  ~Window() { DestroyWindow(frame); }
  LRESULT send(UINT m, WPARAM wp = 0, LPARAM lp = 0) const { return SendMessageW(g, m, wp, lp); }
  template <class T>
  LRESULT send(UINT m, const T* p, LPARAM lp = 0) const {
    return SendMessageW(g, m, WPARAM(p), lp);
  }
  // World coordinates 0..999 on both axes of the virtual device.
  int lines(std::vector<DPoint> pts) const { return int(send(WM_DRAWLINES, pts.size(), LPARAM(pts.data()))); }
  int moveTo(double x, double y) const {
    DPoint p{x, y};
    return int(send(WM_MOVETO, &p));
  }
  int width(double w) const { return int(send(WM_SETLINEWIDTH, &w)); }
};

inline void expectGraphicGolden(HWND w, const std::string& name) {
  pumpAll();
  expectGoldenFile(w, std::string(GW_TEST_DIR) + "/golden/" + name + ".png", "/tmp/kalo-graphwin-" + name + ".png", 5);
}

inline void slotName(char out[12], const char* s) {
  std::memset(out, ' ', 12);
  std::copy_n(s, std::min<size_t>(std::strlen(s), 12), out);
}
inline void faceText(char out[128], const char* s) {
  std::memset(out, ' ', 128);
  std::copy_n(s, std::min<size_t>(std::strlen(s), 128), out);
}

}  // namespace gwt
