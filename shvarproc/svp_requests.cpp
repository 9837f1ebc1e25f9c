// svps: the request frame and the requests that create, couple, describe and retract
// variables. The value requests are in svp_value.cpp.
#include <optional>

#include "svp_internal.h"
#include "svp_tcp.h"
#include "svpprofile.h"

namespace svp {

// These names go into trace lines only; the switch in svps decides what a request does.
static const char* request_name(int code) {
  switch (code) {
    case 3: return "Scan";
    case 4: return "Share";
    case 5: return "SeeACV";
    case 6: return "SetACV";
    case 7: return "Reference";
    case 8: return "Specify";
    case 10: return "Lock";
    case 11: return "Release";
    case 12: return "Retract";
    case 13: return "State";
    case 15: return "Pre-Ref";
    case 16: return "Pre-Spec";
    case 19: return "Gettoken";
    default: return "Unknown";
  }
}

// Compares every byte, padding included: a user id filled out with blanks differs from the same
// one filled out with zeros.
static bool same_id(const ProcId& a, const ProcId& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Address and user id must both match, so another user at this address counts as another machine.
static bool on_this_machine(const ProcId& id) {
  return id.addr == AB()->ipaddr && std::memcmp(id.userid, AB()->userid, 8) == 0;
}

static void dotted_or_any(char* out16, uint32_t addr) {
  if (addr == 0xFFFFFFFFu) snprintf(out16, 16, "*");
  else formatIP(out16, addr);
}

// A side held by a proxy names the connection its records go out on.
static void take_socket(SCBSIDE& sd, uint32_t socket, uint32_t event, const char* evname) {
  sd.socket = socket;
  sd.sockevent = event;
  snprintf(sd.sockevname, sizeof sd.sockevname, "%.19s", evname);
}

// The side facing a proxy knows that its partner is remote.
static void mark_remote(SCB* s) {
  for (int k = 0; k < 2; ++k)
    if (s->side[k].pcb && proxy_side(s, 1 - k)) s->side[k].flags |= SIDE_REMOTE;
}

// SCB_INA says that side 0 made the offer. It tells the offerer only while the coupling is 1;
// retract sets it again for whichever side stays.
static int holder_side(const SCB* s) { return (s->flags & SCB_INA) ? 0 : 1; }

// The access control reported to side k is its own four bits joined with the partner's four bits,
// turned round by kMirror to this side's point of view. Neither stored acv changes.
void results(Srb* r, SCB* s, int k) {
  const SCBSIDE& me = s->side[k];
  const SCBSIDE& o = s->side[1 - k];
  r->state = me.state;
  r->evtoken = me.evhandle;
  r->acv = static_cast<uint16_t>(kMirror[o.acv & 15] | (me.acv & 15));
  r->coupling = s->coupling;
}

// Ties side k to processor p and to p's own event and queue. Without a request r may be null, and
// the user word, access control and flags stay as they are. State and chain link are left to the
// caller. It overwrites the event fields, so own_event has to come after it.
static void fill_side(SCB* s, int k, PCB* p, const Srb* r, bool with_request) {
  SCBSIDE& sd = s->side[k];
  set_eye(sd.eye, "USR");
  sd.pcb = T(p);
  // A proxy's side belongs to the connection of the request; its socket means something
  // only in the process that owns that connection, which is the requester's.
  if (!(p->flags & PCB_REMOTE)) sd.pid = p->pid;
  else if (with_request) sd.pid = g.pid;
  else if (!sd.pid) sd.pid = p->pid;
  if (with_request) {
    sd.userword = r->userword;
    sd.acv = r->acv & 15;
    sd.flags &= ~(SIDE_NOEVENTS | SIDE_NORENEW);
    if (r->flags & 0x08) sd.flags |= SIDE_NOEVENTS;
    if (r->flags & 0x10) sd.flags |= SIDE_NORENEW;
    if (p->flags & PCB_REMOTE) take_socket(sd, r->socket, r->sockevent, r->sockevname);
  }
  sd.qowner = T(p);
  sd.evhandle = p->evhandle;
  std::memcpy(sd.evname, p->evname, sizeof sd.evname);
}

// Gives side k an event and a queue of its own.
static int own_event(SCB* s, int k) {
  SCBSIDE& sd = s->side[k];
  // Gettoken may ask again for a side that already has its event. The old one must go first, since
  // create_event below writes over the handle and name needed to close it.
  if (sd.flags & SIDE_OWNEVENT) {
    discard_queue(T(&sd), &sd.qfirst, &sd.qlast, 0);
    close_event(sd.evhandle, sd.evname);
  }
  int rc = create_event(sd.evname, &sd.evhandle);
  if (rc) return rc;
  sd.flags |= SIDE_OWNEVENT;
  // The queue now hangs on the side itself, not on the PCB; the token is that of the SCBSIDE
  // inside the SCB.
  sd.qowner = T(&sd);
  return 0;
}

static void drop_own_event(SCB* s, int k) {
  SCBSIDE& sd = s->side[k];
  if (!(sd.flags & SIDE_OWNEVENT)) return;
  discard_queue(T(&sd), &sd.qfirst, &sd.qlast, 0);
  // A handle number means something only in the process that owns it. When another process clears
  // up the side, 0 is passed and just the name identifies the event.
  close_event(sd.pid == g.pid ? sd.evhandle : 0, sd.evname);
  sd.flags &= ~SIDE_OWNEVENT;
}

// Takes p out of variable s. A coupled variable survives as the partner's offer to p, with p still
// on its side and in its chain; a variable that is only an offer is unlinked and freed, so the
// caller must not touch s afterwards. *coupling receives the coupling from before the call, 2 or
// 1. A failure to tell the partner gives -3 with reason 106, but the retraction itself has been
// carried out by then.
int retract(PCB* p, SCB* s, int16_t* reason, int16_t* coupling) {
  int k = side_of(s, T(p));
  if (k < 0) {
    *reason = 302;
    return 15;
  }
  int o = 1 - k;
  // Has to precede the clearing of the side's flags below: it reads SIDE_COUNTED, and without that
  // flag p->pending would stay one too high.
  lose_pending_mark(p, s, k);
  // A writer that leaves between Pre-Spec and Specify leaves a value it may have half
  // written: the partner is left with no value rather than one nobody specified.
  const bool torn = s->lockholder == T(p) && s->writing;
  if (s->lockholder == T(p)) {
    s->lockholder = 0;
    s->writing = 0;
  }
  // Also before the flags are cleared, since SIDE_OWNEVENT is what shows that there is an event to
  // close.
  drop_own_event(s, k);
  if (s->coupling == 2) {
    if (torn) {
      give_up_space(s, k);
      // Set before the leaver's state is worked out below, which mirrors this one. 3 is also the
      // state a new offer starts with.
      s->side[o].state = 3;
    }
    close_side_view(s, k);
    s->coupling = 1;
    // The offer now names the leaver, so that find_offer can give it back to p on a later Share or
    // Scan.
    s->offeredto = p->id;
    if (o == 0) s->flags |= SCB_INA;
    else s->flags &= ~SCB_INA;
    // A later coupling has to send its Share again; with the flag still set tell_offerer would
    // skip it.
    s->flags &= ~SCB_SHARESENT;
    SCBSIDE& me = s->side[k];
    me.flags = 0;
    me.acv = 0;
    me.userword = 0;
    // The flags were just zeroed, so the side must point to the processor's own event again in
    // place of the one closed above.
    fill_side(s, k, p, nullptr, false);
    me.state = kMirror[s->side[o].state & 15];
    // A renewed offer gets a fresh number: with the counter at 41 it becomes 42, and a Scan that
    // had already passed 41 finds it again. With SIDE_NORENEW the number is 0, which find_offer
    // passes over.
    s->osn = (s->side[o].flags & SIDE_NORENEW) ? 0 : static_cast<int32_t>(++AB()->osncounter);
    *coupling = 2;
    if (proxy_side(s, o)) {
      if (send_remote(RK_RETRACT, s, o)) {
        *reason = 106;
        return -3;
      }
      return 0;
    }
    if (post_side(s, o, SVE_RETRACTED)) {
      *reason = 106;
      return -3;
    }
    return 0;
  }
  // Only an offer: the variable goes away; an addressee on another machine is told.
  int sent = 0;
  // Sent while the sides are still filled in, and the result is kept until the end, so that a
  // failed send does not stop the variable from being freed.
  if (holder_side(s) == k && proxy_side(s, o)) sent = send_remote(RK_RETRACT, s, o);
  give_up_space(s, k);
  for (int i = 0; i < 2; ++i) {
    drop_own_event(s, i);
    if (PCB* q = valid_pcb(s->side[i].pcb)) chain_remove(q, s);
  }
  // Unlinks s from the chain of SCBs in use. free_scb must come last, as both links are read from
  // s here.
  if (s->prev) P<SCB>(s->prev)->next = s->next;
  else AB()->scbchain = s->next;
  if (s->next) P<SCB>(s->next)->prev = s->prev;
  free_scb(s);
  *coupling = 1;
  if (sent) {
    *reason = 106;
    return -3;
  }
  return 0;
}

// Couples the offered variable s with requester p (side k).
static int couple(Srb* r, PCB* p, SCB* s) {
  int k = side_of(s, T(p));
  // The requester has no side yet when new_offer found no PCB for the addressee or when the offer
  // went to processor 0. It then takes the empty side and s joins its chain.
  if (k < 0) {
    k = s->side[0].pcb ? 1 : 0;
    s->side[k].next = p->scbchain;
    p->scbchain = T(s);
  }
  int o = 1 - k;
  s->coupling = 2;
  fill_side(s, k, p, r, true);
  // Bit 0x02 asks for an event of the variable's own. This follows fill_side, which would
  // otherwise put the processor's event back.
  if (r->flags & 0x02) {
    if (int rc = own_event(s, k)) {
      r->reason = static_cast<int16_t>(rc);
      return -3;
    }
  }
  s->side[k].state = kMirror[s->side[o].state & 15];
  if (PCB* op = valid_pcb(s->side[o].pcb)) r->partner = op->id;
  r->osn = s->osn;
  r->scbtoken = T(s);
  if (r->remotescb) s->remotescb = r->remotescb;
  mark_remote(s);
  results(r, s, k);
  return 0;
}

static int tell_offerer(Srb* r, SCB* s, int k) {
  // An offerer on another machine learns of the coupling from our Share, once.
  if (proxy_side(s, 1 - k)) {
    if (s->flags & SCB_SHARESENT) return 0;
    if (send_remote(RK_SHARE, s, 1 - k)) {
      r->reason = 106;
      return -3;
    }
    s->flags |= SCB_SHARESENT;
    return 0;
  }
  if (post_side(s, 1 - k, SVE_ACCEPTED)) {
    r->reason = 106;
    return -3;
  }
  return 0;
}

// Fills in address and user id only; the processor numbers stay as they were.
static void local_machine(ProcId& id) {
  id.addr = AB()->ipaddr;
  std::memcpy(id.userid, AB()->userid, 8);
}

// Does the offering processor of s match the partner the block names?
static bool offerer_matches(const SCB* s, const ProcId& want) {
  // Wildcards are processor -1, an address of all ones and a user id starting with "*". With
  // processor -1 the parent numbers are not compared either.
  const PCB* op = P<PCB>(s->side[holder_side(s)].pcb);
  if (!op) return false;
  const ProcId& h = op->id;
  bool procs = want.proc == -1 || (h.proc == want.proc && h.parent == want.parent && h.pparent == want.pparent);
  bool addr = want.addr == 0xFFFFFFFFu || want.addr == h.addr;
  bool user = want.userid[0] == '*' || std::memcmp(want.userid, h.userid, 8) == 0;
  return procs && addr && user;
}

// Finds the oldest offer to me that is newer than r->osn. With matching offers 5, 9 and 12, an osn
// of 0 gives 5 and an osn of 5 gives 9. The chain is not ordered by these numbers once offers are
// renewed, so it is walked to its end. Partner processor 0 accepts an offer from anyone; any_name
// matters only when the request's name is empty.
static SCB* find_offer(const PCB* me, const Srb* r, const ProcId& partner, bool any_name) {
  SCB* best = nullptr;
  for (tok_t t = AB()->scbchain; t; t = P<SCB>(t)->next) {
    SCB* s = P<SCB>(t);
    if (s->coupling != 1 || s->osn <= 0 || s->osn <= r->osn || !same_id(s->offeredto, me->id)) continue;
    if (!(any_name && !r->name[0]) && std::strcmp(s->name, r->name) != 0) continue;
    if (partner.proc != 0 && !offerer_matches(s, partner)) continue;
    if (!best || s->osn < best->osn) best = s;
  }
  return best;
}

// Replaces a wildcard machine by this one and says whether it did; otherwise partner is untouched.
// Share depends on this beyond the second search: new_offer refuses wildcards, so an unanswered
// request for any machine becomes an offer to a local processor.
static bool retry_any_machine(ProcId& partner) {
  bool any_addr = partner.addr == 0xFFFFFFFFu;
  bool star = partner.userid[0] == '*';
  bool this_user = std::memcmp(partner.userid, AB()->userid, 8) == 0;
  if ((any_addr && (star || this_user)) || (partner.addr == AB()->ipaddr && star)) {
    local_machine(partner);
    return true;
  }
  return false;
}

// Holds copies, not tokens: svps uses it after giving the lock back, when the offerer's PCB may
// already be freed or reused.
struct StartRequest {
  ProcId addressee;
  PCB offerer;
};

// Creates an offer with p on side 0. The addressee's side is filled at once when its PCB is known
// and reachable from this process; otherwise side 1 stays empty, and the offer goes to open_remote
// or may ask for an autostart through *start. The coupling stays 1 until the addressee's own
// Share.
static int new_offer(Srb* r, PCB* p, ProcId partner, bool family, std::optional<StartRequest>* start) {
  if (partner.proc == 0) {
    std::memset(&partner, 0, sizeof partner);
    local_machine(partner);
  }
  if (partner.addr == 0xFFFFFFFFu || partner.userid[0] == '*' || partner.proc == -1) {
    qmsgf(2, "Share: Asterisk invalid for new offer");
    r->reason = 205;
    return -3;
  }
  SCB* s = take_scb();
  if (!s) {
    r->reason = 104;
    return -3;
  }
  // Clears everything but the four-byte eye, so no link, flag or value of the SCB's previous use
  // remains.
  std::memset(reinterpret_cast<char*>(s) + 4, 0, sizeof *s - 4);
  const tok_t st = T(s);
  set_eye(s->side[0].eye, "USR");
  set_eye(s->side[1].eye, "USR");
  s->next = AB()->scbchain;
  if (s->next) P<SCB>(s->next)->prev = st;
  AB()->scbchain = st;
  s->side[0].next = p->scbchain;
  p->scbchain = st;
  s->flags = SCB_INA | (family ? SCB_FAMILY : 0);
  fill_side(s, 0, p, r, true);
  if (r->flags & 0x02) {
    if (int rc = own_event(s, 0)) {
      r->reason = static_cast<int16_t>(rc);
      int16_t rs, cp;
      // The coupling is still 0 here, so retract takes its freeing path. That works only because s
      // is already in both chains. Its reason goes to a local so that the one from own_event
      // reaches the caller.
      retract(p, s, &rs, &cp);
      return -3;
    }
  }
  s->side[0].state = 3;
  s->coupling = 1;
  s->osn = static_cast<int32_t>(++AB()->osncounter);
  s->offeredto = partner;
  std::memcpy(s->name, r->name, 256);
  s->name[255] = 0;
  s->remotescb = r->remotescb;
  int rc = 0;
  if (r->vlen > 0) {
    uint32_t n = static_cast<uint32_t>(r->vlen);
    // The sum is made in 64 bits so that it cannot wrap past the limit. With maxsm 1000 and 900 in
    // use, 200 bytes give -2, even if they exceed maxsv too. A refused value does not stop the
    // offer: it goes out without one and rc reports the refusal.
    if (static_cast<uint64_t>(AB()->smused) + n > static_cast<uint32_t>(AB()->parms.maxsm)) rc = -2;
    else if (n > static_cast<uint32_t>(AB()->parms.maxsv)) rc = 10;
    else if (int e = take_space(s, 0, n, &r->reason)) rc = e;
    else if (void* dst = value_addr(s, 0)) {
      std::memcpy(dst, r->vaddr, n);
      s->vlen = n;
    }
  }
  PCB* addressee = nullptr;
  for (tok_t t = AB()->pcbchain; t && !addressee; t = P<PCB>(t)->next)
    if (same_id(P<PCB>(t)->id, partner)) addressee = P<PCB>(t);
  if (addressee && !(addressee->flags & PCB_REMOTE)) {
    fill_side(s, 1, addressee, nullptr, false);
    s->side[1].state = 3;
    s->side[1].next = addressee->scbchain;
    addressee->scbchain = st;
    trace_post(addressee, SVE_OFFEREX);
    if (int e = post_pcb(addressee, SVE_OFFEREX, st)) {
      qmsgf(2, "Error on OFFEREX post. Processor %d.%d.%d Variable %s rc %d", addressee->id.proc, addressee->id.parent,
            addressee->id.pparent, s->name, e);
      r->reason = 106;
      rc = -3;
    }
  } else if (addressee && (addressee->pid == g.pid || addressee->sockevname[0])) {
    // A processor of another machine that is connected already, on a connection this
    // process can send on (its own, or the TCP/IP server's): the offer goes over it.
    fill_side(s, 1, addressee, nullptr, false);
    take_socket(s->side[1], addressee->socket, addressee->sockevent, addressee->sockevname);
    s->side[1].state = 3;
    s->side[1].next = addressee->scbchain;
    addressee->scbchain = st;
    mark_remote(s);
    if (send_remote(RK_SHARE, s, 1) == 0) {
      s->flags |= SCB_SHARESENT;
    } else {
      r->reason = 106;
      rc = -3;
    }
  } else if (!on_this_machine(partner)) {
    open_remote(s, p);
  } else if (partner.parent == p->id.proc && partner.proc != 0) {
    // Counts p's waiting offers to this partner. The new one is already in the chain, so 1 means
    // it is the first; a second offer to the same partner does not request another start.
    int waiting = 0;
    for (tok_t t = p->scbchain; t;) {
      SCB* c = P<SCB>(t);
      int k = side_of(c, T(p));
      if (k < 0) break;
      if (c->coupling == 1 && same_id(c->offeredto, partner)) ++waiting;
      t = c->side[k].next;
    }
    if (waiting == 1) *start = StartRequest{partner, *p};
  }
  r->osn = s->osn;
  r->scbtoken = st;
  r->state = 3;
  r->coupling = 1;
  r->evtoken = s->side[0].evhandle;
  r->acv = static_cast<uint16_t>(s->side[0].acv);
  return rc;
}

// Undoes the lookup of share_by_name and scan: a partner on this machine that the profile names is
// reported as that number alone, with the other fields zero. Family partners keep their real
// numbers.
static void report_partner(Srb* r, const SCB* s, const ProcId& id) {
  r->partner = id;
  int n = 0;
  // A processor of another machine is known here by its profile number already.
  if (!(s->flags & SCB_FAMILY) && on_this_machine(id) && profile_number(id, &n) == 0) {
    std::memset(&r->partner, 0, sizeof r->partner);
    r->partner.proc = n;
  }
}

// Settles who the partner is, then looks for an offer that partner already made to p under this
// name. If there is one the two are coupled, if not a new offer is made; so whichever of two
// partners shares second completes the coupling.
static int share_by_name(Srb* r, PCB* p, std::optional<StartRequest>* start) {
  size_t len = strnlen(r->name, 256);
  if (len < 1 || len > 255) {
    r->reason = 303;
    return 15;
  }
  if (r->vlen > 0 && !r->vaddr) return 15;  // an initial value without its bytes
  if (r->partner.proc == p->id.proc && r->partner.proc != 0) return 8;
  ProcId partner = r->partner;
  bool family = false;
  bool given = partner.addr != 0 && partner.userid[0] != 0;
  ProcId entry{};
  if (!given) {
    if (partner.proc >= 1000 && profile_lookup(partner.proc, &entry) == 0) {
      // The check above compared the number as asked for. A profile number can still turn out to
      // be the requester itself, which shows only after the lookup.
      if (same_id(entry, p->id)) return 8;
      char ip[16];
      dotted_or_any(ip, entry.addr);
      if (on_this_machine(entry)) {
        partner = entry;
        ptrace(p, 0, "Share converted: Local %d.%d.%d  IP Address: %s", partner.proc, partner.parent, partner.pparent,
               ip);
      } else {
        if (p->flags & PCB_REMOTE) qmsgf(2, "Error - remote chaining");
        if (entry.addr != 0xFFFFFFFFu) {
          // Known here by the number it was asked for; its own numbers travel in the
          // identification.
          entry.proc = partner.proc;
          entry.parent = entry.pparent = 0;
        }
        partner = entry;
        ptrace(p, 0, "Share converted: Remote %d  User: %.8s  IP Address: %s", partner.proc, partner.userid, ip);
      }
    } else {
      local_machine(partner);
      if (partner.proc <= 1000 && (p->flags & PCB_USER) && !(p->flags & PCB_REMOTE)) {
        // A small number given by such a processor means one of its children: processor 3 with
        // parent 1 asking for 7 gets partner 7.3.1.
        partner.parent = p->id.proc;
        partner.pparent = p->id.parent;
      }
      if (!(p->flags & PCB_REMOTE))
        family = partner.parent == p->id.parent || partner.parent == p->id.proc || partner.proc == p->id.parent;
    }
  }
  SCB* s = find_offer(p, r, partner, false);
  if (!s && retry_any_machine(partner)) {
    ptrace(p, 0, "Share re-converted: Local %d.%d.%d  IP Address: 0.0.0.0", partner.proc, partner.parent,
           partner.pparent);
    s = find_offer(p, r, partner, false);
  }
  if (!s) return new_offer(r, p, partner, family, start);
  int rc = couple(r, p, s);
  if (rc) return rc;
  int k = side_of(s, T(p));
  // A value already in the variable takes precedence over the one brought here. One that is too
  // large is left out and the coupling stands, whereas new_offer reports it in rc.
  if (r->vlen > 0 && !s->place) {
    uint32_t n = static_cast<uint32_t>(r->vlen);
    if (n <= static_cast<uint32_t>(AB()->parms.maxsv) &&
        static_cast<uint64_t>(AB()->smused) + n <= static_cast<uint32_t>(AB()->parms.maxsm) &&
        take_space(s, k, n, &r->reason) == 0)
      if (void* dst = value_addr(s, k)) {
        std::memcpy(dst, r->vaddr, n);
        s->vlen = n;
      }
  }
  rc = tell_offerer(r, s, k);
  report_partner(r, s, r->partner);
  return rc;
}

// Sharing by token can be repeated: on a coupled variable, or on p's own waiting offer, it only
// reports the current coupling and changes nothing. Otherwise p must be entitled to the offer and
// is coupled.
static int share_by_token(Srb* r, PCB* p, SCB* s) {
  if (r->partner.proc == p->id.proc && r->partner.proc != 0) return 8;
  int k = side_of(s, T(p));
  if (s->coupling == 2) {
    if (k < 0) {
      r->reason = 302;
      return 15;
    }
    if (PCB* op = valid_pcb(s->side[1 - k].pcb)) report_partner(r, s, op->id);
    results(r, s, k);
    r->coupling = 2;
    return 0;
  }
  if (k >= 0 && holder_side(s) == k) {
    r->coupling = 1;
    report_partner(r, s, s->offeredto);
    results(r, s, k);
    return 0;
  }
  // Only the processor the offer names may take it (an offer to processor 0 names nobody
  // in particular and is open to whoever knows its token).
  if (!same_id(s->offeredto, p->id) && (s->offeredto.proc != 0 || (p->flags & PCB_REMOTE))) {
    r->reason = 302;
    return 15;
  }
  // SCBs are reused, so an old token may name a later variable, and a renewed offer has a new
  // number. A caller holding 17 when the variable has 23 is refused.
  if (!(p->flags & PCB_REMOTE) && r->osn != s->osn) {
    r->reason = 307;
    return 15;
  }
  int rc = couple(r, p, s);
  if (rc) return rc;
  // The side is looked up again because couple may just have given p one.
  rc = tell_offerer(r, s, side_of(s, T(p)));
  report_partner(r, s, r->partner);
  return rc;
}

// With a token, describes that variable; without one, finds the next offer to p, or answers 12.
// r->osn is both cursor and result: passing back the number received moves on to the next newer
// offer. The variable itself is not changed.
static int scan(Srb* r, PCB* p, SCB* s) {
  if (s) {
    int k = side_of(s, T(p));
    if (k < 0 && !same_id(s->offeredto, p->id)) {
      r->reason = 302;
      return 15;
    }
    if (r->osn != s->osn) {
      r->reason = 307;
      return 15;
    }
    int other = k >= 0 ? 1 - k : holder_side(s);
    if (PCB* op = valid_pcb(s->side[other].pcb)) report_partner(r, s, op->id);
    std::memcpy(r->name, s->name, 256);
    return 0;
  }
  ProcId partner = r->partner;
  ProcId entry{};
  bool in_profile = false;
  if (partner.proc != 0) {
    if (partner.proc >= 1000 && profile_lookup(partner.proc, &entry) == 0) {
      in_profile = true;
      partner.addr = entry.addr;
      std::memcpy(partner.userid, entry.userid, 8);
      if (on_this_machine(entry)) {
        partner.proc = entry.proc;
        partner.parent = entry.parent;
        partner.pparent = entry.pparent;
      } else {
        // A processor of another machine is known by the number it was asked for, with no parents,
        // just as share_by_name sets it up.
        partner.parent = partner.pparent = 0;
      }
    } else {
      local_machine(partner);
      // Unlike in share_by_name, a parent number that the caller gave is kept.
      if (partner.proc <= 1000 && partner.parent == 0 && (p->flags & PCB_USER)) {
        partner.parent = p->id.proc;
        partner.pparent = p->id.parent;
      }
    }
  }
  s = find_offer(p, r, partner, true);
  if (!s && partner.proc != 0 && retry_any_machine(partner)) {
    // The retry has moved the search to this machine, where the profile entry's own numbers apply
    // rather than the number asked for.
    if (in_profile) {
      partner.proc = entry.proc;
      partner.parent = entry.parent;
      partner.pparent = entry.pparent;
    }
    s = find_offer(p, r, partner, true);
  }
  if (!s) return 12;
  if (PCB* op = valid_pcb(s->side[holder_side(s)].pcb)) report_partner(r, s, op->id);
  r->osn = s->osn;
  r->scbtoken = T(s);
  if (!r->name[0]) std::memcpy(r->name, s->name, 256);
  return 0;
}

// The first variable of a proxy with that name that is not an offer waiting for the proxy.
// One of the proxy's variables by name, the one on the requesting connection first.
static tok_t proxy_variable(const PCB* p, const char* name, uint32_t socket) {
  tok_t any = 0;
  for (tok_t t = p->scbchain; t;) {
    const SCB* s = P<SCB>(t);
    int k = side_of(s, T(p));
    if (k < 0) break;
    if (strncmp(s->name, name, 256) == 0 && !same_id(s->offeredto, p->id)) {
      // The process is compared as well because socket numbers are local to it: two processes can
      // both have a socket 5.
      if (s->side[k].pid == g.pid && s->side[k].socket == socket) return t;
      if (!any) any = t;
    }
    t = s->side[k].next;
  }
  return any;
}

// Takes side k out of the processor's pending count. Clearing the flag makes a second call do
// nothing, so a side is never subtracted twice.
void lose_pending_mark(PCB* p, SCB* s, int k) {
  if ((p->flags & PCB_USER) && (s->side[k].flags & SIDE_COUNTED)) {
    s->side[k].flags &= ~SIDE_COUNTED;
    if (p->pending > 0) p->pending--;
  }
}

}  // namespace svp

using namespace svp;

// Runs one request from start to end under the lock: finds the requester's PCB, then the variable,
// hands over to the request's function and puts the answer into r. Early returns give the lock
// back through SvpLock's destructor. A zero PCB token answers 3, one that is not valid 15 with
// reason 301.
extern "C" int svps(Srb* r) {
  r->rc = 0;
  r->reason = 0;
  SvpLock lock;
  if (!lock.held()) {
    r->reason = lock.reason();
    return r->rc = static_cast<int16_t>(lock.rc());
  }
  int rc = 0;
  std::optional<StartRequest> start;
  const char* what = request_name(r->req);
  PCB* p = nullptr;
  if (!r->pcbtoken) return r->rc = 3;
  p = valid_pcb(static_cast<uint32_t>(r->pcbtoken));
  // A receive thread's token is accepted only if it still names the proxy the thread acts for;
  // otherwise the proxy is found by its identification and the new token is written back into the
  // request.
  if (t_proxy && !(p && (p->flags & PCB_REMOTE) && same_id(p->id, *t_proxy))) {
    p = proxy_by_id(*t_proxy);
    if (!p) return r->rc = 3;  // signed off: the receive thread signs it on again
    r->pcbtoken = static_cast<int32_t>(T(p));
  }
  if (!p) {
    r->reason = 301;
    rc = 15;
  } else {
    const ProcId& id = p->id;
    const uint32_t tid = traced(p) ? plat::thread_id() : 0;
    if (traced(p)) switch (r->req) {
        case SVP_SCAN:
        case SVP_SEEACV:
        case SVP_STATE:
        case SVP_GETTOKEN:
          ptrace(p, 0, "%s  Processor %d.%d.%d tid: %u ", what, id.proc, id.parent, id.pparent, tid);
          break;
        case SVP_SHARE:
          if (r->partner.proc)
            ptrace(p, 0, "%s  Processor %d.%d.%d tid: %u Var: %.255s with Processor %d.%d.%d", what, id.proc, id.parent,
                   id.pparent, tid, r->name, r->partner.proc, r->partner.parent, r->partner.pparent);
          else
            ptrace(p, 0, "%s  Processor %d.%d.%d tid: %u Var: %.255s ", what, id.proc, id.parent, id.pparent, tid,
                   r->name);
          break;
        case SVP_SETACV:
          ptrace(p, 0, "%s  Processor %d.%d.%d tid: %u  Value: %x", what, id.proc, id.parent, id.pparent, tid, r->acv);
          break;
        default:
          ptrace(p, 0, "%s  Processor %d.%d.%d tid: %u  Var: %.255s", what, id.proc, id.parent, id.pparent, tid,
                 r->name);
      }
    SCB* s = nullptr;
    bool needs_var = r->req != SVP_SHARE && r->req != SVP_SCAN;
    // A processor of another machine may name a variable whose token it does not know yet.
    if ((p->flags & PCB_REMOTE) && needs_var && !r->scbtoken) r->scbtoken = proxy_variable(p, r->name, r->socket);
    if (r->scbtoken || needs_var) {
      s = valid_scb(r->scbtoken);
      // A request is honoured only for one of the variable's two sides; Share and Scan
      // check the addressee themselves.
      if (!s || (needs_var && side_of(s, T(p)) < 0)) {
        r->reason = 302;
        rc = 15;
      }
    }
    if (rc == 0) {
      // For requests other than Share and Scan the check above has made sure that k is 0 or 1, so
      // the cases below may index side[k].
      int k = s ? side_of(s, T(p)) : -1;
      switch (r->req) {
        case SVP_SCAN: rc = scan(r, p, s); break;
        case SVP_SHARE: rc = s ? share_by_token(r, p, s) : share_by_name(r, p, &start); break;
        case SVP_SEEACV:
        case SVP_STATE: results(r, s, k); break;
        case SVP_SETACV:
          s->side[k].acv = r->acv & 15;
          results(r, s, k);
          if (proxy_side(s, 1 - k)) {
            // A remote partner is told even of a change to a mere offer; a local one gets the
            // event only once coupled.
            if (send_remote(RK_ACV, s, 1 - k)) {
              r->reason = 106;
              rc = -3;
            }
          } else if (s->coupling == 2 && s->side[1 - k].pcb && post_side(s, 1 - k, SVE_SETACV)) {
            r->reason = 106;
            rc = -3;
          }
          break;
        case SVP_GETTOKEN:
          if (!p->id.proc) {
            r->reason = 302;
            rc = 15;
          } else if (int e = own_event(s, k)) {
            r->reason = static_cast<int16_t>(e);
            rc = -3;
          } else results(r, s, k);
          break;
        // s may have been freed when this returns; nothing after the switch uses it.
        case SVP_RETRACT: rc = retract(p, s, &r->reason, &r->coupling); break;
        case SVP_REFERENCE:
        case SVP_SPECIFY:
        case SVP_LOCK:
        case SVP_RELEASE:
        case SVP_PREREF:
        case SVP_PRESPEC: rc = value_request(r, p, s); break;
        default: rc = 13;
      }
    }
  }
  // Traced before the lock goes, while p cannot be freed by another process.
  end_trace(p, what, rc, r->reason);
  // Given back explicitly because the destructor would drop a failure; here it replaces the
  // request's own answer with -3.
  if (int e = lock.leave()) {
    r->reason = static_cast<int16_t>(e);
    rc = -3;
  }
  // Runs without the lock, on the copies made under it.
  if (start) autostart_offer(start->addressee, &start->offerer);
  return r->rc = static_cast<int16_t>(rc);
}
