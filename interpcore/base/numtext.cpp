// Number text: digit generation, plain integer and real text, display fields.
#include "numtext.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kalo {

namespace {

// Workspace values are always finite; anything else is mapped to the nearest finite value so
// that no text routine can loop or emit letters from the C library.
inline double Finite(double v) {
  // NaN compares false with everything, so it is settled before any sign or range test and counts
  // as zero.
  if (std::isnan(v)) return 0;
  if (std::isinf(v)) return v > 0 ? DBL_MAX : -DBL_MAX;
  return v;
}

// Expects x to be zero or more; zero counts as one digit.
inline int CountDigits(int64_t x) {
  int n = 1;
  while (x >= 10) {
    x /= 10;
    ++n;
  }
  return n;
}

// Seventeen significant digits are enough to tell any two doubles apart, so more would add
// nothing.
inline int ClampPrecision(int p) { return p < 1 ? 1 : (p > 17 ? 17 : p); }

// The digits of a > 0 correctly rounded to p significant digits, trailing zeros dropped; returns
// e. Same digits as the C library's "%.*E", without parsing a format.
int RoundedDigits(double a, int p, char* out, int& count) {
  char buf[40];
  // Scientific form has one digit before the point, hence p - 1 after it. to_chars writes no
  // closing zero, so r.ptr marks the end of the text.
  auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, p - 1);
  const char* s = buf;
  int n = 0;
  out[n++] = *s++;
  // With p = 1 there is no point, and the exponent follows the first digit directly.
  if (*s == '.')
    for (++s; *s != 'e'; ++s) out[n++] = *s;
  ++s;
  bool eneg = *s++ == '-';
  int x = 0;
  while (s < r.ptr) x = x * 10 + (*s++ - '0');
  while (n > 1 && out[n - 1] == '0') --n;
  count = n;
  // The exponent returned places the point before the first digit: 123.4 is written 1.234e+02 and
  // gives the digits 1234 with exponent 3, meaning 0.1234 times 10 to the 3rd.
  return (eneg ? -x : x) + 1;
}

// Mantissa and exponent of the number last converted, mantissa padded with "0" to `mant`
// digits; `signPos` reserves a position for the sign (blank when not negative).
char* ExponentForm(const NumTextState& st, char* q, const char* dg, int mant, bool signPos) {
  if (!st.nonneg) *q++ = kHighMinus;
  else if (signPos) *q++ = ' ';
  *q++ = dg[0];
  // A one-digit mantissa has no point. Otherwise the digits are padded, so 15 with mant 4 becomes
  // 1.500 and column entries get equally long mantissas.
  if (mant > 1) {
    *q++ = '.';
    int n = st.digits, pad = mant > n ? mant - n : 0;
    std::memcpy(q, dg + 1, size_t(n - 1));
    std::memset(q + n - 1, '0', size_t(pad));
    q += n - 1 + pad;
  }
  return ExponentText(q, st);
}

// The number's own text in fixed form (sign, then digits around the point).
char* FixedForm(const NumTextState& st, char* q, const char* dg) {
  if (!st.nonneg) *q++ = kHighMinus;
  // FixedDigits skips the zeros it does not write; lay down exactly the positions it covers.
  int n = st.digits, e = st.exponent;
  // The three sizes match the three layouts of FixedDigits. Digits 15 with exponent 4 take 4
  // places for 1500, digit 5 with exponent ¯2 takes 5 for 0.005, and 125 with exponent 2 takes 4
  // for 12.5.
  std::memset(q, '0', size_t(e >= n ? e : (e <= 0 ? 2 - e + n : n + 1)));
  return FixedDigits(q, dg, st);
}

// The plain text of the number last converted: exponent form beyond 17 integer digits or below
// 1E¯5, else fixed. Returns the length.
int PlainForm(const NumTextState& st, char* buf, const char* dg) {
  int e = st.exponent;
  char* q;
  // The exponent is one above the printed one: 1E17 has 18 and goes to exponent form, while
  // 0.00001 has ¯4 and stays fixed.
  if (e > 17 || e < -4) q = ExponentForm(st, buf, dg, st.digits, false);
  else q = FixedForm(st, buf, dg);
  return int(q - buf);
}

}  // namespace

// A value below 1 is refused and leaves the state unchanged; one above 17 is cut to 17.
bool GetPrintPrecision(NumTextState& st, int64_t pp) {
  if (pp < 1) return false;
  st.precision = uint8_t(pp > 17 ? 17 : pp);
  return true;
}

// On entry count is the number of digits wanted, on return the number produced. With null digits,
// two digits are worked out in scratch space just to find the exponent.
int DecimalDigits(double value, char* digits, int& count) {
  int p = ClampPrecision(digits ? count : 2);
  char scratch[kDigitsMax];
  char* out = digits ? digits : scratch;
  double a = std::fabs(Finite(value));
  // Zero is one digit with exponent 1, like the numbers 1 to 9, so it is laid out as a plain 0.
  if (a == 0) {
    out[0] = '0';
    count = 1;
    return 1;
  }
  // At full precision the largest doubles are written so that the text reads back as a double.
  if (p == 17 && a >= 1.797693134862315E308) {
    std::memcpy(out, "1797693134862315", 16);
    count = 16;
    return 309;
  }
  return RoundedDigits(a, p, out, count);
}

// Leaves sign, exponent and digit count in st and the digits in the caller's buffer. The layout
// routines read both, so a number must be written out before the next one is converted.
void FormatReal(NumTextState& st, char* digits, double value) {
  value = Finite(value);
  st.nonneg = value < 0 ? 0 : 1;
  // c goes in as the precision and comes back as the digit count after trailing zeros are dropped.
  int c = st.precision;
  st.exponent = int16_t(DecimalDigits(value, digits, c));
  st.digits = uint8_t(c);
}

// The exponent is that of the value rounded to two digits, so 9.96 rounds to 10 and gives 2, not
// 1.
int DecimalExponent(NumTextState& st, double value) {
  value = Finite(value);
  st.nonneg = value < 0 ? 0 : 1;
  int c = 2;
  st.exponent = int16_t(DecimalDigits(value, nullptr, c));
  return 0;
}

// Splits the value into a mantissa from 0.1 up to but not including 1 and a power of ten, for
// MantissaDigits to use. 2500 becomes 0.25 with exponent 4.
void NormalizeDecimal(NumTextState& st, double& value) {
  st.nonneg = 1;
  value = Finite(value);
  double m = std::fabs(value);
  // Magnitudes up to DBL_MIN count as zero, and the caller's value is set to zero as well.
  if (m <= DBL_MIN) {
    value = 0;
    st.mantissa = 0;
    st.exponent = 1;
    return;
  }
  int d = 0;
  // Steps of ten decades shorten the way for very large or small values; the loops after them move
  // one decade at a time.
  while (m >= 1E10) {
    m *= 1E-10;
    d += 10;
  }
  while (m <= 1E-10) {
    m *= 1E10;
    d -= 10;
  }
  while (m >= 1) {
    m *= 0.1;
    ++d;
  }
  while (m < 0.1) {
    m *= 10;
    --d;
  }
  if (m >= 1) {  // the last scaling can round up to 1
    m *= 0.1;
    ++d;
  }
  st.mantissa = m;
  st.exponent = int16_t(d);
  st.nonneg = value < 0 ? 0 : 1;
}

// Takes digits off the mantissa by repeated multiplication by ten, until the remainder is zero or
// the precision is reached, then rounds by the next digit. It needs the mantissa and exponent that
// NormalizeDecimal left in st.
void MantissaDigits(NumTextState& st, char* digits) {
  int p = ClampPrecision(st.precision);
  double m = st.mantissa;
  int n = 0;
  for (;;) {
    m *= 10;
    // The multiplication can round up to 10, which would not be a digit; the cap holds it at 9.
    int d = std::min(int(m), 9);
    m -= d;
    digits[n++] = char('0' + d);
    if (m == 0) {  // exact: nothing to round
      st.digits = uint8_t(n);
      return;
    }
    if (n == p) break;
  }
  if (int(m * 10) > 4) {
    // Rounding up passes over trailing nines and drops them: 0.1996 at three digits gives 199 with
    // 6 following and becomes 2, with a count of 1.
    int i = n - 1;
    while (i >= 0 && digits[i] == '9') --i;
    // All digits were nines, as in 0.9996 at three digits: the result is a single 1 and the
    // exponent goes up by one.
    if (i < 0) {
      digits[0] = '1';
      n = 1;
      ++st.exponent;
    } else {
      ++digits[i];
      n = i + 1;
    }
  } else {
    while (n > 1 && digits[n - 1] == '0') --n;
  }
  st.digits = uint8_t(n);
}

int FormatInteger(char* buf, int32_t value) {
  char t[12];
  char* e = t + sizeof t;
  char* s = e;
  // Negating in unsigned arithmetic also works for the smallest int32_t, whose magnitude has no
  // positive int32_t.
  uint32_t u = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
  // Digits are produced from the right; testing after the first one lets zero print as 0.
  do {
    *--s = char('0' + u % 10);
    u /= 10;
  } while (u);
  char* q = buf;
  if (value < 0) *q++ = kHighMinus;
  std::memcpy(q, s, size_t(e - s));
  // The length includes the sign; no closing zero is written.
  return int(q - buf + (e - s));
}

int RealToText(NumTextState& st, char* buf, double value) {
  char dg[kDigitsMax];
  FormatReal(st, dg, value);
  return PlainForm(st, buf, dg);
}

// Uses 17 digits whatever st.precision says, and calls RoundedDigits directly to skip the special
// text DecimalDigits has for the largest doubles. 0.1 comes out as 0.10000000000000001.
int RealToTextExact(NumTextState& st, char* buf, double value) {
  value = Finite(value);
  char dg[kDigitsMax];
  int count = 1;
  st.nonneg = value < 0 ? 0 : 1;
  if (value == 0) dg[0] = '0';
  st.exponent = int16_t(value == 0 ? 1 : RoundedDigits(std::fabs(value), 17, dg, count));
  st.digits = uint8_t(count);
  return PlainForm(st, buf, dg);
}

char* ExponentText(char* pos, const NumTextState& st) {
  *pos++ = 'E';
  // The mantissa shows one digit before the point while st.exponent assumes none, so 1500 with
  // exponent 4 prints E3.
  return pos + FormatInteger(pos, st.exponent - 1);
}

// Writes only the digits and the point, so the caller must fill the positions with zeros first, as
// FixedForm does. Returns the position after the number.
char* FixedDigits(char* pos, const char* digits, const NumTextState& st) {
  int n = st.digits, e = st.exponent;
  if (e >= n) {
    std::memcpy(pos, digits, size_t(n));
    return pos + e;
  }
  // The zero before the point and the -e zeros after it are skipped: digit 5 with exponent ¯1
  // lands at position 3, for 0.05.
  if (e <= 0) {
    pos[1] = '.';
    std::memcpy(pos + 2 - e, digits, size_t(n));
    return pos + 2 - e + n;
  }
  std::memcpy(pos, digits, size_t(e));
  pos[e] = '.';
  std::memcpy(pos + e + 1, digits + e, size_t(n - e));
  return pos + n + 1;
}

// ---- layout in the display ----------------------------------------------------------------

NumField WithoutSeparator(NumField f) {
  // The separator is the field's first column, so the width and the point position both shrink by
  // one. Clearing the flag makes a second call harmless.
  if (f.flags & kFieldSep) {
    --f.width;
    if (f.point) --f.point;
    f.flags &= uint8_t(~kFieldSep);
  }
  return f;
}

ComplexField WithoutSeparator(ComplexField f) {
  // Only the real part can carry a separator; the imaginary field is built without one.
  f.re = WithoutSeparator(f.re);
  return f;
}

NumField IntegerColumnScan::Finish(bool sep) const {
  int w = CountDigits(max_);
  // Negative values need a column for the sign: with max_ 150 and negmax_ 20 both sides need 3, so
  // the width is 3, or 4 with a separator.
  if (negmax_ >= 0) w = std::max(w, 1 + CountDigits(negmax_));
  NumField f;
  f.width = f.point = uint8_t(w + (sep ? 1 : 0));
  f.flags = uint8_t((sep ? kFieldSep : 0) | (negmax_ >= 0 ? kFieldNegative : 0));
  return f;
}

void RealColumnScan::Add(NumTextState& st, double v) {
  if (Finite(v) == 0) return;  // zeros never shape a column
  char dg[kDigitsMax];
  FormatReal(st, dg, v);
  int n = st.digits, e = st.exponent;
  if (!any_) {
    any_ = true;
    d_ = n;
    emax_ = std::max(e, 0);
    emin_ = e;
    // f_ is the largest number of digits after the point: 12.5 has 3 digits and exponent 2, so 1;
    // 0.05 has 1 digit and exponent ¯1, so 2.
    f_ = std::max(n - e, 0);
  } else {
    d_ = std::max(d_, n);
    emax_ = std::max(emax_, e);
    emin_ = std::min(emin_, e);
    f_ = std::max(f_, n - e);
  }
  if (!st.nonneg) {
    neg_ = true;
    negE_ = std::max(negE_, e);
  }
}

NumField RealColumnScan::Finish(const NumTextState& st, bool sep) const {
  NumField f;
  int s = sep ? 1 : 0;
  f.flags = uint8_t((sep ? kFieldSep : 0) | (neg_ ? kFieldNegative : 0));
  // A column of only zeros, or an empty one, needs just one digit.
  if (!any_) {
    f.width = f.point = uint8_t(s + 1);
    return f;
  }
  int p = ClampPrecision(st.precision);
  // One form serves the whole column. Exponent form is chosen when a value has more integer digits
  // than the precision, is below 1E¯5, or when the fraction would be too long. With precision 10,
  // 12.5 and 0.05 have emax_ 2 and f_ 2 against a limit of 13, so they stay fixed.
  if (emax_ > p || emin_ < -4 || f_ > p - emax_ + 5) {
    int x = std::max(std::abs(emin_ - 1), emax_ - 1);
    // Adds up separator, sign, digits, E, point, exponent sign and exponent digits. 1E20 alone
    // needs 1 + 1 + 2 = 4.
    f.width = uint8_t(s + (neg_ ? 1 : 0) + d_ + 1 + (d_ > 1 ? 1 : 0) + (emin_ <= 0 ? 1 : 0) + CountDigits(x));
    f.frac = uint8_t(d_);
    f.flags |= kFieldExp;
  } else {
    int ip = std::max(emax_, 1) + (neg_ && negE_ >= emax_ ? 1 : 0);
    f.point = uint8_t(s + ip);
    f.frac = uint8_t(f_);
    f.width = uint8_t(f.point + (f_ > 0 ? 1 + f_ : 0));
  }
  return f;
}

ComplexField ComplexColumnScan::Finish(const NumTextState& st, bool sep) const {
  ComplexField f;
  f.re = re_.Finish(st, sep);
  // When the imaginary parts are all zero, the field keeps its initial state.
  if (im_.AnyNonzero()) f.im = im_.Finish(st, false);
  return f;
}

NumField IntegerColumn(const int32_t* first, size_t stride, size_t count, bool sep) {
  IntegerColumnScan scan;
  for (size_t i = 0; i < count; ++i) scan.Add(first[i * stride]);
  return scan.Finish(sep);
}

NumField RealColumn(NumTextState& st, const double* first, size_t stride, size_t count, bool sep) {
  RealColumnScan scan;
  for (size_t i = 0; i < count; ++i) scan.Add(st, first[i * stride]);
  return scan.Finish(st, sep);
}

ComplexField ComplexColumn(NumTextState& st, const double* first, size_t stride, size_t count, bool sep) {
  ComplexColumnScan scan;
  // Each element is a pair of doubles, real part first, so a stride counted in elements is
  // doubled.
  for (size_t i = 0; i < count; ++i) scan.Add(st, first[2 * i * stride], first[2 * i * stride + 1]);
  return scan.Finish(st, sep);
}

char* WriteIntegerField(char* out, const NumField& f, int32_t v) {
  char t[12];
  int len = FormatInteger(t, v);
  // A number longer than the field is not cut; it gets no padding and the returned position moves
  // on accordingly.
  int pad = std::max(f.width - len, 0);
  std::memset(out, ' ', size_t(pad));
  std::memcpy(out + pad, t, size_t(len));
  return out + pad + len;
}

char* WriteRealField(NumTextState& st, char* out, const NumField& f, double v) {
  char* end = out + f.width;
  char dg[kDigitsMax];
  char* q;
  if (f.flags & kFieldExp) {
    q = out;
    if (f.flags & kFieldSep) *q++ = ' ';
    FormatReal(st, dg, v);
    // Padding each mantissa to f.frac digits keeps the mantissas equally long down the column.
    q = ExponentForm(st, q, dg, f.frac, f.flags & kFieldNegative);
  } else {
    // Points line up: the integer digits end at f.point, the sign right before the first one.
    FormatReal(st, dg, v);
    // A value below 1 still shows a zero before its point, so at least one integer position is
    // taken. With f.point 4, 12.5 starts at column 2 and its point falls in column 4.
    int lead = st.exponent > 0 ? st.exponent : 1;
    char* start = out + f.point - lead - (st.nonneg ? 0 : 1);
    std::memset(out, ' ', size_t(start - out));
    q = FixedForm(st, start, dg);
  }
  // Shorter fractions are followed by blanks, not zeros, up to the field's end.
  std::memset(q, ' ', size_t(std::max<ptrdiff_t>(end - q, 0)));
  return end;
}

char* WriteComplexField(NumTextState& st, char* out, const ComplexField& f, double re, double im) {
  char* end = out + f.width();
  char dg[kDigitsMax];
  char* q = out;
  // st and dg are used again for the imaginary part, so the real part must be laid out completely
  // first.
  FormatReal(st, dg, re);
  if (f.re.flags & kFieldExp) {
    if (f.re.flags & kFieldSep) *q++ = ' ';
    q = ExponentForm(st, q, dg, f.re.frac, f.re.flags & kFieldNegative);
  } else {  // right-aligned, not point-aligned
    // The length has to be known before the padding, so the number is first built in a scratch
    // buffer.
    char t[kRealTextMax];
    int len = int(FixedForm(st, t, dg) - t);
    int pad = std::max(f.re.width - len, 0);
    std::memset(q, ' ', size_t(pad));
    std::memcpy(q + pad, t, size_t(len));
    q += pad + len;
  }
  // A zero imaginary part is left out together with its J, and the blanks below fill its place.
  if (Finite(im) != 0 && f.im.width) {
    *q++ = 'J';
    FormatReal(st, dg, im);
    if (f.im.flags & kFieldExp) q = ExponentForm(st, q, dg, f.im.frac, f.im.flags & kFieldNegative);
    else q = FixedForm(st, q, dg);
  }
  std::memset(q, ' ', size_t(std::max<ptrdiff_t>(end - q, 0)));
  return end;
}

int BooleanAlone(char* out, bool bit, bool sep) {
  char* q = out;
  if (sep) *q++ = ' ';
  *q++ = bit ? '1' : '0';
  return int(q - out);
}

int IntegerAlone(char* out, int32_t v, bool sep) {
  char* q = out;
  if (sep) *q++ = ' ';
  return int(q - out) + FormatInteger(q, v);
}

int RealAlone(NumTextState& st, char* out, double v, bool sep) {
  char* q = out;
  if (sep) *q++ = ' ';
  char dg[kDigitsMax];
  FormatReal(st, dg, v);
  int e = st.exponent;
  // Unlike PlainForm, the upper limit is the print precision: at 10, 1234567890 stays fixed while
  // 1E10, with exponent 11, takes exponent form.
  if (e > ClampPrecision(st.precision) || e < -4) q = ExponentForm(st, q, dg, st.digits, false);
  else q = FixedForm(st, q, dg);
  return int(q - out);
}

}  // namespace kalo
