// The shipped server registered in a class registry of this test program's own: the options
// store is pointed at a fresh folder before the first use, then the server registers itself.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <kalo/comkit.h>

namespace ct {

inline std::string& StoreDir() {
  static std::string dir;
  return dir;
}

// Points the options store at a new folder (once per program) and registers Kalo.Sheets there.
inline void RegisterSheets() {
  if (!StoreDir().empty()) return;
  char tmpl[] = "/tmp/comkit-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  StoreDir() = tmpl;
  setenv("XDG_CONFIG_HOME", tmpl, 1);
  void* h = dlopen(SHEETS_SERVER, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer"));
  ASSERT_NE(reg, nullptr);
  ASSERT_EQ(reg(), S_OK);
  dlclose(h);
}

inline const CLSID& SheetsClass() {
  static const CLSID c = {0x6B414C4F, 0x5348, 0x4545, {0x80, 0x54, 0, 0, 0, 0, 0, 2}};
  return c;
}
inline const CLSID& MonitorClass() {
  static const CLSID c = {0x6B414C4F, 0x5348, 0x4545, {0x80, 0x54, 0, 0, 0, 0, 0, 3}};
  return c;
}

}  // namespace ct
