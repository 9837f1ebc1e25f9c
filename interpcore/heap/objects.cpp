// Object types, sizes and array constructors.
#include "objects.h"

#include <cmath>
#include <vector>

#include "../base/aplsignal.h"
#include "../base/pmr.h"
#include "../base/descslots.h"
#include "assocsvc.h"
#include "convert.h"
#include "descriptor.h"
#include "blockfit.h"
#include "heap.h"
#include "layout.h"
#include "refs.h"

namespace kalo {

// Codes 20 to 27 share one text. A code without a name gives null, which the caller must test for.
const char* TypeText(uint8_t t) {
  switch (t) {
    case XB: return "XB    BOOLEAN";
    case XI: return "XI    ZI4 BYTE INTEGER";
    case XF: return "XF    FLOATING POINT";
    case XMX: return "XMX   COMPLEX";
    case XC: return "XC    LITERAL";
    case XCL: return "XCL   LONG LITERAL";
    case XAPV: return "XAPV  ARITHMETIC PROGRESSION VECTOR";
    case XPTR: return "XPTR  POINTER LIST";
    case XD: return "XD    DIMENSION";
    case XD2: return "XD2   SIGNED DIMENSION";
    case XTWA: return "XTWA  TRANSIENT WORK AREA";
    case XVE: return "XVE   VALUE ERROR OBJECT";
    case XSE: return "XSE   SYNTAX ERROR OBJECT";
    case XERR: return "XERR  ERROR STACK ELEMENT";
    case XSYN: return "XSYN  SYNTAX STACK ELEMENT";
    case XXFN: return "XXFN  EXECUTING DEFINED FUNCTION";
    case XXQ: return "XXQ   EXECUTE, QUAD, QUAD EA";
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    case 27: return "XHDR  HEADER STACK ELEMENTS";
    case XLOC: return "XLOC  LIST OF LOCALS";
    case XLAB: return "XLAB  LIST OF LABELS";
    case XCDS: return "XCDS  CODESTRING";
    case XSPC: return "XSPC  SELECTIVE SPEC";
    case XDFS: return "XDFS  DEFINED FUNCTION";
    case XDFD: return "XDFD  DERIVED FUNCTION";
    case XFNA: return "XFNA  \u2395NA FUNCTION";
    case XOPM: return "XOPM  \u2395NA OPERATOR - MONADIC";
    case XOPD: return "XOPD  \u2395NA OPERATOR - DYADIC";
    case XVRA: return "XVRA  \u2395NA VARIABLE";
    case XUNR: return "XUNR  \u2395NA UNRESOLVED NAME";
    case XST: return "XST   SYMBOL TABLE";
    case XRT: return "XRT   REFERENCE TABLE";
    case XSTK: return "XSTK  EXECUTION STACK";
    default: return nullptr;
  }
}

// Gives the bytes of header, shape and data before rounding to 16: six integers in a matrix take
// 16 + 8 + 24 = 48. An empty nested array is charged 4 bytes for its prototype, and a progression
// takes 8 data bytes whatever its length. Counts and ranks out of range signal a limit error
// instead of returning.
int64_t ObjectSize(PMR* pm, int64_t n, int r, int type) {
  if (r > 64 || r < 0) SignalError(pm, MSG_SYSTEM_LIMIT, 8);
  auto lim = [&](int64_t max) {
    if (n > max || n < 0) SignalError(pm, MSG_SYSTEM_LIMIT, 9);
  };
  switch (type) {
    case XB: lim(0x7fffffff); return 16 + 4 * r + (n + 7) / 8;
    case XI:
    case XCL: lim(536870909 - r); return 16 + 4 * r + 4 * n;
    case XF: lim((2147483636 - 4 * int64_t(r)) / 8); return 16 + 4 * r + 8 * n;
    case XMX: lim((2147483636 - 4 * int64_t(r)) / 16); return 16 + 4 * r + 16 * n;
    case XC: lim(2147483636 - 4 * int64_t(r)); return 16 + 4 * r + n;
    case XAPV: return 16 + 4 * r + 8;
    case XPTR: lim(536870909 - r); return 16 + 4 * r + 4 * n + (n == 0 ? 4 : 0);
    case XFNA:
    case XOPM:
    case XOPD:
    case XVRA: return 212;
    default: SignalError(pm, MSG_SYSTEM_ERROR, 0);
  }
}

// Multiplies the dimensions from first up to but not including last; no dimensions give 1, the
// count of a scalar. A 0 anywhere wins over overflow: 65536 65536 0 gives 0, while 65536 65536
// signals the limit.
int32_t ShapeCount(PMR* pm, const int32_t* first, const int32_t* last) {
  int64_t p = 1;
  for (const int32_t* d = first; d < last; ++d) {
    if (*d == 0) return 0;
    p *= *d;
    if (p > 0x7fffffff || p < 0) {
      // A later 0 still makes the product 0.
      for (const int32_t* e = d + 1; e < last; ++e)
        if (*e == 0) return 0;
      SignalError(pm, MSG_SYSTEM_LIMIT, 9);
    }
  }
  return int32_t(p);
}

// Like ShapeCount but reports by return code: 0 with the product stored, 1 for a product over
// 2147483647, -1 for a negative dimension. The product is left unset for 1 and -1.
int DimensionProduct(PMR*, int count, const int32_t* dims, int32_t* product) {
  int64_t p = 1;
  bool over = false;
  for (int i = 0; i < count; ++i) {
    if (dims[i] < 0) return -1;
    if (dims[i] == 0) {
      // A negative dimension after the 0 still makes the shape invalid, so the rest is looked
      // through.
      for (int j = i + 1; j < count; ++j)
        if (dims[j] < 0) return -1;
      *product = 0;
      return 0;
    }
    // After an overflow the loop goes on without multiplying, because a later 0 or negative
    // dimension still changes the answer.
    if (!over) {
      p *= dims[i];
      if (p > 0x7fffffff) over = true;
    }
  }
  if (over) return 1;
  *product = int32_t(p);
  return 0;
}

// For Booleans this is the byte that holds the element; the caller must pick the bit. A
// progression has no stored elements, so every index leads to its start and increment.
int64_t ElementOffset(int type, int64_t i) {
  switch (type) {
    case XB: return i / 8;
    case XF: return 8 * i;
    case XMX: return 16 * i;
    case XC: return i;
    case XAPV: return 0;
    default: return 4 * i;
  }
}

// The kinds are a numbering apart from the object types. Partial bytes round up: nine elements of
// kind 16 take 2 bytes, five of kind 32 take 3. Kinds 128 to 130 add a fixed 1, 2 or 4 bytes to
// the elements, so three of kind 130 take 16. An unlisted kind gives 0, the same as having no
// elements.
int64_t ElementBytes(int kind, int64_t n) {
  if (kind >= 16 && kind <= 23) return (n + 7) / 8;
  switch (kind) {
    case 32:
    case 33: return (n + 1) / 2;
    case 48:
    case 64:
    case 176:
    case 170: return n;
    case 49:
    case 65:
    case 177: return 2 * n;
    case 50:
    case 66:
    case 178:
    case 80:
    case 164:
    case 171: return 4 * n;
    case 81:
    case 160: return 8 * n;
    case 161: return 16 * n;
    case 128: return 1 + n;
    case 129: return 2 + 2 * n;
    case 130: return 4 + 4 * n;
    case 163: return 8;
    default: return 0;
  }
}

// Finds the simplest type that holds elements of both arrays: XB with XF gives XF, XC with XCL
// gives XCL. Numbers with characters can only be kept nested, type 7. A progression counts as
// integers, even when paired with another.
int ResultTypeOfPair(PMR*, int a, int b) {
  static const uint8_t T[8][8] = {{0, 1, 2, 3, 7, 7, 1, 7}, {1, 1, 2, 3, 7, 7, 1, 7}, {2, 2, 2, 3, 7, 7, 2, 7},
                                  {3, 3, 3, 3, 7, 7, 3, 7}, {7, 7, 7, 7, 4, 5, 7, 7}, {7, 7, 7, 7, 5, 5, 7, 7},
                                  {1, 1, 2, 3, 7, 7, 1, 7}, {7, 7, 7, 7, 7, 7, 7, 7}};
  // The table covers types 0 to 7 only, so anything else is answered before it is indexed.
  if (a == XVRA || b == XVRA || a < 0 || b < 0 || a > 7 || b > 7) return 7;
  return T[b][a];
}

uint8_t* AllocArray(PMR* pm, int64_t n, int r, int type) {
  // Scalar Booleans and integers, the analyser's constants and most results, without the table;
  // a small block comes from the top with its header written whole.
  int64_t sz = n == 1 && r == 0 && type == XB ? 17 : n == 1 && r == 0 && type == XI ? 20 : ObjectSize(pm, n, r, type);
  uint8_t* b;
  if (SmallBlockFits(pm, sz)) {
    b = PlaceSmallBlock(pm, SmallBlockSize(sz), int32_t(n), uint8_t(type), uint8_t(r));
  } else {
    b = GETSPACE(pm, sz);
    if (!b) return nullptr;
    MEntry* h = Blk(b);
    h->nelm = int32_t(n);
    h->type = uint8_t(type);
    h->rank = uint8_t(r);
  }
  // Item slots must read as 0 until they are filled, so that a partly built array holds no stray
  // references. This clears the shape as well and so has to come before the dimension is stored.
  // Other types get no fill here, and for ranks above 1 the shape is left to the caller.
  if (type == XPTR) memset(b + 16, 0, size_t(sz - 16));
  if (r == 1) Blk(b)->dims()[0] = int32_t(n);
  return b;
}

// The block's present type decides the new size. Count and rank are changed only once SHORTEN has
// succeeded. No elements are moved here, so a rank different from the old one shifts where data()
// begins, and above rank 1 the caller sets the shape.
uint8_t* ShortenArray(PMR* pm, int32_t ri, int64_t n, int r) {
  uint8_t* b = RiAddr(pm, ri);
  int64_t sz = ObjectSize(pm, n, r, Blk(b)->type);
  b = SHORTEN(pm, ri, uint32_t(sz));
  if (!b) return nullptr;
  Blk(b)->nelm = int32_t(n);
  Blk(b)->rank = uint8_t(r);
  if (r == 1) Blk(b)->dims()[0] = int32_t(n);
  return b;
}

// Makes a copy under a new ri, or returns 0 when there is no space. The copy is one level deep: a
// nested array shares its items with the original.
int32_t FetchValue(PMR* pm, int32_t ri) {
  uint8_t* b = RiAddr(pm, ri);
  if (Blk(b)->type == XVRA) return GetAssociatedVariable(pm, ri, XVRA);
  uint32_t sz = Blk(b)->size;
  // The former setting is put back rather than cleared, so a caller that had already set it keeps
  // it.
  bool q = pm->heap.quietalloc;
  pm->heap.quietalloc = true;
  uint8_t* nb = GETSPACE(pm, sz);
  pm->heap.quietalloc = q;
  if (!nb) return 0;
  // The allocation may have moved the source, hence the second lookup. Copying from byte 8 keeps
  // the new block's owner and size.
  b = RiAddr(pm, ri);
  memcpy(nb + 8, b + 8, sz - 8);
  if (Blk(nb)->type == XPTR) {
    int32_t* it = reinterpret_cast<int32_t*>(Blk(nb)->data());
    // Each shared item gains a reference for the copy, including the prototype of an empty array;
    // without it, freeing either array would release items the other still uses.
    for (int32_t i = 0, n = std::max(Blk(nb)->nelm, 1); i < n; ++i)
      if (it[i] > 0) RiTake(pm, it[i], nullptr);
  }
  return Owner(nb);
}

// Fills the simple data of a fresh block of type t with a value (0 or blank for prototypes).
static void fillSimple(uint8_t* b, int t, double v) {
  MEntry* h = Blk(b);
  uint8_t* d = h->data();
  int64_t n = h->nelm;
  switch (t) {
    // Whole bytes are filled, so for a nonzero value the spare bits of the last byte are set too.
    case XB: memset(d, v != 0 ? 0xff : 0, size_t((n + 7) / 8)); break;
    case XI:
      for (int64_t i = 0; i < n; ++i) reinterpret_cast<int32_t*>(d)[i] = int32_t(v);
      break;
    case XF:
      for (int64_t i = 0; i < n; ++i) memcpy(d + 8 * i, &v, 8);
      break;
    case XMX:
      for (int64_t i = 0; i < n; ++i) {
        double z[2] = {v, 0};
        memcpy(d + 16 * i, z, 16);
      }
      break;
    case XC: memset(d, int(v), size_t(n)); break;
    case XCL:
      for (int64_t i = 0; i < n; ++i) reinterpret_cast<int32_t*>(d)[i] = int32_t(v);
      break;
    default: break;
  }
}

// Copies a block's structure (shape, type and nesting) with simple data replaced. With proto the
// fill is each part's own (0 or blank) and empty arrays are shared; otherwise every simple part
// gets the type t and value v. Works with an explicit stack so deep nesting does not recurse.
static int32_t rebuild(PMR* pm, int32_t ri, bool proto, int t, double v) {
  // Frames hold reference indexes and not addresses, since every allocation may move blocks. The
  // field i is the next item to copy and n the number of slots, at least 1 so that an empty
  // array's prototype is covered.
  struct Frame {
    int32_t src, dst;
    int32_t i, n;
  };
  auto makeSimple = [&](int32_t src) -> int32_t {
    uint8_t* b = RiAddr(pm, src);
    int type = Blk(b)->type, rank = Blk(b)->rank;
    int64_t n = Blk(b)->nelm;
    int nt = type;
    if (!proto) nt = t;
    else if (type == XAPV) nt = XI;
    uint8_t* nb = AllocArray(pm, n, rank, nt);
    b = RiAddr(pm, src);
    memcpy(Blk(nb)->dims(), Blk(b)->dims(), 4 * size_t(rank));
    double fv = proto ? ((nt == XC || nt == XCL) ? 32.0 : 0.0) : v;
    fillSimple(nb, nt, fv);
    return Owner(nb);
  };
  auto startNested = [&](int32_t src) -> int32_t {
    uint8_t* b = RiAddr(pm, src);
    int rank = Blk(b)->rank;
    int64_t n = Blk(b)->nelm;
    uint8_t* nb = AllocArray(pm, n, rank, XPTR);
    b = RiAddr(pm, src);
    memcpy(Blk(nb)->dims(), Blk(b)->dims(), 4 * size_t(rank));
    return Owner(nb);
  };
  uint8_t* b0 = RiAddr(pm, ri);
  if (Blk(b0)->type != XPTR) return makeSimple(ri);
  std::vector<Frame> st;
  int32_t top = startNested(ri);
  // Only the outermost array is registered: each part made below is stored in its parent at once
  // and so hangs from it.
  int slot = RegisterTemp(pm, top);
  st.push_back({ri, top, 0, std::max(Blk(RiAddr(pm, ri))->nelm, 1)});
  while (!st.empty()) {
    Frame& f = st.back();
    if (f.i == f.n) {
      st.pop_back();
      continue;
    }
    int32_t item = reinterpret_cast<int32_t*>(Blk(RiAddr(pm, f.src))->data())[f.i];
    int32_t made;
    bool descend = false;
    if (item <= 0) {
      made = 0;
    } else if (proto && Blk(RiAddr(pm, item))->nelm == 0) {
      // An empty array serves as its own prototype, so it is shared with one more reference
      // instead of being copied.
      RiTake(pm, item, nullptr);
      made = item;
    } else if (Blk(RiAddr(pm, item))->type == XPTR) {
      // At most 180 levels may be open. The temporary slot is given up before the partial copy is
      // dropped, so it does not go on naming a released ri; the unfilled slots are still 0.
      if (st.size() >= 180) {
        ReleaseTempSlot(pm, slot);
        RiDrop(pm, top);
        SignalError(pm, MSG_SYSTEM_LIMIT, 10);
      }
      made = startNested(item);
      descend = true;
    } else {
      made = makeSimple(item);
    }
    reinterpret_cast<int32_t*>(Blk(RiAddr(pm, f.dst))->data())[f.i] = made;
    // Advancing comes before the push, which may reallocate the stack and invalidate f.
    ++f.i;
    if (descend) st.push_back({item, made, 0, std::max(Blk(RiAddr(pm, item))->nelm, 1)});
  }
  ReleaseTempSlot(pm, slot);
  return top;
}

// The caller gets a reference of its own in both cases: one more on the same ri for an empty
// array, or a new array with numbers turned to 0 and characters to blanks.
int32_t MakePrototype(PMR* pm, int32_t ri) {
  if (Blk(RiAddr(pm, ri))->nelm == 0) {
    RiTake(pm, ri, nullptr);
    return ri;
  }
  return rebuild(pm, ri, true, 0, 0);
}

// Gives the address of the new block, not its ri, so it holds only until the next allocation. The
// type must be one fillSimple knows, otherwise the data stays unfilled.
uint8_t* FillLike(PMR* pm, int32_t ri, int type, double value) {
  return RiAddr(pm, rebuild(pm, ri, false, type, value));
}

// Converts one element, counted from 0, into out; returns 0 on success and 255 on failure. The
// index is not checked against the element count, so the caller must keep it in range. For
// Booleans, index 10 is byte 1 shifted right by 5.
int FetchItem(PMR* pm, int32_t ri, int64_t index, int target, void* out) {
  uint8_t* b = RiAddr(pm, ri);
  int type = Blk(b)->type;
  uint8_t* d = Blk(b)->data();
  if (type == XB && index % 8 != 0) {
    // A bit inside a byte: through an integer, as the conversions take whole bytes only.
    int32_t bit = (d[index / 8] >> (7 - index % 8)) & 1;
    return ConvertElements(target, out, 1, XI, &bit, pm) == 0 ? 0 : 255;
  }
  if (type == XAPV) {
    // The element is computed in 64 bits, as the product may pass the 32-bit range: start 3 and
    // increment 2 give 11 at index 4. A value outside that range returns 255.
    int64_t v = int64_t(*W32(d, 0)) + index * *W32(d, 4);
    if (v < INT32_MIN || v > INT32_MAX) return 255;
    int32_t iv = int32_t(v);
    return ConvertElements(target, out, 1, XI, &iv, pm) == 0 ? 0 : 255;
  }
  return ConvertElements(target, out, 1, type, d + ElementOffset(type, index), pm) == 0 ? 0 : 255;
}

// Fills d from the object named by d->ri, which the caller sets beforehand. An ri outside the
// table or with a count of 0 is unused and signals a system error before its block is touched.
void Describe(Descriptor* d, PMR* pm) {
  if (d->ri <= 0 || d->ri >= pm->heap.AREFS || RiEnt(pm, d->ri)->count == 0) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  uint8_t* b = RiAddr(pm, d->ri);
  MEntry* h = Blk(b);
  d->type = h->type;
  d->rank = h->rank;
  d->nelm = h->nelm;
  d->runidx = 0;
  d->hdrsize = 16 + 4 * h->rank;
  d->stacksize = 32;
  if (h->type == XVRA) {
    if (h->rank == 1) d->dims[0] = h->nelm;
    else if (h->rank > 1) {
      // The shape of an associated variable is not read from its block: above rank 1 it is fetched
      // as a separate array, copied and dropped. When the fetch yields no array, d->dims keeps
      // what it had.
      int32_t s = AssociatedArrayOperation(pm, d->ri, 2, 0, 0);
      if (s > 0) {
        uint8_t* sb = RiAddr(pm, s);
        memcpy(d->dims, Blk(sb)->data(), 4 * size_t(std::min<int>(h->rank, 64)));
        RiDrop(pm, s);
      }
    }
    return;
  }
  // Types above 9 do not have a shape copied, so d->dims keeps its earlier contents for them.
  if (h->type <= 9) memcpy(d->dims, h->dims(), 4 * size_t(h->rank));
}

void DescribeRi(PMR* pm, Descriptor* d, int32_t ri) {
  if (ri == -1) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  d->ri = ri;
  Describe(d, pm);
}

void DescribeObject(PMR* pm, Descriptor* d, int32_t ri) {
  uint8_t* b = ObjectByRI(pm, ri);
  if (!b) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  MEntry* h = Blk(b);
  // A code string is described in pm->desc->result whatever descriptor was passed, so the caller
  // must look for it there.
  if (h->type == XCDS) d = pm->desc->result;
  d->ri = ri;
  d->nelm = h->nelm;
  d->rank = h->rank;
  d->type = h->type;
  int64_t n = h->nelm, bytes;
  switch (h->type) {
    case XFNA:
    case XOPM:
    case XOPD:
    case XVRA:
    // This is the 212 bytes ObjectSize gives for the associated names, less the 14 header bytes
    // before the flags.
    case XUNR: bytes = 198; break;
    case XDFS: bytes = 4 * n + 56; break;
    case XDFD: bytes = 14; break;
    case XCDS: bytes = n + 2; break;
    case XLOC: bytes = 4 * n + 2; break;
    default: bytes = 8 * n + 2; break;
  }
  constexpr size_t from = offsetof(Descriptor, flag);
  // The copy is held to the end of the block and to the room left in the descriptor, whichever is
  // less. A code string of 30 bytes asks for 32, and its block of 48 allows 34, so the block does
  // not cut it short.
  bytes = std::min(std::min(bytes, int64_t(h->size) - kObjImageAt), int64_t(sizeof(Descriptor) - from));
  memcpy(reinterpret_cast<uint8_t*>(d) + from, b + kObjImageAt, size_t(bytes));
}

}  // namespace kalo
