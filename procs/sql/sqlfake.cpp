// A scripted call level library for tests: the functions of the processor's interface,
// answering from a script (SQLFAKE_SCRIPT) and writing every call to a log (SQLFAKE_LOG).
// It produces what real drivers rarely do: any SQL type, failing single calls, procedure
// output values, oversized results. Script lines:
//   fail <function>[:<attribute>] <rc> <sqlstate> <native> <text>   that function answers rc
//                                          (sqlstate - : no diagnostic); read again at connect;
//                                          rc nomem: the call fails to allocate (throws bad_alloc)
//   col <name> <sqltype> <size> <scale> <nullable>       a column of every result set
//   row <v1>|<v2>|...                                    a row; \N is NULL
//   param <sqltype> <size>                               the next described marker
//   out <n> <value>                                      written to marker n by SQLExecute
//   dsn <name>|<description>    driver <description>|<attr>;<attr>
//   getdata behind                 SQLGetData of a bound column goes on behind what SQLFetch gave
//                                  (without it, it starts at the value's beginning)
//   cut warns                      SQLFetch warns (01004) when a value is longer than its buffer
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Lies outside the 16-bit range of SQLRETURN, so it can't be mistaken for a code that a function
// could really return. It is tested before the cast in scripted.
constexpr int kNoMemory = 1 << 20;

struct Fail {
  int rc;
  std::string state, text;
  int native;
};
struct Col {
  std::string name;
  int type, size, scale, nullable;
};
// The scale isn't scripted: SQLDescribeParam answers 0 for it.
struct Param {
  int type, size;
};
// Values stay as text here and are converted only by put, for the C type that the caller bound.
// The keys of fails are either a bare function name or name:attribute, and those of outs are
// marker numbers from 1.
struct Script {
  std::map<std::string, Fail> fails;
  std::vector<Col> cols;
  std::vector<std::vector<std::string>> rows;
  std::vector<Param> params;
  std::map<int, std::string> outs;
  std::vector<std::pair<std::string, std::string>> dsns, drivers;
  bool behind = false, cutwarns = false;
};

// One record per handle, the latest one: a new diagnostic overwrites it, and a call that plainly
// succeeds leaves it alone.
struct Diag {
  bool set = false;
  std::string state, text;
  int native = 0;
};
// One struct serves environments, connections and statements alike, so any handle can take a
// diagnostic. SQLAllocHandle fills it by position, so a new or moved field must be matched there.
// On a statement, row counts the rows already fetched, which makes row - 1 the current one; on an
// environment it is the position in the list of sources or drivers.
struct Handle {
  int type;
  Diag diag;
  // statement
  size_t row = 0;
  bool open = false;
  struct Bound {
    SQLSMALLINT ctype;
    SQLPOINTER buf;
    SQLLEN len;
    SQLLEN* ind;
  };
  std::map<int, Bound> cols, params;
  // Missing or 0 means that nothing was given yet. For NULL and numeric values it is only a flag,
  // 1 once the value was handed over.
  std::map<int, size_t> taken;  // bytes of each column's value that SQLGetData has given
  std::vector<std::pair<std::string, std::string>>* list = nullptr;
};

// Guards the script, the state in the handles and the log. The helpers below don't lock it
// themselves; the exported functions hold it around them. It isn't recursive, so one exported
// function must not call another while holding it.
std::mutex g_mu;
// Shared by all handles and null until first needed. Deleting it makes the next script() call read
// the file again, so no reference into it may be kept across a reload.
Script* g_script = nullptr;

// Parses the file on first use and returns the kept result after that. Without SQLFAKE_SCRIPT the
// script is empty: calls succeed, with no columns and no rows. Lines whose first word isn't known
// are skipped, which lets blank lines and remarks pass.
Script& script() {
  if (g_script) return *g_script;
  g_script = new Script;
  const char* path = getenv("SQLFAKE_SCRIPT");
  if (!path) return *g_script;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string w;
    in >> w;
    if (w == "fail") {
      std::string fn;
      Fail x{};
      // Read as a word because it may be nomem. Other codes must be numbers: atoi turns a symbolic
      // name into 0, which is SQL_SUCCESS and so no failure.
      std::string rc;
      in >> fn >> rc >> x.state >> x.native;
      x.rc = rc == "nomem" ? kNoMemory : atoi(rc.c_str());
      std::getline(in, x.text);
      // Only the one separating space is dropped; further leading spaces belong to the text. The
      // row, out, dsn and driver lines do the same.
      if (!x.text.empty() && x.text[0] == ' ') x.text.erase(0, 1);
      // A later line for the same key replaces the earlier one.
      g_script->fails[fn] = x;
    } else if (w == "col") {
      Col c{};
      in >> c.name >> c.type >> c.size >> c.scale >> c.nullable;
      g_script->cols.push_back(c);
    } else if (w == "row") {
      std::string rest;
      std::getline(in, rest);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      std::vector<std::string> vals;
      size_t p = 0;
      // Empty fields are kept, so values stay aligned with their columns: "a||b" gives three
      // values, the middle one empty, and "1|" gives two. A row line with nothing after it still
      // makes a row, of one empty value.
      for (;;) {
        size_t q = rest.find('|', p);
        vals.push_back(rest.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos) break;
        p = q + 1;
      }
      g_script->rows.push_back(vals);
    } else if (w == "param") {
      Param x{};
      in >> x.type >> x.size;
      g_script->params.push_back(x);
    } else if (w == "out") {
      int n;
      std::string v;
      in >> n;
      std::getline(in, v);
      if (!v.empty() && v[0] == ' ') v.erase(0, 1);
      g_script->outs[n] = v;
    } else if (w == "getdata") {
      std::string how;
      in >> how;
      g_script->behind = how == "behind";
    } else if (w == "cut") {
      g_script->cutwarns = true;
    } else if (w == "dsn" || w == "driver") {
      std::string rest;
      std::getline(in, rest);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      size_t bar = rest.find('|');
      auto e = std::make_pair(rest.substr(0, bar), bar == std::string::npos ? "" : rest.substr(bar + 1));
      (w == "dsn" ? g_script->dsns : g_script->drivers).push_back(e);
    }
  }
  return *g_script;
}

// Opened in append mode and closed again for each call, so that every line is on its way to the
// file when the function returns, even if the process dies soon after, and a test can read the log
// while the process runs.
void logcall(const std::string& s) {
  const char* path = getenv("SQLFAKE_LOG");
  if (!path) return;
  if (FILE* f = fopen(path, "a")) {
    fprintf(f, "%s\n", s.c_str());
    fclose(f);
  }
}

// The scripted answer of a function, or SQL_SUCCESS; a failure leaves its diagnostic.
SQLRETURN scripted(const char* fn, SQLHANDLE h, long attr = -1) {
  Script& s = script();
  auto it = s.fails.find(std::string(fn) + ":" + std::to_string(attr));
  // A line for the attribute wins over one for the whole function, which is the fallback. A
  // negative attr means the function has none to tell apart, so only the bare name counts.
  if (attr < 0 || it == s.fails.end()) it = s.fails.find(fn);
  if (it == s.fails.end()) return SQL_SUCCESS;
  // Thrown before the diagnostic is touched; the lock taken by the calling macro is released as
  // the exception unwinds.
  if (it->second.rc == kNoMemory) throw std::bad_alloc();
  if (h) {
    Diag& d = static_cast<Handle*>(h)->diag;
    d.set = it->second.state != "-";
    d.state = it->second.state;
    d.native = it->second.native;
    d.text = it->second.text;
  }
  return static_cast<SQLRETURN>(it->second.rc);
}

// Must stand once, as a plain statement in the function body: the lock it declares has to last
// until the function returns, so it can't be wrapped in a block. The call is logged before its
// answer is looked up, so failing calls show in the log too. Any nonzero answer,
// SQL_SUCCESS_WITH_INFO included, returns at once and skips the function's own work; a scripted 0
// lets it go on.
#define ENTER_ATTR(fn, h, what, attr)     \
  std::lock_guard<std::mutex> lock(g_mu); \
  logcall(std::string(fn) + what);        \
  if (SQLRETURN r_ = scripted(fn, h, attr)) return r_;
#define ENTER(fn, h, what) ENTER_ATTR(fn, h, what, -1)

// Writes one script value into a caller's buffer as the C type asked for. NULL sets only the
// indicator and leaves the buffer as it was. The two numeric types have a fixed width and ignore
// len.
void put(const std::string& v, SQLSMALLINT ctype, SQLPOINTER buf, SQLLEN len, SQLLEN* ind) {
  if (v == "\\N") {
    if (ind) *ind = SQL_NULL_DATA;
    return;
  }
  switch (ctype) {
    case SQL_C_LONG: {
      SQLINTEGER x = static_cast<SQLINTEGER>(atol(v.c_str()));
      memcpy(buf, &x, 4);
      if (ind) *ind = 4;
      break;
    }
    case SQL_C_DOUBLE: {
      double d = atof(v.c_str());
      memcpy(buf, &d, 8);
      if (ind) *ind = 8;
      break;
    }
    default: {
      // Text keeps one byte for the terminator, binary uses the whole buffer. With "abcdef" and
      // len 4, text gets "abc" and a NUL, binary gets "abcd".
      SQLLEN room = ctype == SQL_C_BINARY ? len : len - 1;
      SQLLEN n = std::min<SQLLEN>(static_cast<SQLLEN>(v.size()), std::max<SQLLEN>(room, 0));
      if (buf && n > 0) memcpy(buf, v.data(), static_cast<size_t>(n));
      if (buf && ctype != SQL_C_BINARY && len > 0) static_cast<char*>(buf)[n] = 0;
      // The full length, not the copied one, so the caller can tell that the value was cut: 6 in
      // the example above.
      if (ind) *ind = static_cast<SQLLEN>(v.size());
    }
  }
}

// Gives one entry per call and steps the position kept in the environment handle, until
// SQL_NO_DATA. The caller holds g_mu. The lengths reported are the full ones, even if a buffer was
// too small or absent.
SQLRETURN listentry(SQLHENV env, SQLUSMALLINT dir, bool drivers, SQLCHAR* a, SQLSMALLINT la, SQLSMALLINT* pa,
                    SQLCHAR* b, SQLSMALLINT lb, SQLSMALLINT* pb) {
  Handle* h = static_cast<Handle*>(env);
  if (dir == SQL_FETCH_FIRST) {
    // Starting a listing reads the script anew. This has to come before the reference to the list
    // is taken, which would otherwise point into the deleted script.
    delete g_script;
    g_script = nullptr;
  }
  auto& list = drivers ? script().drivers : script().dsns;
  if (dir == SQL_FETCH_FIRST) h->row = 0;
  if (h->row >= list.size()) return SQL_NO_DATA;
  auto e = list[h->row++];
  std::string attrs = e.second;
  // Driver attributes are a run of NUL-terminated strings closed by one more NUL. "A=1;B=2"
  // becomes A=1, NUL, B=2, NUL: 8 bytes, and the NUL written behind them below ends the list.
  if (drivers) {
    for (char& c : attrs)
      if (c == ';') c = '\0';
    attrs += '\0';
  }
  if (a && la > 0) snprintf(reinterpret_cast<char*>(a), static_cast<size_t>(la), "%s", e.first.c_str());
  if (pa) *pa = static_cast<SQLSMALLINT>(e.first.size());
  if (b && lb > 0) {
    size_t n = std::min<size_t>(attrs.size(), static_cast<size_t>(lb - 1));
    // Copied by length, since snprintf would stop at the first NUL inside the attributes.
    memcpy(b, attrs.data(), n);
    b[n] = 0;
  }
  if (pb) *pb = static_cast<SQLSMALLINT>(attrs.size());
  return SQL_SUCCESS;
}

}  // namespace

// Unmangled names with default visibility, so that a program linking or loading the library finds
// them even if it is built with hidden symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

// A scripted failure leaves its diagnostic on the parent, as there is no new handle yet. The
// caller owns the new handle until SQLFreeHandle.
EXPORT SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE parent, SQLHANDLE* out) {
  ENTER("SQLAllocHandle", parent, " " + std::to_string(type));
  *out = new Handle{type, {}, 0, false, {}, {}, {}, nullptr};
  return SQL_SUCCESS;
}
EXPORT SQLRETURN SQLFreeHandle(SQLSMALLINT type, SQLHANDLE h) {
  // Passes no handle, so a scripted failure leaves no diagnostic; it also returns before the
  // delete, and the handle stays valid.
  ENTER("SQLFreeHandle", nullptr, " " + std::to_string(type));
  delete static_cast<Handle*>(h);
  return SQL_SUCCESS;
}
EXPORT SQLRETURN SQLSetEnvAttr(SQLHENV h, SQLINTEGER a, SQLPOINTER, SQLINTEGER) {
  ENTER("SQLSetEnvAttr", h, " " + std::to_string(a));
  return SQL_SUCCESS;
}
// The value is logged as a number because integer attributes travel in the pointer itself; for a
// string attribute the log shows its address. The attribute goes to the lookup too, so a script
// can fail just one of them, as in SQLSetStmtAttr.
EXPORT SQLRETURN SQLSetConnectAttr(SQLHDBC h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER) {
  ENTER_ATTR("SQLSetConnectAttr", h, " " + std::to_string(a) + " " + std::to_string(reinterpret_cast<intptr_t>(v)), a);
  return SQL_SUCCESS;
}
EXPORT SQLRETURN SQLSetStmtAttr(SQLHSTMT h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER) {
  ENTER_ATTR("SQLSetStmtAttr", h, " " + std::to_string(a) + " " + std::to_string(reinterpret_cast<intptr_t>(v)), a);
  return SQL_SUCCESS;
}
EXPORT SQLRETURN SQLSetCursorName(SQLHSTMT h, SQLCHAR* n, SQLSMALLINT l) {
  // Takes exactly l bytes, so the name needs no terminator but l must be a real count.
  ENTER("SQLSetCursorName", h, " " + std::string(reinterpret_cast<char*>(n), static_cast<size_t>(l)));
  return SQL_SUCCESS;
}
EXPORT SQLRETURN SQLDriverConnect(SQLHDBC h, SQLHWND, SQLCHAR* in, SQLSMALLINT inl, SQLCHAR* out, SQLSMALLINT outl,
                                  SQLSMALLINT* pout, SQLUSMALLINT) {
  std::string s(reinterpret_cast<char*>(in),
                inl == SQL_NTS ? strlen(reinterpret_cast<char*>(in)) : static_cast<size_t>(inl));
  {
    // Every connection reads the script again: one processor serves a test's several scripts.
    std::lock_guard<std::mutex> lock(g_mu);
    delete g_script;
    g_script = nullptr;
  }
  ENTER("SQLDriverConnect", h, " " + s);
  // The completed string repeats what was given, the password in another spelling.
  std::string done = s + "Password=secret-from-driver;";
  if (out && outl > 0) snprintf(reinterpret_cast<char*>(out), static_cast<size_t>(outl), "%s", done.c_str());
  // The length of the whole string, even when out was too small for it or null.
  if (pout) *pout = static_cast<SQLSMALLINT>(done.size());
  return SQL_SUCCESS;
}
EXPORT SQLRETURN SQLDisconnect(SQLHDBC h) {
  ENTER("SQLDisconnect", h, "");
  return SQL_SUCCESS;
}
EXPORT SQLRETURN SQLEndTran(SQLSMALLINT, SQLHANDLE h, SQLSMALLINT c) {
  ENTER("SQLEndTran", h, " " + std::to_string(c));
  return SQL_SUCCESS;
}
// The length argument is ignored, so the text must be NUL-terminated; the same holds for
// SQLPrepare. Setting row to 0 makes the scripted rows available from the start again. Output
// values are not written here, only by SQLExecute.
EXPORT SQLRETURN SQLExecDirect(SQLHSTMT h, SQLCHAR* text, SQLINTEGER) {
  ENTER("SQLExecDirect", h, " " + std::string(reinterpret_cast<char*>(text)));
  static_cast<Handle*>(h)->row = 0;
  return SQL_SUCCESS;
}
EXPORT SQLRETURN SQLPrepare(SQLHSTMT h, SQLCHAR* text, SQLINTEGER) {
  ENTER("SQLPrepare", h, " " + std::string(reinterpret_cast<char*>(text)));
  return SQL_SUCCESS;
}
EXPORT SQLRETURN SQLExecute(SQLHSTMT h) {
  ENTER("SQLExecute", h, "");
  Handle* s = static_cast<Handle*>(h);
  s->row = 0;
  s->open = true;
  // Writes through the addresses kept by SQLBindParameter, so those buffers must still be alive
  // now. Values for markers that weren't bound are passed over, and the direction given at binding
  // isn't looked at.
  for (auto& [n, v] : script().outs) {
    auto it = s->params.find(n);
    if (it != s->params.end()) put(v, it->second.ctype, it->second.buf, it->second.len, it->second.ind);
  }
  return SQL_SUCCESS;
}
// Answers 1 whatever statement ran.
EXPORT SQLRETURN SQLRowCount(SQLHSTMT h, SQLLEN* n) {
  ENTER("SQLRowCount", h, "");
  *n = 1;
  return SQL_SUCCESS;
}
EXPORT SQLRETURN SQLNumResultCols(SQLHSTMT h, SQLSMALLINT* n) {
  ENTER("SQLNumResultCols", h, "");
  *n = static_cast<SQLSMALLINT>(script().cols.size());
  return SQL_SUCCESS;
}
EXPORT SQLRETURN SQLDescribeCol(SQLHSTMT h, SQLUSMALLINT i, SQLCHAR* name, SQLSMALLINT len, SQLSMALLINT* plen,
                                SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  ENTER("SQLDescribeCol", h, " " + std::to_string(i));
  // Columns count from 1. For 0 the unsigned subtraction wraps to a huge index, so at throws
  // std::out_of_range for it just as for a column past the end.
  const Col& c = script().cols.at(i - 1u);
  if (name && len > 0) snprintf(reinterpret_cast<char*>(name), static_cast<size_t>(len), "%s", c.name.c_str());
  if (plen) *plen = static_cast<SQLSMALLINT>(c.name.size());
  *type = static_cast<SQLSMALLINT>(c.type);
  *size = static_cast<SQLULEN>(c.size);
  *scale = static_cast<SQLSMALLINT>(c.scale);
  *nullable = static_cast<SQLSMALLINT>(c.nullable);
  return SQL_SUCCESS;
}
EXPORT SQLRETURN SQLDescribeParam(SQLHSTMT h, SQLUSMALLINT i, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* scale,
                                  SQLSMALLINT* nullable) {
  ENTER("SQLDescribeParam", h, " " + std::to_string(i));
  auto& p = script().params;
  // Markers beyond the param lines are described as VARCHAR of size 10, so a script needs such
  // lines only for other types. Marker 0 wraps to a huge index and gets the same default.
  Param x = i - 1u < p.size() ? p[i - 1u] : Param{SQL_VARCHAR, 10};
  *type = static_cast<SQLSMALLINT>(x.type);
  *size = static_cast<SQLULEN>(x.size);
  *scale = 0;
  *nullable = SQL_NULLABLE;
  return SQL_SUCCESS;
}
EXPORT SQLRETURN SQLBindParameter(SQLHSTMT h, SQLUSMALLINT i, SQLSMALLINT io, SQLSMALLINT ctype, SQLSMALLINT type,
                                  SQLULEN size, SQLSMALLINT, SQLPOINTER buf, SQLLEN len, SQLLEN* ind) {
  // The indicator is logged as it stands at binding, 0 if there is none; a change made before
  // SQLExecute doesn't show.
  ENTER("SQLBindParameter", h,
        " " + std::to_string(i) + " io=" + std::to_string(io) + " c=" + std::to_string(ctype) +
            " sql=" + std::to_string(type) + " size=" + std::to_string(size) + " buflen=" + std::to_string(len) +
            " ind=" + std::to_string(ind ? *ind : 0));
  // Only the addresses are kept, and binding the same marker again replaces them. SQLBindCol works
  // the same way for columns.
  static_cast<Handle*>(h)->params[i] = {ctype, buf, len, ind};
  return SQL_SUCCESS;
}
EXPORT SQLRETURN SQLBindCol(SQLHSTMT h, SQLUSMALLINT i, SQLSMALLINT ctype, SQLPOINTER buf, SQLLEN len, SQLLEN* ind) {
  ENTER("SQLBindCol", h, " " + std::to_string(i) + " c=" + std::to_string(ctype) + " buflen=" + std::to_string(len));
  static_cast<Handle*>(h)->cols[i] = {ctype, buf, len, ind};
  return SQL_SUCCESS;
}
EXPORT SQLRETURN SQLFetch(SQLHSTMT h) {
  ENTER("SQLFetch", h, "");
  Handle* s = static_cast<Handle*>(h);
  auto& rows = script().rows;
  if (s->row >= rows.size()) return SQL_NO_DATA;
  // Steps past the row at once, so row - 1 is the current row for SQLGetData.
  const auto& r = rows[s->row++];
  // What SQLGetData gave belongs to the previous row; kept, it would make the new row's values
  // start in the middle or seem used up.
  s->taken.clear();
  bool cut = false;
  for (auto& [i, b] : s->cols) {
    // A row may have fewer values than there are bound columns; the buffers of the others stay
    // untouched.
    if (static_cast<size_t>(i - 1) >= r.size()) continue;
    const std::string& v = r[static_cast<size_t>(i - 1)];
    put(v, b.ctype, b.buf, b.len, b.ind);
    if ((b.ctype != SQL_C_CHAR && b.ctype != SQL_C_BINARY) || v == "\\N") continue;
    // The same room as in put, to learn how much was copied. "abcdef" in a text buffer of 4 has
    // room 3: it counts as cut, and with getdata behind SQLGetData goes on at "def". A value that
    // fitted whole then gives SQL_NO_DATA there.
    size_t room = static_cast<size_t>(std::max<SQLLEN>(b.ctype == SQL_C_BINARY ? b.len : b.len - 1, 0));
    cut = cut || v.size() > room;
    if (script().behind) s->taken[i] = std::min(v.size(), room);
  }
  if (cut && script().cutwarns) {
    s->diag = {true, "01004", "String data, right truncated", 0};
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}
// The value of the current row from where the last call for the column left it, as drivers do.
EXPORT SQLRETURN SQLGetData(SQLHSTMT h, SQLUSMALLINT i, SQLSMALLINT ctype, SQLPOINTER buf, SQLLEN len, SQLLEN* ind) {
  ENTER("SQLGetData", h, " " + std::to_string(i) + " c=" + std::to_string(ctype) + " buflen=" + std::to_string(len));
  Handle* s = static_cast<Handle*>(h);
  auto& rows = script().rows;
  // No row fetched yet, or a column that the row doesn't have. This error sets no diagnostic.
  if (s->row == 0 || s->row > rows.size() || i < 1 || i > rows[s->row - 1].size()) return SQL_ERROR;
  const std::string& v = rows[s->row - 1][i - 1u];
  // Creates the entry at 0 if the column wasn't read before, so reading starts at the beginning.
  size_t& at = s->taken[i];
  // These can't come in pieces: the first call gives the whole value, the next one SQL_NO_DATA.
  if (v == "\\N" || ctype == SQL_C_LONG || ctype == SQL_C_DOUBLE) {
    if (at) return SQL_NO_DATA;
    at = 1;
    put(v, ctype, buf, len, ind);
    return SQL_SUCCESS;
  }
  // The first test lets an empty value through once, which would otherwise look finished before it
  // was given.
  if (at && at >= v.size()) return SQL_NO_DATA;
  std::string rest = v.substr(at);
  // The indicator gets the length still left before this call. "abcdefgh" read with a text buffer
  // of 4 gives "abc" with 8, "def" with 5, both with SQL_SUCCESS_WITH_INFO, then "gh" with 2 and
  // SQL_SUCCESS, then SQL_NO_DATA.
  put(rest, ctype, buf, len, ind);
  SQLLEN room = ctype == SQL_C_BINARY ? len : len - 1;
  size_t n = std::min(rest.size(), static_cast<size_t>(std::max<SQLLEN>(room, 0)));
  // An empty value copies nothing; counting 1 for it makes the next call answer SQL_NO_DATA
  // instead of giving it again without end.
  at += std::max<size_t>(n, 1);
  return n < rest.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}
EXPORT SQLRETURN SQLCloseCursor(SQLHSTMT h) {
  ENTER("SQLCloseCursor", h, "");
  static_cast<Handle*>(h)->open = false;
  return SQL_SUCCESS;
}
// Each execution has a single result set, so there is never a next one.
EXPORT SQLRETURN SQLMoreResults(SQLHSTMT h) {
  ENTER("SQLMoreResults", h, "");
  return SQL_NO_DATA;
}
// The filters are ignored: the result is the scripted columns and rows, as for any query.
// SQLGetTypeInfo does likewise.
EXPORT SQLRETURN SQLTables(SQLHSTMT h, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                           SQLSMALLINT) {
  ENTER("SQLTables", h, "");
  static_cast<Handle*>(h)->row = 0;
  return SQL_SUCCESS;
}
EXPORT SQLRETURN SQLGetTypeInfo(SQLHSTMT h, SQLSMALLINT t) {
  ENTER("SQLGetTypeInfo", h, " " + std::to_string(t));
  static_cast<Handle*>(h)->row = 0;
  return SQL_SUCCESS;
}
EXPORT SQLRETURN SQLGetDiagRec(SQLSMALLINT, SQLHANDLE h, SQLSMALLINT rec, SQLCHAR* state, SQLINTEGER* native,
                               SQLCHAR* text, SQLSMALLINT len, SQLSMALLINT* plen) {
  // Locks by hand instead of using ENTER, so reading a diagnostic is not logged and can't be
  // overwritten by a scripted failure of its own.
  std::lock_guard<std::mutex> lock(g_mu);
  Diag& d = static_cast<Handle*>(h)->diag;
  // There is just one record, and reading it doesn't use it up, so a caller looping over records
  // stops at the second.
  if (rec != 1 || !d.set) return SQL_NO_DATA;
  // Five characters of SQLSTATE and the terminator.
  snprintf(reinterpret_cast<char*>(state), 6, "%s", d.state.c_str());
  *native = d.native;
  if (text && len > 0) snprintf(reinterpret_cast<char*>(text), static_cast<size_t>(len), "%s", d.text.c_str());
  if (plen) *plen = static_cast<SQLSMALLINT>(d.text.size());
  return SQL_SUCCESS;
}
// Neither this nor SQLDrivers goes through ENTER, so they are not logged and fail lines for them
// have no effect.
EXPORT SQLRETURN SQLDataSources(SQLHENV h, SQLUSMALLINT dir, SQLCHAR* a, SQLSMALLINT la, SQLSMALLINT* pa, SQLCHAR* b,
                                SQLSMALLINT lb, SQLSMALLINT* pb) {
  std::lock_guard<std::mutex> lock(g_mu);
  return listentry(h, dir, false, a, la, pa, b, lb, pb);
}
EXPORT SQLRETURN SQLDrivers(SQLHENV h, SQLUSMALLINT dir, SQLCHAR* a, SQLSMALLINT la, SQLSMALLINT* pa, SQLCHAR* b,
                            SQLSMALLINT lb, SQLSMALLINT* pb) {
  std::lock_guard<std::mutex> lock(g_mu);
  return listentry(h, dir, true, a, la, pa, b, lb, pb);
}
