// Calls of a routine through processor 11 (add3 of the test library, three integers through a
// names file and libffi) beside calls of a one-line defined function that adds its arguments,
// 10^5 of each from the same defined loop in one run: times per call and their ratio.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "../common/callloop.h"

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
    if (ws.Run("X←('<" + names + ">' 11) ⎕NA 'add3'") != 0 || ws.Run("X←add3 1 2 3") != 0) {
      printf("routine call: skipped (processor 11 did not associate add3)\n");
      rc = 1;
    } else {
      ws.Run("X←⎕FX 'Z←DADD3 V' 'Z←+/V'");
      kbench::CompareCalls(ws,
                           {"X←add3 I 2 3", "X←DADD3 I 2 3", "routine call through processor 11 (add3):  ",
                            "defined function call (Z←+/V):              ", "routine/defined", 2, 10},
                           kN);
    }
  }
  unlink(names.c_str());
  rmdir(dir);
  return rc;
}
