// Fuzz target for the interpreter's reader of incoming CDR items (ValidateCDR). Every input is
// handed over with its exact length; an item it accepts must leave the workspace as an item that
// reads back to the same bytes, and a refused one must leave the workspace as it was.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cstdio>
#include <vector>

#include <kalo/cdr.h>

#include "cdrconv.h"
#include "heap.h"
#include "layout.h"
#include "instance.h"
#include "pmr.h"
#include "refs.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "cdrin_fuzz: %s\n", what);
    abort();
  }
}

kalo::PMR* instance();
kalo::PMR* instance() {
  static kalo::PMR* pm = [] {
    static char a0[] = "cdrin_fuzz", a1[] = "-ws", a2[] = "4m";
    static char* argv[] = {a0, a1, a2, nullptr};
    kalo::PMR* p = kalo::kaloinit(3, argv);
    check(p != nullptr, "no instance");
    p->pt->flags |= kalo::SF_QUIET;
    std::atexit([] { kalo::kaloterm(instance(), 0); });
    return p;
  }();
  return pm;
}

// Indexes in use: what a refused or released item leaves behind shows here.
int32_t live(kalo::PMR* pm) {
  int32_t n = 0;
  for (int32_t r = 1; r < pm->heap.AREFS; ++r) n += kalo::RiEnt(pm, r)->count != 0;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kalo;
  PMR* pm = instance();
  std::vector<uint8_t> src(data, data + size);  // exact size: a read past the end is caught
  int32_t before = live(pm);
  int32_t ri = ValidateCDR(pm, src.data(), size);
  check(ri >= -1, "bad result");
  if (ri <= 0) {
    check(live(pm) == before, "a refused item kept an index");
    return 0;
  }
  uint64_t need = CopyOutData(pm, ri, nullptr, 0);
  check(need >= 16 && need % 16 == 0, "bad size");
  std::vector<uint8_t> out(size_t(need), 0xEE);
  check(CopyOutData(pm, ri, out.data(), need) == need, "size changed");
  // What the shared variable processor's walker accepts coming in, it accepts going out.
  int form = -1;
  if (CdrValidate(src.data(), size, nullptr) == CDR_OK)
    check(CdrValidate(out.data(), out.size(), &form) == CDR_OK && form == CDR_FORM_HOST, "output is no sound CDR");
  int32_t again = ValidateCDR(pm, out.data(), out.size());
  check(again > 0, "output refused");
  std::vector<uint8_t> out2(size_t(need), 0);
  check(CopyOutData(pm, again, out2.data(), need) == need && out2 == out, "round trip differs");
  RiDrop(pm, again);
  RiDrop(pm, ri);
  check(live(pm) == before, "a released item kept an index");
  if (pm->heap.ALM - pm->heap.AM > (2 << 20)) GCOL(pm);
  return 0;
}
