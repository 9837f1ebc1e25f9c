// Arrays into and out of the workspace as CDR items, and the pattern text of an array's shape.
// A CDR item from outside is read only through ValidateCDR, which checks every size, offset and
// count against the bytes it was given before it copies anything.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../base/fwd.h"

namespace kalo {

// Copies the host-form CDR item at item (len readable bytes) into the workspace: the new ri,
// 0 when the workspace is full, -1 when the item is malformed (reported on standard output
// unless the session is quiet).
int32_t ValidateCDR(PMR* pm, const uint8_t* item, size_t len);

// Data bytes a CDR item of a workspace array of this type and count carries; -1 for a type
// that is no array.
int64_t CdrDataBytes(int type, int64_t n);

// Writes object ri as a CDR item into buf as far as it fits in cap bytes and returns the size the
// whole item needs (with no buffer and cap 0: only the size). A damaged object is SYSTEM ERROR,
// one nested deeper than 180 levels SYSTEM LIMIT.
uint64_t CopyOutData(PMR* pm, int32_t ri, uint8_t* buf, uint64_t cap);

// The pattern text of an object's shape, "(count type rank axes)" for each item depth first: a
// one-byte character vector's ri, 0 when storage is short, -1 when the object is nested deeper
// than kPatternDepth levels.
constexpr int kPatternDepth = 181;
int32_t PatternText(PMR* pm, int32_t ri);

// Storage laid out like a compiled record, described by a pattern (a head of three words and one
// entry per item, depth first). A pattern object is any simple array or work area whose data
// bytes are the pattern.
//
// A work area (object type XTWA) holding the pattern's copy followed by the storage built from
// the array: its ri, or 0 with *rc the refusal (3 storage, 4 nesting, 5 by-name item in a by-name
// group, 6 no such object, 9 rank, 10 length, 11 domain); a refusal shows the mismatch.
int32_t ArrayToStorage(PMR* pm, int32_t array, int32_t pattern, int* rc);
// The array that storage described by a pattern holds: with fromWorkArea the pattern ri is a work
// area from ArrayToStorage and its own storage is read when storage is null; otherwise storage is
// the caller's, bounded by the one-byte character vector storageRi when that is given (then its
// data is the storage). The ri, 0 when storage is short, -1 when the storage does not match.
int32_t StorageToArray(PMR* pm, bool fromWorkArea, int32_t pattern, const uint8_t* storage, int32_t storageRi);
// Stores each by-name item of a work area's storage into its variable: 0, 3 when storage is short,
// 11 when an item does not read back, 2 when the ri is no work area.
int WriteBackNamedItems(PMR* pm, int32_t workArea);
// Writes "Expecting pattern:", the pattern's entries, and the pattern text of the array to the
// session.
void ShowPatternMismatch(PMR* pm, int32_t array, int32_t pattern);

}  // namespace kalo
