// The external function DISPLAY: the boxed picture of an array as a character matrix. Every
// array of rank 1 or more (and every enclosed scalar) is drawn in a box whose top edge marks the
// last axis (→, or ⊖ when it is empty), whose left edge marks each leading axis (↓, or ⌽ when
// empty) and whose bottom edge marks the kind of its items (~ numbers, ─ characters, + mixed,
// ∊ nested). Simple scalars are drawn bare. The picture is built from the argument's CDR, which
// the interpreter has validated, and returned in four-byte characters.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <kalo/cdr.h>
#include <kalo/charcodes.h>

#include "extframe.h"

namespace extfns {

namespace {

using Picture = std::vector<std::u32string>;

constexpr char32_t kTopLeft = U'┌', kTopRight = U'┐', kBottomLeft = U'└', kBottomRight = U'┘';
constexpr char32_t kHorizontal = U'─', kVertical = U'│', kRight = U'→', kDown = U'↓';
constexpr char32_t kEmptyLast = U'⊖', kEmptyLeading = U'⌽';
constexpr char32_t kNumeric = U'~', kMixed = U'+', kNested = U'∊', kHighMinus = U'¯';
constexpr int kDepthLimit = 200;  // deeper pictures are refused rather than overflowing the stack

std::u32string widen(const std::string& s) { return std::u32string(s.begin(), s.end()); }

// A number as the session shows it at ten significant digits: high minus, E for the exponent.
std::u32string number(double v) {
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.0f", std::fabs(v));
    return (v < 0 ? std::u32string(1, kHighMinus) : std::u32string()) + widen(buf);
  }
  char buf[40];
  snprintf(buf, sizeof buf, "%.10G", v);
  std::u32string out;
  for (const char* p = buf; *p; ++p) {
    if (*p == '-') out += kHighMinus;
    else if (*p == '+') continue;
    else out += char32_t(*p);
  }
  // An exponent keeps no leading zeros: 1E05 is 1E5.
  size_t e = out.find(U'E');
  if (e != std::u32string::npos) {
    size_t d = e + 1 + (e + 1 < out.size() && out[e + 1] == kHighMinus ? 1 : 0);
    while (d + 1 < out.size() && out[d] == U'0') out.erase(d, 1);
  }
  return out;
}

char32_t character(uint32_t code) {
  uint32_t page = code >> 16;
  return page == 0 || page == CC_PAGE_UNICODE ? char32_t(code & 0xFFFF) : U'\uFFFD';
}

bool isCharType(int t) { return t == CDR_CHAR1 || t == CDR_CHAR4; }

// The scalar at index i of a simple item, drawn bare.
std::u32string simpleScalar(const CdrHeader* h, uint32_t i) {
  const auto* d = static_cast<const uint8_t*>(CdrDataC(h));
  switch (h->type) {
    case CDR_BOOL: return std::u32string(1, (d[i / 8] >> (7 - i % 8) & 1) ? U'1' : U'0');
    case CDR_INT: {
      int32_t v;
      memcpy(&v, d + 4 * size_t(i), 4);
      return number(double(v));
    }
    case CDR_REAL: {
      double v;
      memcpy(&v, d + 8 * size_t(i), 8);
      return number(v);
    }
    case CDR_CMPX: {
      double re, im;
      memcpy(&re, d + 16 * size_t(i), 8);
      memcpy(&im, d + 16 * size_t(i) + 8, 8);
      return im == 0 ? number(re) : number(re) + U"J" + number(im);
    }
    case CDR_CHAR1: return std::u32string(1, char32_t(ATOUC[d[i]]));
    case CDR_CHAR4: {
      uint32_t c;
      memcpy(&c, d + 4 * size_t(i), 4);
      return std::u32string(1, character(c));
    }
    case CDR_APV: {
      int32_t base, step;
      memcpy(&base, d, 4);
      memcpy(&step, d + 4, 4);
      return number(double(base) + double(step) * double(i));
    }
    default: return U"?";
  }
}

size_t width(const Picture& p) {
  size_t w = 0;
  for (const auto& r : p) w = std::max(w, r.size());
  return w;
}

Picture draw(const CdrHeader* h, int depth, bool* tooDeep);

// The kind mark of the bottom edge.
char32_t kindMark(const CdrHeader* h) {
  if (h->type != CDR_NESTED) return isCharType(h->type) ? kHorizontal : kNumeric;
  bool chars = false, numbers = false;
  uint32_t n = std::max<uint32_t>(h->count, 1);
  for (uint32_t i = 0; i < n; ++i) {
    const CdrHeader* it = CdrSubC(h, i);
    if (it->rank > 0 || it->type == CDR_NESTED) return kNested;
    (isCharType(it->type) ? chars : numbers) = true;
  }
  return chars && numbers ? kMixed : chars ? kHorizontal : kNumeric;
}

// The pictures of the cells, laid out in rows (leading axes) and columns (the last axis), with
// a blank line between the planes of a rank above 2.
Picture body(const CdrHeader* h, int depth, bool* tooDeep) {
  const uint32_t* dims = CdrDimsC(h);
  uint32_t cols = h->rank ? dims[h->rank - 1] : 1;
  uint64_t rows = 1;
  for (uint32_t k = 0; k + 1 < h->rank; ++k) rows *= dims[k];
  uint32_t planeRows = h->rank >= 2 ? dims[h->rank - 2] : 1;
  // An empty array shows its prototype in one cell.
  bool empty = h->count == 0;
  if (empty) rows = 1, cols = 1, planeRows = 1;
  bool simple = h->type != CDR_NESTED;
  bool chars = isCharType(h->type);
  std::vector<Picture> cells(size_t(rows) * cols);
  for (uint64_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < cols; ++c) {
      uint32_t i = uint32_t(r * cols + c);
      Picture& p = cells[i];
      if (simple) {
        p = {empty ? (chars ? U" " : U"0") : simpleScalar(h, i)};
      } else {
        const CdrHeader* it = CdrSubC(h, empty ? 0 : i);
        p = draw(it, depth + 1, tooDeep);
        if (*tooDeep) return {};
      }
    }
  std::vector<size_t> colWidth(cols, 0);
  for (uint64_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < cols; ++c) colWidth[c] = std::max(colWidth[c], width(cells[r * cols + c]));
  size_t gap = simple && chars ? 0 : 1;
  Picture out;
  for (uint64_t r = 0; r < rows; ++r) {
    if (r > 0 && planeRows > 0 && r % planeRows == 0) out.emplace_back();  // between planes
    size_t height = 0;
    for (uint32_t c = 0; c < cols; ++c) height = std::max(height, cells[r * cols + c].size());
    for (size_t line = 0; line < height; ++line) {
      std::u32string text;
      for (uint32_t c = 0; c < cols; ++c) {
        if (c) text.append(gap, U' ');
        const Picture& p = cells[r * cols + c];
        std::u32string piece = line < p.size() ? p[line] : std::u32string();
        size_t pad = colWidth[c] - piece.size();
        // Simple numbers line up on the right, everything else on the left.
        if (simple && !chars) text.append(pad, U' ').append(piece);
        else text.append(piece).append(pad, U' ');
      }
      out.push_back(std::move(text));
    }
  }
  return out;
}

Picture draw(const CdrHeader* h, int depth, bool* tooDeep) {
  if (depth > kDepthLimit) {
    *tooDeep = true;
    return {};
  }
  if (h->rank == 0 && h->type != CDR_NESTED) return {simpleScalar(h, 0)};
  Picture inner = h->rank == 0 ? draw(CdrSubC(h, 0), depth + 1, tooDeep) : body(h, depth, tooDeep);
  if (*tooDeep) return {};
  size_t w = std::max<size_t>(width(inner), 1);
  const uint32_t* dims = CdrDimsC(h);
  std::u32string top(1, kTopLeft);
  top += h->rank == 0 ? kHorizontal : dims[h->rank - 1] == 0 ? kEmptyLast : kRight;
  top.append(w - 1, kHorizontal);
  top += kTopRight;
  Picture out{top};
  size_t height = std::max<size_t>(inner.size(), h->rank > 1 ? h->rank - 1 : 1);
  for (size_t line = 0; line < height; ++line) {
    char32_t left = kVertical;
    if (h->rank > 1 && line + 1 < size_t(h->rank)) left = dims[line] == 0 ? kEmptyLeading : kDown;
    std::u32string piece = line < inner.size() ? inner[line] : std::u32string();
    piece.append(w - piece.size(), U' ');
    out.push_back(std::u32string(1, left) + piece + kVertical);
  }
  std::u32string bottom(1, kBottomLeft);
  bottom += h->rank == 0 ? kNested : kindMark(h);
  bottom.append(w - 1, kHorizontal);
  bottom += kBottomRight;
  out.push_back(bottom);
  return out;
}

}  // namespace

EXTFN_EXPORT void DISPLAY(PiBlock* b) {
  if (!enter(b, false, true)) return;
  std::vector<uint8_t> cdr;
  if (!cbcdrout(b, b->right_ri, cdr)) return;
  int form = -1;
  if (CdrValidate(cdr.data(), cdr.size(), &form) != CDR_OK || form != CDR_FORM_HOST) return void(fail(b, E_SYSTEM));
  bool tooDeep = false;
  Picture p = draw(reinterpret_cast<const CdrHeader*>(cdr.data()), 0, &tooDeep);
  if (tooDeep) return void(fail(b, E_LIMIT, 10));
  size_t w = width(p);
  Obj* o = nullptr;
  int32_t ri = cballoc(b, int64_t(p.size() * w), 2, T_CHAR4, &o);
  if (!ri) return;
  o->dims()[0] = int32_t(p.size());
  o->dims()[1] = int32_t(w);
  auto* d = reinterpret_cast<uint32_t*>(o->data());
  for (size_t r = 0; r < p.size(); ++r)
    for (size_t c = 0; c < w; ++c) d[r * w + c] = c < p[r].size() ? uint32_t(p[r][c]) : uint32_t(U' ');
  setResult(b, ri);
}

}  // namespace extfns
