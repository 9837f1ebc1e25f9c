// The cost of a statement against the workspace size and against what ran before: the same
// statements timed in a workspace of 64 MB and one of 2047 MB, each on a fresh start and after a
// run of other work, every time a sum over many runs (a heap that keeps walking through fresh
// memory pays for it run by run, which a best-of-runs figure would hide); of three such sums the
// least, as the machine's other load only ever adds. Beside each, the pages the runs touched
// fresh, which no load disturbs. Target: within 1.2× of the fresh 64 MB figure (256 MB where the
// data need more).
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../common/benchws.h"

namespace {

struct Case {
  const char* what;
  const char* setup;  // run once in the fresh workspace
  const char* stmt;   // timed
  int runs;
  const char* small;  // the small workspace, where 64 MB cannot hold the data
};

// Small results, nested results, and an each that grows the reference table.
const Case kCases[] = {
    {"10^4 × (⍳100)∘.×⍳100", "V←⍳100 ⋄ Z←⎕FX 'T N;I;Z' 'I←0' 'L:Z←V∘.×V' 'I←I+1' '→L×I<N'", "T 10000", 5, "64m"},
    {"⍴¨ over 10^5 small vectors", "N←(1+5|⍳100000)⍴¨⊂⍳5", "Z←⍴¨N", 40, "64m"},
    {"+/¨ over 10^5 small vectors", "N←(1+5|⍳100000)⍴¨⊂⍳5", "Z←+/¨N", 40, "64m"},
    {"⍴¨ over 10^6 small vectors", "N←(1+5|⍳1000000)⍴¨⊂⍳5", "Z←⍴¨N", 10, "256m"},
};

// Work that leaves the heap large and holed: big arrays and many small ones, made and dropped.
const char* kOther = "A←⍳10000000 ⋄ B←(1+5|⍳300000)⍴¨⊂⍳5 ⋄ C←A×2 ⋄ D←⍴¨B ⋄ A←C←0 ⋄ B←D←0";

long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// The time of the runs, and the pages they touched fresh (minor faults: the kernel zeroing
// memory the heap had not used before), the figure the machine's load does not disturb.
double Total(kbench::Workspace& ws, const Case& c, long* faults) {
  long f0 = MinorFaults();
  double t = 0;
  for (int k = 0; k < c.runs; ++k) t += kbench::Seconds([&] { ws.Run(c.stmt); });
  *faults = MinorFaults() - f0;
  return t;
}

}  // namespace

int main() {
  printf("%-30s %10s %10s %10s %10s   (ms over the runs; worst against the first)\n", "", "small", "after", "2047m",
         "2047m after");
  for (const Case& c : kCases) {
    double t[4];
    long f[4];
    for (int k = 0; k < 4; ++k) {
      kbench::Workspace ws(k < 2 ? c.small : "2047m");
      if (!ws.pm) return 1;
      ws.Run(c.setup);
      ws.Run(c.stmt);  // the names and the result exist before the timing
      if (k % 2) ws.Run(kOther);
      t[k] = 1e30;
      f[k] = 0;
      for (int rep = 0; rep < 3; ++rep) {
        long faults = 0;
        t[k] = std::min(t[k], Total(ws, c, &faults));
        f[k] += faults;
      }
    }
    double worst = std::max(std::max(t[1], t[2]), t[3]) / t[0];
    printf("%s %10.1f %10.1f %10.1f %10.1f   worst %.2f  target 1.2  %s\n", kbench::Padded(c.what, 30, false).c_str(),
           t[0] * 1e3, t[1] * 1e3, t[2] * 1e3, t[3] * 1e3, worst, kbench::Verdict(worst, 1.2));
    printf("%-30s %10ld %10ld %10ld %10ld   (fresh pages touched, three sums)\n", "", f[0], f[1], f[2], f[3]);
  }
  return 0;
}
