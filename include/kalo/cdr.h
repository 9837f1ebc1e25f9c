// The common data representation (CDR): the one array form that crosses every boundary.
//
// Host form item (little-endian; every item starts 16-byte aligned; offsets are from the
// item's own start):
//   0  uint16  marker 0x2020        2  uint16  0
//   4  uint32  size of this item and all its sub-items (a multiple of 16)
//   8  uint32  element count (product of the dimensions; 1 for a scalar)
//  12  uint8   type (CDR_BOOL ... CDR_NESTED)   13  uint8  rank (0..64)   14  uint16  0
//  16  rank x uint32 dimensions, then the data, padded with zeros to a multiple of 16.
// Data: booleans 8 per byte, first element in the most significant bit; int32; IEEE double;
// complex as two doubles; one-byte characters (C1); four-byte characters (C4); a progression
// as int32 start and increment; nested: max(count,1) uint32 offsets to the sub-items, which
// follow depth first in item order (an empty nested array carries one: its prototype).
// The network form is the same layout with marker 0x4040 and every number big-endian.
// The exchange form (first byte 0x80) and the older form (marker 0x1010 or 14) are read by
// aosxdcdr; only aosxdcdr writes the exchange form.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CDR_HOST_MARKER 0x2020
#define CDR_NETWORK_MARKER 0x4040
#define CDR_EXCHANGE_MARK 0x80
#define CDR_OLD_MARKER 0x1010
#define CDR_OLD_MARKER2 14

enum CdrType {
  CDR_BOOL = 0,
  CDR_INT = 1,
  CDR_REAL = 2,
  CDR_CMPX = 3,
  CDR_CHAR1 = 4,
  CDR_CHAR4 = 5,
  CDR_APV = 6,
  CDR_NESTED = 7
};

#define CDR_MAX_RANK 64
// Deepest nesting (levels of items) that the validating walker accepts.
#define CDR_MAX_DEPTH 256

// Targets of aosxdcdr, and the forms reported by CdrValidate.
#define CDR_FORM_EXCHANGE 0
#define CDR_FORM_HOST 2
#define CDR_FORM_NETWORK 4
#define CDR_FORM_OLD 6

// Return codes of aosxdcdr and CdrValidate.
#define CDR_OK 0
#define CDR_ALREADY 1  // already in the target form; nothing written
#define CDR_RANGE 2    // converted; a real beyond the exchange range became the largest magnitude
#define CDR_BAD_TARGET 3
#define CDR_BAD_FORM 4    // not a CDR form (or the exchange target from the older form)
#define CDR_TOO_SMALL 5   // destination too small; *size holds the size needed
#define CDR_BAD_ITEM 6    // a malformed item, or one that does not fit the given length
#define CDR_SAME_BLOCK 7  // source and destination overlap (only host <-> network works in place)

// Header of a host or network item, byte for byte. Fields read as they stand only in the host
// form; use the accessors below.
typedef struct CdrHeader {
  uint16_t marker;
  uint16_t zero1;
  uint32_t size;
  uint32_t count;
  uint8_t type;
  uint8_t rank;
  uint16_t zero2;
} CdrHeader;

#ifdef __cplusplus
static_assert(sizeof(CdrHeader) == 16, "CDR header is 16 bytes");
#else
_Static_assert(sizeof(CdrHeader) == 16, "CDR header is 16 bytes");
#endif

// Writes the 16-byte header of a host item at dst; its dimensions and data are the caller's.
static inline void CdrPutHeader(void* dst, uint32_t size, uint32_t count, int type, int rank) {
  CdrHeader h = {CDR_HOST_MARKER, 0, size, count, (uint8_t)type, (uint8_t)rank, 0};
  memcpy(dst, &h, sizeof h);
}

// Host form accessors (the item must have passed CdrValidate or be built in this process).
static inline uint32_t* CdrDims(CdrHeader* h) { return (uint32_t*)(h + 1); }
static inline const uint32_t* CdrDimsC(const CdrHeader* h) { return (const uint32_t*)(h + 1); }
static inline void* CdrData(CdrHeader* h) { return (uint32_t*)(h + 1) + h->rank; }
static inline const void* CdrDataC(const CdrHeader* h) { return (const uint32_t*)(h + 1) + h->rank; }
// Sub-item i of a nested item (i < max(count, 1)).
static inline CdrHeader* CdrSub(CdrHeader* h, uint32_t i) {
  return (CdrHeader*)((char*)h + ((const uint32_t*)CdrData(h))[i]);
}
static inline const CdrHeader* CdrSubC(const CdrHeader* h, uint32_t i) {
  return (const CdrHeader*)((const char*)h + ((const uint32_t*)CdrDataC(h))[i]);
}

// Bytes one element of a simple item takes; 0 for bits, progressions and nested items.
static inline uint32_t CdrElementBytes(int type) {
  switch (type) {
    case CDR_INT:
    case CDR_CHAR4: return 4;
    case CDR_REAL: return 8;
    case CDR_CMPX: return 16;
    case CDR_CHAR1: return 1;
    default: return 0;
  }
}

// Checks a CDR of any form that came from outside this process before anything reads it:
// every header, dimension list, data area and sub-item lies inside the len bytes at buf;
// counts agree with the dimensions; ranks, types and letters are known; nested offsets lead
// to sub-items that follow their parent in order without overlapping, inside the parent's
// size; nesting is at most CDR_MAX_DEPTH deep. Returns CDR_OK, CDR_BAD_FORM or CDR_BAD_ITEM;
// *form (if not null) gets the CDR_FORM_ of the buffer.
int CdrValidate(const void* buf, size_t len, int* form);

// Converts the srclen bytes at src to the target form (CDR_FORM_EXCHANGE, _HOST or _NETWORK)
// at dst. On entry *size is dst's capacity; on return the size the converted form needs.
// The source is validated first (CdrValidate) and nothing is written unless it is sound and
// fits. Host <-> network may convert in place (dst == src).
int aosxdcdr(int target, const void* src, size_t srclen, void* dst, uint32_t* size);

// Bytes of one host item of that shape (rounded to 16); 0 for a negative count or rank, a
// type above 7 or a size beyond 4,294,967,280.
uint32_t aplobjsize(int type, int rank, int64_t count);
uint32_t round16(uint32_t n);
// 1 when two host items hold equal arrays (shape, type and data; markers, sizes and padding
// are not compared), else 0.
int CompareCdrs(const void* a, const void* b);

#ifdef __cplusplus
}
#endif
