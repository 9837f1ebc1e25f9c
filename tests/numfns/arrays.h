// Building and reading small arrays for the primitive tests.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "aplsignal.h"
#include "fixture.h"
#include "fwd.h"
#include "layout.h"
#include "objects.h"
#include "refs.h"

namespace nt {

using namespace kalo;

// The product of dims must equal v.size(): {2, 2} takes four values, {0, 2} none, and empty dims
// make a scalar of one value.
inline int32_t Reals(PMR* pm, std::vector<int32_t> dims, std::vector<double> v) {
  uint8_t* z = AllocArray(pm, int64_t(v.size()), int(dims.size()), XF);
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes;
  // hence the tests before both copies.
  if (!dims.empty()) memcpy(Blk(z)->dims(), dims.data(), 4 * dims.size());
  if (!v.empty()) memcpy(Blk(z)->data(), v.data(), 8 * v.size());
  return Owner(z);
}

inline int32_t Ints(PMR* pm, std::vector<int32_t> dims, std::vector<int32_t> v) {
  uint8_t* z = AllocArray(pm, int64_t(v.size()), int(dims.size()), XI);
  if (!dims.empty()) memcpy(Blk(z)->dims(), dims.data(), 4 * dims.size());
  if (!v.empty()) memcpy(Blk(z)->data(), v.data(), 4 * v.size());
  return Owner(z);
}

// Elements are single bytes, so the text has to be in the one-byte code already; in UTF-8 one
// character could count as several elements.
inline int32_t Chars(PMR* pm, std::vector<int32_t> dims, const std::string& c1) {
  uint8_t* z = AllocArray(pm, int64_t(c1.size()), int(dims.size()), XC);
  if (!dims.empty()) memcpy(Blk(z)->dims(), dims.data(), 4 * dims.size());
  if (!c1.empty()) memcpy(Blk(z)->data(), c1.data(), c1.size());
  return Owner(z);
}

inline std::vector<int32_t> DimsOf(PMR* pm, int32_t ri) {
  MEntry* h = Blk(RiAddr(pm, ri));
  return std::vector<int32_t>(h->dims(), h->dims() + h->rank);
}

inline std::vector<double> RealsOf(PMR* pm, int32_t ri) {
  MEntry* h = Blk(RiAddr(pm, ri));
  EXPECT_EQ(h->type, XF);
  std::vector<double> v(size_t(h->nelm));
  if (h->nelm) memcpy(v.data(), h->data(), 8 * v.size());
  return v;
}

// The message number an action signals, 0 when it returns.
template <class F>
int ErrorOf(F f) {
  // Only AplSignal is caught; another exception type passes on to the test framework and fails the
  // test.
  try {
    f();
  } catch (const AplSignal& s) {
    return s.msg;
  }
  return 0;
}

}  // namespace nt
