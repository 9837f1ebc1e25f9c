// Registers an in-process server of the object model in the class registry of the options store
// the environment names (XDG_CONFIG_HOME): loads it by its absolute path and calls its
// DllRegisterServer. Used by the tests to register the shipped server.
#include <dlfcn.h>

#include <cstdio>

#include <kalo/comkit.h>

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] != '/') {
    fprintf(stderr, "usage: comreg /absolute/path/of/server.so\n");
    return 2;
  }
  void* h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  auto reg = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
  if (!reg) {
    fprintf(stderr, "comreg: %s\n", dlerror());
    return 1;
  }
  HRESULT r = reg();
  dlclose(h);
  if (FAILED(r)) fprintf(stderr, "comreg: DllRegisterServer failed: %08x\n", uint32_t(r));
  return FAILED(r) ? 1 : 0;
}
