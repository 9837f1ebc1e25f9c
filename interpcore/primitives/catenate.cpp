// Catenate and laminate: X,Y and X,[K]Y.
#include <algorithm>
#include <cmath>

#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/pmr.h"
#include "../heap/assocsvc.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../base/syntaxmap.h"
#include "../names/symtab.h"
#include "shape_util.h"

namespace kalo {

using namespace sx;

namespace {

// An argument in the result's type (counted), with its shape seen at the result's rank.
struct Part {
  int32_t ri = 0;
  bool scalar = false;
  int64_t ext = 0;  // extent along the catenation axis
  int64_t count = 0;
};

int32_t ArgValue(PMR* pm, int32_t ri) {
  if (Hdr(pm, ri)->type == XVRA) return GetAssociatedVariable(pm, ri, XVRA);
  return Plain(pm, ri);
}

// Fills n elements from `at` with copies of the one element of a scalar.
void Repeat(int type, uint8_t* z, int64_t at, const uint8_t* s, int64_t n) {
  if (n <= 0) return;
  CopyOne(type, z, at, s, 0);
  for (int64_t have = 1; have < n;) {
    int64_t m = std::min(have, n - have);
    CopyRun(type, z, at + have, z, at, m);
    have += m;
  }
}

// N←N,Y where N is a file associated through processor 12: the file grows in place instead of
// being read and rewritten whole.
bool appendsInPlace(PMR* pm, const PrimCall& c) {
  if (!c.reassigns || Hdr(pm, c.left)->type != XVRA) return false;
  return AssociatedProcessor(pm, c.left) == 12;
}

}  // namespace

PrimResult Catenate(PMR* pm, const PrimCall& c) {
  int io = GetIndexOrigin(pm);
  if (appendsInPlace(pm, c)) {
    if (c.axisGiven && c.axisReal != io) SignalError(pm, MSG_AXIS, 0);
    HeldRef y(pm, ArgValue(pm, c.right));
    AssociatedArrayOperation(pm, c.left, 9, 0, y.ri);
    // The value is the variable itself, so the assignment that follows has nothing to do.
    RiTake(pm, c.left, nullptr);
    return PrimValue(c.left);
  }
  // The arguments are released on the way out, also when an error leaves (the right one's
  // conversion among them).
  HeldRef heldx(pm, ArgValue(pm, c.left));
  HeldRef heldy(pm, ArgValue(pm, c.right));
  int32_t x = heldx.ri, y = heldy.ri;
  std::vector<int32_t> sx = ShapeOf(pm, x), sy = ShapeOf(pm, y);
  int tx = Hdr(pm, x)->type, ty = Hdr(pm, y)->type;
  int64_t nx = Hdr(pm, x)->nelm, ny = Hdr(pm, y)->nelm;
  int rx = int(sx.size()), ry = int(sy.size());
  int type = (nx && ny) ? CommonType(tx, ty) : nx ? tx : ty;
  int rrank = std::max({rx, ry, 1});
  int p;  // 0-based axis of the result
  if (c.axisGiven) {
    double a = c.axisReal + (io == 0 ? 1 : 0);
    if (a <= 0) SignalError(pm, MSG_AXIS, 0);
    double ip = std::floor(a);
    if (a != ip) {
      if (rx == 0 && ry == 0) {
        if (ip != 0) SignalError(pm, MSG_AXIS, 0);
      } else {
        rrank = std::max(rx, ry) + 1;
        if (rrank > 64) SignalError(pm, MSG_SYSTEM_LIMIT, 8);
        if (ip + 1 > rrank) SignalError(pm, MSG_AXIS, 0);
        if (rx && ry) {
          if (rx != ry) SignalError(pm, MSG_RANK, 0);
          if (sx != sy) SignalError(pm, MSG_LENGTH, 0);
        }
        // Each argument gains an axis of length 1 at the new position.
        std::vector<int32_t>& base = rx ? sx : sy;
        std::vector<int32_t> ext = base;
        ext.insert(ext.begin() + int(ip), 1);
        if (rx) sx = ext;
        if (ry) sy = ext;
        rx = rx ? rrank : 0;
        ry = ry ? rrank : 0;
      }
      p = int(ip);
      if (rx == 0 && ry == 0) p = 0;
    } else {
      if (rx == 0 && ry == 0) SignalError(pm, MSG_AXIS, 0);
      if (ip > rrank) SignalError(pm, MSG_AXIS, 0);
      p = int(ip) - 1;
    }
  } else {
    p = rrank - 1;
  }
  // Result shape and each side's extent along p.
  std::vector<int32_t> shape;
  Part px, py;
  px.count = nx;
  py.count = ny;
  px.scalar = rx == 0;
  py.scalar = ry == 0;
  if (rx == 0 && ry == 0) {
    shape = {2};
    px.ext = py.ext = 1;
  } else {
    if (rx && ry && std::abs(rx - ry) > 1) SignalError(pm, MSG_RANK, 0);
    std::vector<int32_t>& hi = rx >= ry ? sx : sy;
    shape = hi;
    // The side of lower rank is seen with an axis of length 1 at p.
    auto seen = [&](std::vector<int32_t>& s, int r) -> std::vector<int32_t> {
      if (r == 0) {
        std::vector<int32_t> t = hi;
        if (int(t.size()) < rrank) t.insert(t.begin() + p, 1);
        t[size_t(p)] = 1;
        return t;
      }
      if (r < rrank) {
        std::vector<int32_t> t = s;
        t.insert(t.begin() + p, 1);
        return t;
      }
      return s;
    };
    if (int(shape.size()) < rrank) shape.insert(shape.begin() + p, 1);
    std::vector<int32_t> vx = seen(sx, rx), vy = seen(sy, ry);
    for (int k = 0; k < rrank; ++k)
      if (k != p && vx[size_t(k)] != vy[size_t(k)]) SignalError(pm, MSG_LENGTH, 0);
    px.ext = vx[size_t(p)];
    py.ext = vy[size_t(p)];
    int64_t len = px.ext + py.ext;
    if (len > 0x7fffffff) SignalError(pm, MSG_SYSTEM_LIMIT, 9);
    shape[size_t(p)] = int32_t(len);
  }
  int64_t count = Count(pm, shape.data(), rrank);
  // The vector case hands back an argument when the other adds nothing.
  if (rrank == 1 && !c.axisGiven) {
    if (ny == 0 && rx == 1 && nx > 0) {
      RiTake(pm, x, nullptr);
      return PrimValue(x);
    }
    if (nx == 0 && ry == 1) {
      RiTake(pm, y, nullptr);
      return PrimValue(y);
    }
  }
  // An empty side gives no elements: it is not converted, since characters and numbers do not
  // convert into each other.
  if (nx > 0) {
    int32_t cx = ConvertTo(pm, x, type);
    RiDrop(pm, x);
    heldx.ri = x = cx;
  }
  if (ny > 0) {
    int32_t cy = ConvertTo(pm, y, type);
    RiDrop(pm, y);
    heldy.ri = y = cy;
  }
  int32_t z = NewArray(pm, count, rrank, shape.data(), type);
  int64_t inner = 1, outer = 1;
  for (int k = p + 1; k < rrank; ++k) inner *= shape[size_t(k)];
  for (int k = 0; k < p; ++k) outer *= shape[size_t(k)];
  int64_t kx = px.ext * inner, ky = py.ext * inner;
  if (count > 0) {
    uint8_t* zd = Data(pm, z);
    const uint8_t* xd = Data(pm, x);
    const uint8_t* yd = Data(pm, y);
    int64_t at = 0;
    CopyPoll tick(pm, type);
    for (int64_t o = 0; o < outer; ++o) {
      tick(kx + ky);
      if (px.scalar) Repeat(type, zd, at, xd, kx);
      else CopyRun(type, zd, at, xd, o * kx, kx);
      at += kx;
      if (py.scalar) Repeat(type, zd, at, yd, ky);
      else CopyRun(type, zd, at, yd, o * ky, ky);
      at += ky;
    }
    if (type == XPTR) TakeItems(pm, z, 0, count);
  } else if (type == XPTR) {
    int32_t from = Hdr(pm, y)->type == XPTR ? y : x;
    int32_t proto = reinterpret_cast<int32_t*>(Data(pm, from))[0];
    if (Hdr(pm, from)->nelm > 0) proto = NestedFill(pm, from);
    else RiTake(pm, proto, nullptr);
    reinterpret_cast<int32_t*>(Data(pm, z))[0] = proto;
  }
  return PrimValue(z);
}

}  // namespace kalo
