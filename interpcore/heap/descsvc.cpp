// Descriptor services of the primitives: describing the arguments of a call, copying and
// repeating runs of elements between described objects, placing results (with the prototype of
// an empty one), and importing array images that a partner left inside a workspace object.
#include <algorithm>
#include <vector>

#include "../base/aplsignal.h"
#include "../base/pmr.h"
#include "../base/descslots.h"
#include "arrayview.h"
#include "assocsvc.h"
#include "convert.h"
#include "descriptor.h"
#include "heap.h"
#include "layout.h"
#include "objects.h"
#include "refs.h"
#include "stackelem.h"

namespace kalo {

namespace {

constexpr int kMaxNesting = 180;

// Bytes per element of an array type whose elements lie whole bytes apart (not boolean).
int elementBytes(int type) {
  switch (type) {
    case XF: return 8;
    case XMX: return 16;
    case XC: return 1;
    case XI:
    case XCL:
    case XPTR: return 4;
    default: return 0;
  }
}

void describeArgument(PMR* pm, Descriptor* d, int32_t ri, uint8_t mark) {
  if (ri <= 0) SignalError(pm, MSG_VALUE, 1);
  if (mark == 0) SignalError(pm, MSG_SYNTAX, 1);
  DescribeRi(pm, d, ri);
}

// The first element of an object at element i as a bit (booleans only).
void setBit(uint8_t* data, int64_t i, int v) {
  uint8_t m = uint8_t(0x80 >> (i % 8));
  if (v) data[i / 8] |= m;
  else data[i / 8] &= uint8_t(~m);
}

// Copies the first of n elements of es bytes at run over the others, doubling the filled part.
void doubleRun(uint8_t* run, int es, int64_t n) {
  for (int64_t done = 1; done < n;) {
    int64_t k = std::min(done, n - done);
    memcpy(run + es * done, run, size_t(es * k));
    done += k;
  }
}

// Repeats the element at index `at` of a run of n elements starting there, by doubling the part
// already filled. Boolean runs complete their partial byte first and then fill whole bytes.
void replicateInPlace(PMR* pm, int32_t ri, int64_t at, int64_t n) {
  if (n <= 1) return;
  uint8_t* b = RiAddr(pm, ri);
  int type = Blk(b)->type;
  uint8_t* d = Blk(b)->data();
  if (type == XB) {
    int v = BitAt(d, at);
    int64_t i = at + 1, end = at + n;
    for (; i < end && i % 8 != 0; ++i) setBit(d, i, v);
    int64_t whole = (end - i) / 8;
    memset(d + i / 8, v ? 0xFF : 0x00, size_t(whole));
    for (i += 8 * whole; i < end; ++i) setBit(d, i, v);
    return;
  }
  int es = elementBytes(type);
  if (es == 0) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  uint8_t* run = d + es * at;
  doubleRun(run, es, n);
  if (type == XPTR) {
    // Every copy of the item is one more reference to it.
    int32_t item;
    memcpy(&item, run, 4);
    if (item > 0)
      for (int64_t i = 1; i < n; ++i) RiTake(pm, item, nullptr);
  }
}

// Element i of an array as an item of a nested array: the item itself when the array is
// nested, otherwise a new scalar of the element's type (a progression's as an integer).
int32_t scalarItem(PMR* pm, int32_t ri, int64_t i) {
  uint8_t* b = RiAddr(pm, ri);
  int type = Blk(b)->type;
  if (type == XPTR) {
    int32_t item;
    memcpy(&item, Blk(b)->data() + 4 * i, 4);
    if (item > 0) RiTake(pm, item, nullptr);
    return item;
  }
  int st = type == XAPV ? int(XI) : type;
  uint8_t* s = AllocArray(pm, 1, 0, st);
  b = RiAddr(pm, ri);
  uint8_t* d = Blk(b)->data();
  if (type == XB) {
    Blk(s)->data()[0] = BitAt(d, i) ? 0x80 : 0;
  } else if (type == XAPV) {
    int32_t a, inc;
    memcpy(&a, d, 4);
    memcpy(&inc, d + 4, 4);
    int32_t v = int32_t(a + int64_t(inc) * i);
    memcpy(Blk(s)->data(), &v, 4);
  } else {
    int es = elementBytes(type);
    if (es == 0) SignalError(pm, MSG_SYSTEM_ERROR, 0);
    memcpy(Blk(s)->data(), d + es * i, size_t(es));
  }
  return Owner(s);
}

// One fill element: a one-byte blank for characters, an integer 0 for anything else.
int32_t fillScalar(PMR* pm, int type) {
  if (type == XC || type == XCL) {
    uint8_t* b = AllocArray(pm, 1, 0, XC);
    Blk(b)->data()[0] = ' ';
    return Owner(b);
  }
  return Owner(MakeIntegerScalar(pm, 0));
}

// The prototype of an argument reduced along its first items: each nested level a nested
// scalar, the simple part at the bottom one fill element.
int32_t firstItemPrototype(PMR* pm, int32_t ri) {
  std::vector<int32_t> chain;  // nested levels from the argument's first item down
  int32_t at = ri;
  uint8_t* b = ObjectByRI(pm, at);
  if (!b) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  if (Blk(b)->type == XPTR) {
    memcpy(&at, Blk(b)->data(), 4);
    for (;;) {
      b = ObjectByRI(pm, at);
      if (!b) SignalError(pm, MSG_SYSTEM_ERROR, 0);
      if (Blk(b)->type != XPTR) break;
      if (int(chain.size()) >= kMaxNesting) SignalError(pm, MSG_SYSTEM_LIMIT, 10);
      chain.push_back(at);
      memcpy(&at, Blk(b)->data(), 4);
    }
  }
  int32_t made = fillScalar(pm, Blk(RiAddr(pm, at))->type);
  for (size_t k = 0; k < chain.size(); ++k) {
    int slot = RegisterTemp(pm, made);
    uint8_t* nb = AllocArray(pm, 1, 0, XPTR);
    ReleaseTempSlot(pm, slot);
    memcpy(Blk(nb)->data(), &made, 4);  // the new level owns the reference
    made = Owner(nb);
  }
  return made;
}

}  // namespace

void DescribeRight(PMR* pm, int valence, int32_t left, uint8_t leftMark, int32_t right, uint8_t rightMark) {
  if (valence != 1) describeArgument(pm, pm->desc->left, left, leftMark);
  describeArgument(pm, pm->desc->right, right, rightMark);
  if (pm->heap.AREFP > pm->heap.AREFS - 5) EXPANDRI(pm);
  pm->desc->result->ri = pm->heap.AREFP;
  pm->desc->result->runidx = 0;
}

void DescribeFirstItem(PMR* pm, Descriptor* d) {
  uint8_t* b = ObjectByRI(pm, d->ri);
  if (!b || Blk(b)->type != XPTR) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  int32_t item;
  memcpy(&item, Blk(b)->data(), 4);
  memcpy(d->data, &item, 4);
  d->runidx = 1;
  PushResult(pm, d);  // the array stays on the stack while its item is worked on
  DescribeRi(pm, d, item);
}

void CopyItems(PMR* pm, Descriptor* from, Descriptor* to, int64_t n) {
  if (n <= 0) return;
  uint8_t* fb = ObjectByRI(pm, from->ri);
  uint8_t* tb = ObjectByRI(pm, to->ri);
  if (!fb || !tb || from->runidx < 0 || to->runidx < 0) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  int ft = Blk(fb)->type, tt = Blk(tb)->type;
  if (ft == XVRA || tt == XVRA) {
    // Each item goes through the processor of the associated variable.
    for (int64_t i = 0; i < n; ++i) {
      int32_t item = 0;
      if (ft == XVRA) item = AssociatedArrayOperation(pm, from->ri, 4, from->runidx, 0);
      else item = scalarItem(pm, from->ri, from->runidx);
      if (tt == XVRA) {
        AssociatedArrayOperation(pm, to->ri, 5, to->runidx, item);
        if (item > 0) RiDrop(pm, item);
      } else {
        // Store the fetched item like any nested source element.
        uint8_t* t = RiAddr(pm, to->ri);
        if (Blk(t)->type == XPTR) {
          int32_t* slot = reinterpret_cast<int32_t*>(Blk(t)->data()) + to->runidx;
          if (*slot > 0) RiDrop(pm, *slot);
          slot = reinterpret_cast<int32_t*>(Blk(RiAddr(pm, to->ri))->data()) + to->runidx;
          *slot = item;
        } else {
          DescribeRi(pm, pm->desc->work, item);
          pm->desc->work->type = uint8_t(Blk(t)->type);
          ConvertType(pm, pm->desc->work, 1);
          RiDrop(pm, item);
          Descriptor* w = pm->desc->work;
          w->ri = to->ri;
          w->runidx = to->runidx;
          ConvertData(pm, w, 1);
        }
      }
      ++from->runidx;
      ++to->runidx;
    }
    return;
  }
  if (ft == XPTR && tt == XPTR) {
    // Items are shared, not copied.
    int32_t* src = reinterpret_cast<int32_t*>(Blk(fb)->data()) + from->runidx;
    int32_t* dst = reinterpret_cast<int32_t*>(Blk(tb)->data()) + to->runidx;
    for (int64_t i = 0; i < n; ++i) {
      if (dst[i] > 0 && dst[i] != src[i]) RiDrop(pm, dst[i]);
      src = reinterpret_cast<int32_t*>(Blk(RiAddr(pm, from->ri))->data()) + from->runidx;
      dst = reinterpret_cast<int32_t*>(Blk(RiAddr(pm, to->ri))->data()) + to->runidx;
      if (dst[i] != src[i]) {
        if (src[i] > 0) RiTake(pm, src[i], nullptr);
        dst[i] = src[i];
      }
    }
    from->runidx += int32_t(n);
    to->runidx += int32_t(n);
    return;
  }
  ConvertMove(pm, from, to, n);
}

void ReplicateFirst(int64_t n, Descriptor* d, PMR* pm, Descriptor* other, bool fetch) {
  if (n <= 0) return;
  if (!ObjectByRI(pm, d->ri) || d->runidx < 0) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  int32_t at = d->runidx;
  if (fetch) {
    if (!other) SignalError(pm, MSG_SYSTEM_ERROR, 0);
    CopyItems(pm, other, d, 1);
  }
  d->runidx = at;
  replicateInPlace(pm, d->ri, at, n);
  d->runidx = int32_t(at + n);
}

void ReplicateScalar(PMR* pm, Descriptor* source, Descriptor* target, int64_t n) {
  ReplicateFirst(n, target, pm, source, true);
}

void ReplicateData(PMR* pm, Descriptor* d, int64_t n) {
  if (n <= 0) return;
  int32_t at = d->runidx;
  int type = d->type;
  int64_t bytes = type == XB ? (n + 7) / 8 : elementBytes(type) * n;
  if (bytes <= 0 || bytes > int64_t(sizeof d->data)) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  uint8_t* b = ObjectByRI(pm, d->ri);
  if (!b) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  if (type == XB && Blk(b)->type == XB) {
    // A boolean fetched alone is kept as whole bytes of its bit.
    int v = BitAt(Blk(b)->data(), at);
    memset(d->data, v ? 0xFF : 0x00, size_t(bytes));
    return;
  }
  ConvertType(pm, d, 1);
  d->runidx = at;
  if (type == XB) {
    memset(d->data, (d->data[0] & 0x80) ? 0xFF : 0x00, size_t(bytes));
    return;
  }
  doubleRun(d->data, elementBytes(type), n);
}

int32_t ResultPrepare(PMR* pm, Descriptor* rd, int valence) {
  if (pm->heap.AREFP > pm->heap.AREFS - 5) EXPANDRI(pm);
  if (rd->ri <= 0 || rd->ri >= pm->heap.AREFS || RiEnt(pm, rd->ri)->count == 0) rd->ri = pm->heap.AREFP;
  if (rd->nelm != 0 || rd->type > XPTR) {
    if (GET(pm, rd, rd->ri) == 1 && rd->ri == 0) return 0;
    return rd->ri;
  }
  if (rd->type == XPTR) {
    bool left = valence == 2 && pm->desc->left->ri > 0 && pm->desc->left->type == XPTR;
    return ResultNested(pm, left ? pm->desc->left : pm->desc->right, rd);
  }
  // An empty simple result keeps one fill element inline.
  bool chars = rd->type == XC || rd->type == XCL;
  rd->type = chars ? XC : XB;
  memset(rd->data, 0, 16);
  rd->data[0] = chars ? ' ' : 0;
  rd->runidx = -1;
  if (GET(pm, rd, rd->ri) == 1 && rd->ri == 0) return 0;
  return rd->ri;
}

int32_t ResultNested(PMR* pm, Descriptor* arg, Descriptor* rd) {
  int32_t proto = firstItemPrototype(pm, arg->ri);
  int slot = RegisterTemp(pm, proto);
  if (pm->heap.AREFP > pm->heap.AREFS - 5) EXPANDRI(pm);
  rd->ri = pm->heap.AREFP;
  rd->type = XPTR;
  rd->nelm = 0;
  rd->runidx = 0;
  GET(pm, rd, rd->ri);
  ReleaseTempSlot(pm, slot);
  memcpy(Blk(RiAddr(pm, rd->ri))->data(), &proto, 4);  // the result owns the prototype
  return rd->ri;
}

int32_t ResultJoin(PMR* pm, Descriptor* arg, Descriptor* rd) {
  int32_t proto = firstItemPrototype(pm, arg->ri);
  uint8_t* b = rd ? ObjectByRI(pm, rd->ri) : nullptr;
  if (b && Blk(b)->type == XPTR && Blk(b)->nelm == 0) {
    int32_t old;
    memcpy(&old, Blk(b)->data(), 4);
    RiTake(pm, proto, nullptr);
    memcpy(Blk(b)->data(), &proto, 4);
    if (old > 0) RiDrop(pm, old);
  }
  return proto;
}

namespace {

// Checks a host-form item that lies inside a container block, and returns its header.
const uint8_t* cdrItem(PMR* pm, int32_t container, int64_t off, const uint8_t* direct) {
  if (container <= 0) return direct;
  uint8_t* c = ObjectByRI(pm, container);
  if (!c || off < 16 || off + 16 > int64_t(Blk(c)->size)) SignalError(pm, MSG_DOMAIN, 0);
  return c + off;
}

int32_t duplicate(PMR* pm, const uint8_t* direct, int32_t container, int64_t off, int depth, bool reg) {
  if (depth > kMaxNesting) SignalError(pm, MSG_SYSTEM_LIMIT, 10);
  const uint8_t* it = cdrItem(pm, container, off, direct);
  int32_t n;
  memcpy(&n, it + 8, 4);
  int type = it[12], rank = it[13];
  if (type > XPTR || rank > 64 || n < 0) SignalError(pm, MSG_DOMAIN, 0);
  int64_t size = ObjectSize(pm, n, rank, type);
  if (container > 0 && off + size > int64_t(Blk(RiAddr(pm, container))->size)) SignalError(pm, MSG_DOMAIN, 0);
  uint8_t* nb = GETSPACE(pm, size);
  if (!nb) return 0;
  int32_t r = Owner(nb);
  if (reg) pm->heap.temps[0] = r;
  it = cdrItem(pm, container, off, direct);
  memcpy(nb + 8, it + 8, size_t(size - 8));
  if (type == XPTR) {
    int64_t items = std::max<int32_t>(n, 1);
    std::vector<uint32_t> offs(static_cast<size_t>(items));
    memcpy(offs.data(), Blk(nb)->data(), size_t(4 * items));
    memset(Blk(nb)->data(), 0, size_t(4 * items));  // a failure part way releases only what is copied
    for (int64_t i = 0; i < items; ++i) {
      int32_t sub;
      if (container > 0) sub = duplicate(pm, nullptr, container, off + offs[size_t(i)], depth + 1, false);
      else sub = duplicate(pm, direct + offs[size_t(i)], 0, 0, depth + 1, false);
      if (sub == 0) {
        if (reg) pm->heap.temps[0] = 0;
        RiDrop(pm, r);
        return 0;
      }
      memcpy(Blk(RiAddr(pm, r))->data() + 4 * i, &sub, 4);
    }
  }
  if (reg) pm->heap.temps[0] = 0;
  return r;
}

}  // namespace

int32_t DuplicateBlock(PMR* pm, bool reg, const uint8_t* item, int32_t container, int64_t offset) {
  return duplicate(pm, item, container, offset, 0, reg);
}

}  // namespace kalo
