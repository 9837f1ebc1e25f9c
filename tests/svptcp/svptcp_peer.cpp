// A remote-controlled processor for the TCP/IP tests: one command a line on stdin, one answer
// a line on fd 3 (stdout keeps the processor's own diagnostic lines).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "remote.h"
#include "svp_internal.h"

using namespace svp;

using remote::hex;
using remote::reply;
using remote::rr;
using remote::unhex;

// Turns text commands into library calls for one processor: the handler's branches read their
// arguments, fill a control block, call the library and answer with return codes and result
// fields. This block is shared state: signon fills it, and the later requests take their tokens
// from it, so signon must come before them. Variables are named by the token that share or event
// printed.
static Prb prb;

static Srb req(int code, uint32_t scb) { return remote::request(prb, code, scb); }

int main() {
  return remote::serve([&](const std::string& cmd, std::istringstream& in) {
    if (cmd == "port") {  // port P: the port of the port servers, as the monitor would set it
      int p = 0;
      in >> p;
      svpattach();
      // The anchor is shared with other processes, so it is changed only under the lock, and after
      // attaching.
      smlock();
      AB()->port = static_cast<uint16_t>(p);
      smunlock();
      reply("ok");
    } else if (cmd == "signon") {
      int n = 0;
      unsigned mask = 0;
      in >> n >> mask;
      // Clears the tokens of an earlier sign-on.
      prb = Prb{};
      prb.func = 1;
      prb.id.proc = n;
      prb.evmask = mask;
      svpp(&prb);
      reply(std::to_string(prb.rc) + " " + std::to_string(prb.reason) + " " + std::to_string(prb.id.proc));
    } else if (cmd == "signoff") {
      prb.func = 2;
      svpp(&prb);
      reply(std::to_string(prb.rc) + " " + std::to_string(prb.reason));
    } else if (cmd == "share") {  // share NAME PARTNER ACV
      std::string name;
      int partner = 0, acv = 0;
      in >> name >> partner >> acv;
      // Token 0, as the variable is not known yet; the library's token comes back in scbtoken.
      Srb r = req(SVP_SHARE, 0);
      snprintf(r.name, sizeof r.name, "%s", name.c_str());
      r.partner.proc = partner;
      r.acv = static_cast<uint16_t>(acv);
      svps(&r);
      // Six numbers: the two codes from rr, then token, osn, coupling (1 offered, 2 coupled) and
      // partner.
      reply(rr(r) + " " + std::to_string(r.scbtoken) + " " + std::to_string(r.osn) + " " +
            std::to_string(r.coupling) + " " + std::to_string(r.partner.proc));
    } else if (cmd == "event") {
      // Stays -1 if nothing follows the command word.
      int t = -1;
      in >> t;
      Erb e{};
      e.code = 17;
      e.pcbtoken = prb.pcbtoken;
      e.evtoken = prb.evtoken;
      e.timeout = t;
      svpe(&e);
      reply(std::to_string(e.rc) + " " + std::to_string(e.evcode) + " " + std::to_string(e.scbtoken));
    } else if (cmd == "spec") {  // spec SCB HEX
      uint32_t scb;
      std::string h;
      in >> scb >> h;
      std::vector<unsigned char> v = unhex(h);
      // Specifying takes two calls on one Srb: the first is given the length and yields vaddr, the
      // second hands over what was written there.
      Srb r = req(SVP_PRESPEC, scb);
      r.vlen = static_cast<int32_t>(v.size());
      svps(&r);
      // After a failure vaddr must not be written to. Returning true still marks the command as
      // handled.
      if (r.rc) {
        reply(rr(r));
        return true;
      }
      memcpy(r.vaddr, v.data(), v.size());
      r.req = SVP_SPECIFY;
      svps(&r);
      reply(rr(r));
    } else if (cmd == "specn") {  // specn SCB LEN: a value of LEN bytes, however it reads
      uint32_t scb;
      size_t n = 0;
      in >> scb >> n;
      Srb r = req(SVP_PRESPEC, scb);
      r.vlen = static_cast<int32_t>(n);
      svps(&r);
      if (r.rc) {
        reply(rr(r));
        return true;
      }
      memset(r.vaddr, 0x5a, n);
      r.req = SVP_SPECIFY;
      svps(&r);
      reply(rr(r));
    } else if (cmd == "ref") {
      uint32_t scb;
      in >> scb;
      Srb r = req(SVP_PREREF, scb);
      svps(&r);
      if (r.rc) {
        reply(rr(r));
        return true;
      }
      // Copied before the second call, so that the answer does not depend on vaddr after
      // SVP_REFERENCE.
      std::vector<unsigned char> v(static_cast<const unsigned char*>(r.vaddr),
                                   static_cast<const unsigned char*>(r.vaddr) + r.vlen);
      r.req = SVP_REFERENCE;
      svps(&r);
      reply(rr(r) + " " + std::to_string(v.size()) + " " + hex(v.data(), v.size()));
    } else if (cmd == "acv") {  // acv SCB BITS
      uint32_t scb;
      int acv = 0;
      in >> scb >> acv;
      Srb r = req(SVP_SETACV, scb);
      r.acv = static_cast<uint16_t>(acv);
      svps(&r);
      // Prints acv as the library left it, which can differ from what was asked: 8 may come back
      // as 12 once the partner has set its own bits.
      reply(rr(r) + " " + std::to_string(r.acv));
    } else if (cmd == "op") {  // op CODE SCB: a bare request
      int code;
      uint32_t scb;
      in >> code >> scb;
      Srb r = req(code, scb);
      svps(&r);
      reply(rr(r) + " " + std::to_string(r.coupling) + " " + std::to_string(r.state));
    } else if (cmd == "counts") {  // processors, variables
      svpattach();
      smlock();
      char b[64];
      // Both counts are formatted under the lock, so they belong to one moment; the answer is
      // written after it is released.
      snprintf(b, sizeof b, "%u %u", AB()->nprocs, AB()->scbsinuse);
      smunlock();
      reply(b);
    } else if (cmd == "companions") {  // port server, TCP/IP server, anchor flags
      svpattach();
      smlock();
      char b[64];
      // Other flags are masked out so that tests can compare the number: 0x01 and 0x40 together
      // print 65.
      snprintf(b, sizeof b, "%d %d %u", AB()->peerpid, AB()->tcppid, AB()->flags & (AB_COMPANIONS | AB_TCPSTARTED));
      smunlock();
      reply(b);
    } else if (cmd == "check") {
      // Does not attach by itself, so an earlier command must have done so. The answer says only
      // that the check ran; tests search the processor's output for its findings.
      smlock();
      svpcheck(abp);
      smunlock();
      reply("checked");
    } else {
      // Leaves a command not known here to serve.
      return false;
    }
    return true;
  });
}
