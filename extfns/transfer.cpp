// Transfer strings and records: ATS/STA (an array to a self-describing byte record behind an
// eight-character header, raw or armoured, and back, reading other systems' byte orders and
// character sets), ATR/RTA (an array's CDR in a character vector and back), SIZEOF and PFA.
// STA reads untrusted bytes: every length, offset and count is checked against the bytes of
// its own item before use, nested offsets must lead forward, and nesting depth is bounded.
#include <cmath>
#include <cstdlib>

#include <kalo/cdr.h>
#include <kalo/charcodes.h>

#include "extframe.h"

namespace extfns {

namespace {

// ---- ATS ----------------------------------------------------------------------------------

enum ItemCode {
  // These values are stored in byte 4 of each item header, so they cannot be renumbered without
  // breaking existing records. ATS writes 1, 4, 5, 6, 7, 9, 11 and 12; the others occur only in
  // records that STA reads.
  IC_BOOL = 1,
  IC_U8 = 2,
  IC_I16 = 3,
  IC_I32 = 4,
  IC_REAL = 5,
  IC_CMPX = 6,
  IC_APV = 7,
  // Two reals, a start and a step, that stand for the whole array; STA expands them into n reals.
  IC_APVR = 8,
  IC_CHAR = 9,
  IC_C16 = 10,
  IC_C32 = 11,
  IC_NESTED = 12,
  // Entries of ten bytes, each with its own item code in byte 0 and its value from byte 2 on.
  IC_SCALARS = 13,
  IC_NESTED2 = 14,
  IC_I64 = 15
};

// The outermost item has depth 0, so 257 levels pass and the next one fails. The bound limits the
// recursion of both atswalk and StaReader::walk.
constexpr int kMaxDepth = 256;

// Takes an offset and not a pointer, because the vector moves when it grows.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) { copyBytes(v.data() + at, &x, 4); }
// Padding by the size of the whole vector also aligns each item relative to its own start, since
// items begin on a multiple of 4.
void pad4(std::vector<uint8_t>& v) {
  while (v.size() % 4) v.push_back(0);
}
template <class T>
void append(std::vector<uint8_t>& v, const T* p, size_t n) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(p);
  v.insert(v.end(), s, s + n * sizeof(T));
}

// Writes the item of object ri at the end of out. No request here allocates, so addresses hold.
bool atswalk(PiBlock* b, int32_t ri, std::vector<uint8_t>& out, int depth) {
  Obj* o = cbinfo(b, ri);
  if (!o) return false;
  if (depth > kMaxDepth) return fail(b, E_LIMIT, R_BADDATA), false;
  size_t start = out.size();
  size_t n = size_t(o->nelm);
  // The header is eight bytes: the item length in 0 to 3, the code in 4, the rank in 5 and two
  // zeros. Length and code are filled in at the end, when they are known. The integer vector 1 2 3
  // takes 8 + 4 for its dimension + 12 = 24 bytes.
  out.resize(start + 8);
  out[start + 5] = o->rank;
  append(out, o->dims(), o->rank);
  const uint8_t* d = o->data();
  int code = 0;
  switch (o->type) {
    case T_BOOL:
      code = IC_BOOL;
      // Bits stay packed eight to a byte, so nine elements take two bytes.
      append(out, d, (n + 7) / 8);
      break;
    case T_INT:
      code = IC_I32;
      append(out, d, 4 * n);
      break;
    case T_REAL:
      code = IC_REAL;
      append(out, d, 8 * n);
      break;
    case T_CMPX: {
      // A complex array whose imaginary parts are all zero goes out as reals at half the size, and
      // STA then gives back a real array. An empty one also takes this way.
      bool real = true;
      for (size_t i = 0; i < n && real; ++i) {
        double im;
        copyBytes(&im, d + 16 * i + 8, 8);
        real = im == 0;
      }
      if (real) {
        code = IC_REAL;
        for (size_t i = 0; i < n; ++i) append(out, d + 16 * i, 8);
      } else {
        code = IC_CMPX;
        append(out, d, 16 * n);
      }
      break;
    }
    case T_CHAR:
      code = IC_CHAR;
      append(out, d, n);
      break;
    case T_CHAR4: {
      std::vector<uint8_t> one(n);
      std::vector<uint32_t> wide(n);
      if (n) copyBytes(wide.data(), d, 4 * n);
      // Wide characters are written one byte each when the whole array converts; a single
      // character that does not fit keeps all of it at four bytes each.
      if (C4toC1(wide.data(), one.data(), n, 1) == 0) {
        code = IC_CHAR;
        append(out, one.data(), n);
      } else {
        code = IC_C32;
        append(out, d, 4 * n);
      }
      break;
    }
    case T_APV:
      code = IC_APV;
      // A progression is two 4-byte words whatever its element count, which is carried by the
      // dimensions.
      append(out, d, 8);
      break;
    case T_NESTED: {
      code = IC_NESTED;
      // An empty nested array still holds one item, its prototype, and StaReader::walk counts the
      // same way.
      size_t items = n < 1 ? 1 : n;
      size_t table = out.size();
      out.resize(table + 4 * items);
      for (size_t i = 0; i < items; ++i) {
        o = cbinfo(b, ri);
        int32_t item;
        copyBytes(&item, o->data() + 4 * i, 4);
        // Offsets count from the start of this item, and the current end of out is where the next
        // sub-item begins. A vector of two integer scalars has 8 + 4 + 8 = 20 bytes before its
        // first sub-item; each scalar takes 12, so the offsets are 20 and 32 and the length is 44.
        put32(out, table + 4 * i, uint32_t(out.size() - start));
        if (!atswalk(b, item, out, depth + 1)) return false;
      }
      break;
    }
    default: return fail(b, E_DOMAIN), false;
  }
  pad4(out);
  // The length covers the padding and all sub-items, so a reader can confine itself to this item.
  put32(out, start, uint32_t(out.size() - start));
  out[start + 4] = uint8_t(code);
  return true;
}

// The six characters at offset 2 of the record header. The position in this list selects the
// character table in STA, so the order matters; the first entry needs no table.
const char* const kSets[] = {"QORA  ", "APLUS ", "SAX_US", "DYA_IN"};

// Character tables of the other systems' one-byte sets, row by row.
const uint16_t kAplus[256] = {
    0x0000, 0x00A7, 0x20AC, 0x2377, 0x22C4, 0x00A8, 0x2190, 0x0007, 0x0008, 0x0009, 0x000A, 0x2282, 0x000C, 0x000D,
    0x2283, 0x235F, 0x00E5, 0x00E6, 0x00EC, 0x236B, 0x00F9, 0x00F2, 0x236C, 0x2375, 0x2191, 0x2193, 0x2192, 0x001B,
    0x22A3, 0x22A2, 0x234B, 0x2352, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029,
    0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045,
    0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061,
    0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x00A6, 0x007D,
    0x007E, 0x007F, 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x2260, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x2308, 0x00C4, 0x230A, 0x00C9, 0x2206, 0x00D7, 0x00F4, 0x00F6, 0x2395, 0x00FB, 0x235E, 0x2339, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x236A, 0x2368, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x235D, 0x2340,
    0x00BF, 0x2337, 0x00F5, 0x00F8, 0x00FD, 0x00A1, 0x00AB, 0x00BB, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x00C0, 0x00C1, 0x00C2, 0x00C3,
    0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x0000, 0x00D1,
    0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x0000, 0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x0000, 0x00FF,
    0x237A, 0x00DF, 0x2373, 0x2364, 0x00E3, 0x2371, 0x22A5, 0x22A4, 0x233D, 0x2296, 0x2372, 0x233F, 0x2207, 0x2349,
    0x220A, 0x2229, 0x2261, 0x2359, 0x2265, 0x2264, 0x2355, 0x234E, 0x00F7, 0x201E, 0x2218, 0x25CB, 0x2228, 0x2374,
    0x222A, 0x00AF, 0x2223, 0x00A0};
const uint16_t kSaxUs[256] = {
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0007, 0x0008, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D,
    0x0000, 0x0000, 0x250C, 0x252C, 0x2510, 0x251C, 0x253C, 0x2524, 0x2514, 0x2534, 0x2518, 0x2502, 0x2500, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029,
    0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045,
    0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061,
    0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D,
    0x007E, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x00A8, 0x00AF, 0x0000, 0x2264, 0x0000, 0x2265, 0x0000,
    0x2260, 0x2228, 0x0000, 0x00D7, 0x236A, 0x2339, 0x2235, 0x233F, 0x2372, 0x00A1, 0x0000, 0x00A3, 0x00A5, 0x0000,
    0x00AC, 0x0000, 0x0000, 0x2371, 0x0000, 0x233B, 0x2342, 0x2261, 0x2337, 0x00BF, 0x0000, 0x237A, 0x22A5, 0x2229,
    0x230A, 0x220A, 0x0000, 0x2207, 0x2206, 0x2373, 0x2218, 0x0000, 0x2395, 0x2223, 0x22A4, 0x25CB, 0x0000, 0x0000,
    0x2374, 0x2308, 0x0000, 0x2193, 0x222A, 0x2375, 0x2283, 0x2191, 0x2282, 0x22A2, 0x2340, 0x22A3, 0x0000, 0x00F7,
    0x2336, 0x2296, 0x234E, 0x235D, 0x0000, 0x2377, 0x236B, 0x2352, 0x234B, 0x2378, 0x2364, 0x0000, 0x235E, 0x0000,
    0x2355, 0x2365, 0x235F, 0x0000, 0x0000, 0x0000, 0x2349, 0x0000, 0x0000, 0x233D, 0x0000, 0x0000, 0x2367, 0x2190,
    0x2359, 0x2192, 0x22C4, 0x0000};
const uint16_t kDyaIn[256] = {
    0x0000, 0x0008, 0x000A, 0x000D, 0x0020, 0x000C, 0x0006, 0x0007, 0x001B, 0x0009, 0x2336, 0x253C, 0x0025, 0x0027,
    0x237A, 0x2375, 0x005F, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079,
    0x007A, 0x0001, 0x0002, 0x00AF, 0x002E, 0x236C, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x0003, 0x00A4, 0x00A5, 0x0024, 0x00A3, 0x00A2, 0x2206, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045,
    0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x0004, 0x0005, 0x00FD, 0x00B7, 0x007F, 0x2359, 0x00C1,
    0x00C2, 0x00C3, 0x00C7, 0x00C8, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D2, 0x00D3, 0x00D4,
    0x00D5, 0x00D9, 0x00DA, 0x00DB, 0x00DD, 0x00DE, 0x00E3, 0x00EC, 0x00F0, 0x00F2, 0x00F5, 0x007B, 0x22A2, 0x007D,
    0x22A3, 0x2337, 0x00A8, 0x00C0, 0x00C4, 0x00C5, 0x00C6, 0x2368, 0x00C9, 0x00D1, 0x00D6, 0x00D8, 0x00DC, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00ED, 0x00EE, 0x00EF,
    0x00F1, 0x005B, 0x002F, 0x233F, 0x005C, 0x2340, 0x003C, 0x2264, 0x003D, 0x2265, 0x003E, 0x2260, 0x2228, 0x2227,
    0x002D, 0x002B, 0x00F7, 0x00D7, 0x003F, 0x220A, 0x2374, 0x223C, 0x2191, 0x2193, 0x2373, 0x25CB, 0x002A, 0x2308,
    0x230A, 0x2207, 0x2218, 0x0028, 0x2282, 0x2283, 0x2229, 0x222A, 0x22A5, 0x22A4, 0x2223, 0x003B, 0x002C, 0x2371,
    0x2372, 0x2352, 0x234B, 0x2349, 0x233D, 0x2296, 0x235F, 0x2339, 0x0021, 0x2355, 0x234E, 0x236B, 0x236A, 0x2261,
    0x2262, 0x00F3, 0x00F4, 0x00F6, 0x00F8, 0x0022, 0x0023, 0x001E, 0x0026, 0x00B4, 0x2518, 0x2510, 0x250C, 0x2514,
    0x253C, 0x2500, 0x251C, 0x2524, 0x2534, 0x252C, 0x2502, 0x0040, 0x00F9, 0x00FA, 0x00FB, 0x005E, 0x00FC, 0x0060,
    0x007C, 0x00B6, 0x003A, 0x2377, 0x00BF, 0x00A1, 0x22C4, 0x2190, 0x2192, 0x235D, 0x0029, 0x005D, 0x001F, 0x00A0,
    0x00A7, 0x2395, 0x235E, 0x00FF};

// ---- STA ----------------------------------------------------------------------------------

struct StaReader {
  PiBlock* b;
  const uint8_t* base;  // the item bytes
  size_t len;
  bool big;               // numbers big-endian
  // Holds 256 entries, indexed by the raw byte. With a table, one-byte characters come out as
  // four-byte ones, since an entry may be beyond the one-byte range.
  const uint32_t* table;  // one-byte characters through this table; null: kept

  // None of the three readers checks its offset; walk has to prove that the bytes lie inside the
  // item before it calls them. The copy allows any alignment.
  uint32_t u32(size_t at) const {
    uint32_t v;
    copyBytes(&v, base + at, 4);
    return big ? __builtin_bswap32(v) : v;
  }
  uint16_t u16(size_t at) const {
    uint16_t v;
    copyBytes(&v, base + at, 2);
    return big ? __builtin_bswap16(v) : v;
  }
  double f64(size_t at) const {
    uint64_t v;
    copyBytes(&v, base + at, 8);
    // The bytes are swapped while the value is still an integer, so that a reversed pattern is
    // never handled as a double.
    if (big) v = __builtin_bswap64(v);
    double d;
    copyBytes(&d, &v, 8);
    return d;
  }

  // A scalar of a simple type.
  int32_t scalarInt(int32_t v) { return cbint(b, v); }
  // The value is copied as it stands, so the caller must already have put it in the host's byte
  // order.
  int32_t scalarOf(int type, const void* value, size_t bytes) {
    Obj* o;
    int32_t ri = cballoc(b, 1, 0, type, &o);
    if (ri) copyBytes(o->data(), value, bytes);
    return ri;
  }

  // Builds the item at offset at (the item must lie in [at, limit)). 0 on failure, code set.
  int32_t walk(size_t at, size_t limit, int depth) {
    if (depth > kMaxDepth) return fail(b, E_DOMAIN), 0;
    // The first test keeps limit - at from wrapping around; the second makes sure that the header
    // can be read.
    if (at > limit || limit - at < 8) return fail(b, E_LENGTH), 0;
    uint32_t ilen = u32(at);
    int code = base[at + 4], rank = base[at + 5];
    // An item holds at least its header, ends within its parent and is a multiple of four long.
    // From here on, checks against ilen are enough to stay inside the buffer.
    if (ilen < 8 || ilen > limit - at || ilen % 4) return fail(b, E_LENGTH), 0;
    size_t end = at + ilen;
    if (rank > 64) return fail(b, E_DOMAIN), 0;
    size_t head = 8 + 4 * size_t(rank);
    if (head > ilen) return fail(b, E_LENGTH), 0;
    std::vector<int32_t> dims(size_t(rank), 0);
    uint64_t n = 1;
    for (int k = 0; k < rank; ++k) {
      uint32_t d = u32(at + 8 + 4 * size_t(k));
      if (d > 0x7FFFFFFF) return fail(b, E_DOMAIN), 0;
      dims[size_t(k)] = int32_t(d);
      // Both factors are at most 2147483647, so the product fits in 64 bits before it is tested.
      // The test runs after each dimension: 70000 70000 0 fails at the second one with 4900000000,
      // although the final count would be 0.
      n *= d;
      if (n > 0x7FFFFFFF) return fail(b, E_LENGTH), 0;
    }
    uint64_t data;
    switch (code) {
      case IC_BOOL: data = (n + 7) / 8; break;
      case IC_U8:
      case IC_CHAR: data = n; break;
      case IC_I16:
      case IC_C16: data = 2 * n; break;
      case IC_I32:
      case IC_C32: data = 4 * n; break;
      case IC_REAL:
      case IC_I64: data = 8 * n; break;
      case IC_CMPX: data = 16 * n; break;
      // The size of a progression does not depend on n, unlike the other codes except IC_APVR.
      case IC_APV: data = 8; break;
      case IC_APVR: data = 16; break;
      case IC_NESTED:
      case IC_NESTED2: data = 4 * (n < 1 ? 1 : n); break;
      case IC_SCALARS: data = 10 * n; break;
      default: return fail(b, E_DOMAIN), 0;
    }
    // The data are taken with their padding: a vector of five characters needs 8 bytes after its
    // 12 of header and dimension, so an ilen of 16 is refused. This precedes the allocation and
    // the loops below, which rely on it.
    if ((data + 3) / 4 * 4 > ilen - head) return fail(b, E_LENGTH), 0;
    size_t d = at + head;
    // Narrow integers widen to T_INT, two-byte characters to T_CHAR4, and 64-bit integers become
    // reals.
    int type = code == IC_BOOL                                        ? T_BOOL
               : code == IC_U8 || code == IC_I16 || code == IC_I32    ? T_INT
               : code == IC_REAL || code == IC_APVR || code == IC_I64 ? T_REAL
               : code == IC_CMPX                                      ? T_CMPX
               : code == IC_APV                                       ? T_APV
               : code == IC_CHAR                                      ? (table ? T_CHAR4 : T_CHAR)
               : code == IC_C16 || code == IC_C32                     ? T_CHAR4
                                                                      : T_NESTED;
    Obj* o;
    int32_t ri = cballoc(b, int64_t(n), rank, type, &o);
    if (!ri) return 0;
    copyBytes(o->dims(), dims.data(), 4 * size_t(rank));
    uint8_t* out = o->data();
    switch (code) {
      // Packed bits are a string of bytes, so they are copied alike for both byte orders.
      case IC_BOOL: copyBytes(out, base + d, size_t(data)); break;
      case IC_U8:
        for (uint64_t i = 0; i < n; ++i) {
          int32_t v = base[d + i];
          copyBytes(out + 4 * i, &v, 4);
        }
        break;
      case IC_I16:
        for (uint64_t i = 0; i < n; ++i) {
          // The cast to int16_t restores the sign: 0xFFFF becomes -1 and not 65535.
          int32_t v = int16_t(u16(d + 2 * i));
          copyBytes(out + 4 * i, &v, 4);
        }
        break;
      case IC_I32:
      case IC_C32:
      case IC_APV:
        // A progression is copied as its two words, not expanded to n elements.
        for (uint64_t i = 0; i < (code == IC_APV ? 2 : n); ++i) {
          uint32_t v = u32(d + 4 * i);
          copyBytes(out + 4 * i, &v, 4);
        }
        break;
      case IC_C16:
        for (uint64_t i = 0; i < n; ++i) {
          uint32_t v = u16(d + 2 * i);
          copyBytes(out + 4 * i, &v, 4);
        }
        break;
      case IC_REAL:
      case IC_CMPX:
        // A complex element is two reals, each swapped on its own, so the loop runs 2n times.
        for (uint64_t i = 0; i < (code == IC_CMPX ? 2 * n : n); ++i) {
          double v = f64(d + 8 * i);
          copyBytes(out + 8 * i, &v, 8);
        }
        break;
      case IC_APVR: {
        double s = f64(d), inc = f64(d + 8);
        for (uint64_t i = 0; i < n; ++i) {
          // Each element is computed from the start and not from its neighbour, so rounding errors
          // do not build up. A start of 1, a step of 0.5 and n = 3 give 1, 1.5 and 2.
          double v = s + double(i) * inc;
          copyBytes(out + 8 * i, &v, 8);
        }
        break;
      }
      case IC_I64:
        for (uint64_t i = 0; i < n; ++i) {
          // The low word is unsigned and the high word signed; which of them comes first depends
          // on the byte order. For -1 the high word is -1 and the low one 4294967295, and
          // -4294967296 + 4294967295 gives -1. Beyond 2 to the power 53 a real cannot hold every
          // integer, so large values are rounded.
          uint32_t lo = u32(d + 8 * i + (big ? 4 : 0));
          int32_t hi = int32_t(u32(d + 8 * i + (big ? 0 : 4)));
          double v = double(hi) * 4294967296.0 + double(lo);
          copyBytes(out + 8 * i, &v, 8);
        }
        break;
      case IC_CHAR:
        if (table) {
          for (uint64_t i = 0; i < n; ++i) copyBytes(out + 4 * i, &table[base[d + i]], 4);
        } else {
          copyBytes(out, base + d, size_t(n));
        }
        break;
      case IC_NESTED:
      case IC_NESTED2: {
        // The first offset a sub-item may have, just past the table: 12 + 8 = 20 for a vector of
        // two.
        size_t first = head + size_t(data + 3) / 4 * 4;
        uint64_t items = n < 1 ? 1 : n;
        for (uint64_t i = 0; i < items; ++i) {
          uint32_t off = u32(d + 4 * i);
          // Sub-items follow the offset table inside this item.
          if (off < first || off >= ilen) return drop(ri, off < first ? E_DOMAIN : E_LENGTH);
          // Since off is at least first, a sub-item starts later than its parent, so no item can
          // contain itself. Passing end as the limit keeps it inside the parent.
          int32_t item = walk(at + off, end, depth + 1);
          // The failed walk has already set the code, hence the 0. When store fails it has
          // released both arrays, so that path must not call drop.
          if (!item) return drop(ri, 0);
          if (!store(ri, i, item)) return 0;
        }
        break;
      }
      case IC_SCALARS:
        for (uint64_t i = 0; i < n; ++i) {
          // Entries are ten bytes apart, so values are often not aligned to their size; the
          // readers above allow for that.
          size_t e = d + 10 * i;
          int32_t item = 0;
          switch (base[e]) {
            case IC_BOOL: {
              // Any nonzero byte counts as 1. The element of a Boolean scalar is the top bit of
              // its byte, hence 0x80.
              uint8_t v = base[e + 2] ? 0x80 : 0;
              item = scalarOf(T_BOOL, &v, 1);
              break;
            }
            case IC_U8: item = scalarInt(base[e + 2]); break;
            case IC_I16: item = scalarInt(int16_t(u16(e + 2))); break;
            case IC_I32: item = scalarInt(int32_t(u32(e + 2))); break;
            case IC_REAL: {
              double v = f64(e + 2);
              item = scalarOf(T_REAL, &v, 8);
              break;
            }
            case IC_CHAR:
              if (table) item = scalarOf(T_CHAR4, &table[base[e + 2]], 4);
              else item = scalarOf(T_CHAR, base + e + 2, 1);
              break;
            case IC_C16: {
              uint32_t v = u16(e + 2);
              item = scalarOf(T_CHAR4, &v, 4);
              break;
            }
            case IC_C32: {
              uint32_t v = u32(e + 2);
              item = scalarOf(T_CHAR4, &v, 4);
              break;
            }
            case IC_NESTED: {
              uint32_t off = u32(e + 2);
              size_t first = head + size_t(data + 3) / 4 * 4;
              // The same rule as for IC_NESTED: a sub-item has to lie behind the entries and
              // inside this item.
              if (off < first || off >= ilen) return drop(ri, off < first ? E_DOMAIN : E_LENGTH);
              item = walk(at + off, end, depth + 1);
              break;
            }
            default: return drop(ri, E_DOMAIN);
          }
          if (!item) return drop(ri, 0);
          if (!store(ri, i, item)) return 0;
        }
        if (n == 0) {
          // The prototype of an empty vector of scalars: a number.
          int32_t item = scalarInt(0);
          if (!item) return drop(ri, 0);
          if (!store(ri, 0, item)) return 0;
        }
        break;
    }
    request(b, PI_NORMALIZE, ri);
    return ri;
  }

  // Releases a partial array; code 0 keeps the code already set.
  int32_t drop(int32_t ri, int code) {
    if (code) fail(b, code);
    cbfree(b, ri);
    return 0;
  }
  // Takes over item: on success the parent holds it, on failure both are released and the caller
  // simply returns 0.
  bool store(int32_t parent, uint64_t i, int32_t item) {
    Obj* o = cbinfo(b, parent);  // the workspace may have moved while the item was built
    if (!o) {
      cbfree(b, item);
      cbfree(b, parent);
      return false;
    }
    copyBytes(o->data() + 4 * i, &item, 4);
    return true;
  }
};

}  // namespace

EXTFN_EXPORT void ATS(PiBlock* b) {
  if (!enter(b, true, true)) return;
  bool armour = false;
  if (b->left_ri) {
    Obj* l = leftObj(b);
    if (!isChar(l)) return void(fail(b, E_DOMAIN));
    if (l->rank > 1) return void(fail(b, E_RANK));
    if (l->nelm != 1) return void(fail(b, E_LENGTH));
    uint32_t c = l->type == T_CHAR ? l->data()[0] : 0;
    if (l->type == T_CHAR4) {
      copyBytes(&c, l->data(), 4);
      uint8_t one;
      // A wide character without a one-byte form becomes 0, which matches neither letter and ends
      // in the DOMAIN ERROR below.
      c = C4toC1(&c, &one, 1, 1) == 0 ? one : 0;
    }
    if (c == 'A' || c == 'a') armour = true;
    else if (c != 'B' && c != 'b') return void(fail(b, E_DOMAIN));
  }
  std::vector<uint8_t> item;
  try {
    if (!atswalk(b, b->right_ri, item, 0)) return;
  } catch (const std::bad_alloc&) {
    return void(fail(b, E_LIMIT, R_STORAGE));
  }
  size_t c = item.size();
  // Armour turns each three bytes, or part of three, into four characters, and adds eight for the
  // header and two for the terminator. An item of 20 bytes takes 4 * 7 + 10 = 38 characters
  // armoured and 28 raw.
  size_t total = armour ? 4 * ((c + 2) / 3) + 10 : c + 8;
  if (total > 0x7FFFFFF0) return void(fail(b, E_LIMIT, R_STORAGE));
  Obj* o;
  int32_t ri = cballoc(b, int64_t(total), 1, T_CHAR, &o);
  if (!ri) return;
  uint8_t* p = o->data();
  // The first letter tells armoured from raw and the second is the byte order, L for
  // little-endian; the name from kSets follows.
  copyBytes(p, armour ? "ALQORA  " : "BLQORA  ", 8);
  if (!armour) {
    copyBytes(p + 8, item.data(), c);
  } else {
    // Zeros fill the last group of three. The reader needs no count of them, because the item's
    // own length field tells where it ends.
    item.resize((c + 2) / 3 * 3, 0);
    uint8_t* q = p + 8;
    for (size_t i = 0; i < item.size(); i += 3) {
      // The 24 bits are cut into four groups of six, each moved up by 32 into the range 32 to 95.
      // Bytes 1 2 3 give 0 16 8 3, so the characters are 32 48 40 35.
      uint8_t b0 = item[i], b1 = item[i + 1], b2 = item[i + 2];
      *q++ = uint8_t(32 + b0 / 4);
      *q++ = uint8_t(32 + (b0 * 16 + b1 / 16) % 64);
      *q++ = uint8_t(32 + (b1 * 4 + b2 / 64) % 64);
      *q++ = uint8_t(32 + b2 % 64);
    }
    *q++ = '!';
    *q++ = 0;
  }
  setResult(b, ri);
}

EXTFN_EXPORT void STA(PiBlock* b) {
  if (!enter(b, true, true)) return;
  Held held(b);
  std::vector<uint32_t> table;
  if (b->left_ri) {
    Obj* l = leftObj(b);
    int32_t lri = b->left_ri;
    if (l->type == T_BOOL || l->type == T_APV) {
      // A table given as bits or as a progression is converted to plain integers first; the
      // converted copy is held until the call ends.
      lri = held.add(cbget(b, b->left_ri, T_INT, &l));
      if (!lri) return;
    }
    if (l->type != T_INT) return void(fail(b, E_DOMAIN));
    if (l->rank != 1) return void(fail(b, E_RANK));
    if (l->nelm != 256) return void(fail(b, E_LENGTH));
    table.resize(256);
    copyBytes(table.data(), l->data(), 1024);
  }
  Obj* r = rightObj(b);
  if (r->type != T_CHAR) return void(fail(b, E_DOMAIN));
  if (r->rank > 1) return void(fail(b, E_RANK));
  // The shortest items ATS writes, such as an empty vector or an integer scalar, take 12 bytes;
  // with the eight of the header that makes 20.
  if (r->nelm < 20) return void(fail(b, E_LENGTH));
  // The text is copied because the workspace may move while the result is built.
  std::vector<uint8_t> s(r->data(), r->data() + r->nelm);
  if ((s[0] != 'A' && s[0] != 'B') || (s[1] != 'L' && s[1] != 'B')) return void(fail(b, E_DOMAIN));
  int set = -1;
  for (int k = 0; k < 4; ++k)
    if (memcmp(s.data() + 2, kSets[k], 6) == 0) set = k;
  if (set < 0) return void(fail(b, E_DOMAIN));
  // A table from the left argument takes precedence over the one the header names. With neither a
  // left argument nor a foreign name, bytes are kept as they are.
  if (table.empty() && set > 0) {
    const uint16_t* t = set == 1 ? kAplus : set == 2 ? kSaxUs : kDyaIn;
    table.assign(t, t + 256);
  }
  std::vector<uint8_t> item;
  if (s[0] == 'B') {
    item.assign(s.begin() + 8, s.end());
  } else {
    // Armour characters run from 32 to 95, so "!" is data too: the terminator is a "!" at a
    // group boundary followed by the NUL (or by nothing).
    size_t end = 8;
    while (end + 4 <= s.size() && !(s[end] == '!' && (end + 1 == s.size() || s[end + 1] == 0))) end += 4;
    // Whole groups of four up to the terminator are decoded; without a terminator, up to three
    // characters left at the end are ignored.
    for (size_t i = 8; i + 4 <= end; i += 4) {
      uint32_t v = 0;
      // The mask maps every byte into 0 to 63, so a stray character gives wrong bits but cannot
      // spill into its neighbours. The groups 0 16 8 3 give back the bytes 1 2 3.
      for (size_t k = 0; k < 4; ++k) v = (v << 6) | (uint32_t(s[i + k] - 32) & 63);
      item.push_back(uint8_t(v >> 16));
      item.push_back(uint8_t(v >> 8));
      item.push_back(uint8_t(v));
    }
  }
  StaReader rd{b, item.data(), item.size(), s[1] == 'B', table.empty() ? nullptr : table.data()};
  // Bytes after the outermost item, such as the armour's filler, are not looked at.
  int32_t ri = rd.walk(0, item.size(), 0);
  if (!ri) return;
  setResult(b, ri);
}

namespace {

// A pattern text as one-byte characters; a character outside the one-byte range is no pattern
// character, so it becomes one the compiler refuses.
std::vector<uint8_t> patternText(Obj* o) {
  std::vector<uint8_t> t(size_t(o->nelm));
  for (size_t i = 0; i < t.size(); ++i) {
    if (o->type == T_CHAR) {
      t[i] = o->data()[i];
    } else {
      uint32_t c;
      copyBytes(&c, o->data() + 4 * i, 4);
      // Wide characters are kept only below 128, while one-byte text passes through with all its
      // values.
      t[i] = c < 128 ? uint8_t(c) : uint8_t('?');
    }
  }
  return t;
}

constexpr int kPatternMode = 3;  // no byte-order marks

}  // namespace

EXTFN_EXPORT void ATR(PiBlock* b) {
  if (!enter(b, true, true)) return;
  if (b->left_ri) {
    Obj* l = leftObj(b);
    if (!isChar(l)) return void(fail(b, E_DOMAIN));
    if (l->rank != 1) return void(fail(b, E_RANK));
    int32_t len = 0;
    // The compiled pattern is a temporary object of the workspace and must be released on each way
    // out.
    int32_t wa = cbpattern(b, patternText(l), kPatternMode, &len);
    if (!wa) return;
    Req q{b->right_ri, wa, 0};
    int rc = request(b, PI_PATTERNCDR, q);
    // Released before the outcome is tested, so success and failure share the one call.
    cbfree(b, wa);
    if (rc) return void(fail(b, rc));
    // The record follows the pattern's copy; the pattern's third word holds the record's length.
    int32_t made = int32_t(q.w1);
    const uint8_t* area = reinterpret_cast<const uint8_t*>(q.w2) + 16;
    int32_t at, n;
    copyBytes(&at, area + 4, 4);
    copyBytes(&n, area + 8, 4);
    // The bytes are copied out before made is released, because area points into that object.
    std::vector<uint8_t> rec(area + at, area + at + n);
    cbfree(b, made);
    int32_t ri = cbchars(b, rec.data(), int64_t(rec.size()));
    if (ri) setResult(b, ri);
    return;
  }
  std::vector<uint8_t> cdr;
  if (!cbcdrout(b, b->right_ri, cdr)) return;
  int32_t ri = cbchars(b, cdr.data(), int64_t(cdr.size()));
  if (ri) setResult(b, ri);
}

EXTFN_EXPORT void RTA(PiBlock* b) {
  if (!enter(b, true, true)) return;
  if (b->left_ri) {
    Obj* l = leftObj(b);
    if (!isChar(l)) return void(fail(b, E_DOMAIN));
    if (l->rank != 1) return void(fail(b, E_RANK));
  }
  Obj* r = rightObj(b);
  if (!isChar(r)) return void(fail(b, E_DOMAIN));
  if (r->rank > 1) return void(fail(b, E_RANK));
  if (b->left_ri) {
    // The right argument is taken as raw bytes, so a four-byte character vector gives four bytes
    // per element. They are copied before cbpattern runs, since that may move the workspace.
    std::vector<uint8_t> bytes(r->data(), r->data() + (r->type == T_CHAR ? 1 : 4) * size_t(r->nelm));
    int32_t len = 0;
    int32_t wa = cbpattern(b, patternText(leftObj(b)), kPatternMode, &len);
    if (!wa) return;
    // The record is read from a one-byte vector, which also bounds it.
    int32_t store = b->right_ri;
    if (r->type != T_CHAR && !(store = cbchars(b, bytes.data(), int64_t(bytes.size())))) return void(cbfree(b, wa));
    PiPatternArray rec{0, wa, nullptr, store};
    Req q{reinterpret_cast<intptr_t>(&rec), 0, 0};
    int rc = request(b, PI_PATTERNARRAY, q);
    cbfree(b, wa);
    // Only the temporary one-byte copy is released; the right argument itself belongs to the
    // caller.
    if (store != b->right_ri) cbfree(b, store);
    if (rc) return void(fail(b, rc));
    setResult(b, int32_t(q.w1));
    return;
  }
  size_t len = r->type == T_CHAR ? size_t(r->nelm) : 4 * size_t(r->nelm);
  if (len < 4) return void(fail(b, E_LIMIT, R_BADDATA));
  std::vector<uint8_t> rec(r->data(), r->data() + len);
  uint16_t marker;
  copyBytes(&marker, rec.data(), 2);
  std::vector<uint8_t> host;
  // The first two bytes tell the form of the record. Host and network forms need at least 32
  // bytes, while any other is left to aosxdcdr and needs 13.
  if (marker == CDR_HOST_MARKER || marker == CDR_NETWORK_MARKER) {
    if (len < 32) return void(fail(b, E_LIMIT, R_BADDATA));
  } else if (len < 13) {
    return void(fail(b, E_LIMIT, R_BADDATA));
  }
  if (marker == CDR_HOST_MARKER) {
    host = std::move(rec);
  } else {
    uint32_t size = 0;
    // The first call has no output area and is expected to answer CDR_TOO_SMALL with the size
    // needed; any other answer means that the bytes are not a convertible record. The second call
    // then fills a buffer of that size.
    if (aosxdcdr(CDR_FORM_HOST, rec.data(), len, nullptr, &size) != CDR_TOO_SMALL || size < 16)
      return void(fail(b, E_LIMIT, R_BADDATA));
    host.assign(size, 0);
    if (aosxdcdr(CDR_FORM_HOST, rec.data(), len, host.data(), &size) != CDR_OK)
      return void(fail(b, E_LIMIT, R_BADDATA));
  }
  int32_t ri = cbcdrin(b, host.data(), host.size());
  if (!ri) {
    // A system error from building the array is reported as bad data in the record; other codes,
    // such as one for lack of storage, are kept.
    if (b->code == E_SYSTEM) fail(b, E_LIMIT, R_BADDATA);
    return;
  }
  setResult(b, ri);
}

EXTFN_EXPORT void SIZEOF(PiBlock* b) {
  if (!enter(b, false, true)) return;
  Obj* r = rightObj(b);
  if (!isChar(r)) return void(fail(b, E_DOMAIN));
  if (r->rank != 1) return void(fail(b, E_RANK));
  int32_t len = 0;
  // The pattern is compiled just for the record length that comes back in len, and released before
  // the result is allocated.
  int32_t wa = cbpattern(b, patternText(r), kPatternMode, &len);
  if (!wa) return;
  cbfree(b, wa);
  int32_t ri = cbint(b, len);
  if (ri) setResult(b, ri);
}

EXTFN_EXPORT void PFA(PiBlock* b) {
  if (!enter(b, false, true)) return;
  // The request takes the array's token and hands back that of the finished text in the same word,
  // which becomes the result without a copy here.
  Req q{b->right_ri, 0, 0};
  if (request(b, PI_PATTERNTEXT, q)) return;
  setResult(b, int32_t(q.w1));
}

}  // namespace extfns
