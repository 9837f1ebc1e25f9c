// A library that reports its version the way the platform's libraries do.
#include <cstdint>

extern "C" long DllGetVersion(uint32_t* info) {
  if (!info || info[0] != 20) return -1;
  info[1] = 6;
  info[2] = 1;
  return 0;
}
