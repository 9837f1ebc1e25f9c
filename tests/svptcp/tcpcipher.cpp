// A test cipher with the call a profile's :crypt. tag names. Enciphering adds a check byte,
// so the output never fits the first buffer and the caller must ask once more; deciphering
// checks it. Every call is logged (one line: direction and input length) to the file named
// by KALO_TEST_CIPHER_LOG, so a test sees which processes ciphered.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

static void log_call(int direction, uint32_t inlen) {
  if (const char* path = getenv("KALO_TEST_CIPHER_LOG"))
    if (FILE* f = fopen(path, "a")) {
      fprintf(f, "%c %u\n", direction ? 'E' : 'D', inlen);
      fclose(f);
    }
}

extern "C" int tcpxor(int direction, const void* in, uint32_t inlen, void* out, uint32_t* outlen) {
  const auto* s = static_cast<const unsigned char*>(in);
  auto* d = static_cast<unsigned char*>(out);
  log_call(direction, inlen);
  unsigned char sum = 0;
  if (direction) {
    if (*outlen < inlen + 1) {
      *outlen = inlen + 1;
      return 1;
    }
    for (uint32_t i = 0; i < inlen; ++i) {
      d[i] = s[i] ^ 0x5A;
      sum = static_cast<unsigned char>(sum + s[i]);
    }
    d[inlen] = sum;
    *outlen = inlen + 1;
    return 0;
  }
  if (inlen < 1 || *outlen < inlen - 1) return 2;
  for (uint32_t i = 0; i + 1 < inlen; ++i) {
    d[i] = s[i] ^ 0x5A;
    sum = static_cast<unsigned char>(sum + d[i]);
  }
  if (sum != s[inlen - 1]) return 3;
  *outlen = inlen - 1;
  return 0;
}
