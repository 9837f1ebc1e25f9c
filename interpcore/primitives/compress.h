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

// Appends bit fields to a packed Boolean vector (first bit in the top bit of the first byte) that
// ends at end. Each field goes in without a branch on where words end: the word being filled is
// stored whole at every step while it lies inside the vector, and the position moves on once it
// is full. Finish writes what is left of the last.
class BitWriter {
 public:
  BitWriter(uint8_t* out, uint8_t* end) : out_(out), end_(end) {}
  // Appends the low k bits of field (k from 0 to 64), highest first.
  void Put(uint64_t field, int k) {
    uint64_t f = k ? field << (64 - k) : 0;  // left-aligned
    uint64_t word = cur_ | f >> fill_;
    uint64_t spill = fill_ ? f << (64 - fill_) : 0;
    int total = fill_ + k;
    bool full = total >= 64;
    if (out_ + 8 <= end_) {
      uint64_t be = __builtin_bswap64(word);
      memcpy(out_, &be, 8);
      out_ += full ? 8 : 0;
    }
    cur_ = full ? spill : word;
    fill_ = total & 63;
  }
  // How many more fields certainly fit before the end: each Put stores one whole word.
  int64_t Room() const { return (end_ - out_) / 8; }
  // Put for a field already left-aligned (nothing below its k bits), while Room() allows: no
  // watch on the end and no case for an empty field or an empty word.
  void PutLeft(uint64_t f, int k) {
    auto fill = uint64_t(fill_), total = fill + uint64_t(k);
    uint64_t word = cur_ | f >> fill;
    uint64_t spill = f << (63 - fill) << 1;
    uint64_t be = __builtin_bswap64(word);
    memcpy(out_, &be, 8);
    out_ += 8 * (total >> 6);
    cur_ = total >= 64 ? spill : word;
    fill_ = int(total & 63);
  }
  // Where the word being filled is, its bits so far (from the top) and how many: for a kernel
  // that appends in its own way and then hands the writer back.
  struct State {
    uint8_t* out;
    uint64_t cur;
    int fill;
  };
  State Get() const { return {out_, cur_, fill_}; }
  void Set(const State& s) {
    out_ = s.out;
    cur_ = s.cur;
    fill_ = s.fill;
  }
  // How many bits were appended to a vector that starts at start.
  int64_t BitsFrom(const uint8_t* start) const { return 8 * (out_ - start) + fill_; }
  void Finish() {
    uint64_t be = __builtin_bswap64(cur_);
    memcpy(out_, &be, size_t(fill_ + 7) / 8);
  }

 private:
  uint8_t* out_;
  uint8_t* end_;
  uint64_t cur_ = 0;  // bits not yet stored, from the top
  int fill_ = 0;      // how many
};

// The bits of src from bit `from` on (nbits bytes of src in all) whose mask bits are set, q
// mask bits, appended to out.
void CompressBits(const uint8_t* mask, int64_t q, const uint8_t* src, int64_t from, int64_t nbytes, BitWriter& out);
// The same without the bit-gathering instruction.
void CompressBitsBaseline(const uint8_t* mask, int64_t q, const uint8_t* src, int64_t from, int64_t nbytes,
                          BitWriter& out);

}  // namespace kalo
