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

}  // namespace pltest
