// Order lists for processor 207 as an APL program could send them: pairs drawn from a table of
// real orders (the processor's transcripts), their arguments swapped for values of a pool or
// changed inside, pairs added, dropped, repeated and reordered, names misspelt or not text. The
// lists are trees here so that they mutate easily; Build makes the host-form value of one.
#include "p207orders_fuzz.h"

#include <cmath>
#include <cstring>
#include <strings.h>

#include <utility>

#include "fuzzdrive.h"

namespace p207fuzz {

namespace {

// A zero n gives 0 without drawing a random number, so a caller that uses the result as an index
// must first know that its container holds something.
size_t below(size_t n) { return n ? kt::next() % n : 0; }
bool chance(int percent) { return int(kt::next() % 100) < percent; }

// The data and the dimensions are stored as given and are not checked against each other. Build
// takes the element count from dims and reads missing numbers as 0.
V num(std::vector<double> n, std::vector<uint32_t> dims) {
  V v;
  v.kind = V::kReal, v.n = std::move(n), v.dims = std::move(dims);
  return v;
}
V vec(std::vector<double> n) {
  // The length is read in a statement of its own because the order in which call arguments are
  // evaluated is not fixed: inside the call, n could already have been moved from and report 0.
  auto d = uint32_t(n.size());
  return num(std::move(n), {d});
}
// No dimensions means rank 0. countOf starts its product at 1, so such a value still counts as one
// element, unlike empty(), whose single dimension is 0.
V scal(double x) { return num({x}, {}); }
V text(std::string s) {
  V v;
  // dims must be set before s is moved away, as the comma operator guarantees here. The result is
  // a vector even for a single character: text("x") has dimensions {1}, not none.
  v.kind = V::kChar, v.dims = {uint32_t(s.size())}, v.s = std::move(s);
  return v;
}
V nest(std::vector<V> kids) {
  V v;
  v.kind = V::kNested, v.dims = {uint32_t(kids.size())}, v.kids = std::move(kids);
  return v;
}
V mat(uint32_t r, uint32_t c, std::vector<double> n) { return num(std::move(n), {r, c}); }
V empty() { return num({}, {0}); }

// The element count is the product of the dimensions, whatever the data holds: 1 for a scalar, 0
// as soon as one dimension is 0, 6 for {2, 3}. For complex values it counts pairs, not doubles.
uint32_t countOf(const V& v) {
  uint64_t n = 1;
  for (uint32_t d : v.dims) n *= d;
  return uint32_t(n);
}

// The names and argument texts; none of them opens a modal dialog (MENU's OPEN, SAVE AS and
// PRINTER SETUP words wait for a user at a file or printer dialog and are left out).
const char* const kNames[] = {"ARC",    "BEGAREA", "BITMAP",   "BOX",     "CLEAR",  "CLOSE",  "COLMAP", "COLOR",
                              "COLOUR", "CURSOR",  "DRAW",     "ENDAREA", "ERASE",  "ESCAPE", "FONT",   "FONTDEF",
                              "GRDATA", "IMAGE",   "LINETYPE", "LOAD",    "MARKER", "MENU",   "MIX",    "MOVE",
                              "OPEN",   "PALETTE", "PATTERN",  "PLAY",    "POINT",  "PRINT",  "RETAIN", "QUERY",
                              "QWRITE", "SCISSOR", "SECTOR",   "SETPEL",  "USE",    "VIEW",   "WAIT",   "WEDGE",
                              "WINDOW", "WRITE",   "draw",     "Open",    "NOSUCH", "",       "DRAWX",  "OPEN "};
const char* const kTexts[] = {"",
                              "x",
                              "ab",
                              "ON",
                              "OFF",
                              "WHITE",
                              "BLACK",
                              "RED",
                              "NOSUCHCOLOUR",
                              "DEFAULT",
                              "MINE",
                              "DejaVu Sans",
                              "Kalo",
                              "Bitmap",
                              "bitmap",
                              "PCX",
                              "GIF",
                              "JPEG",
                              "TIFF",
                              "Targa",
                              "XBitmap",
                              "NOSUCH",
                              "PRINT",
                              "COPY",
                              "PASTE",
                              "SAVE",
                              "paste",
                              "OUTPUT",
                              "FILE",
                              "PRINTER",
                              "FILENAME",
                              "PRINTERS",
                              "ORIENTATION",
                              "LANDSCAPE",
                              "PORTRAIT",
                              "good.bmp",
                              "bad.bmp",
                              "good.emf",
                              "bad.emf",
                              "missing.bmp",
                              "out.pdf",
                              "sub",
                              "new.bmp",
                              "new.emf",
                              "/nonexistent/x.bmp",
                              "/nonexistent/x.pdf",
                              "ABCDEFGHIJKLM"};
// Several values sit on either side of an integer limit, such as 255 and 256, 65535 and 65536, or
// 2147483647 and 2147483648. The fractions and the huge values stop MutateValue from turning a
// real array into integers.
const double kNumbers[] = {0,           1,           -1,   2,    3,     4,     5,           10,
                           100,         255,         256,  -2,   0.5,   2.5,   1e300,       -1e300,
                           1e-300,      -1e-300,     1e9,  -1e9, 65535, 65536, 2147483647., -2147483648.,
                           2147483648., 4294967295., 1e15, 300,  1000,  1001};

double poolNumber() { return kNumbers[below(sizeof kNumbers / sizeof kNumbers[0])]; }
std::string poolText() { return kTexts[below(sizeof kTexts / sizeof kTexts[0])]; }

}  // namespace

// The table: orders as the transcripts send them, grouped roughly as a program would.
const std::vector<Pair>& Templates() {
  // The table is built on the first call and shared from then on. MakeList copies its rows before
  // changing them, so mutations never reach the table, and neighbouring rows stay in the order its
  // runs rely on.
  static const std::vector<Pair> t = [] {
    std::vector<Pair> p;
    // nameValue is left unset, so BuildList sends the plain text of the name.
    auto add = [&](const char* n, V a) { p.push_back(Pair{n, std::move(a), std::nullopt}); };
    add("OPEN", nest({scal(0), text("Fuzz"), scal(200), scal(100)}));
    add("OPEN", scal(1));
    add("OPEN", scal(-1));
    add("OPEN", empty());
    add("OPEN", nest({scal(0), text("Placed"), scal(120), scal(90), scal(10), scal(10)}));
    add("CLEAR", text("WHITE"));
    add("CLEAR", scal(0));
    add("COLOR", text("BLACK"));
    add("COLOR", scal(4));
    add("COLOUR", empty());
    add("LINETYPE", vec({2, 0}));
    add("LINETYPE", empty());
    add("DRAW", vec({0, 5, 5}));
    add("DRAW", vec({1, 20, 30}));
    add("DRAW", vec({40, 30}));
    // Rows follow one another in the data: this is the three points (10,10), (50,10) and (50,50).
    add("DRAW", mat(3, 2, {10, 10, 50, 10, 50, 50}));
    add("DRAW", mat(2, 3, {0, 60, 60, 1, 70, 70}));
    add("ARC", vec({50, 50, 10, 10, 0, 90}));
    add("SECTOR", vec({50, 50, 10, 10, 0, 270}));
    add("WEDGE", vec({50, 50, 10, 10, 0, 45}));
    add("SETPEL", vec({4, 5, 5}));
    add("SETPEL", mat(2, 3, {4, 6, 6, 4, 7, 7}));
    add("MOVE", vec({100, 50}));
    add("MOVE", empty());
    add("BOX", vec({120, 70}));
    add("BOX", vec({120, 70, 5, 5}));
    add("BEGAREA", text(""));
    add("DRAW", mat(3, 2, {10, 10, 30, 10, 20, 30}));
    add("ENDAREA", text(""));
    add("MARKER", scal(3));
    add("MARKER", mat(2, 2, {55, 90, 190, 120}));
    add("MARKER", mat(1, 3, {1, 30, 30}));
    add("WRITE", text("Kalo"));
    add("QWRITE", text("KaloKalo"));
    // Spelled out member by member because text() can only make a vector, while this is a
    // character matrix of 2 rows by 3 columns holding six bytes.
    add("IMAGE", V{V::kChar, {2, 3}, {}, std::string("\x01\x02\x03\x04\x05\x06", 6), {}});
    add("IMAGE", vec({150, 11, 152, 10}));
    add("PATTERN", scal(5));
    add("MIX", scal(3));
    add("MIX", empty());
    add("RETAIN", scal(0));
    add("RETAIN", scal(1));
    add("CURSOR", scal(2));
    add("CURSOR", text(""));
    add("USE", scal(0));
    add("ESCAPE", empty());
    add("FONT", text("DEFAULT"));
    add("FONT", vec({0, 12, 0, 0, 0}));
    add("FONT", nest({text("DEFAULT"), scal(12), scal(45)}));
    add("FONT", empty());
    add("FONTDEF", empty());
    add("FONTDEF", nest({text("MINE"), text("DejaVu Sans")}));
    add("FONTDEF", nest({text("MINE"), scal(-1)}));
    add("COLMAP", scal(5));
    add("COLMAP", vec({5, 100, 200, 300}));
    add("COLMAP", nest({scal(5), text("RED")}));
    add("COLMAP", mat(2, 3, {0, 0, 0, 500, 500, 500}));
    add("COLMAP", scal(-1));
    add("PALETTE", empty());
    add("PALETTE", scal(3));
    add("PALETTE", vec({3, 100, 200, 300}));
    add("VIEW", vec({0, 0, 1, 1}));
    add("VIEW", text("ON"));
    add("WINDOW", empty());
    add("WINDOW", vec({0, 0, 199, 99, 0, 0, 199, 99}));
    add("SCISSOR", vec({10, 10, 100, 80}));
    add("SCISSOR", empty());
    add("QUERY", text(""));
    add("GRDATA", nest({text("Bitmap"), scal(0), scal(0), scal(32), scal(24)}));
    add("GRDATA", nest({text("PCX"), scal(0), scal(0), scal(64), scal(48)}));
    add("GRDATA", nest({text("Bitmap"), text("BM")}));
    add("GRDATA", nest({text("Bitmap"), scal(32), scal(24), scal(32), scal(24), text("BM")}));
    add("BITMAP", nest({text("new.bmp"), scal(0), scal(47), scal(31), scal(24)}));
    add("BITMAP", text("good.bmp"));
    add("BITMAP", nest({text("good.bmp"), scal(32), scal(24)}));
    add("BITMAP", nest({text("bad.bmp"), scal(32), scal(24)}));
    add("PRINT", text("new.emf"));
    add("PLAY", text("good.emf"));
    add("PLAY", text("bad.emf"));
    // These arguments are nested, so Blocks lets them through: it refuses PRINTER SETUP only where
    // that text is the whole argument.
    add("MENU", nest({text("PRINTER SETUP"), text("OUTPUT"), text("FILE")}));
    add("MENU", nest({text("PRINTER SETUP"), text("FILENAME"), text("out.pdf")}));
    add("MENU", nest({text("PRINTER SETUP"), text("ORIENTATION"), text("LANDSCAPE")}));
    add("MENU", nest({text("PRINTER SETUP"), text("PRINTERS"), text("")}));
    add("MENU", text("PRINT"));
    add("MENU", text("COPY"));
    add("MENU", text("PASTE"));
    add("PRINT", text(""));
    add("WAIT", scal(0));
    add("WAIT", empty());
    add("WAIT", scal(0.01));
    add("POINT", empty());
    add("POINT", vec({1, 10, 10}));
    add("POINT", vec({2, 10, 10, 50, 50}));
    add("CLOSE", text(""));
    return p;
  }();
  return t;
}

// Each of the sixteen draws is one kind of value, with the last falling to default. The result
// shares nothing with the pool tables, so callers may change it freely.
V PoolValue(const std::vector<std::string>& files) {
  switch (below(16)) {
    case 0: return scal(poolNumber());
    case 1: return empty();
    case 2: return text(poolText());
    case 3: return text("");
    case 4: {
      std::vector<double> n(1 + below(8));
      for (double& x : n) x = poolNumber();
      return vec(n);
    }
    case 5: {
      // Either side may be 0, which gives an empty matrix that still keeps its other dimension,
      // for example 0 by 4 with no data.
      uint32_t r = uint32_t(below(4)), c = uint32_t(below(5));
      std::vector<double> n(size_t(r) * c);
      for (double& x : n) x = poolNumber();
      return mat(r, c, n);
    }
    case 6: {
      std::vector<V> k(below(7));
      for (V& x : k) x = below(2) ? scal(poolNumber()) : text(poolText());
      return nest(k);
    }
    case 7: {
      // A long vector or polyline.
      size_t n = 2 * (1 + below(3000));
      std::vector<double> x(n);
      for (size_t i = 0; i < n; ++i) x[i] = chance(5) ? poolNumber() : double(below(400)) - 100;
      return chance(50) ? vec(x) : mat(uint32_t(n / 2), 2, x);
    }
    case 8: {
      V v = text(std::string(1 + below(300), char('A' + below(26))));
      if (chance(50)) v.s[below(v.s.size())] = char(kt::next());
      return v;
    }
    case 9: {
      V v = num({1, 2, 3, 4, 5, 6, 7, 8}, {2, 2, 2});
      return v;
    }
    case 10: {
      V v = scal(poolNumber());
      v.kind = V::kInt;
      // Clamping comes first so that the result fits a 32-bit integer: 1e300 becomes 2147483647.
      // Rounding then moves halves away from zero, so 0.5 becomes 1 and 2.5 becomes 3.
      v.n[0] = std::round(std::fmax(-2147483648.0, std::fmin(2147483647.0, v.n[0])));
      if (chance(50)) v.dims = {1};
      return v;
    }
    case 11: {
      V v;
      // Lengths run from 1 to 20, so the last byte of the packed bits that Build writes is often
      // only partly used.
      v.kind = V::kBool, v.dims = {uint32_t(1 + below(20))};
      v.n.resize(v.dims[0]);
      for (double& x : v.n) x = double(below(2));
      return v;
    }
    case 12: {
      V v = vec({double(below(5)), poolNumber()});
      v.kind = V::kCmpx;  // (re, im) pairs
      // vec set the dimension to 2, one for each double. A complex element takes two doubles, so
      // the shape must shrink to 1 for Build to read exactly this pair.
      v.dims = {1};
      return v;
    }
    case 13: return text(files.empty() ? "x" : files[below(files.size())]);
    case 14: {
      V v = text(poolText());
      v.wide = true;
      // putChars turns a byte of 0xF0 or above in wide text into the character 0x4E2D, so this
      // puts one character beyond the one-byte range at the front.
      if (!v.s.empty() && chance(50)) v.s[0] = char(0xF0);
      return v;
    }
    default: {
      // A nested item of nested items, or an empty nested vector.
      std::vector<V> k;
      if (chance(70)) k = {nest({scal(1), text("x")}), text(poolText())};
      V v = nest(k);
      // The count does not change, only the rank: two items become a matrix of 1 by 2, and the
      // empty vector becomes 1 by 0.
      if (chance(30)) v.dims = {1, uint32_t(k.size())};
      return v;
    }
  }
}

// Makes one change in place, picked from nine. depth is the number of nested levels this call has
// descended, not how deep the value already is; MakeList starts it at 0. Some picks do nothing,
// such as shortening an empty value.
void MutateValue(V& v, const std::vector<std::string>& files, int depth) {
  switch (below(9)) {
    case 0: v = PoolValue(files); return;
    case 1:  // an element swapped for a pool number or character
      // A nested value passes the change on to one of its items, down to depth 4. Empty text, an
      // empty nested value, or a nested one at the depth limit has no numbers either, so it
      // reaches the last branch and is replaced whole.
      if (v.kind == V::kChar && !v.s.empty()) v.s[below(v.s.size())] = char(kt::next());
      else if (v.kind == V::kNested && !v.kids.empty() && depth < 4)
        MutateValue(v.kids[below(v.kids.size())], files, depth + 1);
      else if (!v.n.empty()) v.n[below(v.n.size())] = poolNumber();
      else v = PoolValue(files);
      return;
    // Setting dims from the new data length also flattens the value: a 3 by 2 matrix of six
    // numbers becomes a vector of five. Complex values are left alone, since dropping one double
    // would split a pair.
    case 2:  // shortened
      if (v.kind == V::kNested && !v.kids.empty()) v.kids.pop_back(), v.dims = {uint32_t(v.kids.size())};
      else if (v.kind == V::kChar && !v.s.empty()) v.s.pop_back(), v.dims = {uint32_t(v.s.size())};
      else if (v.kind != V::kCmpx && !v.n.empty()) v.n.pop_back(), v.dims = {uint32_t(v.n.size())};
      return;
    // This flattens too: a scalar gains a second number and becomes a vector of two.
    case 3:  // lengthened
      if (v.kind == V::kNested) v.kids.push_back(PoolValue(files)), v.dims = {uint32_t(v.kids.size())};
      else if (v.kind == V::kChar) v.s.push_back(char('a' + below(26))), v.dims = {uint32_t(v.s.size())};
      else if (v.kind != V::kCmpx) v.n.push_back(poolNumber()), v.dims = {uint32_t(v.n.size())};
      return;
    // Every choice keeps the product of the dimensions equal to c, so the data needs no change.
    // Only a value of exactly one element can lose all its dimensions; with any other count the
    // first choice does nothing.
    case 4: {  // reshaped: scalar, vector, matrix of one row or column, rank 3
      uint32_t c = countOf(v);
      switch (below(4)) {
        case 0:
          if (c == 1) v.dims = {};
          break;
        case 1: v.dims = {c}; break;
        case 2: v.dims = chance(50) ? std::vector<uint32_t>{1, c} : std::vector<uint32_t>{c, 1}; break;
        default: v.dims = {1, 1, c}; break;
      }
      return;
    }
    case 5:  // numbers become integers or the other way round
      if (v.kind == V::kReal) {
        bool fits = true;
        // All the numbers must be whole and within 32 bits, or the array stays real: {1, 2, 0.5}
        // is not converted. An empty array passes, having nothing that fails.
        for (double& x : v.n) fits = fits && x >= -2147483648.0 && x <= 2147483647.0 && std::floor(x) == x;
        if (fits) v.kind = V::kInt;
      } else if (v.kind == V::kInt) {
        v.kind = V::kReal;
      } else if (v.kind == V::kChar) {
        v.wide = !v.wide;
      }
      return;
    case 6:  // text for numbers, numbers for text
      // The length is kept, so text of three characters becomes the vector 1 1 1.
      if (v.kind == V::kChar) v = vec(std::vector<double>(v.s.size(), 1));
      else v = text(poolText());
      return;
    case 7:  // enclosed
      // The braces copy v into the new item list before the assignment replaces v, so the old
      // value survives as the only item.
      if (depth < 3) v = nest({v});
      return;
    default:
      if (v.kind == V::kNested && !v.kids.empty()) {
        V kid = v.kids[below(v.kids.size())];  // a copy first: the item holds it
        v = std::move(kid);
      } else {
        v = PoolValue(files);
      }
      return;
  }
}

// Starts with 1 to 12 rows copied from the table, then applies 0 to 4 changes. The list holds at
// least one pair throughout, which the indexing in each round needs.
std::vector<Pair> MakeList(const std::vector<std::string>& files) {
  const std::vector<Pair>& t = Templates();
  std::vector<Pair> list;
  // A run of consecutive rows of the table, or rows picked anywhere.
  size_t n = 1 + below(12);
  if (chance(60)) {
    size_t at = below(t.size());
    // The run wraps round: starting at the last row, the next one is the first row of the table.
    for (size_t i = 0; i < n; ++i) list.push_back(t[(at + i) % t.size()]);
  } else {
    for (size_t i = 0; i < n; ++i) list.push_back(t[below(t.size())]);
  }
  int rounds = int(below(5));
  for (int r = 0; r < rounds; ++r) {
    switch (below(8)) {
      case 0:
      case 1:
      case 2: MutateValue(list[below(list.size())].arg, files, 0); break;
      case 3: list.push_back(t[below(t.size())]); break;  // added
      case 4:
        // A lone pair is never dropped, because later rounds pick an element of the list without
        // checking that there is one.
        if (list.size() > 1) list.erase(list.begin() + long(below(list.size())));
        break;
      case 5: {  // repeated
        Pair p = list[below(list.size())];
        // The position may equal the size, which puts the copy at the end.
        list.insert(list.begin() + long(below(list.size() + 1)), p);
        break;
      }
      case 6: std::swap(list[below(list.size())], list[below(list.size())]); break;
      default: {  // a name changed
        Pair& p = list[below(list.size())];
        p.name = kNames[below(sizeof kNames / sizeof kNames[0])];
        // Once set, nameValue is what BuildList sends, and the name text no longer counts, even if
        // a later round changes it again.
        if (chance(20)) p.nameValue = PoolValue(files);
        break;
      }
    }
  }
  return list;
}

bool Blocks(const Pair& p) {
  // MENU words that open a modal dialog; the name is looked up regardless of case.
  if (p.nameValue || strcasecmp(p.name.c_str(), "MENU") != 0) return false;
  if (p.arg.kind != V::kChar) return false;
  return p.arg.s == "OPEN" || p.arg.s == "SAVE AS" || p.arg.s == "PRINTER SETUP";
}

namespace {

// Writes count characters, padding with blanks when the text is shorter than the shape and
// ignoring what is left when it is longer. Wide text takes four bytes for each character, so the
// buffer must have been sized for the matching type, as Build does from the same flag.
void putChars(const V& v, uint8_t* d, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t c = i < v.s.size() ? uint8_t(v.s[i]) : ' ';
    if (v.wide) {
      uint32_t w = c >= 0xF0 ? 0x4E2D : c;
      std::memcpy(d + 4 * size_t(i), &w, 4);
    } else {
      d[i] = c;
    }
  }
}

}  // namespace

// The shape in dims decides how many elements are written; the data only fills them. Nested values
// are built from the inside out, since the size of the whole depends on the finished size of each
// item.
p207::Item Build(const V& v) {
  uint32_t count = countOf(v);
  auto rank = int(v.dims.size());
  if (v.kind == V::kNested) {
    std::vector<p207::Item> subs;
    for (uint32_t i = 0; i < count; ++i) subs.push_back(i < v.kids.size() ? Build(v.kids[i]) : p207::IntegerScalar(0));
    // An empty nested array still stores one item, its prototype, though the header's count stays
    // 0. That is why the sizes below use subs.size() rather than count.
    if (count == 0) subs.push_back(v.kids.empty() ? p207::CharVector("") : Build(v.kids[0]));
    // The header, dimensions and offsets are rounded up to a multiple of 16 so the first item
    // starts there. A vector of two items needs 16 + 4 + 8 = 28 bytes, which becomes 32.
    uint32_t head = (16 + 4 * uint32_t(rank) + 4 * uint32_t(subs.size()) + 15) / 16 * 16;
    uint64_t total = head;
    for (const p207::Item& s : subs) total += s.head()->size;
    p207::Item it{size_t(total)};
    CdrPutHeader(it.data(), uint32_t(total), count, CDR_NESTED, rank);
    for (int r = 0; r < rank; ++r) CdrDims(it.head())[r] = v.dims[size_t(r)];
    auto* offsets = static_cast<uint32_t*>(CdrData(it.head()));
    uint32_t at = head;
    for (size_t i = 0; i < subs.size(); ++i) {
      // Offsets count from the start of this object. An item that is itself nested can be copied
      // as a block, because its own offsets count from its own start: with head 32 and a first
      // item of 48 bytes, the second is at 80.
      offsets[i] = at;
      std::memcpy(it.data() + at, subs[i].head(), subs[i].head()->size);
      at += subs[i].head()->size;
    }
    return it;
  }
  int type = v.kind == V::kChar   ? (v.wide ? CDR_CHAR4 : CDR_CHAR1)
             : v.kind == V::kInt  ? CDR_INT
             : v.kind == V::kBool ? CDR_BOOL
             : v.kind == V::kCmpx ? CDR_CMPX
                                  : CDR_REAL;
  uint32_t size = aplobjsize(type, rank, count);
  p207::Item it(size);
  CdrPutHeader(it.data(), size, count, type, rank);
  for (int r = 0; r < rank; ++r) CdrDims(it.head())[r] = v.dims[size_t(r)];
  auto* d = static_cast<uint8_t*>(CdrData(it.head()));
  // Numbers missing from the data read as 0, which is how a shape larger than its data is filled.
  auto at = [&](uint32_t i) { return i < v.n.size() ? v.n[i] : 0.0; };
  for (uint32_t i = 0; i < count; ++i) {
    switch (type) {
      case CDR_CHAR1:
      case CDR_CHAR4: break;
      case CDR_INT: {
        // The clamp must come before the cast, because converting a double outside the range of
        // int32_t is undefined. The cast drops any fraction, so 2.5 is stored as 2.
        double x = std::fmax(-2147483648.0, std::fmin(2147483647.0, at(i)));
        auto k = int32_t(x);
        std::memcpy(d + 4 * size_t(i), &k, 4);
        break;
      }
      case CDR_BOOL:
        // Eight booleans share a byte, the first in the highest bit: element 9 is bit 0x40 of byte
        // 1. Only ones are written, so the zeros depend on the buffer starting out cleared.
        if (at(i) != 0) d[i / 8] |= uint8_t(0x80 >> (i % 8));
        break;
      case CDR_CMPX: {
        // Element i takes doubles 2i and 2i + 1, so element 1 is the third and fourth number of
        // the data.
        double c[2] = {at(2 * i), at(2 * i + 1)};
        std::memcpy(d + 16 * size_t(i), c, 16);
        break;
      }
      default: {
        double x = at(i);
        std::memcpy(d + 8 * size_t(i), &x, 8);
        break;
      }
    }
  }
  if (type == CDR_CHAR1 || type == CDR_CHAR4) putChars(v, d, count);
  return it;
}

// The pairs are laid flat, name and argument in turn, so two pairs make a vector of four items. An
// empty list gives a nested vector of length 0.
p207::Item BuildList(const std::vector<Pair>& list) {
  V all;
  all.kind = V::kNested;
  for (const Pair& p : list) {
    all.kids.push_back(p.nameValue ? *p.nameValue : text(p.name));
    all.kids.push_back(p.arg);
  }
  all.dims = {uint32_t(all.kids.size())};
  return Build(all);
}

}  // namespace p207fuzz
