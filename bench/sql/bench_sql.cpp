// FETCH of 100,000 rows of four columns (integer, real, short text, date) from SQLite: through
// processor 227 on a shared variable, and by a plain program on the same ODBC driver. Prints
// both and their ratio.
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "../common/figures.h"
#include "../common/svclient.h"
#include "cdrval.h"

using namespace sqlp;

// Fills a throwaway SQLite table through ODBC, then times reading all of it in two ways: plain()
// binds four columns and fetches row by row, while Client sends requests to a shared variable
// partner and gets the table in one reply. main has to write the configuration files and set the
// environment before the first ODBC call, and fill() has to commit before either reader starts.
// Checking the reply's form is timed separately, after the timed fetches are over.
static const int kRows = 100000;

using kbench::Die;

// Creates and fills the table through the driver.
static void fill(const std::string& constr) {
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(
          SQLDriverConnect(dbc, nullptr, (SQLCHAR*)constr.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
    Die("connect");
  // With autocommit on, each INSERT would be a transaction of its own; off, the 100,000 inserts
  // share one, which SQLEndTran below must commit.
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  SQLExecDirect(st, (SQLCHAR*)"CREATE TABLE B (I INTEGER, R REAL, S VARCHAR(12), D DATE)", SQL_NTS);
  SQLPrepare(st, (SQLCHAR*)"INSERT INTO B VALUES (?, ?, ?, ?)", SQL_NTS);
  SQLINTEGER i;
  double r;
  char s[13], d[11];
  SQLLEN si = SQL_NTS, di = SQL_NTS;
  // Parameters are bound by address and read at each SQLExecute, so the loop counter i is itself
  // the value of column I, and changing r, s and d in place is enough for the next row.
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &i, 0, nullptr);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &r, 0, nullptr);
  SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 12, 0, s, sizeof s, &si);
  SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, d, sizeof d, &di);
  for (i = 0; i < kRows; ++i) {
    r = i * 0.5;
    snprintf(s, sizeof s, "name%d", i % 10000);
    // Row 45 gets 2015-10-18: 45 % 30 is 15, 45 % 12 + 1 is 10, 45 % 28 + 1 is 18. Days stop at
    // 28, so the date exists in every month, and its ten characters with the null just fill d.
    snprintf(d, sizeof d, "20%02u-%02u-%02u", static_cast<unsigned>(i % 30) % 100u,
             static_cast<unsigned>(i % 12 + 1) % 100u, static_cast<unsigned>(i % 28 + 1) % 100u);
    if (!SQL_SUCCEEDED(SQLExecute(st))) Die("insert");
  }
  SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// The plain program: execute, bind four columns, fetch every row.
static long plain(const std::string& constr) {
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLDriverConnect(dbc, nullptr, (SQLCHAR*)constr.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  long rows = 0, check = 0;
  double secs = kbench::Best(
      [&] {
        SQLExecDirect(st, (SQLCHAR*)"SELECT I, R, S, D FROM B", SQL_NTS);
        SQLINTEGER i;
        double r;
        char s[13], d[11];
        SQLLEN ind[4];
        SQLBindCol(st, 1, SQL_C_LONG, &i, 4, &ind[0]);
        SQLBindCol(st, 2, SQL_C_DOUBLE, &r, 8, &ind[1]);
        SQLBindCol(st, 3, SQL_C_CHAR, s, sizeof s, &ind[2]);
        SQLBindCol(st, 4, SQL_C_CHAR, d, sizeof d, &ind[3]);
        rows = 0;
        check = 0;
        // An error ends the loop just as the end of the data does; comparing rows with kRows after
        // the timing catches a fetch that stopped early.
        while (SQL_SUCCEEDED(SQLFetch(st))) {
          ++rows;
          check += i + static_cast<long>(ind[2]) + d[9];
        }
        // An open cursor would make the next run's SQLExecDirect on this statement fail with an
        // invalid cursor state.
        SQLCloseCursor(st);
      },
      3);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (rows != kRows) Die("plain fetch");
  return static_cast<long>(secs * 1e6);
}

// Processor 227's requests on the shared client.
struct Client : kbench::SvClient {
  bool check_ = false;
  // The longest check so far, in seconds. OPEN's short reply is checked too, and taking the
  // maximum keeps it from replacing the FETCH figure.
  double check_s_ = 0;
  // Rebuilds just an outline of the reply: item 0, the return code, is read in full, while item 1
  // gets its item count and no data. Callers can test items[1].count() but not read values from
  // it.
  CdrVal send(const CdrVal& v) {
    std::string b = cdr_write(v);
    // The reply's items are not walked here (the processor's work is timed, and a receiver's
    // check of a 400,000-item reply is a cost of its own, shown apart).
    std::string copy = SvClient::send(b.data(), b.size());
    CdrVal out;
    if (check_) {
      double s = kbench::Seconds([&] {
        if (CdrValidate(copy.data(), copy.size(), nullptr) != CDR_OK) Die("reply form");
      });
      if (s > check_s_) check_s_ = s;
    }
    const CdrHeader* h = reinterpret_cast<const CdrHeader*>(copy.data());
    out.valid = true;
    out.type = CDR_NESTED;
    out.dims = {h->count};
    out.items.push_back(cdr_read(CdrSubC(h, 0)));
    if (h->count > 1) {
      CdrVal d;
      d.valid = true;
      d.dims = {CdrSubC(h, 1)->count};
      out.items.push_back(d);
    }
    return out;
  }
  CdrVal operator()(const char* w, std::vector<CdrVal> args) {
    args.insert(args.begin(), mk_chars(w));
    // Counted after the request word is put in front and before the call that moves args away:
    // CONNECT with one argument gives 2.
    uint32_t n = static_cast<uint32_t>(args.size());
    return send(mk_nested(std::move(args), {n}));
  }
};

static int code(const CdrVal& r) { return r.valid && r.nested() ? static_cast<int>(r.items[0].integer(0)) : 1; }

int main() {
  std::string ns = kbench::OwnNamespace();
  std::string tmpl = "/tmp/kalo_bsql_XXXXXX";
  std::string dir = mkdtemp(tmpl.data());
  std::ofstream(dir + "/shvarproc.prm") << "PROCS=16\nVARS=16\nMAXSM=100000000\nMAXSV=64000000\n";
  setenv("KALOSVPPARMS", (dir + "/shvarproc.prm").c_str(), 1);
  std::ofstream(dir + "/odbcinst.ini") << "[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n";
  std::ofstream(dir + "/odbc.ini") << "[bench]\nDriver=SQLite3\nDatabase=" << dir << "/bench.db\n";
  // unixODBC takes odbcinst.ini from the ODBCSYSINI directory and data sources from the ODBCINI
  // file, so DSN=bench resolves to the temporary bench.db.
  setenv("ODBCSYSINI", dir.c_str(), 1);
  setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
  if (symlink(PROC227, (dir + "/proc227").c_str())) Die("link");
  // The directory goes first, so a PATH search for proc227 meets the link just made before any
  // other program of that name.
  std::string path = dir + ":" + (getenv("PATH") ? getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);

  fill("DSN=bench;");
  double plain_s = static_cast<double>(plain("DSN=bench;")) / 1e6;

  Client c;
  c.signOn();
  c.share("SQL", 227);
  if (code(c("CONNECT", {mk_chars("bench")}))) Die("CONNECT");
  if (code(c("PREP", {mk_chars("SEL"), mk_chars("SELECT I, R, S, D FROM B")}))) Die("PREP");
  auto fetch = [&](const char* form) {
    return kbench::Best(
        [&] {
          if (code(c("OPEN", {mk_chars("SEL")}))) Die("OPEN");
          // Asks for 100,001 rows where 100,000 exist, so the row limit does not cut the table
          // short.
          CdrVal f = c("FETCH", {mk_chars("SEL"), mk_chars(form), mk_int(kRows + 1)});
          if (code(f) || f.items[1].count() == 0) Die("FETCH");
        },
        3);
  };
  double matrix_s = fetch("MATRIX");
  double vector_s = fetch("VECTOR");
  c.check_ = true;
  if (code(c("OPEN", {mk_chars("SEL")}))) Die("OPEN");
  c("FETCH", {mk_chars("SEL"), mk_chars("MATRIX"), mk_int(kRows + 1)});
  c.signOff();

  printf("plain ODBC program, 100000 rows x 4:  %8.1f ms\n", plain_s * 1e3);
  printf("proc227 FETCH as a matrix:            %8.1f ms   ratio %.2f (target: at most 2.00) %s\n", matrix_s * 1e3,
         matrix_s / plain_s, kbench::Verdict(matrix_s / plain_s, 2.0));
  printf("proc227 FETCH as column vectors:      %8.1f ms   ratio %.2f (target: at most 2.00) %s\n", vector_s * 1e3,
         vector_s / plain_s, kbench::Verdict(vector_s / plain_s, 2.0));
  printf("the receiver's check of the matrix reply (CdrValidate): %8.1f ms, not included above\n", c.check_s_ * 1e3);
  kbench::CleanUp(dir, ns);
  return 0;
}
