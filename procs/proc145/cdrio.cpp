// Readers check in one order (element count, rank, type, each value) so that the first fault
// decides the return code; builders lay items out as the host form does (cdr.h).
#include "cdrio.h"

#include <cmath>
#include <cstring>

#include <kalo/charcodes.h>

namespace p145 {
namespace {

const uint8_t* dataOf(const CdrHeader* h) { return static_cast<const uint8_t*>(CdrDataC(h)); }

// Element i of a simple numeric item as a double; false for a type that is not numeric or a
// complex number with an imaginary part.
bool numberAt(const CdrHeader* h, uint32_t i, double* out) {
  // Does not check i against the count, so callers test h->count before they ask for an element.
  const uint8_t* d = dataOf(h);
  switch (h->type) {
    // Bits are packed with the first element in the top bit: element 10 is in byte 1, shifted
    // right by 5.
    case CDR_BOOL: *out = (d[i / 8] >> (7 - i % 8)) & 1; return true;
    case CDR_INT: {
      int32_t v;
      memcpy(&v, d + 4 * size_t(i), 4);
      *out = v;
      return true;
    }
    case CDR_REAL: memcpy(out, d + 8 * size_t(i), 8); return true;
    case CDR_CMPX: {
      double re, im;
      memcpy(&re, d + 16 * size_t(i), 8);
      // The real part reaches *out even when the imaginary part makes the result false, so callers
      // read into a local variable first.
      memcpy(&im, d + 16 * size_t(i) + 8, 8);
      *out = re;
      return im == 0;
    }
    case CDR_APV: {
      // Only a first value and a step are stored, whatever the count: first 5 and step 3 give 11
      // for element 2. Working in double keeps the sum from overflowing an int32_t; integral()
      // checks the range afterwards.
      int32_t first, step;
      memcpy(&first, d, 4);
      memcpy(&step, d + 4, 4);
      *out = double(first) + double(i) * double(step);
      return true;
    }
    default: return false;
  }
}

// The range test makes the callers' casts to int32_t well defined. NaN fails the comparisons, so
// it is refused too.
bool integral(double v) { return v >= -2147483648.0 && v <= 2147483647.0 && v == std::floor(v); }

// The count decides before the rank: a 2 by 2 matrix gives 3, a 1 by 1 matrix gives 4, and a
// one-element vector passes like a scalar.
int oneElement(const CdrHeader* h) {
  if (h->count != 1) return kRcCount;
  if (h->rank > 1) return kRcValue;
  return kOk;
}

// The characters of a character item of rank 0 or 1 as four-byte codes.
int charCodes(const CdrHeader* h, std::vector<uint32_t>* out) {
  if (h->rank > 1) return kRcValue;
  if (h->type != CDR_CHAR1 && h->type != CDR_CHAR4) return kRcValue;
  out->resize(h->count);
  const uint8_t* d = dataOf(h);
  if (h->type == CDR_CHAR1) {
    for (uint32_t i = 0; i < h->count; ++i) (*out)[i] = d[i];
  } else if (h->count) {
    memcpy(out->data(), d, 4 * size_t(h->count));
  }
  return kOk;
}

// The header takes the size of the buffer after rounding up to whole 8-byte words. The buffer
// starts zeroed, so elements that a builder leaves alone read as 0. dims may be null for rank 0.
Cdr simple(int type, int rank, uint32_t count, const uint32_t* dims) {
  Cdr c(aplobjsize(type, rank, count));
  CdrPutHeader(c.data(), uint32_t(c.words.size() * 8), count, type, rank);
  for (int i = 0; i < rank; ++i) CdrDims(c.head())[i] = dims[i];
  return c;
}

// Writes header, dimensions and an offset table, then the items one after another. Unless count is
// 0, it must equal items.size(), since the table is sized from the list and the header from count.
Cdr nested(int rank, const uint32_t* dims, uint32_t count, const std::vector<const CdrHeader*>& items,
           const CdrHeader* proto) {
  // Declared out here because proto may point into its buffer, which must live until the copy loop
  // is done.
  Cdr fallback;
  std::vector<const CdrHeader*> parts = items;
  if (count == 0) {
    if (!proto) {
      fallback = NewStringCdr("");
      proto = fallback.head();
    }
    // An empty array still carries one offset and one item, its prototype, while the header's
    // count stays 0.
    parts = {proto};
  }
  // A 2 by 2 matrix needs 16 + 8 + 16 = 40 bytes here, so its first item starts at 48.
  uint32_t head = round16(16 + 4 * uint32_t(rank) + 4 * uint32_t(parts.size()));
  size_t total = head;
  for (const CdrHeader* p : parts) total += p->size;
  Cdr c(total);
  CdrPutHeader(c.data(), uint32_t(total), count, CDR_NESTED, rank);
  for (int i = 0; i < rank; ++i) CdrDims(c.head())[i] = dims[i];
  auto* offs = static_cast<uint32_t*>(CdrData(c.head()));
  size_t at = head;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Offsets count from the start of this item, not from its data. Sizes are added unrounded, so
    // an item's alignment depends on the sizes of those before it.
    offs[i] = uint32_t(at);
    memcpy(c.data() + at, parts[i], parts[i]->size);
    at += parts[i]->size;
  }
  return c;
}

}  // namespace

Cdr CopyCdr(const CdrHeader* h) {
  // The size in the header is taken as it stands, so that many bytes must be readable at h.
  Cdr c(h->size);
  memcpy(c.data(), h, h->size);
  return c;
}

int CdrToInteger(const CdrHeader* h, int32_t* out) {
  if (int rc = oneElement(h)) return rc;
  double v;
  // The test is on the value, not the type: a real 3.0 is accepted as 3, while 3.5 gives 4.
  if (!numberAt(h, 0, &v) || !integral(v)) return kRcValue;
  *out = int32_t(v);
  return kOk;
}

int CdrToBoolean(const CdrHeader* h, int32_t* out) {
  int32_t v;
  if (int rc = CdrToInteger(h, &v)) return rc;
  if (v != 0 && v != 1) return kRcValue;
  *out = v;
  return kOk;
}

int CdrToUnsigned(const CdrHeader* h, int32_t* out) { return CdrToBoolean(h, out); }

int CdrToFloat(const CdrHeader* h, double* out) {
  if (int rc = oneElement(h)) return rc;
  double v;
  if (!numberAt(h, 0, &v)) return kRcValue;
  *out = v;
  return kOk;
}

namespace {
int integerRow(const CdrHeader* h, uint32_t n, int32_t* out) {
  if (h->count != n) return kRcCount;
  // Stricter than the one-element readers: a 2 by 2 matrix has the four elements of a quad but
  // still gives 4.
  if (h->rank != 1) return kRcValue;
  // Holds the values until all have passed, so a bad last element leaves out untouched. n may be
  // at most 4.
  int32_t tmp[4];
  for (uint32_t i = 0; i < n; ++i) {
    double v;
    if (!numberAt(h, i, &v) || !integral(v)) return kRcValue;
    tmp[i] = int32_t(v);
  }
  memcpy(out, tmp, 4 * size_t(n));
  return kOk;
}
}  // namespace

int CdrToIntegerPair(const CdrHeader* h, int32_t* a, int32_t* b) {
  int32_t v[2];
  if (int rc = integerRow(h, 2, v)) return rc;
  *a = v[0];
  *b = v[1];
  return kOk;
}

int CdrToIntegerQuad(const CdrHeader* h, int32_t out[4]) { return integerRow(h, 4, out); }

int CdrToIntegerVector(const CdrHeader* h, std::vector<int32_t>* out) {
  if (h->count == 0) return kRcCount;
  std::vector<int32_t> v(h->count);
  // Elements are taken in stored order and the shape is dropped: a 2 by 3 matrix yields six
  // numbers.
  for (uint32_t i = 0; i < h->count; ++i) {
    double d;
    if (!numberAt(h, i, &d) || !integral(d)) return kRcValue;
    v[i] = int32_t(d);
  }
  *out = std::move(v);
  return kOk;
}

int CdrToString(const CdrHeader* h, std::string* out) {
  std::vector<uint32_t> codes;
  if (int rc = charCodes(h, &codes)) return rc;
  std::string s(codes.size(), '\0');
  if (h->type == CDR_CHAR1) {
    for (size_t i = 0; i < codes.size(); ++i) s[i] = char(codes[i]);
  } else if (!codes.empty() && C4toC1(codes.data(), reinterpret_cast<uint8_t*>(s.data()), codes.size(), 1) != 0) {
    return kRcValue;
  }
  *out = std::move(s);
  return kOk;
}

int CdrToShortString(const CdrHeader* h, std::string* out) {
  // Here the rank comes before the count, so a 300-character matrix gives 4 and a 300-character
  // vector 3. The type is tested last, in CdrToString.
  if (h->rank > 1) return kRcValue;
  if (h->count > 247) return kRcCount;
  return CdrToString(h, out);
}

int CdrToWideString(const CdrHeader* h, std::u16string* out) {
  std::vector<uint32_t> codes;
  if (int rc = charCodes(h, &codes)) return rc;
  std::u16string s(codes.size(), u'\0');
  if (h->type == CDR_CHAR1) {
    // charCodes widened the bytes to four-byte codes; they are narrowed back without loss because
    // C1toC2 reads bytes.
    std::vector<uint8_t> b(codes.begin(), codes.end());
    if (!b.empty()) C1toC2(b.data(), reinterpret_cast<uint16_t*>(s.data()), b.size());
  } else if (!codes.empty() && C4toC2(codes.data(), reinterpret_cast<uint16_t*>(s.data()), codes.size(), 1) != 0) {
    return kRcValue;
  }
  *out = std::move(s);
  return kOk;
}

bool CdrIsEmpty(const CdrHeader* h) { return h->count == 0 && h->type != CDR_CHAR1 && h->type != CDR_CHAR4; }
bool IsCharItem(const CdrHeader* h) { return h->type == CDR_CHAR1 || h->type == CDR_CHAR4; }
bool IsNestedVector(const CdrHeader* h) { return h->type == CDR_NESTED && h->rank == 1; }

Cdr NewIntegerScalarCdr(int32_t v) {
  Cdr c = simple(CDR_INT, 0, 1, nullptr);
  memcpy(CdrData(c.head()), &v, 4);
  return c;
}

Cdr NewFloatScalarCdr(double v) {
  Cdr c = simple(CDR_REAL, 0, 1, nullptr);
  memcpy(CdrData(c.head()), &v, 8);
  return c;
}

Cdr NewBooleanScalarCdr(bool v) {
  Cdr c = simple(CDR_BOOL, 0, 1, nullptr);
  // Element 0 is the top bit of the first byte, where numberAt looks for it.
  static_cast<uint8_t*>(CdrData(c.head()))[0] = v ? 0x80 : 0;
  return c;
}

Cdr NewIntegerVectorCdr(const std::vector<int32_t>& v) {
  uint32_t n = uint32_t(v.size());
  Cdr c = simple(CDR_INT, 1, n, &n);
  if (n) memcpy(CdrData(c.head()), v.data(), 4 * size_t(n));
  return c;
}

Cdr NewIntegerPairCdr(int32_t a, int32_t b) { return NewIntegerVectorCdr({a, b}); }
Cdr NewEmptyIntegerVector() { return NewIntegerVectorCdr({}); }

Cdr NewEmptyIntegerMatrix(uint32_t rows, uint32_t cols) {
  uint32_t dims[2] = {rows, cols};
  // Both dimensions are kept, so 0 by 3 and 3 by 0 remain distinct; the item is empty only if one
  // of them is 0.
  return simple(CDR_INT, 2, rows * cols, dims);
}

Cdr NewStringCdr(const std::string& text) {
  uint32_t n = uint32_t(text.size());
  Cdr c = simple(CDR_CHAR1, 1, n, &n);
  if (n) memcpy(CdrData(c.head()), text.data(), n);
  return c;
}

Cdr NewWideStringCdr(const std::u16string& text) {
  uint32_t n = uint32_t(text.size());
  Cdr c = simple(CDR_CHAR4, 1, n, &n);
  auto* d = static_cast<uint32_t*>(CdrData(c.head()));
  // Each UTF-16 unit becomes one element, so a surrogate pair stays two elements.
  for (uint32_t i = 0; i < n; ++i) d[i] = text[i];
  return c;
}

Cdr NewNestedCdr(const std::vector<const CdrHeader*>& items, const CdrHeader* proto) {
  uint32_t n = uint32_t(items.size());
  return nested(1, &n, n, items, proto);
}

Cdr NewNestedMatrixCdr(uint32_t rows, uint32_t cols, const std::vector<const CdrHeader*>& items) {
  uint32_t dims[2] = {rows, cols};
  // With no rows or no columns the prototype is an empty character vector.
  return nested(2, dims, rows * cols, items, nullptr);
}

Cdr BuildReply(int32_t rc, double numeric, const CdrHeader* result, const CdrHeader* numericItem) {
  Cdr code = NewIntegerScalarCdr(rc);
  Cdr num = NewFloatScalarCdr(numeric);
  // The items are copied into the reply, so code and num may go out of scope. result must not be
  // null, because its size is read.
  return NewNestedCdr({code.head(), numericItem ? numericItem : num.head(), result});
}

}  // namespace p145
