// Name-association processor 12 (assoc012.so): a file seen as an APL vector whose items are its
// records (text lines, fixed-width records, CDR items) or its elements (fixed-width numbers and
// characters). Each use of the name is one operation on the open file; results are built record
// by record through the request service, so no operation reads more of the file than it returns.
// Associations are named to the interpreter by 32-bit handles from a table of this library.
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <kalo/charcodes.h>
#include <kalo/kaloassoc.h>

#include "extframe.h"
#include "handles.h"
#include "p12file.h"
#include "kalo/utf8.h"

using namespace extfns;

constexpr int E_INDEX = 12;

namespace {

struct Assoc {
  p12::File file;
  int type = T_NESTED;  // the element type of the variable
  int memWidth = 0;     // bytes of one element in memory (simple formats)
};

HandleTable<Assoc> gAssocs;

intptr_t addAssoc(std::unique_ptr<Assoc> a) { return gAssocs.add(std::move(a)); }
Assoc* assocOf(intptr_t h) { return gAssocs.get(h); }
std::unique_ptr<Assoc> takeAssoc(intptr_t h) { return gAssocs.take(h); }

void message(const char* fmt, ...) {
  char text[600];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  for (char* p = text; *p; ++p)
    if (*p == '\r') *p = '\n';
  fprintf(stderr, "P12: %s\n", text);
}

// A file status as the return code and message of the failure.
void statusError(PiBlock* b, int st, bool opening) {
  switch (st) {
    case p12::S_BADCDR:
      message("Format invalid for APL file");
      fail(b, E_LIMIT, R_BADDATA);
      break;
    case p12::S_STORAGE:
      message("Insufficient storage available");
      fail(b, E_LIMIT, R_STORAGE);
      break;
    case p12::S_SHORTWRITE:
      message("File dimensions too large");
      fail(b, E_LIMIT, 9);
      break;
    case p12::S_NOTEMP:
      message("Unable to allocate temporary file");
      fail(b, E_LIMIT, R_STORAGE);
      break;
    case p12::S_CHANGED:
      message("File changed by another program since it was associated: not written; associate it again");
      fail(b, E_LIMIT, R_OSFAIL);
      break;
    case p12::S_INUSE:
      message("File in use: another association or program has it open for writing");
      fail(b, E_LIMIT, R_OSFAIL);
      break;
    case p12::S_NONCONFORM:
      message("File length does not conform to pattern");
      fail(b, E_LIMIT, R_BADDATA);
      break;
    default:
      message(opening ? "Error opening file, rc = %i" : "Error accessing file, rc = %i", st);
      fail(b, E_LIMIT, R_OSFAIL);
      break;
  }
}

// ---- the association descriptor -------------------------------------------------------------

int descriptorError(PiBlock* b, int code, const char* what) {
  const char* name = code == E_RANK ? "RANK" : code == E_LENGTH ? "LENGTH" : "DOMAIN";
  message("%s ERROR in left argument %s", name, what);
  return fail(b, code);
}

// The one-byte text of a character (or convertible) scalar or vector; 0 or the failure's code.
int textOf(PiBlock* b, int32_t ri, std::string& out) {
  Obj* o = cbinfo(b, ri);
  if (!o) return E_DOMAIN;
  if (o->rank > 1) return E_RANK;
  return charText(b, ri, out) ? 0 : E_DOMAIN;
}

std::string trimmed(const std::string& s, const char* drop) {
  size_t a = s.find_first_not_of(drop);
  if (a == std::string::npos) return "";
  size_t z = s.find_last_not_of(drop);
  return s.substr(a, z - a + 1);
}

// The type item: kind and access letters; 0 or the code.
int parseType(const std::string& raw, Assoc& a) {
  std::string t = trimmed(raw, " ");
  if (t.size() < 2 || t.size() > 255) return E_LENGTH;
  char k = char(toupper(uint8_t(t[0])));
  if (k != 'F' && k != 'A') return E_DOMAIN;
  a.file.kind = k;
  for (size_t i = 1; i < t.size(); ++i) {
    char c = char(toupper(uint8_t(t[i])));
    switch (c) {
      case ' ': break;
      case 'R': a.file.read = true; break;
      case 'W': a.file.write = true; break;
      case 'D': a.file.remove = true; break;
      case 'C': {
        a.file.create = true;
        size_t j = i + 1;
        while (j < t.size() && t[j] == ' ') ++j;
        if (j < t.size() && t[j] == '(') {
          size_t close = t.find(')', j);
          if (close == std::string::npos) return E_DOMAIN;
          j = close + 1;
        }
        i = j - 1;
        break;
      }
      default: return E_DOMAIN;
    }
  }
  if (!a.file.read && !a.file.write && !a.file.create) return E_LENGTH;
  return 0;
}

bool decimal(const std::string& s, int64_t& v) {
  if (s.empty() || s.size() > 9) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v > 0;
}

// The format item of an "F" file; 0 or the code.
int parseFormat(const std::string& raw, Assoc& a) {
  std::string f = trimmed(raw, " ()");
  std::vector<std::string> parts;
  std::string cur;
  for (char c : f) {
    if (c == ' ' || c == '(' || c == ')') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += char(toupper(uint8_t(c)));
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  if (parts.empty()) return 0;
  size_t at = 1;
  auto need = [&](const char* want) -> int {
    if (at >= parts.size()) return E_LENGTH;
    return parts[at++] == want ? 0 : E_DOMAIN;
  };
  struct Simple {
    const char* code;
    int type, file, mem;
  } static const kSimple[] = {{"C1", T_CHAR, 1, 1}, {"C2", T_CHAR4, 2, 4}, {"C4", T_CHAR4, 4, 4},
                              {"I4", T_INT, 4, 4},  {"E8", T_REAL, 8, 8},  {"J16", T_CMPX, 16, 16}};
  for (const Simple& s : kSimple)
    if (parts[0] == s.code) {
      if (int rc = need("1")) return rc;
      if (int rc = need("*")) return rc;
      if (at != parts.size()) return E_DOMAIN;
      a.type = s.type;
      a.file.width = s.file;
      a.memWidth = s.mem;
      return 0;
    }
  if (parts[0] != "G0") return E_DOMAIN;
  for (const char* w : {"1", "*", "C1"})
    if (int rc = need(w)) return rc;
  if (at >= parts.size()) return E_LENGTH;
  std::string rank = parts[at++];
  if (rank == "2") {
    if (at >= parts.size()) return E_LENGTH;
    if (!decimal(parts[at++], a.file.rows)) return E_DOMAIN;
  } else if (rank != "1") {
    return E_DOMAIN;
  }
  if (at >= parts.size()) return E_LENGTH;
  std::string width = parts[at++];
  if (width != "*" && !decimal(width, a.file.width)) return E_DOMAIN;
  if (at != parts.size()) return E_DOMAIN;
  return 0;
}

// A one-byte text of the system's code page as the UTF-8 name the file system uses.
std::string utf8Name(const std::string& s) {
  std::vector<uint32_t> wide(s.size());
  if (!s.empty()) C1toC4(reinterpret_cast<const uint8_t*>(s.data()), wide.data(), s.size());
  std::string out;
  for (uint32_t c : wide) {
    kalo::AppendUtf8(out, c);
  }
  return out;
}

void setDescription(KaloAssocRecord* r, const Assoc& a) {
  int64_t n = a.file.rows > 0 || a.file.kind == 'A' || a.type == T_NESTED ? a.file.items() : a.file.records;
  r->nelm = int32_t(std::min<int64_t>(n, INT32_MAX));
  r->call_flags = 1;  // the variable's rank
}

void associate(KaloAssocRecord* r) {
  PiBlock* b = &r->block;
  Obj* d = leftObj(b);
  if (b->left_ri) d = cbinfo(b, b->left_ri);
  if (!d || d->type != T_NESTED) return void(descriptorError(b, E_DOMAIN, ""));
  if (d->rank != 1) return void(descriptorError(b, E_RANK, ""));
  if (d->nelm != 3) return void(descriptorError(b, E_LENGTH, ""));
  int32_t item[3];
  memcpy(item, d->data(), sizeof item);
  auto a = std::make_unique<Assoc>();
  std::string type, locator, format;
  if (int rc = textOf(b, item[0], type)) return void(descriptorError(b, rc, "type"));
  if (int rc = parseType(type, *a)) return void(descriptorError(b, rc, "type"));
  if (int rc = textOf(b, item[2], format)) return void(descriptorError(b, rc, "format"));
  if (format.size() > 255) return void(descriptorError(b, E_LENGTH, "format"));
  if (a->file.kind == 'A' && !trimmed(format, " ").empty()) return void(descriptorError(b, E_LENGTH, "format"));
  if (a->file.kind == 'F')
    if (int rc = parseFormat(format, *a)) return void(descriptorError(b, rc, "format"));
  if (int rc = textOf(b, item[1], locator)) return void(descriptorError(b, rc, "locator"));
  locator = trimmed(locator, " ");
  if (locator.empty() || locator.size() > 255) return void(descriptorError(b, E_LENGTH, "locator"));
  if (int st = a->file.open(utf8Name(locator))) return statusError(b, st, true);
  if (a->file.items() > INT32_MAX || a->file.records > INT32_MAX) {
    a->file.close();
    message("File dimensions too large");
    return void(fail(b, E_LIMIT, 9));
  }
  setDescription(r, *a);
  r->handle = addAssoc(std::move(a));
  r->time_stamp = double(time(nullptr));
  r->kind = 2;
  b->code = b->reason = 0;
}

void release(KaloAssocRecord* r) {
  std::unique_ptr<Assoc> a = takeAssoc(r->handle);
  r->handle = 0;
  r->block.code = r->block.reason = 0;
  if (!a) return;
  if (a->file.fd >= 0 && ::close(a->file.fd) != 0) message("Error closing file, rc= %i", errno);
  a->file.fd = -1;
  if (a->file.remove && unlink(a->file.path.c_str()) != 0) message("Error deleting file, rc= %i", errno);
}

// ---- operations ------------------------------------------------------------------------------

struct Call {
  KaloAssocRecord* r;
  PiBlock* b;
  Assoc* a;
  p12::File& f() { return a->file; }
  bool nested() const { return a->type == T_NESTED; }
  int64_t n() const { return nested() ? a->file.items() : a->file.records; }
};

// A run of result items: n items of the variable from `from`, or n fill items when from < 0;
// each of them `times` times over. A replication is a run per element of its left argument
// however many items it asks for, so no request is spelled out item by item before its size
// has been checked against the limit and the workspace.
struct Run {
  int64_t from, n, times = 1;
};

void fillBytes(int type, uint8_t* p, int64_t n) {
  if (type == T_CHAR) {
    memset(p, ' ', size_t(n));
  } else if (type == T_CHAR4) {
    for (int64_t i = 0; i < n; ++i) {
      uint32_t blank = 32;
      memcpy(p + 4 * i, &blank, 4);
    }
  } else {
    memset(p, 0, size_t(n) * (type == T_INT ? 4 : type == T_REAL ? 8 : 16));
  }
}

// Text lines are UTF-8 in the file. A line that is not valid UTF-8 comes from an older file
// written in the one-byte code page and is read as such.
std::u32string lineChars(const std::string& bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  while (i < n) {
    uint8_t b = p[i];
    int more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    uint32_t c = more == 0 ? b : more == 1 ? b & 0x1F : more == 2 ? b & 0x0F : b & 0x07;
    bool ok = more >= 0;
    for (int k = 1; ok && k <= more; ++k) {
      if (i + size_t(k) >= n || (p[i + size_t(k)] & 0xC0) != 0x80) ok = false;
      else c = c << 6 | (p[i + size_t(k)] & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    static const uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
    if (!ok || c < kLeast[std::max(more, 0)] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      out.clear();
      for (char x : bytes) out.push_back(ATOUC[uint8_t(x)]);
      return out;
    }
    out.push_back(c);
    i += size_t(more) + 1;
  }
  return out;
}

// Character i of a one-byte or four-byte character array, as Unicode.
uint32_t charAt(Obj* o, int64_t i) {
  if (o->type == T_CHAR) return ATOUC[o->data()[i]];
  uint32_t c;
  memcpy(&c, o->data() + 4 * i, 4);
  return c;
}

// The line as the file holds it; 0, or DOMAIN ERROR for a value that is no character.
int lineBytes(Obj* o, int64_t from, int64_t n, std::string& out) {
  out.clear();
  for (int64_t i = from; i < from + n; ++i) {
    uint32_t c = charAt(o, i);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return E_DOMAIN;
    kalo::AppendUtf8(out, c);
  }
  return 0;
}

// Characters as one-byte codes when every one has a code.
bool narrowed(const std::u32string& u, std::string& c1) {
  c1.resize(u.size());
  for (size_t i = 0; i < u.size(); ++i) {
    uint32_t c = u[i];
    if (c > 0xFFFF || C4toC1(&c, reinterpret_cast<uint8_t*>(&c1[i]), 1, 1) != 0) return false;
  }
  return true;
}

// A character vector, or a matrix of the rows padded with blanks to the longest. Text lines
// give one-byte characters, or four-byte ones when a line holds a character beyond the code page.
int32_t rowsArray(Call& c, const std::vector<std::string>& bytes, int64_t minWidth = 0) {
  bool text = c.f().width == 0;
  std::vector<std::u32string> wide;
  std::vector<std::string> rows;
  bool four = false;
  for (const std::string& r : bytes) {
    if (!text) {
      rows.push_back(r);
      continue;
    }
    wide.push_back(lineChars(r));
    std::string c1;
    four = four || !narrowed(wide.back(), c1);
    rows.push_back(std::move(c1));
  }
  if (c.f().rows == 0) {
    if (four) return cbchars4(c.b, reinterpret_cast<const uint32_t*>(wide[0].data()), int64_t(wide[0].size()));
    const std::string& s = rows.empty() ? std::string() : rows[0];
    return cbchars(c.b, s.data(), int64_t(s.size()));
  }
  int64_t w = minWidth;
  for (const std::string& s : rows) w = std::max(w, int64_t(s.size()));
  for (const std::u32string& s : wide) w = std::max(w, int64_t(s.size()));
  Obj* o;
  int32_t ri = cballoc(c.b, int64_t(rows.size()) * w, 2, four ? T_CHAR4 : T_CHAR, &o);
  if (!ri) return 0;
  int32_t dims[2] = {int32_t(rows.size()), int32_t(w)};
  memcpy(o->dims(), dims, sizeof dims);
  uint8_t* d = o->data();
  for (size_t k = 0; k < rows.size(); ++k) {
    if (four) {
      fillBytes(T_CHAR4, d + 4 * int64_t(k) * w, w);
      std::copy_n(reinterpret_cast<const uint8_t*>(wide[k].data()), 4 * wide[k].size(), d + 4 * int64_t(k) * w);
      continue;
    }
    memset(d + int64_t(k) * w, ' ', size_t(w));
    std::copy(rows[k].begin(), rows[k].end(), d + int64_t(k) * w);
  }
  return ri;
}

// Item i of the variable as an array; 0 with the failure in the block.
int32_t readItem(Call& c, int64_t i) {
  if (!c.nested()) {
    Obj* o;
    int32_t ri = cballoc(c.b, 1, 0, c.a->type, &o);
    if (!ri) return 0;
    if (int st = c.f().readElements(i, 1, o->data())) {
      cbfree(c.b, ri);
      statusError(c.b, st, false);
      return 0;
    }
    return ri;
  }
  if (c.f().kind == 'A') {
    std::vector<uint8_t> cdr;
    if (int st = c.f().readCdr(i, cdr)) return statusError(c.b, st, false), 0;
    int32_t ri = cbcdrin(c.b, cdr.data(), cdr.size());
    if (!ri) {
      message("Format invalid for APL file");
      fail(c.b, E_LIMIT, R_BADDATA);
    }
    return ri;
  }
  std::vector<std::string> rows;
  if (int st = c.f().readRows(i, rows)) return statusError(c.b, st, false), 0;
  return rowsArray(c, rows);
}

// The fill item: blanks or zeros in the shape of the first item, or an empty record.
int32_t fillItem(Call& c) {
  if (!c.nested()) {
    Obj* o;
    int32_t ri = cballoc(c.b, 1, 0, c.a->type, &o);
    if (ri) fillBytes(c.a->type, o->data(), 1);
    return ri;
  }
  if (c.n() == 0) {
    if (c.f().rows > 0) return rowsArray(c, {}, c.f().width);
    // Made in the workspace, which refuses a width it cannot hold (a descriptor gives up to
    // nine digits), not first in storage of the process.
    Obj* o;
    int32_t ri = cballoc(c.b, c.f().width, 1, T_CHAR, &o);
    if (ri) memset(o->data(), ' ', size_t(c.f().width));
    return ri;
  }
  int32_t first = readItem(c, 0);
  if (!first) return 0;
  int32_t fill = cbprototype(c.b, first);
  cbfree(c.b, first);
  return fill;
}

// The result of the runs: an array of `count` items of the given rank and dimensions.
int32_t build(Call& c, const std::vector<Run>& runs, int64_t count, int rank, const int32_t* dims) {
  if (count > INT32_MAX) return fail(c.b, E_LIMIT, 9), 0;
  Obj* o;
  if (!c.nested()) {
    int32_t z = cballoc(c.b, count, rank, c.a->type, &o);
    if (!z) return 0;
    if (rank > 0) memcpy(o->dims(), dims, 4 * size_t(rank));
    uint8_t* d = o->data();
    int64_t at = 0;
    int64_t w = c.a->memWidth;
    for (const Run& run : runs) {
      if (run.from < 0) {
        fillBytes(c.a->type, d + at * w, run.n * run.times);
        at += run.n * run.times;
        continue;
      }
      for (int64_t k = 0; k < run.n; k += run.times == 1 ? run.n : 1) {
        int64_t read = run.times == 1 ? run.n : 1;
        if (int st = c.f().readElements(run.from + k, read, d + at * w)) {
          cbfree(c.b, z);
          statusError(c.b, st, false);
          return 0;
        }
        for (int64_t t = 1; t < run.times; ++t) memcpy(d + (at + t) * w, d + at * w, size_t(w));
        at += read * run.times;
      }
    }
    return z;
  }
  int32_t fill = 0;
  bool needFill = count == 0;
  for (const Run& run : runs) needFill |= run.from < 0 && run.n > 0;
  if (needFill && !(fill = fillItem(c))) return 0;
  int32_t z = cballoc(c.b, count, rank, T_NESTED, &o);
  if (!z) {
    if (fill) cbfree(c.b, fill);
    return 0;
  }
  if (rank > 0) memcpy(o->dims(), dims, 4 * size_t(rank));
  int64_t at = 0;
  auto store = [&](int32_t item) {
    Obj* zo = cbinfo(c.b, z);
    memcpy(zo->data() + 4 * at++, &item, 4);
  };
  for (const Run& run : runs)
    for (int64_t k = 0; k < run.n; ++k) {
      int32_t item = run.from < 0 ? cbaddref(c.b, fill) : readItem(c, run.from + k);
      if (!item) {
        int16_t code = c.b->code, reason = c.b->reason;
        cbfree(c.b, z);
        if (fill) cbfree(c.b, fill);
        return fail(c.b, code ? int(code) : int(E_SYSTEM), reason), 0;
      }
      store(item);
      for (int64_t t = 1; t < run.times; ++t) store(cbaddref(c.b, item));
    }
  if (count == 0) {
    store(fill);
    fill = 0;
  }
  if (fill) cbfree(c.b, fill);
  if (c.f().kind == 'A') request(c.b, PI_NORMALIZE, z);
  c.b->code = c.b->reason = 0;
  return z;
}

int32_t buildVector(Call& c, const std::vector<Run>& runs) {
  int64_t count = 0;
  for (const Run& r : runs)
    if ((count += r.n * r.times) > INT32_MAX) return fail(c.b, E_LIMIT, 9), 0;
  int32_t dims[1] = {int32_t(std::min<int64_t>(count, INT32_MAX))};
  return build(c, runs, count, 1, dims);
}

// The numbers of an argument as integers (items of a nested argument contribute theirs); 0 or
// the code, left in the block.
int integers(Call& c, int32_t ri, std::vector<int64_t>& out) {
  Obj* o = cbinfo(c.b, ri);
  if (!o) return fail(c.b, E_SYSTEM);
  if (o->rank > 1) return fail(c.b, E_RANK);
  if (o->type == T_NESTED) {
    int64_t n = o->nelm;
    for (int64_t k = 0; k < n; ++k) {
      int32_t item;
      memcpy(&item, cbinfo(c.b, ri)->data() + 4 * k, 4);
      if (int rc = integers(c, item, out)) return rc;
    }
    return 0;
  }
  if (o->type == T_CHAR || o->type == T_CHAR4) return o->nelm == 0 ? 0 : fail(c.b, E_DOMAIN);
  int32_t conv = 0;
  if (o->type != T_INT) {
    conv = cbget(c.b, ri, T_INT, &o);
    if (!conv) return c.b->code;
  }
  for (int64_t k = 0; k < o->nelm; ++k) {
    int32_t v;
    memcpy(&v, o->data() + 4 * k, 4);
    out.push_back(v);
  }
  if (conv) cbfree(c.b, conv);
  return 0;
}

int leftIntegers(Call& c, std::vector<int64_t>& out) {
  if (!c.b->left_ri) return fail(c.b, E_VALENCE);
  return integers(c, c.b->left_ri, out);
}

int result(Call& c, int32_t z) {
  if (!z) return c.b->code ? c.b->code : fail(c.b, E_SYSTEM);
  setResult(c.b, z);
  return 0;
}

// ---- writing ---------------------------------------------------------------------------------

bool writable(Call& c) {
  if (c.f().write || c.f().create) return true;
  fail(c.b, E_SYNTAX, 4);
  return false;
}

// The value ri converted to the element type, held by `held`; its object, or null on failure.
Obj* asType(Call& c, int32_t ri, int type, Held& held) {
  Obj* o = cbinfo(c.b, ri);
  if (!o) return nullptr;
  if (o->type == type) return o;
  int32_t conv = held.add(cbget(c.b, ri, type, &o));
  return conv ? o : nullptr;
}

// Elements of a simple value as they are written to the file.
int elementBytes(Call& c, int32_t ri, std::string& out) {
  Held held(c.b);
  int want = c.a->type;
  Obj* o = asType(c, ri, want, held);
  if (!o) return c.b->code;
  int64_t n = o->nelm;
  if (c.f().width == 2) {
    out.resize(size_t(2 * n));
    for (int64_t i = 0; i < n; ++i) {
      uint32_t ch;
      memcpy(&ch, o->data() + 4 * i, 4);
      if (ch > 0xFFFF) return fail(c.b, E_DOMAIN);
      uint16_t u = uint16_t(ch);
      memcpy(&out[size_t(2 * i)], &u, 2);
    }
  } else {
    out.assign(reinterpret_cast<const char*>(o->data()), size_t(n * c.a->memWidth));
  }
  return 0;
}

// Writes value ri as item i (i == n appends).
int writeItem(Call& c, int64_t i, int32_t ri) {
  p12::File& f = c.f();
  Obj* o = cbinfo(c.b, ri);
  if (!o) return fail(c.b, E_SYSTEM);
  if (!c.nested()) {
    if (o->rank != 0 && !(o->rank == 1 && o->nelm == 1)) return fail(c.b, o->rank > 1 ? E_RANK : E_LENGTH);
    std::string bytes;
    if (int rc = elementBytes(c, ri, bytes)) return rc;
    if (int st = f.writeElements(i, 1, reinterpret_cast<const uint8_t*>(bytes.data())))
      return statusError(c.b, st, false), c.b->code;
    return 0;
  }
  if (f.kind == 'A') {
    std::vector<uint8_t> cdr;
    if (!cbcdrout(c.b, ri, cdr)) return c.b->code ? c.b->code : fail(c.b, E_SYSTEM);
    if (int st = f.writeCdr(i, cdr)) return statusError(c.b, st, false), c.b->code;
    return 0;
  }
  int wantRank = f.rows > 0 ? 2 : 1;
  if (o->rank != wantRank) return fail(c.b, E_RANK);
  Held held(c.b);
  // Text lines keep four-byte characters (the file is UTF-8); records are one-byte.
  bool wide = f.width == 0 && o->type == T_CHAR4;
  o = asType(c, ri, wide ? T_CHAR4 : T_CHAR, held);
  if (!o) return c.b->code;
  int64_t m = f.rows > 0 ? o->dims()[0] : 1, w = f.rows > 0 ? o->dims()[1] : o->nelm;
  if (f.width > 0 && w != f.width) return fail(c.b, E_LENGTH);
  if (f.rows > 0) {
    int64_t items = f.items();
    int64_t lastRows = f.records - (items - 1) * f.rows;
    bool ok = m >= 1 && m <= f.rows;
    if (i >= items) ok = ok && (items == 0 || lastRows == f.rows);
    else if (i < items - 1) ok = ok && m == f.rows;
    else ok = ok && m >= lastRows;
    if (!ok) return fail(c.b, E_LENGTH);
  }
  std::vector<std::string> rows;
  for (int64_t k = 0; k < m; ++k) {
    if (f.width > 0) {
      rows.emplace_back(reinterpret_cast<const char*>(o->data()) + k * w, size_t(w));
      continue;
    }
    int64_t n = w;
    if (f.rows > 0)
      while (n > 0 && charAt(o, k * w + n - 1) == ' ') --n;
    std::string row;
    if (lineBytes(o, k * w, n, row)) return fail(c.b, E_DOMAIN);
    rows.push_back(std::move(row));
  }
  if (int st = f.writeRows(i, rows)) return statusError(c.b, st, false), c.b->code;
  return 0;
}

// A scalar holding element k of a simple array (a progression gives integers).
int32_t scalarOf(Call& c, int32_t ri, int64_t k) {
  Obj* s = cbinfo(c.b, ri);
  if (!s) return fail(c.b, E_SYSTEM), int32_t(0);
  int type = s->type == T_APV ? int(T_INT) : int(s->type);
  Obj* z;
  int32_t e = cballoc(c.b, 1, 0, type, &z);
  if (!e) return 0;
  s = cbinfo(c.b, ri);
  if (s->type == T_APV) {
    int32_t start, step;
    memcpy(&start, s->data(), 4);
    memcpy(&step, s->data() + 4, 4);
    int32_t val = int32_t(start + step * k);
    memcpy(z->data(), &val, 4);
  } else if (type == T_BOOL) {
    z->data()[0] = uint8_t(((s->data()[k / 8] >> (7 - k % 8)) & 1) << 7);
  } else {
    int w = type == T_CHAR ? 1 : type == T_REAL ? 8 : type == T_CMPX ? 16 : 4;
    memcpy(z->data(), s->data() + k * w, size_t(w));
  }
  return e;
}

int catenate(Call& c) {
  if (!writable(c)) return c.b->code;
  int32_t v = c.b->right_ri ? c.b->right_ri : c.b->left_ri;
  if (!v) return fail(c.b, E_VALENCE);
  Obj* o = cbinfo(c.b, v);
  if (!o) return fail(c.b, E_SYSTEM);
  if (o->rank > 1) return fail(c.b, E_RANK);
  int64_t count = o->rank == 0 ? 1 : o->nelm;
  if (c.n() + count > INT32_MAX) return fail(c.b, E_LIMIT, 9);
  if (!c.nested()) {
    std::string bytes;
    if (int rc = elementBytes(c, v, bytes)) return rc;
    if (int st = c.f().writeElements(c.f().records, count, reinterpret_cast<const uint8_t*>(bytes.data())))
      return statusError(c.b, st, false), c.b->code;
    return 0;
  }
  if (o->type == T_NESTED) {
    for (int64_t k = 0; k < count; ++k) {
      int32_t item;
      memcpy(&item, cbinfo(c.b, v)->data() + 4 * k, 4);
      if (int rc = writeItem(c, c.n(), item)) return rc;
    }
    return 0;
  }
  if (o->rank == 0) return writeItem(c, c.n(), v);
  // Each element of a simple vector is an item of its own.
  for (int64_t k = 0; k < count; ++k) {
    int32_t e = scalarOf(c, v, k);
    if (!e) return c.b->code;
    int rc = writeItem(c, c.n(), e);
    cbfree(c.b, e);
    if (rc) return rc;
  }
  return 0;
}

// Indexed assignment: a scalar value to every index, a vector's items one to each.
int indexedAssign(Call& c) {
  if (!writable(c)) return c.b->code;
  std::vector<int64_t> idx;
  if (int rc = leftIntegers(c, idx)) return rc;
  int32_t v = c.b->right_ri;
  if (!v) return fail(c.b, E_VALENCE);
  Obj* o = cbinfo(c.b, v);
  if (!o) return fail(c.b, E_SYSTEM);
  bool one = o->rank == 0;
  if (!one && o->nelm != int64_t(idx.size())) return fail(c.b, E_LENGTH);
  int io = cbquadio(c.b);
  for (int64_t& i : idx) {
    i -= io;
    if (i < 0 || i >= c.n()) return fail(c.b, E_INDEX);
  }
  for (size_t k = 0; k < idx.size(); ++k) {
    o = cbinfo(c.b, v);
    if (one || !c.nested() || o->type != T_NESTED) {
      if (one) {
        int32_t item = v;
        if (o->type == T_NESTED && c.nested()) memcpy(&item, o->data(), 4);
        if (int rc = writeItem(c, idx[k], item)) return rc;
        continue;
      }
      // A simple vector: element k as a scalar.
      int32_t e = scalarOf(c, v, int64_t(k));
      if (!e) return c.b->code;
      int rc = writeItem(c, idx[k], e);
      cbfree(c.b, e);
      if (rc) return rc;
      continue;
    }
    int32_t item;
    memcpy(&item, o->data() + 4 * k, 4);
    if (int rc = writeItem(c, idx[k], item)) return rc;
  }
  return 0;
}

int use(Call& c, int op) {
  PiBlock* b = c.b;
  int64_t n = c.n();
  switch (op) {
    case KALO_OP_REFERENCE: return result(c, buildVector(c, {{0, n}}));
    case KALO_OP_ASSIGN: return fail(b, E_DOMAIN);
    case KALO_OP_SHAPE: return result(c, cbint(b, int32_t(n)));
    case KALO_OP_FIRST: return result(c, n == 0 ? fillItem(c) : readItem(c, 0));
    case KALO_OP_GETITEM: {
      int64_t i = b->left_ri;
      if (i < 0 || i > std::max<int64_t>(n - 1, 0)) return fail(b, E_INDEX);
      return result(c, n == 0 ? fillItem(c) : readItem(c, i));
    }
    case KALO_OP_PUTITEM: {
      if (!writable(c)) return b->code;
      int64_t i = b->left_ri;
      if (i < 0 || i >= n) return fail(b, E_INDEX);
      if (!b->right_ri) return fail(b, E_VALENCE);
      return writeItem(c, i, b->right_ri);
    }
    case KALO_OP_TAKE:
    case KALO_OP_DROP: {
      std::vector<int64_t> k;
      if (int rc = leftIntegers(c, k)) return rc;
      if (k.size() != 1) return fail(b, E_LENGTH);
      int64_t m = std::min(k[0] < 0 ? -k[0] : k[0], n);
      std::vector<Run> runs;
      if (op == KALO_OP_TAKE) {
        int64_t pad = (k[0] < 0 ? -k[0] : k[0]) - m;
        if (k[0] >= 0) runs = {{0, m}, {-1, pad}};
        else runs = {{-1, pad}, {n - m, m}};
      } else {
        runs = {{k[0] >= 0 ? m : 0, n - m}};
      }
      return result(c, buildVector(c, runs));
    }
    case KALO_OP_REPLICATE: {
      std::vector<int64_t> m;
      if (int rc = leftIntegers(c, m)) return rc;
      std::vector<Run> runs;
      if (m.empty()) {
        if (n > 1) return fail(b, E_LENGTH);
      } else if (m.size() == 1) {
        if (m[0] < 0) return fail(b, E_LENGTH);
        if (m[0] > 0) runs.push_back({0, n, m[0]});
      } else {
        int64_t taking = 0;
        for (int64_t e : m) taking += e >= 0;
        if (n != 1 && taking != n) return fail(b, E_LENGTH);
        int64_t i = 0;
        for (int64_t e : m) {
          if (e < 0) {
            runs.push_back({-1, -e});
            continue;
          }
          if (e > 0) runs.push_back({i, 1, e});
          if (n != 1) ++i;
        }
      }
      return result(c, buildVector(c, runs));
    }
    case KALO_OP_EXPAND: {
      std::vector<int64_t> m;
      if (int rc = leftIntegers(c, m)) return rc;
      int64_t ones = 0;
      for (int64_t e : m) {
        if (e != 0 && e != 1) return fail(b, E_DOMAIN);
        ones += e;
      }
      if (int64_t(m.size()) < n || (n != 1 && ones != n)) return fail(b, E_LENGTH);
      std::vector<Run> runs;
      int64_t i = 0;
      for (int64_t e : m) {
        if (e == 0) {
          runs.push_back({-1, 1});
        } else {
          runs.push_back({i, 1});
          if (n != 1) ++i;
        }
      }
      return result(c, buildVector(c, runs));
    }
    case KALO_OP_CATENATE: return catenate(c);
    case KALO_OP_PICK: {
      std::vector<int64_t> idx;
      if (int rc = leftIntegers(c, idx)) return rc;
      if (idx.empty()) return fail(b, E_INDEX);
      int64_t i = idx[0] - cbquadio(b);
      if (i < 0 || i >= n) return fail(b, E_INDEX);
      return result(c, readItem(c, i));
    }
    case KALO_OP_SIZE: return 0;
    case 20: {
      std::vector<int64_t> idx;
      if (int rc = leftIntegers(c, idx)) return rc;
      if (idx.empty()) return fail(b, E_INDEX);
      int io = cbquadio(b);
      std::vector<Run> runs;
      for (int64_t i : idx) {
        if (i - io < 0 || i - io >= n) return fail(b, E_INDEX);
        if (!runs.empty() && runs.back().from + runs.back().n == i - io) ++runs.back().n;
        else runs.push_back({i - io, 1});
      }
      Obj* l = cbinfo(b, b->left_ri);
      int rank = l && l->rank == 0 ? 0 : 1;
      int32_t dims[1] = {int32_t(idx.size())};
      return result(c, build(c, runs, int64_t(idx.size()), rank, dims));
    }
    case 21: return indexedAssign(c);
    case 22: {
      int64_t i = b->left_ri;
      if (i < 0 || i > std::max<int64_t>(n - 1, 0)) return fail(b, E_INDEX);
      int32_t item = n == 0 ? fillItem(c) : readItem(c, i);
      if (!item) return b->code;
      int32_t count = cbinfo(b, item)->nelm;
      cbfree(b, item);
      b->code = b->reason = 0;
      b->result_ri = count;
      b->result_address = nullptr;
      return 0;
    }
    default: return fail(b, E_LIMIT, R_OSFAIL);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void assoc012(KaloAssocRecord* r) {
  PiBlock* b = &r->block;
  int state = b->code, op = b->reason;
  b->code = b->reason = 0;
  switch (state) {
    case KALO_ASSOC_INIT:
    case 4:
    case KALO_ASSOC_TERMINATE: return;
    case KALO_ASSOC_ASSOCIATE: return associate(r);
    case KALO_ASSOC_FREE: return release(r);
    case KALO_ASSOC_USE: {
      Assoc* a = assocOf(r->handle);
      if (!a) return void(fail(b, E_SYSTEM));
      b->result_ri = 0;
      Call c{r, b, a};
      if (use(c, op) == 0) b->code = b->reason = 0;
      setDescription(r, *a);
      return;
    }
    default: fail(b, E_SYSTEM);
  }
}
