// ⎕FX: a defined function or operator from its lines (a character matrix, or a vector of
// character vectors). Row 0 is the header; a fault in a row gives that row's index (in ⎕IO
// origin) as the result instead of an error.
#include <string>
#include <vector>

#include "../analyser/defcall.h"
#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/pmr.h"
#include "../heap/descriptor.h"
#include "../heap/heap.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/symtab.h"
#include "../names/tokenizer.h"
#include "../session/services.h"

namespace kalo {

namespace {

constexpr uint8_t kQuad = 0x90;

struct HeaderItem {
  std::string text;   // a name (one-byte codes), or one of ← ( ) ;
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

struct Header {
  int32_t fn = 0;                  // entry of the function or operator name
  std::vector<int32_t> list;       // result, left, operands, right, locals
  uint8_t form = 0;
};

int32_t entryOf(PMR* pm, const std::string& name) {
  pm->scan.scanlen = int32_t(name.size());
  return ScanToken(pm, reinterpret_cast<const uint8_t*>(name.data()));
}

int32_t systemEntry(const std::string& name) {
  static const char* const letters[] = {"PP", "IO", "CT", "FC", "RL", "PW", "PR", "LX", "TZ", "SVE", "NLT"};
  for (int k = 0; k < 11; ++k)
    if (name.substr(1) == letters[k]) return SV_PP + 28 * k;
  return 0;
}

bool parseHeader(PMR* pm, const std::string& row, Header& h) {
  std::vector<HeaderItem> it;
  if (!scanHeader(row, it)) return false;
  size_t semi = 0;
  while (semi < it.size() && it[semi].text != ";") ++semi;
  std::vector<HeaderItem> head(it.begin(), it.begin() + long(semi));
  auto isName = [&](size_t k) { return k < head.size() && head[k].name && uint8_t(head[k].text[0]) != kQuad; };
  auto is = [&](size_t k, const char* s) { return k < head.size() && !head[k].name && head[k].text == s; };
  std::vector<std::string> names;   // in list order, the function name apart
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

// The rows of the argument as one-byte text; false for an argument of the wrong kind (the
// error to signal is in *msg, 0 for the failure result of row 0).
bool argumentRows(PMR* pm, int32_t ri, std::vector<std::string>& rows, int* msg) {
  uint8_t* b = RiAddr(pm, ri);
  MEntry* h = Blk(b);
  *msg = 0;
  if (h->type == XPTR) {
    if (h->rank == 2) return *msg = MSG_DOMAIN, false;
    if (h->rank != 1) return *msg = MSG_RANK, false;
    if (h->nelm > 32767) return *msg = MSG_SYSTEM_LIMIT, false;
    for (int64_t k = 0; k < h->nelm; ++k) {
      int32_t item = *W32(Blk(RiAddr(pm, ri))->data(), int(4 * k));
      uint8_t* x = RiAddr(pm, item);
      if (Blk(x)->rank > 1) return *msg = MSG_DOMAIN, false;
      if (Blk(x)->type != XC && Blk(x)->type != XCL) {
        if (Blk(x)->nelm) return *msg = MSG_DOMAIN, false;
        rows.emplace_back();
        continue;
      }
      if (Blk(x)->nelm > 32767) return *msg = MSG_SYSTEM_LIMIT, false;
      rows.push_back(OneByteText(pm, item));
    }
    return !rows.empty();
  }
  if (h->type != XC && h->type != XCL) {
    if (h->rank == 1 && h->nelm == 0) return false;
    return *msg = MSG_DOMAIN, false;
  }
  if (h->rank == 0 || h->rank > 2) return *msg = MSG_RANK, false;
  std::string all = OneByteText(pm, ri);
  if (h->rank == 1) {
    for (char c : all) rows.emplace_back(1, c);
  } else {
    int32_t nr = h->dims()[0], nc = h->dims()[1];
    if (nr > 32767 || nc > 32767) return *msg = MSG_SYSTEM_LIMIT, false;
    if (nr == 0 || nc == 0) return false;
    for (int32_t r = 0; r < nr; ++r) rows.push_back(all.substr(size_t(r) * size_t(nc), size_t(nc)));
  }
  return !rows.empty();
}

[[noreturn]] void finishWith(PMR* pm, int32_t ri) {
  DescribeRi(pm, pm->call.result, ri);
  FinishPrimitive(pm);
}

[[noreturn]] void failRow(PMR* pm, int row) {
  finishWith(pm, Owner(MakeIntegerScalar(pm, row + GetIndexOrigin(pm))));
}

uint8_t properties(PMR* pm, int32_t ri) {
  uint8_t* b = RiAddr(pm, ri);
  MEntry* h = Blk(b);
  if (h->rank > 1) SignalError(pm, MSG_RANK, 0);
  if (h->rank == 1 && h->nelm != 4) SignalError(pm, MSG_LENGTH, 0);
  if (h->type > XMX && h->type != XAPV) SignalError(pm, MSG_DOMAIN, 0);
  uint8_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    double v = NumberAt(pm, ri, h->rank ? k : 0);
    if (v != 0 && v != 1) SignalError(pm, MSG_DOMAIN, 0);
    if (v == 1) bits |= uint8_t(0x80 >> k);
    b = RiAddr(pm, ri);
    h = Blk(b);
  }
  return bits;
}

}  // namespace

int32_t FixFunction(PMR* pm, const std::vector<std::string>& rows, uint8_t props, int* failrow) {
  Header h;
  *failrow = 0;
  if (!parseHeader(pm, rows[0], h)) return 0;
  uint8_t* e = pm->heap.AST + h.fn;
  uint8_t cls = e[16];
  int32_t old = *W32(e, 0);
  if (!((cls == NC_VARIABLE && old == 0) || cls == NC_FUNCTION || cls == NC_OPERATOR)) return 0;
  int32_t n = int32_t(rows.size()) - 1;
  std::vector<int32_t> lines;
  auto dropAll = [&] {
    for (int32_t r : lines) RiDrop(pm, r);
  };
  std::vector<std::pair<int32_t, int32_t>> labels;
  for (int32_t k = 1; k <= n; ++k) {
    const std::string& t = rows[size_t(k)];
    int32_t r = Tokenize(pm, int32_t(t.size()), t.data(), 0, 0);
    if (r == 0) {
      dropAll();
      *failrow = k;
      return 0;
    }
    lines.push_back(r);
    uint8_t* l = RiAddr(pm, r);
    if (Blk(l)->nelm >= 8 && (l[16] & 15) == TK_NAME && l[17] == 1) labels.push_back({TokenValue(l + 18), k});
  }
  uint8_t* loc = GETSPACE(pm, 16 + 4 * int64_t(h.list.size()));
  if (!loc) SignalError(pm, MSG_WS_FULL, 0);
  Blk(loc)->type = XLOC;
  Blk(loc)->nelm = int32_t(h.list.size());
  Blk(loc)->rank = uint8_t(h.form & 1) | uint8_t(h.form & 8) |
                   uint8_t(h.form & 8 ? ((h.form & 2) ? 2 : 0) | (h.form & 4) : (h.form & 6));
  for (size_t q = 0; q < h.list.size(); ++q) *W32(loc, int(16 + 4 * q)) = h.list[q];
  int32_t locri = Owner(loc);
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
  Blk(f)->flag1 = uint8_t(h.form | props);
  *W32(f, kFnName) = h.fn;
  *W32(f, kFnLabels) = labri;
  *W32(f, kFnLocals) = locri;
  for (int32_t k = 0; k < n; ++k) *W32(f, kFnLines + 4 * k) = lines[size_t(k)];
  int32_t fri = Owner(f);
  e = pm->heap.AST + h.fn;
  old = *W32(e, 0);
  *W32(e, 0) = fri;
  e[16] = (h.form & 8) ? NC_OPERATOR : NC_FUNCTION;
  if (old > 0) RiDrop(pm, old);
  return h.fn;
}

void QuadFX(PMR* pm, Descriptor*) {
  SyntaxState& s = pm->syn;
  uint8_t props = 0;
  if (pm->call.valence == 2) props = properties(pm, s.left);
  std::vector<std::string> rows;
  int msg = 0;
  if (!argumentRows(pm, s.right, rows, &msg)) {
    if (msg) SignalError(pm, msg, msg == MSG_SYSTEM_LIMIT ? 9 : 0);
    failRow(pm, 0);
  }
  int failrow = 0;
  int32_t fn = FixFunction(pm, rows, props, &failrow);
  if (!fn) failRow(pm, failrow);
  uint8_t name[256];
  uint8_t* e = pm->heap.AST + fn;
  int len = e[17];
  memcpy(name, e + 18, size_t(len));
  uint8_t* z = AllocArray(pm, len, 1, XC);
  memcpy(Blk(z)->data(), name, size_t(len));
  finishWith(pm, Owner(z));
}

}  // namespace kalo
