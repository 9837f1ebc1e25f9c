// Tables shared by the character converters and the CDR exchange form; not exported.
#pragma once
#include <stdint.h>

namespace kalo_cc {

// C1 code -> exchange character code, and its inverse (the table is a permutation).
extern const uint8_t kToExchange[256] __attribute__((visibility("hidden")));
extern const uint8_t kFromExchange[256] __attribute__((visibility("hidden")));

}  // namespace kalo_cc
