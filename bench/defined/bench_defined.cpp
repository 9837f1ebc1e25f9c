// A defined function looping 10^6 times (L:I←I+1 then →L×I<N): time per iteration beside the
// reference; and indexed assignment into a large against a small vector.
#include <cstdio>
#include <string>

#include "../common/benchws.h"

namespace {

constexpr int kN = 1000000;

}  // namespace

int main() {
  kbench::Workspace ws("64m", {"-quiet", "on"});
  if (!ws.pm) return 1;
  auto Run = [&](const std::string& line) { return ws.Run(line); };
  auto Seconds = [&](const std::string& line) { return kbench::Seconds([&] { ws.Run(line); }); };
  std::string n = std::to_string(kN);
  Run("⎕FX 'LOOP N;I' 'I←0' 'L:I←I+1' '→L×I<N'");
  if (Run("LOOP 10") == 0) {
    double t = Seconds("LOOP " + n);
    printf("defined-function loop (→L×I<N):  %8.1f ns per iteration   (reference: below 150)\n", t * 1e9 / kN);
  } else {
    // Without < the loop ends when I leaves the integers: the arithmetic on a real then stops it.
    Run("⎕FX 'LOOP2;I' 'I←2147483647-" + n + "' 'L:I←I+1' '→L×⍳1+0×I'");
    double t = Seconds("X←⎕EC 'LOOP2'");
    printf("defined-function loop (→L×⍳1+0×I, < not built): %8.1f ns per iteration   (reference: below 150 for →L×I<N)\n",
           t * 1e9 / kN);
  }
  // The same loop storing into a large and into a small vector: an in-place store costs the
  // same whatever the vector's length.
  bool haveLess = Run("LOOP 1") == 0;
  std::string loop = haveLess ? "'I←0' 'L:I←I+1' 'A[K]←I' '→L×I<" + n + "'"
                              : "'I←2147483647-" + n + "' 'L:I←I+1' 'A[K]←I' '→L×⍳1+0×I'";
  Run("⎕FX 'SET A;I;K' 'K←5' " + loop);
  if (Run("BIG←" + n + "⍴0 ⋄ SMALL←10⍴0 ⋄ A←SMALL ⋄ A[1]←1") == 0) {
    double big = Seconds("X←⎕EC 'SET BIG'");
    double small = Seconds("X←⎕EC 'SET SMALL'");
    printf("A[K]←I, 10^6 times: large vector %8.1f ns, 10-element vector %8.1f ns, ratio %.2f   (reference: within 1.5)\n",
           big * 1e9 / kN, small * 1e9 / kN, big / small);
  } else {
    printf("A[K]←I: skipped (indexed assignment is not built yet)\n");
  }
  return 0;
}
