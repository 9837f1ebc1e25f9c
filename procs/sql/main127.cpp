// Processor 127: the SQL processor over the call level library, bound at load time through
// the library's table of functions indexed by ordinal.
#include "sqlproc.h"
#include "varexcli.h"

int sql_main(int argc, char** argv, int (*bind)(int, char**));

namespace {

int bind_by_ordinal(int, char**) {
  void* const* table = VarexCliTable();
#define SQLP_TAKE(fn, args) sqlp::cli.fn = reinterpret_cast<decltype(sqlp::cli.fn)>(table[sqlp::ORD_##fn]);
  SQLP_CLI_FUNCTIONS(SQLP_TAKE)
#undef SQLP_TAKE
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return sql_main(argc, argv, bind_by_ordinal); }
