// A remote-controlled processor for the TCP/IP tests: one command a line on stdin, one answer
// a line on fd 3 (stdout keeps the processor's own diagnostic lines).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "svp_internal.h"

using namespace svp;

static FILE* out;
static Prb prb;

static void reply(const std::string& s) {
  fprintf(out, "%s\n", s.c_str());
  fflush(out);
}

static std::string hex(const unsigned char* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

static std::vector<unsigned char> unhex(const std::string& h) {
  std::vector<unsigned char> v;
  for (size_t i = 0; i + 1 < h.size(); i += 2) v.push_back(static_cast<unsigned char>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return v;
}

static Srb req(int code, uint32_t scb) {
  Srb r{};
  r.req = static_cast<uint16_t>(code);
  r.pcbtoken = static_cast<int32_t>(prb.pcbtoken);
  r.scbtoken = scb;
  return r;
}

static std::string rr(const Srb& r) { return std::to_string(r.rc) + " " + std::to_string(r.reason); }

int main() {
  out = fdopen(3, "w");
  if (!out) return 2;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "port") {  // port P: the port of the port servers, as the monitor would set it
      int p = 0;
      in >> p;
      svpattach();
      smlock();
      AB()->port = static_cast<uint16_t>(p);
      smunlock();
      reply("ok");
    } else if (cmd == "signon") {
      int n = 0;
      unsigned mask = 0;
      in >> n >> mask;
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
      Srb r = req(SVP_SHARE, 0);
      snprintf(r.name, sizeof r.name, "%s", name.c_str());
      r.partner.proc = partner;
      r.acv = static_cast<uint16_t>(acv);
      svps(&r);
      reply(rr(r) + " " + std::to_string(r.scbtoken) + " " + std::to_string(r.osn) + " " +
            std::to_string(r.coupling) + " " + std::to_string(r.partner.proc));
    } else if (cmd == "event") {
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
      Srb r = req(SVP_PRESPEC, scb);
      r.vlen = static_cast<int32_t>(v.size());
      svps(&r);
      if (r.rc) {
        reply(rr(r));
        continue;
      }
      memcpy(r.vaddr, v.data(), v.size());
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
        continue;
      }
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
      snprintf(b, sizeof b, "%u %u", AB()->nprocs, AB()->scbsinuse);
      smunlock();
      reply(b);
    } else if (cmd == "companions") {  // port server, TCP/IP server, anchor flags
      svpattach();
      smlock();
      char b[64];
      snprintf(b, sizeof b, "%d %d %u", AB()->peerpid, AB()->tcppid, AB()->flags & (AB_COMPANIONS | AB_TCPSTARTED));
      smunlock();
      reply(b);
    } else if (cmd == "check") {
      smlock();
      svpcheck(abp);
      smunlock();
      reply("checked");
    } else if (cmd == "exit") {
      reply("bye");
      break;
    } else {
      reply("?");
    }
  }
  return 0;
}
