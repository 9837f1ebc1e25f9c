// The primitive call under way: its described arguments and result, its valence and axis.
#pragma once
#include <cstdint>

namespace kalo {

struct Descriptor;

struct CallState {
  Descriptor* left;
  Descriptor* right;
  Descriptor* result;
  Descriptor* work;
  uint8_t valence;                 // of the current call: 0 niladic, 1, 2
  uint8_t retrytype;
  uint8_t derivedpending;
  int32_t axisgiven, axisri, axis1;
  double axisreal;
  int32_t resultri;
};

}  // namespace kalo
