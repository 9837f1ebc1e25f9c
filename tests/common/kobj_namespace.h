// Each test's kernel objects (and the clipboard and atoms the processes of a user share) live
// under a namespace of their own, removed when the test ends, so that tests run side by side
// and leftovers of a crashed run never meet.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "plat_kobj.h"

namespace pltest {

struct Namespace {
  Namespace() {
    ns = "pt" + std::to_string(getpid()) + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    setenv("KALO_SVP_NAMESPACE", ns.c_str(), 1);
  }
  ~Namespace() { plat::shm_remove_prefix(plat::kobj_prefix()); }
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;
  std::string ns;
};

// The same for a whole test program, for suites whose windows keep what they registered from the
// first test on (ctest runs each test in a process of its own, so this is still one per test).
inline void OwnProcessNamespace(const char* tag) {
  static const bool once = [tag] {
    setenv("KALO_SVP_NAMESPACE", (tag + std::to_string(getpid())).c_str(), 1);
    std::atexit([] { plat::shm_remove_prefix(plat::kobj_prefix()); });
    return true;
  }();
  (void)once;
}

}  // namespace pltest
