// The primitive call under way, as the dispatcher holds it while it sets the call up: its
// valence and axis. An entry reads them from its call record (PrimCall), never from here.
#pragma once
#include <cstdint>

namespace kalo {

struct CallState {
  uint8_t valence;  // of the current call: 0 niladic, 1, 2
  int32_t axisgiven, axisri, axis1;
  double axisreal;
};

}  // namespace kalo
