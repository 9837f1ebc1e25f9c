// Format by example: the numbers of R edited into copies of a picture.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../base/aplsignal.h"
#include "../base/numtext.h"
#include "../base/pmr.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/symtab.h"
#include "fmt.h"

namespace kalo {

namespace {

// Edits numbers into copies of a character picture. PictureFields cuts the picture once into
// fields, and scanPart records the digit positions, decimal point and control digits of each part.
// FormatByExample then copies the picture into a row buffer, and an Editor turns each number into
// digits and a sign, which place() writes over the copy. The Editor works on the shared state
// pm->num: NormalizeDecimal has to run first, then digitsOf, and only then may the exponent be
// read, because rounding in digitsOf can raise it.
constexpr int64_t kMaxPicture = 32768;

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// One part of a field: the whole fixed field, or the mantissa or exponent of an exponent field.
struct Part {
  int first = 0, last = -1;  // characters, inclusive
  std::vector<int> digits;   // digit positions in order
  int point = -1;
  // The first and last digit from 1 to 4 in the part, or 0 when it has none. A lone control digit
  // sets both, so it governs the decorations on both sides.
  int ctlFirst = 0, ctlLast = 0;
  int intCount() const {
    if (point < 0) return int(digits.size());
    return int(std::count_if(digits.begin(), digits.end(), [&](int p) { return p < point; }));
  }
};

struct Field {
  int first = 0, last = -1;
  bool numeric = false, expo = false;
  Part main, ex;
};

void scanPart(const uint8_t* pic, Part& p) {
  for (int i = p.first; i <= p.last; ++i) {
    uint8_t c = pic[i];
    if (isDigit(c)) {
      p.digits.push_back(i);
      if (c >= '1' && c <= '4') {
        if (!p.ctlFirst) p.ctlFirst = c - '0';
        p.ctlLast = c - '0';
      }
    } else if (c == '.' && p.point < 0 && i < p.last && isDigit(pic[i + 1])) {
      // Only a full stop with a digit right after it inside the part is the decimal point; others
      // stay plain text.
      p.point = i;
    }
  }
}

// Cuts the picture into fields: runs between blanks, a run also ending at the first non-digit
// after a 6; a 7 makes the field an exponent field whose mantissa ends at the first non-digit
// after it.
std::vector<Field> PictureFields(const uint8_t* pic, int n) {
  std::vector<Field> fields;
  int i = 0;
  while (i < n) {
    if (pic[i] == ' ') {
      ++i;
      continue;
    }
    Field f;
    f.first = i;
    bool six = false;
    int mantEnd = -1;
    bool seven = false;
    for (; i < n && pic[i] != ' '; ++i) {
      uint8_t c = pic[i];
      if (isDigit(c)) {
        f.numeric = true;
        if (c == '6') six = true;
        if (c == '7' && !f.expo) seven = true;
      } else {
        // In 5.57E55 the 7 is at index 3, so the E at index 4 ends the mantissa and the exponent
        // part runs from 5 to 6.
        if (seven && mantEnd < 0) {
          mantEnd = i;
          f.expo = true;
          seven = false;
        }
        // The non-digit still belongs to this field and the next one starts right after it: 56/55
        // gives 56/ and 55.
        if (six) {
          ++i;
          break;
        }
      }
    }
    f.last = i - 1;
    if (f.expo) {
      f.main.first = f.first;
      f.main.last = mantEnd;
      f.ex.first = mantEnd + 1;
      f.ex.last = f.last;
      scanPart(pic, f.main);
      scanPart(pic, f.ex);
      if (f.ex.digits.empty()) f.expo = false;
    }
    // Also reached when no digit follows the mantissa, as in 57E; the fresh Part drops what was
    // scanned for the mantissa alone.
    if (!f.expo) {
      f.main = Part{};
      f.main.first = f.first;
      f.main.last = f.last;
      scanPart(pic, f.main);
    }
    fields.push_back(std::move(f));
  }
  return fields;
}

// What each digit position ended up showing, kept so that the commas can be decided afterwards.
enum Mark : uint8_t { kBlank, kNumberDigit, kFill8, kFillZero };

struct Editor {
  PMR* pm;
  const uint8_t* pic;
  const uint8_t* fc;
  uint8_t* out;  // the row, indexed like the picture

  uint8_t fillChar(uint8_t kind, bool zero, Mark* m) const {
    switch (kind) {
      case '0': *m = kFillZero; return '0';
      case '8': *m = kFill8; return fc[2];
      case '9':
        if (zero) {
          *m = kBlank;
          return ' ';
        }
        *m = kFillZero;
        return '0';
      default: *m = kBlank; return ' ';
    }
  }

  // Places the number (digits, of which intDigits are integer digits) into the part.
  // sign: 0 zero, 1 positive, 255 negative.
  void place(const Part& p, const std::string& dg, int intDigits, int sign) {
    const bool zero = sign == 0;
    size_t nd = p.digits.size();
    std::vector<uint8_t> kind(nd);
    for (size_t k = 0; k < nd; ++k) kind[k] = pic[p.digits[k]];
    size_t ni = size_t(p.intCount());
    // Fill kinds spread toward the point.
    const char* order = zero ? "980" : "890";
    // A fill digit takes over the positions from itself to the point, and a later entry in order
    // overrides an earlier one, so 0 wins over both others. In 5055 the 0 covers the last three
    // positions, and 7 comes out as a blank and 007.
    for (const char* o = order; *o; ++o) {
      for (size_t k = 0; k < ni; ++k)
        if (pic[p.digits[k]] == uint8_t(*o)) {
          for (size_t j = k; j < ni; ++j) kind[j] = uint8_t(*o);
          break;
        }
      for (size_t k = nd; k-- > ni;)
        if (pic[p.digits[k]] == uint8_t(*o)) {
          for (size_t j = ni; j <= k; ++j) kind[j] = uint8_t(*o);
          break;
        }
    }
    std::vector<Mark> marks(nd, kBlank);
    for (size_t k = 0; k < ni; ++k) {
      size_t pos = ni - 1 - k;  // k-th integer position from the point
      int at = p.digits[pos];
      if (int(k) < intDigits) {
        int idx = intDigits - 1 - int(k);
        // Integer places beyond the digits generated are zeros: digits 12 with intDigits of 4 read
        // 1200.
        out[at] = idx < int(dg.size()) ? uint8_t(dg[size_t(idx)]) : '0';
        marks[pos] = kNumberDigit;
      } else {
        out[at] = fillChar(kind[pos], zero, &marks[pos]);
      }
    }
    for (size_t k = ni; k < nd; ++k) {
      int idx = intDigits + int(k - ni);
      int at = p.digits[k];
      if (!zero && idx < int(dg.size())) {
        out[at] = uint8_t(dg[size_t(idx)]);
        marks[k] = kNumberDigit;
      } else {
        out[at] = fillChar(kind[k], zero, &marks[k]);
      }
    }
    if (p.point >= 0) out[p.point] = fc[0];
    // Commas between digit positions.
    for (size_t k = 0; k + 1 < nd; ++k) {
      for (int at = p.digits[k] + 1; at < p.digits[k + 1]; ++at) {
        if (pic[at] != ',' || p.digits[k + 1] != at + 1 || p.digits[k] != at - 1) continue;
        Mark a = marks[k], b = marks[k + 1];
        bool digitA = a == kNumberDigit || a == kFillZero, digitB = b == kNumberDigit || b == kFillZero;
        // A comma shows only between two printed digits or zeros. Under 5,555 the number 12 leaves
        // the positions around the comma blank, so the comma goes blank too.
        if (digitA && digitB) out[at] = fc[1];
        else if (a == kFill8 || b == kFill8) out[at] = fc[2];
        else out[at] = ' ';
      }
    }
    // Decorations on the sides with a floating control.
    int firstD = p.digits.front(), lastD = p.digits.back();
    int leftEnd = p.point >= 0 ? std::min(firstD, p.point) : firstD;  // left decoration: [first, leftEnd)
    int rightStart = std::max(lastD, p.point) + 1;                    // right decoration: [rightStart, last]
    int lo = -1, hi = -1;
    for (int at = leftEnd; at < rightStart; ++at)
      if (out[at] != ' ') {
        if (lo < 0) lo = at;
        hi = at;
      }
    if (lo < 0) lo = hi = lastD;  // nothing written: the decorations close in on the last digit position
    auto shown = [&](int ctl) { return ctl == 3 || (ctl == 1 && sign == 255) || (ctl == 2 && sign != 255); };
    // Controls 1 to 3 make the decoration float: it is lifted out, its place blanked, and if shown
    // it is put back right against the number. Under (551), -7 gives two blanks and (7), while 7
    // loses both parentheses. With control 4, or none, the decoration stays where the picture has
    // it.
    if (p.ctlFirst >= 1 && p.ctlFirst <= 3 && leftEnd > p.first) {
      std::vector<uint8_t> text(out + p.first, out + leftEnd);
      memset(out + p.first, ' ', size_t(leftEnd - p.first));
      int at = lo - int(text.size());
      if (shown(p.ctlFirst))
        for (size_t k = 0; k < text.size(); ++k)
          if (at + int(k) >= p.first) out[at + int(k)] = text[k];
    }
    if (p.ctlLast >= 1 && p.ctlLast <= 3 && rightStart <= p.last) {
      std::vector<uint8_t> text(out + rightStart, out + p.last + 1);
      memset(out + rightStart, ' ', size_t(p.last + 1 - rightStart));
      int at = hi + 1;
      if (shown(p.ctlLast))
        for (size_t k = 0; k < text.size(); ++k)
          if (at + int(k) <= p.last) out[at + int(k)] = text[k];
    }
    // A point with a blank right after it is dropped, so zero under 5.55 leaves no stray point.
    if (p.point >= 0 && p.point + 1 < int(p.last + 1) && out[p.point + 1] == ' ') out[p.point] = ' ';
  }

  void overflow(int first, int lastDigit) {
    if (fc[3] == '0') SignalError(pm, MSG_DOMAIN, 0);
    memset(out + first, fc[3], size_t(lastDigit + 1 - first));
  }

  // Digits of |x| for `count` digit places after NormalizeDecimal; count may be 0.
  std::string digitsOf(int count) {
    NumTextState& st = *pm->num;
    char buf[kDigitsMax];
    if (count <= 0) {
      // With no digit places the number is below 1 and rounds to 0 or 1: 0.6 becomes the digit 1
      // with its exponent raised to 1, and 0.4 gives an empty string.
      if (st.mantissa * 10 >= 5) {
        ++st.exponent;
        return "1";
      }
      return "";
    }
    st.precision = uint8_t(std::min(count, 17));
    MantissaDigits(st, buf);
    std::string s(buf, st.digits);
    // An empty string tells the callers that the number shows as zero, so a negative number
    // rounded away loses its sign and cannot overflow.
    if (s.find_first_not_of('0') == std::string::npos) return "";
    return s;
  }

  // A negative number needs control 1 or 2 at either end of the part; without one the field is
  // overflowed rather than shown without a sign.
  static bool allowsNegative(const Part& p) {
    return p.ctlFirst == 1 || p.ctlFirst == 2 || p.ctlLast == 1 || p.ctlLast == 2;
  }

  void editFixed(const Field& f, double x) {
    NumTextState& st = *pm->num;
    double v = x;
    NormalizeDecimal(st, v);
    if (std::fabs(v) < 0.1) {  // shifted so that the exponent is 0
      // place() takes dg[intDigits] as the first decimal, so the exponent must not be negative;
      // the leading zeros are left in the mantissa instead.
      st.mantissa = std::fabs(v);
      st.exponent = 0;
    }
    const Part& p = f.main;
    int ni = p.intCount(), nf = int(p.digits.size()) - ni;
    int count = std::clamp(st.exponent + nf, 0, 127);
    std::string dg = digitsOf(count);
    int sign = dg.empty() ? 0 : x < 0 ? 255 : 1;
    int intDigits = dg.empty() ? 0 : st.exponent;
    if ((sign == 255 && !allowsNegative(p)) || intDigits > ni) return overflow(f.first, p.digits.back());
    place(p, dg, intDigits, sign);
  }

  void editExponent(const Field& f, double x) {
    NumTextState& st = *pm->num;
    double v = x;
    NormalizeDecimal(st, v);
    const Part& m = f.main;
    int ni = m.intCount();
    int count = std::min(int(m.digits.size()), 127);
    std::string dg = count ? digitsOf(count) : "";
    int sign = dg.empty() ? 0 : x < 0 ? 255 : 1;
    // The integer positions all take mantissa digits, so the exponent drops by their number. Under
    // 5.57E55, 1234 has an exponent of 4 and one integer position, leaving 3 and giving 1.23E 3.
    int exponent = dg.empty() ? 0 : st.exponent - ni;
    if (sign == 255 && !allowsNegative(m)) return overflow(f.first, f.ex.digits.back());
    // Integer positions all take digits of the mantissa.
    std::string padded = dg;
    if (!dg.empty() && int(padded.size()) < count) padded.append(size_t(count - int(padded.size())), '0');
    place(m, padded, dg.empty() ? 0 : ni, sign);
    char t[12];
    int len = FormatInteger(t, exponent < 0 ? -exponent : exponent);
    std::string ed(t, size_t(len));
    // A zero exponent is passed to place() as positive, so that a 9 in its part still fills with
    // zeros.
    int esign = exponent == 0 ? 0 : exponent < 0 ? 255 : 1;
    if ((esign == 255 && !allowsNegative(f.ex)) || len > f.ex.intCount()) return overflow(f.first, f.ex.digits.back());
    place(f.ex, ed, len, esign == 0 ? 1 : esign);
  }
};

}  // namespace

int32_t FormatByExample(PMR* pm, int32_t l, int32_t r) {
  const uint8_t* fcp = GetFormatControl(pm);
  uint8_t fc[6];
  memcpy(fc, fcp, 6);
  if (!IsNumericType(Blk(RiAddr(pm, r))->type)) SignalError(pm, MSG_DOMAIN, 0);
  MEntry* lh = Blk(RiAddr(pm, l));
  if (lh->nelm > kMaxPicture) SignalError(pm, MSG_SYSTEM_LIMIT, 9);
  std::vector<uint8_t> pic(lh->data(), lh->data() + lh->nelm);
  const int n = int(pic.size());
  std::vector<Field> fields = PictureFields(pic.data(), n);
  int numeric = int(std::count_if(fields.begin(), fields.end(), [](const Field& f) { return f.numeric; }));

  MEntry* rh = Blk(RiAddr(pm, r));
  const int rrank = rh->rank;
  const int64_t cols = rrank ? rh->dims()[rrank - 1] : 1;
  const int64_t rows = cols ? rh->nelm / cols : 0;
  // A picture needs one numeric field per column, or a single one, which is then repeated with the
  // whole picture for each column.
  if (numeric != 1 && numeric != cols) SignalError(pm, MSG_LENGTH, 0);
  const bool repeat = numeric == 1;
  const int64_t width = repeat ? int64_t(n) * cols : n;
  // The picture as copied: the blank substitute shows as a blank.
  std::vector<uint8_t> text = pic;
  // Fields are cut from pic, where the substitute is not a blank and so holds a field together;
  // only the copied text shows a blank. A blank, point, comma or digit is no substitute, as these
  // have their own meaning in a picture.
  uint8_t sub = fc[4];
  if (!(sub == ' ' || sub == '.' || sub == ',' || isDigit(sub)))
    for (uint8_t& c : text)
      if (c == sub) c = ' ';

  int32_t zri = FormatResult(pm, r, width);
  if (rows == 0 || width == 0) return zri;

  // The digit generators run at the precision each field needs; the instance's is kept.
  struct KeepPrecision {
    NumTextState& st;
    uint8_t saved;
    ~KeepPrecision() { st.precision = saved; }
  } keep{*pm->num, pm->num->precision};
  std::vector<uint8_t> row(static_cast<size_t>(n));
  for (int64_t i = 0; i < rows; ++i) {
    for (int64_t rep = 0; rep < (repeat ? cols : 1); ++rep) {
      memcpy(row.data(), text.data(), size_t(n));
      Editor ed{pm, pic.data(), fc, row.data()};
      int64_t col = repeat ? rep : 0;
      for (const Field& f : fields) {
        // Text fields stay as copied and use up no column of R.
        if (!f.numeric) continue;
        double x = NumericElement(pm, r, i * cols + col);
        if (f.expo) ed.editExponent(f, x);
        else ed.editFixed(f, x);
        ++col;
      }
      uint8_t* dst = Blk(RiAddr(pm, zri))->data() + i * width + (repeat ? rep * n : 0);
      memcpy(dst, row.data(), size_t(n));
    }
  }
  return zri;
}

}  // namespace kalo
