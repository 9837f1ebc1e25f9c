// The fetch request (4 1) name that every editor sends on its variable: one builder for the
// object editor, the grid editor and the ⎕ values they ask for. The request fits the fixed
// record the interpreter reads; a name that would not fit gets no request at all.
#include <cstring>

#include <kalo/cdr.h>

#include "sessdebug.h"

namespace proc120 {

namespace {

constexpr size_t kFetchRecord = 340, kFetchHead = 64;
constexpr int32_t kRequestObject = 4, kFetch = 1;

void put32(std::string& s, size_t at, uint32_t v) { memcpy(&s[at], &v, 4); }

}  // namespace

std::string BuildFetchRequest(std::u16string_view name) {
  std::string c1 = Narrow1(name);
  // The record holds the head and the name item's header and text; the rounding may pass it.
  if (kFetchHead + 20 + c1.size() > kFetchRecord) return {};
  uint32_t nameSize = round16(uint32_t(20 + c1.size()));
  std::string v(kFetchHead + nameSize, '\0');
  CdrPutHeader(v.data(), uint32_t(v.size()), 2, CDR_NESTED, 1);
  put32(v, 16, 2);
  put32(v, 20, 32);
  put32(v, 24, 64);
  // Item 1, the integer pair, is a 32-byte block at 32; item 2, the name, follows at 64.
  CdrPutHeader(&v[32], 32, 2, CDR_INT, 1);
  put32(v, 48, 2);
  put32(v, 52, uint32_t(kRequestObject));
  put32(v, 56, uint32_t(kFetch));
  CdrPutHeader(&v[64], nameSize, uint32_t(c1.size()), CDR_CHAR1, 1);
  put32(v, 80, uint32_t(c1.size()));
  if (!c1.empty()) memcpy(&v[84], c1.data(), c1.size());
  return v;
}

}  // namespace proc120
