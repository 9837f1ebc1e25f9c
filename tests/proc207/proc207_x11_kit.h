// What processor 207's Xvfb tests share: reading a piped session up to a text, finding a
// top-level window by title, saving the screen as a PNG to look at, and clicking until WAIT
// reports the press. Include it after the test framework: the X headers define None, Bool and
// Status as macros.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>

#include "pipedsession.h"
#include "x11shot.h"

namespace p207x {

inline std::string readUntil(kt::PipedSession& s, const std::string& text, int ms = 30000) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) out += s.read(200);
  return out;
}

// The top-level window of that title, or 0; viewable, when given, tells whether it is mapped.
inline Window findWindow(Display* d, const char* title, bool* viewable = nullptr) {
  Window root = DefaultRootWindow(d), parent = 0, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes a{};
    if (XFetchName(d, kids[i], &name) && name) {
      if (std::strcmp(name, title) == 0 && XGetWindowAttributes(d, kids[i], &a)) {
        found = kids[i];
        if (viewable) *viewable = a.map_state == IsViewable;
      }
      XFree(name);
    }
  }
  if (kids) XFree(kids);
  return found;
}

// The viewable top-level window of that title, or 0.
inline Window findViewable(Display* d, const char* title) {
  bool viewable = false;
  Window w = findWindow(d, title, &viewable);
  return viewable ? w : 0;
}

// WAIT's answer to a press, as the program prints it after "CLICK:".
struct Click {
  bool seen = false;
  double kind = -1, elapsed = -1, wx = -1, wy = -1, button = -1, down = -1;
};

// Clicks at (x, y) until the program prints WAIT's answer: a click before WAIT is handed to the
// processor is only noted, so one click may not be enough. out gets what the session printed.
inline Click clickUntilReported(Display* d, kt::PipedSession& s, int x, int y, std::string& out) {
  out.clear();
  for (int i = 0; i < 20 && out.find("\nCLICK:") == std::string::npos; ++i) {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    out += readUntil(s, "\nCLICK:", 1000);
  }
  out += readUntil(s, "\n", 5000);
  Click c;
  // The answer's line, not the echo of the statement that prints it.
  size_t at = out.find("\nCLICK:");
  if (at == std::string::npos) return c;
  c.seen = true;
  std::istringstream in(out.substr(at + 7));
  in >> c.kind >> c.elapsed >> c.wx >> c.wy >> c.button >> c.down;
  return c;
}

}  // namespace p207x
