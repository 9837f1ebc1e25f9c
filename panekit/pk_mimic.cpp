// The interpreter service mimic: a request service shaped like the interpreter's, serving the
// storage and conversion requests an external function makes, over heap blocks in CDR form.
// A handle is the address of a {reference count, block} record; the mimic answers only for
// records it made and has not freed (a set of live ones), so a stale handle is never read.
// Nested objects hold handle addresses (pointer-sized words) where a CDR holds offsets.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "kalo/cdr.h"
#include "kalo/charcodes.h"
#include "kalo/kalopi.h"
#include "kalo/panekit.h"

namespace {

enum : int { kDone = 0, kNoStorage = 3, kUnknown = 4, kNoFit = 11 };
enum : int {
  kFree = 2,
  kAddress = 11,
  kCdrIn = 18,
  kCdrOut = 19,
  kArraySpace = 21,
  kReshape = 22,
  kAddRef = 23,
  kConvert = 24,
  kC1toC2 = 25,
  kC4toC2 = 26
};
constexpr int kMaxDepth = CDR_MAX_DEPTH;

std::mutex liveMu;
std::unordered_set<const MimicHandle*>& live() {
  static auto* s = new std::unordered_set<const MimicHandle*>;
  return *s;
}
bool isLive(const MimicHandle* h) {
  std::lock_guard lk(liveMu);
  return h && live().count(h);
}

uint64_t up16(uint64_t n) { return (n + 15) & ~uint64_t(15); }

CdrHeader* hdr(const MimicHandle* h) { return static_cast<CdrHeader*>(h->block); }
uint32_t items(uint32_t count) { return count ? count : 1; }

// Bytes of a mimic block: nested items take a pointer each.
uint64_t blockSize(int type, int rank, uint32_t count) {
  uint64_t data;
  if (type == CDR_APV) data = 8;
  else if (type == CDR_NESTED) data = uint64_t(sizeof(MimicHandle*)) * items(count);
  else data = uint64_t(count) * uint64_t(CdrElementSize(type));
  return up16(16 + 4 * uint64_t(rank) + data);
}

// Item words follow the dimensions, so they are only 4-byte aligned: read and written bytewise.
MimicHandle* slot(const CdrHeader* h, uint32_t i) {
  MimicHandle* p;
  std::memcpy(&p, static_cast<const uint8_t*>(CdrDataC(h)) + size_t(i) * sizeof p, sizeof p);
  return p;
}
void setSlot(CdrHeader* h, uint32_t i, MimicHandle* p) {
  std::memcpy(static_cast<uint8_t*>(CdrData(h)) + size_t(i) * sizeof p, &p, sizeof p);
}

MimicHandle* arraySpace(uint32_t count, int rank, int type) {
  uint64_t size = blockSize(type, rank, count);
  if (size > 0xFFFFFFF0u) return nullptr;
  auto* h = static_cast<MimicHandle*>(malloc(sizeof(MimicHandle)));
  void* b = calloc(1, size_t(size));
  if (!h || !b) {
    free(h);
    free(b);
    return nullptr;
  }
  h->refs = 1;
  h->block = b;
  FillCdrHeader(b, uint32_t(size), count, type, rank > 1 ? 0 : rank);
  if (rank > 1) static_cast<CdrHeader*>(b)->rank = uint8_t(rank);  // dimensions left for the caller
  std::lock_guard lk(liveMu);
  live().insert(h);
  return h;
}

void freeSpace(MimicHandle* h) {
  if (!h) return;
  if (!isLive(h) || h->refs <= 0) {
    fprintf(stderr, "%30s[%05li] %30s FreeSpace called with RefCount == 0!!! \n", "aplmimic", 293L, "FreeSpace");
    return;
  }
  if (--h->refs > 0) return;
  CdrHeader* c = hdr(h);
  if (c->type == CDR_NESTED)
    for (uint32_t i = 0; i < items(c->count); ++i) freeSpace(slot(c, i));  // unset items are 0
  {
    std::lock_guard lk(liveMu);
    live().erase(h);
  }
  free(h->block);
  free(h);
}

int cdrIn(const CdrHeader* item, MimicHandle** out, int depth) {
  if (depth > kMaxDepth || item->rank > CDR_MAX_RANK || item->type > CDR_NESTED) return kNoFit;
  MimicHandle* h = arraySpace(item->count, item->rank, item->type);
  if (!h) return kNoStorage;
  CdrHeader* c = hdr(h);
  if (item->type != CDR_NESTED) {
    std::memcpy(c, item, std::min<size_t>(item->size, c->size));
    c->size = uint32_t(blockSize(item->type, item->rank, item->count));
  } else {
    std::memcpy(CdrDims(c), CdrDimsC(item), 4u * item->rank);
    for (uint32_t i = 0; i < items(item->count); ++i) {
      MimicHandle* sub = nullptr;
      if (int rc = cdrIn(CdrSubC(item, i), &sub, depth + 1)) {
        freeSpace(h);
        return rc;
      }
      setSlot(c, i, sub);
    }
  }
  *out = h;
  return kDone;
}

// Bytes the CDR form of h takes; false when an item is unset (it is refused, not followed).
bool cdrSize(const MimicHandle* h, uint64_t& size, int depth) {
  if (!isLive(h) || depth > kMaxDepth) return false;
  const CdrHeader* c = hdr(h);
  if (c->type != CDR_NESTED) {
    size = c->size;
    return true;
  }
  uint64_t total = up16(16 + 4 * uint64_t(c->rank) + 4 * uint64_t(items(c->count)));
  for (uint32_t i = 0; i < items(c->count); ++i) {
    uint64_t sub;
    if (!cdrSize(slot(c, i), sub, depth + 1)) return false;
    total += sub;
  }
  size = total;
  return true;
}

uint32_t cdrWrite(const MimicHandle* h, uint8_t* at) {
  const CdrHeader* c = hdr(h);
  if (c->type != CDR_NESTED) {
    std::memcpy(at, c, c->size);
    return c->size;
  }
  uint32_t head = uint32_t(up16(16 + 4 * uint64_t(c->rank) + 4 * uint64_t(items(c->count))));
  std::memset(at, 0, head);
  std::memcpy(at, c, 16 + 4u * c->rank);
  auto* offsets = reinterpret_cast<uint32_t*>(at + 16 + 4u * c->rank);
  uint32_t used = head;
  for (uint32_t i = 0; i < items(c->count); ++i) {
    offsets[i] = used;
    used += cdrWrite(slot(c, i), at + used);
  }
  reinterpret_cast<CdrHeader*>(at)->size = used;
  return used;
}

bool getBit(const uint8_t* d, uint32_t i) { return (d[i >> 3] >> (7 - (i & 7))) & 1; }

// Data follows the dimensions, so eight-byte elements may sit on a 4-byte boundary.
template <class T>
T load(const void* d, size_t i) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(d) + i * sizeof v, sizeof v);
  return v;
}
template <class T>
void store(void* d, size_t i, T v) {
  std::memcpy(static_cast<uint8_t*>(d) + i * sizeof v, &v, sizeof v);
}

// One element as a complex number (for the numeric types 0 to 3).
void numAt(const CdrHeader* c, uint32_t i, double& re, double& im) {
  const void* d = CdrDataC(c);
  im = 0;
  switch (c->type) {
    case CDR_BOOL: re = getBit(static_cast<const uint8_t*>(d), i); break;
    case CDR_INT: re = load<int32_t>(d, i); break;
    case CDR_REAL: re = load<double>(d, i); break;
    default:
      re = load<double>(d, 2 * size_t(i));
      im = load<double>(d, 2 * size_t(i) + 1);
      break;
  }
}

int convert(MimicHandle* src, int type, MimicHandle** out) {
  const CdrHeader* s = hdr(src);
  bool numSrc = s->type <= CDR_CMPX, chrSrc = s->type == CDR_CHAR1 || s->type == CDR_CHAR4;
  if (type <= CDR_CMPX ? !numSrc : (type <= CDR_CHAR4 ? !chrSrc : true)) {
    // Progressions and nested objects are not made here; asking for them is refused.
    return kNoFit;
  }
  MimicHandle* h = arraySpace(s->count, s->rank, type);
  if (!h) return kNoStorage;
  CdrHeader* d = hdr(h);
  std::memcpy(CdrDims(d), CdrDimsC(s), 4u * s->rank);
  if (s->type == type) {
    std::memcpy(d, s, std::min(s->size, d->size));
    *out = h;
    return kDone;
  }
  bool ok = true;
  void* dd = CdrData(d);
  if (type == CDR_CHAR1) {
    ok = C4toC1(static_cast<const uint32_t*>(CdrDataC(s)), static_cast<uint8_t*>(dd), s->count, 1) == 0;
  } else if (type == CDR_CHAR4) {
    C1toC4(static_cast<const uint8_t*>(CdrDataC(s)), static_cast<uint32_t*>(dd), s->count);
  } else {
    for (uint32_t i = 0; i < s->count && ok; ++i) {
      double re, im;
      numAt(s, i, re, im);
      switch (type) {
        case CDR_BOOL:
          ok = im == 0 && (re == 0 || re == 1);
          if (ok && re == 1) static_cast<uint8_t*>(dd)[i >> 3] |= uint8_t(0x80 >> (i & 7));
          break;
        case CDR_INT:
          ok = im == 0 && re == std::floor(re) && re >= -2147483648.0 && re <= 2147483647.0;
          if (ok) store<int32_t>(dd, i, int32_t(re));
          break;
        case CDR_REAL:
          ok = im == 0;
          if (ok) store<double>(dd, i, re);
          break;
        default:
          store<double>(dd, 2 * size_t(i), re);
          store<double>(dd, 2 * size_t(i) + 1, 0.0);
          break;
      }
    }
  }
  if (!ok) {
    freeSpace(h);
    return kNoFit;
  }
  *out = h;
  return kDone;
}

int reshape(MimicHandle* h, uint32_t count, int rank) {
  CdrHeader* c = hdr(h);
  if (c->count == count && c->rank == rank) return kDone;
  int type = c->type;
  auto dataBytes = [&](uint32_t n) -> uint64_t {
    if (type == CDR_APV) return 8;
    if (type == CDR_NESTED) return uint64_t(sizeof(MimicHandle*)) * items(n);
    return uint64_t(n) * uint64_t(CdrElementSize(type));
  };
  uint64_t oldData = dataBytes(c->count), newData = dataBytes(count);
  uint64_t size = blockSize(type, rank, count);
  if (size > 0xFFFFFFF0u) return kNoStorage;
  auto* b = static_cast<CdrHeader*>(calloc(1, size_t(size)));
  if (!b) return kNoStorage;
  if (type == CDR_NESTED)
    for (uint32_t i = items(count); i < items(c->count); ++i) freeSpace(slot(c, i));
  FillCdrHeader(b, uint32_t(size), count, type, rank > 1 ? 0 : rank);
  b->rank = uint8_t(rank);
  std::memcpy(CdrData(b), CdrData(c), size_t(std::min(oldData, newData)));
  free(h->block);
  h->block = b;
  return kDone;
}

int serve(PiBlock* b) {
  b->reason = 0;
  auto handle = [](intptr_t w) { return reinterpret_cast<MimicHandle*>(w); };
  switch (b->code) {
    case kFree:
      if (b->word1) freeSpace(handle(b->word1));
      return kDone;
    case kAddRef:
      if (!isLive(handle(b->word1))) return kUnknown;
      handle(b->word1)->refs++;
      return kDone;
    case kAddress: {
      MimicHandle* h = handle(b->word1);
      if (!isLive(h)) return kUnknown;
      b->word2 = reinterpret_cast<intptr_t>(h->block);
      b->word3 = reinterpret_cast<intptr_t>(CdrData(hdr(h)));
      return kDone;
    }
    case kArraySpace: {
      if (b->word1 < 0 || b->word1 > 0xFFFFFFFF) return kNoStorage;
      int rank = int(uint8_t(b->word2)), type = int(uint8_t(b->word3));
      if (rank > CDR_MAX_RANK || type > CDR_NESTED) return kNoFit;
      MimicHandle* h = arraySpace(uint32_t(b->word1), rank, type);
      if (!h) return kNoStorage;
      b->word1 = reinterpret_cast<intptr_t>(h);
      b->word2 = reinterpret_cast<intptr_t>(h->block);
      b->word3 = reinterpret_cast<intptr_t>(CdrData(hdr(h)));
      return kDone;
    }
    case kReshape: {
      MimicHandle* h = handle(b->word1);
      if (!isLive(h)) return kUnknown;
      if (b->word2 < 0 || b->word2 > 0xFFFFFFFF || b->word3 < 0 || b->word3 > CDR_MAX_RANK) return kNoFit;
      if (int rc = reshape(h, uint32_t(b->word2), int(b->word3))) return rc;
      b->word2 = reinterpret_cast<intptr_t>(h->block);
      b->word3 = reinterpret_cast<intptr_t>(CdrData(hdr(h)));
      return kDone;
    }
    case kCdrIn: {
      auto* item = reinterpret_cast<const CdrHeader*>(b->word2);
      if (!item) return kNoFit;
      MimicHandle* h = nullptr;
      if (int rc = cdrIn(item, &h, 0)) return rc;
      b->word1 = reinterpret_cast<intptr_t>(h);
      return kDone;
    }
    case kCdrOut: {
      MimicHandle* h = handle(b->word1);
      uint64_t need;
      if (!cdrSize(h, need, 0)) return isLive(h) ? kNoFit : kUnknown;
      auto* buf = reinterpret_cast<uint8_t*>(b->word2);
      uint32_t capacity;
      std::memcpy(&capacity, buf, 4);
      b->word2 = intptr_t(need);
      if (capacity >= need) cdrWrite(h, buf);
      return kDone;
    }
    case kConvert: {
      MimicHandle* h = handle(b->word1);
      if (!isLive(h)) return kUnknown;
      MimicHandle* out = nullptr;
      if (int rc = convert(h, int(uint8_t(b->word2)), &out)) return rc;
      b->word1 = reinterpret_cast<intptr_t>(out);
      return kDone;
    }
    case kC1toC2:
      if (b->word3 > 0)
        C1toC2(reinterpret_cast<const uint8_t*>(b->word1), reinterpret_cast<uint16_t*>(b->word2), size_t(b->word3));
      return kDone;
    case kC4toC2:
      if (b->word3 > 0)
        C4toC2(reinterpret_cast<const uint32_t*>(b->word1), reinterpret_cast<uint16_t*>(b->word2), size_t(b->word3), 0);
      return kDone;
    default: b->reason = 5; return kUnknown;
  }
}

}  // namespace

extern "C" {

int CdrElementSize(int type) {
  static const int sizes[8] = {1, 4, 8, 16, 1, 4, 8, 4};
  return type >= 0 && type < 8 ? sizes[type] : 0;
}

void* FillCdrHeader(void* block, uint32_t total, uint32_t count, int type, int rank, ...) {
  auto* h = static_cast<CdrHeader*>(block);
  h->marker = CDR_HOST_MARKER;
  h->zero1 = 0;
  h->size = total;
  h->count = count;
  h->type = uint8_t(type);
  h->rank = uint8_t(rank);
  h->zero2 = 0;
  if (rank == 1) {
    CdrDims(h)[0] = count;
  } else if (rank > 1) {
    va_list ap;
    va_start(ap, rank);
    for (int i = 0; i < rank; ++i) CdrDims(h)[i] = va_arg(ap, uint32_t);
    va_end(ap);
  }
  return block;
}

int AplMimic(PiBlock* block) {
  if (!block) return kUnknown;
  int rc = serve(block);
  block->code = int16_t(rc);
  return rc;
}

}  // extern "C"
