// Entries of the dispatch table that are not built yet: each signals NONCE ERROR until the
// primitive that bears its name replaces it (remove the line here when defining the real one).
//
// PROVISIONAL: PlusPrimitive,
// MinusPrimitive, TimesPrimitive (integers and Booleans, equal shapes or a scalar on one side)
// exist only so that the analyser can be exercised; the scalar machinery replaces them.
#include <algorithm>
#include <cmath>
#include <vector>

#include "dispatch.h"
#include "objects.h"
#include "symtab.h"

namespace kalo {

void Not(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void Conjugate(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void Negate(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void Direction(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void Reciprocal(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void DyadicScalar(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void Factorial(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void NaturalLog(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void Magnitude(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void Ceiling(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void Floor(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void Exponential(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void PiTimes(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void QuadUCS(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void QuadAF(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void QuadIB(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }

namespace {

bool intLike(uint8_t* b) { return Blk(b)->type == XB || Blk(b)->type == XI || Blk(b)->type == XAPV; }

int64_t intAt(PMR* pm, int32_t ri, int64_t k) {
  int32_t v = 0;
  FetchItem(pm, ri, k, XI, &v);
  return v;
}

// PROVISIONAL integer arithmetic; overflow makes the result real.
void provisionalArith(PMR* pm, int op) {
  SyntaxState& s = pm->syn;
  uint8_t* l = RiAddr(pm, s.left);
  uint8_t* r = RiAddr(pm, s.right);
  if (!intLike(l) || !intLike(r)) SignalError(pm, MSG_NONCE, 0);
  int32_t shape = Blk(l)->rank ? s.left : s.right;
  if (Blk(l)->rank && Blk(r)->rank) {
    if (Blk(l)->rank != Blk(r)->rank) SignalError(pm, MSG_RANK, 0);
    if (Blk(l)->nelm != Blk(r)->nelm) SignalError(pm, MSG_LENGTH, 0);
  } else if (Blk(l)->nelm != 1 && Blk(l)->rank == 0) {
    SignalError(pm, MSG_NONCE, 0);
  }
  int64_t n = Blk(RiAddr(pm, shape))->nelm;
  bool ls = Blk(l)->rank == 0, rs = Blk(r)->rank == 0;
  std::vector<double> v(static_cast<size_t>(n));
  bool real = false;
  for (int64_t k = 0; k < n; ++k) {
    int64_t a = intAt(pm, s.left, ls ? 0 : k), b = intAt(pm, s.right, rs ? 0 : k);
    int64_t z = op == 0 ? a + b : op == 1 ? a - b : a * b;
    if (z < INT32_MIN || z > INT32_MAX) real = true;
    v[size_t(k)] = double(z);
  }
  int rank = Blk(RiAddr(pm, shape))->rank;
  uint8_t* z = AllocArray(pm, n, rank, real ? XF : XI);
  memcpy(Blk(z)->dims(), Blk(RiAddr(pm, shape))->dims(), 4 * size_t(rank));
  for (int64_t k = 0; k < n; ++k) {
    if (real) memcpy(Blk(z)->data() + 8 * k, &v[size_t(k)], 8);
    else *W32(Blk(z)->data(), int(4 * k)) = int32_t(v[size_t(k)]);
  }
  pm->resultri = Owner(z);
}

}  // namespace

void PlusPrimitive(PMR* pm, Descriptor*, Descriptor*) { provisionalArith(pm, 0); }
void MinusPrimitive(PMR* pm, Descriptor*, Descriptor*) { provisionalArith(pm, 1); }
void TimesPrimitive(PMR* pm, Descriptor*, Descriptor*) { provisionalArith(pm, 2); }

}  // namespace kalo
