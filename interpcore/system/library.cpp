// Libraries, file names and )LIB: a FileNameRecord becomes a path (library n from the options,
// library 0 the home directory, a quoted name a path as it stands); file errors become messages;
// the time-stamp text; the library listing of )LIB and of the program interface. Nothing here
// changes the instance except the temporary-name buffer, filled once.
#include "library.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "../base/codepage.h"
#include "../base/sessioncalls.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/sessionstate.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/symtab.h"
#include "kalo/options.h"
#include "kalo/shvarproc.h"
#include "sysserv.h"

namespace kalo {

namespace {

// Resolves file records to paths, lists directories and tells the temporaries of saves from
// workspaces. LibraryPath turns a numbered library into a directory; listLibrary hands that
// directory, or a quoted one, to ListDirectory and filters the sorted names through
// MatchLibraryEntry and TemporaryOwner. LibCommand prints the resulting Listing in columns, while
// PiLibraryList packs it into arrays with a class and a reason. Paths are UTF-8 here but one-byte
// codes toward the session, so column widths are measured after conversion.
constexpr size_t kMaxQuoted = 248;
// A numbered library's entry has a four-byte extension, which leaves 1 to 64 bytes for the name
// before it.
constexpr size_t kMinListed = 5, kMaxListed = 68;

bool isDirectory(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string homeDirectory() {
  const char* h = getenv("HOME");
  return h && *h ? h : ".";
}

// The directory of library n, empty when none is configured.
std::string libraryDirectory(int n) {
  std::unique_ptr<char, decltype(&free)> v(GetEnvLib(n), &free);
  return v ? std::string(v.get()) : std::string();
}

// Only s is folded, so word must already be in lower case. This tests a prefix; a caller that
// needs equality checks the length too.
bool lowerEquals(const std::string& s, size_t at, const char* word) {
  for (size_t i = 0; word[i]; ++i)
    if (at + i >= s.size() || tolower(uint8_t(s[at + i])) != word[i]) return false;
  return true;
}

// Bytes compared as unsigned values over the length of the bound.
int compareTo(const std::string& name, const std::string& bound) {
  size_t n = std::min(name.size(), bound.size());
  int c = memcmp(name.data(), bound.data(), n);
  if (c != 0) return c;
  // A name that ends inside the bound sorts below it, and one that runs past it counts as equal:
  // "ab" against "abc" gives -1, "abcd" against "abc" gives 0.
  return name.size() < bound.size() ? -1 : 0;
}

// A word without a dash is a prefix, "abc-" a lower bound and "-abc" an upper one. As compareTo
// stops at the bound's length, "-abc" still takes "abcd.apl". A lone "-" has an empty lower bound
// and takes every name.
bool matchPattern(const std::string& name, const std::string& p) {
  size_t dash = p.find('-');
  if (dash == std::string::npos) return name.compare(0, p.size(), p) == 0;
  if (dash == p.size() - 1) return compareTo(name, p.substr(0, dash)) >= 0;
  if (dash == 0) return compareTo(name, p.substr(1)) <= 0;
  // abc-xyz: both bounds, tried at every dash in the word.
  for (; dash != std::string::npos; dash = p.find('-', dash + 1))
    if (compareTo(name, p.substr(0, dash)) >= 0 && compareTo(name, p.substr(dash + 1)) <= 0) return true;
  return false;
}

struct Listing {
  int rc = 0;
  std::vector<std::string> names;
};

// A lib of -1 means no number was given, and only then may a quoted path lead the words. Each
// refusal returns before a name is added, so names is empty whenever rc is set.
Listing listLibrary(PMR* pm, int lib, int argc, char** argv) {
  Listing out;
  std::string dir;
  bool numbered = true;
  int first = 0;
  if (argc > 0 && argv[0][0] == '\'') {
    // A quoted path may have been split at its blanks: the words up to the closing quote.
    std::string q = argv[0];
    // Afterwards first indexes the word behind the path. The size test keeps a lone quote from
    // closing itself: "'/my" and "dir'" join to "'/my dir'".
    first = 1;
    while ((q.size() < 2 || q.back() != '\'') && first < argc) q += std::string(" ") + argv[first++];
    if (lib != -1 || q.size() < 2 || q.back() != '\'') {
      out.rc = MSG_INCORRECT_COMMAND;
      return out;
    }
    dir = C1ToUtf8(q.substr(1, q.size() - 2));
    size_t a = dir.find_first_not_of(' '), b = dir.find_last_not_of(' ');
    dir = a == std::string::npos ? std::string() : dir.substr(a, b - a + 1);
    if (dir.size() > kMaxPath) {
      out.rc = MSG_INCORRECT_COMMAND;
      return out;
    }
    if (dir.empty()) dir = ".";
    numbered = false;
  } else {
    if (lib == -1) lib = pm->pt->deflib;
    if (lib < 1) {
      out.rc = MSG_INCORRECT_COMMAND;
      return out;
    }
    // The zeroed name keeps LibraryPath out of its quoted and "$" branches, so lib alone decides
    // the directory.
    FileNameRecord rec{};
    rec.lib = int16_t(lib);
    char path[kMaxPath + 1];
    out.rc = LibraryPath(pm, LP_DIRECTORY, &rec, 0, path);
    if (out.rc) return out;
    dir = path;
  }
  const char* ext = nullptr;
  std::vector<std::string> patterns;
  for (int i = first; i < argc; ++i) {
    std::string w = argv[i];
    if (w[0] == '.') {
      if (ext) {
        out.rc = MSG_INCORRECT_COMMAND;
        return out;
      }
      // The length limit turns the prefix test into equality, so ".aplx" is refused.
      if (lowerEquals(w, 0, ".apl") && w.size() <= 4) ext = ".apl";
      else if (lowerEquals(w, 0, ".atf") && w.size() <= 4) ext = ".atf";
      else {
        out.rc = MSG_INCORRECT_COMMAND;
        return out;
      }
      continue;
    }
    for (char c : w)
      if (!isalnum(uint8_t(c)) && c != '-') {
        out.rc = MSG_INCORRECT_COMMAND;
        return out;
      }
    patterns.push_back(w);
  }
  std::vector<std::string> all;
  if (!ListDirectory(dir, all)) {
    // errno still holds opendir's failure here; a call placed in between could change it.
    out.rc = ErrnoMessageCode(errno);
    return out;
  }
  // A save's temporary is no workspace: it is renamed or removed when its save ends.
  for (const std::string& n : all)
    if (MatchLibraryEntry(n, numbered, ext, patterns) && !TemporaryOwner(n)) out.names.push_back(n);
  return out;
}

}  // namespace

const char* TemporaryName(PMR* pm) {
  char* t = pm->sess->tempname;
  if (t[0] == 0 || t[0] == '#') {
    char user[9] = {};
    if (getuser(user) != 0) memset(user, ' ', 8);
    int n = 8;
    while (n > 0 && (user[n - 1] == ' ' || user[n - 1] == 0)) --n;
    user[n] = 0;
    // With proc 42 and user "ann" this gives "00000042ann". TemporaryOwner depends on the eight
    // leading digits.
    snprintf(t, sizeof pm->sess->tempname, "%08u%s", unsigned(pm->sess->user.proc), user);
  }
  return t;
}

// Works from the right, so dots in the user id do no harm. In "00000042ann.1234.1.apl" the
// attempt's dot is at 16 and the process's at 11, and the result is 1234.
long TemporaryOwner(const std::string& name) {
  auto digits = [&](size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
      if (!isdigit(uint8_t(name[i]))) return false;
    return true;
  };
  size_t k = name.size();
  if (k < 4 || name.compare(k - 4, 4, ".apl") != 0) return 0;
  // For the bare name ".apl" k - 5 wraps to the largest size_t, rfind then finds the dot at 0, and
  // the attempt == 0 test rejects it.
  size_t attempt = name.rfind('.', k - 5);
  if (attempt == std::string::npos || attempt == 0 || !digits(attempt + 1, k - 4)) return 0;
  size_t pid = name.rfind('.', attempt - 1);
  if (pid == std::string::npos || !digits(pid + 1, attempt) || attempt - pid > 11) return 0;
  // The instance's part: eight digits, then the user id of at most eight characters.
  if (pid < 8 || pid > 16 || !digits(0, 8)) return 0;
  return strtol(name.c_str() + pid + 1, nullptr, 10);
}

void RemoveStaleTemporaries(const std::string& dir) {
  std::vector<std::string> names;
  if (!ListDirectory(dir, names)) return;
  for (const std::string& n : names) {
    // Zero must not reach kill, where it would address the caller's whole process group. Signal 0
    // sends nothing and only probes for the process.
    long owner = TemporaryOwner(n);
    // A process that exists, or that we may not signal, may still be writing it.
    if (owner <= 0 || owner == long(getpid()) || kill(pid_t(owner), 0) == 0 || errno != ESRCH) continue;
    std::string p = dir;
    if (dir.back() != '/') p += '/';
    p += n;
    struct stat st;
    // lstat examines the entry itself, so a symbolic link or a folder with a matching name stays.
    if (lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(p.c_str());
  }
}

int ErrnoMessageCode(int err) {
  switch (err) {
    case ENOENT: return MSG_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return MSG_LOCKED;
    case ENOSPC:
    case EDQUOT: return MSG_LIBRARY_FULL;
    default: return MSG_LIBRARY_IO;
  }
}

// path needs room for kMaxPath + 1 bytes. A quoted name ignores the library, the mode and
// rec->ext.
int LibraryPath(PMR* pm, int mode, const FileNameRecord* rec, int flag, char* path) {
  TemporaryName(pm);
  if (mode == LP_CREATE && (flag & 1)) ++pm->sess->workdirs;
  const char* name = rec->name;
  if (name[0] == '\'') {
    const char* close = static_cast<const char*>(memchr(name + 1, '\'', strnlen(name + 1, kMaxQuoted)));
    if (!close) return MSG_IMPROPER_LIBRARY;
    std::string p = C1ToUtf8(reinterpret_cast<const uint8_t*>(name + 1), size_t(close - name - 1));
    if (p.empty()) return MSG_IMPROPER_LIBRARY;
    size_t slash = p.rfind('/');
    // Only the parent must exist, not the file: "/home/u/ws" checks "/home/u". A bare name or one
    // directly under the root has no parent to check.
    if (slash != std::string::npos && slash > 0 && !isDirectory(p.substr(0, slash))) return MSG_IMPROPER_LIBRARY;
    snprintf(path, kMaxPath + 1, "%s", p.c_str());
    return 0;
  }
  std::string dir;
  // Once a create with flag bit 1 has been counted in workdirs, names starting with "$" go to the
  // home directory whatever their library.
  if (rec->lib == 0 || (pm->sess->workdirs && name[0] == '$')) dir = homeDirectory();
  else {
    dir = libraryDirectory(rec->lib);
    if (dir.empty()) return MSG_IMPROPER_LIBRARY;
  }
  size_t a = dir.find_first_not_of(' ');
  if (a == std::string::npos) return MSG_IMPROPER_LIBRARY;
  dir.erase(0, a);
  // The root keeps its slash, which is why one is added below only when missing.
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.back() != '.' && !isDirectory(dir)) return MSG_IMPROPER_LIBRARY;
  std::string p = dir;
  if (mode != LP_DIRECTORY) {
    if (p.back() != '/') p += '/';
    p += name[0] == '$' ? TemporaryName(pm) : name;
    p += rec->ext;
  }
  if (p.size() > kMaxPath) return MSG_IMPROPER_LIBRARY;
  memcpy(path, p.c_str(), p.size() + 1);
  return 0;
}

// Appends to text, which must already be zero-terminated and have room for the result.
void FormatTimestamp(PMR* pm, char* text, int withsaved, time_t when, double tz) {
  if (withsaved) strcat(text, ErrorMessageText(pm, MSG_SAVED, 0).c_str());
  // Times are kept in UTC; the offset makes the wall clock the text names.
  time_t t = when + time_t(std::llround(tz * 3600));
  struct tm g;
  // A time that gmtime_r cannot represent prints as 1900-01-00 00.00.00 instead of uninitialised
  // fields.
  if (!gmtime_r(&t, &g)) memset(&g, 0, sizeof g);
  char buf[80];
  double frac = std::fabs(tz - std::trunc(tz));
  // Whole offsets print without decimals, halves with one and others with two: "GMT-5", "GMT+5.5",
  // "GMT+5.75".
  int dec = frac == 0 ? 0 : frac == 0.5 ? 1 : 2;
  if (tz == 0)
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d.%02d.%02d (GMT)", g.tm_year + 1900, g.tm_mon + 1, g.tm_mday,
             g.tm_hour, g.tm_min, g.tm_sec);
  else
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d.%02d.%02d (GMT%+1.*f)", g.tm_year + 1900, g.tm_mon + 1, g.tm_mday,
             g.tm_hour, g.tm_min, g.tm_sec, dec, tz);
  strcat(text, buf);
}

bool ListDirectory(const std::string& dir, std::vector<std::string>& names) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    size_t k = n.size();
    if (k >= 4 && n[k - 4] == '.' && (lowerEquals(n, k - 4, ".apl") || lowerEquals(n, k - 4, ".atf")))
      for (size_t i = k - 3; i < k; ++i) n[i] = char(tolower(uint8_t(n[i])));
    names.push_back(std::move(n));
  }
  closedir(d);
  // Sorting follows the lower-casing, so the order is that of the names as returned. When one name
  // begins another, the shorter comes first.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int c = memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    return c != 0 ? c < 0 : a.size() < b.size();
  });
  return true;
}

bool MatchLibraryEntry(const std::string& n, bool numbered, const char* ext, const std::vector<std::string>& patterns) {
  size_t k = n.size();
  if (numbered) {
    // The length test comes first because n[k - 4] here and the comparisons below need at least
    // four bytes.
    if (k < kMinListed || k > kMaxListed || n[k - 4] != '.' || n.find(' ') != std::string::npos) return false;
  }
  if (ext) {
    // ext is in lower case and matches exactly, which relies on ListDirectory having folded the
    // extension.
    if (k < 4 || n.compare(k - 4, 4, ext) != 0) return false;
  } else if (numbered) {
    if (n.compare(k - 4, 4, ".apl") != 0 && n.compare(k - 4, 4, ".atf") != 0) return false;
  }
  if (patterns.empty()) return true;
  for (const std::string& p : patterns)
    if (matchPattern(n, p)) return true;
  return false;
}

int LibCommand(PMR* pm, int lib, int argc, char** argv) {
  if (argc > 64) return MSG_INCORRECT_COMMAND;
  Listing l = listLibrary(pm, lib, argc, argv);
  if (l.rc) return l.rc;
  size_t width = 0;
  for (std::string& n : l.names) width = std::max(width, Utf8ToC1(n).size());
  size_t pw = size_t(GetPrintWidth(pm));
  size_t cell = width + 2;  // padded to one more than the longest name, then a blank
  std::string line;
  auto flush = [&] {
    if (line.empty()) return;
    line.back() = '\r';  // the last blank ends the line
    HostWrite(pm, OC_COMMAND, reinterpret_cast<const uint8_t*>(line.data()), line.size());
    line.clear();
  };
  for (const std::string& n : l.names) {
    std::string item = Utf8ToC1(n);
    item.resize(cell, ' ');
    // Every cell has the same width: with a longest name of 8 and a print width of 80, eight cells
    // of 10 fill a line. Flushing here also means the split below overwrites no pending text.
    if (!line.empty() && line.size() + item.size() > pw) flush();
    // A name wider than the line is split over lines of their own.
    while (item.size() > pw) {
      line = item.substr(0, pw) + " ";
      flush();
      item.erase(0, pw);
    }
    line += item;
  }
  flush();
  return 0;
}

int32_t PiLibraryList(PMR* pm, int lib, int argc, char** argv) {
  Listing l = argc > 64 ? Listing{MSG_INCORRECT_COMMAND, {}} : listLibrary(pm, lib, argc, argv);
  // A code without a case below keeps class 2 with reason 0.
  int cls = 2, reason = 0;
  switch (l.rc) {
    case 0: cls = 0; break;
    case 4: reason = 7; break;
    case MSG_IMPROPER_LIBRARY: reason = 2; break;
    case 16: reason = 4; break;
    case MSG_NOT_FOUND: reason = 3; break;
    case MSG_INCORRECT_COMMAND: reason = 1; break;
    case MSG_WS_INVALID: reason = 8; break;
    case MSG_LIBRARY_IO: reason = 6; break;
    default: break;
  }
  size_t width = 0;
  for (const std::string& n : l.names) width = std::max(width, Utf8ToC1(n).size());
  // Every piece is made without WS FULL; a piece that cannot be had gives up the whole result.
  bool quiet = pm->heap.quietalloc;
  // Holds the ri of each finished piece, so that drop can release them when a later allocation
  // fails.
  int32_t made[3] = {0, 0, 0};
  auto alloc = [&](int64_t n, int rank, int type) {
    pm->heap.quietalloc = true;
    uint8_t* b = AllocArray(pm, n, rank, type);
    // The caller's setting is restored after each allocation, whether or not it succeeded.
    pm->heap.quietalloc = quiet;
    return b;
  };
  auto drop = [&] {
    for (int32_t r : made)
      if (r) RiDrop(pm, r);
    return 0;
  };
  uint8_t* b = alloc(1, 0, XI);
  if (!b) return drop();
  *W32(b, 16) = cls;
  made[0] = Owner(b);
  if (!(b = alloc(1, 0, XI))) return drop();
  *W32(b, 16) = reason;
  made[1] = Owner(b);
  if (!(b = alloc(int64_t(l.names.size()) * int64_t(width), 2, XC))) return drop();
  // After an error the matrix is 0 by 0. Names of 6 and 8 characters make it 2 by 8, the first
  // padded with two blanks.
  Blk(b)->dims()[0] = int32_t(l.names.size());
  Blk(b)->dims()[1] = int32_t(width);
  uint8_t* d = Blk(b)->data();
  for (std::string& n : l.names) {
    n = Utf8ToC1(n);
    memset(d, ' ', width);
    std::copy_n(n.data(), n.size(), d);
    d += width;
  }
  made[2] = Owner(b);
  if (!(b = alloc(3, 1, XPTR))) return drop();
  // The three pieces now hang on the pointer array, so its ri is the only one the caller gets.
  memcpy(Blk(b)->data(), made, sizeof made);
  return Owner(b);
}

}  // namespace kalo
