// ⌶ as a function of its two arguments, and the layout of a line's timing record, which the
// processor-time accounting reads.
#pragma once
#include <cstdint>

#include "../analyser/stoptrace.h"
#include "../base/fwd.h"

namespace kalo {

// A token string (XCDS) whose rank byte has this bit ends with a timing record: the processor
// time charged to the line at 24 bytes before the block's end, a second double at 16 before.
constexpr uint8_t kLineTimed = 0x08;
constexpr int kTimingRecord = 32;

// The service `left` names applied to `right`: a new reference, or -1 when it gives no value.
int32_t IBeamValue(PMR* pm, int32_t left, int32_t right);

}  // namespace kalo
