// MD5 digest routines (RFC 1321): a context of four state words, a 64-bit bit count in two
// words and a 64-byte buffer.
#pragma once
#include <cstddef>
#include <cstdint>

namespace extfns {

struct Md5Context {
  uint32_t state[4];
  uint32_t count[2];
  uint8_t buffer[64];
};

void MD5Init(Md5Context* ctx);
void MD5Update(Md5Context* ctx, const uint8_t* input, size_t len);
void MD5Final(uint8_t digest[16], Md5Context* ctx);  // clears the context
void MD5Transform(uint32_t state[4], const uint8_t block[64]);
void md5encode(uint8_t* out, const uint32_t* in, size_t len);
void md5decode(uint32_t* out, const uint8_t* in, size_t len);
void md5copy(uint8_t* out, const uint8_t* in, size_t len);
void md5set(uint8_t* out, int value, size_t len);
void md5hex(const uint8_t digest[16], char out[32]);

}  // namespace extfns
