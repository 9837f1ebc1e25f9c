// Floating-point exception flags, tested and cleared cheaply. The library's feclearexcept saves
// and reloads the whole x87 environment on every call, which costs more than a small primitive;
// here the flags are read first and the library is called only when one of them is set.
#pragma once
#include <cfenv>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kalo {

inline int RaisedFloatFlags(int mask) {
#if defined(__x86_64__)
  // The FE_* bits are the positions of the flags in both the SSE and the x87 status words.
  unsigned short sw;
  __asm__ volatile("fnstsw %0" : "=am"(sw));
  return int((_mm_getcsr() | sw) & unsigned(mask) & FE_ALL_EXCEPT);
#else
  return fetestexcept(mask);
#endif
}

[[gnu::always_inline]] inline void ClearFloatFlags(int mask) {
  if (RaisedFloatFlags(mask)) feclearexcept(mask);
}

}  // namespace kalo
