// The symbol table: one workspace object holding a chain of entries per first character, kept
// in byte order so that a missing name is found at its insertion point.
#include "symtab.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/pmr.h"
#include "../base/scanrecord.h"
#include "../heap/heap.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"

namespace kalo {

namespace {
// The list of images belongs to the whole process, so each use of it is made under this lock.
std::mutex imageLock;
std::vector<const uint8_t*> images;  // handle h is slot h - 1
}  // namespace

// The first free slot is used again, so the number of a closed handle can come back for another
// image. Slot 0 gives handle 1, which leaves 0 for none.
uint32_t ImageHandle(const uint8_t* a) {
  if (!a) return 0;
  std::lock_guard<std::mutex> g(imageLock);
  for (size_t i = 0; i < images.size(); ++i)
    if (!images[i]) {
      images[i] = a;
      return uint32_t(i + 1);
    }
  images.push_back(a);
  return uint32_t(images.size());
}

const uint8_t* ImageAddress(uint32_t h) {
  std::lock_guard<std::mutex> g(imageLock);
  return h >= 1 && h <= images.size() ? images[h - 1] : nullptr;
}

// The slot is emptied, not removed, so that the other handles keep their numbers.
void ImageHandleClose(uint32_t h) {
  std::lock_guard<std::mutex> g(imageLock);
  if (h >= 1 && h <= images.size()) images[h - 1] = nullptr;
}

const uint8_t* ImageObject(const uint8_t* table, int32_t ri) {
  const uint8_t* base = ImageAddress(uint32_t(*reinterpret_cast<const int32_t*>(table + kNsHeapAt)));
  const uint8_t* rt = ImageAddress(uint32_t(*reinterpret_cast<const int32_t*>(table + kNsRefsAt)));
  if (!base || !rt) return nullptr;
  int32_t n, off, count, owner;
  // The image's reference table has its limit at offset 8 and 16-byte entries after kRiHeader,
  // each starting with the block's offset and its count: ri 3 is at kRiHeader + 48.
  memcpy(&n, rt + 8, 4);
  if (ri <= 0 || ri >= n) return nullptr;
  memcpy(&off, rt + kRiHeader + 16 * ri, 4);
  memcpy(&count, rt + kRiHeader + 16 * ri + 4, 4);
  if (count == 0 || off < 0) return nullptr;
  memcpy(&owner, base + off, 4);
  // A block starts with the index of its owner, so one that names another index is not the block
  // of ri.
  return owner == ri ? base + off : nullptr;
}

const char* NameClassText(uint8_t c) {
  switch (c) {
    case 0: return "VARIABLE";
    case 1: return "LABEL";
    case 2: return "FUNCTION";
    case 3: return "SHARED_VAR";
    case 4: return "OPERATOR";
    case 5: return "QUAD_FN";
    case 6: return "SESSION_VAR";
    case 7: return "RSVD_NAME";
    case 66: return "EXT_FN";
    case 67: return "EXT_MONOP";
    case 68: return "EXT_DYOP";
    case 69: return "EXT_VAR";
    case 70: return "EXT_UNRES";
    default: return "Unknown symbol class";
  }
}

// There are 54 chains, with upper and lower case apart: 'C' is chain 2 and 'c' is chain 28.
int SymbolChain(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return 26 + c - 'a';
  if (c == 0xB6) return 52;  // ∆
  return 53;
}

int32_t ScanToken(PMR* pm, const uint8_t* name) {
  int n = pm->scan->scanlen;
  if (n < 1 || n > 255) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  // Growth may move the table and a name that lies in the workspace with it.
  std::vector<uint8_t> copy(name, name + n);
  const uint8_t* nm = copy.data();
  int c = SymbolChain(nm[0]);
  uint8_t* t = pm->heap.AST;
  int32_t prev = 0, at = TableChain(t, c);
  while (at) {
    uint8_t* e = t + at;
    int len = EntryLength(e);
    int m = std::min(len, n);
    // Only the common length is compared, and a shorter name sorts before a longer one that it
    // begins: AB stops at ABC and goes in ahead of it.
    int cmp = memcmp(EntryName(e), nm, size_t(m));
    if (cmp == 0 && len == n) {
      pm->scan->scanword = at;
      return at;
    }
    if (cmp > 0 || (cmp == 0 && len >= n)) break;
    prev = at;
    at = EntryNext(e);
  }
  // The name follows 18 bytes of entry header and the sum is rounded up to a multiple of 4: a name
  // of 3 takes 24 bytes.
  uint32_t esize = uint32_t(18 + n + 3) & ~3u;
  while (true) {
    t = pm->heap.AST;
    int32_t freeb = TableEnd(t);
    if (uint64_t(freeb) + esize <= Blk(t)->size) break;
    if (int64_t(Blk(t)->size) >= int64_t(pm->stlimit) - 2048) SignalError(pm, MSG_SYSTEM_LIMIT, 4);
    uint8_t* nb;
    int rc = XPND(pm, t, &nb, 512);
    if (rc) SignalError(pm, rc, 0);
    // The table may have moved, but at and prev are offsets from its start and still hold.
    pm->heap.AST = nb;
    RiEnt(pm, Owner(nb))->size = int32_t(Blk(nb)->size);
  }
  t = pm->heap.AST;
  int32_t off = TableEnd(t);
  uint8_t* e = t + off;
  memset(e, 0, esize);
  EntryClass(e) = 0;
  EntryLength(e) = uint8_t(n);
  memcpy(EntryName(e), nm, size_t(n));
  EntryNext(e) = at;
  if (prev) EntryNext(t + prev) = off;
  else TableChain(t, c) = off;
  TableEnd(t) = off + int32_t(esize);
  Blk(t)->nelm += 1;
  pm->scan->scanword = off;
  return off;
}

}  // namespace kalo
