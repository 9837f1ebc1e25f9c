// The workspace heap: blocks placed at the top, freed in place, reclaimed by a sliding
// compaction. The address range of the largest workspace is reserved once and committed as the
// workspace grows, so the heap base never moves and no address kept in the instance has to be
// relocated after growth.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "messages.h"
#include "objects.h"
#include "ws.h"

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
  if (!pm->AM) {
    size_t range = std::max<size_t>(roundPage(uint32_t(pm->wsmax)), want);
    void* p = mmap(nullptr, range, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // Large arrays are written once into fresh heap: huge pages spare a fault per 4 KB.
    madvise(p, range, MADV_HUGEPAGE);
    if (mprotect(p, want, PROT_READ | PROT_WRITE) != 0) {
      munmap(p, range);
      return nullptr;
    }
    pm->AM = pm->ALM = pm->eolmark = pm->tempmark = static_cast<uint8_t*>(p);
    pm->AHM = pm->AM + want;
    pm->reserved = range;
    return pm->AM;
  }
  if (want > pm->reserved) return nullptr;
  uint32_t have = uint32_t(pm->AHM - pm->AM);
  if (want > have) {
    if (mprotect(pm->AHM, want - have, PROT_READ | PROT_WRITE) != 0) return nullptr;
  } else if (want < have) {
    // Give the pages back; the range stays reserved.
    madvise(pm->AM + want, have - want, MADV_DONTNEED);
    if (mprotect(pm->AM + want, have - want, PROT_NONE) != 0) return nullptr;
  }
  pm->AHM = pm->AM + want;
  return pm->AM;
}

void ReleaseHeap(PMR* pm) {
  if (pm->AM) munmap(pm->AM, pm->reserved);
  pm->AM = pm->ALM = pm->AHM = pm->eolmark = pm->tempmark = nullptr;
  pm->AREF = pm->AST = pm->ASTK = pm->pending = pm->codeptr = nullptr;
  pm->reserved = 0;
  ForgetHoles(pm);
  FreeContextMemo(pm);
}

int SetWorkspaceSize(PMR* pm, int64_t n) {
  if (pm->sizehold) return 0;
  if (!pm->AM) return CommitHeap(pm, uint32_t(n)) ? 0 : 1;
  int64_t have = pm->AHM - pm->AM;
  int64_t size;
  if (n == -1) {
    if (have == pm->wsinit) return 0;
    // Never trim below what is in use.
    size = std::max<int64_t>(pm->wsinit, roundPage(uint64_t(pm->ALM - pm->AM)));
  } else {
    int64_t need = std::max<int64_t>(n + (pm->ALM - pm->AM) + 4096, pm->wsinit);
    if (need > pm->wsmax) return 1;
    if (have >= need) return 0;
    int64_t k = (need - pm->wsinit + pm->wsstep - 1) / pm->wsstep;
    size = std::min<int64_t>(pm->wsinit + k * pm->wsstep, pm->wsmax);
  }
  if (!CommitHeap(pm, uint32_t(size))) return 1;
  if (pm->trace & TR_SERVICE && (pm->AHM - pm->AM) != have)
    FreeTrace(pm, "WSSIZE: %d %d", int(pm->ALM - pm->AM), int(pm->AHM - pm->AM));
  return 0;
}

static uint32_t reserveOf(PMR* pm) { return pm->reservefree ? 0 : kReserve; }


void ForgetHoles(PMR* pm) {
  for (int k = 0; k < 4; ++k) {
    pm->holeoff[k] = 0;
    pm->holesize[k] = 0;
    pm->holeri[k] = 0;
    pm->holemark[k] = nullptr;
  }
}

static void noteHole(PMR* pm, uint8_t* b, uint32_t len) {
  if (len < kBigHole) return;
  int k = 0;
  for (int i = 1; i < 4; ++i)
    if (pm->holesize[i] < pm->holesize[k]) k = i;
  if (pm->holesize[k] >= len) return;
  pm->holeoff[k] = int32_t(b - pm->AM);
  pm->holesize[k] = len;
}

// Drops what was placed in a hole since the temporaries mark was last set: such blocks lie
// below the mark, where ReleaseTemporaries does not look. Every setting of the mark puts it at
// the top, which the filler block of placeHole keeps above the mark seen at placement.
void ReleaseHoleTemporaries(PMR* pm) {
  for (int k = 0; k < 4; ++k) {
    int32_t r = pm->holeri[k];
    if (!r) continue;
    pm->holeri[k] = 0;
    if (pm->holemark[k] != pm->tempmark || r >= pm->AREFS || r == pm->keptri) continue;
    RiEntry* e = RiEnt(pm, r);
    // A hole above the mark is among the blocks the walk of ReleaseTemporaries drops.
    uint8_t* b = pm->AM + e->off;
    if (e->count > 0 && e->off == pm->holeat[k] && b < pm->tempmark && Blk(b)->owner == r) RiDrop(pm, r);
  }
}

// A known hole of at least c bytes, split to c; nullptr when there is none to use.
static uint8_t* placeHole(PMR* pm, uint32_t c, int32_t r) {
  if (c < kBigHole) return nullptr;
  int best = -1;
  for (int k = 0; k < 4; ++k) {
    if (!pm->holeoff[k]) continue;
    uint8_t* h = pm->AM + pm->holeoff[k];
    if (h >= pm->ALM || Blk(h)->owner != -1 || Blk(h)->size != pm->holesize[k] || h == pm->pending) {
      pm->holeoff[k] = 0;
      pm->holesize[k] = 0;
      continue;
    }
    if (pm->holesize[k] >= c && (best < 0 || pm->holesize[k] < pm->holesize[best])) best = k;
  }
  if (best < 0) return nullptr;
  int slot = -1;
  for (int k = 0; k < 4 && slot < 0; ++k)
    if (!pm->holeri[k] || pm->holemark[k] != pm->tempmark) slot = k;
  if (slot < 0 || uint64_t(pm->ALM - pm->AM) + 16 + reserveOf(pm) > uint64_t(pm->AHM - pm->AM)) return nullptr;
  uint8_t* h = pm->AM + pm->holeoff[best];
  uint32_t hs = pm->holesize[best];
  pm->holeoff[best] = 0;
  pm->holesize[best] = 0;
  if (hs > c) {
    uint8_t* rest = h + c;
    *Blk(rest) = MEntry{-1, hs - c, 0, XUNTYPED, 0, 0, 0};
    noteHole(pm, rest, hs - c);
  }
  for (int k = 0; k < 4; ++k)
    if (pm->holeri[k] && pm->holeat[k] == int32_t(h - pm->AM)) pm->holeri[k] = 0;
  pm->holeri[slot] = r;
  pm->holeat[slot] = int32_t(h - pm->AM);
  pm->holemark[slot] = pm->tempmark;
  // A free filler at the top, so that the mark, wherever it is set next, differs from holemark.
  *Blk(pm->ALM) = MEntry{-1, 16, 0, XUNTYPED, 0, 0, 0};
  pm->ALM += 16;
  return h;
}

// Places a block of c bytes at b and binds the next unused ri to it.
static uint8_t* bindNew(PMR* pm, uint8_t* b, uint32_t c) {
  int32_t r = pm->AREFP;
  MEntry* h = Blk(b);
  h->owner = r;
  h->size = c;
  h->nelm = 0;
  h->type = XUNTYPED;
  h->rank = h->flag1 = h->flag2 = 0;
  pm->eolmark = pm->ALM;
  RiEntry* e = RiEnt(pm, r);
  pm->AREFP = e->off;
  e->off = int32_t(b - pm->AM);
  e->count = 1;
  e->size = int32_t(c);
  e->flags = 0;
  return b;
}

uint8_t* GETSPACE(PMR* pm, int64_t n) {
  // A small block with room at the top and references to spare, untraced: the top grows.
  if (SmallBlockFits(pm, n)) {
    uint32_t c = std::max<uint32_t>(16, round16(uint32_t(n)));
    uint8_t* b = pm->ALM;
    pm->ALM += c;
    return bindNew(pm, b, c);
  }
  if (n < 0 || n > 0x7fffffff) SignalError(pm, MSG_WS_FULL, 0);
  if (pm->reservefree ? pm->AREFP == pm->AREFS - 1 : pm->AREFP > pm->AREFS - 5) {
    if (EXPANDRI(pm) != 0) return nullptr;
  }
  uint32_t c = std::max<uint32_t>(16, round16(uint32_t(n)));
  uint64_t res = reserveOf(pm);
  if (uint64_t(pm->ALM - pm->AM) + c + res > uint64_t(pm->AHM - pm->AM)) {
    GCOL(pm);
    SetWorkspaceSize(pm, c);
    if (uint64_t(pm->ALM - pm->AM) + c + res > uint64_t(pm->AHM - pm->AM)) {
      if (pm->quietalloc) {
        pm->quietalloc = false;
        return nullptr;
      }
      SignalError(pm, MSG_WS_FULL, 0);
    }
  }
  int32_t r = pm->AREFP;
  uint8_t* b = placeHole(pm, c, r);
  if (pm->trace & TR_FREE)
    FreeTrace(pm, "(%i)GETSPACE %i for %i", r, int((b ? b : pm->ALM) - pm->AM), int(c));
  if (!b) {
    b = pm->ALM;
    pm->ALM += c;
  }
  return bindNew(pm, b, c);
}

// Byte size GET gives the block a descriptor describes (before rounding).
static int64_t getSize(PMR* pm, const Descriptor* d) {
  int64_t n = d->nelm, r = d->rank;
  auto limit = [&](int64_t lim) {
    if (n >= lim) SignalError(pm, MSG_SYSTEM_LIMIT, 9);
  };
  switch (d->type) {
    case XB: return 16 + 4 * r + (n + 7) / 8;
    case XI: case XCL: case XD: limit(int64_t(1) << 29); return 16 + 4 * r + 4 * n;
    case XPTR: limit(int64_t(1) << 29); return 16 + 4 * r + 4 * std::max<int64_t>(n, 1);
    case XF: case XD2: limit(int64_t(1) << 28); return 16 + 4 * r + 8 * n;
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
  if (raw < 16 || raw > 0x7ffffff0) SignalError(pm, MSG_SYSTEM_LIMIT, 9);
  uint32_t size = round16(uint32_t(raw));
  if (uint64_t(pm->ALM - pm->AM) + size + reserveOf(pm) >= uint64_t(pm->AHM - pm->AM)) {
    if (EnsureSpace(pm, int64_t(size) + reserveOf(pm)) != 0) {
      pm->pending = nullptr;
      d->ri = 0;
      return 1;
    }
  }
  uint8_t* b = pm->ALM;
  if (pm->trace & TR_FREE) FreeTrace(pm, "(%i)GET %i for %i", ri, int(b - pm->AM), int(size));
  pm->pending = b;
  MEntry* h = Blk(b);
  h->owner = -1;
  h->size = size;
  h->nelm = d->nelm;
  h->type = d->type;
  h->rank = d->rank;
  h->flag1 = h->flag2 = 0;
  if (d->type == XVRA) {
  } else if (d->type >= 10) {
    size_t n = std::min<size_t>(size - 14, sizeof(Descriptor) - 26);
    memcpy(b + 14, reinterpret_cast<uint8_t*>(d) + 26, n);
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
  pm->ALM += size;
  pm->eolmark = pm->ALM;
  return RiTake(pm, ri, b);
}

int Alget(PMR* pm, uint32_t n, uint8_t** out) {
  uint64_t need = uint64_t(n) + reserveOf(pm);
  int rc = 0;
  if (uint64_t(pm->AHM - pm->ALM) < need) {
    rc = GcolRc(pm);
    if (rc != ST_DONE) return rc;
    SetWorkspaceSize(pm, int64_t(need));
    if (uint64_t(pm->AHM - pm->ALM) < need) return ST_FULL;
  }
  if (pm->trace & TR_FREE) FreeTrace(pm, "(]Alget %i for %i", int(pm->ALM - pm->AM), int(n));
  *out = pm->ALM;
  pm->ALM += n;
  return rc;
}

int XPND(PMR* pm, uint8_t* b, uint8_t** out, uint32_t extra) {
  uint32_t e = round16(extra);
  int32_t r = Blk(b)->owner;
  uint32_t old = Blk(b)->size;
  if (r < 0 || r >= pm->AREFS) return MSG_SYSTEM_ERROR;  // only named objects grow
  if (pm->trace & TR_SERVICE) FreeTrace(pm, "XPND: ri=%d type=%d %d+%d", r, Blk(b)->type, int(old), int(e));
  if (uint64_t(old) + e > 0x7ffffff0) return MSG_WS_FULL;
  uint8_t* nb;
  if (b + old == pm->ALM) {
    int rc = Alget(pm, e, &nb);
    if (rc != 0 && rc != ST_DONE) return rc - ST_DONE;
    if (rc == ST_DONE) b = nb - old;  // still the top block after compaction
    memset(b + old, 0, e);
    Blk(b)->size = old + e;
  } else {
    int rc = Alget(pm, old + e, &nb);
    if (rc != 0 && rc != ST_DONE) return rc - ST_DONE;
    if (rc == ST_DONE) b = (r == 0) ? pm->AREF : RiAddr(pm, r);
    memmove(nb, b, old);
    memset(nb + old, 0, e);
    if (pm->trace & TR_FREE) FreeTrace(pm, "(%i)Free*xpnd* %i for %i", r, int(b - pm->AM), int(old));
    Blk(b)->owner = -1;
    Blk(nb)->size = old + e;
    if (b == pm->AREF) pm->AREF = nb;
    if (b == pm->AST) pm->AST = nb;
    if (b == pm->ASTK) pm->ASTK = nb;
    if (b == pm->pending) pm->pending = nb;
    RiEnt(pm, r)->off = int32_t(nb - pm->AM);
    b = nb;
  }
  pm->eolmark = pm->ALM;
  *out = b;
  return 0;
}

// Lowers ALM and the two marks after the top block shrank or was freed.
static void lowerTop(PMR* pm, uint8_t* top) {
  pm->ALM = top;
  if (pm->tempmark > top) pm->tempmark = top;
  if (pm->eolmark > top) pm->eolmark = top;
}

void CutOrFree(PMR* pm, uint8_t* from, uint32_t len) {
  if (from + len == pm->ALM) {
    lowerTop(pm, from);
  } else {
    Blk(from)->owner = -1;
    Blk(from)->size = len;
    noteHole(pm, from, len);
  }
}

uint8_t* SHORTEN(PMR* pm, int32_t r, uint32_t size) {
  uint32_t s = std::max<uint32_t>(16, round16(size));
  uint8_t* b = RiAddr(pm, r);
  uint32_t o = Blk(b)->size;
  if (s < o) {
    if (b + o == pm->ALM && pm->trace & TR_FREE)
      FreeTrace(pm, "(%i)SHORTEN*ALM* %i for %i", r, int(b + s - pm->AM), int(o - s));
    CutOrFree(pm, b + s, o - s);
    Blk(b)->size = s;
    RiEnt(pm, r)->size = int32_t(s);
  } else if (s > o) {
    uint8_t* nb = GETSPACE(pm, s);
    if (!nb) return nullptr;
    int32_t fresh = Blk(nb)->owner;
    b = RiAddr(pm, r);
    memcpy(nb + 8, b + 8, o - 8);
    SwapRI(pm, r, fresh);
    if (b == pm->AREF) pm->AREF = nb;
    if (b == pm->AST) pm->AST = nb;
    if (b == pm->ASTK) pm->ASTK = nb;
    // The old block's contents now belong to r: free it without releasing what it refers to.
    Blk(b)->type = XUNTYPED;
    RiDrop(pm, fresh);
    return RiAddr(pm, r);
  }
  return b;
}

// One compaction pass. Returns ST_DONE, or ST_DAMAGED when the heap is inconsistent.
static int compact(PMR* pm, bool gcol) {
  ++pm->gcount;
  ForgetHoles(pm);
  uint8_t* p = pm->AM;
  uint8_t* q = pm->AM;
  uint8_t* oldtop = pm->ALM;
  while (p < pm->ALM) {
    MEntry* h = Blk(p);
    uint32_t sz = h->size;
    if (sz == 0 || sz > uint64_t(pm->ALM - p)) return ST_DAMAGED;
    if (h->owner == -1) {
      if (p == pm->pending) {
        if (p != q) memmove(q, p, sz);
        pm->pending = q;
        q += sz;
      } else if (gcol && pm->tempmark == p) {
        pm->tempmark = q;
      }
      p += sz;
      continue;
    }
    if (h->owner < 0 || h->owner >= pm->AREFS) return ST_DAMAGED;
    if (p == q) {
      p += sz;
      q += sz;
      continue;
    }
    if (pm->tempmark > q && pm->tempmark <= p) pm->tempmark = q;
    if (pm->codeptr > p && pm->codeptr < p + sz) pm->codeptr -= (p - q);
    uint8_t type = h->type;
    int32_t owner = h->owner;
    RiEntry* e = RiEnt(pm, owner);
    if (e->off != int32_t(p - pm->AM)) return ST_DAMAGED;
    if ((type == XRT && p != pm->AREF) || (type == XSTK && p != pm->ASTK)) return ST_DAMAGED;
    memmove(q, p, sz);
    if (p == pm->pending) pm->pending = q;
    if (type == XST && p == pm->AST) pm->AST = q;
    if (type == XRT) pm->AREF = q;
    if (type == XSTK) pm->ASTK = q;
    RiEnt(pm, owner)->off = int32_t(q - pm->AM);  // the table's new place when it just moved
    p += sz;
    q += sz;
  }
  if (p != pm->ALM) return ST_DAMAGED;
  pm->ALM = pm->eolmark = q;
  if (pm->tempmark > q) pm->tempmark = q;
  if (pm->trace & TR_SERVICE)
    FreeTrace(pm, "GCOL: %d->%d max=%d", int(oldtop - pm->AM), int(q - pm->AM), int(pm->AHM - pm->AM));
  return ST_DONE;
}

void GCOL(PMR* pm) {
  if (compact(pm, true) != ST_DONE) SignalError(pm, MSG_SYSTEM_ERROR, 0);
}

int GcolRc(PMR* pm) { return compact(pm, false); }

int EnsureSpace(PMR* pm, int64_t n) {
  auto fits = [&] { return int64_t(pm->AHM - pm->ALM) > n; };
  if (n < 0 || n > 0x7fffffff) SignalError(pm, MSG_WS_FULL, 0);
  if (fits()) return 0;
  GCOL(pm);
  if (!fits()) SetWorkspaceSize(pm, n);
  if (fits()) return 0;
  if (pm->quietalloc) {
    pm->quietalloc = false;
    return 1;
  }
  SignalError(pm, MSG_WS_FULL, 0);
}

}  // namespace kalo
