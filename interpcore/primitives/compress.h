// Compression of a row of fixed-size cells by a Boolean mask (the kernel under B/A).
// The mask is packed as the workspace packs Booleans: the first cell's bit is the top bit of the
// first byte. Only the kept cells are written: nothing past dst + (cells kept) × w is touched.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kalo {

// Copies the cells of src (q cells of w bytes) whose mask bits are set, p of them, to dst in
// order; the end of what was written.
uint8_t* CompressRow(const uint8_t* mask, int64_t q, int64_t p, const uint8_t* src, uint8_t* dst, size_t w);
// The same without the wide instructions: what CompressRow does on other processors.
uint8_t* CompressRowBaseline(const uint8_t* mask, int64_t q, int64_t p, const uint8_t* src, uint8_t* dst, size_t w);

// The kept items of a row of q integers start, start + step, … (an arithmetic progression), p of
// them, written to dst in order; the end of what was written.
int32_t* CompressProgression(const uint8_t* mask, int64_t q, int64_t p, int32_t start, int32_t step, int32_t* dst);

// Appends bit fields to a packed Boolean vector (first bit in the top bit of the first byte).
// Whole bytes are written as they fill; Finish writes the last, its unused bits zero.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : out_(out) {}
  // Appends the low k bits of field (k from 0 to 64), highest first.
  void Put(uint64_t field, int k) {
    if (fill_ + k < 64) {
      acc_ = k ? (acc_ << k) | field : acc_;
      fill_ += k;
      return;
    }
    int take = 64 - fill_, rest = k - take;
    uint64_t word = (take == 64 ? 0 : acc_ << take) | (field >> rest);
    word = __builtin_bswap64(word);
    memcpy(out_, &word, 8);
    out_ += 8;
    acc_ = rest ? field & ((uint64_t(1) << rest) - 1) : 0;
    fill_ = rest;
  }
  void Finish() {
    if (!fill_) return;
    uint64_t word = __builtin_bswap64(acc_ << (64 - fill_));
    memcpy(out_, &word, size_t(fill_ + 7) / 8);
  }

 private:
  uint8_t* out_;
  uint64_t acc_ = 0;
  int fill_ = 0;
};

// The bits of src from bit `from` on (nbits bytes of src in all) whose mask bits are set, q
// mask bits, appended to out.
void CompressBits(const uint8_t* mask, int64_t q, const uint8_t* src, int64_t from, int64_t nbytes, BitWriter& out);
// The same without the bit-gathering instruction.
void CompressBitsBaseline(const uint8_t* mask, int64_t q, const uint8_t* src, int64_t from, int64_t nbytes,
                          BitWriter& out);

}  // namespace kalo
