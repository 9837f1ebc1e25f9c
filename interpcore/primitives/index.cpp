// Indexing: A[I;J;…], A[I;J;…]←V and I⌷[K]A.
#include "index.h"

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
#include "../names/names.h"
#include "../names/symtab.h"
#include "shape_util.h"

namespace kalo {

using namespace sx;

namespace {

// One axis of A and what its index position selects (0-based positions).
struct Axis {
  bool elided = true;
  int64_t len = 0;
  std::vector<int32_t> pos;
  std::vector<int32_t> shape;  // the index array's shape (empty for an elided axis)
  int64_t count() const { return elided ? len : int64_t(pos.size()); }
};

// A's shape; an associated variable's record holds only its rank and count.
std::vector<int32_t> ShapeOfAny(PMR* pm, int32_t a) {
  MEntry* h = Hdr(pm, a);
  if (h->type != XVRA) return ShapeOf(pm, a);
  if (h->rank <= 1) return std::vector<int32_t>(h->rank, h->nelm);
  int32_t s = AssociatedArrayOperation(pm, a, 2, 0, 0);
  std::vector<int32_t> out;
  ToInts(pm, s, out);
  RiDrop(pm, s);
  return out;
}

// Checks the index list against A and works out each axis's selection and the result shape.
std::vector<Axis> Walkers(PMR* pm, int32_t a, const IndexList& idx, std::vector<int32_t>& rshape, Held& held) {
  int io = GetIndexOrigin(pm);
  std::vector<int32_t> sa = ShapeOfAny(pm, a);
  if (idx.size() != sa.size()) SignalError(pm, MSG_RANK, 0);
  std::vector<Axis> ax(sa.size());
  for (size_t k = 0; k < sa.size(); ++k) {
    Axis& w = ax[k];
    w.len = sa[k];
    int32_t i = idx[k];
    if (i < 0) {
      rshape.push_back(sa[k]);
    } else {
      if (Hdr(pm, i)->type == XVRA) {
        i = GetAssociatedVariable(pm, i, XVRA);
        held.refs.push_back(i);
      }
      MEntry* h = Hdr(pm, i);
      int t = h->type;
      if (t >= XPTR || (h->nelm > 0 && (t == XC || t == XCL))) SignalError(pm, MSG_INDEX, 0);
      w.elided = false;
      w.shape = ShapeOf(pm, i);
      if (!ToInts(pm, i, w.pos)) SignalError(pm, MSG_INDEX, 0);
      for (int32_t& p : w.pos) {
        int64_t q = int64_t(p) - io;
        if (q < 0 || q >= w.len) SignalError(pm, MSG_INDEX, 0);
        p = int32_t(q);
      }
      rshape.insert(rshape.end(), w.shape.begin(), w.shape.end());
    }
    if (rshape.size() > 64) SignalError(pm, MSG_SYSTEM_LIMIT, 8);
  }
  return ax;
}

// Calls f(offset in A, ordinal in the selection) for every selected position in row-major order
// of the selection; runs along an elided last axis go to run(offset, ordinal, length).
template <class F, class R>
void Walk(const std::vector<Axis>& ax, const std::vector<int64_t>& stride, F f, R run) {
  size_t r = ax.size();
  if (r == 0) {
    f(0, 0);
    return;
  }
  for (const Axis& w : ax)
    if (w.count() == 0) return;
  std::vector<int64_t> at(r, 0);
  int64_t ord = 0;
  const Axis& last = ax[r - 1];
  while (true) {
    int64_t base = 0;
    for (size_t k = 0; k + 1 < r; ++k) base += (ax[k].elided ? at[k] : ax[k].pos[size_t(at[k])]) * stride[k];
    if (last.elided) {
      run(base, ord, last.len);
      ord += last.len;
    } else {
      for (int32_t p : last.pos) f(base + p, ord++);
    }
    size_t k = r - 1;
    while (k > 0) {
      --k;
      if (++at[k] < ax[k].count()) break;
      at[k] = 0;
      if (k == 0) return;
    }
    if (r == 1) return;
  }
}

std::vector<int64_t> Strides(PMR* pm, int32_t a) {
  std::vector<int32_t> s = ShapeOfAny(pm, a);
  std::vector<int64_t> st(s.size(), 1);
  for (size_t k = s.size(); k-- > 1;) st[k - 1] = st[k] * s[k];
  return st;
}

// The shape rule of assignment: V must have the selection's shape once axes of length 1 are
// disregarded on both sides.
void Conform(PMR* pm, const std::vector<Axis>& ax, const std::vector<int32_t>& sv) {
  size_t at = 0;
  auto next = [&](int64_t want) {
    while (at < sv.size() && sv[at] == 1) ++at;
    if (at >= sv.size()) SignalError(pm, MSG_RANK, 0);
    if (sv[at] != want) SignalError(pm, MSG_LENGTH, 0);
    ++at;
  };
  for (const Axis& w : ax) {
    if (w.elided) {
      if (w.len != 1) next(w.len);
      continue;
    }
    if (w.pos.size() == 1) continue;
    if (at >= sv.size()) SignalError(pm, MSG_RANK, 0);
    for (int32_t e : w.shape)
      if (e != 1) next(e);
  }
  for (; at < sv.size(); ++at)
    if (sv[at] != 1) SignalError(pm, MSG_RANK, 0);
}

// The element that one-element integer scalars, one per axis, select in a simple array: its
// offset, as the walk finds it. False where the general way must look: an elided axis, an index
// of another kind or out of range (whose error that way gives), a nested or associated array.
bool scalarOffset(PMR* pm, int32_t a, const IndexList& idx, int64_t* off) {
  MEntry* h = Hdr(pm, a);
  if (h->type > XAPV || h->rank == 0 || idx.size() != size_t(h->rank)) return false;
  const int32_t* dims = h->dims();
  int io = GetIndexOrigin(pm);
  int64_t at = 0;
  for (size_t k = 0; k < idx.size(); ++k) {
    if (idx[k] <= 0) return false;
    MEntry* hi = Hdr(pm, idx[k]);
    int64_t v;
    if (hi->rank != 0 || !OneInteger<false>(hi, &v)) return false;
    int64_t q = v - io;
    if (q < 0 || q >= dims[k]) return false;
    at = at * dims[k] + q;
  }
  *off = at;
  return true;
}

// A[I;J;…]←V for one element V stored in place, as the general way stores it, where it needs no
// conversion of A and A is not shared; false, with nothing changed, elsewhere.
bool storeOne(PMR* pm, int32_t a, int64_t off, int32_t v) {
  int ta = Hdr(pm, a)->type, tv = Hdr(pm, v)->type;
  if (ta == XAPV || RiCount(pm, a) > 2) return false;
  uint8_t* td = Data(pm, a);
  int64_t i;
  if (ta == tv) {
    CopyOne(ta, td, off, Data(pm, v), 0);
  } else if ((ta == XI || ta == XF) && tv < ta && OneInteger<false>(Hdr(pm, v), &i)) {
    // A Boolean into integers, a Boolean or integer into reals: the target's type holds it.
    if (ta == XI) {
      auto x = int32_t(i);
      memcpy(td + 4 * off, &x, 4);
    } else {
      auto x = double(i);
      memcpy(td + 8 * off, &x, 8);
    }
  } else {
    return false;
  }
  Normalize(pm, a);
  return true;
}

}  // namespace

static int32_t indexArray(PMR* pm, int32_t a, const IndexList& idx) {
  // One element by scalar indices, the commonest index in a loop, without the general walk.
  if (int64_t off; scalarOffset(pm, a, idx, &off)) {
    int t = Hdr(pm, a)->type, zt = t == XAPV ? int(XI) : t;
    int32_t z = NewArray(pm, 1, 0, nullptr, zt);
    if (t == XAPV) {
      int32_t x = ArrayView(pm, a).intOrProgression(off);
      memcpy(Data(pm, z), &x, 4);
    } else {
      CopyOne(zt, Data(pm, z), 0, Data(pm, a), off);
    }
    Normalize(pm, z);
    return z;
  }
  Held held{pm, {}};
  std::vector<int32_t> rshape;
  std::vector<Axis> ax = Walkers(pm, a, idx, rshape, held);
  if (Hdr(pm, a)->type == XVRA) {
    // Item by item through the processor, so that a large variable is never fetched whole.
    int64_t n = Count(pm, rshape.data(), int(rshape.size()));
    if (n > 0) {
      int32_t z = NewArray(pm, n, int(rshape.size()), rshape.data(), XPTR);
      held.refs.push_back(z);
      auto get = [&](int64_t off, int64_t ord) {
        int32_t item = AssociatedArrayOperation(pm, a, 4, int32_t(off), 0);
        reinterpret_cast<int32_t*>(Data(pm, z))[ord] = item;
      };
      Walk(ax, Strides(pm, a), get, [&](int64_t off, int64_t ord, int64_t k) {
        for (int64_t j = 0; j < k; ++j) get(off + j, ord + j);
      });
      RiTake(pm, z, nullptr);
      Normalize(pm, z);
      return z;
    }
    a = GetAssociatedVariable(pm, a, XVRA);
    held.refs.push_back(a);
  }
  int32_t src = Plain(pm, a);
  held.refs.push_back(src);
  int type = Hdr(pm, src)->type;
  int64_t count = Count(pm, rshape.data(), int(rshape.size()));
  int32_t z = NewArray(pm, count, int(rshape.size()), rshape.data(), type);
  std::vector<int64_t> stride = Strides(pm, src);
  uint8_t* zd = Data(pm, z);
  const uint8_t* ad = Data(pm, src);
  CopyPoll tick(pm, type);
  if (count > 0)
    Walk(
        ax, stride,
        [&](int64_t off, int64_t ord) {
          tick(1);
          CopyOne(type, zd, ord, ad, off);
        },
        [&](int64_t off, int64_t ord, int64_t n) {
          tick(n);
          CopyRun(type, zd, ord, ad, off, n);
        });
  if (type == XPTR) {
    if (count > 0) {
      TakeItems(pm, z, 0, count);
    } else {
      int32_t p = reinterpret_cast<int32_t*>(Data(pm, src))[0];
      if (Hdr(pm, src)->nelm > 0) p = NestedFill(pm, src);
      else RiTake(pm, p, nullptr);
      reinterpret_cast<int32_t*>(Data(pm, z))[0] = p;
    }
  }
  Normalize(pm, z);
  return z;
}

static void indexAssign(PMR* pm, int32_t entry, int32_t table, int32_t a, const IndexList& idx, int32_t v) {
  if (int64_t off;
      Hdr(pm, v)->nelm == 1 && Hdr(pm, v)->type <= XCL && scalarOffset(pm, a, idx, &off) && storeOne(pm, a, off, v))
    return;
  Held held{pm, {}};
  std::vector<int32_t> rshape;
  std::vector<Axis> ax = Walkers(pm, a, idx, rshape, held);
  if (Hdr(pm, v)->type == XVRA) {
    v = GetAssociatedVariable(pm, v, XVRA);
    held.refs.push_back(v);
  }
  bool one = Hdr(pm, v)->nelm == 1;
  if (!one) Conform(pm, ax, ShapeOf(pm, v));
  int64_t count = 1;
  for (const Axis& w : ax) count *= w.count();
  if (count == 0) return;
  if (Hdr(pm, a)->type == XVRA) {
    // Each selected item goes to the processor, which writes it in place.
    auto put = [&](int64_t off, int64_t ord) {
      int32_t item = ItemOf(pm, v, one ? 0 : ord);
      held.refs.push_back(item);
      AssociatedArrayOperation(pm, a, 5, int32_t(off), item);
    };
    Walk(ax, Strides(pm, a), put, [&](int64_t off, int64_t ord, int64_t k) {
      for (int64_t j = 0; j < k; ++j) put(off + j, ord + j);
    });
    return;
  }
  // The target's type: V's kind or a higher numeric type may widen it.
  int ta = Hdr(pm, a)->type == XAPV ? int(XI) : int(Hdr(pm, a)->type);
  int tv = Hdr(pm, v)->type == XAPV ? int(XI) : int(Hdr(pm, v)->type);
  bool ca = ta == XC || ta == XCL, cv = tv == XC || tv == XCL;
  int nt;
  if (ta == XPTR || tv == XPTR || ca != cv) {
    nt = XPTR;
  } else {
    if (!ca && tv > ta) {
      Normalize(pm, v);
      tv = Hdr(pm, v)->type == XAPV ? int(XI) : int(Hdr(pm, v)->type);
    }
    nt = std::max(ta, tv);
  }
  int32_t target;
  if (nt != Hdr(pm, a)->type) {
    target = ConvertTo(pm, a, nt);
  } else if (RiCount(pm, a) > 2) {
    target = FetchValue(pm, a);  // copy on write
    if (!target) SignalError(pm, MSG_WS_FULL, 0);
  } else {
    target = a;
    RiTake(pm, a, nullptr);
  }
  held.refs.push_back(target);
  int32_t val = ConvertTo(pm, v, nt);
  held.refs.push_back(val);
  std::vector<int64_t> stride = Strides(pm, target);
  uint8_t* td = Data(pm, target);
  const uint8_t* vd = Data(pm, val);
  if (nt == XPTR) {
    // Items: the old one released after the new one is taken (they may be the same).
    auto put = [&](int64_t off, int64_t ord) {
      int32_t nv = reinterpret_cast<const int32_t*>(Data(pm, val))[one ? 0 : ord];
      RiTake(pm, nv, nullptr);
      int32_t* slot = reinterpret_cast<int32_t*>(Data(pm, target)) + off;
      int32_t old = *slot;
      *slot = nv;
      if (old > 0) RiDrop(pm, old);
    };
    Walk(ax, stride, put, [&](int64_t off, int64_t ord, int64_t n) {
      for (int64_t k = 0; k < n; ++k) put(off + k, ord + k);
    });
  } else if (one) {
    Walk(
        ax, stride, [&](int64_t off, int64_t) { CopyOne(nt, td, off, vd, 0); },
        [&](int64_t off, int64_t, int64_t n) {
          for (int64_t k = 0; k < n; ++k) CopyOne(nt, td, off + k, vd, 0);
        });
  } else {
    Walk(
        ax, stride, [&](int64_t off, int64_t ord) { CopyOne(nt, td, off, vd, ord); },
        [&](int64_t off, int64_t ord, int64_t n) { CopyRun(nt, td, off, vd, ord, n); });
  }
  if (nt == XPTR && one && Hdr(pm, val)->type == XPTR) NormalizeNested(pm, val);
  Normalize(pm, target);
  if (target != a) AssignName(pm, entry, target, table);
}

PrimResult Squad(PMR* pm, const PrimCall& call) {
  int io = GetIndexOrigin(pm);
  Held held{pm, {}};
  int32_t i = call.left, a = call.right;
  for (int32_t* r : {&i, &a})
    if (Hdr(pm, *r)->type == XVRA) {
      *r = GetAssociatedVariable(pm, *r, XVRA);
      held.refs.push_back(*r);
    }
  MEntry* hi = Hdr(pm, i);
  if (hi->rank > 1) SignalError(pm, MSG_RANK, 0);
  int64_t c = hi->nelm;
  int ra = Hdr(pm, a)->rank;
  std::vector<int32_t> axes;
  if (call.axisGiven) {
    int32_t k = call.axisRi;
    if (Hdr(pm, k)->nelm != c) SignalError(pm, MSG_LENGTH, 0);
    if (ra == 0 && c > 1) SignalError(pm, MSG_AXIS, 0);
    if (!ToInts(pm, k, axes)) SignalError(pm, MSG_AXIS, 0);
    if (ra == 0 && c == 1 && axes[0] != io) SignalError(pm, MSG_AXIS, 0);
  } else if (c != ra) {
    SignalError(pm, MSG_RANK, 0);
  }
  if (ra == 0 || c == 0) {
    RiTake(pm, a, nullptr);
    return PrimValue(a);
  }
  int ti = Hdr(pm, i)->type;
  if (ti == XC || ti == XCL) SignalError(pm, MSG_DOMAIN, 0);
  IndexList idx(size_t(ra), -1);
  for (int64_t k = 0; k < c; ++k) {
    int32_t item = ItemOf(pm, i, k);
    held.refs.push_back(item);
    size_t at = size_t(k);
    if (call.axisGiven) {
      int64_t p = int64_t(axes[size_t(k)]) - io;
      if (p < 0 || p >= ra || idx[size_t(p)] != -1) SignalError(pm, MSG_AXIS, 0);
      at = size_t(p);
    }
    idx[at] = item;
  }
  return PrimValue(IndexArray(pm, a, idx));
}

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  IndexArray.fn = indexArray;
  IndexAssign.fn = indexAssign;
  return true;
}();

}  // namespace kalo
