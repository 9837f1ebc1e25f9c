// The row engine shared by the session display, monadic ⍕ and the nested layout: element access
// to a simple array and the text of one number field. Internal to the display.
#pragma once
#include <cstring>
#include <vector>

#include "../base/fwd.h"
#include "../base/numtext.h"
#include "../heap/arrayview.h"

namespace kalo {

constexpr int64_t kMaxCount = 2147483647;

// A simple array as the row engine reads it: its view, the length of its last axis and the count
// of rows (the product of the other axes, saturated above kMaxCount). The data address is only
// valid until the next heap allocation.
struct RowView : ArrayView {
  int64_t cols = 1;
  int64_t rows = 1;
};

RowView ViewOf(PMR* pm, int32_t ri);

// Count of axes completed after row r of an array (1 for a row; 2 at the end of a plane, ...).
int AxesComplete(int64_t r, int rank, const int32_t* dims);
// Blank lines between the planes of an array of rank three or more.
int64_t PlaneSeparators(int rank, const int32_t* dims);

// Number fields of a simple numeric array: a column table (complex arrays, and arrays of two or
// more rows) or each element on its own.
class NumberRows {
 public:
  // Prepares the layout of a non-empty numeric array with the instance's precision in use.
  void Prepare(PMR* pm, const RowView& s);
  // Points the layout at the array again (after an allocation may have moved it).
  void Rebase(PMR* pm, const RowView& s) {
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
  RowView s_;
  bool table_ = false;
  std::vector<NumField> nf_;
  std::vector<ComplexField> cf_;
};

// Width of the character form of a simple numeric array (the last axis of its ⍕).
int64_t NumericFormWidth(PMR* pm, const RowView& s, NumberRows& rows);

// Lays out a nested or mixed array as a character array (a new ri). Precision and display mode
// must be set.
int32_t FormatNested(PMR* pm, int32_t ri);

}  // namespace kalo
