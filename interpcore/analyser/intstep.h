// The analyser's dyadic step on two one-element integers or Booleans (+ - × and the comparisons),
// inline for the statement loop, which meets it on most arithmetic. It leaves the state exactly as
// CallDyadic's general path would: the value in the right slot, the function and left argument
// gone, the call's bookkeeping set; false, with nothing but that bookkeeping changed, when the
// call must go the general way.
#pragma once
#include <atomic>

#include "../base/fpflags.h"
#include "../base/interrupt.h"
#include "../base/pmr.h"
#include "../base/syntaxmap.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/symtab.h"
#include "dispatch.h"
#include "livestate.h"
#include "namesteps.h"

namespace kalo {

// The block of an argument that the call frees (its only reference, held by the slot), fit to
// take a one-element integer or Boolean result in place.
[[gnu::always_inline]] inline uint8_t* SpareScalar(PMR* pm, int32_t ri, uint8_t mark) {
  if (!CountedMark(mark)) return nullptr;
  uint8_t* b = SoleBlock(pm, ri);
  return b && Blk(b)->size == 32 ? b : nullptr;
}

[[gnu::always_inline]] inline bool DyadicIntegerStep(PMR* pm) {
  SyntaxState& s = *pm->syn;
  int32_t li = s.left, ri = s.right;
  if (s.op_mark || s.mode == 'R' || (pm->trace & TR_PRIMITIVE) || li <= 0 || !s.left_mark || ri <= 0 || !s.right_mark)
    return false;
  if (!gRowsReady.load(std::memory_order_acquire)) [[unlikely]]
    DispatchInitTable();
  // Two scalars, each one Boolean or integer; the functions SingleIntegerValue computes.
  int fn = gScalarOfRow[PrimRow(s.fn_mark)];
  uint8_t* lb = RiAddr(pm, li);
  uint8_t* rb = RiAddr(pm, ri);
  int lt = Blk(lb)->type, rt = Blk(rb)->type;
  int64_t a, b;
  if (!fn || Blk(lb)->rank != 0 || Blk(rb)->rank != 0) return false;
  if (!OneInteger<false>(Blk(lb), &a) || !OneInteger<false>(Blk(rb), &b)) return false;
  int64_t r;
  int zt;
  if (!SingleIntegerValue(fn, a, lt, b, rt, &r, &zt)) return false;
  // What the general path sets before its kernel, which a comparison's look at ⎕CT may leave.
  ClearFloatFlags(FE_OVERFLOW | FE_DIVBYZERO);
  if (SingleIntegerUsesCt(fn, zt)) GetCompTolerance(pm);
  // The value goes into an argument's block that only the state holds, the right one first;
  // its reference then stays in (or moves to) the right slot.
  uint8_t* z = SpareScalar(pm, ri, s.right_mark);
  bool fromLeft = false;
  if (!z) {
    z = SpareScalar(pm, li, s.left_mark);
    fromLeft = z != nullptr;
  }
  if (!z) {
    z = AllocScalar(pm, uint8_t(zt));
    if (!z) return false;  // the general path reports the full workspace
  }
  Blk(z)->nelm = 1;
  Blk(z)->type = uint8_t(zt);
  Blk(z)->rank = 0;
  Blk(z)->flag1 = Blk(z)->flag2 = 0;
  PutOneInteger(Blk(z), zt, r);
  pm->an.lastmark = s.fn_mark;
  // The references go as putValue lets them go: the right argument's, the function's, the left's.
  int32_t zi = Owner(z);
  s.right = zi;
  s.right_mark = 'y';
  if (zi != ri) RiDrop(pm, ri);
  if (CountedMark(s.fn_mark) && s.fn > 0) RiDrop(pm, s.fn);
  s.fn = 0;
  s.fn_mark = 0;
  if (!fromLeft && CountedMark(s.left_mark)) {
    // A name's value, most often: its count goes down without the call.
    RiEntry* le = RiEnt(pm, li);
    if (li >= pm->heap.AREFS) RiDrop(pm, li);
    else if (le->count > 1) --le->count;
    else RiDropLast(pm, li, le);
  }
  s.left = 0;
  s.left_mark = 0;
  pm->heap.eolmark = pm->heap.tempmark = pm->heap.ALM;
  PollInterrupt(pm);
  return true;
}

}  // namespace kalo
