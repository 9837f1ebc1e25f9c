// A stand-in for the interpreter's processor 1, for tests of proc120: it signs on (a user
// processor and processor 1 under it), starts proc120, offers it "KALO", accepts its
// "PROC120_SIGNAL", and then does what a test asks, one command a line on standard input with
// one answer line on fd 3:
//   start                      start proc120 and offer; answers what happened up to the two
//                              settings vectors, in order ("KALO PROC120_SIGNAL 1,2,500 1,5,1":
//                              proc120 accepted KALO, its signal variable was accepted here)
//   record K C F TEXT          an output record (kind, class, flag, one-byte text; \n ends lines
//                              of a held-lines record of kind 1); "ok" once proc120 referenced it
//   hex BYTES                  any value, given in hex; "ok"
//   line                       the next value proc120 specified on KALO ("text ..." or "ints ...")
//   signal                     the next value on PROC120_SIGNAL ("ints ..." or "request C S TEXT")
//   answer C R TEXT            answers a request with (C R) and a character vector
//   retract                    retracts KALO (the session ends); "ok"
//   offer NAME                 offers proc120 one more variable; "ok"
//   exit                       signs off and ends
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <kalo/cdr.h>
#include <kalo/shvarproc.h>

#include "cdrtext.h"

namespace {

using namespace cdrtext;

Prb user{}, p1{};
uint32_t kalo = 0, sig = 0;
std::map<uint32_t, std::deque<std::string>> inbox;
std::vector<std::string> seen;  // events of the start-up, in order
long refs = 0;                  // references proc120 made of values on KALO
FILE* back = nullptr;

void reply(const std::string& s) {
  fprintf(back, "%s\n", s.c_str());
  fflush(back);
}

Srb request(int code, uint32_t scb) {
  Srb r{};
  r.req = uint16_t(code);
  r.pcbtoken = int32_t(p1.pcbtoken);
  r.scbtoken = scb;
  return r;
}

// Serves one event (waiting up to ms): values go to the inbox, offers of proc120 are accepted.
bool pump(int ms) {
  Erb e{};
  e.code = 17;
  e.pcbtoken = p1.pcbtoken;
  e.evtoken = p1.evtoken;
  e.timeout = ms;
  if (svpe(&e) != 0 || !e.evcode) return false;
  if (e.evcode == SVE_OFFEREX) {
    Srb r = request(SVP_SCAN, e.scbtoken);
    r.osn = e.osn;
    if (svps(&r) == 0 && strcmp(r.name, "PROC120_SIGNAL") == 0) {
      r.req = SVP_SHARE;
      r.acv = 10;
      r.flags = 0x10;
      if (svps(&r) == 0) {
        sig = r.scbtoken;
        seen.push_back("PROC120_SIGNAL");
        if (r.state == 5) e.evcode = SVE_SPEC, e.scbtoken = sig;
      }
    }
  }
  if (e.evcode == SVE_ACCEPTED && e.scbtoken == kalo) seen.push_back("KALO");
  if (e.evcode == SVE_REF && e.scbtoken == kalo) ++refs;
  if (e.evcode == SVE_SPEC) {
    Srb r = request(SVP_PREREF, e.scbtoken);
    if (svps(&r) == 0) {
      inbox[e.scbtoken].emplace_back(static_cast<char*>(r.vaddr), size_t(r.vlen));
      r.req = SVP_REFERENCE;
      svps(&r);
    }
  }
  return true;
}

bool next(uint32_t scb, std::string* out, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (inbox[scb].empty() && std::chrono::steady_clock::now() < end) pump(50);
  if (inbox[scb].empty()) return false;
  *out = inbox[scb].front();
  inbox[scb].pop_front();
  return true;
}

int specify(uint32_t scb, const std::string& v) {
  for (int i = 0; i < 5000; ++i) {
    Srb r = request(SVP_PRESPEC, scb);
    r.vlen = int32_t(v.size());
    int rc = svps(&r);
    if (rc == -1) {
      pump(2);
      continue;
    }
    if (rc) return rc;
    memcpy(r.vaddr, v.data(), v.size());
    r.req = SVP_SPECIFY;
    return svps(&r);
  }
  return -1;
}

// Waits until proc120 has referenced the value last specified on KALO (its Reference event).
bool referenced(long before, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (refs <= before && std::chrono::steady_clock::now() < end) pump(20);
  return refs > before;
}

std::string describe(const std::string& v) {
  int form = -1;
  if (v.size() < 16 || CdrValidate(v.data(), v.size(), &form) != CDR_OK || form != CDR_FORM_HOST) return "bad";
  const CdrHeader* h = view(v);
  if (h->type == CDR_CHAR1) return "text " + text(h);
  if (h->type == CDR_INT) {
    std::string s = "ints";
    for (int32_t e : elements(h)) s += " " + std::to_string(e);
    return s;
  }
  if (h->type == CDR_NESTED && h->count == 2) {
    const CdrHeader *i1 = CdrSubC(h, 0), *i2 = CdrSubC(h, 1);
    return "request " + std::to_string(element(i1, 0)) + " " + std::to_string(element(i1, 1)) + " " +
           (i2->type == CDR_CHAR1 ? text(i2) : "(wide)");
  }
  return "other";
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

int main(int, char** argv) {
  back = fdopen(3, "w");
  if (!back) return 2;
  user.func = 1;
  user.flags = PRB_USER;
  user.evmask = SVE_FAILSPEC | SVE_FAILREF;
  user.argv = argv;
  user.argc = 1;
  if (svpp(&user)) return 3;
  p1.func = 1;
  p1.id.proc = 1;
  p1.id.parent = user.id.proc;
  p1.evmask = SVE_SETACV | SVE_FAILSPEC | SVE_FAILREF;
  p1.argv = argv;
  p1.argc = 1;
  if (svpp(&p1)) return 4;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "exit") break;
    if (cmd == "start") {
      ProcId id{};
      id.proc = 120;
      char path[256];
      if (getpname(&id, path) || apstart(path, 120, user.id.proc, 0, 1, argv)) {
        reply("no proc120");
        continue;
      }
      Srb r = request(SVP_SHARE, 0);
      r.partner.proc = 120;
      r.partner.parent = user.id.proc;
      r.acv = 10;
      snprintf(r.name, sizeof r.name, "KALO");
      if (svps(&r)) {
        reply("offer failed");
        continue;
      }
      kalo = r.scbtoken;
      std::string v;
      std::string out;
      for (int k = 0; k < 2; ++k) {
        while (!sig) pump(50);
        if (!next(sig, &v)) break;
        std::string nums = describe(v).substr(5);
        for (char& c : nums)
          if (c == ' ') c = ',';
        out += " " + nums;
      }
      std::string order;
      for (auto& e : seen) order += (order.empty() ? "" : " ") + e;
      reply(order + out);
    } else if (cmd == "record") {
      int kind, cls, flag;
      in >> kind >> cls >> flag;
      std::string text;
      std::getline(in, text);
      if (!text.empty() && text[0] == ' ') text.erase(0, 1);
      text = unescape(text);
      std::string item3;
      if (kind == 1) {
        std::vector<std::string> rows;
        size_t at = 0;
        for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
          rows.push_back(chars(text.substr(at, nl - at)));
        rows.push_back(chars(text.substr(at)));
        item3 = nested(rows);
      } else {
        item3 = chars(text);
      }
      long before = refs;
      int rc = specify(kalo, nested({ints({kind}, 0), ints({cls, flag}, 1), item3}));
      reply(rc ? "spec failed " + std::to_string(rc) : referenced(before) ? "ok" : "not referenced");
    } else if (cmd == "hex") {
      std::string hex, v;
      in >> hex;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) v += char(std::stoi(hex.substr(i, 2), nullptr, 16));
      long before = refs;
      int rc = specify(kalo, v);
      reply(rc ? "spec failed" : referenced(before) ? "ok" : "not referenced");
    } else if (cmd == "line" || cmd == "signal") {
      std::string v;
      reply(next(cmd == "line" ? kalo : sig, &v) ? describe(v) : "none");
    } else if (cmd == "answer") {
      int c, r;
      in >> c >> r;
      std::string text;
      std::getline(in, text);
      if (!text.empty() && text[0] == ' ') text.erase(0, 1);
      int rc = specify(sig, nested({ints({c, r}, 1), chars(text)}));
      reply(rc ? "spec failed" : "ok");
    } else if (cmd == "offer") {
      Srb r = request(SVP_SHARE, 0);
      r.partner.proc = 120;
      r.partner.parent = user.id.proc;
      std::string name;
      in >> name;
      snprintf(r.name, sizeof r.name, "%s", name.c_str());
      reply(svps(&r) == 0 ? "ok" : "offer failed");
    } else if (cmd == "retract") {
      Srb r = request(SVP_RETRACT, kalo);
      reply(svps(&r) == 0 ? "ok" : "failed");
    } else {
      reply("unknown");
    }
  }
  p1.func = 2;
  svpp(&p1);
  user.func = 2;
  svpp(&user);
  return 0;
}
