// The upgrade of workspace images of the older levels 2 and 3 to the present layout, done on a
// private copy before anything reaches the heap: the result is an image of the present level
// that the ordinary reader then checks in full, so a damaged old file is refused like any other.
// Defined functions gain a word, associated names lose their run-time words, and the state
// elements of a suspended stack gain the three words their saved state lacked (token position,
// a reserved word, the symbol table, which old levels had only one of).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "../base/oldlayout.h"
#include "../base/symlayout.h"
#include "../base/syntaxmap.h"
#include "../heap/elementrefs.h"
#include "../heap/layout.h"
#include "../names/tokenizer.h"
#include "wsimage.h"

namespace kalo {

namespace {

int32_t rd32(const uint8_t* p, uint64_t off) {
  int32_t v;
  memcpy(&v, p + off, 4);
  return v;
}
void wr32(uint8_t* p, uint64_t off, int32_t v) { memcpy(p + off, &v, 4); }

// A block's header and a reference-table entry as the file keeps them (MEntry, RiEntry), read
// from bytes that need not be aligned.
int32_t blockOwner(const uint8_t* b) { return rd32(b, offsetof(MEntry, owner)); }
uint32_t blockSize(const uint8_t* b) { return uint32_t(rd32(b, offsetof(MEntry, size))); }
void setBlockSize(uint8_t* b, uint32_t size) { wr32(b, offsetof(MEntry, size), int32_t(size)); }

// An old defined function gains the word at kOldFnInsertAt; what follows it moves up by one word.
bool appendFunction(const uint8_t* b, uint32_t size, std::vector<uint8_t>& out) {
  int32_t n = BlockCount(b);
  if (n < 0 || uint64_t(kOldFnFixed) + 4 * (uint64_t(n) + 1) > size) return false;
  uint32_t used = kOldFnFixed + 4 * (uint32_t(n) + 1);
  uint32_t fresh = round16(used + 4);
  size_t at = out.size();
  out.resize(at + fresh, 0);
  uint8_t* d = out.data() + at;
  memcpy(d, b, kOldFnInsertAt);
  memcpy(d + kOldFnInsertAt + 4, b + kOldFnInsertAt, used - kOldFnInsertAt);
  setBlockSize(d, fresh);
  return true;
}

bool stateElement(uint8_t type) { return type == XSYN || type == XXFN || type == XXQ || type == XSPC; }

// The present size of an old state element, 0 when its words do not fit its block.
uint32_t rebuiltSize(const uint8_t* b, uint32_t size) {
  int32_t n = BlockCount(b);
  switch (BlockType(b)) {
    case XSYN:  // its index positions, room for one at least
      if (n < 0 || n > 0x1000000 || kOldIndexAt + 4 * uint64_t(n) > size) return 0;
      return round16(StateElementBytes(n));
    case XSPC: return size >= kOldStateEnd ? round16(kTableElementBytes) : 0;
    case XXQ: return size >= kOldFrFn + 4 + kEventBytes ? round16(size + kOldStateGrowth) : 0;
    default: {  // XXFN: its locals, then the event words
      if (size < kOldFrLocal0 + kEventBytes) return 0;
      int32_t locals = rd32(b, kOldFrLocals);
      if (locals < 0 || kOldFrLocal0 + uint64_t(kLocalSize) * uint64_t(locals) + kEventBytes > size) return 0;
      return round16(size + kOldStateGrowth);
    }
  }
}

// Writes the rebuilt element. The symbol-table word names the workspace's own table, except in a
// function frame, where it is set only by a call that switched tables.
void appendState(const uint8_t* b, uint32_t size, uint32_t fresh, std::vector<uint8_t>& out) {
  size_t at = out.size();
  out.resize(at + fresh, 0);
  uint8_t* d = out.data() + at;
  memcpy(d, b, kOldStateEnd);
  setBlockSize(d, fresh);
  uint8_t type = BlockType(b);
  if (type == XSYN) {
    memcpy(d + kIndexAt, b + kOldIndexAt, 4 * size_t(BlockCount(b)));
  } else if (type == XXFN || type == XXQ) {
    memcpy(d + kFrFn, b + kOldFrFn, size - kEventBytes - kOldFrFn);
    memcpy(d + fresh - kEventBytes, b + size - kEventBytes, kEventBytes);
  }
  if (type != XXFN) wr32(d, kTableAt, 1);
}

bool stackElement(uint8_t type) { return (type >= XERR && type <= XHDR) || type == XSPC; }

// Where an element keeps the reference of its line (0: it keeps none).
int lineWordOf(uint8_t type) { return type == XERR ? kErLine : type == XXFN || type == XXQ ? kFrLine : 0; }

// Level 2 kept no current item in a saved state: the item is the token at the element's place in
// its line, read again as the analyser reads it. A line and a place to read from.
struct Place {
  const uint8_t* line = nullptr;
  int64_t size = 0, pos = -1;
  uint16_t tok(int64_t at) const { return at >= 0 && at + 2 <= size ? uint16_t(line[at] | line[at + 1] << 8) : 0xffff; }
};

// Whether the ']' at pos has had its '[' read already, the analysis standing at reading: then its
// bracket waits for the value indexed, else for the index.
bool bracketClosed(const Place& p, int64_t reading) {
  int depth = 0;
  for (int64_t at = p.pos; at >= 2;) {
    uint16_t w = p.tok(at);
    int type = w & 15;
    if (type == TK_RBRACKET) ++depth;
    if (type == TK_LBRACKET && --depth == 0) return at > reading;
    if (type == TK_STMT) return false;
    at -= 2;
    int before = p.tok(at) & 15;
    if (before == TK_NAME || before == TK_CONST) at -= 6;
  }
  return false;
}

// Gives the saved state at d its item again: the token's mark when the state holds the token as
// read; a function name's value (counted) when it was classified as one. A state whose token
// does not agree with its kind keeps no item, as the old level left it.
void readItemAgain(uint8_t* d, const Place& p, const uint8_t* table, int64_t tsize, int64_t reading,
                   std::vector<int32_t>& gained) {
  uint16_t w = p.tok(p.pos);
  if (w == 0xffff) return;
  int type = w & 15;
  uint8_t kind = d[kStateAt + kSsCurKindAt];
  uint8_t& mark = d[kStateAt + kSsCurMarkAt];
  if (type == TK_STMT) return;
  if (kind == kTokenKind + type) {
    mark = type == TK_RBRACKET && BlockType(d) == XSYN && bracketClosed(p, reading) ? uint8_t(MK_LBRACKET)
                                                                                    : uint8_t(w >> 8);
    return;
  }
  // A niladic function's call took its name as it was read: nothing stays.
  bool niladic = d[kStateAt + kSsCurValenceAt] == 0 || (BlockType(d) == XXFN && d[kFrValence] == 0);
  if (type != TK_NAME || (kind != NC_FUNCTION && kind != NC_OPERATOR) || niladic || p.pos + 6 > p.size || !table)
    return;
  int32_t entry = rd32(p.line, uint64_t(p.pos) + 2);  // the name token's entry follows its word
  if (entry < kFirstNameEntry || entry + 4 > tsize) return;
  int32_t v = EntryValue(table + entry);
  if (v <= 0 || size_t(v) >= gained.size()) return;
  wr32(d, kStateAt + kSsCurAt, v);
  mark = MK_NAMED;
  ++gained[size_t(v)];
}

// The references a rebuilt element holds (its saved state's counted slots, its line, values and
// locals, an argument header's value), gathered so that each can be checked against the table once
// every block is placed. False when the element is too short for its words or one of them cannot
// be a reference index at all (the reader refuses a saved state's word below -1).
bool elementRefs(const uint8_t* d, uint32_t size, std::vector<int32_t>& held) {
  size_t from = held.size();
  if (!ElementRefs(d, size, [&](int32_t r, bool) { held.push_back(r); })) return false;
  return std::all_of(held.begin() + ptrdiff_t(from), held.end(), [](int32_t r) { return r >= -1; });
}

}  // namespace

bool UpgradeWorkspaceImage(const uint8_t* image, WsImageInfo* in, std::vector<uint8_t>& out) {
  if (in->level != 2 && in->level != 3) return false;
  uint32_t len = in->imagelen;
  int32_t rt = in->rtoff;
  if (rt < 0 || uint64_t(rt) + kRiHeader + sizeof(RiEntry) >= len) return false;
  uint32_t rtsize = blockSize(image + rt);
  int32_t refs = BlockCount(image + rt);
  if (refs < 3 || rtsize > len - uint32_t(rt) || uint64_t(kRiHeader) + sizeof(RiEntry) * uint64_t(refs) > rtsize)
    return false;
  auto entry = [&](int32_t r) { return uint64_t(rt) + kRiHeader + sizeof(RiEntry) * uint64_t(r); };
  auto entryOff = [&](int32_t r) { return rd32(image, entry(r) + offsetof(RiEntry, off)); };

  int32_t stk = rd32(image, uint64_t(rt) + kRtStackAt);
  if (stk < 1 || stk >= refs) return false;
  int32_t stkoff = entryOff(stk);
  if (stkoff < 0 || uint64_t(stkoff) + kStkSlotsAt > len) return false;
  int32_t depth = StackDepth(image + stkoff);
  if (depth < 0 || uint64_t(stkoff) + kStkSlotsAt + 4 * uint64_t(depth) > len) return false;

  out.clear();
  out.reserve(len + len / 8);
  std::vector<int64_t> moved(size_t(refs), -1);
  // References the rebuilt elements hold that the old ones did not count.
  std::vector<int32_t> gained(size_t(refs), 0);
  std::vector<bool> onStack(size_t(refs), false);
  std::vector<int32_t> held;
  for (int32_t i = 0; i < depth; ++i) {
    int32_t r = StackSlotWord(image + stkoff, i + 1);
    if (r < 3 || r >= refs || onStack[size_t(r)]) return false;
    onStack[size_t(r)] = true;
  }
  // For level 2: each element's own line and place, and the place the analysis stood at above it
  // (the caller's place of the nearest element above that keeps a line).
  std::vector<Place> own(static_cast<size_t>(refs)), above(static_cast<size_t>(refs));
  const uint8_t* names = nullptr;
  int64_t tsize = 0;
  if (in->level == 2) {
    auto block = [&](int32_t r, int64_t* size) -> const uint8_t* {
      if (r <= 0 || r >= refs) return nullptr;
      int32_t off = entryOff(r);
      if (off < 0 || uint64_t(off) + sizeof(MEntry) > len) return nullptr;
      uint32_t sz = blockSize(image + off);
      if (sz < sizeof(MEntry) || sz > len - uint64_t(off) || blockOwner(image + off) != r) return nullptr;
      *size = sz;
      return image + off;
    };
    names = block(1, &tsize);  // the global symbol table's reference
    if (names && BlockType(names) != XST) names = nullptr;
    Place live;
    for (int32_t i = depth - 1; i >= 0; --i) {
      int32_t r = StackSlotWord(image + stkoff, i + 1);
      int64_t size = 0;
      const uint8_t* b = block(r, &size);
      if (!b || size < kElTokoffAt + 8) continue;
      above[size_t(r)] = live;
      uint8_t type = BlockType(b);
      int lineAt = lineWordOf(type);
      int posAt = type == XERR ? kErTokoff : kElTokoffAt;
      if (type == XSYN) {
        own[size_t(r)] = live;
        own[size_t(r)].pos = rd32(b, kElTokoffAt);
      }
      if (!lineAt) continue;
      Place p;
      p.line = block(rd32(b, uint64_t(lineAt)), &p.size);
      p.pos = p.line ? rd32(b, uint64_t(posAt)) : -1;
      if (type != XERR) own[size_t(r)] = p;
      live = p;
    }
  }
  for (uint64_t p = 0; p < len;) {
    if (len - p < sizeof(MEntry)) return false;
    const uint8_t* b = image + p;
    int32_t owner = blockOwner(b);
    uint32_t size = blockSize(b);
    if (size < sizeof(MEntry) || size % 16 || size > len - p) return false;
    size_t at = out.size();
    if (owner != -1 && (owner < 0 || owner >= refs || moved[size_t(owner)] >= 0)) return false;
    uint8_t type = BlockType(b);
    if (owner != -1 && stackElement(type)) {
      // Only the elements the stack holds, each once; nothing else of these types is saved.
      if (!onStack[size_t(owner)]) return false;
      if (stateElement(type)) {
        uint32_t fresh = rebuiltSize(b, size);
        if (!fresh) return false;
        appendState(b, size, fresh, out);
        if (type != XXFN) ++gained[1];
      } else {
        out.insert(out.end(), b, b + size);
      }
      // Level 2 kept no item in the saved state and did not count the line an element holds.
      if (in->level == 2 && size >= kStateAt + kSsModeAt) {
        uint8_t* d = out.data() + at;
        wr32(d, kStateAt + kSsCurAt, 0);
        d[kStateAt + kSsCurMarkAt] = 0;
        if (type == XSYN || type == XXFN || type == XXQ)
          readItemAgain(d, own[size_t(owner)], names, tsize, above[size_t(owner)].pos, gained);
        int line = lineWordOf(type);
        if (line && !(BlockRank(d) & kOldNoLineCount)) {
          int32_t r = rd32(d, uint64_t(line));
          if (r >= refs) return false;
          if (r > 0) ++gained[size_t(r)];
        }
      }
      if (!elementRefs(out.data() + at, uint32_t(out.size() - at), held)) return false;
    } else if (owner != -1 && type == XDFS) {
      if (!appendFunction(b, size, out)) return false;
    } else {
      out.insert(out.end(), b, b + size);
      // Associated names of the old levels kept run-time words the present level recomputes.
      if (owner != -1 && type >= XFNA && type <= XVRA && size >= kOldAssocEnd)
        for (int off : kOldAssocRunWords) wr32(out.data() + at, uint64_t(off), 0);
    }
    if (owner != -1) moved[size_t(owner)] = int64_t(at);
    if (out.size() > 0x7ffffff0u) return false;
    p += size;
  }
  // The reference table is the block the header names, and holds every entry.
  if (moved[0] < 0 || blockOwner(image + rt) != 0 ||
      blockSize(out.data() + moved[0]) < uint64_t(kRiHeader) + sizeof(RiEntry) * uint64_t(refs))
    return false;
  // Every block in use takes its new place in the (moved) reference table.
  uint8_t* table = out.data() + moved[0];
  for (int32_t r = 0; r < refs; ++r) {
    if (moved[size_t(r)] < 0) continue;
    uint8_t* e = table + kRiHeader + sizeof(RiEntry) * size_t(r);
    wr32(e, offsetof(RiEntry, off), int32_t(moved[size_t(r)]));
    wr32(e, offsetof(RiEntry, size), int32_t(blockSize(out.data() + moved[size_t(r)])));
    // A line that only level-2 elements held carries no count of its own.
    int32_t count = rd32(e, offsetof(RiEntry, count));
    if (gained[size_t(r)] && count != -1) {
      if (count < 0 || int64_t(count) + gained[size_t(r)] > 0x7fffffff) return false;
      wr32(e, offsetof(RiEntry, count), count + gained[size_t(r)]);
    }
  }
  for (int32_t r = 0; r < refs; ++r)
    if (gained[size_t(r)] && moved[size_t(r)] < 0) return false;
  for (int32_t r : held)
    if (r > 0 && (r >= refs || moved[size_t(r)] < 0)) return false;
  in->rtoff = int32_t(moved[0]);
  in->imagelen = uint32_t(out.size());
  in->level = kWsLevel;
  return true;
}

int PrepareWorkspaceImage(const uint8_t* image, WsImageInfo* info, std::vector<uint8_t>& upgraded,
                          const uint8_t** ready) {
  *ready = image;
  if (info->level != kWsLevel) {
    if (!UpgradeWorkspaceImage(image, info, upgraded)) return WS_INVALID;
    *ready = upgraded.data();
  }
  return CheckWorkspaceImage(*ready, info);
}

}  // namespace kalo
