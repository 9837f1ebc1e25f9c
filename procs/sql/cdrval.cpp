// Reading and writing host-form CDR items for the SQL processors.
#include "cdrval.h"

#include <algorithm>
#include <cstring>

namespace sqlp {

// The product starts at 1, so a scalar, having no axes, counts 1; one zero axis makes the count 0.
size_t CdrVal::count() const {
  size_t n = 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

double CdrVal::real(size_t i) const {
  switch (type) {
    // Booleans are packed eight to a byte, high bit first: element 10 is in byte 1, shifted right
    // by 7 - 2 = 5.
    case CDR_BOOL: return (static_cast<uint8_t>(data[i / 8]) >> (7 - i % 8)) & 1;
    case CDR_INT: {
      int32_t x;
      memcpy(&x, data.data() + 4 * i, 4);
      return x;
    }
    case CDR_REAL: {
      double x;
      memcpy(&x, data.data() + 8 * i, 8);
      return x;
    }
    // Elements are 16 bytes apart and just the first double, the real part, is read.
    case CDR_CMPX: {
      double x;
      memcpy(&x, data.data() + 16 * i, 8);
      return x;
    }
    // A progression stores two integers, start and step, whatever its length: start 5 and step 2
    // give 11 for i = 3. Working in doubles keeps large products from overflowing 32 bits.
    case CDR_APV: {
      int32_t s, d;
      memcpy(&s, data.data(), 4);
      memcpy(&d, data.data() + 4, 4);
      return static_cast<double>(s) + static_cast<double>(d) * static_cast<double>(i);
    }
    default: return 0;
  }
}

int64_t CdrVal::integer(size_t i) const { return static_cast<int64_t>(real(i)); }

CdrVal CdrVal::item(size_t i) const {
  if (nested()) return items[i];
  CdrVal v;
  v.valid = true;
  v.dims = {1};
  // Packed bits and progressions have no whole bytes per element to cut out, so the value is
  // computed and widened to an integer.
  if (type == CDR_BOOL || type == CDR_APV) {
    v.type = CDR_INT;
    int32_t x = static_cast<int32_t>(integer(i));
    v.data.assign(reinterpret_cast<char*>(&x), 4);
  } else {
    v.type = type;
    size_t b = CdrElementBytes(type);
    v.data = data.substr(i * b, b);
  }
  return v;
}

// Bytes the elements take up in the item: 9 booleans need (9 + 7) / 8 = 2, and a progression has 8
// for any n.
static size_t databytes(uint8_t type, size_t n) {
  switch (type) {
    case CDR_BOOL: return (n + 7) / 8;
    case CDR_APV: return 8;
    default: return n * CdrElementBytes(type);
  }
}

// Copies the item into owned storage, recursing through nested items, so the result doesn't depend
// on p afterwards.
CdrVal cdr_read(const void* p) {
  const CdrHeader* h = static_cast<const CdrHeader*>(p);
  CdrVal v;
  v.valid = true;
  v.type = h->type;
  const uint32_t* d = CdrDimsC(h);
  v.dims.assign(d, d + h->rank);
  size_t n = h->count;
  if (h->type == CDR_NESTED) {
    // An empty nested array still holds one item, its prototype, hence at least one pass.
    for (size_t i = 0; i < (n ? n : 1); ++i) v.items.push_back(cdr_read(CdrSubC(h, static_cast<uint32_t>(i))));
  } else {
    v.data.assign(static_cast<const char*>(CdrDataC(h)), databytes(h->type, n));
  }
  return v;
}

// Adds up the item and its nested items from type and shape. It doesn't look at raw, so it doesn't
// measure a value that is already written.
static size_t total_size(const CdrVal& v) {
  size_t n = v.count();
  size_t size = aplobjsize(v.type, v.rank(), static_cast<int64_t>(n));
  if (v.nested())
    for (const CdrVal& it : v.items) size += total_size(it);
  return size;
}

// Appends v to out. Offsets and size count from this item's own start, not from the start of out,
// so items can be written one inside another.
static void write_into(const CdrVal& v, std::string& out) {
  if (!v.raw.empty()) {
    out += v.raw;
    return;
  }
  size_t start = out.size();
  size_t n = v.count();
  uint32_t own = aplobjsize(v.type, v.rank(), static_cast<int64_t>(n));
  out.resize(start + own, '\0');
  CdrHeader h{};
  h.marker = CDR_HOST_MARKER;
  h.count = static_cast<uint32_t>(n);
  h.type = v.type;
  h.rank = static_cast<uint8_t>(v.rank());
  char* base = out.data() + start;
  if (!v.dims.empty()) memcpy(base + 16, v.dims.data(), 4 * v.dims.size());
  size_t dataoff = 16 + 4 * v.dims.size();
  if (v.nested()) {
    for (size_t i = 0; i < (n ? n : 1); ++i) {
      // The offset is taken before the child is appended, because the end of out is where the
      // child will begin.
      uint32_t off = static_cast<uint32_t>(out.size() - start);
      // The address is worked out afresh from out.data(), since the recursive call may grow out
      // and move its buffer, leaving base stale.
      memcpy(out.data() + start + dataoff + 4 * i, &off, 4);
      write_into(v.items[i], out);
    }
  } else if (n == 0) {
    if (v.type == CDR_CHAR1) out[start + dataoff] = ' ';
    else if (v.type == CDR_CHAR4) {
      uint32_t b = ' ';
      memcpy(out.data() + start + dataoff, &b, 4);
    }
  } else {
    std::copy_n(v.data.begin(), std::min(v.data.size(), own - dataoff), base + dataoff);
  }
  // The header goes in last: a nested item's size includes its children and is known only once
  // they are written.
  h.size = static_cast<uint32_t>(out.size() - start);
  memcpy(out.data() + start, &h, 16);
}

std::string cdr_write(const CdrVal& v) {
  if (!v.raw.empty()) return v.raw;
  std::string out;
  out.reserve(total_size(v));
  write_into(v, out);
  return out;
}

CdrVal reply_matrix(const std::vector<int32_t>& rc, const std::vector<std::vector<CdrVal>>& rows, size_t n,
                    const CdrVal& proto) {
  size_t r = rows.size();
  // An empty matrix is never written simple, because it has to carry proto.
  bool simple = r * n > 0;
  bool real = false;
  size_t itembytes = 0;
  for (const auto& row : rows)
    for (const CdrVal& it : row) {
      if (it.rank() != 0 || !(it.type == CDR_INT || it.type == CDR_REAL)) simple = false;
      real = real || it.type == CDR_REAL;
      itembytes += total_size(it);
    }
  CdrVal data;
  data.valid = true;
  data.dims = {static_cast<uint32_t>(r), static_cast<uint32_t>(n)};
  if (simple) {
    data.type = real ? CDR_REAL : CDR_INT;
    data.data.reserve(r * n * (real ? 8 : 4));
    for (const auto& row : rows)
      for (const CdrVal& it : row) {
        // One real makes the whole matrix real, so integers are widened: 1 and 2.5 are stored as
        // 1.0 and 2.5.
        if (real) {
          double d = it.real(0);
          data.data.append(reinterpret_cast<char*>(&d), 8);
        } else data.data.append(it.data.data(), 4);
      }
  }
  CdrVal outer;
  outer.valid = true;
  outer.type = CDR_NESTED;
  outer.dims = {2};
  CdrVal rcv = mk_ints(rc);
  std::string out;
  size_t head = aplobjsize(CDR_NESTED, 1, 2);
  size_t rcsize = total_size(rcv);
  size_t dsize =
      simple ? total_size(data)
             : aplobjsize(CDR_NESTED, 2, static_cast<int64_t>(r * n)) + (r * n > 0 ? itembytes : total_size(proto));
  out.reserve(head + rcsize + dsize);
  // Leaves room for the outer header, axis and two offsets, which are filled in at the end.
  out.resize(head, '\0');
  write_into(rcv, out);
  if (simple) {
    write_into(data, out);
  } else {
    size_t start = out.size();
    size_t own = aplobjsize(CDR_NESTED, 2, static_cast<int64_t>(r * n));
    out.resize(start + own, '\0');
    uint32_t dims[2] = {static_cast<uint32_t>(r), static_cast<uint32_t>(n)};
    memcpy(out.data() + start + 16, dims, 8);
    size_t k = 0;
    auto put = [&](const CdrVal& it) {
      uint32_t off = static_cast<uint32_t>(out.size() - start);
      // Item offsets begin at byte 24: 16 of header plus two 4-byte axes. k moves on one slot per
      // item, so items must come in row order.
      memcpy(out.data() + start + 24 + 4 * k++, &off, 4);
      write_into(it, out);
    };
    if (r * n == 0) put(proto);
    for (const auto& row : rows)
      for (const CdrVal& it : row) put(it);
    CdrHeader h{};
    h.marker = CDR_HOST_MARKER;
    h.size = static_cast<uint32_t>(out.size() - start);
    h.count = static_cast<uint32_t>(r * n);
    h.type = CDR_NESTED;
    h.rank = 2;
    memcpy(out.data() + start, &h, 16);
  }
  CdrHeader h{};
  h.marker = CDR_HOST_MARKER;
  h.size = static_cast<uint32_t>(out.size());
  h.count = 2;
  h.type = CDR_NESTED;
  h.rank = 1;
  memcpy(out.data(), &h, 16);
  // The axis length 2, then the offsets of the two items. The matrix is found at head + rcsize, so
  // total_size must agree exactly with what write_into appended for the codes.
  uint32_t w[3] = {2, static_cast<uint32_t>(head), static_cast<uint32_t>(head + rcsize)};
  memcpy(out.data() + 16, w, 12);
  // The bytes are carried in raw while items stays empty; cdr_write returns them as they stand.
  outer.raw = std::move(out);
  return outer;
}

CdrVal mk_chars(const std::string& s) {
  CdrVal v;
  v.valid = true;
  v.type = CDR_CHAR1;
  v.dims = {static_cast<uint32_t>(s.size())};
  v.data = s;
  return v;
}

CdrVal mk_scalar_char(char c) {
  CdrVal v = mk_chars(std::string(1, c));
  // Dropping the axis turns the one-element vector into a scalar, whose count is still 1.
  v.dims.clear();
  return v;
}

CdrVal mk_char4(const std::vector<uint32_t>& s) {
  CdrVal v;
  v.valid = true;
  v.type = CDR_CHAR4;
  v.dims = {static_cast<uint32_t>(s.size())};
  v.data.assign(reinterpret_cast<const char*>(s.data()), 4 * s.size());
  return v;
}

CdrVal mk_int(int32_t n) {
  CdrVal v;
  v.valid = true;
  v.type = CDR_INT;
  v.data.assign(reinterpret_cast<const char*>(&n), 4);
  return v;
}

CdrVal mk_real(double d) {
  CdrVal v;
  v.valid = true;
  v.type = CDR_REAL;
  v.data.assign(reinterpret_cast<const char*>(&d), 8);
  return v;
}

CdrVal mk_ints(const std::vector<int32_t>& x) {
  CdrVal v;
  v.valid = true;
  v.type = CDR_INT;
  v.dims = {static_cast<uint32_t>(x.size())};
  v.data.assign(reinterpret_cast<const char*>(x.data()), 4 * x.size());
  return v;
}

CdrVal mk_empty(uint8_t type) {
  CdrVal v;
  v.valid = true;
  v.type = type;
  v.dims = {0};
  // write_into reads items[0] even when the count is 0, so the prototype must exist.
  if (type == CDR_NESTED) v.items.push_back(mk_chars(""));
  return v;
}

// The product of dims must match the number of items, since write_into indexes items by that
// count. An empty list gets a blank-text prototype.
CdrVal mk_nested(std::vector<CdrVal> items, std::vector<uint32_t> dims) {
  CdrVal v;
  v.valid = true;
  v.type = CDR_NESTED;
  v.dims = std::move(dims);
  v.items = std::move(items);
  if (v.items.empty()) v.items.push_back(mk_chars(""));
  return v;
}

// Builds the result aside and replaces v only at the end, so v is unchanged when the answer is
// false.
bool nested2simple(CdrVal& v) {
  if (!v.nested() || v.count() == 0) return false;
  uint8_t widest = CDR_BOOL;
  for (const CdrVal& it : v.items) {
    if (it.rank() != 0 || !(it.type == CDR_INT || it.type == CDR_REAL || it.type == CDR_BOOL)) return false;
    // Relies on the real type code being higher than the boolean and integer ones.
    if (it.type > widest) widest = it.type;
  }
  CdrVal s;
  s.valid = true;
  s.dims = v.dims;
  // Booleans alone become integers too; the result is never packed bits.
  s.type = widest == CDR_REAL ? CDR_REAL : CDR_INT;
  for (const CdrVal& it : v.items) {
    if (s.type == CDR_REAL) {
      double d = it.real(0);
      s.data.append(reinterpret_cast<char*>(&d), 8);
    } else {
      int32_t x = static_cast<int32_t>(it.integer(0));
      s.data.append(reinterpret_cast<char*>(&x), 4);
    }
  }
  v = std::move(s);
  return true;
}

}  // namespace sqlp
