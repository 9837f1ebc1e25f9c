// The workspace heap: blocks placed at the top, freed in place, reclaimed by a sliding
// compaction. The address range of the largest workspace is reserved once and committed as the
// workspace grows, so the heap base never moves and no address kept in the instance has to be
// relocated after growth.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "../base/aplsignal.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/errorstate.h"
#include "descriptor.h"
#include "heap.h"
#include "layout.h"
#include "objects.h"
#include "refs.h"

namespace kalo {

static constexpr uint32_t kPage = 4096;
static uint32_t roundPage(uint64_t n) { return uint32_t((n + kPage - 1) & ~uint64_t(kPage - 1)); }

void FreeTrace(PMR* pm, const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf - 1, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  n = std::min<int>(n, sizeof buf - 2);
  buf[n++] = '\r';
  PutDiagnosticText(pm, 13, n, reinterpret_cast<uint8_t*>(buf));
}

uint8_t* CommitHeap(PMR* pm, uint32_t bytes) {
  uint32_t want = roundPage(bytes);
  if (!pm->heap.AM) {
    size_t range = std::max<size_t>(roundPage(uint32_t(pm->heap.wsmax)), want);
    void* p = mmap(nullptr, range, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // Large arrays are written once into fresh heap: huge pages spare a fault per 4 KB.
    madvise(p, range, MADV_HUGEPAGE);
    if (mprotect(p, want, PROT_READ | PROT_WRITE) != 0) {
      munmap(p, range);
      return nullptr;
    }
    pm->heap.AM = pm->heap.ALM = pm->heap.eolmark = pm->heap.tempmark = pm->heap.softtop = static_cast<uint8_t*>(p);
    pm->heap.AHM = pm->heap.AM + want;
    pm->heap.reserved = range;
    return pm->heap.AM;
  }
  if (want > pm->heap.reserved) return nullptr;
  uint32_t have = uint32_t(pm->heap.AHM - pm->heap.AM);
  if (want > have) {
    if (mprotect(pm->heap.AHM, want - have, PROT_READ | PROT_WRITE) != 0) return nullptr;
  } else if (want < have) {
    // Give the pages back; the range stays reserved.
    madvise(pm->heap.AM + want, have - want, MADV_DONTNEED);
    if (mprotect(pm->heap.AM + want, have - want, PROT_NONE) != 0) return nullptr;
  }
  pm->heap.AHM = pm->heap.AM + want;
  pm->heap.softtop = std::min(pm->heap.softtop, pm->heap.AHM);
  return pm->heap.AM;
}

void ReleaseHeap(PMR* pm) {
  if (pm->heap.AM) munmap(pm->heap.AM, pm->heap.reserved);
  ForgetQuarantine(pm);
  pm->heap.AM = pm->heap.ALM = pm->heap.AHM = pm->heap.eolmark = pm->heap.tempmark = pm->heap.softtop = nullptr;
  pm->heap.AREF = pm->heap.AST = pm->heap.ASTK = pm->heap.pending = pm->heap.codeptr = nullptr;
  pm->heap.reserved = 0;
  ForgetHoles(pm);
  FreeContextMemo(pm);
}

int SetWorkspaceSize(PMR* pm, int64_t n) {
  if (pm->heap.sizehold) return 0;
  if (!pm->heap.AM) return CommitHeap(pm, uint32_t(n)) ? 0 : 1;
  int64_t have = pm->heap.AHM - pm->heap.AM;
  int64_t size;
  if (n == -1) {
    if (have == pm->heap.wsinit) return 0;
    // Never trim below what is in use.
    size = std::max<int64_t>(pm->heap.wsinit, roundPage(uint64_t(pm->heap.ALM - pm->heap.AM)));
  } else {
    int64_t need = std::max<int64_t>(n + (pm->heap.ALM - pm->heap.AM) + 4096, pm->heap.wsinit);
    if (need > pm->heap.wsmax) return 1;
    if (have >= need) return 0;
    int64_t k = (need - pm->heap.wsinit + pm->heap.wsstep - 1) / pm->heap.wsstep;
    size = std::min<int64_t>(pm->heap.wsinit + k * pm->heap.wsstep, pm->heap.wsmax);
  }
  if (!CommitHeap(pm, uint32_t(size))) return 1;
  if (pm->trace & TR_SERVICE && (pm->heap.AHM - pm->heap.AM) != have)
    FreeTrace(pm, "WSSIZE: %d %d", int(pm->heap.ALM - pm->heap.AM), int(pm->heap.AHM - pm->heap.AM));
  return 0;
}

static uint32_t reserveOf(PMR* pm) { return pm->heap.reservefree ? 0 : kReserve; }

// The least room a compaction leaves below the mark it sets: what keeps the pages a heap of
// small live data cycles through few, without compacting at every few blocks.
static constexpr uint64_t kSoftStep = 8u << 20;

// Sets the mark the next compaction waits for: need bytes, and then the live bytes again (at
// least kSoftStep), above the top. A compaction costs about the live bytes, so the bytes placed
// between two of them pay for it, and a workspace of any size touches about twice what it holds.
static void placeSoftTop(PMR* pm, uint64_t need) {
  HeapState& hs = pm->heap;
  uint64_t used = uint64_t(hs.ALM - hs.AM);
  uint64_t top = used + need + std::max(kSoftStep, used);
  hs.softtop = hs.AM + std::min<uint64_t>(top, uint64_t(hs.AHM - hs.AM));
}

// After a compaction at the committed end: room for need bytes and then an eighth of what the heap
// holds (at least kSoftStep) where the maximum allows, growing only when the compaction left less.
// Grown just to the request, a heap filling up to its maximum would be compacted whole for every
// few blocks, each time for the little the blocks before them freed.
static int growWithRoom(PMR* pm, uint64_t need) {
  const HeapState& hs = pm->heap;
  uint64_t used = uint64_t(hs.ALM - hs.AM);
  uint64_t want = need + std::max<uint64_t>(kSoftStep, used / 8);
  uint64_t most = uint64_t(hs.wsmax) > used + 4096 ? uint64_t(hs.wsmax) - used - 4096 : 0;
  return SetWorkspaceSize(pm, int64_t(std::max(need, std::min(want, most))));
}

static int compact(PMR* pm, bool gcol, bool soft);
// A compaction for room below the soft top (gcol's, but soft): it never raises the top, so what
// fitted the committed heap before still fits.
static void softGcol(PMR* pm);

// Whether need bytes at the top pass the mark but fit the committed heap: then the freed blocks
// below are gathered first, rather than fresh pages touched.
static bool pastSoftTop(PMR* pm, uint64_t need) {
  uint64_t at = uint64_t(pm->heap.ALM - pm->heap.AM) + need;
  return at > uint64_t(pm->heap.softtop - pm->heap.AM) && at <= uint64_t(pm->heap.AHM - pm->heap.AM);
}

int64_t FreeBelowTop(PMR* pm) {
  int64_t n = 0;
  for (uint8_t* p = pm->heap.AM; p < pm->heap.ALM;) {
    MEntry* h = Blk(p);
    if (h->size == 0 || h->size > uint64_t(pm->heap.ALM - p)) break;
    if (h->owner == -1 && p != pm->heap.pending) n += h->size;
    p += h->size;
  }
  return n;
}

// A few blocks only: a longer walk costs more than the compaction it saves.
void SettleOnFreed(PMR* pm, uint8_t* to, int32_t ri) {
  HeapState& hs = pm->heap;
  if (ri <= 0 || ri >= hs.AREFS || to >= hs.ALM || (pm->trace & TR_FREE)) return;
  // A freed block may have joined the free block before it.
  uint8_t* f = hs.lastfree;
  if (f && f < to && Blk(to)->owner != -1 && Blk(f)->owner == -1 && f + Blk(f)->size > to) to = f;
  uint8_t* b = RiAddr(pm, ri);
  uint32_t size = Blk(b)->size;
  if (b <= to || size > 256 || Blk(b)->owner != ri || b == hs.pending) return;
  // The heap's own tables are found by address.
  if (b == hs.AST || b == hs.AREF || b == hs.ASTK) return;
  uint8_t* p = to;
  for (int n = 0; p < hs.ALM; ++n) {
    if (n == 8) return;
    if (p == b) {
      p += size;
      continue;
    }
    // A big hole may be on the list of holes to reuse: it is left where it is.
    MEntry* h = Blk(p);
    if (h->owner != -1 || p == hs.pending || h->size == 0 || h->size >= kBigHole) return;
    p += h->size;
  }
  if (p != hs.ALM || (hs.codeptr >= to && hs.codeptr < hs.ALM)) return;
  // Down by whole 16-byte words, from the front: a word is read before any write reaches it.
  for (uint32_t k = 0; k < size; k += 16) {
    uint64_t w[2];
    memcpy(w, b + k, 16);
    memcpy(to + k, w, 16);
  }
  RiEnt(pm, ri)->off = int32_t(to - hs.AM);
  ForgetHolesIn(hs, to + size, hs.ALM);
  hs.ALM = to + size;
  if (hs.lastfree >= to) hs.lastfree = nullptr;
  if (hs.tempmark > hs.ALM) hs.tempmark = hs.ALM;
  if (hs.eolmark > hs.ALM) hs.eolmark = hs.ALM;
  HeapStep(pm, "a block settled on freed space");
}

void ForgetHoles(PMR* pm) {
  for (int k = 0; k < 4; ++k) {
    pm->heap.holeoff[k] = 0;
    pm->heap.holesize[k] = 0;
    pm->heap.holeri[k] = 0;
    pm->heap.holemark[k] = nullptr;
  }
  pm->heap.lastfree = nullptr;
}

void NoteHole(PMR* pm, uint8_t* b, uint32_t len) {
  if (len < kBigHole) return;
  int32_t off = int32_t(b - pm->heap.AM);
  // A free block that grew by the one freed after it is noted once, at its new size.
  for (int i = 0; i < 4; ++i)
    if (pm->heap.holeoff[i] == off) {
      pm->heap.holesize[i] = len;
      return;
    }
  int k = 0;
  for (int i = 1; i < 4; ++i)
    if (pm->heap.holesize[i] < pm->heap.holesize[k]) k = i;
  if (pm->heap.holesize[k] >= len) return;
  pm->heap.holeoff[k] = int32_t(b - pm->heap.AM);
  pm->heap.holesize[k] = len;
}

// Frees [from, from+len) as the start of the free block that follows it (the last freed). The old
// start is no longer a block: its owner word says so, and a large hole noted there moves with it.
void JoinFreeAfter(PMR* pm, uint8_t* from, uint32_t len) {
  HeapState& hs = pm->heap;
  uint8_t* next = hs.lastfree;
  uint64_t size = uint64_t(Blk(next)->size) + len;
  if (size > kBlockMost) {
    *Blk(from) = MEntry{-1, len, 0, XUNTYPED, 0, 0, 0};
    hs.lastfree = from;
    NoteHole(pm, from, len);
    return;
  }
  ForgetHolesIn(hs, next, next + 1);
  Blk(next)->owner = -2;
  Blk(from)->owner = -1;
  Blk(from)->size = uint32_t(size);
  hs.lastfree = from;
  NoteHole(pm, from, uint32_t(size));
}

// Drops what was placed in a hole since the temporaries mark was last set: such blocks lie
// below the mark, where the walk of ReleaseTemporaries does not look. Every setting of the mark
// puts it at the top, which the filler block of placeHole keeps above the mark seen at placement.
bool ReleaseHoleTemporaries(PMR* pm, uint8_t* mark, int64_t upto) {
  bool dropped = false;
  for (int k = 0; k < 4; ++k) {
    int32_t r = pm->heap.holeri[k];
    if (!r || pm->heap.holefill[k] >= upto) continue;
    pm->heap.holeri[k] = 0;
    if (pm->heap.holemark[k] != mark || r >= pm->heap.AREFS || r == pm->heap.keptri) continue;
    RiEntry* e = RiEnt(pm, r);
    uint8_t* b = pm->heap.AM + e->off;
    if (e->count > 0 && e->off == pm->heap.holeat[k] && b < mark && Blk(b)->owner == r) {
      RiDrop(pm, r);
      dropped = true;
    }
  }
  return dropped;
}

// A known hole of at least c bytes, split to c; nullptr when there is none to use.
static uint8_t* placeHole(PMR* pm, uint32_t c, int32_t r) {
  if (c < kBigHole) return nullptr;
  int best = -1;
  for (int k = 0; k < 4; ++k) {
    if (!pm->heap.holeoff[k]) continue;
    uint8_t* h = pm->heap.AM + pm->heap.holeoff[k];
    if (h >= pm->heap.ALM || pm->heap.holesize[k] > uint64_t(pm->heap.ALM - h) || Blk(h)->owner != -1 ||
        Blk(h)->size != pm->heap.holesize[k] || h == pm->heap.pending) {
      pm->heap.holeoff[k] = 0;
      pm->heap.holesize[k] = 0;
      continue;
    }
    if (pm->heap.holesize[k] >= c && (best < 0 || pm->heap.holesize[k] < pm->heap.holesize[best])) best = k;
  }
  if (best < 0) return nullptr;
  int slot = -1;
  for (int k = 0; k < 4 && slot < 0; ++k)
    if (!pm->heap.holeri[k] || pm->heap.holemark[k] != pm->heap.tempmark) slot = k;
  if (slot < 0 || uint64_t(pm->heap.ALM - pm->heap.AM) + 16 + reserveOf(pm) > uint64_t(pm->heap.AHM - pm->heap.AM))
    return nullptr;
  uint8_t* h = pm->heap.AM + pm->heap.holeoff[best];
  uint32_t hs = pm->heap.holesize[best];
  pm->heap.holeoff[best] = 0;
  pm->heap.holesize[best] = 0;
  if (hs > c) {
    uint8_t* rest = h + c;
    *Blk(rest) = MEntry{-1, hs - c, 0, XUNTYPED, 0, 0, 0};
    NoteHole(pm, rest, hs - c);
  }
  for (int k = 0; k < 4; ++k)
    if (pm->heap.holeri[k] && pm->heap.holeat[k] == int32_t(h - pm->heap.AM)) pm->heap.holeri[k] = 0;
  pm->heap.holeri[slot] = r;
  pm->heap.holeat[slot] = int32_t(h - pm->heap.AM);
  pm->heap.holemark[slot] = pm->heap.tempmark;
  pm->heap.holefill[slot] = int32_t(pm->heap.ALM - pm->heap.AM);
  // A free filler at the top, so that the mark, wherever it is set next, differs from holemark.
  *Blk(pm->heap.ALM) = MEntry{-1, 16, 0, XUNTYPED, 0, 0, 0};
  pm->heap.ALM += 16;
  return h;
}

// Places a block of c bytes at b and binds the next unused ri to it.
static uint8_t* bindNew(PMR* pm, uint8_t* b, uint32_t c) {
  int32_t r = pm->heap.AREFP;
  MEntry* h = Blk(b);
  h->owner = r;
  h->size = c;
  h->nelm = 0;
  h->type = XUNTYPED;
  h->rank = h->flag1 = h->flag2 = 0;
  pm->heap.eolmark = pm->heap.ALM;
  RiEntry* e = RiEnt(pm, r);
  pm->heap.AREFP = e->off;
  e->off = int32_t(b - pm->heap.AM);
  e->count = 1;
  e->size = int32_t(c);
  e->flags = 0;
  return b;
}

// Whether a new block must first grow the reference table: ordinarily while fewer than five
// indexes are free, in reserve-free mode only when the last one is reached.
static bool indexesShort(const HeapState& hs) {
  return hs.reservefree ? hs.AREFP == hs.AREFS - 1 : hs.AREFP > hs.AREFS - 5;
}

// Everything GETSPACE does but the small block at the top.
[[gnu::noinline]] static uint8_t* getSpaceSlow(PMR* pm, int64_t n) {
  if (n < 0 || n > 0x7fffffff) SignalError(pm, MSG_WS_FULL, 0);
  if (indexesShort(pm->heap)) {
    if (EXPANDRI(pm) != 0) return nullptr;
  }
  uint32_t c = std::max<uint32_t>(16, round16(uint32_t(n)));
  uint64_t res = reserveOf(pm);
  if (pastSoftTop(pm, c + res)) {
    softGcol(pm);
    placeSoftTop(pm, c + res);
  } else if (uint64_t(pm->heap.ALM - pm->heap.AM) + c + res > uint64_t(pm->heap.AHM - pm->heap.AM)) {
    GCOL(pm);
    SetWorkspaceSize(pm, c);
    if (uint64_t(pm->heap.ALM - pm->heap.AM) + c + res > uint64_t(pm->heap.AHM - pm->heap.AM)) {
      if (pm->heap.quietalloc) {
        pm->heap.quietalloc = false;
        return nullptr;
      }
      SignalError(pm, MSG_WS_FULL, 0);
    }
    placeSoftTop(pm, c + res);
  }
  int32_t r = pm->heap.AREFP;
  uint8_t* b = placeHole(pm, c, r);
  if (pm->trace & TR_FREE)
    FreeTrace(pm, "(%i)GETSPACE %i for %i", r, int((b ? b : pm->heap.ALM) - pm->heap.AM), int(c));
  if (!b) {
    b = pm->heap.ALM;
    pm->heap.ALM += c;
  }
  bindNew(pm, b, c);
  HeapStep(pm, "GETSPACE");
  return b;
}

bool PlacesBound(PMR* pm, int64_t n) {
  const HeapState& hs = pm->heap;
  // Traced, the trace would show the bound's block and its cut.
  if (n < 0 || n > kBlockMost || (pm->trace & TR_FREE)) return false;
  if (indexesShort(hs)) return false;
  uint64_t c = std::max<uint32_t>(16, round16(uint32_t(n)));
  if (uint64_t(hs.ALM - hs.AM) + c + reserveOf(pm) > uint64_t(hs.softtop - hs.AM)) return false;
  // A known hole that could take the true size but not the bound: the bound would go elsewhere,
  // through memory the result itself would not have touched.
  if (c >= kBigHole)
    for (int k = 0; k < 4; ++k)
      if (hs.holeoff[k] && hs.holesize[k] < c) return false;
  return true;
}

uint8_t* GETSPACE(PMR* pm, int64_t n) {
  // A small block with room at the top and references to spare, untraced: the top grows.
  if (SmallBlockFits(pm, n)) return PlaceSmallBlock(pm, SmallBlockSize(n));
  return getSpaceSlow(pm, n);
}

// Byte size GET gives the block a descriptor describes (before rounding).
static int64_t getSize(PMR* pm, const Descriptor* d) {
  int64_t n = d->nelm, r = d->rank;
  auto limit = [&](int64_t lim) {
    if (n >= lim) SignalError(pm, MSG_SYSTEM_LIMIT, 9);
  };
  switch (d->type) {
    case XB: return 16 + 4 * r + (n + 7) / 8;
    case XI:
    case XCL:
    case XD: limit(int64_t(1) << 29); return 16 + 4 * r + 4 * n;
    case XPTR: limit(int64_t(1) << 29); return 16 + 4 * r + 4 * std::max<int64_t>(n, 1);
    case XF:
    case XD2: limit(int64_t(1) << 28); return 16 + 4 * r + 8 * n;
    case XMX: limit(int64_t(1) << 27); return 16 + 4 * r + 16 * n;
    case XC: return 16 + 4 * r + n;
    case XAPV: return 16 + 4 * r + 8;
    case XLOC: return 16 + 4 * n;
    case XLAB: return 16 + 8 * n;
    case XCDS: return 16 + n;
    case XDFS: return 56 + 4 * n;
    case XDFD: return 24;
    case XVRA: return 212;
    default: return 32 + 4 * n;
  }
}

int GET(PMR* pm, Descriptor* d, int32_t ri) {
  int64_t raw = getSize(pm, d);
  if (raw < 16 || raw > kBlockMost) SignalError(pm, MSG_SYSTEM_LIMIT, 9);
  uint32_t size = round16(uint32_t(raw));
  if (uint64_t(pm->heap.ALM - pm->heap.AM) + size + reserveOf(pm) >= uint64_t(pm->heap.softtop - pm->heap.AM)) {
    if (EnsureSpace(pm, int64_t(size) + reserveOf(pm)) != 0) {
      pm->heap.pending = nullptr;
      d->ri = 0;
      return 1;
    }
  }
  uint8_t* b = pm->heap.ALM;
  if (pm->trace & TR_FREE) FreeTrace(pm, "(%i)GET %i for %i", ri, int(b - pm->heap.AM), int(size));
  pm->heap.pending = b;
  MEntry* h = Blk(b);
  h->owner = -1;
  h->size = size;
  h->nelm = d->nelm;
  h->type = d->type;
  h->rank = d->rank;
  h->flag1 = h->flag2 = 0;
  if (d->type == XVRA) {
  } else if (d->type >= 10) {
    constexpr size_t from = offsetof(Descriptor, flag);
    size_t n = std::min<size_t>(size - kObjImageAt, sizeof(Descriptor) - from);
    memcpy(b + kObjImageAt, reinterpret_cast<uint8_t*>(d) + from, n);
  } else {
    memcpy(h->dims(), d->dims, 4 * size_t(d->rank));
    if (d->runidx == -1) {
      size_t n = std::min<size_t>(size - 16 - 4 * size_t(d->rank), sizeof d->data);
      memcpy(h->data(), d->data, n);
    } else if (d->type == XPTR) {
      int32_t* it = reinterpret_cast<int32_t*>(h->data());
      for (int32_t i = 0, m = std::max(d->nelm, 1); i < m; ++i) it[i] = -1;
    }
  }
  pm->heap.ALM += size;
  pm->heap.eolmark = pm->heap.ALM;
  int rc = RiTake(pm, ri, b);
  HeapStep(pm, "GET");
  return rc;
}

int Alget(PMR* pm, uint32_t n, uint8_t** out) {
  uint64_t need = uint64_t(n) + reserveOf(pm);
  int rc = 0;
  if (pastSoftTop(pm, need)) {
    rc = compact(pm, false, true);
    if (rc != ST_DONE) return rc;
    placeSoftTop(pm, need);
  } else if (uint64_t(pm->heap.AHM - pm->heap.ALM) < need) {
    rc = GcolRc(pm);
    if (rc != ST_DONE) return rc;
    growWithRoom(pm, need);
    if (uint64_t(pm->heap.AHM - pm->heap.ALM) < need) return ST_FULL;
    placeSoftTop(pm, need);
  }
  if (pm->trace & TR_FREE) FreeTrace(pm, "(]Alget %i for %i", int(pm->heap.ALM - pm->heap.AM), int(n));
  *out = pm->heap.ALM;
  pm->heap.ALM += n;
  return rc;
}

int XPND(PMR* pm, uint8_t* b, uint8_t** out, uint32_t extra) {
  uint32_t e = round16(extra);
  int32_t r = Blk(b)->owner;
  uint32_t old = Blk(b)->size;
  if (r < 0 || r >= pm->heap.AREFS) return MSG_SYSTEM_ERROR;  // only named objects grow
  if (pm->trace & TR_SERVICE) FreeTrace(pm, "XPND: ri=%d type=%d %d+%d", r, Blk(b)->type, int(old), int(e));
  if (uint64_t(old) + e > kBlockMost) return MSG_WS_FULL;
  uint8_t* nb;
  if (b + old == pm->heap.ALM) {
    int rc = Alget(pm, e, &nb);
    if (rc != 0 && rc != ST_DONE) return rc - ST_DONE;
    if (rc == ST_DONE) b = nb - old;  // still the top block after compaction
    memset(b + old, 0, e);
    Blk(b)->size = old + e;
    // A mark set at the old top would now fall inside the block, where an error's walk of the
    // temporaries would read its cleared bytes as a header.
    if (pm->heap.tempmark > b && pm->heap.tempmark < pm->heap.ALM) pm->heap.tempmark = pm->heap.ALM;
  } else {
    int rc = Alget(pm, old + e, &nb);
    if (rc != 0 && rc != ST_DONE) return rc - ST_DONE;
    if (rc == ST_DONE) b = (r == 0) ? pm->heap.AREF : RiAddr(pm, r);
    memmove(nb, b, old);
    memset(nb + old, 0, e);
    if (r == 0) pm->heap.ricopied += old;
    if (pm->trace & TR_FREE) FreeTrace(pm, "(%i)Free*xpnd* %i for %i", r, int(b - pm->heap.AM), int(old));
    Blk(b)->owner = -1;
    Blk(nb)->size = old + e;
    if (b == pm->heap.AREF) pm->heap.AREF = nb;
    if (b == pm->heap.AST) pm->heap.AST = nb;
    if (b == pm->heap.ASTK) pm->heap.ASTK = nb;
    if (b == pm->heap.pending) pm->heap.pending = nb;
    RiEnt(pm, r)->off = int32_t(nb - pm->heap.AM);
    b = nb;
  }
  pm->heap.eolmark = pm->heap.ALM;
  *out = b;
  HeapStep(pm, "XPND");
  return 0;
}

uint8_t* GrowIntoFree(PMR* pm, uint8_t* b, uint32_t extra) {
  HeapState& hs = pm->heap;
  uint32_t e = round16(extra);
  uint8_t* end = b + Blk(b)->size;
  if (end >= hs.ALM || uint64_t(Blk(b)->size) + e > kBlockMost) return nullptr;
  // The free blocks that follow, as far as they are needed.
  uint8_t* p = end;
  while (p < hs.ALM && uint64_t(p - end) < e) {
    MEntry* h = Blk(p);
    if (h->owner != -1 || p == hs.pending || h->size == 0 || h->size > uint64_t(hs.ALM - p)) return nullptr;
    p += h->size;
  }
  if (uint64_t(p - end) < e) return nullptr;
  if (pm->trace & TR_SERVICE)
    FreeTrace(pm, "XPND: ri=%d type=%d %d+%d", Blk(b)->owner, Blk(b)->type, int(Blk(b)->size), int(e));
  uint8_t* rest = end + e;
  ForgetHolesIn(hs, end, p);
  if (hs.lastfree >= end && hs.lastfree < p) hs.lastfree = nullptr;
  if (hs.tempmark >= end && hs.tempmark < p) hs.tempmark = rest;
  if (hs.eolmark >= end && hs.eolmark < p) hs.eolmark = rest;
  if (rest < p) {
    *Blk(rest) = MEntry{-1, uint32_t(p - rest), 0, XUNTYPED, 0, 0, 0};
    NoteHole(pm, rest, uint32_t(p - rest));
  }
  memset(end, 0, e);
  Blk(b)->size += e;  // the entry's size word stays, as XPND leaves it
  HeapStep(pm, "a block grown over free blocks");
  return b;
}

uint8_t* SHORTEN(PMR* pm, int32_t r, uint32_t size) {
  uint32_t s = std::max<uint32_t>(16, round16(size));
  uint8_t* b = RiAddr(pm, r);
  uint32_t o = Blk(b)->size;
  if (s < o) {
    if (b + o == pm->heap.ALM && pm->trace & TR_FREE)
      FreeTrace(pm, "(%i)SHORTEN*ALM* %i for %i", r, int(b + s - pm->heap.AM), int(o - s));
    CutOrFree(pm, b + s, o - s);
    Blk(b)->size = s;
    RiEnt(pm, r)->size = int32_t(s);
    HeapStep(pm, "SHORTEN");
  } else if (s > o) {
    uint8_t* nb = GETSPACE(pm, s);
    if (!nb) return nullptr;
    int32_t fresh = Blk(nb)->owner;
    b = RiAddr(pm, r);
    memcpy(nb + 8, b + 8, o - 8);
    SwapRI(pm, r, fresh);
    if (b == pm->heap.AREF) pm->heap.AREF = nb;
    if (b == pm->heap.AST) pm->heap.AST = nb;
    if (b == pm->heap.ASTK) pm->heap.ASTK = nb;
    // The old block's contents now belong to r: free it without releasing what it refers to.
    Blk(b)->type = XUNTYPED;
    RiDrop(pm, fresh);
    HeapStep(pm, "SHORTEN (grown)");
    return RiAddr(pm, r);
  }
  return b;
}

// A compaction that only makes room below the soft top may leave a free gap where closing it
// would move this many times its size of live blocks: a small block freed low in a large heap
// would otherwise move the whole heap for a few bytes. Every gap left is below an eighth of the
// run above it, and a compaction that must give back all free space (⎕WA, a save, a workspace
// that is full) leaves none.
static constexpr uint64_t kGapRatio = 8;
// Smaller gaps are closed without looking ahead: the look would cost more than the move.
static constexpr int64_t kGapLeast = 1024;

// Whether the live blocks from p on reach ratio × gap bytes before a free block or the top.
static bool longRunAbove(PMR* pm, uint8_t* p, uint64_t gap) {
  uint64_t want = gap * kGapRatio;
  for (uint8_t* r = p; r < pm->heap.ALM;) {
    MEntry* h = Blk(r);
    if (h->size == 0 || h->size > uint64_t(pm->heap.ALM - r) || h->owner == -1) return false;
    r += h->size;
    if (uint64_t(r - p) >= want) return true;
  }
  return false;
}

// One compaction pass. Returns ST_DONE, or ST_DAMAGED when the heap is inconsistent. Live
// blocks that lie back to back move down together, in one copy once a free block (or the top)
// ends their run; the reference table's own move is never put off, as every entry is read there.
// A soft pass may leave gaps below long runs (kGapRatio).
static int compact(PMR* pm, bool gcol, bool soft) {
  ++pm->heap.gcount;
  ForgetHoles(pm);
  uint8_t* gaps[4] = {};  // the last gaps left, to be reused by large blocks
  int ngaps = 0;
  uint8_t* p = pm->heap.AM;
  uint8_t* q = pm->heap.AM;
  uint8_t* oldtop = pm->heap.ALM;
  uint8_t* run = nullptr;  // the start of the blocks still to move down to runto
  uint8_t* runto = nullptr;
  auto flush = [&] {
    if (run) memmove(runto, run, size_t(p - run));
    run = nullptr;
  };
  // What was walked stays consistent: the run is moved before the damage is reported.
  auto damaged = [&] {
    flush();
    return ST_DAMAGED;
  };
  while (p < pm->heap.ALM) {
    MEntry* h = Blk(p);
    uint32_t sz = h->size;
    if (sz == 0 || sz > uint64_t(pm->heap.ALM - p)) return damaged();
    if (h->owner == -1) {
      flush();
      if (p == pm->heap.pending) {
        if (p != q) memmove(q, p, sz);
        pm->heap.pending = q;
        q += sz;
      } else if (gcol && pm->heap.tempmark == p) {
        pm->heap.tempmark = q;
      }
      p += sz;
      continue;
    }
    if (h->owner < 0 || h->owner >= pm->heap.AREFS) return damaged();
    if (soft && !run && p - q >= kGapLeast && longRunAbove(pm, p, uint64_t(p - q))) {
      *Blk(q) = MEntry{-1, uint32_t(p - q), 0, XUNTYPED, 0, 0, 0};
      if (pm->heap.tempmark > q && pm->heap.tempmark <= p) pm->heap.tempmark = q;
      gaps[ngaps++ % 4] = q;
      q = p;
    }
    if (p == q) {
      p += sz;
      q += sz;
      continue;
    }
    if (pm->heap.tempmark > q && pm->heap.tempmark <= p) pm->heap.tempmark = q;
    if (pm->heap.codeptr > p && pm->heap.codeptr < p + sz) pm->heap.codeptr -= (p - q);
    uint8_t type = h->type;
    int32_t owner = h->owner;
    RiEntry* e = RiEnt(pm, owner);
    if (e->off != int32_t(p - pm->heap.AM)) return damaged();
    if ((type == XRT && p != pm->heap.AREF) || (type == XSTK && p != pm->heap.ASTK)) return damaged();
    if (!run) {
      run = p;
      runto = q;
    }
    if (p == pm->heap.pending) pm->heap.pending = q;
    if (type == XST && p == pm->heap.AST) pm->heap.AST = q;
    if (type == XSTK) pm->heap.ASTK = q;
    if (type == XRT) {
      p += sz;
      flush();
      p -= sz;
      pm->heap.AREF = q;
    }
    RiEnt(pm, owner)->off = int32_t(q - pm->heap.AM);  // the table's new place when it just moved
    p += sz;
    q += sz;
  }
  flush();
  if (p != pm->heap.ALM) return ST_DAMAGED;
  pm->heap.ALM = pm->heap.eolmark = q;
  if (pm->heap.tempmark > q) pm->heap.tempmark = q;
  for (uint8_t* g : gaps)
    if (g) NoteHole(pm, g, Blk(g)->size);
  if (pm->trace & TR_SERVICE)
    FreeTrace(pm, "GCOL: %d->%d max=%d", int(oldtop - pm->heap.AM), int(q - pm->heap.AM),
              int(pm->heap.AHM - pm->heap.AM));
  HeapStep(pm, "a compaction");
  return ST_DONE;
}

void GCOL(PMR* pm) {
  if (compact(pm, true, false) != ST_DONE) SignalError(pm, MSG_SYSTEM_ERROR, 0);
}

int GcolRc(PMR* pm) { return compact(pm, false, false); }

static void softGcol(PMR* pm) {
  if (compact(pm, true, true) != ST_DONE) SignalError(pm, MSG_SYSTEM_ERROR, 0);
}

int EnsureSpace(PMR* pm, int64_t n) {
  auto fits = [&] { return int64_t(pm->heap.AHM - pm->heap.ALM) > n; };
  if (n < 0 || n > 0x7fffffff) SignalError(pm, MSG_WS_FULL, 0);
  if (int64_t(pm->heap.softtop - pm->heap.ALM) > n) return 0;
  if (fits()) softGcol(pm);
  else GCOL(pm);
  growWithRoom(pm, uint64_t(n));
  if (fits()) {
    placeSoftTop(pm, uint64_t(n) + 1);
    return 0;
  }
  if (pm->heap.quietalloc) {
    pm->heap.quietalloc = false;
    return 1;
  }
  SignalError(pm, MSG_WS_FULL, 0);
}

}  // namespace kalo
