// Crafted dialog templates for the tests and the fuzz driver: items are added with their texts,
// parameter entries and control data, and bytes() lays them out as the form draws them (header,
// items, then each item's parts in item order), offsets filled in.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kalo/dlgtpl.h"

namespace dtc {

using Bytes = std::vector<uint8_t>;

// Overwrites two bytes in place, low byte first, dropping bits above 16; the vector must already
// reach at + 2.
inline void put16(Bytes& b, size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
inline void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline Bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// The closing NUL is stored but not counted in the lengths bytes() records: "text" takes 5 bytes
// and is recorded as 4.
inline Bytes str(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

struct Param {
  uint32_t id;
  Bytes value;
};
struct CItem {
  uint16_t kind = 1;
  uint32_t style = 0x80000000u;
  int16_t x = 0, y = 0, cx = 40, cy = 12;
  uint16_t id = 0;
  std::string text;
  std::string className;
  std::vector<Param> params;
  Bytes data;
  // With params empty, true still makes bytes() write a parameter block, of length 0.
  bool hasParams = false;
};

struct Craft {
  uint16_t codePage = 65001, flags = 1, focus = 0;
  std::vector<CItem> items{CItem{}};  // the frame
  CItem& frame() { return items[0]; }
  // The reference points into items, so the next add() may invalidate it; finish one item before
  // adding another.
  CItem& add(uint16_t kind, uint32_t style, uint16_t id = 0, std::string text = {}) {
    CItem it;
    it.kind = kind, it.style = style, it.id = id, it.text = std::move(text);
    items.push_back(it);
    return items.back();
  }
  // Offsets and the total are 16-bit words, so the whole template must stay under 65536 bytes to
  // be described correctly.
  Bytes bytes() const {
    size_t n = items.size();
    // The fixed part is sized first so that parts can be appended behind it: with 3 items they
    // start at 14 + 90 = 104.
    Bytes b(14 + 30 * n, 0);
    put16(b, 2, 0), put16(b, 4, codePage), put16(b, 6, 14), put16(b, 8, flags), put16(b, 10, focus);
    for (size_t i = 0; i < n; ++i) {
      const CItem& it = items[i];
      size_t at = 14 + 30 * i;
      put16(b, at + 2, i == 0 ? uint32_t(n - 1) : 0);
      put16(b, at + 6, it.kind);
      put32(b, at + 12, it.style);
      put16(b, at + 16, uint16_t(it.x)), put16(b, at + 18, uint16_t(it.y));
      put16(b, at + 20, uint16_t(it.cx)), put16(b, at + 22, uint16_t(it.cy));
      put16(b, at + 24, it.id);
      // 0xFFFF stays where the item has no parameters or no control data.
      put16(b, at + 26, 0xFFFF), put16(b, at + 28, 0xFFFF);
    }
    for (size_t i = 0; i < n; ++i) {
      const CItem& it = items[i];
      size_t at = 14 + 30 * i;
      if (!it.text.empty()) {
        // The offset is the size before the append, so it must be taken ahead of the insert.
        put16(b, at + 8, uint32_t(it.text.size())), put16(b, at + 10, uint32_t(b.size()));
        Bytes s = str(it.text);
        b.insert(b.end(), s.begin(), s.end());
      }
      if (!it.className.empty()) {
        // The class name's offset replaces the kind written above; without a name the length word
        // at + 4 stays 0.
        put16(b, at + 4, uint32_t(it.className.size())), put16(b, at + 6, uint32_t(b.size()));
        Bytes s = str(it.className);
        b.insert(b.end(), s.begin(), s.end());
      }
      if (!it.params.empty() || it.hasParams) {
        put16(b, at + 26, uint32_t(b.size()));
        Bytes block;
        for (const Param& p : it.params) {
          Bytes h = u32(p.id), l = u32(uint32_t(p.value.size()));
          block.insert(block.end(), h.begin(), h.end());
          block.insert(block.end(), l.begin(), l.end());
          block.insert(block.end(), p.value.begin(), p.value.end());
        }
        // The length leaves out its own 4 bytes: one entry with a 4-byte value gives 12.
        Bytes len = u32(uint32_t(block.size()));
        b.insert(b.end(), len.begin(), len.end());
        b.insert(b.end(), block.begin(), block.end());
      }
      if (!it.data.empty()) {
        put16(b, at + 28, uint32_t(b.size()));
        b.insert(b.end(), it.data.begin(), it.data.end());
      }
    }
    // Written last, once every part is in; a bare frame gives 44.
    put16(b, 0, uint32_t(b.size()));
    return b;
  }
};

}  // namespace dtc
