// How values are being shown: the display mode and flags (display.h) and the session line's state.
#pragma once
#include <cstdint>

namespace kalo {

struct DisplayState {
  uint8_t dispmode;                // DM_*
  uint8_t dispflags;               // DF_*
  uint8_t outclass;
  int32_t outcol;                  // characters on the session line since its last line end
};

}  // namespace kalo
