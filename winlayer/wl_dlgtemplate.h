// The in-memory dialog templates the common dialogs, message boxes and the layer's tests are built
// from: the header, and items whose window class is a predefined atom or a registered name, laid
// out as CreateDialogIndirect reads them (16-bit words, items on 4-byte boundaries, a named font).
// Calls chain, so a template reads as its list of items.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kalo/winlayer.h"

namespace kalo::wl {

struct DialogTemplate {
  std::vector<uint8_t> b;

  DialogTemplate() = default;
  // A template begun with its header (as head).
  DialogTemplate(DWORD style, const std::u16string& title, int items, int cx, int cy, int x = 0, int y = 0) {
    head(style, title, items, cx, cy, x, y);
  }

  void word(unsigned w) { b.push_back(uint8_t(w)), b.push_back(uint8_t(w >> 8)); }
  void dword(DWORD d) { word(d & 0xFFFF), word(d >> 16); }
  void text(const std::u16string& s) {
    for (char16_t c : s) word(c);
    word(0);
  }
  // The header: no menu, the default class, the title, and the font at 8 points. The item count
  // is written as given: it must match the items that follow.
  DialogTemplate& head(DWORD style, const std::u16string& title, int items, int cx, int cy, int x = 0, int y = 0,
                       const std::u16string& font = u"DejaVu Sans") {
    dword(style | DS_SETFONT);
    dword(0);
    word(unsigned(items)), word(unsigned(x)), word(unsigned(y)), word(unsigned(cx)), word(unsigned(cy));
    word(0), word(0);
    text(title);
    word(8);
    text(font);
    return *this;
  }
  DialogTemplate& item(DWORD style, int x, int y, int cx, int cy, int id, unsigned cls, const std::u16string& t) {
    begin(style, x, y, cx, cy, id);
    word(0xFFFF), word(cls);
    text(t);
    word(0);
    return *this;
  }
  DialogTemplate& item(DWORD style, int x, int y, int cx, int cy, int id, const std::u16string& cls) {
    begin(style, x, y, cx, cy, id);
    text(cls);
    text(u"");
    word(0);
    return *this;
  }
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(b.data()); }

 private:
  void begin(DWORD style, int x, int y, int cx, int cy, int id) {
    while (b.size() % 4) b.push_back(0);
    dword(style | WS_CHILD | WS_VISIBLE);
    dword(0);
    word(unsigned(x)), word(unsigned(y)), word(unsigned(cx)), word(unsigned(cy)), word(unsigned(id));
  }
};

}  // namespace kalo::wl
