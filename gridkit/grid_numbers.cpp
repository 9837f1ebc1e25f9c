// Numbers as grid cell text: "%.*G" in the C locale (std::to_chars, whatever the process locale)
// with "+" dropped and "-" shown as the high minus, and the reading back of the APL number forms
// (high minus, E exponents, complex J, D degrees and R radians). Reading checks the whole syntax
// first, so a text that is not entirely a number never becomes one.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "kalo/charcodes.h"
#include "kalo/gridkit.h"

namespace kalo::grid {

namespace {

std::u16string apl(const char* s, size_t n) {
  std::u16string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (s[i] == '-') out += kHighMinus;
    else if (s[i] != '+') out += char16_t(s[i]);
  return out;
}

bool digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// One real of the syntax from i: [¯] digits [. digits] [E [¯] digits] or [¯] . digits ...
bool real(std::u16string_view t, size_t& i) {
  size_t n = t.size();
  if (i < n && t[i] == kHighMinus) ++i;
  bool any = false;
  while (i < n && digit(t[i])) ++i, any = true;
  if (i < n && t[i] == u'.') {
    ++i;
    while (i < n && digit(t[i])) ++i, any = true;
  }
  if (!any) return false;
  if (i < n && t[i] == u'E') {
    ++i;
    if (i < n && t[i] == kHighMinus) ++i;
    if (i >= n || !digit(t[i])) return false;
    while (i < n && digit(t[i])) ++i;
  }
  return true;
}

// Reads one real of the syntax (validated already) as a double; out of range gives infinity.
double readReal(std::u16string_view t) {
  std::string s;
  for (char16_t c : t) s += c == kHighMinus ? '-' : char(c);
  if (!s.empty() && s[0] == '.') s.insert(0, "0");
  if (s.size() > 1 && s[0] == '-' && s[1] == '.') s.insert(1, "0");
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Overflow to infinity; underflow to a signed zero.
    size_t e = s.find('E');
    bool tiny = e != std::string::npos && s.find('-', e) != std::string::npos;
    bool neg = s[0] == '-';
    v = tiny ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
  }
  return v;
}

}  // namespace

std::u16string formatReal(double v, int precision) {
  int sig = std::clamp(precision - 1, 0, 16);
  constexpr double kEdge = 1.797693134862315e308;
  if (sig == 16 && v >= kEdge) return u"1.7976931348623150E308";
  if (sig == 16 && v <= -kEdge) return std::u16string(1, kHighMinus) + u"1.7976931348623150E308";
  char buf[64];
  std::to_chars_result res{};
  if (std::isnan(v) || std::isinf(v)) {
    const char* s = std::isnan(v) ? "NAN" : v < 0 ? "-INF" : "INF";
    return apl(s, std::char_traits<char>::length(s));
  }
  res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, std::clamp(precision, 1, 17));
  for (char* p = buf; p < res.ptr; ++p)
    if (*p == 'e') *p = 'E';
  return apl(buf, size_t(res.ptr - buf));
}

std::u16string formatComplex(double re, double im, int precision) {
  std::u16string s = formatReal(re, precision);
  if (im != 0) s += u"J" + formatReal(im, precision);
  return s;
}

std::u16string formatInteger(int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return apl(buf, size_t(res.ptr - buf));
}

bool isCellNumber(std::u16string_view t) {
  size_t i = 0;
  while (i < t.size() && t[i] == u' ') ++i;
  if (i == t.size() || !real(t, i)) return false;
  if (i == t.size()) return true;
  if (t[i] != u'D' && t[i] != u'J' && t[i] != u'R') return false;
  ++i;
  return real(t, i) && i == t.size();
}

ParsedNumber parseCellNumber(std::u16string_view t) {
  ParsedNumber p;
  if (!isCellNumber(t)) return p;
  size_t i = 0;
  while (t[i] == u' ') ++i;
  t.remove_prefix(i);
  size_t letter = t.find_first_of(u"DJR");
  if (letter != std::u16string_view::npos) {
    double a = readReal(t.substr(0, letter)), b = readReal(t.substr(letter + 1));
    p.kind = 4;
    if (t[letter] == u'J') {
      p.r = a, p.im = b;
    } else if (t[letter] == u'D') {
      double deg = std::fmod(b, 360.0);
      if (deg < 0) deg += 360.0;
      if (deg == 0) p.r = a, p.im = 0;
      else if (deg == 90) p.r = 0, p.im = a;
      else if (deg == 180) p.r = -a, p.im = 0;
      else if (deg == 270) p.r = 0, p.im = -a;
      else p.r = a * std::cos(deg * 0.01745329251994329), p.im = a * std::sin(deg * 0.01745329251994329);
    } else {
      p.r = a * std::cos(b), p.im = a * std::sin(b);
    }
    return p;
  }
  double v = readReal(t);
  if (v >= -2147483648.0 && v <= 2147483647.0 && v == std::floor(v)) {
    p.kind = 2, p.i = int32_t(v);
  } else {
    p.kind = 3, p.r = v;
  }
  return p;
}

std::string narrowText(std::u16string_view t) {
  std::string out(t.size(), '\0');
  C2toC1(reinterpret_cast<const uint16_t*>(t.data()), reinterpret_cast<uint8_t*>(out.data()), t.size(), 0);
  return out;
}

std::u16string widenText(std::string_view t) {
  std::u16string out(t.size(), u'\0');
  C1toC2(reinterpret_cast<const uint8_t*>(t.data()), reinterpret_cast<uint16_t*>(out.data()), t.size());
  return out;
}

}  // namespace kalo::grid
