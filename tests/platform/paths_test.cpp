/*
 * Checks program lookup and the configuration directory by changing the process's environment and
 * working directory, then putting the old values back at the end of each test.
 */
#include "plat_paths.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(Paths, OwnDirectoryAndPathButNeverCurrentDirectory) {
  std::string own = plat::program_dir();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(plat::find_program("test_platform"), own + "/test_platform");

  char tmpl[] = "/tmp/kalo_paths_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string prog = dir + "/kalo_fake_prog";
  std::ofstream(prog) << "#!/bin/sh\n";
  // Executable, so the refusal below is due to its place and not its mode.
  chmod(prog.c_str(), 0755);

  // Copied, because setenv may invalidate the pointer from getenv.
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // An empty PATH entry means the current directory just as "." does, so both spellings are tried.
  setenv("PATH", ":.:/usr/bin", 1);
  EXPECT_EQ(plat::find_program("kalo_fake_prog"), "");  // only in the current directory
  setenv("PATH", (dir + ":/usr/bin").c_str(), 1);
  EXPECT_EQ(plat::find_program("kalo_fake_prog"), prog);
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_EQ(chdir(old_cwd), 0);
  unlink(prog.c_str());
  rmdir(dir.c_str());
}

TEST(Paths, ConfigDirFollowsXdg) {
  std::string old = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  setenv("XDG_CONFIG_HOME", "/x/y", 1);
  EXPECT_EQ(plat::config_dir(), "/x/y/kalo");
  unsetenv("XDG_CONFIG_HOME");
  std::string home = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", "/h", 1);
  EXPECT_EQ(plat::config_dir(), "/h/.config/kalo");
  setenv("HOME", home.c_str(), 1);
  // A variable that was unset or empty before stays unset.
  if (!old.empty()) setenv("XDG_CONFIG_HOME", old.c_str(), 1);
}
