// ⌶, the numbered services that reach into the interpreter (a pending fix time, element-code
// conversion, line timing and two mode switches), and ⎕DL. The line-timing record of a line is
// 32 bytes at the end of its token string's block, flagged in the block's rank byte; the token
// data before it is never touched, so a line reads the same with or without its record.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "../analyser/defcall.h"
#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/sessioncalls.h"
#include "../base/pmr.h"
#include "../base/sessionstate.h"
#include "../base/scanrecord.h"
#include "../heap/arrayview.h"
#include "../heap/convert.h"
#include "../heap/descriptor.h"
#include "../heap/heap.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/symtab.h"
#include "assoc.h"
#include "fndef.h"
#include "ibeam.h"
#include "namelist.h"

namespace kalo {

namespace {

enum : int {
  IB_FIX_TIME = 9,
  IB_CONVERT = 16,
  IB_TIMING_START = 17,
  IB_TIMING_STOP = 18,
  IB_TIMING_REPORT = 19,
  IB_TIMING_SWITCH = 24,
  IB_CHAR_MODE = 370
};

[[noreturn]] void syntaxError(PMR* pm) { SignalError(pm, MSG_SYNTAX, 2); }

bool isSimpleNumeric(uint8_t t) { return t == XB || t == XI || t == XF || t == XMX || t == XAPV; }

// A whole number of a numeric element, or DOMAIN ERROR.
int32_t wholeItem(PMR* pm, int32_t ri, int64_t k) {
  int32_t v = 0;
  if (!isSimpleNumeric(Blk(RiAddr(pm, ri))->type) || FetchItem(pm, ri, k, XI, &v) != 0) SignalError(pm, MSG_DOMAIN, 0);
  return v;
}

int32_t integerScalar(PMR* pm, int32_t v) {
  uint8_t* z = MakeIntegerScalar(pm, v);
  if (!z) SignalError(pm, MSG_WS_FULL, 0);
  return Owner(z);
}

int32_t booleanZero(PMR* pm) {
  uint8_t* z = AllocArray(pm, 1, 0, XB);
  if (!z) SignalError(pm, MSG_WS_FULL, 0);
  Blk(z)->data()[0] = 0;
  return Owner(z);
}

// ---- 9: the fix time of the next function -----------------------------------------------------

int32_t fixTime(PMR* pm, int32_t ri) {
  uint8_t* r = RiAddr(pm, ri);
  if (Blk(r)->rank > 1) SignalError(pm, MSG_RANK, 0);
  int64_t n = std::min<int64_t>(Blk(r)->nelm, 6);
  if (n < 1) SignalError(pm, MSG_LENGTH, 0);
  // Missing parts: the first of the month and of the year, at midnight.
  int32_t part[6] = {0, 1, 1, 0, 0, 0};
  for (int64_t k = 0; k < n; ++k) part[k] = wholeItem(pm, ri, k);
  if (part[0] < 1980 || part[0] > 2234) return -1;
  // A part that does not fit its byte is as out of range as such a year.
  for (int k = 1; k < 6; ++k)
    if (part[k] < 0 || part[k] > 255) return -1;
  uint8_t stamp[6];
  stamp[0] = uint8_t(part[0] - 1980);
  for (int k = 1; k < 6; ++k) stamp[k] = uint8_t(part[k]);
  SetPendingStamp(pm, stamp);
  return -1;
}

// ---- 16: conversion between element codes -----------------------------------------------------

// The workspace type a code's elements come back as, or -1 for a code not served.
int resultTypeOfCode(int32_t code) {
  if (code >= 16 && code <= 23) return XB;
  if (code == 32 || code == 33 || (code >= 64 && code <= 66)) return XI;
  if (code == 48) return XC;
  if (code == 49 || code == 50) return XCL;
  if (code == 80 || code == 81) return XF;
  return -1;
}

int32_t convertCodes(PMR* pm, int32_t ri) {
  uint8_t* r = RiAddr(pm, ri);
  if (Blk(r)->rank != 1) SignalError(pm, MSG_RANK, 0);
  if (Blk(r)->nelm != 2) SignalError(pm, MSG_LENGTH, 0);
  if (Blk(r)->type != XPTR) SignalError(pm, MSG_DOMAIN, 0);
  int32_t codes = *W32(Blk(r)->data(), 0), data = *W32(Blk(r)->data(), 4);
  uint8_t* c = RiAddr(pm, codes);
  if (Blk(c)->rank != 1) SignalError(pm, MSG_RANK, 0);
  if (Blk(c)->nelm != 2) SignalError(pm, MSG_LENGTH, 0);
  int32_t from = wholeItem(pm, codes, 0), to = wholeItem(pm, codes, 1);
  uint8_t* d = RiAddr(pm, data);
  if (Blk(d)->rank != 1) SignalError(pm, MSG_RANK, 0);
  int type = Blk(d)->type;
  if (type > XAPV) SignalError(pm, MSG_DOMAIN, 0);
  int ztype = resultTypeOfCode(to);
  if (resultTypeOfCode(from) < 0 || ztype < 0) SignalError(pm, MSG_DOMAIN, 0);
  int64_t n = Blk(d)->nelm;
  // Two staging runs wide enough for any code (16 bytes an element, whole bytes for bits).
  std::vector<uint8_t> src(size_t(16 * n + 16)), tgt(size_t(16 * n + 16));
  d = RiAddr(pm, data);
  if (ConvertElements(from, src.data(), n, type, Blk(d)->data(), pm) != 0 ||
      ConvertElements(to, tgt.data(), n, from, src.data(), pm) != 0)
    SignalError(pm, MSG_DOMAIN, 0);
  uint8_t* z = AllocArray(pm, n, 1, ztype);
  if (!z) SignalError(pm, MSG_WS_FULL, 0);
  int32_t zr = Owner(z);
  if (n > 0 && ConvertElements(ztype, Blk(RiAddr(pm, zr))->data(), n, to, tgt.data(), pm) != 0) {
    RiDrop(pm, zr);
    SignalError(pm, MSG_DOMAIN, 0);
  }
  return zr;
}

// ---- 17, 18, 19: line timing -------------------------------------------------------------------

// The symbol-table entry of the first name of a name list, or SYNTAX ERROR.
uint8_t* timedEntry(PMR* pm, int32_t ri) {
  if (Blk(RiAddr(pm, ri))->rank > 2) syntaxError(pm);
  std::vector<NamePair> pairs = ReadNamePairs(pm, ri);
  if (pairs.empty() || pairs[0].kind != 2 || pairs[0].offset < kFirstNameEntry) syntaxError(pm);
  return pm->heap.AST + pairs[0].offset;
}

// The defined function or operator of an entry, or SYNTAX ERROR.
int32_t timedFunction(PMR* pm, uint8_t* e) {
  if (EntryClass(e) != NC_FUNCTION && EntryClass(e) != NC_OPERATOR) syntaxError(pm);
  int32_t fn = EntryValue(e);
  uint8_t* f = fn > 0 ? ObjectByRI(pm, fn) : nullptr;
  if (!f || Blk(f)->type != XDFS) syntaxError(pm);
  return fn;
}

// A function with processor-time accounting on keeps its time in the last 24 bytes of its block,
// beyond its line references; they start again from zero.
void resetFunctionTime(PMR* pm, int32_t fn) {
  uint8_t* f = RiAddr(pm, fn);
  int64_t end = int64_t(Blk(f)->size) - 24;
  if ((Blk(f)->rank & 0x08) && end >= kFnLines + 4 * int64_t(Blk(f)->nelm)) memset(f + end, 0, 16);
}

// An associated function or operator keeps the processor time and the count of its calls in its
// association record, counted while the record's accounting bit is on: 17 clears them and turns
// counting on, 18 clears them and turns it off, 19 reports them.
int32_t associatedTiming(PMR* pm, int code, int32_t rec) {
  uint8_t* r = rec > 0 ? ObjectByRI(pm, rec) : nullptr;
  if (!r || Blk(r)->size < uint32_t(kArBytes)) syntaxError(pm);
  static_assert(kArCount == kArCpu + 8, "the two doubles are reported and cleared together");
  if (code == IB_TIMING_REPORT) {
    uint8_t* z = AllocArray(pm, 2, 2, XF);
    if (!z) SignalError(pm, MSG_WS_FULL, 0);
    Blk(z)->dims()[0] = 1;
    Blk(z)->dims()[1] = 2;
    memcpy(Blk(z)->data(), RiAddr(pm, rec) + kArCpu, 16);
    return Owner(z);
  }
  if (code == IB_TIMING_START) r[kArAccounting] |= 8;
  else r[kArAccounting] &= uint8_t(~8);
  memset(r + kArCpu, 0, 16);
  return booleanZero(pm);
}

// The line's token string again, with (or without) its timing record; the function's reference
// moves to the new block.
void reshapeLine(PMR* pm, int32_t fn, int32_t k, bool record) {
  int32_t old = *W32(RiAddr(pm, fn), kFnLines + 4 * k);
  uint8_t* b = RiAddr(pm, old);
  if (bool(Blk(b)->rank & kLineTimed) == record) {
    if (record) memset(b + Blk(b)->size - kTimingRecord, 0, kTimingRecord);
    return;
  }
  int64_t used = 16 + int64_t(Blk(b)->nelm);
  uint8_t* nb = GETSPACE(pm, used + (record ? kTimingRecord : 0));
  if (!nb) SignalError(pm, MSG_WS_FULL, 0);
  int32_t nr = Owner(nb);
  b = RiAddr(pm, old);
  memset(nb + 8, 0, Blk(nb)->size - 8);
  memcpy(nb + 8, b + 8, size_t(used - 8));
  Blk(nb)->rank = uint8_t(record ? Blk(b)->rank | kLineTimed : Blk(b)->rank & ~kLineTimed);
  *W32(RiAddr(pm, fn), kFnLines + 4 * k) = nr;
  RiDrop(pm, old);
}

int32_t lineTiming(PMR* pm, int code, int32_t ri) {
  uint8_t* e = timedEntry(pm, ri);
  uint8_t cls = EntryClass(e);
  if (cls == NC_EXT_FN || cls == NC_EXT_UNRES || cls == NC_EXT_MONOP || cls == NC_EXT_DYOP)
    return associatedTiming(pm, code, EntryValue(e));
  int32_t fn = timedFunction(pm, e);
  resetFunctionTime(pm, fn);
  int32_t lines = Blk(RiAddr(pm, fn))->nelm;
  if (code == IB_TIMING_REPORT) {
    uint8_t* z = AllocArray(pm, 2 * int64_t(lines), 2, XF);
    if (!z) SignalError(pm, MSG_WS_FULL, 0);
    Blk(z)->dims()[0] = lines;
    Blk(z)->dims()[1] = 2;
    int32_t zr = Owner(z);
    for (int32_t k = 0; k < lines; ++k) {
      double t[2] = {0, 0};
      uint8_t* b = RiAddr(pm, *W32(RiAddr(pm, fn), kFnLines + 4 * k));
      if (Blk(b)->rank & kLineTimed) memcpy(t, b + Blk(b)->size - 24, 16);
      memcpy(Blk(RiAddr(pm, zr))->data() + 16 * k, t, 16);
    }
    return zr;
  }
  for (int32_t k = 0; k < lines; ++k) reshapeLine(pm, fn, k, code == IB_TIMING_START);
  return booleanZero(pm);
}

// ---- 24, 370: the switches -----------------------------------------------------------------------

int32_t timingSwitch(PMR* pm, int32_t ri) {
  uint8_t* r = RiAddr(pm, ri);
  int was = pm->sess->linetiming;
  if (Blk(r)->nelm == 0) return integerScalar(pm, was);
  if (Blk(r)->rank != 0 || !isSimpleNumeric(Blk(r)->type)) syntaxError(pm);
  int32_t v = -1;
  if (FetchItem(pm, ri, 0, XI, &v) != 0 || (v != 0 && v != 1)) syntaxError(pm);
  pm->sess->linetiming = uint8_t(v);
  if (v) CpuTime(pm);  // the mark from which the first line is charged
  return integerScalar(pm, was);
}

int32_t charMode(PMR* pm, int32_t ri) {
  uint8_t* r = RiAddr(pm, ri);
  if (Blk(r)->rank > 1 || Blk(r)->nelm > 1) SignalError(pm, MSG_RANK, 0);
  int was = pm->scan->natchars;
  if (Blk(r)->nelm == 1) {
    int32_t v = -1;
    if (!isSimpleNumeric(Blk(r)->type) || FetchItem(pm, ri, 0, XI, &v) != 0 || (v != 0 && v != 1))
      SignalError(pm, MSG_DOMAIN, 0);
    pm->scan->natchars = uint8_t(v);
  }
  return integerScalar(pm, was);
}

}  // namespace

static void chargeLineTime(PMR* pm) {
  int32_t t = CpuTime(pm);
  if (!(pm->an.execflags & XF_DEFLINE) || pm->an.lineri <= 0) return;
  uint8_t* b = RiAddr(pm, pm->an.lineri);
  if (Blk(b)->type != XCDS || !(Blk(b)->rank & kLineTimed)) return;
  double acc;
  memcpy(&acc, b + Blk(b)->size - 24, 8);
  acc += t;
  memcpy(b + Blk(b)->size - 24, &acc, 8);
}

int32_t IBeamValue(PMR* pm, int32_t left, int32_t right) {
  uint8_t* l = RiAddr(pm, left);
  if (Blk(l)->rank != 0 || Blk(l)->nelm != 1) syntaxError(pm);
  int32_t code = 0;
  if (!isSimpleNumeric(Blk(l)->type) || FetchItem(pm, left, 0, XI, &code) != 0) syntaxError(pm);
  switch (code) {
    case IB_FIX_TIME: return fixTime(pm, right);
    case IB_CONVERT: return convertCodes(pm, right);
    case IB_TIMING_START:
    case IB_TIMING_STOP:
    case IB_TIMING_REPORT: return lineTiming(pm, code, right);
    case IB_TIMING_SWITCH: return timingSwitch(pm, right);
    case IB_CHAR_MODE: return charMode(pm, right);
    default: syntaxError(pm);
  }
}

PrimResult IBeam(PMR* pm, const PrimCall& c) {
  int32_t ri = IBeamValue(pm, c.left, c.right);
  return PrimValue(ri > 0 ? ri : -1);
}

// ⎕DL: the wait goes on serving the session; an attention or interrupt ends it with INTERRUPT.
PrimResult QuadDL(PMR* pm, const PrimCall& c) {
  int32_t ri = c.right;
  uint8_t* r = RiAddr(pm, ri);
  if (Blk(r)->rank != 0) SignalError(pm, MSG_RANK, 0);
  double s = 0;
  if (!isSimpleNumeric(Blk(r)->type) || Blk(r)->nelm != 1 || FetchItem(pm, ri, 0, XF, &s) != 0)
    SignalError(pm, MSG_DOMAIN, 0);
  if (!(s >= 0)) SignalError(pm, MSG_DOMAIN, 0);
  double waited = DelaySeconds(pm, s);
  if (waited < 0) {
    pm->pt->flags |= SF_INTERRUPT;
    SignalInterrupt(pm);
  }
  uint8_t* z = AllocArray(pm, 1, 0, XF);
  if (!z) SignalError(pm, MSG_WS_FULL, 0);
  double v = std::max(s, waited);
  memcpy(Blk(z)->data(), &v, 8);
  return PrimValue(Owner(z));
}

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  ChargeLineTime.fn = chargeLineTime;
  return true;
}();

}  // namespace kalo
