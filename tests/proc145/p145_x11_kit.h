// What the X11 tests of processor 145 share: reading an APL session's output against a deadline
// (a busy machine may take long, a hung one must still end), the numbers a program printed after
// a marker, and a real click through XTest. Include it after the test framework: the X headers
// define None, Bool and Status as macros.
#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "pipedsession.h"

namespace p145x {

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

inline void click(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
}

}  // namespace p145x
