// Calls through a bridge or processor timed beside calls of a defined function doing the same:
// two defined loops that differ only in the statement they run N times, warmed first, then timed
// one after the other in the same workspace; the lines give ns per call and the ratio.
#pragma once
#include <cstdio>
#include <string>

#include "benchws.h"

namespace kbench {

struct CallPair {
  const char* call;       // the statement under test, of the loop counter I: "X←I ADD 4"
  const char* reference;  // the defined function's statement doing the same
  const char* label;      // the lines' labels, padded as they are printed
  const char* refLabel;
  const char* ratio;  // "associated/defined"
  double target;      // the ratio aimed at
  int warm;           // calls of each loop before the timed runs
};

// Runs both loops n times; prints the three lines.
inline void CompareCalls(Workspace& ws, const CallPair& c, int n) {
  auto loop = [&](const char* name, const char* statement) {
    ws.Run(std::string("X←⎕FX '") + name + " N;I;X' 'I←0' 'L:" + statement + "' 'I←I+1' '→L×I<N'");
  };
  loop("LA", c.call);
  loop("LD", c.reference);
  ws.Run("LA " + std::to_string(c.warm));
  ws.Run("LD " + std::to_string(c.warm));
  std::string count = std::to_string(n);
  double a = Seconds([&] { ws.Run("LA " + count); });
  double d = Seconds([&] { ws.Run("LD " + count); });
  printf("%s%8.1f ns per call\n", c.label, a * 1e9 / n);
  printf("%s%8.1f ns per call\n", c.refLabel, d * 1e9 / n);
  printf("ratio %s: %.2f   (target: within %g)\n", c.ratio, a / d, c.target);
}

}  // namespace kbench
