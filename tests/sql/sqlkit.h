// Test kit of the SQL processors: a scratch namespace with the processor programs on PATH and
// our own ODBC configuration (ODBCSYSINI/ODBCINI, never /etc), and a client that signs on,
// offers a variable to the processor (which the shared variable processor starts) and sends
// requests as CDR values, reading each reply back.
#pragma once
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "cdrval.h"
#include "kalo/shvarproc.h"
#include "svp_internal.h"

namespace sqlkit {

using sqlp::CdrVal;
using sqlp::mk_chars;
using sqlp::mk_int;
using sqlp::mk_ints;
using sqlp::mk_nested;
using sqlp::mk_real;

inline const char* kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
inline const char* kPgDriver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";

inline std::string slurp(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// One scratch world per test program: the shared variable processor attaches once per
// process, so every test of the program shares the namespace; each test signs on afresh.
class World {
 public:
  static World& get() {
    static World w;
    return w;
  }
  const std::string& dir() const { return dir_; }
  std::string db() const { return dir_ + "/test.db"; }
  // A data source of our own odbc.ini.
  void add_dsn(const std::string& name, const std::string& body) {
    std::ofstream(dir_ + "/odbc.ini", std::ios::app) << "[" << name << "]\n" << body << "\n";
  }

 private:
  World() {
    std::string tmpl = "/tmp/kalo_sql_XXXXXX";
    dir_ = mkdtemp(tmpl.data());
    chmod(dir_.c_str(), 0755);
    ns_ = "sqlt" + std::to_string(getpid());
    std::ofstream(dir_ + "/shvarproc.prm") << "PROCS=32\nVARS=64\nMAXSV=1048576\n";
    setenv("KALO_SVP_NAMESPACE", ns_.c_str(), 1);
    setenv("KALOSVPPARMS", (dir_ + "/shvarproc.prm").c_str(), 1);
    for (const char* p : {PROC227, PROC127})
      if (symlink(p, (dir_ + "/" + std::string(strrchr(p, '/') + 1)).c_str())) {
      }
    std::string path = dir_;
    if (const char* p = getenv("PATH")) path += std::string(":") + p;
    setenv("PATH", path.c_str(), 1);
    std::ofstream(dir_ + "/odbcinst.ini")
        << "[SQLite3]\nDriver=" << kSqliteDriver << "\n\n[PostgreSQL]\nDriver=" << kPgDriver << "\n";
    std::ofstream(dir_ + "/odbc.ini") << "[kalotest]\nDriver=SQLite3\nDatabase=" << db() << "\n\n";
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
  }
  ~World() {
    std::string cmd = "rm -rf '" + dir_ + "' /dev/shm/kalo." + std::to_string(getuid()) + "." + ns_ + ".*";
    if (system(cmd.c_str())) {
    }
  }
  std::string dir_, ns_;
};

// A request: the keyword and its arguments.
inline CdrVal req(const std::string& word, std::vector<CdrVal> args = {}) {
  args.insert(args.begin(), mk_chars(word));
  uint32_t n = static_cast<uint32_t>(args.size());
  return mk_nested(std::move(args), {n});
}

inline CdrVal mat(std::vector<CdrVal> items, uint32_t rows, uint32_t cols) {
  return mk_nested(std::move(items), {rows, cols});
}

// The return code vector of a reply as five numbers.
inline std::vector<int> rc(const CdrVal& r) {
  std::vector<int> v;
  if (!r.valid || !r.nested() || r.items.empty()) return v;
  for (size_t i = 0; i < r.items[0].count(); ++i) v.push_back(static_cast<int>(r.items[0].integer(i)));
  return v;
}

inline std::string text(const CdrVal& v) { return v.isc1() ? v.text() : "<not C1>"; }

// A processor session: one user processor, one variable shared with processor `proc`.
class Client {
 public:
  explicit Client(int proc, int user = 1001, const char* var = "SQLV") : proc_(proc) {
    World::get();
    Prb p{};
    p.id.proc = user;
    p.func = 1;
    p.flags = PRB_USER;
    svpp(&p);
    EXPECT_EQ(p.rc, 0) << "sign-on";
    prb_ = p;
    Srb r{};
    r.req = SVP_SHARE;
    r.pcbtoken = static_cast<int32_t>(prb_.pcbtoken);
    snprintf(r.name, sizeof r.name, "%s", var);
    r.partner.proc = proc;
    r.acv = 15;
    svps(&r);
    EXPECT_EQ(r.rc, 0) << "share";
    scb_ = r.scbtoken;
    ok_ = r.rc == 0 && wait_event(SVE_ACCEPTED, 20000);
    EXPECT_TRUE(ok_) << "processor " << proc << " did not accept";
  }
  ~Client() {
    prb_.func = 2;
    svpp(&prb_);
    // The processor ends with its parent; the next test's offer must find it gone.
    for (int i = 0; i < 500 && signed_on(proc_); ++i) usleep(20000);
  }
  static bool signed_on(int proc) {
    bool found = false;
    ::smlock();
    for (svp::tok_t t = svp::AB()->pcbchain; t; t = svp::P<svp::PCB>(t)->next)
      if (svp::P<svp::PCB>(t)->id.proc == proc) found = true;
    ::smunlock();
    return found;
  }
  bool ok() const { return ok_; }

  // Sends the request and returns the reply (invalid when none came).
  CdrVal send(const CdrVal& request, int ms = 30000) { return send_bytes(sqlp::cdr_write(request), ms); }
  CdrVal send_bytes(const std::string& bytes, int ms = 30000) {
    std::string raw = send_raw(bytes, ms);
    CdrVal r;
    int form = -1;
    if (!raw.empty() && CdrValidate(raw.data(), raw.size(), &form) == CDR_OK && form == CDR_FORM_HOST)
      r = sqlp::cdr_read(raw.data());
    return r;
  }
  std::string send_raw(const std::string& bytes, int ms = 30000) {
    Srb r = srb(SVP_PRESPEC);
    r.vlen = static_cast<int32_t>(bytes.size());
    if (svps(&r) != 0) return "";
    memcpy(r.vaddr, bytes.data(), bytes.size());
    r.req = SVP_SPECIFY;
    if (svps(&r) != 0) return "";
    if (!wait_event(SVE_SPEC, ms)) return "";
    Srb f = srb(SVP_PREREF);
    if (svps(&f) != 0) return "";
    std::string v(static_cast<const char*>(f.vaddr), static_cast<size_t>(f.vlen));
    f.req = SVP_REFERENCE;
    svps(&f);
    return v;
  }
  // The text of a return code vector, for failure messages.
  std::string why(const CdrVal& r) {
    std::vector<int> v = rc(r);
    if (v.size() != 5) return "(no reply)";
    CdrVal m = send(req("MSG", {mk_ints({v[0], v[1], v[2], v[3], v[4]})}));
    std::string s;
    for (size_t i = 1; i < m.items.size(); ++i) s += text(m.items[i]) + " ";
    return s;
  }
  // A request in one call: keyword and arguments.
  CdrVal operator()(const std::string& word, std::vector<CdrVal> args = {}) { return send(req(word, std::move(args))); }

 private:
  Srb srb(int code) const {
    Srb r{};
    r.req = static_cast<uint16_t>(code);
    r.pcbtoken = static_cast<int32_t>(prb_.pcbtoken);
    r.scbtoken = scb_;
    return r;
  }
  bool wait_event(uint32_t code, int ms) {
    for (;;) {
      Erb e{};
      e.pcbtoken = prb_.pcbtoken;
      e.evtoken = prb_.evtoken;
      e.timeout = ms;
      if (svpe(&e) != 0) return false;
      if (e.evcode == code && e.scbtoken == scb_) return true;
      if (e.evcode == SVE_RETRACTED && e.scbtoken == scb_) return false;
    }
  }
  int proc_;
  Prb prb_{};
  uint32_t scb_ = 0;
  bool ok_ = false;
};

}  // namespace sqlkit
