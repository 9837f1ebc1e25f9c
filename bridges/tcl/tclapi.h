// The Tcl and Tk libraries as tcllink sees them: loaded by name at run time and reached only
// through the entry table below, so that tcllink links against neither. Once a library is
// loaded it stays resident for the life of the process (Tcl keeps threads and exit handlers that
// an unload would cut from under it); the use counts only decide when a fresh load is needed.
#pragma once
#include <tcl.h>

#include <kalo/kalopi.h>

namespace tcllink {

// Every Tcl entry point tcllink calls; each one missing fails the load.
// The formatter finds no stable layout for a list of this length: it keeps its lines.
// clang-format off
#define TCLLINK_ENTRIES(X)                                                                           \
  X(Tcl_GetVersion) X(TclFreeObj) X(Tcl_Alloc) X(Tcl_AddErrorInfo) X(Tcl_AppendAllObjTypes)           \
  X(Tcl_AppendResult) X(Tcl_AppendUnicodeToObj) X(Tcl_CreateInterp) X(Tcl_CreateTimerHandler)         \
  X(Tcl_CreateObjCommand) X(Tcl_DeleteCommand) X(Tcl_DeleteInterp) X(Tcl_DeleteTimerHandler)          \
  X(Tcl_DoOneEvent) X(Tcl_Eval) X(Tcl_EvalObjEx) X(Tcl_EvalObjv) X(Tcl_ExprBooleanObj)                \
  X(Tcl_ExprDouble) X(Tcl_Finalize) X(Tcl_FindExecutable) X(Tcl_Free) X(Tcl_GetObjResult)             \
  X(Tcl_GetObjType) X(Tcl_GetString) X(Tcl_GetStringFromObj) X(Tcl_GetIntFromObj)                    \
  X(Tcl_GetWideIntFromObj) X(Tcl_GetDoubleFromObj) X(Tcl_GetStringResult) X(Tcl_GetUnicode)           \
  X(Tcl_GetCharLength)                                                                               \
  X(Tcl_Init) X(Tcl_ListObjAppendElement) X(Tcl_ListObjIndex) X(Tcl_ListObjLength)                    \
  X(Tcl_NewDoubleObj) X(Tcl_NewIntObj) X(Tcl_NewListObj) X(Tcl_NewObj) X(Tcl_NewStringObj)            \
  X(Tcl_NewUnicodeObj) X(Tcl_Realloc) X(Tcl_ResetResult) X(Tcl_SetObjResult) X(Tcl_SetResult)         \
  X(Tcl_SetVar2Ex) X(Tcl_TraceVar) X(Tcl_UniCharLen) X(Tcl_UntraceVar) X(Tcl_WrongNumArgs)
// clang-format on

struct TclApi {
#define TCLLINK_MEMBER(name) decltype(&::name) name = nullptr;
  TCLLINK_ENTRIES(TCLLINK_MEMBER)
#undef TCLLINK_MEMBER
  // Line numbers for error traces: present from Tcl 8.5 on, used when there.
  int (*Tcl_GetErrorLine)(Tcl_Interp*) = nullptr;
  int (*Tk_Init)(Tcl_Interp*) = nullptr;
};

// The process-wide table (valid while a load is in use).
extern TclApi T;

// Takes one use of Tcl, loading it at the first; false (with the reason on standard error) when
// the library cannot be loaded, is not Tcl 8.1 to 8.x, or lacks an entry. The block is the one
// of the association, for the option "tcl".
bool LoadTcl(PiBlock* b);
void UnloadTcl();
// The same for Tk (option "tk", the single entry Tk_Init).
bool LoadTk(PiBlock* b);
void UnloadTk();

inline void IncrRef(Tcl_Obj* o) { ++o->refCount; }
inline void DecrRef(Tcl_Obj* o) {
  if (o->refCount-- <= 1) T.TclFreeObj(o);
}

}  // namespace tcllink
