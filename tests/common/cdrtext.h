// CDR host items built as byte strings: the records the session manager's tests and the fake
// processor 1 send and read. Every item is laid out as kalo/cdr.h says, padded to 16 bytes, and
// read back through its accessors.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <kalo/cdr.h>

namespace cdrtext {

inline void put32(std::string& s, size_t at, uint32_t v) { memcpy(&s[at], &v, 4); }
// The host item a string holds: a whole item, so on the heap and aligned (callers check a value
// from outside with CdrValidate first).
inline const CdrHeader* view(const std::string& v) { return reinterpret_cast<const CdrHeader*>(v.data()); }
inline int32_t element(const CdrHeader* h, uint32_t i) { return static_cast<const int32_t*>(CdrDataC(h))[i]; }
inline std::vector<int32_t> elements(const CdrHeader* h) {
  const auto* d = static_cast<const int32_t*>(CdrDataC(h));
  return std::vector<int32_t>(d, d + h->count);
}
inline std::string text(const CdrHeader* h) { return std::string(static_cast<const char*>(CdrDataC(h)), h->count); }

inline std::string item(int type, int rank, const std::vector<uint32_t>& dims, const std::string& data,
                        uint32_t count) {
  size_t size = (16 + 4 * size_t(rank) + data.size() + 15) & ~size_t(15);
  std::string v(size, '\0');
  CdrPutHeader(v.data(), uint32_t(size), count, type, rank);
  for (size_t k = 0; k < dims.size(); ++k) put32(v, 16 + 4 * k, dims[k]);
  memcpy(&v[16 + 4 * size_t(rank)], data.data(), data.size());
  return v;
}
inline std::string ints(const std::vector<int32_t>& v, int rank = 1) {
  std::string d(4 * v.size(), '\0');
  memcpy(d.data(), v.data(), d.size());
  return item(CDR_INT, rank, rank ? std::vector<uint32_t>{uint32_t(v.size())} : std::vector<uint32_t>{}, d,
              uint32_t(v.size()));
}
inline std::string chars(const std::string& t) {
  return item(CDR_CHAR1, 1, {uint32_t(t.size())}, t, uint32_t(t.size()));
}
// A nested vector of the items; an empty one keeps room for its prototype's offset.
inline std::string nested(const std::vector<std::string>& items) {
  size_t head = (20 + 4 * std::max<size_t>(items.size(), 1) + 15) & ~size_t(15);
  std::string v(head, '\0');
  CdrPutHeader(v.data(), 0, uint32_t(items.size()), CDR_NESTED, 1);
  put32(v, 16, uint32_t(items.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    put32(v, 20 + 4 * i, uint32_t(v.size()));
    v += items[i];
  }
  put32(v, 4, uint32_t(v.size()));
  return v;
}

}  // namespace cdrtext
