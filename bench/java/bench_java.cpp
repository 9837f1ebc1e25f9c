// Calls of a static Java method adding two ints (processor 14) beside calls of a one-line defined
// function doing the same, 10^5 of each from an APL loop in one run: times per call and ratio.
// CLASSPATH must name kalojava.jar and the jar holding JavaSample (as ctest's setup does).
#include <cstdio>
#include <string>

#include "../common/benchws.h"

namespace {

constexpr int kN = 100000;

}  // namespace

int main() {
  kbench::Workspace ws("64m", {"-quiet", "on"});
  if (!ws.pm) return 1;
  auto Run = [&](const std::string& line) { return ws.Run(line); };
  auto Seconds = [&](const std::string& line) { return kbench::Seconds([&] { ws.Run(line); }); };
  std::string n = std::to_string(kN);
  if (Run("X←(('JavaSample' '(II)I') 14) ⎕NA 'JADD add'") != 0 || Run("X←JADD 3 4") != 0) {
    printf("Java call: skipped (processor 14 did not associate JavaSample.add; is CLASSPATH set?)\n");
    return 1;
  }
  Run("X←⎕FX 'Z←DADD AB' 'Z←+/AB'");
  // Both loops are the same but for the function called.
  Run("X←⎕FX 'LJ N;I;X' 'I←0' 'L:X←JADD I 4' 'I←I+1' '→L×I<N'");
  Run("X←⎕FX 'LD N;I;X' 'I←0' 'L:X←DADD I 4' 'I←I+1' '→L×I<N'");
  Run("LJ 1000");
  Run("LD 1000");
  double j = Seconds("LJ " + n);
  double d = Seconds("LD " + n);
  printf("Java static method call (add):   %8.1f ns per call\n", j * 1e9 / kN);
  printf("defined function call (Z←+/AB):  %8.1f ns per call\n", d * 1e9 / kN);
  printf("ratio Java/defined: %.2f   (target: within 3)\n", j / d);
  return 0;
}
