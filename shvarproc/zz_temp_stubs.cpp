// TEMPORARY: stand-ins until the option and parameter-file readers land on main.
#include <cstdlib>
#include <cstring>
#include <string>

#include "kalo/options.h"
#include "svpparms.h"

// The value comes from the environment variable KALO plus name, so SVPPRF reads KALOSVPPRF; the
// caller frees the copy.
extern "C" char* GetSvpOpt(const char* name) {
  std::string env = std::string("KALO") + name;
  const char* v = getenv(env.c_str());
  return v ? strdup(v) : nullptr;
}

extern "C" char* GetEnvOpt(const char* name, int argc, char** argv) {
  // Stops one short so that argv[i + 1] is a real argument; an option in last place is not found.
  for (int i = 0; i + 1 < argc; ++i)
    if (argv[i][0] == '-' && strcasecmp(argv[i] + 1, name) == 0) return strdup(argv[i + 1]);
  return nullptr;
}

extern "C" int getsvpparms(SvpParms* p) {
  // Also supplies the 0 word that ends notrace after 120.
  memset(p, 0, sizeof *p);
  p->procs = SVP_DEFAULT_PROCS;
  p->vars = SVP_DEFAULT_VARS;
  p->maxsm = SVP_DEFAULT_MAXSM;
  p->maxsv = SVP_DEFAULT_MAXSV;
  p->notrace[0] = 1;
  p->notrace[1] = 101;
  p->notrace[2] = 120;
  if (const char* v = getenv("KALOTESTPROCS")) p->procs = static_cast<int16_t>(atoi(v));
  // No file is read, hence file not found, with *p filled.
  return 201;
}
