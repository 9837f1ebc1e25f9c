// A defined function looping 10^6 times (L:I←I+1 then →L×I<N): time per iteration beside the
// reference; and indexed assignment into a large against a small vector.
#include <chrono>
#include <cstdio>
#include <string>

#include "codepage.h"
#include "instance.h"
#include "symtab.h"
#include "syntax.h"

using namespace kalo;

namespace {

constexpr int kN = 1000000;

// Runs one line; the error number, 0 when it ran.
int Run(PMR* pm, const std::string& utf8) {
  std::string c1 = Utf8ToC1(utf8);
  try {
    ExecuteText(pm, reinterpret_cast<const uint8_t*>(c1.data()), int32_t(c1.size()));
  } catch (const AplSignal& s) {
    return s.msg;
  }
  return 0;
}

double Seconds(PMR* pm, const std::string& line) {
  auto t0 = std::chrono::steady_clock::now();
  Run(pm, line);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  static char a0[] = "bench", a1[] = "-ws", a2[] = "64m", a3[] = "-quiet", a4[] = "on";
  static char* argv[] = {a0, a1, a2, a3, a4, nullptr};
  PMR* pm = kaloinit(5, argv);
  if (!pm) return 1;
  std::string n = std::to_string(kN);
  Run(pm, "⎕FX 'LOOP N;I' 'I←0' 'L:I←I+1' '→L×I<N'");
  if (Run(pm, "LOOP 10") == 0) {
    double t = Seconds(pm, "LOOP " + n);
    printf("defined-function loop (→L×I<N):  %8.1f ns per iteration   (reference: below 150)\n", t * 1e9 / kN);
  } else {
    // Without < the loop ends when I leaves the integers: the arithmetic on a real then stops it.
    Run(pm, "⎕FX 'LOOP2;I' 'I←2147483647-" + n + "' 'L:I←I+1' '→L×⍳1+0×I'");
    double t = Seconds(pm, "X←⎕EC 'LOOP2'");
    printf("defined-function loop (→L×⍳1+0×I, < not built): %8.1f ns per iteration   (reference: below 150 for →L×I<N)\n",
           t * 1e9 / kN);
  }
  // The same loop storing into a large and into a small vector: an in-place store costs the
  // same whatever the vector's length.
  bool haveLess = Run(pm, "LOOP 1") == 0;
  std::string loop = haveLess ? "'I←0' 'L:I←I+1' 'A[K]←I' '→L×I<" + n + "'"
                              : "'I←2147483647-" + n + "' 'L:I←I+1' 'A[K]←I' '→L×⍳1+0×I'";
  Run(pm, "⎕FX 'SET A;I;K' 'K←5' " + loop);
  if (Run(pm, "BIG←" + n + "⍴0 ⋄ SMALL←10⍴0 ⋄ A←SMALL ⋄ A[1]←1") == 0) {
    double big = Seconds(pm, "X←⎕EC 'SET BIG'");
    double small = Seconds(pm, "X←⎕EC 'SET SMALL'");
    printf("A[K]←I, 10^6 times: large vector %8.1f ns, 10-element vector %8.1f ns, ratio %.2f   (reference: within 1.5)\n",
           big * 1e9 / kN, small * 1e9 / kN, big / small);
  } else {
    printf("A[K]←I: skipped (indexed assignment is not built yet)\n");
  }
  kaloterm(pm, 0);
  return 0;
}
