// ⎕CR and the other canonical forms of a defined function: each row is the display form of the
// header or of one line's token string, so that fixing the rows again gives the same function.
// A function that cannot be shown (first execution property set, or no defined function at
// all) has no canonical form: ⎕CR gives an empty matrix, the other forms nothing.
#include "canonical.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "../analyser/defcall.h"
#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/pmr.h"
#include "../display/stmttext.h"
#include "../heap/descriptor.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/names.h"
#include "../names/nssvc.h"
#include "../names/symtab.h"
#include "fndef.h"

namespace kalo {

namespace {

// The empty result: a 0-by-0 character matrix.
PrimResult emptyResult(PMR* pm) {
  uint8_t* z = AllocArray(pm, 0, 2, XC);
  Blk(z)->dims()[0] = Blk(z)->dims()[1] = 0;
  return PrimValue(Owner(z));
}

std::string functionName(PMR* pm, int32_t fnri) {
  uint8_t* e = pm->heap.AST + *W32(RiAddr(pm, fnri), kFnName);
  return EntryNameText(e);
}

// A row as a character item of the extended transfer form: one-byte text quoted (quotes doubled),
// text with characters outside the code page as ⎕UCS and their numbers; a one-character row
// gets its shape 1⍴ so that it stays a vector.
std::string extendedItem(const std::u32string& row, bool wide) {
  std::string s;
  if (row.size() == 1) s += "1" + Utf8ToC1("⍴");
  bool needsCodes = false;
  std::string c1;
  for (char32_t u : row) {
    uint8_t b = uint8_t(u);
    if (wide && !C4ToC1Strict(uint32_t(u), &b)) needsCodes = true;
    c1.push_back(char(b));
  }
  if (needsCodes) {
    s += "\x90UCS";
    for (char32_t u : row) s += " " + std::to_string(uint32_t(u));
    return s;
  }
  s.push_back('\'');
  for (char c : c1) {
    s.push_back(c);
    if (c == '\'') s.push_back(c);
  }
  s.push_back('\'');
  return s;
}

}  // namespace

bool CanonicalRows(PMR* pm, int32_t fnri, std::vector<std::u32string>& rows, bool* wide) {
  rows.clear();
  *wide = false;
  if (fnri <= 0) return false;
  uint8_t* f = RiAddr(pm, fnri);
  if (Blk(f)->type != XDFS || (Blk(f)->flag1 & kFnNotShown)) return false;
  int32_t n = Blk(f)->nelm;
  int32_t name = *W32(f, kFnName);
  for (int32_t k = 0; k <= n; ++k) {
    f = RiAddr(pm, fnri);
    int32_t src = k == 0 ? *W32(f, kFnLocals) : *W32(f, kFnLines + 4 * (k - 1));
    StatementText t;
    if (!RenderStatement(pm, src, TEXT_WIDEN, name, -1, -1, &t)) SignalError(pm, MSG_SYSTEM_ERROR, 0);
    rows.push_back(std::move(t.text));
    *wide |= t.wide;
  }
  if (*wide) {
    // Rows rendered in one-byte codes join the four-byte ones as Unicode.
    for (size_t k = 0; k < rows.size(); ++k) {
      f = RiAddr(pm, fnri);
      int32_t src = k == 0 ? *W32(f, kFnLocals) : *W32(f, kFnLines + 4 * int(k - 1));
      StatementText t;
      RenderStatement(pm, src, TEXT_WIDEN, name, -1, -1, &t);
      if (!t.wide)
        for (char32_t& c : t.text) c = C1ToUnicode(uint8_t(c));
      rows[k] = std::move(t.text);
    }
  }
  return true;
}

int32_t CanonicalMatrix(PMR* pm, int32_t fnri) {
  std::vector<std::u32string> rows;
  bool wide;
  if (!CanonicalRows(pm, fnri, rows, &wide)) return 0;
  size_t cols = 0;
  for (const std::u32string& r : rows) cols = std::max(cols, r.size());
  int64_t count = int64_t(rows.size()) * int64_t(cols);
  uint8_t* z = AllocArray(pm, count, 2, wide ? XCL : XC);
  Blk(z)->dims()[0] = int32_t(rows.size());
  Blk(z)->dims()[1] = int32_t(cols);
  uint8_t* d = Blk(z)->data();
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < cols; ++c) {
      char32_t u = c < rows[r].size() ? rows[r][c] : U' ';
      size_t at = r * cols + c;
      if (wide) {
        uint32_t v = uint32_t(u);
        memcpy(d + 4 * at, &v, 4);
      } else {
        d[at] = uint8_t(u);
      }
    }
  }
  return Owner(z);
}

int32_t CanonicalTextForEditor(PMR* pm, int32_t fnri) { return CanonicalMatrix(pm, fnri); }

int32_t CanonicalTextForService(PMR* pm, int32_t fnri) { return CanonicalMatrix(pm, fnri); }

std::string CanonicalTransferText(PMR* pm, int32_t fnri, int kind) {
  std::vector<std::u32string> rows;
  bool wide;
  if (!CanonicalRows(pm, fnri, rows, &wide)) return std::string();
  std::string s;
  if (kind == 1) {
    size_t cols = 0;
    for (const std::u32string& r : rows) cols = std::max(cols, r.size());
    s = "F" + functionName(pm, fnri) + " 2 " + std::to_string(rows.size()) + " " + std::to_string(cols) + " ";
    // The form holds one-byte characters only: a function with others has none, as a variable
    // of four-byte characters has none, rather than one that fixes another function.
    for (const std::u32string& r : rows) {
      for (size_t c = 0; c < cols; ++c) {
        uint8_t b = ' ';
        if (c < r.size() && !(wide ? C4ToC1Strict(uint32_t(r[c]), &b) : (b = uint8_t(r[c]), true)))
          return std::string();
        s.push_back(char(b));
      }
    }
    return s;
  }
  uint8_t props = Blk(RiAddr(pm, fnri))->flag1 & 0xF0;
  if (props) {
    for (int bit = 7; bit >= 4; --bit) s += (props >> bit) & 1 ? "1 " : "0 ";
  }
  s += "\x90"
       "FX";
  if (rows.size() <= 1) {
    s += " 1" + Utf8ToC1("⍴⊂") + extendedItem(rows[0], wide);
  } else {
    for (const std::u32string& r : rows) s += "(" + extendedItem(r, wide) + ")";
  }
  return s;
}

std::string TimestampRecord(const uint8_t stamp[6]) {
  char text[96];
  int sum = 0;
  for (int k = 0; k < 6; ++k) sum += stamp[k];
  int n = snprintf(text, sizeof text, "*(%u %u %u %u %u %u %u)", stamp[0] + 1980u, unsigned(stamp[1]),
                   unsigned(stamp[2]), unsigned(stamp[3]), unsigned(stamp[4]), unsigned(stamp[5]), unsigned(4 * sum));
  std::string rec(text, size_t(n));
  rec.resize(79, ' ');
  rec.push_back(char(0xF8));
  rec += "\r\n";
  return rec;
}

PrimResult QuadCR(PMR* pm, const PrimCall& c) {
  int32_t r = c.right;
  uint8_t* b = RiAddr(pm, r);
  if (Blk(b)->rank >= 2) SignalError(pm, MSG_RANK, 0);
  if (Blk(b)->nelm == 0) return emptyResult(pm);
  if (Blk(b)->type != XC && Blk(b)->type != XCL) SignalError(pm, MSG_DOMAIN, 0);
  bool lossless;
  std::string t = OneByteText(pm, r, &lossless);
  size_t from = t.find_first_not_of(' ');
  if (from == std::string::npos || !lossless) return emptyResult(pm);
  size_t to = t.find(' ', from);
  std::string name = t.substr(from, to == std::string::npos ? std::string::npos : to - from);
  uint8_t* e = FindName(pm->heap.AST, reinterpret_cast<const uint8_t*>(name.data()), int(name.size()));
  if (!e || name.size() > 255 || e - pm->heap.AST < kFirstNameEntry) return emptyResult(pm);
  if ((EntryClass(e) != NC_FUNCTION && EntryClass(e) != NC_OPERATOR) || EntryValue(e) <= 0) return emptyResult(pm);
  // In a namespace's table a function not used yet is still in the namespace's image.
  int32_t at = int32_t(e - pm->heap.AST);
  if (!BringInImageValue(pm, at, Owner(pm->heap.AST))) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  int32_t v = EntryValue(pm->heap.AST + at);
  int32_t z = CanonicalMatrix(pm, v);
  if (!z) return emptyResult(pm);
  return PrimValue(z);
}

}  // namespace kalo
