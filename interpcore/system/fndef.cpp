// The definition work area shared by the ∇ editor and ⎕FX: the header grammar, the line table
// and the fix that turns the area into a defined-function object. The area owns one reference
// of each line and of the local list until the fix hands them to the new object.
#include "fndef.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "../analyser/defcall.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/sessioncalls.h"
#include "../base/pmr.h"
#include "../base/sessionstate.h"
#include "../base/scanrecord.h"
#include "../heap/heap.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/symtab.h"
#include "../names/tokenizer.h"

namespace kalo {

namespace {

// The six bytes of a function's time stamp: year and month beside the monitoring flags, the
// rest in the word after the symbol-table reference.
constexpr int kStampLow = 34, kStampHigh = 40;

constexpr uint8_t kQuad = 0x90;

struct HeaderItem {
  std::string text;  // a name (one-byte codes), or one of ← ( ) ;
  bool name;
};

bool nameChar(uint8_t c) { return (NameCharFlags(c) & NF_NAME) != 0; }

// Splits a header line into names and the symbols the header grammar uses; false on anything else.
bool scanHeader(const std::string& t, std::vector<HeaderItem>& out) {
  static const uint8_t arrow = uint8_t(Utf8ToC1("←")[0]), lamp = uint8_t(Utf8ToC1("⍝")[0]);
  size_t i = 0;
  while (i < t.size()) {
    uint8_t c = uint8_t(t[i]);
    if (c == ' ') {
      ++i;
    } else if (c == lamp) {
      break;
    } else if (c == arrow || c == '(' || c == ')' || c == ';') {
      out.push_back({std::string(1, char(c)), false});
      ++i;
    } else if (c == kQuad || (nameChar(c) && !(c >= '0' && c <= '9') && c != 0xFD)) {
      size_t j = i + 1;
      while (j < t.size() && nameChar(uint8_t(t[j]))) ++j;
      out.push_back({t.substr(i, j - i), true});
      i = j;
    } else {
      return false;
    }
  }
  return true;
}

int32_t entryOf(PMR* pm, const std::string& name) {
  pm->scan->scanlen = int32_t(name.size());
  return ScanToken(pm, reinterpret_cast<const uint8_t*>(name.data()));
}

int32_t systemEntry(const std::string& name) {
  static const char* const letters[] = {"PP", "IO", "CT", "FC", "RL", "PW", "PR", "LX", "TZ", "SVE", "NLT"};
  for (int k = 0; k < 11; ++k)
    if (name.substr(1) == letters[k]) return SV_PP + 28 * k;
  return 0;
}

bool parseHeader(PMR* pm, const std::string& row, FnHeader& h) {
  std::vector<HeaderItem> it;
  if (!scanHeader(row, it)) return false;
  size_t semi = 0;
  while (semi < it.size() && it[semi].text != ";") ++semi;
  std::vector<HeaderItem> head(it.begin(), it.begin() + long(semi));
  auto isName = [&](size_t k) { return k < head.size() && head[k].name && uint8_t(head[k].text[0]) != kQuad; };
  auto is = [&](size_t k, const char* s) { return k < head.size() && !head[k].name && head[k].text == s; };
  std::vector<std::string> names;  // in list order, the function name apart
  std::string fname;
  size_t k = 0;
  if (head.size() >= 2 && is(1, "\xBD")) {
    if (!isName(0)) return false;
    names.push_back(head[0].text);
    h.form |= 1;
    k = 2;
  }
  size_t rest = head.size() - k;
  size_t paren = k;
  while (paren < head.size() && !is(paren, "(")) ++paren;
  if (paren == head.size()) {
    for (size_t q = k; q < head.size(); ++q)
      if (!isName(q)) return false;
    if (rest == 1) {
      fname = head[k].text;
    } else if (rest == 2) {
      fname = head[k].text;
      names.push_back(head[k + 1].text);
      h.form |= 2;
    } else if (rest == 3) {
      names.push_back(head[k].text);
      fname = head[k + 1].text;
      names.push_back(head[k + 2].text);
      h.form |= 4;
    } else {
      return false;
    }
  } else {
    h.form |= 8;
    if (paren == k + 1) {
      if (!isName(k)) return false;
      names.push_back(head[k].text);
      h.form |= 2;
    } else if (paren != k) {
      return false;
    }
    size_t close = paren + 1;
    while (close < head.size() && !is(close, ")")) {
      if (!isName(close)) return false;
      ++close;
    }
    size_t inner = close - paren - 1;
    if (close >= head.size() || (inner != 2 && inner != 3)) return false;
    if (close + 2 != head.size() || !isName(close + 1)) return false;
    names.push_back(head[paren + 1].text);
    fname = head[paren + 2].text;
    if (inner == 3) {
      names.push_back(head[paren + 3].text);
      h.form |= 4;
    }
    names.push_back(head[close + 1].text);
  }
  h.bare = names.empty() && !(h.form & 8) && semi == it.size();
  h.fn = entryOf(pm, fname);
  for (const std::string& n : names) h.list.push_back(entryOf(pm, n));
  for (size_t q = semi; q < it.size(); q += 2) {
    if (it[q].text != ";" || q + 1 >= it.size() || !it[q + 1].name) return false;
    const std::string& n = it[q + 1].text;
    int32_t e = uint8_t(n[0]) == kQuad ? systemEntry(n) : entryOf(pm, n);
    if (e) h.list.push_back(e);
  }
  if (h.fn < kFirstNameEntry) return false;
  for (int32_t e : h.list)
    if (e == h.fn) return false;
  return true;
}

}  // namespace

FnDefArea& WorkArea(PMR* pm) {
  if (!pm->sess->fndef) pm->sess->fndef = new FnDefArea();
  return *static_cast<FnDefArea*>(pm->sess->fndef);
}

void FreeFnDefArea(PMR* pm) {
  delete static_cast<FnDefArea*>(pm->sess->fndef);
  pm->sess->fndef = nullptr;
}

bool ParseFnHeader(PMR* pm, const std::string& text, FnHeader& h) {
  h = FnHeader();
  return parseHeader(pm, text, h);
}

int32_t MakeLocalList(PMR* pm, const FnHeader& h) {
  uint8_t* loc = GETSPACE(pm, 16 + 4 * int64_t(h.list.size()));
  if (!loc) SignalError(pm, MSG_WS_FULL, 0);
  Blk(loc)->type = XLOC;
  Blk(loc)->nelm = int32_t(h.list.size());
  Blk(loc)->rank = uint8_t(h.form & 15);
  for (size_t q = 0; q < h.list.size(); ++q) *W32(loc, int(16 + 4 * q)) = h.list[q];
  return Owner(loc);
}

int FindLine(const FnDefArea& a, int32_t n, int32_t m, size_t* at) {
  auto it = std::lower_bound(a.lines.begin(), a.lines.end(), std::make_pair(n, m),
                             [](const FnDefLine& l, const std::pair<int32_t, int32_t>& k) {
                               return l.n < k.first || (l.n == k.first && l.m < k.second);
                             });
  size_t k = size_t(it - a.lines.begin());
  if (at) *at = k;
  return it != a.lines.end() && it->n == n && it->m == m ? int(k) : -1;
}

void ReleaseArea(PMR* pm, FnDefArea& a) {
  for (const FnDefLine& l : a.lines)
    if (l.ri > 0) RiDrop(pm, l.ri);
  a.lines.clear();
  if (a.locals > 0) RiDrop(pm, a.locals);
  a.locals = 0;
}

int32_t FixArea(PMR* pm, FnDefArea& a) {
  int32_t n = int32_t(a.lines.size());
  std::vector<std::pair<int32_t, int32_t>> labels;
  for (int32_t k = 0; k < n; ++k) {
    uint8_t* l = RiAddr(pm, a.lines[size_t(k)].ri);
    if (Blk(l)->nelm >= 8 && (l[16] & 15) == TK_NAME && l[17] == 1) labels.push_back({TokenValue(l + 18), k + 1});
  }
  // Everything is allocated before any reference changes hands, so that running out of room
  // leaves the area as it was.
  int32_t labri = 0;
  if (!labels.empty()) {
    uint8_t* lab = GETSPACE(pm, 16 + 8 * int64_t(labels.size()));
    if (!lab) SignalError(pm, MSG_WS_FULL, 0);
    Blk(lab)->type = XLAB;
    Blk(lab)->nelm = int32_t(labels.size());
    for (size_t q = 0; q < labels.size(); ++q) {
      *W32(lab, int(16 + 8 * q)) = labels[q].first;
      *W32(lab, int(20 + 8 * q)) = labels[q].second;
    }
    labri = Owner(lab);
  }
  uint8_t* f = GETSPACE(pm, kFnLines + 4 * int64_t(n));
  if (!f) SignalError(pm, MSG_WS_FULL, 0);
  memset(f + 16, 0, Blk(f)->size - 16);
  Blk(f)->type = XDFS;
  Blk(f)->nelm = n;
  Blk(f)->flag1 = a.form;
  *W32(f, kFnName) = a.fn;
  *W32(f, kFnLabels) = labri;
  *W32(f, kFnLocals) = a.locals;
  for (int32_t k = 0; k < n; ++k) *W32(f, kFnLines + 4 * k) = a.lines[size_t(k)].ri;
  FnDefArea& inst = WorkArea(pm);
  uint8_t stamp[6];
  if (inst.pending[0] != 255) {
    memcpy(stamp, inst.pending, 6);
    inst.pending[0] = 255;
  } else {
    CurrentStamp(pm, stamp);
  }
  SetFunctionStamp(f, stamp);
  int32_t fri = Owner(f);
  a.lines.clear();
  a.locals = 0;
  uint8_t* ast = pm->heap.AST;
  uint8_t* e = ast + a.fn;
  int32_t old = EntryValue(e);
  // A value still in a namespace's image is not this workspace's to release.
  bool own = !(IsNamespaceFlagged(ast) && EntryImageBound(e));
  EntryValue(e) = fri;
  EntryClass(e) = (a.form & 8) ? NC_OPERATOR : NC_FUNCTION;
  if (IsNamespaceFlagged(ast)) {
    // Defined in a namespace's table (a session suspended in one of its functions): the function
    // names it as its own, so that it lists and runs there whoever calls it, and the table holds
    // it as brought into this workspace.
    EntryFlags(e) |= kSeImageBits;
    *W32(RiAddr(pm, fri), kFnTable) = Owner(ast);
  }
  if (old > 0 && own) RiDrop(pm, old);
  return fri;
}

void CurrentStamp(PMR* pm, uint8_t stamp[6]) {
  HostDate d;
  HostDateTime(pm, 0, &d);
  const uint8_t s[6] = {d.year80, d.month, d.day, d.hour, d.minute, d.second};
  memcpy(stamp, s, 6);
}

void FunctionStamp(const uint8_t* fn, uint8_t stamp[6]) {
  memcpy(stamp, fn + kStampLow, 2);
  memcpy(stamp + 2, fn + kStampHigh, 4);
}

void SetFunctionStamp(uint8_t* fn, const uint8_t stamp[6]) {
  memcpy(fn + kStampLow, stamp, 2);
  memcpy(fn + kStampHigh, stamp + 2, 4);
}

void SetPendingStamp(PMR* pm, const uint8_t stamp[6]) { memcpy(WorkArea(pm).pending, stamp, 6); }

}  // namespace kalo
