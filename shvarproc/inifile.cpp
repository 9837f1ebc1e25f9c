#include "inifile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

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

bool same_stat(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A file's "key = value" lines, each with the section it is in, in file order.
struct Line {
  std::string section, key, value;  // value as written after the "="
};
using Lines = std::vector<Line>;

Lines parse(const std::string& text) {
  Lines lines;
  std::string section;
  bool inside = false, first = true;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    std::string t = trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      size_t close = t.find(']');
      inside = close != std::string::npos;
      if (inside) section = trim(t.substr(1, close - 1));
      continue;
    }
    if (!inside) continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    lines.push_back({section, trim(t.substr(0, eq)), t.substr(eq + 1)});
  }
  return lines;
}

// The file's lines. The file is read again only when its identity, size or times have changed
// since the last read: a start-up reads dozens of values, and a stat costs far less than
// opening, reading and parsing, while every caller still sees the current contents.
std::shared_ptr<const Lines> contents(const std::string& file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return nullptr;
  struct Kept {
    std::string file;
    struct stat st;
    std::shared_ptr<const Lines> lines;
  };
  static std::mutex mu;
  static Kept* kept = new Kept{};  // never freed: readers may run from exit handlers
  {
    std::lock_guard<std::mutex> lk(mu);
    if (kept->lines && kept->file == file && same_stat(kept->st, st)) return kept->lines;
  }
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::string text;
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  struct stat after;
  // Kept only when the file did not change while it was read, and not when it changed so
  // lately that a further change could fall in the same tick of the file times' clock.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  double age = double(now.tv_sec - st.st_ctim.tv_sec) + 1e-9 * double(now.tv_nsec - st.st_ctim.tv_nsec);
  bool steady = n == 0 && fstat(fd, &after) == 0 && same_stat(after, st) && age > 0.1;
  close(fd);
  if (n < 0) return nullptr;
  auto lines = std::make_shared<const Lines>(parse(text));
  if (steady) {
    std::lock_guard<std::mutex> lk(mu);
    *kept = {file, st, lines};
  }
  return lines;
}

// Calls fn(key, value) for each "key = value" line of the sections named section,
// until fn returns false. Returns false when the file cannot be read.
template <class Fn>
bool scan(const std::string& file, const std::string& section, Fn fn) {
  std::shared_ptr<const Lines> lines = contents(file);
  if (!lines) return false;
  for (const Line& l : *lines)
    if (same(l.section, section) && !fn(l.key, l.value)) break;
  return true;
}

}  // namespace

std::string kalo_ini_path() {
  const char* named = getenv("KALOINI");
  if (named && *named) return is_file(named) ? std::string(named) : std::string();
  // The program's directory cannot change while it runs.
  static const std::string own = plat::program_dir();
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
