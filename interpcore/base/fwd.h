// Names of the process-side records, for headers that only pass them by pointer: including this
// instead of the records' definitions keeps a change to a record from rebuilding its mere passers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kalo {

struct PMR;
struct PerTerm;
struct Descriptor;
struct SyntaxState;

}  // namespace kalo
