// Display and ⍕ of a million numbers: time per element, and the heap allocations of the process
// during each run beside the reference (a handful per display, never one per element).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "../common/benchws.h"
#include "display.h"
#include "fwd.h"
#include "layout.h"
#include "refs.h"

// Replaces the global operator new for the whole process so that each allocation through it raises
// one counter, then builds three arrays of a million numbers and displays or formats them. A timed
// run takes the counter's difference and the number of characters produced, and prints both beside
// the time per element. Memory taken with malloc directly does not show in the count.
static std::atomic<long> gAllocs{0};
void* operator new(size_t n) {
  ++gAllocs;
  // malloc(0) may return null, which would look like a failure here, so an empty request asks for
  // one byte.
  if (void* p = malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

using namespace kalo;

namespace {

constexpr int kN = 1000000;

int32_t Build(PMR* pm, int type, int rank) {
  uint8_t* b = AllocArray(pm, kN, rank, type);
  if (rank == 2) {
    Blk(b)->dims()[0] = 1000;
    Blk(b)->dims()[1] = 1000;
  }
  uint8_t* d = Blk(b)->data();
  for (int i = 0; i < kN; ++i) {
    if (type == XI) {
      // The product passes the 32-bit range (999999 × 7919 is about 7.9e9), hence int64_t; i = 20
      // gives 158380, then 58380, then 8380.
      int32_t v = int32_t((int64_t(i) * 7919) % 100000 - 50000);
      memcpy(d + 4 * i, &v, 4);
    } else {
      double v = double((int64_t(i) * 7919) % 100000 - 50000) / 7.0;
      memcpy(d + 8 * i, &v, 8);
    }
  }
  return Owner(b);
}

void Run(const char* what, PMR* pm, int32_t ri, bool format) {
  long bytes = 0;
  // Made before the counter is read, so an allocation for the sink itself stays out of the figure.
  LineSink sink = [&](const uint8_t*, size_t n) { bytes += long(n); };
  long before = gAllocs.load();
  double s = kbench::Seconds([&] {
    if (format) {
      int32_t r = FormatArray(pm, ri);
      bytes = Blk(RiAddr(pm, r))->nelm;
      RiDrop(pm, r);
    } else {
      ShowResult(pm, ri, sink);
    }
  });
  long allocs = gAllocs.load() - before;
  printf("%-34s %8.1f ns/element  %10ld chars  allocations %6ld (reference: < 100)\n", what, s * 1e9 / kN, bytes,
         allocs);
}

}  // namespace

int main() {
  kbench::Workspace ws("64m");
  if (!ws.pm) return 1;
  PMR* pm = ws.pm;
  int32_t ints = Build(pm, XI, 1), reals = Build(pm, XF, 1), matrix = Build(pm, XF, 2);
  Run("display of 10^6 integers", pm, ints, false);
  Run("display of 10^6 reals", pm, reals, false);
  Run("display of a 1000x1000 real matrix", pm, matrix, false);
  Run("format of 10^6 reals", pm, reals, true);
  Run("format of a 1000x1000 real matrix", pm, matrix, true);
  return 0;
}
