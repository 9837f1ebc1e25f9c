// Removes what the processes of one kernel-object namespace left in /dev/shm, once they have
// ended: a test that gives its programs a namespace of their own also takes it away.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace kt {

inline void RemoveNamespace(const std::string& ns) {
  std::string prefix = "kalo." + std::to_string(getuid()) + ".";
  for (char c : ns) prefix += (c == '/' || c == ' ' || static_cast<unsigned char>(c) < 32) ? '_' : c;
  prefix += '.';
  if (DIR* d = opendir("/dev/shm")) {
    while (dirent* e = readdir(d))
      if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) unlinkat(dirfd(d), e->d_name, 0);
    closedir(d);
  }
}

// A namespace "<tag><pid>" for the whole test program, removed when it ends. ctest runs each test
// in a process of its own, so this is one per test, and windows that keep what they registered
// from the first test on still see the same namespace.
inline void OwnProcessNamespace(const char* tag) {
  static const bool once = [tag] {
    static const std::string ns = tag + std::to_string(getpid());
    setenv("KALO_SVP_NAMESPACE", ns.c_str(), 1);
    std::atexit([] { RemoveNamespace(ns); });
    return true;
  }();
  (void)once;
}

}  // namespace kt
