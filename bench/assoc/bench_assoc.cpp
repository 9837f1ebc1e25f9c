// Calls of an associated function (processor 99's ADD, two integers) beside calls of a one-line
// defined function doing the same, 10^5 of each in one run: times per call and their ratio.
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
  if (Run("X←1 99 ⎕NA 'ADD'") != 0 || Run("X←3 ADD 4") != 0) {
    printf("associated call: skipped (processor 99 did not associate ADD)\n");
    return 1;
  }
  Run("X←⎕FX 'Z←A DADD B' 'Z←A+B'");
  // Both loops are the same but for the function called.
  Run("X←⎕FX 'LA N;I;X' 'I←0' 'L:X←I ADD 4' 'I←I+1' '→L×I<N'");
  Run("X←⎕FX 'LD N;I;X' 'I←0' 'L:X←I DADD 4' 'I←I+1' '→L×I<N'");
  Run("LA 10");
  Run("LD 10");
  double a = Seconds("LA " + n);
  double d = Seconds("LD " + n);
  printf("associated function call (ADD):   %8.1f ns per call\n", a * 1e9 / kN);
  printf("defined function call (Z←A+B):    %8.1f ns per call\n", d * 1e9 / kN);
  printf("ratio associated/defined: %.2f   (target: within 2)\n", a / d);
  return 0;
}
