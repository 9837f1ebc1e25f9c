// The call level library of processor 127: a shim that hands out unixODBC's functions in an
// ordinal-indexed table. The two list functions are not part of it (null entries).
#include "cli.h"
#include "varexcli.h"

namespace {

void* const* build() {
  static void* table[sqlp::ORD_COUNT] = {};
#define SQLP_FILL(fn, args) table[sqlp::ORD_##fn] = reinterpret_cast<void*>(&::fn);
  SQLP_CLI_FUNCTIONS(SQLP_FILL)
#undef SQLP_FILL
  table[sqlp::ORD_SQLDataSources] = nullptr;
  table[sqlp::ORD_SQLDrivers] = nullptr;
  return table;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* const* VarexCliTable(void) {
  static void* const* t = build();
  return t;
}
