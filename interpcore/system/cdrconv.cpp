// CDR items into and out of the workspace. A workspace array and a host-form CDR item share one
// header layout, so each item crosses with one copy; only the word 0 (owner ri / marker), the size
// word of a nested item and the nested slots (ri's / byte offsets) differ. Incoming items are
// checked with 64-bit arithmetic against the bytes the caller gave before anything is copied.
#include "cdrconv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <kalo/cdr.h>

#include "../base/aplsignal.h"
#include "../base/pmr.h"
#include "../heap/heap.h"
#include "../heap/objects.h"
#include "../heap/layout.h"
#include "../heap/refs.h"

namespace kalo {

namespace {

// Deepest nesting accepted from outside: the interpreter's own limit on nested arrays.
constexpr int kCdrDepth = 180;

// Copies the bytes out because nothing here requires an item, or a sub-item at its offset, to
// start on a four-byte boundary.
uint32_t rd32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// A block in quiet mode: null instead of WS FULL.
uint8_t* quietSpace(PMR* pm, int64_t n) {
  // A block has a 16-byte header, so smaller requests are refused, as are those past the workspace
  // maximum, before the allocator is asked.
  if (n < 16 || n > 0x7ffffff0 || n > int64_t(pm->heap.wsmax)) return nullptr;
  bool was = pm->heap.quietalloc;
  pm->heap.quietalloc = true;
  uint8_t* b = GETSPACE(pm, n);
  pm->heap.quietalloc = was;
  return b;
}

// Each level of validate fills its own, so a refused sub-item is dumped as itself and not as the
// outermost item.
struct Reporter {
  PMR* pm;
  bool quiet;
  const uint8_t* item;  // the item being reported
  uint64_t avail;       // its readable bytes
};

void dumpItem(const uint8_t* item, uint64_t avail) {
  // The size word comes from outside, so it is capped before rounding and then cut to the whole
  // rows that are readable: a size word of 100 with 200 bytes available shows 112 bytes, seven
  // rows.
  uint64_t size =
      std::min<uint64_t>(round16(rd32(item + 4) > 0xfffffff0u ? 0xfffffff0u : rd32(item + 4)), avail & ~uint64_t(15));
  if (size < 16) size = std::min<uint64_t>(16, avail);
  auto line = [&](uint64_t off, int width) {
    printf("%*llX", width, static_cast<unsigned long long>(off));
    for (uint64_t w = off; w < off + 16 && w + 4 <= avail; w += 4) printf("  %08X", rd32(item + w));
    printf("\n");
  };
  // Up to 20 rows are shown whole. Beyond that come the first 17 and the last two, so 336 bytes
  // leave out the rows at offsets 272 and 288.
  if (size <= 320) {
    printf("                        nb       nelm     typ/rank\n");
    for (uint64_t o = 0; o < size; o += 16) line(o, 8);
  } else {
    printf("                   nb       nelm     typ/rank\n");
    for (uint64_t o = 0; o < 272; o += 16) line(o, 3);
    printf("   ...\n");
    for (uint64_t o = size - 32; o < size; o += 16) line(o, 3);
  }
}

// Reports a refused item: the field, its value, an extra line, and the item.
int32_t invalid(const Reporter& r, const char* field, int64_t value, const char* extra = nullptr, int64_t x = 0,
                bool dump = true) {
  // The result is the same in both modes; quiet drops only the text.
  if (r.quiet) return -1;
  printf(">>Invalid incoming CDR, incorrect %s = %llX (hex)\n", field,
         static_cast<unsigned long long>(uint32_t(value)));
  if (extra) {
    printf(extra, static_cast<int>(x));
    printf("\n");
  }
  if (dump) dumpItem(r.item, r.avail);
  fflush(stdout);
  return -1;
}

// Called as the recursion unwinds, so each enclosing item adds its own lines. Only the header,
// axes and slots up to the refused one are shown: rank 1 and index 2 give 16 + 4 + 12 = 32 bytes,
// two rows.
void withinOuter(const Reporter& r, uint64_t item, int32_t rank) {
  if (r.quiet) return;
  printf(">>Above CDR is nested item %d within:\n", int(item + 1));
  uint64_t upto = std::min<uint64_t>(16 + 4 * uint64_t(rank) + 4 * (item + 1), r.avail);
  printf("                        nb       nelm     typ/rank\n");
  for (uint64_t o = 0; o < upto; o += 16) {
    printf("%8llX", static_cast<unsigned long long>(o));
    for (uint64_t w = o; w < o + 16 && w + 4 <= upto; w += 4) printf("  %08X", rd32(r.item + w));
    printf("\n");
  }
  fflush(stdout);
}

// Checks the header, then the extent, then copies the item and descends into its slots. The parent
// is made before its sub-items, so one drop of the parent's ri undoes a failure at any slot.
int32_t validate(PMR* pm, const uint8_t* item, uint64_t avail, int depth, bool quiet) {
  Reporter rep{pm, quiet, item, avail};
  if (avail < 16) return invalid(rep, "nb", int64_t(avail), ">> Not large enough to include %d data items", 0);
  uint64_t size = rd32(item + 4);
  int32_t nelm = int32_t(rd32(item + 8));
  int type = item[12], rank = item[13];
  if (rank > CDR_MAX_RANK) return invalid(rep, "rank", rank);
  uint64_t head = 16 + 4 * uint64_t(rank);
  // Must come before the axis words are read, since the rank alone decides how far they reach.
  if (head > avail || head > size)
    return invalid(rep, "nb", int64_t(size), ">> Not large enough to include %d data items", nelm);
  int64_t product = 1;
  for (int i = 0; i < rank; ++i) {
    // A negative axis leaves the product at -1, which no accepted count equals. A zero axis still
    // counts after the hold: axes 2^30, 2^30, 0 go to 2^30, 2^40, 0 and match a count of 0. With
    // rank 0 the product stays 1, so a scalar must have count 1.
    int64_t d = int32_t(rd32(item + 16 + 4 * i));
    if (d < 0) product = -1;
    // Held at 2^40, beyond any count, so the product never overflows.
    if (product >= 0) product = d != 0 && product > (int64_t(1) << 40) / d ? int64_t(1) << 40 : product * d;
  }
  if (nelm < 0 || product != nelm)
    return invalid(rep, "nelm", nelm, ">> Does not agree with dim value product=%d", product);
  int64_t data = CdrDataBytes(type, nelm);
  if (data < 0) return invalid(rep, "type", type);
  uint64_t need = head + uint64_t(data);
  if (need > size || size > avail) {
    if (type == XPTR)
      return invalid(rep, "nb", int64_t(size), ">> Not large enough for position+size of last item CDR");
    return invalid(rep, "nb", int64_t(size), ">> Not large enough to include %d data items", nelm);
  }
  // The outermost item has depth 0, so one at depth 180 still passes.
  if (depth > kCdrDepth) return invalid(rep, "offset to sub-CDR", 0, ">> Nested deeper than %d levels", kCdrDepth);
  // Only the item's own header, axes and data or slots get space; the size word of a nested item
  // also spans its sub-items, which get blocks of their own.
  uint8_t* nb = quietSpace(pm, int64_t(need));
  if (!nb) return 0;
  int32_t ri = Owner(nb);
  uint64_t block = Blk(nb)->size;
  // The first two words stay as the allocator set them, and the copy never reads past the item. A
  // block of 48 and an item of 36 copy 28 bytes and clear the last 12.
  uint64_t take = std::min<uint64_t>(block, size) - 8;
  memcpy(nb + 8, item + 8, take);
  if (take + 8 < block) memset(nb + 8 + take, 0, block - 8 - take);
  // The two bytes after the rank are the workspace's own flags; an item from outside sets none.
  Blk(nb)->flag1 = Blk(nb)->flag2 = 0;
  if (type != XPTR) return ri;

  // An empty nested array still has one slot, so one sub-item must be present.
  uint64_t items = uint64_t(std::max<int32_t>(nelm, 1));
  memset(nb + head, 0, 4 * items);  // a failure part way releases only the items made
  // Looking at the last sub-item first refuses a truncated item before any sub-item is copied.
  uint64_t lastoff = rd32(item + head + 4 * (items - 1));
  if (lastoff + 16 > size || lastoff + rd32(item + lastoff + 4) > size) {
    RiDrop(pm, ri);
    return invalid(rep, "nb", int64_t(size), ">> Not large enough for position+size of last item CDR");
  }
  // Sub-items must follow the slots and one another in slot order without overlap, though gaps are
  // allowed. With rank 1 and two slots the first may start at 28 or later; if it starts at 32 and
  // is 32 long, the next starts at 64 or later.
  uint64_t end = need;
  for (uint64_t i = 0; i < items; ++i) {
    uint64_t off = rd32(item + head + 4 * i);
    if (off < end || off + 16 > size) {
      RiDrop(pm, ri);
      invalid(rep, "offset to sub-CDR", int64_t(off), nullptr, 0, false);
      withinOuter(rep, i, rank);
      return -1;
    }
    int32_t sub = validate(pm, item + off, size - off, depth + 1, quiet);
    if (sub <= 0) {
      RiDrop(pm, ri);
      if (sub < 0) withinOuter(rep, i, rank);
      return sub;
    }
    // The parent's address is taken afresh from its ri, because the recursive call has allocated
    // in the same heap.
    memcpy(Blk(RiAddr(pm, ri))->data() + 4 * i, &sub, 4);
    end = off + rd32(item + off + 4);
  }
  return ri;
}

// The walk covers the whole object even when nothing more fits, so the returned size is complete.
// An object held by two slots is written twice, once for each.
uint64_t copyOut(PMR* pm, int32_t ri, uint8_t* buf, uint64_t cap, int depth) {
  uint8_t* b = ObjectByRI(pm, ri);
  if (!b) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  // A value nested deeper than the item can be is sound: a limit, not damage.
  if (depth > kCdrDepth) SignalError(pm, MSG_SYSTEM_LIMIT, 0);
  MEntry* h = Blk(b);
  int64_t data = CdrDataBytes(h->type, h->nelm);
  uint64_t size = h->size;
  uint64_t head = 16 + 4 * uint64_t(h->rank);
  if (data < 0 || h->nelm < 0 || h->rank > CDR_MAX_RANK || size < head + uint64_t(data))
    SignalError(pm, MSG_SYSTEM_ERROR, 0);
  // Decided for each item: its block is written whole or not at all.
  bool written = buf && size <= cap;
  if (written) {
    uint64_t need = head + uint64_t(data);
    memcpy(buf, b, need);
    uint32_t marker = CDR_HOST_MARKER;
    memcpy(buf, &marker, 4);
    buf[14] = buf[15] = 0;
    // Clears the padding so that leftover bytes of the block do not leave the workspace.
    memset(buf + need, 0, size - need);
  }
  if (h->type != XPTR) return size;
  // The running total is also the next sub-item's offset. An outer block of 32 with sub-items of
  // 32 and 48 gets offsets 32 and 64 and a final size of 112.
  uint64_t total = size;
  int64_t items = std::max<int32_t>(h->nelm, 1);
  for (int64_t i = 0; i < items; ++i) {
    int32_t sub;
    memcpy(&sub, Blk(ObjectByRI(pm, ri))->data() + 4 * i, 4);
    if (written && total <= cap) {
      uint32_t off = uint32_t(std::min<uint64_t>(total, 0xffffffffu));
      memcpy(buf + head + 4 * i, &off, 4);
    }
    bool room = buf && total < cap;
    total += copyOut(pm, sub, room ? buf + total : nullptr, room ? cap - total : 0, depth + 1);
  }
  // The block's own size was copied first; a nested item's size word must span its sub-items too,
  // which is known only now.
  if (written && total <= cap) {
    uint32_t t = uint32_t(std::min<uint64_t>(total, 0xffffffffu));
    memcpy(buf + 4, &t, 4);
  }
  return total;
}

}  // namespace

// Nine booleans take 2 bytes, while an XAPV takes 8 whatever its count. Padding is not included.
int64_t CdrDataBytes(int type, int64_t n) {
  switch (type) {
    case XB: return (n + 7) / 8;
    case XI:
    case XCL: return 4 * n;
    case XF: return 8 * n;
    case XMX: return 16 * n;
    case XC: return n;
    case XAPV: return 8;
    case XPTR: return 4 * std::max<int64_t>(n, 1);
    default: return -1;
  }
}

int32_t ValidateCDR(PMR* pm, const uint8_t* item, size_t len) {
  if (!item) return -1;
  bool quiet = (pm->pt->flags & SF_QUIET) != 0;
  return validate(pm, item, len, 0, quiet);
}

uint64_t CopyOutData(PMR* pm, int32_t ri, uint8_t* buf, uint64_t cap) { return copyOut(pm, ri, buf, buf ? cap : 0, 0); }

// Walks with its own stack instead of recursion. A two-item vector of an integer scalar and a
// three-character vector gives (2 G0 1 2)(1 I4 0)(3 C1 1 3).
int32_t PatternText(PMR* pm, int32_t ri) {
  // Type names by workspace type: a progression shows as its integers.
  static const char* const kNames[8] = {"B1", "I4", "E8", "J16", "C1", "C4", "I4", "G0"};
  std::string text;
  struct Level {
    int32_t ri;
    int64_t next, items;
  };
  std::vector<Level> stack;
  auto emit = [&](int32_t r) -> bool {
    uint8_t* b = ObjectByRI(pm, r);
    if (!b || Blk(b)->type > XPTR) SignalError(pm, MSG_SYSTEM_ERROR, 0);
    MEntry* h = Blk(b);
    char buf[40];
    snprintf(buf, sizeof buf, "(%i %s %i", int(h->nelm), kNames[h->type], int(h->rank));
    text += buf;
    for (int i = 0; i < h->rank; ++i) {
      snprintf(buf, sizeof buf, " %i", int(h->dims()[i]));
      text += buf;
    }
    text += ')';
    if (h->type != XPTR) return true;
    // Only nested arrays take a level, so simple items below the deepest one are still written.
    if (int(stack.size()) >= kPatternDepth) return false;
    stack.push_back({r, 0, std::max<int32_t>(h->nelm, 1)});
    return true;
  };
  if (!emit(ri)) return -1;
  while (!stack.empty()) {
    Level& l = stack.back();
    if (l.next == l.items) {
      stack.pop_back();
      continue;
    }
    int32_t item;
    // The index moves on before emit is called, since emit may push a level and so move the
    // storage that l refers to.
    memcpy(&item, Blk(RiAddr(pm, l.ri))->data() + 4 * l.next++, 4);
    if (!emit(item)) return -1;
  }
  // 20 bytes are the 16-byte header and the single axis word.
  uint8_t* v = quietSpace(pm, 20 + int64_t(text.size()));
  if (!v) return 0;
  Blk(v)->nelm = int32_t(text.size());
  Blk(v)->type = XC;
  Blk(v)->rank = 1;
  Blk(v)->dims()[0] = int32_t(text.size());
  std::copy(text.begin(), text.end(), Blk(v)->data());
  return Owner(v);
}

}  // namespace kalo
