// The instance's described-array slots: left, right, result and work. They live in the instance
// block beside the record and are set once when the instance is made; the services that describe
// arrays fill them in, and a caller that passes no descriptor of its own reads them.
#pragma once

namespace kalo {

struct Descriptor;

struct DescriptorSlots {
  Descriptor* left;
  Descriptor* right;
  Descriptor* result;
  Descriptor* work;
};

}  // namespace kalo
