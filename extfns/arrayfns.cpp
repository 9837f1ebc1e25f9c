// Array utilities: REPLACEX (several search/replacement pairs applied in turn to a text),
// RowFind (row indices of one character matrix in another through a hash table sized from a
// fixed list of primes, linear in the rows), CTN (numbers from C-notation text, read without
// the locale and refusing inf, nan and hexadecimal forms) and RoundAwayFromZero (half away from
// zero to a power of ten, ties detected within the comparison tolerance).
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <kalo/charcodes.h>

#include "extframe.h"

namespace extfns {

namespace {

// ---- REPLACEX -----------------------------------------------------------------------------

// A text in one of the two widths: one-byte codes or four-byte characters, one per element.
struct Text {
  // Tells which numbering c uses. The same character can have different numbers in the two widths,
  // so elements of two texts are comparable only when their widths agree.
  bool wide = false;
  std::vector<uint32_t> c;
};

// The caller must already have checked that o holds characters, since anything but T_CHAR4 is read
// as single bytes. It overwrites whatever t held before.
bool readText(Obj* o, Text& t) {
  size_t n = size_t(o->nelm);
  t.wide = o->type == T_CHAR4;
  t.c.assign(n, 0);
  if (t.wide) copyBytes(t.c.data(), o->data(), 4 * n);
  else
    for (size_t i = 0; i < n; ++i) t.c[i] = o->data()[i];
  return true;
}

void widen(Text& t) {
  if (t.wide) return;
  // The codes are copied to a byte array first, because C1toC4 takes packed bytes and writes its
  // four-byte output over t.c itself.
  std::vector<uint8_t> one(t.c.begin(), t.c.end());
  C1toC4(one.data(), t.c.data(), one.size());
  t.wide = true;
}

// Narrows when every character has a one-byte code; false (unchanged) otherwise.
bool narrow(Text& t) {
  if (!t.wide) return true;
  std::vector<uint8_t> one(t.c.size());
  // The conversion goes to a separate buffer, so a character without a one-byte code leaves t as
  // it was.
  if (C4toC1(t.c.data(), one.data(), one.size(), 1) != 0) return false;
  t.c.assign(one.begin(), one.end());
  t.wide = false;
  return true;
}

// One pass: every non-overlapping occurrence of s, from the left, replaced by r.
std::vector<uint32_t> replaceAll(const std::vector<uint32_t>& text, const std::vector<uint32_t>& s,
                                 const std::vector<uint32_t>& r) {
  std::vector<uint32_t> out;
  // This is only a first guess at the size. A replacement much longer than s can still make out
  // grow.
  out.reserve(r.size() > s.size() ? 2 * text.size() : text.size());
  size_t i = 0, n = text.size(), m = s.size();
  while (i < n) {
    // An empty s matches nowhere, and the length test keeps the comparison inside the text. The
    // scan goes on after the matched characters and never rereads out, so replacing "a" by "aa"
    // ends, and "aaa" with "aa" replaced by "b" gives "ba".
    if (m && i + m <= n && text[i] == s[0] && std::equal(s.begin(), s.end(), text.begin() + long(i))) {
      out.insert(out.end(), r.begin(), r.end());
      i += m;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// ---- CTN ----------------------------------------------------------------------------------

bool isBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One C-notation number at p (after blanks): the value and the end, or false. Only digits, a
// point, a sign and an exponent are read; whatever the locale, and never "inf", "nan" or "0x".
bool cNumber(const char* p, const char* end, double* value, const char** next) {
  while (p < end && isBlank(uint8_t(*p))) ++p;
  const char* start = p;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  const char* digits = p;
  while (p < end && *p >= '0' && *p <= '9') ++p;
  size_t whole = size_t(p - digits), frac = 0;
  if (p < end && *p == '.') {
    const char* f = ++p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    frac = size_t(p - f);
  }
  // At least one digit is needed on either side of the point: "5." and ".5" pass, while "." or a
  // lone sign fails.
  if (whole + frac == 0) return false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    // The exponent is scanned with its own pointer, and p moves only once a digit is found. In
    // "5e" the number therefore ends before the "e", which is left for the caller to reject.
    const char* e = p + 1;
    if (e < end && (*e == '+' || *e == '-')) ++e;
    if (e < end && *e >= '0' && *e <= '9') {
      while (e < end && *e >= '0' && *e <= '9') ++e;
      p = e;
    }
  }
  // std::from_chars accepts a minus sign but no leading plus, so the plus is stepped over.
  const char* from = *start == '+' ? start + 1 : start;
  auto res = std::from_chars(from, p, *value, std::chars_format::general);
  // The conversion must use exactly the characters scanned above. A value out of range for a
  // double, such as 1e999, counts as no number.
  if (res.ec != std::errc() || res.ptr != p || !std::isfinite(*value)) return false;
  *next = p;
  return true;
}

// The numbers of one row: false when the row is not all numbers.
bool rowNumbers(const uint8_t* row, size_t len, std::vector<double>& out) {
  out.clear();
  while (len > 0 && row[len - 1] == ' ') --len;
  const char* p = reinterpret_cast<const char*>(row);
  const char* end = p + len;
  double v;
  const char* next;
  // Stops at the first thing that is not a number. In "3 4x" it collects 3 and 4 and stops at the
  // "x", so the final test returns false. A blank row returns true with out empty, which the
  // caller has to tell apart.
  while (p < end && cNumber(p, end, &v, &next)) {
    out.push_back(v);
    p = next;
  }
  while (p < end && isBlank(uint8_t(*p))) ++p;
  return p == end;
}

// ---- RoundAwayFromZero --------------------------------------------------------------------

double roundhalf(double x) { return std::copysign(std::floor(std::fabs(x) + 0.5), x); }

// Rounds x to a multiple of ten to the power p, so p = 1 means tens and p = -2 hundredths. The
// scaled value h is rounded first, then corrected where the scaling pushed a tie just below one
// half.
double roundReal(double x, int64_t p, double ct) {
  double s = std::pow(10.0, double(-p)), u = std::pow(10.0, double(p)), half = u / 2;
  double h = x * s;
  double l = roundhalf(h);
  double r = l / s;
  double d = h - l;
  // For x = 1.005 and p = -2, h comes out just under 100.5, so l is 100 and r is 1. The remainder
  // d is close to 0.5 and x equals r + half within ct, so the result moves up one unit to 1.01.
  // The next test mirrors this for negative values.
  if (h > 0 && d > 0.49 && d < 0.51 && std::fabs(x - (r + half)) <= ct * std::max(std::fabs(x), std::fabs(r + half)))
    return r + u;
  if (h < 0 && d < -0.49 && d > -0.51 && std::fabs(x - (r - half)) <= ct * std::max(std::fabs(x), std::fabs(r - half)))
    return r - u;
  return r;
}

// Integers rounded in 64 bits: the result of 2147483647 to tens does not fit 32 bits.
int64_t roundInt(int64_t v, int64_t c) {
  // Working on the magnitude makes both signs round alike: with c = 10, 25 gives 30 and -25 gives
  // -30. The 64-bit type also lets the smallest 32-bit integer be negated.
  int64_t m = v < 0 ? -v : v;
  int64_t d = c * (m / c) + (m % c >= c / 2 ? c : 0);
  return v < 0 ? -d : d;
}

// Returns the index of a rounded array, or 0 on failure. Nested arrays are rebuilt item by item
// through recursion, while simple arrays that rounding cannot change are returned as another
// reference to the same array.
int32_t roundwalk(PiBlock* b, int32_t ri, int64_t p, double ct, int depth) {
  Obj* o = cbinfo(b, ri);
  if (!o) return 0;
  if (depth > 256) return fail(b, E_LIMIT, R_BADDATA), 0;
  int64_t n = o->nelm;
  int type = o->type, rank = o->rank;
  if (type == T_CHAR || type == T_CHAR4) return fail(b, E_DOMAIN), 0;
  if (n == 0 && type != T_NESTED) return cbaddref(b, ri);
  // The shape is copied out before any allocation, so o need not be read afterwards to fill in the
  // result's dims.
  std::vector<int32_t> dims(o->dims(), o->dims() + rank);
  if (type == T_NESTED) {
    // An empty nested array still carries one item, its prototype, which is rounded too so that
    // the result has one.
    int64_t items = n < 1 ? 1 : n;
    Obj* z;
    int32_t out = cballoc(b, n, rank, T_NESTED, &z);
    if (!out) return 0;
    copyBytes(z->dims(), dims.data(), 4 * size_t(rank));
    // Slots not yet filled must read as 0, because a failing item makes the code free out while it
    // is only partly built.
    memset(z->data(), 0, 4 * size_t(items));
    for (int64_t i = 0; i < items; ++i) {
      // Both o and z are looked up again on each turn, because the recursive call allocates and
      // pointers taken before it are not relied on.
      o = cbinfo(b, ri);
      int32_t item;
      copyBytes(&item, o->data() + 4 * i, 4);
      int32_t r = roundwalk(b, item, p, ct, depth + 1);
      if (!r) {
        cbfree(b, out);
        return 0;
      }
      z = cbinfo(b, out);
      copyBytes(z->data() + 4 * i, &r, 4);
    }
    return out;
  }
  // Complex numbers are accepted only if every imaginary part is exactly zero. The real parts
  // alone are then rounded and the result is T_REAL.
  if (type == T_CMPX) {
    for (int64_t i = 0; i < n; ++i) {
      double im;
      copyBytes(&im, o->data() + 16 * i + 8, 8);
      if (im != 0) return fail(b, E_DOMAIN), 0;
    }
  }
  if (type == T_REAL || type == T_CMPX) {
    std::vector<double> x(size_t(n), 0.0);
    for (int64_t i = 0; i < n; ++i) copyBytes(&x[size_t(i)], o->data() + (type == T_CMPX ? 16 : 8) * i, 8);
    Obj* z;
    int32_t out = cballoc(b, n, rank, T_REAL, &z);
    if (!out) return 0;
    copyBytes(z->dims(), dims.data(), 4 * size_t(rank));
    for (int64_t i = 0; i < n; ++i) {
      double v = roundReal(x[size_t(i)], p, ct);
      copyBytes(z->data() + 8 * i, &v, 8);
    }
    return out;
  }
  // Integers and booleans have no fraction, so rounding to units or finer leaves them unchanged.
  if (p <= 0) return cbaddref(b, ri);
  // Here everything becomes 0. A boolean is at most 1, below half of ten, and a 32-bit integer
  // stays below 5000000000, half of ten to the tenth. The bound on p also keeps c small in the
  // loop below.
  if (type == T_BOOL || p >= 10) {
    Obj* z;
    int32_t out = cballoc(b, n, rank, type == T_BOOL ? T_BOOL : T_INT, &z);
    if (!out) return 0;
    copyBytes(z->dims(), dims.data(), 4 * size_t(rank));
    memset(z->data(), 0, type == T_BOOL ? size_t((n + 7) / 8) : 4 * size_t(n));
    return out;
  }
  // Integers and progressions.
  int64_t c = 1;
  for (int64_t k = 0; k < p; ++k) c *= 10;
  std::vector<int64_t> v(size_t(n), 0);
  bool fits = true;
  int32_t start = 0, step = 0;
  // A progression stores only its start and step, from which the elements are computed: start 3
  // and step 2 give 11 at i = 4.
  if (type == T_APV) {
    copyBytes(&start, o->data(), 4);
    copyBytes(&step, o->data() + 4, 4);
  }
  for (int64_t i = 0; i < n; ++i) {
    int64_t x;
    if (type == T_APV) x = int64_t(start) + i * int64_t(step);
    else {
      int32_t e;
      copyBytes(&e, o->data() + 4 * i, 4);
      x = e;
    }
    v[size_t(i)] = roundInt(x, c);
    // One element outside 32 bits turns the whole result into T_REAL, so all values are computed
    // before the result is allocated.
    fits = fits && v[size_t(i)] >= INT32_MIN && v[size_t(i)] <= INT32_MAX;
  }
  Obj* z;
  int32_t out = cballoc(b, n, rank, fits ? T_INT : T_REAL, &z);
  if (!out) return 0;
  copyBytes(z->dims(), dims.data(), 4 * size_t(rank));
  for (int64_t i = 0; i < n; ++i) {
    if (fits) {
      int32_t e = int32_t(v[size_t(i)]);
      copyBytes(z->data() + 4 * i, &e, 4);
    } else {
      double e = double(v[size_t(i)]);
      copyBytes(z->data() + 8 * i, &e, 8);
    }
  }
  return out;
}

// The list must stay ascending, as RowFind takes the first entry that is large enough. The last
// one exceeds the largest 32-bit row count, so even the biggest table keeps free slots.
const int64_t kPrimes[] = {37,        47,        67,         97,         131,       181,       257,       367,
                           521,       727,       1031,       1451,       2053,      2897,      4099,      5801,
                           8209,      11587,     16411,      23173,      32771,     46349,     65537,     92681,
                           131101,    185363,    262147,     370759,     524309,    741457,    1048583,   1482919,
                           2097169,   2965847,   4194319,    5931641,    8388617,   11863289,  16777259,  23726569,
                           33554467,  47453149,  67108879,   94906297,   134217757, 189812533, 268435459, 379625083,
                           536870923, 759250133, 1073741827, 1518500279, 2147483659};

// The hash only picks the slot where probing starts; equality is decided by comparing bytes. The
// multiplication wraps modulo 2 to the 64th, and the final shift mixes high bits into the low
// ones.
uint64_t rowHash(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h ^ (h >> 29);
}

}  // namespace

EXTFN_EXPORT void REPLACEX(PiBlock* b) {
  if (!enter(b, true, true)) return;
  if (!b->left_ri) return void(fail(b, E_VALENCE));
  Obj* r = rightObj(b);
  if (!isChar(r)) return void(fail(b, E_DOMAIN));
  if (r->rank > 1) return void(fail(b, E_RANK));
  Obj* l = leftObj(b);
  if (!isChar(l) && l->type != T_NESTED) return void(fail(b, E_DOMAIN));
  if (l->rank > 1) return void(fail(b, E_RANK));
  // An even count is required because strings are taken two by two. An empty left argument has no
  // pairs and leaves the text as it is.
  if (l->nelm % 2) return void(fail(b, E_LENGTH));
  // The pairs, each string in its own width.
  std::vector<Text> strings(size_t(l->nelm));
  // In a simple left argument each character is a string of its own, so 'abcd' replaces a by b and
  // then c by d.
  if (isChar(l)) {
    for (size_t i = 0; i < strings.size(); ++i) {
      strings[i].wide = l->type == T_CHAR4;
      uint32_t c = 0;
      if (strings[i].wide) copyBytes(&c, l->data() + 4 * i, 4);
      else c = l->data()[i];
      strings[i].c.assign(1, c);
    }
  } else {
    for (size_t i = 0; i < strings.size(); ++i) {
      l = leftObj(b);
      int32_t item;
      copyBytes(&item, l->data() + 4 * i, 4);
      Obj* o = cbinfo(b, item);
      if (!o) return;
      if (!isChar(o)) return void(fail(b, E_DOMAIN));
      if (o->rank > 1) return void(fail(b, E_RANK));
      // Only search strings, at even positions, must not be empty. An empty replacement is allowed
      // and deletes the matches.
      if (i % 2 == 0 && o->nelm == 0) return void(fail(b, E_LENGTH));
      readText(o, strings[i]);
    }
  }
  Text text;
  readText(rightObj(b), text);
  // Each pair works on the output of the one before, so order matters: a to b followed by b to c
  // turns "a" into "c".
  for (size_t k = 0; k < strings.size(); k += 2) {
    Text s = strings[k], rep = strings[k + 1];
    if (text.wide) {
      widen(s);
      widen(rep);
    } else {
      if (!narrow(s)) continue;  // a search string beyond one byte cannot occur in one-byte text
      narrow(rep);
    }
    bool wideOut = text.wide || (rep.wide && !text.c.empty() && !s.c.empty());
    if (wideOut && !text.wide) widen(text);
    if (wideOut) widen(rep);
    text.c = replaceAll(text.c, s.c, rep.c);
  }
  Obj* z;
  int64_t n = int64_t(text.c.size());
  // The result is a vector even for a scalar text, and a text that is in four-byte form at the end
  // is not narrowed again.
  int32_t ri = cballoc(b, n, 1, text.wide ? T_CHAR4 : T_CHAR, &z);
  if (!ri) return;
  if (text.wide) copyBytes(z->data(), text.c.data(), 4 * size_t(n));
  else
    for (size_t i = 0; i < size_t(n); ++i) z->data()[i] = uint8_t(text.c[i]);
  setResult(b, ri);
}

EXTFN_EXPORT void RowFind(PiBlock* b) {
  if (!enter(b, true, true)) return;
  if (!b->left_ri) return void(fail(b, E_VALENCE));
  Obj* l = leftObj(b);
  Obj* r = rightObj(b);
  if (l->type != T_CHAR || r->type != T_CHAR) return void(fail(b, E_DOMAIN));
  if (l->rank != 2 || r->rank != 2) return void(fail(b, E_RANK));
  if (l->dims()[1] != r->dims()[1]) return void(fail(b, E_LENGTH));
  int64_t lrows = l->dims()[0], rrows = r->dims()[0];
  size_t cols = size_t(l->dims()[1]);
  int io = cbquadio(b);
  if (b->code) return;
  Obj* z;
  int32_t out = cballoc(b, rrows, 1, T_INT, &z);
  if (!out) return;
  // The table is at least about a ninth larger than the row count: 36 rows ask for 40 and get 47
  // slots. Some slot is therefore free, which is what ends the probing loops below for a row that
  // is not found.
  int64_t want = lrows * 10 / 9, e = kPrimes[std::size(kPrimes) - 1];
  for (int64_t p : kPrimes)
    if (p >= want) {
      e = p;
      break;
    }
  // Entries hold row numbers from 1 (0 = free), in 64 bits.
  std::vector<int64_t> table;
  try {
    // The table can be very large, so a failed allocation is caught here and reported after the
    // result array is released.
    table.assign(size_t(e), 0);
  } catch (const std::bad_alloc&) {
    cbfree(b, out);
    return void(fail(b, E_LIMIT, R_STORAGE));
  }
  // The pointers are fetched again because l and r were obtained before the result was allocated.
  l = leftObj(b);
  r = rightObj(b);
  z = cbinfo(b, out);
  const uint8_t* ld = l->data();
  const uint8_t* rd = r->data();
  for (int64_t i = 0; i < lrows; ++i) {
    const uint8_t* row = ld + size_t(i) * cols;
    size_t slot = size_t(rowHash(row, cols) % uint64_t(e));
    for (;;) {
      int64_t t = table[slot];
      if (t == 0) {
        table[slot] = i + 1;
        break;
      }
      if (memcmp(ld + size_t(t - 1) * cols, row, cols) == 0) break;  // the first of equal rows stays
      if (++slot == size_t(e)) slot = 0;
    }
  }
  for (int64_t i = 0; i < rrows; ++i) {
    const uint8_t* row = rd + size_t(i) * cols;
    size_t slot = size_t(rowHash(row, cols) % uint64_t(e));
    int64_t found = 0;
    for (;;) {
      int64_t t = table[slot];
      if (t == 0) break;
      if (memcmp(ld + size_t(t - 1) * cols, row, cols) == 0) {
        found = t;
        break;
      }
      if (++slot == size_t(e)) slot = 0;
    }
    // Entries count from 1, so the index origin is added and 1 taken off. A missing row gets one
    // more than the last valid index: with 5 rows and origin 1, that is 6.
    int32_t v = int32_t(found ? found + io - 1 : lrows + io);
    copyBytes(z->data() + 4 * i, &v, 4);
  }
  setResult(b, out);
}

EXTFN_EXPORT void CTN(PiBlock* b) {
  if (!enter(b, false, true)) return;
  Obj* r = rightObj(b);
  if (r->type != T_CHAR) return void(fail(b, E_DOMAIN));
  if (r->rank > 2) return void(fail(b, E_RANK));
  int64_t rows = r->rank == 2 ? r->dims()[0] : 1;
  size_t width = r->rank == 2 ? size_t(r->dims()[1]) : size_t(r->nelm);
  std::vector<uint8_t> text(r->data(), r->data() + r->nelm);
  std::vector<double> values, row;
  size_t j = 0;
  bool empty = rows == 0;
  for (int64_t i = 0; i < rows && !empty; ++i) {
    // Rows are judged in order and the first irregular one decides. A row that is not numeric, or
    // a blank first row, gives the empty result, while a later row with another count of numbers
    // is a length error.
    if (!rowNumbers(text.data() + size_t(i) * width, width, row)) {
      empty = true;
      break;
    }
    if (i == 0) {
      j = row.size();
      if (j == 0) empty = true;
    } else if (row.size() != j) {
      return void(fail(b, E_LENGTH));
    }
    values.insert(values.end(), row.begin(), row.end());
  }
  if (empty) {
    int32_t ri = cballoc(b, 0, 1, T_BOOL);
    if (ri) setResult(b, ri);
    return;
  }
  // A single number comes back as a scalar even from a matrix. Otherwise a matrix gives one row of
  // numbers per text row, and a vector gives a vector.
  int rank = values.size() == 1 ? 0 : r->rank == 2 ? 2 : 1;
  Obj* z;
  int32_t ri = cballoc(b, int64_t(values.size()), rank, T_REAL, &z);
  if (!ri) return;
  if (rank == 2) {
    z->dims()[0] = int32_t(rows);
    z->dims()[1] = int32_t(j);
  } else if (rank == 1) {
    z->dims()[0] = int32_t(values.size());
  }
  copyBytes(z->data(), values.data(), 8 * values.size());
  setResult(b, ri);
}

EXTFN_EXPORT void RoundAwayFromZero(PiBlock* b) {
  int state = b->code;
  b->code = 0;
  b->reason = 0;
  if (state != 0) return;
  b->result_ri = 0;
  b->result_address = nullptr;
  if (!b->right_ri) return void(fail(b, E_VALENCE));
  // Without a left argument the power is 0, which rounds to whole numbers.
  int64_t p = 0;
  if (b->left_ri) {
    Obj* l = leftObj(b);
    if (l->rank != 0) return void(fail(b, E_RANK));
    if (l->nelm != 1) return void(fail(b, E_LENGTH));
    int32_t v;
    if (l->type == T_INT) copyBytes(&v, l->data(), 4);
    else if (l->type == T_BOOL) v = (l->data()[0] & 0x80) ? 1 : 0;
    else {
      Held h(b);
      if (!h.add(cbget(b, b->left_ri, T_INT, &l))) return;
      copyBytes(&v, l->data(), 4);
    }
    p = v;
  }
  double ct = cbquadct(b);
  if (b->code) return;
  int32_t ri = roundwalk(b, b->right_ri, p, ct, 0);
  if (ri) setResult(b, ri);
}

}  // namespace extfns
