// Calls of a routine through processor 11 (add3 of the test library, three integers through a
// names file and libffi) beside calls of a one-line defined function that adds its arguments,
// 10^5 of each from the same defined loop in one run: times per call and their ratio.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "../common/benchws.h"

namespace {

constexpr int kN = 100000;

}  // namespace

int main() {
  char dir[] = "/tmp/kalobench11XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string names = std::string(dir) + "/bench.nam";
  {
    std::ofstream f(names);
    f << ":nick.add3 :lib." << P11_TEST_LIB << " :link.object :rarg.I4 1 3 :rslt.I4 0\n";
  }
  int rc = 0;
  {
    kbench::Workspace ws("64m", {"-quiet", "on"});
    if (!ws.pm) return 1;
    auto Run = [&](const std::string& line) { return ws.Run(line); };
    auto Seconds = [&](const std::string& line) { return kbench::Seconds([&] { ws.Run(line); }); };
    std::string n = std::to_string(kN);
    if (Run("X←('<" + names + ">' 11) ⎕NA 'add3'") != 0 || Run("X←add3 1 2 3") != 0) {
      printf("routine call: skipped (processor 11 did not associate add3)\n");
      rc = 1;
    } else {
      Run("X←⎕FX 'Z←DADD3 V' 'Z←+/V'");
      // Both loops are the same but for the function called.
      Run("X←⎕FX 'LA N;I;X' 'I←0' 'L:X←add3 I 2 3' 'I←I+1' '→L×I<N'");
      Run("X←⎕FX 'LD N;I;X' 'I←0' 'L:X←DADD3 I 2 3' 'I←I+1' '→L×I<N'");
      Run("LA 10");
      Run("LD 10");
      double a = Seconds("LA " + n);
      double d = Seconds("LD " + n);
      printf("routine call through processor 11 (add3):  %8.1f ns per call\n", a * 1e9 / kN);
      printf("defined function call (Z←+/V):              %8.1f ns per call\n", d * 1e9 / kN);
      printf("ratio routine/defined: %.2f   (target: within 2)\n", a / d);
    }
  }
  unlink(names.c_str());
  rmdir(dir);
  return rc;
}
