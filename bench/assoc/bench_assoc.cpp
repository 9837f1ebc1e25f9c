// Calls of an associated function (processor 99's ADD, two integers) beside calls of a one-line
// defined function doing the same, 10^5 of each in one run: times per call and their ratio.
#include <cstdio>
#include <string>

#include "../common/callloop.h"

namespace {

constexpr int kN = 100000;

}  // namespace

int main() {
  kbench::Workspace ws("64m", {"-quiet", "on"});
  if (!ws.pm) return 1;
  if (ws.Run("X←1 99 ⎕NA 'ADD'") != 0 || ws.Run("X←3 ADD 4") != 0) {
    printf("associated call: skipped (processor 99 did not associate ADD)\n");
    return 1;
  }
  ws.Run("X←⎕FX 'Z←A DADD B' 'Z←A+B'");
  kbench::CompareCalls(ws,
                       {"X←I ADD 4", "X←I DADD 4", "associated function call (ADD):   ",
                        "defined function call (Z←A+B):    ", "associated/defined", 2, 10},
                       kN);
  return 0;
}
