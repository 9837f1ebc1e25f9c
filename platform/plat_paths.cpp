/*
 * Finds the running program, other programs or libraries, and the user's configuration directory.
 * find_program() tries the directory of the running program first, which program_dir() cuts from
 * the /proc/self/exe link, and then walks PATH from left to right. Nothing is cached, and failures
 * come back as empty strings.
 */
#include "plat_paths.h"

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

std::string program_path() {
  char buf[PATH_MAX];
  // readlink() adds no terminating zero, so its length builds the string.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string program_dir() {
  std::string p = program_path();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : p.substr(0, slash);
}

// Follows symbolic links and accepts only regular files, so a directory of the same name does not
// match.
static bool usable(const std::string& path, bool need_exec) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return !need_exec || access(path.c_str(), X_OK) == 0;
}

std::string find_program(const std::string& name, bool need_exec) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return usable(name, need_exec) ? name : std::string();
  std::string own = program_dir();
  if (!own.empty() && usable(own + "/" + name, need_exec)) return own + "/" + name;
  const char* path = getenv("PATH");
  if (!path) return {};
  std::string p(path);
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    // An empty or relative entry would mean the current directory: skipped on purpose.
    if (!dir.empty() && dir[0] == '/' && usable(dir + "/" + name, need_exec)) return dir + "/" + name;
    start = end + 1;
  }
  return {};
}

std::string config_dir() {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, and HOME decides instead.
  if (xdg && *xdg == '/') return std::string(xdg) + "/kalo";
  const char* home = getenv("HOME");
  if (!home || !*home) {
    struct passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  if (!home) return {};
  return std::string(home) + "/.config/kalo";
}

}  // namespace plat
