// The workspace consistency check: the heap's bounds, the reference table and its unused chain,
// the symbol table, the execution stack and every block of the heap are compared with one
// another, each disagreement written as a line of its own. Every offset is checked against the
// heap before it is read and every walk is bounded, so a damaged heap gives findings, never a
// fault. With reference counting each entry's count is compared with the references found.
#include "checkws.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "../analyser/defcall.h"
#include "../analyser/sisvc.h"
#include "../analyser/xstack.h"
#include "../base/aplsignal.h"
#include "../base/sessioncalls.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/errorstate.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/nssvc.h"
#include "../names/symtab.h"
#include "commands.h"
#include "fndef.h"
#include "../analyser/liveops.h"
#include "../heap/elementrefs.h"

namespace kalo {

namespace {

constexpr int kMaxRank = 64;
// Association record: its name object (the left argument of the association) and the
// namespace table it resolved into.
constexpr int kAssocNameAt = 20, kAssocTableAt = 176;
constexpr uint32_t kAssocSize = 180;

class Check;
thread_local Check* tlCheck = nullptr;

void writeLine(PMR* pm, int cls, const std::string& text) {
  std::string line = text + "\r";
  HostWrite(pm, cls, reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

uint64_t pageRound(int64_t n) { return (uint64_t(n) + 4095) & ~uint64_t(4095); }

// One run of the check over one instance's heap.
class Check {
 public:
  explicit Check(PMR* p) : pm(p), prev_(tlCheck) { tlCheck = this; }
  ~Check() { tlCheck = prev_; }
  Check(const Check&) = delete;
  Check& operator=(const Check&) = delete;

  int run();

  PMR* pm;
  bool failed = false;

 private:
  Check* prev_;
  uint8_t* am_ = nullptr;
  uint64_t used_ = 0;  // ALM - AM: every read lies below it
  uint64_t arefOff_ = 0, astkOff_ = 0;
  int32_t refs_ = 0;      // AREFS
  int32_t readable_ = 0;  // reference-table entries that lie inside the heap
  bool symtab_ = false;   // a value word of 0 means no value
  bool counting_ = false;
  // Checked between the steps of a statement: a nested array may still be filled, its items
  // not yet set being 0.
  bool midStatement_ = false;
  // The arrays an operator on the stack is building (its own references): their items not yet
  // made are 0 also while it is suspended.
  std::vector<uint8_t> building_;
  std::vector<int32_t> side_;

  bool span(uint64_t off, uint64_t len) const { return off <= used_ && len <= used_ - off; }
  int32_t i32(uint64_t off) const {
    int32_t v;
    memcpy(&v, am_ + off, 4);
    return v;
  }
  uint8_t u8(uint64_t off) const { return am_[off]; }
  RiEntry entry(int32_t r) const {
    RiEntry e;
    memcpy(&e, am_ + arefOff_ + kRiHeader + sizeof(RiEntry) * uint64_t(r), sizeof e);
    return e;
  }
  // The block offset of an entry in use whose header lies in the heap, else -1.
  int64_t blockOf(int32_t r) const {
    if (r < 0 || r >= readable_) return -1;
    RiEntry e = entry(r);
    if (e.count < 1 || e.off < 0 || !span(uint64_t(e.off), 16) || i32(uint64_t(e.off)) != r) return -1;
    return e.off;
  }

  void say(const char* text) { CheckwsMessage(pm, text); }
  void sayRi(const char* format, int32_t r) { CheckwsMessageValue(pm, format, r); }

  bool bounds();
  void referenceTable();
  void symbolTable();
  void symbolEntry(uint64_t table, int32_t at, bool namespaceTable);
  void stack();
  void objects();
  void block(uint64_t p, uint32_t size);
  void heldBy(uint64_t p, uint32_t size, uint8_t type);
  void functionStamp(uint64_t p, uint32_t size);
  std::string functionName(uint64_t p, uint32_t size) const;
  void counts();
  void checkRi(int32_t r, bool counted = true);
};

bool Check::bounds() {
  HeapState& h = pm->heap;
  auto at = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  int64_t size = h.AHM - h.AM;
  struct Rule {
    bool ok;
    const char *left, *relation, *right;
  };
  // The heap is committed in whole pages: a maximum between pages is reached at the next one.
  const Rule rules[] = {
      {size >= h.wsinit, "AHM-AM", ">=", "pmr->z912.minsize"},
      {uint64_t(size) <= pageRound(h.wsmax), "AHM-AM", "<=", "pmr->z912.maxsize"},
      {at(h.ALM) > at(h.AM), "ALM", ">", "AM"},
      {at(h.ALM) <= at(h.AHM), "ALM", "<=", "AHM"},
      {at(h.AST) >= at(h.AM), "AST", ">=", "AM"},
      {at(h.AST) < at(h.ALM), "AST", "<", "ALM"},
      {at(h.AREF) >= at(h.AM), "AREF", ">=", "AM"},
      {at(h.AREF) < at(h.ALM), "AREF", "<", "ALM"},
      {at(h.ASTK) >= at(h.AM), "ASTK", ">=", "AM"},
      {at(h.ASTK) < at(h.ALM), "ASTK", "<", "ALM"},
  };
  for (const Rule& r : rules) {
    if (r.ok) continue;
    char buf[160];
    snprintf(buf, sizeof buf, "Checkws: %s is not %s %s", r.left, r.relation, r.right);
    say(buf);
    return false;
  }
  return true;
}

void Check::referenceTable() {
  HeapState& h = pm->heap;
  // Entries are read only where they lie inside the heap, whatever the header claims.
  if (refs_ > 0 && span(arefOff_, kRiHeader))
    readable_ = int32_t(std::min<uint64_t>(uint64_t(refs_), (used_ - arefOff_ - kRiHeader) / 16));
  bool whole = false;
  if (h.AREFP > refs_) {
    say("Checkws: AREFP exceeds AREFS");
  } else if (!span(arefOff_, 16) || i32(arefOff_) != 0) {
    say("Checkws: AREF points to a block whose RI is not 0");
  } else if (u8(arefOff_ + kBlkTypeAt) != XRT) {
    say("Checkws: AREF does not point at an XRT");
  } else if (i32(arefOff_ + kBlkCountAt) != refs_ || refs_ < 0) {
    say("Checkws: AREFS does not match elements");
  } else if (readable_ < refs_ ||
             uint64_t(uint32_t(i32(arefOff_ + kBlkSizeAt))) < kRiHeader + sizeof(RiEntry) * uint64_t(refs_)) {
    say("Checkws: AREFS exceeds size of ref table");
  } else {
    whole = true;
  }
  if (counting_) {
    try {
      side_.assign(size_t(readable_), 0);
      for (int32_t r = 0; r < readable_; ++r) side_[size_t(r)] = entry(r).count;
    } catch (const std::bad_alloc&) {
      counting_ = false;
    }
  }
  if (!whole) return;
  for (int32_t r = 0; r < refs_; ++r) {
    RiEntry e = entry(r);
    if (e.count < 0) {
      sayRi("Checkws: ref count less than 0, ri = 0x%x", r);
    } else if (e.count > 0) {
      if (e.off < 0 || uint64_t(e.off) >= used_) {
        CheckwsMessageTextValue(pm, "Checkws: %s points beyond ALM, ri = 0x%x", "ref table ri", r);
      } else if (!span(uint64_t(e.off), 4) || i32(uint64_t(e.off)) != r) {
        sayRi("Checkws: mentry does not point back, ri = 0x%x", r);
      }
      if (e.flags != 0) sayRi("Checkws: has non-zero flags, ri = 0x%x", r);
    }
  }
  // The unused chain, each entry marked; the marks bound the walk.
  std::vector<uint8_t> mark(size_t(refs_), 0);
  for (int32_t r = h.AREFP; r >= 0 && r < refs_; r = entry(r).off) {
    if (entry(r).count != 0) {
      say("Checkws: ref table entry in use but in unused chain");
      break;
    }
    if (mark[size_t(r)]) {
      say("Checkws: ref table entry loops back into unused chain");
      break;
    }
    mark[size_t(r)] = 1;
  }
  for (int32_t r = 0; r < refs_; ++r) {
    RiEntry e = entry(r);
    // An error sets the indexes it freed aside, marked in their flags word, until its frames
    // have unwound: they are neither in use nor on the chain.
    if (e.count == 0 && !mark[size_t(r)] && e.flags == 0)
      sayRi("Checkws: ri 0x%x not in use but not in unused chain", r);
  }
  if (counting_ && !side_.empty()) --side_[0];
}

void Check::symbolTable() {
  int64_t t = readable_ > 1 ? int64_t(entry(1).off) : -1;
  if (t < 0 || !span(uint64_t(t), 16) || i32(uint64_t(t)) == -1) {
    say("Checkws: AST points to a garbage block");
    return;
  }
  if (u8(uint64_t(t) + kBlkTypeAt) != XST) {
    say("Checkws: AST does not point to an XST");
    return;
  }
  checkRi(1);
  uint64_t size = std::min<uint64_t>(uint32_t(i32(uint64_t(t) + kBlkSizeAt)), used_ - uint64_t(t));
  if (size < uint64_t(kFirstNameEntry)) {
    say("Checkws: ASTPT exceeds size of symbol table");
    return;
  }
  int64_t astpt = i32(uint64_t(t) + kStEndAt);
  if (astpt < kFirstNameEntry || uint64_t(astpt) > size) {
    say("Checkws: ASTPT exceeds size of symbol table");
    astpt = astpt < kFirstNameEntry ? kFirstNameEntry : int64_t(size);
  }
  // The chains: every link must lead to an entry of the hash area. A chain holds at most as many
  // entries as the area has room for, which bounds a walk that loops.
  int64_t room = (astpt - kFirstNameEntry) / EntrySizeFor(1) + 1;
  for (int c = 0; c < kChainCount; ++c) {
    int64_t steps = 0;
    for (int32_t at = i32(uint64_t(t) + kChainHeads + 4 * uint64_t(c)); at != 0;
         at = i32(uint64_t(t) + uint64_t(at) + kSeNextAt)) {
      if (at < kFirstNameEntry || int64_t(at) + kSeNameAt > astpt) {
        say("Checkws: hash entry pointer exceeds ASTPT");
        break;
      }
      if (++steps > room) {
        say("Checkws: hash chain loops");
        break;
      }
    }
  }
  symtab_ = true;
  for (int k = 0; k < kFixedCount; ++k) symbolEntry(uint64_t(t), SV_PP + kFixedSize * k, false);
  int64_t at = kFirstNameEntry;
  while (at < astpt) {
    int64_t len = at + kSeNameAt > astpt ? kSeNameAt : (kSeNameAt + u8(uint64_t(t + at) + kSeLengthAt) + 3) & ~3;
    if (at + kSeNameAt > astpt || at + len > astpt) {
      say("Checkws: last hash entry overran ASTPT");
      break;
    }
    symbolEntry(uint64_t(t), int32_t(at), false);
    at += len;
  }
  symtab_ = false;
}

// One entry's value. A namespace table holds only the values brought into the workspace.
void Check::symbolEntry(uint64_t table, int32_t at, bool namespaceTable) {
  uint64_t e = table + uint64_t(at);
  int32_t v = i32(e);
  uint8_t cls = u8(e + kSeClassAt);
  if (v <= 0 || cls == NC_SHARED_VAR) return;
  if (namespaceTable && !(u8(e + kSeFlagsAt) & kSeChanged)) return;
  if (v >= refs_) {
    say("Checkws: symbol table ri exceeds AREFS");
  } else if (v >= readable_ || entry(v).count == 0) {
    sayRi("Checkws: symbol table points to unused ri = 0x%x", v);
  } else {
    checkRi(v);
  }
}

void Check::stack() {
  uint64_t k = astkOff_;
  if (!span(k, 16) || i32(k) == -1) {
    say("Checkws: ASTK points to a garbage block");
    return;
  }
  if (u8(k + kBlkTypeAt) != XSTK) {
    say("Checkws: ASTK does not point to execution stack");
    return;
  }
  uint32_t size = uint32_t(i32(k + kBlkSizeAt));
  int32_t capacity = i32(k + kBlkCountAt);
  if (size < kStkSlotsAt || capacity < 0 || (size - kStkSlotsAt) / 4 != uint32_t(capacity))
    say("Checkws: ASTKS does not match elements");
  checkRi(i32(k));
  int32_t depth = pm->heap.stacktop;
  if (depth < 0 || depth > capacity || !span(k + kStkSlotsAt, 4 * uint64_t(depth))) {
    say("Checkws: stack depth exceeds ASTKS");
    return;
  }
  building_.assign(size_t(std::max(refs_, 0)), 0);
  for (int32_t i = 0; i < depth; ++i) {
    int32_t r = i32(k + kStkSlotsAt + 4 * uint64_t(i));
    if (r >= refs_) {
      say("Checkws: ref table index exceeds ref table size");
      continue;
    }
    checkRi(r);
    int64_t e = blockOf(r);
    if (e < 0 || u8(uint64_t(e) + kBlkTypeAt) != XHDR || !span(uint64_t(e), kOpLoop) ||
        uint32_t(i32(uint64_t(e) + kBlkSizeAt)) < uint32_t(kOpLoop) || i32(uint64_t(e) + kOpTagAt) != kOpTag)
      continue;
    for (int j = 0; j < kOpRefCount; ++j) {
      int32_t a = i32(uint64_t(e) + kOpRefs + 4 * uint64_t(j));
      if (a > 0 && a < refs_) building_[size_t(a)] = 1;
    }
  }
}

void Check::objects() {
  uint64_t p = 0;
  while (p < used_) {
    if (!span(p, 16)) {
      say("Checkws: P1 past ALM");
      return;
    }
    int32_t size = i32(p + kBlkSizeAt);
    if (size == 0) {
      say("Checkws: zero-length object");
      return;
    }
    if (size < 0) {
      say("Checkws: negative-length object");
      return;
    }
    if (size % 16) {
      say("Checkws: length object not multiple of 16");
      return;
    }
    if (!span(p, uint64_t(size))) {
      say("Checkws: P1 past ALM");
      return;
    }
    if (i32(p) != -1) block(p, uint32_t(size));
    p += uint64_t(size);
  }
}

void Check::block(uint64_t p, uint32_t size) {
  int32_t owner = i32(p);
  if (owner < -1) {
    say("Checkws: ref table index less than 0");
  } else if (owner == 0 && p != arefOff_) {
    say("Checkws: ri == 0, but not ref table");
  } else if (owner >= refs_ || owner >= readable_) {
    say("Checkws: ref table index exceeds ref table size");
  } else if (entry(owner).off != int64_t(p)) {
    say("Checkws: ref table does not point at mentry");
  }
  int32_t nelm = i32(p + kBlkCountAt);
  uint8_t type = u8(p + kBlkTypeAt), rank = u8(p + kBlkRankAt);
  switch (type) {
    case XB:
    case XI:
    case XF:
    case XMX:
    case XC:
    case XCL:
    case XPTR: {
      if (nelm < 0) {
        say("Checkws: number of elements less than 0");
        return;
      }
      if (rank > kMaxRank) {
        say("Checkws: rank greater than max");
        return;
      }
      int64_t n = nelm;
      int64_t data = type == XB    ? (n + 7) / 8
                     : type == XF  ? 8 * n
                     : type == XMX ? 16 * n
                     : type == XC  ? n
                                   : 4 * (type == XPTR ? std::max<int64_t>(n, 1) : n);
      int64_t need = (data + 4 * int64_t(rank) + 31) & ~int64_t(15);
      if (16 + 4 * uint64_t(rank) > size) {
        sayRi("Checkws: bytes needed greater than size of mentry, ri = 0x%x", owner);
        return;
      }
      if (rank > 0) {
        int64_t product = 1;
        for (int d = 0; d < rank; ++d) {
          int32_t dim = i32(p + kBlkDimsAt + 4 * uint64_t(d));
          // Past any element count the product stays unequal: stop before it overflows.
          product = dim < 0 ? -1 : std::min<int64_t>(product * dim, int64_t(1) << 40);
          if (product < 0) break;
        }
        if (product != n) say("Checkws: elements not equal product of dimensions");
      }
      if (need > int64_t(size)) sayRi("Checkws: bytes needed greater than size of mentry, ri = 0x%x", owner);
      if (type != XPTR) return;
      uint64_t items =
          std::min<uint64_t>(uint64_t(std::max<int64_t>(n, 1)), (size - kBlkDimsAt - 4 * uint64_t(rank)) / 4);
      for (uint64_t i = 0; i < items; ++i) {
        int32_t it = i32(p + kBlkDimsAt + 4 * uint64_t(rank) + 4 * i);
        if (it < -1) {
          say("Checkws: XPTR is < -1");
        } else if (it == 0) {
          if (midStatement_ || (owner > 0 && owner < int32_t(building_.size()) && building_[size_t(owner)])) continue;
          char buf[64];
          snprintf(buf, sizeof buf, "Checkws:  RI: %i  XPTR to 0", owner);
          say(buf);
        } else if (it >= refs_) {
          say("Checkws: XPTR ri exceeds AREFS");
        } else {
          checkRi(it);
        }
      }
      return;
    }
    case XAPV:
      if (size < 28) say("Checkws: bytes needed exceeds size of mentry");
      return;
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case XLOC:
    case XLAB:
    case 89: return;
    case XRT:
      if (p != arefOff_) say("Checkws: Type XRT but not at AREF");
      return;
    case XSTK:
      if (p != astkOff_) say("Checkws: Type XSTK but not at ASTK");
      return;
    default:
      if ((type >= XERR && type <= 27) || type == XCDS || type == XSPC || (type >= XDFS && type <= XUNR) || type == XST)
        heldBy(p, size, type);
      else say("Checkws: mentry type unknown");
  }
}

// The name a function object was fixed under, from its entry in the symbol table (the current
// one unless the object names its own); "?" when the entry cannot be read.
std::string Check::functionName(uint64_t p, uint32_t size) const {
  if (size < uint32_t(kFnTable) + 4) return "?";
  int32_t table = i32(p + kFnTable);
  int64_t t = table > 0 ? blockOf(table) : int64_t(pm->heap.AST - pm->heap.AM);
  int32_t at = i32(p + kFnName);
  if (t < 0 || at < kFirstNameEntry) return "?";
  uint64_t e = uint64_t(t) + uint64_t(at);
  if (!span(e, kSeNameAt) || !span(e + kSeNameAt, u8(e + kSeLengthAt))) return "?";
  return std::string(reinterpret_cast<const char*>(am_ + e + kSeNameAt), u8(e + kSeLengthAt));
}

void Check::functionStamp(uint64_t p, uint32_t size) {
  if (size < 44) return;
  uint8_t stamp[6];
  FunctionStamp(am_ + p, stamp);
  if (!CheckFunctionStamp(pm, functionName(p, size).c_str(), stamp)) SetFunctionStamp(am_ + p, stamp);
}

// The references an internal object holds: each is checked, and counted where the holder owns
// one reference of it.
void Check::heldBy(uint64_t p, uint32_t size, uint8_t type) {
  auto word = [&](uint64_t off) { return off + 4 <= size ? i32(p + off) : 0; };
  auto optional = [&](uint64_t off, bool counted = true) {
    int32_t r = word(off);
    if (r != 0 && r != -1) checkRi(r, counted);
  };
  switch (type) {
    case XERR:
    case XSYN:
    case XXFN:
    case XXQ:
    case XSPC:
    case XDFD:
    case XHDR:
    case XHDR + 1:
    case XHDR + 2:
    case XHDR + 3:
    case XHDR + 4:
    case XHDR + 5:
    case XHDR + 6:
    case XHDR + 7:
      // An argument header describes a value its element does not own.
      ElementRefs(am_ + p, size, [&](int32_t r, bool counted) { checkRi(r, counted); });
      return;
    case XCDS: {
      if (u8(p + kBlkRankAt) & 0x80) return;
      uint64_t q = p + kBlkDimsAt,
               stop =
                   p + kBlkDimsAt + std::min<uint64_t>(uint64_t(std::max(i32(p + kBlkCountAt), 0)), size - kBlkDimsAt);
      while (q < stop) {
        int k = u8(q) & 15;
        if (k == 14) break;
        if (k == 2 || k == 4) {
          if (k == 4 && q + 6 <= stop) {
            int32_t r;
            memcpy(&r, am_ + q + 2, 4);
            checkRi(r);
          }
          q += 8;
        } else {
          q += 2;
        }
      }
      return;
    }
    case XDFS:
      for (int64_t i = 0; i < int64_t(i32(p + kBlkCountAt)) + 2 && kFnLabels + 4 * uint64_t(i) + 4 <= size; ++i) {
        // The labels word is 0 for a function without labels.
        if (i == 0) optional(kFnLabels);
        else checkRi(word(kFnLabels + 4 * uint64_t(i)));
      }
      functionStamp(p, size);
      return;
    case XFNA:
    case XOPM:
    case XOPD:
    case XVRA:
    case XUNR:
      if (size < kAssocSize) return;
      for (uint64_t off = 20; off <= 40; off += 4) optional(off);
      optional(kAssocTableAt);
      return;
    case XST:
      optional(kNsNextAt);
      optional(kNsOwnerAt);
      // The workspace's own table was examined with the symbol table.
      if ((readable_ > 1 && p == uint64_t(entry(1).off)) || size < uint64_t(kFirstNameEntry)) return;
      for (int k = 0; k < kFixedCount; ++k) symbolEntry(p, SV_PP + kFixedSize * k, true);
      for (int64_t at = kFirstNameEntry, astpt = std::min<int64_t>(i32(p + kStEndAt), size); at < astpt;) {
        if (at + kSeNameAt > astpt) break;
        int64_t len = (kSeNameAt + u8(p + uint64_t(at) + kSeLengthAt) + 3) & ~3;
        if (at + len > astpt) break;
        symbolEntry(p, int32_t(at), true);
        at += len;
      }
      return;
    default: return;
  }
}

// References the instance holds outside the heap.
void Check::counts() {
  // The analyser's state and a function's pending axis.
  std::vector<int32_t> held;
  AnalyserHeldRefs(pm, held);
  for (int32_t t : pm->heap.temps) held.push_back(t);
  held.push_back(pm->an.lineri);
  held.push_back(pm->an.lastvalue);
  held.push_back(pm->err->emri);
  held.push_back(pm->err->esri);
  for (int32_t r : held)
    if (r > 0 && r < readable_ && entry(r).count > 0) --side_[size_t(r)];
  for (int32_t r = 0; r < readable_; ++r) {
    int32_t d = side_[size_t(r)];
    if (d == 0) continue;
    CheckwsMessageValues(
        pm,
        d < 0 ? "Checkws: refcount too low, ri = 0x%x, cnt = %d" : "Checkws: refcount too high, ri = 0x%x, cnt = %d", r,
        entry(r).count);
  }
}

void Check::checkRi(int32_t r, bool counted) {
  if (r == 0) {
    if (!symtab_) say("Checkws: unexpected ri of 0");
    return;
  }
  if (r == -1) return;
  if (r < -1) {
    sayRi("Checkws: ri less than -1, ri = 0x%x", r);
    return;
  }
  if (r >= refs_ || r >= readable_) {
    sayRi("Checkws: ri exceeds AREFS, ri = 0x%x", r);
    return;
  }
  RiEntry e = entry(r);
  if (e.count == 0) {
    sayRi("Checkws: ref count equals 0, ri = 0x%x", r);
  } else if (e.count < 0) {
    sayRi("Checkws: has ref count less than 0, ri = 0x%x", r);
  } else if (e.off < 0 || uint64_t(e.off) >= used_) {
    sayRi("Checkws: offset points beyond ALM, ri = 0x%x", r);
  } else if (!span(uint64_t(e.off), 4) || i32(uint64_t(e.off)) != r) {
    sayRi("Checkws: points to mentry with different ri, ri = 0x%x", r);
  } else if (counting_ && counted) {
    --side_[size_t(r)];
  }
}

int Check::run() {
  HeapState& h = pm->heap;
  if (!h.AM) return 0;
  if (!bounds()) {
    say("Attempting to continue, but interpreter is likely to terminate");
    return 1;
  }
  am_ = h.AM;
  used_ = uint64_t(h.ALM - h.AM);
  arefOff_ = uint64_t(h.AREF - h.AM);
  astkOff_ = uint64_t(h.ASTK - h.AM);
  refs_ = h.AREFS;
  counting_ = (pm->trace & TR_CHECKALL) != 0;
  midStatement_ = pm->an.lineri > 0;
  referenceTable();
  symbolTable();
  stack();
  objects();
  if (counting_) counts();
  return failed ? 1 : 0;
}

void writeFinding(PMR* pm, const char* text) {
  writeLine(pm, OC_COMMAND, text);
  if (tlCheck && tlCheck->pm == pm) tlCheck->failed = true;
}

[[noreturn]] void incorrect(PMR* pm) { SignalError(pm, MSG_INCORRECT_COMMAND, 0); }

bool commandEnd(const uint8_t* p) { return *p == 13 || *p == 0; }

// The next word of a )CHECK line, upper-cased in place; p is left after it.
std::string nextWord(uint8_t*& p) {
  while (*p == ' ') ++p;
  std::string w;
  for (; !commandEnd(p) && *p != ' '; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = uint8_t(*p - 32);
    w += char(*p);
  }
  return w;
}

bool onlyBlanks(const uint8_t* p) {
  while (*p == ' ') ++p;
  return commandEnd(p);
}

// The namespace name of a symbol table: that of the association it belongs to.
std::string tableName(PMR* pm, int32_t table, bool* known = nullptr) {
  uint8_t* t = ObjectByRI(pm, table);
  int32_t owner = t && Blk(t)->type == XST && Blk(t)->size >= kNsOwnerAt + 4 ? NsWord(t, kNsOwnerAt) : 0;
  char buf[300];
  NamespaceName(pm, owner, buf, sizeof buf);
  if (known) *known = owner > 0 && ObjectByRI(pm, owner);
  return buf;
}

// Lines for the frames of the stack, from the top, that run a namespace's name in another
// table than the current one.
void listFrameNamespaces(PMR* pm) {
  int32_t current = Owner(pm->heap.AST);
  for (int32_t i = pm->heap.stacktop; i >= 1; --i) {
    uint8_t* e = ObjectByRI(pm, StackSlot(pm, i));
    if (!e || (Blk(e)->type != XXFN && Blk(e)->type != XXQ) || Blk(e)->size < kFrFn + 4) continue;
    int32_t rec = *W32(e, kFrFn);
    uint8_t* a = ObjectByRI(pm, rec);
    if (!a || Blk(a)->type != XUNR || Blk(a)->size < kAssocSize) continue;
    int32_t table = *W32(a, kAssocTableAt);
    if (table == current) continue;
    char name[300];
    NamespaceName(pm, rec, name, sizeof name);
    std::string line = name;
    if (table > 0) {
      char buf[48];
      snprintf(buf, sizeof buf, " symtab ri = 0x%x", unsigned(table));
      line += buf;
    }
    writeLine(pm, OC_COMMAND, line);
  }
}

// Lines for the namespace tables chained from the workspace's own; the chain ends at 0 or back
// at the workspace's table, and a damaged chain ends after as many steps as there are indexes.
void listNamespaceTables(PMR* pm) {
  uint8_t* t = ObjectByRI(pm, 1);
  int32_t next = t ? NsWord(t, kNsNextAt) : 0;
  for (int32_t steps = 0; next > 1 && steps < pm->heap.AREFS; ++steps) {
    uint8_t* b = ObjectByRI(pm, next);
    if (!b || Blk(b)->type != XST) break;
    char buf[48];
    snprintf(buf, sizeof buf, " symtab ri = 0x%x", unsigned(next));
    writeLine(pm, OC_COMMAND, tableName(pm, next) + buf);
    next = NsWord(b, kNsNextAt);
  }
}

// The option word after WS or TRACE: its bit, or -1 for an unknown word.
struct OptionWord {
  const char* word;
  int32_t bits;
};
constexpr OptionWord kCheckOptions[] = {{"ON", TR_CHECK}, {"ALL", TR_CHECK | TR_CHECKALL}, {"SLOP", TR_SLOP}};
constexpr OptionWord kTraceOptions[] = {{"SERVICE", TR_SERVICE}, {"STMT", TR_STMT}, {"EXEC", TR_PRIMITIVE},
                                        {"SYNT", TR_SYNTAX},     {"FREE", TR_FREE}, {"NS", TR_NAMESPACE}};

template <size_t N>
int32_t optionBits(const std::string& w, const OptionWord (&table)[N]) {
  for (const OptionWord& o : table)
    if (w == o.word) return o.bits;
  return -1;
}

}  // namespace

int CheckCommand(PMR* pm, uint8_t* text) {
  uint8_t* p = text;
  std::string w = nextWord(p);
  size_t n = w.size();
  if (w == "WS") {
    std::string o = nextWord(p);
    if (o.empty()) {
      Checkws(pm);
      return 0;
    }
    if (o == "OFF") {
      pm->trace &= ~(TR_CHECK | TR_CHECKALL | TR_SLOP);
    } else {
      int32_t bits = optionBits(o, kCheckOptions);
      if (bits < 0) incorrect(pm);
      pm->trace |= bits;
    }
    // The option holds even when the line goes on.
    if (!onlyBlanks(p)) incorrect(pm);
  } else if (w == "NS") {
    listFrameNamespaces(pm);
  } else if (w == "MAP") {
    Checkws(pm);
  } else if (n == 3 && w.compare(0, 2, "NS") == 0) {
    listNamespaceTables(pm);
  } else if (w == "DUMP") {
    writeLine(pm, OC_COMMAND, "Checkws: )CHECK intentional dump");
    SignalError(pm, MSG_SYSTEM_ERROR, 0);
  } else if (w == "LEVEL") {
    char buf[128];
    snprintf(buf, sizeof buf, "%s %s %s", "checkws.cpp", __DATE__, __TIME__);
    writeLine(pm, OC_COMMAND, buf);
  } else if (n == 5 && w.compare(0, 3, "TRA") == 0) {
    std::string o = nextWord(p);
    if (o == "OFF") {
      pm->trace &= ~TR_TRACES;
    } else {
      int32_t bits = optionBits(o, kTraceOptions);
      if (bits < 0) incorrect(pm);
      pm->trace |= bits;
    }
    if (!onlyBlanks(p)) incorrect(pm);
  } else if (w != "WUMPLE") {
    incorrect(pm);
  }
  return 0;
}

int NamespaceName(PMR* pm, int32_t ri, char* out, size_t cap) {
  std::string t = "Unknown namespace ";
  uint8_t* rec = ri > 0 ? ObjectByRI(pm, ri) : nullptr;
  if (rec && Blk(rec)->type >= XFNA && Blk(rec)->type <= XUNR && Blk(rec)->size >= kAssocSize) {
    int32_t name = *W32(rec, kAssocNameAt);
    uint8_t* b = name > 0 ? ObjectByRI(pm, name) : nullptr;
    if (b) {
      uint8_t type = Blk(b)->type;
      if (type == XC || type == XCL) {
        t = "'" + OneByteText(pm, name) + "'";
      } else if (type == XI && Blk(b)->nelm >= 1) {
        int32_t v;
        memcpy(&v, Blk(b)->data(), 4);
        t = std::to_string(v);
      } else {
        t = "Unexpected namespace type";
      }
    }
  }
  if (cap == 0) return 0;
  size_t len = std::min(t.size(), cap - 1);
  memcpy(out, t.data(), len);
  out[len] = 0;
  return int(len);
}

static void traceNamespaceSwitch(PMR* pm, const char* label, int32_t table, int direction) {
  int32_t current = Owner(pm->heap.AST);
  if (table == current) return;
  int32_t from = direction ? current : table, to = direction ? table : current;
  char buf[64];
  std::string line = "Namespace switch ";
  line += label;
  snprintf(buf, sizeof buf, ": 0x%x ", unsigned(from));
  line += buf + tableName(pm, from);
  snprintf(buf, sizeof buf, direction ? "-> 0x%x " : "<- 0x%x ", unsigned(to));
  line += buf;
  bool named = false;
  std::string toName = tableName(pm, to, &named);
  if (named) line += toName + " ";
  writeLine(pm, OC_DIAG, line);
}

static int checkws(PMR* pm) {
  Check c(pm);
  return c.run();
}

void CheckwsMessage(PMR* pm, const char* text) { writeFinding(pm, text); }

void CheckwsMessageValue(PMR* pm, const char* format, int32_t value) {
  char buf[256];
  snprintf(buf, sizeof buf, format, value);
  writeFinding(pm, buf);
}

void CheckwsMessageTextValue(PMR* pm, const char* format, const char* text, int32_t value) {
  char buf[256];
  snprintf(buf, sizeof buf, format, text, value);
  writeFinding(pm, buf);
}

void CheckwsMessageValues(PMR* pm, const char* format, int32_t first, int32_t second) {
  char buf[256];
  snprintf(buf, sizeof buf, format, first, second);
  writeFinding(pm, buf);
}

bool CheckFunctionStamp(PMR* pm, const char* name, uint8_t stamp[6]) {
  if (stamp[1] >= 1 && stamp[1] <= 12 && stamp[2] < 32 && stamp[3] <= 23 && stamp[4] < 60 && stamp[5] < 60) return true;
  const char* format = "%s TIMESTAMP %s %04d-%02d-%02d %02d.%02d.%02d (GMT)";
  auto line = [&](const char* what) {
    char buf[400];
    snprintf(buf, sizeof buf, format, name, what, 1980 + stamp[0], stamp[1], stamp[2], stamp[3], stamp[4], stamp[5]);
    writeFinding(pm, buf);
  };
  line("INVALID");
  HostDate d;
  HostDateTime(pm, 0, &d);
  const uint8_t now[6] = {d.year80, d.month, d.day, d.hour, d.minute, d.second};
  memcpy(stamp, now, 6);
  line("RESET");
  return false;
}

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  TraceNamespaceSwitch.fn = traceNamespaceSwitch;
  Checkws.fn = checkws;
  return true;
}();

}  // namespace kalo
