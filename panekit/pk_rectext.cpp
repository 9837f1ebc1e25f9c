// Measuring and drawing a text window's lines through its record. Characters are translated for
// the window's font first; a proportional font's widths come from one measure of the whole run
// and stay in the record's cache, so a width once known is never measured again.
#include <algorithm>
#include <vector>

#include "kalo/panekit.h"

namespace {

std::vector<WCHAR> translated(WINDATA_MLE* r, HDC dc, const WCHAR* text, int count) {
  std::vector<WCHAR> t(size_t(std::max(count, 0)));
  if (count > 0) MeasureTextW(r, dc, text, count, t.data());
  return t;
}

}  // namespace

extern "C" {

void MeasureTextW(WINDATA_MLE* r, HDC dc, const WCHAR* text, int count, WCHAR* dst) {
  if (!r || !text || !dst || count <= 0) return;
  TranslateString(r->byteFont, text, count, dst);
  if (r->fixedPitch) return;
  bool missing = false;
  for (int i = 0; i < count && !missing; ++i) missing = r->widths[dst[i]] < 0;
  if (!missing) return;
  HDC use = dc;
  HFONT old{};
  if (!uint32_t(use)) {
    use = GetDC(r->window);
    if (!uint32_t(use)) return;
    old = SelectObject(use, r->font);
  }
  std::vector<int> ends(static_cast<size_t>(count), 0);
  if (GetTextExtentExPointW(use, dst, count, 0, nullptr, ends.data(), nullptr)) {
    int before = 0;
    for (int i = 0; i < count; ++i) {
      if (r->widths[dst[i]] < 0) r->widths[dst[i]] = ends[size_t(i)] - before;
      before = ends[size_t(i)];
    }
  }
  if (!uint32_t(dc)) {
    SelectObject(use, old);
    ReleaseDC(r->window, use);
  }
}

int GetRecordTextWidth(WINDATA_MLE* r, HDC dc, const WCHAR* text, int count) {
  if (!r || !text || count <= 0) return 0;
  if (r->fixedPitch) return count * r->charWidth;
  int width = 0;
  for (WCHAR c : translated(r, dc, text, count)) width += std::max(0, r->widths[c]);
  return width;
}

int GetRecordTextFit(WINDATA_MLE* r, HDC dc, const WCHAR* text, int count, int width) {
  if (!r) return 0;
  int fit;
  if (r->fixedPitch) {
    fit = r->charWidth > 0 ? width / r->charWidth : 0;
  } else {
    fit = 0;
    int used = 0;
    std::vector<WCHAR> t = translated(r, dc, text, text ? count : 0);
    while (fit < int(t.size()) && used + std::max(0, r->widths[t[size_t(fit)]]) <= width)
      used += std::max(0, r->widths[t[size_t(fit++)]]);
    if (fit == int(t.size()) && r->aveCharWidth > 0) fit += (width - used) / r->aveCharWidth;
  }
  return std::clamp(fit, 0, std::max(0, r->lineLimit));
}

int DrawRecordText(WINDATA_MLE* r, HDC dc, int x, int y, const WCHAR* text, int count) {
  if (!r || !text || count <= 0) return 0;
  std::vector<WCHAR> t = translated(r, dc, text, count);
  int start = x - r->scrollX;
  if (r->fixedPitch) {
    int cw = std::max(1, r->charWidth);
    int skip = start < r->textLeft ? (r->textLeft - start) / cw : 0;
    if (skip < count) {
      int at = start + skip * cw;
      int n = std::min(count - skip, (r->textRight - at + cw - 1) / cw);
      if (n > 0) LongTextOutW(dc, at, y, t.data() + skip, n);
    }
    return count * r->charWidth;
  }
  // The run of characters that reach into the area: from the first whose right edge passes the
  // left edge to the last that starts before the right edge.
  int first = -1, last = -1, firstX = 0, px = start;
  for (int i = 0; i < count; ++i) {
    int w = std::max(0, r->widths[t[size_t(i)]]);
    if (px + w > r->textLeft && px < r->textRight) {
      if (first < 0) first = i, firstX = px;
      last = i;
    }
    px += w;
  }
  if (first >= 0) LongTextOutW(dc, firstX, y, t.data() + first, last - first + 1);
  return px - start;
}

}  // extern "C"
