// Processor profile lookups (see svpprofile.h).
#include "svpprofile.h"

#include <kalo/options.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

#if !KALO_SVP_LOCAL
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "plat_paths.h"

// The monitor's line sink lives with the rest of the processor; without it (a build of this
// file on its own) error lines go to standard output.
extern "C" void svpqmsg(const char* line) __attribute__((weak));

namespace svpprof {
namespace {

std::atomic<void (*)(const char*)> g_hook{nullptr};

// One diagnostic line; cls is the class mark (2 errors, 0 plain trace).
__attribute__((format(printf, 2, 3))) void emit(int cls, const char* fmt, ...) {
  char buf[768];
  size_t off = 0;
  if (cls) buf[off++] = static_cast<char>(cls);
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf + off, sizeof buf - off, fmt, ap);
  va_end(ap);
  if (auto hook = g_hook.load()) hook(buf);
  else if (svpqmsg) svpqmsg(buf);
  else if (cls == 2) std::printf("%s\n", buf + 1);
}

// Addresses resolve to network byte order; ProcIds keep host order. The local-only build
// resolves everything to 0 and converts nothing.
uint32_t to_host(uint32_t net) {
#if KALO_SVP_LOCAL
  return net;
#else
  return ntohl(net);
#endif
}

struct Tag {
  std::string name;  // lower case, without ':' and '.'
  std::string value;
};

// Sequential tag reader over one opened profile.
class Profile {
 public:
  ~Profile() {
    std::free(buf_);
    if (f_) std::fclose(f_);
  }

  // who names the lookup in the failure lines.
  int open(const std::string& name, const char* who) {
    std::string path = plat::find_program(name, false);
    if (path.empty()) {
      emit(2, "%s: Processor profile %s not found", who, name.c_str());
      return PRF_NOTFOUND;
    }
    f_ = std::fopen(path.c_str(), "r");
    if (!f_) {
      emit(2, "%s: Error %d opening processor profile %s", who, errno, name.c_str());
      return PRF_OPENERR;
    }
    return PRF_OK;
  }

  // PRF_OK with the next tag, PRF_NOMATCH at the end of the file, PRF_INVALID for a bad tag.
  int next(Tag& t) {
    for (;;) {
      if (have_line_) {
        size_t c = line_.find(':', pos_);
        if (c != std::string::npos) return take(c, t);
      }
      if (!read_line()) return PRF_NOMATCH;
    }
  }

 private:
  bool read_line() {
    for (;;) {
      ssize_t n = getline(&buf_, &cap_, f_);
      if (n < 0) return false;
      line_.assign(buf_, static_cast<size_t>(n));
      while (!line_.empty() && (line_.back() == '\n' || line_.back() == '\r')) line_.pop_back();
      if (!line_.empty() && (line_[0] == '*' || line_[0] == 26)) continue;
      have_line_ = true;
      pos_ = 0;
      return true;
    }
  }

  int take(size_t colon, Tag& t) {
    size_t dot = line_.find('.', colon + 1);
    if (dot == std::string::npos || dot - colon - 1 > 24) {
      emit(2, "getnexttag: Invalid tag format");
      return PRF_INVALID;
    }
    t.name = line_.substr(colon + 1, dot - colon - 1);
    for (char& ch : t.name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    size_t end = dot + 1;
    while (end < line_.size() && line_[end] != ' ' && line_[end] != '\t') ++end;
    if (end - dot - 1 > 255) {
      emit(2, "getnexttag: Value too long for %s. tag", t.name.c_str());
      return PRF_INVALID;
    }
    t.value = line_.substr(dot + 1, end - dot - 1);
    pos_ = end;
    return PRF_OK;
  }

  FILE* f_ = nullptr;
  char* buf_ = nullptr;
  size_t cap_ = 0;
  std::string line_;
  size_t pos_ = 0;
  bool have_line_ = false;
};

bool parse_num(const std::string& s, int32_t& v) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long x = std::strtol(s.c_str(), &end, 10);
  if (*end || errno || x < INT32_MIN || x > INT32_MAX) return false;
  v = static_cast<int32_t>(x);
  return true;
}

// "p,q,r" (q and r may be left out: 0).
bool parse_triple(const std::string& s, int32_t& p, int32_t& q, int32_t& r) {
  int32_t v[3] = {0, 0, 0};
  size_t start = 0;
  for (int i = 0;; ++i) {
    if (i == 3) return false;
    size_t comma = s.find(',', start);
    std::string part = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!parse_num(part, v[i])) return false;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  p = v[0];
  q = v[1];
  r = v[2];
  return true;
}

bool triple_is(const std::string& s, const ProcId& id) {
  int32_t p, q, r;
  return parse_triple(s, p, q, r) && p == id.proc && q == id.parent && r == id.pparent;
}

// A user id as kept in a ProcId: 8 characters blank-padded; "0" or empty: 8 zero bytes.
void userid_field(const std::string& v, char out[8]) {
  if (v.empty() || v == "0") {
    std::memset(out, 0, 8);
    return;
  }
  std::memset(out, ' ', 8);
  std::memcpy(out, v.data(), v.size() < 8 ? v.size() : 8);
}

bool userid_is(const std::string& v, const ProcId& id) {
  char u[8];
  userid_field(v, u);
  return std::memcmp(u, id.userid, 8) == 0;
}

bool address_is(const std::string& v, const ProcId& id) {
  uint32_t a = resolveaddr(v.c_str());
  return a != PRF_BADADDR && to_host(a) == id.addr;
}

bool any(const std::string& v) { return v == "*"; }

// An :address. or :userid. tag, other than "*" or empty, that names another machine or user.
bool names_other(const Tag& t, const ProcId& id) {
  if (any(t.value) || t.value.empty()) return false;
  if (t.name == "address") return !address_is(t.value, id);
  if (t.name == "userid") return !userid_is(t.value, id);
  return false;
}

// Loads "routine,library" of a :crypt. tag. who names the lookup in the failure line.
int load_cipher(const std::string& value, const char* who, SvpCipher* rtn, void** lib) {
  size_t comma = value.find(',');
  if (comma == std::string::npos || comma == 0 || comma + 1 == value.size() ||
      value.find(',', comma + 1) != std::string::npos) {
    emit(2, "%s: Invalid %s. tag value: %s", who, "crypt", value.c_str());
    return PRF_NOCIPHER;
  }
  void* addr;
  void* handle;
  if (loaddllrtn(value.substr(0, comma).c_str(), value.substr(comma + 1).c_str(), &addr, &handle)) return PRF_NOCIPHER;
  *rtn = reinterpret_cast<SvpCipher>(addr);
  *lib = handle;
  return PRF_OK;
}

bool entry_start(const Tag& t) { return t.name == "svopid" || t.name == "procauth"; }

// The profile entry by entry: an entry is its start tag (:svopid. or :procauth.) and the tags
// after it up to the next start; tags before the first start belong to no entry. Every tag is
// read in order, skipped ones too, so a bad tag ends the walk wherever it stands.
class Entries {
 public:
  explicit Entries(Profile& p) : p_(p) {}

  // Steps to the next entry, past what is left of the current one; false at the end of the
  // profile or at a bad tag (rc() says which).
  bool next() {
    while (!have_next_) {
      Tag t;
      if (!read(t)) return false;
      if (entry_start(t)) {
        next_ = std::move(t);
        have_next_ = true;
      }
    }
    start_ = std::move(next_);
    have_next_ = false;
    inside_ = true;
    return true;
  }

  const Tag& start() const { return start_; }

  // The next tag of the current entry; false at its end.
  bool tag(Tag& t) {
    if (!inside_) return false;
    if (read(t) && !entry_start(t)) return true;
    if (rc_ == PRF_OK) {
      next_ = std::move(t);
      have_next_ = true;
    }
    inside_ = false;
    return false;
  }

  // PRF_OK while the walk goes on, PRF_NOMATCH once the profile has ended, PRF_INVALID after
  // a bad tag.
  int rc() const { return rc_; }
  // Did the profile end with the current entry?
  bool last() const { return rc_ == PRF_NOMATCH; }

 private:
  bool read(Tag& t) {
    if (rc_ == PRF_OK) rc_ = p_.next(t);
    return rc_ == PRF_OK;
  }

  Profile& p_;
  Tag start_, next_;
  bool have_next_ = false, inside_ = false;
  int rc_ = PRF_OK;
};

}  // namespace

void set_message_hook(void (*hook)(const char*)) { g_hook.store(hook); }

void release_cipher(void* lib) {
  if (lib) dlclose(lib);
}

std::string profile_name() {
  char* v = GetSvpOpt("SVPPRF");
  std::string name = v && *v ? v : "shvarproc.prf";
  std::free(v);
  return name;
}

int getxid(const std::string& profile, int* n, ProcId* id) {
  if (*n < 1000) return PRF_NOMATCH;
  emit(0, "Reading processor profile %s. Get XID for %d", profile.c_str(), *n);
  Profile p;
  if (int rc = p.open(profile, "getxid")) return rc;
  Entries e(p);
  while (e.next()) {
    int32_t m = 0;
    if (e.start().name != "svopid" || !parse_num(e.start().value, m) || (m != *n && m != 0)) continue;
    bool in = true, complete = false;
    ProcId cur{};
    for (Tag t; in && e.tag(t);) {
      if (t.name == "address") {
        if (any(t.value)) {
          cur.addr = 0xFFFFFFFFu;
        } else if (t.value.empty()) {
          cur.addr = 0;
        } else {
          uint32_t a = resolveaddr(t.value.c_str());
          if (a == PRF_BADADDR) in = false;
          else cur.addr = to_host(a);
        }
      } else if (t.name == "userid") {
        userid_field(t.value, cur.userid);
      } else if (t.name == "processor") {
        if (any(t.value)) {
          cur.proc = -1;
          cur.parent = cur.pparent = 0;
          complete = true;
        } else if (parse_triple(t.value, cur.proc, cur.parent, cur.pparent) && cur.proc != 0) {
          complete = true;
        } else {
          emit(2, "getxid: Invalid %s. tag value: %s", "processor", t.value.c_str());
          in = false;
        }
      }
    }
    if (e.rc() == PRF_INVALID) return PRF_INVALID;
    if (in && complete) {
      *id = cur;
      // The catch-all entry 0 stands for the number asked for.
      if (m != 0) *n = m;
      return PRF_OK;
    }
    if (in && e.last()) {
      emit(0, "getxid: Incomplete entry, no match possible");
      return PRF_INVALID;
    }
  }
  return e.rc();
}

int getcrypt(const std::string& profile, int n, const ProcId* remote, SvpCipher* rtn, void** lib) {
  *rtn = nullptr;
  *lib = nullptr;
  emit(0, "Reading processor profile %s. Get CRYPT for %d", profile.c_str(), n);
  Profile p;
  if (int rc = p.open(profile, "getcrypt")) return rc;
  Entries e(p);
  while (e.next()) {
    int32_t m;
    if (e.start().name != "svopid" || !parse_num(e.start().value, m) || m != n) continue;
    bool in = true;
    std::string crypt;
    for (Tag t; in && e.tag(t);) {
      if (names_other(t, *remote)) in = false;
      else if (t.name == "crypt") crypt = t.value;
    }
    if (e.rc() == PRF_INVALID) return PRF_INVALID;
    // The routine is loaded only once the whole entry has matched.
    if (in) return crypt.empty() ? PRF_OK : load_cipher(crypt, "getcrypt", rtn, lib);
  }
  return e.rc();
}

int authorise(const std::string& profile, int m, const ProcId* target) {
  Profile p;
  if (int rc = p.open(profile, "getsvopid")) return rc;
  Entries e(p);
  while (e.next()) {
    const Tag& start = e.start();
    if (start.name != "procauth" || !(any(start.value) || triple_is(start.value, *target))) continue;
    for (Tag t; e.tag(t);) {
      if (t.name != "rsvopid") continue;
      if (any(t.value)) return PRF_OK;
      size_t from = 0;
      for (;;) {
        size_t comma = t.value.find(',', from);
        int32_t v;
        if (parse_num(t.value.substr(from, comma == std::string::npos ? std::string::npos : comma - from), v) && v == m)
          return PRF_OK;
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
    }
  }
  return e.rc() == PRF_INVALID ? PRF_INVALID : PRF_NOTAUTH;
}

int getsvopid(const std::string& profile, int* entry, SvpCipher* rtn, void** lib, const ProcId* target,
              const void* ident, uint32_t peer_addr) {
  *rtn = nullptr;
  *lib = nullptr;
  // The sender as it claims to be, but at the address its connection really comes from.
  const auto* b = static_cast<const unsigned char*>(ident);
  auto be32 = [b](int off) {
    return static_cast<int32_t>(uint32_t(b[off]) << 24 | uint32_t(b[off + 1]) << 16 | uint32_t(b[off + 2]) << 8 |
                                uint32_t(b[off + 3]));
  };
  ProcId snd{};
  snd.pparent = be32(0);
  snd.parent = be32(4);
  snd.proc = be32(8);
  snd.addr = to_host(peer_addr);
  std::memcpy(snd.userid, b + 24, 8);
  char dotted[16];
  formatIP(dotted, snd.addr);
  emit(0, "Reading processor profile %s. Get SVOPID for %s %.8s %d,%d,%d", profile.c_str(), dotted, snd.userid,
       snd.proc, snd.parent, snd.pparent);

  Profile p;
  if (int rc = p.open(profile, "getsvopid")) return rc;
  Entries e(p);
  while (e.next()) {
    int32_t m = 0;
    if (e.start().name != "svopid" || !parse_num(e.start().value, m)) continue;
    bool in = true, had_addr = false, had_user = false, proc_ok = false;
    std::string crypt;
    for (Tag t; in && e.tag(t);) {
      if (t.name == "address") {
        had_addr = true;
        if (!any(t.value) && !address_is(t.value, snd)) in = false;
      } else if (t.name == "userid") {
        had_user = true;
        if (!any(t.value) && !userid_is(t.value, snd)) in = false;
      } else if (t.name == "processor") {
        proc_ok = any(t.value) || triple_is(t.value, snd);
        if (!proc_ok) in = false;
      } else if (t.name == "crypt") {
        crypt = t.value;
      }
    }
    if (e.rc() == PRF_INVALID) return PRF_INVALID;
    if (in && had_addr && had_user && proc_ok) {
      *entry = m;
      // Authorise before loading anything an unauthorised peer's entry names.
      if (int arc = authorise(profile, m, target)) return arc;
      return crypt.empty() ? PRF_OK : load_cipher(crypt, "getsvopid", rtn, lib);
    }
  }
  if (e.rc() == PRF_NOMATCH) emit(0, "getsvopid: Incomplete entry, no match possible");
  return e.rc();
}

int getsvopidx(const std::string& profile, int* entry, const ProcId* x) {
  char dotted[16];
  formatIP(dotted, x->addr);
  emit(0, "Reading processor profile %s. Get SVOPIDX for %s %.8s", profile.c_str(), dotted, x->userid);
  Profile p;
  if (int rc = p.open(profile, "getsvopidx")) return rc;
  Entries e(p);
  while (e.next()) {
    int32_t m = 0;
    if (e.start().name != "svopid" || !parse_num(e.start().value, m)) continue;
    bool in = true, proc_ok = false;
    for (Tag t; in && e.tag(t);) {
      if (names_other(t, *x)) {
        in = false;
      } else if (t.name == "processor") {
        proc_ok = triple_is(t.value, *x);
        if (!proc_ok) in = false;
      }
    }
    if (e.rc() == PRF_INVALID) return PRF_INVALID;
    if (in && proc_ok) {
      *entry = m;
      return PRF_OK;
    }
  }
  if (e.rc() == PRF_NOMATCH) emit(0, "getsvopidx: Incomplete entry, no match possible");
  return e.rc();
}

}  // namespace svpprof

extern "C" {

int getxid(int* n, ProcId* id) { return svpprof::getxid(svpprof::profile_name(), n, id); }

int getcrypt(int n, const ProcId* remote, SvpCipher* rtn, void** lib) {
  return svpprof::getcrypt(svpprof::profile_name(), n, remote, rtn, lib);
}

int getsvopid(int* entry, SvpCipher* rtn, void** lib, const ProcId* target, const void* ident, uint32_t peer_addr) {
  return svpprof::getsvopid(svpprof::profile_name(), entry, rtn, lib, target, ident, peer_addr);
}

int getsvopidx(int* entry, const ProcId* x) { return svpprof::getsvopidx(svpprof::profile_name(), entry, x); }

int formatIP(char* buf, uint32_t addr) {
#if KALO_SVP_LOCAL
  // The stored bytes as they lie in memory.
  unsigned char b[4];
  std::memcpy(b, &addr, 4);
  return std::snprintf(buf, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
#else
  return std::snprintf(buf, 16, "%u.%u.%u.%u", addr >> 24, (addr >> 16) & 255, (addr >> 8) & 255, addr & 255);
#endif
}

uint32_t resolveaddr(const char* text) {
#if KALO_SVP_LOCAL
  (void)text;
  return 0;
#else
  in_addr a;
  if (inet_pton(AF_INET, text, &a) == 1) return a.s_addr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = *text ? getaddrinfo(text, nullptr, &hints, &res) : EAI_NONAME;
  if (rc != 0 || !res) {
    svpprof::emit(2, "Unable to resolve address %s: %s", text, gai_strerror(rc));
    if (res) freeaddrinfo(res);
    return PRF_BADADDR;
  }
  uint32_t out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return out;
#endif
}

}  // extern "C"
