// Take and drop: X↑Y, X↓Y, X↑[K]Y, X↓[K]Y.
#include <algorithm>

#include "../analyser/dispatch.h"
#include "../analyser/namesteps.h"
#include "../base/aplsignal.h"
#include "../base/pmr.h"
#include "../heap/assocsvc.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/symtab.h"
#include "shape_util.h"

namespace kalo {

using namespace sx;

namespace {

constexpr uint8_t kDownArrow = 0xC7;  // ↓

int32_t ArgValue(PMR* pm, int32_t ri) {
  if (Hdr(pm, ri)->type == XVRA) return GetAssociatedVariable(pm, ri, XVRA);
  RiTake(pm, ri, nullptr);
  return ri;
}

// N↑V and N↓V of a simple vector by one integer, as the general way below gives them for one axis,
// without its lists per axis. 0 where that way must look.
int32_t vectorTakeDrop(PMR* pm, const PrimCall& c, bool drop) {
  MEntry* hx = Hdr(pm, c.left);
  MEntry* hy = Hdr(pm, c.right);
  int64_t a;
  // A progression is turned away here, as an axis is, because the general way can keep it a
  // progression.
  if (c.axisGiven || hx->rank > 1 || hy->rank != 1 || hy->type >= XAPV || !OneInteger<false>(hx, &a)) return 0;
  int type = hy->type;
  int64_t n = hy->nelm, m = a < 0 ? -a : a, len, shift;
  if (m > 0x7fffffff) return 0;
  if (drop) {
    len = m < n ? n - m : 0;
    shift = a < 0 ? 0 : n - len;
  } else {
    len = m;
    // shift leads from result position j to source position j + shift. For 5 elements, 2↓ gives
    // len 3 and shift 2, ¯2↑ gives len 2 and shift 3, and ¯7↑ gives len 7 and shift ¯2, so its
    // first two positions lie before Y.
    shift = a < 0 ? n - m : 0;
  }
  int32_t dim = int32_t(len);
  int32_t z = NewArray(pm, len, 1, &dim, type);
  int64_t overlap = std::min(len, n);
  if (len > 0) {
    uint8_t* zd = Data(pm, z);
    if (overlap < len) FillRun(type, zd, 0, len);
    CopyPoll tick(pm, type);
    tick(len);
    // j0 up to j1 are the result positions with a source in Y; the rest keep the fill written
    // above. For ¯7↑ of 5 elements they are 2 and 7.
    int64_t j0 = std::max<int64_t>(0, -shift), j1 = std::min(len, n - shift);
    if (j1 > j0) CopyRun(type, zd, j0, Data(pm, c.right), j0 + shift, j1 - j0);
  }
  if (len == 0 || overlap < n) Normalize(pm, z);
  return z;
}

}  // namespace

PrimResult TakeDrop(PMR* pm, const PrimCall& c) {
  if (int32_t z = vectorTakeDrop(pm, c, c.fnMark == kDownArrow)) return PrimValue(z);
  int io = GetIndexOrigin(pm);
  bool drop = c.fnMark == kDownArrow;
  // References put in held are dropped on return or error, so the result z is kept out of it, and
  // a Y returned as it stands needs a reference of its own.
  Held held{pm, {}};
  int32_t x = ArgValue(pm, c.left);
  held.refs.push_back(x);
  MEntry* hx = Hdr(pm, x);
  if (hx->rank > 1) SignalError(pm, MSG_RANK, 0);
  if (Hdr(pm, c.right)->type == XVRA && Hdr(pm, c.right)->rank == 1) {
    // The processor takes or drops the items of an associated vector itself.
    if (c.axisGiven) {
      std::vector<int32_t> ax;
      if (Hdr(pm, c.axisRi)->nelm != 1) SignalError(pm, MSG_LENGTH, 0);
      if (!ToInts(pm, c.axisRi, ax) || ax[0] != io) SignalError(pm, MSG_AXIS, 0);
    }
    return PrimValue(AssociatedArrayOperation(pm, c.right, drop ? 7 : 6, x, 0));
  }
  int32_t y = ArgValue(pm, c.right);
  held.refs.push_back(y);
  std::vector<int32_t> shape = ShapeOf(pm, y);
  int ry = int(shape.size());
  int64_t nxe = Hdr(pm, x)->nelm;
  auto numericX = [&] {
    int t = Hdr(pm, x)->type;
    if (t == XC || t == XCL || t == XPTR) SignalError(pm, MSG_DOMAIN, 0);
  };
  std::vector<int32_t> amount;  // per axis of the (extended) Y
  std::vector<bool> named;
  if (!c.axisGiven) {
    if (ry == 0 && nxe == 0) {
      RiTake(pm, y, nullptr);
      return PrimValue(y);
    }
    if (ry != 0 && nxe != ry) SignalError(pm, MSG_LENGTH, 0);
    // A scalar Y is treated as having one axis of length 1 per amount, so 2 3↑5 works on shape 1 1
    // and fills the other five positions.
    if (ry == 0) {
      if (nxe > 64) SignalError(pm, MSG_SYSTEM_LIMIT, 8);
      shape.assign(size_t(nxe), 1);
      ry = int(nxe);
    }
    numericX();
    if (!ToInts(pm, x, amount)) SignalError(pm, MSG_DOMAIN, 0);
    named.assign(size_t(ry), true);
  } else {
    int32_t k = c.axisRi;
    int64_t nk = Hdr(pm, k)->nelm;
    if (nk != nxe) SignalError(pm, MSG_LENGTH, 0);
    if (nk == 0) {
      RiTake(pm, y, nullptr);
      return PrimValue(y);
    }
    if (nk > 64) SignalError(pm, MSG_DOMAIN, 0);
    std::vector<int32_t> ax, v;
    if (!ToInts(pm, k, ax)) SignalError(pm, MSG_AXIS, 0);
    numericX();
    if (!ToInts(pm, x, v)) SignalError(pm, MSG_DOMAIN, 0);
    // Unnamed axes hold amount 0 but are told apart through named, since a take of 0 would empty
    // them.
    amount.assign(size_t(ry), 0);
    named.assign(size_t(ry), false);
    for (size_t i = 0; i < ax.size(); ++i) {
      int64_t a = int64_t(ax[i]) - io;
      if (a < 0 || a >= ry || named[size_t(a)]) SignalError(pm, MSG_AXIS, 0);
      named[size_t(a)] = true;
      amount[size_t(a)] = v[i];
    }
  }
  // Per axis: result length and the shift from a result position to its source position.
  std::vector<int32_t> len(static_cast<size_t>(ry));
  std::vector<int64_t> shift(static_cast<size_t>(ry));
  int64_t overlap = 1;
  bool overtake = false, frontOnly = true;
  for (int k = 0; k < ry; ++k) {
    size_t u = size_t(k);
    int64_t n = shape[u];
    if (!named[u]) {
      len[u] = int32_t(n);
      shift[u] = 0;
      overlap *= n;
      continue;
    }
    int64_t a = amount[u];
    bool neg = a < 0;
    int64_t m = neg ? -a : a;
    if (drop) {
      int64_t keep = m < n ? n - m : 0;
      // Dropping from the front keeps the back.
      len[u] = int32_t(keep);
      shift[u] = neg ? 0 : n - keep;
      if (!neg && m > 0) frontOnly = false;
    } else {
      if (m > 0x7fffffff) SignalError(pm, MSG_SYSTEM_LIMIT, 9);
      len[u] = int32_t(m);
      shift[u] = neg ? n - m : 0;
      if (m > n) overtake = true;
      if (neg && m > 0) frontOnly = false;
    }
    // overlap counts the elements of Y that reach the result: below count some positions need
    // fill, below ny some elements were left out.
    overlap *= std::min<int64_t>(len[u], n);
  }
  int64_t count = Count(pm, len.data(), ry);
  MEntry* hy = Hdr(pm, y);
  int64_t ny = hy->nelm;
  // A progression taken from its front stays one.
  if (hy->type == XAPV && !drop && !overtake && frontOnly) {
    uint8_t* z = AllocArray(pm, len[0], 1, XAPV);
    if (!z) SignalError(pm, MSG_WS_FULL, 0);
    memcpy(Blk(z)->data(), Data(pm, y), 8);
    return PrimValue(Owner(z));
  }
  int32_t src = Plain(pm, y);
  held.refs.push_back(src);
  int type = Hdr(pm, src)->type;
  int32_t z = NewArray(pm, count, ry, len.data(), type);
  int32_t proto = 0;
  if (type == XPTR) {
    // The reference from NestedFill is counted already; the slot of an empty Y is only read and
    // needs one added, because held drops proto either way.
    proto = ny ? NestedFill(pm, src) : reinterpret_cast<int32_t*>(Data(pm, src))[0];
    if (!ny) RiTake(pm, proto, nullptr);
    held.refs.push_back(proto);
  }
  if (count == 0) {
    if (type == XPTR) {
      // The empty result owns its prototype apart from the reference in held.
      RiTake(pm, proto, nullptr);
      reinterpret_cast<int32_t*>(Data(pm, z))[0] = proto;
    }
    Normalize(pm, z);
    return PrimValue(z);
  }
  bool filled = overlap < count;
  if (filled && type != XPTR) FillRun(type, Data(pm, z), 0, count);
  if (type == XPTR && filled) {
    int32_t* it = reinterpret_cast<int32_t*>(Data(pm, z));
    // An item of 0 marks a position no copy reaches; the last pass puts proto there.
    for (int64_t k = 0; k < count; ++k) it[k] = 0;
  }
  if (overlap > 0) {
    // Walk the result rows (all axes but the last); copy the part of each row inside Y.
    std::vector<int64_t> ystride(size_t(ry), 1);
    // Elements passed by one step along each axis: shape 2 3 4 gives 12 4 1.
    for (int k = ry - 2; k >= 0; --k) ystride[size_t(k)] = ystride[size_t(k) + 1] * shape[size_t(k) + 1];
    int last = ry - 1;
    int64_t rowlen = len[size_t(last)], n = shape[size_t(last)], sh = shift[size_t(last)];
    // Take 3 ¯2 from the rows 1 2 3 and 4 5 6: the shifts are 0 and 1, j0 is 0 and j1 is 2, and
    // the source rows start at 0 and 3, giving 2 3 and 5 6; the third row lies outside Y and stays
    // 0 0.
    int64_t j0 = std::max<int64_t>(0, -sh), j1 = std::min<int64_t>(rowlen, n - sh);
    int64_t rows = rowlen ? count / rowlen : 0;
    std::vector<int64_t> pos(size_t(ry), 0);
    uint8_t* zd = Data(pm, z);
    const uint8_t* yd = Data(pm, src);
    CopyPoll tick(pm, type);
    for (int64_t r = 0; r < rows; ++r) {
      tick(rowlen);
      bool inside = true;
      int64_t off = 0;
      for (int k = 0; k < last; ++k) {
        int64_t s = pos[size_t(k)] + shift[size_t(k)];
        if (s < 0 || s >= shape[size_t(k)]) {
          inside = false;
          break;
        }
        off += s * ystride[size_t(k)];
      }
      if (inside && j1 > j0) CopyRun(type, zd, r * rowlen + j0, yd, off + j0 + sh, j1 - j0);
      // pos steps like an odometer, the last of the leading axes fastest, which keeps it in step
      // with r.
      for (int k = last - 1; k >= 0; --k) {
        if (++pos[size_t(k)] < len[size_t(k)]) break;
        pos[size_t(k)] = 0;
      }
    }
  }
  if (type == XPTR) {
    int32_t* it = reinterpret_cast<int32_t*>(Data(pm, z));
    // Items copied by CopyRun carry no count yet. Each gets one here, with proto in the gaps, and
    // the list stays outside the heap while references are taken.
    std::vector<int32_t> items(it, it + count);
    for (int64_t k = 0; k < count; ++k) {
      int32_t r = items[size_t(k)] > 0 ? items[size_t(k)] : proto;
      RiTake(pm, r, nullptr);
      reinterpret_cast<int32_t*>(Data(pm, z))[k] = r;
    }
  }
  if (overlap < ny) Normalize(pm, z);
  return PrimValue(z);
}

}  // namespace kalo
