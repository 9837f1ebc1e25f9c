// The option readers shared by every program: command line, kalo.ini, environment.
#include "kalo/options.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "inifile.h"

extern char** environ;

namespace {

// Upper-case keys are cut at this length, longer option names with them.
constexpr size_t kKeyMax = 252;

char* copy(const std::string& s) {
  char* p = static_cast<char*>(malloc(s.size() + 1));
  if (p) memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

std::string upper_key(const char* name) {
  std::string k(name, strnlen(name, kKeyMax));
  for (char& c : k) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return k;
}

// Non-empty value of key in section of kalo.ini.
bool from_ini(const char* section, const std::string& key, std::string& value) {
  std::string ini = kini::kalo_ini_path();
  return !ini.empty() && kini::read_value(ini, section, key, value) && !value.empty();
}

char* from_env(const std::string& var) {
  const char* v = getenv(var.c_str());
  return v ? copy(v) : nullptr;
}

// "APL" and five digits for a number from 1 to 32,767; ignore_case for kalo.ini keys.
bool library_key(const char* s, bool ignore_case) {
  if ((ignore_case ? strncasecmp(s, "APL", 3) : strncmp(s, "APL", 3)) != 0) return false;
  int n = 0;
  for (int i = 3; i < 8; i++) {
    if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
    n = n * 10 + (s[i] - '0');
  }
  return n >= 1 && n <= 32767;
}

}  // namespace

extern "C" char* GetEnvOpt(const char* name, int argc, char** argv) {
  if (!name || !*name) return nullptr;
  try {
    size_t len = strlen(name);
    // The last word has no value after it, so it cannot be an option.
    for (int i = 1; argv && i < argc - 1; i++) {
      const char* w = argv[i];
      if (w && (w[0] == '-' || w[0] == '/') && strncasecmp(w + 1, name, len) == 0)
        return argv[i + 1] ? copy(argv[i + 1]) : nullptr;
    }
    std::string key = upper_key(name), value;
    if (from_ini("Invocation Options", key, value)) return copy(value);
    return from_env("APL" + key);
  } catch (...) {
    return nullptr;
  }
}

extern "C" char* GetSvpOpt(const char* name) {
  if (!name || !*name) return nullptr;
  try {
    std::string key = upper_key(name), value;
    if (from_ini("Shared Variable Processor", key, value)) return copy(value);
    return from_env("KALO" + key);
  } catch (...) {
    return nullptr;
  }
}

extern "C" char* GetEnvLib(int n) {
  try {
    char key[32];
    snprintf(key, sizeof key, "APL%05d", n);
    std::string value;
    if (from_ini("Libraries", key, value)) return copy(value);
    return from_env(key);
  } catch (...) {
    return nullptr;
  }
}

extern "C" char* GetLibraryStrings(void) {
  std::string block;
  try {
    std::string ini = kini::kalo_ini_path();
    std::vector<std::string> taken;  // keys of the entries from kalo.ini
    auto listed = [&](const char* k) {
      for (const std::string& t : taken)
        if (strncasecmp(t.c_str(), k, 8) == 0) return true;
      return false;
    };
    if (!ini.empty()) {
      for (const std::string& k : kini::section_keys(ini, "Libraries")) {
        std::string value;
        if (k.size() != 8 || !library_key(k.c_str(), true) || listed(k.c_str())) continue;
        if (!kini::read_value(ini, "Libraries", k, value) || value.empty()) continue;
        std::string entry = k + "=" + value;
        block.append(entry.c_str(), entry.size() + 1);
        taken.push_back(k);
      }
    }
    for (char** e = environ; e && *e; e++) {
      const char* v = *e;
      if (strnlen(v, 9) < 9 || v[8] != '=' || !library_key(v, false) || listed(v)) continue;
      block.append(v, strlen(v) + 1);
    }
  } catch (...) {
    // Short of storage: what was gathered is still returned.
  }
  if (block.empty()) return nullptr;
  char* p = static_cast<char*>(malloc(block.size() + 1));
  if (!p) return nullptr;
  memcpy(p, block.data(), block.size());
  p[block.size()] = '\0';
  return p;
}
