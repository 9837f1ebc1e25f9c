#include "inifile.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>

#include "plat_paths.h"

namespace kini {

namespace {

bool is_file(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

bool same(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Calls fn(key, value) for each "key = value" line of the sections named section,
// until fn returns false. Returns false when the file cannot be read.
template <class Fn>
bool scan(const std::string& file, const std::string& section, Fn fn) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  bool inside = false, first = true;
  while (std::getline(in, line)) {
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    std::string t = trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      size_t close = t.find(']');
      inside = close != std::string::npos && same(trim(t.substr(1, close - 1)), section);
      continue;
    }
    if (!inside) continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (!fn(trim(t.substr(0, eq)), t.substr(eq + 1))) break;
  }
  return true;
}

}  // namespace

std::string kalo_ini_path() {
  const char* named = getenv("KALOINI");
  if (named && *named) return is_file(named) ? std::string(named) : std::string();
  std::string own = plat::program_dir();
  if (!own.empty() && is_file(own + "/kalo.ini")) return own + "/kalo.ini";
  std::string cfg = plat::config_dir();
  if (!cfg.empty() && is_file(cfg + "/kalo.ini")) return cfg + "/kalo.ini";
  return {};
}

bool read_value(const std::string& file, const std::string& section, const std::string& key, std::string& value) {
  bool found = false;
  scan(file, section, [&](const std::string& k, const std::string& v) {
    if (!same(k, key)) return true;
    value = trim(v);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.size() > kValueMax) value.resize(kValueMax);
    found = true;
    return false;
  });
  return found;
}

std::vector<std::string> section_keys(const std::string& file, const std::string& section) {
  std::vector<std::string> keys;
  size_t used = 0;
  scan(file, section, [&](const std::string& k, const std::string&) {
    if (k.empty()) return true;
    if (used + k.size() + 1 > kKeyListMax) return false;
    used += k.size() + 1;
    keys.push_back(k);
    return true;
  });
  return keys;
}

}  // namespace kini
