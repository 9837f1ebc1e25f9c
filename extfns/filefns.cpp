// File functions: FileRead (read a whole file, write one, or remove one), FileStat (a file's
// status as eleven items) and FileDelete (files to the freedesktop trash, wildcards allowed).
// Names are trimmed, at most 260 characters, and reach the file system as UTF-8; failures of
// the file system are results (error numbers), never APL errors.
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

#include <kalo/charcodes.h>

#include "extframe.h"
#include "utf.h"

namespace extfns {

namespace {

// Counted in UTF-16 units after trimming, not in UTF-8 bytes, so a character beyond U+FFFF uses up
// two of the 260.
constexpr size_t kMaxName = 260;

// The file name of the right argument as UTF-8; false with the code set.
bool fileargs(PiBlock* b, std::string& name) {
  Obj* r = rightObj(b);
  if (r->rank > 1) return fail(b, E_RANK), false;
  if (!isChar(r)) return fail(b, E_DOMAIN), false;
  size_t n = size_t(r->nelm);
  std::vector<uint16_t> units(n);
  if (r->type == T_CHAR) C1toC2(r->data(), units.data(), n);
  else {
    std::vector<uint32_t> wide(n);
    copyBytes(wide.data(), r->data(), 4 * n);
    const uint32_t* s = wide.data();
    // A code point takes at most two UTF-16 units, so 2 * n is enough room; the extra unit keeps
    // the buffer from being empty when n is 0.
    std::vector<uint16_t> u16(2 * n + 1);
    uint16_t* d = u16.data();
    ucs4toutf16(&s, s + n, &d, d + u16.size());
    u16.resize(size_t(d - u16.data()));
    units = u16;
  }
  size_t a = 0, e = units.size();
  while (a < e && units[a] == ' ') ++a;
  while (e > a && units[e - 1] == ' ') --e;
  // A blank name ends with a equal to e and passes as an empty name, so a caller that cannot take
  // one has to test for it, as FileDelete does.
  if (e - a > kMaxName) return fail(b, E_LENGTH), false;
  std::vector<uint16_t> t(units.begin() + long(a), units.begin() + long(e));
  std::string out(utf8size(t.data(), t.size()), '\0');
  const uint16_t* s = t.data();
  uint8_t* d = reinterpret_cast<uint8_t*>(out.data());
  utf16toutf8(&s, s + t.size(), &d, d + out.size());
  name = out;
  return true;
}

void intResult(PiBlock* b, int32_t v) {
  int32_t ri = cbint(b, v);
  if (ri) setResult(b, ri);
}

// A number exact beyond 32 bits: an integer when it fits, else a float.
int32_t bigNumber(PiBlock* b, long long v) {
  // 2147483647 still fits an integer, while a size of 3000000000 becomes the floating scalar
  // 3000000000.0.
  if (v >= INT32_MIN && v <= INT32_MAX) return cbint(b, int32_t(v));
  Obj* o;
  int32_t ri = cballoc(b, 1, 0, T_REAL, &o);
  double d = double(v);
  if (ri) copyBytes(o->data(), &d, 8);
  return ri;
}

// Gives year, month, day, hour, minute, second and weekday in local time; the nanoseconds of ts
// are dropped. A return of 0 means the allocation failed.
int32_t timeItem(PiBlock* b, const struct timespec& ts) {
  Obj* o;
  int32_t ri = cballoc(b, 7, 1, T_INT, &o);
  if (!ri) return 0;
  struct tm tm;
  time_t t = ts.tv_sec;
  int32_t v[7] = {0, 0, 0, 0, 0, 0, 0};
  // struct tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2 and
  // leaves as 2024 and 3. If the conversion fails, the seven zeros stand.
  if (localtime_r(&t, &tm)) {
    v[0] = tm.tm_year + 1900;
    v[1] = tm.tm_mon + 1;
    v[2] = tm.tm_mday;
    v[3] = tm.tm_hour;
    v[4] = tm.tm_min;
    v[5] = tm.tm_sec;
    v[6] = tm.tm_wday;  // the day of the week, 0 for Sunday
  }
  copyBytes(o->data(), v, sizeof v);
  return ri;
}

// ---- the trash ------------------------------------------------------------------------------

std::string trashDir() {
  const char* data = getenv("XDG_DATA_HOME");
  // A variable that is set but empty counts as unset, here and for HOME, so the path does not
  // start at the root by accident.
  if (data && *data) return std::string(data) + "/Trash";
  const char* home = getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/Trash";
}

// Creates each prefix of the path in turn: for "/a/b" the prefixes are "" (skipped), "/a" and
// "/a/b". A directory that already exists is no error, so toTrash can call this for every file it
// moves.
int makeDirs(const std::string& path) {
  std::string p;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    p = path.substr(0, j);
    if (!p.empty() && mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    i = j + 1;
  }
  return 0;
}

std::string urlEncode(const std::string& s) {
  std::string out;
  for (char ch : s) {
    // isalnum needs a value in the unsigned char range, and a sign-extended negative would print
    // more than two hex digits. A two-byte UTF-8 letter C3 A9 becomes %C3%A9.
    unsigned char c = static_cast<unsigned char>(ch);
    if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(char(c));
    else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Moves one file (or directory) to the trash with its info file; 0 or an error number. When
// the trash lies on another file system the file is removed instead, as the shell does for a
// volume without a recycle bin.
int toTrash(const std::string& path) {
  std::string trash = trashDir();
  if (int rc = makeDirs(trash + "/files")) return rc;
  if (int rc = makeDirs(trash + "/info")) return rc;
  size_t slash = path.rfind('/');
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the base name.
  std::string base = path.substr(slash + 1);
  for (int k = 1; k < 10000; ++k) {
    std::string name = k == 1 ? base : base + "." + std::to_string(k);
    std::string info = trash + "/info/" + name + ".trashinfo";
    // O_EXCL makes creating the info file the claim on a trash name: if another deletion holds it,
    // the loop goes on with "a.txt.2", then "a.txt.3". The claim comes before the move, so a moved
    // file already has its record.
    int fd = open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    char date[32];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string text = "[Trash Info]\nPath=" + urlEncode(path) + "\nDeletionDate=" + date + "\n";
    bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    if (!written) {
      unlink(info.c_str());
      return EIO;
    }
    if (rename(path.c_str(), (trash + "/files/" + name).c_str()) == 0) return 0;
    // Saved at once, because the unlink that withdraws the claim may change errno.
    int err = errno;
    unlink(info.c_str());
    // rename cannot cross file systems, so here the file is gone for good; remove takes a
    // directory only when it is empty.
    if (err == EXDEV) return remove(path.c_str()) == 0 ? 0 : errno;
    return err;
  }
  return EEXIST;
}

}  // namespace

EXTFN_EXPORT void FileRead(PiBlock* b) {
  if (!enter(b, true, true)) return;
  std::string name;
  if (!fileargs(b, name)) return;
  if (!b->left_ri) {
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return intResult(b, errno);
    // Seeking to the end gives the size for the allocation. Something that cannot seek, such as a
    // pipe, returns its error number as the result.
    off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0 || lseek(fd, 0, SEEK_SET) < 0) {
      int err = errno;
      close(fd);
      return intResult(b, err);
    }
    Obj* o;
    int32_t ri = cballoc(b, int64_t(size), 1, T_CHAR, &o);
    if (!ri) {
      close(fd);
      return;
    }
    uint8_t* d = o->data();
    off_t done = 0;
    // read may deliver less than asked, so the loop goes on until the measured size is reached. A
    // file that shrinks meanwhile ends in EIO; bytes appended after the measurement are not read.
    while (done < size) {
      ssize_t got = read(fd, d + done, size_t(size - done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        int err = got < 0 ? errno : EIO;
        close(fd);
        cbfree(b, ri);
        return intResult(b, err);
      }
      done += got;
    }
    close(fd);
    return setResult(b, ri);
  }
  Obj* l = leftObj(b);
  if (!isChar(l)) {
    // An empty left argument that is not character asks for removal, whose failure is reported as
    // -1 and not as an error number. An empty character vector goes on below and writes an empty
    // file.
    if (l->nelm != 0) return void(fail(b, E_DOMAIN));
    return intResult(b, remove(name.c_str()) == 0 ? 0 : -1);
  }
  Held held(b);
  if (l->type == T_CHAR4 && !held.add(cbget(b, b->left_ri, T_CHAR, &l))) return;
  std::vector<uint8_t> bytes(l->data(), l->data() + l->nelm);
  // An existing file is emptied at this point, so the left argument is checked and converted
  // beforehand.
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return intResult(b, errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      int err = put < 0 ? errno : EIO;
      close(fd);
      return intResult(b, err);
    }
    done += size_t(put);
  }
  // Some file systems report a delayed write error only at close, so its outcome counts too.
  if (close(fd) != 0) return intResult(b, errno);
  intResult(b, 0);
}

EXTFN_EXPORT void FileStat(PiBlock* b) {
  if (!enter(b, false, true)) return;
  std::string name;
  if (!fileargs(b, name)) return;
  struct stat st;
  // stat follows symbolic links, so the items describe the target of a link.
  if (stat(name.c_str(), &st) != 0) return intResult(b, errno);
  // The items first, then the vector that takes them over; a failure releases what was made.
  Held held(b);
  auto num = [&](long long v) { return held.add(bigNumber(b, v)); };
  int32_t items[11] = {};
  items[0] = num((long long)st.st_dev);
  items[1] = num((long long)st.st_ino);
  Obj* m;
  items[2] = held.add(cballoc(b, 16, 1, T_BOOL, &m));
  if (items[2]) {
    // The high byte goes first because the first boolean is the top bit of the first byte. Mode
    // octal 100644 is hex 81A4, giving 1000 0001 1010 0100.
    uint16_t mode = uint16_t(st.st_mode);
    m->data()[0] = uint8_t(mode >> 8);
    m->data()[1] = uint8_t(mode);
  }
  items[3] = num((long long)st.st_nlink);
  items[4] = num((long long)st.st_uid);
  items[5] = num((long long)st.st_gid);
  items[6] = num((long long)st.st_rdev);
  items[7] = num((long long)st.st_size);
  items[8] = held.add(timeItem(b, st.st_atim));
  items[9] = held.add(timeItem(b, st.st_mtim));
  items[10] = held.add(timeItem(b, st.st_ctim));
  for (int32_t ri : items)
    if (!ri) {
      if (!b->code) fail(b, E_WSFULL);
      return;
    }
  Obj* o;
  int32_t out = cballoc(b, 11, 1, T_NESTED, &o);
  if (!out) return;
  copyBytes(o->data(), items, sizeof items);
  // The vector now refers to the items, so held must let go of them or they would be freed on
  // return.
  for (int32_t ri : items) held.keep(ri);
  setResult(b, out);
}

EXTFN_EXPORT void FileDelete(PiBlock* b) {
  if (!enter(b, false, true)) return;
  std::string name;
  if (!fileargs(b, name)) return;
  // Without this test an empty name would turn into the current directory plus a slash, and the
  // directory itself would match.
  if (name.empty()) return intResult(b, ENOENT);
  // toTrash records the path in the info file, where it has to be absolute to tell where the file
  // came from.
  if (name[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return intResult(b, errno);
    name = std::string(cwd) + "/" + name;
  }
  glob_t g;
  int rc = glob(name.c_str(), GLOB_NOSORT, nullptr, &g);
  if (rc == GLOB_NOMATCH) return intResult(b, ENOENT);
  if (rc != 0) return intResult(b, rc == GLOB_NOSPACE ? ENOMEM : EIO);
  int result = 0;
  for (size_t i = 0; i < g.gl_pathc; ++i) {
    int r = toTrash(g.gl_pathv[i]);
    // The first error is kept while the remaining matches are still tried, so a nonzero result
    // does not mean that nothing was moved.
    if (r && !result) result = r;
  }
  globfree(&g);
  intResult(b, result);
}

}  // namespace extfns
