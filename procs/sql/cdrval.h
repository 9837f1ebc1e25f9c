// An array in the processor's hands: the request read out of its host-form CDR, and every
// reply before it is written back as one. Simple data keeps the CDR's own data bytes; a nested
// array keeps its items, an empty one exactly one (its prototype).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kalo/cdr.h"

namespace sqlp {

struct CdrVal {
  bool valid = false;
  uint8_t type = CDR_CHAR1;
  std::vector<uint32_t> dims;
  std::string data;           // simple arrays: the data bytes as the CDR holds them
  std::vector<CdrVal> items;  // nested arrays
  std::string raw;            // when set: the item's CDR, already written (large replies)

  size_t count() const;
  int rank() const { return static_cast<int>(dims.size()); }
  bool nested() const { return type == CDR_NESTED; }
  bool isc1() const { return type == CDR_CHAR1; }
  bool numeric() const { return type <= CDR_CMPX || type == CDR_APV; }
  std::string text() const { return data.substr(0, count()); }  // C1 data
  // Element i of a numeric array as a double / as an integer (booleans, progressions read).
  double real(size_t i) const;
  int64_t integer(size_t i) const;
  bool isinteger() const { return type == CDR_BOOL || type == CDR_INT || type == CDR_APV; }
  // Item i of a nested array, or the element i of a simple one as a one-element vector.
  CdrVal item(size_t i) const;
};

// Reads a validated host-form item.
CdrVal cdr_read(const void* item);
// Writes the host form; empty one-byte character arrays carry a blank prototype.
std::string cdr_write(const CdrVal& v);

// The reply (return code vector, rows x n matrix of the rows' items) written at once; an
// all-numeric matrix is written simple. proto is the prototype of an empty matrix.
CdrVal reply_matrix(const std::vector<int32_t>& rc, const std::vector<std::vector<CdrVal>>& rows, size_t n,
                    const CdrVal& proto);

CdrVal mk_chars(const std::string& s);  // one-byte character vector
CdrVal mk_char4(const std::vector<uint32_t>& s);
CdrVal mk_int(int32_t n);  // scalar
CdrVal mk_real(double d);
CdrVal mk_ints(const std::vector<int32_t>& v);
CdrVal mk_empty(uint8_t type);  // empty vector of that type
CdrVal mk_nested(std::vector<CdrVal> items, std::vector<uint32_t> dims);
CdrVal mk_scalar_char(char c);
// A nested array whose items are all numeric scalars becomes simple (widest type); true when so.
bool nested2simple(CdrVal& v);

}  // namespace sqlp
