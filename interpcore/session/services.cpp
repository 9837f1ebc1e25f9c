// Least bodies of the neighbouring services (see services.h).
#include "services.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../base/aplsignal.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../heap/descriptor.h"
#include "../heap/layout.h"
#include "../heap/refs.h"
#include "../names/symtab.h"
#include "../system/commands.h"

namespace kalo {

// ---- Workspace files and libraries

// ---- Clear workspace and consistency check

// ---- Function definition and canonical form


// ---- Name classes, name lists and attributes

// ---- Program interface and the processor-1 service



// ---- Shared variables


// ---- Transfer form and copying

int CopyCommand(PMR*, int, int, char**) { return MSG_INCORRECT_COMMAND; }

int PCopyCommand(PMR*, int, int, char**) { return MSG_INCORRECT_COMMAND; }

int TransferCommand(PMR*, int, FileNameRecord*, CommandRest&) { return MSG_INCORRECT_COMMAND; }

int CopyWorkspaceObjects(PMR*, const char*) { return 22; }

void QuadTF(PMR* pm, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }

void TfFlushRecord(PMR*) {}

void TfErrorReset(PMR*, int32_t) {}

// ---- External editor

void EditorCommand(PMR* pm, CommandRest&) { SignalError(pm, MSG_INCORRECT_COMMAND, 0); }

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
