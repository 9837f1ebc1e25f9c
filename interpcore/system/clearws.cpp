// The clear workspace and what replaces or keeps the active one: ResetState builds the clear
// workspace (reference table, symbol table with the system variables, empty stack), the CONTINUE
// and DUMPERR saves keep the session's name unless the file was written, and )SYMBOLS shows and
// sizes the symbol table.
#include <cstdio>
#include <cstring>
#include <string>

#include "../analyser/defcall.h"
#include "../analyser/sisvc.h"
#include "../base/aplsignal.h"
#include "../base/sessioncalls.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/sessionstate.h"
#include "../base/errorstate.h"
#include "../heap/heap.h"
#include "../heap/layout.h"
#include "../names/names.h"
#include "../names/symtab.h"
#include "commands.h"
#include "sysserv.h"

namespace kalo {

void ShowClearWs(PMR* pm) { PutMessageLine(pm, OC_COMMAND, MSG_CLEAR_WS); }

static void resetState(PMR* pm, int flag) {
  // The traces go with the workspace; the check options stay until )CHECK WS OFF.
  pm->trace &= ~TR_TRACES;
  pm->sess->wsid[0] = 0;
  pm->sess->wslib = 0;
  pm->sess->wsidchanged = 1;
  pm->sess->curline = nullptr;
  pm->sess->curlinelen = -1;
  // Every reference the instance holds names an object of the heap that is given up.
  pm->heap.stacktop = 0;
  pm->err->ctxknown = 0;
  ForgetHeapReferences(pm);
  if (!pm->heap.AM) return;
  if (flag == 1 && CompleteDeferredLoad(pm)) return;
  BuildClearHeap(pm);
  InitSystemVariables(pm);
  TableEnd(pm->heap.AST) = kFirstNameEntry;
  // The system variables' values are owned: no error may take them for its temporaries.
  pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
  SetWorkspaceSize(pm, -1);
  if (flag == 1) ShowClearWs(pm);
}

void SaveContinueWorkspace(PMR* pm, int fatal) {
  const char* name = fatal ? "DUMPERR" : "CONTINUE";
  // The save compares the name with the active one, so the workspace takes it first; a save
  // that fails gives the old name back.
  std::string oldName = pm->sess->wsid;
  int16_t oldLib = pm->sess->wslib;
  snprintf(pm->sess->wsid, sizeof pm->sess->wsid, "%s", name);
  pm->sess->wslib = 0;
  int rc;
  try {
    int damaged = Checkws(pm);
    rc = SaveWorkspace(pm, -1, 1, name, damaged);
  } catch (...) {
    snprintf(pm->sess->wsid, sizeof pm->sess->wsid, "%s", oldName.c_str());
    pm->sess->wslib = oldLib;
    throw;
  }
  if (rc == 0) return;
  snprintf(pm->sess->wsid, sizeof pm->sess->wsid, "%s", oldName.c_str());
  pm->sess->wslib = oldLib;
  if (!fatal) SignalError(pm, rc, 0);
}

void SymbolsCommand(PMR* pm, CommandRest& r) {
  ExpectEnd(pm, r);
  if (r.n >= 0) {
    // n is at most 2,147,483,647: rounded up it still fits 32 bits unsigned.
    uint32_t want = uint32_t((uint64_t(r.n) + 15) & ~uint64_t(15));
    if (want < uint32_t(TableEnd(pm->heap.AST))) SignalError(pm, MSG_INCORRECT_COMMAND, 0);
    if (want != Blk(pm->heap.AST)->size) ResizeSymbolTable(pm, want);
  }
  uint8_t* t = pm->heap.AST;
  char buf[64];
  int n = snprintf(buf, sizeof buf, "%u %u %u\r", Blk(t)->size, uint32_t(TableEnd(t)), uint32_t(Blk(t)->nelm));
  HostWrite(pm, OC_COMMAND, reinterpret_cast<const uint8_t*>(buf), size_t(n));
}

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  ResetState.fn = resetState;
  return true;
}();

}  // namespace kalo
