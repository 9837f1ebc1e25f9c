// MTL and LTM: a matrix as the flat key/value list a Tcl array is set from ("row,column" keys
// counted from 0, row-major) and back. Every request may move storage, so the arguments and the
// result under construction are found again by ri after each one.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "tcllink.h"
#include "tclreq.h"

namespace tcllink {
namespace {

// The largest element count a result can describe.
constexpr int64_t kMaxElements = INT32_MAX;

int AddRef(PiBlock* b, int32_t ri) { return Request(b, PI_ADDREF, ri); }

void SetResult(PiBlock* b, int32_t ri) {
  b->result_ri = ri;
  b->result_address = Address(b, ri);
  Fail(b, RC_OK);
}

size_t ElementBytes(uint8_t type) { return type == XF ? 8 : type == XC ? 1 : 4; }

void MatrixToList(PiBlock* b) {
  Obj* r = static_cast<Obj*>(b->right_address);
  if (r->rank != 2) return void(Fail(b, RC_RANK));
  if (r->nelm == 0) return void(Fail(b, RC_LENGTH));
  if (r->type == XMX) return void(Fail(b, RC_DOMAIN));
  int64_t n = r->nelm, cols = r->dims()[1];
  Held held(b);
  int32_t src = b->right_ri;
  if (r->type == XB) {
    src = held.add(Convert(b, src, XI));
    if (!src) return;
  }
  Obj* s = Address(b, src);
  if (!s) return;
  uint8_t type = s->type;
  int32_t out = held.add(Alloc(b, 2 * n, 1, XPTR));
  if (!out) return;
  for (int64_t k = 0; k < n; ++k) {
    char key[48];
    int len = snprintf(key, sizeof key, "%li,%li", long(k / cols), long(k % cols));
    Obj* z;
    int32_t keyri = Alloc(b, len, 1, XC, &z);
    if (!keyri) return;
    memcpy(z->data(), key, size_t(len));
    int32_t value;
    if (type == XPTR) {
      value = GetI32(Address(b, src)->data() + 4 * k);
      if (AddRef(b, value)) {
        Free(b, keyri);
        return;
      }
    } else {
      uint8_t scalarType = type == XAPV ? uint8_t(XI) : type;
      value = Alloc(b, 1, 0, scalarType, &z);
      if (!value) {
        Free(b, keyri);
        return;
      }
      s = Address(b, src);
      if (type == XAPV) PutI32(z->data(), int32_t(int64_t(GetI32(s->data())) + k * int64_t(GetI32(s->data() + 4))));
      else memcpy(z->data(), s->data() + size_t(k) * ElementBytes(type), ElementBytes(type));
    }
    z = Address(b, out);
    PutI32(z->data() + 8 * k, keyri);
    PutI32(z->data() + 8 * k + 4, value);
  }
  SetResult(b, held.keep(out));
}

// A key "row,column": digits with one comma inside, at most 10 digits before and 9 after. A row
// of 2147483647 or more is not taken (-1); a key of another form gives neither.
void ParseIndexKey(const uint8_t* text, int32_t n, int64_t* row, int64_t* col) {
  *row = *col = -1;
  if (n < 3 || n > 22) return;
  int comma = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (text[i] == ',') {
      if (comma >= 0) return;
      comma = i;
    } else if (text[i] < '0' || text[i] > '9') {
      return;
    }
  }
  if (comma <= 0 || comma == n - 1 || comma > 10 || n - 1 - comma > 9) return;
  int64_t r = 0, c = 0;
  for (int i = 0; i < comma; ++i) r = r * 10 + (text[i] - '0');
  for (int32_t i = comma + 1; i < n; ++i) c = c * 10 + (text[i] - '0');
  if (r < INT32_MAX) *row = r;
  *col = c;
}

void ListToMatrix(PiBlock* b) {
  Obj* r = static_cast<Obj*>(b->right_address);
  if (r->type != XPTR) return void(Fail(b, RC_DOMAIN));
  if (r->rank != 1) return void(Fail(b, RC_RANK));
  if (r->nelm % 2) return void(Fail(b, RC_LENGTH));
  int64_t pairs = r->nelm / 2;
  std::vector<int64_t> rows(size_t(pairs), -1), cols(size_t(pairs), -1);
  int64_t maxRow = -1, maxCol = -1;
  for (int64_t i = 0; i < pairs; ++i) {
    int32_t key = GetI32(Address(b, b->right_ri)->data() + 8 * i);
    Obj* k = Address(b, key);
    if (!k) return;
    if (k->type == XCL) {
      int32_t copy = Convert(b, key, XC, &k);
      if (!copy) return;
      if (k->rank == 1) ParseIndexKey(k->data(), k->nelm, &rows[size_t(i)], &cols[size_t(i)]);
      Free(b, copy);
    } else if (k->type == XC) {
      if (k->rank == 1) ParseIndexKey(k->data(), k->nelm, &rows[size_t(i)], &cols[size_t(i)]);
    } else {
      return void(Fail(b, RC_DOMAIN));
    }
    maxRow = std::max(maxRow, rows[size_t(i)]);
    maxCol = std::max(maxCol, cols[size_t(i)]);
  }
  if (maxRow < 0 || maxCol < 0) return void(Fail(b, RC_DOMAIN));
  // Both factors stay below 2^31, so the product fits 64 bits.
  int64_t count = (maxRow + 1) * (maxCol + 1);
  if (count > kMaxElements) return void(Fail(b, RC_LIMIT, RS_ARRAYSIZE));
  Held held(b);
  int32_t out = held.add(Alloc(b, count, 2, XPTR));
  if (!out) return;
  Obj* z = Address(b, out);
  z->dims()[0] = int32_t(maxRow + 1);
  z->dims()[1] = int32_t(maxCol + 1);
  int32_t empty = held.add(Alloc(b, 0, 1, XC));
  if (!empty) return;
  for (int64_t k = 0; k < count; ++k) {
    if (AddRef(b, empty)) return;
    PutI32(Address(b, out)->data() + 4 * k, empty);
  }
  for (int64_t i = 0; i < pairs; ++i) {
    if (rows[size_t(i)] < 0 || cols[size_t(i)] < 0) continue;
    int32_t value = GetI32(Address(b, b->right_ri)->data() + 8 * i + 4);
    if (AddRef(b, value)) return;
    uint8_t* slot = Address(b, out)->data() + 4 * (rows[size_t(i)] * (maxCol + 1) + cols[size_t(i)]);
    int32_t old = GetI32(slot);
    PutI32(slot, value);
    Free(b, old);
  }
  SetResult(b, held.keep(out));
}

// The entry shared by MTL and LTM: association and expunge need nothing.
void Enter(PiBlock* b, void (*work)(PiBlock*)) {
  switch (b->code) {
    case 1:
    case -1: Fail(b, RC_OK); break;
    case 0:
      b->reason = 0;
      b->result_ri = 0;
      b->result_address = nullptr;
      if (b->left_ri) Fail(b, RC_VALENCE);
      else if (!b->right_ri) Fail(b, RC_VALENCE);
      else work(b);
      break;
    default: Fail(b, RC_SYSTEM); break;
  }
}

}  // namespace
}  // namespace tcllink

TCLLINK_EXPORT int MTL(PiBlock* b) {
  tcllink::Enter(b, tcllink::MatrixToList);
  return 0;
}

TCLLINK_EXPORT int LTM(PiBlock* b) {
  tcllink::Enter(b, tcllink::ListToMatrix);
  return 0;
}
