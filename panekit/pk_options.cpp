// The options store: one file per setting under <config>/kalo/<version>/, sections and
// subsections as directories (a backslash in them nests, as registry keys do), each file holding
// exactly the setting's bytes. A read succeeds only at the exact stored length and never writes
// a value of another length into the caller's buffer; a write replaces the file atomically.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "kalo/charcodes.h"
#include "kalo/namefile.h"
#include "kalo/panekit.h"
#include "pk_store.h"
#include "plat_files.h"
#include "plat_paths.h"

namespace kalo::pk {

namespace {

std::atomic<bool> optionsMigrated{false};

// The design's key path has room for 255 bytes: "Software\QOR\KALO\2.0\" + section [+ "\" + sub].
constexpr size_t kKeyRoom = 255;
constexpr size_t kKeyPrefix = 22;
constexpr size_t kMaxValue = 1 << 24;

// One name component as a file name: APL code page to UTF-8 through the shared codec, with the
// names "." and ".." made harmless.
std::string fileName(const std::string& c1) {
  std::u16string units(c1.size(), u'\0');
  for (size_t i = 0; i < c1.size(); ++i) units[i] = char16_t(ATOUC[static_cast<unsigned char>(c1[i])]);
  std::string out = NameToFileName(units);
  if (out == "." || out == "..") out = out == "." ? "%2E" : "%2E%2E";
  return out;
}

// Appends a key path (components separated by backslashes) as directories.
void appendKey(std::string& dir, const char* key) {
  if (!key) return;
  std::string part;
  for (const char* p = key;; ++p) {
    if (*p == '\\' || *p == 0) {
      if (!part.empty()) dir += "/" + fileName(part);
      part.clear();
      if (*p == 0) break;
    } else {
      part += *p;
    }
  }
}

bool keyDir(const char* version, const char* section, const char* sub, std::string& out) {
  size_t len = kKeyPrefix + (section ? strlen(section) : 0) + (sub && *sub ? 1 + strlen(sub) : 0);
  std::string base = plat::config_dir();
  if (!section || !*section || len > kKeyRoom || base.empty()) return false;
  out = base + "/" + version;
  appendKey(out, section);
  appendKey(out, sub);
  return true;
}

// Reads a whole value file into scratch space; false when missing or unreadable.
bool readValue(const std::string& path, std::vector<uint8_t>& out) {
  return plat::read_whole_file(path, kMaxValue, true, out);
}

// Writes a value through a temporary file renamed over the old one.
bool writeValue(const std::string& dir, const std::string& file, const void* data, size_t len) {
  return plat::make_dirs(dir) &&
         plat::replace_file(dir + "/.tmp-" + std::to_string(getpid()) + "-" + file, dir + "/" + file, data, len);
}

// A path below a folder.
std::string below(const std::string& dir, const std::string& name) {
  std::string p = dir;
  p += '/';
  p += name;
  return p;
}

void migrateDir(const std::string& from, const std::string& to) {
  DIR* d = opendir(from.c_str());
  if (!d) return;
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == ".." || n.rfind(".tmp-", 0) == 0) continue;
    struct stat st;
    if (lstat(below(from, n).c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) entries.emplace_back(n, false);
    else if (S_ISDIR(st.st_mode)) entries.emplace_back(n, true);
  }
  closedir(d);
  bool valuesOk = true;
  for (auto& [n, isDir] : entries) {
    if (isDir || !valuesOk) continue;
    struct stat st;
    if (lstat(below(to, n).c_str(), &st) == 0) continue;  // 2.0 keeps its own bytes
    std::vector<uint8_t> bytes;
    // A value that cannot be copied ends this key's values, not its subkeys.
    valuesOk = readValue(below(from, n), bytes) && writeValue(to, n, bytes.data(), bytes.size());
  }
  for (auto& [n, isDir] : entries)
    if (isDir) migrateDir(below(from, n), below(to, n));
}

}  // namespace

void resetOptionsMigrated() { optionsMigrated = false; }

std::string storeDir(const char* key) {
  std::string base = plat::config_dir();
  if (base.empty()) return {};
  base += "/2.0";
  appendKey(base, key);
  return base;
}

bool readStoreValue(const std::string& dir, const char* name, std::vector<uint8_t>& out) {
  return !dir.empty() && name && *name && readValue(below(dir, fileName(name)), out);
}

std::vector<std::string> storeSubkeys(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    struct stat st;
    std::string p = below(dir, e->d_name);
    if (e->d_name[0] != '.' && lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(p);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> optionValueNames(const char* section, const char* sub) {
  std::vector<std::string> out;
  std::string dir;
  if (!keyDir("2.0", section, sub, dir)) return out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    struct stat st;
    if (e->d_name[0] == '.' || lstat(below(dir, e->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::u16string units = FileNameToName(e->d_name);
    std::string name(units.size(), '\0');
    C2toC1(reinterpret_cast<const uint16_t*>(units.data()), reinterpret_cast<uint8_t*>(name.data()), units.size(), 0);
    out.push_back(name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kalo::pk

using namespace kalo::pk;

extern "C" {

int SaveOption(const char* section, const char* sub, const char* name, const void* data, uint32_t length) {
  std::string dir;
  if (!name || (!data && length) || !keyDir("2.0", section, sub, dir)) return 1;
  return writeValue(dir, fileName(name), data, length) ? 0 : 1;
}

int QueryOptionValue(const char* version, const char* section, const char* sub, const char* name, void* buf,
                     uint32_t* length) {
  std::string dir;
  if (!version || !name || !length || !keyDir(version, section, sub, dir)) return 1;
  std::vector<uint8_t> scratch;
  if (!readValue(dir + "/" + fileName(name), scratch)) return 1;
  bool exact = scratch.size() == *length;
  *length = uint32_t(scratch.size());
  if (!exact) return 1;
  if (!scratch.empty()) {
    if (!buf) return 1;
    memcpy(buf, scratch.data(), scratch.size());
  }
  return 0;
}

int ReadOption(const char* section, const char* sub, const char* name, void* buf, uint32_t* length) {
  if (!length) return 1;
  uint32_t want = *length;
  if (QueryOptionValue("2.0", section, sub, name, buf, length) == 0) return 0;
  if (optionsMigrated.exchange(true)) return 1;
  MigrateOptions("");
  *length = want;
  return QueryOptionValue("2.0", section, sub, name, buf, length);
}

void DeleteOption(const char* section, const char* sub, const char* name) {
  std::string dir;
  if (!name || !keyDir("2.0", section, sub, dir)) return;
  unlink((dir + "/" + fileName(name)).c_str());
}

void MigrateOptions(const char* path) {
  std::string base = plat::config_dir();
  if (base.empty()) return;
  std::string from = base + "/1.0", to = base + "/2.0";
  appendKey(from, path);
  appendKey(to, path);
  migrateDir(from, to);
}

int ReadColors(const char* section, const char* sub, ColorRow* rows, int32_t* printColors) {
  if (!rows) return 0;
  for (ColorRow* r = rows; r->name; ++r) {
    std::string v = std::string("Colors\\") + r->name;
    uint32_t len = 4, c;
    if (ReadOption(section, sub, v.c_str(), &c, &len) == 0) r->color = c;
    if (r == rows) {
      r->reverse = 0;
    } else {
      len = 4;
      if (ReadOption(section, sub, (v + " Reverse").c_str(), &c, &len) == 0) r->reverse = c;
    }
  }
  if (printColors) {
    *printColors = 1;
    uint32_t len = 4;
    int32_t p;
    if (ReadOption(section, sub, "Print Colors", &p, &len) == 0) *printColors = p;
  }
  return 0;
}

int SaveColors(const char* section, const char* sub, const ColorRow* rows, const int32_t* printColors, int skipFirst) {
  if (!rows) return 0;
  for (const ColorRow* r = rows; r->name; ++r) {
    if (r == rows && skipFirst) continue;
    std::string v = std::string("Colors\\") + r->name;
    SaveOption(section, sub, v.c_str(), &r->color, 4);
    if (r != rows) SaveOption(section, sub, (v + " Reverse").c_str(), &r->reverse, 4);
  }
  if (printColors) SaveOption(section, sub, "Print Colors", printColors, 4);
  return 0;
}

int UnicodeToApl(uint8_t* dst, const uint16_t* src, uint32_t count) {
  if (!dst || (!src && count)) return 0;
  return C2toC1(src, dst, count, 0) ? 1 : 0;
}

}  // extern "C"
