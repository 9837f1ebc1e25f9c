// Connections, catalog lists, transactions, options and status requests: CONNECT, ODBC,
// ODBCOPEN, COMMIT, ROLLBACK, ISOL, SETOPT, GETOPT, XMLSIZE, SQLCA, SQLSTATE and SSID.
// A user id or password never adds keywords to a connection string: a value holding a
// semicolon or a brace is refused, and one with other reserved characters goes in braces.
#include <cstring>

#include "sqlproc.h"

namespace sqlp {

namespace {

// Only blanks are trimmed, so a tab or newline stays part of the value. A text of nothing but
// blanks gives the empty string.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

bool istext(const CdrVal& v) { return v.isc1() && v.rank() <= 1; }

// True only when the value is a character scalar or vector whose single word equals w exactly. The
// comparison respects case, and "RESET NOW" fails because toklocln returns 8 for a second word.
bool isword(const CdrVal& v, const char* w) {
  std::string tok;
  return istext(v) && toklocln(v, tok) == 0 && tok == w;
}

// The nonzero modes equal the second argument that connectdb hands to aplodbc with C_CONNECT: 1
// for a reset, 5 for a connect.
enum { kShow = 0, kReset = 1, kConnect = 5 };

// The argument check proper: 0, or 162 with the message recorded.
int conargs(const Request& req, int& mode, TaskBlock& t) {
  auto refuse = [&](const char* argname, const std::string& most) {
    msg(t, M_CONNECT_ARG, {argname, most});
    return static_cast<int>(M_CONNECT_ARG);
  };
  // Item 0 is not counted as an argument. The subtraction is unsigned, so a request must hold at
  // least one item.
  size_t nargs = req.count() - 1;
  if (nargs == 0) return mode = kShow, 0;
  const CdrVal& db = req.items[1];
  if (!istext(db)) return refuse("DATABASE", "1018");
  std::string text = trim(db.text());
  // A blank database name acts like a missing one: the request then just reports the current
  // connection string.
  if (text.empty()) return mode = kShow, 0;
  if (isword(db, "RESET")) return mode = kReset, 0;
  mode = kConnect;
  // The semicolon added below brings the longest string to 1023 characters. A bare name may have
  // only 1018, because "DSN=" takes four of the 1022.
  if (text.size() > 1022) return refuse("DATABASE", "1018");
  std::string cs;
  if (text.find('=') == std::string::npos) {
    if (text.size() > 1018) return refuse("DATABASE", "1018");
    cs = "DSN=" + text;
  } else {
    cs = text;
  }
  cs += ';';
  int autocomm = 0;
  // Sets autocomm as a side effect when the word is AUTOCOMMIT. EXCLUSIVE and SHARE are accepted
  // but change nothing, and after a user id (userform) they are refused.
  auto option = [&](const CdrVal& a, bool userform) {
    if (isword(a, "AUTOCOMMIT")) return autocomm = 1, true;
    return !userform && (isword(a, "EXCLUSIVE") || isword(a, "SHARE"));
  };
  // Adds one key and value to cs, or records the message and returns false. Excluding semicolons
  // and braces keeps a value from ending its own field early.
  auto append = [&](const CdrVal& a, const char* key, const char* argname) {
    // After "DSN=SAMPLE;" (11 characters) room is 1023 - 11 - 7 = 1005. The keys passed here have
    // three letters, which cancel the + 3 in the test below, so a value of 1005 characters still
    // passes: 11 + 5 + 1005 + 2 = 1023.
    long room = 1023 - static_cast<long>(cs.size()) - 7;  // key, '=', braces and ';'
    std::string v = istext(a) ? trim(a.text()) : std::string();
    bool bad = !istext(a) || v.empty() || v.find_first_of(";{}") != std::string::npos ||
               static_cast<long>(v.size()) > room - static_cast<long>(strlen(key)) + 3;
    if (bad) return msg(t, M_CONNECT_ARG, {argname, std::to_string(std::max(room - 5, 0L))}), false;
    // Braces only where a driver might read the value otherwise: some take them literally.
    bool quote = v.find_first_of("[](),?*=!@") != std::string::npos;
    cs += std::string(key) + (quote ? "={" : "=") + c1_to_utf8(v) + (quote ? "};" : ";");
    return true;
  };
  if (nargs == 2) {
    if (!option(req.items[2], false)) return refuse("AUTOCOMMIT", "10");
  } else if (nargs >= 3) {
    // With EXCLUSIVE or SHARE in second place the user id moves to the third argument. The
    // password and the AUTOCOMMIT option follow it, and both may be left out.
    size_t u = isword(req.items[2], "EXCLUSIVE") || isword(req.items[2], "SHARE") ? 3 : 2;
    if (!append(req.items[u], "UID", "USERID")) return M_CONNECT_ARG;
    if (u + 1 <= nargs && !append(req.items[u + 1], "PWD", "PASSWORD")) return M_CONNECT_ARG;
    if (u + 2 <= nargs && !option(req.items[u + 2], true)) return refuse("AUTOCOMMIT", "10");
  }
  // The task block changes only here, after the last check, so a refused request leaves the former
  // string and autocommit setting alone.
  t.autocomm = autocomm;
  t.constring = cs;
  trace(t, 2, "\n     *conmode=%d", mode);
  // The string may hold a password, so it passes through maskpwd before it reaches the trace.
  trace(t, 2, "\n      connection string=%s", maskpwd(cs).c_str());
  return 0;
}

int conargck(const Request& req, int& mode, TaskBlock& t) {
  int code = conargs(req, mode, t);
  trace(t, 1, "\n >>> TRACE %s  conargck exited; code=%d", kProcName, code);
  return code;
}

}  // namespace

// Shows, resets or makes the connection and answers with the masked connection string. conargck
// overwrites the string and the autocommit setting before the connect is tried, so both are saved
// first and put back when aplodbc reports severity 5 or more.
CdrVal connectdb(const Request& req, TaskBlock& t) {
  std::string kept = t.constring;
  int keptauto = t.autocomm;
  int mode = kShow;
  if (conargck(req, mode, t)) return {};
  // Stays 0 when no database was named, so that case goes straight to the reply.
  int sev = 0;
  if (mode == kReset) {
    // The statements hold handles made under the present connection, so they are released before
    // it is reset.
    intpurge(t);
    sev = aplodbc(C_CONNECT, 1, t);
  } else if (mode == kConnect) {
    sev = aplodbc(C_CONNECT, 5, t);
  }
  if (sev < 5) return reply(t, {mk_chars(maskpwd(t.constring))});
  t.constring = kept;
  t.autocomm = keptauto;
  return {};
}

#ifndef KALO_PROC127
namespace {

// One list row per entry of the driver manager's data sources or drivers.
CdrVal odbclist(bool drivers, TaskBlock& t) {
  std::vector<CdrVal> cells;
  // The first call must ask for the first entry; from then on dir is SQL_FETCH_NEXT, and the loop
  // ends at SQL_NO_DATA.
  SQLUSMALLINT dir = SQL_FETCH_FIRST;
  std::vector<SQLCHAR> a(1024), b(8192);
  size_t rows = 0;
  for (;;) {
    SQLSMALLINT la = 0, lb = 0;
    SQLRETURN rc = drivers ? cli.SQLDrivers(g_env, dir, a.data(), static_cast<SQLSMALLINT>(a.size()), &la, b.data(),
                                            static_cast<SQLSMALLINT>(b.size()), &lb)
                           : cli.SQLDataSources(g_env, dir, a.data(), static_cast<SQLSMALLINT>(a.size()), &la, b.data(),
                                                static_cast<SQLSMALLINT>(b.size()), &lb);
    dir = SQL_FETCH_NEXT;
    if (rc == SQL_NO_DATA) break;
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
      return msg(t, M_UNEXPECTED_RC, {std::to_string(rc)}), CdrVal{};
    // The name's length is found by looking for its terminator inside the buffer, so the length
    // reported in la is not needed.
    cells.push_back(
        utf8_to_chars(reinterpret_cast<char*>(a.data()), strnlen(reinterpret_cast<char*>(a.data()), a.size())));
    if (!drivers) {
      cells.push_back(
          utf8_to_chars(reinterpret_cast<char*>(b.data()), strnlen(reinterpret_cast<char*>(b.data()), b.size())));
    } else {
      std::vector<CdrVal> attrs;
      // The driver manager reports the full length of the attributes even when it had to cut them,
      // so lb can exceed the buffer. The clamp to 0 through 8191 keeps the scan inside it.
      size_t n = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(lb, 0)), b.size() - 1);
      const char* p = reinterpret_cast<char*>(b.data());
      // Attributes are strings that each end in a zero byte, with an empty one after the last. For
      // "A=1", zero, "B=2", zero the scan takes three characters at 0, three at 4, and stops at 8.
      for (size_t i = 0; i < n && p[i];) {
        size_t l = strnlen(p + i, n - i);
        attrs.push_back(utf8_to_chars(p + i, l));
        i += l + 1;
      }
      uint32_t na = static_cast<uint32_t>(attrs.size());
      cells.push_back(mk_nested(std::move(attrs), {na}));
    }
    ++rows;
  }
  // The cells were pushed in pairs, name first, so they already stand in row order for a matrix of
  // two columns.
  return reply(t, {mk_nested(std::move(cells), {static_cast<uint32_t>(rows), 2})});
}

}  // namespace

// The word must match in full: it is not trimmed, so "DRIVERS" with a trailing blank is refused.
CdrVal odbcop(const Request& req, TaskBlock& t) {
  const CdrVal& a = req.items[1];
  std::string w = a.isc1() && a.rank() == 1 ? a.text() : "";
  if (w == "DATASOURCES") return odbclist(false, t);
  if (w == "DRIVERS") return odbclist(true, t);
  msg(t, M_BAD_PARAM, {"ODBC"});
  return {};
}

// Opens a catalog result under a statement name without PREP or OPEN. The word is checked before
// stmtbloc runs, so a bad word does not reset a statement that already has this name.
CdrVal odbcopen(const Request& req, TaskBlock& t) {
  const CdrVal& a = req.items[2];
  std::string w = a.isc1() && a.rank() == 1 ? a.text() : "";
  if (w != "GETTYPEINFO" && w != "TABLES") return msg(t, M_BAD_PARAM, {"ODBCOPEN"}), CdrVal{};
  int slot = stmtbloc(req, t);
  if (slot < 0) return {};
  Stmt& s = *t.stmts[slot];
  s.type = s.state = 0;
  // Kept so that STMT can return the word given here in place of a statement text.
  s.value = a;
  s.hasvalue = true;
  if (aplodbc(C_HANDLES, slot, t) >= 8) return {};
  // State 2 is what the cursor requests take for open. It is set only after both the catalog call
  // and the description succeed; otherwise the name stays with state 0, which OPEN reports as not
  // prepared.
  if (aplodbc(w == "TABLES" ? C_TABLES : C_TYPEINFO, slot, t) < 5 && descstmt(slot, t) < 5) s.state = 2;
  return {};
}
#endif

// ---- transactions

static int comrolck(const Request& req, TaskBlock& t, const char* word) {
  if (req.count() < 2) return 0;
  const CdrVal& a = req.items[1];
  if (a.isc1() && a.rank() == 1 && a.count() >= 7 && isword(a, "RELEASE")) return 1;
  msg(t, M_BAD_PARAM, {word});
  return kNone;
}

// A plain COMMIT keeps the statements prepared and closes only the cursors that may not outlive
// the transaction. With RELEASE the whole statement table goes first.
CdrVal commit(const Request& req, TaskBlock& t) {
  int rel = comrolck(req, t, "COMMIT");
  if (rel == kNone) return {};
  if (rel) {
    intpurge(t);
  } else {
    for (int i = 0; i < kMaxStmts; ++i) {
      Stmt* s = t.stmts[i].get();
      if (!s || !s->handle) continue;
      // A type 2 statement is closed when it is open and was not declared with HOLD. For type 3
      // the hold flag is not consulted; a nonzero cstate is enough.
      if ((s->type == 2 && s->state == 2 && !s->holdflag) || (s->type == 3 && s->cstate)) {
        // Closing is a side step, so its outcome must not replace the condition the request
        // reports. The severity, code and locus are put back after each close.
        int16_t sev = t.severity;
        int32_t code = t.code;
        int16_t locus = t.locus;
        aplodbc(C_CLOSE, i, t);
        t.severity = sev, t.code = code, t.locus = locus;
        s->state = 1;
        s->cstate = 0;
        s->pending.clear();
      }
    }
  }
  aplodbc(C_COMMIT, rel, t);
  return {};
}

// Unlike COMMIT, this purges every statement, held or not, even without RELEASE. The purge comes
// first, while the transaction is still there to be rolled back.
CdrVal rollback(const Request& req, TaskBlock& t) {
  int rel = comrolck(req, t, "ROLLBACK");
  if (rel == kNone) return {};
  intpurge(t);
  aplodbc(C_ROLLBACK, rel, t);
  return {};
}

// Without an argument it replies with the current level's word; otherwise the word must equal one
// of the four that isolword gives.
CdrVal isolop(const Request& req, TaskBlock& t) {
  if (req.count() < 2) return reply(t, {mk_chars(isolword(t.isolkw))});
  const CdrVal& a = req.items[1];
  std::string w;
  int kw = -1;
  if (a.isc1() && a.rank() == 1 && toklocln(a, w) == 0)
    for (int i = 0; i < 4; ++i)
      if (w == isolword(i)) kw = i;
  if (kw < 0) return msg(t, M_BAD_PARAM, {"ISOL"}), CdrVal{};
  t.isolkw = static_cast<int16_t>(kw);
  t.txnisol = isolvalue(kw);
  // The level is recorded in any case, but sent to the database at once only when connected and
  // outside a transaction.
  if (t.connected && !t.txnflag) aplodbc(C_SETISOL, 0, t);
  return {};
}

// ---- options

int setopt_args(const Request& req, size_t first, int16_t& form, int16_t& lenopt, int32_t& rows, TaskBlock& t) {
  for (size_t i = first; i < req.count(); ++i) {
    const CdrVal& a = req.items[i];
    // An empty character vector does not enter this branch; it ends up as a bad option.
    if (a.isc1() && !a.nested() && a.rank() <= 1 && a.count() > 0) {
      std::string w;
      if (toklocln(a, w) != 0) return msg(t, M_BAD_OPTION);
      if (w == "LENGTH") lenopt = 0;
      else if (w == "NOLENGTH") lenopt = 2;
      else if (w == "MATRIX") form = 2;
      else if (w == "VECTOR") form = 1;
      else return msg(t, M_BAD_OPTION);
    } else if (!a.nested() && a.rank() <= 1 && a.count() == 1 && a.isinteger()) {
      int64_t n = a.integer(0);
      if (n < 0) return msg(t, M_BAD_ROWS, {std::to_string(n)});
      // Larger counts are cut to the 32-bit maximum, so 3000000000 becomes 2147483647. Zero is
      // accepted and stored.
      rows = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
    } else {
      return msg(t, M_BAD_OPTION);
    }
  }
  return 0;
}

CdrVal setopt(const Request& req, TaskBlock& t) {
  setopt_args(req, 1, t.form, t.lenopt, t.rows, t);
  return {};
}

CdrVal getoptop(const Request&, TaskBlock& t) {
  std::vector<CdrVal> v = {mk_chars(t.form == 1 ? "VECTOR" : "MATRIX"), mk_chars(t.lenopt == 0 ? "LENGTH" : "NOLENGTH"),
                           mk_ints({t.rows})};
  return reply(t, {mk_nested(std::move(v), {3})});
}

CdrVal xmlsize(const Request& req, TaskBlock& t) {
  if (req.count() < 2) return reply(t, {mk_int(t.xmlsize)});
  const CdrVal& a = req.items[1];
  if (a.nested() || a.rank() > 1 || a.count() != 1 || !a.isinteger()) return msg(t, M_BAD_PARAM, {"XMLSIZE"}), CdrVal{};
  int64_t n = a.integer(0);
  // A size out of range is moved to the nearest bound and not refused: 100 becomes 254, and
  // 20000000 becomes 16777215.
  t.xmlsize = static_cast<int32_t>(std::clamp<int64_t>(n, 254, 16777215));
  return {};
}

// Replies with a one-column matrix of six items. The character fields have fixed widths and are
// copied by length, since they need not end in a zero byte; the message text goes by its own
// count, sqlerrml.
CdrVal sqlcaop(const Request&, TaskBlock& t) {
  const Sqlca& c = t.sqlca;
  std::vector<int32_t> errd(c.sqlerrd, c.sqlerrd + 6);
  std::vector<CdrVal> v = {mk_ints({c.sqlcode}),
                           utf8_to_chars(c.sqlerrmc, static_cast<size_t>(c.sqlerrml)),
                           mk_chars(std::string(c.sqlerrp, 8)),
                           mk_ints(errd),
                           mk_chars(std::string(c.sqlwarn, 11)),
                           mk_chars(std::string(c.sqlstate, 5))};
  return reply(t, {mk_nested(std::move(v), {6, 1})});
}

CdrVal sqlstate(const Request&, TaskBlock& t) { return reply(t, {mk_chars(std::string(t.sqlca.sqlstate, 5))}); }

CdrVal ssidop(const Request&, TaskBlock& t) {
  msg(t, M_NOT_VALID, {"SSID"});
  return {};
}

}  // namespace sqlp
