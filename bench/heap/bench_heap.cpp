// The cost of a statement against the workspace size and against what ran before: the same
// statements timed in a workspace of 64 MB and one of 2047 MB, each on a fresh start and after a
// run of other work, every time a sum over many runs (a heap that keeps walking through fresh
// memory pays for it run by run, which a best-of-runs figure would hide). The four workspaces
// take turns, three rounds, so that a change in the machine's other load falls on all four; of
// the three sums of each the least, as that load only ever adds. The figure is the thread's CPU
// time (the kernel's zeroing of fresh pages included), which time spent waiting for a core does
// not inflate; wall time is shown beside it. Then the pages the runs touched fresh, which no load
// disturbs. Target: each within 1.2× of the fresh 64 MB figure (256 MB where the data need more).
//
// Last, what growing the reference table costs: the first run of a statement that makes many
// objects in a fresh workspace, against the same run once the table has grown.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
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
    {"2↑¨ over 10^5 small vectors", "N←(1+5|⍳100000)⍴¨⊂⍳5", "Z←2↑¨N", 5, "64m"},
    {"⍴¨ over 10^6 small vectors", "N←(1+5|⍳1000000)⍴¨⊂⍳5", "Z←⍴¨N", 10, "256m"},
    {"+/¨ over 10^6 small vectors", "N←(1+5|⍳1000000)⍴¨⊂⍳5", "Z←+/¨N", 10, "256m"},
};

// Work that leaves the heap large and holed: big arrays and many small ones, made and dropped.
const char* kOther = "A←⍳10000000 ⋄ B←(1+5|⍳300000)⍴¨⊂⍳5 ⋄ C←A×2 ⋄ D←⍴¨B ⋄ A←C←0 ⋄ B←D←0";

long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Sum {
  double cpu = 1e30, wall = 1e30;  // the least of the rounds
  long faults = 0;                 // over all rounds
};

// The runs of one round: their CPU and wall time, and the pages they touched fresh (minor
// faults: the kernel zeroing memory the heap had not used before).
void Round(kbench::Workspace& ws, const Case& c, Sum* s) {
  long f0 = MinorFaults();
  double c0 = ThreadSeconds();
  double wall = kbench::Seconds([&] {
    for (int k = 0; k < c.runs; ++k) ws.Run(c.stmt);
  });
  s->cpu = std::min(s->cpu, ThreadSeconds() - c0);
  s->wall = std::min(s->wall, wall);
  s->faults += MinorFaults() - f0;
}

// The first run of statements that make many objects, in a fresh workspace (the table grows from
// 256 entries on the way) and again once it has grown; the least of three each, and the bytes of
// table the growth copied in the first run.
void TableGrowth() {
  static const char* const kStmts[][2] = {{"10^5 items, reference table", "Z←⊂¨⍳100000"},
                                          {"10^6 items, reference table", "Z←⊂¨⍳1000000"},
                                          {"10^6 vectors, reference table", "Z←⍳¨1+5|⍳1000000"}};
  for (const auto& s : kStmts) {
    double fresh = 1e30, grown = 1e30;
    uint64_t copied = 0;
    for (int rep = 0; rep < 3; ++rep) {
      kbench::Workspace ws("256m");
      if (!ws.pm) return;
      uint64_t c = ws.pm->heap.ricopied;
      double c0 = ThreadSeconds();
      ws.Run(s[1]);
      fresh = std::min(fresh, ThreadSeconds() - c0);
      copied = ws.pm->heap.ricopied - c;
      ws.Run("Z←0");
      c0 = ThreadSeconds();
      ws.Run(s[1]);
      grown = std::min(grown, ThreadSeconds() - c0);
    }
    printf("%s %10.1f %10.1f   (ms CPU: first run, table growing / table grown; ratio %.2f; %.1f MB of table copied)\n",
           kbench::Padded(s[0], 30, false).c_str(), fresh * 1e3, grown * 1e3, fresh / grown, double(copied) / 1e6);
  }
}

// One case in one workspace, its runs repeated, for a profiler: bench_heap CASE COLUMN ROUNDS
// (bench_heap table: the table's growth alone).
int Profile(int ci, int k, int rounds) {
  if (ci < 0 || ci >= int(std::size(kCases)) || k < 0 || k > 3) return 2;
  const Case& c = kCases[ci];
  kbench::Workspace ws(k < 2 ? c.small : "2047m");
  if (!ws.pm) return 1;
  ws.Run(c.setup);
  ws.Run(c.stmt);
  if (k % 2) ws.Run(kOther);
  Sum s;
  for (int i = 0; i < rounds; ++i) Round(ws, c, &s);
  printf("%s  column %d: %.1f ms CPU, %ld fresh pages\n", c.what, k, s.cpu * 1e3, s.faults);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) return Profile(atoi(argv[1]), atoi(argv[2]), atoi(argv[3]));
  if (argc == 2 && std::string(argv[1]) == "table") return TableGrowth(), 0;
  printf("%-30s %10s %10s %10s %10s   (ms CPU over the runs; each against the first)\n", "", "small", "after", "2047m",
         "2047m after");
  for (const Case& c : kCases) {
    Sum s[4];
    for (int round = 0; round < 3; ++round)
      for (int k = 0; k < 4; ++k) {
        kbench::Workspace ws(k < 2 ? c.small : "2047m");
        if (!ws.pm) return 1;
        ws.Run(c.setup);
        ws.Run(c.stmt);  // the names and the result exist before the timing
        if (k % 2) ws.Run(kOther);
        Round(ws, c, &s[k]);
      }
    double r[4], worst = 0;
    for (int k = 0; k < 4; ++k) worst = std::max(worst, r[k] = s[k].cpu / s[0].cpu);
    printf("%s %10.1f %10.1f %10.1f %10.1f   worst %.2f  target 1.2  %s\n", kbench::Padded(c.what, 30, false).c_str(),
           s[0].cpu * 1e3, s[1].cpu * 1e3, s[2].cpu * 1e3, s[3].cpu * 1e3, worst, kbench::Verdict(worst, 1.2));
    printf("%-30s %10.2f %10.2f %10.2f %10.2f   (ratio to the first)\n", "", r[0], r[1], r[2], r[3]);
    printf("%-30s %10.1f %10.1f %10.1f %10.1f   (ms wall)\n", "", s[0].wall * 1e3, s[1].wall * 1e3, s[2].wall * 1e3,
           s[3].wall * 1e3);
    printf("%-30s %10ld %10ld %10ld %10ld   (fresh pages touched, three rounds)\n", "", s[0].faults, s[1].faults,
           s[2].faults, s[3].faults);
  }
  TableGrowth();
  return 0;
}
