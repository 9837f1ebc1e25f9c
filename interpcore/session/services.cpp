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

void IBeam(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }

}  // namespace kalo
