// Transfer text in and out, without the workspace. The writer walks a host-form CDR item; the
// reader is a recursive-descent parser of exactly the writer's grammar (shape ⍴ data, numbers,
// quoted characters, ⎕UCS/⎕AF codes, the progression form, ⊂ and parenthesised items) and builds
// a CDR item, which the workspace side checks again on the way in. Nothing is ever executed.
#include "tfform.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include <kalo/charcodes.h>

#include "../base/codepage.h"
#include "../heap/layout.h"

namespace kalo {

namespace {

// Values pass through two parallel paths. Going out, Item checks a header's bounds and writeValue
// recurses over it, handing pieces to a TfSink that TfRecordSink cuts into fixed columns. Coming
// in, TfFileReader gathers records into object texts, Parser turns a text into a tree of Nodes,
// and emit lays that tree out as one block of bytes with offsets between items. Parser and writer
// depend on each other's choices, such as when one element is a scalar or a progression stays
// compact, so a change to one form needs its counterpart changed too.
constexpr uint8_t kQuadCode = 0x90, kHigh = 0xFD;
// The most elements one text may ask for as progressions reshaped to another rank, which are read
// out in full.
constexpr int64_t kTfMaxRamp = int64_t(1) << 24;

// One-byte codes of the APL characters that the text form uses, converted from UTF-8 once, on the
// first call of codes().
struct Codes {
  uint8_t rho, enclose, iota, times, arrow;
};

// Characters that continue a name: letters, digits, _, ∆, ⍙ and the underlined letters.
bool nameChar(uint8_t b) {
  // The test runs on the Unicode value, so it doesn't depend on how the one-byte codes are
  // ordered. 0xAF, the high minus, passes as well; TfSplitAssignment has to exclude it for itself.
  uint32_t u = C1ToUnicode(b);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == 0x2206 ||
         u == 0x2359 || (u >= 0x24B6 && u <= 0x24CF) || u == 0xAF;
}

// Takes just the first byte of the conversion, so the argument must be a single character that has
// a one-byte code.
uint8_t codeOf(const char* utf8) { return uint8_t(Utf8ToC1(utf8)[0]); }

const Codes& codes() {
  static const Codes c{codeOf("⍴"), codeOf("⊂"), codeOf("⍳"), codeOf("×"), codeOf("←")};
  return c;
}

uint32_t rd32(const uint8_t* p) {
  // Copied rather than cast because offsets in a text or a nested item need not be aligned; the
  // value has the machine's byte order.
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

void wr32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

std::string intText(int64_t v) {
  char buf[24];
  // The digits are made from the magnitude and the APL high minus is put in front, so ¯5 comes out
  // as kHigh followed by 5. The smallest 64-bit integer could not be negated, but sums of 32-bit
  // operands stay well inside that.
  auto r = std::to_chars(buf, buf + sizeof buf, v < 0 ? -v : v);
  std::string s(buf, r.ptr);
  if (v < 0) s.insert(s.begin(), char(kHigh));
  return s;
}

// The header of a CDR item, checked against the bytes there are.
struct Item {
  // Start of this item and the bytes from there to the end of the block; offsets to nested items
  // count from here.
  const uint8_t* p = nullptr;
  size_t len = 0;
  int type = 0, rank = 0;
  int64_t n = 0;
  const uint8_t* dims = nullptr;
  const uint8_t* data = nullptr;

  // Must return true before anything else is used: the accessors rely on the bounds established
  // here and check nothing themselves.
  bool read(const uint8_t* q, size_t l) {
    p = q;
    len = l;
    if (l < 16) return false;
    n = int32_t(rd32(q + 8));
    type = q[12];
    rank = q[13];
    // The dimensions have to lie inside the buffer before data is derived from them.
    if (n < 0 || rank > 64 || 16 + 4 * size_t(rank) > l) return false;
    dims = q + 16;
    data = dims + 4 * rank;
    size_t need;
    switch (type) {
      // Bits are packed eight to a byte, so 9 elements need (9+7)/8 = 2 bytes.
      case XB: need = size_t((n + 7) / 8); break;
      case XI:
      case XCL: need = 4 * size_t(n); break;
      case XF: need = 8 * size_t(n); break;
      case XMX: need = 16 * size_t(n); break;
      case XC: need = size_t(n); break;
      // A progression holds a 4-byte start and a 4-byte step, however many elements it stands for.
      case XAPV: need = 8; break;
      // An empty nested array still has one offset, that of its prototype, hence at least one.
      case XPTR: need = 4 * size_t(std::max<int64_t>(n, 1)); break;
      // Refusing other types here lets numberText treat its default case as complex.
      default: return false;
    }
    return size_t(data - q) + need <= l;
  }
  int32_t dim(int k) const { return int32_t(rd32(dims + 4 * k)); }
  // The offset counts from the start of the enclosing item, as emit writes it. One below 16 would
  // point into the header, and the child gets just the bytes that remain, so its own checks stay
  // inside the block. The index must be below the greater of n and 1.
  bool sub(int64_t i, Item& out) const {
    uint32_t off = rd32(data + 4 * i);
    if (off < 16 || off >= len) return false;
    return out.read(p + off, len - off);
  }
};

std::string numberText(const Item& it, int64_t i) {
  switch (it.type) {
    // The first element is the top bit of its byte: element 0 is mask 0x80, element 9 is mask 0x40
    // of the second byte.
    case XB: return (it.data[i >> 3] >> (7 - (i & 7))) & 1 ? "1" : "0";
    case XI: return intText(int32_t(rd32(it.data + 4 * i)));
    // Worked out in 64 bits so that the product can't overflow: start 3 and step 2 give 3 + 4×2 =
    // 11 for i = 4.
    case XAPV: return intText(int64_t(int32_t(rd32(it.data))) + i * int64_t(int32_t(rd32(it.data + 4))));
    case XF: {
      double v;
      memcpy(&v, it.data + 8 * i, 8);
      return TfRealText(v);
    }
    default: {
      double z[2];
      memcpy(z, it.data + 16 * i, 16);
      return TfRealText(z[0]) + "J" + TfRealText(z[1]);
    }
  }
}

void numbers(const Item& it, TfSink& out) {
  for (int64_t i = 0; i < it.n; ++i) {
    std::string s = numberText(it, i);
    // The blank travels with the number before it, so a record break falls between numbers and not
    // inside one that fits a record.
    if (i + 1 < it.n) s.push_back(' ');
    out.Atom(s.data(), s.size());
  }
}

int writeValue(const Item& it, TfSink& out, int depth) {
  // The parser applies the same limit, so text written within it is not refused for its depth when
  // read back.
  if (depth > kTfMaxDepth) return TF_LIMIT;
  const Codes& c = codes();
  // The shape is left out where the data alone reads back with the right rank. A vector of one
  // needs it, since 5 alone reads as a scalar; so does an empty numeric vector, written 0⍴0. An
  // empty XC vector doesn't, because '' already reads as a vector of length 0.
  bool shape = it.rank >= 2 || (it.rank == 1 && (it.n == 1 || (it.n == 0 && it.type != XC)));
  if (shape) {
    for (int k = 0; k < it.rank; ++k) {
      std::string d = intText(it.dim(k));
      d.push_back(k + 1 < it.rank ? ' ' : char(c.rho));
      out.Atom(d.data(), d.size());
    }
  }
  // One typical element follows the shape, and Parser::reshape takes the type of the empty array
  // from it. Empty nested arrays go on to the XPTR case, which writes their prototype.
  if (it.n == 0 && it.type != XPTR) {
    out.Run(it.type == XC || it.type == XCL ? "''" : "0");
    return TF_OK;
  }
  switch (it.type) {
    case XC: {
      std::string s(1, '\'');
      for (int64_t i = 0; i < it.n; ++i) {
        s.push_back(char(it.data[i]));
        // A quote inside the text is doubled; quoted() folds the pair back into one.
        if (it.data[i] == '\'') s.push_back('\'');
      }
      s.push_back('\'');
      out.Run(s);
      return TF_OK;
    }
    case XCL: {
      out.Run(std::string(1, char(kQuadCode)) + "UCS ");
      for (int64_t i = 0; i < it.n; ++i) {
        std::string s = std::to_string(rd32(it.data + 4 * i));
        if (i + 1 < it.n) s.push_back(' ');
        out.Atom(s.data(), s.size());
      }
      return TF_OK;
    }
    case XAPV: {
      // Five elements or fewer are written out as plain numbers below; Parser::apv draws the line
      // at the same count.
      if (it.n <= 5) break;
      int32_t start = int32_t(rd32(it.data)), step = int32_t(rd32(it.data + 4));
      // ⎕IO-⍳n is 0 ¯1 ¯2 and so on under either index origin, so subtracting it counts upwards.
      // Start 3, step 2 and 6 elements give 3-2×⎕IO-⍳6, which is 3 5 7 9 11 13. A start of 0 is
      // dropped, leaving a text that begins with the minus.
      std::string s = start ? intText(start) : std::string();
      s.push_back('-');
      if (step != 1) s += intText(step) + char(c.times);
      s += std::string(1, char(kQuadCode)) + "IO-" + char(c.iota) + intText(it.n);
      out.Run(s);
      return TF_OK;
    }
    case XPTR: {
      // An empty array writes its prototype as if it were a single item; the shape written before
      // it tells that there are none.
      int64_t count = std::max<int64_t>(it.n, 1);
      for (int64_t i = 0; i < count; ++i) {
        Item s;
        if (!it.sub(i, s)) return TF_BAD;
        // A single item gets ⊂, because (x) alone would read back as x itself; two or more are set
        // side by side in parentheses.
        if (it.n < 2) {
          out.Run(std::string(1, char(c.enclose)));
        } else {
          out.Run("(");
        }
        int rc = writeValue(s, out, depth + 1);
        if (rc) return rc;
        if (it.n >= 2) out.Run(")");
      }
      return TF_OK;
    }
    default: break;
  }
  // Reached by the boolean, integer, real and complex types and by short progressions.
  numbers(it, out);
  return TF_OK;
}

// ---- the reader ---------------------------------------------------------------------------

struct Node {
  // The defaults describe a scalar's shape with no elements yet, so whoever fills a node must set
  // type, n, dims and data or items to agree.
  uint8_t type = XB;
  std::vector<int32_t> dims;  // its size is the rank
  int64_t n = 0;
  std::vector<uint8_t> data;  // simple data as the CDR holds it
  std::vector<Node> items;    // nested items (the prototype alone when n is 0)

  // Enclosing such a value changes nothing, which is why the parser and reshape test for it.
  bool simpleScalar() const { return type != XPTR && dims.empty(); }
};

// Numbers become 0 and characters blanks, at every depth, the structure kept: the prototype an
// array made from the node has.
void typical(Node& nd) {
  if (nd.type == XPTR) {
    for (Node& it : nd.items) typical(it);
  } else if (nd.type == XC) {
    nd.data.assign(nd.data.size(), ' ');
  } else if (nd.type == XCL) {
    for (size_t k = 0; k + 4 <= nd.data.size(); k += 4) wr32(nd.data.data() + k, ' ');
  } else {
    // Every numeric type, progressions included, becomes booleans, so the data is sized anew as
    // packed bits.
    nd.type = XB;
    nd.data.assign(size_t((nd.n + 7) / 8), 0);
  }
}

// Numbers as they are read, kept in the type their values need so far (boolean, integer, real,
// complex; the writer chooses by the values too) and widened when a number needs more: a run of a
// million numbers takes the room of its array, not of a record per number.
class NumberRun {
 public:
  // One zero, as the writer writes it; isInt: the text was a whole number without point or
  // exponent that fits an integer.
  void add(double re, double im, bool cplx, bool isInt) {
    // Negative zero compares equal to 0, so the assignment replaces it with positive zero.
    if (re == 0) re = 0;
    if (im == 0) im = 0;
    // The range test also makes the later conversion to int32_t well defined.
    bool whole = re == std::floor(re) && re >= -2147483648.0 && re <= 2147483647.0;
    // The type follows the value, not the spelling: 5.0 needs an integer here although isInt is
    // false for it. A number written with J is complex even if its second part is 0.
    uint8_t need = cplx ? XMX : !whole ? XF : re == 0 || re == 1 ? XB : XI;
    static_assert(XB < XI && XI < XF && XF < XMX, "types are widened in the order of their codes");
    // The type only rises: 1 0 5 starts as bits and is copied to integers when 5 arrives. With
    // four types in order, a run is copied at most three times.
    if (need > type_) widen(need);
    switch (type_) {
      case XB:
        // Every eighth number opens a new byte, filled from the top bit down.
        if ((n_ & 7) == 0) data_.push_back(0);
        if (re != 0) data_.back() |= uint8_t(0x80 >> (n_ & 7));
        break;
      case XI: put(int32_t(re)); break;
      case XF: put(re); break;
      default:
        put(re);
        put(im);
        break;
    }
    ++n_;
    allInt_ &= isInt;
  }
  int64_t size() const { return n_; }
  uint8_t type() const { return type_; }
  // Whether every number was written as a whole number that fits an integer; intAt reads them.
  bool allInt() const { return allInt_; }
  int64_t intAt(int64_t k) const {
    // Correct only while allInt() holds: each number then fits 32 bits, so the run is boolean or
    // integer and 4-byte steps are right.
    if (type_ == XB) return (data_[size_t(k >> 3)] >> (7 - (k & 7))) & 1;
    int32_t v;
    memcpy(&v, data_.data() + 4 * k, 4);
    return v;
  }
  // The numbers as a vector (a scalar when there is one); the run is left empty.
  Node take() {
    Node nd;
    nd.type = type_;
    nd.n = n_;
    // A run of none becomes a vector of length 0, not a scalar.
    if (n_ != 1) nd.dims.push_back(int32_t(n_));
    nd.data = std::move(data_);
    *this = NumberRun();
    return nd;
  }

 private:
  template <typename T>
  void put(T v) {
    size_t at = data_.size();
    data_.resize(at + sizeof v);
    memcpy(data_.data() + at, &v, sizeof v);
  }
  void widen(uint8_t to) {
    std::vector<uint8_t> old = std::move(data_);
    uint8_t from = type_;
    data_.clear();
    data_.reserve(size_t(n_) * (to == XI ? 4 : to == XF ? 8 : 16));
    type_ = to;
    // Each number is read in the old type and appended in the new one. The second part stays 0,
    // since everything before the first complex number was real.
    for (int64_t k = 0; k < n_; ++k) {
      double re = 0, im = 0;
      if (from == XB) {
        re = (old[size_t(k >> 3)] >> (7 - (k & 7))) & 1;
      } else if (from == XI) {
        int32_t v;
        memcpy(&v, old.data() + 4 * k, 4);
        re = v;
      } else {
        memcpy(&re, old.data() + 8 * k * (from == XMX ? 2 : 1), 8);
      }
      if (to == XI) {
        put(int32_t(re));
      } else {
        put(re);
        if (to == XMX) put(im);
      }
    }
  }
  uint8_t type_ = XB;
  int64_t n_ = 0;
  bool allInt_ = true;
  std::vector<uint8_t> data_;
};

struct Parser {
  const uint8_t* p;
  const uint8_t* end;
  int io = 1;
  // First failure met; TF_OK while the parse goes well.
  int rc = TF_OK;
  // Kept for the whole parse rather than for one value, so that many small progressions count
  // against kTfMaxRamp together.
  int64_t ramped = 0;  // elements of progressions written out in full

  bool fail(int code = TF_BAD) {
    // The first code wins: a TF_LIMIT from deep inside is not overwritten by the TF_BAD of callers
    // that fail on the way out.
    if (!rc) rc = code;
    return false;
  }
  void blanks() {
    while (p < end && *p == ' ') ++p;
  }
  bool at(uint8_t ch) {
    // Blanks are passed even when the answer is false; the character itself is left for the caller
    // to step over.
    blanks();
    return p < end && *p == ch;
  }
  // Passes no blanks, so callers do that first. A point counts only with a digit after it.
  bool numberStart() const {
    return p < end &&
           ((*p >= '0' && *p <= '9') || *p == kHigh || (*p == '.' && p + 1 < end && p[1] >= '0' && p[1] <= '9'));
  }
  bool word(const char* w) {
    size_t n = strlen(w);
    // The quad and the whole word must be there. On false, p has not moved, so another word can be
    // tried at the same place.
    if (size_t(end - p) < n + 1 || p[0] != kQuadCode || memcmp(p + 1, w, n) != 0) return false;
    const uint8_t* after = p + 1 + n;
    // The word must end here: a letter or digit directly after it makes it a different name.
    if (after < end && nameChar(*after)) return false;
    p = after;
    return true;
  }

  // One number: [¯]digits[.digits][E[¯]digits], optionally J and a second part.
  struct Num {
    double re = 0, im = 0;
    // Set only when isInt is true.
    int64_t i = 0;
    bool isInt = false, cplx = false;
  };
  // Whether a well-formed number text ("-", digits, ".", "e") is below 1 in magnitude: the
  // decimal exponent of its first significant digit is not positive.
  static bool belowOne(const char* t, size_t n) {
    size_t i = t[0] == '-' ? 1 : 0;
    int64_t e = 0;  // 0.d1d2… × 10^e
    bool point = false, significant = false;
    for (; i < n && t[i] != 'e'; ++i) {
      if (t[i] == '.') {
        point = true;
      } else if (significant || t[i] != '0') {
        significant = true;
        if (!point) ++e;
      } else if (point) {
        --e;
      }
    }
    // No digit but zeros: the value is zero whatever the exponent.
    if (!significant) return true;
    bool neg = i + 1 < n && t[i + 1] == '-';
    int64_t x = 0;
    // Capped so that a long row of exponent digits can't overflow.
    for (size_t j = i + 1 + (neg ? 1 : 0); j < n; ++j) x = std::min<int64_t>(x * 10 + (t[j] - '0'), 100000);
    return e + (neg ? -x : x) <= 0;
  }
  bool realPart(const uint8_t* a, const uint8_t* b, double* v, bool* isInt, int64_t* iv) {
    if (b - a <= 0) return false;
    // Most numbers fit the stack buffer; a long mantissa (leading zeros, many digits) reads as
    // well as it does in a session.
    char small[128];
    std::string big;
    char* buf = small;
    // Each input byte yields at most one output byte, so the length of the text is enough room.
    if (size_t(b - a) > sizeof small) {
      big.resize(size_t(b - a));
      buf = big.data();
    }
    size_t k = 0;
    bool digits = false, point = false, exp = false;
    for (const uint8_t* q = a; q < b; ++q) {
      uint8_t ch = *q;
      if (ch >= '0' && ch <= '9') {
        digits = true;
        buf[k++] = char(ch);
      } else if (ch == kHigh) {
        // The high minus may stand first or directly after E. The q != a test comes first so that
        // q[-1] stays inside the text.
        if (q != a && q[-1] != 'E') return false;
        buf[k++] = '-';
      } else if (ch == '.') {
        if (point || exp) return false;
        point = true;
        buf[k++] = '.';
      } else if (ch == 'E') {
        if (exp || !digits) return false;
        exp = true;
        buf[k++] = 'e';
      } else {
        return false;
      }
    }
    // Refuses texts cut short such as 1E and 1E¯. At least one digit means k is not 0, so buf[k -
    // 1] is valid.
    if (!digits || buf[k - 1] == 'e' || buf[k - 1] == '-') return false;
    auto r = std::from_chars(buf, buf + k, *v);
    if (r.ec == std::errc::result_out_of_range && r.ptr == buf + k && belowOne(buf, k))
      *v = 0;  // too small for a double: reads as zero, as the number scanner does
    else if (r.ec != std::errc() || r.ptr != buf + k || !std::isfinite(*v)) return false;
    *isInt = !point && !exp && *v >= -2147483648.0 && *v <= 2147483647.0;
    if (*isInt) *iv = int64_t(*v);
    return true;
  }
  // The number at p, if one starts there; false (and the text failed) when it is malformed.
  bool scanNumber(Num& num) {
    // Takes every character a number could contain and leaves the grammar to realPart, once for
    // each side of J. A second J lands in the second part and is refused there.
    const uint8_t* a = p;
    while (p < end && *p != ' ' && ((*p >= '0' && *p <= '9') || *p == kHigh || *p == '.' || *p == 'E' || *p == 'J'))
      ++p;
    // A name character directly after the number, as in 12AB, makes the text malformed instead of
    // starting something new.
    if (p < end && nameChar(*p) && !(*p >= '0' && *p <= '9') && *p != kHigh) return fail();
    num = Num();
    const uint8_t* j = std::find(a, p, uint8_t('J'));
    bool isInt;
    int64_t iv = 0;
    if (!realPart(a, j, &num.re, &isInt, &iv)) return fail();
    // isInt stays false for a complex number, so one can't serve as a count, a start or a
    // dimension.
    if (j != p) {
      bool dummy;
      int64_t dv;
      if (!realPart(j + 1, p, &num.im, &dummy, &dv)) return fail();
      num.cplx = true;
    } else {
      num.isInt = isInt;
      num.i = iv;
    }
    return true;
  }
  // The numbers from p on, separated by blanks, at most `most` of them.
  bool scanNumbers(NumberRun& out, int64_t most = INT64_MAX) {
    for (int64_t k = 0; k < most; ++k) {
      blanks();
      // Finding no number is not a failure: the run stays empty, and callers that need numbers
      // check its size.
      if (!numberStart()) break;
      Num num;
      if (!scanNumber(num)) return false;
      out.add(num.re, num.im, num.cplx, num.isInt);
    }
    return true;
  }
  // One whole number, as a count, a step or a start is written.
  bool scanInteger(int64_t* v) {
    NumberRun r;
    // Spellings such as 5.0 and 1E3 are refused, as is a list of several numbers.
    if (!scanNumbers(r) || r.size() != 1 || !r.allInt()) return fail();
    *v = r.intAt(0);
    return true;
  }

  // Whole numbers start + k × step (all of them 32-bit integers) as the writer would have written
  // them out: boolean when all are 0 and 1, else integers.
  static Node ramp(int64_t start, int64_t step, int64_t count) {
    Node nd;
    nd.n = count;
    nd.dims.push_back(int32_t(count));
    bool bits = true;
    // A negative value turns into a huge unsigned one, so one comparison tests for 0 and 1. Start
    // 0 and step 1 give booleans for a count of 2, but integers for 3, since 2 then appears.
    for (int64_t k = 0; k < count && bits; ++k) bits = uint64_t(start + k * step) <= 1;
    if (bits) {
      nd.type = XB;
      nd.data.assign(size_t((count + 7) / 8), 0);
      for (int64_t k = 0; k < count; ++k)
        if (start + k * step) nd.data[size_t(k / 8)] |= uint8_t(0x80 >> (k % 8));
    } else {
      nd.type = XI;
      nd.data.resize(4 * size_t(count));
      for (int64_t k = 0; k < count; ++k) wr32(nd.data.data() + 4 * k, uint32_t(int32_t(start + k * step)));
    }
    return nd;
  }
  static Node apv(int64_t start, int64_t step, int64_t count) {
    // The same limit as in writeValue: up to five elements are held as plain numbers.
    if (count <= 5) return ramp(start, step, count);
    Node nd;
    nd.type = XAPV;
    nd.n = count;
    nd.dims.push_back(int32_t(count));
    nd.data.resize(8);
    wr32(nd.data.data(), uint32_t(int32_t(start)));
    wr32(nd.data.data() + 4, uint32_t(int32_t(step)));
    return nd;
  }

  // start - [step ×] ⎕IO-⍳ count, the start already read (0 when there was none).
  bool progression(int64_t start, Node& nd) {
    const Codes& c = codes();
    ++p;  // the "-"
    int64_t step = 1;
    blanks();
    // A number here must be the step, so the times sign has to follow it.
    if (numberStart()) {
      if (!scanInteger(&step) || !at(c.times)) return fail();
      ++p;
      blanks();
    }
    if (!word("IO")) return fail();
    // The minus and ⍳ must follow ⎕IO directly, without blanks. The condition advances p as it
    // tests, ending on ⍳.
    if (p >= end || *p != '-' || ++p >= end || *p != c.iota) return fail();
    ++p;
    int64_t count;
    if (!scanInteger(&count) || count < 0) return fail();
    // The values run in one direction, so if the first and last fit 32 bits, all between them do.
    // Start 2147483000, step 1000 and count 2 end at 2147484000, above 2147483647, and are
    // refused.
    int64_t last = count ? start + step * (count - 1) : start;
    if (start < INT32_MIN || start > INT32_MAX || step < INT32_MIN || step > INT32_MAX || last < INT32_MIN ||
        last > INT32_MAX || count > INT32_MAX)
      return fail();
    nd = apv(start, step, count);
    return true;
  }

  bool quoted(Node& nd) {
    // Entered with p on the opening quote.
    ++p;
    std::string s;
    while (true) {
      // The text ended before a closing quote.
      if (p >= end) return fail();
      if (*p == '\'') {
        if (p + 1 < end && p[1] == '\'') {
          s.push_back('\'');
          p += 2;
          continue;
        }
        ++p;
        break;
      }
      s.push_back(char(*p++));
    }
    nd = Node();
    nd.type = XC;
    nd.n = int64_t(s.size());
    // One character is a scalar, any other number a vector, '' included; writeValue adds a shape
    // to a one-element vector for this reason.
    if (s.size() != 1) nd.dims.push_back(int32_t(s.size()));
    nd.data.assign(s.begin(), s.end());
    return true;
  }

  bool codesValue(Node& nd) {
    NumberRun v;
    // At least one code is required; empty character arrays are written with '' instead.
    if (!scanNumbers(v) || v.size() == 0 || !v.allInt()) return fail();
    nd = Node();
    nd.type = XCL;
    nd.n = v.size();
    if (nd.n != 1) nd.dims.push_back(int32_t(nd.n));
    nd.data.resize(4 * size_t(nd.n));
    for (int64_t k = 0; k < nd.n; ++k) {
      int64_t code = v.intAt(k);
      if (code < 0 || code > 0x10FFFF) return fail();
      wr32(nd.data.data() + 4 * k, uint32_t(code));
    }
    return true;
  }

  // shape ⍴ data, or data alone.
  bool value(Node& nd, int depth) {
    if (depth > kTfMaxDepth) return fail(TF_LIMIT);
    const Codes& c = codes();
    blanks();
    // What leading numbers mean is settled by what follows them: ⍴ makes them a shape, a minus
    // makes a single one the start of a progression, and otherwise they are the data.
    if (numberStart()) {
      NumberRun nums;
      if (!scanNumbers(nums)) return false;
      if (at(c.rho)) {
        ++p;
        // Item::read accepts the same highest rank, 64.
        if (nums.size() > 64 || !nums.allInt()) return fail();
        std::vector<int32_t> shape;
        int64_t product = 1;
        for (int64_t k = 0; k < nums.size(); ++k) {
          int64_t d = nums.intAt(k);
          if (d < 0) return fail();
          shape.push_back(int32_t(d));
          // Once past the limit the product sticks at INT32_MAX + 1, yet a later 0 still makes it
          // 0. For 100000 100000 0 it goes 100000, 2147483648, 0, which is a valid empty shape.
          product = d && product > INT32_MAX / d ? int64_t(INT32_MAX) + 1 : product * d;
        }
        if (product > INT32_MAX) return fail();
        if (!data(nd, depth)) return false;
        return reshape(nd, shape, product);
      }
      if (at('-')) {
        if (nums.size() != 1 || !nums.allInt()) return fail();
        return progression(nums.intAt(0), nd);
      }
      nd = nums.take();
      return true;
    }
    return data(nd, depth);
  }

  bool data(Node& nd, int depth) {
    const Codes& c = codes();
    blanks();
    if (p >= end) return fail();
    // Serves data after a shape; without one, value() has already dealt with leading numbers.
    if (numberStart()) {
      NumberRun nums;
      if (!scanNumbers(nums)) return false;
      if (at('-')) {
        if (nums.size() != 1 || !nums.allInt()) return fail();
        return progression(nums.intAt(0), nd);
      }
      nd = nums.take();
      return true;
    }
    // No start was written, so it is 0.
    if (*p == '-') return progression(0, nd);
    if (*p == c.iota) {
      // ⍳n counts from the index origin of the workspace the text is read into.
      ++p;
      int64_t count;
      if (!scanInteger(&count) || count < 0) return fail();
      nd = apv(io, 1, count);
      return true;
    }
    if (*p == '\'') return quoted(nd);
    if (*p == kQuadCode) {
      // Both words lead to the same result, characters held as 4-byte codes.
      if (word("UCS") || word("AF")) return codesValue(nd);
      return fail();
    }
    if (*p == c.enclose) {
      ++p;
      Node inner;
      if (!value(inner, depth + 1)) return false;
      // In APL the enclose of a simple scalar is that scalar, so ⊂5 yields a plain 5 and no nested
      // array.
      if (inner.simpleScalar()) {
        nd = std::move(inner);
        return true;
      }
      nd = Node();
      nd.type = XPTR;
      nd.n = 1;
      nd.items.push_back(std::move(inner));
      return true;
    }
    if (*p == '(') {
      std::vector<Node> items;
      while (at('(')) {
        ++p;
        Node item;
        if (!value(item, depth + 1)) return false;
        if (!at(')')) return fail();
        ++p;
        items.push_back(std::move(item));
      }
      // A single pair of parentheses merely groups.
      if (items.size() == 1) {
        nd = std::move(items[0]);
        return true;
      }
      // At least one item must be more than a simple scalar: (1)(2) is refused, (1)(2 3) is taken.
      bool allSimple = true;
      for (const Node& it : items) allSimple &= it.simpleScalar();
      if (allSimple) return fail();
      nd = Node();
      nd.type = XPTR;
      nd.n = int64_t(items.size());
      nd.dims.push_back(int32_t(items.size()));
      nd.items = std::move(items);
      return true;
    }
    return fail();
  }

  bool reshape(Node& nd, const std::vector<int32_t>& shape, int64_t product) {
    // Elements are not repeated or cut as APL's ⍴ would do: 2 3⍴1 2 fails. Counts must agree, or
    // the shape must be empty.
    if (product == nd.n) {
      // The compact progression form is kept for vectors; for any other rank its values are
      // spelled out.
      if (nd.type == XAPV && shape.size() != 1) {
        // Bounded over the whole text: each is a few characters, and a text could hold any number.
        if (nd.n > kTfMaxRamp - ramped) return fail(TF_LIMIT);
        ramped += nd.n;
        int32_t start = int32_t(rd32(nd.data.data())), step = int32_t(rd32(nd.data.data() + 4));
        nd = ramp(start, step, nd.n);
      }
      nd.dims = shape;
      return true;
    }
    if (product != 0) return fail();
    // An empty array keeps the typical item of the data's first item as its prototype; a simple
    // scalar one leaves the array simple.
    if (nd.type == XPTR) {
      // Just the first item matters for the prototype. Nested nodes built here have at least one,
      // so this does not invent an item.
      nd.items.resize(1);
      typical(nd.items[0]);
      if (nd.items[0].simpleScalar()) {
        // Moved out before the clear, which would destroy it along with the list. Thus 0⍴('a')(1
        // 2) becomes a simple empty character array, while 0⍴(1 2)(3 4) stays nested with
        // prototype 0 0.
        Node proto = std::move(nd.items[0]);
        nd.items.clear();
        nd.type = proto.type;
        nd.data.clear();
      }
    } else if (nd.type == XC || nd.type == XCL) {
      // Empty characters take the one-byte type whatever width the data had.
      nd.type = XC;
      nd.data.clear();
    } else {
      nd.type = XB;
      nd.data.clear();
    }
    nd.n = 0;
    nd.dims = shape;
    return true;
  }
};

// Rounds up to a multiple of 16: 16 stays 16, 17 becomes 32.
uint32_t round16(size_t n) { return uint32_t((n + 15) & ~size_t(15)); }

// Appends the item and then its nested items behind it, depth first. On false, out is left with a
// partial result.
bool emit(const Node& nd, std::vector<uint8_t>& out) {
  size_t at = out.size();
  size_t head = 16 + 4 * nd.dims.size();
  size_t data = nd.type == XPTR ? 4 * std::max<size_t>(nd.items.size(), 1) : nd.data.size();
  // Resized with zeros, so the padding after the data has a fixed content.
  out.resize(at + round16(head + data), 0);
  uint8_t* h = out.data() + at;
  wr32(h, 0x2020);
  wr32(h + 8, uint32_t(nd.n));
  h[12] = nd.type;
  h[13] = uint8_t(nd.dims.size());
  for (size_t k = 0; k < nd.dims.size(); ++k) wr32(h + 16 + 4 * k, uint32_t(nd.dims[k]));
  if (nd.type != XPTR) {
    if (!nd.data.empty()) memcpy(h + head, nd.data.data(), nd.data.size());
  } else {
    for (size_t i = 0; i < nd.items.size(); ++i) {
      // Offsets count from this item's own start, as Item::sub expects. The address is taken
      // afresh from out.data() because each nested emit may move the buffer, leaving h stale.
      size_t off = out.size() - at;
      if (off > 0xffffffffu) return false;
      wr32(out.data() + at + head + 4 * i, uint32_t(off));
      if (!emit(nd.items[i], out)) return false;
    }
  }
  size_t total = out.size() - at;
  if (total > 0x7ffffff0u) return false;
  // Written last because the length includes all nested items.
  wr32(out.data() + at + 4, uint32_t(total));
  return true;
}

int parseNode(const uint8_t* text, size_t len, Node& nd, int io = 1) {
  Parser ps{text, text + len};
  ps.io = io;
  if (!ps.value(nd, 0)) return ps.rc ? ps.rc : TF_BAD;
  ps.blanks();
  // Only blanks may follow the value; anything else makes the whole text bad.
  return ps.p == ps.end ? TF_OK : TF_BAD;
}

// An unsigned decimal ended by one blank (or the end of the text when `last`).
bool migrationInt(const uint8_t*& p, const uint8_t* end, int64_t* v) {
  const uint8_t* a = p;
  int64_t x = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    x = x * 10 + (*p++ - '0');
    // Checked after each digit, so x can't overflow however long the number is.
    if (x > INT32_MAX) return false;
  }
  // The ending blank is required and stepped over, leaving p on the next field; for character data
  // that is its first byte, which may itself be a blank.
  if (p == a || p >= end || *p != ' ') return false;
  ++p;
  *v = x;
  return true;
}

}  // namespace

// ---- records ------------------------------------------------------------------------------

std::string TfBlankRecord() {
  std::string r(kTfRecordBytes, ' ');
  r[79] = char(0xF8);
  r[80] = '\r';
  r[81] = '\n';
  return r;
}

void TfRecordSink::clear() {
  memset(rec_, ' ', sizeof rec_);
  rec_[79] = char(0xF8);
  rec_[80] = '\r';
  rec_[81] = '\n';
  // Column 0 is kept for the mark that End sets, so text starts in column 1.
  col_ = 1;
}

void TfRecordSink::flush() {
  out_.append(rec_, sizeof rec_);
  clear();
}

// Expects a fresh record, as clear, flush and End leave it; the object's text goes on from column
// 2.
void TfRecordSink::Begin(char letter) {
  rec_[1] = letter;
  col_ = 2;
}

void TfRecordSink::End() {
  // The mark in column 0 tells the last record of an object; the earlier ones keep a blank there.
  rec_[0] = 'X';
  flush();
}

void TfRecordSink::Run(const char* p, size_t n) {
  while (n) {
    // A full record is flushed when more text arrives, not when it fills up, so no empty record
    // follows. With col_ 70 and 5 bytes, two go to columns 70 and 71 and three to columns 1 to 3
    // of the next record.
    if (col_ >= 72) flush();
    size_t take = std::min(n, 72 - col_);
    memcpy(rec_ + col_, p, take);
    col_ += take;
    p += take;
    n -= take;
  }
}

void TfRecordSink::Atom(const char* p, size_t n) {
  // col_ does not pass 72, so the subtraction can't wrap. A piece that doesn't fit moves whole to
  // a new record; one longer than a record is split by Run.
  if (n <= 72 - col_) {
    memcpy(rec_ + col_, p, n);
    col_ += n;
    return;
  }
  // A record that is still empty is not sent out ahead of a long piece.
  if (col_ > 1) flush();
  Run(p, n);
}

// ---- writers ------------------------------------------------------------------------------

std::string TfRealText(double v) {
  if (v == 0) return "0";  // negative zero too: APL has one zero
  char buf[40];
  // Without a format argument, to_chars gives the shortest digits that read back as the same
  // double.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s;
  for (char* q = buf; q < r.ptr; ++q) {
    char ch = *q;
    if (ch == '-') {
      s.push_back(char(kHigh));
    } else if (ch == 'e') {
      s.push_back('E');
      // Drops the plus sign and the exponent's leading zeros but keeps its last digit: 1e+20
      // becomes 1E20 and 1e-07 becomes 1E¯7.
      ++q;
      if (*q == '-') s.push_back(char(kHigh));
      else if (*q != '+') --q;
      while (q + 1 < r.ptr && q[1] == '0' && q + 2 < r.ptr) ++q;
    } else {
      s.push_back(ch);
    }
  }
  return s;
}

int TfWriteExtended(const uint8_t* item, size_t len, TfSink& out) {
  Item it;
  // This checks the outermost item; nested ones are checked as the writer reaches them, so TF_BAD
  // may come after part of the text has gone out.
  if (!it.read(item, len)) return TF_BAD;
  return writeValue(it, out, 0);
}

int TfWriteMigration(const std::string& name, const uint8_t* item, size_t len, TfSink& out) {
  Item it;
  if (!it.read(item, len)) return TF_BAD;
  // Nested, complex and 4-byte character arrays cannot be expressed in this form.
  if (it.type != XB && it.type != XI && it.type != XF && it.type != XC && it.type != XAPV) return TF_NO_FORM;
  // Letter, name, rank, dimensions and data are separated by blanks: a 2 by 3 matrix A holding 1
  // to 6 is NA 2 2 3 1 2 3 4 5 6.
  std::string head = (it.type == XC ? "C" : "N") + name + " ";
  out.Run(head);
  std::string r = std::to_string(it.rank) + " ";
  out.Atom(r.data(), r.size());
  for (int k = 0; k < it.rank; ++k) {
    std::string d = std::to_string(uint32_t(it.dim(k))) + " ";
    out.Atom(d.data(), d.size());
  }
  if (it.type == XC) {
    // Characters go out raw, with no quotes or doubling, because the shape tells the reader how
    // many to take.
    out.Run(reinterpret_cast<const char*>(it.data), size_t(it.n));
  } else {
    numbers(it, out);
  }
  return TF_OK;
}

// ---- readers ------------------------------------------------------------------------------

int TfParseValue(const uint8_t* text, size_t len, std::vector<uint8_t>& cdr, int io) {
  Node nd;
  int rc = parseNode(text, len, nd, io);
  if (rc) return rc;
  // Cleared only after a successful parse, so a malformed text leaves the caller's buffer as it
  // was.
  cdr.clear();
  return emit(nd, cdr) ? TF_OK : TF_LIMIT;
}

int TfParseMigration(const uint8_t* text, size_t len, char* letter, std::string* name, std::vector<uint8_t>& cdr) {
  const uint8_t* p = text;
  const uint8_t* end = text + len;
  if (p >= end || (*p != 'N' && *p != 'C' && *p != 'F')) return TF_BAD;
  *letter = char(*p++);
  const uint8_t* a = p;
  while (p < end && *p != ' ') ++p;
  // The name must not be empty and a blank must end it. Letter and name may already be set when a
  // later check returns TF_BAD.
  if (p == a || p >= end) return TF_BAD;
  name->assign(reinterpret_cast<const char*>(a), size_t(p - a));
  ++p;
  int64_t rank;
  if (!migrationInt(p, end, &rank) || rank > 64) return TF_BAD;
  Node nd;
  int64_t count = 1;
  for (int64_t k = 0; k < rank; ++k) {
    int64_t d;
    if (!migrationInt(p, end, &d)) {
      // The last dimension of an empty numeric array may end the text.
      return TF_BAD;
    }
    nd.dims.push_back(int32_t(d));
    // Holds at INT32_MAX + 1 on overflow, as in Parser::value, and a later 0 still empties the
    // array.
    count = d && count > INT32_MAX / d ? int64_t(INT32_MAX) + 1 : count * d;
  }
  if (count > INT32_MAX) return TF_BAD;
  nd.n = count;
  // A function's matrix holds its header at least: an empty one, however many rows its shape
  // claims in no text at all, is no function.
  if (*letter == 'F' && (rank != 2 || count == 0)) return TF_BAD;
  if (*letter != 'N') {
    // Exactly count bytes belong to the data, blanks among them; only what lies beyond is treated
    // as padding.
    if (end - p < count) return TF_BAD;
    nd.type = XC;
    nd.data.assign(p, p + count);
    p += count;
  } else {
    Parser ps{p, end};
    NumberRun nums;
    if (!ps.scanNumbers(nums)) return TF_BAD;
    p = ps.p;
    // The count must match the shape exactly.
    if (nums.size() != count || nums.type() == XMX) return TF_BAD;
    // take() returns a vector or scalar shape of its own, so the shape that was read is saved and
    // put back.
    std::vector<int32_t> dims = nd.dims;
    nd = nums.take();
    nd.dims = dims;
    nd.n = count;
    if (count == 0) nd.data.clear();
  }
  while (p < end && *p == ' ') ++p;
  if (p != end) return TF_BAD;
  cdr.clear();
  return emit(nd, cdr) ? TF_OK : TF_LIMIT;
}

int TfParseFx(const uint8_t* text, size_t len, uint8_t* props, std::vector<std::u32string>& rows) {
  const uint8_t* p = text;
  const uint8_t* end = text + len;
  *props = 0;
  int bit = 0;
  while (p < end && (*p == ' ' || *p == '0' || *p == '1')) {
    if (*p != ' ') {
      // Either four property digits or none precede ⎕FX. The first sets the top bit, so 1010 gives
      // 0x80 + 0x20 = 0xA0.
      if (bit >= 4) return TF_BAD;
      if (*p == '1') *props |= uint8_t(0x80 >> bit);
      ++bit;
    }
    ++p;
  }
  if (bit != 0 && bit != 4) return TF_BAD;
  if (end - p < 3 || p[0] != kQuadCode || p[1] != 'F' || p[2] != 'X') return TF_BAD;
  p += 3;
  Node nd;
  int rc = parseNode(p, size_t(end - p), nd);
  if (rc) return rc;
  rows.clear();
  // Turns one character scalar or vector into a row of Unicode text; numbers, nested items and
  // higher ranks are refused.
  auto rowOf = [](const Node& it, std::u32string& row) {
    if (it.type == XC) {
      for (uint8_t b : it.data) row.push_back(char32_t(C1ToUnicode(b)));
    } else if (it.type == XCL) {
      for (size_t k = 0; k < it.data.size(); k += 4) row.push_back(char32_t(rd32(it.data.data() + k)));
    } else {
      return false;
    }
    return it.dims.size() <= 1;
  };
  // The n > 0 test keeps the prototype of an empty nested array from being taken for a row.
  if (nd.type == XPTR && nd.dims.size() <= 1 && nd.n > 0) {
    for (const Node& it : nd.items) {
      std::u32string row;
      if (!rowOf(it, row)) return TF_BAD;
      rows.push_back(std::move(row));
    }
  } else if ((nd.type == XC || nd.type == XCL) && nd.dims.size() == 2) {
    size_t cols = size_t(nd.dims[1]), width = nd.type == XC ? 1 : 4;
    // An empty matrix is no function: its rows, however many the shape claims, hold nothing.
    if (nd.n == 0) return TF_BAD;
    for (int32_t r = 0; r < nd.dims[0]; ++r) {
      std::u32string row;
      for (size_t c = 0; c < cols; ++c) {
        // Byte position of an element stored row by row: in a matrix with 3 columns, row 1 and
        // column 2 is element 5.
        size_t at = (size_t(r) * cols + c) * width;
        row.push_back(width == 1 ? char32_t(C1ToUnicode(nd.data[at])) : char32_t(rd32(nd.data.data() + at)));
      }
      rows.push_back(std::move(row));
    }
  } else if (nd.type == XC || nd.type == XCL) {
    std::u32string row;
    if (!rowOf(nd, row)) return TF_BAD;
    rows.push_back(std::move(row));
  } else {
    return TF_BAD;
  }
  return rows.empty() ? TF_BAD : TF_OK;
}

int TfParseAssociation(const uint8_t* text, size_t len, std::vector<uint8_t>& left, int32_t* processor,
                       std::vector<std::u32string>& names) {
  // "⎕NA" outside quotes splits the text.
  size_t at = len;
  bool quoted = false;
  for (size_t i = 0; i + 3 <= len; ++i) {
    // A doubled quote flips the flag twice and so leaves it unchanged, which keeps a ⎕NA inside
    // quoted text from matching.
    if (text[i] == '\'') quoted = !quoted;
    if (!quoted && text[i] == kQuadCode && text[i + 1] == 'N' && text[i + 2] == 'A' &&
        (i + 3 == len || text[i + 3] == ' ')) {
      at = i;
      break;
    }
  }
  if (at == len) return TF_BAD;
  // The left part: quoted texts, numbers and parenthesised items side by side; the last is the
  // processor.
  Parser ps{text, text + at};
  std::vector<Node> elems;
  while (true) {
    ps.blanks();
    if (ps.p >= ps.end) break;
    Node nd;
    if (*ps.p == '(') {
      ++ps.p;
      // Starts at depth 1 because the parenthesis was consumed here and not by the parser.
      if (!ps.value(nd, 1) || !ps.at(')')) return TF_BAD;
      ++ps.p;
    } else if (*ps.p == '\'') {
      if (!ps.quoted(nd)) return TF_BAD;
    } else if (ps.numberStart()) {
      // Each number is an item of its own, of the type its value needs.
      while (ps.numberStart()) {
        // Limited to one number, so that a large or fractional neighbour doesn't change this one's
        // type.
        NumberRun one;
        if (!ps.scanNumbers(one, 1)) return TF_BAD;
        elems.push_back(one.take());
        ps.blanks();
      }
      continue;
    } else {
      return TF_BAD;
    }
    elems.push_back(std::move(nd));
  }
  if (elems.empty()) return TF_BAD;
  // A reference into elems, so the processor must be read from it before pop_back.
  const Node& last = elems.back();
  if ((last.type != XB && last.type != XI) || !last.dims.empty()) return TF_BAD;
  *processor = last.type == XB ? last.data[0] >> 7 : int32_t(rd32(last.data.data()));
  elems.pop_back();
  left.clear();
  Node rest;
  bool numbers = !elems.empty();
  // Whole-number scalars alone make a simple vector: with 1 2 100 before ⎕NA, the processor is 100
  // and the left part 1 2. One leftover element stands for itself, and other mixtures become a
  // nested vector.
  for (const Node& e : elems) numbers &= (e.type == XB || e.type == XI) && e.dims.empty();
  if (numbers) {
    NumberRun v;
    for (const Node& e : elems) v.add(e.type == XB ? e.data[0] >> 7 : int32_t(rd32(e.data.data())), 0, false, true);
    rest = v.take();
  } else if (elems.size() == 1) {
    rest = elems[0];
  } else if (elems.size() > 1) {
    rest.type = XPTR;
    rest.n = int64_t(elems.size());
    rest.dims.push_back(int32_t(rest.n));
    rest.items = elems;
  }
  if (*processor < 0) return TF_BAD;
  // With nothing before the processor number, left stays empty.
  if (rest.n || rest.type == XPTR) {
    // Left items are simple scalars or vectors of numbers or characters.
    auto simple = [](const Node& it) {
      return it.type != XPTR && it.type != XF && it.type != XMX && it.dims.size() <= 1;
    };
    if (rest.type == XPTR) {
      for (const Node& it : rest.items)
        if (!simple(it)) return TF_BAD;
    } else if (!simple(rest)) {
      return TF_BAD;
    }
    if (!emit(rest, left)) return TF_LIMIT;
  }
  Node r;
  const uint8_t* q = text + at + 3;
  // The right side must be a character scalar or vector.
  if (parseNode(q, size_t(text + len - q), r) || (r.type != XC && r.type != XCL) || r.dims.size() > 1) return TF_BAD;
  std::u32string all;
  for (size_t k = 0; k < size_t(r.n); ++k)
    all.push_back(r.type == XC ? char32_t(C1ToUnicode(r.data[k])) : char32_t(rd32(r.data.data() + 4 * k)));
  names.clear();
  size_t from = 0;
  while (from < all.size()) {
    size_t blank = all.find(U' ', from);
    if (blank == std::u32string::npos) blank = all.size();
    // Repeated blanks produce no empty names. One or two names are accepted in the end.
    if (blank > from) names.push_back(all.substr(from, blank - from));
    from = blank + 1;
  }
  return names.empty() || names.size() > 2 ? TF_BAD : TF_OK;
}

bool TfSplitAssignment(const uint8_t* text, size_t len, std::string* name, size_t* value) {
  size_t i = 0;
  if (i < len && text[i] == kQuadCode) ++i;
  size_t first = i;
  // nameChar lets the high minus through, so it is shut out here.
  while (i < len && nameChar(text[i]) && text[i] != kHigh) {
    if (i == first && text[i] >= '0' && text[i] <= '9') return false;
    ++i;
  }
  if (i == first || i >= len || text[i] != codes().arrow) return false;
  // The name keeps its leading quad. For ⎕IO←1 the name is three bytes and the value starts at
  // offset 4.
  name->assign(reinterpret_cast<const char*>(text), i);
  *value = i + 1;
  return true;
}

// ---- files --------------------------------------------------------------------------------

uint8_t TfFromAio(uint8_t b) {
  switch (b) {
    case 0x01: return 0xD1;
    case 0x02: return 0xD0;
    case 0x0B: return 0xCF;
    case 0x0F: return 0xB5;
    case 0x12: return 0xD2;
    case 0x13: return 0xD3;
    case 0x16: return 0xD4;
    case 0x17: return 0xD5;
    case 0x18: return 0xC6;
    case 0x19: return 0xC7;
    case 0x1A: return 0xB8;
    case 0x1B: return 0xBD;
    case 0x1C: return 0xBE;
    case 0x1E: return 0xB6;
    case 0x1F: return 0xB7;
    case 0x9E: return 0xBD;
    case 0xAB: return 0xB8;
    default: return b;
  }
}

int TfFileKind(const uint8_t* data, size_t len, bool aio, size_t total) {
  if (aio) return TFK_AIO;
  // The order of the tests matters: a CR at byte 80 settles the kind before the first character is
  // looked at, and the length test comes last.
  if (len > 80 && data[80] == '\r') return TFK_ASCII;
  if (len > 0 && data[0] != ' ' && data[0] != '*' && data[0] != 'E' && data[0] != 'X') return TFK_EBCDIC;
  // 80-byte records with no line ends, or text lines.
  if (len > 0 && total % 80 == 0 && !memchr(data, '\n', len)) return TFK_RECORDS80;
  return TFK_LINES;
}

void TfParseStamp(const uint8_t* rec, size_t len, uint8_t stamp[6]) {
  // 255 marks a field that was not read. Parsing stops at the first bad field, keeping those
  // before it.
  memset(stamp, 255, 6);
  size_t i = 2;
  for (int k = 0; k < 6; ++k) {
    while (i < len && rec[i] == ' ') ++i;
    int64_t v = 0;
    size_t a = i;
    while (i < len && rec[i] >= '0' && rec[i] <= '9') {
      v = std::min<int64_t>(v * 10 + (rec[i] - '0'), 100000);
      ++i;
    }
    if (i == a || (i < len && rec[i] != ' ' && rec[i] != ')')) return;
    // The year is stored as an offset, so 1995 becomes 15. 254 is the highest value accepted, as
    // 255 means unread.
    if (k == 0) v -= 1980;
    if (v < 0 || v > 254) return;
    stamp[k] = uint8_t(v);
  }
}

// Skips the leading type letter and stops at a blank or the assignment arrow. The text must not be
// empty, since substr(1) would throw.
std::string TfObjectName(const std::string& text) {
  size_t i = 1;
  while (i < text.size() && text[i] != ' ' && uint8_t(text[i]) != codes().arrow) ++i;
  return text.substr(1, i - 1);
}

void TfFileReader::record(std::string& r, std::vector<TfFileObject>& done) {
  if (!r.empty() && r[0] == 0x1A) {
    stopped_ = true;
    return;
  }
  // Drops any line end and pads a short line, so the fixed columns below exist.
  r.resize(80, ' ');
  // Recognised between objects only; inside one, a record that begins this way is ordinary text.
  // The stamp stays in cur_ for the object that follows.
  if (!open_ && r[0] == '*' && r[1] == '(') {
    TfParseStamp(reinterpret_cast<const uint8_t*>(r.data()), 80, cur_.stamp);
    cur_.hasStamp = true;
    return;
  }
  if (!open_) {
    // Blank lines between objects are skipped in line files. For an all-blank record the search
    // gives npos, which also passes the test.
    if (r.find_first_not_of(' ', 0) >= 72 && kind_ == TFK_LINES) return;
    cur_.kind = r[1];
    open_ = true;
  }
  // Starts at column 1, so an object's text begins with its type letter.
  cur_.text.append(r, 1, kTfTextColumns);
  if (r[0] == 'X') {
    done.push_back(std::move(cur_));
    cur_ = TfFileObject();
    open_ = false;
  }
}

// May be called with pieces of any size: rec_ carries an unfinished record over to the next call,
// and End deals with what is left.
void TfFileReader::Feed(const uint8_t* data, size_t len, std::vector<TfFileObject>& done) {
  size_t pos = 0;
  while (pos < len && !stopped_) {
    if (kind_ == TFK_LINES) {
      const uint8_t* nl = static_cast<const uint8_t*>(memchr(data + pos, '\n', len - pos));
      size_t n = nl ? size_t(nl - (data + pos)) : len - pos;
      // Only the columns a record has are kept (and a CR that may end them).
      size_t keep = std::min(n, 81 - std::min<size_t>(rec_.size(), 81));
      rec_.append(reinterpret_cast<const char*>(data + pos), keep);
      // Set when bytes were cut from the line. The last byte kept is then not the line's ending CR
      // and must not be removed as one.
      cr_ |= keep < n;
      pos += n;
      if (!nl) break;
      ++pos;
      if (!cr_ && !rec_.empty() && rec_.back() == '\r') rec_.pop_back();
      record(rec_, done);
      rec_.clear();
      cr_ = false;
      continue;
    }
    size_t size = kind_ == TFK_EBCDIC || kind_ == TFK_RECORDS80 ? 80 : kTfRecordBytes;
    size_t n = std::min(size - rec_.size(), len - pos);
    rec_.append(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    if (rec_.size() < size) break;
    // A record of such a file that does not end in CR LF is out of step with the file: bytes
    // were lost or added before it, and whatever follows would be read from the wrong columns.
    if (kind_ == TFK_ASCII && rec_[0] != 0x1A && (rec_[80] != '\r' || rec_[81] != '\n')) {
      damaged_ = stopped_ = true;
      break;
    }
    // Converted only when the record is complete, so each byte goes through the table once.
    if (kind_ == TFK_EBCDIC)
      for (char& ch : rec_) ch = char(ExchangeToC1(uint8_t(ch)));
    if (kind_ == TFK_AIO)
      for (char& ch : rec_) ch = char(TfFromAio(uint8_t(ch)));
    record(rec_, done);
    rec_.clear();
  }
}

int TfFileReader::End(std::vector<TfFileObject>& done) {
  if (damaged_) return TF_BAD;
  if (!stopped_ && !rec_.empty()) {
    if (kind_ == TFK_LINES) {
      // The last line may lack its newline.
      if (!cr_ && rec_.back() == '\r') rec_.pop_back();
      record(rec_, done);
    } else {
      if (kind_ == TFK_EBCDIC)
        for (char& ch : rec_) ch = char(ExchangeToC1(uint8_t(ch)));
      if (kind_ == TFK_AIO)
        for (char& ch : rec_) ch = char(TfFromAio(uint8_t(ch)));
      // A last record that lacks just its line end is still accepted. A shorter rest is ignored if
      // it starts with 0x1A or holds nothing but blanks and line ends; otherwise the file was cut
      // short.
      if (rec_.size() >= 80) {
        record(rec_, done);
      } else if (rec_[0] != 0x1A && rec_.find_first_not_of(" \r\n\x1a") != std::string::npos) {
        return TF_BAD;
      }
    }
    rec_.clear();
  }
  // An object still open has not had its X record.
  return open_ ? TF_BAD : TF_OK;
}

// Reads a file held in memory in one go. Objects completed before a failure remain in the list,
// even when TF_BAD is returned.
int TfReadFile(const uint8_t* data, size_t len, bool aio, std::vector<TfFileObject>& objects) {
  TfFileReader reader(TfFileKind(data, len, aio));
  reader.Feed(data, len, objects);
  return reader.End(objects);
}

}  // namespace kalo
