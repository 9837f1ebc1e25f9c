// ⎕AT and the per-name attribute answers the program interface shares with it. A name is given by
// its symbol-table offset: 0 a system function, 1-9 a computed system variable, from 336 a
// symbol-table entry. Each answer is all zeros when nothing applies; none signals an error.
#pragma once
#include <cstdint>

#include "../base/fwd.h"

namespace kalo {

// Explicit result (0/1), function valence (0-2), operator valence (0-2).
int AtValence(PMR* pm, int32_t offset, int32_t answer[3]);
// Year, month, day, hour, minute, second of the fixing (in ⎕TZ), and the transfer check number.
int AtFixTime(PMR* pm, int32_t offset, int32_t answer[7]);
// The four execution properties.
int AtProperties(PMR* pm, int32_t offset, int32_t answer[4]);
// Element type, rank, element count, workspace storage and data bytes of the value.
int AtSize(PMR* pm, int32_t offset, double answer[5]);

}  // namespace kalo
