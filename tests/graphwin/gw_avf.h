// A small vector font file built in memory for the graphic window's tests and fuzz seeds: two
// stroked letters and one filled block, big-endian as the format has it.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace gwt {

// A vector font file: design height 10, cell 14, descent 2, fixed width 9. 'A' and 'V' are
// stroked, '#' is a filled block; each glyph ends with a move to the next glyph's origin.
inline std::vector<uint8_t> vectorFontFile() {
  std::vector<uint8_t> f(1058, 0);
  auto put16 = [&](size_t at, int v) { f[at] = uint8_t(v >> 8), f[at + 1] = uint8_t(v); };
  put16(6, 0), put16(8, 9), put16(10, 10), put16(12, 14), put16(14, 2);
  std::vector<std::vector<uint8_t>> glyph(256);
  auto draw = [](int dx, int dy, bool fill = false) {
    return std::vector<uint8_t>{uint8_t(0x80 | (dx + 64)), uint8_t((fill ? 0x80 : 0) | (dy + 64))};
  };
  auto move = [](int dx, int dy) { return std::vector<uint8_t>{uint8_t(dx + 64), uint8_t(dy + 64)}; };
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  glyph['A'] = cat({draw(4, 10), draw(4, -10), move(-6, 4), draw(4, 0), move(3, -4)});
  glyph['V'] = cat({move(0, 10), draw(4, -10), draw(4, 10), move(1, -10)});
  glyph['#'] = cat({move(1, 0), draw(6, 0, true), draw(0, 8, true), draw(-6, 0, true), draw(0, -8, true), move(8, 0)});
  std::vector<uint8_t> strokes;
  for (int c = 0; c < 256; ++c) {
    put16(32 + 2 * size_t(c), int(strokes.size() / 2));
    put16(546 + 2 * size_t(c), 9);
    strokes.insert(strokes.end(), glyph[size_t(c)].begin(), glyph[size_t(c)].end());
  }
  put16(32 + 2 * 256, int(strokes.size() / 2));
  f.insert(f.end(), strokes.begin(), strokes.end());
  uint32_t n = uint32_t(f.size());
  f[0] = uint8_t(n >> 24), f[1] = uint8_t(n >> 16), f[2] = uint8_t(n >> 8), f[3] = uint8_t(n);
  return f;
}

}  // namespace gwt
