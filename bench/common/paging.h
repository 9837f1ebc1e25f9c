// What the paging benchmarks of the window classes share: the time of one page step with its
// repaint, and the line that sets a small figure beside a large one. A class scales when the
// large figure stays within twice the small: only what is in view is laid out and painted.
#pragma once
#include <cstdio>

#include "figures.h"
#include "kalo/winlayer.h"

namespace kbench {

// Seconds per page step: pages forward and back on the scroll message msg, each step painted,
// so the window needs room for one page each way.
inline double PageStep(HWND w, UINT msg, int pages = 20, int reps = 5) {
  UpdateWindow(w);
  return Best(
             [&] {
               for (int i = 0; i < pages; ++i) {
                 SendMessageW(w, msg, SB_PAGEDOWN, 0);
                 UpdateWindow(w);
                 SendMessageW(w, msg, SB_PAGEUP, 0);
                 UpdateWindow(w);
               }
             },
             reps) /
         (2 * pages);
}

// "what  small T ms   large T ms   ratio Q  target 2x  ok".
inline void ScaleLine(const char* what, const char* smallName, double small, const char* largeName, double large) {
  double ratio = large / small;
  std::printf("%-44s %s %9.4f ms   %s %9.4f ms   ratio %6.2f  target 2x  %s\n", what, smallName, small * 1e3, largeName,
              large * 1e3, ratio, Verdict(ratio, 2));
}

}  // namespace kbench
