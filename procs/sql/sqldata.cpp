// The data side: binding values to markers, describing result columns, FETCH in its two
// layouts, EXEC, CALL and PUT. Exact numbers that a double cannot hold (BIGINT beyond the
// 32-bit integers, DECIMAL and NUMERIC of more than 15 digits) travel as decimal text, and a
// BIGINT that fits comes back as an integer. Text crosses to the database as UTF-8.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sqlproc.h"

namespace sqlp {

namespace {

// Longest length coltype accepts for character and binary columns; a longer description is cut
// down to it before the buffer is sized.
constexpr SQLULEN kMaxChar = 16777215;
// The tighter limit for the varying double-byte and Unicode types, about half of kMaxChar.
constexpr SQLULEN kMaxWide = 8388607;
// coltype sends a DECIMAL of 15 digits as a double and one of 16 digits as text, because a double
// cannot hold every 16-digit number exactly.
constexpr int kDoubleDigits = 15;

// Copies the current condition out so that a helper call to aplodbc can overwrite it. The caller
// puts the three values back afterwards, as descstmt and callop do.
void keepcond(TaskBlock& t, int16_t& sev, int32_t& code, int16_t& locus) {
  sev = t.severity, code = t.code, locus = t.locus;
}

// Binds one value to marker i of the statement (0-origin).
int itemproc(const CdrVal& v, Stmt& s, size_t i, TaskBlock& t) {
  // The caller must have run newbind first: the bind area has to exist and hold an entry for i.
  SqlVar& e = s.bind->var[i];
  // The blob list may be shorter than the marker list; a marker beyond its end counts as not being
  // a blob.
  bool blob = i < s.blob.size() && s.blob[i];
  bool chars = v.type == CDR_CHAR1 || v.type == CDR_CHAR4;
  // Only text may have more than one element, since a character vector is a single value to the
  // database while a numeric vector would be several.
  if (v.nested() || v.rank() > 1 || (!chars && v.count() > 1)) return msg(t, M_BAD_VALUE_LIST);
  e.hasind = true;
  // An empty value of any accepted kind becomes NULL, so an empty text is not sent as a
  // zero-length string. The buffer is left empty, which callspr has to allow for when it reads
  // entries back.
  if (v.count() == 0) {
    e.ind = SQL_NULL_DATA;
    e.data.clear();
    e.sqllen = 0;
    e.buflen = 0;
    e.ctype = chars ? (blob ? SQL_C_BINARY : SQL_C_CHAR) : SQL_C_LONG;
    return 0;
  }
  std::string bytes;
  switch (v.type) {
    case CDR_BOOL:
    case CDR_INT:
    case CDR_APV: {
      int32_t x = static_cast<int32_t>(v.integer(0));
      bytes.assign(reinterpret_cast<char*>(&x), 4);
      e.ctype = SQL_C_LONG;
      break;
    }
    // A complex number passes only when its imaginary part, the second 8 bytes, is zero; it then
    // goes on as a real number.
    case CDR_CMPX: {
      double im;
      memcpy(&im, v.data.data() + 8, 8);
      // The message names the position in the value list, which is not always the ordinal of the
      // marker.
      if (im != 0) return msg(t, M_BAD_VALUE_TYPE, {std::to_string(i < s.indexval.size() ? s.indexval[i] : 0)});
      [[fallthrough]];
    }
    case CDR_REAL: {
      double d = v.real(0);
      bytes.assign(reinterpret_cast<char*>(&d), 8);
      e.ctype = SQL_C_DOUBLE;
      break;
    }
    case CDR_CHAR1:
      // Bytes for a blob go over untouched, since a conversion to UTF-8 would change values above
      // 127.
      bytes = blob ? v.text() : c1_to_utf8(v.text());
      e.ctype = blob ? SQL_C_BINARY : SQL_C_CHAR;
      break;
    case CDR_CHAR4:
      bytes = c4_to_utf8(reinterpret_cast<const uint32_t*>(v.data.data()), v.count());
      e.ctype = blob ? SQL_C_BINARY : SQL_C_CHAR;
      break;
    default: return msg(t, M_BAD_VALUE_LIST);
  }
  // The indicator is the length without the terminator added below, while buflen includes it:
  // "abc" gives ind 3 and buflen 4, an integer gives 4 and 4. callspr depends on that difference
  // of one for text.
  e.ind = static_cast<SQLLEN>(bytes.size());
  if (e.ctype == SQL_C_CHAR || e.ctype == SQL_C_BINARY) bytes += '\0';
  e.data.assign(bytes.begin(), bytes.end());
  e.buflen = static_cast<SQLLEN>(e.data.size());
  e.sqllen = static_cast<SQLULEN>(e.ind);
  return 0;
}

// A view of the caller's value list as rows of values. It points into the request, so it must not
// outlive it.
struct ValueList {
  const CdrVal* v = nullptr;  // null: absent
  // One row is the default even without a list, so that callop still executes a statement without
  // values once.
  size_t rows = 1, per = 0;
  bool bad = false;
};

// A scalar is one row of one value, a vector one row, and a matrix one row per execution: a 3 by 2
// matrix gives rows 3 and per 2. Higher ranks only set bad, and the callers report it.
ValueList valuelist(const Request& req, size_t at) {
  ValueList l;
  if (req.count() <= at) return l;
  l.v = &req.items[at];
  const CdrVal& v = *l.v;
  if (v.rank() == 0) l.per = 1;
  else if (v.rank() == 1) l.per = v.dims[0];
  else if (v.rank() == 2) l.rows = v.dims[0], l.per = v.dims[1];
  else l.bad = true;
  return l;
}

// Binds row k of the value list to the statement's markers.
int bvarproc(const ValueList& l, Stmt& s, size_t k, TaskBlock& t) {
  // The number of values needed is the highest position referred to, not the number of markers,
  // because several markers may take the same value.
  size_t need = static_cast<size_t>(s.maxindex);
  if (!l.v) {
    if (need == 0) return 0;
    return msg(t, M_TOO_FEW, {s.name, std::to_string(need), "0"});
  }
  const CdrVal& v = *l.v;
  if (l.bad || (v.rank() == 2 && v.count() == 0)) return msg(t, M_BAD_VALUE_LIST);
  if (v.count() == 0 && need == 0) return 0;
  // An empty scalar or vector list counts as one value, so that it can supply a NULL to a
  // statement that needs exactly one.
  size_t per = v.count() == 0 && v.rank() <= 1 ? 1 : l.per;
  if (per < need) return msg(t, M_TOO_FEW, {s.name, std::to_string(need), std::to_string(per)});
  // Surplus values do not stop the binding: the message is recorded and the values that are needed
  // are still bound. Without markers nothing is left to do, and 4 is returned at once.
  if (per > need) {
    msg(t, M_TOO_MANY);
    if (s.indexval.empty()) return 4;
  }
  int lv = 0;
  for (size_t i = 0; i < s.indexval.size(); ++i) {
    // indexval holds 1-origin positions in the value row, in marker order. With indexval {2, 1},
    // the first marker takes the second value and the second marker the first.
    size_t p = static_cast<size_t>(s.indexval[i] - 1);
    CdrVal item;
    if (v.count() == 0) item = v;  // an empty list binds NULL to its one marker
    else if (v.rank() == 2) item = v.item(k * l.per + p);
    else item = v.item(v.rank() == 0 ? 0 : p);
    if (item.nested()) return msg(t, M_BAD_VALUE_LIST);
    if (item.rank() == 0 && !v.nested()) item.dims = {1};
    if (int r = itemproc(item, s, i, t)) return r;
    lv = std::max(lv, 0);
  }
  // A recorded condition of severity 4, such as surplus values, comes back as 4, which the callers
  // let pass because they stop only above 4.
  return t.severity == 4 ? 4 : lv;
}

// The reply that hands back the value rows from row k on.
CdrVal callerv(const ValueList& l, Stmt& s, size_t k, TaskBlock& t) {
  (void)s;
  if (!l.v) return {};
  // At severity 12 the whole list goes back, including rows already used.
  if (t.severity == 12) k = 0;
  CdrVal rest = *l.v;
  // These types are rewritten as 4-byte integers, because the trimming below cuts the data by a
  // fixed element size and takes 4 bytes for anything but text, real and complex.
  if (rest.type == CDR_BOOL || rest.type == CDR_APV) {
    CdrVal n;
    n.valid = true;
    n.type = CDR_INT;
    n.dims = rest.dims;
    for (size_t i = 0; i < rest.count(); ++i) {
      int32_t x = static_cast<int32_t>(rest.integer(i));
      n.data.append(reinterpret_cast<char*>(&x), 4);
    }
    rest = n;
  }
  // Drops the first k rows: a 5 by 3 matrix with k 2 loses 6 elements and becomes 3 by 3. Scalars
  // and vectors have a single row and go back whole.
  if (k > 0 && rest.rank() == 2) {
    size_t per = rest.dims[1];
    rest.dims[0] -= static_cast<uint32_t>(k);
    if (rest.nested()) {
      rest.items.erase(rest.items.begin(), rest.items.begin() + static_cast<long>(k * per));
      // A nested value keeps one empty text item even when no rows are left, so that its item list
      // is never empty.
      if (rest.items.empty()) rest.items.push_back(mk_chars(""));
    } else {
      // Element size in bytes; integers and 4-byte characters share the last case.
      size_t eb = rest.type == CDR_REAL ? 8 : rest.type == CDR_CMPX ? 16 : rest.type == CDR_CHAR1 ? 1 : 4;
      rest.data.erase(0, k * per * eb);
    }
  }
  // If nothing else was recorded, the reason for handing rows back is that they were surplus, so
  // that is what gets reported.
  if (t.severity == 0) msg(t, M_TOO_MANY);
  return reply(t, {rest});
}

// Builds the reply to a procedure call from the bind buffers as they stand after execution, one
// item per marker in marker order. The reply is a 1 by n matrix if the caller passed a matrix,
// otherwise a vector of n. It needs both a value list and bound markers, which callop checks.
CdrVal callspr(const ValueList& l, Stmt& s, TaskBlock& t) {
  std::vector<CdrVal> items;
  for (SqlVar& e : s.bind->var) {
    bool null = e.ind == SQL_NULL_DATA;
    if (e.ctype == SQL_C_CHAR || e.ctype == SQL_C_BINARY) {
      if (null) {
        items.push_back(mk_chars(""));
        continue;
      }
      // The indicator may be larger than the buffer or negative, so it is held between 0 and the
      // buffer less its terminator: ind 10 with buflen 4 reads 3 bytes.
      size_t n = static_cast<size_t>(std::max<SQLLEN>(0, std::min<SQLLEN>(e.ind, e.buflen - 1)));
      CdrVal c = e.ctype == SQL_C_CHAR ? utf8_to_chars(e.data.data(), n) : mk_chars(std::string(e.data.data(), n));
      // A single character goes back as a scalar, longer text as a vector.
      if (c.count() == 1) c.dims.clear();
      items.push_back(c);
    } else if (e.ctype == SQL_C_DOUBLE) {
      double d = 0;
      // A marker bound as NULL has no storage at all, so the size is checked as well as the
      // indicator before 8 bytes are copied.
      if (null || e.buflen == 0) {
        items.push_back(mk_empty(CDR_REAL));
        continue;
      }
      memcpy(&d, e.data.data(), 8);
      items.push_back(mk_real(d));
    } else {
      int32_t x = 0;
      if (null || e.buflen == 0) {
        items.push_back(mk_empty(CDR_INT));
        continue;
      }
      memcpy(&x, e.data.data(), 4);
      items.push_back(mk_int(x));
    }
  }
  uint32_t n = static_cast<uint32_t>(items.size());
  CdrVal d = mk_nested(std::move(items), l.v->rank() == 2 ? std::vector<uint32_t>{1, n} : std::vector<uint32_t>{n});
  nested2simple(d);
  return reply(t, {d});
}

// Compares the start of s without regard to case. The word w must be given in upper case, since
// only s is folded.
bool startsword(const std::string& s, const char* w) {
  size_t n = strlen(w);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (toupper(static_cast<unsigned char>(s[i])) != w[i]) return false;
  return true;
}

// A procedure call: CALL (or EXEC in proc227) first, or the ODBC escape {call ...}.
bool proccall(const std::string& text) {
  // Leading blanks are skipped; text of nothing but blanks becomes empty and is no call.
  size_t a = text.find_first_not_of(' ');
  std::string s = a == std::string::npos ? "" : text.substr(a);
  if (startsword(s, "CALL")) return true;
#ifndef KALO_PROC127
  if (startsword(s, "EXEC")) return true;
#endif
  // Also accepts the form with a return value. In "{ ? = call p(?)}" the scan steps from the
  // question mark to the equals sign and then to CALL; if anything is missing on the way, the
  // answer is false.
  if (!s.empty() && s[0] == '{') {
    size_t i = s.find_first_not_of(' ', 1);
    if (i != std::string::npos && s[i] == '?') {
      i = s.find_first_not_of(' ', i + 1);
      if (i == std::string::npos || s[i] != '=') return false;
      i = s.find_first_not_of(' ', i + 1);
    }
    return i != std::string::npos && startsword(s.substr(i), "CALL");
  }
  return false;
}

// Sets transfer type, C type and buffer by the described type; 0 or the message recorded.
int coltype(SqlVar& v, TaskBlock& t) {
  // The described length, saved because the cases below replace v.sqllen with the length actually
  // used.
  SQLULEN size = v.sqllen;
  auto chars = [&](int16_t tt, SQLULEN limit) {
    size = std::min(size, limit);
    // A described length of zero is taken as 255, so that the column still gets a usable buffer.
    if (size == 0) size = 255;
    v.sqltype = tt;
    v.ctype = SQL_C_CHAR;
    v.sqllen = size;
    // sqllen counts characters and buflen bytes. A length of 20 gives 81 bytes, four for each
    // character and one for the terminator; a length of 100000 gives only 100001, to keep large
    // columns from taking four times their size.
    v.buflen = static_cast<SQLLEN>(size <= 65535 ? 4 * size + 1 : size + 1);  // room for UTF-8
  };
  switch (v.desctype) {
    case SQL_CHAR:
    case SQL_WCHAR:
    // Transfer type 1 marks a fixed width, which fetched pads with blanks, and 12 a varying one
    // that keeps its own length.
    case SQL_GRAPHIC: chars(1, kMaxChar); break;
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_CLOB: chars(12, kMaxChar); break;
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_VARGRAPHIC:
    case SQL_LONGVARGRAPHIC:
    case SQL_DBCLOB: chars(12, kMaxWide); break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      // The text needs room for a sign, a decimal point and the terminator beside the digits: 18
      // digits give 21 bytes.
      if (size > kDoubleDigits) {
        v.sqltype = kNumText, v.ctype = SQL_C_CHAR, v.buflen = static_cast<SQLLEN>(std::min<SQLULEN>(size, 1000) + 3);
        break;
      }
      [[fallthrough]];
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: v.sqltype = 8, v.ctype = SQL_C_DOUBLE, v.buflen = 8; break;
    // The longest 64-bit integer, with its sign, takes 20 characters, so 24 bytes hold it and the
    // terminator.
    case SQL_BIGINT: v.sqltype = kNumText, v.ctype = SQL_C_CHAR, v.buflen = 24; break;
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIT: v.sqltype = 4, v.ctype = SQL_C_LONG, v.buflen = 4; break;
    case SQL_DATE:
    case SQL_TYPE_DATE: v.sqltype = 1, v.ctype = SQL_C_CHAR, v.sqllen = 10, v.buflen = 11; break;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      // Without a fraction hh:mm:ss takes 8 characters. With one, the point and the digits are
      // added: scale 3 gives 12.
      v.sqltype = 1, v.ctype = SQL_C_CHAR, v.sqllen = v.scale ? static_cast<SQLULEN>(v.scale + 9) : 8,
      v.buflen = static_cast<SQLLEN>(v.sqllen + 1);
      break;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      // The same reckoning on 19 characters for date and time: scale 6 gives 26.
      v.sqltype = 1, v.ctype = SQL_C_CHAR, v.sqllen = v.scale ? static_cast<SQLULEN>(v.scale + 20) : 19,
      v.buflen = static_cast<SQLLEN>(v.sqllen + 1);
      break;
    case SQL_BINARY:
      // At least one byte is kept for data. The extra byte in buflen is not data, and fetched
      // subtracts it again.
      size = std::max<SQLULEN>(std::min(size, kMaxChar), 1);
      v.sqltype = 1, v.ctype = SQL_C_BINARY, v.sqllen = size, v.buflen = static_cast<SQLLEN>(size + 1);
      break;
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
    case SQL_BLOB:
      size = std::max<SQLULEN>(std::min(size, kMaxChar), 1);
      v.sqltype = 12, v.ctype = SQL_C_BINARY, v.sqllen = size, v.buflen = static_cast<SQLLEN>(size + 1);
      break;
    case SQL_XML:
      // The length for XML comes from the task's setting, not from the description.
      v.sqltype = 12, v.ctype = SQL_C_BINARY, v.sqllen = static_cast<SQLULEN>(t.xmlsize), v.buflen = t.xmlsize + 1;
      break;
    default: return msg(t, M_UNSUPPORTED_TYPE, {std::to_string(v.desctype), v.name});
  }
  // The buffer can be made only here, once buflen is settled for the type; an unsupported type has
  // returned before this.
  v.data.assign(static_cast<size_t>(v.buflen), '\0');
  return 0;
}

}  // namespace

// Finds out what kind of statement the slot holds and prepares its result columns. Type 1 has no
// columns, type 2 has some, and type 3 is a procedure call. Returns 0 or the level of the failure,
// and a failure leaves no select area behind.
int descstmt(int slot, TaskBlock& t) {
  Stmt& s = *t.stmts[slot];
  s.select.reset();
  // A procedure call is recognised by its text alone, without asking the database. Once the type
  // is 3 this step is skipped, so a later call goes on to describe the result columns.
  if (s.type != 3 && s.hasvalue && s.value.isc1() && s.value.count() >= 4) {
    std::string text;
    // Formatting messages go to a scratch task block, so that this trial leaves the caller's
    // condition alone.
    TaskBlock scratch;
    if (stmtfmt(s.value, text, scratch, false, s.name) == 0 && proccall(text)) {
      s.type = 3;
      s.descflag = 1;
      return 0;
    }
  }
  int16_t sev;
  int32_t code;
  int16_t locus;
  keepcond(t, sev, code, locus);
  s.select = std::make_unique<Sqlda>();
  // The first pass runs with no entries and yields only the column count. The entries are then
  // sized to that count, and the second pass fills them in.
  int lv = aplodbc(C_DESCRIBE, slot, t);
  if (lv >= 8) return s.select.reset(), lv;
  // A warning from describing is not the caller's concern, so the condition from before is put
  // back.
  t.severity = sev, t.code = code, t.locus = locus;
  int n = s.select->sqld;
  if (n > 0) {
    s.select->var.resize(static_cast<size_t>(n));
    lv = aplodbc(C_DESCRIBE, slot, t);
    if (lv >= 8) return s.select.reset(), lv;
    t.severity = sev, t.code = code, t.locus = locus;
    int bad = 0;
    // One column that cannot be transferred makes the whole description fail.
    for (SqlVar& v : s.select->var) bad = std::max(bad, coltype(v, t));
    if (bad) return s.select.reset(), bad;
    // A procedure call stays type 3 even when it has columns, since callop and describe treat it
    // differently from a select.
    if (s.type != 3) s.descflag = 1, s.type = 2;
  } else {
    s.select.reset();
    if (s.type != 3) s.descflag = 1, s.type = 1;
    else taskupd(t, 2, 100, 4);
  }
  return 0;
}

// A code in parentheses is a scalar when it has one letter; a code alone is always a vector.
static CdrVal typeitem(const SqlVar& v, bool& ok) {
  // Pairs a type code with its length: a CHAR column of length 10 gives the scalar C and the
  // number 10, a BINARY one the vector BI and 10. The length is the one coltype settled on, so a
  // limit or the default of 255 shows here.
  auto sized = [&](const char* code, SQLULEN n) {
    CdrVal c = strlen(code) == 1 ? mk_scalar_char(code[0]) : mk_chars(code);
    return mk_nested({c, mk_int(static_cast<int32_t>(n))}, {2});
  };
  ok = true;
  switch (v.desctype) {
    case SQL_CHAR: return sized("C", v.sqllen);
    case SQL_VARCHAR: return sized("V", v.sqllen);
    case SQL_LONGVARCHAR: return sized("L", v.sqllen);
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
      CdrVal c = mk_scalar_char(v.desctype == SQL_NUMERIC ? 'N' : 'D');
      // The two decimal types carry precision and scale: DECIMAL(7,2) gives D, 7 and 2.
      return mk_nested({c, mk_int(static_cast<int32_t>(v.sqllen)), mk_int(v.scale)}, {3});
    }
    case SQL_INTEGER: return mk_chars("I");
    case SQL_SMALLINT: return mk_chars("S");
    case SQL_FLOAT:
    case SQL_DOUBLE: return mk_chars("F");
    case SQL_REAL: return mk_chars("R");
    case SQL_BIGINT: return mk_chars("B");
    case SQL_TINYINT: return mk_chars("T");
    case SQL_BIT: return mk_chars("O");
    case SQL_DATE:
    case SQL_TYPE_DATE: return mk_chars("DT");
    case SQL_TIME:
    case SQL_TYPE_TIME: return mk_chars("TI");
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: return mk_chars("TS");
    case SQL_BINARY: return sized("BI", v.sqllen);
    case SQL_VARBINARY: return sized("VB", v.sqllen);
    case SQL_LONGVARBINARY: return sized("LB", v.sqllen);
    case SQL_WCHAR: return sized("WC", v.sqllen);
    case SQL_WVARCHAR: return sized("WV", v.sqllen);
    case SQL_WLONGVARCHAR: return sized("WL", v.sqllen);
    case SQL_GRAPHIC: return sized("GR", v.sqllen);
    case SQL_VARGRAPHIC: return sized("VG", v.sqllen);
    case SQL_LONGVARGRAPHIC: return sized("LG", v.sqllen);
    case SQL_BLOB: return sized("BL", v.sqllen);
    case SQL_CLOB: return sized("CL", v.sqllen);
    case SQL_DBCLOB: return sized("DL", v.sqllen);
    case SQL_XML: return mk_chars("X");
    default: ok = false; return {};
  }
}

CdrVal describe(const Request& req, TaskBlock& t) {
  int slot = stmtnloc(req, t, false);
  if (slot < 0 || slot == kNone) return {};
  Stmt& s = *t.stmts[slot];
  if (s.state == 0) return msg(t, M_NOT_PREPARED, {s.name, "DESCRIBE"}), CdrVal{};
  // A procedure call has columns to describe only while it is open, so it is refused in any other
  // state.
  if (s.type == 3 && s.state != 2) return msg(t, M_NOT_OPEN, {s.name, "DESCRIBE"}), CdrVal{};
  if (s.type != 2 && s.type != 3) return msg(t, M_NOT_SELECT, {s.name, "DESCRIBE"}), CdrVal{};
  int opt = 3;
  if (req.count() > 2) {
    // The position in this list is the option number. BOTH (1) adds a fourth row, LABELS (2)
    // empties the row of names, and ANY gives the same result as NAMES, the default.
    static const char* words[] = {"ANY", "BOTH", "LABELS", "NAMES"};
    std::string w;
    const CdrVal& a = req.items[2];
    // The option stays at -1 unless the argument is a character vector holding one of the four
    // words, and is then refused.
    opt = -1;
    if (a.isc1() && a.rank() == 1 && toklocln(a, w) == 0)
      for (int i = 0; i < 4; ++i)
        if (w == words[i]) opt = i;
    if (opt < 0) return msg(t, M_BAD_PARAM, {"DESCRIBE"}), CdrVal{};
  }
  // descflag says that the description is already there, so repeated requests do not go back to
  // the database.
  if (!s.descflag && descstmt(slot, t) >= 8) return {};
  std::vector<SqlVar> none;
  const std::vector<SqlVar>& cols = s.select ? s.select->var : none;
  size_t n = cols.size(), rows = opt == 1 ? 4 : 3;
  // The cells lie row by row: names, then types, then nullability. With 3 columns, the type of the
  // second column is cell 4.
  std::vector<CdrVal> cells(rows * n);
  for (size_t c = 0; c < n; ++c) {
    const SqlVar& v = cols[c];
    bool ok;
    CdrVal ty = typeitem(v, ok);
    if (!ok) return msg(t, M_UNSUPPORTED_TYPE, {std::to_string(v.desctype), v.name}), CdrVal{};
    cells[c] = mk_chars(opt == 2 ? "" : v.name);
    cells[n + c] = ty;
    cells[2 * n + c] = mk_chars(v.nullable ? "NULL" : "NOT NULL");
    if (rows == 4) cells[3 * n + c] = mk_chars("");
  }
  return reply(t, {mk_nested(std::move(cells), {static_cast<uint32_t>(rows), static_cast<uint32_t>(n)})});
}

// ---- FETCH

namespace {

// One fetched value as its item (matrix form); NULL as the empty vector of the column's type.
CdrVal fetched(const SqlVar& v) {
  bool null = v.ind == SQL_NULL_DATA;
  // Bytes of real data the buffer can hold, without the terminator of text and binary. With buflen
  // 81, a value reporting 100 bytes or an unknown total is read as 80.
  SQLLEN avail = std::max<SQLLEN>(v.buflen - (v.ctype == SQL_C_CHAR || v.ctype == SQL_C_BINARY ? 1 : 0), 0);
  // A truncated value reports its whole length: only the bytes in the buffer are read, unless
  // the rest was read too.
  size_t n = null ? 0 : static_cast<size_t>(std::clamp<SQLLEN>(v.ind == SQL_NO_TOTAL ? avail : v.ind, 0, avail));
  const char* bytes = v.data.data();
  // When the complete value was collected separately, it replaces the truncated piece in the
  // buffer.
  if (!null && v.haswhole) bytes = v.whole.data(), n = v.whole.size();
  switch (v.sqltype) {
    case 4: {
      if (null) return mk_empty(CDR_INT);
      int32_t x;
      memcpy(&x, v.data.data(), 4);
      return mk_int(x);
    }
    case 8: {
      if (null) return mk_empty(CDR_REAL);
      double d;
      memcpy(&d, v.data.data(), 8);
      return mk_real(d);
    }
    case kNumText: {
      // A NULL BIGINT must look like an integer, since column tests the item type to decide
      // whether the column is numeric.
      if (null) return v.desctype == SQL_BIGINT ? mk_empty(CDR_INT) : mk_chars("");
      std::string s(bytes, n);
      if (v.desctype == SQL_BIGINT) {
        // strtoll sets errno on overflow but never clears it, so an older error would otherwise
        // make a good value look bad. 2147483647 comes back as an integer, 2147483648 as text.
        errno = 0;
        char* end = nullptr;
        long long x = strtoll(s.c_str(), &end, 10);
        if (!errno && end && !*end && x >= INT32_MIN && x <= INT32_MAX) return mk_int(static_cast<int32_t>(x));
      }
      return mk_chars(s);
    }
    default: {
      if (null) return mk_chars("");
      CdrVal c = v.ctype == SQL_C_BINARY ? mk_chars(std::string(bytes, n)) : utf8_to_chars(bytes, n);
      // A fixed-width value must end up exactly sqllen characters long, with its data and its
      // dimension changed together: "ab" in a CHAR(5) column becomes five characters, three of
      // them blanks.
      if (v.sqltype == 1 && c.count() > v.sqllen) {
        c.data.resize(v.sqllen * (c.type == CDR_CHAR4 ? 4 : 1));
        c.dims[0] = static_cast<uint32_t>(v.sqllen);
      } else if (v.sqltype == 1 && c.count() < v.sqllen) {
        // Fixed width: blanks past the value, never the bytes of an earlier row.
        size_t pad = v.sqllen - c.count();
        if (c.type == CDR_CHAR1) c.data.append(pad, ' ');
        else
          for (size_t i = 0; i < pad; ++i) {
            uint32_t b = ' ';
            c.data.append(reinterpret_cast<char*>(&b), 4);
          }
        c.dims[0] = static_cast<uint32_t>(v.sqllen);
      }
      return c;
    }
  }
}

// Item type that stands for the column when the matrix form has no rows to show it.
uint8_t prototype(const SqlVar& v) {
  return v.sqltype == 4 || (v.sqltype == kNumText && v.desctype == SQL_BIGINT) ? CDR_INT
         : v.sqltype == 8                                                      ? CDR_REAL
                                                                               : CDR_CHAR1;
}

// A column of the vector form: numbers as an r x 1 matrix, text as a blank-padded matrix.
CdrVal column(const std::vector<std::vector<CdrVal>>& rows, size_t c, const SqlVar& v, std::vector<int32_t>& lens,
              size_t n) {
  // lens is one r by n matrix, stored row by row and shared by all columns; each call fills in
  // only its own column c.
  size_t r = rows.size();
  bool numeric = v.sqltype == 4 || v.sqltype == 8;
  if (v.sqltype == kNumText) {
    numeric = v.desctype == SQL_BIGINT;
    // A BIGINT column counts as numeric while every fetched item is an integer. A NULL does not
    // disturb this, because fetched gives it as an empty integer vector.
    for (auto& row : rows) numeric = numeric && (row[c].type == CDR_INT);
  }
  CdrVal m;
  m.valid = true;
  if (numeric) {
    m.type = v.sqltype == 8 ? CDR_REAL : CDR_INT;
    m.dims = {static_cast<uint32_t>(r), 1};
    for (size_t k = 0; k < r; ++k) {
      const CdrVal& x = rows[k][c];
      // A matrix has no place for a missing number, so NULL is stored as 0 with length 0, while a
      // true 0 has length 1.
      bool null = x.count() == 0;
      if (m.type == CDR_REAL) {
        double d = null ? 0 : x.real(0);
        m.data.append(reinterpret_cast<char*>(&d), 8);
      } else {
        int32_t i = null ? 0 : static_cast<int32_t>(x.integer(0));
        m.data.append(reinterpret_cast<char*>(&i), 4);
      }
      lens[k * n + c] = null ? 0 : 1;
    }
    return m;
  }
  // A fixed-width column starts from its described width, so rows of NULLs do not narrow it. A
  // varying column is as wide as its longest row: "ab" and "abcd" make a 2 by 4 matrix.
  size_t w = v.sqltype == 1 ? v.sqllen : 0;
  bool wide = false;
  for (size_t k = 0; k < r; ++k) {
    const CdrVal& x = rows[k][c];
    w = std::max(w, x.count());
    // A single row of 4-byte characters widens the whole column, since a matrix has one element
    // type.
    wide = wide || x.type == CDR_CHAR4;
  }
  m.type = wide ? CDR_CHAR4 : CDR_CHAR1;
  m.dims = {static_cast<uint32_t>(r), static_cast<uint32_t>(w)};
  size_t eb = wide ? 4 : 1;
  m.data.reserve(r * w * eb);
  for (size_t k = 0; k < r; ++k) {
    const CdrVal& x = rows[k][c];
    size_t len = x.count();
    if (!wide) m.data += x.data.substr(0, len);
    else if (x.type == CDR_CHAR4) m.data += x.data.substr(0, 4 * len);
    else
      for (size_t i = 0; i < len; ++i) {
        // The cast to unsigned keeps characters above 127 from being sign-extended into wrong code
        // points.
        uint32_t u = static_cast<unsigned char>(x.data[i]);
        m.data.append(reinterpret_cast<char*>(&u), 4);
      }
    for (size_t i = len; i < w; ++i) {
      if (wide) {
        uint32_t b = ' ';
        m.data.append(reinterpret_cast<char*>(&b), 4);
      } else m.data += ' ';
    }
    // fetched pads every non-NULL fixed-width value, so an empty one there can only be NULL. In a
    // varying column, NULL and an empty text both report length 0.
    bool null = len == 0 && (v.sqltype != 1 || v.sqllen > 0);
    lens[k * n + c] = null ? 0 : static_cast<int32_t>(v.sqltype == 1 ? v.sqllen : len);
  }
  return m;
}

}  // namespace

// Takes back the rows of the last FETCH when its reply could not be delivered, so that the next
// FETCH on that statement returns them. Clearing fetchslot makes a second call harmless.
void fetch_keep(TaskBlock& t) {
  if (t.fetchslot < 0 || !t.stmts[t.fetchslot]) return;
  Stmt& s = *t.stmts[t.fetchslot];
  // They go in front because any rows still pending come after them in the result.
  s.pending.insert(s.pending.begin(), t.fetchrows.begin(), t.fetchrows.end());
  // The end of data has to be remembered with the rows, otherwise the next FETCH would read past
  // it.
  if (t.fetchend) s.pendingend = true;
  t.fetchrows.clear();
  t.fetchslot = -1;
}

CdrVal fetchop(const Request& req, TaskBlock& t) {
  // Rows held from the FETCH before are given up here, so fetch_keep must run earlier if they are
  // still needed.
  t.fetchslot = -1;
  t.fetchrows.clear();
  // Options given with the request change only these copies; the task's own settings stay the
  // defaults for the next FETCH.
  int16_t form = t.form, lenopt = t.lenopt;
  int32_t rows = t.rows;
  if (req.count() > 2 && setopt_args(req, 2, form, lenopt, rows, t)) return {};
  int slot = stmtnloc(req, t, false);
  if (slot < 0 || slot == kNone) return {};
  Stmt& s = *t.stmts[slot];
  if (s.state != 2 || !s.select) return msg(t, M_NOT_OPEN, {s.name, "FETCH"}), CdrVal{};
  std::vector<SqlVar>& cols = s.select->var;
  size_t n = cols.size();
  // The third element stays 1 until the end of data is met. A short batch without warnings returns
  // all zeros, an empty result 0 1 0 2 100.
  std::vector<int32_t> rc = {0, 0, 1, 0, 0};
  std::vector<std::vector<CdrVal>> got;
  bool ended = false;
  int lastlv = 0;
  int32_t lastcode = 0;
  std::unique_ptr<Sqlca> warned;
  // Rows handed back by fetch_keep are used up before the database is asked for more.
  while (static_cast<int32_t>(got.size()) < rows && !s.pending.empty()) {
    got.push_back(std::move(s.pending.front()));
    s.pending.erase(s.pending.begin());
  }
  // The end was already seen when these rows were first read, so the loop below must not fetch
  // again. If they fill the request, the mark stays for the next FETCH.
  if (s.pending.empty() && s.pendingend && static_cast<int32_t>(got.size()) < rows) {
    s.pendingend = false;
    ended = true;
    rc[2] = 0;
    if (got.empty()) lastlv = 4, lastcode = 100;
  }
  while (!ended && static_cast<int32_t>(got.size()) < rows) {
    // Cleared before each row, so that a NULL indicator from the row before cannot carry over.
    for (SqlVar& v : cols) v.ind = 0;
    int lv = aplodbc(C_FETCH, slot, t);
    if (lv > 4) return {};
    if (t.sqlca.sqlcode == 100) {
      rc[2] = 0;
      ended = true;
      // Reaching the end is a condition only when no row was found; after some rows it shows just
      // in the third element of rc.
      if (got.empty()) lastlv = 4, lastcode = 100;
      break;
    }
    // The first warning of the rows is the one reported, whatever the rows after it say.
    if (lv == 4 && !warned) warned = std::make_unique<Sqlca>(t.sqlca), lastcode = t.sqlca.sqlcode;
    lastlv = std::max(lastlv, lv);
    sqldarow(*s.select, t);
    if (form == 2) trace(t, 1, "\n >>> TRACE %s fmarupd entered", kProcName);
    std::vector<CdrVal> row;
    row.reserve(n);
    // Values are copied out now, because the next fetch reuses the same column buffers.
    for (const SqlVar& v : cols) row.push_back(fetched(v));
    got.push_back(std::move(row));
  }
  // Later fetches have overwritten the task's area, so the saved warning is put back for whoever
  // reads it next.
  if (warned) t.sqlca = *warned;
  if (lastlv == 4) rc[1] = 1, rc[3] = 2, rc[4] = lastcode;
  size_t r = got.size();
  CdrVal out;
  // Form 2 gives one nested matrix with a cell for each value; otherwise each column becomes one
  // array of its own.
  if (form == 2) {
    out = reply_matrix(rc, got, n, mk_empty(n ? prototype(cols[0]) : static_cast<uint8_t>(CDR_CHAR1)));
  } else {
    std::vector<int32_t> lens(r * n, 0);
    std::vector<CdrVal> items;
    for (size_t c = 0; c < n; ++c) items.push_back(column(got, c, cols[c], lens, n));
    // The lengths follow the columns as a last item, so 3 columns give 4 items. Without them, the
    // caller cannot tell a NULL number from 0.
    if (lenopt == 0) {
      CdrVal l = mk_ints(lens);
      l.dims = {static_cast<uint32_t>(r), static_cast<uint32_t>(n)};
      items.push_back(l);
    }
    uint32_t m = static_cast<uint32_t>(items.size());
    out = mk_nested({mk_ints(rc), mk_nested(std::move(items), {m})}, {2});
  }
  // The rows stay at hand until the reply is known to fit the variable.
  t.fetchslot = slot;
  t.fetchrows = std::move(got);
  t.fetchend = ended;
  return out;
}

// ---- EXEC, CALL, PUT, and the binding of OPEN

CdrVal execop(const Request& req, TaskBlock& t) {
  std::string text;
  // Either check failing ends the request before anything reaches the database.
  if (stmtfmt(req.items[1], text, t, true, "") || stmtpar(-1, text, t, true)) return {};
  std::string utf8 = c1_to_utf8(text);
  // The text is passed as a plain address, so the string must stay alive until the call returns.
  aplodbc(C_EXECDIRECT, reinterpret_cast<intptr_t>(utf8.c_str()), t);
  return {};
}

// Readies the bind area for a statement. An area with the right number of entries is reused; it is
// dropped when the marker count changed or no values came, so that old values are not sent again.
static bool newbind(Stmt& s, bool keep) {
  size_t markers = s.indexval.size();
  if (s.bind && (s.bind->var.size() != markers || !keep)) s.bind.reset();
  if (markers && keep && !s.bind) {
    s.bind = std::make_unique<Sqlda>();
    // One entry per marker, even where two markers share one value.
    s.bind->var.resize(markers);
    s.bind->sqld = static_cast<int>(markers);
  }
  return true;
}

// Opens a statement with the first row of the value list; rows that were not used go back to the
// caller. Opening with a 3-row matrix returns the last two rows.
CdrVal bvarproc_open(const Request& req, int slot, TaskBlock& t) {
  Stmt& s = *t.stmts[slot];
  bool values = req.count() > 2;
  newbind(s, values);
  ValueList l = valuelist(req, 2);
  size_t counted = l.rows, used = 0;
  // The statement counts as open only if both binding and opening succeed or merely warn.
  if (bvarproc(l, s, 0, t) <= 4 && (!values || !l.bad)) {
    if (aplodbc(C_OPEN, slot, t) <= 4) s.state = 2, used = 1;
  }
  // After a failure used is still 0 and the full list goes back. A matrix without rows needs its
  // own test, since 0 used of 0 counted would look complete.
  if (values && (used < counted || (l.v && l.v->rank() == 2 && l.rows == 0))) return callerv(l, s, used, t);
  return {};
}

CdrVal callop(const Request& req, TaskBlock& t) {
  int slot = stmtnloc(req, t, false);
  if (slot < 0 || slot == kNone) return {};
  Stmt& s = *t.stmts[slot];
  if (s.state == 0) return msg(t, M_NOT_PREPARED, {s.name, "CALL"}), CdrVal{};
  if (s.type == 2) return msg(t, M_IS_SELECT, {s.name, "CALL"}), CdrVal{};
  // A procedure still active from an earlier CALL must be closed before it can run again. The
  // condition is kept, so the outcome of that close does not show in the result.
  if (s.type == 3 && s.cstate) {
    int16_t sev;
    int32_t code;
    int16_t locus;
    keepcond(t, sev, code, locus);
    aplodbc(C_CLOSE, slot, t);
    t.severity = sev, t.code = code, t.locus = locus;
    s.state = 1, s.cstate = 0;
  }
  bool values = req.count() > 2;
  newbind(s, values);
  ValueList l = valuelist(req, 2);
  if (l.bad) {
    msg(t, M_BAD_VALUE_LIST);
    return callerv(l, s, 0, t);
  }
  size_t rows = l.rows;
  // A procedure call takes one row only, because callspr reads back a single set of buffers.
  if (s.type == 3 && rows > 1) {
    msg(t, M_BAD_VALUE_LIST);
    return callerv(l, s, 0, t);
  }
  size_t k = 0;
  t.executed = 0;
  // One execution per row, stopping at the first failure. If the third of 4 rows fails, executed
  // is 2 and the reply starts with the failing row, unless severity 12 returns them all.
  for (; k < rows; ++k) {
    if (bvarproc(l, s, k, t) > 4) break;
    if (aplodbc(C_EXECUTE, slot, t) > 4) break;
    ++t.executed;
  }
  // A matrix without rows never enters the loop, yet it still has to go back to the caller.
  if (k < rows || rows == 0) return callerv(l, s, k, t);
  if (s.type == 3) {
    s.cstate = 1;
    // With markers, the reply holds the values as the procedure left them; without any, the list
    // itself is returned.
    if (l.v) return s.indexval.empty() ? callerv(l, s, 0, t) : callspr(l, s, t);
  }
  return {};
}

// Every request ends in a message. The tests run from the statement's state to its kind and then
// to the argument count, so the first one that applies is reported.
CdrVal putop(const Request& req, TaskBlock& t) {
  int slot = stmtnloc(req, t, false);
  if (slot < 0 || slot == kNone) return {};
  Stmt& s = *t.stmts[slot];
  if (s.state != 2) msg(t, M_NOT_OPEN, {s.name, "PUT"});
  else if (s.type != 1) msg(t, M_IS_SELECT, {s.name, "PUT"});
  else if (req.count() != 3 && !s.indexval.empty()) msg(t, M_NOT_VALID, {"PUT"});
  else msg(t, M_NO_PUT, {s.name});
  return {};
}

// ---- trace dumps of descriptor areas

// The header, then four tables of the entries in use: where each field lies, the indicators,
// what was described, and how the entry is bound.
void sqldadmp(const Sqlda& d, const TaskBlock& t) {
  if (t.level() < 4) return;
  // sqld can be larger than the number of entries present, as it is between the two passes in
  // descstmt, so the smaller of the two limits the tables.
  size_t sqln = d.var.size(), n = std::min(sqln, static_cast<size_t>(std::max(d.sqld, 0)));
  printf("\n     (sqldaid)  (sqldabc)  (sqln)  (sqld)");
  printf("\n      SQLDA     %8zu   %5zu   %5d", 16 + 44 * sqln, sqln, d.sqld);
  printf("\n     (n)  (&sqltype)  (&sqllen)  (&sqlname)  (&sqldata)  (&sqlind)");
  for (size_t i = 0; i < n; ++i) {
    const SqlVar& v = d.var[i];
    printf("\n     %3zu  %p  %p  %p  %p  %p", i + 1, static_cast<const void*>(&v.sqltype),
           static_cast<const void*>(&v.sqllen), static_cast<const void*>(v.name.c_str()),
           static_cast<const void*>(v.data.data()), static_cast<const void*>(&v.ind));
  }
  printf("\n     (n)  (sqlind)");
  for (size_t i = 0; i < n; ++i) {
    const SqlVar& v = d.var[i];
    // A marker bound as NULL has no data but does have an indicator, so its value is printed and
    // not "(none)".
    if (v.data.empty() && !v.hasind) printf("\n     %3zu  (none)", i + 1);
    else printf("\n     %3zu  %lld", i + 1, static_cast<long long>(v.ind));
  }
  printf("\n     (n)  (sqltype)  (sqllen)    (namel)  (sqlname)");
  for (size_t i = 0; i < n; ++i) {
    const SqlVar& v = d.var[i];
    printf("\n     %3zu  %9d  %10llu  %7zu  %s", i + 1, v.sqltype, static_cast<unsigned long long>(v.sqllen),
           v.name.size(), v.name.c_str());
  }
  printf("\n     (n)  (scale)  (ctype)  (buflen)    (nullable)");
  for (size_t i = 0; i < n; ++i) {
    const SqlVar& v = d.var[i];
    printf("\n     %3zu  %7d  %7d  %10lld  %d", i + 1, v.scale, v.ctype, static_cast<long long>(v.buflen), v.nullable);
  }
  printf("\n");
}

// One fetched row: each column's name and its value as the buffer holds it.
void sqldarow(const Sqlda& d, const TaskBlock& t) {
  if (t.level() < 4) return;
  for (const SqlVar& v : d.var) {
    printf("\n     %-20.20s ", v.name.c_str());
    if (v.ind == SQL_NULL_DATA || (v.sqltype == 12 && v.ind < 1)) {
      printf("(NULL)");
    } else if (v.desctype == SQL_GRAPHIC || v.desctype == SQL_VARGRAPHIC || v.sqltype == SQL_GRAPHIC ||
               v.sqltype == SQL_VARGRAPHIC) {
      printf("(DBCS Characters)");
    } else if (v.sqltype == 4 && v.data.size() >= 4) {
      int32_t x;
      memcpy(&x, v.data.data(), 4);
      printf("%d", x);
    } else if (v.sqltype == 8 && v.data.size() >= 8) {
      double x;
      memcpy(&x, v.data.data(), 8);
      // 17 significant digits are enough to tell any two doubles apart.
      printf("%.17g", x);
    } else {
      SQLLEN avail = std::max<SQLLEN>(v.buflen - 1, 0);
      // At most 30 bytes are shown, and never more than the buffer holds, even when the indicator
      // reports a longer value.
      size_t k = static_cast<size_t>(
          std::clamp<SQLLEN>(v.ind == SQL_NO_TOTAL ? avail : v.ind, 0, std::min<SQLLEN>(avail, 30)));
      for (size_t j = 0; j < k && j < v.data.size(); ++j) {
        unsigned char ch = static_cast<unsigned char>(v.data[j]);
        // Only printable ASCII goes out as it is; each byte of a multi-byte UTF-8 character shows
        // as a dot.
        putchar(ch >= 32 && ch < 127 ? ch : '.');
      }
    }
  }
}

}  // namespace sqlp
