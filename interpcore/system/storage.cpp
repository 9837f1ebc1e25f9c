// Arrays to and from storage laid out like a compiled record, as a pattern describes it. Items lie
// one after another in depth-first order from offset 0: a G0 group in place, a G4 group as a
// pointer followed by its members (read back wherever the pointer leads), filler as bytes with no
// data. The pattern is copied out of the workspace before anything is allocated, and every entry
// is checked to lie inside it and every chain to move forward, so a bad pattern is refused.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <kalo/kalopi.h>

#include "../base/pmr.h"
#include "../base/sessioncalls.h"
#include "../heap/convert.h"
#include "../heap/heap.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/nssvc.h"
#include "../names/symtab.h"
#include "cdrconv.h"

namespace kalo {

namespace {

// Entry layout.
constexpr int kHead = 12, kEntry = 32;
constexpr int kCount = 0, kKind = 4, kRank = 5, kFlags = 7, kNext = 8, kValue = 12, kSymbol = 16, kStorage = 20,
              kSize = 24, kActual = 28, kAxes = 32;
constexpr uint8_t kInput = 0x01, kByName = 0x02;
constexpr int kAnyRank = 255, kMaxRank = 64;
// Element kinds with a role of their own.
constexpr int kS1 = 128, kS4 = 130, kJ = 163, kG0 = 164, kFill = 170, kG4 = 171;
constexpr int64_t kPointer = sizeof(void*);
// Refusals of ArrayToStorage.
constexpr int kShort = 3, kTooDeep = 4, kNameInNamed = 5, kNoObject = 6, kRankRc = 9, kLengthRc = 10, kDomainRc = 11;

int32_t rd32(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}
void wr32(uint8_t* p, int32_t v) { memcpy(p, &v, 4); }

struct KindInfo {
  const char* name;
  int type;  // workspace type, -1 when not converted
  int bits;  // storage bits per element
};

// The kinds converted here; anything else is refused.
bool kindInfo(int k, KindInfo* out) {
  static const char* const kBits[8] = {"B0", "B1", "B2", "B3", "B4", "B5", "B6", "B7"};
  if (k >= 16 && k <= 23) *out = {kBits[k - 16], 0, 1};
  else if (k == 32 || k == 33) *out = {k == 32 ? "X0" : "X1", 1, 4};
  else if (k == 48) *out = {"C1", XC, 8};
  else if (k == 49) *out = {"C2", XCL, 16};
  else if (k == 50) *out = {"C4", XCL, 32};
  else if (k == 64) *out = {"I1", XI, 8};
  else if (k == 65) *out = {"I2", XI, 16};
  else if (k == 66) *out = {"I4", XI, 32};
  else if (k == 80) *out = {"E4", XF, 32};
  else if (k == 81) *out = {"E8", XF, 64};
  else if (k == 128) *out = {"S1", XC, 8};
  else if (k == 129) *out = {"S2", XCL, 16};
  else if (k == 130) *out = {"S4", XCL, 32};
  else if (k == 160) *out = {"CX8", XMX, 64};
  else if (k == 161) *out = {"CX16", XMX, 128};
  else if (k == kJ) *out = {"J", XAPV, 64};
  else if (k == kG0) *out = {"G0", XPTR, 0};
  else if (k == kFill) *out = {"F", -1, 8};
  else if (k == kG4) *out = {"G4", XPTR, 0};
  else if (k == 176) *out = {"B8", XI, 8};
  else if (k == 177) *out = {"B16", XI, 16};
  else if (k == 178) *out = {"B32", XF, 32};
  else return false;
  return true;
}

bool isString(int k) { return k >= kS1 && k <= kS4; }
bool isGroup(int k) { return k == kG0 || k == kG4; }

// Storage bytes of n elements of a kind (a bit kind's digit is the bit it starts at).
int64_t storageBytes(int k, const KindInfo& ki, int64_t n) {
  if (k == kJ) return 8;
  int64_t first = k >= 16 && k <= 23 ? k - 16 : 0;
  return (first + n * ki.bits + 7) / 8;
}

// The pattern, copied out of the workspace and checked entry by entry as it is walked.
struct Pattern {
  std::vector<uint8_t> bytes;  // head and entries
  bool ok(int64_t off) const {
    if (off < kHead || off + kEntry + 4 > int64_t(bytes.size())) return false;
    return off + size(off) <= int64_t(bytes.size());
  }
  int64_t size(int64_t off) const { return kEntry + 4 * int64_t(std::max(1, axisWords(off))); }
  int axisWords(int64_t off) const { return rank(off) == kAnyRank ? 1 : rank(off); }
  int32_t count(int64_t off) const { return rd32(&bytes[size_t(off + kCount)]); }
  int kind(int64_t off) const { return bytes[size_t(off + kKind)]; }
  int rank(int64_t off) const { return bytes[size_t(off + kRank)]; }
  uint8_t flags(int64_t off) const { return bytes[size_t(off + kFlags)]; }
  int32_t axis(int64_t off, int i) const { return rd32(&bytes[size_t(off + kAxes + 4 * i)]); }
  // The entries of a chain beginning at first and ending before end: false when one lies outside
  // or a link does not move forward.
  bool chain(int64_t first, int64_t end, std::vector<int64_t>* out) const {
    for (int64_t off = first;;) {
      if (!ok(off) || off >= end) return false;
      out->push_back(off);
      int32_t next = rd32(&bytes[size_t(off + kNext)]);
      if (next == 0) return true;
      if (next < size(off)) return false;
      off += next;
    }
  }
  // Where the members of the group at off end: its successor, or the end of the pattern.
  int64_t groupEnd(int64_t off, int64_t outerEnd) const {
    int32_t next = rd32(&bytes[size_t(off + kNext)]);
    return next > 0 ? std::min<int64_t>(off + next, outerEnd) : outerEnd;
  }
};

// The pattern of an object: a work area's data after its inner header, or a simple array's data.
bool patternOf(PMR* pm, int32_t ri, Pattern* p, int64_t* storageAt) {
  uint8_t* o = ObjectByRI(pm, ri);
  if (!o) return false;
  MEntry* h = Blk(o);
  const uint8_t* data;
  int64_t avail;
  if (h->type == XTWA) {
    data = o + 32;
    avail = int64_t(h->size) - 32;
  } else if (h->type <= XCL && h->type != XAPV) {
    static const int kBits[6] = {1, 32, 64, 128, 8, 32};
    data = h->data();
    avail = (int64_t(h->nelm) * kBits[h->type] + 7) / 8;
  } else {
    return false;
  }
  if (avail < kHead) return false;
  int64_t len = rd32(data + 4);
  if (len < kHead || len > avail) return false;
  p->bytes.assign(data, data + len);
  if (storageAt) *storageAt = len;
  return true;
}

// ---- array to storage ----------------------------------------------------------------------

struct Placed {
  int64_t entry;   // the entry's offset in the pattern
  int32_t value;   // the array converted for it, 0 for filler
  int32_t symbol;  // symbol entry of a by-name item
  int64_t storage, size, count, chars;
  int rank;
  std::vector<int32_t> axes;
};

struct Builder {
  PMR* pm;
  const Pattern& pat;
  std::vector<Placed> placed;
  std::vector<int32_t> converted;  // nested copies of simple arrays, released at the end
  int64_t pos = 0;

  // A by-name item: the value of the variable that the character vector names.
  int byName(int32_t* ri, int32_t* symbol) {
    uint8_t* o = ObjectByRI(pm, *ri);
    if (!o || Blk(o)->type != XC || Blk(o)->rank > 1) return kDomainRc;
    std::string t(reinterpret_cast<char*>(Blk(o)->data()), size_t(Blk(o)->nelm));
    size_t a = t.find_first_not_of(' ');
    if (a == std::string::npos) return kDomainRc;
    t = t.substr(a, t.find_last_not_of(' ') - a + 1);
    uint8_t* e = FindName(pm->heap.AST, reinterpret_cast<const uint8_t*>(t.data()), int(t.size()));
    if (!e) return kDomainRc;
    int32_t v = rd32(e);
    if (EntryClass(e) != NC_VARIABLE || v <= 0 || !ObjectByRI(pm, v)) return kDomainRc;
    *ri = v;
    *symbol = int32_t(e - pm->heap.AST);
    return 0;
  }

  // Checks one item against its entry and places its storage.
  int item(int64_t off, int64_t end, int32_t ri, int depth, bool inNamed) {
    int k = pat.kind(off);
    KindInfo ki;
    if (!kindInfo(k, &ki)) return kDomainRc;
    Placed pl{off, 0, 0, pos, 0, 0, 0, 0, {}};
    if (k == kFill) {
      pl.count = std::max(0, pat.count(off));
      pl.size = pl.count;
      pos += pl.size;
      placed.push_back(pl);
      return 0;
    }
    bool named = (pat.flags(off) & kByName) != 0;
    if (named) {
      if (inNamed) return kNameInNamed;
      if (int rc = byName(&ri, &pl.symbol)) return rc;
    }
    uint8_t* o = ObjectByRI(pm, ri);
    if (!o || Blk(o)->type > XPTR) return kDomainRc;
    int er = pat.rank(off);
    if (isString(k) && (er != kAnyRank && er != 1)) return kRankRc;
    if (isString(k) && Blk(o)->rank != 1) return kRankRc;
    if (er != kAnyRank && er != Blk(o)->rank) return kRankRc;
    pl.rank = Blk(o)->rank;
    for (int i = 0; i < pl.rank; ++i) {
      // A string's axis is its storage, terminator included, not the data's length.
      int32_t want = er == kAnyRank || isString(k) ? -1 : pat.axis(off, i);
      int32_t have = Blk(o)->dims()[i];
      if (want != -1 && want != have) return kLengthRc;
      pl.axes.push_back(have);
    }
    int32_t n = Blk(o)->nelm, ec = pat.count(off);
    if (isGroup(k)) {
      pl.value = ri;  // the array itself, not a converted copy released at the end
      std::vector<int64_t> members, items;
      int64_t gend = pat.groupEnd(off, end);
      if (!pat.chain(off + pat.size(off), gend, &members)) return kDomainRc;
      for (int64_t m : members)
        if (pat.kind(m) != kFill) items.push_back(m);
      if (int64_t(n) != int64_t(items.size()) || (ec != -1 && ec != n)) return kLengthRc;
      if (depth + 1 > kPatternDepth) return kTooDeep;
      if (Blk(o)->type != XPTR) {
        int32_t out = 0;
        bool was = pm->heap.quietalloc;
        pm->heap.quietalloc = true;
        int rc = ConvertArray(pm, n, ri, &out, XPTR);
        pm->heap.quietalloc = was;
        if (rc < 0 || (rc == 0 && out <= 0)) return kShort;
        if (rc != 0) return kDomainRc;
        converted.push_back(out);
        ri = out;
      }
      pl.count = n;
      if (k == kG4) pos += kPointer;
      size_t at = placed.size();
      placed.push_back(pl);
      int64_t i = 0;
      for (int64_t m : members) {
        int32_t sub = 0;
        if (pat.kind(m) != kFill) memcpy(&sub, Blk(RiAddr(pm, ri))->data() + 4 * i++, 4);
        if (int rc = item(m, gend, sub, depth + 1, inNamed || named)) return rc;
      }
      placed[at].size = pos - placed[at].storage;
      return 0;
    }
    if (Blk(o)->type == XPTR) return kDomainRc;
    pl.value = ri;
    if (isString(k)) {
      if (ec != -1 && n > ec - 1) return kLengthRc;
      pl.chars = n;
      pl.count = ec == -1 ? int64_t(n) + 1 : ec;
    } else {
      if (ec != -1 && ec != n) return kLengthRc;
      pl.count = pl.chars = n;
    }
    pl.size = storageBytes(k, ki, pl.count);
    pos += pl.size;
    placed.push_back(pl);
    return 0;
  }

  // Fills the work area's storage from the placed items; 0 or a refusal.
  int fill(int32_t wa, int64_t base) {
    for (const Placed& pl : placed) {
      int k = pat.kind(pl.entry);
      uint8_t* store = RiAddr(pm, wa) + base;
      uint8_t* e = RiAddr(pm, wa) + 32 + pl.entry;
      wr32(e + kValue, pl.value > 0 ? pl.value : -1);
      wr32(e + kSymbol, pl.symbol);
      wr32(e + kStorage, int32_t(pl.storage));
      wr32(e + kSize, int32_t(pl.size));
      wr32(e + kActual, int32_t(pl.chars));
      // What the data fixed is kept where the entry has room for it.
      if (k != kFill) wr32(e + kCount, int32_t(pl.count));
      if (pat.rank(pl.entry) == kAnyRank && pl.rank <= 1 && !isString(k)) {
        e[kRank] = uint8_t(pl.rank);
        wr32(e + kAxes, pl.rank ? pl.axes[0] : 0);
      } else if (pat.rank(pl.entry) != kAnyRank) {
        for (int i = 0; i < pl.rank; ++i) wr32(e + kAxes + 4 * i, pl.axes[size_t(i)]);
      }
      if (k == kFill) continue;
      if (k == kG4) {
        uint8_t* target = store + pl.storage + kPointer;
        memcpy(store + pl.storage, &target, sizeof target);
        continue;
      }
      if (k == kG0) continue;
      uint8_t* o = RiAddr(pm, pl.value);
      if (k == kJ) {
        if (Blk(o)->type != XAPV) return kDomainRc;
        memcpy(store + pl.storage, Blk(o)->data(), 8);
        continue;
      }
      if (pl.chars == 0) continue;
      if (ConvertElements(k, store + pl.storage, pl.chars, Blk(o)->type, Blk(o)->data(), pm) != 0) return kDomainRc;
    }
    return 0;
  }

  void release() {
    for (int32_t r : converted) RiDrop(pm, r);
    converted.clear();
  }
};

// ---- storage to array ----------------------------------------------------------------------

// An item read from storage, before any array is made.
struct Read {
  int kind = 0;
  int rank = 0;
  int64_t count = 0, actual = 0;
  std::vector<int32_t> axes;
  std::vector<uint8_t> data;  // the item's elements, copied: building may move the storage
  bool absent = false;
  std::vector<Read> members;
};

struct Reader {
  const Pattern& pat;
  const uint8_t* base;  // the storage area
  int64_t bound;        // its length, -1 when unbounded

  bool inside(const uint8_t* p) const { return bound >= 0 && p >= base && p <= base + bound; }
  bool fits(const uint8_t* p, int64_t n) const {
    if (!inside(p)) return true;  // storage of the caller's, reached through a pointer
    return p + n <= base + bound;
  }

  // Reads one item at *p, moving *p past it; false on a mismatch.
  bool item(int64_t off, int64_t end, const uint8_t** p, bool lastTop, int depth, Read* r) {
    int k = pat.kind(off);
    KindInfo ki;
    if (!kindInfo(k, &ki) || depth > kPatternDepth) return false;
    r->kind = k;
    int32_t ec = pat.count(off);
    if (k == kFill) {
      if (ec < 0 || !fits(*p, ec)) return false;
      *p += ec;
      return true;
    }
    r->rank = pat.rank(off) == kAnyRank ? (isString(k) ? 1 : -1) : pat.rank(off);
    if (r->rank < 0 || r->rank > kMaxRank) return false;  // a shape the storage cannot give
    if (isGroup(k)) {
      std::vector<int64_t> members;
      int64_t gend = pat.groupEnd(off, end);
      if (!pat.chain(off + pat.size(off), gend, &members)) return false;
      int64_t n = 0;
      for (int64_t m : members) n += pat.kind(m) != kFill;
      if (n == 0 || (ec != -1 && ec != n) || depth + 1 > kPatternDepth) return false;
      r->count = n;
      if (!shape(off, r)) return false;
      const uint8_t* q = *p;
      if (k == kG4) {
        if (!fits(*p, kPointer)) return false;
        memcpy(&q, *p, sizeof q);
        *p += kPointer;
        if (!q) {
          r->absent = true;
          return true;
        }
      }
      for (int64_t m : members) {
        Read sub;
        if (!item(m, gend, &q, false, depth + 1, &sub)) return false;
        if (sub.kind != kFill) r->members.push_back(std::move(sub));
      }
      if (k == kG0) *p = q;
      return true;
    }
    int64_t unit = std::max(1, ki.bits / 8);
    if (isString(k)) {
      int64_t limit = ec >= 0 ? ec : INT32_MAX;
      if (inside(*p)) limit = std::min<int64_t>(limit, (base + bound - *p) / unit);
      int64_t len = 0;
      auto zero = [&](int64_t i) {
        uint32_t v = 0;
        memcpy(&v, *p + i * unit, size_t(unit));
        return v == 0;
      };
      while (len < limit && !zero(len)) ++len;
      bool ended = len < limit;
      if (ec == 0 || (!ended && ec != -1) || (ec > 0 && !fits(*p, ec * unit))) return false;
      if (ec == -1 && !ended && !inside(*p)) return false;
      r->actual = len;
      r->count = ec == -1 ? len : ec - 1;
      r->axes = {int32_t(r->count)};
      r->data.assign(*p, *p + len * unit);
      *p += (ec == -1 ? len + (ended ? 1 : 0) : ec) * unit;
      return true;
    }
    if (ec == -1) {
      if (!lastTop || !inside(*p)) return false;
      int64_t left = base + bound - *p;
      ec = int32_t(std::min<int64_t>(k >= 16 && k <= 23 ? left * 8 : k == kJ ? 0 : left * 8 / ki.bits, INT32_MAX));
    }
    r->count = r->actual = ec;
    if (!shape(off, r)) return false;
    int64_t bytes = storageBytes(k, ki, ec);
    if (!fits(*p, bytes)) return false;
    r->data.assign(*p, *p + bytes);
    *p += bytes;
    return true;
  }

  // Axes of an entry: at most one unknown, computed from the count.
  bool shape(int64_t off, Read* r) const {
    r->axes.clear();
    int64_t known = 1;
    int unknown = -1;
    for (int i = 0; i < r->rank; ++i) {
      int32_t a = pat.rank(off) == kAnyRank ? -1 : pat.axis(off, i);
      if (a == -1) {
        if (unknown >= 0) return false;
        unknown = i;
      } else if (a < 0) {
        return false;
      } else {
        known *= a;
      }
      r->axes.push_back(a);
      if (known > INT32_MAX) return false;
    }
    if (unknown >= 0) {
      if (known == 0 || r->count % known) return false;
      r->axes[size_t(unknown)] = int32_t(r->count / known);
    } else if (r->rank > 0 ? known != r->count : r->count != 1) {
      return false;
    }
    return true;
  }
};

uint8_t* quietAlloc(PMR* pm, int64_t n, int rank, int type) {
  if (ObjectSize(pm, n, rank, type) > int64_t(pm->heap.wsmax)) return nullptr;
  bool was = pm->heap.quietalloc;
  pm->heap.quietalloc = true;
  uint8_t* b = AllocArray(pm, n, rank, type);
  pm->heap.quietalloc = was;
  return b;
}

// Builds the array of a read item: its ri, 0 when storage is short, -1 when it does not convert.
int32_t build(PMR* pm, const Read& r) {
  KindInfo ki;
  kindInfo(r.kind, &ki);
  if (isGroup(r.kind)) {
    if (r.absent) {
      uint8_t* s = quietAlloc(pm, 1, 0, XPTR);
      if (!s) return 0;
      int32_t outer = Owner(s);
      uint8_t* e = quietAlloc(pm, 0, 1, XB);
      if (!e) {
        RiDrop(pm, outer);
        return 0;
      }
      int32_t empty = Owner(e);
      memcpy(Blk(RiAddr(pm, outer))->data(), &empty, 4);
      return outer;
    }
    uint8_t* g = quietAlloc(pm, r.count, r.rank, XPTR);
    if (!g) return 0;
    int32_t ri = Owner(g);
    for (int i = 0; i < r.rank; ++i) Blk(g)->dims()[i] = r.axes[size_t(i)];
    memset(Blk(g)->data(), 0, 4 * size_t(r.count));
    for (size_t i = 0; i < r.members.size(); ++i) {
      int32_t sub = build(pm, r.members[i]);
      if (sub <= 0) {
        RiDrop(pm, ri);
        return sub;
      }
      memcpy(Blk(RiAddr(pm, ri))->data() + 4 * i, &sub, 4);
    }
    return ri;
  }
  uint8_t* a = quietAlloc(pm, r.count, r.rank, ki.type);
  if (!a) return 0;
  for (int i = 0; i < r.rank; ++i) Blk(a)->dims()[i] = r.axes[size_t(i)];
  uint8_t* d = Blk(a)->data();
  if (r.kind == kJ) {
    memcpy(d, r.data.data(), 8);
    return Owner(a);
  }
  int64_t pad = r.count - r.actual;
  if (ki.type == XB) memset(d, 0, size_t((r.count + 7) / 8));
  if (r.actual > 0 && ConvertElements(ki.type, d, r.actual, r.kind, r.data.data(), pm) != 0) {
    RiDrop(pm, Owner(a));
    return -1;
  }
  if (pad > 0) {
    if (ki.type == XC) memset(d + r.actual, ' ', size_t(pad));
    else if (ki.type == XCL) std::fill_n(reinterpret_cast<uint32_t*>(d) + r.actual, pad, uint32_t(' '));
    else if (ki.type == XI) memset(d + 4 * r.actual, 0, size_t(4 * pad));
    else if (ki.type == XF) memset(d + 8 * r.actual, 0, size_t(8 * pad));
    else if (ki.type == XMX) memset(d + 16 * r.actual, 0, size_t(16 * pad));
  }
  return Owner(a);
}

// Reads the top-level entries (or, when only is given, that one entry) from storage: false on a
// mismatch.
bool readTop(Reader& rd, const uint8_t* start, std::vector<Read>* out, int64_t only = 0) {
  std::vector<int64_t> top;
  int64_t end = int64_t(rd.pat.bytes.size());
  if (only) top.push_back(only);
  else if (!rd.pat.chain(kHead, end, &top)) return false;
  const uint8_t* p = start;
  for (size_t i = 0; i < top.size(); ++i) {
    Read r;
    if (!rd.item(top[i], only ? rd.pat.groupEnd(only, end) : end, &p, i + 1 == top.size() && !only, 0, &r))
      return false;
    if (r.kind != kFill) out->push_back(std::move(r));
  }
  return !out->empty();
}

}  // namespace

int32_t ArrayToStorage(PMR* pm, int32_t array, int32_t pattern, int* rc) {
  *rc = 0;
  Pattern pat;
  if (!ObjectByRI(pm, array) || !ObjectByRI(pm, pattern)) {
    std::string t = "Invalid RI " + std::to_string(array) + " or " + std::to_string(pattern) + "\r";
    PutLine(pm, reinterpret_cast<const uint8_t*>(t.data()), t.size());
    *rc = kNoObject;
    return 0;
  }
  if (!patternOf(pm, pattern, &pat, nullptr)) {
    *rc = kDomainRc;
    return 0;
  }
  Builder b{pm, pat, {}, {}, 0};
  std::vector<int64_t> top;
  int64_t end = int64_t(pat.bytes.size());
  if (!pat.chain(kHead, end, &top)) *rc = kDomainRc;
  // One item at the top describes the array; several describe the items of a nested vector.
  std::vector<int64_t> items;
  for (int64_t t : top)
    if (pat.kind(t) != kFill) items.push_back(t);
  if (!*rc && items.size() == 1) {
    for (int64_t t : top)
      if ((*rc = b.item(t, end, pat.kind(t) == kFill ? 0 : array, 0, false))) break;
  } else if (!*rc) {
    uint8_t* o = ObjectByRI(pm, array);
    if (Blk(o)->type != XPTR || Blk(o)->rank != 1) *rc = Blk(o)->rank != 1 ? kRankRc : kDomainRc;
    else if (Blk(o)->nelm != int32_t(items.size())) *rc = kLengthRc;
    int64_t i = 0;
    for (int64_t t : top) {
      if (*rc) break;
      int32_t sub = 0;
      if (pat.kind(t) != kFill) memcpy(&sub, Blk(RiAddr(pm, array))->data() + 4 * i++, 4);
      *rc = b.item(t, end, sub, 0, false);
    }
  }
  int32_t wa = 0;
  if (!*rc) {
    int64_t size = 32 + end + b.pos;
    uint8_t* w = nullptr;
    if (size <= int64_t(pm->heap.wsmax) && size < INT32_MAX) {
      bool was = pm->heap.quietalloc;
      pm->heap.quietalloc = true;
      w = GETSPACE(pm, size);
      pm->heap.quietalloc = was;
    }
    if (!w) {
      *rc = kShort;
    } else {
      wa = Owner(w);
      MEntry* h = Blk(w);
      h->type = XTWA;
      h->nelm = 1;
      h->rank = 0;
      memset(w + 16, 0, h->size - 16);
      wr32(w + 16, PI_WORKAREA_MARKER);
      wr32(w + 20, int32_t(h->size - 16));
      w[28] = 0xFF;
      memcpy(w + 32, pat.bytes.data(), pat.bytes.size());
      wr32(w + 32 + 8, int32_t(b.pos));
      *rc = b.fill(wa, 32 + end);
      if (*rc) {
        RiDrop(pm, wa);
        wa = 0;
      }
    }
  }
  b.release();
  if (*rc && *rc != kNoObject) ShowPatternMismatch(pm, array, pattern);
  return wa;
}

int32_t StorageToArray(PMR* pm, bool fromWorkArea, int32_t pattern, const uint8_t* storage, int32_t storageRi) {
  Pattern pat;
  int64_t after = 0;
  if (!patternOf(pm, pattern, &pat, &after)) return -1;
  std::vector<uint8_t> copy;  // storage inside the workspace, which building may move
  const uint8_t* base = storage;
  int64_t bound = -1;
  if (storageRi > 0) {
    uint8_t* s = ObjectByRI(pm, storageRi);
    if (!s || Blk(s)->type != XC || Blk(s)->rank != 1) return -1;
    bound = Blk(s)->nelm;
    base = Blk(s)->data();
  } else if (fromWorkArea && !storage) {
    uint8_t* w = RiAddr(pm, pattern);
    if (Blk(w)->type != XTWA) return -1;
    base = w + 32 + after;
    bound = int64_t(Blk(w)->size) - 32 - after;
  }
  if (!base) return -1;
  if (bound >= 0) {
    copy.assign(base, base + bound);
    base = copy.data();
  }
  Reader rd{pat, base, bound};
  std::vector<Read> top;
  if (!readTop(rd, base, &top)) return -1;
  if (top.size() == 1) return build(pm, top[0]);
  uint8_t* v = quietAlloc(pm, int64_t(top.size()), 1, XPTR);
  if (!v) return 0;
  int32_t ri = Owner(v);
  memset(Blk(v)->data(), 0, 4 * top.size());
  for (size_t i = 0; i < top.size(); ++i) {
    int32_t sub = build(pm, top[i]);
    if (sub <= 0) {
      RiDrop(pm, ri);
      return sub;
    }
    memcpy(Blk(RiAddr(pm, ri))->data() + 4 * i, &sub, 4);
  }
  return ri;
}

int WriteBackNamedItems(PMR* pm, int32_t workArea) {
  uint8_t* w = ObjectByRI(pm, workArea);
  if (!w || Blk(w)->type != XTWA) return 2;
  Pattern pat;
  int64_t after = 0;
  if (!patternOf(pm, workArea, &pat, &after)) return 2;
  std::vector<uint8_t> store(w + 32 + after, w + Blk(w)->size);
  // By-name entries, found by walking the entries in order.
  std::vector<int64_t> named;
  for (int64_t off = kHead; pat.ok(off); off += pat.size(off))
    if ((pat.flags(off) & kByName) && pat.kind(off) != kFill) named.push_back(off);
  for (int64_t off : named) {
    int32_t symbol = rd32(&pat.bytes[size_t(off + kSymbol)]);
    int64_t at = rd32(&pat.bytes[size_t(off + kStorage)]);
    if (symbol <= 0 || at < 0 || at > int64_t(store.size())) return kDomainRc;
    Reader rd{pat, store.data(), int64_t(store.size())};
    std::vector<Read> one;
    if (!readTop(rd, store.data() + at, &one, off) || one.size() != 1) return kDomainRc;
    int32_t v = build(pm, one[0]);
    if (v == 0) return kShort;
    if (v < 0) return kDomainRc;
    uint8_t* e = pm->heap.AST + symbol;
    int32_t old = rd32(e);
    wr32(e, v);
    if (old > 0) RiDrop(pm, old);
  }
  return 0;
}

void ShowPatternMismatch(PMR* pm, int32_t array, int32_t pattern) {
  std::string t = "Expecting pattern:\r";
  Pattern pat;
  if (patternOf(pm, pattern, &pat, nullptr)) {
    // Entries in order; a group's members are indented one level until its chain ends.
    std::vector<int64_t> ends;  // where each open group's members end
    int64_t end = int64_t(pat.bytes.size());
    for (int64_t off = kHead; pat.ok(off); off += pat.size(off)) {
      while (!ends.empty() && off >= ends.back()) ends.pop_back();
      KindInfo ki;
      int k = pat.kind(off);
      std::string name = kindInfo(k, &ki) ? ki.name : std::to_string(k);
      if (k == 16) name = "B1";
      char buf[64];
      t.append(3 * ends.size(), ' ');
      t += '(';
      t += pat.count(off) == -1 ? std::string("*") : std::to_string(pat.count(off));
      uint8_t f = pat.flags(off);
      char flag = (f & kByName) ? '>' : (f & kInput) ? '<' : ' ';
      if (pat.rank(off) == kAnyRank) snprintf(buf, sizeof buf, " %c%s *", flag, name.c_str());
      else snprintf(buf, sizeof buf, " %c%s %d", flag, name.c_str(), pat.rank(off));
      t += buf;
      for (int i = 0; i < pat.rank(off) && pat.rank(off) != kAnyRank; ++i)
        t += pat.axis(off, i) == -1 ? std::string(" *") : " " + std::to_string(pat.axis(off, i));
      t += ")\r";
      if (isGroup(k)) ends.push_back(pat.groupEnd(off, ends.empty() ? end : ends.back()));
    }
  }
  t += "Current data pattern is:\r";
  PutLine(pm, reinterpret_cast<const uint8_t*>(t.data()), t.size());
  int32_t text = ObjectByRI(pm, array) ? PatternText(pm, array) : 0;
  std::string d;
  if (text > 0) {
    uint8_t* o = RiAddr(pm, text);
    d.assign(reinterpret_cast<char*>(Blk(o)->data()), size_t(Blk(o)->nelm));
    RiDrop(pm, text);
  }
  d += '\r';
  PutLine(pm, reinterpret_cast<const uint8_t*>(d.data()), d.size());
}

}  // namespace kalo
