// Cursor and icon files made by the tests themselves, with known pixels: a CUR (or ICO) of one
// 32-bit image with its hot spot, and an ANI whose frames are such CUR files, with delays and an
// optional step order.
#pragma once
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace wlc {

using Bytes = std::string;
using PixelFn = std::function<uint32_t(int x, int y)>;  // 0xAARRGGBB

inline void put16(Bytes& b, unsigned v) { b.push_back(char(v & 0xFF)), b.push_back(char(v >> 8 & 0xFF)); }
inline void put32(Bytes& b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }

enum : unsigned { kIcoType = 1, kCurType = 2 };

// One image of cx by cy: its pixels bottom-up, then an AND mask set where the pixel is see-through.
inline Bytes iconFile(unsigned type, int cx, int cy, int hotX, int hotY, const PixelFn& px) {
  Bytes img;
  put32(img, 40), put32(img, uint32_t(cx)), put32(img, uint32_t(2 * cy));
  put16(img, 1), put16(img, 32);
  for (int i = 0; i < 6; ++i) put32(img, 0);
  for (int y = cy - 1; y >= 0; --y)
    for (int x = 0; x < cx; ++x) {
      uint32_t v = px(x, y);  // stored as B, G, R, A: the word's own little-endian bytes
      put32(img, v);
    }
  int maskRow = (cx + 31) / 32 * 4;
  for (int y = cy - 1; y >= 0; --y) {
    Bytes row(size_t(maskRow), '\0');
    for (int x = 0; x < cx; ++x)
      if ((px(x, y) >> 24) < 0x80) row[size_t(x / 8)] = char(row[size_t(x / 8)] | (0x80 >> (x % 8)));
    img += row;
  }
  Bytes b;
  put16(b, 0), put16(b, type), put16(b, 1);
  b.push_back(char(cx & 0xFF)), b.push_back(char(cy & 0xFF)), b.push_back(0), b.push_back(0);
  if (type == kCurType) put16(b, unsigned(hotX)), put16(b, unsigned(hotY));
  else put16(b, 1), put16(b, 32);
  put32(b, uint32_t(img.size())), put32(b, 22);
  return b + img;
}

inline Bytes curFile(int cx, int cy, int hotX, int hotY, const PixelFn& px) {
  return iconFile(kCurType, cx, cy, hotX, hotY, px);
}

inline Bytes chunk(const char* id, const Bytes& body) {
  Bytes b(id, 4);
  put32(b, uint32_t(body.size()));
  b += body;
  if (body.size() % 2) b.push_back('\0');
  return b;
}

// An animated cursor: the frames in order, each step's delay in sixtieths of a second, and the
// steps' frames (empty: the frames in order).
inline Bytes aniFile(const std::vector<Bytes>& frames, const std::vector<uint32_t>& jiffies,
                     const std::vector<uint32_t>& seq = {}) {
  uint32_t steps = uint32_t(seq.empty() ? frames.size() : seq.size());
  Bytes head;
  put32(head, 36), put32(head, uint32_t(frames.size())), put32(head, steps);
  for (int i = 0; i < 4; ++i) put32(head, 0);  // width, height, bit count, planes: unused for icon frames
  put32(head, jiffies.empty() ? 10 : jiffies[0]), put32(head, 1);  // every step's delay; frames are icons
  Bytes rate, order, list("fram");
  for (uint32_t j : jiffies) put32(rate, j);
  for (uint32_t s : seq) put32(order, s);
  for (const Bytes& f : frames) list += chunk("icon", f);
  Bytes body("ACON");
  body += chunk("anih", head);
  if (!jiffies.empty()) body += chunk("rate", rate);
  if (!seq.empty()) body += chunk("seq ", order);
  body += chunk("LIST", list);
  Bytes b("RIFF");
  put32(b, uint32_t(body.size()));
  return b + body;
}

inline void writeFile(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
}

}  // namespace wlc
