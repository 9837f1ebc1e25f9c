// Number text: decimal digits of reals, the plain text of integers and reals, and the layout of
// numbers in the display (one element on its own, or a column sharing one field format).
//
// All text is in the one-byte APL code: the negative sign is the high minus (kHighMinus), the
// exponent letter "E", the complex separator "J". No plus sign is ever written.
//
// The routines keep their results in a NumTextState that belongs to the instance; callers read
// the digit count, exponent and sign right after a call. Nothing here allocates.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kalo {

inline constexpr char kHighMinus = char(0xFD);

// Room a caller must provide: digits of one real, the plain text of one real, one display field.
inline constexpr int kDigitsMax = 24;
inline constexpr int kRealTextMax = 32;
inline constexpr int kNumFieldMax = 64;

// A plain record: it lives in the instance record, which is cleared bytewise.
struct NumTextState {
  uint8_t precision;  // significant digits in use, 1 to 17
  uint8_t digits;     // count of digits last produced
  int16_t exponent;   // e of the number last converted: |x| = 0.d1d2...dn x 10^e
  uint8_t nonneg;     // 1 when the number last converted is >= 0 (also -0), else 0
  double mantissa;    // scaled magnitude in [0.1, 1) left by NormalizeDecimal
};

// Sets the precision in use from a print-precision value: above 17 counts as 17. Returns false,
// leaving the state alone, when the value is not positive (the caller signals the error for it).
bool GetPrintPrecision(NumTextState& st, int64_t pp);

// The digits of |value| rounded to `count` significant digits (0 counts as 1, above 17 as 17),
// written as "0".."9" into `digits` (no terminator); `count` becomes the digit count. Returns e.
// Without a buffer only e is computed, at two significant digits.
int DecimalDigits(double value, char* digits, int& count);

// Digits of value at the precision in use into `digits`; sets sign, digit count and exponent.
void FormatReal(NumTextState& st, char* digits, double value);

// Sets the sign flag and the decimal exponent of value only. Returns 0.
int DecimalExponent(NumTextState& st, double value);

// Scales |value| into st.mantissa and sets exponent and sign; a magnitude at most the smallest
// normal double is replaced by 0 in `value`.
void NormalizeDecimal(NumTextState& st, double& value);

// Digits of the mantissa left by NormalizeDecimal at the precision in use, rounded; may raise
// the exponent by one. Sets the digit count.
void MantissaDigits(NumTextState& st, char* digits);

// Decimal text of a 32-bit integer, high minus first when negative. Returns the length (<= 11).
int FormatInteger(char* buf, int32_t value);

// Plain text of a real at the precision in use. Returns the length (<= kRealTextMax).
int RealToText(NumTextState& st, char* buf, double value);

// Plain text of a real at 17 significant digits, correctly rounded, in the same layout: unlike
// RealToText at precision 17 it writes the largest doubles exactly too, so the text always
// reads back as the same double. Leaves the precision in use alone.
int RealToTextExact(NumTextState& st, char* buf, double value);

// Writes "E" and the exponent e - 1 of the number last converted. Returns the end.
char* ExponentText(char* pos, const NumTextState& st);

// Writes the digits last produced in fixed form; positions it skips must already hold "0".
// Returns the end.
char* FixedDigits(char* pos, const char* digits, const NumTextState& st);

// ---- layout in the display ----------------------------------------------------------------
//
// Every field but the first of a row begins with one separating blank. A vector, a scalar and a
// single row of a non-complex array are laid out element by element (the *Alone routines, each
// returning the text's length so the caller can fold before copying it). Arrays of two or more
// rows, and every complex array, are laid out by columns: a scan over the elements of a column
// (any order, any access pattern) yields one NumField (or ComplexField) that every element of
// that column is then written into with the Write*Field routines, exactly `width` characters.

enum : uint8_t {
  kFieldSep = 1,       // the field starts with a separating blank
  kFieldExp = 2,       // exponent form
  kFieldNegative = 4,  // the column holds a negative number
};

struct NumField {
  uint8_t width = 0;  // whole field, separator included
  uint8_t point = 0;  // fixed form: positions before the decimal point (separator included)
  uint8_t frac = 0;   // fixed form: digits after the point; exponent form: mantissa digits D
  uint8_t flags = 0;
};

struct ComplexField {
  NumField re;  // carries the separator
  NumField im;  // width 0 when every imaginary part of the column is zero
  int width() const { return re.width + im.width + (im.width ? 1 : 0); }
};

// The same field without its separating blank (a field written right after a fold).
NumField WithoutSeparator(NumField f);
ComplexField WithoutSeparator(ComplexField f);

class IntegerColumnScan {
 public:
  void Add(int32_t v) {
    if (v >= 0) {
      if (v > max_) max_ = v;
    } else {
      int64_t m = -int64_t(v);
      if (m > 2147483647) m = 2147483647;
      if (m > negmax_) negmax_ = m;
    }
  }
  NumField Finish(bool sep) const;

 private:
  int32_t max_ = 0;
  int64_t negmax_ = -1;  // magnitude of the most negative element, -1 when none
};

class RealColumnScan {
 public:
  void Add(NumTextState& st, double v);
  NumField Finish(const NumTextState& st, bool sep) const;
  bool AnyNonzero() const { return any_; }

 private:
  bool any_ = false, neg_ = false;
  int d_ = 0, emax_ = 0, emin_ = 0, f_ = 0, negE_ = 1;
};

class ComplexColumnScan {
 public:
  void Add(NumTextState& st, double re, double im) {
    re_.Add(st, re);
    im_.Add(st, im);
  }
  ComplexField Finish(const NumTextState& st, bool sep) const;

 private:
  RealColumnScan re_, im_;
};

// Column analysis over `count` elements starting at `first`, `stride` elements apart (a
// matrix column: stride = columns per row). Complex data is pairs of doubles (real, imaginary);
// its stride counts complex elements.
NumField IntegerColumn(const int32_t* first, size_t stride, size_t count, bool sep);
NumField RealColumn(NumTextState& st, const double* first, size_t stride, size_t count, bool sep);
ComplexField ComplexColumn(NumTextState& st, const double* first, size_t stride, size_t count, bool sep);

// Writers for column fields: each writes exactly the field's width and returns the end.
char* WriteIntegerField(char* out, const NumField& f, int32_t v);
char* WriteRealField(NumTextState& st, char* out, const NumField& f, double v);
char* WriteComplexField(NumTextState& st, char* out, const ComplexField& f, double re, double im);

// Element by element: the text of one number in its own width. Returns the length (at most
// kNumFieldMax).
int BooleanAlone(char* out, bool bit, bool sep);
int IntegerAlone(char* out, int32_t v, bool sep);
int RealAlone(NumTextState& st, char* out, double v, bool sep);

}  // namespace kalo
