// A block of grid cells as one CDR array (nested when any cell holds text, else the widest
// numeric type), the storing of a CDR into a block, and the paste of a CDR or of tab-separated
// text at the focus cell. Every CDR read here has been validated against its length first;
// text pastes split on tabs and line ends, so rows of text become a matrix.
#include <algorithm>
#include <cstring>

#include "kalo/cdr.h"
#include "kalo/charcodes.h"
#include "kalo/gridkit.h"

namespace kalo::grid {

namespace {

// Moves values between grid cells and CDR arrays or pasted text. getCdr picks one array type for
// the block, adds up its size and then writes it, with sizes rounded up to 16 bytes by r16 (20
// becomes 32). In the other direction setCdr, pasteCdr and pasteText turn their input into a
// row-major list of Items first, so unsuitable input is refused before a cell changes. setCdr
// stores its Items itself; the two pastes hand theirs to pasteItems, which asks through notify
// before numbers give way to text.
uint32_t r16(uint64_t n) { return uint32_t((n + 15) & ~uint64_t(15)); }

// The characters of a type-4 or type-5 item as UTF-16; false when a code has no UTF-16 form.
bool itemText(const CdrHeader* h, std::u16string& out) {
  // The string is sized first and the converter writes straight into it; both converters report
  // success as 0. A type other than CDR_CHAR1 is read as four-byte characters, so callers test
  // isChar beforehand.
  out.assign(h->count, u'\0');
  auto* dst = reinterpret_cast<uint16_t*>(out.data());
  if (h->type == CDR_CHAR1) return C1toC2(static_cast<const uint8_t*>(CdrDataC(h)), dst, h->count) == 0;
  return C4toC2(static_cast<const uint32_t*>(CdrDataC(h)), dst, h->count, 1) == 0;
}

// Element k of a simple numeric item as a grid value.
void numberAt(const CdrHeader* h, uint32_t k, GridModel::Item& it) {
  const void* d = CdrDataC(h);
  switch (h->type) {
    // Booleans are packed eight to a byte, highest bit first: element 10 is in byte 1, shifted
    // down by 5. They become the integers 0 and 1.
    case CDR_BOOL: it.kind = CK_INT, it.i = (static_cast<const uint8_t*>(d)[k / 8] >> (7 - k % 8)) & 1; break;
    case CDR_INT: it.kind = CK_INT, it.i = static_cast<const int32_t*>(d)[k]; break;
    case CDR_APV: {
      const auto* p = static_cast<const int32_t*>(d);
      // This type stores a start and a step instead of its elements: 5 and 3 give 17 for k = 4.
      // The sum is made unsigned, where wrapping is defined, and then cast back.
      it.kind = CK_INT, it.i = int32_t(uint32_t(p[0]) + uint32_t(k) * uint32_t(p[1]));
      break;
    }
    case CDR_REAL: it.kind = CK_REAL, std::memcpy(&it.r, static_cast<const double*>(d) + k, 8); break;
    case CDR_CMPX:
      it.kind = CK_CMPX;
      std::memcpy(&it.r, static_cast<const double*>(d) + 2 * k, 8);
      std::memcpy(&it.im, static_cast<const double*>(d) + 2 * k + 1, 8);
      break;
    default: break;
  }
}

bool isChar(int t) { return t == CDR_CHAR1 || t == CDR_CHAR4; }

// One item of a nested matrix (or a whole scalar or vector): its single value, or its text.
// False for an item that cannot go into one cell.
bool oneValue(const CdrHeader* h, GridModel::Item& it) {
  it.rank = h->rank;
  if (h->rank > 1) return false;
  // The comma expression sets nested for the caller and still returns false.
  if (h->type == CDR_NESTED) return it.nested = true, false;
  if (isChar(h->type)) return it.kind = CK_TEXT, itemText(h, it.text);
  if (h->type == CDR_BOOL) {
    if (h->count < 1) return false;
    numberAt(h, 0, it);
    return true;
  }
  // Several numbers have no place in one cell, while a text may have any length.
  if (h->count != 1) return false;
  numberAt(h, 0, it);
  return true;
}

}  // namespace

// ---- Block to CDR ------------------------------------------------------------------------------------

int GridModel::getCdr(int r, int c, int nr, int nc, void* buf, uint32_t& size, bool wide, bool rankFlag) {
  // Returns 2 for a bad block, 1 when nothing was written and 0 on success. With a null or short
  // buffer the bytes needed are put in size, so the call can be repeated with enough room; a
  // result too large for 32 bits also gives 1 but leaves size alone.
  if (badBlock(r, c, nr, nc)) return 2;
  GridCell scratch;
  bool useScratch = false;
  if (editing && editorCell >= 0) {
    // editorCell is a row-major index: with 5 columns, 13 is row 2, column 3. When that cell lies
    // in the block and readEditorValue returns true, at() serves the value in the editor in place
    // of the stored one.
    int32_t er = editorCell / std::max(cols_, 1), ec = editorCell % std::max(cols_, 1);
    if (er >= r && er < r + nr && ec >= c && ec < c + nc) useScratch = readEditorValue(scratch);
  }
  auto at = [&](int i, int j) -> const GridCell& {
    return useScratch && (r + i) * cols_ + (c + j) == editorCell ? scratch : cell(r + i, c + j);
  };
  // scratch can hold text that must be released, and the function returns from several places, so
  // the release is tied to the scope.
  struct ScratchGuard {
    GridCell& s;
    bool on;
    ~ScratchGuard() {
      if (on) releaseText(s);
    }
  } guard{scratch, useScratch};

  bool anyText = false, anyRank = false, anyCmpx = false, anyReal = false;
  for (int i = 0; i < nr; ++i)
    for (int j = 0; j < nc; ++j) {
      const GridCell& cl = at(i, j);
      anyText |= cl.kind() == CK_TEXT;
      anyRank |= cl.kind() != CK_NONE && cl.rank != 0;
      anyCmpx |= cl.kind() == CK_CMPX;
      anyReal |= cl.kind() == CK_REAL;
    }
  // Text forces a nested array, and so does a nonzero cell rank under rankFlag, which a simple
  // array could not record. Otherwise the widest kind wins: cells 1 and 2.5 give a real array.
  int type = (anyText || (rankFlag && anyRank)) ? CDR_NESTED : anyCmpx ? CDR_CMPX : anyReal ? CDR_REAL : CDR_INT;
  uint64_t n = uint64_t(nr) * uint64_t(nc);
  int width = wide ? 4 : 1;
  // Texts are taken once: their converted length sizes their items.
  std::vector<std::u16string> texts;
  uint64_t need;
  // Rank 0 is a scalar item, rank 1 a vector. Text is a vector, except that under rankFlag a
  // single character keeps the cell's own rank; numbers are scalars unless rankFlag is set and the
  // cell has a rank.
  auto itemRank = [&](const GridCell& cl, size_t len) {
    if (cl.kind() == CK_TEXT) return (rankFlag && len == 1) ? int(cl.rank != 0) : 1;
    return rankFlag ? int(cl.rank != 0) : 0;
  };
  if (type == CDR_NESTED) {
    texts.resize(size_t(n));
    // 16 bytes of header, 8 for the two dimensions and a 4-byte offset per item: a 2 by 3 block
    // takes 24 + 24 = 48.
    need = r16(24 + 4 * n);
    for (int i = 0; i < nr; ++i)
      for (int j = 0; j < nc; ++j) {
        const GridCell& cl = at(i, j);
        size_t k = size_t(i) * size_t(nc) + size_t(j);
        if (cl.kind() == CK_TEXT) {
          texts[k] = cellText(cl);
          // Three wide characters as a vector take 16 + 4 + 12 = 32 bytes; three narrow ones take
          // 23, which is rounded up to 32 as well.
          need += r16(16 + 4 * uint64_t(itemRank(cl, texts[k].size())) + texts[k].size() * uint64_t(width));
        } else if (cl.isNumber()) {
          int bytes = cl.kind() == CK_INT ? 4 : cl.kind() == CK_REAL ? 8 : 16;
          need += r16(16 + 4 * uint64_t(itemRank(cl, 0)) + uint64_t(bytes));
        } else {
          // The same as r16(16 + 4), which the writing pass works out for a text of length 0.
          need += 32;  // an empty character vector
        }
      }
  } else {
    int bytes = type == CDR_INT ? 4 : type == CDR_REAL ? 8 : 16;
    // An array without elements still gets room for one.
    need = r16(24 + uint64_t(bytes) * std::max<uint64_t>(n, 1));
  }
  // The limit is the largest multiple of 16 that fits 32 bits. Staying within it also keeps off
  // from wrapping while the items are written.
  if (need > 0xFFFFFFF0u) return 1;
  if (!buf || size < need) {
    size = uint32_t(need);
    return 1;
  }
  auto* base = static_cast<char*>(buf);
  // Clears the padding after the items too, so no old bytes of the caller's buffer remain in the
  // result.
  std::memset(base, 0, size_t(need));
  CdrPutHeader(base, uint32_t(need), uint32_t(n), type, 2);
  auto* dims = reinterpret_cast<uint32_t*>(base + 16);
  dims[0] = uint32_t(nr), dims[1] = uint32_t(nc);
  char* data = base + 24;
  if (type != CDR_NESTED) {
    for (int i = 0; i < nr; ++i)
      for (int j = 0; j < nc; ++j) {
        const GridCell& cl = at(i, j);
        size_t k = size_t(i) * size_t(nc) + size_t(j);
        // A simple array cannot mark a cell as empty, so such a cell becomes 0; the nested form
        // gives it an empty character vector.
        if (type == CDR_INT) {
          int32_t v = cl.kind() == CK_INT ? cl.v.i : 0;
          std::memcpy(data + 4 * k, &v, 4);
        } else {
          double v[2] = {0, 0};
          if (cl.kind() == CK_INT) v[0] = cl.v.i;
          if (cl.kind() == CK_REAL) v[0] = cl.v.r;
          if (cl.kind() == CK_CMPX) v[0] = cl.v.c[0], v[1] = cl.v.c[1];
          std::memcpy(data + (type == CDR_REAL ? 8 : 16) * k, v, type == CDR_REAL ? 8 : 16);
        }
      }
    return 0;
  }
  // Offsets count from the start of the whole array, and items follow one another in row order.
  // off grows by the same rounded sizes that were summed into need, so a change to one size
  // formula has to be made in both passes, or the last items would run past the buffer.
  uint32_t off = r16(24 + 4 * n);
  for (int i = 0; i < nr; ++i)
    for (int j = 0; j < nc; ++j) {
      const GridCell& cl = at(i, j);
      size_t k = size_t(i) * size_t(nc) + size_t(j);
      std::memcpy(data + 4 * k, &off, 4);
      char* item = base + off;
      uint32_t itemSize;
      if (cl.isNumber()) {
        int rk = itemRank(cl, 0), bytes = cl.kind() == CK_INT ? 4 : cl.kind() == CK_REAL ? 8 : 16;
        itemSize = r16(16 + 4 * uint64_t(rk) + uint64_t(bytes));
        CdrPutHeader(item, itemSize, 1, cl.kind() == CK_INT ? CDR_INT : cl.kind() == CK_REAL ? CDR_REAL : CDR_CMPX, rk);
        if (rk) reinterpret_cast<uint32_t*>(item + 16)[0] = 1;
        std::memcpy(item + 16 + 4 * rk, &cl.v, size_t(bytes));
      } else {
        const std::u16string& t = texts[k];
        int rk = cl.kind() == CK_TEXT ? itemRank(cl, t.size()) : 1;
        itemSize = r16(16 + 4 * uint64_t(rk) + t.size() * uint64_t(width));
        CdrPutHeader(item, itemSize, uint32_t(t.size()), wide ? CDR_CHAR4 : CDR_CHAR1, rk);
        if (rk) reinterpret_cast<uint32_t*>(item + 16)[0] = uint32_t(t.size());
        auto* src = reinterpret_cast<const uint16_t*>(t.data());
        if (wide) C2toC4(src, reinterpret_cast<uint32_t*>(item + 16 + 4 * rk), t.size());
        else C2toC1(src, reinterpret_cast<uint8_t*>(item + 16 + 4 * rk), t.size(), 0);
      }
      off += itemSize;
    }
  return 0;
}

// ---- CDR to block ------------------------------------------------------------------------------------

int GridModel::setCdr(int r, int c, int nr, int nc, const void* cdr, bool /*wide*/) {
  if (badBlock(r, c, nr, nc) || !cdr) return 1;
  const auto* h0 = static_cast<const CdrHeader*>(cdr);
  size_t n = size_t(nr) * size_t(nc);
  // The list is completed before the first cell is touched, so a result of 1 leaves the block as
  // it was. An empty array stands for empty text throughout, a scalar or vector gives one value
  // for the whole block, and a matrix must have exactly nr rows and nc columns.
  std::vector<Item> items;
  if (h0->count == 0) {
    items.assign(n, Item{CK_TEXT, 0, 0, 0, u"", 1, false});
  } else if (h0->rank <= 1) {
    Item it;
    if (h0->type == CDR_NESTED || !oneValue(h0, it)) return 1;
    if (it.kind == CK_TEXT) it.rank = h0->rank;
    items.assign(n, it);
  } else if (h0->rank == 2) {
    const uint32_t* d = CdrDimsC(h0);
    // Text for a matrix of cells has to come nested, one item to a cell, so a simple character
    // matrix is refused.
    if (d[0] != uint32_t(nr) || d[1] != uint32_t(nc) || isChar(h0->type)) return 1;
    items.resize(n);
    for (size_t k = 0; k < n; ++k) {
      if (h0->type == CDR_NESTED) {
        if (!oneValue(CdrSubC(h0, uint32_t(k)), items[k])) return 1;
      } else {
        numberAt(h0, uint32_t(k), items[k]);
        items[k].rank = 0;
      }
    }
  } else {
    return 1;
  }
  for (int i = 0; i < nr; ++i)
    for (int j = 0; j < nc; ++j) {
      const Item& it = items[size_t(i) * size_t(nc) + size_t(j)];
      GridCell scratch = gridDataCell();
      // For the cell being edited the value goes into the editor by way of scratch, and the stored
      // cell is left alone.
      bool edited = editing && editorCell == (r + i) * cols_ + (c + j);
      // Its Item is passed over as well, so the cells after it still get their own values.
      if (!edited && cell(r + i, c + j).type() == CT_WINDOW) continue;
      GridCell& cl = edited ? scratch : cell(r + i, c + j);
      releaseText(cl);
      cl.v = {};
      if (it.kind == CK_TEXT) {
        cl.setKind(CK_NONE);
        setText(cl, it.text);
      } else {
        storeParsed(cl, ParsedNumber{it.kind, it.i, it.r, it.im});
      }
      cl.rank = uint8_t(it.rank);
      if (edited) {
        // Numbers reach the editor in the form cellText gives them; scratch is released once that
        // text has been taken.
        editorText = cellText(scratch);
        h().editorSetText(editorText);
        releaseText(scratch);
      }
    }
  changed();
  h().repaint();
  return 0;
}

// ---- Paste -------------------------------------------------------------------------------------------

int GridModel::pasteCdr(const void* cdr, bool /*wide*/) {
  // cdr must point at an array: unlike setCdr, nothing here tests it for null. A result of 1
  // follows a beep and means the array could not be pasted.
  const auto* h0 = static_cast<const CdrHeader*>(cdr);
  // An empty array clears instead of storing, and the result is 0 even when confirmNumberChange
  // declines.
  if (h0->count == 0) {
    clearSelection();
    if (confirmNumberChange()) clearSelected();
    return 0;
  }
  std::vector<Item> items;
  // A single element goes into the focus cell whatever the rank of its array. A nested one is
  // accepted when its item is text.
  if (h0->count == 1) {
    const CdrHeader* one = h0;
    if (h0->type == CDR_NESTED) {
      one = CdrSubC(h0, 0);
      if (!isChar(one->type)) return h().beep(), 1;
    }
    Item it;
    if (isChar(one->type)) {
      // The rank is capped at 1, so a 1 by 1 character matrix is kept as a vector.
      it.kind = CK_TEXT, it.rank = std::min<int>(one->rank, 1);
      if (!itemText(one, it.text)) return h().beep(), 1;
    } else {
      numberAt(one, 0, it);
    }
    items.push_back(it);
    return pasteItems(1, 1, items, false);
  }
  if (h0->rank <= 1) {
    Item it;
    // The count is above 1 here, so a vector is pasted as one text or refused; several numbers are
    // not spread over cells.
    if (!isChar(h0->type) || !oneValue(h0, it)) return h().beep(), 1;
    items.push_back(it);
    return pasteItems(1, 1, items, false);
  }
  if (h0->rank != 2 || isChar(h0->type)) return h().beep(), 1;
  const uint32_t* d = CdrDimsC(h0);
  items.resize(h0->count);
  for (uint32_t k = 0; k < h0->count; ++k) {
    if (h0->type == CDR_NESTED) {
      if (!oneValue(CdrSubC(h0, k), items[k])) return h().beep(), 1;
    } else {
      numberAt(h0, k, items[k]);
    }
  }
  return pasteItems(int32_t(d[0]), int32_t(d[1]), items, true);
}

int GridModel::pasteText(std::u16string_view t) {
  // A line has no fields until a tab or a character adds one, which lets blank lines be told from
  // others. The text a, tab, b, line end, c gives a line of two fields and a line of one, and so a
  // 2 by 2 matrix whose last cell is empty text.
  std::vector<std::vector<std::u16string>> lines(1);
  for (size_t i = 0; i < t.size(); ++i) {
    char16_t ch = t[i];
    if (ch == u'\t') {
      lines.back().emplace_back();
    } else if (ch == u'\r' || ch == u'\n') {
      // A carriage return and its line feed make one break; taken as two, they would put a blank
      // row after each line.
      if (ch == u'\r' && i + 1 < t.size() && t[i + 1] == u'\n') ++i;
      lines.emplace_back();
    } else if (ch == 0) {
      break;
    } else {
      if (lines.back().empty()) lines.back().emplace_back();
      lines.back().back() += ch;
    }
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Blank lines at the end have been dropped, so a final line end adds no row, and text made of
  // nothing else is refused.
  if (lines.empty()) return h().beep(), 1;
  size_t width = 0;
  for (auto& l : lines) width = std::max(width, std::max<size_t>(l.size(), 1));
  if (lines.size() > size_t(INT32_MAX) || width > size_t(INT32_MAX)) return h().beep(), 1;
  // Filled with empty text of rank 1 beforehand, which is what pads lines shorter than the widest.
  std::vector<Item> items(lines.size() * width, Item{CK_TEXT, 0, 0, 0, u"", 1, false});
  for (size_t i = 0; i < lines.size(); ++i)
    for (size_t j = 0; j < lines[i].size(); ++j) items[i * width + j].text = lines[i][j];
  if (items.size() == 1) return pasteItems(1, 1, items, false);
  return pasteItems(int32_t(lines.size()), int32_t(width), items, true);
}

int GridModel::pasteItems(int32_t nr, int32_t nc, std::vector<Item>& items, bool matrix) {
  // Returns 0 when the paste was made and also when it was declined, 1 after a beep when it could
  // not be made. Without matrix, one Item goes into the focus cell.
  if (rows_ == 0 || cols_ == 0) return h().beep(), 1;
  auto store = [&](GridCell& cl, const Item& it, bool toNumber) {
    ParsedNumber p;
    // Text is parsed when it may become a number; a resulting kind below 2 means that it stays
    // text.
    if (it.kind == CK_TEXT && toNumber) p = parseCellNumber(it.text);
    releaseText(cl);
    cl.v = {};
    int kind;
    if (it.kind == CK_TEXT && p.kind < 2) {
      cl.setKind(CK_NONE);
      setText(cl, it.text);
      cl.rank = uint8_t(it.rank);
      kind = CK_TEXT;
    } else {
      storeParsed(cl, it.kind == CK_TEXT ? p : ParsedNumber{it.kind, it.i, it.r, it.im});
      // Numbers from a matrix are stored as scalars; text and a single pasted number keep the rank
      // they came with.
      cl.rank = uint8_t(it.kind == CK_TEXT ? it.rank : matrix ? 0 : it.rank);
      kind = cl.kind();
    }
    if (style & GS_KINDCOLOURS) cl.setFg(kind == CK_TEXT ? 3 : 4), cl.setJustify(kind == CK_TEXT ? 1 : 3);
  };
  if (!matrix) {
    GridCell& cl = cell(focusRow, focusCol);
    if (cl.type() != CT_ENTRY || cl.readOnly()) return h().beep(), 1;
    Item& it = items[0];
    bool toNumber = false;
    if (it.kind == CK_TEXT) {
      ParsedNumber p = parseCellNumber(it.text);
      bool number = p.kind > 1;
      // "12" over a text cell becomes a number if the answer is not 0, over a number it does so
      // without a question, and in an empty cell it stays text. Text such as "ab" over a number
      // asks GN_NUMBERCHANGE, where 0 ends the paste with the cell unchanged.
      if (number && cl.kind() == CK_TEXT) toNumber = h().notify(GN_TEXTTONUMBER) != 0;
      if (!number && cl.isNumber() && !h().notify(GN_NUMBERCHANGE)) return 0;
      if (number && cl.isNumber()) toNumber = true;
    }
    store(cl, it, toNumber);
    clearSelection();
    changed();
    h().repaint();
    return 0;
  }
  bool anyText = std::any_of(items.begin(), items.end(), [](const Item& it) { return it.kind == CK_TEXT; });
  // Asked once for the whole matrix. Text that does not parse as a number is still stored as text
  // after a yes.
  bool toNumber = anyText && h().notify(GN_TEXTTONUMBER) != 0;
  // Added in 64 bits because a focus position plus a large count could overflow 32. With the focus
  // in row 8 of 10 and 5 rows to paste, needRows is 13.
  int64_t needRows = int64_t(focusRow) + nr, needCols = int64_t(focusCol) + nc;
  int32_t fitRows = nr, fitCols = nc;
  if (needRows > rows_ || needCols > cols_) {
    int answer = h().askEnlarge();
    // An answer of 2 stores nothing and 6 appends what is lacking, 3 rows in that example. With
    // another answer the matrix is cut to what fits, there rows 8 and 9.
    if (answer == 2) return 0;
    if (answer == 6) {
      if (append(std::max<int64_t>(needRows - rows_, 0), std::max<int64_t>(needCols - cols_, 0))) return h().beep(), 1;
    }
    fitRows = int32_t(std::min<int64_t>(nr, rows_ - focusRow));
    fitCols = int32_t(std::min<int64_t>(nc, cols_ - focusCol));
  }
  if (anyText) {
    bool ask = false;
    for (int32_t i = 0; i < fitRows && !ask; ++i)
      for (int32_t j = 0; j < fitCols && !ask; ++j) {
        // The step from row to row is nc, the width of the source, even where fitCols is smaller.
        const Item& it = items[size_t(i) * size_t(nc) + size_t(j)];
        if (it.kind == CK_TEXT && cell(focusRow + i, focusCol + j).isNumber() &&
            !(toNumber && parseCellNumber(it.text).kind > 1))
          ask = true;
      }
    // One question covers the numbers that would give way to text, and it comes before the first
    // store, so a refusal leaves the cells' values as they were.
    if (ask && !h().notify(GN_NUMBERCHANGE)) return 0;
  }
  for (int32_t i = 0; i < fitRows; ++i)
    for (int32_t j = 0; j < fitCols; ++j) {
      GridCell& cl = cell(focusRow + i, focusCol + j);
      // Locked cells keep what they hold: a paste is an edit.
      if (cl.type() != CT_ENTRY || cl.readOnly()) continue;
      store(cl, items[size_t(i) * size_t(nc) + size_t(j)], toNumber);
    }
  clearSelection();
  changed();
  h().repaint();
  return 0;
}

}  // namespace kalo::grid
