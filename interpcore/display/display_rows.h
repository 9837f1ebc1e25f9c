// The row engine shared by the session display, monadic ⍕ and the nested layout: element access
// to a simple array and the text of one number field. Internal to the display.
#pragma once
#include <cstring>
#include <vector>

#include "../base/fwd.h"
#include "../base/numtext.h"
#include "../heap/layout.h"

namespace kalo {

constexpr int64_t kMaxCount = 2147483647;

// A simple array as the row engine reads it (an arithmetic progression reads as integers).
// The data pointer is only valid until the next heap allocation.
struct SimpleView {
  uint8_t type = XI;
  const uint8_t* d = nullptr;
  int64_t n = 0;
  int rank = 0;
  const int32_t* dims = nullptr;
  int64_t cols = 1;  // last axis, 1 for a scalar
  int64_t rows = 1;  // product of the other axes (saturated above kMaxCount)
  int32_t apv0 = 0, apvstep = 0;

  bool Bit(int64_t i) const { return (d[i >> 3] >> (7 - (i & 7))) & 1; }
  int32_t Int(int64_t i) const {
    if (type == XAPV) return int32_t(int64_t(apv0) + i * apvstep);
    int32_t v;
    std::memcpy(&v, d + 4 * i, 4);
    return v;
  }
  double Real(int64_t i) const {
    double v;
    std::memcpy(&v, d + 8 * i, 8);
    return v;
  }
  void Complex(int64_t i, double& re, double& im) const {
    std::memcpy(&re, d + 16 * i, 8);
    std::memcpy(&im, d + 16 * i + 8, 8);
  }
  uint32_t Char4(int64_t i) const {
    uint32_t v;
    std::memcpy(&v, d + 4 * i, 4);
    return v;
  }
  bool IsChar() const { return type == XC || type == XCL; }
};

SimpleView ViewOf(PMR* pm, int32_t ri);

// Count of axes completed after row r of an array (1 for a row; 2 at the end of a plane, ...).
int AxesComplete(int64_t r, int rank, const int32_t* dims);
// Blank lines between the planes of an array of rank three or more.
int64_t PlaneSeparators(int rank, const int32_t* dims);

// Number fields of a simple numeric array: a column table (complex arrays, and arrays of two or
// more rows) or each element on its own.
class NumberRows {
 public:
  // Prepares the layout of a non-empty numeric array with the instance's precision in use.
  void Prepare(PMR* pm, const SimpleView& s);
  // Points the layout at the array again (after an allocation may have moved it).
  void Rebase(PMR* pm, const SimpleView& s) {
    pm_ = pm;
    s_ = s;
  }
  // Writes the field of element i (column j); a field with sep begins with its separating blank.
  // Returns its length (at most kNumFieldMax).
  int Field(int64_t i, int64_t j, bool sep, char* out);
  // Width of every row in the character form (single-row arrays: the only row).
  int64_t RowWidth();

 private:
  PMR* pm_ = nullptr;
  SimpleView s_;
  bool table_ = false;
  std::vector<NumField> nf_;
  std::vector<ComplexField> cf_;
};

// Width of the character form of a simple numeric array (the last axis of its ⍕).
int64_t NumericFormWidth(PMR* pm, const SimpleView& s, NumberRows& rows);

// Lays out a nested or mixed array as a character array (a new ri). Precision and display mode
// must be set.
int32_t FormatNested(PMR* pm, int32_t ri);

}  // namespace kalo
