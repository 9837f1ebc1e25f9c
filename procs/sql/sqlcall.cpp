// The database call layer: every database operation of the processor goes through aplodbc.
// A call made of several interface calls reports the worst result of any of them (each
// non-success result has its diagnostic read from the handle it came from); results are
// classified into the severities 0, 4 and 8 of the return code vector.
#include <cmath>
#include <cstring>

#include "sqlproc.h"

namespace sqlp {

namespace {

constexpr SQLINTEGER kAttrCursorHold = 1250;

struct Caller {
  int callno;
  TaskBlock& t;
  int worst = 0;

  // Classifies rc of one interface call; true when the call may go on (rc not negative).
  bool check(SQLRETURN rc, SQLSMALLINT htype, SQLHANDLE h, const char* what, bool soft = false) {
    trace(t, 3, "\n     %s: odbcrc = %i", what, static_cast<int>(rc));
    Sqlca& ca = t.sqlca;
    int sev;
    bool diag;
    if (rc == SQL_SUCCESS) return true;
    if (rc == SQL_SUCCESS_WITH_INFO) sev = 4, diag = true;
    else if (rc == SQL_NO_DATA) sev = callno == C_CONNECT ? 8 : 4, diag = callno == C_CONNECT;
    else if (rc == SQL_ERROR) sev = soft ? 4 : 8, diag = true;
    else {
      if (8 >= worst) {
        worst = 8;
        ca.sqlcode = rc;
        msg(t, M_UNEXPECTED_RC, {std::to_string(rc)});
      }
      return false;
    }
    if (sev < worst) return rc >= 0 || soft;
    worst = sev;
    if (!diag) {
      ca.sqlcode = 100;
      memset(ca.sqlstate, ' ', 5);
      ca.sqlerrml = 0;
      taskupd(t, 2, 100, sev);
      return true;
    }
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLRETURN drc = h ? cli.SQLGetDiagRec(htype, h, 1, state, &native, reinterpret_cast<SQLCHAR*>(ca.sqlerrmc),
                                          sizeof ca.sqlerrmc - 1, &len)
                      : SQL_ERROR;
    trace(t, 3, "\n     SQLGetDiagRec: diagrc = %i", static_cast<int>(drc));
    if (drc == SQL_SUCCESS || drc == SQL_SUCCESS_WITH_INFO) {
      memcpy(ca.sqlstate, state, 5);
      ca.sqlcode = native;
      ca.sqlerrml = static_cast<int16_t>(std::min<int>(len, sizeof ca.sqlerrmc - 1));
    } else {
      ca.sqlcode = rc;
      memset(ca.sqlstate, ' ', 5);
      ca.sqlerrml = 0;
    }
    taskupd(t, 2, ca.sqlcode, sev);
    return rc >= 0 || soft;
  }
};

// An XML value longer than the XMLSIZE setting arrives cut to the buffer; a driver that says
// nothing of it would leave the program with a silently shortened document, so the fetch reports
// the truncation as the warning a driver gives for it.
void xmlcut(Caller& c, const Sqlda& d) {
  for (const SqlVar& v : d.var) {
    if (v.desctype != SQL_XML || v.ind == SQL_NULL_DATA) continue;
    if (v.ind != SQL_NO_TOTAL && v.ind <= static_cast<SQLLEN>(v.sqllen)) continue;
    Sqlca& ca = c.t.sqlca;
    memcpy(ca.sqlstate, "01004", 5);
    ca.sqlcode = 0;
    int n = v.ind == SQL_NO_TOTAL
                ? snprintf(ca.sqlerrmc, sizeof ca.sqlerrmc, "XML value of column %s cut to %d bytes", v.name.c_str(),
                           static_cast<int>(v.sqllen))
                : snprintf(ca.sqlerrmc, sizeof ca.sqlerrmc, "XML value of column %s, %lld bytes, cut to %d bytes",
                           v.name.c_str(), static_cast<long long>(v.ind), static_cast<int>(v.sqllen));
    ca.sqlerrml = static_cast<int16_t>(std::min<int>(n, sizeof ca.sqlerrmc - 1));
    c.worst = std::max(c.worst, 4);
    taskupd(c.t, 2, 0, 4);
    return;
  }
}

// A value longer than its column's buffer arrives cut; the rest of it is read with SQLGetData so
// that the row holds what the database holds. A driver that cannot give it leaves the value cut
// (with the driver's own truncation warning, if it gave one). XML keeps the cut of the XMLSIZE
// setting. Returns the number of values that are still cut.
int wholevalues(Caller& c, Stmt& s, Sqlda& d) {
  int cut = 0;
  for (size_t i = 0; i < d.var.size(); ++i) {
    SqlVar& v = d.var[i];
    v.whole.clear();
    v.haswhole = false;
    if ((v.ctype != SQL_C_CHAR && v.ctype != SQL_C_BINARY) || v.ind == SQL_NULL_DATA) continue;
    SQLLEN avail = std::max<SQLLEN>(v.buflen - 1, 0);
    if (v.ind != SQL_NO_TOTAL && v.ind <= avail) continue;
    if (v.desctype == SQL_XML) {
      ++cut;
      continue;
    }
    // What the fetch gave: text ends at its terminator, which a driver may set before the
    // buffer's end rather than split a character.
    size_t given =
        v.ctype == SQL_C_CHAR ? strnlen(v.data.data(), static_cast<size_t>(avail)) : static_cast<size_t>(v.buflen);
    // Drivers differ in where the first SQLGetData of a bound column starts: at the value's
    // beginning, or behind what the fetch gave. The lengths they report tell which.
    constexpr SQLLEN kPiece = 1 << 16;
    SQLLEN term = v.ctype == SQL_C_CHAR ? 1 : 0;
    std::vector<char> buf(
        static_cast<size_t>((v.ind == SQL_NO_TOTAL ? kPiece : std::min<SQLLEN>(v.ind, kPiece)) + term));
    std::string got;
    SQLLEN first = 0;
    bool ok = true;
    for (bool start = true;; start = false) {
      SQLLEN ind = 0;
      SQLRETURN rc = cli.SQLGetData(s.handle, static_cast<SQLUSMALLINT>(i + 1), v.ctype, buf.data(),
                                    static_cast<SQLLEN>(buf.size()), &ind);
      trace(c.t, 3, "\n     SQLGetData: odbcrc = %i", static_cast<int>(rc));
      if (rc == SQL_NO_DATA) break;
      if ((rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) || ind == SQL_NULL_DATA) {
        ok = false;
        break;
      }
      if (start) first = ind;
      SQLLEN room = static_cast<SQLLEN>(buf.size()) - term;
      bool more = ind == SQL_NO_TOTAL || ind > room;
      size_t n = more ? (term ? strnlen(buf.data(), static_cast<size_t>(room)) : static_cast<size_t>(room))
                      : static_cast<size_t>(std::max<SQLLEN>(ind, 0));
      got.append(buf.data(), n);
      if (!more || n == 0) break;
    }
    bool known = v.ind != SQL_NO_TOTAL && first != SQL_NO_TOTAL;
    if (ok && known && first == v.ind - static_cast<SQLLEN>(given)) {
      got.insert(0, v.data.data(), given);
    } else if (!ok || got.size() < given || (known && first != v.ind) ||
               memcmp(got.data(), v.data.data(), given) != 0) {
      ++cut;
      continue;
    }
    v.whole = std::move(got);
    v.haswhole = true;
  }
  return cut;
}

bool allocdbc(Caller& c) {
  TaskBlock& t = c.t;
  if (t.conhandle) return true;
  SQLHDBC h = nullptr;
  SQLRETURN rc = cli.SQLAllocHandle(SQL_HANDLE_DBC, g_env, &h);
  if (rc >= 0) t.conhandle = h;
  return c.check(rc, SQL_HANDLE_ENV, g_env, "SQLAllocHandle");
}

bool allocstmt(Caller& c, Stmt& s) {
  if (s.handle) return true;
  SQLHSTMT h = nullptr;
  SQLRETURN rc = cli.SQLAllocHandle(SQL_HANDLE_STMT, c.t.conhandle, &h);
  if (rc >= 0) s.handle = h;
  return c.check(rc, SQL_HANDLE_DBC, c.t.conhandle, "SQLAllocHandle");
}

bool datetime(SQLSMALLINT type) {
  switch (type) {
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP: return true;
    default: return false;
  }
}

// A whole number too large for the 32-bit integers is a real on the way in; a driver writes a
// real with an exponent from 17 digits on, which a BIGINT column refuses. Its exact decimal
// digits go instead.
void exactinteger(SqlVar& v) {
  double x;
  memcpy(&x, v.data.data(), sizeof x);
  if (!std::isfinite(x) || x != std::trunc(x) || std::fabs(x) > 1e19) return;
  char text[32];
  int n = snprintf(text, sizeof text, "%.0f", x);
  v.data.assign(text, text + n + 1);
  v.ctype = SQL_C_CHAR;
  v.buflen = n + 1;
  v.ind = n;
}

// Describes and binds every parameter marker of the statement.
bool bindparams(Caller& c, Stmt& s, bool inout) {
  if (!s.bind) return true;
  sqldadmp(*s.bind, c.t);
  SQLHSTMT h = s.handle;
  for (size_t i = 0; i < s.bind->var.size(); ++i) {
    SqlVar& v = s.bind->var[i];
    SQLSMALLINT type = 0, scale = 0, nullable = 0;
    SQLULEN size = 0;
    SQLRETURN rc = cli.SQLDescribeParam(h, static_cast<SQLUSMALLINT>(i + 1), &type, &size, &scale, &nullable);
    if (rc < 0) {
      // Drivers that cannot describe markers get the type the value itself suggests.
      switch (v.ctype) {
        case SQL_C_LONG:
          type = SQL_INTEGER;
          size = 10;
          break;
        case SQL_C_DOUBLE:
          type = SQL_DOUBLE;
          size = 15;
          break;
        case SQL_C_WCHAR:
          type = SQL_WVARCHAR;
          size = static_cast<SQLULEN>(std::max<SQLLEN>(v.buflen / 2, 1));
          break;
        case SQL_C_BINARY:
          type = SQL_VARBINARY;
          size = static_cast<SQLULEN>(std::max<SQLLEN>(v.buflen, 1));
          break;
        default:
          type = SQL_VARCHAR;
          size = static_cast<SQLULEN>(std::max<SQLLEN>(v.buflen, 1));
          break;
      }
    } else if (!c.check(rc, SQL_HANDLE_STMT, h, "SQLDescribeParam")) {
      return false;
    }
    if (v.ctype == SQL_C_CHAR && datetime(type)) {
      // Characters for a date or time marker go to the database as characters: a driver that
      // reads them itself into its date structure loses what does not fit it (a time zone, an
      // era, infinity, a year beyond 9999) and stores another value without a word.
      type = SQL_VARCHAR;
      size = std::max(size, static_cast<SQLULEN>(std::max<SQLLEN>(v.ind, 1)));
    }
    if (!inout && type == SQL_BIGINT && v.ctype == SQL_C_DOUBLE) exactinteger(v);
    v.sqltype = type;
    v.declsize = size;
    v.scale = scale;
    v.nullable = nullable;
    if (size == 0) size = std::max<SQLULEN>(static_cast<SQLULEN>(v.buflen), 1);
    if (inout) {
      // An output value may be longer than the input: the buffer takes the declared size.
      SQLLEN want = v.buflen;
      if (v.ctype == SQL_C_CHAR || v.ctype == SQL_C_BINARY) want = static_cast<SQLLEN>(size) + 1;
      else if (v.ctype == SQL_C_WCHAR) want = 2 * static_cast<SQLLEN>(size) + 2;
      if (want > v.buflen && want <= 16777216) {
        v.data.resize(static_cast<size_t>(want), '\0');
        v.buflen = want;
      }
    }
    rc = cli.SQLBindParameter(h, static_cast<SQLUSMALLINT>(i + 1), inout ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_INPUT,
                              v.ctype, type, size, scale, v.data.empty() ? nullptr : v.data.data(), v.buflen, &v.ind);
    if (!c.check(rc, SQL_HANDLE_STMT, h, "SQLBindParameter")) return false;
  }
  sqldadmp(*s.bind, c.t);
  return true;
}

void rowcount(Caller& c, SQLHSTMT h) {
  SQLLEN n = 0;
  SQLRETURN rc = cli.SQLRowCount(h, &n);
  if (c.check(rc, SQL_HANDLE_STMT, h, "SQLRowCount")) c.t.sqlca.sqlerrd[2] = static_cast<int32_t>(n);
}

void disconnect(TaskBlock& t, Caller& c) {
  SQLRETURN rc = cli.SQLDisconnect(t.conhandle);
  if (c.check(rc, SQL_HANDLE_DBC, t.conhandle, "SQLDisconnect")) {
    t.connected = 0;
    t.txnflag = 0;
    t.constring.clear();
  }
}

}  // namespace

const char* isolword(int kw) {
  static const char* w[] = {"CS", "RR", "UR", "RS"};
  return w[kw & 3];
}

int isolvalue(int kw) {
  static const int v[] = {SQL_TXN_READ_COMMITTED, SQL_TXN_SERIALIZABLE, SQL_TXN_READ_UNCOMMITTED,
                          SQL_TXN_REPEATABLE_READ};
  return v[kw & 3];
}

int aplodbc(int callno, intptr_t parm, TaskBlock& t) {
  Sqlca& ca = t.sqlca;
  ca.sqlcode = 0;
  ca.sqlerrml = 0;
  ca.sqlerrd[2] = 0;
  memset(ca.sqlstate, ' ', 5);
  trace(t, 1, "\n >>> TRACE %s  aplodbc entered", kProcName);
  trace(t, 2, "\n     callno=%d; parm 2=%d", callno, static_cast<int>(parm));
  Caller c{callno, t};
  Stmt* s = nullptr;
  switch (callno) {
    case C_EXECUTE:
    case C_CLOSE:
    case C_HANDLES:
    case C_DESCRIBE:
    case C_FREESTMT:
    case C_FETCH:
    case C_OPEN:
    case C_PREPARE:
    case C_TABLES:
    case C_TYPEINFO: s = t.stmts[parm].get(); break;
    default: break;
  }
  switch (callno) {
    case C_EXECUTE: {
      if (!bindparams(c, *s, s->type == 3)) break;
      SQLRETURN rc = cli.SQLExecute(s->handle);
      if (c.check(rc, SQL_HANDLE_STMT, s->handle, "SQLExecute") && rc != SQL_NO_DATA) rowcount(c, s->handle);
      break;
    }
    case C_CLOSE: c.check(cli.SQLCloseCursor(s->handle), SQL_HANDLE_STMT, s->handle, "SQLCloseCursor"); break;
    case C_COMMIT:
    case C_ROLLBACK: {
      if (!t.conhandle) break;
      bool commit = callno == C_COMMIT;
      SQLRETURN rc = cli.SQLEndTran(SQL_HANDLE_DBC, t.conhandle, commit ? SQL_COMMIT : SQL_ROLLBACK);
      if (!c.check(rc, SQL_HANDLE_DBC, t.conhandle, commit ? "SQLEndTran(SQL_COMMIT)" : "SQLEndTran(SQL_ROLLBACK)"))
        break;
      if (!commit) t.txnflag = 0;
      if (parm == 1) disconnect(t, c);
      break;
    }
    case C_CONNECT: {
      if (parm == 1) {
        if (!t.conhandle) break;
        c.check(cli.SQLEndTran(SQL_HANDLE_DBC, t.conhandle, SQL_ROLLBACK), SQL_HANDLE_DBC, t.conhandle,
                "SQLEndTran(SQL_ROLLBACK)");
        t.txnflag = 0;
        c.check(cli.SQLDisconnect(t.conhandle), SQL_HANDLE_DBC, t.conhandle, "SQLDisconnect");
        t.connected = 0;
        t.constring.clear();
        break;
      }
      if (!allocdbc(c)) break;
      trace(t, 2, "\n     constring=%s", maskpwd(t.constring).c_str());
      trace(t, 2, "\n     autocomm=%i; txnisol=%i", t.autocomm, t.txnisol);
      SQLCHAR out[1024] = {};
      SQLSMALLINT outlen = 0;
      SQLRETURN rc = cli.SQLDriverConnect(t.conhandle, nullptr, reinterpret_cast<SQLCHAR*>(t.constring.data()),
                                          static_cast<SQLSMALLINT>(t.constring.size()), out, sizeof out, &outlen,
                                          SQL_DRIVER_NOPROMPT);
      c.check(rc, SQL_HANDLE_DBC, t.conhandle, "SQLDriverConnect");
      if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        t.constring.assign(reinterpret_cast<char*>(out), strnlen(reinterpret_cast<char*>(out), sizeof out - 1));
        t.connected = 1;
        t.txnflag = 1;
        c.check(cli.SQLSetConnectAttr(t.conhandle, SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(t.autocomm)), 0),
                SQL_HANDLE_DBC, t.conhandle, "SQLSetConnectAttr(SQL_AUTOCOMMIT)");
        c.check(cli.SQLSetConnectAttr(t.conhandle, SQL_ATTR_TXN_ISOLATION,
                                      reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(t.txnisol)), 0),
                SQL_HANDLE_DBC, t.conhandle, "SQLSetConnectAttr(SQL_TXN_ISOLATION)");
      }
      break;
    }
    case C_HANDLES: {
      if (!allocdbc(c) || !allocstmt(c, *s)) break;
      // Cursor names serve positioned updates only; a driver without them still runs the rest.
      c.check(cli.SQLSetCursorName(s->handle, reinterpret_cast<SQLCHAR*>(s->name.data()),
                                   static_cast<SQLSMALLINT>(s->name.size())),
              SQL_HANDLE_STMT, s->handle, "SQLSetCursorName", true);
      trace(t, 2, "\n     holdflag=%i", s->holdflag);
      // The hold attribute is not one every driver knows: refusing it matters only for HOLD.
      c.check(cli.SQLSetStmtAttr(s->handle, kAttrCursorHold,
                                 reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(s->holdflag)), 0),
              SQL_HANDLE_STMT, s->handle, "SQLSetStmtAttr", s->holdflag == 0);
      break;
    }
    case C_DESCRIBE: {
      Sqlda& d = *s->select;
      if (d.var.empty()) {
        SQLSMALLINT n = 0;
        SQLRETURN rc = cli.SQLNumResultCols(s->handle, &n);
        if (c.check(rc, SQL_HANDLE_STMT, s->handle, "SQLNumResultCols")) d.sqld = n;
        break;
      }
      sqldadmp(d, t);
      for (size_t i = 0; i < d.var.size(); ++i) {
        SqlVar& v = d.var[i];
        SQLCHAR name[31] = {};
        SQLSMALLINT namelen = 0, type = 0, scale = 0, nullable = 0;
        SQLULEN size = 0;
        SQLRETURN rc = cli.SQLDescribeCol(s->handle, static_cast<SQLUSMALLINT>(i + 1), name, sizeof name, &namelen,
                                          &type, &size, &scale, &nullable);
        if (!c.check(rc, SQL_HANDLE_STMT, s->handle, "SQLDescribeCol")) break;
        v.name.assign(reinterpret_cast<char*>(name),
                      std::min<size_t>(static_cast<size_t>(std::max<int>(namelen, 0)), 30));
        v.desctype = v.sqltype = type;
        v.sqllen = size;
        v.scale = scale;
        v.nullable = nullable == SQL_NULLABLE_UNKNOWN ? 1 : nullable;
      }
      sqldadmp(d, t);
      break;
    }
    case C_FREESTMT: {
      SQLRETURN rc = cli.SQLFreeHandle(SQL_HANDLE_STMT, s->handle);
      if (c.check(rc, SQL_HANDLE_STMT, nullptr, "SQLFreeHandle")) s->handle = nullptr;
      break;
    }
    case C_EXECDIRECT: {
      if (!allocdbc(c)) break;
      // The statement's handle goes with the request, also when an allocation on the way fails.
      struct Held {
        SQLHSTMT h = nullptr;
        Held() = default;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() {
          if (h) cli.SQLFreeHandle(SQL_HANDLE_STMT, h);
        }
      } held;
      SQLRETURN rc = cli.SQLAllocHandle(SQL_HANDLE_STMT, t.conhandle, &held.h);
      if (!c.check(rc, SQL_HANDLE_DBC, t.conhandle, "SQLAllocHandle")) break;
      SQLHSTMT h = held.h;
      const char* text = reinterpret_cast<const char*>(parm);
      trace(t, 2, "\n     statement=%s", text);
      rc = cli.SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), SQL_NTS);
      if (c.check(rc, SQL_HANDLE_STMT, h, "SQLExecuteDirect") && rc != SQL_NO_DATA) rowcount(c, h);
      break;
    }
    case C_FETCH: {
      Sqlda& d = *s->select;
      if (!d.bound) {
        // Buffers stay where they are between fetches: one binding serves the whole cursor.
        sqldadmp(d, t);
        bool ok = true;
        for (size_t i = 0; ok && i < d.var.size(); ++i) {
          SqlVar& v = d.var[i];
          ok = c.check(
              cli.SQLBindCol(s->handle, static_cast<SQLUSMALLINT>(i + 1), v.ctype, v.data.data(), v.buflen, &v.ind),
              SQL_HANDLE_STMT, s->handle, "SQLBindCol");
        }
        if (!ok) break;
        sqldadmp(d, t);
        d.bound = true;
      }
      int16_t sev = t.severity, locus = t.locus;
      int32_t code = t.code;
      SQLRETURN rc = cli.SQLFetch(s->handle);
      c.check(rc, SQL_HANDLE_STMT, s->handle, "SQLFetch");
      if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
      bool truncation = rc == SQL_SUCCESS_WITH_INFO && memcmp(t.sqlca.sqlstate, "01004", 5) == 0;
      if (wholevalues(c, *s, d) == 0 && truncation) {
        // Every cut value was read whole: the driver's truncation warning no longer holds.
        c.worst = 0;
        t.severity = sev, t.code = code, t.locus = locus;
        t.sqlca.sqlcode = 0;
        t.sqlca.sqlerrml = 0;
        memset(t.sqlca.sqlstate, ' ', 5);
      }
      if (rc == SQL_SUCCESS) xmlcut(c, d);
      break;
    }
    case C_SETISOL:
      if (t.conhandle)
        c.check(cli.SQLSetConnectAttr(t.conhandle, SQL_ATTR_TXN_ISOLATION,
                                      reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(t.txnisol)), 0),
                SQL_HANDLE_DBC, t.conhandle, "SQLSetConnectAttr(SQL_TXN_ISOLATION)");
      break;
    case C_OPEN: {
      if (s->type == 3) {
        c.check(cli.SQLMoreResults(s->handle), SQL_HANDLE_STMT, s->handle, "SQLMoreResults");
        break;
      }
      if (!bindparams(c, *s, false)) break;
      c.check(cli.SQLExecute(s->handle), SQL_HANDLE_STMT, s->handle, "SQLExecute");
      break;
    }
    case C_PREPARE: {
      const std::string& text = s->text;
      trace(t, 2, "\n     stmthandle=%p; statement=%s", s->handle, text.c_str());
      c.check(cli.SQLPrepare(s->handle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS),
              SQL_HANDLE_STMT, s->handle, "SQLPrepare");
      break;
    }
    case C_TABLES:
      c.check(cli.SQLTables(s->handle, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_HANDLE_STMT, s->handle,
              "SQLTables");
      break;
    case C_TYPEINFO:
      c.check(cli.SQLGetTypeInfo(s->handle, SQL_ALL_TYPES), SQL_HANDLE_STMT, s->handle, "SQLGetTypeInfo");
      break;
    default: break;
  }
  sqlcadmp(t);
  trace(t, 1, "\n >>> TRACE %s  aplodbc exited; eclvl=%d", kProcName, c.worst);
  return c.worst;
}

}  // namespace sqlp
