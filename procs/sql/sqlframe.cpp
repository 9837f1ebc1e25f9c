// The SQL processor's frame: program start, the exits given to the console processor frame,
// the request check and dispatch, the return code vector, the message table, MSG and TRACE.
// Every request is answered with exactly one reply; a reply too large for the variable is
// replaced by the default reply carrying message 109.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "kalo/apserver.h"
#include "kalo/options.h"
#include "sqlproc.h"

namespace sqlp {

// Answers SQL requests that arrive as array values in a shared variable. The program start
// prepares the call level interface and hands taskalloc, driver and retract to apserver, which
// calls them for each variable. The driver copies the value and passes it to serve, which
// validates it, picks a row of kRequests, runs the handler and serializes the reply for the driver
// to store. Handlers report failure by recording a condition in the TaskBlock, and reply turns
// that condition into the return code vector. The block outlives the request, so a later MSG can
// still explain what went wrong.
Cli cli;
// Allocated once in sql_main before apserver starts and freed after it returns, so it exists for
// as long as exits can run.
SQLHENV g_env = nullptr;
// Index into the keyword list CS, RR, UR, RS of sql_main; 1 is RR. It must have its final value
// before apserver starts, because taskalloc copies it into each new block.
int g_isolkw = 1;

namespace {

// Set by taskalloc and deleted by retract. The driver uses it without a null test, so it relies on
// a successful taskalloc on the same thread.
thread_local TaskBlock* tls_task = nullptr;

// One message as MSG returns it. The length of tokens says how many %s places msgop fills in; with
// an empty tokens string the text is returned unchanged.
struct MsgDef {
  int number;
  const char* tokens;  // 't' text, 'n' number
  const char* text;
};

const MsgDef kMessages[] = {
    {100, "t", ">>TRACE DI 227>>"},
    {103, "", "INSUFFICIENT STORAGE HAS BEEN ALLOCATED BY THIS PROCESSOR"},
    {104, "", "KALO PROCESSOR ERROR IN DATA FORMAT"},
    {105, "nt", "SQL DATATYPE %s (COLUMN %s) NOT SUPPORTED BY DI 227"},
    {106, "", "DI 227 PROCESSOR ERROR - INVALID INTERNAL CODE"},
    {109, "", "THE RESULT TABLE IS TOO LARGE FOR THE SHARED VARIABLE"},
    {110, "", "THE ERROR CODE IS NOT A 5-ITEM NUMERIC VECTOR"},
    {111, "n", "ATTEMPT TO SHARE MORE THAN THE ALLOWED LIMIT OF %s VARIABLES WITH RA 127"},
    {112, "", "THE FIRST ITEM OF THE SHARED VARIABLE IS NOT A RECOGNIZED OPERATION"},
    {113, "tnn", "THE %s OPERATION EXPECTS %s ARGUMENTS BUT RECEIVED %s"},
    {114, "", "SQL STATEMENT NOT CHARACTER VECTOR OR MATRIX"},
    {115, "t", "ATTEMPT TO USE OTHER THAN THE ACTIVE SHARED VARIABLE"},
    {119, "n", "%s IS NOT A RECOGNIZED ROWS VALUE"},
    {120, "n", "ATTEMPT TO PREPARE MORE THAN THE ALLOWED LIMIT OF %s STATEMENTS"},
    {121, "tt", "INSUFFICIENT STORAGE TO %s %s"},
    {122, "n", "INDEX VALUE FOUND IN STATEMENT POSITION %s IS NOT OF A RECOGNIZABLE TYPE"},
    {125, "n", "INDEX MARKER FOUND IN POSITION %s OF AN EXEC STATEMENT"},
    {126, "", "NO ACTIVE STATEMENTS EXIST"},
    {127, "", "UNKNOWN OPTION VALUE"},
    {131, "n", "%s IS AN UNRECOGNIZED ERROR CLASS"},
    {132, "n", "%s IS AN UNDEFINED MESSAGE NUMBER FOR DI 227"},
    {133, "t", "INSUFFICIENT STORAGE FOR VALUE-LIST OF %s"},
    {134, "tnn", "THE STATEMENT %s EXPECTS AT LEAST %s ITEMS IN ITS VALUE-LIST AND RECEIVED %s"},
    {135, "tt", "%s IS A SELECT STATEMENT - %s OPERATION CANNOT BE COMPLETED"},
    {136, "tt", "%s IS NOT A SELECT STATEMENT - %s OPERATION CANNOT BE COMPLETED"},
    {137, "tt", "%s IS NOT PREPARED - %s OPERATION CANNOT BE COMPLETED"},
    {139, "tt", "%s IS NOT OPEN - %s OPERATION CANNOT BE COMPLETED"},
    {141, "n", "THE VALUE PASSED IN POSITION %s IS OF A TYPE NOT RECOGNIZABLE BY SQL"},
    {142, "", "THE VALUE LIST PASSED IS IN AN UNRECOGNIZED FORMAT"},
    {143, "n", "STATEMENT NAME OF LENGTH %s IS TOO LONG"},
    {144, "", "STATEMENT NAME NOT VALID"},
    {145, "t", "THE STATEMENT %s DOES NOT EXIST"},
    {146, "", "WARNING - VALUE LIST IS LONGER THAN NECESSARY"},
    {147, "", "INSUFFICIENT STORAGE TO INITIALIZE DATABASE"},
    {148, "n", "INSUFFICIENT STORAGE TO ALLOCATE DATA BUFFER OF LENGTH %s"},
    {149, "n", "SQL STATEMENT OF LENGTH %s IS TOO LONG"},
    {150, "nn", "VALUE PASSED IN POSITION %s OF LENGTH %s IS TOO LONG"},
    {152, "", "THE RA 127 - VAREX SUBTASK HAS ABENDED WITH CODE %s"},
    {153, "nn", "ERROR DURING VAREX CALL - RETURN CODE: %s REASON CODE: %s"},
    {154, "tn", "%s OF RA 127 SUBTASK FAILED - RETURN CODE: %s"},
    {155, "", "VAREX OPERATOR STOPPING SUBSYSTEM - LINK TERMINATED"},
    {156, "", "VAREX STOPPING ABNORMALLY - LINK TERMINATED"},
    {157, "", "VAREX OPERATOR STOPPING SUBSYSTEM - PLEASE END YOUR SESSION"},
    {158, "nt", "RA 127 IS RESTARTED DUE TO ABEND - CODE: %s, TYPE: %s"},
    {159, "", "DATABASE INTERFACE LINKAGE IS NOT INSTALLED WITH KALO"},
    {161, "t", "%s IS NOT VALID IN THIS OPERATING SYSTEM"},
    {162, "tn", "THE %s ARGUMENT TO CONNECT MUST BE A CHARACTER VECTOR OF LENGTH 1 TO %s"},
    {163, "n", "UNEXPECTED RETURN CODE %s FROM ODBC"},
    {164, "t", "ERROR LOADING VAREX PROGRAM %s"},
    {165, "t", "INVALID PARAMETER TO %s OPERATION"},
    {166, "", "INVALID EXTENDED CHARACTERS"},
    {167, "", "CANNOT SWITCH SUBSYSTEMS WHEN CONNECTED"},
    {180, "t", "NO HOST VARIABLES FOR PUT %s"},
};

// A linear search, so the table needs no particular order. Null means the number is undefined,
// which msgop reports as message 132.
const MsgDef* findmsg(int n) {
  for (const MsgDef& m : kMessages)
    if (m.number == n) return &m;
  return nullptr;
}

// One row per request. The limits min and max count arguments only, without the keyword.
struct Req {
  const char* word;
  int min, max;
  Handler fn;
  const char* routine;  // the handler's name in the entered and exited trace lines
};

// Row order must equal the order of enum Task, since the row index is the task number and the T_
// constants are compared with it. The two ODBC rows stand last so that leaving them out does not
// renumber the others.
const Req kRequests[] = {
    {"CALL", 1, 2, callop, "callop"},
    {"CLOSE", 1, 1, closeop, "closeop"},
    {"COMMIT", 0, 1, commit, "commit"},
    {"CONNECT", 0, 4, connectdb, "connectdb"},
    {"DECLARE", 1, 2, declare, "declare"},
    {"DESCRIBE", 1, 2, describe, "describe"},
    {"EXEC", 1, 1, execop, "execop"},
    {"FETCH", 1, 99, fetchop, "fetchop"},
    {"GETOPT", 0, 0, getoptop, "getoptop"},
    {"ISOL", 0, 1, isolop, "isolop"},
    {"MSG", 1, 1, msgop, "msgop"},
    {"NAMES", 0, 0, namesop, "namesop"},
    {"OPEN", 1, 2, openop, "openop"},
    {"PREP", 2, 2, prepare, "prepare"},
    {"PURGE", 1, 1, purgeop, "purgeop"},
    {"PUT", 2, 2, putop, "putop"},
    {"ROLLBACK", 0, 1, rollback, "rollback"},
    {"SETOPT", 1, 99, setopt, "setopt"},
    {"SQLCA", 0, 0, sqlcaop, "sqlcaop"},
    {"SQLSTATE", 0, 0, sqlstate, "sqlstate"},
    {"SSID", 0, 1, ssidop, "ssidop"},
    {"STATE", 1, 1, stateop, "stateop"},
    {"STMT", 1, 1, stmtop, "stmtop"},
    {"TRACE", 0, 99, traceop, "traceop"},
    {"XMLSIZE", 0, 1, xmlsize, "xmlsize"},
#ifndef KALO_PROC127
    {"ODBC", 1, 1, odbcop, "odbcop"},
    {"ODBCOPEN", 2, 2, odbcopen, "odbcopen"},
#endif
};
// Catches a row added or removed without changing kTaskCount, but not two rows in the wrong order.
static_assert(sizeof(kRequests) / sizeof(kRequests[0]) == kTaskCount);

// The request's task number, or kNone after recording the condition. A request that passes is
// moved into req, its keyword first, so that a plain keyword has a count as a nested one does.
int svargchk(CdrVal& v, Request& req, TaskBlock& t) {
  // The comma operator records the message and then yields kNone. The value is not valid when
  // serve could not copy it.
  if (!v.valid) return msg(t, M_STORAGE), kNone;
  if (v.rank() != 1 || v.count() == 0) return msg(t, M_BAD_REQUEST), kNone;
  // A request without arguments may come as a plain character vector, which is then itself the
  // keyword; otherwise the keyword is the first item.
  const CdrVal& kw = v.nested() ? v.items[0] : v;
  std::string tok;
  // The length limits match the table: its shortest words, such as PUT, have 3 characters and its
  // longest, such as ROLLBACK, have 8.
  if (!kw.isc1() || kw.rank() != 1 || toklocln(kw, tok) != 0 || tok.size() < 3 || tok.size() > 8)
    return msg(t, M_BAD_REQUEST), kNone;
  int task = -1;
  for (int i = 0; i < kTaskCount; ++i)
    if (tok == kRequests[i].word) task = i;
  if (task < 0) return msg(t, M_BAD_REQUEST), kNone;
  // A nested PREP of two items has one argument, below its minimum of 2, and so ends with message
  // 113 and the tokens PREP, 2 and 1.
  int args = v.nested() ? static_cast<int>(v.count()) - 1 : 0;
  trace(t, 3, "\n     task=%02X (%d); opreqnamel=%d; opreqname=%.*s", task, task, static_cast<int>(tok.size()),
        static_cast<int>(tok.size()), tok.c_str());
  if (args < kRequests[task].min || args > kRequests[task].max) {
    msg(t, M_ARG_COUNT, {tok, std::to_string(kRequests[task].min), std::to_string(args)});
    return kNone;
  }
  // The move comes last because kw refers into v. A rejected request therefore leaves req empty,
  // which nomemory allows for by testing the count.
  if (v.nested()) req.items = std::move(v.items);
  else req.items.push_back(std::move(v));
  trace(t, 1, "\n >>> TRACE %s  svargchk exited; task=%d", kProcName, task);
  return task;
}

// The reply's skeleton as an array pattern ("G0 1 2 I4 1 5 C1 1 3 "), for the trace; stops
// growing at the dump limit.
void replypattern(const CdrVal& v, std::string& out) {
  static const char* const kCodes[] = {"B1", "I4", "E8", "JX", "C1", "C4", "A8", "G0"};
  // Tested before each array is appended, so the text can pass the limit by one array's codes;
  // arrays after that add nothing.
  if (out.size() > 32768) return;
  out += v.type < 8 ? kCodes[v.type] : "??";
  out += " " + std::to_string(v.rank());
  for (uint32_t d : v.dims) out += " " + std::to_string(d);
  out += " ";
  for (const CdrVal& i : v.items) replypattern(i, out);
}

// An allocation that failed anywhere in a request: the request ends with the storage message
// of its kind, and the variable goes on serving.
void nomemory(int task, const Request& req, TaskBlock& t, size_t size) {
  // The first argument is used as the statement name in the message. It stays empty if there is no
  // such argument, if it is not one-byte characters, or if toklocln rejects it.
  std::string name;
  if (task != kNone && req.count() > 1 && req.items[1].isc1() && toklocln(req.items[1], name) != 0) name.clear();
  switch (task) {
    case T_CALL:
    case T_OPEN:
    case T_PUT: msg(t, M_VALUE_STORAGE, {name}); break;
    case T_EXEC: msg(t, M_STORAGE_FOR, {"EXECUTE", "IMMEDIATE"}); break;
    case T_PREP: msg(t, M_STORAGE_FOR, {"PREPARE", name}); break;
    case T_FETCH:
    case T_DESCRIBE:
    case T_DECLARE:
    case T_ODBCOPEN: msg(t, M_STORAGE_FOR, {kRequests[task].word, name}); break;
    // Also reached with kNone. A size of 0, which both callers in this file pass, shows as -16 in
    // message 148.
    default: msg(t, M_BUFFER, {std::to_string(size ? static_cast<int64_t>(size) : -16)}); break;
  }
}

// Turns an allocation failure inside a handler into a recorded condition and an empty value, which
// serve then replaces with the default reply. Other exceptions are not caught here.
CdrVal runhandler(int task, const Request& req, TaskBlock& t) {
  try {
    return kRequests[task].fn(req, t);
  } catch (const std::bad_alloc&) {
    nomemory(task, req, t, 0);
    return CdrVal{};
  }
}

// Runs one request on the copy of the value; returns the reply's bytes (malloc'd).
char* serve(const void* value, size_t len, TaskBlock& t, size_t* outlen, bool toolarge) {
  std::string out;
  // The second pass for a reply that could not be stored. No request is run and the condition is
  // not reset; message 109 simply replaces the recorded one.
  if (toolarge) {
    msg(t, M_TOO_LARGE);
    out = cdr_write(reply(t, {}));
  } else {
    // Clears the previous request's condition first, since rcvector would otherwise report it
    // again for a request that succeeds.
    resetcond(t);
    // Selects the frame's own trace level until the task is known, because level() looks it up by
    // t.task.
    t.task = kFrameTask;
    trace(t, 1, "\n >>> TRACE %s  Entering driver  <<<", kProcName);
    CdrVal value_read;
    int form = -1;
    // Only bytes that pass validation and are in host form reach cdr_read. A null value, as after
    // a failed copy in the driver, leaves value_read not valid and ends in message 103.
    if (value && CdrValidate(value, len, &form) == CDR_OK && form == CDR_FORM_HOST) {
      try {
        value_read = cdr_read(value);
      } catch (const std::bad_alloc&) {
        value_read = CdrVal{};
        value_read.valid = false;  // a value that cannot be copied: message 103
      }
    } else if (value) value_read.valid = true, value_read.dims = {0};  // no request of any kind: message 112
    Request req;
    int task = svargchk(value_read, req, t);
    CdrVal r;
    if (task != kNone) {
      // From here trace lines follow the level set for this request instead of the frame's.
      t.task = static_cast<int16_t>(task);
      trace(t, 1, "\n >>> TRACE %s  Beginning task %d  <<<", kProcName, task);
      trace(t, 2, "\n     inpptr=%p; traceblk=%p", value, static_cast<void*>(&t));
      // A CONNECT request or reply may hold a password: never dumped.
      if (task != T_CONNECT && t.level() >= 3) {
        printf("\n     inpptr contents=");
        hexdump(value, len, 0);
      }
      trace(t, 1, "\n >>> TRACE %s  %s entered", kProcName, kRequests[task].routine);
      r = runhandler(task, req, t);
      if (task == T_SSID) trace(t, 1, "\n >>> TRACE %s  ssidop exitedd", kProcName);
      else trace(t, 1, "\n >>> TRACE %s  %s exited; eclvl=%d", kProcName, kRequests[task].routine, t.severity);
    }
    // Handlers return an empty value after recording a message, or when they have no result, so
    // the reply is built from the condition alone.
    if (!r.valid) r = reply(t, {});
    // Done after the reply value exists: its return code vector is already a copy, so a condition
    // changed by the purge cannot alter it.
    if (t.severity == 12) intpurge(t);
    // Serializing a big result can fail for memory even though the handler succeeded; the result
    // is then dropped for the default reply with a storage message.
    try {
      out = cdr_write(r);
    } catch (const std::bad_alloc&) {
      nomemory(task, req, t, 0);
      out = cdr_write(reply(t, {}));
    }
    if (task != kNone && task != T_CONNECT && t.level() >= 4) {
      // Some replies are written straight into their bytes: the pattern is read back from them.
      std::string pat;
      replypattern(cdr_read(out.data()), pat);
      printf("\n     CDR=\n     %s", pat.c_str());
    }
    if (task != kNone && task != T_CONNECT && t.level() >= 3) {
      printf("\n     outptr contents=");
      hexdump(out.data(), out.size(), 0);
    }
  }
  // Comes from malloc because the driver releases it with free. Null tells the driver to try again
  // with the short reply.
  char* b = static_cast<char*>(malloc(out.size()));
  if (b) memcpy(b, out.data(), out.size());
  *outlen = out.size();
  return b;
}

// Gives a new variable its TaskBlock, starting at the isolation level chosen at program start.
// Without memory it declines the variable instead of throwing into the server.
int taskalloc(SrvContext*) {
  tls_task = new (std::nothrow) TaskBlock;
  if (!tls_task) return SRV_DECLINE;
  tls_task->isolkw = static_cast<int16_t>(g_isolkw);
  tls_task->txnisol = isolvalue(g_isolkw);
  return 0;
}

// Handles one request from copy to stored reply. It returns 0 once a reply is in the variable, and
// M_TOO_LARGE if not even the short reply could be built or stored.
int driver(SrvContext* ctx) {
  TaskBlock& t = *tls_task;
  size_t len = static_cast<size_t>(ctx->size);
  // At least one byte is requested because malloc(0) may return null, which would look like a
  // failed copy.
  void* copy = ctx->value ? malloc(len ? len : 1) : nullptr;
  if (copy) memcpy(copy, ctx->value, len);
  // The variable's storage is released only after the copy is made; from here serve works on the
  // copy alone, and srv_alloc supplies new storage for the reply.
  srv_free(ctx);
  size_t outlen = 0;
  char* out = serve(copy, len, t, &outlen, false);
  free(copy);
  if (out) {
    // A null ctx->value afterwards means that the reply did not fit, and the tests below rely on
    // this.
    srv_alloc(ctx, static_cast<int>(outlen));
    // Keep the rows of a FETCH whose reply does not fit: the next FETCH delivers them.
    if (!ctx->value && t.task == T_FETCH) fetch_keep(t);
    // Rows a CALL executed stay executed: their number goes to the SQLCA (fifth sqlerrd).
    if (!ctx->value && t.task == T_CALL) t.sqlca.sqlerrd[4] = t.executed;
  }
  // Covers both failures: serve had no memory for the bytes, or the variable could not take them.
  // The block still holds the request's state, so only the reply changes.
  if (!out || !ctx->value) {
    free(out);
    out = serve(nullptr, 0, t, &outlen, true);
    if (!out) return M_TOO_LARGE;
    srv_alloc(ctx, static_cast<int>(outlen));
    if (!ctx->value) {
      free(out);
      return M_TOO_LARGE;
    }
  }
  memcpy(ctx->value, out, outlen);
  free(out);
  // Written before t.task is reset, as the line needs both the request's number and its trace
  // level.
  trace(t, 1, "\n >>> TRACE %s  Ending task %d  <<<\n", kProcName, t.task);
  t.task = kFrameTask;
  trace(t, 1, "\n >>> TRACE %s  Exiting driver; eclvl=%d\n", kProcName, 0);
  fflush(stdout);
  return 0;
}

// Ends a variable: statements are purged first, then open work is rolled back while the connection
// handle still exists, then the handle is freed. The block goes last because the calls and traces
// before it use it. With no block there is nothing to undo.
int retract(SrvContext*) {
  TaskBlock* tp = tls_task;
  if (!tp) return 0;
  TaskBlock& t = *tp;
  t.task = kFrameTask;
  trace(t, 1, "\n >>> TRACE %s  Variable Retraction Starting  <<<", kProcName);
  intpurge(t);
  if (t.connected) aplodbc(C_ROLLBACK, 1, t);
  if (t.conhandle) {
    int rc = cli.SQLFreeHandle(SQL_HANDLE_DBC, t.conhandle);
    trace(t, 2, "\n     SQLFreeHandle: conhandle=%p; odbcrc = %i", t.conhandle, rc);
    t.conhandle = nullptr;
  }
  trace(t, 1, "\n >>> TRACE %s  Variable Retraction Ended <<<\n", kProcName);
  fflush(stdout);
  delete tp;
  tls_task = nullptr;
  return 0;
}

}  // namespace

void hexdump(const void* p, size_t len, size_t first) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  // Caps the output at 32768 bytes, however long the value is. A length of 0 prints only the final
  // line break.
  len = std::min<size_t>(len, 32768);
  for (size_t at = 0; at < len; at += 16) {
    size_t n = std::min<size_t>(16, len - at);
    // The address is cut to its low 32 bits. The offset starts at first, so a caller dumping part
    // of an area can show positions within the whole.
    printf("\n%08X %4X ", static_cast<unsigned>(reinterpret_cast<uintptr_t>(b + at)),
           static_cast<unsigned>(first + at));
    // Runs to 16 even on a short last line, printing blanks for absent bytes to keep the character
    // column aligned: 20 bytes give a second line of 4 bytes and 12 blank pairs.
    for (size_t i = 0; i < 16; ++i) {
      if (i % 4 == 0) printf(" ");
      if (i < n) printf("%02hX", static_cast<unsigned short>(b[at + i]));
      else printf("  ");
    }
    printf("   ");
    for (size_t i = 0; i < n; ++i) printf("%c", b[at + i] >= 32 && b[at + i] <= 126 ? b[at + i] : '.');
  }
  printf("\n");
}

// Prints the whole area from level 4, only its address at levels 2 and 3, and nothing below that.
void sqlcadmp(const TaskBlock& t) {
  const Sqlca& c = t.sqlca;
  if (t.level() >= 4) {
    printf("\n     (sqlcaid)   (sqlcabc)     (sqlcode)");
    // The precision is required: sqlcaid fills its 8 bytes with no terminating zero. The same
    // holds for sqlerrp and sqlwarn further down.
    printf("\n      %.8s     %.04X         %.04X", c.sqlcaid, static_cast<unsigned>(c.sqlcabc),
           static_cast<unsigned>(c.sqlcode));
    printf("\n");
    printf("\n     (sqlerrml) (sqlerrmc)");
    printf("\n      %.4X       %.*s", static_cast<unsigned>(c.sqlerrml), static_cast<int>(c.sqlerrml), c.sqlerrmc);
    printf("\n");
    printf("\n     (sqlerrd)");
    printf("\n      %.04X  %.04X  %04X  %04X  %04X  %04X", static_cast<unsigned>(c.sqlerrd[0]),
           static_cast<unsigned>(c.sqlerrd[1]), static_cast<unsigned>(c.sqlerrd[2]),
           static_cast<unsigned>(c.sqlerrd[3]), static_cast<unsigned>(c.sqlerrd[4]),
           static_cast<unsigned>(c.sqlerrd[5]));
    printf("\n");
    printf("\n     (sqlerrp)   (sqlwarn)        (sqlstate)");
    printf("\n      %.8s       %.11s    %.5s", c.sqlerrp, c.sqlwarn, c.sqlstate);
  } else if (t.level() >= 2) {
    printf("\n     sqlca=%p", static_cast<const void*>(&c));
  }
}

// Leaves lastmsg, lastdb, the tokens and the SQLCA alone. The MSG request passes through here too
// and needs them to describe the earlier failure.
void resetcond(TaskBlock& t) {
  t.code = 0;
  t.severity = 0;
  t.locus = 0;
  t.stmtno = kNone;
}

// Records a condition, replacing the one before. A rctype of 1 marks a processor message and goes
// to lastmsg; other values go to lastdb. The severity is returned so callers can pass it on.
int taskupd(TaskBlock& t, int rctype, int code, int severity, uint32_t stmtno) {
  t.code = code;
  t.severity = static_cast<int16_t>(severity);
  t.locus = static_cast<int16_t>(rctype);
  t.stmtno = stmtno;
  (rctype == 1 ? t.lastmsg : t.lastdb) = code;
  return severity;
}

int msg(TaskBlock& t, int number, std::initializer_list<std::string> tokens) {
  // These two, 146 and 126, are warnings of severity 4; other processor messages are errors of
  // severity 8.
  int sev = number == M_TOO_MANY || number == M_NO_STMTS ? 4 : 8;
  taskupd(t, 1, number, sev);
  // A message without tokens keeps the stored ones, which still belong to the number in tokmsg. At
  // most three are kept, each cut to 31 characters.
  if (tokens.size()) {
    t.tokmsg = number;
    int i = 0;
    for (const std::string& s : tokens) {
      if (i < 3) t.tokens[i++] = s.substr(0, 31);
    }
    // Blanks unused places so that a token of an earlier message cannot appear in this one.
    for (; i < 3; ++i) t.tokens[i].clear();
  }
  return sev;
}

// Items 0 and 1 encode the severity: 0 1 for 4, 1 0 for 8, 1 1 for 12 and 16. Items 3 and 4 are
// the class and number that msgop reads back. Message 112 gives 1 0 0 1 112; success gives five
// zeros.
std::vector<int32_t> rcvector(const TaskBlock& t) {
  std::vector<int32_t> rc(5, 0);
  switch (t.severity) {
    case 4: rc[1] = 1; break;
    case 8: rc[0] = 1; break;
    case 12:
    case 16: rc[0] = rc[1] = 1; break;
    default: return rc;
  }
  rc[3] = t.locus;
  rc[4] = t.code;
  return rc;
}

// Puts the return code vector in front of the items. With no items an empty character vector is
// added, so a reply has at least two items.
CdrVal reply(TaskBlock& t, std::vector<CdrVal> items) {
  if (items.empty()) items.push_back(mk_chars(""));
  items.insert(items.begin(), mk_ints(rcvector(t)));
  // Counted before the call, since the order in which arguments are evaluated could otherwise read
  // the size after the vector was moved from.
  uint32_t n = static_cast<uint32_t>(items.size());
  return mk_nested(std::move(items), {n});
}

void trace(const TaskBlock& t, int level, const char* fmt, ...) {
  // Levels are cumulative: a task set to 3 also prints lines of levels 1 and 2. Arguments are
  // evaluated by the caller even when nothing is printed.
  if (t.level() < level) return;
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
}

// Every spelling of the password keyword has its value replaced by five asterisks; a value in
// braces is masked whole, whatever it holds.
std::string maskpwd(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t eq = s.find('=', i);
    // No further keyword follows, so the rest is copied unchanged.
    if (eq == std::string::npos) {
      out += s.substr(i);
      break;
    }
    std::string key = s.substr(i, eq - i);
    // Blanks around the keyword are ignored for the comparison only; the output keeps them as
    // written.
    size_t k0 = key.find_first_not_of(' '), k1 = key.find_last_not_of(' ');
    std::string k = k0 == std::string::npos ? "" : key.substr(k0, k1 - k0 + 1);
    size_t end = eq + 1;
    // A semicolon inside braces does not end the value. UID=a;PWD={x;y};DSN=d becomes
    // UID=a;PWD=*****;DSN=d. Without a closing brace the value runs to the end of the string.
    if (end < s.size() && s[end] == '{') {
      size_t c = s.find('}', end);
      end = c == std::string::npos ? s.size() : c + 1;
    }
    end = s.find(';', end);
    if (end == std::string::npos) end = s.size();
    out += key + "=";
    if (!strcasecmp(k.c_str(), "PWD") || !strcasecmp(k.c_str(), "PASSWORD")) out += "*****";
    else out += s.substr(eq + 1, end - eq - 1);
    if (end < s.size()) out += ';';
    i = end + 1;
  }
  return out;
}

// ---- MSG and TRACE

CdrVal msgop(const Request& req, TaskBlock& t) {
  const CdrVal& a = req.items[1];
  // Accepts only a simple vector of five integers, the shape rcvector produces.
  if (a.nested() || a.rank() != 1 || a.count() != 5 || !a.isinteger()) return msg(t, M_NOT_RC), CdrVal{};
  int cls = static_cast<int>(a.integer(3));
  int num = static_cast<int>(a.integer(4));
  if (cls != 1 && cls != 2) return msg(t, M_BAD_CLASS, {std::to_string(cls)}), CdrVal{};
  // A fresh block has severity 0, so the reply starts with five zeros: MSG itself succeeded,
  // whatever condition it describes.
  TaskBlock zero;
  // Class 2 is answered from the SQLCA of the last database call, and the number in the vector is
  // not looked at.
  if (cls == 2)
    return reply(zero, {mk_chars(std::string(t.sqlca.sqlstate, 5)),
                        utf8_to_chars(t.sqlca.sqlerrmc, static_cast<size_t>(t.sqlca.sqlerrml))});
  const MsgDef* m = findmsg(num);
  if (!m) return msg(t, M_BAD_MSGNO, {std::to_string(num)}), CdrVal{};
  std::string text = m->text;
  size_t ntok = strlen(m->tokens);
  if (ntok) {
    std::string out;
    size_t k = 0, p = 0;
    // Tokens are used only if they were stored for this number. After a PREP with one argument,
    // 113 reads THE PREP OPERATION EXPECTS 2 ARGUMENTS BUT RECEIVED 1; once another message has
    // stored its tokens, each place shows three asterisks. The search runs over the original text,
    // so a token containing %s is not expanded again.
    for (size_t q; (q = text.find("%s", p)) != std::string::npos; p = q + 2) {
      out += text.substr(p, q - p);
      out += k < ntok ? (t.tokmsg == num ? t.tokens[k] : "***") : "%s";
      ++k;
    }
    text = out + text.substr(p);
  }
  return reply(zero, {mk_chars(text)});
}

void dpsqlctl(int n, TaskBlock& t);

CdrVal traceop(const Request& req, TaskBlock& t) {
  // With no arguments the current levels are returned, one per request in table order and the
  // frame's last.
  if (req.count() == 1) {
    std::vector<int32_t> lv(t.trace, t.trace + kTraceLevels);
    return reply(t, {mk_ints(lv)});
  }
  std::vector<CdrVal> args(req.items.begin() + 1, req.items.end());
  // A pair given as two separate scalars is joined into one vector, so that the loop below sees a
  // single form.
  if (args.size() == 2 && args[0].rank() == 0 && args[1].rank() == 0 && args[0].isinteger() && args[1].isinteger()) {
    int32_t p[2] = {static_cast<int32_t>(args[0].integer(0)), static_cast<int32_t>(args[1].integer(0))};
    args = {mk_ints({p[0], p[1]})};
  }
  // Arguments take effect one after another, so those before a rejected one stay in force.
  for (const CdrVal& a : args) {
    size_t n = a.count();
    if (a.nested() || a.rank() > 1 || n == 0 || !a.isinteger()) return msg(t, M_BAD_PARAM, {"TRACE"}), CdrVal{};
    int64_t f = a.integer(0);
    if (f >= 0) {
      if (n % 2) return msg(t, M_BAD_PARAM, {"TRACE"}), CdrVal{};
      // All pairs of an argument are checked before any is stored, so a bad pair leaves the levels
      // as that argument found them.
      for (size_t i = 0; i < n; i += 2) {
        int64_t task = a.integer(i), lv = a.integer(i + 1);
        if (task < 0 || task > kTraceLevels || lv < 0 || lv > 10) return msg(t, M_BAD_PARAM, {"TRACE"}), CdrVal{};
      }
      // Task numbers are 1-based here, with 0 for all. The pairs 0 3 8 4 set every level to 3 and
      // then raise FETCH, row 7 of the table, to 4. The highest number, kTraceLevels, sets the
      // frame's own level.
      for (size_t i = 0; i < n; i += 2) {
        int64_t task = a.integer(i), lv = a.integer(i + 1);
        if (task == 0)
          for (int32_t& x : t.trace) x = static_cast<int32_t>(lv);
        else t.trace[task - 1] = static_cast<int32_t>(lv);
      }
    } else if (f == -1 && n == 2 && a.integer(1) >= 1 && a.integer(1) <= kMaxStmts) {
      dpsqlctl(static_cast<int>(a.integer(1)), t);
    } else if ((f <= -2 && f >= -5 && n == 2 && a.integer(1) >= 1 && a.integer(1) <= kMaxStmts) ||
               (f == -7 && n == 2) || (f == -6 && n == 1)) {
    } else {
      return msg(t, M_BAD_PARAM, {"TRACE"}), CdrVal{};
    }
  }
  return CdrVal{};
}

// Prints statement slot n, counted from 1; the caller has checked that it lies within 1 to
// kMaxStmts. A slot with an empty name is free and is reported as not in use.
void dpsqlctl(int n, TaskBlock& t) {
  Stmt* s = t.stmts[n - 1].get();
  if (!s || s->name.empty()) {
    printf("\n >>> TRACE %s  Statement Number %d Not in Use", kProcName, n);
  } else {
    printf("\n >>> TRACE %s  SQL Stmt Structure Dump", kProcName);
    printf("\n     stmtno=%d of %d; type=%X; state=%X; cstate=%X; descflag=%X; holdflag=%X", n, kMaxStmts, s->type,
           s->state, s->cstate, s->descflag, s->holdflag);
    printf("\n     stmtname=%s", s->name.c_str());
    printf("\n     item-index cnt=%zu; max item-index=%d", s->indexval.size(), s->maxindex);
    if (s->hasvalue && s->value.isc1()) printf("\n     statement=%.240s", s->value.text().c_str());
    else printf("\n     No SQL statement associated with this statement structure");
  }
  printf("\n");
  fflush(stdout);
}

}  // namespace sqlp

using namespace sqlp;

// Program start shared by both programs; the binding of the call level interface is theirs.
int sql_main(int argc, char** argv, int (*bind)(int, char**)) {
  // Must precede any output. Line buffering makes trace lines appear as they end, even when stdout
  // is a file or pipe.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // The keyword is matched without regard to case, so ur gives 2. Without the option g_isolkw
  // keeps its default, and an unknown word also ends as RR after a notice. The string is released
  // here with free.
  if (char* iso = GetEnvOpt("isol", argc, argv)) {
    static const char* kw[] = {"CS", "RR", "UR", "RS"};
    int found = -1;
    for (int i = 0; i < 4; ++i)
      if (strlen(iso) == 2 && !strcasecmp(iso, kw[i])) found = i;
    if (found < 0) {
#ifdef KALO_PROC127
      printf("RA 127: Invalid value %s for -isol; using RR\n", iso);
#else
      printf("DI 227: Invalid value %s for -isol; using RR\n", iso);
#endif
      found = 1;
    }
    g_isolkw = found;
    free(iso);
  }
  // Has to come before the first use of cli, whose entry points it binds. A nonzero result ends
  // the program with that code.
  if (int rc = bind(argc, argv)) return rc;
  if (int rc = cli.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g_env)) return rc;
  // ODBC wants the version set on the environment before a connection handle is allocated from it,
  // hence before apserver can start serving variables.
  if (int rc = cli.SQLSetEnvAttr(g_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))
    return rc;
  int rc = apserver(argc, argv, taskalloc, nullptr, driver, retract);
  cli.SQLFreeHandle(SQL_HANDLE_ENV, g_env);
  return rc;
}
