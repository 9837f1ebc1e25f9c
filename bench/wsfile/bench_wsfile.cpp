// )SAVE and )LOAD of a workspace holding 200 MB of arrays, beside a plain read/write copy of a
// file of the same size in the same run (the reference: a save must reach the disk, so the copy
// is timed with and without its final fsync). Libraries live in a temporary directory.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/benchws.h"
#include "commands.h"
#include "services.h"

namespace {

// A plain copy in 1 MB pieces; with sync the copy is flushed to disk before it counts as done.
bool copyFile(const std::string& from, const std::string& to, bool sync) {
  int in = open(from.c_str(), O_RDONLY);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) return false;
  std::vector<char> buf(1 << 20);
  ssize_t n;
  bool ok = true;
  while ((n = read(in, buf.data(), buf.size())) > 0)
    if (write(out, buf.data(), size_t(n)) != n) ok = false;
  if (sync && fsync(out) != 0) ok = false;
  close(in);
  close(out);
  return ok && n == 0;
}

}  // namespace

int main() {
  char dir[] = "/tmp/kalobenchwsXXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("APL01001", dir, 1);
  setenv("HOME", dir, 1);
  int rc = 1;
  {
    kbench::Workspace ws("600m", {"-quiet", "on"});
    if (ws.pm && ws.Run("A←12500000⍴1.5 2.5 ⋄ B←25000000⍴⍳1000 ⋄ C←25000000⍴'kalo'") == 0) {
      kalo::PMR* pm = ws.pm;
      std::string file = std::string(dir) + "/BIG.apl", copy = std::string(dir) + "/COPY.apl";
      int src = kalo::SaveWorkspace(pm, -1, 1, "BIG", 0);
      double save = kbench::Best([&] { src |= kalo::SaveWorkspace(pm, -1, 0, "", 0); }, 3);
      double load = kbench::Best([&] { src |= kalo::LoadWorkspace(pm, -1, 1, "BIG"); }, 3);
      double cp = kbench::Best([&] { copyFile(file, copy, false); }, 3);
      double cps = kbench::Best([&] { copyFile(file, copy, true); }, 3);
      long size = kbench::FileSize(file);
      if (src == 0) {
        printf("workspace file of %.1f MB (the machine is shared with other builds: figures vary)\n",
               double(size) / 1e6);
        printf(")SAVE  %8.1f ms   copy+fsync %8.1f ms   ratio %.2f   (target within 2: %s)\n", save * 1e3, cps * 1e3,
               save / cps, kbench::Verdict(save / cps, 2));
        printf(")LOAD  %8.1f ms   copy       %8.1f ms   ratio %.2f   (target within 2: %s)\n", load * 1e3, cp * 1e3,
               load / cp, kbench::Verdict(load / cp, 2));
        printf("       (a save without its fsync would compare with the plain copy: %.1f ms)\n", cp * 1e3);
        rc = 0;
      } else {
        printf("save or load failed: %d\n", src);
      }
    }
  }
  std::string rm = std::string("rm -rf ") + dir;
  if (system(rm.c_str()) != 0) return 1;
  return rc;
}
