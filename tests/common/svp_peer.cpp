// The remote-controlled processor of the shared variable tests, local and TCP/IP alike: reads
// one command a line on stdin and answers one line on fd 3, so that diagnostic lines on stdout
// never mix with answers. Built against either processor library.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "remote.h"
#include "svp_internal.h"

using namespace svp;
using remote::hex;
using remote::reply;
using remote::rr;
using remote::unhex;

// Turns each command word into calls on the shared variable library and answers with the return
// codes and fields those calls leave behind. One processor block lives across commands: signon
// refills it, and share, event, the value commands, select and signoff then work with the tokens
// it holds, so signon has to come before them. Requests on a variable go through a zeroed Srb of
// their own. Commands that look at or change the shared anchor block mostly do so between smlock
// and smunlock, and send their answer after the unlock.
static Prb prb;

// Byte i is (i * 131 + seed) mod 256, so seed 5 gives 5, 136, 11 and so on. Byte 0 is the seed's
// low byte, which lets ref rebuild the whole pattern from the data it received; a change to the
// formula must keep that.
static std::vector<unsigned char> pattern(size_t n, unsigned seed) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 131 + seed) & 0xff);
  return v;
}

static Srb req(int code, uint32_t scb) { return remote::request(prb, code, scb); }

// Each command must produce exactly one reply, early returns included, or the answers fall out of
// step with the commands.
int main() {
  return remote::serve([&](const std::string& cmd, std::istringstream& in) {
    if (cmd == "attach") {
      reply(std::to_string(svpattach()));
    } else if (cmd == "port") {  // port P: the port of the port servers, as the monitor would set it
      int p = 0;
      in >> p;
      svpattach();
      smlock();
      AB()->port = static_cast<uint16_t>(p);
      smunlock();
      reply("ok");
    } else if (cmd == "signon") {  // signon N [FLAGS [EVENTMASK]]
      int n = 0;
      unsigned flags = 0, mask = 0;
      in >> n >> flags >> mask;
      // Clears what an earlier signon left, its tokens included, before the new fields go in.
      prb = Prb{};
      prb.func = 1;
      prb.id.proc = n;
      prb.flags = flags;
      prb.evmask = mask;
      svpp(&prb);
      reply(std::to_string(prb.rc) + " " + std::to_string(prb.reason) + " " + std::to_string(prb.id.proc));
    } else if (cmd == "signoff") {
      // Only the function code changes; the rest of the block is still what signon left there.
      prb.func = 2;
      svpp(&prb);
      reply(std::to_string(prb.rc) + " " + std::to_string(prb.reason));
    } else if (cmd == "share") {  // share NAME PARTNER ACV [OSN] | share #SCB OSN ACV
      std::string name;
      int partner = 0, acv = 0, osn = 0;
      in >> name >> partner >> acv >> osn;
      Srb r = req(SVP_SHARE, 0);
      // The two forms read the same positions differently: "share #12 3 5" sets token 12, osn 3
      // and acv 5, leaving name and partner zero, while a plain name takes the second word as the
      // partner.
      if (name[0] == '#') {
        r.scbtoken = static_cast<uint32_t>(std::stoul(name.substr(1)));
        r.osn = partner;
      } else {
        // A longer name is cut to the field; a shorter one keeps the zero bytes of the fresh Srb
        // behind it.
        memcpy(r.name, name.data(), std::min(name.size(), sizeof r.name));
        r.partner.proc = partner;
        r.osn = osn;
      }
      r.acv = static_cast<uint16_t>(acv);
      svps(&r);
      reply(rr(r) + " " + std::to_string(r.scbtoken) + " " + std::to_string(r.osn) + " " + std::to_string(r.coupling) +
            " " + std::to_string(r.partner.proc));
    } else if (cmd == "event") {
      // Stays -1 when the command has no argument, as the extraction then fails before it parses a
      // number.
      int t = -1;
      in >> t;
      Erb e{};
      e.code = 17;
      e.pcbtoken = prb.pcbtoken;
      e.evtoken = prb.evtoken;
      e.timeout = t;
      svpe(&e);
      reply(std::to_string(e.rc) + " " + std::to_string(e.evcode) + " " + std::to_string(e.scbtoken));
    } else if (cmd == "spec" || cmd == "specn") {  // spec SCB HEX | specn SCB LEN [SEED]
      uint32_t scb;
      in >> scb;
      std::vector<unsigned char> v;
      if (cmd == "spec") {
        std::string h;
        in >> h;
        v = unhex(h);
      } else {
        size_t n = 0;
        unsigned seed = 0;
        in >> n >> seed;
        v = pattern(n, seed);
      }
      // Specifying takes two requests on one Srb: the first announces the length and yields vaddr,
      // the bytes are copied there, and the second completes it. After a nonzero rc nothing is
      // copied and the second request is not made.
      Srb r = req(SVP_PRESPEC, scb);
      r.vlen = static_cast<int32_t>(v.size());
      svps(&r);
      if (r.rc) {
        reply(rr(r));
        return true;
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
        return true;
      }
      // Copied before the second request, so the check below does not rely on vaddr once the
      // reference is complete.
      std::vector<unsigned char> v(static_cast<const unsigned char*>(r.vaddr),
                                   static_cast<const unsigned char*>(r.vaddr) + r.vlen);
      r.req = SVP_REFERENCE;
      svps(&r);
      // Up to 64 bytes are answered in hex. A longer value is compared with the pattern seeded by
      // its own first byte, so "specn 7 1000 5" followed by "ref 7" needs no seed to be checked.
      std::string body = v.size() <= 64
                             ? hex(v.data(), v.size())
                             : (v == pattern(v.size(), v.size() ? (v[0] & 0xff) : 0) ? "pattern" : "mismatch");
      reply(rr(r) + " " + std::to_string(v.size()) + " " + body);
    } else if (cmd == "acv") {  // acv SCB BITS
      uint32_t scb;
      int acv = 0;
      in >> scb >> acv;
      Srb r = req(SVP_SETACV, scb);
      r.acv = static_cast<uint16_t>(acv);
      svps(&r);
      reply(rr(r) + " " + std::to_string(r.acv));
    } else if (cmd == "op") {  // op CODE SCB [LEN]: a bare request
      int code, len = 0;
      uint32_t scb;
      in >> code >> scb >> len;
      Srb r = req(code, scb);
      r.vlen = len;
      svps(&r);
      reply(rr(r) + " " + std::to_string(r.coupling) + " " + std::to_string(r.state));
    } else if (cmd == "info") {  // where the value lives
      uint32_t scb;
      in >> scb;
      smlock();
      SCB* s = valid_scb(scb);
      std::string a = s ? std::to_string((s->flags & SCB_BUFFER) ? 1 : 0) + " " + std::to_string(s->placesize) + " " +
                              std::to_string(s->vlen)
                        : "none";
      smunlock();
      reply(a);
    } else if (cmd == "trace") {  // the trace flag alone: no monitor is started, so none is counted
      svpattach();
      smlock();
      AB()->flags |= AB_TRACE;
      smunlock();
      reply("0");
    } else if (cmd == "counts") {
      svpattach();
      smlock();
      // The sweep and the counting share one hold of the lock, so the figures reflect the state
      // right after the sweep; free and inuse count without sweeping.
      sweep_dead();
      FreeCounts f = free_counts();
      char b[200];
      snprintf(b, sizeof b, "%u %u %u %u %u %u %u", AB()->nprocs, AB()->pcbsinuse, AB()->scbsinuse, AB()->smused,
               AB()->nprocesses, f.bufs, f.elems);
      smunlock();
      reply(b);
    } else if (cmd == "free") {  // free PCBs, SCBs, event elements, buffers
      svpattach();
      smlock();
      FreeCounts f = free_counts();
      char b[100];
      snprintf(b, sizeof b, "%u %u %u %u", f.pcbs, f.scbs, f.elems, f.bufs);
      smunlock();
      reply(b);
    } else if (cmd == "inuse") {  // processors, variables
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
    } else if (cmd == "layout") {
      svpattach();
      char b[200];
      snprintf(b, sizeof b, "%u %u %u %u %u", AB()->size, AB()->freepcb, AB()->freescb, AB()->freequeue, AB()->freebuf);
      reply(b);
    } else if (cmd == "banners") {
      svpattach();
      int n = 0;
      // Counts entries, not occurrences: an entry holding the text twice adds one.
      for (auto& p : GL()->pending) n += strstr(p, "KALO Shared Variable Processor [") != nullptr;
      reply(std::to_string(n));
    } else if (cmd == "hold") {
      svpattach();
      // Nothing unlocks here, so the lock stays taken after the reply.
      reply(std::to_string(smlock()));
    } else if (cmd == "select") {  // select TIMEOUT: waits on this processor and on a bad token
      int t = 0;
      in >> t;
      uint32_t tokens[1] = {prb.pcbtoken};
      int rc = svselect(tokens, 1, t);
      // The token is read back from the array, showing what svselect left in it.
      reply(std::to_string(rc) + " " + std::to_string(tokens[0]));
    } else {
      // Sends nothing itself, because serve answers "?" on false.
      return false;
    }
    return true;
  });
}
