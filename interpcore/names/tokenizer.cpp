// The tokenizer. Names are entered into the symbol table while they are scanned and constants
// are built as workspace objects, so the analyser only ever follows offsets and reference
// indexes. Bad tokens never stop the tokenizing: they become syntax-error or value-error objects
// that the analyser reports when it reaches them, at the right place in the line.
#include "tokenizer.h"

#include <charconv>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/pmr.h"
#include "../base/sessionstate.h"
#include "../base/scanrecord.h"
#include "../base/tfnumber.h"
#include "../heap/heap.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "symtab.h"

namespace kalo {

namespace {

// Indexed by one-byte character code. A code that buildTables does not name keeps class 0, which
// Tokenize writes as a plain word, just as it does class 1.
uint8_t gClass[256];
// Bits are ORed in, so one code can play several parts: E both continues a name and starts an
// exponent.
uint8_t gFlags[256];
std::once_flag gOnce;

constexpr uint8_t kQuad = 0x90, kQuoteQuad = 0, kDelta = 0xB6, kMinusCode = 0xFD, kArrow = 0xBD;

// Characters are listed by Unicode value and looked up through the code page, so the tables follow
// whatever positions C1ToUnicode gives them. Within gClass a later call overwrites an earlier one;
// within gFlags bits accumulate.
void buildTables() {
  auto cls = [](const char32_t* s, uint8_t c) {
    for (; *s; ++s)
      for (int k = 0; k < 256; ++k)
        if (C1ToUnicode(uint8_t(k)) == uint32_t(*s)) gClass[k] = c;
  };
  cls(U"!*+,-<=>?^|~⌹⊤⊥⌶⌈⍕⍎⍟⌊↑↓≡⍷⌷⊂⊃⍲⍴⍱⌽⊖○∨⍳⍉∊∩≥≤≠×÷⍋⍒∧∼∣", 1);
  static const char32_t letters[] =
      U"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyzÇüéâäàåçêëèïîìÄÅôöòûùÖÜøáíóúñÑÌß∆⍙";
  cls(letters, 2);
  // The quad can start a name but gets no NF_NAME flag, so it ends a name that is being scanned
  // instead of joining it.
  cls(U"⎕", 2);
  // Digits are also flagged NF_NAME below, so they continue a name, but with class 3 they cannot
  // start one.
  cls(U"0123456789¯", 3);
  cls(U"'", 4);
  cls(U"⍝", 5);
  cls(U".", 6);
  cls(U"/\\⌿⍀¨", 7);
  cls(U"←", 8);
  cls(U"→", 9);
  cls(U"[", 10);
  cls(U"]", 11);
  cls(U"(", 12);
  cls(U")", 13);
  cls(U";", 14);
  cls(U" ", 15);
  cls(U"⍞", 16);
  cls(U"⋄", 17);
  auto flag = [](const char32_t* s, uint8_t f) {
    for (; *s; ++s)
      for (int k = 0; k < 256; ++k)
        if (C1ToUnicode(uint8_t(k)) == uint32_t(*s)) gFlags[k] |= f;
  };
  flag(letters, NF_NAME);
  flag(U"_0123456789¯", NF_NAME);
  flag(U"0123456789", NF_DIGIT);
  flag(U".", NF_POINT);
  flag(U"E", NF_EXP);
  flag(U"JDR", NF_JDR);
  flag(U"¯", NF_HIGHMINUS);
}

// Has to run before any lookup in gClass or gFlags; the scanning functions call it themselves.
// With call_once, threads arriving together wait until one of them has filled both tables.
void tables() { std::call_once(gOnce, buildTables); }

// The code is searched for on the first call and kept in the static; kQuoteQuad is the result when
// the code page has no such character.
uint8_t quoteQuadCode() {
  static uint8_t q = [] {
    for (int k = 0; k < 256; ++k)
      if (C1ToUnicode(uint8_t(k)) == 0x235E) return uint8_t(k);
    return kQuoteQuad;
  }();
  return q;
}

// ---- numbers --------------------------------------------------------------------------------

struct Part {
  bool neg = false;
  // An empty intd means zero, since leading zeros are not stored: 0 and 000 both leave it empty,
  // and 007 leaves 7.
  std::string intd, fracd, expd;  // digits; intd without leading zeros
  bool point = false, exp = false, expneg = false;
};
struct Num {
  Part a, b;
  char letter = 0;  // 'J', 'D', 'R' or 0
  // True only for a token that is exactly the character 0 or 1. Forms such as 01 or 1.0 have the
  // same value but stop the vector from being Boolean.
  bool single01 = false;
};

// Parses one part at text[i]; returns false when invalid.
bool parsePart(const uint8_t* t, int32_t n, int32_t& i, Part& p) {
  // On success i stands after the part. On failure it stands where parsing stopped, and classify
  // continues from there to find the end of the bad text.
  if (i < n && t[i] == kMinusCode) {
    p.neg = true;
    ++i;
  }
  int32_t start = i;
  if (!(i < n && ((gFlags[t[i]] & NF_DIGIT) || (t[i] == '.' && i + 1 < n && (gFlags[t[i + 1]] & NF_DIGIT)))))
    return false;
  while (i < n && (gFlags[t[i]] & NF_DIGIT)) {
    // Dropping leading zeros lets isIntegerPart judge the magnitude from the number of digits.
    if (!(p.intd.empty() && t[i] == '0')) p.intd.push_back(char(t[i]));
    ++i;
  }
  // The point is taken only when a digit follows. In 5. it stays unread, and the next test then
  // rejects the part.
  if (i < n && t[i] == '.' && i + 1 < n && (gFlags[t[i + 1]] & NF_DIGIT)) {
    p.point = true;
    ++i;
    while (i < n && (gFlags[t[i]] & NF_DIGIT)) p.fracd.push_back(char(t[i++]));
  }
  if (i < n && t[i] == '.') return false;  // a second point, or a point without digits in a number
  if (i < n && t[i] == 'E') {
    p.exp = true;
    ++i;
    if (i < n && t[i] == kMinusCode) {
      p.expneg = true;
      ++i;
    }
    while (i < n && (gFlags[t[i]] & NF_DIGIT)) p.expd.push_back(char(t[i++]));
    // An E must have at least one digit after it, so 1E and 1E¯ are invalid.
    if (p.expd.empty()) return false;
  }
  // More than 309 stored digits in any group makes the text invalid, not an overflow. Leading
  // zeros count in the fraction and the exponent but not in the integer digits.
  if (p.intd.size() > 309 || p.fracd.size() > 309 || p.expd.size() > 309) return false;
  (void)start;
  return true;
}

// Tells whether the part fits a 32-bit integer. Up to nine digits always fit; ten digits are
// compared as strings, which matches numeric order because the lengths are equal. The negative
// limit is one larger, so ¯2147483648 passes and 2147483648 becomes real.
bool isIntegerPart(const Part& p) {
  if (p.point || p.exp) return false;
  if (p.intd.size() > 10) return false;
  if (p.intd.size() == 10) return p.intd <= (p.neg ? "2147483648" : "2147483647");
  return true;
}

// Strict syntax first, then the correctly rounded standard conversion. 0, -1 overflow.
int partToReal(const Part& p, double* out) {
  // Rebuilds the number in the spelling from_chars accepts: ¯2.5E¯3 becomes -2.5e-3, and .5 gets a
  // zero before its point.
  std::string s = p.neg ? "-" : "";
  s += p.intd.empty() ? "0" : p.intd;
  if (!p.fracd.empty()) s += "." + p.fracd;
  if (p.exp) s += std::string("e") + (p.expneg ? "-" : "") + p.expd;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Which way it left the range: the decimal exponent of the leading significant digit.
    std::string digits = p.intd + p.fracd;
    size_t lead = digits.find_first_not_of('0');
    if (lead == std::string::npos) {
      *out = 0;
      return 0;
    }
    // Puts the value in the form 0.ddd times ten to the power e. 1E400 gives e = 1 + 400 = 401, an
    // overflow; 0.001E¯400 gives e = 0 - 2 - 400 = -402, which becomes zero.
    long e = long(p.intd.size()) - long(lead);
    long ex = 0;
    // The cap keeps the sum within a long even when the exponent has hundreds of digits.
    for (char c : p.expd) ex = std::min(ex * 10 + (c - '0'), 100000L);
    e += p.expneg ? -ex : ex;
    if (e > 0) return -1;
    *out = p.neg ? -0.0 : 0.0;
    return 0;
  }
  if (r.ec != std::errc() || !std::isfinite(v)) return -1;
  *out = v;
  return 0;
}

// The types 0 to 3 are Boolean, integer, real and complex, and Tokenize uses them as an index into
// its table of object types. The end is an offset from the start of the text: after the last
// number, without trailing blanks, or after the bad text when invalid is set.
struct Classified {
  std::vector<Num> nums;
  int type = 0;
  int32_t end = 0;
  bool invalid = false;
};

// Collects the longest run of blank-separated numbers and the narrowest type that holds them all.
// A character that cannot start a number ends the run without error, so 1 2+3 gives two numbers
// and end 3.
Classified classify(const uint8_t* t, int32_t n) {
  tables();
  Classified c;
  c.nums.reserve(4);
  int32_t i = 0;
  bool allBool = true;
  int type = 1;
  while (true) {
    while (i < n && t[i] == ' ') ++i;
    if (i >= n) break;
    uint8_t ch = t[i];
    bool starts =
        (gFlags[ch] & NF_DIGIT) || ch == kMinusCode || (ch == '.' && i + 1 < n && (gFlags[t[i + 1]] & NF_DIGIT));
    if (!starts) break;
    int32_t s = i;
    Num num;
    bool ok = parsePart(t, n, i, num.a);
    if (ok && i < n && (gFlags[t[i]] & NF_JDR)) {
      num.letter = char(t[i++]);
      ok = parsePart(t, n, i, num.b);
    }
    // A number must not run straight into a letter, a quad or another high minus: 12A and 3¯4 are
    // invalid as a whole instead of being split into two tokens.
    if (ok && i < n && (gClass[t[i]] == 2 || t[i] == kMinusCode)) ok = false;
    if (!ok) {
      // The invalid text runs over what would continue a name or number.
      while (i < n && (gFlags[t[i]] & (NF_NAME | NF_POINT))) ++i;
      c.invalid = true;
      c.end = i;
      return c;
    }
    num.single01 = (i - s == 1) && (ch == '0' || ch == '1');
    if (!num.single01) allBool = false;
    // The type only ever rises: 1 2.5 3 is real throughout, and one number with a letter makes the
    // whole vector complex.
    if (num.letter) type = 3;
    else if (type < 2 && !isIntegerPart(num.a)) type = 2;
    c.nums.push_back(num);
    c.end = i;
  }
  // Boolean is decided last, because it needs each number to be a lone 0 or 1; 0 1 2 stays
  // integer.
  c.type = allBool ? 0 : type;
  return c;
}

// Writes element k in the layout of the given type: 4 bytes, 8 bytes, or 16 bytes with the real
// part first. Type 0 is packed by ConvertNumbers and must not come here. Returns -1 when a value
// cannot be represented.
int convertOne(const Num& num, int type, void* dest, size_t k) {
  if (type == 1) {
    // Accumulated in 64 bits because 2147483648 must exist as a positive value before it is
    // negated.
    int64_t v = 0;
    for (char ch : num.a.intd) v = v * 10 + (ch - '0');
    int32_t iv = int32_t(num.a.neg ? -v : v);
    memcpy(static_cast<uint8_t*>(dest) + 4 * k, &iv, 4);
    return 0;
  }
  double x;
  if (partToReal(num.a, &x)) return -1;
  if (type == 2) {
    memcpy(static_cast<uint8_t*>(dest) + 8 * k, &x, 8);
    return 0;
  }
  double re = x, im = 0;
  if (num.letter) {
    double y;
    if (partToReal(num.b, &y)) return -1;
    if (num.letter == 'J') {
      im = y;
    } else if (num.letter == 'D') {
      // Larger angles in degrees are refused, which the caller sees as a conversion failure.
      if (std::fabs(y) > 7.2E16) return -1;
      // The angle is reduced to 0 up to 360 first, so ¯90 becomes 270 and reaches the exact cases
      // below.
      double a = std::fmod(y, 360.0);
      if (a < 0) a += 360.0;
      // Quarter turns are set exactly: 2D90 gives real part 0 and imaginary part 2, where the
      // cosine of a rounded π/2 would leave a tiny nonzero real part.
      if (a == 0) re = x, im = 0;
      else if (a == 90) re = 0, im = x;
      else if (a == 180) re = -x, im = 0;
      else if (a == 270) re = 0, im = -x;
      else {
        double r = a * (M_PI / 180);
        re = x * std::cos(r);
        im = x * std::sin(r);
      }
    } else {
      re = x * std::cos(y);
      im = x * std::sin(y);
    }
    if (!std::isfinite(re) || !std::isfinite(im)) return -1;
  }
  double z[2] = {re, im};
  memcpy(static_cast<uint8_t*>(dest) + 16 * k, z, 16);
  return 0;
}

// ---- the token string -----------------------------------------------------------------------

struct Writer {
  // The token string grows in ordinary memory, not in the workspace, so allocating constants
  // during the scan cannot move it.
  std::vector<uint8_t> b;
  void word(uint16_t w) {
    b.push_back(uint8_t(w));
    b.push_back(uint8_t(w >> 8));
  }
  // Eight bytes: the lead word, the 32-bit value with its low byte first, and the lead word again,
  // so the token shows its kind from either end.
  void wide(uint16_t lead, int32_t v) {
    word(lead);
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(uint32_t(v) >> (8 * k)));
    word(lead);
  }
};

// Builds a character vector and then changes its type to the error type given, so the offending
// text travels with the error. Returns the reference index that goes into the token.
int32_t charObject(PMR* pm, const uint8_t* c1, int32_t n, uint8_t type) {
  uint8_t* o = AllocArray(pm, n, 1, XC);
  memcpy(Blk(o)->data(), c1, size_t(n));
  Blk(o)->type = type;
  return Owner(o);
}

bool hasCode(uint32_t c) {
  uint8_t b;
  return C4ToC1Strict(c, &b);
}

}  // namespace

int CharClass(uint8_t c) {
  tables();
  return gClass[c];
}

uint8_t NameCharFlags(uint8_t c) {
  tables();
  return gFlags[c];
}

int ClassifyNumbers(int32_t count, const uint8_t* text, int* type, int32_t* end) {
  // Returns the count of numbers, or minus the end offset when the text is invalid. Text without a
  // number gives 0, since end is then 0 as well. The type is stored only on success.
  Classified c = classify(text, count);
  *end = c.end;
  if (c.invalid || c.nums.empty()) return -c.end;
  *type = c.type;
  return int(c.nums.size());
}

// Parses the text again, so the text and type should be those ClassifyNumbers worked with. The
// destination needs one bit, 4, 8 or 16 bytes per number. Returns -2 for an unknown type and -1
// for invalid or overflowing text.
int ConvertNumbers(void* dest, int type, int32_t count, const uint8_t* text) {
  if (type < 0 || type > 3) return -2;
  Classified c = classify(text, count);
  if (c.invalid) return -1;
  if (type == 0) {
    uint8_t* d = static_cast<uint8_t*>(dest);
    // Booleans are packed eight to a byte with the first in the high bit: 1 0 1 becomes 0xA0. The
    // bytes are cleared first because only ones are stored.
    memset(d, 0, (c.nums.size() + 7) / 8);
    for (size_t k = 0; k < c.nums.size(); ++k)
      if (c.nums[k].a.intd == "1") d[k / 8] |= uint8_t(0x80 >> (k % 8));
    return 0;
  }
  // Stops at the first failure with earlier elements already written, so after -1 the contents of
  // the destination are not to be used.
  for (size_t k = 0; k < c.nums.size(); ++k)
    if (convertOne(c.nums[k], type, dest, k)) return -1;
  return 0;
}

// Reads one real number from the start of the text. Returns 0 on success, -1 on overflow, -2 when
// there is no valid number, and -3 when a J, D or R follows, which tells ScanNumber to scan both
// parts by hand.
int TextToReal(const uint8_t* text, int32_t* count, double* result) {
  tables();
  int32_t n = *count, i = 0;
  if (n > 0 && text[0] == kQuad) return -2;
  Num num;
  if (!parsePart(text, n, i, num.a)) return -2;
  if (i < n && (gFlags[text[i]] & NF_JDR)) {
    *result = 0;
    return -3;
  }
  if (i < n && (text[i] == '.' || text[i] == 'E' || text[i] == 'e' || text[i] == kMinusCode)) return -2;
  if (partToReal(num.a, result)) return -1;
  // The count goes in as the text length and comes out as the characters used: for 12 5 it changes
  // from 4 to 2. It changes only on success.
  if (i < n) *count = i;
  return 0;
}

// ---- the transfer-form number scanner ----------------------------------------------------

namespace {

// Reads one part by hand (steps 3 and 4); false when the scan must return.
bool scanPart(PMR* pm, const uint8_t*& p, const uint8_t* end) {
  // The state lives in pm->tfnum, and the caller must have zeroed value, scale and exponent.
  // Digits are gathered as if there were no point, with numscale counting those after it: 12.34
  // gives 1234 and scale 2.
  uint8_t& st = pm->tfnum->numstatus;
  double& v = pm->tfnum->numvalue;
  if (p < end && *p == kMinusCode) {
    st |= SN_SIGN;
    ++p;
  }
  bool point = false;
  while (p < end && ((gFlags[*p] & NF_DIGIT) || *p == '.')) {
    if (*p == '.') {
      if (point) {
        st |= SN_INVALID;
        return false;
      }
      point = true;
      ++p;
      continue;
    }
    int d = *p - '0';
    st |= SN_DIGITS;
    // Tests before multiplying, so the value cannot pass the largest double. A digit that no
    // longer fits is dropped; before the point the scale is lowered to make up for its place,
    // after it the digit is simply lost.
    if (v <= (1.7976931348623157E308 - d) * 0.1) {
      v = v * 10 + d;
      if (point) ++pm->tfnum->numscale;
    } else if (!point) {
      --pm->tfnum->numscale;
    }
    ++p;
  }
  if (!(st & SN_DIGITS)) {
    st |= SN_INVALID;
    return false;
  }
  if (st & SN_SIGN) v = -v;
  if (p < end && *p == 'E') {
    // The sign and digit bits are used again for the exponent, so the sign of the value has to be
    // applied before this.
    st &= uint8_t(~(SN_SIGN | SN_DIGITS));
    ++p;
    if (p >= end) {
      st |= SN_INVALID;
      return false;
    }
    if (*p == kMinusCode) {
      st |= SN_SIGN;
      ++p;
    }
    pm->tfnum->numexpseen = 1;
    while (p < end && (gFlags[*p] & NF_DIGIT)) {
      st |= SN_DIGITS;
      pm->tfnum->numexp = pm->tfnum->numexp * 10 + (*p - '0');
      ++p;
      if (pm->tfnum->numexp >= 400 && v != 0) {
        st |= SN_OVERFLOW;
        return false;
      }
    }
    if (!(st & SN_DIGITS)) {
      st |= SN_INVALID;
      return false;
    }
    if (st & SN_SIGN) pm->tfnum->numexp = -pm->tfnum->numexp;
  }
  // Only the first part sets the kind; in the second it is already nonzero, so another letter is
  // left unread. The letter itself is not consumed here: ScanNumber steps over it.
  if (!pm->tfnum->numkind && p < end && (gFlags[*p] & NF_JDR)) pm->tfnum->numkind = *p == 'J' ? 9 : *p == 'D' ? 10 : 12;
  if (v != 0) {
    // The net power is the exponent less the scale. For 12.34E1 that is 1 - 2 = -1, so 1234 is
    // multiplied once by 0.1 to give 123.4. Values that become too small are set to zero.
    for (int32_t k = pm->tfnum->numexp - pm->tfnum->numscale; k < 0; ++k) {
      v *= 0.1;
      if (std::fabs(v) < 2.2250738585072014E-307) {
        v = 0;
        break;
      }
    }
    for (int32_t k = pm->tfnum->numexp - pm->tfnum->numscale; k > 0; --k) {
      // Checked before each multiplication by ten, so overflow is reported without producing an
      // infinity.
      if (std::fabs(v) > 1.7976931348623158E307) {
        st |= SN_OVERFLOW;
        return false;
      }
      v *= 10;
    }
  }
  return true;
}

}  // namespace

uint8_t ScanNumber(PMR* pm) {
  tables();
  uint8_t& st = pm->tfnum->numstatus;
  // The type bits survive from the previous call, so scanning a vector number by number builds up
  // its type. The caller has to clear them before a new vector.
  st &= SN_INTEGER | SN_REAL | SN_COMPLEX;
  pm->tfnum->numscale = pm->tfnum->numexp = 0;
  pm->tfnum->numvalue = pm->tfnum->numvalue2 = 0;
  pm->tfnum->numexpseen = pm->tfnum->numkind = 0;
  const uint8_t* p = pm->sess->curline;
  const uint8_t* end = p + std::max(pm->sess->curlinelen, 0);
  // Each way out goes through here, so the current line moves past what was consumed even after an
  // error, and pointer and length stay in step.
  auto finish = [&] {
    pm->sess->curlinelen -= int32_t(p - pm->sess->curline);
    pm->sess->curline = const_cast<uint8_t*>(p);
    return uint8_t(st & ~SN_POINT);
  };
  while (p < end && *p == ' ') ++p;
  if (p >= end || !((gFlags[*p] & NF_DIGIT) || *p == kMinusCode || *p == '.')) {
    st |= SN_INVALID;
    return finish();
  }
  int32_t n = int32_t(end - p);
  double v;
  int rc = TextToReal(p, &n, &v);
  if (rc == -1) {
    st |= SN_OVERFLOW;
    return finish();
  }
  if (rc == -2) {
    st |= SN_INVALID;
    return finish();
  }
  if (rc == 0) {
    p += n;
    pm->tfnum->numvalue = v;
  } else {
    // Reached only for a result of -3, a number followed by J, D or R; plain reals use the
    // correctly rounded value from TextToReal.
    if (!scanPart(pm, p, end)) return finish();
    if (pm->tfnum->numkind) {
      // scanPart always works in numvalue, so the first part is parked in numvalue2 while the
      // second is scanned from a zeroed state.
      pm->tfnum->numvalue2 = pm->tfnum->numvalue;
      pm->tfnum->numscale = pm->tfnum->numexp = 0;
      pm->tfnum->numvalue = 0;
      pm->tfnum->numexpseen = 0;
      pm->tfnum->numkind = pm->tfnum->numkind == 9 ? 1 : pm->tfnum->numkind == 10 ? 2 : 4;
      // Drops the sign and digit bits of the first part; otherwise the second would inherit its
      // minus or count as having digits.
      st = SN_COMPLEX | (st & (SN_INTEGER | SN_REAL));
      ++p;
      if (p >= end) {
        st |= SN_INVALID;
        return finish();
      }
      if (!scanPart(pm, p, end)) return finish();
      double a = pm->tfnum->numvalue2, b = pm->tfnum->numvalue;
      // For J the parts are real and imaginary and only change places. For D and R they are
      // magnitude and angle, with degrees converted to radians first.
      if (pm->tfnum->numkind == 1) {
        pm->tfnum->numvalue = a;
        pm->tfnum->numvalue2 = b;
      } else {
        double angle = pm->tfnum->numkind == 2 ? b * 0.017453292519943295 : b;
        pm->tfnum->numvalue = a * std::cos(angle);
        pm->tfnum->numvalue2 = a * std::sin(angle);
      }
      return finish();
    }
  }
  // Once an earlier number has made the vector real or complex, this value stays a double even if
  // it is whole.
  if (!(st & (SN_COMPLEX | SN_REAL))) {
    double x = pm->tfnum->numvalue;
    if (x < -2147483648.0 || x > 2147483647.0 || x != std::floor(x)) {
      st |= SN_REAL;
    } else {
      int32_t i = int32_t(x);
      // The integer overwrites the first four bytes of numvalue, so a reader must look at the
      // status before choosing how to read it. 0 and 1 set no bit, which leaves a vector of only
      // those marked as neither integer nor real.
      memcpy(&pm->tfnum->numvalue, &i, 4);
      if (i != 0 && i != 1) st |= SN_INTEGER;
    }
  }
  return finish();
}

// ---- names ----------------------------------------------------------------------------------

int ScanName(ScanState& s, PMR* pm, int, int labels, int) {
  // Returns 15 at the end of the text, 0 when no name starts here, 5 for a bare quad and 2 for a
  // name, whose symbol table offset goes to scanword. The high byte adds 1 for a label, 2 for T∆
  // and 3 for S∆. Other values from RecognizeSystemName pass through unchanged.
  tables();
  while (s.pos < s.len && s.c1[s.pos] == ' ') ++s.pos;
  if (s.pos >= s.len) return 15;
  if (gClass[s.c1[s.pos]] != 2) return 0;
  int32_t start = s.pos;
  const uint8_t* t = s.c1;
  if (t[start] == kQuad) {
    int32_t i = start + 1;
    if (i >= s.len || t[i] == kQuad || gClass[t[i]] != 2) {
      s.pos = i;
      pm->scan->scanword = 0;
      return 5;
    }
    while (i < s.len && (gFlags[t[i]] & NF_NAME)) ++i;
    s.pos = i;
    // Only 255 characters count as the name, but the position has already moved past all of it, so
    // the rest is not scanned as another token.
    int len = std::min<int32_t>(i - start, 255);
    int kind = RecognizeSystemName(pm, t + start, len, 0);
    if (kind == 5) return 5;
    if (kind == 2) return 2;
    if (kind != 0) return kind;  // system function: code x 256
    // ScanToken is given no length, so scanlen has to be set before the call.
    pm->scan->scanlen = len;
    int32_t off = ScanToken(pm, t + start);
    uint8_t* e = pm->heap.AST + off;
    if (EntryValue(e) == 0) EntryClass(e) = NC_RSVD_NAME;
    pm->scan->scanword = off;
    return 2;
  }
  int32_t i = start + 1;
  while (i < s.len && (gFlags[t[i]] & NF_NAME)) ++i;
  s.pos = i;
  int32_t n = i - start;
  int len = std::min<int32_t>(n, 255);
  int hi = 0;
  const uint8_t* name = t + start;
  // The prefix is removed and the rest entered as the name: S∆FOO enters FOO and returns 0x302,
  // T∆FOO returns 0x202.
  if (n >= 3 && t[start + 1] == kDelta && gClass[t[start + 2]] == 2 && (t[start] == 'S' || t[start] == 'T')) {
    hi = t[start] == 'T' ? 2 : 3;
    name += 2;
    len = std::min<int32_t>(n - 2, 255);
  } else if (labels) {
    // Blanks may stand between a label and its colon. The colon is consumed with the label;
    // without one, the position stays right after the name.
    int32_t j = i;
    while (j < s.len && t[j] == ' ') ++j;
    if (j < s.len && t[j] == ':') {
      hi = 1;
      s.pos = j + 1;
    }
  }
  pm->scan->scanlen = len;
  int32_t off = ScanToken(pm, name);
  pm->scan->scanword = off;
  return 2 + 256 * hi;
}

// Scans from the session's current line and moves it past the name. The length counts characters,
// also when each takes four bytes.
int ScanNameAt(PMR* pm, int four) {
  tables();
  if (!pm->sess->curline || pm->sess->curlinelen <= 0) return 15;
  std::vector<uint8_t> c1;
  int32_t n = pm->sess->curlinelen;
  if (four) {
    const uint32_t* p = reinterpret_cast<const uint32_t*>(pm->sess->curline);
    for (int32_t k = 0; k < n; ++k) {
      uint8_t b;
      c1.push_back(C4ToC1Strict(p[k], &b) ? b : 0);
    }
  } else {
    c1.assign(pm->sess->curline, pm->sess->curline + n);
  }
  ScanState s{c1.data(), nullptr, n, 0};
  while (s.pos < n && c1[size_t(s.pos)] == ' ') ++s.pos;
  int kind;
  // Has to come before ScanName, which would return 0 for this character. Both input symbols give
  // kind 5; scanword tells them apart, 1 here and 0 for the quad.
  if (s.pos < n && c1[size_t(s.pos)] == quoteQuadCode()) {
    ++s.pos;
    pm->scan->scanword = 1;
    kind = 5;
  } else {
    int32_t at = s.pos;
    const uint8_t* t = c1.data();
    // Stop and trace controls only need a third character that cannot start a number.
    if (at + 2 < n && (t[at] == 'S' || t[at] == 'T') && t[at + 1] == kDelta && t[at + 2] >= '0' &&
        !(gFlags[t[at + 2]] & NF_DIGIT) && t[at + 2] != '_' && t[at + 2] != kMinusCode &&
        (gFlags[t[at + 2]] & NF_NAME)) {
      int32_t i = at + 2;
      while (i < n && (gFlags[t[i]] & NF_NAME)) ++i;
      pm->scan->scanlen = std::min<int32_t>(i - at - 2, 255);
      pm->scan->scanword = ScanToken(pm, t + at + 2);
      s.pos = i;
      kind = t[at] == 'T' ? 0x202 : 0x302;
    } else {
      kind = ScanName(s, pm, 0, 0, four);
    }
  }
  // The pointer moves by bytes and the length by characters, hence the factor on the first line
  // only.
  pm->sess->curline += (four ? 4 : 1) * s.pos;
  pm->sess->curlinelen -= s.pos;
  return kind;
}

int ScanNameIn(PMR* pm, uint8_t* text, int32_t n, int32_t* left) {
  // The destructor puts the session's line back on any exit, an exception included. It runs after
  // the remaining length has been stored in left, so the caller gets the count for its own text.
  struct Restore {
    SessionState* sess;
    uint8_t* line;
    int32_t len;
    ~Restore() {
      sess->curline = line;
      sess->curlinelen = len;
    }
  } back{pm->sess, pm->sess->curline, pm->sess->curlinelen};
  pm->sess->curline = text;
  pm->sess->curlinelen = n;
  int kind = ScanNameAt(pm, 0);
  *left = pm->sess->curlinelen;
  return kind;
}

// ---- Tokenize -------------------------------------------------------------------------------

int32_t Tokenize(PMR* pm, int32_t count, const void* text, int32_t srcri, int four) {
  tables();
  if (count < 0) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  // The text is copied aside: allocations below may move a source that lies in the workspace.
  // A short text (⍎ of a small expression, most lines) is copied to the stack.
  constexpr int32_t kShort = 128;
  uint32_t rawShort[kShort];
  uint8_t c1Short[kShort];
  std::vector<uint32_t> rawLong;
  std::vector<uint8_t> c1Long;
  if (count > kShort) {
    rawLong.resize(static_cast<size_t>(count));
    c1Long.resize(static_cast<size_t>(count));
  }
  uint32_t* raw = count > kShort ? rawLong.data() : rawShort;
  uint8_t* c1 = count > kShort ? c1Long.data() : c1Short;
  {
    const uint8_t* p = static_cast<const uint8_t*>(text);
    // With a source reference, text is not a pointer but a byte offset into that object, and the
    // object's type can switch to four-byte characters whatever the caller passed.
    if (srcri) {
      uint8_t* b = RiAddr(pm, srcri);
      if (Blk(b)->type == XCL) four = 1;
      p = b + reinterpret_cast<uintptr_t>(text);
    }
    for (int32_t k = 0; k < count; ++k) {
      if (four) memcpy(&raw[size_t(k)], p + 4 * k, 4);
      else raw[size_t(k)] = p[k];
    }
  }
  for (int32_t k = 0; k < count; ++k) {
    uint8_t b = 0;
    if (!four) b = uint8_t(raw[size_t(k)]);
    else if (!C4ToC1Strict(raw[size_t(k)], &b)) b = 0xF9;
    c1[size_t(k)] = b;
  }
  const uint8_t* t = c1;
  auto hasNoCode = [&](int32_t k) { return four && !hasCode(raw[size_t(k)]); };

  Writer w;
  // Room for the usual line at once (a name or number takes 8 bytes): no regrowth on the way.
  w.b.reserve(16 + 4 * static_cast<size_t>(count));
  // Byte offset of the current statement's TK_STMT word, which is filled in when the next ⋄ is
  // reached. The last statement's word keeps distance 0.
  size_t stmt = 0;
  w.word(TK_STMT);
  int32_t i = 0;
  auto syntaxObject = [&](int32_t from, int32_t to) { w.wide(0x0D04, charObject(pm, t + from, to - from, XSE)); };
  auto nextNonBlank = [&](int32_t j) {
    while (j < count && t[j] == ' ') ++j;
    return j;
  };
  // ⎕ and ⍞ are enclosed in parentheses so that input happens exactly where they stand.
  auto quadToken = [&](uint16_t word, int32_t after) {
    int32_t j = nextNonBlank(after);
    bool followedByArrow = j < count && t[j] == kArrow;
    // Nothing but the statement word has been written and nothing but the end or a ⋄ follows. So ⎕
    // alone and ⎕←5 give a bare word, while 3+⎕ gets the parentheses.
    bool alone = w.b.size() == stmt + 2 && (j >= count || CharClass(t[j]) == 17);
    if (followedByArrow || alone) {
      w.word(word);
    } else {
      w.word(0x0C00 | TK_LPAREN);
      w.word(word);
      w.word(0x0D00 | TK_RPAREN);
    }
  };
  while (i < count) {
    if (t[i] == ' ') {
      ++i;
      continue;
    }
    if (hasNoCode(i)) {
      // Outside strings and comments every character must have a one-byte code.
      return 0;
    }
    uint8_t ch = t[i];
    int cls = gClass[ch];
    switch (cls) {
      case 0:
      case 1:
      case 8:
      case 9:
        w.word(uint16_t(ch << 8));
        ++i;
        break;
      case 7:
        w.word(uint16_t(ch << 8 | TK_OPERATOR));
        ++i;
        break;
      case 10:
        w.word(uint16_t(ch << 8 | TK_LBRACKET));
        ++i;
        break;
      case 11:
        w.word(uint16_t(ch << 8 | TK_RBRACKET));
        ++i;
        break;
      case 12:
        w.word(uint16_t(ch << 8 | TK_LPAREN));
        ++i;
        break;
      case 13:
        w.word(uint16_t(ch << 8 | TK_RPAREN));
        ++i;
        break;
      case 14:
        w.word(uint16_t(ch << 8 | TK_SEMI));
        ++i;
        break;
      case 17: {
        // The distance covers the whole statement, its own word included: a statement holding just
        // the token for 5 has 2 + 2 = 4 bytes and stores 4 above the low four bits.
        size_t dist = w.b.size() - stmt;
        // The distance field has twelve bits.
        if (dist > 4095) SignalError(pm, MSG_SYSTEM_LIMIT, 9);
        uint16_t v = uint16_t(dist << 4 | TK_STMT);
        w.b[stmt] = uint8_t(v);
        w.b[stmt + 1] = uint8_t(v >> 8);
        stmt = w.b.size();
        w.word(TK_STMT);
        ++i;
        break;
      }
      case 2: {
        ScanState s{t, nullptr, count, i};
        // Labels are recognised only while the output holds nothing but the first statement word,
        // so a name and colon after a ⋄ do not form a label.
        int kind = ScanName(s, pm, 0, w.b.size() == 2, four);
        if (kind == 0) {
          syntaxObject(i, i + 1);
          s.pos = i + 1;
        } else if (kind == 5) {
          int32_t j = nextNonBlank(s.pos);
          if (j < count && t[j] == ':') syntaxObject(i, s.pos);
          else quadToken(TK_QUAD, s.pos);
        } else if ((kind & 15) == 0) {
          w.word(uint16_t(kind));
        } else {
          w.wide(uint16_t(kind), pm->scan->scanword);
        }
        i = s.pos;
        break;
      }
      case 16: {
        int32_t j = nextNonBlank(i + 1);
        if (j < count && t[j] == ':') syntaxObject(i, i + 1);
        else quadToken(0x105, i + 1);
        ++i;
        break;
      }
      case 6:
        // A point without a digit after it is the operator, as in +.×; otherwise it starts a
        // number such as .5 and falls into the next case.
        if (!(i + 1 < count && (gFlags[t[i + 1]] & NF_DIGIT))) {
          w.word(uint16_t(ch << 8 | TK_OPERATOR));
          ++i;
          break;
        }
        [[fallthrough]];
      case 3: {
        Classified c = classify(t + i, count - i);
        int32_t end = i + c.end;
        if (c.invalid || c.nums.empty()) {
          // Guarantees at least one character of progress, without which the loop would not end.
          if (end <= i) end = i + 1;
          syntaxObject(i, end);
          i = end;
          break;
        }
        // A single whole number from 0 to 4095 fits in the twelve bits above the token kind and
        // needs no object. The limit of four digits is tested first, so v cannot overflow.
        if (c.nums.size() == 1 && c.type <= 1 && !c.nums[0].a.neg && c.nums[0].a.intd.size() <= 4) {
          int v = 0;
          for (char d : c.nums[0].a.intd) v = v * 10 + (d - '0');
          if (v <= 4095) {
            w.word(uint16_t(v << 4 | TK_SMALLINT));
            i = end;
            break;
          }
        }
        static const uint8_t types[4] = {XB, XI, XF, XMX};
        int64_t n = int64_t(c.nums.size());
        uint8_t* o = AllocArray(pm, n, n == 1 ? 0 : 1, types[c.type]);
        int32_t ri = Owner(o);
        int rc = ConvertNumbers(Blk(o)->data(), c.type, end - i, t + i);
        // Text with valid syntax but a value out of range, such as 1E999. The partly filled object
        // is released and a value error takes its place.
        if (rc) {
          RiDrop(pm, ri);
          // The text is kept, so that the error names what could not be converted.
          int32_t e = end;
          while (e > i && t[e - 1] == ' ') --e;
          w.wide(0x0C04, charObject(pm, t + i, e - i, XVE));
        } else {
          w.wide(n == 1 ? 4 : 0x104, ri);
        }
        i = end;
        break;
      }
      case 4: {
        std::vector<uint32_t> chars;
        int32_t j = i + 1;
        bool closed = false;
        bool wide = false;
        while (j < count) {
          // Two quotes in a row stand for one, so 'it''s' yields four characters.
          if (t[j] == '\'' && !hasNoCode(j)) {
            if (j + 1 < count && t[j + 1] == '\'' && !hasNoCode(j + 1)) {
              chars.push_back('\'');
              j += 2;
              continue;
            }
            closed = true;
            break;
          }
          // Strings may hold characters without a one-byte code; a single one makes the whole
          // string four bytes per character.
          if (hasNoCode(j)) wide = true;
          chars.push_back(four ? raw[size_t(j)] : t[j]);
          ++j;
        }
        // Without a closing quote the rest of the line, including any ⋄ or ⍝, becomes one syntax
        // error object and the scan ends.
        if (!closed) {
          int32_t e = count;
          syntaxObject(i, e);
          i = count;
          break;
        }
        int64_t n = int64_t(chars.size());
        // One character makes a scalar; any other length, zero included, makes a vector.
        uint8_t* o = AllocArray(pm, n, n == 1 ? 0 : 1, wide ? XCL : XC);
        uint8_t* d = Blk(o)->data();
        for (int64_t k = 0; k < n; ++k) {
          if (wide) memcpy(d + 4 * k, &chars[size_t(k)], 4);
          else if (four) C4ToC1Strict(chars[size_t(k)], d + k);
          else d[k] = uint8_t(chars[size_t(k)]);
        }
        w.wide(4, Owner(o));
        i = j + 1;
        break;
      }
      case 5: {
        int32_t from = i;
        // After other tokens, the blanks before the ⍝ are kept as part of the comment; at the
        // start of a statement they are dropped.
        if (w.b.size() != stmt + 2)
          while (from > 0 && t[from - 1] == ' ') --from;
        int32_t to = count;
        while (to > i && t[to - 1] == ' ') --to;
        bool wide = false;
        for (int32_t k = from; k < to; ++k)
          if (hasNoCode(k)) wide = true;
        // Keeps the length within its twelve bits: 1022 * 4 + 4 = 4092, or 4090 + 4 = 4094. Longer
        // comments are cut.
        int32_t maxc = wide ? 1022 : 4090;
        if (to - from > maxc) to = from + maxc;
        std::vector<uint8_t> txt;
        for (int32_t k = from; k < to; ++k) {
          if (wide) {
            uint32_t c = raw[size_t(k)];
            for (int q = 0; q < 4; ++q) txt.push_back(uint8_t(c >> (8 * q)));
          } else {
            txt.push_back(t[k]);
          }
        }
        // An odd length is padded so that the next word again starts at an even offset.
        if (txt.size() & 1) txt.push_back(' ');
        // The length covers the text and both copies of this word, so a comment can be skipped
        // from either end. Three one-byte characters are padded to four and give 8.
        uint16_t word = uint16_t((txt.size() + 4) << 4 | TK_COMMENT);
        w.word(word);
        w.b.insert(w.b.end(), txt.begin(), txt.end());
        w.word(word);
        i = count;
        break;
      }
      case 15: ++i; break;
      default:
        w.word(uint16_t(ch << 8));
        ++i;
        break;
    }
  }
  // This block is allocated last, when the tokens are complete, and they are copied in behind its
  // 14-byte header.
  uint8_t* b = GETSPACE(pm, 14 + int64_t(w.b.size()));
  Blk(b)->type = XCDS;
  Blk(b)->rank = 0;
  Blk(b)->nelm = int32_t(w.b.size()) - 2;
  memcpy(b + 14, w.b.data(), w.b.size());
  return Owner(b);
}

int32_t TokenizeCurrentLine(PMR* pm) {
  int32_t n = std::max(pm->sess->curlinelen, 0);
  std::vector<uint8_t> copy(pm->sess->curline ? pm->sess->curline : nullptr,
                            pm->sess->curline ? pm->sess->curline + n : nullptr);
  int32_t r = Tokenize(pm, n, copy.data(), 0, 0);
  // Tokenize returns 0 for a character without a code outside strings and comments. The error is
  // raised before the old line is dropped, so pm->an.lineri still refers to a whole token string.
  if (r == 0) SignalError(pm, MSG_DOMAIN, 0);
  if (pm->an.lineri > 0) RiDrop(pm, pm->an.lineri);
  pm->an.lineri = r;
  return r;
}

}  // namespace kalo
