// MD5 message digests as RFC 1321 defines them: the context routines and the external function
// MD5, whose result is the digest of a one-byte character vector as 32 lower-case hex digits.
#include "md5.h"

#include "extframe.h"

namespace extfns {

namespace {

// Picks bit by bit: where x has a 1 the bit of y, elsewhere that of z. G does the same with z
// choosing between x and y.
constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
constexpr uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
constexpr uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
constexpr uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
// n must lie between 1 and 31, since a shift by 32 is undefined; the shifts in S run from 4 to 23.
constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The rest is zero. MD5Final takes 1 to 64 bytes from the front, so the size must not shrink.
const uint8_t kPadding[64] = {0x80};

}  // namespace

// Low byte first whatever the machine's order: 0x67452301 becomes 01 23 45 67. len counts bytes
// and must be a multiple of 4, here and in md5decode.
void md5encode(uint8_t* out, const uint32_t* in, size_t len) {
  for (size_t i = 0, j = 0; j < len; ++i, j += 4) {
    out[j] = uint8_t(in[i]);
    out[j + 1] = uint8_t(in[i] >> 8);
    out[j + 2] = uint8_t(in[i] >> 16);
    out[j + 3] = uint8_t(in[i] >> 24);
  }
}

void md5decode(uint32_t* out, const uint8_t* in, size_t len) {
  for (size_t i = 0, j = 0; j < len; ++i, j += 4)
    out[i] = uint32_t(in[j]) | (uint32_t(in[j + 1]) << 8) | (uint32_t(in[j + 2]) << 16) | (uint32_t(in[j + 3]) << 24);
}

void md5copy(uint8_t* out, const uint8_t* in, size_t len) { copyBytes(out, in, len); }
void md5set(uint8_t* out, int value, size_t len) { memset(out, value, len); }

void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
  md5decode(x, block, 64);
  // Round constants: floor(abs(sin(i + 1)) * 2^32), as tabled in RFC 1321.
  static const uint32_t T[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static const int S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  for (int i = 0; i < 64; ++i) {
    int round = i / 16;
    uint32_t f;
    size_t k;
    switch (round) {
      case 0:
        f = F(b, c, d);
        k = size_t(i);
        break;
      case 1:
        f = G(b, c, d);
        // Each round reads all sixteen words in its own order: this one begins 1, 6, 11 (81 % 16 =
        // 1 for i = 16), the next 5, 8, 11 and the last 0, 7, 14.
        k = size_t(5 * i + 1) % 16;
        break;
      case 2:
        f = H(b, c, d);
        k = size_t(3 * i + 5) % 16;
        break;
      default:
        f = I(b, c, d);
        k = size_t(7 * i) % 16;
        break;
    }
    // The four variables change roles at each step. The old d is kept because it is overwritten
    // before a takes it, and b is computed while a is still the old value.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + x[k] + T[i], S[round][i % 4]);
    a = t;
  }
  // The block's result is added to the previous state, which chains the blocks together.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  md5set(reinterpret_cast<uint8_t*>(x), 0, sizeof x);
}

void MD5Init(Md5Context* ctx) {
  // A zero count also marks the buffer as empty, so its bytes need no setting.
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
}

void MD5Update(Md5Context* ctx, const uint8_t* input, size_t len) {
  // The count is in bits; divided by 8 and taken modulo 64 it tells how many bytes wait in the
  // buffer.
  size_t index = (ctx->count[0] >> 3) & 0x3F;
  uint64_t bits = (uint64_t(ctx->count[1]) << 32 | ctx->count[0]) + uint64_t(len) * 8;
  ctx->count[0] = uint32_t(bits);
  ctx->count[1] = uint32_t(bits >> 32);
  size_t part = 64 - index, i = 0;
  // With 10 bytes waiting and 70 arriving, 54 complete the buffer, no whole block remains in the
  // input, and the last 16 go to the front of the buffer.
  if (len >= part) {
    md5copy(ctx->buffer + index, input, part);
    MD5Transform(ctx->state, ctx->buffer);
    for (i = part; i + 63 < len; i += 64) MD5Transform(ctx->state, input + i);
    index = 0;
  }
  if (len > i) md5copy(ctx->buffer + index, input + i, len - i);
}

void MD5Final(uint8_t digest[16], Md5Context* ctx) {
  uint8_t bits[8];
  // The length is taken before padding, because MD5Update counts the padding as well.
  md5encode(bits, ctx->count, 8);
  size_t index = (ctx->count[0] >> 3) & 0x3f;
  // Brings the total to 56 modulo 64, leaving 8 bytes for the length. With 3 bytes waiting the pad
  // is 53; with 60 it is also 60, which spills into a second block.
  size_t pad = index < 56 ? 56 - index : 120 - index;
  MD5Update(ctx, kPadding, pad);
  MD5Update(ctx, bits, 8);
  md5encode(digest, ctx->state, 16);
  md5set(reinterpret_cast<uint8_t*>(ctx), 0, sizeof *ctx);
}

// Writes exactly 32 characters, high half of each byte first, and no closing NUL; the caller must
// pass the length along.
void md5hex(const uint8_t digest[16], char out[32]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
}

EXTFN_EXPORT void MD5(PiBlock* b) {
  if (!enter(b, false, true)) return;
  Obj* r = rightObj(b);
  // Type is tested before rank, so a numeric matrix gives DOMAIN ERROR. A scalar is hashed as one
  // byte.
  if (r->type != T_CHAR) return void(fail(b, E_DOMAIN));
  if (r->rank > 1) return void(fail(b, E_RANK));
  Md5Context ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, r->data(), size_t(r->nelm));
  uint8_t digest[16];
  MD5Final(digest, &ctx);
  char hex[32];
  md5hex(digest, hex);
  int32_t ri = cbchars(b, hex, 32);
  if (ri) setResult(b, ri);
}

}  // namespace extfns
