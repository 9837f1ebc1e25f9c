// )OUT then )IN of a workspace holding 10^6 reals and 10^5 short strings, beside the reference
// of the same run: the reals formatted with ⍕ at full precision and read back by the number
// scanner (⍎ of the text). Then the memory )IN takes beside the values it makes, for a file of
// 10^7 booleans (two characters of text each, the most text per element). The transfer file
// lives in a temporary library.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// The memory the program holds through new, and the most it held since the mark was reset: the
// reader's text, numbers and items all come from here; the workspace does not.
namespace {
size_t g_held = 0, g_peak = 0;
}

void* operator new(size_t n) {
  void* p = malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  g_held += malloc_usable_size(p);
  g_peak = std::max(g_peak, g_held);
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  g_held -= malloc_usable_size(p);
  free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

#include "../common/benchws.h"
#include "commands.h"
#include "services.h"

namespace {

int transfer(kalo::PMR* pm, int index) {
  kalo::FileNameRecord rec{};
  rec.lib = 0;
  snprintf(rec.name, sizeof rec.name, "BIGTF");
  snprintf(rec.ext, sizeof rec.ext, ".atf");
  uint8_t none[1] = {0};
  kalo::CommandRest r{none, none, -1, index};
  return kalo::TransferCommand(pm, index, &rec, r);
}

}  // namespace

int main() {
  char dir[] = "/tmp/kalobenchtfXXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("APL01001", dir, 1);
  setenv("HOME", dir, 1);
  if (chdir(dir) != 0) return 1;
  int rc = 1;
  {
    kbench::Workspace ws("600m", {"-quiet", "on"});
    if (ws.pm &&
        ws.Run("⎕PP←17 ⋄ R←(?1000000⍴100000000)÷3 ⋄ S←100000⍴'ab' 'cde' 'fghij' 'k' 'lmnopq' ⋄ K←R ⋄ L←S") == 0) {
      kalo::PMR* pm = ws.pm;
      int bad = 0;
      double out = kbench::Best([&] { bad |= transfer(pm, kalo::CMD_OUT); }, 3);
      double in = kbench::Best([&] { bad |= transfer(pm, kalo::CMD_IN); }, 3);
      double fmt = kbench::Best([&] { bad |= ws.Run("T←⍕R"); }, 3);
      double scan = kbench::Best([&] { bad |= ws.Run("Q←⍎T"); }, 3);
      // Both ways must give the values back exactly.
      bad |= ws.Run("⍎(~(K≡R)^L≡S)/'1÷0'");
      bad |= ws.Run("⍎(~R≡Q)/'1÷0'");
      std::string file = std::string(dir) + "/BIGTF.atf";
      long size = kbench::FileSize(file);
      // The memory figure: only the booleans in the file.
      bad |= ws.Run("Z←⎕EX 6 1⍴'RSKLTQ' ⋄ B←10000000⍴1 0 0 1 1 0 1 ⋄ C←B");
      bad |= transfer(pm, kalo::CMD_OUT);
      long bits = kbench::FileSize(file);
      size_t before = g_held;
      g_peak = g_held;
      bad |= transfer(pm, kalo::CMD_IN);
      double perByte = double(g_peak - before) / double(bits > 0 ? bits : 1);
      bad |= ws.Run("⍎(~B≡C)/'1÷0'");
      if (!bad) {
        double ref = fmt + scan;
        printf("transfer file of %.1f MB (the machine is shared with other builds: figures vary)\n",
               double(size) / 1e6);
        printf(")OUT %8.1f ms  )IN %8.1f ms   ⍕ %8.1f ms  ⍎ %8.1f ms   ratio %.2f   (target within 2: %s)\n", out * 1e3,
               in * 1e3, fmt * 1e3, scan * 1e3, (out + in) / ref, kbench::Verdict((out + in) / ref, 2));
        printf(
            ")IN of %.1f MB of booleans holds at most %.2f bytes of memory per byte of the file (target within 3: "
            "%s)\n",
            double(bits) / 1e6, perByte, kbench::Verdict(perByte, 3));
        rc = 0;
      } else {
        printf("transfer or reference failed: %d (%.1f %.1f %.1f %.1f ms)\n", bad, out * 1e3, in * 1e3, fmt * 1e3,
               scan * 1e3);
      }
    }
  }
  std::string rm = std::string("rm -rf ") + dir;
  if (system(rm.c_str()) != 0) return 1;
  return rc;
}
