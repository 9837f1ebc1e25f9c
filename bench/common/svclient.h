// A benchmark's side of one shared variable with a processor: sign on as an APL user, share a
// name with the processor, and send a value and take the reply as one round trip. Any failure
// ends the benchmark, since a figure from half a protocol would mean nothing.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kalo/shvarproc.h"

namespace kbench {

[[noreturn]] inline void Die(const char* what) {
  fprintf(stderr, "%s failed\n", what);
  exit(1);
}

struct SvClient {
  Prb prb{};
  uint32_t scb = 0;

  // Signs on as the APL user 1001; a second client on the same process takes the first's prb.
  void signOn() {
    prb.func = 1;
    prb.id.proc = 1001;
    prb.flags = PRB_USER;
    if (svpp(&prb)) Die("signon");
  }
  void signOff() {
    prb.func = 2;
    svpp(&prb);
    svpdetach();
  }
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
    if (!wait(SVE_ACCEPTED)) Die("accept");
  }
  // Specifies the value and returns a copy of the partner's answer.
  std::string send(const void* value, size_t len) {
    Srb r{};
    r.req = SVP_PRESPEC;
    r.pcbtoken = static_cast<int32_t>(prb.pcbtoken);
    r.scbtoken = scb;
    r.vlen = static_cast<int32_t>(len);
    if (svps(&r)) Die("prespec");
    memcpy(r.vaddr, value, len);
    r.req = SVP_SPECIFY;
    svps(&r);
    if (!wait(SVE_SPEC)) Die("answer");
    Srb f{};
    f.req = SVP_PREREF;
    f.pcbtoken = static_cast<int32_t>(prb.pcbtoken);
    f.scbtoken = scb;
    if (svps(&f)) Die("preref");
    std::string out(static_cast<const char*>(f.vaddr), static_cast<size_t>(f.vlen));
    f.req = SVP_REFERENCE;
    svps(&f);
    return out;
  }
};

// Removes the run's folder and the kernel objects of its namespace.
inline void CleanUp(const std::string& dir, const std::string& ns) {
  std::string rm = "rm -rf '" + dir + "' /dev/shm/kalo." + std::to_string(getuid()) + "." + ns + ".*";
  if (system(rm.c_str())) {
  }
}

}  // namespace kbench
