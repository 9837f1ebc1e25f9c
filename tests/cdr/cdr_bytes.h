// Writing CDR bytes field by field in tests and in the fuzz driver.
#pragma once
#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A host or network item: `net` picks the marker and the byte order of every number.
struct W {
  bool net = false;
  Bytes b;
  explicit W(bool network = false) : net(network) {}
  W& mark() { return raw({uint8_t(net ? 0x40 : 0x20), uint8_t(net ? 0x40 : 0x20), 0, 0}); }
  W& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (net ? 24 - 8 * i : 8 * i)));
    return *this;
  }
  W& u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (net ? 56 - 8 * i : 8 * i)));
    return *this;
  }
  W& f64(double d) {
    uint64_t v;
    memcpy(&v, &d, 8);
    return u64(v);
  }
  W& raw(std::initializer_list<uint8_t> v) {
    b.insert(b.end(), v);
    return *this;
  }
  W& zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  // Header: marker, size, count, type, rank, then the dimensions.
  W& head(uint32_t size, uint32_t count, uint8_t type, std::initializer_list<uint32_t> dims) {
    mark().u32(size).u32(count).raw({type, uint8_t(dims.size()), 0, 0});
    for (uint32_t d : dims) u32(d);
    return *this;
  }
};

// Big-endian writer for the exchange form.
struct X {
  Bytes b;
  X& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  X& u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
  X& u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
  X& u64(uint64_t v) { return u32(uint32_t(v >> 32)).u32(uint32_t(v)); }
  X& raw(std::initializer_list<uint8_t> v) {
    b.insert(b.end(), v);
    return *this;
  }
  // Header byte and the 24-bit data offset.
  X& start(uint32_t data_offset) { return u8(0x80).u8(uint8_t(data_offset >> 16)).u16(uint16_t(data_offset)); }
  X& desc(uint32_t count, uint8_t letter, uint8_t width, std::initializer_list<uint32_t> dims) {
    u32(count).u8(letter).u8(width).u16(uint16_t(dims.size()));
    for (uint32_t d : dims) u32(d);
    return *this;
  }
};

// Older form writer (little-endian, 16-bit counts).
struct O {
  Bytes b;
  O& u16(uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
    return *this;
  }
  O& raw(std::initializer_list<uint8_t> v) {
    b.insert(b.end(), v);
    return *this;
  }
  O& f64(double d) {
    uint64_t v;
    memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> 8 * i));
    return *this;
  }
  O& head(uint16_t marker, uint16_t count, uint8_t type, std::initializer_list<uint16_t> dims) {
    u16(marker).u16(0).u16(count).raw({type, uint8_t(dims.size())});
    for (uint16_t d : dims) u16(d);
    return *this;
  }
  O& pad16() {
    while (b.size() % 16) b.push_back(0);
    return *this;
  }
};
