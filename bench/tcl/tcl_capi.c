/* The reference side of the Tcl bridge benchmark: the same scripts evaluated through Tcl's own C
 * API, each from a fresh string object as the bridge makes one from the APL text, the integer
 * result read back. */
#include <tcl.h>

#include "tcl_capi.h"

static Tcl_Interp* interp;

int CapiStart(void) {
  Tcl_FindExecutable("bench_tcl");
  interp = Tcl_CreateInterp();
  return interp && Tcl_Init(interp) == TCL_OK;
}

long long CapiRun(const char* const* scripts, int nscripts, int calls) {
  long long sum = 0;
  for (int i = 0; i < calls; ++i) {
    Tcl_Obj* s = Tcl_NewStringObj(scripts[i % nscripts], -1);
    Tcl_IncrRefCount(s);
    if (Tcl_EvalObjEx(interp, s, TCL_EVAL_DIRECT) == TCL_OK) {
      Tcl_WideInt v = 0;
      Tcl_GetWideIntFromObj(NULL, Tcl_GetObjResult(interp), &v);
      sum += v;
    }
    Tcl_DecrRefCount(s);
  }
  return sum;
}

void CapiStop(void) { Tcl_DeleteInterp(interp); }
