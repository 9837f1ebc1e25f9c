// Processor 145, headless: making and closing a form with 100 controls, and the round trip of a
// property query, beside a shared-variable round trip to the echo processor 900 in the same run
// (the floor any request to a processor pays).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../common/figures.h"
#include "cdrio.h"
#include "kalo/shvarproc.h"

using namespace p145;

namespace {

void die(const char* what) {
  fprintf(stderr, "%s failed\n", what);
  exit(1);
}

struct Client {
  Prb prb{};
  uint32_t scb = 0;
  bool wait(uint32_t code) {
    for (;;) {
      Erb e{};
      e.pcbtoken = prb.pcbtoken;
      e.evtoken = prb.evtoken;
      e.timeout = 60000;
      if (svpe(&e)) return false;
      if (e.evcode == code && e.scbtoken == scb) return true;
    }
  }
  void share(const char* name, int proc) {
    Srb r{};
    r.req = SVP_SHARE;
    r.pcbtoken = static_cast<int32_t>(prb.pcbtoken);
    strcpy(r.name, name);
    r.partner.proc = proc;
    r.acv = 15;
    svps(&r);
    scb = r.scbtoken;
    if (!wait(SVE_ACCEPTED)) die("accept");
  }
  // Specifies the value and returns the partner's answer.
  Cdr send(const Cdr& v) {
    Srb r{};
    r.req = SVP_PRESPEC;
    r.pcbtoken = static_cast<int32_t>(prb.pcbtoken);
    r.scbtoken = scb;
    r.vlen = static_cast<int32_t>(v.size());
    if (svps(&r)) die("prespec");
    memcpy(r.vaddr, v.data(), v.size());
    r.req = SVP_SPECIFY;
    svps(&r);
    if (!wait(SVE_SPEC)) die("answer");
    Srb f{};
    f.req = SVP_PREREF;
    f.pcbtoken = static_cast<int32_t>(prb.pcbtoken);
    f.scbtoken = scb;
    if (svps(&f)) die("preref");
    Cdr out(size_t(f.vlen));
    memcpy(out.data(), f.vaddr, size_t(f.vlen));
    f.req = SVP_REFERENCE;
    svps(&f);
    return out;
  }
};

Cdr request(const std::vector<Cdr>& items) {
  std::vector<const CdrHeader*> heads;
  heads.reserve(items.size());
  for (const Cdr& c : items) heads.push_back(c.head());
  return NewNestedCdr(heads);
}

int32_t numeric(const Cdr& reply) {
  double d;
  memcpy(&d, CdrDataC(CdrSubC(reply.head(), 1)), 8);
  int32_t rc;
  memcpy(&rc, CdrDataC(CdrSubC(reply.head(), 0)), 4);
  if (rc != 0) die("request");
  return int32_t(d);
}

}  // namespace

int main() {
  std::string ns = kbench::OwnNamespace();
  std::string tmpl = "/tmp/kalo_b145_XXXXXX";
  std::string dir = mkdtemp(tmpl.data());
  if (symlink(PROC145, (dir + "/proc145").c_str()) || symlink(PROC900, (dir + "/proc900").c_str())) die("link");
  std::string path = dir + ":" + (getenv("PATH") ? getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);
  unsetenv("DISPLAY");
  Client gui, echo;
  gui.prb.func = 1;
  gui.prb.id.proc = 1001;
  gui.prb.flags = PRB_USER;
  if (svpp(&gui.prb)) die("signon");
  echo.prb = gui.prb;
  gui.share("G", 145);
  echo.share("E", 900);

  Cdr version = request({NewStringCdr("AplVersion")});
  if (numeric(gui.send(version)) != 26) die("AplVersion");
  Cdr form = request({NewStringCdr("WinCreateDlg"), NewIntegerScalarCdr(1), NewIntegerScalarCdr(1),
                      NewIntegerScalarCdr(0), NewStringCdr("visible"), NewIntegerScalarCdr(0)});
  const char* kinds[] = {"Push button", "Entry field", "List box", "Combo box", "Check box"};
  int32_t lastEdit = 0;
  double formSecs = kbench::Best(
      [&] {
        int32_t d = numeric(gui.send(form));
        for (int i = 0; i < 100; ++i) {
          Cdr make = request({NewStringCdr("AplCreateControl"), NewIntegerScalarCdr(d), NewStringCdr(kinds[i % 5]),
                              NewStringCdr(""), NewIntegerScalarCdr(i + 10)});
          int32_t w = numeric(gui.send(make));
          if (!w) die("AplCreateControl");
          if (i % 5 == 1) lastEdit = w;
        }
        numeric(gui.send(request({NewStringCdr("WinDestroyWindow"), NewIntegerScalarCdr(d)})));
      },
      5);
  // A form kept for the property queries.
  int32_t d = numeric(gui.send(form));
  lastEdit = numeric(gui.send(request({NewStringCdr("AplCreateControl"), NewIntegerScalarCdr(d),
                                       NewStringCdr("Entry field"), NewStringCdr(""), NewIntegerScalarCdr(10)})));
  numeric(gui.send(request({NewStringCdr("AplSetProperty"), NewIntegerScalarCdr(lastEdit), NewStringCdr("DATA"),
                            NewStringCdr("some text")})));
  Cdr query = request(
      {NewStringCdr("AplGetProperty"), NewIntegerScalarCdr(lastEdit), NewStringCdr("DATA"), NewIntegerScalarCdr(0)});
  const int kQueries = 1000;
  double querySecs = kbench::Best(
                         [&] {
                           for (int i = 0; i < kQueries; ++i) numeric(gui.send(query));
                         },
                         3) /
                     kQueries;
  Cdr value = NewIntegerScalarCdr(7);
  double echoSecs = kbench::Best(
                        [&] {
                          for (int i = 0; i < kQueries; ++i) echo.send(value);
                        },
                        3) /
                    kQueries;
  gui.prb.func = 2;
  svpp(&gui.prb);
  svpdetach();
  printf("proc145 form with 100 controls made and closed: %8.2f ms\n", formSecs * 1e3);
  printf("proc145 property query round trip:              %8.3f ms   echo processor round trip %8.3f ms   ratio %.2f\n",
         querySecs * 1e3, echoSecs * 1e3, querySecs / echoSecs);
  std::string rm = "rm -rf '" + dir + "' /dev/shm/kalo." + std::to_string(getuid()) + "." + ns + ".*";
  if (system(rm.c_str())) {
  }
  return 0;
}
