// The call level library of processor 127: its functions by ordinal, in the order of the
// processor's interface table (cli.h). Entries that the library does not offer are null.
#pragma once

extern "C" void* const* VarexCliTable(void);
