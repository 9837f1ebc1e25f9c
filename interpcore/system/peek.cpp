// ⎕PK: the bytes of the interpreter's own storage, by area and offset. Area 1 is the workspace
// heap (its base to its limit), area 2 the instance record. Every access stays inside its area;
// absolute addresses (area 0) are refused, and writes are refused unless the session was started
// with the option pkwrite=ON, since a stray byte in the heap or the instance corrupts both.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/sessioncalls.h"
#include "../base/pmr.h"
#include "../heap/descriptor.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"

namespace kalo {

namespace {

enum : int { PK_HEAP = 1, PK_INSTANCE = 2 };

bool writesAllowed(PMR* pm) {
  bool have = false;
  std::string v = OptionValue(pm, "pkwrite", &have);
  return have && OptionEquals(v.c_str(), "ON");
}

}  // namespace

PrimResult QuadPK(PMR* pm, const PrimCall& c) {
  if (c.valence != 2) SignalError(pm, MSG_VALENCE, 0);
  uint8_t* l = RiAddr(pm, c.left);
  if (Blk(l)->rank != 1) SignalError(pm, MSG_RANK, 0);
  int lt = Blk(l)->type;
  if (lt != XB && lt != XI && lt != XF && lt != XMX && lt != XAPV) SignalError(pm, MSG_DOMAIN, 0);
  if (Blk(l)->nelm != 2) SignalError(pm, MSG_LENGTH, 0);
  double area = 0, offset = 0;
  if (FetchItem(pm, c.left, 0, XF, &area) != 0 || FetchItem(pm, c.left, 1, XF, &offset) != 0)
    SignalError(pm, MSG_DOMAIN, 0);
  int which = area == 1.0 ? PK_HEAP : area == 2.0 ? PK_INSTANCE : 0;
  uint8_t *base, *limit;
  if (which == PK_HEAP) {
    base = pm->heap.AM;
    limit = pm->heap.AHM;
  } else if (which == PK_INSTANCE) {
    base = reinterpret_cast<uint8_t*>(pm);
    limit = base + sizeof(PMR);
  } else {
    SignalError(pm, MSG_DOMAIN, 0);
  }
  if (!(offset >= 0) || offset != std::floor(offset) || offset >= double(limit - base)) SignalError(pm, MSG_DOMAIN, 0);
  int64_t at = int64_t(offset);

  uint8_t* r = RiAddr(pm, c.right);
  if (Blk(r)->rank > 1) SignalError(pm, MSG_RANK, 0);
  int rt = Blk(r)->type;
  bool write = rt == XC;
  int64_t count = 0;
  if (write) {
    count = Blk(r)->nelm;
  } else if (rt == XB || rt == XI || rt == XF || rt == XAPV) {
    if (Blk(r)->nelm != 1) SignalError(pm, MSG_LENGTH, 0);
    double n = 0;
    if (FetchItem(pm, c.right, 0, XF, &n) != 0 || !(n >= 0) || n != std::floor(n)) SignalError(pm, MSG_DOMAIN, 0);
    count = n < 2147483647.0 ? int64_t(n) : 2147483647;
  } else {
    SignalError(pm, MSG_DOMAIN, 0);
  }
  if (write && !writesAllowed(pm)) SignalError(pm, MSG_DOMAIN, 0);
  count = std::min<int64_t>(count, limit - base - at);
  uint8_t* z = AllocArray(pm, count, 1, XC);
  if (!z) SignalError(pm, MSG_WS_FULL, 0);
  int32_t zr = Owner(z);
  // The heap's base stays where it is reserved; only its limit grows.
  if (count > 0) {
    uint8_t* from = which == PK_HEAP ? pm->heap.AM + at : base + at;
    memmove(Blk(RiAddr(pm, zr))->data(), from, size_t(count));
    if (write) memmove(from, Blk(RiAddr(pm, c.right))->data(), size_t(count));
  }
  return PrimValue(zr);
}

}  // namespace kalo
