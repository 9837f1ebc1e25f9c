// The check of the heap's quick-path records (holes, the last free block, the marks, the pending
// block, the blocks placed in holes) against the blocks they name. The allocator trusts these
// records without walking the heap, so a stale one places a block over a live array; a build with
// KALO_HEAP_INVARIANTS checks them after every step and stops at the first that breaks one.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../base/pmr.h"
#include "heap.h"
#include "layout.h"
#include "refs.h"

namespace kalo {

namespace {

struct Fault {
  std::string text;
  void add(const char* fmt, long a, long b = 0, long c = 0) {
    if (!text.empty()) return;
    char buf[200];
    snprintf(buf, sizeof buf, fmt, a, b, c);
    text = buf;
  }
};

}  // namespace

std::string HeapRecordsFault(PMR* pm) {
  const HeapState& hs = pm->heap;
  Fault f;
  if (!hs.AM) return {};
  auto off = [&](const uint8_t* p) { return long(p - hs.AM); };
  long top = off(hs.ALM);
  // Every block start below the top, in order: the marks and records must name one of them.
  const uint8_t* named[16];
  const char* what[16];
  bool found[16] = {};
  int n = 0;
  auto name = [&](const uint8_t* p, const char* w) {
    named[n] = p;
    what[n++] = w;
  };
  if (hs.tempmark < hs.AM || hs.tempmark > hs.ALM) f.add("tempmark %ld outside [0, top %ld]", off(hs.tempmark), top);
  else if (hs.tempmark < hs.ALM) name(hs.tempmark, "tempmark");
  if (hs.eolmark < hs.AM || hs.eolmark > hs.ALM) f.add("eolmark %ld outside [0, top %ld]", off(hs.eolmark), top);
  else if (hs.eolmark < hs.ALM) name(hs.eolmark, "eolmark");
  if (hs.pending) {
    if (hs.pending < hs.AM || hs.pending >= hs.ALM)
      f.add("pending block %ld not below the top %ld", off(hs.pending), top);
    else if (Blk(hs.pending)->owner != -1)
      f.add("pending block %ld is owned by ri %ld", off(hs.pending), Blk(hs.pending)->owner);
    else name(hs.pending, "pending block");
  }
  if (hs.lastfree) {
    if (hs.lastfree < hs.AM || hs.lastfree >= hs.ALM)
      f.add("last free block %ld not below the top %ld", off(hs.lastfree), top);
    else name(hs.lastfree, "last free block");
  }
  for (int k = 0; k < 4; ++k) {
    if (!hs.holeoff[k]) continue;
    uint8_t* h = hs.AM + hs.holeoff[k];
    if (hs.holeoff[k] < 0 || h >= hs.ALM || hs.holesize[k] > uint64_t(hs.ALM - h))
      f.add("hole %ld of %ld bytes not wholly below the top %ld", hs.holeoff[k], long(hs.holesize[k]), top);
    else if (h == hs.pending) f.add("hole %ld is the pending block", hs.holeoff[k]);
    else if (Blk(h)->owner != -1 || Blk(h)->size != hs.holesize[k])
      f.add("hole %ld of %ld bytes reads as a block of ri %ld", hs.holeoff[k], long(hs.holesize[k]), Blk(h)->owner);
    else name(h, "hole");
  }
  for (int k = 0; k < 4; ++k) {
    int32_t r = hs.holeri[k];
    if (!r) continue;
    // The filler placed above the block keeps the top above the place it was made at; were the
    // top lowered to it, a new mark could equal holemark and claim the block as a temporary.
    if (hs.holefill[k] >= top)
      f.add("ri %ld placed in a hole while the top stood at %ld, now %ld", r, hs.holefill[k], top);
    else if (hs.holeat[k] < 0 || hs.holeat[k] >= hs.holefill[k])
      f.add("ri %ld placed in a hole at %ld, not below the top then (%ld)", r, hs.holeat[k], hs.holefill[k]);
  }
  if (!f.text.empty()) return f.text;
  for (const uint8_t* p = hs.AM; p < hs.ALM;) {
    const MEntry* h = reinterpret_cast<const MEntry*>(p);
    if (h->size == 0 || h->size % 16 || h->size > uint64_t(hs.ALM - p)) {
      f.add("block %ld has a size of %ld bytes (top %ld)", off(p), long(h->size), top);
      return f.text;
    }
    for (int i = 0; i < n; ++i)
      if (named[i] == p) found[i] = true;
    p += h->size;
  }
  for (int i = 0; i < n; ++i)
    if (!found[i]) {
      f.text = std::string(what[i]) + " at " + std::to_string(off(named[i])) + " is not the start of a block";
      break;
    }
  return f.text;
}

void CheckHeapStep(PMR* pm, const char* step) {
  std::string fault = HeapRecordsFault(pm);
  if (fault.empty()) return;
  fprintf(stderr, "heap invariant broken after %s: %s\n", step, fault.c_str());
  fflush(stderr);
  abort();
}

}  // namespace kalo
