// Where M4toC4 looks for liblangres: beside the library and the program, never in the
// current directory; a missing one is reported once.
#include <stdio.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plat_paths.h"

namespace fs = std::filesystem;

namespace {

// Runs the program through a shell with cwd as its current directory and returns what it wrote to
// standard output. Both loader variables are removed from its environment, so neither can lead it
// to a library the test did not place. The paths stand in single quotes and must not contain one.
std::string run(const fs::path& cwd, const fs::path& program) {
  std::string cmd = "cd '" + cwd.string() + "' && env -u LD_LIBRARY_PATH -u LD_PRELOAD '" + program.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(Langres, FoundBesideTheLibraryNeverInTheCurrentDirectory) {
  const fs::path bin = plat::program_dir();
  const fs::path lib = bin / ".." / "lib";
  char tmpl[] = "/tmp/kalo-langres-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path top = tmpl;
  fs::create_directories(top / "bin");
  fs::create_directories(top / "lib");
  fs::create_directories(top / "cwd");
  fs::copy_file(bin / "langres_probe", top / "bin" / "langres_probe");
  fs::copy_file(lib / "libshvarproc.so", top / "lib" / "libshvarproc.so");
  fs::copy_file(lib / "liblangres.so", top / "cwd" / "liblangres.so");

  // The library lies only in cwd, so 37 << 16 | 0xC1 comes back unchanged as 002500C1, twice,
  // under a single message.
  EXPECT_EQ(run(top / "cwd", top / "bin" / "langres_probe"), "LANGRES.DLL not found\n002500C1\n002500C1\n");
  // Each run is a new process, so the earlier failed search cannot affect this one.
  fs::copy_file(lib / "liblangres.so", top / "lib" / "liblangres.so");
  EXPECT_EQ(run(top / "cwd", top / "bin" / "langres_probe"), "00000041\n00000041\n");
  fs::remove_all(top);
}

}  // namespace
