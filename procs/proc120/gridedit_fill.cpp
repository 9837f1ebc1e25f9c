// The grid editor's values: which cells a matrix becomes, the requests of the editor variable
// and the texts of their answers. Nothing here touches a window; every value read has been
// validated as a whole by the caller or by ReadAnswer first.
#include <cstring>

#include <kalo/charcodes.h>

#include "gridedit.h"
#include "sessdebug.h"
#include "session.h"

namespace proc120 {

namespace {

using kalo::grid::GridModel;

// The limit counts characters of a nested matrix's character item: exactly 32768 is accepted,
// 32769 is refused.
constexpr uint32_t kMaxCellText = 32768;

uint32_t dim(const CdrHeader* h, int k) { return CdrDimsC(h)[k]; }

// The text of a character item of rank 0 or 1; false when a four-byte code has no UTF-16 unit.
bool itemText(const CdrHeader* it, std::u16string* out) {
  // The string is sized first because the converters write count units straight into its storage.
  // An empty item returns before its data is read.
  out->assign(it->count, u' ');
  if (it->count == 0) return true;
  auto* dst = reinterpret_cast<uint16_t*>(out->data());
  if (it->type == CDR_CHAR1) return C1toC2(static_cast<const uint8_t*>(CdrDataC(it)), dst, it->count) == 0;
  return C4toC2(static_cast<const uint32_t*>(CdrDataC(it)), dst, it->count, 1) == 0;
}

bool isChar(int type) { return type == CDR_CHAR1 || type == CDR_CHAR4; }

// The first number of a simple numeric item as a cell.
GridFillCell numberCell(const CdrHeader* it) {
  // Only the first element is read, so the caller must already know that the count is 1, as
  // planNested does. The kind stays CK_INT for Booleans, integers and progressions.
  GridFillCell c;
  const void* d = CdrDataC(it);
  switch (it->type) {
    // Booleans are packed from the high bit down, so element 0 is bit 7: a first byte of 0x80
    // gives 1.
    case CDR_BOOL: c.i = (*static_cast<const uint8_t*>(d) >> 7) & 1; break;
    case CDR_INT:
    // A progression's data begins with its first value, so for one element these four bytes are
    // the whole answer and the step is not needed.
    case CDR_APV: memcpy(&c.i, d, 4); break;
    case CDR_REAL:
      c.kind = CK_REAL;
      memcpy(&c.r, d, 8);
      break;
    default:
      // A type without a case above is read as two doubles, real then imaginary. A simple type
      // added to those planNested accepts needs its own case here.
      c.kind = CK_CMPX;
      memcpy(&c.r, d, 8);
      memcpy(&c.im, static_cast<const char*>(d) + 8, 8);
      break;
  }
  return c;
}

// Chooses between two forms. When every item is a character vector, the matrix becomes strings
// that the grid takes as one block; a single number or character scalar among them makes it a
// cell-by-cell plan.
std::u16string planNested(const CdrHeader* v, GridFillPlan* p) {
  size_t n = size_t(v->count);
  // Every item is checked before any is converted.
  bool allVectors = true;
  for (size_t k = 0; k < n; ++k) {
    const CdrHeader* it = CdrSubC(v, uint32_t(k));
    // CDR_NESTED lies above CDR_APV, so an item that is itself nested is refused here: a cell
    // holds one number or one text.
    if (it->type > CDR_APV) return u"Domain Error";
    if (isChar(it->type)) {
      if (it->rank > 1) return u"Rank Error";
      if (it->count > kMaxCellText) return u"Defn Error - Contents of cell too long";
      allVectors = allVectors && it->rank == 1;
    } else {
      if (it->rank > 1) return u"Rank Error";
      // A scalar and a one-element vector both give one number. An empty or longer numeric vector
      // has no single value for a cell.
      if (it->count != 1) return u"Length Error";
      allVectors = false;
    }
  }
  // For an empty matrix the flag is still true although no item was looked at, so the count is
  // tested too; such a matrix becomes a kCells plan without cells.
  if (allVectors && n > 0) {
    p->form = GridFillPlan::kStrings;
    p->texts.resize(n);
    for (size_t k = 0; k < n; ++k)
      if (!itemText(CdrSubC(v, uint32_t(k)), &p->texts[k])) return u"Nested string error";
    return {};
  }
  p->form = GridFillPlan::kCells;
  p->cells.resize(n);
  for (size_t k = 0; k < n; ++k) {
    const CdrHeader* it = CdrSubC(v, uint32_t(k));
    if (!isChar(it->type)) {
      p->cells[k] = numberCell(it);
      continue;
    }
    GridFillCell& c = p->cells[k];
    c.kind = CK_TEXT;
    // The rank, not the length, tells a scalar from a one-character vector; ApplyGridFill enters
    // the two differently.
    c.scalar = it->rank == 0;
    if (!itemText(it, &c.text)) return u"Domain Error";
  }
  return {};
}

}  // namespace

// The plan is reset first and its form is then kIntegers, so the Boolean, integer and progression
// cases only supply numbers. A refusal can leave a shape or some items behind, so the plan may be
// used only when the returned text is empty.
std::u16string PlanGridFill(const CdrHeader* v, GridFillPlan* out) {
  GridFillPlan& p = *out;
  p = GridFillPlan{};
  if (v->type > CDR_NESTED) return u"Domain Error";
  if (v->rank != 2) return isChar(v->type) ? u"Rank Error - Array is not rank 1 or 2" : u"Rank Error";
  if (isChar(v->type)) return u"Defn Error - A character matrix is edited as text";
  uint32_t rows = dim(v, 0), cols = dim(v, 1);
  // The header's dimensions are unsigned and the grid's are signed; above 2147483647 the casts
  // below would not keep the value.
  if (rows > uint32_t(INT32_MAX) || cols > uint32_t(INT32_MAX)) return u"Defn Error - Object too large";
  p.rows = int32_t(rows);
  p.cols = int32_t(cols);
  size_t n = size_t(v->count);
  const void* d = CdrDataC(v);
  switch (v->type) {
    case CDR_BOOL: {
      p.ints.resize(n);
      auto* b = static_cast<const uint8_t*>(d);
      // Eight elements share a byte, high bit first, and rows follow each other without padding:
      // element 10 is in byte 1, shifted right by 7 - 2 = 5.
      for (size_t k = 0; k < n; ++k) p.ints[k] = (b[k >> 3] >> (7 - (k & 7))) & 1;
      return {};
    }
    case CDR_INT:
      p.ints.resize(n);
      if (n) memcpy(p.ints.data(), d, n * 4);
      return {};
    case CDR_APV: {
      int32_t ab[2];
      memcpy(ab, d, 8);
      p.ints.resize(n);
      // The progression wraps as the interpreter's 32-bit integers do.
      uint32_t x = uint32_t(ab[0]);
      for (size_t k = 0; k < n; ++k, x += uint32_t(ab[1])) p.ints[k] = int32_t(x);
      return {};
    }
    case CDR_REAL:
      p.form = GridFillPlan::kReals;
      p.reals.resize(n);
      if (n) memcpy(p.reals.data(), d, n * 8);
      return {};
    case CDR_CMPX:
      p.form = GridFillPlan::kComplex;
      // Each element is a real and an imaginary double, hence 2 * n slots and 16 bytes per
      // element.
      p.reals.resize(2 * n);
      if (n) memcpy(p.reals.data(), d, n * 16);
      return {};
    default: return planNested(v, &p);
  }
}

// Type 4 gets 100 zeros, one for each cell. Any other type gets a kCells plan with no cells, which
// ApplyGridFill takes as nothing to write.
GridFillPlan NewGridPlan(int variableType) {
  GridFillPlan p;
  p.rows = p.cols = 10;
  if (variableType == 4) p.ints.assign(100, 0);
  else p.form = GridFillPlan::kCells;  // cells left empty
  return p;
}

// The grid must already have the plan's shape. Uniform plans go in as one block, and the three
// numeric forms share the justification and state step at the end; strings and single cells return
// from their own case. A refusal halfway leaves what was written before it in the grid.
int ApplyGridFill(GridModel& g, const GridFillPlan& p) {
  if (g.rows() != p.rows || g.cols() != p.cols) return 1;
  if (p.rows == 0 || p.cols == 0) return 0;
  int r = p.rows, c = p.cols;
  const int32_t right = 3, on = 1, off = 0;
  switch (p.form) {
    case GridFillPlan::kIntegers:
      if (g.setIntegers(0, 0, r, c, p.ints.data(), 0)) return 1;
      break;
    case GridFillPlan::kReals:
      if (g.setReals(0, 0, r, c, p.reals.data(), 0)) return 1;
      break;
    case GridFillPlan::kComplex:
      if (g.setComplex(0, 0, r, c, p.reals.data(), 0)) return 1;
      break;
    case GridFillPlan::kStrings:
      if (g.setStrings(0, 0, r, c, p.texts.data(), false)) return 1;
      return g.setState(0, 0, r, c, CS_WRAP, &on, true);
    case GridFillPlan::kCells: {
      if (p.cells.empty()) return 0;  // a new empty grid
      for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) {
          // Cells are stored row by row: with 3 columns, row 2 column 1 is cell 2 * 3 + 1 = 7.
          const GridFillCell& x = p.cells[size_t(i) * size_t(c) + size_t(j)];
          int rc = 0;
          switch (x.kind) {
            case CK_INT: rc = g.setIntegers(i, j, 1, 1, &x.i, 0); break;
            case CK_REAL: rc = g.setReals(i, j, 1, 1, &x.r, 0); break;
            case CK_CMPX: {
              double z[2] = {x.r, x.im};
              rc = g.setComplex(i, j, 1, 1, z, 0);
              break;
            }
            default:
              // Only a true scalar of one unit goes in as a character; a one-character vector goes
              // in as a string.
              rc = x.scalar && x.text.size() == 1 ? g.setChar(i, j, 1, 1, x.text[0])
                                                  : g.setStrings(i, j, 1, 1, &x.text, true);
              break;
          }
          if (rc) return 1;
          bool text = x.kind == CK_TEXT;
          if (!text && g.setJustify(i, j, 1, 1, &right, true)) return 1;
          if (g.setState(i, j, 1, 1, CS_WRAP, text ? &on : &off, true)) return 1;
        }
      return 0;
    }
  }
  if (g.setJustify(0, 0, r, c, &right, true)) return 1;
  return g.setState(0, 0, r, c, CS_WRAP, &off, true);
}

std::string GridMatrixCdr(GridModel& g) {
  int32_t r = g.rows(), c = g.cols();
  if (r == 0 || c == 0) {
    // No cells: an empty integer matrix of the shape.
    std::string v(32, '\0');
    // The 16 header bytes and 8 bytes of dimensions make 24, rounded up to 32. The shape is kept,
    // so a 0 by 5 grid gives a 0 by 5 matrix.
    CdrPutHeader(v.data(), 32, 0, CDR_INT, 2);
    uint32_t dims[2] = {uint32_t(r), uint32_t(c)};
    memcpy(&v[16], dims, 8);
    return v;
  }
  // One-byte text unless a cell's text does not survive the APL code page.
  bool wide = false;
  for (int32_t i = 0; i < r && !wide; ++i)
    for (int32_t j = 0; j < c && !wide; ++j) {
      const GridCell& cl = g.cell(i, j);
      if (cl.kind() != CK_TEXT) continue;
      std::u16string t = g.cellText(cl);
      // Text that changes when narrowed and widened again holds a character the code page lacks.
      // The first such cell makes the whole value wide and ends both loops.
      wide = kalo::grid::widenText(kalo::grid::narrowText(t)) != t;
    }
  uint32_t size = 0;
  // The first call passes no buffer and serves to obtain the size, so a result of 1 is accepted;
  // the second call fills the buffer and must return 0.
  if (g.getCdr(0, 0, r, c, nullptr, size, wide, true) > 1 || size == 0) return {};
  std::string v(size, '\0');
  if (g.getCdr(0, 0, r, c, v.data(), size, wide, true) != 0) return {};
  v.resize(size);
  return v;
}

namespace {

void put32(std::string& s, size_t at, uint32_t v) { memcpy(&s[at], &v, 4); }

// The layout is 16 bytes of header, the length at 16, the elements from 20 and zero padding to a
// multiple of 16. The request's pair of integers needs 20 + 2 * 4 = 28 bytes and takes 32.
std::string vectorItem(int type, const void* data, uint32_t count, uint32_t width) {
  std::string v(round16(uint32_t(20 + uint64_t(count) * width)), '\0');
  CdrPutHeader(v.data(), uint32_t(v.size()), count, type, 1);
  put32(v, 16, count);
  if (count) memcpy(&v[20], data, size_t(count) * width);
  return v;
}

// Puts the items behind a table of offsets counted from the start of the block. With three items
// the table ends at 20 + 12 = 32, where the first item starts; if the first two take 32 bytes
// each, the third starts at 96.
std::string nested(const std::vector<std::string>& items) {
  uint32_t n = uint32_t(items.size());
  std::string v(round16(20 + 4 * n), '\0');
  CdrPutHeader(v.data(), 0, n, CDR_NESTED, 1);
  put32(v, 16, n);
  for (uint32_t k = 0; k < n; ++k) {
    // The offset has to be taken before the item is appended, while the block's size is still the
    // item's start.
    put32(v, 20 + 4 * size_t(k), uint32_t(v.size()));
    v += items[k];
  }
  // The header was written with size 0, since the total is known only after the last item is
  // appended.
  put32(v, 4, uint32_t(v.size()));
  return v;
}

// The name is sent as one-byte characters. A null value leaves the request with two items.
std::string request(int32_t sub, std::u16string_view name, const std::string* value) {
  int32_t pair[2] = {4, sub};
  std::string c1 = Narrow1(name);
  std::vector<std::string> items{vectorItem(CDR_INT, pair, 2, 4),
                                 vectorItem(CDR_CHAR1, c1.data(), uint32_t(c1.size()), 1)};
  if (value) items.push_back(*value);
  return nested(items);
}

}  // namespace

// The matrix must be a complete value: the empty string that GridMatrixCdr returns on failure has
// to be caught before this call.
std::string BuildSaveRequest(std::u16string_view name, const std::string& matrix) { return request(2, name, &matrix); }

std::u16string SaveAnswerText(const std::string& answer, bool* ok) {
  *ok = false;
  Answer a;
  if (!ReadAnswer(answer, &a)) return u"System Error";
  // Reason 2 is a success with a warning, so it sets *ok just as reason 0 does.
  if (a.cls == 0) {
    *ok = a.reason == 0 || a.reason == 2;
    return a.reason == 0 ? u"Object saved" : a.reason == 2 ? u"Object saved, SI Warning" : u"System Error";
  }
  if (a.cls == 1) {
    switch (a.reason) {
      case 3: return u"WS Full - Workspace Full";
      case 5: return u"System Limit - Resource unavailable";
      case 9: return u"Defn Error - Unable to save object";
      default: return u"System Error";
    }
  }
  return u"System Error";
}

std::u16string FetchAnswerText(const std::string& answer) {
  Answer a;
  if (!ReadAnswer(answer, &a)) return u"System Error";
  switch (a.cls) {
    case 0:
      // A variable's answer must also carry its value; without one there is nothing to fill the
      // grid with.
      if (a.reason == 2) return a.result ? u"" : u"System Error";
      if (a.reason == 0) return u"Defn Error - Name has no value";
      if (a.reason == 1) return u"Defn Error - Name is a label";
      if (a.reason == -1) return u"Defn Error - Invalid name";
      if (a.reason == 3 || a.reason == 4) return u"Defn Error - A function is edited as text";
      return u"Defn Error - Unsupported name class";
    case 1: return Widen1(LimitText(a.reason));
    case 2: return u"Defn Error - Object is external";
    case 3: return u"";
    default: {
      std::string t = "System Error - Event Type: " + std::to_string(a.cls) + " " + std::to_string(a.reason);
      // The text is plain ASCII, so copying each byte into one UTF-16 unit is exact.
      return std::u16string(t.begin(), t.end());
    }
  }
}

}  // namespace proc120
