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
#include "../common/svclient.h"
#include "cdrio.h"

using namespace p145;

namespace {

using kbench::Die;

// Sends a request and takes the reply back as a CDR.
Cdr send(kbench::SvClient& c, const Cdr& v) {
  // The reply comes back as raw bytes in a string; copying them into a Cdr of the same size lets
  // numeric walk its items from head().
  std::string b = c.send(v.data(), v.size());
  Cdr out(b.size());
  memcpy(out.data(), b.data(), b.size());
  return out;
}

// Builds a request as one nested CDR from its items, the function name first. The header pointers
// point into the caller's items, which therefore have to live until NewNestedCdr returns.
Cdr request(const std::vector<Cdr>& items) {
  std::vector<const CdrHeader*> heads;
  heads.reserve(items.size());
  for (const Cdr& c : items) heads.push_back(c.head());
  return NewNestedCdr(heads);
}

// Reads a reply of two items: item 0 is a 4-byte return code, item 1 the result as an 8-byte real,
// cut to an integer. A nonzero code ends the run, so callers see results of successful requests
// only.
int32_t numeric(const Cdr& reply) {
  double d;
  memcpy(&d, CdrDataC(CdrSubC(reply.head(), 1)), 8);
  int32_t rc;
  memcpy(&rc, CdrDataC(CdrSubC(reply.head(), 0)), 4);
  if (rc != 0) Die("request");
  return int32_t(d);
}

}  // namespace

int main() {
  std::string ns = kbench::OwnNamespace();
  // mkdtemp writes the final name over the X's, so it needs this writable string.
  std::string tmpl = "/tmp/kalo_b145_XXXXXX";
  std::string dir = mkdtemp(tmpl.data());
  if (symlink(PROC145, (dir + "/proc145").c_str()) || symlink(PROC900, (dir + "/proc900").c_str())) Die("link");
  // Putting the directory of links first makes a PATH search find these two processors before
  // others of the same name. The environment is set before signOn so that processes started later
  // inherit it.
  std::string path = dir + ":" + (getenv("PATH") ? getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);
  unsetenv("DISPLAY");
  kbench::SvClient gui, echo;
  gui.signOn();
  // Only gui signs on; echo takes over its prb, so this has to follow signOn.
  echo.prb = gui.prb;
  gui.share("G", 145);
  echo.share("E", 900);

  Cdr version = request({NewStringCdr("AplVersion")});
  if (numeric(send(gui, version)) != 26) Die("AplVersion");
  Cdr form = request({NewStringCdr("WinCreateDlg"), NewIntegerScalarCdr(1), NewIntegerScalarCdr(1),
                      NewIntegerScalarCdr(0), NewStringCdr("visible"), NewIntegerScalarCdr(0)});
  const char* kinds[] = {"Push button", "Entry field", "List box", "Combo box", "Check box"};
  int32_t lastEdit = 0;
  // One pass is 102 round trips: the form, 100 controls (20 of each kind, numbered 10 to 109) and
  // the closing. Building the control requests is timed too.
  double formSecs = kbench::Best(
      [&] {
        int32_t d = numeric(send(gui, form));
        for (int i = 0; i < 100; ++i) {
          Cdr make = request({NewStringCdr("AplCreateControl"), NewIntegerScalarCdr(d), NewStringCdr(kinds[i % 5]),
                              NewStringCdr(""), NewIntegerScalarCdr(i + 10)});
          // A zero result counts as failure even when the return code was 0.
          int32_t w = numeric(send(gui, make));
          if (!w) Die("AplCreateControl");
          if (i % 5 == 1) lastEdit = w;
        }
        numeric(send(gui, request({NewStringCdr("WinDestroyWindow"), NewIntegerScalarCdr(d)})));
      },
      5);
  // A form kept for the property queries.
  int32_t d = numeric(send(gui, form));
  // The timed passes closed their forms, so the queries need an entry field on this one.
  lastEdit = numeric(send(gui, request({NewStringCdr("AplCreateControl"), NewIntegerScalarCdr(d),
                                        NewStringCdr("Entry field"), NewStringCdr(""), NewIntegerScalarCdr(10)})));
  numeric(send(gui, request({NewStringCdr("AplSetProperty"), NewIntegerScalarCdr(lastEdit), NewStringCdr("DATA"),
                             NewStringCdr("some text")})));
  Cdr query = request(
      {NewStringCdr("AplGetProperty"), NewIntegerScalarCdr(lastEdit), NewStringCdr("DATA"), NewIntegerScalarCdr(0)});
  const int kQueries = 1000;
  // Seconds per query: the best pass of 1000 divided by 1000.
  double querySecs = kbench::Best(
                         [&] {
                           for (int i = 0; i < kQueries; ++i) numeric(send(gui, query));
                         },
                         3) /
                     kQueries;
  Cdr value = NewIntegerScalarCdr(7);
  double echoSecs = kbench::Best(
                        [&] {
                          // The echoed reply is copied but not decoded, so this side leaves out
                          // the work of numeric.
                          for (int i = 0; i < kQueries; ++i) send(echo, value);
                        },
                        3) /
                    kQueries;
  gui.signOff();
  printf("proc145 form with 100 controls made and closed: %8.2f ms\n", formSecs * 1e3);
  printf("proc145 property query round trip:              %8.3f ms   echo processor round trip %8.3f ms   ratio %.2f\n",
         querySecs * 1e3, echoSecs * 1e3, querySecs / echoSecs);
  kbench::CleanUp(dir, ns);
  return 0;
}
