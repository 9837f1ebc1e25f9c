// Type-layout descriptors: a descriptor text is parsed in one pass into a table of entries (type,
// count, size); a nested group's size is the sum of its members'. Nothing is read past the text.
#include "layoutdesc.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../heap/layout.h"

namespace kalo {

namespace {

// One row of the type table, matched by exact name; code goes into the output entry, and bits
// gives the byte size of a counted run of elements.
struct LayoutType {
  const char* name;
  uint8_t code;
  int bits;  // element width in bits; 0 for a group or filler
};
const LayoutType kLayoutTypes[] = {
    {"A8", 0xA3, 64}, {"B1", 0x10, 1},  {"B4", 0x20, 4},  {"B8", 0xB0, 8},  {"B16", 0xB1, 16},  {"B32", 0xB2, 32},
    {"C1", 0x30, 8},  {"C2", 0x31, 16}, {"C4", 0x32, 32}, {"E4", 0x50, 32}, {"E8", 0x51, 64},   {"G0", 0xA4, 0},
    {"G4", 0xAB, 0},  {"I2", 0x41, 16}, {"I4", 0x42, 32}, {"J8", 0xA0, 64}, {"J16", 0xA1, 128}, {"S1", 0x80, 8},
    {"S2", 0x81, 16}, {"S4", 0x82, 32}, {"X0", 0xAA, 8}};

// Recursive-descent state: nested groups share the text cursor i and the output position used, so
// entries land in text order, a group before its members. ParseLayoutDescriptor fills the leading
// members by position, so their declaration order matters. Output starts at 12, past the three
// header words written last.
struct LayoutParser {
  const uint8_t* t;
  int32_t n, i = 0;
  uint8_t* out;
  int32_t outsize, used = 12;
  int options;
  bool unknown = false;  // an item of unknown size was met at the current level
  int depth = 0;

  void skip() {
    while (i < n && t[i] == ' ') ++i;
  }
  // Reads a decimal from the cursor, failing when no digit stands there. The limit is tested after
  // each digit, so the 64-bit value cannot overflow however long the digits run.
  bool number(int64_t& v) {
    if (!(i < n && t[i] >= '0' && t[i] <= '9')) return false;
    v = 0;
    while (i < n && t[i] >= '0' && t[i] <= '9') {
      v = v * 10 + (t[i++] - '0');
      if (v > 0x7fffffff) return false;
    }
    return true;
  }
  // Parses one item (or group) at the current position. Returns 0 or an error code; *size the
  // item's byte size (-1 unknown), *at its entry offset, *filler when it is X0.
  int item(int64_t* size, int32_t* at, bool* filler) {
    skip();
    bool paren = false;
    if (i < n && t[i] == '(') {
      paren = true;
      ++i;
      skip();
    }
    int64_t count = -2;  // -2 none, -1 "*"
    if (i < n && t[i] == '*') {
      count = -1;
      ++i;
    } else if (i < n && t[i] >= '0' && t[i] <= '9') {
      if (!number(count)) return 3;
    }
    skip();
    uint8_t order = 0;
    // Repeated order marks are accepted and the last one wins; each is still checked against the
    // options.
    while (i < n && (t[i] == '<' || t[i] == '>')) {
      if (t[i] == '>' && (options & LD_NO_GT)) return 8;
      if (t[i] == '<' && (options & LD_NO_LT)) return 9;
      order = t[i] == '<' ? 1 : 2;
      ++i;
    }
    // Remembered so that a bad or unknown type name is reported at its start, not its end.
    int32_t ts = i;
    while (i < n && t[i] != ' ' && t[i] != ')' && t[i] != '(') ++i;
    std::string tn(reinterpret_cast<const char*>(t + ts), size_t(i - ts));
    if (tn.size() < 2 || tn.size() > 3) {
      i = ts;
      return 3;
    }
    const LayoutType* lt = nullptr;
    for (const LayoutType& x : kLayoutTypes)
      if (tn == x.name) lt = &x;
    if (!lt) {
      i = ts;
      return 10;
    }
    if (!(i < n && t[i] == ' ')) return 3;
    skip();
    int rank;
    bool rankStar = false;
    if (i < n && t[i] == '*') {
      rankStar = true;
      rank = -1;
      ++i;
    } else {
      int64_t r;
      if (!number(r) || r > 64) return 3;
      rank = int(r);
    }
    // With both count and rank open nothing would fix the shape, so the pair is refused.
    if (rankStar && count == -1) return 3;
    std::vector<int64_t> dims;
    int stars = 0;
    for (int k = 0; k < rank; ++k) {
      skip();
      if (i < n && t[i] == '*') {
        ++i;
        dims.push_back(-1);
        if (++stars > 1) return 3;
      } else {
        int64_t d;
        if (!number(d)) return 3;
        dims.push_back(d);
      }
    }
    if (lt->code >= 0x80 && lt->code <= 0x82 && rank != 1) return 11;
    int64_t prod = 1;
    for (int64_t d : dims)
      if (d >= 0) prod *= d;
    // One open dimension is solved from the count: 12I4 2 * 3 has a known product of 3, so the
    // star becomes 4. Without a usable count the product stays unknown.
    if (stars) {
      if (count >= 0 && prod > 0) {
        for (int64_t& d : dims)
          if (d < 0) d = count / prod;
        prod = count;
      } else {
        prod = -1;
      }
    }
    if (rankStar) prod = count >= 0 ? count : -1;
    // An explicit count takes precedence over the dimensions; with neither a count nor dimensions,
    // as in I4 0, the empty product gives one element.
    int64_t elems = count >= 0 ? count : (count == -1 ? -1 : prod);
    bool group = lt->code == 0xA4 || lt->code == 0xAB;
    if (!group && count >= 0 && prod >= 0 && count != prod && !rankStar) return 3;
    // The 36 bytes already hold one dimension at offset 32, so rank 3 takes 44, while ranks 0, 1
    // and * take 36.
    int32_t esize = 36 + 4 * std::max(0, rank - 1);
    if (used + esize > outsize) return 1;
    *at = used;
    uint8_t* e = out + used;
    // Every byte of the entry is written: what the format leaves unused is zero.
    memset(e, 0, size_t(esize));
    used += esize;
    *W32(e, 0) = int32_t(elems);
    e[4] = lt->code;
    e[5] = rankStar ? 0xFF : uint8_t(rank);
    e[6] = 0;
    e[7] = order;
    for (size_t k = 0; k < dims.size(); ++k) *W32(e, 32 + 4 * int(k)) = int32_t(dims[k]);
    *filler = lt->code == 0xAA;
    int64_t isz = -1;
    if (lt->code == 0xA4 || lt->code == 0xAB) {
      // A group: the following items, as many as the count.
      if (++depth > 181) return 4;
      bool savedUnknown = unknown;
      if (lt->code == 0xAB && count >= 0) unknown = false;
      int64_t members = elems < 0 ? 0 : elems, total = 0;
      int32_t prev = 0;
      for (int64_t m = 0; m < members;) {
        int64_t s;
        int32_t a;
        bool f;
        int rc = item(&s, &a, &f);
        if (rc) return rc;
        // Links each member to its next sibling by byte distance, stepping over nested entries
        // between them. In G0 1 2 I4 0 E8 0 the members lie at 48 and 84, so the first gets 36 and
        // the last keeps 0.
        if (prev) *W32(out + prev, 8) = a - prev;
        prev = a;
        if (s < 0 || total < 0) total = -1;
        else total += s;
        // Filler adds its bytes to the group but does not use up a member.
        if (!f) ++m;
      }
      unknown = savedUnknown;
      --depth;
      isz = total;
    } else if (elems >= 0) {
      // Bits are summed before rounding, so B1 1 12 takes 2 bytes.
      int64_t bits = elems * lt->bits;
      isz = (bits + 7) / 8;
    }
    if (isz < 0) {
      if (unknown && (options & LD_NO_UNKNOWN_AFTER)) return 5;
    } else if (unknown && (options & LD_NO_UNKNOWN_AFTER)) {
      return 5;
    }
    // Set after the check above, so an unknown size is refused only when another item follows it.
    // The entry stores 0 for it; only *size carries the -1.
    if (isz < 0) unknown = true;
    *W32(out + *at, 24) = isz < 0 ? 0 : int32_t(std::min<int64_t>(isz, 0x7fffffff));
    *size = isz;
    skip();
    if (paren) {
      if (!(i < n && t[i] == ')')) return 3;
      ++i;
    }
    return 0;
  }
};

}  // namespace

// Returns 0 or an error code, with *errpos the cursor where parsing stopped. The header words and
// *total are set only on success.
int ParseLayoutDescriptor(const uint8_t* text, int32_t len, uint8_t* out, int32_t outsize, int32_t* errpos,
                          int32_t* total, int options) {
  *errpos = 0;
  if (outsize < 12) return 1;
  LayoutParser p{text, len, 0, out, outsize, 12, options};
  p.skip();
  if (p.i >= len) return 2;
  int64_t size = 0, all = 0;
  int items = 0;
  int32_t prev = 0;
  while (p.skip(), p.i < len) {
    int64_t s;
    int32_t at;
    bool filler;
    int rc = p.item(&s, &at, &filler);
    if (rc) {
      *errpos = p.i;
      return rc;
    }
    if (prev) *W32(out + prev, 8) = at - prev;
    prev = at;
    // Leading or trailing fillers are free, but a second real item at the top level is an error,
    // found once that item has been parsed.
    if (!filler && ++items > 1) {
      *errpos = p.i;
      return 7;
    }
    // Once one size is unknown the total stays -1.
    if (s < 0 || all < 0) all = -1;
    else all += s;
    size = s;
  }
  (void)size;
  *W32(out, 0) = 0x2121;
  *W32(out, 4) = p.used;
  *W32(out, 8) = int32_t(std::min<int64_t>(all, 0x7fffffff));
  *total = *W32(out, 8);
  return 0;
}

}  // namespace kalo
