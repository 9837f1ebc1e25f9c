// The source side of )COPY: a saved workspace held in memory, checked whole by the workspace
// reader, and the per-block checks the copy makes before a block enters the active workspace.
// Nothing here touches an interpreter instance, so the fuzz target runs it as it stands.
#include <cstring>

#include "../base/symlayout.h"
#include "../heap/layout.h"
#include "copy.h"

namespace kalo {

namespace {

// Defined-function object: name entry, labels, local list, then one code string per line.
constexpr uint32_t kFnNameAt = 16, kFnTableAt = 36, kFnLabelsAt = 44, kFnLocalsAt = 48, kFnLinesAt = 52;
// Associated names: six references, the association handle, and the ⎕NA left argument.
constexpr uint32_t kAnRefsAt = 20, kAnHandleAt = 56, kAnUnresolvedAt = 60, kAnArgAt = 176, kAnUnresolvedEnd = 180;
constexpr uint32_t kAnMinSize = 184, kAnProtosAt = 32;

int32_t rd32(const uint8_t* p, uint64_t off) {
  int32_t v;
  memcpy(&v, p + off, 4);
  return v;
}

bool arrayType(uint8_t t) { return t <= XD2; }

}  // namespace

int CopySource::Open(std::vector<uint8_t> file) {
  file_ = std::move(file);
  if (file_.size() < uint64_t(kWsHeaderSize)) return WS_INVALID;
  int rc = CheckWorkspaceHeader(file_.data(), file_.size(), &info_);
  if (rc != WS_VALID) return rc;
  rc = PrepareWorkspaceImage(file_.data() + kWsHeaderSize, &info_, upgraded_, &image_);
  if (rc != WS_VALID) return rc;
  table_ = Block(1);
  if (!table_ || BlockType(table_) != XST) return WS_INVALID;
  int32_t end = TableEnd(table_);
  entry_.assign(size_t(end), 0);
  for (int32_t e = kFirstNameEntry; e < end; e += EntrySize(table_ + e)) entry_[size_t(e)] = 1;
  findOuterValues();
  return WS_VALID;
}

// The stack from its bottom up: the table a frame's locals belong to is the one it switched to,
// else that of the frame below (the workspace's own at the bottom), as the reader checked them.
// The first frame of the workspace's table that saved a name holds the value the name had
// before any function ran.
void CopySource::findOuterValues() {
  outer_.clear();
  const uint8_t* s = image_ + info_.stkoff;
  int32_t running = 1;
  for (int32_t i = 1; i <= info_.depth; ++i) {
    const uint8_t* e = Block(StackSlotWord(s, i));
    if (!e || BlockType(e) != XXFN) continue;
    if (int32_t tr = FrameWord(e, kTableAt); tr != 0) running = tr;
    if (running != 1) continue;
    for (int32_t k = 0, n = FrameWord(e, kFrLocals); k < n; ++k) {
      const uint8_t* slot = FrameLocal(e, k);
      outer_.try_emplace(LocalEntry(slot), Shadowed{LocalValue(slot), LocalClass(slot)});
    }
  }
}

int32_t CopySource::Value(int32_t off) const {
  auto it = outer_.find(off);
  return it != outer_.end() ? it->second.value : EntryValue(table_ + off);
}

uint8_t CopySource::Class(int32_t off) const {
  auto it = outer_.find(off);
  return it != outer_.end() ? it->second.cls : EntryClass(table_ + off);
}

const uint8_t* CopySource::Block(int32_t r) const {
  if (!image_ || r <= 0 || r >= info_.refs) return nullptr;
  const uint8_t* e = image_ + info_.rtoff + kRiHeader + int64_t(sizeof(RiEntry)) * r;
  // The reader accepted the image: an index in use names a block that names it back.
  if (rd32(e, kRiCountAt) == 0) return nullptr;
  int32_t off = rd32(e, kRiOffAt);
  if (off < 0 || uint64_t(off) + sizeof(MEntry) > info_.imagelen) return nullptr;
  const uint8_t* b = image_ + off;
  return rd32(b, kBlkOwnerAt) == r ? b : nullptr;
}

bool CopySource::IsEntry(int32_t off) const {
  return off >= kFirstNameEntry && size_t(off) < entry_.size() && entry_[size_t(off)];
}

int32_t CopySource::FindEntry(const uint8_t* name, size_t len) const {
  if (!table_ || len == 0 || len > 255) return 0;
  int c = name[0] >= 'A' && name[0] <= 'Z'   ? name[0] - 'A'
          : name[0] >= 'a' && name[0] <= 'z' ? 26 + name[0] - 'a'
          : name[0] == 0xB6                  ? 52
                                             : 53;
  int32_t e = TableChain(table_, c);
  // The reader bounded every chain; a second bound keeps this walk finite on its own.
  for (size_t steps = 0; e != 0 && steps < entry_.size(); ++steps) {
    if (!IsEntry(e)) return 0;
    const uint8_t* x = table_ + e;
    if (EntryLength(x) == len && memcmp(EntryName(x), name, len) == 0) return e;
    e = EntryNext(x);
  }
  return 0;
}

std::vector<int32_t> CopySource::ChainEntries() const {
  std::vector<int32_t> out;
  if (!table_) return out;
  for (int k = 0; k < kChainCount; ++k) {
    int32_t e = TableChain(table_, k);
    for (size_t steps = 0; e != 0 && steps < entry_.size() && IsEntry(e); ++steps) {
      out.push_back(e);
      e = EntryNext(table_ + e);
    }
  }
  return out;
}

bool CopySource::ValueFitsClass(int32_t value, uint8_t cls) const {
  const uint8_t* b = Block(value);
  if (!b) return false;
  uint8_t t = BlockType(b);
  switch (cls) {
    case 0: return arrayType(t);
    case 2: return t == XDFS && !(b[kBlkFlag1At] & 8);
    case 4: return t == XDFS && (b[kBlkFlag1At] & 8);
    default: return cls >= XFNA && cls <= XUNR && t == cls;
  }
}

bool CopySource::Plan(int32_t r, CopyBlockPlan& plan) const {
  plan = CopyBlockPlan{};
  const uint8_t* b = Block(r);
  if (!b) return false;
  uint32_t size = uint32_t(rd32(b, kBlkSizeAt));
  int32_t n = BlockCount(b);
  uint8_t type = BlockType(b);
  // A referenced object of the kind the referring block expects (0: none is allowed).
  auto ref = [&](uint32_t at, bool optional, auto fits) {
    int32_t v = rd32(b, at);
    if (v == 0 && optional) return true;
    const uint8_t* t = Block(v);
    if (!t || v == r || !fits(BlockType(t))) return false;
    plan.refs.push_back(at);
    return true;
  };
  auto name = [&](uint32_t at) {
    int32_t v = rd32(b, at);
    if (v < kFirstNameEntry) return v >= 0;  // a system name's fixed place is the same everywhere
    if (!IsEntry(v)) return false;
    plan.names.push_back(at);
    return true;
  };
  auto isArray = [](uint8_t t) { return arrayType(t); };
  auto isPattern = [](uint8_t t) { return arrayType(t) || t == XTWA; };
  switch (type) {
    case XB:
    case XI:
    case XF:
    case XMX:
    case XC:
    case XCL:
    case XAPV:
    case XD:
    case XD2: return true;   // the reader checked that the data fits the block
    case XTWA: return true;  // bytes of a pattern, no references
    case XPTR: {
      uint32_t items = kBlkDimsAt + 4 * uint32_t(BlockRank(b));
      for (int32_t i = 0, k = n > 1 ? n : 1; i < k; ++i)
        if (!ref(items + 4 * uint32_t(i), false, isArray)) return false;
      return true;
    }
    case XLOC:
      if (n < 0 || kBlkDimsAt + 4 * uint64_t(n) > size) return false;
      for (int32_t i = 0; i < n; ++i)
        if (!name(kBlkDimsAt + 4 * uint32_t(i))) return false;
      return true;
    case XLAB:
      if (n < 0 || kBlkDimsAt + 8 * uint64_t(n) > size) return false;
      for (int32_t i = 0; i < n; ++i)
        if (!name(kBlkDimsAt + 8 * uint32_t(i))) return false;
      return true;
    case XCDS: {
      if (n < 0 || kBlkDimsAt + uint64_t(n) > size) return false;
      if (BlockRank(b) & 0x80) return true;  // a string without tokens
      uint32_t p = kBlkDimsAt, end = kBlkDimsAt + uint32_t(n);
      while (p + 2 <= end) {
        int k = b[p] & 15;
        if (k == 14) break;  // a comment ends the line
        if (k >= 11 && k <= 13) return false;
        if (k == 2 || k == 4) {
          if (p + 8 > end) return false;
          if (k == 2 && !name(p + 2)) return false;
          if (k == 4 && !ref(p + 2, false, isArray)) return false;
          p += 8;
        } else {
          p += 2;
        }
      }
      return true;
    }
    case XDFS:
      if (n < 0 || uint64_t(kFnLinesAt) + 4 * uint64_t(n) > size) return false;
      if (rd32(b, kFnNameAt) < kFirstNameEntry || !name(kFnNameAt)) return false;
      if (!ref(kFnLabelsAt, true, [](uint8_t t) { return t == XLAB; })) return false;
      if (!ref(kFnLocalsAt, true, [](uint8_t t) { return t == XLOC; })) return false;
      for (int32_t i = 0; i < n; ++i)
        if (!ref(kFnLinesAt + 4 * uint32_t(i), false, [](uint8_t t) { return t == XCDS; })) return false;
      plan.ownTable = true;
      plan.clears.push_back(kFnTableAt);
      return true;
    case XFNA:
    case XOPM:
    case XOPD:
    case XVRA:
    case XUNR:
      if (size < kAnMinSize) return false;
      // Argument, name and surrogate are arrays; a prototype may be the work area a processor
      // built its storage pattern in.
      for (uint32_t at = kAnRefsAt; at < kAnRefsAt + 24; at += 4)
        if (!ref(at, true, at < kAnProtosAt ? +isArray : +isPattern)) return false;
      plan.clears.push_back(kAnHandleAt);
      if (type == XUNR) {
        plan.clears.push_back(kAnUnresolvedAt);
        plan.clears.push_back(kAnArgAt);
        plan.clears.push_back(kAnUnresolvedEnd);
      } else if (!ref(kAnArgAt, true, isArray)) {
        return false;
      }
      return true;
    default:
      // Derived functions, stack elements and the workspace's own tables are not carried.
      return false;
  }
}

}  // namespace kalo
