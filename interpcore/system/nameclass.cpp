// ⎕NC, ⎕EX and ⎕NL, the name-list arguments they share with ⎕AT, ⎕CR, ⎕TF and ⌶, and the
// listing commands )VARS, )FNS, )OPS and )NMS. Names are listed in the order of their first
// character's code and, within one first character, in the order of its symbol-table chain
// (byte order), so a listing and ⎕NL always agree.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <kalo/charcodes.h>

#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/sessioncalls.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/sessionstate.h"
#include "../base/scanrecord.h"
#include "../heap/descriptor.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/names.h"
#include "../names/nssvc.h"
#include "../names/symtab.h"
#include "../names/tokenizer.h"
#include "commands.h"
#include "namelist.h"

namespace kalo {

namespace {

constexpr int32_t kMaxListRows = 4096;
constexpr int32_t kMaxRowLength = 32768;
constexpr int kAssocClassAt = 184;  // an unresolved association's record: the class found

// One row of a name list as one-byte codes; false when a character has no one-byte code.
bool rowText(const uint8_t* data, int type, int64_t from, int64_t len, std::vector<uint8_t>& out) {
  out.resize(size_t(len));
  if (type == XC) {
    if (len) memcpy(out.data(), data + from, size_t(len));
    return true;
  }
  for (int64_t k = 0; k < len; ++k) {
    uint32_t c;
    memcpy(&c, data + 4 * (from + k), 4);
    if (!C4ToC1Strict(c, &out[size_t(k)])) return false;
  }
  return true;
}

// Scans one row as a name token: the pair when the name is all the row holds.
NamePair scanRow(PMR* pm, std::vector<uint8_t>& row) {
  if (row.empty()) return {0, 0};
  int32_t left = 0;
  int kind = ScanNameIn(pm, row.data(), int32_t(row.size()), &left);
  const uint8_t* rest = row.data() + (int32_t(row.size()) - left);
  for (int32_t k = 0; k < left; ++k)
    if (rest[k] != ' ') return {0, 0};
  if (kind == 0 || kind == 15) return {0, 0};
  if (kind == 5 || (kind & 15) == 0) return {0, kind};
  return {pm->scan->scanword, kind};
}

// The symbol class an entry's value stands for: an unresolved association answers with the
// class of what it was found to name (255 when it names nothing known).
uint8_t effectiveClass(PMR* pm, const uint8_t* e) {
  uint8_t cls = EntryClass(e);
  if (cls != NC_EXT_UNRES) return cls;
  uint8_t* r = ObjectByRI(pm, *reinterpret_cast<const int32_t*>(e));
  if (!r || Blk(r)->size < uint32_t(kAssocClassAt + 4)) return 255;
  int32_t found = *W32(r, kAssocClassAt);
  return found >= 0 && found < NC_EXT_UNRES ? uint8_t(found) : 255;
}

// ⎕NC's value of a symbol class.
int ncOfClass(uint8_t cls) {
  switch (cls) {
    case NC_VARIABLE:
    case NC_SHARED_VAR:
    case NC_QUAD_FN:
    case NC_SESSION_VAR:
    case 64:
    case NC_EXT_VAR: return 2;
    case NC_LABEL: return 1;
    case NC_FUNCTION:
    case NC_EXT_FN: return 3;
    case NC_OPERATOR:
    case NC_EXT_MONOP:
    case NC_EXT_DYOP: return 4;
    default: return 0;
  }
}

// The class under which ⎕NL and the listings show a symbol class; 0 for one never listed.
int listClass(uint8_t cls) {
  switch (cls) {
    case NC_VARIABLE:
    case NC_SHARED_VAR:
    case NC_EXT_VAR: return 2;
    case NC_LABEL: return 1;
    case NC_FUNCTION:
    case NC_EXT_FN: return 3;
    case NC_OPERATOR:
    case NC_EXT_MONOP:
    case NC_EXT_DYOP: return 4;
    default: return 0;
  }
}

// Every listable name of the active table whose first character is wanted, in listing order:
// first-character code from 65 up, each chain walked in its (byte) order.
template <class Take>
void forEachListed(PMR* pm, const bool* firstWanted, Take take) {
  for (int c = 65; c < 256; ++c) {
    if (!firstWanted[c]) continue;
    int32_t at = TableChain(pm->heap.AST, SymbolChain(uint8_t(c)));
    while (at) {
      const uint8_t* e = pm->heap.AST + at;
      if (EntryName(e)[0] == c && EntryValue(e) > 0) {
        int lc = listClass(effectiveClass(pm, e));
        if (lc) take(EntryNameText(e), lc, EntryClass(e));
      }
      at = EntryNext(e);
    }
  }
}

// Expunges one entry of the active table: 1 when it is gone or had no value, 0 when refused.
int expunge(PMR* pm, int32_t off) {
  uint8_t* e = pm->heap.AST + off;
  uint8_t cls = EntryClass(e);
  if (cls == NC_RSVD_NAME || cls == NC_LABEL) return 0;  // labels go only with their function
  if (cls == NC_QUAD_FN) return 1;
  if (EntryValue(e) == 0 && (cls == NC_VARIABLE || cls == NC_SESSION_VAR)) return 1;
  SymbolEntry(pm, off);
  return 1;
}

// The right argument's pairs with the result's rank: the argument's rank less one.
std::vector<NamePair> rightPairs(PMR* pm, int32_t ri, int* rank) {
  uint8_t* b = RiAddr(pm, ri);
  if (Blk(b)->type != XC && Blk(b)->type != XCL) SignalError(pm, MSG_DOMAIN, 0);
  *rank = Blk(b)->rank == 2 ? 1 : 0;
  return ReadNamePairs(pm, ri);
}

int32_t integerResult(PMR* pm, const std::vector<int32_t>& v, int rank) {
  uint8_t* z = AllocArray(pm, int64_t(v.size()), rank, XI);
  if (!z) SignalError(pm, MSG_WS_FULL, 0);
  if (!v.empty()) memcpy(Blk(z)->data(), v.data(), 4 * v.size());
  return Owner(z);
}

// Reads the start word of a listing item: a name's leading characters, up to a blank, the end
// or a minus sign. Returns false for anything else.
bool parseStartWord(const uint8_t*& p, const uint8_t* end, std::string& word) {
  static const uint8_t quad = uint8_t(Utf8ToC1("⎕")[0]);
  if (p >= end || CharClass(*p) != 2 || *p == quad) return false;
  const uint8_t* s = p;
  while (p < end && *p != ' ' && *p != '-') {
    if (!(NameCharFlags(*p) & NF_NAME)) return false;
    ++p;
  }
  if (p - s > 255) return false;
  word.assign(reinterpret_cast<const char*>(s), size_t(p - s));
  return true;
}

struct ListItem {
  std::string from, to;  // from empty: from "A"; to empty: to the highest name
  bool range;
};

bool inItem(const std::string& name, const ListItem& it) {
  if (!it.range) return name.compare(0, it.from.size(), it.from) == 0 && name.size() >= it.from.size();
  if (!it.from.empty()) {
    if (name.size() < it.from.size()) return false;
    if (name.compare(0, it.from.size(), it.from) < 0) return false;
  }
  if (!it.to.empty() && name.substr(0, it.to.size()).compare(it.to) > 0) return false;
  return true;
}

void writeListLine(PMR* pm, std::string& line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  line.push_back('\r');
  PutLine(pm, reinterpret_cast<const uint8_t*>(line.data()), line.size());
  line.clear();
}

}  // namespace

std::vector<NamePair> ReadNamePairs(PMR* pm, int32_t ri) {
  uint8_t* b = RiAddr(pm, ri);
  int type = Blk(b)->type, rank = Blk(b)->rank;
  int64_t n = Blk(b)->nelm;
  if (rank > 2) SignalError(pm, MSG_RANK, 0);
  bool chars = type == XC || type == XCL;
  if (!chars && n != 0) SignalError(pm, MSG_DOMAIN, 0);
  int64_t rows = rank == 2 ? Blk(b)->dims()[0] : 1;
  int64_t cols = rank == 2 ? Blk(b)->dims()[1] : rank == 1 ? Blk(b)->dims()[0] : 1;
  if (!chars) cols = 0;
  // The text is copied aside: scanning may add names, and a growing table can move the argument.
  std::vector<std::vector<uint8_t>> text(static_cast<size_t>(rows));
  std::vector<bool> good(static_cast<size_t>(rows), true);
  for (int64_t r = 0; r < rows; ++r) {
    if (cols > kMaxRowLength) {
      good[size_t(r)] = false;
      continue;
    }
    good[size_t(r)] = rowText(Blk(RiAddr(pm, ri))->data(), type, r * cols, cols, text[size_t(r)]);
  }
  std::vector<NamePair> pairs(static_cast<size_t>(rows), NamePair{0, 0});
  for (int64_t r = 0; r < rows; ++r)
    if (good[size_t(r)]) pairs[size_t(r)] = scanRow(pm, text[size_t(r)]);
  return pairs;
}

int32_t NameListPairs(PMR* pm, int32_t names) {
  int rank;
  std::vector<NamePair> pairs = rightPairs(pm, names, &rank);
  uint8_t* z = AllocArray(pm, 2 * int64_t(pairs.size()), 1, XI);
  if (!z) SignalError(pm, MSG_WS_FULL, 0);
  for (size_t k = 0; k < pairs.size(); ++k) {
    memcpy(Blk(z)->data() + 8 * k, &pairs[k].offset, 4);
    memcpy(Blk(z)->data() + 8 * k + 4, &pairs[k].kind, 4);
  }
  return Owner(z);
}

void NameListArgument(PMR* pm, Descriptor* argument, Descriptor* result) {
  uint8_t* b = RiAddr(pm, argument->ri);
  if (Blk(b)->rank == 2 && Blk(b)->dims()[0] > kMaxListRows) SignalError(pm, MSG_SYSTEM_LIMIT, 9);
  int rank = Blk(b)->rank == 2 ? 1 : 0;
  std::vector<NamePair> pairs = ReadNamePairs(pm, argument->ri);
  result->type = XI;
  result->rank = uint8_t(rank);
  result->nelm = int32_t(pairs.size());
  result->dims[0] = int32_t(pairs.size());
  result->runidx = -1;
  if (!pairs.empty()) memcpy(result->data, pairs.data(), pairs.size() * sizeof(NamePair));
}

int NameClassOfPair(PMR* pm, const NamePair& p) {
  if (p.kind == 0) return -1;
  if ((p.kind & 15) == 0) return 3;
  if (p.kind == 5) return 2;
  if (p.kind != 2) return -1;
  if (p.offset < kFixedArea) return 2;
  const uint8_t* e = pm->heap.AST + p.offset;
  if (EntryClass(e) == NC_RSVD_NAME) return -1;
  if (*reinterpret_cast<const int32_t*>(e) <= 0)
    return p.offset == SV_TZ || p.offset == SV_SVE || p.offset == SV_NLT ? 2 : 0;
  uint8_t cls = effectiveClass(pm, e);
  return cls == 255 ? -1 : ncOfClass(cls);
}

// ⎕NC (row M) and ⎕EX (row K): one answer per row of the right argument.
PrimResult QuadNC(PMR* pm, const PrimCall& c) {
  bool ex = c.fnMark == 'K';
  int rank;
  std::vector<NamePair> pairs = rightPairs(pm, c.right, &rank);
  std::vector<int32_t> out;
  out.reserve(pairs.size());
  for (const NamePair& p : pairs) {
    if (!ex) {
      out.push_back(NameClassOfPair(pm, p));
    } else if (p.offset >= kFixedArea && EntryClass(pm->heap.AST + p.offset) == NC_RSVD_NAME) {
      out.push_back(1);
    } else if (p.kind != 2) {
      out.push_back(0);
    } else {
      out.push_back(p.offset < kFixedArea ? 1 : expunge(pm, p.offset));
    }
  }
  return PrimValue(integerResult(pm, out, rank));
}

// ⎕NL: the names of the wanted classes (right) whose first letters are wanted (left), one per
// row of a character matrix.
PrimResult QuadNL(PMR* pm, const PrimCall& c) {
  bool classes[5] = {false, false, false, false, false};
  uint8_t* r = RiAddr(pm, c.right);
  if (Blk(r)->rank > 1) SignalError(pm, MSG_RANK, 0);
  int rt = Blk(r)->type;
  int64_t rn = Blk(r)->nelm;
  if (rn && !(rt <= XF || rt == XAPV)) SignalError(pm, MSG_DOMAIN, 0);
  for (int64_t k = 0; k < rn; ++k) {
    double v = 0;
    if (FetchItem(pm, c.right, k, XF, &v) != 0 || !(v >= 1 && v <= 4) || v != std::floor(v))
      SignalError(pm, MSG_DOMAIN, 0);
    classes[int(v)] = true;
  }
  bool first[256];
  std::fill(first, first + 256, c.valence != 2);
  if (c.valence == 2) {
    uint8_t* l = RiAddr(pm, c.left);
    if (Blk(l)->rank > 1) SignalError(pm, MSG_RANK, 0);
    int lt = Blk(l)->type;
    int64_t ln = Blk(l)->nelm;
    if (ln && lt != XC && lt != XCL) SignalError(pm, MSG_DOMAIN, 0);
    const uint8_t* d = Blk(l)->data();
    for (int64_t k = 0; k < ln; ++k) {
      if (lt == XC) {
        first[d[k]] = true;
        continue;
      }
      // Four-byte letters select through the code page; one without a code selects nothing.
      uint32_t u;
      uint8_t b;
      memcpy(&u, d + 4 * k, 4);
      if (C4toC1(&u, &b, 1, 1) == 0) first[b] = true;
    }
  }
  std::vector<std::string> names;
  size_t width = 0;
  forEachListed(pm, first, [&](const std::string& name, int lc, uint8_t) {
    if (!classes[lc]) return;
    names.push_back(name);
    width = std::max(width, name.size());
  });
  uint8_t* z = AllocArray(pm, int64_t(names.size() * width), 2, XC);
  if (!z) SignalError(pm, MSG_WS_FULL, 0);
  Blk(z)->dims()[0] = int32_t(names.size());
  Blk(z)->dims()[1] = int32_t(width);
  uint8_t* d = Blk(z)->data();
  if (names.empty()) d[0] = ' ';
  for (size_t k = 0; k < names.size(); ++k) {
    memset(d + k * width, ' ', width);
    std::copy_n(names[k].data(), names[k].size(), d + k * width);
  }
  return PrimValue(Owner(z));
}

// )VARS, )FNS, )OPS and )NMS with the rest of the command line [rest, end).
void ListNames(PMR* pm, const uint8_t* rest, const uint8_t* end, int index) {
  std::vector<ListItem> items;
  const uint8_t* p = rest;
  for (;;) {
    while (p < end && *p == ' ') ++p;
    if (p >= end) break;
    ListItem it{{}, {}, false};
    if (*p != '-' && !parseStartWord(p, end, it.from)) SignalError(pm, MSG_INCORRECT_COMMAND, 0);
    while (p < end && *p == ' ') ++p;
    if (p < end && *p == '-') {
      it.range = true;
      ++p;
      while (p < end && *p == ' ') ++p;
      if (p < end && !parseStartWord(p, end, it.to)) SignalError(pm, MSG_INCORRECT_COMMAND, 0);
    }
    items.push_back(it);
  }
  if (items.empty()) items.push_back({{}, {}, true});
  bool nms = index == CMD_NMS;
  auto wanted = [&](uint8_t cls) {
    switch (index) {
      case CMD_VARS: return cls == NC_VARIABLE || cls == NC_SHARED_VAR || cls == NC_EXT_VAR;
      case CMD_FNS: return cls == NC_FUNCTION || cls == NC_EXT_FN;
      case CMD_OPS: return cls == NC_OPERATOR || cls == NC_EXT_MONOP || cls == NC_EXT_DYOP;
      default: return true;
    }
  };
  bool first[256];
  std::fill(first, first + 256, true);
  size_t pw = size_t(GetPrintWidth(pm));
  for (const ListItem& it : items) {
    std::vector<std::string> names;
    size_t longest = 0;
    forEachListed(pm, first, [&](const std::string& name, int lc, uint8_t cls) {
      if (!wanted(cls) || !inItem(name, it)) return;
      names.push_back(nms ? name + '.' + char('0' + lc) : name);
      longest = std::max(longest, name.size());
    });
    size_t width = longest + (nms ? 3 : 1);
    std::string line;
    for (std::string& text : names) {
      if (!line.empty() && line.size() + width > pw) writeListLine(pm, line);
      // A name wider than the line is broken at the print width.
      size_t at = 0;
      for (; text.size() - at > pw; at += pw) {
        line = text.substr(at, pw);
        writeListLine(pm, line);
      }
      line += text.substr(at);
      size_t fill = width > text.size() ? width - text.size() : 0;
      if (line.size() + fill > pw) writeListLine(pm, line);
      else line.append(fill, ' ');
    }
    if (!line.empty()) writeListLine(pm, line);
  }
}

}  // namespace kalo
