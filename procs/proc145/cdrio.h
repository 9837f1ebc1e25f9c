// The GUI processor's CDR readers and builders. Every argument a program sends is read through
// one of these readers, so the whole API answers alike: 0 success, 3 a wrong element count or
// length, 4 a wrong rank, type or value. Readers never write their output on failure. Built
// values are whole host-form items owned by a Cdr buffer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <kalo/cdr.h>

namespace p145 {

enum : int { kOk = 0, kRcFail = 1, kRcUnknown = 2, kRcCount = 3, kRcValue = 4, kRcResource = 5, kRcNoMemory = -1 };

// One host-form item, 16-byte aligned by the allocator.
struct Cdr {
  std::vector<uint64_t> words;
  Cdr() = default;
  explicit Cdr(size_t bytes) : words((bytes + 7) / 8, 0) {}
  uint8_t* data() { return reinterpret_cast<uint8_t*>(words.data()); }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(words.data()); }
  const CdrHeader* head() const { return reinterpret_cast<const CdrHeader*>(data()); }
  CdrHeader* head() { return reinterpret_cast<CdrHeader*>(data()); }
  uint32_t size() const { return words.empty() ? 0 : head()->size; }
  bool empty() const { return words.empty(); }
};

Cdr CopyCdr(const CdrHeader* h);

// Readers.
int CdrToInteger(const CdrHeader* h, int32_t* out);
int CdrToBoolean(const CdrHeader* h, int32_t* out);
int CdrToUnsigned(const CdrHeader* h, int32_t* out);  // 0 or 1, else 4
int CdrToFloat(const CdrHeader* h, double* out);
int CdrToIntegerPair(const CdrHeader* h, int32_t* a, int32_t* b);
int CdrToIntegerQuad(const CdrHeader* h, int32_t out[4]);
int CdrToIntegerVector(const CdrHeader* h, std::vector<int32_t>* out);  // count ≥ 1, any rank
// One-byte text of a character item of rank 0 or 1 (four-byte characters must have one-byte codes).
int CdrToString(const CdrHeader* h, std::string* out);
// UTF-16 text; four-byte characters must fit one unit.
int CdrToWideString(const CdrHeader* h, std::u16string* out);
int CdrToShortString(const CdrHeader* h, std::string* out);  // at most 247 characters

bool CdrIsEmpty(const CdrHeader* h);  // numeric or nested without elements
bool IsCharItem(const CdrHeader* h);
bool IsNestedVector(const CdrHeader* h);

// Builders.
Cdr NewIntegerScalarCdr(int32_t v);
Cdr NewFloatScalarCdr(double v);
Cdr NewBooleanScalarCdr(bool v);
Cdr NewIntegerVectorCdr(const std::vector<int32_t>& v);
Cdr NewIntegerPairCdr(int32_t a, int32_t b);
Cdr NewEmptyIntegerVector();
Cdr NewEmptyIntegerMatrix(uint32_t rows, uint32_t cols);
Cdr NewStringCdr(const std::string& text);         // one-byte characters
Cdr NewWideStringCdr(const std::u16string& text);  // four-byte characters, code page 0
// A nested vector of the items in order (an empty list gets the prototype proto, or an empty
// character vector).
Cdr NewNestedCdr(const std::vector<const CdrHeader*>& items, const CdrHeader* proto = nullptr);
Cdr NewNestedMatrixCdr(uint32_t rows, uint32_t cols, const std::vector<const CdrHeader*>& items);

// The ApiReply: (return code, numeric result as a float scalar, a byte copy of the result),
// items at offsets 32, 64 and 96; a text result (result kinds 7 and 8) stands in place of the
// float scalar.
Cdr BuildReply(int32_t rc, double numeric, const CdrHeader* result, const CdrHeader* numericItem = nullptr);

}  // namespace p145
