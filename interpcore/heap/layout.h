// Object layouts of the workspace heap: type codes, the block header and the reference-table entry.
//
// Everything that lies inside the heap (blocks, the reference table, the symbol table, the
// execution stack) is part of the saved-workspace format: fields are little-endian and 32 bits
// wide, and objects refer to each other by reference index (ri) and by offsets from the heap
// base, never by address.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kalo {

// ---- object types -------------------------------------------------------------------------
enum : uint8_t {
  XB = 0,
  XI = 1,
  XF = 2,
  XMX = 3,
  XC = 4,
  XCL = 5,
  XAPV = 6,
  XPTR = 7,
  XD = 8,
  XD2 = 9,
  XTWA = 11,
  XVE = 12,
  XSE = 13,
  XERR = 16,
  XSYN = 17,
  XXFN = 18,
  XXQ = 19,
  XHDR = 20,
  XLOC = 30,
  XLAB = 31,
  XCDS = 32,
  XSPC = 33,
  XDFS = 64,
  XDFD = 65,
  XFNA = 66,
  XOPM = 67,
  XOPD = 68,
  XVRA = 69,
  XUNR = 70,
  XST = 80,
  XRT = 81,
  XSTK = 82,
  XUNTYPED = 255
};

// Storage return codes: low twelve bits are the message number.
enum : int { ST_DONE = 4096, ST_DAMAGED = 4098, ST_FULL = 4099 };

// The 16-byte header that starts every heap block.
struct MEntry {
  int32_t owner;  // owning ri, -1 for a free (or pending) block
  uint32_t size;  // block size, multiple of 16
  int32_t nelm;   // element count
  uint8_t type;
  uint8_t rank;
  uint8_t flag1;
  uint8_t flag2;
  int32_t* dims() { return reinterpret_cast<int32_t*>(this + 1); }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1) + 4 * rank; }
};
static_assert(sizeof(MEntry) == 16);
// The header's fields by byte offset, for readers of a file's bytes (no alignment there).
constexpr int kBlkOwnerAt = 0, kBlkSizeAt = 4, kBlkCountAt = 8, kBlkTypeAt = 12, kBlkRankAt = 13, kBlkFlag1At = 14,
              kBlkFlag2At = 15, kBlkDimsAt = 16;
static_assert(offsetof(MEntry, size) == kBlkSizeAt && offsetof(MEntry, nelm) == kBlkCountAt &&
              offsetof(MEntry, type) == kBlkTypeAt && offsetof(MEntry, rank) == kBlkRankAt &&
              offsetof(MEntry, flag1) == kBlkFlag1At && offsetof(MEntry, flag2) == kBlkFlag2At);
// Where an internal object's own bytes begin (its flag bytes): a descriptor keeps its image from
// its own flag bytes on.
constexpr int kObjImageAt = kBlkFlag1At;

// One entry of the reference table.
struct RiEntry {
  int32_t off;    // in use: offset of the block from AM; unused: next unused ri
  int32_t count;  // 0 unused, -1 permanent
  int32_t size;
  int32_t flags;
};
static_assert(sizeof(RiEntry) == 16);
constexpr int kRiOffAt = 0, kRiCountAt = 4, kRiSizeAt = 8, kRiFlagsAt = 12;
static_assert(offsetof(RiEntry, count) == kRiCountAt && offsetof(RiEntry, flags) == kRiFlagsAt);

constexpr int kRiHeader = 48;  // reference table: header + 32 zero bytes
constexpr int kClearRiEntries = 256;
constexpr int kRiGrowEntries = 1024;
constexpr int kClearSymSize = 2048;
constexpr int kClearStackSlots = 128;
constexpr int kReserve = 256;  // never handed out in ordinary mode

// ---- the references a holder keeps, where the release cascade reads them -----------------------
// A code string (XCDS): tokens from kCdsTokensAt over its element count of bytes. The low four
// bits of a token's first byte are its kind: a name or a constant takes kTokLong bytes (a
// constant holds its value's ri at kTokValueAt), a comment ends the line, any other kind takes
// kTokShort. With kCdsNoRelease in the rank byte, freeing the string releases none of its values.
constexpr int kCdsTokensAt = 16;
constexpr uint8_t kCdsNoRelease = 0x80;
constexpr int kTokKindMask = 15, kTokName = 2, kTokConst = 4, kTokComment = 14;
constexpr int kTokShort = 2, kTokLong = 8, kTokValueAt = 2;
// A defined function (XDFS): from kDefnRefsAt its labels, its locals and then one code string per
// line (element count + 2 references).
constexpr int kDefnRefsAt = 44;
// A derived function (XDFD) is drawn in base/symlayout.h (kDerived*At).

inline int32_t* W32(uint8_t* p, int off) { return reinterpret_cast<int32_t*>(p + off); }
inline uint32_t round16(uint32_t n) { return (n + 15u) & ~15u; }
inline MEntry* Blk(uint8_t* p) { return reinterpret_cast<MEntry*>(p); }
// A block's header read from bytes that need not be aligned (a file's image).
inline uint8_t BlockType(const uint8_t* b) { return b[kBlkTypeAt]; }
inline uint8_t BlockRank(const uint8_t* b) { return b[kBlkRankAt]; }
inline int32_t BlockCount(const uint8_t* b) {
  int32_t v;
  memcpy(&v, b + kBlkCountAt, 4);
  return v;
}

}  // namespace kalo
