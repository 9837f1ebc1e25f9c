// What the X11 tests of processor 145 share: reading an APL session's output against a deadline
// (a busy machine may take long, a hung one must still end), the numbers a program printed after
// a marker, and a real click through XTest. Include it after the test framework: the X headers
// define None, Bool and Status as macros.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>

#include "pipedsession.h"

namespace p145x {

// How a program begins: it offers processor 145 the shared variable G, waits until the processor
// takes it up, and defines REQ, a request assigned to G and the reply read back from it.
constexpr const char* kShareG =
    "145 ⎕SVO 'G'\n"
    "⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'\n"
    "⎕FX 'R←REQ X' 'G←X' 'R←G'\n"
    "WAIT\n";

// Reads the session's output until it holds the text (or a minute passes).
inline std::string readUntil(kt::PipedSession& s, const std::string& text) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) got += s.read(50);
  return got;
}

// Reads until the output holds the marker and the end of its line (or a minute passes).
inline std::string readLine(kt::PipedSession& s, const std::string& marker) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    size_t at = got.find(marker);
    if (at != std::string::npos && got.find('\n', at) != std::string::npos) break;
    got += s.read(50);
  }
  return got;
}

// The two numbers after the last marker.
inline bool numbersAfter(const std::string& out, const std::string& marker, int* a, int* b) {
  size_t at = out.rfind(marker);
  if (at == std::string::npos) return false;
  std::istringstream in(out.substr(at + marker.size()));
  return bool(in >> *a >> *b);
}

// Where the X server has a form: a mapped top-level window of the title and the outer size the
// program gave it. Waits for it (or a minute), so clicks are placed from what is on the screen,
// never from sizes read while the form may still be on its way there.
struct Placed {
  int x = 0, y = 0, width = 0, height = 0;
};
inline bool formOnScreen(Display* d, const std::string& title, int width, int height, Placed* at) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n; ++i) {
        char* name = nullptr;
        bool named = XFetchName(d, kids[i], &name) && name && title == name;
        if (name) XFree(name);
        XWindowAttributes a{};
        if (!named || !XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
        if (a.width != width || a.height != height) continue;
        ::Window child = 0;
        XTranslateCoordinates(d, kids[i], DefaultRootWindow(d), 0, 0, &at->x, &at->y, &child);
        at->width = a.width, at->height = a.height;
        XFree(kids);
        return true;
      }
      if (kids) XFree(kids);
    }
    usleep(50000);
  }
  return false;
}

// A point given from the lower-left corner of the form's client area (as a program reads
// positions), on the screen: the borders are even on the left, right and bottom.
inline void clientPoint(const Placed& f, int clientWidth, int cx, int cy, int* x, int* y) {
  int border = (f.width - clientWidth) / 2;
  *x = f.x + border + cx;
  *y = f.y + f.height - border - cy;
}

inline void click(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
}

}  // namespace p145x
