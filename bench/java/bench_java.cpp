// Calls of a static Java method adding two ints (processor 14) beside calls of a one-line defined
// function doing the same, 10^5 of each from an APL loop in one run: times per call and ratio.
// CLASSPATH must name kalojava.jar and the jar holding JavaSample (as ctest's setup does).
#include <cstdio>
#include <string>

#include "../common/callloop.h"

namespace {

constexpr int kN = 100000;

}  // namespace

int main() {
  kbench::Workspace ws("64m", {"-quiet", "on"});
  if (!ws.pm) return 1;
  if (ws.Run("X←(('JavaSample' '(II)I') 14) ⎕NA 'JADD add'") != 0 || ws.Run("X←JADD 3 4") != 0) {
    printf("Java call: skipped (processor 14 did not associate JavaSample.add; is CLASSPATH set?)\n");
    return 1;
  }
  ws.Run("X←⎕FX 'Z←DADD AB' 'Z←+/AB'");
  kbench::CompareCalls(ws,
                       {"X←JADD I 4", "X←DADD I 4", "Java static method call (add):   ",
                        "defined function call (Z←+/AB):  ", "Java/defined", 3, 1000},
                       kN);
  return 0;
}
