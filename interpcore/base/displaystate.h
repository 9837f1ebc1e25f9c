// How values are being shown: the display mode and flags (display.h) and the session line's state.
#pragma once
#include <cstdint>

namespace kalo {

struct DisplayState {
  uint8_t dispmode;   // DM_*
  uint8_t dispflags;  // DF_*
  uint8_t outclass;
  int32_t outcol;  // characters on the session line since its last line end
  // While a displayed line holds characters beyond the one-byte code page: that line's text
  // (each such character a stand-in byte there) and, per byte, the character it stands for (0
  // for a byte that is itself). The terminal writer shows them as they are.
  const uint8_t* widetext;
  const uint32_t* wide;
};

}  // namespace kalo
