// Array helpers for processors (see kalo/arrayhelp.h).
#include <kalo/arrayhelp.h>
#include <kalo/cdr.h>
#include <kalo/charcodes.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The item as a host-form CDR that lies wholly within len bytes, or null.
const CdrHeader* host_item(const void* item, size_t len) {
  // The form starts at -1, so a pass needs CdrValidate both to succeed and to report the host
  // form. Callers may then read header fields directly.
  int form = -1;
  if (!item || CdrValidate(item, len, &form) != CDR_OK || form != CDR_FORM_HOST) return nullptr;
  return static_cast<const CdrHeader*>(item);
}

// A zeroed block with a host header of that shape; null when it cannot be had.
CdrHeader* new_item(uint32_t size, uint8_t type, uint8_t rank, uint32_t count) {
  // Callers pass the result of aplobjsize unchecked, so a size of 0 has to end here as a failure.
  if (size == 0) return nullptr;
  // The block comes from calloc and goes out through the exported functions, whose caller then
  // owns it. Shape and data are still zero on return and are filled in by the caller.
  auto* h = static_cast<CdrHeader*>(std::calloc(1, size));
  if (!h) return nullptr;
  h->marker = CDR_HOST_MARKER;
  h->size = size;
  h->count = count;
  h->type = type;
  h->rank = rank;
  return h;
}

// Converts a simple array of count elements to int32, by element.
template <class Fn>
void* to_integer(const CdrHeader* h, Fn element) {
  CdrHeader* r = new_item(aplobjsize(CDR_INT, h->rank, h->count), CDR_INT, h->rank, h->count);
  if (!r) return nullptr;
  // Four bytes per dimension; a scalar has rank 0 and copies none.
  std::memcpy(CdrDims(r), CdrDimsC(h), 4u * h->rank);
  auto* out = static_cast<int32_t*>(CdrData(r));
  for (uint32_t i = 0; i < h->count; ++i) out[i] = element(i);
  return r;
}

}  // namespace

extern "C" {

// Returns 0 when the pair was found and 1 when not. Both outputs are set in either case: message 4
// with detail 9 gives 1 and 9, with detail 20 it gives 1 and 1 and returns 1.
int msgs_to_qets(int msg, int detail, int* cls, int* subcls) {
  *cls = 0;
  *subcls = 1;
  switch (msg) {
    case 0: *subcls = 0; return 0;
    case 1:
    case 2:
    case 3:
      *cls = 1;
      *subcls = msg;
      return 0;
    case 4:
      *cls = 1;
      if (detail < 4 || detail > 13) return 1;
      *subcls = detail;
      return 0;
    case 5:
      *cls = 2;
      if (detail < 1 || detail > 5) return 1;
      *subcls = detail;
      return 0;
    case 6:
      *cls = 3;
      if (detail < 1 || detail > 2) return 1;
      *subcls = detail;
      return 0;
    case 7:
      *cls = 4;
      // The accepted details have a gap: 7 is valid, 6 is not.
      if ((detail < 1 || detail > 5) && detail != 7) return 1;
      *subcls = detail;
      return 0;
    // The detail is ignored here; message 10, for example, gives subclass 3.
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
      *cls = 5;
      *subcls = msg - 7;
      return 0;
    default: return 1;
  }
}

// Builds one block: header, table of offsets, then the row vectors back to back. The source is
// only read, and null means an unsuitable item or no memory.
void* Matrix2VectorOfVectors(const void* item, size_t len, int trim) {
  const CdrHeader* m = host_item(item, len);
  // Rows are copied below as whole bytes, which would not work for packed bits.
  if (!m || m->rank != 2 || m->count == 0 || m->type == CDR_BOOL || m->type == CDR_NESTED) return nullptr;
  const uint32_t rows = CdrDimsC(m)[0], cols = CdrDimsC(m)[1];
  const uint32_t width = CdrElementBytes(m->type);
  const auto* data = static_cast<const unsigned char*>(CdrDataC(m));
  const bool chars = trim && (m->type == CDR_CHAR1 || m->type == CDR_CHAR4);

  // Every row takes at least 32 bytes; a progression's shape may promise more than fits.
  if (rows > 0xFFFFFFF0u / 32) return nullptr;
  // Row lengths first, so that one block of the exact size is allocated.
  std::vector<uint32_t> lens(rows, cols);
  // Summed in 64 bits, so that the limit check below sees the true total and not a wrapped one.
  uint64_t total = aplobjsize(CDR_NESTED, 1, rows);
  for (uint32_t r = 0; r < rows; ++r) {
    if (chars) {
      uint32_t& n = lens[r];
      const unsigned char* row = data + uint64_t(r) * cols * width;
      // Only trailing blanks go: "A B  " keeps 3 characters, and a row of blanks becomes an empty
      // vector.
      auto blank = [&](uint32_t i) {
        if (width == 1) return row[i] == ' ';
        uint32_t c;
        std::memcpy(&c, row + 4u * i, 4);
        return c == ' ';
      };
      while (n > 0 && blank(n - 1)) --n;
    }
    total += aplobjsize(m->type, 1, lens[r]);
  }
  if (total > 0xFFFFFFF0u) return nullptr;

  CdrHeader* v = new_item(static_cast<uint32_t>(total), CDR_NESTED, 1, rows);
  if (!v) return nullptr;
  CdrDims(v)[0] = rows;
  auto* offsets = static_cast<uint32_t*>(CdrData(v));
  // Advances by the same row sizes that were summed into the total, so the last row ends exactly
  // at the block's end.
  uint32_t at = aplobjsize(CDR_NESTED, 1, rows);
  for (uint32_t r = 0; r < rows; ++r) {
    // Offsets count from the start of the outer header, not from the table.
    offsets[r] = at;
    auto* s = reinterpret_cast<CdrHeader*>(reinterpret_cast<char*>(v) + at);
    s->marker = CDR_HOST_MARKER;
    s->size = aplobjsize(m->type, 1, lens[r]);
    s->count = lens[r];
    s->type = m->type;
    s->rank = 1;
    CdrDims(s)[0] = lens[r];
    if (m->type == CDR_APV) {
      // A row of a progression is the progression that starts at the row's first element.
      int32_t pv[2];
      // The data is just a start and a step. With start 10, step 3 and 4 columns, row 2 starts at
      // 10 + 3 * 8 = 34. Unsigned arithmetic makes an overflow wrap.
      std::memcpy(pv, data, 8);
      pv[0] = static_cast<int32_t>(uint32_t(pv[0]) + uint32_t(pv[1]) * uint32_t(uint64_t(r) * cols));
      std::memcpy(CdrData(s), pv, 8);
    } else {
      std::memcpy(CdrData(s), data + uint64_t(r) * cols * width, uint64_t(lens[r]) * width);
    }
    at += s->size;
  }
  return v;
}

// Converts in place and returns 1. Every refusal comes before the first write, so on 0 the item is
// unchanged.
int Nested2Simple(void* item, size_t len) {
  if (!host_item(item, len)) return 0;
  auto* v = static_cast<CdrHeader*>(item);
  if (v->type != CDR_NESTED || v->count == 0) return 0;
  const uint32_t n = v->count;
  int top = -1;
  bool numeric = false, character = false;
  for (uint32_t i = 0; i < n; ++i) {
    const CdrHeader* s = CdrSubC(v, i);
    if (s->rank != 0 || s->count != 1 || s->type > CDR_CHAR4) return 0;
    (s->type <= CDR_CMPX ? numeric : character) = true;
    // The highest type code wins, which relies on the codes rising with width within numbers and
    // within characters: integers among reals become reals.
    if (s->type > top) top = s->type;
  }
  if (numeric && character) return 0;

  const uint32_t size = aplobjsize(top, v->rank, n);
  // The result has to fit the caller's buffer, as nothing is reallocated.
  if (size == 0 || size > len) return 0;
  // The values are gathered first: wide results overlap the sub-items they come from.
  std::vector<double> num(top == CDR_CMPX ? 2 * n : n);
  std::vector<uint32_t> code(n);
  for (uint32_t i = 0; i < n; ++i) {
    const CdrHeader* s = CdrSubC(v, i);
    const auto* d = static_cast<const unsigned char*>(CdrDataC(s));
    double re = 0, im = 0;
    switch (s->type) {
      case CDR_BOOL:
        // A boolean scalar sits in the top bit of its byte.
        re = d[0] >> 7;
        code[i] = d[0] >> 7;
        break;
      case CDR_INT: {
        int32_t x;
        std::memcpy(&x, d, 4);
        re = x;
        code[i] = static_cast<uint32_t>(x);
        break;
      }
      case CDR_REAL: std::memcpy(&re, d, 8); break;
      case CDR_CMPX:
        std::memcpy(&re, d, 8);
        std::memcpy(&im, d + 8, 8);
        break;
      // One wide character among the items makes the whole result wide, so narrow ones are
      // translated through the table.
      case CDR_CHAR1: code[i] = top == CDR_CHAR4 ? ATOUC[d[0]] : d[0]; break;
      case CDR_CHAR4: std::memcpy(&code[i], d, 4); break;
    }
    if (top == CDR_CMPX) {
      num[2 * i] = re;
      num[2 * i + 1] = im;
    } else if (top == CDR_REAL) {
      num[i] = re;
    }
  }

  auto* out = static_cast<unsigned char*>(CdrData(v));
  const auto own = static_cast<size_t>(reinterpret_cast<unsigned char*>(v) + size - out);
  // Clears old sub-item bytes up to the new end; the boolean case needs this because it only ORs
  // bits in.
  std::memset(out, 0, own);
  for (uint32_t i = 0; i < n; ++i) {
    switch (top) {
      // The first element takes the highest bit: element 10 lands in byte 1, shifted left by 5.
      case CDR_BOOL: out[i / 8] |= static_cast<unsigned char>(code[i] << (7 - i % 8)); break;
      case CDR_INT:
      case CDR_CHAR4: std::memcpy(out + 4u * i, &code[i], 4); break;
      case CDR_CHAR1: out[i] = static_cast<unsigned char>(code[i]); break;
    }
  }
  if (top == CDR_REAL || top == CDR_CMPX) std::memcpy(out, num.data(), num.size() * 8);
  v->zero1 = 0;
  v->zero2 = 0;
  // Rank, count and dimensions stay as they were; only size and type change with the data.
  v->size = size;
  v->type = static_cast<uint8_t>(top);
  return 1;
}

void* APV2Integer(const void* item, size_t len) {
  const CdrHeader* a = host_item(item, len);
  if (!a || a->type != CDR_APV) return nullptr;
  int32_t pv[2] = {0, 0};
  // An empty progression's data is not read, and its element function is never called.
  if (a->count) std::memcpy(pv, CdrDataC(a), 8);
  // Wraps like the 32-bit arithmetic of the progression itself.
  return to_integer(a, [&](uint32_t i) { return static_cast<int32_t>(uint32_t(pv[0]) + uint32_t(pv[1]) * i); });
}

void* Boolean2Integer(const void* item, size_t len) {
  const CdrHeader* b = host_item(item, len);
  if (!b || b->type != CDR_BOOL) return nullptr;
  const auto* d = static_cast<const unsigned char*>(CdrDataC(b));
  // Unpacks highest bit first: element 9 is byte 1 shifted right by 6.
  return to_integer(b, [&](uint32_t i) { return int32_t((d[i / 8] >> (7 - i % 8)) & 1); });
}

}  // extern "C"
