// L⍕R with a numeric L: every column of R in a field of a given width, with a given number of
// decimals or, in exponent form, of significant digits.
#include "fmt.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/fwd.h"
#include "../base/numtext.h"
#include "../heap/convert.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../heap/scratch.h"
#include "../names/symtab.h"

namespace kalo {

namespace {

// Lays out an array as character rows in two passes. The first turns the numeric left argument
// into a FieldSpec per column and has columnWidth measure each column; the widths add up to the
// length of one result row, which FormatResult then allocates. The second pass fetches each
// element again and writes it into its slice of the row. Both passes read through elementOf and
// round through roundTo, so widths are measured on the values that get written. A simple character
// left argument goes to FormatByExample before any of this.
constexpr int kMaxField = 255;

struct FieldSpec {
  // The pair as given: a w of 0 asks for a computed width, a p of 0 or more counts decimals, and a
  // negative p asks for exponent form with -p significant digits.
  int64_t w = 0, p = 0;
  bool numbers = false;
  int64_t width = 0;      // computed width
  bool overflow = false;  // every number of the column is shown as ⎕FC[4]
  bool exponent() const { return p < 0; }
};

// One element of R as the formatter sees it.
struct Elem {
  bool isChar = false;
  bool nestedChar = false;
  double x = 0;
  const uint8_t* text = nullptr;  // characters (valid until the next allocation)
  int64_t len = 0;
};

Elem elementOf(PMR* pm, int32_t ri, int64_t k) {
  MEntry* h = Blk(RiAddr(pm, ri));
  Elem e;
  if (h->type == XC) {
    e.isChar = true;
    e.text = h->data() + k;
    e.len = 1;
    return e;
  }
  if (h->type != XPTR) {
    e.x = NumericElement(pm, ri, k);
    return e;
  }
  int32_t item = *W32(h->data(), int(4 * k));
  MEntry* ih = Blk(RiAddr(pm, item));
  if (ih->type == XC) {
    if (ih->rank > 1 || ih->nelm > kMaxField) SignalError(pm, MSG_DOMAIN, 0);
    e.isChar = e.nestedChar = true;
    e.text = ih->data();
    e.len = ih->nelm;
    return e;
  }
  if (ih->rank != 0 || !IsNumericType(ih->type) || ih->type == XMX) SignalError(pm, MSG_DOMAIN, 0);
  e.x = NumericElement(pm, item, 0);
  return e;
}

// Halves go away from zero: 2.5 at p of 0 gives 3. A large p can make the product infinite or NaN,
// and x then comes back unchanged.
double roundTo(double x, int64_t p) {
  if (p < 0) return x;
  double s = std::pow(10.0, double(p));
  double y = x * s;
  if (!std::isfinite(y) || std::fabs(y) >= 4503599627370496.0) return x;  // already whole at that scale
  return std::round(y) / s;
}

// e of |x| = 0.d × 10^e; 0 for 0.
int decimalExponent(double x) {
  if (x == 0) return 0;
  int c = 17;
  char dg[kDigitsMax];
  return DecimalDigits(x, dg, c);
}

void columnWidth(PMR* pm, FieldSpec& f, int32_t r, int64_t col, int64_t cols, int64_t rows, bool zeroOverflow) {
  if (f.w < 0) SignalError(pm, MSG_DOMAIN, 0);
  int64_t charWidth = 0;
  double mag = 0;
  for (int64_t row = 0; row < rows; ++row) {
    Elem e = elementOf(pm, r, row * cols + col);
    if (e.isChar) {
      int64_t need = e.nestedChar ? e.len + 1 : 2;
      if (e.nestedChar && f.w > 0 && e.len > f.w) SignalError(pm, MSG_DOMAIN, 0);
      charWidth = std::max(charWidth, need);
      continue;
    }
    f.numbers = true;
    double x = roundTo(e.x, f.p);
    double m = std::fabs(x);
    // A negative number is measured ten times larger to reserve a place for its sign: -5 counts as
    // 50, two digits. The test uses the rounded x, so -0.04 at one decimal has become a zero and
    // reserves nothing.
    if (x < 0) m = 10 * (std::fabs(e.x) < 0.1 ? 1 : m);
    mag = std::max(mag, m);
  }
  int64_t needed = 0;
  if (f.numbers) {
    if (f.exponent()) {
      // Digits, the E and four exponent places, plus a point from two digits on. The sign is not
      // counted, so at exactly this width writeExponent still turns negative numbers away.
      needed = -f.p + 5 + (f.p < -1 ? 1 : 0);
    } else {
      int e = decimalExponent(mag);
      // A value below 1 gets no zero before its point, but without decimals it needs one digit.
      // For 3.14159 and p of 2, needed is 2+1+1=4, and a computed width adds one more to make 5.
      int64_t digits = e > 0 ? e : (f.p > 0 ? 0 : 1);
      needed = f.p + (f.p > 0 ? 1 : 0) + digits;
    }
  }
  f.width = f.w ? f.w : std::max(f.numbers ? needed + 1 : 0, charWidth);
  if (f.width > kMaxField) SignalError(pm, MSG_DOMAIN, 0);
  if (f.numbers && f.width < needed) {
    if (zeroOverflow) SignalError(pm, MSG_DOMAIN, 0);
    f.overflow = true;
  }
}

void fillRun(uint8_t* p, int64_t n, uint8_t c) {
  if (n > 0) memset(p, c, size_t(n));
}

// A number in fixed form, right-aligned with exactly p decimals. False when it does not fit.
bool writeFixed(uint8_t* out, int64_t w, int64_t p, double x, const uint8_t* fc) {
  // Zeros go in first, so a place that gets no digit below already holds its zero; the surplus on
  // the left is blanked at the end. With w 5 and p 2, 0.05 has its point at index 2 and its one
  // digit at index 4.
  fillRun(out, w, '0');
  bool neg = x < 0;
  double a = std::fabs(x);
  char dg[kDigitsMax];
  int n = 0, e = 0;
  if (a != 0) {
    // Digits down to the last decimal shown, rounded there: a number below 1 has fewer
    // significant digits than decimals. Rounded to p decimals, a number that still lies below
    // the last place is the double just under one unit of it.
    int c = 17;
    e = DecimalDigits(a, dg, c);
    int64_t want = p + e;
    if (want >= 1) {
      c = int(std::min<int64_t>(want, 17));
      e = DecimalDigits(a, dg, c);
      n = c;
    } else if (want == 0 && dg[0] >= '5') {
      // With p of 2, a double just under 0.01 can have an e of -2, which makes want 0; raising e
      // to -1 puts the 1 in the second decimal.
      dg[0] = '1';
      n = 1;
      ++e;
    } else {
      a = 0;
    }
  }
  // Agrees with the digit count in columnWidth: zero prints as 0 without decimals and as .00 with
  // two.
  int64_t intDigits = a >= 1 ? e : (a == 0 && p == 0 ? 1 : 0);
  int64_t pointAt = p > 0 ? w - p - 1 : w;  // index of the point (or one past the end)
  int64_t firstInt = pointAt - intDigits;
  int64_t start = firstInt - (neg ? 1 : 0);
  if (start < 0) return false;
  for (int i = 0; i < n; ++i) {
    int64_t place = e - 1 - i;  // power of ten of this digit
    int64_t at = place >= 0 ? pointAt - 1 - place : pointAt - place;
    if (at >= 0 && at < w && at != pointAt) out[at] = uint8_t(dg[i]);
  }
  if (p > 0) out[pointAt] = fc[0];
  if (neg) out[firstInt - 1] = fc[5];
  fillRun(out, start, ' ');
  return true;
}

// A number in exponent form with |p| significant digits. False when it does not fit.
bool writeExponent(uint8_t* out, int64_t w, int64_t p, double x, const uint8_t* fc) {
  fillRun(out, w, '0');
  int64_t digits = -p;
  // The places after the sign are the digits, a point if there are several, E and four for the
  // exponent. With w 10 and p -3 the sign is at index 0, followed by 1.23E3 and three blanks for
  // 1234.5. A sign position of -1 still leaves room for a number that is not negative.
  int64_t sign = (p < -1 ? w - digits - 6 : w - 6) - 1;  // 0-based sign position
  bool neg = x < 0;
  if (sign < 0 && neg) return false;
  char dg[kDigitsMax];
  int c = int(std::min<int64_t>(digits, 17));
  int e = DecimalDigits(std::fabs(x), dg, c);
  if (x == 0) e = 1;
  int64_t at = sign;
  fillRun(out, sign, ' ');
  if (at >= 0) out[at] = neg ? fc[5] : ' ';
  ++at;
  out[at++] = uint8_t(dg[0]);
  if (p < -1) {
    out[at++] = fc[0];
    for (int64_t i = 1; i < digits; ++i, ++at)
      if (i < c) out[at] = uint8_t(dg[i]);
  }
  out[at++] = 'E';
  char t[12];
  int len = FormatInteger(t, e - 1);
  if (t[0] == kHighMinus) t[0] = char(fc[5]);
  memcpy(out + at, t, size_t(len));
  fillRun(out + at + len, 4 - len, ' ');
  return true;
}

void writeChars(uint8_t* out, int64_t w, const Elem& e, bool numbers) {
  fillRun(out, w, ' ');
  // A simple character goes behind one blank, matching the width of 2 that columnWidth asks for; a
  // field one wide leaves only index 0.
  if (!e.nestedChar) {
    out[w == 1 ? 0 : 1] = e.text[0];
    return;
  }
  int64_t at = numbers ? w - e.len : 1;
  if (e.len) memcpy(out + std::max<int64_t>(at, 0), e.text, size_t(std::min(e.len, w)));
}

}  // namespace

bool IsNumericType(uint8_t type) { return type <= XMX || type == XAPV; }

double NumericElement(PMR* pm, int32_t ri, int64_t k) {
  MEntry* h = Blk(RiAddr(pm, ri));
  uint8_t* d = h->data();
  double v;
  switch (h->type) {
    // Bits run from the high end of each byte: element 10 is byte 1 shifted right by 5.
    case XB: return (d[k / 8] >> (7 - k % 8)) & 1;
    case XI: return *W32(d, int(4 * k));
    // Start plus k steps, multiplied as doubles so that the product cannot overflow an int32_t.
    case XAPV: return double(*W32(d, 0)) + double(k) * *W32(d, 4);
    case XF: memcpy(&v, d + 8 * k, 8); return v;
    case XMX: {
      double z[2];
      memcpy(z, d + 16 * k, 16);
      if (ComplexToReal(z, &v)) SignalError(pm, MSG_DOMAIN, 0);
      return v;
    }
    default: SignalError(pm, MSG_DOMAIN, 0);
  }
}

int32_t FormatResult(PMR* pm, int32_t r, int64_t width) {
  MEntry* rh = Blk(RiAddr(pm, r));
  const int rrank = rh->rank;
  const int64_t cols = rrank ? rh->dims()[rrank - 1] : 1;
  const int64_t rows = cols ? rh->nelm / cols : 0;
  // Width is tested first, which keeps its product with rows within 64 bits, and both tests come
  // before width is narrowed to int32_t.
  if (width > INT32_MAX || (rows && width * rows > INT32_MAX)) SignalError(pm, MSG_SYSTEM_LIMIT, 9);
  int zrank = std::max(rrank, 1);
  int32_t dims[64];
  // The shape is copied out before AllocArray, since an allocation can move the block rh points
  // to.
  if (rrank) memcpy(dims, rh->dims(), 4 * size_t(rrank));
  dims[zrank - 1] = int32_t(width);
  int64_t zn = 1;
  for (int i = 0; i < zrank; ++i) zn *= dims[i];
  uint8_t* z = AllocArray(pm, zn, zrank, XC);
  memcpy(Blk(z)->dims(), dims, 4 * size_t(zrank));
  return Owner(z);
}

int32_t FormatDyadicArrays(PMR* pm, int32_t l, int32_t r) {
  const uint8_t* fcp = GetFormatControl(pm);
  uint8_t fc[6];
  memcpy(fc, fcp, 6);
  for (int32_t ri : {l, r}) {
    uint8_t t = Blk(RiAddr(pm, ri))->type;
    if (t == XPTR || t == XCL) Normalize(pm, ri);
  }
  MEntry* rh = Blk(RiAddr(pm, r));
  MEntry* lh = Blk(RiAddr(pm, l));
  bool rText = rh->type == XC || rh->type == XPTR;
  if (!IsNumericType(rh->type) && !rText) SignalError(pm, MSG_DOMAIN, 0);
  bool lText = lh->type == XC || lh->type == XPTR || lh->type == XCL;
  if (lText && rText) SignalError(pm, lh->nelm == 0 && rh->nelm != 0 ? MSG_LENGTH : MSG_DOMAIN, 0);
  if (lh->type == XC) return FormatByExample(pm, l, r);

  // Field specifications.
  const int rrank = rh->rank;
  const int64_t rn = rh->nelm;
  const int64_t cols = rrank ? rh->dims()[rrank - 1] : 1;
  const int64_t rows = cols ? rn / cols : 0;
  if (lh->rank > 1 && lh->nelm != 1 && rn != 0) SignalError(pm, MSG_RANK, 0);
  const int64_t ln = lh->nelm;
  ScratchVec<int32_t> lv(static_cast<size_t>(ln));
  for (int64_t k = 0; k < ln; ++k)
    if (FetchItem(pm, l, k, XI, &lv[size_t(k)])) SignalError(pm, MSG_DOMAIN, 0);
  // One number is a precision for columns of computed width, two are a pair shared by the columns,
  // and more must be one pair per column: for three columns, 1, 2 or 6 numbers pass and 8 is a
  // LENGTH ERROR.
  if (ln != 1 && ln % 2) SignalError(pm, MSG_LENGTH, 0);
  if (ln == 0 || (ln > 2 && ln / 2 != cols)) SignalError(pm, MSG_LENGTH, 0);
  ScratchVec<FieldSpec> specs(static_cast<size_t>(cols));
  for (int64_t c = 0; c < cols; ++c) {
    FieldSpec& f = specs[size_t(c)];
    if (ln == 1) f.p = lv[0];
    else if (ln >= 2) {
      int64_t at = ln == 2 ? 0 : 2 * c;
      f.w = lv[size_t(at)];
      f.p = lv[size_t(at) + 1];
    }
  }

  int64_t total = 0;
  // With nothing to measure, the given widths are checked and summed as they stand: 8 2 on a 0 by
  // 3 array gives a 0 by 24 result, and a lone precision gives width 0.
  if (rn == 0) {
    for (int64_t k = 0; ln >= 2 && k < ln; k += 2)
      if (lv[size_t(k)] < 0 || lv[size_t(k)] > kMaxField) SignalError(pm, MSG_DOMAIN, 0);
    for (FieldSpec& f : specs) total += f.w;
  } else {
    for (int64_t c = 0; c < cols; ++c) {
      columnWidth(pm, specs[size_t(c)], r, c, cols, rows, fc[3] == '0');
      total += specs[size_t(c)].width;
    }
  }
  int32_t zri = FormatResult(pm, r, total);
  for (int64_t row = 0; row < rows && total; ++row) {
    int64_t pos = row * total;
    for (int64_t c = 0; c < cols; ++c) {
      const FieldSpec& f = specs[size_t(c)];
      Elem e = elementOf(pm, r, row * cols + c);
      uint8_t* out = Blk(RiAddr(pm, zri))->data() + pos;
      bool ok = true;
      if (e.isChar) writeChars(out, f.width, e, f.numbers);
      else if (f.overflow) ok = false;
      else if (f.exponent()) ok = writeExponent(out, f.width, f.p, e.x, fc);
      else ok = writeFixed(out, f.width, f.p, roundTo(e.x, f.p), fc);
      // A misfit found by a writer spoils just its own field, while f.overflow sends each number
      // of the column here.
      if (!ok) {
        if (fc[3] == '0') SignalError(pm, MSG_DOMAIN, 0);
        fillRun(out, f.width, fc[3]);
      }
      pos += f.width;
    }
  }
  return zri;
}

PrimResult FormatDyadic(PMR* pm, const PrimCall& c) { return PrimValue(FormatDyadicArrays(pm, c.left, c.right)); }

}  // namespace kalo
