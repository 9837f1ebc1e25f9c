/* The reference side of the Tcl bridge benchmark (plain C over Tcl's C API). */
#ifndef KALO_BENCH_TCL_CAPI_H
#define KALO_BENCH_TCL_CAPI_H
#ifdef __cplusplus
extern "C" {
#endif
int CapiStart(void);
/* Evaluates calls scripts in turn; the sum of their integer results. */
long long CapiRun(const char* const* scripts, int nscripts, int calls);
void CapiStop(void);
#ifdef __cplusplus
}
#endif
#endif
