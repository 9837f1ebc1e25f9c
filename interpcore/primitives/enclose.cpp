// ⊂ ⊃ (with axes), pick, enlist, partition and ⊤.
#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>

#include "../base/aplsignal.h"
#include "../base/fpflags.h"
#include "../base/pmr.h"
#include "../heap/assocsvc.h"
#include "../heap/convert.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/refs.h"
#include "../heap/scratch.h"
#include "scalar.h"
#include "scalar_kernels.h"
#include "search_util.h"
#include "selspec.h"

namespace kalo {
namespace {

// A new simple scalar holding one element.
int32_t scalarOf(PMR* pm, const Elem& e) {
  // Kind 2 carries an existing item by reference, so no scalar is built: the item gains a
  // reference and its own index comes back. The caller thus owns one reference to the result on
  // either path.
  if (e.kind == 2) {
    RiTake(pm, e.ri, nullptr);
    return e.ri;
  }
  // Characters below 256 fit the one-byte type. For numbers the imaginary part is tested before
  // isint, so a value with a nonzero imaginary part becomes XMX whatever isint says.
  int type = e.kind == 1 ? (e.code < 256 ? int(XC) : int(XCL)) : e.im != 0 ? int(XMX) : e.isint ? int(XI) : int(XF);
  int32_t z = NewArray(pm, type, 0, nullptr, 1);
  uint8_t* d = Blk(RiAddr(pm, z))->data();
  switch (type) {
    case XC: d[0] = uint8_t(e.code); break;
    case XCL: memcpy(d, &e.code, 4); break;
    case XI: PutInt(d, 0, int32_t(e.re)); break;
    case XF: PutReal(d, 0, e.re); break;
    default: PutReal(d, 0, e.re); PutReal(d, 1, e.im);
  }
  Normalize(pm, z);
  return z;
}

// The filler for padding and prototypes: a blank for characters, an integer zero otherwise. The
// code is set for numbers too, but scalarOf reads it only for kind 1.
Elem fillElem(int type) {
  Elem e{};
  e.kind = (type == XC || type == XCL) ? 1 : 0;
  e.code = 32;
  e.isint = true;
  return e;
}

// The higher of two element types; characters against numbers or anything nested give nested.
int widen(int a, int b) {
  // A negative a means that no type has been seen yet; callers start a fold with -1 and the first
  // b is taken as it is.
  if (a < 0) return StorageType(uint8_t(b));
  a = StorageType(uint8_t(a));
  b = StorageType(uint8_t(b));
  if (a == XPTR || b == XPTR) return XPTR;
  bool ca = a == XC || a == XCL, cb = b == XC || b == XCL;
  if (ca != cb) return XPTR;
  // Both types are now characters or both numbers, so the larger code is the answer. This depends
  // on the type codes rising with width inside each group.
  return std::max(a, b);
}

// The prototype of an array's first element (its prototype item when empty).
int32_t firstProto(PMR* pm, int32_t ri) {
  ArrayView v(pm, ri);
  // Slot 0 is read without looking at the count: an empty nested array still carries one item
  // there, its prototype. Code that builds an empty nested result must therefore fill slot 0.
  if (v.type == XPTR) return MakePrototype(pm, v.item(0));
  return scalarOf(pm, fillElem(v.chars() ? XC : XI));
}

// Adds a reference and hands back the same index, so that a shared array can be stored with
// setItem or returned as a result.
int32_t keep(PMR* pm, int32_t ri) {
  RiTake(pm, ri, nullptr);
  return ri;
}

// Stores the index without touching its reference count, so the caller's reference passes to z.
// The address of z is looked up after the item argument has been evaluated, which lets callers
// allocate inside that argument.
void setItem(PMR* pm, int32_t z, int64_t i, int32_t item) { *W32(Blk(RiAddr(pm, z))->data(), int(4 * i)) = item; }

// The caller chooses the message for anything that is not a whole real number. A nonzero return
// from RealToInteger means failure, and w is used only when it succeeds.
int64_t toInt(PMR* pm, const Elem& e, int err) {
  if (e.kind != 0 || e.im != 0) SignalError(pm, err, 0);
  if (e.isint) return int64_t(e.re);
  int32_t w;
  if (RealToInteger(e.re, &w)) SignalError(pm, err, 0);
  return w;
}

// One element through the residue or division kernel of the scalar functions (real or complex).
void kernelOne(PMR* pm, int fn, int comp, double ct, const double* l, const double* r, double* out) {
  size_t w = comp == XMX ? 16 : 8;
  uint8_t a[16], b[16], z[16];
  memcpy(a, l, w);
  memcpy(b, r, w);
  KernelCtx ctx{pm, ct, ScalarFunctionChar(fn)};
  // Flags left by earlier arithmetic would otherwise be taken for an overflow of this kernel call.
  ClearFloatFlags(FE_OVERFLOW | FE_DIVBYZERO);
  int rc = DyadicKernel(fn, comp, 0)(a, b, z, 1, ctx);
  // A positive code is itself the message to signal; a negative one becomes DOMAIN ERROR.
  if (rc != 0) SignalError(pm, rc > 0 ? rc : int(MSG_DOMAIN), 0);
  memcpy(out, z, w);
  // The kernels leave an overflowed quotient as an infinity (or NaN), and a residue whose
  // quotient overflowed as a finite digit with the flag raised; the scalar functions report
  // either as DOMAIN ERROR, and so does encode (1E¯14⊤¯1E300 as 1E¯14|¯1E300).
  bool overflow = RaisedFloatFlags(FE_OVERFLOW | FE_DIVBYZERO) != 0;
  if (overflow) feclearexcept(FE_OVERFLOW | FE_DIVBYZERO);
  for (size_t i = 0; i < w / 8; ++i) overflow = overflow || !std::isfinite(out[i]);
  if (overflow) SignalError(pm, MSG_DOMAIN, 0);
}

}  // namespace

// Without axes the whole array becomes the item of a nested scalar. With axes, the listed ones
// form each item and the others form the result's shape: a 2 3 4 array enclosed along its second
// axis gives a 2 4 array of 3-element vectors.
PrimResult Enclose(PMR* pm, const PrimCall& call) {
  int io = GetIndexOrigin(pm);
  ArrayView y(pm, call.right);
  if (!call.axisGiven) {
    if (y.rank == 0 && y.type != XPTR) return PrimValue(keep(pm, y.ri));
    int32_t z = NewArray(pm, XPTR, 0, nullptr, 1);
    setItem(pm, z, 0, keep(pm, y.ri));
    return PrimValue(z);
  }
  std::vector<int64_t> k = AxisValues(pm, call.axisRi, io);
  if (k.empty()) {
    // Each element enclosed; simple scalars stay as they are.
    if (y.type != XPTR) return PrimValue(keep(pm, y.ri));
    int32_t z = NewArray(pm, XPTR, y.rank, y.dims, y.n);
    // The lower bound of one makes an empty array run once, so that its prototype in slot 0 is
    // carried over as well.
    for (int64_t i = 0; i < std::max<int64_t>(y.n, 1); ++i) {
      // The view is refreshed on each pass because the allocations in this loop may move the array
      // it points into.
      int32_t it = y.refresh().item(i);
      ArrayView iv(pm, it);
      int32_t e;
      if (iv.rank == 0 && iv.type != XPTR) {
        e = keep(pm, it);
      } else {
        e = NewArray(pm, XPTR, 0, nullptr, 1);
        setItem(pm, e, 0, keep(pm, it));
      }
      setItem(pm, z, i, e);
    }
    Normalize(pm, z);
    return PrimValue(z);
  }
  if (int64_t(k.size()) > y.rank) SignalError(pm, MSG_AXIS, 0);
  std::vector<bool> used(size_t(y.rank), false);
  for (int64_t a : k) {
    // The used flags catch an axis named twice, which would otherwise count its length twice in
    // the item shape.
    if (a < 0 || a >= y.rank || used[size_t(a)]) SignalError(pm, MSG_AXIS, 0);
    used[size_t(a)] = true;
  }
  std::vector<int64_t> stride(size_t(y.rank), 1);
  // Ravel distance between neighbours along each axis; a 2 3 4 array gets strides 12 4 1.
  for (int a = y.rank - 1; a > 0; --a) stride[size_t(a - 1)] = stride[size_t(a)] * y.dims[a];
  std::vector<int32_t> outer, inner;
  std::vector<int> outerAxes;
  for (int a = 0; a < y.rank; ++a)
    if (!used[size_t(a)]) {
      outer.push_back(y.dims[a]);
      outerAxes.push_back(a);
    }
  // Item axes follow the order in which they were given, not their order in Y. Axes 3 1 (origin 1)
  // of a 2 3 4 array give items of shape 4 2.
  for (int64_t a : k) inner.push_back(y.dims[a]);
  int64_t nOuter = 1, nInner = 1;
  for (int32_t v : outer) nOuter *= v;
  for (int32_t v : inner) nInner *= v;
  int32_t z = NewArray(pm, XPTR, int(outer.size()), outer.data(), nOuter);
  InterruptPoll poll(pm);
  // Turns each ravel index over the chosen axes into an offset in Y, by peeling off coordinates
  // from the last axis. With lengths 2 4 and strides 12 1, index 5 has coordinates 1 1 and gives
  // 12+1=13. A count of zero skips the loop, so a zero length is never a divisor.
  auto offsets = [&](const std::vector<int64_t>& axes, const std::vector<int32_t>& lens, int64_t count) {
    ScratchVec<int64_t> off(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
      poll();
      int64_t rest = i, o = 0;
      for (size_t a = axes.size(); a-- > 0;) {
        o += (rest % lens[a]) * stride[size_t(axes[a])];
        rest /= lens[a];
      }
      off[size_t(i)] = o;
    }
    return off;
  };
  std::vector<int64_t> oAxes(outerAxes.begin(), outerAxes.end());
  ScratchVec<int64_t> inOff = offsets(k, inner, nInner);
  // There are no items to gather, yet slot 0 still needs a prototype of the item shape. For nested
  // Y its positions hold prototypes of Y's first item, and one is stored even when the item shape
  // is empty too.
  if (nOuter == 0) {
    std::vector<int64_t> none;
    int32_t proto;
    if (y.type == XPTR) {
      proto = NewArray(pm, XPTR, int(inner.size()), inner.data(), nInner);
      for (int64_t j = 0; j < std::max<int64_t>(nInner, 1); ++j)
        setItem(pm, proto, j, MakePrototype(pm, y.refresh().item(0)));
    } else {
      proto = NewArray(pm, StorageType(y.type), int(inner.size()), inner.data(), nInner);
      if (y.chars()) {
        Elem b = fillElem(y.type);
        for (int64_t j = 0; j < nInner; ++j) PutElem(Blk(RiAddr(pm, proto))->data(), StorageType(y.type), j, b);
      }
    }
    setItem(pm, z, 0, proto);
    return PrimValue(z);
  }
  ScratchVec<int64_t> outOff = offsets(oAxes, outer, nOuter);
  if (nInner == 0) {
    std::vector<int64_t> none;
    int32_t e = Gather(pm, y, int(inner.size()), inner.data(), none);
    // All items are the same empty array, so one copy is shared. The first slot takes the
    // reference that came with it and each later slot adds its own.
    for (int64_t i = 0; i < nOuter; ++i) setItem(pm, z, i, i ? keep(pm, e) : e);
    return PrimValue(z);
  }
  ScratchVec<int64_t> idx(static_cast<size_t>(nInner));
  for (int64_t i = 0; i < nOuter; ++i) {
    poll(nInner);
    // The two axis sets are disjoint, so their offsets simply add. For the 2 3 4 array split on
    // its second axis, outer offset 13 with inner offsets 0 4 8 selects 13 17 21.
    for (int64_t j = 0; j < nInner; ++j) idx[size_t(j)] = outOff[size_t(i)] + inOff[size_t(j)];
    setItem(pm, z, i, Gather(pm, y, int(inner.size()), inner.data(), idx.data(), nInner));
  }
  return PrimValue(z);
}

// Works in two passes: the first finds an item rank, shape and type that suit all items, the
// second walks the result and traces each element back to an item and a place in it, padding where
// the item is too short.
PrimResult Disclose(PMR* pm, const PrimCall& call) {
  int io = GetIndexOrigin(pm);
  ArrayView y(pm, call.right);
  std::vector<int64_t> k = AxisValues(pm, call.axisRi, io);
  if (y.type != XPTR) {
    if (!k.empty()) SignalError(pm, MSG_AXIS, 0);
    return PrimValue(keep(pm, y.ri));
  }
  if (y.rank == 0 && !call.axisGiven) return PrimValue(keep(pm, y.item(0)));
  // Item rank, shape and the result type.
  int64_t slots = std::max<int64_t>(y.n, 1);
  // Stays -1 while only scalar items have been met; scalars agree with any rank. For an empty Y
  // the prototype in slot 0 is examined here, so it sets the item shape.
  int itemRank = -1;
  std::vector<int32_t> shape;
  int type = -1;
  bool allScalar = true;
  for (int64_t i = 0; i < slots; ++i) {
    ArrayView it(pm, y.item(i));
    type = widen(type, it.type);
    if (it.rank == 0) continue;
    allScalar = false;
    if (itemRank < 0) {
      itemRank = it.rank;
      shape.assign(it.dims, it.dims + it.rank);
    } else if (it.rank != itemRank) {
      SignalError(pm, MSG_RANK, 0);
    }
    // The common shape is the largest length on each axis: items of shape 2 3 and 3 1 give 3 3.
    for (int a = 0; a < it.rank; ++a) shape[size_t(a)] = std::max(shape[size_t(a)], it.dims[a]);
  }
  if (itemRank < 0) itemRank = 0;
  if (allScalar && type != XPTR && k.empty()) return PrimValue(keep(pm, y.ri));
  int rank = y.rank + itemRank;
  if (rank > 64) SignalError(pm, MSG_SYSTEM_LIMIT, 8);
  // perm[r]: the axis of the natural order (Y's axes, then the item's) that result axis r is.
  std::vector<int> perm(static_cast<size_t>(rank));
  if (call.axisGiven) {
    // With an axis given, each item axis needs its own place in the result, so the counts must
    // match exactly.
    if (int(k.size()) != itemRank) SignalError(pm, MSG_AXIS, 0);
    std::vector<int> at(size_t(rank), -1);
    for (int j = 0; j < itemRank; ++j) {
      int64_t a = k[size_t(j)];
      if (a < 0 || a >= rank || at[size_t(a)] >= 0) SignalError(pm, MSG_AXIS, 0);
      at[size_t(a)] = y.rank + j;
    }
    int next = 0;
    // Places not claimed by an item axis receive Y's axes in order. For a 2-element vector of
    // 3-element vectors with the first axis given, at is 1 ¯1 and perm is 1 0, so the natural
    // shape 2 3 becomes 3 2.
    for (int r = 0; r < rank; ++r) perm[size_t(r)] = at[size_t(r)] >= 0 ? at[size_t(r)] : next++;
  } else {
    std::iota(perm.begin(), perm.end(), 0);
  }
  std::vector<int32_t> natural(y.dims, y.dims + y.rank);
  natural.insert(natural.end(), shape.begin(), shape.end());
  std::vector<int32_t> dims(static_cast<size_t>(rank));
  for (int r = 0; r < rank; ++r) dims[size_t(r)] = natural[size_t(perm[size_t(r)])];
  int64_t n = 1;
  for (int32_t v : dims) n *= v;
  int64_t cellN = 1;
  for (int32_t v : shape) cellN *= v;
  int32_t z = NewArray(pm, type, rank, dims.data(), n);
  if (n == 0) {
    // The fill of an empty result is the prototype of the first item's first element.
    if (type == XPTR) setItem(pm, z, 0, firstProto(pm, y.refresh().item(0)));
    Normalize(pm, z);
    return PrimValue(z);
  }
  // The result is not empty from here on, so every length and cellN is at least 1 and can serve as
  // a divisor below.
  std::vector<int64_t> nstride(size_t(rank), 1);
  for (int a = rank - 1; a > 0; --a) nstride[size_t(a - 1)] = nstride[size_t(a)] * natural[size_t(a)];
  Elem fill = fillElem(type);
  for (int64_t ri = 0; ri < n; ++ri) {
    // The natural position of result element ri.
    int64_t rest = ri, off = 0;
    // Coordinates are taken in result order but weighted by natural strides. In the 3 2 example,
    // ri=1 has coordinates 0 1, which gives offset 3, hence item 1 and position 0.
    for (int r = rank - 1; r >= 0; --r) {
      off += (rest % dims[size_t(r)]) * nstride[size_t(perm[size_t(r)])];
      rest /= dims[size_t(r)];
    }
    int64_t p = off / cellN, q = off % cellN;
    ArrayView it(pm, y.refresh().item(p));
    // Coordinates of q within the padded item shape, checked against the item's own shape.
    int64_t src = 0;
    bool inside = true;
    if (it.rank == 0) {
      // A scalar item supplies the first position of its cell; the rest of the cell is padding.
      inside = q == 0;
    } else {
      int64_t qr = q, mul = 1;
      for (int a = itemRank - 1; a >= 0; --a) {
        int64_t c = qr % shape[size_t(a)];
        qr /= shape[size_t(a)];
        // The coordinate comes from the padded shape, while src advances by the item's own
        // lengths. With padded shape 2 3 and an item of 2 2, q=3 is row 1, column 0 and src is 2;
        // q=2 is column 2, outside the item.
        if (c >= it.dims[a]) inside = false;
        src += c * mul;
        mul *= it.dims[a];
      }
    }
    if (inside && it.n == 0) inside = false;
    if (type == XPTR) {
      int32_t e;
      if (inside) {
        e = scalarOf(pm, ElemAt(it, src));
      } else {
        // In a nested result the padding comes from the prototype of the item being padded, so it
        // can differ from item to item.
        e = firstProto(pm, y.refresh().item(p));
      }
      setItem(pm, z, ri, e);
    } else {
      Elem e = inside ? ElemAt(it, src) : fill;
      PutElem(Blk(RiAddr(pm, z))->data(), type, ri, e);
    }
  }
  Normalize(pm, z);
  return PrimValue(z);
}

// The left argument is first turned into lists of positions along the axis; each list is then
// applied to every line of Y along that axis, giving one vector per part and line.
PrimResult Partition(PMR* pm, const PrimCall& call) {
  int io = GetIndexOrigin(pm);
  ArrayView x(pm, call.left), y(pm, call.right);
  int axis = y.rank - 1;
  if (call.axisGiven) {
    std::vector<int64_t> k = AxisValues(pm, call.axisRi, io);
    if (k.size() != 1 || k[0] < 0 || k[0] >= y.rank) SignalError(pm, MSG_AXIS, 0);
    axis = int(k[0]);
  }
  // This also rejects a scalar Y, for which the default axis would be -1, before the axis is used.
  if (y.rank == 0 || x.rank > 1) SignalError(pm, MSG_RANK, 0);
  if (!x.numeric()) SignalError(pm, MSG_DOMAIN, 0);
  int64_t len = y.dims[axis];
  if (x.n != 1 && x.n != len) SignalError(pm, MSG_LENGTH, 0);
  // Positions of every part, counted against the workspace: a long axis must not fill memory first.
  ScratchVec<ScratchVec<int64_t>> parts;
  int64_t prev = 0;
  InterruptPoll poll(pm);
  for (int64_t i = 0; i < len; ++i) {
    poll();
    int64_t v = toInt(pm, ElemAt(x, x.n == 1 ? 0 : i), MSG_DOMAIN);
    if (v < 0) SignalError(pm, MSG_DOMAIN, 0);
    if (v != 0) {
      // A part starts where the value rises; an equal or lower nonzero value continues it. 1 1 2 0
      // 2 2 gives the positions 0 1, then 2, then 4 5.
      if (v > prev || parts.empty()) parts.emplace_back();
      parts.back().push_back(i);
    }
    // Zeros are recorded too, so the first nonzero value after a gap counts as a rise and opens a
    // new part.
    prev = v;
  }
  int64_t before = 1, after = 1;
  for (int a = 0; a < axis; ++a) before *= y.dims[a];
  for (int a = axis + 1; a < y.rank; ++a) after *= y.dims[a];
  std::vector<int32_t> dims(y.dims, y.dims + y.rank);
  dims[size_t(axis)] = int32_t(parts.size());
  int64_t g = int64_t(parts.size());
  int64_t n = before * g * after;
  int32_t z = NewArray(pm, XPTR, y.rank, dims.data(), n);
  if (n == 0) {
    // The prototype is an empty partition: an empty vector of Y's type, or for a nested Y an
    // empty vector whose own prototype is that of Y's first item.
    std::vector<int64_t> none;
    int32_t zero = 0;
    setItem(pm, z, 0, Gather(pm, y, 1, &zero, none));
    return PrimValue(z);
  }
  for (int64_t a = 0; a < before; ++a)
    for (int64_t p = 0; p < g; ++p)
      for (int64_t b = 0; b < after; ++b) {
        ScratchVec<int64_t> idx;
        // Position l on the axis within line (a, b) of Y. For a 2 6 array split on its last axis,
        // a=1 and l=4 give (1×6+4)×1+0=10; the slot below uses the same formula with g in place of
        // len.
        for (int64_t l : parts[size_t(p)]) idx.push_back((a * len + l) * after + b);
        int32_t m = int32_t(idx.size());
        setItem(pm, z, (a * g + p) * after + b, Gather(pm, y, 1, &m, idx.data(), int64_t(idx.size())));
      }
  return PrimValue(z);
}

// Walks from the right argument one level down per path element. The current array is c, and fresh
// tells whether c is a scalar made here, which carries a reference to pass on or drop.
PrimResult Pick(PMR* pm, const PrimCall& call) {
  if (call.mode == 'R') {
    return PrimValue(SelectivePick(pm, call.left, call.right));
  }
  int io = GetIndexOrigin(pm);
  if (Blk(RiAddr(pm, call.right))->type == XVRA) {
    // One step into an associated variable is its processor's; a longer path starts from its value.
    if (Blk(RiAddr(pm, call.left))->nelm == 1)
      return PrimValue(AssociatedArrayOperation(pm, call.right, 10, call.left, 0));
    int32_t v = GetAssociatedVariable(pm, call.right, XVRA);
    // Releases the fetched value on leaving the block, after the nested Pick has obtained its own
    // reference to whatever it returns.
    struct Drop {
      PMR* pm;
      int32_t ri;
      ~Drop() { RiDrop(pm, ri); }
    } drop{pm, v};
    PrimCall plain = call;
    plain.right = v;
    return Pick(pm, plain);
  }
  ArrayView x(pm, call.left);
  if (x.rank > 1) SignalError(pm, MSG_RANK, 0);
  if (x.chars()) SignalError(pm, MSG_DOMAIN, 0);
  if (x.type != XPTR && !x.intlike() && x.n > 512) SignalError(pm, MSG_SYSTEM_LIMIT, 10);
  // The path needs no references of its own: every item it passes is held by its container. A
  // step into a simple array makes a new scalar, which only a further step with an empty index
  // (into that scalar) replaces.
  int32_t c = call.right;
  bool fresh = false;
  for (int64_t s = 0; s < x.n; ++s) {
    x.refresh();
    ArrayView cv(pm, c);
    int64_t pos = 0;
    if (x.type == XPTR) {
      ArrayView iv(pm, x.item(s));
      // A nested path gives one index per axis of the current array, so a scalar is entered with
      // an empty index.
      if (iv.rank > 1 || iv.n != cv.rank) SignalError(pm, MSG_RANK, 0);
      for (int a = 0; a < cv.rank; ++a) {
        int64_t v = toInt(pm, ElemAt(iv, a), MSG_DOMAIN) - io;
        if (v < 0 || v >= cv.dims[a]) SignalError(pm, MSG_INDEX, 0);
        // Builds the ravel position axis by axis: index 2 3 (origin 1) into a 3 4 array gives 1,
        // then 1×4+2=6.
        pos = pos * cv.dims[a] + v;
      }
    } else {
      // Each element of a simple path is a single index, so the array it enters must be a vector.
      if (cv.rank != 1) SignalError(pm, MSG_RANK, 0);
      pos = toInt(pm, ElemAt(x, s), MSG_INDEX) - io;
      if (pos < 0 || pos >= cv.n) SignalError(pm, MSG_INDEX, 0);
    }
    int32_t from = c;
    bool made = fresh;
    fresh = cv.type != XPTR;
    c = fresh ? scalarOf(pm, ElemAt(cv, pos)) : cv.item(pos);
    // The earlier scalar is dropped only after its element has been read for the new one.
    if (made) RiDrop(pm, from);
  }
  // A borrowed item needs a reference of its own before it is returned. An empty path also ends
  // here, giving the right argument itself.
  if (!fresh) RiTake(pm, c, nullptr);
  return PrimValue(c);
}

PrimResult Enlist(PMR* pm, const PrimCall& call) {
  // A zero from SelectiveEnlist falls through to the ordinary enlist below.
  if (call.mode == 'R')
    if (int32_t z = SelectiveEnlist(pm, call.right)) return PrimValue(z);
  ArrayView y(pm, call.right);
  // Leaves in depth-first ravel order. The prototype of an empty nested array is visited for
  // its type only: its elements are not part of the result.
  std::vector<int32_t> leaves;
  int type = -1, firstType = -1;
  // An explicit stack replaces recursion, so deep nesting does not use up the call stack. The flag
  // marks arrays visited for their type alone and is inherited by their items.
  std::vector<std::pair<int32_t, bool>> stack{{y.ri, false}};
  while (!stack.empty()) {
    auto [r, typeOnly] = stack.back();
    stack.pop_back();
    ArrayView v(pm, r);
    if (v.type == XPTR) {
      if (v.n == 0) {
        stack.push_back({v.item(0), true});
        continue;
      }
      // Items are pushed last to first so that the first is popped next, which keeps leaves in
      // ravel order and makes firstType the type of the first simple array.
      for (int64_t i = v.n; i-- > 0;) stack.push_back({v.item(i), typeOnly});
    } else {
      // Empty and type-only arrays take part in the type as well, so they can widen the result
      // without adding elements.
      type = widen(type, v.type);
      if (firstType < 0) firstType = v.type;
      if (!typeOnly) leaves.push_back(r);
    }
  }
  int64_t n = 0;
  for (int32_t r : leaves) n += Blk(RiAddr(pm, r))->nelm;
  int32_t dim = int32_t(n);
  if (n == 0) {
    // An empty result: characters when the first simple item is, else numbers.
    bool chars = firstType == XC || firstType == XCL;
    int32_t z = NewArray(pm, chars ? StorageType(uint8_t(firstType)) : int(XI), 1, &dim, 0);
    Normalize(pm, z);
    return PrimValue(z);
  }
  int32_t z = NewArray(pm, type, 1, &dim, n);
  int64_t at = 0;
  for (int32_t r : leaves) {
    ArrayView v(pm, r);
    for (int64_t i = 0; i < v.n; ++i, ++at) {
      Elem e = ElemAt(v.refresh(), i);  // a nested result allocates its scalars
      if (type == XPTR) setItem(pm, z, at, scalarOf(pm, e));
      else PutElem(Blk(RiAddr(pm, z))->data(), type, at, e);
    }
  }
  Normalize(pm, z);
  return PrimValue(z);
}

// Each column of the left argument is a list of radices, worked from the last row up: the residue
// is the digit and the quotient goes on to the row above. 24 60 60⊤3723 gives 3 and leaves 62,
// then 2 and leaves 1, then 1, so the digits are 1 2 3.
PrimResult Encode(PMR* pm, const PrimCall& call) {
  double ct = GetCompTolerance(pm);
  ArrayView x(pm, call.left), y(pm, call.right);
  if (x.rank + y.rank > 64) SignalError(pm, MSG_SYSTEM_LIMIT, 8);
  if (!x.numeric() || !y.numeric()) SignalError(pm, MSG_DOMAIN, 0);
  std::vector<int32_t> dims(x.dims, x.dims + x.rank);
  dims.insert(dims.end(), y.dims, y.dims + y.rank);
  int64_t rows = x.rank ? x.dims[0] : 1;
  // No rows means no columns either, which avoids dividing by zero and skips the main loop.
  int64_t cols = rows ? x.n / rows : 0;
  int64_t ny = y.n;
  bool ints = x.intlike() && y.intlike();
  // Only the most negative integer divided by ¯1 leaves the integers; such a pair is worked in
  // reals from the start (the digits are the same).
  if (ints) {
    bool minY = false, negOne = false;
    for (int64_t j = 0; j < ny && !minY; ++j) minY = y.integer(j) == INT32_MIN;
    for (int64_t i = 0; i < x.n && minY && !negOne; ++i) negOne = x.integer(i) == -1;
    ints = !(minY && negOne);
  }
  int comp = x.type == XMX || y.type == XMX ? int(XMX) : int(XF);
  int32_t z = NewArray(pm, ints ? int(XI) : comp, int(dims.size()), dims.data(), x.n * ny);
  // Allocating z may have moved the arguments, so both views are refreshed before they are read
  // again.
  x.refresh();
  y.refresh();
  for (int64_t c = 0; c < cols; ++c)
    for (int64_t j = 0; j < ny; ++j) {
      if (ints) {
        int64_t v = y.integer(j);
        bool zero = false;
        for (int64_t i = rows; i-- > 0;) {
          int64_t r = x.integer(i * cols + c), dgt;
          if (zero) dgt = 0;
          else if (r == 0) {
            // A zero radix takes all that is left, and the rows above it get 0: 0 10⊤345 gives 34
            // 5.
            dgt = v;
            zero = true;
          } else {
            dgt = v % r;
            // The C++ remainder follows the sign of the dividend, but the digit must follow the
            // radix. For ¯7 and radix 10, ¯7 becomes 3, and the next line then divides ¯10 exactly
            // to carry ¯1.
            if (dgt != 0 && ((dgt < 0) != (r < 0))) dgt += r;
            v = (v - dgt) / r;
          }
          PutInt(Blk(RiAddr(pm, z))->data(), (i * cols + c) * ny + j, int32_t(dgt));
        }
      } else {
        double v[2] = {y.real(j), y.imag(j)};
        bool zero = false;
        for (int64_t i = rows; i-- > 0;) {
          int64_t at = i * cols + c;
          double r[2] = {x.real(at), x.imag(at)}, dgt[2] = {0, 0};
          if (!zero && r[0] == 0 && r[1] == 0) {
            dgt[0] = v[0];
            dgt[1] = v[1];
            zero = true;
          } else if (!zero) {
            // Real and complex digits use the same residue kernel as the scalar function, with the
            // comparison tolerance. Subtracting the digit first makes the division yield the part
            // carried to the next row.
            kernelOne(pm, SF_RES, comp, ct, r, v, dgt);
            double diff[2] = {v[0] - dgt[0], v[1] - dgt[1]};
            // The quotient matters only for a higher digit.
            if (i > 0) kernelOne(pm, SF_DIV, comp, ct, diff, r, v);
          }
          uint8_t* d = Blk(RiAddr(pm, z))->data();
          if (comp == XMX) {
            // A complex element occupies two consecutive reals, so element 3 is stored at indexes
            // 6 and 7.
            PutReal(d, 2 * ((i * cols + c) * ny + j), dgt[0]);
            PutReal(d, 2 * ((i * cols + c) * ny + j) + 1, dgt[1]);
          } else {
            PutReal(d, (i * cols + c) * ny + j, dgt[0]);
          }
        }
      }
    }
  Normalize(pm, z);
  return PrimValue(z);
}

}  // namespace kalo
