// Type-layout descriptors: the text that names the types and shapes of the fields of a
// record, parsed into the layout table name association works from.
#pragma once
#include <cstdint>

namespace kalo {

// Program-interface service 6: a layout descriptor text to a layout record.
int ParseLayoutDescriptor(const uint8_t* text, int32_t len, uint8_t* out, int32_t outsize, int32_t* errpos,
                          int32_t* total, int options);
enum : int { LD_NO_UNKNOWN_AFTER = 1, LD_NO_GT = 2, LD_NO_LT = 4 };

}  // namespace kalo
