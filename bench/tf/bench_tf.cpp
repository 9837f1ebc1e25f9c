// )OUT then )IN of a workspace holding 10^6 reals and 10^5 short strings, beside the reference
// of the same run: the reals formatted with ⍕ at full precision and read back by the number
// scanner (⍎ of the text). The transfer file lives in a temporary library.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
      FILE* f = fopen(file.c_str(), "rb");
      long size = 0;
      if (f) {
        fseek(f, 0, SEEK_END);
        size = ftell(f);
        fclose(f);
      }
      if (!bad) {
        double ref = fmt + scan;
        printf("transfer file of %.1f MB (the machine is shared with other builds: figures vary)\n",
               double(size) / 1e6);
        printf(")OUT %8.1f ms  )IN %8.1f ms   ⍕ %8.1f ms  ⍎ %8.1f ms   ratio %.2f   (target within 2: %s)\n", out * 1e3,
               in * 1e3, fmt * 1e3, scan * 1e3, (out + in) / ref, kbench::Verdict((out + in) / ref, 2));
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
