// Namespace files: CNS packages a saved workspace, with an optional list of the names that may be
// associated from it, as an ".ans" file that processor 11 maps; QNS reports the active namespace.
// CNS writes a temporary file beside the target and renames it into place, so a file that a
// mapping still reads is never rewritten, and a failed run leaves the previous file as it was.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <kalo/options.h>

#include "extframe.h"
#include "md5.h"

namespace extfns {

namespace {

// The digest lies at bytes 52 to 67 of the workspace image, inside its 128-byte header; the size
// check in CNS therefore also keeps the subtractions there from going below zero.
constexpr size_t kNsHeader = 32, kWsHeader = 128, kDigestAt = 52, kDigestBytes = 16;

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return std::string();
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The one-byte character sets of names: first characters, and further ones.
bool nameFirst(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x80 && c <= 0x8F) || (c >= 0x93 && c <= 0x97) ||
         (c >= 0x99 && c <= 0x9B) || (c >= 0xA0 && c <= 0xA5) || c == 0xDE || c == 0xE1 || c == 0x90 || c == 0xB6 ||
         c == 0xF7;
}
bool nameNext(uint8_t c) {
  // Compared with nameFirst, digits, 0x5F and 0xFD are added and 0x90 is left out.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x80 && c <= 0x8F) || (c >= 0x93 && c <= 0x97) ||
         (c >= 0x99 && c <= 0x9B) || (c >= 0xA0 && c <= 0xA5) || c == 0xDE || c == 0xE1 || (c >= '0' && c <= '9') ||
         c == 0x5F || c == 0xB6 || c == 0xF7 || c == 0xFD;
}

// Accepts 1 to 255 bytes. No accepted byte is zero, so NUL can end each name in the list CNS
// builds.
bool nsnamecheck(const std::string& n) {
  if (n.empty() || n.size() >= 256 || !nameFirst(uint8_t(n[0]))) return false;
  for (size_t k = 1; k < n.size(); ++k)
    if (!nameNext(uint8_t(n[k]))) return false;
  return true;
}

// A character scalar or vector's text: 0, or the failure's code (rank, domain) left in b.
int textOf(PiBlock* b, int32_t ri, std::string& out) {
  Obj* o = cbinfo(b, ri);
  if (!o) return fail(b, E_SYSTEM);
  if (!isChar(o)) return fail(b, E_DOMAIN);
  if (o->rank > 1) return fail(b, E_RANK);
  // charText may fail without setting a code; DOMAIN ERROR then fills in, so that the caller does
  // not take the failure for success.
  if (!charText(b, ri, out)) return b->code ? b->code : fail(b, E_DOMAIN);
  return 0;
}

// Checks nothing: the caller must know that ri is nested and has more than k items.
int32_t itemOf(PiBlock* b, int32_t ri, int k) {
  int32_t item;
  memcpy(&item, cbinfo(b, ri)->data() + 4 * k, 4);
  return item;
}

// The names of the left argument: 0, or the failure's code left in b.
int namesOf(PiBlock* b, int32_t ri, std::vector<std::string>& names, bool* any) {
  Obj* o = cbinfo(b, ri);
  *any = o->nelm > 0;
  // An empty left argument of any type means no name list, the same as leaving it out.
  if (!*any) return 0;
  std::vector<std::string> raw;
  if (isChar(o)) {
    if (o->rank > 2) return fail(b, E_RANK);
    std::string all;
    if (o->type == T_CHAR) {
      all.assign(reinterpret_cast<const char*>(o->data()), size_t(o->nelm));
    } else {
      Held h(b);
      Obj* c;
      if (!h.add(cbget(b, ri, T_CHAR, &c))) return fail(b, E_DOMAIN);
      all.assign(reinterpret_cast<const char*>(c->data()), size_t(c->nelm));
    }
    // A matrix holds one name per row, so rows of 5 in 'FOO  BAR  ' give FOO and BAR after
    // trimming; a scalar or vector is a single name. The loop tests cols because a step of 0 would
    // never end.
    size_t cols = o->rank == 2 ? size_t(o->dims()[1]) : all.size();
    for (size_t at = 0; cols && at < all.size(); at += cols) raw.push_back(all.substr(at, cols));
  } else if (o->type == T_NESTED) {
    if (o->rank > 1) return fail(b, E_RANK);
    int32_t n = o->nelm;
    for (int k = 0; k < n; ++k) {
      std::string s;
      if (int rc = textOf(b, itemOf(b, ri, k), s)) return rc;
      raw.push_back(s);
    }
  } else {
    return fail(b, E_DOMAIN);
  }
  for (const std::string& r : raw) {
    std::string n = trim(r);
    if (n.empty()) continue;
    if (!nsnamecheck(n)) return fail(b, E_DOMAIN);
    names.push_back(n);
  }
  // Blank entries are skipped, but an argument of nothing but blanks is an error and not an empty
  // list.
  if (names.empty()) return fail(b, E_DOMAIN);
  return 0;
}

// The workspace file and base name from the identification: 0, or the failure's code.
int workspaceOf(PiBlock* b, const std::string& id, std::string& file, std::string& base) {
  std::string t = trim(id);
  if (t.empty()) return fail(b, E_LENGTH);
  if (t[0] == '\'') {
    size_t close = t.find('\'', 1);
    if (close == std::string::npos) return fail(b, E_SYNTAX, 2);
    file = trim(t.substr(1, close - 1));
    if (file.empty() || file.size() > 259) return fail(b, E_LENGTH);
    size_t slash = file.rfind('/');
    std::string last = slash == std::string::npos ? file : file.substr(slash + 1);
    // The base ends at the first dot: '/data/my.ws.apl' gives my, and the output is then my.ans.
    base = last.substr(0, last.find('.'));
    if (base.size() > 248) return fail(b, E_LENGTH);
    if (base.empty()) return fail(b, E_SYNTAX, 2);
    return 0;
  }
  size_t digits = 0;
  while (digits < t.size() && isdigit(uint8_t(t[digits]))) ++digits;
  int lib = 1001;
  std::string name = t;
  // Digits are a library number only when a space or the end follows. "12 PAY" is PAY in library
  // 12, "3D" is a name in library 1001, and "12" alone fails below for want of a name.
  if (digits > 0 && (digits == t.size() || t[digits] == ' ')) {
    // Five digits at most keep the number within what atoi can return.
    if (digits > 5) return fail(b, E_DOMAIN);
    lib = atoi(t.substr(0, digits).c_str());
    name = trim(t.substr(digits));
  }
  if (name.empty() || name.size() > 64) return fail(b, E_LENGTH);
  base = name;
  file = name + ".apl";
  // The string returned is released here with free. If there is none, or it is empty, the file is
  // looked for relative to the current directory.
  if (char* dir = GetEnvLib(lib)) {
    std::string d = dir;
    free(dir);
    if (!d.empty()) file = d + (d.back() == '/' ? "" : "/") + name + ".apl";
  }
  return 0;
}

// nsworkdir: the current directory, or empty when it does not fit.
std::string nsworkdir() {
  char cwd[260];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

// Unmaps the view when it goes out of scope. A copy would unmap it a second time, so it is passed
// by reference.
struct Mapped {
  const uint8_t* view = nullptr;
  size_t size = 0;
  ~Mapped() {
    if (view) munmap(const_cast<uint8_t*>(view), size);
  }
};

// mapfile: the whole file mapped read-only; 0 or the system's error code.
int mapfile(const std::string& path, Mapped& m) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  // mmap accepts no length of zero, so an empty file is turned away here.
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    int err = errno ? errno : EINVAL;
    close(fd);
    return err;
  }
  void* v = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  int err = errno;
  // The mapping outlives the descriptor; errno is saved first because close may change it.
  close(fd);
  if (v == MAP_FAILED) return err;
  m.view = static_cast<const uint8_t*>(v);
  m.size = size_t(st.st_size);
  return 0;
}

// write may take only part of the data, so the loop moves on by what was accepted and retries
// after a signal.
bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

// text serves as the printf format and must hold exactly one %i, for rc.
int limit(PiBlock* b, const char* text, int rc, int reason) {
  fprintf(stderr, text, rc);
  fflush(stderr);
  return fail(b, E_LIMIT, reason);
}

}  // namespace

EXTFN_EXPORT void CNS(PiBlock* b) {
  if (!enter(b, true, true)) return;
  int32_t right = b->right_ri, left = b->left_ri;
  Obj* r = rightObj(b);
  std::string id, target;
  if (isChar(r)) {
    if (r->rank > 1) return void(fail(b, E_RANK));
    if (textOf(b, right, id)) return;
  } else if (r->type == T_NESTED) {
    if (r->rank != 1) return void(fail(b, E_RANK));
    if (r->nelm != 2) return void(fail(b, E_LENGTH));
    int32_t first = itemOf(b, right, 0), second = itemOf(b, right, 1);
    Obj* f = cbinfo(b, first);
    if (!f || !isChar(f)) return void(fail(b, E_DOMAIN));
    if (textOf(b, first, id)) return;
    Obj* t = cbinfo(b, second);
    // An empty second item of any type means the current directory, so '' and an empty numeric
    // vector do the same.
    if (t && t->nelm == 0 && t->rank <= 1) target.clear();
    else if (textOf(b, second, target)) return;
  } else {
    return void(fail(b, E_DOMAIN));
  }
  std::string wsfile, base;
  if (workspaceOf(b, id, wsfile, base)) return;
  target = trim(target);
  if (target.size() > 259) return void(fail(b, E_LENGTH));
  if (target.empty()) target = nsworkdir();
  // With a slash and ".ans" the path comes to at most 254 + 5 = 259 characters.
  if (target.size() + base.size() > 254) return void(fail(b, E_LENGTH));
  std::string nsfile = target + (!target.empty() && target.back() == '/' ? "" : "/") + base + ".ans";
  std::vector<std::string> names;
  bool any = false;
  if (left && namesOf(b, left, names, &any)) return;
  // The name list: names with their NULs, an empty name, filler to a multiple of 16.
  std::vector<uint8_t> list;
  for (const std::string& n : names) {
    list.insert(list.end(), n.begin(), n.end());
    list.push_back(0);
  }
  if (!names.empty()) {
    list.push_back(0);
    // The names AB and CDE take 3 + 4 bytes, the empty name makes 8, and the list is filled up to
    // 16. Without names it stays empty and no list is written.
    list.resize((list.size() + 15) / 16 * 16, 0);
  }
  Mapped ws;
  if (int err = mapfile(wsfile, ws))
    return void(limit(b, "CNS: Unable to open workspace file. rc = %i\n", err, R_OSFAIL));
  int16_t level = 0;
  // Read only when the file is long enough; a shorter one keeps level 0, and the size test below
  // refuses it first.
  if (ws.size >= kWsHeader) memcpy(&level, ws.view + 26, 2);
  if (ws.size < kWsHeader || memcmp(ws.view + 16, "KALO WS ", 8) != 0 || ws.view[24] != 0x20 || ws.view[25] != 0x20 ||
      level < 5) {
    fputs("CNS: Workspace invalid or wrong version\n", stderr);
    fflush(stderr);
    return void(fail(b, E_LIMIT, R_BADDATA));
  }
  // Bytes 0 to 7 hold the signature and version, 22 and 23 blanks, 24 the creation time and 28 the
  // list length; the others are zero. Both numbers are in the machine's byte order.
  uint8_t header[kNsHeader] = {'A', 'N', 'S', ' ', '1', '.', '0', '0'};
  header[22] = header[23] = ' ';
  uint32_t created = uint32_t(time(nullptr)), L = uint32_t(list.size());
  memcpy(header + 24, &created, 4);
  memcpy(header + 28, &L, 4);
  // The digest covers the file with its own bytes zero.
  static const uint8_t blank[kDigestBytes] = {};
  Md5Context ctx;
  MD5Init(&ctx);
  // The pieces go in exactly as they are written below, with zeros in place of the digest. A
  // change to one sequence needs the same change in the other, or the digest will not match the
  // file.
  MD5Update(&ctx, header, kNsHeader);
  if (L) MD5Update(&ctx, list.data(), L);
  MD5Update(&ctx, ws.view, kDigestAt);
  MD5Update(&ctx, blank, kDigestBytes);
  MD5Update(&ctx, ws.view + kDigestAt + kDigestBytes, ws.size - kDigestAt - kDigestBytes);
  uint8_t digest[kDigestBytes];
  MD5Final(digest, &ctx);
  std::string temp = nsfile + ".XXXXXX";
  // mkstemp replaces the X's in place, hence the writable buffer. Being in the target's directory,
  // the file can be renamed without crossing file systems.
  int fd = mkstemp(temp.data());
  if (fd < 0) return void(limit(b, "CNS: Unable to create namespace file. rc = %i\n", errno, R_OSFAIL));
  // The mask can only be read by setting it, so it is put back at once. mkstemp creates the file
  // for its owner alone; with mask 022 the fchmod makes it 0644.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  // The chain stops at the first piece that fails, so errno still belongs to that write when it is
  // saved.
  bool ok = writeAll(fd, header, kNsHeader) && (!L || writeAll(fd, list.data(), L)) &&
            writeAll(fd, ws.view, kDigestAt) && writeAll(fd, digest, kDigestBytes) &&
            writeAll(fd, ws.view + kDigestAt + kDigestBytes, ws.size - kDigestAt - kDigestBytes);
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    return void(limit(b, "CNS: Unable to write to namespace file. rc = %i\n", err, R_OSFAIL));
  }
  // Reached only once everything is written and closed; until now the old namespace file has not
  // been touched.
  if (rename(temp.c_str(), nsfile.c_str()) != 0) {
    err = errno;
    unlink(temp.c_str());
    return void(limit(b, "CNS: Unable to create namespace file. rc = %i\n", err, R_OSFAIL));
  }
  int32_t z = cbchars(b, nsfile.data(), int64_t(nsfile.size()));
  // The namespace file is already in place by now, and only the result, its path, is missing.
  if (!z) return;
  setResult(b, z);
}

EXTFN_EXPORT void QNS(PiBlock* b) {
  if (!enter(b, false, true)) return;
  Obj* r = rightObj(b);
  if (r->rank > 1) return void(fail(b, E_RANK));
  if (r->nelm != 1) return void(fail(b, E_LENGTH));
  // The conversion just proves that the argument can be a boolean; its value plays no part and the
  // copy is freed at once.
  int32_t flag = cbget(b, b->right_ri, T_BOOL);
  if (!flag) return;
  cbfree(b, flag);
  Req q;
  if (request(b, PI_NSASSOCIATION, q)) return;
  // Zero means no active namespace was reported, and the default pair of '' and 11 is built
  // instead.
  if (q.w1) return setResult(b, int32_t(q.w1));
  Held h(b);
  int32_t text = h.add(cbchars(b, "", 0));
  if (!text) return;
  int32_t number = h.add(cbint(b, 11));
  if (!number) return;
  int32_t z = cballoc(b, 2, 1, T_NESTED);
  if (!z) return;
  // Nothing can return early after z is allocated, so the items pass from h to the vector here.
  h.keep(text);
  h.keep(number);
  Obj* o = cbinfo(b, z);
  copyBytes(o->data(), &text, 4);
  copyBytes(o->data() + 4, &number, 4);
  setResult(b, z);
}

}  // namespace extfns
