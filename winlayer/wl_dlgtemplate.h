// The in-memory dialog templates the common dialogs are built from: the header, and items whose
// window class is a predefined atom or a registered name, laid out as CreateDialogIndirect reads
// them (16-bit words, items on 4-byte boundaries, the layer's own font).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kalo/winlayer.h"

namespace kalo::wl {

struct DialogTemplate {
  std::vector<uint8_t> b;
  void word(unsigned w) { b.push_back(uint8_t(w)), b.push_back(uint8_t(w >> 8)); }
  void dword(DWORD d) { word(d & 0xFFFF), word(d >> 16); }
  void text(const std::u16string& s) {
    for (char16_t c : s) word(c);
    word(0);
  }
  // The header: no menu, the default class, the title, and the layer's font at 8 points.
  void head(DWORD style, const std::u16string& title, int items, int cx, int cy) {
    dword(style | DS_SETFONT);
    dword(0);
    word(unsigned(items)), word(0), word(0), word(unsigned(cx)), word(unsigned(cy));
    word(0), word(0);
    text(title);
    word(8);
    text(u"DejaVu Sans");
  }
  void item(DWORD style, int x, int y, int cx, int cy, int id, unsigned cls, const std::u16string& t) {
    begin(style, x, y, cx, cy, id);
    word(0xFFFF), word(cls);
    text(t);
    word(0);
  }
  void item(DWORD style, int x, int y, int cx, int cy, int id, const std::u16string& cls) {
    begin(style, x, y, cx, cy, id);
    text(cls);
    text(u"");
    word(0);
  }

 private:
  void begin(DWORD style, int x, int y, int cx, int cy, int id) {
    while (b.size() % 4) b.push_back(0);
    dword(style | WS_CHILD | WS_VISIBLE);
    dword(0);
    word(unsigned(x)), word(unsigned(y)), word(unsigned(cx)), word(unsigned(cy)), word(unsigned(id));
  }
};

}  // namespace kalo::wl
