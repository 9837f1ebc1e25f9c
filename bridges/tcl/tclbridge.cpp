// TCL: an embedded Tcl interpreter per association. Scripts come in as character vectors or
// nested vectors and their results go back as arrays; inside Tcl, apleval reaches the calling
// APL interpreter, Tk_Init loads Tk on demand, and exit, for, while and vwait are replaced so
// that a script can neither end the process nor run beyond an attention. The state's block
// pointer is set only while a script runs: the commands reach the interpreter through it.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tclapi.h"
#include "tcllink.h"
#include "tclreq.h"

static_assert(sizeof(Tcl_UniChar) == 2, "tcllink exchanges UTF-16 units with Tcl");

namespace tcllink {
namespace {

constexpr int kEvalDirect = 0x40000;  // TCL_EVAL_DIRECT
constexpr int kGlobalLeaveErr = 513;  // TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG
constexpr int kTraceFlags = 97;       // TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS
constexpr int kWaitAllEvents = -3;    // TCL_ALL_EVENTS, waiting
constexpr int kPollMs = 10;
// Values nest no deeper than the interpreter's own arrays may; a deeper one is refused before the
// walk over it could exhaust the stack.
constexpr int kMaxDepth = 180;

enum Cmd { CMD_TKINIT, CMD_APLEVAL, CMD_EXIT, CMD_FOR, CMD_VWAIT, CMD_WHILE, CMD_COUNT };
const char* const kCmdNames[CMD_COUNT] = {"Tk_Init", "apleval", "exit", "for", "vwait", "while"};

enum TypeIx {
  TY_BOOLEAN,
  TY_BYTEARRAY,
  TY_BYTECODE,
  TY_CMDNAME,
  TY_DOUBLE,
  TY_INDEX,
  TY_INT,
  TY_LIST,
  TY_NSNAME,
  TY_PROCBODY,
  TY_STRING,
  TY_WIDEINT,
  TY_COUNT
};
// "wideInt" is registered only where a Tcl wide integer is wider than a long.
const char* const kTypeNames[TY_COUNT] = {"boolean", "bytearray", "bytecode", "cmdName",  "double", "index",
                                          "int",     "list",      "nsName",   "procbody", "string", "wideInt"};

struct TclBridgeState {
  Tcl_Interp* interp;
  Tcl_Command cmds[CMD_COUNT];
  const Tcl_ObjType* types[TY_COUNT];
  Tcl_TimerToken timer;
  int interrupted;
  int tkLoaded;
  int tkInit;
  PiBlock* block;
};

// ---- error texts ------------------------------------------------------------------------------

const char* EventText(int code, int reason) {
  static const char* const kLimit[] = {"SYSTEM LIMIT, SYMBOL TABLE",
                                       "SYSTEM LIMIT, INTERFACE NOT AVAILABLE",
                                       "SYSTEM LIMIT, INTERFACE QUOTA",
                                       "SYSTEM LIMIT, INTERFACE CAPACITY",
                                       "SYSTEM LIMIT, ARRAY RANK",
                                       "SYSTEM LIMIT, ARRAY SIZE",
                                       "SYSTEM LIMIT, ARRAY DEPTH",
                                       "SYSTEM LIMIT, PROMPT LENGTH",
                                       "SYSTEM LIMIT, INTERFACE REPRESENTATION"};
  static const char* const kSyntax[] = {"SYNTAX ERROR, OMITTED", "SYNTAX ERROR, ILL FORMED", "SYNTAX ERROR, NAME CLASS",
                                        "SYNTAX ERROR, CONTEXT", "SYNTAX ERROR, COMPATIBILITY"};
  switch (code) {
    case 1: return "INTERRUPT";
    case 2: return "SYSTEM ERROR";
    case 3: return "WS FULL";
    case 4: return reason >= 4 && reason <= 12 ? kLimit[reason - 4] : nullptr;
    case 5: return reason >= 1 && reason <= 5 ? kSyntax[reason - 1] : nullptr;
    case 6: return reason == 1 ? "VALUE ERROR, NO VALUE" : reason == 2 ? "VALUE ERROR, NO RESULT" : nullptr;
    case 7: return "QUAD ERROR";
    case 8: return "VALENCE ERROR";
    case 9: return "RANK ERROR";
    case 10: return "LENGTH ERROR";
    case 11: return "DOMAIN ERROR";
    case 12: return "INDEX ERROR";
    case 13: return "AXIS ERROR";
    default: return "UNKNOWN ERROR";
  }
}

// The interpreter's failure as the Tcl result; the caller answers TCL_ERROR.
int SetTclErrorFromEvent(Tcl_Interp* interp, int code, int reason) {
  if (const char* text = EventText(code, reason)) T.Tcl_SetObjResult(interp, T.Tcl_NewStringObj(text, -1));
  return TCL_ERROR;
}

// ---- arrays to Tcl objects --------------------------------------------------------------------

Tcl_Obj* NumberList(Obj* o, Tcl_Obj* (*item)(Obj*, int64_t)) {
  if (o->rank == 0) return item(o, 0);
  Tcl_Obj* list = T.Tcl_NewListObj(0, nullptr);
  for (int64_t i = 0; i < o->nelm; ++i) T.Tcl_ListObjAppendElement(nullptr, list, item(o, i));
  return list;
}

// The one-byte code page both ways, learnt once with a single request (the mapping is fixed), so
// that text crosses without a request per character run. `narrow` holds byte + 1, 0 for a unit
// without a one-byte code.
struct CodePage {
  bool ready = false;
  Tcl_UniChar wide[256];
  std::vector<uint16_t> narrow;
};
CodePage gCodePage;

bool LearnCodePage(PiBlock* b) {
  if (gCodePage.ready) return true;
  uint8_t bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = uint8_t(i);
  if (Request(b, PI_C1TOC2, reinterpret_cast<intptr_t>(bytes), reinterpret_cast<intptr_t>(gCodePage.wide), 256))
    return false;
  try {
    gCodePage.narrow.assign(65536, 0);
  } catch (...) {
    return false;
  }
  for (int i = 255; i >= 0; --i) gCodePage.narrow[gCodePage.wide[i]] = uint16_t(i + 1);
  gCodePage.ready = true;
  return true;
}

// A Unicode string object of the characters of o (one- or four-byte); null with the failure in b.
Tcl_Obj* TextObject(PiBlock* b, Obj* o) {
  size_t n = size_t(o->nelm);
  std::vector<Tcl_UniChar> units;
  try {
    units.resize(n ? n : 1);
  } catch (...) {
    Fail(b, RC_LIMIT, RS_STORAGE);
    return nullptr;
  }
  if (n && o->type == XC && gCodePage.ready) {
    const uint8_t* data = o->data();
    for (size_t i = 0; i < n; ++i) units[i] = gCodePage.wide[data[i]];
  } else if (n) {
    uint8_t* data = o->data();
    int code = o->type == XC ? PI_C1TOC2 : PI_C4TOC2;
    if (Request(b, code, reinterpret_cast<intptr_t>(data), reinterpret_cast<intptr_t>(units.data()), intptr_t(n)))
      return nullptr;
  }
  return T.Tcl_NewUnicodeObj(units.data(), int(n));
}

int ArrayToTclObject(PiBlock* b, int32_t ri, Tcl_Obj** out, int depth = 0);

// The Tcl object of the array o: RC_OK and *out (no reference taken), or the failure code.
int ObjectToTcl(PiBlock* b, Obj* o, Tcl_Obj** out, int depth = 0) {
  if (o->rank > 1) return Fail(b, RC_RANK);
  if (depth > kMaxDepth) return Fail(b, RC_LIMIT, PI_REASON_NESTING);
  switch (o->type) {
    case XB:
      *out = NumberList(o, [](Obj* a, int64_t i) { return T.Tcl_NewIntObj((a->data()[i >> 3] >> (7 - (i & 7))) & 1); });
      return RC_OK;
    case XI:
      *out = NumberList(o, [](Obj* a, int64_t i) { return T.Tcl_NewIntObj(GetI32(a->data() + 4 * i)); });
      return RC_OK;
    case XF:
      *out = NumberList(o, [](Obj* a, int64_t i) {
        double d;
        memcpy(&d, a->data() + 8 * i, 8);
        return T.Tcl_NewDoubleObj(d);
      });
      return RC_OK;
    case XAPV:
      *out = NumberList(o, [](Obj* a, int64_t i) {
        int64_t v = int64_t(GetI32(a->data())) + i * int64_t(GetI32(a->data() + 4));
        return v == int32_t(v) ? T.Tcl_NewIntObj(int(v)) : T.Tcl_NewDoubleObj(double(v));
      });
      return RC_OK;
    case XC:
    case XCL: *out = TextObject(b, o); return *out ? int(RC_OK) : int(b->code);
    case XPTR: {
      Tcl_Obj* list = T.Tcl_NewListObj(0, nullptr);
      IncrRef(list);
      int64_t n = o->rank == 0 ? 1 : o->nelm;
      for (int64_t i = 0; i < n; ++i) {
        // Converting an item makes no request that allocates: o stays where it is.
        Tcl_Obj* item = nullptr;
        if (int rc = ArrayToTclObject(b, GetI32(o->data() + 4 * i), &item, depth + 1)) {
          DecrRef(list);
          return rc;
        }
        T.Tcl_ListObjAppendElement(nullptr, list, item);
      }
      --list->refCount;  // handed on without a reference, as a fresh object
      *out = list;
      return RC_OK;
    }
    default: return Fail(b, RC_DOMAIN);
  }
}

int ArrayToTclObject(PiBlock* b, int32_t ri, Tcl_Obj** out, int depth) {
  Obj* o = Address(b, ri);
  return o ? ObjectToTcl(b, o, out, depth) : int(b->code);
}

// ---- Tcl objects to arrays --------------------------------------------------------------------

int32_t NumberScalar(PiBlock* b, Tcl_WideInt v, Obj** where = nullptr) {
  Obj* z = nullptr;
  if (v >= INT32_MIN && v <= INT32_MAX) {
    int32_t ri = Alloc(b, 1, 0, XI, &z);
    if (ri) PutI32(z->data(), int32_t(v));
    if (where) *where = z;
    return ri;
  }
  // Beyond the interpreter's integers the value goes on as a real.
  double d = double(v);
  int32_t ri = Alloc(b, 1, 0, XF, &z);
  if (ri) memcpy(z->data(), &d, 8);
  if (where) *where = z;
  return ri;
}

int32_t TextArray(PiBlock* b, Tcl_Obj* obj, Obj** where) {
  // The length is the object's own: a NUL inside the text does not end it.
  Tcl_UniChar* u = T.Tcl_GetUnicode(obj);
  int n = u ? T.Tcl_GetCharLength(obj) : 0;
  Obj* z = nullptr;
  int32_t ri;
  if (gCodePage.ready) {
    bool narrow = true;
    for (int i = 0; i < n && narrow; ++i) narrow = gCodePage.narrow[u[i]] != 0;
    if (narrow) {
      ri = Alloc(b, n, 1, XC, &z);
      if (!ri) return 0;
      for (int i = 0; i < n; ++i) z->data()[i] = uint8_t(gCodePage.narrow[u[i]] - 1);
      if (where) *where = z;
      return ri;
    }
  } else {
    ri = Alloc(b, n, 1, XC, &z);
    if (!ri) return 0;
    if (n == 0 ||
        Request(b, PI_C2TOC1, reinterpret_cast<intptr_t>(u), reinterpret_cast<intptr_t>(z->data()), n) == RC_OK) {
      if (where) *where = Address(b, ri);
      return ri;
    }
    Free(b, ri);
  }
  ri = Alloc(b, n, 1, XCL, &z);
  if (!ri) return 0;
  for (int i = 0; i < n; ++i) PutI32(z->data() + 4 * i, int32_t(u[i]));
  if (where) *where = z;
  return ri;
}

// The array of a Tcl object: its ri, or 0 with the failure in b; where (when given) receives the
// object's address, good until the next request.
int32_t TclObjectToArray(TclBridgeState* st, PiBlock* b, Tcl_Obj* obj, Obj** where = nullptr, int depth = 0) {
  const Tcl_ObjType* t = obj->typePtr;
  if (t && (t == st->types[TY_INT] || t == st->types[TY_WIDEINT] || t == st->types[TY_BOOLEAN])) {
    Tcl_WideInt v;
    if (T.Tcl_GetWideIntFromObj(nullptr, obj, &v) == TCL_OK) return NumberScalar(b, v, where);
    int flag;
    if (t == st->types[TY_BOOLEAN] && T.Tcl_ExprBooleanObj(st->interp, obj, &flag) == TCL_OK)
      return NumberScalar(b, flag, where);
  } else if (t && t == st->types[TY_DOUBLE]) {
    double d;
    if (T.Tcl_GetDoubleFromObj(nullptr, obj, &d) == TCL_OK) {
      Obj* z = nullptr;
      int32_t ri = Alloc(b, 1, 0, XF, &z);
      if (ri) memcpy(z->data(), &d, 8);
      if (where) *where = z;
      return ri;
    }
  } else if (t && t == st->types[TY_LIST]) {
    int n = 0;
    if (T.Tcl_ListObjLength(nullptr, obj, &n) == TCL_OK && n > 0) {
      if (depth >= kMaxDepth) return Fail(b, RC_LIMIT, PI_REASON_NESTING), 0;
      int32_t list = Alloc(b, n, 1, XPTR);
      if (!list) return 0;
      for (int i = 0; i < n; ++i) {
        Tcl_Obj* e = nullptr;
        T.Tcl_ListObjIndex(nullptr, obj, i, &e);
        int32_t item = e ? TclObjectToArray(st, b, e, nullptr, depth + 1) : 0;
        Obj* z = item ? Address(b, list) : nullptr;
        if (!z) {
          // A list nested too deep keeps its own reason on the way out.
          bool tooDeep = b->code == RC_LIMIT && b->reason == PI_REASON_NESTING;
          Free(b, item);
          Free(b, list);  // the items stored so far go with it
          return Fail(b, RC_LIMIT, tooDeep ? int(PI_REASON_NESTING) : int(RS_FAILED)), 0;
        }
        PutI32(z->data() + 4 * i, item);
      }
      if (where) *where = Address(b, list);
      return list;
    }
    // An empty list reads as the empty text, as its string does.
  }
  return TextArray(b, obj, where);
}

// ---- interrupt polling ------------------------------------------------------------------------

// Serves the partner and asks for an attention: TCL_OK, or TCL_ERROR with the Tcl result set.
int PollInterpreter(TclBridgeState* st) {
  PiBlock* b = st->block;
  if (!b) return TCL_OK;
  if (Request(b, PI_DOAP1EVENTS)) return SetTclErrorFromEvent(st->interp, b->code, b->reason);
  Words w{1, 0, 0};
  if (Request(b, PI_GETSIGNALS, w)) return SetTclErrorFromEvent(st->interp, b->code, b->reason);
  if (w.w1 == 2) {
    st->interrupted = 1;
    return SetTclErrorFromEvent(st->interp, RC_INTERRUPT, 0);
  }
  return TCL_OK;
}

int InterruptedError(TclBridgeState* st) { return SetTclErrorFromEvent(st->interp, RC_INTERRUPT, 0); }

void InterruptTimerProc(ClientData cd) {
  auto* st = static_cast<TclBridgeState*>(cd);
  st->timer = nullptr;
  if (PollInterpreter(st) == TCL_OK) st->timer = T.Tcl_CreateTimerHandler(kPollMs, InterruptTimerProc, st);
}

bool CreateInterruptTimer(TclBridgeState* st) {
  st->interrupted = 0;
  if (!st->timer) st->timer = T.Tcl_CreateTimerHandler(kPollMs, InterruptTimerProc, st);
  return st->timer != nullptr;
}

void DeleteInterruptTimer(TclBridgeState* st) {
  if (st->timer) T.Tcl_DeleteTimerHandler(st->timer);
  st->timer = nullptr;
}

// ---- commands ---------------------------------------------------------------------------------

void AddLineInfo(Tcl_Interp* interp, const char* what) {
  char msg[64];
  snprintf(msg, sizeof msg, "\n    (\"%s\" body line %d)", what, T.Tcl_GetErrorLine ? T.Tcl_GetErrorLine(interp) : 0);
  T.Tcl_AddErrorInfo(interp, msg);
}

int ExitCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc > 2) {
    T.Tcl_WrongNumArgs(interp, 1, objv, "?returnCode?");
    return TCL_ERROR;
  }
  int value;
  if (objc == 2 && T.Tcl_GetIntFromObj(interp, objv[1], &value) != TCL_OK) return TCL_ERROR;
  return TCL_OK;
}

int WhileCmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* st = static_cast<TclBridgeState*>(cd);
  if (objc != 3) {
    T.Tcl_WrongNumArgs(interp, 1, objv, "test command");
    return TCL_ERROR;
  }
  if (st->interrupted) return InterruptedError(st);
  for (;;) {
    int go;
    int rc = T.Tcl_ExprBooleanObj(interp, objv[1], &go);
    if (rc != TCL_OK) return rc;
    if (!go) break;
    rc = T.Tcl_EvalObjEx(interp, objv[2], 0);
    if (rc == TCL_BREAK) break;
    if (rc == TCL_ERROR) AddLineInfo(interp, "while");
    if (rc != TCL_OK && rc != TCL_CONTINUE) return rc;
    if (st->interrupted) return InterruptedError(st);
    if (PollInterpreter(st) != TCL_OK) return TCL_ERROR;
  }
  T.Tcl_ResetResult(interp);
  return TCL_OK;
}

int ForCmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* st = static_cast<TclBridgeState*>(cd);
  if (objc != 5) {
    T.Tcl_WrongNumArgs(interp, 1, objv, "start test next command");
    return TCL_ERROR;
  }
  if (st->interrupted) return InterruptedError(st);
  int rc = T.Tcl_EvalObjEx(interp, objv[1], 0);
  if (rc != TCL_OK) {
    if (rc == TCL_ERROR) T.Tcl_AddErrorInfo(interp, "\n    (\"for\" initial command)");
    return rc;
  }
  for (;;) {
    int go;
    rc = T.Tcl_ExprBooleanObj(interp, objv[2], &go);
    if (rc != TCL_OK) return rc;
    if (!go) break;
    rc = T.Tcl_EvalObjEx(interp, objv[4], 0);
    if (rc == TCL_BREAK) break;
    if (rc == TCL_ERROR) AddLineInfo(interp, "for");
    if (rc != TCL_OK && rc != TCL_CONTINUE) return rc;
    if (st->interrupted) return InterruptedError(st);
    if (PollInterpreter(st) != TCL_OK) return TCL_ERROR;
    rc = T.Tcl_EvalObjEx(interp, objv[3], 0);
    if (rc == TCL_BREAK) break;
    if (rc != TCL_OK) {
      if (rc == TCL_ERROR) T.Tcl_AddErrorInfo(interp, "\n    (\"for\" loop-end command)");
      return rc;
    }
    if (st->interrupted) return InterruptedError(st);
    if (PollInterpreter(st) != TCL_OK) return TCL_ERROR;
  }
  T.Tcl_ResetResult(interp);
  return TCL_OK;
}

char* VwaitTrace(ClientData cd, Tcl_Interp*, const char*, const char*, int) {
  *static_cast<int*>(cd) = 1;
  return nullptr;
}

int VwaitCmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* st = static_cast<TclBridgeState*>(cd);
  if (objc != 2) {
    T.Tcl_WrongNumArgs(interp, 1, objv, "name");
    return TCL_ERROR;
  }
  if (st->interrupted) return InterruptedError(st);
  const char* name = T.Tcl_GetString(objv[1]);
  int done = 0;
  if ((T.Tcl_TraceVar)(interp, name, kTraceFlags, VwaitTrace, &done) != TCL_OK) return TCL_ERROR;
  int rc = TCL_OK;
  bool forever = false;
  while (!done) {
    if (T.Tcl_DoOneEvent(kWaitAllEvents) == 0) {
      forever = true;
      break;
    }
    if (st->interrupted) {
      rc = InterruptedError(st);
      break;
    }
    if ((rc = PollInterpreter(st)) != TCL_OK) break;
  }
  (T.Tcl_UntraceVar)(interp, name, kTraceFlags, VwaitTrace, &done);
  if (forever) {
    T.Tcl_ResetResult(interp);
    T.Tcl_AppendResult(interp, "can't wait for variable \"", name, "\":  would wait forever", nullptr);
    return TCL_ERROR;
  }
  if (rc == TCL_OK) T.Tcl_ResetResult(interp);
  return rc;
}

int TkInitCmd(ClientData cd, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
  auto* st = static_cast<TclBridgeState*>(cd);
  if (st->tkInit) return TCL_OK;
  if (!st->tkLoaded) {
    if (!st->block || !LoadTk(st->block)) {
      T.Tcl_SetResult(interp, const_cast<char*>("Unable to load TK"), TCL_STATIC);
      return TCL_ERROR;
    }
    st->tkLoaded = 1;
  }
  int rc = T.Tk_Init(interp);
  if (rc == TCL_OK) {
    st->tkInit = 1;
  } else {
    UnloadTk();
    st->tkLoaded = 0;
  }
  return rc;
}

// A message object as text: a matrix's rows are joined by line ends.
Tcl_Obj* MessageObject(PiBlock* b, int32_t ri) {
  Obj* o = Address(b, ri);
  if (!o || !IsChar(o->type)) return nullptr;
  if (o->rank <= 1) {
    Tcl_Obj* t = nullptr;
    return ArrayToTclObject(b, ri, &t) == RC_OK ? t : nullptr;
  }
  if (o->rank != 2) return nullptr;
  int32_t rows = o->dims()[0], cols = o->dims()[1];
  size_t width = o->type == XC ? 1 : 4;
  std::vector<Tcl_UniChar> units(size_t(cols) + 1);
  Tcl_Obj* text = T.Tcl_NewObj();
  for (int32_t r = 0; r < rows; ++r) {
    if (cols) {
      uint8_t* row = o->data() + size_t(r) * size_t(cols) * width;
      Request(b, width == 1 ? PI_C1TOC2 : PI_C4TOC2, reinterpret_cast<intptr_t>(row),
              reinterpret_cast<intptr_t>(units.data()), cols);
    }
    int n = cols;
    while (n > 0 && units[size_t(n) - 1] == ' ') --n;
    if (r) {
      Tcl_UniChar nl = '\n';
      T.Tcl_AppendUnicodeToObj(text, &nl, 1);
    }
    T.Tcl_AppendUnicodeToObj(text, units.data(), n);
  }
  return text;
}

int AplEvalCmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* st = static_cast<TclBridgeState*>(cd);
  if (objc < 2 || objc > 4) {
    T.Tcl_WrongNumArgs(interp, 1, objv, "?expression? or ?monadic rarg? or ?larg dyadic rarg?");
    return TCL_ERROR;
  }
  PiBlock* b = st->block;
  if (!b) return SetTclErrorFromEvent(interp, RC_SYSTEM, 0);
  Held held(b);
  int32_t ris[3] = {0, 0, 0};
  for (int i = 1; i < objc; ++i) {
    ris[i - 1] = held.add(TclObjectToArray(st, b, objv[i]));
    if (!ris[i - 1]) return SetTclErrorFromEvent(interp, b->code, b->reason);
  }
  Words w;
  if (objc == 2) w = {ris[0], 0, 0};
  else if (objc == 3) w = {ris[0], ris[1], 0};
  else w = {ris[1], ris[2], ris[0]};
  int rc = Request(b, PI_EXECUTE, w);
  if (rc == RC_OK) {
    if (!w.w1) {
      T.Tcl_ResetResult(interp);
      return TCL_OK;
    }
    held.add(int32_t(w.w1));
    Tcl_Obj* result = nullptr;
    if (ArrayToTclObject(b, int32_t(w.w1), &result)) return SetTclErrorFromEvent(interp, b->code, b->reason);
    T.Tcl_SetObjResult(interp, result);
    return TCL_OK;
  }
  if (rc == RC_MESSAGE) {
    int32_t msg = held.add(int32_t(w.w1));
    Tcl_Obj* text = msg ? MessageObject(b, msg) : nullptr;
    T.Tcl_SetObjResult(interp, text ? text : T.Tcl_NewObj());
    return TCL_ERROR;
  }
  return SetTclErrorFromEvent(interp, rc, b->reason);
}

Tcl_ObjCmdProc* const kCmdProcs[CMD_COUNT] = {TkInitCmd, AplEvalCmd, ExitCmd, ForCmd, VwaitCmd, WhileCmd};

// ---- association and expunge ------------------------------------------------------------------

void ReleaseState(TclBridgeState* st) {
  if (st->interp) {
    DeleteInterruptTimer(st);
    for (int i = 0; i < CMD_COUNT; ++i)
      if (st->cmds[i]) T.Tcl_DeleteCommand(st->interp, kCmdNames[i]);
    T.Tcl_DeleteInterp(st->interp);
  }
  if (st->tkLoaded) UnloadTk();
  T.Tcl_Free(reinterpret_cast<char*>(st));
}

// Tcl is not finalised at the last expunge: the library stays resident, and Tk, once started in
// the process, cannot be started again in a finalised Tcl.
void DeleteTclCommands(PiBlock* b) {
  auto* st = reinterpret_cast<TclBridgeState*>(b->instance);
  b->instance = 0;
  if (st) {
    ReleaseState(st);
    UnloadTcl();
  }
  Fail(b, RC_OK);
}

int FailAssociation(PiBlock* b, TclBridgeState* st, const char* what) {
  if (what) fprintf(stderr, "%s  %s\n", what, st && st->interp ? T.Tcl_GetStringResult(st->interp) : "");
  if (st) ReleaseState(st);
  UnloadTcl();
  return Fail(b, RC_SYSTEM);
}

void CreateTclInterpreter(PiBlock* b) {
  b->instance = 0;
  if (!LoadTcl(b)) {
    Fail(b, RC_SYSTEM);
    return;
  }
  Words args;
  if (Request(b, PI_ARGUMENTS, args)) {
    UnloadTcl();
    Fail(b, RC_SYSTEM);
    return;
  }
  if (!LearnCodePage(b)) {
    UnloadTcl();
    Fail(b, RC_SYSTEM);
    return;
  }
  int argc = int(args.w1);
  char** argv = reinterpret_cast<char**>(args.w2);
  T.Tcl_FindExecutable(argc > 0 && argv ? argv[0] : nullptr);
  auto* st = reinterpret_cast<TclBridgeState*>(T.Tcl_Alloc(sizeof(TclBridgeState)));
  if (!st) {
    UnloadTcl();
    Fail(b, RC_LIMIT, RS_STORAGE);
    return;
  }
  memset(static_cast<void*>(st), 0, sizeof *st);
  st->interp = T.Tcl_CreateInterp();
  if (!st->interp) {
    fprintf(stderr, "Tcl_CreateInterp failed.\n");
    FailAssociation(b, st, nullptr);
    return;
  }
  if (T.Tcl_Init(st->interp) != TCL_OK) {
    FailAssociation(b, st, "Tcl_Init failed.");
    return;
  }
  for (int i = 0; i < TY_COUNT; ++i) st->types[i] = T.Tcl_GetObjType(kTypeNames[i]);
  for (int i = 0; i < CMD_COUNT; ++i) {
    st->cmds[i] = T.Tcl_CreateObjCommand(st->interp, kCmdNames[i], kCmdProcs[i], st, nullptr);
    if (!st->cmds[i]) {
      FailAssociation(b, st, "Tcl_CreateObjCommand failed.");
      return;
    }
  }
  Tcl_Obj* list = T.Tcl_NewListObj(0, nullptr);
  for (int i = 0; i < argc && argv; ++i)
    T.Tcl_ListObjAppendElement(nullptr, list, T.Tcl_NewStringObj(argv[i] ? argv[i] : "", -1));
  if (!T.Tcl_SetVar2Ex(st->interp, "argc", nullptr, T.Tcl_NewIntObj(argc), kGlobalLeaveErr) ||
      !T.Tcl_SetVar2Ex(st->interp, "argv", nullptr, list, kGlobalLeaveErr)) {
    FailAssociation(b, st, "Tcl_SetVar2Ex failed.");
    return;
  }
  b->instance = reinterpret_cast<uintptr_t>(st);
  Fail(b, RC_OK);
}

// ---- the call ---------------------------------------------------------------------------------

// One evaluation with the interrupt timer running and the state pointing at the block.
template <typename Eval>
int Evaluate(TclBridgeState* st, PiBlock* b, Eval eval) {
  PiBlock* outer = st->block;
  int outerInterrupted = st->interrupted;
  st->block = b;
  if (!CreateInterruptTimer(st)) {
    st->block = outer;
    return -1;
  }
  int rc = eval();
  if (!outer) DeleteInterruptTimer(st);
  st->block = outer;
  // An inner call (through apleval) keeps an interrupt it saw for the outer loop.
  if (outer) st->interrupted = st->interrupted || outerInterrupted;
  return rc;
}

int EvalObject(TclBridgeState* st, PiBlock* b, Tcl_Obj* script) {
  IncrRef(script);
  int rc = Evaluate(st, b, [&] { return T.Tcl_EvalObjEx(st->interp, script, kEvalDirect); });
  DecrRef(script);
  return rc;
}

// The words of one command (the items of a nested item) evaluated as one command.
int EvalWords(TclBridgeState* st, PiBlock* b, int32_t ri, int* rc) {
  Obj* o = Address(b, ri);
  if (!o) return b->code;
  int64_t n = o->rank == 0 ? 1 : o->nelm;
  std::vector<Tcl_Obj*> words;
  try {
    words.reserve(size_t(n));
  } catch (...) {
    return Fail(b, RC_LIMIT, RS_STORAGE);
  }
  int code = RC_OK;
  for (int64_t i = 0; i < n && code == RC_OK; ++i) {
    Tcl_Obj* w = nullptr;
    code = ArrayToTclObject(b, GetI32(o->data() + 4 * i), &w);
    if (code == RC_OK) {
      IncrRef(w);
      words.push_back(w);
    }
  }
  if (code == RC_OK) {
    *rc = Evaluate(st, b, [&] { return T.Tcl_EvalObjv(st->interp, int(words.size()), words.data(), kEvalDirect); });
    if (*rc < 0) code = Fail(b, RC_SYSTEM, RS_FAILED);
  }
  for (Tcl_Obj* w : words) DecrRef(w);
  return code;
}

// The script of items that are all character vectors: each followed by a line end.
int LinesToTclScript(PiBlock* b, Obj* r, Tcl_Obj** out) {
  Tcl_Obj* script = T.Tcl_NewObj();
  if (!script) {
    fprintf(stderr, "Tcl_NewObj failed.  \n");
    return Fail(b, RC_SYSTEM);
  }
  IncrRef(script);
  const Tcl_UniChar nl = '\n';
  for (int64_t i = 0; i < r->nelm; ++i) {
    Tcl_Obj* line = nullptr;
    if (int code = ArrayToTclObject(b, GetI32(r->data() + 4 * i), &line)) {
      DecrRef(script);
      return code;
    }
    IncrRef(line);
    T.Tcl_AppendUnicodeToObj(script, T.Tcl_GetUnicode(line), T.Tcl_GetCharLength(line));
    T.Tcl_AppendUnicodeToObj(script, &nl, 1);
    DecrRef(line);
  }
  --script->refCount;
  *out = script;
  return RC_OK;
}

// Checks the items of a nested right argument up to the first nested one; sets *allText.
int CheckItems(PiBlock* b, int32_t right, bool* allText) {
  *allText = true;
  Obj* r = Address(b, right);
  if (!r) return b->code;
  for (int64_t i = 0; i < r->nelm; ++i) {
    Obj* item = Address(b, GetI32(r->data() + 4 * i));
    if (!item) return b->code;
    if (item->type == XPTR) {
      *allText = false;
      return item->rank > 1 ? Fail(b, RC_RANK) : RC_OK;
    }
    if (item->nelm == 0) return Fail(b, RC_LENGTH);
    if (IsNumeric(item->type)) return Fail(b, RC_DOMAIN);
    if (IsChar(item->type) && item->rank > 1) return Fail(b, RC_RANK);
    if (!IsChar(item->type)) *allText = false;
  }
  return RC_OK;
}

// The left argument's mode 0, 1 or 2; -1 with the failure in b.
int ResultMode(PiBlock* b) {
  if (!b->left_ri) return 0;
  Obj* l = static_cast<Obj*>(b->left_address);
  if (l->rank > 1) return Fail(b, RC_RANK), -1;
  if (l->nelm != 1) return Fail(b, RC_LENGTH), -1;
  int64_t v;
  if (l->type == XB) {
    v = (l->data()[0] >> 7) & 1;
  } else if (l->type == XI) {
    v = GetI32(l->data());
  } else {
    Obj* c;
    int32_t copy = Convert(b, b->left_ri, XI, &c);
    if (!copy) return -1;
    v = GetI32(c->data());
    Free(b, copy);
  }
  if (v < 0 || v > 2) return Fail(b, RC_DOMAIN), -1;
  return int(v);
}

void RunTcl(PiBlock* b) {
  b->reason = 0;
  b->result_ri = 0;
  b->result_address = nullptr;
  auto* st = reinterpret_cast<TclBridgeState*>(b->instance);
  if (!st) {
    Fail(b, RC_SYSTEM);
    return;
  }
  int mode = ResultMode(b);
  if (mode < 0) return;
  if (!b->right_ri) {
    Fail(b, RC_VALENCE);
    return;
  }
  Obj* r = static_cast<Obj*>(b->right_address);
  if (r->nelm == 0) {
    Fail(b, RC_LENGTH);
    return;
  }
  if (IsNumeric(r->type)) {
    Fail(b, RC_DOMAIN);
    return;
  }
  if (r->rank > 1) {
    Fail(b, RC_RANK);
    return;
  }
  int tclrc = TCL_OK;
  if (IsChar(r->type) || r->type == XPTR) {
    Tcl_Obj* script = nullptr;
    bool allText = IsChar(r->type);
    if (r->type == XPTR) {
      if (CheckItems(b, b->right_ri, &allText)) return;
      if (allText && LinesToTclScript(b, Address(b, b->right_ri), &script)) return;
    } else if (ObjectToTcl(b, r, &script)) {
      return;
    }
    if (script) {
      tclrc = EvalObject(st, b, script);
    } else {
      // Item by item: the storage may move during each evaluation (apleval), so the argument is
      // found again by its ri every time.
      for (int64_t i = 0;; ++i) {
        Obj* rr = Address(b, b->right_ri);
        if (!rr) return;
        if (i >= rr->nelm) break;
        int32_t item = GetI32(rr->data() + 4 * i);
        Obj* io = Address(b, item);
        if (!io) return;
        if (IsChar(io->type)) {
          Tcl_Obj* s = nullptr;
          if (ArrayToTclObject(b, item, &s)) return;
          tclrc = EvalObject(st, b, s);
        } else if (io->type == XPTR) {
          if (EvalWords(st, b, item, &tclrc)) return;
        }
        if (tclrc < 0) break;
      }
    }
  } else {
    Fail(b, RC_DOMAIN);
    return;
  }
  if (tclrc < 0) {
    Fail(b, RC_SYSTEM, RS_FAILED);
    return;
  }
  Tcl_Interp* interp = st->interp;
  if (mode < 2 && tclrc != TCL_OK) {
    fprintf(stderr, "TCL failed.  Return code: %li Reason: %s\n", long(tclrc), T.Tcl_GetStringResult(interp));
    // An attention that ended the script is the interpreter's own interrupt.
    if (st->interrupted) Fail(b, RC_INTERRUPT);
    else Fail(b, RC_LIMIT, RS_FAILED);
    return;
  }
  if (mode == 0) {
    Fail(b, RC_OK);
    return;
  }
  Tcl_Obj* result = T.Tcl_GetObjResult(interp);
  IncrRef(result);
  Obj* where = nullptr;
  int32_t value = TclObjectToArray(st, b, result, &where);
  DecrRef(result);
  if (!value) return;
  int32_t answer = value;
  if (mode == 2) {
    Held held(b);
    held.add(value);
    int32_t code = held.add(NumberScalar(b, tclrc));
    if (!code) return;
    answer = Alloc(b, 2, 1, XPTR, &where);
    if (!answer) return;
    PutI32(where->data(), held.keep(code));
    PutI32(where->data() + 4, held.keep(value));
  }
  b->result_ri = answer;
  b->result_address = where ? where : Address(b, answer);
  Fail(b, RC_OK);
}

}  // namespace
}  // namespace tcllink

using namespace tcllink;

TCLLINK_EXPORT int TCL(PiBlock* b) {
  switch (b->code) {
    case 1: CreateTclInterpreter(b); break;
    case 0: RunTcl(b); break;
    case -1: DeleteTclCommands(b); break;
    default: Fail(b, RC_SYSTEM); break;
  }
  return 0;
}
