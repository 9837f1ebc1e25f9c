// The order argument readers and the result items of processor 207. Readers take an item that
// has passed CdrValidate (or was built here) and give the processor's codes for the wrong shape
// or type; builders make whole host-form items, so a result copies with its size word.
#include <cmath>
#include <cstring>

#include <kalo/charcodes.h>

#include "p207.h"

namespace p207 {

namespace {

// Turns order arguments into C++ values, and C++ values into items that can be sent back. The
// number readers share one path: check the shape and type, fetch elements as double pairs, then
// refuse a nonzero imaginary part and, for integers, a fraction or a value out of range. A reader
// writes its output only when it returns kDone, so a caller's default survives a failure. Simple
// builders take their header from one helper and copy data in behind it. Nested joins finished
// items, and OrderResult and BuildAnswer use it to form replies.
bool numericType(int t) { return t == CDR_BOOL || t == CDR_INT || t == CDR_REAL || t == CDR_CMPX || t == CDR_APV; }

// Element i of a simple numeric item as (real, imaginary).
void element(const CdrHeader* h, uint32_t i, double* re, double* im) {
  const auto* d = static_cast<const uint8_t*>(CdrDataC(h));
  *im = 0;
  switch (h->type) {
    // Bits are packed from the high end of each byte: element 9 is in byte 1 under mask 0x40,
    // since 7 - 9 % 8 is 6.
    case CDR_BOOL: *re = (d[i / 8] >> (7 - i % 8)) & 1; break;
    case CDR_INT: {
      int32_t v;
      std::memcpy(&v, d + 4 * size_t(i), 4);
      *re = v;
      break;
    }
    case CDR_REAL: std::memcpy(re, d + 8 * size_t(i), 8); break;
    case CDR_CMPX:
      std::memcpy(re, d + 16 * size_t(i), 8);
      std::memcpy(im, d + 16 * size_t(i) + 8, 8);
      break;
    // A progression stores only its start and step: 5 and 2 with a count of 3 give 5, 7, 9. The
    // sum is done in double so that a large index cannot overflow an int32; integral32 then judges
    // the result.
    case CDR_APV: {
      int32_t s, k;
      std::memcpy(&s, d, 4);
      std::memcpy(&k, d + 4, 4);
      *re = double(s) + double(i) * double(k);
      break;
    }
    default: *re = 0; break;
  }
}

// Guards the casts to int32_t, which are undefined outside that range. NaN fails the comparisons
// and is refused too.
bool integral32(double v) { return v >= -2147483648.0 && v <= 2147483647.0 && std::floor(v) == v; }

// Length is tested before rank, so a 1 by 1 matrix gives kBadRank but a 2 by 2 one gives
// kBadLength.
int oneElement(const CdrHeader* h) {
  if (h->count != 1) return kBadLength;
  if (h->rank > 1) return kBadRank;
  return kDone;
}

uint32_t headerBytes(int rank) { return 16 + 4 * uint32_t(rank); }

// Writes the header and dimensions only; the caller fills in the data. With rank 0 the loop does
// not run, so dims may be null.
Item simple(int type, int rank, uint32_t count, const uint32_t* dims) {
  uint32_t size = aplobjsize(type, rank, count);
  Item it(size);
  CdrPutHeader(it.data(), size, count, type, rank);
  for (int r = 0; r < rank; ++r) CdrDims(it.head())[r] = dims[r];
  return it;
}

}  // namespace

// One flat copy is enough for nested items too, because their offsets count from the start of the
// item.
Item CopyItem(const CdrHeader* h) {
  Item it(h->size);
  std::memcpy(it.data(), h, h->size);
  return it;
}

bool IsCharacter(const CdrHeader* h) { return h->type == CDR_CHAR1 || h->type == CDR_CHAR4; }
bool IsNumeric(const CdrHeader* h) { return numericType(h->type); }
// A scalar or vector counts as one row. Above rank 2, Rows is the first dimension and Cols the
// last, so their product is not the element count.
uint32_t Rows(const CdrHeader* h) { return h->rank >= 2 ? CdrDimsC(h)[0] : 1; }
uint32_t Cols(const CdrHeader* h) { return h->rank >= 1 ? CdrDimsC(h)[h->rank - 1] : 1; }

int GetIntegerItem(const CdrHeader* h, int32_t* out) {
  if (int rc = oneElement(h)) return rc;
  if (!numericType(h->type)) return kBadType;
  double re, im;
  element(h, 0, &re, &im);
  // A real 3.0 or a complex 3 with no imaginary part passes as 3; 3.5 is refused.
  if (im != 0 || !integral32(re)) return kBadType;
  *out = int32_t(re);
  return kDone;
}

int GetRealItem(const CdrHeader* h, double* out) {
  if (int rc = oneElement(h)) return rc;
  if (!numericType(h->type)) return kBadType;
  double re, im;
  element(h, 0, &re, &im);
  if (im != 0) return kBadType;
  *out = re;
  return kDone;
}

int GetBooleanItem(const CdrHeader* h, int32_t* out) {
  if (int rc = oneElement(h)) return rc;
  if (!numericType(h->type)) return kBadType;
  double re, im;
  element(h, 0, &re, &im);
  // Only 0 and 1 pass. The range test is written as a negation so that NaN fails it.
  if (im != 0 || !(re >= 0 && re <= 4294967295.0) || std::floor(re) != re || re > 1) return kBadType;
  *out = int32_t(re);
  return kDone;
}

int GetTextItem(const CdrHeader* h, std::string* out) {
  // There is no length check: a scalar gives one character, and an empty character vector gives an
  // empty string with kDone.
  if (h->rank > 1) return kBadRank;
  if (!IsCharacter(h)) return kBadType;
  std::string s(h->count, '\0');
  if (h->type == CDR_CHAR1) {
    std::memcpy(s.data(), CdrDataC(h), h->count);
  } else if (h->count) {
    // A character without a one-byte code becomes the replacement; that is no failure here.
    C4toC1(static_cast<const uint32_t*>(CdrDataC(h)), reinterpret_cast<uint8_t*>(s.data()), h->count, 0);
  }
  *out = std::move(s);
  return kDone;
}

int GetWideTextItem(const CdrHeader* h, std::u16string* out) {
  if (h->rank > 1) return kBadRank;
  if (!IsCharacter(h)) return kBadType;
  std::u16string s(h->count, u'\0');
  auto* dst = reinterpret_cast<uint16_t*>(s.data());
  if (h->count) {
    if (h->type == CDR_CHAR1) C1toC2(static_cast<const uint8_t*>(CdrDataC(h)), dst, h->count);
    else C4toC2(static_cast<const uint32_t*>(CdrDataC(h)), dst, h->count, 0);
  }
  *out = std::move(s);
  return kDone;
}

// Rank is not looked at: a scalar gives one value and a matrix its elements in stored order. Empty
// input is kBadLength whatever its type.
int GetIntegerVector(const CdrHeader* h, std::vector<int32_t>* out) {
  if (h->count == 0) return kBadLength;
  if (!numericType(h->type)) return kBadType;
  std::vector<int32_t> v(h->count);
  for (uint32_t i = 0; i < h->count; ++i) {
    double re, im;
    element(h, i, &re, &im);
    if (im != 0 || !integral32(re)) return kBadType;
    v[i] = int32_t(re);
  }
  *out = std::move(v);
  return kDone;
}

int GetRealVector(const CdrHeader* h, std::vector<double>* out) {
  if (h->count == 0) return kBadLength;
  if (!numericType(h->type)) return kBadType;
  std::vector<double> v(h->count);
  for (uint32_t i = 0; i < h->count; ++i) {
    double im;
    element(h, i, &v[i], &im);
    if (im != 0) return kBadType;
  }
  *out = std::move(v);
  return kDone;
}

Item EmptyIntegers() {
  uint32_t d = 0;
  return simple(CDR_INT, 1, 0, &d);
}

Item IntegerScalar(int32_t v) {
  Item it = simple(CDR_INT, 0, 1, nullptr);
  std::memcpy(CdrData(it.head()), &v, 4);
  return it;
}

Item IntegerVector(const std::vector<int32_t>& v) {
  uint32_t d = uint32_t(v.size());
  Item it = simple(CDR_INT, 1, d, &d);
  if (!v.empty()) std::memcpy(CdrData(it.head()), v.data(), v.size() * 4);
  return it;
}

// The copy length follows v while the item is sized from rows * cols, so v must hold exactly that
// many values.
Item IntegerMatrix(uint32_t rows, uint32_t cols, const std::vector<int32_t>& v) {
  uint32_t d[2] = {rows, cols};
  Item it = simple(CDR_INT, 2, rows * cols, d);
  if (!v.empty()) std::memcpy(CdrData(it.head()), v.data(), v.size() * 4);
  return it;
}

Item RealScalar(double v) {
  Item it = simple(CDR_REAL, 0, 1, nullptr);
  std::memcpy(CdrData(it.head()), &v, 8);
  return it;
}

Item RealVector(const std::vector<double>& v) {
  uint32_t d = uint32_t(v.size());
  Item it = simple(CDR_REAL, 1, d, &d);
  if (!v.empty()) std::memcpy(CdrData(it.head()), v.data(), v.size() * 8);
  return it;
}

Item CharVector(const std::string& s) {
  uint32_t d = uint32_t(s.size());
  Item it = simple(CDR_CHAR1, 1, d, &d);
  if (!s.empty()) std::memcpy(CdrData(it.head()), s.data(), s.size());
  return it;
}

Item CharMatrix(uint32_t rows, uint32_t cols, const uint8_t* bytes) {
  uint32_t d[2] = {rows, cols};
  Item it = simple(CDR_CHAR1, 2, rows * cols, d);
  if (rows && cols) std::memcpy(CdrData(it.head()), bytes, size_t(rows) * cols);
  return it;
}

// Lays out the header, one offset per sub-item, then the sub-items themselves as copies. An empty
// list still stores one sub-item, the prototype, while its count stays 0; without a given
// prototype that is an empty character vector.
Item Nested(const std::vector<const CdrHeader*>& items, const CdrHeader* proto) {
  Item emptyProto;
  std::vector<const CdrHeader*> subs = items;
  if (subs.empty()) {
    if (!proto) emptyProto = CharVector(""), proto = emptyProto.head();
    subs.push_back(proto);
  }
  // The first sub-item starts on a 16-byte boundary: with two sub-items, 20 + 8 = 28 is rounded up
  // to 32.
  uint32_t head = (headerBytes(1) + 4 * uint32_t(subs.size()) + 15) / 16 * 16;
  uint64_t total = head;
  for (const CdrHeader* s : subs) total += s->size;
  Item it{size_t(total)};
  CdrPutHeader(it.data(), uint32_t(total), uint32_t(items.size()), CDR_NESTED, 1);
  CdrDims(it.head())[0] = uint32_t(items.size());
  auto* offsets = static_cast<uint32_t*>(CdrData(it.head()));
  uint32_t at = head;
  for (size_t i = 0; i < subs.size(); ++i) {
    offsets[i] = at;
    std::memcpy(it.data() + at, subs[i], subs[i]->size);
    at += subs[i]->size;
  }
  return it;
}

// The reply has at least two elements, as an empty integer vector stands in when there are no
// items.
Item OrderResult(int code, const std::vector<const CdrHeader*>& items) {
  Item rc = IntegerScalar(code);
  Item none;
  std::vector<const CdrHeader*> all{rc.head()};
  if (items.empty()) {
    none = EmptyIntegers();
    all.push_back(none.head());
  }
  all.insert(all.end(), items.begin(), items.end());
  return Nested(all);
}

// The comparison is unsigned, so a negative code outranks any positive one: of -1 and 5, -1 is
// kept.
int HigherCode(int a, int b) { return uint32_t(a) >= uint32_t(b) ? a : b; }

// A lone order's result is the whole answer. Otherwise a summary with the highest code goes first,
// so three orders give four elements.
Item BuildAnswer(const std::vector<Item>& results, int highest) {
  if (results.size() == 1) return results[0];
  Item first = OrderResult(highest, {});
  std::vector<const CdrHeader*> all{first.head()};
  for (const Item& r : results) all.push_back(r.head());
  return Nested(all);
}

}  // namespace p207
