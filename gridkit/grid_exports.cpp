// The grid's exported functions: each finds the model of the grid window and hands the block
// to it, converting strings between the callers' forms and the model's UTF-16. Arrays handed
// back are malloc'd (the caller frees them), one element at least.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kalo/cdr.h"
#include "kalo/gridkit.h"

using kalo::grid::GridModel;

namespace {

// A null entry becomes an empty string, so one missing pointer doesn't fail the whole block.
// Exactly n pointers are read from s, which is why callers settle the block's size first.
std::vector<std::u16string> wides(const WCHAR* const* s, size_t n) {
  std::vector<std::u16string> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = s[i] ? s[i] : u"";
  return out;
}

// Same reading rule as wides, but a non-null entry goes through widenText. The null test comes
// first, so widenText is not handed a null pointer here.
std::vector<std::u16string> narrows(const char* const* s, size_t n) {
  std::vector<std::u16string> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = s[i] ? kalo::grid::widenText(s[i]) : u"";
  return out;
}

// A nonzero one means the caller passed a single value for the whole block, so just s[0] may be
// read. Otherwise a 3 by 4 block needs 12 entries. The factors are widened before multiplying,
// which would turn a negative count into a huge one; callers run blockSane first.
size_t blockCount(int nr, int nc, int one) { return one ? 1 : size_t(nr) * size_t(nc); }

// Copies a string with its terminator into malloc'd memory, so "ab" takes 3 units: 3 bytes as
// char, 6 as 16-bit units. Null means the allocation failed, which an empty string cannot be
// mistaken for, as it still gets one unit.
template <class C>
C* dup(const std::basic_string<C>& s) {
  auto* p = static_cast<C*>(std::malloc((s.size() + 1) * sizeof(C)));
  if (p) std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(C));
  return p;
}

// Builds the array the caller will own: one malloc'd block of pointers, plus one malloc'd string
// per entry. conv turns the model's UTF-16 into a string of C just before dup copies it. The
// result is complete or nothing, since a failed copy undoes the earlier ones.
template <class C, class Conv>
int stringArray(const std::vector<std::u16string>& src, C*** out, Conv conv) {
  // At least one slot is asked for because calloc of zero bytes may return null, and an empty
  // block would then look like a failed allocation.
  auto** arr = static_cast<C**>(std::calloc(std::max<size_t>(src.size(), 1), sizeof(C*)));
  if (!arr) return 1;
  for (size_t i = 0; i < src.size(); ++i)
    if (!(arr[i] = dup(conv(src[i])))) {
      // Entry i is the one that failed and is null, so the strings to give back are 0 to i - 1.
      for (size_t j = 0; j < i; ++j) std::free(arr[j]);
      std::free(arr);
      *out = nullptr;
      return 1;
    }
  *out = arr;
  return 0;
}

// The integer counterpart of stringArray: a single malloc'd block, again never of zero size, so
// null can be read as failure. The 4 is the byte size of an int32_t.
int intArray(const std::vector<int32_t>& v, int32_t** out) {
  auto* p = static_cast<int32_t*>(std::malloc(std::max<size_t>(v.size(), 1) * 4));
  if (!p) return 1;
  std::memcpy(p, v.data(), v.size() * 4);
  *out = p;
  return 0;
}

// A block of at most the cell limit: the string arrays are sized from it before the model checks.
bool blockSane(GridModel* g, int r, int c, int nr, int nc) { return g && !g->badBlock(r, c, nr, nc); }

}  // namespace

extern "C" {

// blockSane has to pass before wides runs, because nr and nc decide how many pointers are read
// from the caller's array. The converted strings live in v only until setStrings returns.
int SetDataCellStrings(HWND w, int r, int c, int nr, int nc, const WCHAR* const* s, int one) {
  GridModel* g = GridModelOf(w);
  if (!blockSane(g, r, c, nr, nc) || !s) return 1;
  auto v = wides(s, blockCount(nr, nc, one));
  return g->setStrings(r, c, nr, nc, v.data(), one != 0);
}

// Works as SetDataCellStrings does, with narrows doing the conversion, so the model sees UTF-16
// whichever entry point was used.
int SetDataCellStringsSbcs(HWND w, int r, int c, int nr, int nc, const char* const* s, int one) {
  GridModel* g = GridModelOf(w);
  if (!blockSane(g, r, c, nr, nc) || !s) return 1;
  auto v = narrows(s, blockCount(nr, nc, one));
  return g->setStrings(r, c, nr, nc, v.data(), one != 0);
}

// No blockSane is needed here: the output array is sized from what getStrings put in v, not from
// nr and nc. A nonzero answer from the model ends the call before anything is allocated.
int GetDataCellStrings(HWND w, int r, int c, int nr, int nc, WCHAR*** out) {
  GridModel* g = GridModelOf(w);
  std::vector<std::u16string> v;
  if (!g || !out || g->getStrings(r, c, nr, nc, v)) return 1;
  return stringArray<WCHAR>(v, out, [](const std::u16string& s) { return s; });
}

int GetDataCellStringsSbcs(HWND w, int r, int c, int nr, int nc, char*** out) {
  GridModel* g = GridModelOf(w);
  std::vector<std::u16string> v;
  if (!g || !out || g->getStrings(r, c, nr, nc, v)) return 1;
  return stringArray<char>(v, out, [](const std::u16string& s) { return kalo::grid::narrowText(s); });
}

int SetDataCellChar(HWND w, int r, int c, int nr, int nc, WCHAR ch) {
  GridModel* g = GridModelOf(w);
  return g ? g->setChar(r, c, nr, nc, ch) : 1;
}

// ch has no terminator after it, so it is passed as a view of length one. The first UTF-16 unit of
// the widened text is what fills the block.
int SetCellBlockChar(HWND w, int r, int c, int nr, int nc, char ch) {
  GridModel* g = GridModelOf(w);
  return g ? g->setChar(r, c, nr, nc, kalo::grid::widenText(std::string_view(&ch, 1))[0]) : 1;
}

// Any nonzero rank is reduced to 1 before it reaches the model; the float and complex setters do
// the same.
int SetDataCellInteger(HWND w, int r, int c, int nr, int nc, const int32_t* v, int rank) {
  GridModel* g = GridModelOf(w);
  return g ? g->setIntegers(r, c, nr, nc, v, rank ? 1 : 0) : 1;
}
int SetDataCellFloat(HWND w, int r, int c, int nr, int nc, const double* v, int rank) {
  GridModel* g = GridModelOf(w);
  return g ? g->setReals(r, c, nr, nc, v, rank ? 1 : 0) : 1;
}
int SetDataCellComplex(HWND w, int r, int c, int nr, int nc, const double* v, int rank) {
  GridModel* g = GridModelOf(w);
  return g ? g->setComplex(r, c, nr, nc, v, rank ? 1 : 0) : 1;
}

int SetDataCellColor(HWND w, int r, int c, int nr, int nc, const int32_t* v, int one, int fg) {
  GridModel* g = GridModelOf(w);
  return g ? g->setColour(r, c, nr, nc, v, one != 0, fg != 0) : 1;
}
// fg picks which of the cell's two colours is read, matching the flag of SetDataCellColor. As in
// the other integer getters, the values are gathered in v and copied out by intArray after the
// model has answered 0.
int GetDataCellColor(HWND w, int r, int c, int nr, int nc, int32_t** out, int fg) {
  GridModel* g = GridModelOf(w);
  std::vector<int32_t> v;
  if (!g || !out || g->getColour(r, c, nr, nc, v, fg != 0)) return 1;
  return intArray(v, out);
}
int SetDataCellType(HWND w, int r, int c, int nr, int nc, const int32_t* v, int one) {
  GridModel* g = GridModelOf(w);
  return g ? g->setType(r, c, nr, nc, v, one != 0) : 1;
}
int GetDataCellType(HWND w, int r, int c, int nr, int nc, int32_t** out) {
  GridModel* g = GridModelOf(w);
  std::vector<int32_t> v;
  if (!g || !out || g->getType(r, c, nr, nc, v)) return 1;
  return intArray(v, out);
}
int SetDataCellJustify(HWND w, int r, int c, int nr, int nc, const int32_t* v, int one) {
  GridModel* g = GridModelOf(w);
  return g ? g->setJustify(r, c, nr, nc, v, one != 0) : 1;
}
int GetDataCellJustify(HWND w, int r, int c, int nr, int nc, int32_t** out) {
  GridModel* g = GridModelOf(w);
  std::vector<int32_t> v;
  if (!g || !out || g->getJustify(r, c, nr, nc, v)) return 1;
  return intArray(v, out);
}
int SetDataCellEdgeSides(HWND w, int r, int c, int nr, int nc, const int32_t* v, int one) {
  GridModel* g = GridModelOf(w);
  return g ? g->setEdges(r, c, nr, nc, v, one != 0) : 1;
}
int GetDataCellEdgeSides(HWND w, int r, int c, int nr, int nc, int32_t** out) {
  GridModel* g = GridModelOf(w);
  std::vector<int32_t> v;
  if (!g || !out || g->getEdges(r, c, nr, nc, v)) return 1;
  return intArray(v, out);
}
int SetDataCellState(HWND w, int r, int c, int nr, int nc, int which, const int32_t* v, int one) {
  GridModel* g = GridModelOf(w);
  return g ? g->setState(r, c, nr, nc, which, v, one != 0) : 1;
}
int GetDataCellState(HWND w, int r, int c, int nr, int nc, int which, int32_t** out) {
  GridModel* g = GridModelOf(w);
  std::vector<int32_t> v;
  if (!g || !out || g->getState(r, c, nr, nc, which, v)) return 1;
  return intArray(v, out);
}
// The caller's pointer is cleared before any check, so a failed call leaves null there and not an
// old value. That is why out is tested on its own first.
int GetDataCellFormat(HWND w, int r, int c, int nr, int nc, int32_t** out) {
  GridModel* g = GridModelOf(w);
  std::vector<int32_t> v;
  if (out) *out = nullptr;
  if (!g || !out || g->getFormat(r, c, nr, nc, v)) return 1;
  return intArray(v, out);
}
int SetDataCellFormats(HWND w, int r, int c, int nr, int nc, const int32_t* v, int one) {
  GridModel* g = GridModelOf(w);
  return g ? g->setFormats(r, c, nr, nc, v, one != 0) : 1;
}
int SetDataCellSize(HWND w, int r, int c, int nr, int nc) {
  GridModel* g = GridModelOf(w);
  return g ? g->setSpan(r, c, nr, nc) : 1;
}
// Either output pointer may be null if the caller wants one extent only. Without a model the
// outputs are still written, as 1 by 1, and the answer is 1.
int GetDataCellSize(HWND w, int r, int c, int32_t* nr, int32_t* nc) {
  GridModel* g = GridModelOf(w);
  int32_t a = 1, b = 1;
  int rc = g ? g->getSpan(r, c, a, b) : 1;
  if (nr) *nr = a;
  if (nc) *nc = b;
  return rc;
}
int SetGridSelection(HWND w, int r, int c, int nr, int nc) {
  GridModel* g = GridModelOf(w);
  return g ? g->setSelection(r, c, nr, nc) : 1;
}
// The four pointers are all required, because each is dereferenced to pass its target to
// getSelection.
int GetGridSelection(HWND w, int32_t* r, int32_t* c, int32_t* nr, int32_t* nc) {
  GridModel* g = GridModelOf(w);
  if (!g || !r || !c || !nr || !nc) return 1;
  g->getSelection(*r, *c, *nr, *nc);
  return 0;
}

// Headings never shown answer 1: there is nothing to read.
int GetColHeadings(HWND w, WCHAR** out) {
  GridModel* g = GridModelOf(w);
  if (!g || !out || g->colHeadings().size() != size_t(g->cols())) return 1;
  // Unlike the block getters, this fills an array the caller supplies, which must have room for
  // cols() pointers. The strings are malloc'd one by one; after an answer of 1 none of them
  // belongs to the caller.
  for (size_t i = 0; i < g->colHeadings().size(); ++i)
    if (!(out[i] = dup(g->cellText(g->colHeadings()[i])))) {
      for (size_t j = 0; j < i; ++j) std::free(out[j]);
      return 1;
    }
  return 0;
}
int GetRowHeadings(HWND w, WCHAR** out) {
  GridModel* g = GridModelOf(w);
  if (!g || !out || g->rowHeadings().size() != size_t(g->rows())) return 1;
  // As for the column headings, the array is the caller's and needs rows() slots.
  for (size_t i = 0; i < g->rowHeadings().size(); ++i)
    if (!(out[i] = dup(g->cellText(g->rowHeadings()[i])))) {
      for (size_t j = 0; j < i; ++j) std::free(out[j]);
      return 1;
    }
  return 0;
}
// The caller gives no count: s must hold cols() pointers, and a null one becomes an empty heading.
int SetColHeadings(HWND w, const WCHAR* const* s) {
  GridModel* g = GridModelOf(w);
  if (!g || !s) return 1;
  auto v = wides(s, size_t(g->cols()));
  return g->setColHeadings(v.data());
}
int SetRowHeadings(HWND w, const WCHAR* const* s) {
  GridModel* g = GridModelOf(w);
  if (!g || !s) return 1;
  auto v = wides(s, size_t(g->rows()));
  return g->setRowHeadings(v.data());
}

// Takes the model itself and not a window, and has no return code: a null model or a negative
// index shows as an all-zero rectangle.
void GetDataCellRect(const GridModel* g, RECT* out, int row, int col) {
  if (!out) return;
  *out = g && row >= 0 && col >= 0 ? g->cellRect(row, col) : RECT{0, 0, 0, 0};
}

// A missing model or size pointer answers 2 here, where the other functions answer 1. buf is
// passed on unchecked.
int GetDataCellCdr(HWND w, int r, int c, int nr, int nc, void* buf, uint32_t* size, int wide, int rankFlag) {
  GridModel* g = GridModelOf(w);
  if (!g || !size) return 2;
  return g->getCdr(r, c, nr, nc, buf, *size, wide != 0, rankFlag != 0);
}

int SetDataCellCdr(HWND w, int r, int c, int nr, int nc, const void* cdr, int wide) {
  GridModel* g = GridModelOf(w);
  if (!g || !cdr) return 1;
  // Checked before any cell is read: the block's own size field bounds it.
  uint32_t size;
  // The size field sits at byte offset 4, so the caller's block must have at least 8 readable
  // bytes. memcpy reads it without assuming that cdr is aligned.
  std::memcpy(&size, static_cast<const char*>(cdr) + 4, 4);
  int form = 0;
  // Sizes under 16 are turned away before CdrValidate is called. A block that validates but is not
  // in host form is refused too, so setCdr meets host form only.
  if (size < 16 || CdrValidate(cdr, size, &form) != CDR_OK || form != CDR_FORM_HOST) return 1;
  return g->setCdr(r, c, nr, nc, cdr, wide != 0);
}

}  // extern "C"
