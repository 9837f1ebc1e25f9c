// Namespaces and shared variables as the names layer and the layers above meet them: both live in
// symbol-table entries (a namespace's table, a shared name's token). The bodies are in the system
// layer (system/namespace.cpp, copy.cpp, checkws.cpp, svfns.cpp), which fill these slots as the
// library loads (base/upcall.h).
#pragma once
#include <cstdint>
#include <vector>

#include "../base/fwd.h"
#include "../base/upcall.h"

namespace kalo {

// Namespaces and symbol tables
extern Upcall<void(PMR* pm)> NamespaceCloseAll;
uint8_t* FindName(uint8_t* table, const uint8_t* name, int len);
extern Upcall<void(PMR* pm, const char* text, int32_t table, int direction)> TraceNamespaceSwitch;
int32_t SymbolEntry(PMR* pm, int32_t offset);
// The object ri of the image of namespace table `table`, with everything it references, brought
// into the workspace: symbol-table offsets stay those of the table (a copy of the image's own) and
// a function names the table as its own. Its index (one reference), or 0 when it cannot be.
extern Upcall<int32_t(PMR* pm, int32_t table, int32_t ri)> CopyNamespaceObject;

// Shared variables
// Reference of the shared variable of a token (mode 1), or a look that leaves the exchange open
// (mode 0); token 0 is ⎕SVE. A new ri, or -1 when the variable has no value.
extern Upcall<int32_t(PMR* pm, int32_t token, int mode)> SvReference;
// Specification of the shared variable of a token (0: ⎕SVE) with a value; waits as access asks.
extern Upcall<void(PMR* pm, int32_t token, int32_t value)> SvAssign;
// Retracts the variable of a shared name that goes out of use (a local at its function's end).
extern Upcall<void(PMR* pm, int32_t token)> SvRetractName;
// A[I;…]←V where A is a shared name at `entry` of `table`: the whole new value, made from the
// value `a` just referenced (the caller holds it), is specified to the partner. The index
// positions as bracket indexing takes them (IndexList).
extern Upcall<void(PMR* pm, int32_t entry, int32_t table, int32_t a, const std::vector<int32_t>& idx, int32_t v)>
    SvIndexedAccess;

}  // namespace kalo
