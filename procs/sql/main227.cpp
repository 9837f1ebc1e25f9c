// Processor 227: the SQL processor over an ODBC driver manager loaded at start (option odbc,
// by default unixODBC's). Its functions are bound by name.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "kalo/options.h"
#include "sqlproc.h"

int sql_main(int argc, char** argv, int (*bind)(int, char**));

namespace {

void* g_lib = nullptr;

int bind_by_name(int argc, char** argv) {
  char* opt = GetEnvOpt("odbc", argc, argv);
  std::string name = opt ? opt : "libodbc.so.2";
  free(opt);
  // Kept mapped after dlclose: the driver manager's own exit work may still run at process end.
  g_lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!g_lib) {
    printf("LoadLibrary failed for %s, rc=%i\n", name.c_str(), ENOENT);
    return 1;
  }
  bool ok = true;
#define SQLP_RESOLVE(fn, args)                                                \
  sqlp::cli.fn = reinterpret_cast<decltype(sqlp::cli.fn)>(dlsym(g_lib, #fn)); \
  ok = ok && sqlp::cli.fn;
  SQLP_CLI_FUNCTIONS(SQLP_RESOLVE)
#undef SQLP_RESOLVE
  if (!ok) {
    printf("Unable to load routines from %s\n", name.c_str());
    dlclose(g_lib);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rc = sql_main(argc, argv, bind_by_name);
  if (g_lib) dlclose(g_lib);
  return rc;
}
