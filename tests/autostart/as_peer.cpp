// A remote-controlled program for the autostart tests: reads one command a line on stdin and
// answers one line on fd 3. Its processors sign on with this program's own argument words, as
// an interpreter's do, so that its offers start programs with them.
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "remote.h"
#include "svp_internal.h"

using namespace svp;

using remote::reply;

int main(int argc, char** argv) {
  std::map<int, Prb> procs;
  std::map<std::string, uint32_t> vars;                  // variable tokens by name
  std::deque<std::pair<uint32_t, std::string>> backlog;  // events "until" passed over
  auto name_of = [](uint32_t scb) {
    std::string name;
    smlock();
    if (SCB* s = valid_scb(scb)) name = s->name;
    smunlock();
    return name;
  };
  auto request = [&](int n, const std::string& name, int code) {
    Srb r{};
    r.req = static_cast<uint16_t>(code);
    r.pcbtoken = static_cast<int32_t>(procs[n].pcbtoken);
    r.scbtoken = vars[name];
    return r;
  };
  return remote::serve([&](const std::string& cmd, std::istringstream& in) {
    if (cmd == "signon") {  // signon PROC PARENT PPARENT [user]
      Prb p{};
      std::string user;
      in >> p.id.proc >> p.id.parent >> p.id.pparent >> user;
      p.func = 1;
      p.argv = argv;
      p.argc = argc;
      if (user == "user") p.flags = PRB_USER;
      svpp(&p);
      procs[p.id.proc] = p;
      reply(std::to_string(p.rc) + " " + std::to_string(p.reason));
    } else if (cmd == "signoff") {
      int n = 0;
      in >> n;
      Prb& p = procs[n];
      p.func = 2;
      svpp(&p);
      reply(std::to_string(p.rc) + " " + std::to_string(p.reason));
    } else if (cmd == "share") {  // share PROC NAME PARTNER [ACV]
      int n = 0, partner = 0, acv = 0;
      std::string name;
      in >> n >> name >> partner >> acv;
      Srb r{};
      r.req = SVP_SHARE;
      r.pcbtoken = static_cast<int32_t>(procs[n].pcbtoken);
      snprintf(r.name, sizeof r.name, "%s", name.c_str());
      r.partner.proc = partner;
      r.acv = static_cast<uint16_t>(acv);
      svps(&r);
      vars[name] = r.scbtoken;
      reply(std::to_string(r.rc) + " " + std::to_string(r.reason) + " " + std::to_string(r.coupling));
    } else if (cmd == "spec") {  // spec PROC NAME TEXT: Pre-Spec and Specify
      int n = 0;
      std::string name, text;
      in >> n >> name >> text;
      Srb r = request(n, name, SVP_PRESPEC);
      r.vlen = static_cast<int32_t>(text.size());
      if (svps(&r) == 0) {
        memcpy(r.vaddr, text.data(), text.size());
        r.req = SVP_SPECIFY;
        svps(&r);
      }
      reply(std::to_string(r.rc) + " " + std::to_string(r.reason));
    } else if (cmd == "ref") {  // ref PROC NAME: Pre-Ref and Reference; the value as text
      int n = 0;
      std::string name;
      in >> n >> name;
      Srb r = request(n, name, SVP_PREREF);
      std::string v;
      if (svps(&r) == 0) {
        v.assign(static_cast<const char*>(r.vaddr), static_cast<size_t>(r.vlen));
        r.req = SVP_REFERENCE;
        svps(&r);
      }
      reply(std::to_string(r.rc) + " " + std::to_string(r.reason) + " " + v);
    } else if (cmd == "op") {  // op PROC NAME CODE: a bare request
      int n = 0, code = 0;
      std::string name;
      in >> n >> name >> code;
      Srb r = request(n, name, code);
      svps(&r);
      reply(std::to_string(r.rc) + " " + std::to_string(r.reason) + " " + std::to_string(r.coupling) + " " +
            std::to_string(r.state));
    } else if (cmd == "marked") {  // has a request on NAME been refused for the value lock?
      std::string name;
      in >> name;
      smlock();
      SCB* s = valid_scb(vars[name]);
      reply(s && (s->flags & SCB_LOCKREFUSED) ? "yes" : "no");
      smunlock();
    } else if (cmd == "until") {  // until PROC CODE NAME TIMEOUT: the first such event
      int n = 0, t = 0;
      uint32_t code = 0;
      std::string name;
      in >> n >> code >> name >> t;
      std::string got = "timeout";
      for (auto it = backlog.begin(); it != backlog.end(); ++it)
        if (it->first == code && it->second == name) {
          backlog.erase(it);
          got = "ok";
          break;
        }
      while (got == "timeout") {
        Erb e{};
        e.pcbtoken = procs[n].pcbtoken;
        e.evtoken = procs[n].evtoken;
        e.timeout = t;
        if (svpe(&e)) break;
        std::string en = e.scbtoken ? name_of(e.scbtoken) : "";
        if (e.evcode == code && en == name) got = "ok";
        else backlog.emplace_back(e.evcode, en);
      }
      reply(got);
    } else if (cmd == "pidof") {  // process of processor N, 0 when not signed on
      int n = 0;
      in >> n;
      svpattach();
      int pid = 0;
      smlock();
      for (tok_t t = AB()->pcbchain; t; t = P<PCB>(t)->next)
        if (P<PCB>(t)->id.proc == n) pid = P<PCB>(t)->pid;
      smunlock();
      reply(std::to_string(pid));
    } else if (cmd == "shutdown") {  // as the monitor ends a processor
      int n = 0;
      in >> n;
      PCB* target = nullptr;
      smlock();
      for (tok_t t = AB()->pcbchain; t; t = P<PCB>(t)->next)
        if (P<PCB>(t)->id.proc == n) target = P<PCB>(t);
      smunlock();
      reply(std::to_string(target ? postpcb(target, SVE_SHUTDOWN, 0) : -1));
    } else if (cmd == "event") {  // event PROC TIMEOUT: code and the variable's name
      int n = 0, t = 0;
      in >> n >> t;
      Erb e{};
      e.pcbtoken = procs[n].pcbtoken;
      e.evtoken = procs[n].evtoken;
      e.timeout = t;
      svpe(&e);
      std::string name = e.rc == 0 && e.scbtoken ? name_of(e.scbtoken) : "";
      reply(std::to_string(e.rc) + " " + std::to_string(e.evcode) + " " + name);
    } else if (cmd == "anchor") {  // companion ids and anchor flags
      svpattach();
      char b[100];
      snprintf(b, sizeof b, "%d %d %d %u", AB()->monpid, AB()->peerpid, AB()->tcppid,
               AB()->flags & (AB_COMPANIONS | AB_MONSTARTED | AB_TCPSTARTED));
      reply(b);
    } else if (cmd == "port") {
      svpattach();
      reply(std::to_string(AB()->port));
    } else if (cmd == "trace") {
      std::string w;
      in >> w;
      svpattach();
      reply(std::to_string(svptrset(w.c_str())));
    } else if (cmd == "starttcp") {
      std::string w;
      int flag = 0;
      in >> w >> flag;
      svpattach();
      reply(std::to_string(StartTcp(w.c_str(), flag)));
    } else if (cmd == "stoptcp") {
      reply(std::to_string(StopTcp()));
    } else if (cmd == "alive") {
      reply("yes");
    } else {
      return false;
    }
    return true;
  });
}
