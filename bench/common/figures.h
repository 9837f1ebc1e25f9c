// What every benchmark shares: the timing of a piece of work, a kernel-object namespace of the
// run's own, and the line that prints a figure beside its reference.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kbench {

// Seconds one run of f takes.
template <class F>
double Seconds(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The best of reps runs: what the machine's other work leaves least disturbed.
template <class F>
double Best(F&& f, int reps = 5) {
  double best = 1e30;
  for (int k = 0; k < reps; ++k) best = std::min(best, Seconds(f));
  return best;
}

// Gives this process (and the programs it starts) kernel objects of its own; the namespace.
inline std::string OwnNamespace() {
  std::string ns = "bench" + std::to_string(getpid());
  setenv("KALO_SVP_NAMESPACE", ns.c_str(), 1);
  return ns;
}

// The size of a file in bytes; 0 when it cannot be opened.
inline long FileSize(const std::string& file) {
  FILE* f = std::fopen(file.c_str(), "rb");
  long size = 0;
  if (f) {
    std::fseek(f, 0, SEEK_END);
    size = std::ftell(f);
    std::fclose(f);
  }
  return size;
}

// "ok" within the target ratio, "SLOW" beyond it.
inline const char* Verdict(double ratio, double target) { return ratio <= target ? "ok" : "SLOW"; }

// How a bench lays out its lines
//   label [apl] T ms<gap>ref R ms<gap>ratio Q<gap>tail
// with T the APL time, R the reference's, Q = T÷R.
struct Layout {
  int label;                                         // width the label is padded to
  bool byBytes;                                      // padded as printf pads (bytes), not by characters
  const char* apl;                                   // word before the APL time, or ""
  const char* ref;                                   // word before the reference time
  int width, decimals;                               // of the times in milliseconds
  const char* gap;                                   // between the fields
  std::string (*tail)(double ratio, double target);  // the reference the ratio is held against
};

// The label padded to cols columns: bytes, or characters of UTF-8.
inline std::string Padded(const std::string& s, int cols, bool byBytes) {
  int have = 0;
  for (char c : s) have += byBytes || (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return have < cols ? s + std::string(size_t(cols - have), ' ') : s;
}

// Prints one figure (the APL time, in seconds) beside its reference.
inline void Beside(const Layout& l, const std::string& label, double apl, double ref, double target) {
  double ratio = apl / ref;
  std::string aplWord = *l.apl ? std::string(l.apl) + " " : "";
  printf("%s %s%*.*f ms%s%s %*.*f ms%sratio %5.2f%s%s\n", Padded(label, l.label, l.byBytes).c_str(), aplWord.c_str(),
         l.width, l.decimals, apl * 1e3, l.gap, l.ref, l.width, l.decimals, ref * 1e3, l.gap, ratio, l.gap,
         l.tail(ratio, target).c_str());
}

// The tail "target Nx  ok".
inline std::string TargetTimes(double ratio, double target) {
  char b[64];
  snprintf(b, sizeof b, "target %gx  %s", target, Verdict(ratio, target));
  return b;
}

}  // namespace kbench
