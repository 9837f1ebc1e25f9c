// Least bodies of the neighbouring services (see services.h).
#include "services.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../base/aplsignal.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../heap/descriptor.h"
#include "../heap/heap.h"
#include "../heap/layout.h"
#include "../heap/refs.h"
#include "../names/symtab.h"

namespace kalo {

// ---- Workspace files, libraries and the command processor

int LoadWorkspace(PMR*, int, int, const char*) { return 22; }

int LoadInitialWorkspace(PMR*, const char*) { return 22; }

void ShowClearWs(PMR* pm) { PutMessageLine(pm, 9, MSG_CLEAR_WS); }

void ResetState(PMR* pm, int) {
  pm->trace = 0;
  pm->sess.curline = nullptr;
  pm->sess.curlinelen = -1;
  pm->heap.stacktop = 0;
  pm->err.ctxknown = 0;
  if (!pm->heap.AM) return;
  BuildClearHeap(pm);
  InitSystemVariables(pm);
  *W32(pm->heap.AST, 16) = 1036;
}

void SaveContinueWorkspace(PMR*, int) {}

int Checkws(PMR*) { return 0; }

int ErrnoMessageCode(int err) {
  switch (err) {
    case ENOENT: return 22;
    case EACCES: return 15;
    case ENOSPC: return 26;
    default: return 29;
  }
}

int LibraryPath(PMR*, int, const char*, int, char*, void*) { return 14; }

void FormatTimestamp(PMR* pm, char* text, int withsaved, time_t when, double tz) {
  if (withsaved && pm->texts.msgs[36]) strncat(text, reinterpret_cast<const char*>(pm->texts.msgs[36] + 1), pm->texts.msgs[36][0]);
  time_t t = when + time_t(tz * 3600);
  struct tm g;
  gmtime_r(&t, &g);
  char buf[64];
  if (tz == 0)
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d.%02d.%02d (GMT)", g.tm_year + 1900, g.tm_mon + 1,
             g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec);
  else {
    int dec = (tz * 100 == int(tz) * 100) ? 0 : (tz * 10 == double(int(tz * 10))) ? 1 : 2;
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d.%02d.%02d (GMT%+1.*f)", g.tm_year + 1900,
             g.tm_mon + 1, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec, dec, tz);
  }
  strcat(text, buf);
}

int CloseWorkspaceFile(void* file) {
  if (!file) return 0;
  if (fclose(static_cast<FILE*>(file)) != 0 && errno != EBADF) return ErrnoMessageCode(errno);
  return 0;
}


// ---- Function definition and canonical form


// ---- Name classes, name lists and attributes

void QuadNC(PMR* pm, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }

void QuadNL(PMR* pm, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }

void QuadAT(PMR* pm, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }


// ---- Program interface and the processor-1 service

uint8_t AP01Serv(PMR*, void*, int) { return 0; }

uint8_t AP01Dispatch(PMR*, void*, int) { return 255; }

int PiRequest(PMR*, PiBlock*) { return 2; }

void PiExecute(PMR*, PiBlock*) {}


// ---- Shared variables

void QuadSV(PMR* pm, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }

int32_t SvReference(PMR*, int32_t, int) { return 0; }

void SvAssign(PMR* pm) { SignalError(pm, MSG_SYSTEM_LIMIT, 5); }

int SvIndexedAccess(PMR* pm, int32_t) { SignalError(pm, MSG_SYSTEM_LIMIT, 5); }


// ---- Transfer form and copying

int CopyWorkspaceObjects(PMR*, const char*) { return 22; }

void QuadTF(PMR* pm, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }

void TfFlushRecord(PMR*) {}

void TfErrorReset(PMR*, int32_t) {}


// ---- Name association, namespaces, ⌶, ⎕PK and ⎕DL

void QuadDL(PMR* pm, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }

void QuadPK(PMR* pm, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }

void QuadNA(PMR* pm, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }

void IBeam(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }

int ReleaseProcessor(PMR*, uint8_t*, int) { return 0; }

int32_t GetAssociatedVariable(PMR*, int32_t, int) { return 0; }

int32_t AssociatedArrayOperation(PMR*, int32_t, int, int32_t, int32_t) { return 0; }

void CallAssociatedFunction(PMR* pm) { SignalError(pm, MSG_VALENCE, 8); }

int ReassociateName(PMR*, int32_t) { return 1; }

void NamespaceCloseAll(PMR*) {}

void NamespaceReleaseSymbols(PMR*, uint8_t*) {}

void NamespaceReleaseChains(PMR*, uint8_t*) {}

uint8_t* FindName(uint8_t* table, const uint8_t* name, int len) {
  if (len <= 0 || name[0] == 0x90) return nullptr;
  if (len > 255) len = 255;
  int32_t off = *W32(table, 112 + 4 * SymbolChain(name[0]));
  while (off) {
    uint8_t* e = table + off;
    if (e[17] == len && memcmp(e + 18, name, size_t(len)) == 0) return e;
    off = *W32(e, 4);
  }
  return nullptr;
}

void TraceNamespaceSwitch(PMR*, const char*, int32_t, int) {}

int32_t SymbolEntry(PMR* pm, int32_t offset) {
  uint8_t* e = pm->heap.AST + offset;
  int32_t v = *W32(e, 0);
  uint8_t cls = e[16];
  if (cls > 70) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  if ((cls == 0 || cls == 6 || cls == 2 || cls == 4) && offset != 476) {
    if (cls == 2 || cls == 4) e[16] = 0;
    *W32(e, 0) = 0;
    if (v > 0 && !((e[8] & 0x40) && !(e[8] & 0x80))) RiDrop(pm, v);
  }
  return v;
}

}  // namespace kalo
