// The SQL processor's per-variable state: the task block, its SQLCA, the statement table and
// the descriptor areas. One task block per shared variable, touched only by that variable's
// thread; the environment handle and the start options are the only state of the process.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cdrval.h"
#include "cli.h"

namespace sqlp {

#ifdef KALO_PROC127
inline constexpr const char* kProcName = "PROC127";
inline constexpr int kTaskCount = 25;  // request rows
#else
inline constexpr const char* kProcName = "PROC227";
inline constexpr int kTaskCount = 27;
#endif
inline constexpr int kFrameTask = kTaskCount;  // task number while the frame runs
inline constexpr int kTraceLevels = kTaskCount + 1;
inline constexpr int kMaxStmts = 40;
inline constexpr uint16_t kNone = 65535;

// Task numbers: rows of the request table.
enum Task {
  T_CALL,
  T_CLOSE,
  T_COMMIT,
  T_CONNECT,
  T_DECLARE,
  T_DESCRIBE,
  T_EXEC,
  T_FETCH,
  T_GETOPT,
  T_ISOL,
  T_MSG,
  T_NAMES,
  T_OPEN,
  T_PREP,
  T_PURGE,
  T_PUT,
  T_ROLLBACK,
  T_SETOPT,
  T_SQLCA,
  T_SQLSTATE,
  T_SSID,
  T_STATE,
  T_STMT,
  T_TRACE,
  T_XMLSIZE,
  T_ODBC,
  T_ODBCOPEN
};

// Call numbers of the database call layer.
enum CallNo {
  C_EXECUTE = 101,
  C_CLOSE = 102,
  C_COMMIT = 103,
  C_CONNECT = 104,
  C_HANDLES = 105,
  C_DESCRIBE = 106,
  C_FREESTMT = 107,
  C_EXECDIRECT = 108,
  C_FETCH = 109,
  C_SETISOL = 110,
  C_OPEN = 111,
  C_PREPARE = 112,
  C_ROLLBACK = 113,
  C_TABLES = 114,
  C_TYPEINFO = 115
};

// Processor message numbers.
enum Msg {
  M_STORAGE = 103,
  M_UNSUPPORTED_TYPE = 105,
  M_TOO_LARGE = 109,
  M_NOT_RC = 110,
  M_BAD_REQUEST = 112,
  M_ARG_COUNT = 113,
  M_NOT_CHAR_STMT = 114,
  M_STMT_LIMIT = 120,
  M_STORAGE_FOR = 121,
  M_BAD_MARKER = 122,
  M_EXEC_MARKER = 125,
  M_NO_STMTS = 126,
  M_BAD_OPTION = 127,
  M_BAD_CLASS = 131,
  M_BAD_MSGNO = 132,
  M_VALUE_STORAGE = 133,
  M_TOO_FEW = 134,
  M_IS_SELECT = 135,
  M_NOT_SELECT = 136,
  M_NOT_PREPARED = 137,
  M_NOT_OPEN = 139,
  M_BAD_VALUE_TYPE = 141,
  M_BAD_VALUE_LIST = 142,
  M_NAME_LONG = 143,
  M_NAME_BAD = 144,
  M_NO_STMT = 145,
  M_TOO_MANY = 146,
  M_BUFFER = 148,
  M_STMT_LONG = 149,
  M_NOT_VALID = 161,
  M_CONNECT_ARG = 162,
  M_UNEXPECTED_RC = 163,
  M_BAD_PARAM = 165,
  M_NO_PUT = 180,
  M_BAD_ROWS = 119
};

// SQL type numbers beyond ODBC's own.
enum : int {
  SQL_GRAPHIC = -95,
  SQL_VARGRAPHIC = -96,
  SQL_LONGVARGRAPHIC = -97,
  SQL_BLOB = -98,
  SQL_CLOB = -99,
  SQL_DBCLOB = -350,
  SQL_XML = -370,
  SQL_C_DBCHAR = -350
};
// Transfer type of exact numbers fetched as text: BIGINT and wide DECIMAL/NUMERIC.
inline constexpr int kNumText = 2;

// A request that passed the check: item 0 its keyword, then its arguments, whether it came as a
// nested vector or as a plain keyword. Handlers read arguments only through this count.
struct Request {
  std::vector<CdrVal> items;
  size_t count() const { return items.size(); }
};

struct SqlVar {
  std::string name;      // as the driver reported it, at most 30 characters
  int16_t sqltype = 0;   // transfer type (fetch) or described SQL type (parameter)
  int16_t desctype = 0;  // the driver's SQL type
  int16_t ctype = 0;
  int16_t scale = 0;
  SQLULEN sqllen = 0;  // column size
  SQLLEN buflen = 0;
  SQLLEN ind = 0;  // length or indicator
  bool hasind = false;
  std::vector<char> data;
  std::string whole;  // a fetched value longer than the buffer, read whole
  bool haswhole = false;
  int16_t nullable = 0;
  SQLULEN declsize = 0;  // parameter: declared size from the driver
};

struct Sqlda {
  std::vector<SqlVar> var;  // sized once: indicator and data addresses stay put while bound
  int sqld = 0;
  bool bound = false;  // columns bound to the cursor
};

struct Stmt {
  CdrVal value;  // statement value as given to PREP, or the ODBCOPEN keyword
  bool hasvalue = false;
  int16_t type = 0;   // 0 undescribed, 1 no columns, 2 query, 3 procedure call
  int16_t state = 0;  // 0 not prepared, 1 prepared, 2 open
  int16_t descflag = 0;
  int16_t holdflag = 0;
  int16_t cstate = 0;
  std::string name;               // empty: free for reuse
  std::string text;               // formatted text, while PREP runs
  std::vector<int32_t> indexval;  // value-list position of each marker
  std::vector<int32_t> blob;
  int32_t maxindex = 0;
  std::unique_ptr<Sqlda> bind, select;
  SQLHSTMT handle = nullptr;
  std::vector<std::vector<CdrVal>> pending;  // rows fetched but not yet delivered
  bool pendingend = false;                   // the cursor reached its end behind them
};

struct Sqlca {
  char sqlcaid[8] = {'S', 'Q', 'L', 'C', 'A', ' ', ' ', ' '};
  int32_t sqlcabc = 136 + 1024;
  int32_t sqlcode = 0;
  int32_t sqlerrd[6] = {};
  char sqlstate[6] = {' ', ' ', ' ', ' ', ' ', 0};
  int16_t sqlerrml = 0;
  char sqlerrmc[1025] = {};
  char sqlerrp[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  char sqlwarn[11] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
};

struct TaskBlock {
  std::unique_ptr<Stmt> stmts[kMaxStmts];
  Sqlca sqlca;
  int32_t txnisol = 8;
  int32_t rows = 20;
  int32_t xmlsize = 65536;
  int16_t form = 2;    // 1 VECTOR, 2 MATRIX
  int16_t lenopt = 2;  // 0 LENGTH, 2 NOLENGTH
  int16_t isolkw = 1;
  int16_t task = kFrameTask;
  int32_t lastdb = 0, lastmsg = 0;
  int32_t code = 0;
  uint32_t stmtno = kNone;
  int16_t severity = 0;
  int16_t locus = 0;
  SQLHDBC conhandle = nullptr;
  int32_t autocomm = 0;
  std::string constring;
  int16_t connected = 0;
  int16_t txnflag = 0;
  int32_t tokmsg = 0;
  std::string tokens[3];
  int32_t trace[kTraceLevels] = {};
  // The rows of the FETCH being answered, kept for the next one when the reply does not fit.
  int fetchslot = -1;
  std::vector<std::vector<CdrVal>> fetchrows;
  bool fetchend = false;
  int32_t executed = 0;  // rows the last CALL executed

  int level() const { return trace[task < kTraceLevels ? task : kFrameTask]; }
};

extern SQLHENV g_env;
extern int g_isolkw;

// Conditions.
int taskupd(TaskBlock& t, int rctype, int code, int severity, uint32_t stmtno = kNone);
int msg(TaskBlock& t, int number, std::initializer_list<std::string> tokens = {});
void resetcond(TaskBlock& t);
// Traces at level, printf-style, with the processor name substituted for the first %s when
// the format begins with the trace prefix.
void trace(const TaskBlock& t, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
std::string maskpwd(const std::string& constring);
// Lines of 16 bytes: address, offset, the bytes in groups of four, the bytes as characters.
void hexdump(const void* p, size_t len, size_t first);
void sqlcadmp(const TaskBlock& t);
void sqldadmp(const Sqlda& d, const TaskBlock& t);
void sqldarow(const Sqlda& d, const TaskBlock& t);

// Database call layer.
int aplodbc(int callno, intptr_t parm, TaskBlock& t);
const char* isolword(int kw);
int isolvalue(int kw);

// Statements.
int stmtnck(const CdrVal& arg, std::string& name, TaskBlock& t);
int stmtnloc(const Request& req, TaskBlock& t, bool creates);
int stmtbloc(const Request& req, TaskBlock& t);
void reststmt(int slot, TaskBlock& t);
void intpurge(TaskBlock& t);
int descstmt(int slot, TaskBlock& t);
int stmtfmt(const CdrVal& item, std::string& out, TaskBlock& t, bool exec, const std::string& name);
int stmtpar(int slot, std::string& text, TaskBlock& t, bool exec);
int toklocln(const CdrVal& item, std::string& tok);
int setopt_args(const Request& req, size_t first, int16_t& form, int16_t& lenopt, int32_t& rows, TaskBlock& t);

// Handlers: each returns a reply, or an empty value for the default reply.
using Handler = CdrVal (*)(const Request& req, TaskBlock& t);
CdrVal callop(const Request&, TaskBlock&);
CdrVal closeop(const Request&, TaskBlock&);
CdrVal commit(const Request&, TaskBlock&);
CdrVal connectdb(const Request&, TaskBlock&);
CdrVal declare(const Request&, TaskBlock&);
CdrVal describe(const Request&, TaskBlock&);
CdrVal execop(const Request&, TaskBlock&);
CdrVal fetchop(const Request&, TaskBlock&);
CdrVal getoptop(const Request&, TaskBlock&);
CdrVal isolop(const Request&, TaskBlock&);
CdrVal msgop(const Request&, TaskBlock&);
CdrVal namesop(const Request&, TaskBlock&);
CdrVal openop(const Request&, TaskBlock&);
CdrVal prepare(const Request&, TaskBlock&);
CdrVal purgeop(const Request&, TaskBlock&);
CdrVal putop(const Request&, TaskBlock&);
CdrVal rollback(const Request&, TaskBlock&);
CdrVal setopt(const Request&, TaskBlock&);
CdrVal sqlcaop(const Request&, TaskBlock&);
CdrVal sqlstate(const Request&, TaskBlock&);
CdrVal ssidop(const Request&, TaskBlock&);
CdrVal stateop(const Request&, TaskBlock&);
CdrVal stmtop(const Request&, TaskBlock&);
CdrVal traceop(const Request&, TaskBlock&);
CdrVal xmlsize(const Request&, TaskBlock&);
CdrVal odbcop(const Request&, TaskBlock&);
CdrVal odbcopen(const Request&, TaskBlock&);

// Text at the database boundary is UTF-8.
std::string c1_to_utf8(const std::string& c1);
std::string c4_to_utf8(const uint32_t* c4, size_t n);
// Fetched UTF-8 as one-byte characters when every character maps, else four-byte.
CdrVal utf8_to_chars(const char* s, size_t n);
void fetch_keep(TaskBlock& t);

// Reply with the return code vector filled from the recorded condition.
CdrVal reply(TaskBlock& t, std::vector<CdrVal> items);
std::vector<int32_t> rcvector(const TaskBlock& t);

}  // namespace sqlp
