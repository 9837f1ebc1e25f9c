// Operators whose operand runs lines (a defined or derived function, ⍎): the operator's loop
// lives in an XHDR element on the execution stack between the operand's calls, and each call is
// an ordinary call made through the analyser. An error inside the operand therefore leaves it
// suspended like any other function, and → resumes it; the operator then goes on with the
// remaining items.
#include <tuple>

#include "../analyser/defcall.h"
#include "../analyser/dispatch.h"
#include "../analyser/xstack.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/pmr.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "operator.h"

namespace kalo {

namespace {

enum : uint8_t { M_EACH = 1, M_REDUCE = 2, M_OUTER = 3, M_INNER_G = 4, M_INNER_F = 5, M_PROTO = 6 };
enum : uint8_t { OF_VALUELESS = 0x01, OF_SCAN = 0x02, OF_LSINGLE = 0x04, OF_RSINGLE = 0x08 };
// Reference slots.
enum { RA = 0, RB = 1, RZ = 2, RACC = 3 };
// Loop words by mode. Each and outer: next item, item count, right count (outer).
enum { W_K = 0, W_N = 1, W_NR = 2 };
// Reduce and scan: the argument as a×m×b, the running positions and the next left index.
enum { W_A = 0, W_M = 1, W_B = 2, W_I = 3, W_J = 4, W_E = 5, W_KL = 6 };
// Inner product: next result item, columns of the result, row length of L, column length of R.
enum { W_IDX = 0, W_ROWS = 1, W_COLS = 2, W_C = 3, W_D = 4 };

uint8_t slashCode() {
  static const uint8_t c = [] {
    for (int k = 0; k < 256; ++k)
      if (C1ToUnicode(uint8_t(k)) == U'/') return uint8_t(k);
    return uint8_t(0);
  }();
  return c;
}

// The operator's element, found again by its reference after anything that allocates.
struct OpState {
  PMR* pm;
  int32_t ri;
  uint8_t* e() const { return RiAddr(pm, ri); }
  int32_t word(int k) const { return *W32(e(), kOpLoop + 4 * k); }
  void setWord(int k, int32_t v) { *W32(e(), kOpLoop + 4 * k) = v; }
  int32_t ref(int k) const { return *W32(e(), kOpRefs + 4 * k); }
  void setRef(int k, int32_t v) { *W32(e(), kOpRefs + 4 * k) = v; }
  uint8_t mode() const { return Blk(e())->rank; }
  void setMode(uint8_t m) { Blk(e())->rank = m; }
  uint8_t flags() const { return e()[kOpMarks + 3]; }
  void setFlags(uint8_t f) { e()[kOpMarks + 3] = f; }
  // The operand (second: f of an inner product).
  int32_t fn(bool second) const { return *W32(e(), second ? kOpFn2 : kOpFn); }
  uint8_t mark(bool second) const { return e()[kOpMarks + (second ? 1 : 0)]; }
  void storeItem(int64_t k, int32_t v) { *W32(Blk(RiAddr(pm, ref(RZ)))->data(), int(4 * k)) = v; }
};

// Calls the operand with counted items l (0 monadic) and r, which the call takes over.
// Returns the analyser's re-entry code: 4 with the value in the right slot, else the call is
// running lines.
int callOperand(PMR* pm, OpState& st, bool second, bool reduce, int32_t l, int32_t r) {
  return CallOperandFromStack(pm, st.ri, st.fn(second), st.mark(second), reduce ? slashCode() : 0, l, r);
}

// Ends the operator with z (counted, -1 for no value): its statement's state comes back and
// the result takes the place of the arguments, as at the end of any primitive.
int finish(PMR* pm, OpState& st, int32_t z) {
  if (z > 0 && z == st.ref(RZ)) st.setRef(RZ, 0);
  return EndOperatorFromStack(pm, st.e()[kOpMarks + 2], z);
}

// Leaves the operator and signals the error from its statement.
[[noreturn]] void fail(PMR* pm, int32_t v, int msg, int detail) {
  if (v > 0) RiDrop(pm, v);
  eres(pm, pm->heap.stacktop - 1);
  SignalError(pm, msg, detail);
}

int32_t normalized(PMR* pm, OpState& st) {
  int32_t z = st.ref(RZ);
  Normalize(pm, z);
  return st.ref(RZ);
}

// Each and outer product: the next pair of items, or the end.
int nextPair(PMR* pm, OpState& st) {
  int32_t k = st.word(W_K);
  if (k >= st.word(W_N)) {
    if (st.flags() & OF_VALUELESS) return finish(pm, st, -1);
    return finish(pm, st, normalized(pm, st));
  }
  int64_t li = k, ri = k;
  if (st.mode() == M_OUTER) {
    li = k / st.word(W_NR);
    ri = k % st.word(W_NR);
  } else {
    if (st.flags() & OF_LSINGLE) li = 0;
    if (st.flags() & OF_RSINGLE) ri = 0;
  }
  int32_t r = TakeItem(pm, st.ref(RB), ri);
  int32_t l = 0;
  if (st.ref(RA) > 0) {
    try {
      l = TakeItem(pm, st.ref(RA), li);
    } catch (...) {
      RiDrop(pm, r);
      throw;
    }
  }
  return callOperand(pm, st, false, false, l, r);
}

// An application that gives no value for the first item makes the whole result valueless;
// after that every application must agree.
int pairReturned(PMR* pm, OpState& st, int32_t v) {
  int32_t k = st.word(W_K);
  bool valueless = st.flags() & OF_VALUELESS;
  if (k == 0 && v <= 0) {
    valueless = true;
    st.setFlags(st.flags() | OF_VALUELESS);
  }
  if ((v <= 0) != valueless) fail(pm, v, MSG_VALUE, 2);
  if (v > 0) st.storeItem(k, v);
  st.setWord(W_K, k + 1);
  return nextPair(pm, st);
}

// Reduce and scan, right to left along the axis: acc holds the running value of the current
// position; the next left item is combined with it until the position is done.
int nextReduce(PMR* pm, OpState& st) {
  int64_t a = st.word(W_A), m = st.word(W_M), b = st.word(W_B);
  bool scan = st.flags() & OF_SCAN;
  int32_t B = st.ref(RA);
  while (true) {
    int64_t i = st.word(W_I), j = st.word(W_J), e = st.word(W_E);
    int64_t base = i * m * b + j;
    if (st.ref(RACC) == 0) {
      if (i >= a) return finish(pm, st, normalized(pm, st));
      st.setRef(RACC, TakeItem(pm, B, base + e * b));
      st.setWord(W_KL, int32_t(e - 1));
    }
    int64_t k = st.word(W_KL);
    if (k >= 0) {
      int32_t acc = st.ref(RACC);
      int32_t l = TakeItem(pm, B, base + k * b);
      RiTake(pm, acc, nullptr);
      return callOperand(pm, st, false, false, l, acc);
    }
    st.storeItem(scan ? base + e * b : i * b + j, st.ref(RACC));
    st.setRef(RACC, 0);
    if (++e >= m) {
      e = scan ? 0 : m - 1;
      if (++j >= b) {
        j = 0;
        st.setWord(W_I, int32_t(i + 1));
      }
      st.setWord(W_J, int32_t(j));
    }
    st.setWord(W_E, int32_t(e));
  }
}

int reduceReturned(PMR* pm, OpState& st, int32_t v) {
  if (v <= 0) fail(pm, v, MSG_VALUE, 2);
  int32_t acc = st.ref(RACC);
  st.setRef(RACC, v);
  RiDrop(pm, acc);
  st.setWord(W_KL, st.word(W_KL) - 1);
  return nextReduce(pm, st);
}

// Inner product: g on a row of L and a column of R, then f/ of g's value.
int nextInner(PMR* pm, OpState& st) {
  int64_t k = st.word(W_IDX), cols = st.word(W_COLS);
  if (k >= int64_t(st.word(W_ROWS)) * cols) return finish(pm, st, normalized(pm, st));
  int64_t i = k / cols, j = k % cols, lrow = st.word(W_C), rcol = st.word(W_D);
  int32_t L = st.ref(RA), R = st.ref(RB);
  Owned own(pm);
  int32_t lvr = StridedVector(pm, own, L, lrow, i * lrow, 1);
  int32_t rvr = StridedVector(pm, own, R, rcol, j, cols);
  own.forget(lvr);
  own.forget(rvr);
  st.setMode(M_INNER_G);
  return callOperand(pm, st, false, false, lvr, rvr);
}

int innerReturned(PMR* pm, OpState& st, int32_t v) {
  if (v <= 0) fail(pm, v, MSG_VALUE, 2);
  if (st.mode() == M_INNER_G) {
    st.setMode(M_INNER_F);
    return callOperand(pm, st, true, true, 0, v);
  }
  int32_t k = st.word(W_IDX);
  st.storeItem(k, ItemOfReduction(pm, v));
  st.setWord(W_IDX, k + 1);
  return nextInner(pm, st);
}

// The single application to the prototypes of empty arguments gives the result's prototype.
int protoReturned(PMR* pm, OpState& st, int32_t v) {
  if (v <= 0) fail(pm, v, MSG_VALUE, 2);
  int32_t p;
  try {
    p = MakePrototype(pm, v);
  } catch (...) {
    RiDrop(pm, v);
    throw;
  }
  RiDrop(pm, v);
  st.storeItem(0, p);
  return finish(pm, st, st.ref(RZ));
}

// Pushes the operator's state and makes the first call; the analyser goes on from there.
PrimResult start(PMR* pm, Owned& own, uint8_t mode, uint8_t valence, int32_t fn, uint8_t mark, int32_t fn2,
                 uint8_t mark2, int32_t A, int32_t B, int32_t Z, std::initializer_list<int32_t> loop, uint8_t flags,
                 int32_t l0 = 0, int32_t r0 = 0) {
  OpState st{pm, Owner(HoldStatementForOperator(pm, mode))};
  for (auto [at, v, m] : {std::tuple{kOpFn, fn, mark}, std::tuple{kOpFn2, fn2, mark2}}) {
    if (CountedMark(m) && v > 0) RiTake(pm, v, nullptr);
    *W32(st.e(), at) = v;
  }
  st.e()[kOpMarks] = mark;
  st.e()[kOpMarks + 1] = mark2;
  st.e()[kOpMarks + 2] = valence;
  st.setFlags(flags);
  for (int32_t x : {A, B})
    if (x > 0) RiTake(pm, x, nullptr);
  st.setRef(RA, A);
  st.setRef(RB, B);
  own.forget(Z);
  st.setRef(RZ, Z);
  int k = 0;
  for (int32_t w : loop) st.setWord(k++, w);
  int rc;
  switch (mode) {
    case M_REDUCE: rc = nextReduce(pm, st); break;
    case M_INNER_G: rc = nextInner(pm, st); break;
    case M_PROTO:
      own.forget(l0);
      own.forget(r0);
      rc = callOperand(pm, st, false, false, l0, r0);
      break;
    default: rc = nextPair(pm, st); break;
  }
  return PrimReentry(rc);
}

}  // namespace

bool OperandRunsLines(uint8_t mark) {
  if (mark == 'x') return true;
  DispatchInitTable();
  int row = PrimRow(mark);
  if (row == kNoPrimitive) return false;
  return ((PrimTable[row].flags | PrimTable[kPrimRows + row].flags) & PF_RUNS_LINES) != 0;
}

PrimResult EachThroughCalls(PMR* pm, Owned& own, int32_t fn, uint8_t mark, int32_t L, int32_t R, int32_t Z, int64_t n,
                            bool lsingle, bool rsingle) {
  uint8_t flags = uint8_t((lsingle ? OF_LSINGLE : 0) | (rsingle ? OF_RSINGLE : 0));
  return start(pm, own, M_EACH, L ? 2 : 1, fn, mark, 0, 0, L, R, Z, {0, int32_t(n), 0}, flags);
}

PrimResult OuterThroughCalls(PMR* pm, Owned& own, int32_t fn, uint8_t mark, int32_t L, int32_t R, int32_t Z, int64_t nl,
                             int64_t nr) {
  return start(pm, own, M_OUTER, 2, fn, mark, 0, 0, L, R, Z, {0, int32_t(nl * nr), int32_t(nr)}, 0);
}

PrimResult ReduceThroughCalls(PMR* pm, Owned& own, uint8_t valence, int32_t fn, uint8_t mark, int32_t B, int32_t Z,
                              int64_t a, int64_t m, int64_t b, bool scan) {
  return start(pm, own, M_REDUCE, valence, fn, mark, 0, 0, B, 0, Z,
               {int32_t(a), int32_t(m), int32_t(b), 0, 0, int32_t(scan ? 0 : m - 1), 0}, scan ? OF_SCAN : 0);
}

PrimResult InnerThroughCalls(PMR* pm, Owned& own, int32_t f, uint8_t fm, int32_t g, uint8_t gm, int32_t L, int32_t R,
                             int32_t Z, int64_t rows, int64_t cols, int64_t c, int64_t d) {
  return start(pm, own, M_INNER_G, 2, g, gm, f, fm, L, R, Z, {0, int32_t(rows), int32_t(cols), int32_t(c), int32_t(d)},
               0);
}

PrimResult PrototypeThroughCall(PMR* pm, Owned& own, int32_t fn, uint8_t mark, int32_t pl, int32_t pr, int32_t Z) {
  // Each, outer and inner products have a left argument, and a prototype to pass, when dyadic.
  return start(pm, own, M_PROTO, pl ? 2 : 1, fn, mark, 0, 0, 0, 0, Z, {}, 0, pl, pr);
}

static int operandReturned(PMR* pm, int32_t v) {
  OpState st{pm, StackSlot(pm, pm->heap.stacktop)};
  switch (st.mode()) {
    case M_EACH:
    case M_OUTER: return pairReturned(pm, st, v);
    case M_REDUCE: return reduceReturned(pm, st, v);
    case M_INNER_G:
    case M_INNER_F: return innerReturned(pm, st, v);
    case M_PROTO: return protoReturned(pm, st, v);
    default: SignalError(pm, MSG_SYSTEM_ERROR, 0);
  }
}

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  OperandReturned.fn = operandReturned;
  return true;
}();

}  // namespace kalo
