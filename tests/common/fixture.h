// A real instance for the core's tests, and a consistency check of its heap.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "heap.h"
#include "instance.h"
#include "kobj_clean.h"
#include "objects.h"
#include "layout.h"
#include "pmr.h"
#include "refs.h"

namespace kt {

using namespace kalo;

// Instances sign on to the shared variable processor: each test program gets kernel objects of
// its own (programs it starts inherit them), removed when it ends.
inline const bool kOwnSvpNamespace = (OwnProcessNamespace("core"), true);

inline PMR* NewInstance(const char* ws = "64k") {
  static char a0[] = "test", a1[] = "-ws", a2[64];
  snprintf(a2, sizeof a2, "%s", ws);
  static char* argv[] = {a0, a1, a2, nullptr};
  return kaloinit(3, argv);
}

struct Inst {
  PMR* pm;
  explicit Inst(const char* ws = "64k") : pm(NewInstance(ws)) {}
  ~Inst() { kaloterm(pm, 0); }
};

// A folder of the test's own under /tmp (path empty when it could not be made), removed with
// what it holds when the test is done.
struct ScratchFolder {
  std::string path;
  explicit ScratchFolder(const std::string& tag) {
    std::string t = "/tmp/kalo" + tag + "XXXXXX";
    if (mkdtemp(t.data())) path = t;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    if (path.empty()) return;
    std::string rm = "rm -rf '" + path + "'";
    if (system(rm.c_str()) != 0) ADD_FAILURE() << "could not remove " << path;
  }
};

// Returns an empty string when the heap, the reference table and the unused chain agree;
// otherwise what is wrong.
inline std::string CheckHeap(PMR* pm) {
  char buf[200];
  // The indexes an error set aside go back to the unused chain once its frames have unwound,
  // as they have by the time a test looks.
  ReleaseErrorQuarantine(pm);
  std::set<int32_t> live;
  uint8_t* p = pm->heap.AM;
  while (p < pm->heap.ALM) {
    MEntry* h = Blk(p);
    if (h->size == 0 || h->size % 16 || p + h->size > pm->heap.ALM) {
      snprintf(buf, sizeof buf, "bad block size %u at %td", h->size, p - pm->heap.AM);
      return buf;
    }
    if (h->owner != -1 || p == pm->heap.pending) {
      int32_t r = h->owner;
      if (r != -1) {
        if (r < 0 || r >= pm->heap.AREFS) return "owner out of range";
        RiEntry* e = RiEnt(pm, r);
        if (e->count == 0) return "live block of an unused ri " + std::to_string(r);
        if (e->off != p - pm->heap.AM) return "entry does not point at its block, ri " + std::to_string(r);
        if (!live.insert(r).second) return "two blocks for ri " + std::to_string(r);
      }
    }
    p += h->size;
  }
  if (p != pm->heap.ALM) return "blocks do not end at ALM";
  if (pm->heap.AREF != RiAddr(pm, 0) || pm->heap.AST != RiAddr(pm, 1) || pm->heap.ASTK != RiAddr(pm, 2))
    return "anchors do not match ri 0, 1, 2";
  if (Blk(pm->heap.AREF)->nelm != pm->heap.AREFS || Blk(pm->heap.AREF)->size < uint32_t(48 + 16 * pm->heap.AREFS))
    return "reference table size";
  std::set<int32_t> unused;
  for (int32_t r = pm->heap.AREFP; r != pm->heap.AREFS; r = RiEnt(pm, r)->off) {
    if (r < 0 || r > pm->heap.AREFS || RiEnt(pm, r)->count != 0) return "unused chain enters a used entry";
    if (!unused.insert(r).second) return "unused chain loops";
  }
  if (live.size() + unused.size() != size_t(pm->heap.AREFS)) {
    snprintf(buf, sizeof buf, "%zu live + %zu unused != %d entries", live.size(), unused.size(), pm->heap.AREFS);
    return buf;
  }
  if (pm->heap.eolmark > pm->heap.ALM || pm->heap.tempmark > pm->heap.ALM || pm->heap.ALM > pm->heap.AHM)
    return "marks above ALM";
  // Symbol-table chains: offsets inside the table, ordered, ending.
  uint8_t* t = pm->heap.AST;
  int32_t freeb = *W32(t, 16);
  for (int c = 0; c < 54; ++c) {
    std::string prev;
    int guard = 0;
    for (int32_t off = *W32(t, 112 + 4 * c); off; off = *W32(t + off, 4)) {
      if (off < 1036 || off >= freeb || ++guard > 100000) return "symbol chain leaves the table";
      std::string name(reinterpret_cast<char*>(t + off + 18), t[off + 17]);
      if (!prev.empty() && !(prev < name)) return "symbol chain out of order";
      prev = name;
    }
  }
  // The allocator's own records of holes, marks and the pending block name blocks of this heap.
  return HeapRecordsFault(pm);
}

}  // namespace kt
