// A defined function looping 10^6 times (L:I←I+1 then →L×I<N, and →(I<N)/L beside a C loop):
// time per iteration; indexed assignment into a large against a small vector; recursive calls
// (fib 20) beside the same recursion in C; ⍎¨ of 10^5 short texts beside a C parse of them. A+
// does the same work where it can (a while loop for the branch loop) when it is on PATH.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/aplus.h"
#include "../common/benchws.h"

namespace {

constexpr int kN = 1000000;

int CFib(int n) { return n < 2 ? n : CFib(n - 1) + CFib(n - 2); }

// Times beside the C reference doing the same work: "label  apl  C  ratio".
void Beside(const char* label, double apl, double ref, int count, const char* unit) {
  printf("%s %9.1f ns per %s   C %7.2f ns   ratio %6.1f\n", kbench::Padded(label, 34, false).c_str(), apl * 1e9 / count,
         unit, ref * 1e9 / count, apl / ref);
}

}  // namespace

int main() {
  // A+ first, on its own: its texts for ⍎¨ come from a file, one per line.
  kbench::Aplus aplus;
  std::string textFile = "/tmp/kbench-texts-" + std::to_string(getpid());
  if (FILE* f = fopen(textFile.c_str(), "w")) {
    for (int i = 1; i <= 100000; ++i) fprintf(f, "1+%d\n", i);
    fclose(f);
  }
  int aBranch = aplus.Case("br{n}: { i := 0; while (i < n) i := i + 1; i }", "br " + std::to_string(kN));
  int aFib = aplus.Case("fib{n}: n\nfib{n}: if (n < 2) n else (fib n - 1) + fib n - 2", "fib 20", 5);
  int aExec = aplus.Case("T := < @1 sys.readmat{'" + textFile + "'}", "eval each T");
  aplus.Run();
  unlink(textFile.c_str());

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
    printf(
        "defined-function loop (→L×⍳1+0×I, < not built): %8.1f ns per iteration   (reference: below 150 for →L×I<N)\n",
        t * 1e9 / kN);
  }
  // The branch loop with a compressed label (→(I<N)/L): every statement's fixed cost.
  Run("X←⎕FX 'BR N;I' 'I←0' 'L:I←I+1' '→(I<N)/L'");
  if (Run("BR 10") == 0) {
    double t = kbench::Best([&] { Run("BR " + n); }, 3);
    volatile int64_t sink = 0;
    double c = kbench::Best([&] {
      for (int64_t i = 0; i < kN;) sink = ++i;
    });
    Beside("branch loop →(I<N)/L", t, c, kN, "iteration");
    aplus.Print(aBranch, t, kN, "ns", "(A+ has no branch: a while loop)");
    printf("  (target: below 50 ns per iteration)\n");
  }
  // The same loop with the counter stepped inside the branch (→(N>I←I+1)/L).
  Run("X←⎕FX 'BRI N;I' 'I←0' 'L:→(N>I←I+1)/L'");
  if (Run("BRI 10") == 0) {
    double t = kbench::Best([&] { Run("BRI " + n); }, 3);
    volatile int64_t sink = 0;
    double c = kbench::Best([&] {
      for (int64_t i = 0; i < kN;) sink = ++i;
    });
    Beside("branch loop →(N>I←I+1)/L", t, c, kN, "iteration");
  }
  // fib 20 through recursive calls: 21891 calls.
  Run("X←⎕FX 'Z←FIB N' '→(N<2)/L' 'Z←(FIB N-1)+FIB N-2' '→0' 'L:Z←N'");
  if (Run("Z←FIB 5") == 0) {
    const int calls = 21891;
    double t = kbench::Best([&] { Run("Z←FIB 20"); });
    volatile int sink = 0;
    volatile int arg = 20;
    double c = kbench::Best([&] { sink = CFib(arg); });
    Beside("fib 20 (21891 calls)", t, c, calls, "call");
    aplus.Print(aFib, t, calls, "ns");
    printf("  (target: below 1000 ns per call)\n");
  }
  // ⍎¨ of 10^5 short texts.
  const int nx = 100000;
  if (Run("T←(⊂'1+'),¨⍕¨⍳" + std::to_string(nx)) == 0 && Run("Z←⍎¨2↑T") == 0) {
    double t = kbench::Best([&] { Run("Z←⍎¨T"); }, 3);
    std::vector<std::string> texts;
    for (int i = 1; i <= nx; ++i) texts.push_back("1+" + std::to_string(i));
    std::vector<long> out(texts.size());
    double c = kbench::Best([&] {
      for (size_t i = 0; i < texts.size(); ++i) {
        char* e;
        long a = strtol(texts[i].c_str(), &e, 10);
        out[i] = a + strtol(e + 1, nullptr, 10);
      }
    });
    Beside("⍎¨ of 10^5 texts '1+N'", t, c, nx, "text");
    aplus.Print(aExec, t, nx, "ns");
    Run("T←Z←0");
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
    printf(
        "A[K]←I, 10^6 times: large vector %8.1f ns, 10-element vector %8.1f ns, ratio %.2f   (reference: within 1.5)\n",
        big * 1e9 / kN, small * 1e9 / kN, big / small);
  } else {
    printf("A[K]←I: skipped (indexed assignment is not built yet)\n");
  }
  return 0;
}
