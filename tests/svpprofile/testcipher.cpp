// A toy cipher with the call the profile's :crypt. tag names: adds 1 to every byte.
#include <cstdint>
#include <cstring>

extern "C" int rot1(int direction, const void* in, uint32_t inlen, void* out, uint32_t* outlen) {
  if (*outlen < inlen) {
    *outlen = inlen;
    return 1;
  }
  const auto* s = static_cast<const unsigned char*>(in);
  auto* d = static_cast<unsigned char*>(out);
  for (uint32_t i = 0; i < inlen; ++i) d[i] = static_cast<unsigned char>(s[i] + (direction ? 1 : -1));
  *outlen = inlen;
  return 0;
}
