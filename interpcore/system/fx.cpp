// ⎕FX: a defined function or operator from its lines (a character matrix, or a vector of
// character vectors). Row 0 is the header; a fault in a row gives that row's index (in ⎕IO
// origin) as the result instead of an error.
#include <cstring>
#include <string>
#include <vector>

#include "../analyser/defcall.h"
#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/pmr.h"
#include "../heap/descriptor.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/symtab.h"
#include "../names/tokenizer.h"
#include "fndef.h"

namespace kalo {

namespace {

// The characters of a four-byte character array from element `from` on.
std::u32string fourByteText(PMR* pm, int32_t ri, int64_t from, int64_t count) {
  std::u32string t(size_t(count), U' ');
  memcpy(t.data(), Blk(RiAddr(pm, ri))->data() + 4 * from, size_t(4 * count));
  return t;
}

// The rows of the argument as one-byte text; false for an argument of the wrong kind (the
// error to signal is in *msg, 0 for the failure result of row 0). A row with a character outside
// the one-byte code page is also kept whole in `wide` (else that row is empty there).
bool argumentRows(PMR* pm, int32_t ri, std::vector<std::string>& rows, std::vector<std::u32string>& wide, int* msg) {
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
      bool lossless;
      rows.push_back(OneByteText(pm, item, &lossless));
      wide.resize(rows.size());
      if (!lossless) wide.back() = fourByteText(pm, item, 0, Blk(RiAddr(pm, item))->nelm);
    }
    return !rows.empty();
  }
  if (h->type != XC && h->type != XCL) {
    if (h->rank == 1 && h->nelm == 0) return false;
    return *msg = MSG_DOMAIN, false;
  }
  if (h->rank == 0 || h->rank > 2) return *msg = MSG_RANK, false;
  bool lossless;
  std::string all = OneByteText(pm, ri, &lossless);
  if (h->rank == 1) {
    for (size_t k = 0; k < all.size(); ++k) {
      rows.emplace_back(1, all[k]);
      wide.resize(rows.size());
      if (!lossless) wide.back() = fourByteText(pm, ri, int64_t(k), 1);
    }
  } else {
    int32_t nr = h->dims()[0], nc = h->dims()[1];
    if (nr > 32767 || nc > 32767) return *msg = MSG_SYSTEM_LIMIT, false;
    if (nr == 0 || nc == 0) return false;
    for (int32_t r = 0; r < nr; ++r) {
      rows.push_back(all.substr(size_t(r) * size_t(nc), size_t(nc)));
      wide.resize(rows.size());
      if (!lossless) wide.back() = fourByteText(pm, ri, int64_t(r) * nc, nc);
    }
  }
  return !rows.empty();
}

PrimResult failRow(PMR* pm, int row) { return PrimValue(Owner(MakeIntegerScalar(pm, row + GetIndexOrigin(pm)))); }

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
  return FixRows(pm, rows, {}, props, failrow);
}

int32_t FixRows(PMR* pm, const std::vector<std::string>& rows, const std::vector<std::u32string>& wide, uint8_t props,
                int* failrow) {
  FnHeader h;
  *failrow = 0;
  if (!ParseFnHeader(pm, rows[0], h)) return 0;
  uint8_t* e = pm->heap.AST + h.fn;
  uint8_t cls = EntryClass(e);
  int32_t old = EntryValue(e);
  if (!((cls == NC_VARIABLE && old == 0) || cls == NC_FUNCTION || cls == NC_OPERATOR)) return 0;
  // Everything made here lies above the temporary mark: an error releases it all.
  FnDefArea a;
  int32_t n = int32_t(rows.size()) - 1;
  for (int32_t k = 1; k <= n; ++k) {
    const std::string& t = rows[size_t(k)];
    bool four = size_t(k) < wide.size() && !wide[size_t(k)].empty();
    int32_t r = four ? Tokenize(pm, int32_t(wide[size_t(k)].size()), wide[size_t(k)].data(), 0, 1)
                     : Tokenize(pm, int32_t(t.size()), t.data(), 0, 0);
    if (r == 0) {
      ReleaseArea(pm, a);
      *failrow = k;
      return 0;
    }
    a.lines.push_back({r, k, 0});
  }
  a.locals = MakeLocalList(pm, h);
  a.form = uint8_t(h.form | props);
  a.fn = h.fn;
  FixArea(pm, a);
  return h.fn;
}

PrimResult QuadFX(PMR* pm, const PrimCall& c) {
  uint8_t props = 0;
  if (c.valence == 2) props = properties(pm, c.left);
  std::vector<std::string> rows;
  std::vector<std::u32string> wide;
  int msg = 0;
  if (!argumentRows(pm, c.right, rows, wide, &msg)) {
    if (msg) SignalError(pm, msg, msg == MSG_SYSTEM_LIMIT ? 9 : 0);
    return failRow(pm, 0);
  }
  int failrow = 0;
  int32_t fn = FixRows(pm, rows, wide, props, &failrow);
  if (!fn) return failRow(pm, failrow);
  // The function is the name's now: its blocks are not temporaries of this step, which may still
  // fail for room for the result.
  pm->heap.tempmark = pm->heap.ALM;
  uint8_t name[256];
  uint8_t* e = pm->heap.AST + fn;
  int len = EntryLength(e);
  memcpy(name, EntryName(e), size_t(len));
  uint8_t* z = AllocArray(pm, len, 1, XC);
  memcpy(Blk(z)->data(), name, size_t(len));
  return PrimValue(Owner(z));
}

}  // namespace kalo
