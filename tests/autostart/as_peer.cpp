// A remote-controlled program for the autostart tests: reads one command a line on stdin and
// answers one line on fd 3. Its processors sign on with this program's own argument words, as
// an interpreter's do, so that its offers start programs with them.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "svp_internal.h"

using namespace svp;

static FILE* out;

static void reply(const std::string& s) {
  fprintf(out, "%s\n", s.c_str());
  fflush(out);
}

int main(int argc, char** argv) {
  out = fdopen(3, "w");
  if (!out) return 2;
  std::map<int, Prb> procs;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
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
    } else if (cmd == "share") {  // share PROC NAME PARTNER
      int n = 0, partner = 0;
      std::string name;
      in >> n >> name >> partner;
      Srb r{};
      r.req = SVP_SHARE;
      r.pcbtoken = static_cast<int32_t>(procs[n].pcbtoken);
      snprintf(r.name, sizeof r.name, "%s", name.c_str());
      r.partner.proc = partner;
      svps(&r);
      reply(std::to_string(r.rc) + " " + std::to_string(r.reason) + " " + std::to_string(r.coupling));
    } else if (cmd == "event") {  // event PROC TIMEOUT: code and the variable's name
      int n = 0, t = 0;
      in >> n >> t;
      Erb e{};
      e.pcbtoken = procs[n].pcbtoken;
      e.evtoken = procs[n].evtoken;
      e.timeout = t;
      svpe(&e);
      std::string name;
      if (e.rc == 0 && e.scbtoken) {
        smlock();
        if (SCB* s = valid_scb(e.scbtoken)) name = s->name;
        smunlock();
      }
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
    } else if (cmd == "exit") {
      reply("bye");
      break;
    } else {
      reply("?");
    }
  }
  return 0;
}
