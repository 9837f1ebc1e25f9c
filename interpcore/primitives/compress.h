// Compression of a row of fixed-size cells by a Boolean mask (the kernel under B/A).
// The mask is packed as the workspace packs Booleans: the first cell's bit is the top bit of the
// first byte. Only the kept cells are written: nothing past dst + (cells kept) × w is touched.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kalo {

// Copies the cells of src (q cells of w bytes) whose mask bits are set, p of them, to dst in
// order; the end of what was written.
uint8_t* CompressRow(const uint8_t* mask, int64_t q, int64_t p, const uint8_t* src, uint8_t* dst, size_t w);
// The same without the wide instructions: what CompressRow does on other processors.
uint8_t* CompressRowBaseline(const uint8_t* mask, int64_t q, int64_t p, const uint8_t* src, uint8_t* dst, size_t w);

}  // namespace kalo
