// The dyadic scalar driver: conformability, scalar and axis extension, choice of computation
// type, conversion of arguments in bounded runs and restart in a wider type.

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <atomic>
#include <mutex>

#include "../analyser/dispatch.h"
#include "../analyser/xstack.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/fpflags.h"
#include "../base/pmr.h"
#include "../heap/arrayview.h"
#include "../heap/convert.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/symtab.h"
#include "scalar.h"
#include "scalar_internal.h"
#include "scalar_kernels.h"

namespace kalo {

namespace {

uint8_t gFnOfChar[256];
uint8_t gCharOfFn[22];
std::once_flag gFnOnce;

void fillFunctionTable() {
  // Characters in the order of the function numbers 21 (+) down to 1 (⍱).
  static const char32_t order[21] = {U'+', U'-', U'×', U'=', U'∨', U'∧', U'≠', U'<', U'>', U'≤', U'≥',
                                     U'÷', U'⌊', U'⌈', U'|', U'*', U'⍟', U'○', U'!', U'⍲', U'⍱'};
  for (int c = 0; c < 256; ++c) {
    uint32_t u = C1ToUnicode(uint8_t(c));
    if (u == U'^') u = U'∧';
    if (u == U'∣') u = U'|';
    for (int k = 0; k < 21; ++k)
      if (u == uint32_t(order[k])) {
        if (gCharOfFn[21 - k] == 0 || C1ToUnicode(gCharOfFn[21 - k]) != uint32_t(order[k]))
          gCharOfFn[21 - k] = uint8_t(c);
        gFnOfChar[c] = uint8_t(21 - k);
      }
  }
}

bool isComparison(int fn) { return fn == SF_EQ || (fn >= SF_GE && fn <= SF_NE); }

constexpr int64_t kChunk = 4096;  // elements per run; a multiple of 8 and of the kernels' blocks

struct Side {
  int32_t ri;
  int type, rank;
  int64_t n;
  bool single;
};

Side sideOf(PMR* pm, int32_t ri) {
  MEntry* h = Blk(RiAddr(pm, ri));
  return {ri, h->type, h->rank, h->nelm, h->rank <= 1 && h->nelm == 1};
}

// Copies element `from` of a simple value to element `to` of a block of the same element type.
void copyElement(uint8_t* src, int64_t from, uint8_t* dst, int64_t to) {
  int t = Blk(dst)->type;
  uint8_t* s = Blk(src)->data();
  uint8_t* d = Blk(dst)->data();
  if (t == XB) {
    int v = BitAt(s, from);
    uint8_t m = uint8_t(0x80 >> (to & 7));
    d[to >> 3] = uint8_t(v ? d[to >> 3] | m : d[to >> 3] & ~m);
    return;
  }
  int64_t sz = ElementOffset(t, 1);
  memcpy(d + sz * to, s + sz * from, size_t(sz));
}

// A f[K] B: the argument of lower rank is spread along the frame's axes that K does not name.
// Returns the new argument (a temporary) in *left or *right.
void scalarAxis(PMR* pm, int32_t axis, int32_t* left, int32_t* right) {
  int io = GetIndexOrigin(pm);
  Side L = sideOf(pm, *left), R = sideOf(pm, *right);
  bool frameLeft = L.rank > R.rank || (L.rank == R.rank && !(L.rank == 1 && L.n == 1));
  const Side& F = frameLeft ? L : R;
  const Side& O = frameLeft ? R : L;
  ArrayView ax(pm, axis);
  int64_t k = ax.n;
  bool named[64] = {};
  for (int64_t i = 0; i < k; ++i) {
    int64_t a = ax.integer(i) - io;
    if (a < 0 || a >= F.rank || named[a]) SignalError(pm, MSG_AXIS, 0);
    named[a] = true;
  }
  if (O.single) return;
  if (k != O.rank) SignalError(pm, MSG_AXIS, 0);
  // Strides of the other argument along the frame's axes (0 on the axes not named).
  int64_t stride[64] = {}, ostride[64];
  uint8_t* ob = RiAddr(pm, O.ri);
  int64_t s = 1;
  for (int i = O.rank - 1; i >= 0; --i) {
    ostride[i] = s;
    s *= Blk(ob)->dims()[i];
  }
  uint8_t* fb = RiAddr(pm, F.ri);
  for (int a = 0, j = 0; a < F.rank; ++a) {
    if (!named[a]) continue;
    if (Blk(fb)->dims()[a] != Blk(ob)->dims()[j]) SignalError(pm, MSG_LENGTH, 0);
    stride[a] = ostride[j++];
  }
  int ot = O.type == XAPV ? XI : O.type;
  uint8_t* z = AllocArray(pm, F.n, F.rank, ot);
  fb = RiAddr(pm, F.ri);
  ob = RiAddr(pm, O.ri);
  ArrayView ov(ob);
  memcpy(Blk(z)->dims(), Blk(fb)->dims(), 4 * size_t(F.rank));
  int64_t idx[64] = {}, off = 0;
  InterruptPoll poll(pm);
  for (int64_t e = 0; e < F.n; ++e) {
    poll();
    if (O.type == XAPV) *W32(Blk(z)->data(), int(4 * e)) = int32_t(ov.integer(off));
    else copyElement(ob, off, z, e);
    if (O.type == XPTR) RiTake(pm, *W32(Blk(z)->data(), int(4 * e)), nullptr);
    for (int a = F.rank - 1; a >= 0; --a) {
      off += stride[a];
      if (++idx[a] < Blk(fb)->dims()[a]) break;
      off -= stride[a] * idx[a];
      idx[a] = 0;
    }
  }
  (frameLeft ? *right : *left) = Owner(z);
}

uint8_t* allocLike(PMR* pm, int64_t n, int rank, int type, int32_t shapeRi) {
  uint8_t* z = AllocArray(pm, n, rank, type);
  memcpy(Blk(z)->dims(), Blk(RiAddr(pm, shapeRi))->dims(), 4 * size_t(rank));
  return z;
}

int wider(PMR* pm, int comp) {
  if (comp == XB || comp == XI) return XF;
  if (comp == XF) return XMX;
  SignalError(pm, MSG_DOMAIN, 0);
}

// An argument the call consumes whose block may take the one-element result: held by nothing
// but the analyser's slot (one reference) and of the result's block size.
inline uint8_t* spareBlock(PMR* pm, int32_t ri, uint8_t mark, int rank, int ztype) {
  if (ri <= 0 || !CountedMark(mark) || ri == pm->heap.keptri || RiEnt(pm, ri)->count != 1) return nullptr;
  uint8_t* b = RiAddr(pm, ri);
  if (b == pm->heap.pending || Blk(b)->owner != ri) return nullptr;
  // One Boolean or integer element of rank 0 or 1 takes the smallest block.
  if (rank > 1 || (ztype != XB && ztype != XI) || Blk(b)->size != 32) return nullptr;
  return b;
}

// One-element integer arguments under + - × and the comparisons: the result straight from the
// values, as the kernels would give it. Returns 0 when the general path is needed (overflow).
// Given the marks of a call's slots (0: not a call's arguments), an argument's block that would be
// freed with the call holds the result instead (with a reference for the slot to drop).
[[gnu::always_inline]] inline int32_t singleIntegers(PMR* pm, int fn, const Side& L, const Side& R, uint8_t lmark,
                                                     uint8_t rmark) {
  auto first = [](uint8_t* blk) {
    uint8_t t = Blk(blk)->type;
    return t == XI   ? int64_t(*W32(Blk(blk)->data(), 0))
           : t == XB ? int64_t(Blk(blk)->data()[0] >> 7)
                     : ArrayView(blk).integer(0);
  };
  int64_t a = first(RiAddr(pm, L.ri)), b = first(RiAddr(pm, R.ri));
  int64_t v;
  int ztype;
  if (!SingleIntegerValue(fn, a, L.type, b, R.type, &v, &ztype)) return 0;
  if (SingleIntegerUsesCt(fn, ztype)) GetCompTolerance(pm);
  int rank = std::max(L.rank, R.rank);
  uint8_t* z = nullptr;
  if (rmark | lmark) {
    z = spareBlock(pm, R.ri, rmark, rank, ztype);
    if (!z) z = spareBlock(pm, L.ri, lmark, rank, ztype);
  }
  if (z) {
    // A one-element shape is 1 along every axis.
    Blk(z)->nelm = 1;
    Blk(z)->type = uint8_t(ztype);
    Blk(z)->rank = uint8_t(rank);
    Blk(z)->flag1 = Blk(z)->flag2 = 0;
    for (int k = 0; k < rank; ++k) Blk(z)->dims()[k] = 1;
    RiTake(pm, Owner(z), nullptr);
  } else {
    // Rank 0 or 1 with one element: the shape is the 1 that a vector gets from AllocArray.
    z = AllocArray(pm, 1, rank, ztype);
  }
  if (ztype == XB) Blk(z)->data()[0] = uint8_t(v ? 0x80 : 0);
  else *W32(Blk(z)->data(), 0) = int32_t(v);
  return Owner(z);
}

bool integerLike(int t) { return t == XB || t == XI || t == XAPV; }

int32_t dyadic(PMR* pm, int fn, int32_t lri, int32_t rri, bool keepDone, uint8_t lmark = 0, uint8_t rmark = 0) {
  Side L = sideOf(pm, lri), R = sideOf(pm, rri);
  if (L.single && R.single && integerLike(L.type) && integerLike(R.type)) {
    if (int32_t z = singleIntegers(pm, fn, L, R, lmark, rmark)) return z;
  }
  if (L.type == XPTR || R.type == XPTR) return PervadeDyadic(pm, fn, lri, rri, keepDone);
  if (L.type > XPTR || R.type > XPTR) SignalError(pm, MSG_DOMAIN, 0);
  int32_t shapeRi;
  if (!L.single && !R.single) {
    if (L.rank != R.rank) SignalError(pm, MSG_RANK, 0);
    if (memcmp(Blk(RiAddr(pm, lri))->dims(), Blk(RiAddr(pm, rri))->dims(), 4 * size_t(L.rank)) != 0)
      SignalError(pm, MSG_LENGTH, 0);
    shapeRi = lri;
  } else if (L.single != R.single) {
    shapeRi = L.single ? rri : lri;
  } else {
    shapeRi = L.rank > R.rank ? lri : rri;
  }
  int rank = Blk(RiAddr(pm, shapeRi))->rank;
  int64_t n = Blk(RiAddr(pm, shapeRi))->nelm;
  bool eqne = fn == SF_EQ || fn == SF_NE;
  bool cmp = isComparison(fn);
  double ct = 0;
  if (cmp || fn == SF_RES) ct = GetCompTolerance(pm);
  int lt = L.type, rt = R.type;
  bool lc = IsCharType(lt), rc = IsCharType(rt);
  if (lc || rc) {
    if (eqne && lc != rc) {
      uint8_t* z = allocLike(pm, n, rank, XB, shapeRi);
      memset(Blk(z)->data(), fn == SF_NE ? 0xff : 0, size_t((n + 7) / 8));
      return Owner(z);
    }
    if (!(eqne && lc && rc)) {
      if (L.n && R.n) SignalError(pm, MSG_DOMAIN, 0);
      if (lc) lt = XB;  // an empty character argument counts as Boolean
      if (rc) rt = XB;
    }
  }
  bool toReal = false;
  if ((fn == SF_PLUS || fn == SF_MINUS || fn == SF_TIMES) && (lt == XAPV || rt == XAPV) && n > 0) {
    int32_t p = ProgressionPath(pm, fn, lri, rri);
    if (p > 0) return p;
    toReal = p < 0;
  }
  uint8_t comp, ztype;
  if (IsCharType(lt) && IsCharType(rt)) {
    comp = lt == rt ? uint8_t(lt) : uint8_t(XCL);
    ztype = XB;
  } else {
    int t = std::max(lt == XAPV ? XI : lt, rt == XAPV ? XI : rt);
    if (toReal) t = std::max(t, int(XF));
    if (n == 0) t = XB;
    ScalarTypes(fn, t, &comp, &ztype);
    if (n == 0 && keepDone) ztype = XI;
  }
  // The same array on both sides: the result is known without a kernel.
  if (lri == rri && !L.single && n > 0 && lt == comp && (comp == XI || comp == XF)) {
    int known = -1;  // -1: run the kernels; 0/1: every bit; 2: zeros; 3: copy
    switch (fn) {
      case SF_MINUS:
      case SF_RES: known = 2; break;
      case SF_LT:
      case SF_GT:
      case SF_NE: known = 0; break;
      case SF_EQ:
      case SF_GE:
      case SF_LE: known = 1; break;
      case SF_MIN:
      case SF_MAX: known = 3; break;
      default: break;
    }
    if (known >= 0) {
      uint8_t* z = allocLike(pm, n, rank, ztype, shapeRi);
      uint8_t* src = Blk(RiAddr(pm, lri))->data();
      int64_t bytes = ObjectSize(pm, n, 0, ztype) - 16;
      if (known == 3) memcpy(Blk(z)->data(), src, size_t(bytes));
      else memset(Blk(z)->data(), known == 1 ? 0xff : 0, size_t(bytes));
      return Owner(z);
    }
  }
  KernelCtx ctx{pm, ct, ScalarFunctionChar(fn)};
  int mode = L.single == R.single ? 0 : L.single ? 1 : 2;
  // Taken on first use: in the thread-local block they would be zeroed for every thread the
  // process starts.
  static thread_local std::unique_ptr<uint8_t[]> bufs;
  if (!bufs) bufs.reset(new uint8_t[2 * kChunk * 16]);
  uint8_t* bufL = bufs.get();
  uint8_t* bufR = bufL + kChunk * 16;
  alignas(16) uint8_t oneL[16], oneR[16];
  uint8_t* z = allocLike(pm, n, rank, ztype, shapeRi);
  int32_t zri = Owner(z);
  int64_t done = 0;
  while (n > 0) {
    DyKernel k = DyadicKernel(fn, comp, mode);
    if (!k) SignalError(pm, MSG_DOMAIN, 0);
    // Integer arrays in a real computation (+ - × after an overflow) are widened in the kernel.
    bool direct =
        comp == XF && ztype == XF && (L.single || lt == XI) && (R.single || rt == XI) && !(L.single && R.single);
    DyKernel kd = direct ? IntRealKernel(fn, mode) : nullptr;
    if (kd) k = kd;
    if (L.single) ConvertSingle(pm, lri, comp, oneL);
    if (R.single) ConvertSingle(pm, rri, comp, oneR);
    int status = 0;
    while (done < n) {
      int64_t h = std::min(kChunk, n - done);
      const uint8_t* lp = oneL;
      const uint8_t* rp = oneR;
      if (kd) {
        if (!L.single) lp = Blk(RiAddr(pm, lri))->data() + ElementOffset(XI, done);
        if (!R.single) rp = Blk(RiAddr(pm, rri))->data() + ElementOffset(XI, done);
      } else if (!L.single) {
        if (lt == comp) lp = Blk(RiAddr(pm, lri))->data() + ElementOffset(comp, done);
        else ConvertRun(pm, lri, lt, done, h, comp, bufL), lp = bufL;
      }
      if (!kd && !R.single) {
        if (rt == comp) rp = Blk(RiAddr(pm, rri))->data() + ElementOffset(comp, done);
        else ConvertRun(pm, rri, rt, done, h, comp, bufR), rp = bufR;
      }
      status = k(lp, rp, Blk(RiAddr(pm, zri))->data() + ElementOffset(ztype, done), h, ctx);
      if (status > 0) SignalError(pm, status, 0);
      if (status < 0) break;
      CheckFloatStatus(pm);
      done += h;
      PollWork(pm);  // a chunk is a few microseconds of work
    }
    if (status == 0) break;
    // The result does not fit the computation type: continue in the wider one.
    int nc = wider(pm, comp);
    int nz = ztype == XB && cmp ? XB : nc;
    uint8_t* z2 = allocLike(pm, n, rank, nz, shapeRi);
    if (keepDone) {
      if (done) ConvertRun(pm, zri, ztype, 0, done, nz, Blk(z2)->data());
    } else {
      done = 0;
    }
    RiDrop(pm, zri);
    zri = Owner(z2);
    comp = uint8_t(nc);
    ztype = uint8_t(nz);
  }
  if (fn == SF_CIRCLE && ztype == XMX) Normalize(pm, zri);
  return zri;
}

}  // namespace

// call_once costs a thread-local store on every call; the flag spares it once the table is built.
static std::atomic<bool> gFnReady{false};

static void functionTable() {
  if (gFnReady.load(std::memory_order_acquire)) return;
  std::call_once(gFnOnce, fillFunctionTable);
  gFnReady.store(true, std::memory_order_release);
}

static int scalarFunctionNumber(uint8_t c) {
  functionTable();
  return gFnOfChar[c];
}

uint8_t ScalarFunctionChar(int fn) {
  functionTable();
  return fn > 0 && fn <= 21 ? gCharOfFn[fn] : 0;
}

void ScalarTypes(int fn, int t, uint8_t* comp, uint8_t* result) {
  int c = t;
  switch (fn) {
    case SF_PLUS:
    case SF_MINUS: c = t == XB ? XI : t; break;
    case SF_MAX:
    case SF_MIN:
    case SF_LT:
    case SF_LE:
    case SF_GE:
    case SF_GT: c = t == XMX ? XF : t; break;
    case SF_DIV:
    case SF_LOG: c = t == XB ? XI : t == XMX ? XMX : XF; break;
    case SF_POW:
    case SF_BINOM: c = t == XB ? XB : t == XMX ? XMX : XF; break;
    case SF_CIRCLE: c = t == XMX ? XMX : XF; break;
    case SF_AND:
    case SF_OR:
    case SF_NAND:
    case SF_NOR: c = XB; break;
    default: break;  // × | = ≠ keep the type
  }
  *comp = uint8_t(c);
  bool boolResult = isComparison(fn) || fn == SF_AND || fn == SF_OR || fn == SF_NAND || fn == SF_NOR;
  *result = boolResult ? uint8_t(XB) : uint8_t(c);
}

int32_t ScalarDyadicValue(PMR* pm, int fn, int32_t left, int32_t right, bool keepDone, int32_t axis) {
  int32_t made = 0;
  if (axis > 0) {
    int32_t l = left, r = right;
    scalarAxis(pm, axis, &l, &r);
    made = l != left ? l : r != right ? r : 0;
    left = l;
    right = r;
  }
  int32_t z = dyadic(pm, fn, left, right, keepDone);
  if (made) RiDrop(pm, made);
  return z;
}

static int32_t scalarSingleCall(PMR* pm, int fn, int32_t left, uint8_t lmark, int32_t right, uint8_t rmark) {
  Side L = sideOf(pm, left), R = sideOf(pm, right);
  if (!(L.single && R.single && integerLike(L.type) && integerLike(R.type))) return 0;
  return singleIntegers(pm, fn, L, R, lmark, rmark);
}

int32_t ScalarDyadicCall(PMR* pm, int fn, const PrimCall& c, bool keepDone) {
  if (c.axisGiven) return ScalarDyadicValue(pm, fn, c.left, c.right, keepDone, c.axisRi);
  // One-element integers first, without the general driver's set-up.
  if (int32_t z = ScalarSingleCall(pm, fn, c.left, c.leftMark, c.right, c.rightMark)) return z;
  return dyadic(pm, fn, c.left, c.right, keepDone, c.leftMark, c.rightMark);
}

void CheckFloatStatus(PMR* pm) {
  if (RaisedFloatFlags(FE_OVERFLOW | FE_DIVBYZERO)) {
    feclearexcept(FE_OVERFLOW | FE_DIVBYZERO);
    SignalError(pm, MSG_DOMAIN, 0);
  }
}

namespace {

// The ones in nwords 8-byte words.
template <bool Wide>
[[gnu::always_inline]] inline int64_t onesInWords(const uint8_t* p, int64_t nwords) {
  int64_t c = 0;
  for (int64_t i = 0; i < nwords; ++i) {
    uint64_t w;
    memcpy(&w, p + 8 * i, 8);
    if constexpr (Wide) {
      c += __builtin_popcountll(w);
    } else {
      // Counted in the register: the baseline instruction set has no population count, and the
      // library's routine costs a call per word.
      w -= (w >> 1) & 0x5555555555555555ull;
      w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
      w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
      c += int64_t((w * 0x0101010101010101ull) >> 56);
    }
  }
  return c;
}

__attribute__((target("popcnt"))) int64_t onesInWordsWide(const uint8_t* p, int64_t nwords) {
  return onesInWords<true>(p, nwords);
}

const bool kHasPopcount = __builtin_cpu_supports("popcnt");

#if defined(__x86_64__)
// Eight words an instruction, in two sums so that the adds do not wait on each other.
__attribute__((target("avx512f,avx512vpopcntdq,popcnt"))) int64_t onesInWordsWider(const uint8_t* p, int64_t nwords) {
  __m512i a = _mm512_setzero_si512(), b = a;
  int64_t i = 0;
  // The words 2 KB on are asked for as these are counted: on its own the processor fetches too
  // few ahead to keep up.
  constexpr int64_t kAhead = 2048;
  for (; i + 16 <= nwords; i += 16) {
    _mm_prefetch(reinterpret_cast<const char*>(p + 8 * i + kAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + 8 * i + kAhead + 64), _MM_HINT_T0);
    a = _mm512_add_epi64(a, _mm512_popcnt_epi64(_mm512_loadu_si512(p + 8 * i)));
    b = _mm512_add_epi64(b, _mm512_popcnt_epi64(_mm512_loadu_si512(p + 8 * i + 64)));
  }
  // Added across through memory: the library's reduction starts from an undefined register,
  // which the compiler's warnings take for an uninitialised read.
  int64_t lanes[8];
  _mm512_storeu_si512(lanes, _mm512_add_epi64(a, b));
  int64_t c = onesInWords<true>(p + 8 * i, nwords - i);
  for (int64_t v : lanes) c += v;
  return c;
}

const bool kHasWidePopcount = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq");
#endif

}  // namespace

int64_t CountOnesInWords(const uint8_t* p, int64_t nwords, bool wide) {
#if defined(__x86_64__)
  if (wide && kHasWidePopcount) return onesInWordsWider(p, nwords);
#endif
  return wide && kHasPopcount ? onesInWordsWide(p, nwords) : onesInWords<false>(p, nwords);
}

int64_t CountBits(const uint8_t* bits, int64_t from, int64_t n) {
  int64_t c = 0, k = from, end = from + n;
  for (; k < end && (k & 7); ++k) c += BitAt(bits, k);
  int64_t words = (end - k) / 64;
  c += CountOnesInWords(bits + k / 8, words, true);
  k += 64 * words;
  for (; k + 8 <= end; k += 8) c += __builtin_popcount(bits[k / 8]);
  for (; k < end; ++k) c += BitAt(bits, k);
  return c;
}

// The dyadic entry of the scalar functions other than + - ×.
PrimResult DyadicScalar(PMR* pm, const PrimCall& c) {
  int fn = ScalarFunctionNumber(c.fnMark);
  if (fn == 0) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  int32_t z = ScalarDyadicCall(pm, fn, c, false);
  CheckFloatStatus(pm);
  return PrimValue(z);
}

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  ScalarFunctionNumber.fn = scalarFunctionNumber;
  ScalarSingleCall.fn = scalarSingleCall;
  return true;
}();

}  // namespace kalo
