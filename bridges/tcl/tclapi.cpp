// Loading of the Tcl and Tk libraries by name and resolution of their entries. The libraries are
// opened with dlopen once and never closed: a use count of 0 only means the next use reloads the
// option and checks the version again against the handle already held.
#include "tclapi.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tclreq.h"

namespace tcllink {

TclApi T;

namespace {

struct Library {
  void* handle = nullptr;
  std::string name;  // what handle was opened as
  int uses = 0;
};
Library gTcl, gTk;

// The library named by the option, or the default; null (reported) on failure.
void* OpenByOption(PiBlock* b, const char* option, const char* fallback, Library& lib) {
  Words w{reinterpret_cast<intptr_t>(option), 0, 0};
  if (Request(b, PI_GETENVOPT, w)) {
    fprintf(stderr, "GetEnvOpt failed.\n");
    return nullptr;
  }
  char* value = reinterpret_cast<char*>(w.w1);
  std::string name = value && *value ? value : fallback;
  free(value);
  if (lib.handle && lib.name == name) return lib.handle;
  void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    fprintf(stderr, "Unable to load DLL %s. Last error: %s\n", name.c_str(), why ? why : "");
    return nullptr;
  }
  // A library opened earlier under another name stays mapped as well; its entries are replaced.
  lib.handle = h;
  lib.name = name;
  return h;
}

template <typename F>
bool Resolve(void* h, const char* name, F& slot) {
  dlerror();
  void* p = dlsym(h, name);
  if (!p) {
    const char* why = dlerror();
    fprintf(stderr, "Unable to find function %s. Last error: %s\n", name, why ? why : "not exported");
    return false;
  }
  slot = reinterpret_cast<F>(p);
  return true;
}

}  // namespace

bool LoadTcl(PiBlock* b) {
  if (gTcl.uses > 0) {
    ++gTcl.uses;
    return true;
  }
  void* h = OpenByOption(b, "tcl", "libtcl8.6.so", gTcl);
  if (!h) return false;
  TclApi api;
  if (!Resolve(h, "Tcl_GetVersion", api.Tcl_GetVersion)) return false;
  int major = 0, minor = 0, patch = 0, type = 0;
  api.Tcl_GetVersion(&major, &minor, &patch, &type);
  // Tcl 9 changed sizes and calling conventions under the same entry names.
  if (major < 8 || (major == 8 && minor < 1)) {
    fprintf(stderr, "Unsupported version of Tcl.  KALO TCL interface requires version 8.1 or greater.\n");
    return false;
  }
  if (major > 8) {
    fprintf(stderr, "Unsupported version of Tcl.  KALO TCL interface requires a version 8 library (8.1 or greater).\n");
    return false;
  }
#define TCLLINK_RESOLVE(name) \
  if (!Resolve(h, #name, api.name)) return false;
  TCLLINK_ENTRIES(TCLLINK_RESOLVE)
#undef TCLLINK_RESOLVE
  api.Tcl_GetErrorLine = reinterpret_cast<int (*)(Tcl_Interp*)>(dlsym(h, "Tcl_GetErrorLine"));
  api.Tk_Init = T.Tk_Init;
  T = api;
  gTcl.uses = 1;
  return true;
}

void UnloadTcl() {
  if (gTcl.uses > 0) --gTcl.uses;
}

bool LoadTk(PiBlock* b) {
  if (gTk.uses > 0) {
    ++gTk.uses;
    return true;
  }
  void* h = OpenByOption(b, "tk", "libtk8.6.so", gTk);
  if (!h) return false;
  if (!Resolve(h, "Tk_Init", T.Tk_Init)) return false;
  gTk.uses = 1;
  return true;
}

void UnloadTk() {
  if (gTk.uses > 0) --gTk.uses;
}

}  // namespace tcllink
