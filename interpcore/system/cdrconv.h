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
// Writes object ri as a CDR item into buf as far as it fits in cap bytes and returns the size the
// whole item needs (with no buffer and cap 0: only the size). A damaged object is SYSTEM ERROR.
uint64_t CopyOutData(PMR* pm, int32_t ri, uint8_t* buf, uint64_t cap);

// The pattern text of an object's shape, "(count type rank axes)" for each item depth first: a
// one-byte character vector's ri, 0 when storage is short, -1 when the object is nested deeper
// than kPatternDepth levels.
constexpr int kPatternDepth = 181;
int32_t PatternText(PMR* pm, int32_t ri);

}  // namespace kalo
