// The validating reader of saved workspaces. Every length, offset and reference index is checked
// against the image before it is followed; every chain walk is bounded by the number of things
// it can visit, so a crafted cycle ends as WS_INVALID. Nothing outside the given bytes is read.
#include "wsimage.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "../base/symlayout.h"
#include "../heap/layout.h"
#include "../heap/elementrefs.h"

namespace kalo {

namespace {

constexpr int32_t kMinSymbolTable = 1056, kMinStack = 36;
constexpr int kMaxRank = 63;
// The fixed system-variable entries below the first name, and where system names' codes end.
// A frame's token offset, line object and line number.
// A defined function (XDFS): its name's entry, its own table, labels, header, one line each.
constexpr int kDfName = 16, kDfTable = 36, kDfLabels = 44, kDfLocals = 48, kDfLines = 52;
// Token kinds of a token string (XCDS), and the rank bits of one without tokens or with a timing
// record after them.
enum : int { TK_NAME = 2, TK_CONST = 4, TK_COMMENT = 14, TK_STMT = 15 };
constexpr uint8_t kNoTokens = 0x80;

int32_t rd32(const uint8_t* p, uint64_t off) {
  int32_t v;
  memcpy(&v, p + off, 4);
  return v;
}
uint32_t rdu32(const uint8_t* p, uint64_t off) {
  uint32_t v;
  memcpy(&v, p + off, 4);
  return v;
}
void wr32(uint8_t* p, int off, int32_t v) { memcpy(p + off, &v, 4); }

// Bytes an array block of this type, rank and count needs; -1 when it is not an array type.
int64_t arrayBytes(int type, int64_t rank, int64_t n) {
  int64_t h = kBlkDimsAt + 4 * rank;
  switch (type) {
    case XB: return h + (n + 7) / 8;
    case XI:
    case XCL:
    case XD: return h + 4 * n;
    case XPTR: return h + 4 * (n > 1 ? n : 1);
    case XF:
    case XD2: return h + 8 * n;
    case XMX: return h + 16 * n;
    case XC: return h + n;
    case XAPV: return h + 8;
    default: return -1;
  }
}

class Checker {
 public:
  Checker(const uint8_t* image, WsImageInfo* info) : m(image), in(info), len(info->imagelen) {}

  bool run() {
    if (!referenceTable() || !blocks() || !freeChain() || !anchors() || !types() || !symbolTables() || !stack())
      return false;
    return arrays() && functions() && associations() && derivedFunctions() && counts();
  }

 private:
  const uint8_t* m;
  WsImageInfo* in;
  uint32_t len;
  std::vector<uint8_t> owned;                        // per ri: 1 when its block was found
  std::map<int64_t, std::vector<uint8_t>> entries_;  // per table's block offset: 1 where an entry starts
  std::vector<int64_t> tables_;                      // block offsets of the chain of tables from ri 1

  const uint8_t* entry(int32_t r) const { return m + in->rtoff + kRiHeader + int64_t(sizeof(RiEntry)) * r; }
  int32_t entryOff(int32_t r) const { return rd32(entry(r), kRiOffAt); }
  int32_t entryCount(int32_t r) const { return rd32(entry(r), kRiCountAt); }
  bool inUse(int32_t r) const { return r > 0 && r < in->refs && owned[size_t(r)] && entryCount(r) != 0; }
  // The block of an ri in use, or null.
  const uint8_t* block(int32_t r) const { return inUse(r) ? m + entryOff(r) : nullptr; }
  uint32_t sizeOf(const uint8_t* b) const { return rdu32(b, kBlkSizeAt); }

  bool referenceTable() {
    int32_t off = in->rtoff;
    if (off < 0 || off % 16 || uint64_t(off) + 64 >= len) return false;
    const uint8_t* b = m + off;
    uint32_t size = sizeOf(b);
    if (rd32(b, kBlkOwnerAt) != 0 || BlockType(b) != XRT || size < 64 || size % 16 || size > len - uint32_t(off))
      return false;
    in->refs = BlockCount(b);
    in->freeri = rd32(b, kRtFreeAt);
    in->symri = rd32(b, kRtSymbolsAt);
    in->stkri = rd32(b, kRtStackAt);
    if (in->refs < 3 || uint64_t(kRiHeader) + 16 * uint64_t(in->refs) > size) return false;
    owned.assign(size_t(in->refs), 0);
    return true;
  }

  // The heap is tiled by blocks; each owned block is the one its ri's entry points at.
  bool blocks() {
    uint64_t p = 0;
    while (p < len) {
      if (len - p < 16) return false;
      const uint8_t* b = m + p;
      int32_t owner = rd32(b, kBlkOwnerAt);
      uint32_t size = sizeOf(b);
      if (size < 16 || size % 16 || size > len - p) return false;
      if (owner != -1) {
        if (owner < 0 || owner >= in->refs || owned[size_t(owner)]) return false;
        if (int64_t(entryOff(owner)) != int64_t(p) || entryCount(owner) == 0) return false;
        if ((owner == 0) != (p == uint64_t(in->rtoff))) return false;
        owned[size_t(owner)] = 1;
      }
      p += size;
    }
    for (int32_t r = 0; r < in->refs; ++r)
      if (entryCount(r) != 0 && !owned[size_t(r)]) return false;
    return true;
  }

  // Every unused index is on the unused chain (and nothing else is); counts are never negative and
  // the flags word, which only an error's unwinding uses, is clear.
  bool freeChain() {
    int32_t unused = 0;
    for (int32_t q = 0; q < in->refs; ++q) {
      if (entryCount(q) < 0 || rd32(entry(q), kRiFlagsAt) != 0) return false;
      unused += q > 0 && entryCount(q) == 0;
    }
    int32_t r = in->freeri, steps = 0;
    for (; r != in->refs; ++steps) {
      if (r < 1 || r > in->refs || steps >= in->refs || entryCount(r) != 0 || owned[size_t(r)]) return false;
      r = entryOff(r);
    }
    return steps == unused;
  }

  // An anchor lies wholly before or wholly after the reference table, with its type.
  bool anchor(int32_t r, uint8_t type, int32_t minimum, int32_t* off) {
    const uint8_t* b = block(r);
    if (!b) return false;
    int64_t o = b - m, rt = in->rtoff, rts = sizeOf(m + rt);
    bool before = o >= 0 && o + minimum < rt;
    bool after = o >= rt + rts && o + minimum < int64_t(len);
    if (!(before || after) || BlockType(b) != type || sizeOf(b) < uint32_t(minimum)) return false;
    *off = int32_t(o);
    return true;
  }

  bool anchors() {
    return anchor(in->symri, XST, kMinSymbolTable, &in->symoff) && anchor(in->stkri, XSTK, kMinStack, &in->stkoff);
  }

  bool value(int32_t v, bool needed) const {
    if (v < -1 || v >= in->refs) return false;
    return !needed || v <= 0 || inUse(v);
  }

  bool symbolTable(const uint8_t* t) {
    uint32_t size = sizeOf(t);
    int32_t end = TableEnd(t);
    if (size < uint32_t(kMinSymbolTable) || end < kFirstNameEntry || uint32_t(end) > size) return false;
    // The record of the table's owner (a namespace's), which the table holds a reference to.
    if (size < kNsOwnerAt + 4 || !value(NsWord(t, kNsOwnerAt), true)) return false;
    std::vector<uint8_t>& start = entries_[t - m];
    start.assign(size_t(end), 0);
    // A namespace's entry that still holds its value in the namespace's own image names an object
    // there, not one of this image: it is read only when the namespace is associated again.
    bool ns = IsNamespaceFlagged(t);
    auto elsewhere = [&](const uint8_t* x) { return ns && EntryImageBound(x); };
    // The system variables' values, which a load and every use read as arrays.
    for (int k = 0; k < kFixedCount; ++k) {
      int32_t at = kFixedArea + kFixedSize * k, v = EntryValue(t + at);
      if (!elsewhere(t + at) && (!value(v, true) || (v > 0 && !arrayType(BlockType(block(v)))))) return false;
      // Variables, session variables and the shared one, named within their place.
      uint8_t cls = EntryClass(t + at);
      if ((cls != 0 && cls != 3 && cls != 6) || kSeNameAt + EntryLength(t + at) > kFixedSize) return false;
      start[size_t(at)] = 1;
    }
    int32_t count = 0;
    for (int32_t e = kFirstNameEntry; e < end; ++count) {
      if (end - e < EntrySizeFor(1)) return false;
      const uint8_t* x = t + e;
      int32_t n = EntrySize(x);
      if (n > end - e) return false;
      uint8_t cls = EntryClass(x);
      if (cls > 7 && (cls < XFNA || cls > XUNR)) return false;
      // A variable's, a function's and an external name's value is a block in use: the load and
      // every reader of the name take it as one.
      bool held = cls == 0 || cls == 2 || cls == 4 || (cls >= XFNA && cls <= XUNR);
      // A shared variable's word is the shared variable processor's token, no block: the load
      // leaves the name without a value.
      if (cls != 3 && !elsewhere(x) && (!value(EntryValue(x), held) || !fitsClass(EntryValue(x), cls))) return false;
      start[size_t(e)] = 1;
      e += n;
    }
    for (int k = 0; k < kChainCount; ++k) {
      int32_t e = TableChain(t, k);
      for (int32_t steps = 0; e != 0; ++steps) {
        if (steps > count || e < kFirstNameEntry || e >= end || !start[size_t(e)]) return false;
        e = EntryNext(t + e);
      }
    }
    return true;
  }

  // The chain of symbol tables from ri 1 (kNsNextAt), each a table of its own.
  bool symbolTables() {
    int32_t r = 1;
    for (int32_t steps = 0;; ++steps) {
      const uint8_t* t = block(r);
      if (!t || BlockType(t) != XST || steps >= in->refs || !symbolTable(t)) return false;
      tables_.push_back(t - m);
      r = NsWord(t, kNsNextAt);
      if (r == 0 || r == 1) return true;
    }
  }

  // A name's value is of the kind its class says, as every reader of the name takes it.
  bool fitsClass(int32_t v, uint8_t cls) const {
    const uint8_t* b = v > 0 ? block(v) : nullptr;
    if (!b) return true;
    switch (cls) {
      case 0: return arrayType(BlockType(b));
      // A defined operator's operand name holds a derived function while the operator runs.
      case 2: return (BlockType(b) == XDFS && !(b[kBlkFlag1At] & 8)) || BlockType(b) == XDFD;
      case 4: return BlockType(b) == XDFS && (b[kBlkFlag1At] & 8);
      default: return cls < XFNA || cls > XUNR || BlockType(b) == cls;
    }
  }

  static bool arrayType(uint8_t t) { return t <= XPTR || t == XD || t == XD2; }

  // Whether `e` begins an entry of the table at block offset `table` (its fixed system-variable
  // entries included); the table is checked first when no chain led to it.
  bool isEntry(int64_t table, int32_t e) {
    auto it = entries_.find(table);
    if (it == entries_.end()) {
      if (!symbolTable(m + table)) return false;
      it = entries_.find(table);
    }
    return e >= 0 && uint64_t(e) < it->second.size() && it->second[size_t(e)];
  }

  // A name a token, header or label holds: a system name's code, or an entry of the table.
  bool nameRef(int64_t table, int32_t v) { return v >= 0 && (v < kFixedArea || isEntry(table, v)); }

  // Block offset of the table a function's table word names (0: the workspace's own), or -1.
  int64_t tableOf(int32_t tr) const {
    // A function without a table of its own is the workspace's (whichever table was active).
    if (tr == 0) return tableOf(1);
    const uint8_t* t = block(tr);
    return t && BlockType(t) == XST ? t - m : -1;
  }

  // A token string as every reader walks it: statements chained by their distances, names and
  // constants that are whole (their kind word after the value too) and refer to entries of the
  // table and to arrays, comments inside the string, no kind the tokenizer does not write.
  bool tokens(const uint8_t* b, int64_t table) {
    int32_t n = BlockCount(b);
    if (n < 0 || kBlkDimsAt + uint64_t(n) > sizeOf(b)) return false;
    if (BlockRank(b) & kNoTokens) return true;
    int64_t off = 14, end = kBlkDimsAt + int64_t(n), next = 14;
    auto word = [&](int64_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
    while (off < end) {
      if (off + 2 > end) return false;
      uint16_t w = word(off);
      int kind = w & 15;
      if ((kind == TK_STMT) != (off == next)) return false;
      int64_t size = kind == TK_NAME || kind == TK_CONST ? 8 : kind == TK_COMMENT ? (w >> 4) : 2;
      if ((kind >= 11 && kind <= 13) || size < 2 || size % 2 || off + size > end) return false;
      if (kind == TK_STMT) {
        int64_t dist = w >> 4;
        if (dist % 2 || (dist && dist < 2)) return false;
        next = dist ? off + dist : -1;
      } else if (kind == TK_NAME || kind == TK_CONST) {
        int32_t v = rd32(b, uint64_t(off) + 2);
        if (word(off + 6) != w) return false;
        if (kind == TK_NAME && ((w >> 8) > 3 || !nameRef(table, v))) return false;
        if (kind == TK_CONST && (!block(v) || !arrayType(BlockType(block(v))))) return false;
      } else if (kind == TK_COMMENT) {
        if (size < 4 || word(off + size - 2) != w) return false;
      }
      off += size;
    }
    return off == end && next == -1;
  }

  // Defined functions: their names, tables, labels, headers and lines are what calling,
  // displaying and listing them follow.
  bool functions() {
    std::vector<uint8_t> line(size_t(in->refs), 0);
    for (int32_t r = 1; r < in->refs; ++r) {
      const uint8_t* f = block(r);
      if (!f || BlockType(f) != XDFS) continue;
      int32_t n = BlockCount(f);
      if (n < 0 || kDfLines + 4 * uint64_t(n) > sizeOf(f)) return false;
      int64_t table = tableOf(rd32(f, kDfTable));
      if (table < 0 || rd32(f, kDfName) < kFirstNameEntry || !isEntry(table, rd32(f, kDfName))) return false;
      int32_t lr = rd32(f, kDfLabels);
      if (lr != 0) {
        const uint8_t* l = block(lr);
        if (!l || BlockType(l) != XLAB) return false;
        int32_t k = BlockCount(l);
        if (k < 0 || kBlkDimsAt + 8 * uint64_t(k) > sizeOf(l)) return false;
        for (int32_t i = 0; i < k; ++i) {
          int32_t at = rd32(l, kBlkDimsAt + 8 * uint64_t(i)), no = rd32(l, kBlkDimsAt + 4 + 8 * uint64_t(i));
          if (!isEntry(table, at) || no < 1 || no > n) return false;
        }
      }
      const uint8_t* h = block(rd32(f, kDfLocals));
      if (!h || BlockType(h) != XLOC) return false;
      int32_t k = BlockCount(h);
      if (k < 0 || kBlkDimsAt + 4 * uint64_t(k) > sizeOf(h)) return false;
      for (int32_t i = 0; i < k; ++i)
        if (!nameRef(table, rd32(h, kBlkDimsAt + 4 * uint64_t(i))) ||
            rd32(h, kBlkDimsAt + 4 * uint64_t(i)) < kFixedArea)
          return false;
      for (int32_t i = 0; i < n; ++i) {
        int32_t lri = rd32(f, kDfLines + 4 * uint64_t(i));
        const uint8_t* t = block(lri);
        if (!t || BlockType(t) != XCDS || !tokens(t, table)) return false;
        line[size_t(lri)] = 1;
      }
    }
    // Every other token string is a line of immediate execution, of the table that was active
    // when it was typed: the workspace's, or a namespace's while one of its functions was
    // suspended.
    for (int32_t r = 1; r < in->refs; ++r) {
      const uint8_t* t = block(r);
      if (!t || BlockType(t) != XCDS || line[size_t(r)]) continue;
      bool known = false;
      for (int64_t table : tables_) known = known || tokens(t, table);
      if (!known) return false;
    }
    return true;
  }

  // Each object's count covers at least the holders that own a reference to it and that the
  // check knows (the workspace's names and system variables, nested items, functions' parts, the
  // stack's elements, derived functions): a lower count would free it while it is still held.
  bool counts() const {
    std::vector<int64_t> held(size_t(in->refs), 0);
    auto hold = [&](int32_t v) {
      if (v > 0 && v < in->refs) ++held[size_t(v)];
    };
    // The names' values: all of the workspace's own table (the active table may be a
    // namespace's), and of a namespace's table those brought into this workspace.
    auto names = [&](const uint8_t* t, bool ns) {
      auto ours = [&](const uint8_t* x) { return EntryClass(x) != 3 && (!ns || (x[kSeFlagsAt] & kSeChanged)); };
      for (int k = 0; k < kFixedCount; ++k) {
        int32_t at = kFixedArea + kFixedSize * k;
        if (ours(t + at)) hold(EntryValue(t + at));
      }
      for (int32_t e = kFirstNameEntry, end = TableEnd(t); e < end; e += EntrySize(t + e))
        if (ours(t + e)) hold(EntryValue(t + e));
    };
    const uint8_t* st = m + in->stkoff;
    std::vector<int32_t> inHolders;
    for (int32_t i = 0; i < in->depth; ++i) {
      hold(StackSlotWord(st, i + 1));
      // A derived function is counted below with every other.
      const uint8_t* e = block(StackSlotWord(st, i + 1));
      if (e && BlockType(e) != XDFD) heldSound(e, &inHolders);
    }
    for (int32_t r = 1; r < in->refs; ++r) {
      const uint8_t* b = block(r);
      if (!b) continue;
      if (BlockType(b) == XPTR) {
        int32_t n = BlockCount(b);
        for (int32_t i = 0, k = n > 1 ? n : 1; i < k; ++i)
          hold(rd32(b, kBlkDimsAt + 4 * uint64_t(BlockRank(b)) + 4 * uint64_t(i)));
      } else if (BlockType(b) >= XFNA && BlockType(b) <= XUNR) {
        for (int k = 0; k < kLinkRefCount; ++k) hold(rd32(b, kLinkRefsAt + 4 * uint64_t(k)));
        hold(rd32(b, kLinkTableAt));
      } else if (BlockType(b) == XDFD) {
        heldSound(b, &inHolders);
      } else if (BlockType(b) == XDFS) {
        hold(rd32(b, kDfLabels));
        hold(rd32(b, kDfLocals));
        for (int32_t i = 0; i < BlockCount(b); ++i) hold(rd32(b, kDfLines + 4 * uint64_t(i)));
      } else if (BlockType(b) == XST) {
        if (r == 1 || IsNamespaceFlagged(b)) names(b, r != 1);
        // The chain of tables: each link holds the table it names, the last one the global
        // table; a namespace's table holds its owner record.
        hold(NsWord(b, kNsNextAt));
        hold(NsWord(b, kNsOwnerAt));
      }
    }
    for (int32_t v : inHolders) hold(v);
    // The workspace holds its own table. A count below what holds it would free it in use; the
    // global table is never freed, so its count is raised instead.
    hold(1);
    in->symheld = int32_t(std::min<int64_t>(held[1], INT32_MAX));
    for (int32_t r = 2; r < in->refs; ++r)
      if (inUse(r) && int64_t(entryCount(r)) < held[size_t(r)]) return false;
    return true;
  }

  // The arrays an operator suspended on the stack is building (its own references): their items
  // not yet made are 0 until it goes on.
  std::vector<uint8_t> operatorArrays() const {
    std::vector<uint8_t> out(size_t(in->refs), 0);
    const uint8_t* st = m + in->stkoff;
    for (int32_t i = 0; i < in->depth; ++i) {
      const uint8_t* e = block(StackSlotWord(st, i + 1));
      if (!e || BlockType(e) != XHDR || sizeOf(e) < uint64_t(kOpLoop) || rd32(e, kOpTagAt) != kOpTag) continue;
      for (int k = 0; k < kOpRefCount; ++k) {
        int32_t a = rd32(e, kOpRefs + 4 * uint64_t(k));
        if (a > 0 && a < in->refs) out[size_t(a)] = 1;
      }
    }
    return out;
  }

  // Associated names' records: the objects they hold (arguments, surrogate name, prototypes and
  // the word of their namespace's table), which their use reads and their release drops.
  bool associations() const {
    for (int32_t r = 1; r < in->refs; ++r) {
      const uint8_t* b = block(r);
      if (!b || BlockType(b) < XFNA || BlockType(b) > XUNR) continue;
      if (sizeOf(b) < uint32_t(kLinkEntryAt + 4)) return false;
      for (int k = 0; k <= kLinkRefCount; ++k) {
        int32_t v = rd32(b, k < kLinkRefCount ? kLinkRefsAt + 4 * uint64_t(k) : uint64_t(kLinkTableAt));
        if (v != 0 && v != -1 && !inUse(v)) return false;
      }
    }
    return true;
  }

  // Every block in use is of a kind the workspace holds.
  bool types() const {
    for (int32_t r = 1; r < in->refs; ++r) {
      const uint8_t* b = block(r);
      if (!b) continue;
      uint8_t t = BlockType(b);
      bool known = t <= 13 || (t >= XERR && t <= 27) || (t >= XLOC && t <= XSPC) || (t >= XDFS && t <= XUNR) ||
                   t == XST || t == XRT || t == XSTK || t == 89;
      if (!known) return false;
    }
    return true;
  }

  // A token offset inside the line object `lr` (0: none).
  bool lineAndOffset(int32_t lr, int32_t tokoff) const {
    if (lr == 0 || lr == -1) return true;
    const uint8_t* l = block(lr);
    return l && BlockType(l) == XCDS && tokoff >= 0 && int64_t(tokoff) <= kBlkDimsAt + int64_t(BlockCount(l));
  }

  // The counted references the block e holds (a stack element's or a derived function's), as its
  // release drops them and )CHECK WS counts them, and each value an argument header describes
  // without a count: each must be an object in use, a described one an array. False also when the
  // block is too short for the words of its kind.
  bool heldSound(const uint8_t* e, std::vector<int32_t>* counted) const {
    bool sound = true;
    bool fits = ElementRefs(e, sizeOf(e), [&](int32_t v, bool counts) {
      if (!inUse(v) || (!counts && !arrayType(BlockType(block(v))))) sound = false;
      if (counts && counted) counted->push_back(v);
    });
    return fits && sound;
  }

  // The symbol table a stack element switches back to, or a derived function was packaged in
  // (0: none), which the analyser makes current again.
  bool tableWordSound(const uint8_t* e) const {
    uint8_t type = BlockType(e);
    int32_t t = type == XERR               ? 0
                : SavesState(e, sizeOf(e)) ? rd32(e, kTableAt)
                : type == XDFD             ? rd32(e, kDerivedTableAt)
                                           : 0;
    return t == 0 || t == -1 || (block(t) && BlockType(block(t)) == XST);
  }

  // Derived functions, which a saved state's slot may hold: what they hold is in the image.
  bool derivedFunctions() const {
    for (int32_t r = 1; r < in->refs; ++r) {
      const uint8_t* b = block(r);
      if (b && BlockType(b) == XDFD && (!heldSound(b, nullptr) || !tableWordSound(b))) return false;
    }
    return true;
  }

  bool stack() {
    const uint8_t* s = m + in->stkoff;
    in->stackslots = BlockCount(s);
    in->depth = StackDepth(s);
    if (in->stackslots < 0 || in->depth < 0 || in->depth > in->stackslots ||
        kStkSlotsAt + 4 * uint64_t(in->stackslots) != sizeOf(s))
      return false;
    int32_t running = 1;  // the table the functions from here up run in
    for (int32_t i = 0; i < in->depth; ++i) {
      const uint8_t* e = block(StackSlotWord(s, i + 1));
      if (!e || !heldSound(e, nullptr) || !tableWordSound(e)) return false;
      uint8_t type = BlockType(e);
      // A saved state's counted words, which resuming it takes for references.
      if (SavesState(e, sizeOf(e)) && !SavedStateWordsSound(e + kStateAt)) return false;
      auto kind = [&](int32_t v) { return block(v) ? BlockType(block(v)) : uint8_t(0xFF); };
      // A bracket's and a selective specification's table, and ⎕EM, which is shown as an array.
      if ((type == XSYN || type == XSPC) && kind(rd32(e, kTableAt)) != XST) return false;
      int32_t em = type == XERR                  ? rd32(e, kErEventAt)
                   : type == XXQ || type == XXFN ? rd32(e, sizeOf(e) - kEventBytes)
                                                 : 0;
      if (em > 0 && !arrayType(kind(em))) return false;
      if (type == XERR && !lineAndOffset(FrameWord(e, kErLine), rd32(e, kErTokoff))) return false;
      if (type == XXQ && !lineAndOffset(FrameWord(e, kFrLine), FrameWord(e, kFrTokoff))) return false;
      if (type != XXFN) continue;
      // The function, the line being run in it and the line's number, as )SI and ⎕LC read them.
      const uint8_t* fn = block(FrameWord(e, kFrFn));
      if (!fn || BlockType(fn) != XDFS || !lineAndOffset(FrameWord(e, kFrLine), FrameWord(e, kFrTokoff))) return false;
      if (FrameWord(e, kFrLineNo) < 0 || FrameWord(e, kFrLineNo) > BlockCount(fn) + 1) return false;
      int32_t locals = FrameWord(e, kFrLocals);
      // Each local names its entry in the function's symbol table: the one the frame switched
      // to, else that of the frame below it (the workspace's at the bottom).
      int32_t tr = FrameWord(e, kTableAt);
      if (tr != 0) running = tr;
      const uint8_t* t = block(running);
      if (!t || BlockType(t) != XST) return false;
      for (int32_t k = 0; k < locals; ++k) {
        const uint8_t* slot = FrameLocal(e, k);
        int32_t at = LocalEntry(slot);
        bool token = LocalClass(slot) == NC_SHARED_VAR;
        if ((!token && !value(LocalValue(slot), false)) || at < 0 || uint64_t(at) + kSeNameAt > sizeOf(t) ||
            uint64_t(at) + kSeNameAt + EntryLength(t + at) > sizeOf(t))
          return false;
      }
    }
    return true;
  }

  // Arrays fit their blocks, and the items of nested arrays are objects of the image.
  bool arrays() {
    const std::vector<uint8_t> building = operatorArrays();
    for (int32_t r = 1; r < in->refs; ++r) {
      if (!inUse(r)) continue;
      const uint8_t* b = m + entryOff(r);
      int type = BlockType(b), rank = BlockRank(b);
      int32_t n = BlockCount(b);
      if (!arrayType(uint8_t(type))) continue;
      int64_t need = arrayBytes(type, rank, n);
      if (n < 0 || rank > kMaxRank || need < 0 || need > int64_t(sizeOf(b))) return false;
      int64_t product = 1;
      for (int i = 0; i < rank; ++i) {
        int32_t d = rd32(b, kBlkDimsAt + 4 * uint64_t(i));
        if (d < 0) return false;
        product *= d;
        if (product > INT32_MAX) return false;
      }
      if (type != XAPV && product != n) return false;
      if (type == XPTR) {
        const uint8_t* items = b + kBlkDimsAt + 4 * rank;
        for (int32_t i = 0, k = n > 1 ? n : 1; i < k; ++i) {
          int32_t v = rd32(items, 4 * uint64_t(i));
          if (v == 0 && building[size_t(r)]) continue;
          if (v <= 0 || v == r || !value(v, true) || !arrayType(BlockType(block(v)))) return false;
        }
      }
    }
    return true;
  }
};

}  // namespace

int CheckWorkspaceHeader(const uint8_t* h, uint64_t filesize, WsImageInfo* info) {
  if (filesize < uint64_t(kWsHeaderSize)) return WS_INVALID;
  if (memcmp(h + kWsOldTagField, "1APL", 4) == 0 || memcmp(h + kWsOldTagField, ".APL", 4) == 0 ||
      memcmp(h + kWsOldTagField, "0APL", 4) == 0)
    return WS_OLD_FORMAT;
  *info = WsImageInfo{};
  uint32_t total = rdu32(h, kWsTotalField), image = rdu32(h, kWsImageLenField);
  int16_t level;
  memcpy(&level, h + kWsLevelField, 2);
  info->level = level;
  info->imagelen = image;
  info->rtoff = rd32(h, kWsRefsAtField);
  info->savetime = rdu32(h, kWsTimeField);
  info->wsmax = rd32(h, kWsMaxField);
  info->wscommit = rd32(h, kWsCommitField);
  info->wsstep = rd32(h, kWsStepField);
  if (h[kWsBlanksField] != ' ' || h[kWsBlanksField + 1] != ' ') return WS_INVALID;
  if (level != kWsLevel && level != 2 && level != 3) return WS_INVALID;
  if (rd32(h, kWsImageAtField) != kWsHeaderSize || uint64_t(total) - image != uint64_t(kWsHeaderSize))
    return WS_INVALID;
  if (total != filesize || image % 16 || image > 0x7ffffff0u) return WS_INVALID;
  if (info->rtoff < 0 || uint64_t(info->rtoff) + 64 >= image) return WS_INVALID;
  return WS_VALID;
}

int CheckWorkspaceImage(const uint8_t* image, WsImageInfo* info) {
  if (info->level != kWsLevel) return WS_INVALID;
  return Checker(image, info).run() ? WS_VALID : WS_INVALID;
}

int CheckWorkspaceFile(const uint8_t* file, uint64_t size, WsImageInfo* info) {
  int rc = CheckWorkspaceHeader(file, size, info);
  if (rc != WS_VALID) return rc;
  return CheckWorkspaceImage(file + kWsHeaderSize, info);
}

void BuildWorkspaceHeader(uint8_t* h, uint32_t imagelen, int32_t rtoff, uint32_t savetime, int32_t wsmax,
                          int32_t wscommit, int32_t wsstep) {
  memset(h, 0, kWsHeaderSize);
  wr32(h, 0, -1);
  wr32(h, kWsTotalField, int32_t(imagelen + kWsHeaderSize));
  wr32(h, kWsImageLenField, int32_t(imagelen));
  h[kWsLetterField] = 'S';
  static const uint8_t kMark[8] = {'K', 'A', 'L', 'O', ' ', 'W', 'S', ' '};
  memcpy(h + kWsMagicField, kMark, sizeof kMark);
  h[kWsBlanksField] = h[kWsBlanksField + 1] = ' ';
  int16_t level = kWsLevel;
  memcpy(h + kWsLevelField, &level, 2);
  wr32(h, kWsImageAtField, kWsHeaderSize);
  wr32(h, kWsRefsAtField, rtoff);
  memcpy(h + kWsTimeField, &savetime, 4);
  wr32(h, kWsMaxField, wsmax);
  wr32(h, kWsCommitField, wscommit);
  wr32(h, kWsStepField, wsstep);
}

}  // namespace kalo
