// Sign-on, sign-off, posting of events and the event waits.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "svp_internal.h"
#include "svp_tcp.h"

namespace svp {

// A queue owner is a PCB or a variable side; both keep the tail at +12 and the head at +16.
static tok_t& q_last(tok_t owner) { return *P<tok_t>(owner + 12); }
static tok_t& q_first(tok_t owner) { return *P<tok_t>(owner + 16); }

static int enqueue(tok_t owner, uint32_t code, tok_t scb, EventElement** out) {
  EventElement* e = take_elem();
  if (!e) return 106;
  e->prev = q_last(owner);
  if (e->prev) P<EventElement>(e->prev)->next = T(e);
  else q_first(owner) = T(e);
  q_last(owner) = T(e);
  e->code = code;
  e->scb = scb;
  e->osn = scb ? P<SCB>(scb)->osn : 0;
  *out = e;
  return 0;
}

static void unqueue(tok_t owner, EventElement* e) {
  if (e->prev) P<EventElement>(e->prev)->next = e->next;
  else q_first(owner) = e->next;
  if (e->next) P<EventElement>(e->next)->prev = e->prev;
  else q_last(owner) = e->prev;
  free_elem(e);
}

void discard_queue(tok_t owner, tok_t* first, tok_t* last, uint32_t evhandle) {
  while (*first) {
    EventElement* e = P<EventElement>(*first);
    *first = e->next;
    free_elem(e);
  }
  *last = 0;
  (void)owner;
  if (evhandle) resesem(evhandle);
}

// Events of other processes are opened by name; the opened objects are kept for later posts
// (names are never reused while the memory lives), a bounded number of them.
static int signal_event(int pid, uint32_t handle, const char* name) {
  if (pid == g.pid && handle) return setesem(handle) == 0 ? 0 : -3;
  // Kept for the process's life: detach at exit still posts through it.
  static std::mutex& mu = *new std::mutex;
  static auto& cache = *new std::list<std::pair<std::string, plat::NamedEvent*>>;
  std::lock_guard<std::mutex> lk(mu);
  for (auto it = cache.begin(); it != cache.end(); ++it)
    if (it->first == name) {
      cache.splice(cache.begin(), cache, it);
      return it->second->set();
    }
  auto* ev = new plat::NamedEvent;
  if (int rc = ev->open(name)) {
    delete ev;
    qmsgf(2, "openesem: OpenEvent failed, GetLastError = %i Queue Name= %s", rc, name);
    return rc;
  }
  cache.emplace_front(name, ev);
  if (cache.size() > 64) {
    delete cache.back().second;
    cache.pop_back();
  }
  return ev->set();
}

int post_pcb(PCB* p, uint32_t code, tok_t scb) {
  if (p->flags & PCB_USER) {
    if (code == SVE_SHUTDOWN) end_user_process(p);
    p->pending++;
  }
  if ((p->flags & PCB_NOEVENTS) || (p->evmask & code) || (p->flags & PCB_REMOTE)) return 0;
  EventElement* e;
  if (enqueue(T(p), code, scb, &e)) {
    qmsgf(2, "postpcb: abp->freequeue == 0");
    return 106;
  }
  if (int rc = signal_event(p->pid, p->evhandle, p->evname)) {
    unqueue(T(p), e);  // an element nobody will be woken for would only clog the pool
    qmsgf(2, "openesem failed in postpcb.  Queue element removed.");
    return rc;
  }
  return 0;
}

int post_side(SCB* s, int k, uint32_t code) {
  SCBSIDE& sd = s->side[k];
  PCB* p = P<PCB>(sd.pcb);
  if (!p) return 0;
  if ((p->flags & PCB_USER) && !(sd.flags & SIDE_COUNTED)) {
    sd.flags |= SIDE_COUNTED;
    p->pending++;
  }
  if ((sd.flags & SIDE_NOEVENTS) || (p->evmask & code)) return 0;
  trace_post(p, code);
  if (!(sd.flags & SIDE_OWNEVENT)) return post_pcb(p, code, T(s));
  EventElement* e;
  tok_t owner = T(&sd);
  if (enqueue(owner, code, T(s), &e)) {
    qmsgf(2, "postscb: abp->freequeue == 0");
    return 106;
  }
  if (int rc = signal_event(sd.pid, sd.evhandle, sd.evname)) {
    unqueue(owner, e);
    return rc;
  }
  return 0;
}

void clear_pending(PCB* p) {
  discard_queue(T(p), &p->qfirst, &p->qlast, p->pid == g.pid ? p->evhandle : 0);
  p->pending = 0;
  for (tok_t t = p->scbchain; t;) {
    SCB* s = P<SCB>(t);
    int k = side_of(s, T(p));
    if (k < 0) break;
    s->side[k].flags &= ~SIDE_COUNTED;
    t = s->side[k].next;
  }
}

void chain_remove(PCB* p, SCB* s) {
  tok_t* link = &p->scbchain;
  while (*link) {
    SCB* c = P<SCB>(*link);
    int k = side_of(c, T(p));
    if (k < 0) return;
    if (c == s) {
      *link = c->side[k].next;
      c->side[k].next = 0;
      return;
    }
    link = &c->side[k].next;
  }
}

void signoff_core(PCB* p, bool trace_lines) {
  const tok_t pt = T(p);
  std::vector<tok_t> vars;
  for (tok_t t = p->scbchain; t;) {
    SCB* s = P<SCB>(t);
    int k = side_of(s, pt);
    if (k < 0) break;
    vars.push_back(t);
    t = s->side[k].next;
  }
  for (tok_t t : vars) {
    SCB* s = valid_scb(t);
    if (!s || side_of(s, pt) < 0) continue;
    bool addressed_to_me = s->coupling == 1 && std::memcmp(&s->offeredto, &p->id, sizeof(ProcId)) == 0;
    if (s->coupling == 2 || !addressed_to_me) {
      int16_t reason = 0, coupling = 0;
      int rc = retract(p, s, &reason, &coupling);
      if (rc)
        qmsgf(2, "Error on retract. Processor %d.%d.%d Variable %s Reason %d", p->id.proc, p->id.parent, p->id.pparent,
              s->name, reason);
      else if (trace_lines)
        ptrace(p, 0, "Implicit retract. Processor %d.%d.%d Variable %s", p->id.proc, p->id.parent, p->id.pparent,
               s->name);
    }
  }
  for (tok_t t = AB()->pcbchain; t; t = P<PCB>(t)->next) {
    PCB* c = P<PCB>(t);
    if (c == p || c->id.parent != p->id.proc || c->id.pparent != p->id.parent) continue;
    trace_post(c, SVE_SHUTDOWN);
    if (int rc = post_pcb(c, SVE_SHUTDOWN, 0))
      qmsgf(2, "Error on SHUTDOWN post. Processor = %d.%d.%d rc = %d", c->id.proc, c->id.parent, c->id.pparent, rc);
  }
  // Offers still addressed to it wait for its next sign-on, with its side empty. For a
  // processor of another machine that is the next connection, which identifies and
  // shares afresh.
  while (p->scbchain) {
    SCB* s = P<SCB>(p->scbchain);
    int k = side_of(s, pt);
    if (k < 0) break;
    p->scbchain = s->side[k].next;
    if (s->lockholder == pt) {
      s->lockholder = 0;
      s->writing = 0;
    }
    if (p->flags & PCB_REMOTE) {
      s->flags &= ~(SCB_SHARESENT | SCB_IDSENT);
      s->side[1 - k].flags &= ~SIDE_REMOTE;
    }
    std::memset(&s->side[k], 0, sizeof(SCBSIDE));
    set_eye(s->side[k].eye, "USR");
  }
  discard_queue(pt, &p->qfirst, &p->qlast, 0);
  if (!(p->flags & PCB_REMOTE)) close_event(p->pid == g.pid ? p->evhandle : 0, p->evname);
  else release_proxy_cipher(p);
  if (p->prev) P<PCB>(p->prev)->next = p->next;
  else AB()->pcbchain = p->next;
  if (p->next) P<PCB>(p->next)->prev = p->prev;
  if (p->argv && p->pid == g.pid) plat::handle_close(p->argv);
  free_pcb(p);
  AB()->nprocs--;
}

static int signon(Prb* r) {
  ProcId id = r->id;
  SvpAnchor* a = AB();
  bool remote = (id.addr && id.addr != a->ipaddr) ||
                (id.userid[0] && id.userid[0] != ' ' && std::memcmp(id.userid, a->userid, 8) != 0);
  if (!remote) {
    id.addr = a->ipaddr;
    std::memcpy(id.userid, a->userid, 8);
  }
  if (id.proc <= 0) {
    long long start = (id.proc == 0 || id.proc == INT32_MIN) ? 1001 : -static_cast<long long>(id.proc);
    long long end = std::min<long long>(start + a->parms.procs, INT32_MAX);
    int found = 0;
    for (long long n = start; n <= end && !found; ++n) {
      bool used = false;
      for (tok_t t = a->pcbchain; t && !used; t = P<PCB>(t)->next) used = P<PCB>(t)->id.proc == n;
      if (!used) found = static_cast<int>(n);
    }
    if (!found) return 5;
    id.proc = found;
    r->id.proc = found;
  }
  for (tok_t t = a->pcbchain; t; t = P<PCB>(t)->next)
    if (std::memcmp(&P<PCB>(t)->id, &id, sizeof id) == 0) {
      if (remote) r->pcbtoken = t;
      return 4;
    }
  if (id.parent) {
    bool found = false;
    for (tok_t t = a->pcbchain; t && !found; t = P<PCB>(t)->next) found = P<PCB>(t)->id.proc == id.parent;
    if (!found) {
      r->reason = 306;
      return 15;
    }
  }
  PCB* p = take_pcb();
  if (!p) {
    r->reason = 103;
    return -3;
  }
  std::memset(reinterpret_cast<char*>(p) + 4, 0, sizeof *p - 4);
  const tok_t pt = T(p);
  p->id = id;
  p->pid = g.pid;
  p->pidstamp = own_stamp();
  p->monword = r->monword;
  p->evmask = r->evmask;
  if (r->flags & PRB_NOEVENTS) p->flags |= PCB_NOEVENTS;
  if (r->flags & PRB_USER) p->flags |= PCB_USER;
  bool notrace = (r->flags & PRB_NOTRACE) || a->parms.notrace[0] == -1;
  for (int i = 0; i < 50 && a->parms.notrace[i] > 0 && !notrace; ++i) notrace = a->parms.notrace[i] == id.proc;
  if (notrace) p->flags |= PCB_NOTRACE;
  if (remote) p->flags |= PCB_REMOTE;
  if (r->flags & PRB_BIT29) p->flags |= PCB_BIT29;
  p->argc = r->argc;
  if (r->argv) {
    auto* o = new ArgvObject;
    o->argv = r->argv;
    p->argv = plat::handle_add(o);
  }
  if (remote) {
    p->socket = r->socket;
    p->sockevent = r->sockevent;
    snprintf(p->sockevname, sizeof p->sockevname, "%.23s", r->sockevname);
  } else if (int rc = create_event(p->evname, &p->evhandle)) {
    if (p->argv) plat::handle_close(p->argv);
    free_pcb(p);
    r->reason = static_cast<int16_t>(rc);
    return -3;
  }
  p->qowner = pt;
  p->next = a->pcbchain;
  p->prev = 0;
  if (a->pcbchain) P<PCB>(a->pcbchain)->prev = pt;
  a->pcbchain = pt;
  ptrace(p, 0, "%s  Processor %d.%d.%d  tid: %u", "Signon", id.proc, id.parent, id.pparent, plat::thread_id());

  std::vector<SCB*> waiting;
  for (tok_t t = a->scbchain; t; t = P<SCB>(t)->next) {
    SCB* s = P<SCB>(t);
    if (s->coupling != 1 || std::memcmp(&s->offeredto, &id, sizeof id) != 0) continue;
    int k = s->side[0].pcb ? 1 : 0;
    if (s->side[k].pcb) continue;
    SCBSIDE& sd = s->side[k];
    set_eye(sd.eye, "USR");
    sd.pcb = pt;
    sd.qowner = pt;
    sd.evhandle = p->evhandle;
    std::memcpy(sd.evname, p->evname, sizeof sd.evname);
    sd.pid = g.pid;
    sd.state = 3;
    sd.next = p->scbchain;
    p->scbchain = t;
    if (remote) {
      sd.socket = r->socket;
      sd.sockevent = r->sockevent;
      snprintf(sd.sockevname, sizeof sd.sockevname, "%.19s", r->sockevname);
      s->side[1 - k].flags |= SIDE_REMOTE;
      if (s->flags & SCB_IDSENT) r->flags |= PRB_IDSENT;
      // An offer that reached no one yet goes over the new connection.
      if (!(s->flags & SCB_SHARESENT)) {
        s->remotescb = 0;
        if (send_remote(RK_SHARE, s, k) == 0) s->flags |= SCB_SHARESENT;
      }
    }
    r->flags |= PRB_OFFERSWAITING;
    waiting.push_back(s);
  }
  if (!remote && !(p->flags & PCB_NOEVENTS) && !(p->evmask & SVE_OFFEREX)) {
    std::sort(waiting.begin(), waiting.end(), [](SCB* x, SCB* y) { return x->osn < y->osn; });
    for (SCB* s : waiting) {
      if (s->osn <= 0) continue;
      trace_post(p, SVE_OFFEREX);
      if (int rc = post_pcb(p, SVE_OFFEREX, T(s))) {
        qmsgf(2, "Error on OFFEREX post. Processor %d.%d.%d Variable %s rc %d", id.proc, id.parent, id.pparent, s->name,
              rc);
        r->reason = 106;
        a->nprocs++;
        r->evtoken = p->evhandle;
        r->pcbtoken = pt;
        return -3;
      }
    }
  }
  a->nprocs++;
  r->evtoken = p->evhandle;
  r->pcbtoken = pt;
  return 0;
}

static int signoff(Prb* r) {
  if (!r->pcbtoken) return 3;
  PCB* p = valid_pcb(r->pcbtoken);
  if (!p) {
    r->reason = 301;
    return 15;
  }
  if (p->pid != g.pid) {
    r->reason = 308;
    return 15;
  }
  ptrace(p, 0, "%s  Processor %d.%d.%d  tid: %u", "Signoff", p->id.proc, p->id.parent, p->id.pparent,
         plat::thread_id());
  if (p->flags & PCB_REMOTE) {
    for (tok_t t = p->scbchain; t;) {
      SCB* s = P<SCB>(t);
      int k = side_of(s, T(p));
      if (k < 0) break;
      if (s->side[k].socket != r->socket) return 5;
      t = s->side[k].next;
    }
  }
  if (r->flags & PRB_CONDITIONAL) {
    for (tok_t t = p->scbchain; t;) {
      SCB* s = P<SCB>(t);
      int k = side_of(s, T(p));
      if (k < 0) break;
      if (s->coupling == 2 || std::memcmp(&s->offeredto, &p->id, sizeof(ProcId)) != 0) return 5;
      t = s->side[k].next;
    }
  }
  signoff_core(p, true);
  return 0;
}

int sign_on_locked(Prb* r) {
  r->rc = 0;
  r->reason = 0;
  int rc = signon(r);
  if (rc == 0) end_trace(valid_pcb(r->pcbtoken), "Signon", rc, r->reason);
  return r->rc = static_cast<int16_t>(rc);
}

thread_local const ProcId* t_proxy = nullptr;

PCB* proxy_by_id(const ProcId& id) {
  for (tok_t t = AB()->pcbchain; t; t = P<PCB>(t)->next) {
    PCB* p = P<PCB>(t);
    if ((p->flags & PCB_REMOTE) && std::memcmp(&p->id, &id, sizeof id) == 0) return p;
  }
  return nullptr;
}

static bool on_connection(const SCBSIDE& sd, int pid, int fd) {
  return sd.pid == pid && (fd < 0 || sd.socket == static_cast<uint32_t>(fd));
}

// The proxy's variables whose proxy side lies on the connection, or (on false) elsewhere.
static std::vector<tok_t> proxy_vars(PCB* p, int pid, int fd, bool on) {
  std::vector<tok_t> v;
  for (tok_t t = p->scbchain; t;) {
    SCB* s = P<SCB>(t);
    int k = side_of(s, T(p));
    if (k < 0) break;
    if (on_connection(s->side[k], pid, fd) == on) v.push_back(t);
    t = s->side[k].next;
  }
  return v;
}

void release_connection(const ProcId& id, int pid, int fd) {
  PCB* p = proxy_by_id(id);
  if (!p) return;
  const tok_t pt = T(p);
  // Its variables: retracted as at sign-off; a coupled one stays as its partner's offer.
  for (tok_t t : proxy_vars(p, pid, fd, true)) {
    SCB* s = valid_scb(t);
    if (!s || side_of(s, pt) < 0) continue;
    if (s->coupling == 1 && std::memcmp(&s->offeredto, &p->id, sizeof(ProcId)) == 0) continue;
    int16_t reason = 0, coupling = 0;
    if (retract(p, s, &reason, &coupling))
      qmsgf(2, "Error on retract. Processor %d.%d.%d Variable %s Reason %d", p->id.proc, p->id.parent, p->id.pparent,
            s->name, reason);
    else
      ptrace(p, 0, "Implicit retract. Processor %d.%d.%d Variable %s", p->id.proc, p->id.parent, p->id.pparent,
             s->name);
  }
  if (p->pid == pid && (fd < 0 || p->socket == static_cast<uint32_t>(fd))) {
    // The proxy was this connection's: another connection that carries some of its
    // variables takes it over, or it goes.
    const SCBSIDE* heir = nullptr;
    for (tok_t t : proxy_vars(p, pid, fd, false)) {
      const SCBSIDE& sd = P<SCB>(t)->side[side_of(P<SCB>(t), pt)];
      if (sd.socket != 0xFFFFFFFFu && (sd.pid == g.pid || sd.sockevname[0])) heir = &sd;
    }
    if (!heir) {
      signoff_core(p, true);
      return;
    }
    // The routine stays agreed (crypt, its profile entry); a loaded one is its process's.
    if (p->cryptlib && p->pid == g.pid) plat::handle_close(p->cryptlib);
    p->cryptlib = 0;
    p->pid = heir->pid;
    p->pidstamp = process_stamp(heir->pid);
    p->socket = heir->socket;
    p->sockevent = heir->sockevent;
    snprintf(p->sockevname, sizeof p->sockevname, "%.19s", heir->sockevname);
  }
  // Offers to the proxy that went over this connection go over the proxy's own now.
  for (tok_t t : proxy_vars(p, pid, fd, true)) {
    SCB* s = valid_scb(t);
    int k = s ? side_of(s, pt) : -1;
    if (k < 0) continue;
    SCBSIDE& sd = s->side[k];
    sd.pid = p->pid;
    sd.socket = p->socket;
    sd.sockevent = p->sockevent;
    snprintf(sd.sockevname, sizeof sd.sockevname, "%.19s", p->sockevname);
    s->flags &= ~(SCB_SHARESENT | SCB_IDSENT);
    s->remotescb = 0;
    if (send_remote(RK_SHARE, s, k) == 0) s->flags |= SCB_SHARESENT;
  }
}

}  // namespace svp

using namespace svp;

extern "C" int svpp(Prb* r) {
  r->rc = 0;
  r->reason = 0;
  SvpLock lock;
  if (!lock.held()) {
    r->reason = lock.reason();
    if (lock.rc() == -3) qmsgf(2, "smattch: the abp is null");
    return r->rc = static_cast<int16_t>(lock.rc());
  }
  const char* what = r->func == 1 ? "Signon" : "Signoff";
  int rc;
  if (r->func == 1) rc = signon(r);
  else if (r->func == 2) rc = signoff(r);
  else rc = 13;
  PCB* p = valid_pcb(r->pcbtoken);
  if (rc == 0 || p) end_trace(p, what, rc, r->reason);
  bool idle = AB()->nprocs == 0 && (AB()->flags & AB_COMPANIONS);
  if (int e = lock.leave()) {
    r->reason = static_cast<int16_t>(e);
    rc = -3;
  }
  if (idle) companions_on_idle();
  return r->rc = static_cast<int16_t>(rc);
}

extern "C" int postpcb(void* pcb, uint32_t code, uint32_t scb) {
  // Callers (the monitor) do not hold the lock.
  SvpLock lock;
  if (!lock.held()) return -3;
  PCB* p = valid_pcb(T(pcb));
  return p ? (trace_post(p, code), post_pcb(p, code, scb)) : -3;
}

// The queue an event token names, for processor p: its own or one of its variable sides.
static tok_t queue_for(PCB* p, uint32_t evtoken, uint32_t* handle) {
  if (evtoken == p->evhandle) {
    *handle = p->evhandle;
    return T(p);
  }
  for (tok_t t = p->scbchain; t;) {
    SCB* s = P<SCB>(t);
    int k = side_of(s, T(p));
    if (k < 0) break;
    if ((s->side[k].flags & SIDE_OWNEVENT) && s->side[k].evhandle == evtoken) {
      *handle = evtoken;
      return T(&s->side[k]);
    }
    t = s->side[k].next;
  }
  return 0;
}

// Waits are cut into slices so that, between them, what ended processes left is swept:
// a partner blocked for ever still learns that its partner went away. Another thread of this
// process may close the event meanwhile (a sign-off, a retraction): the wait holds on to the
// object and ends with 3.
static constexpr int kSliceMs = 500;

// Whether a processor is free beside this one: the kernel's count of runnable threads, read at
// most every ten milliseconds. Spinning when every processor is taken only keeps the partner off one.
static bool cpu_free() {
  static thread_local long long checked_ns = -1;
  static thread_local bool free_ = false;
  static const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long ns = now.tv_sec * 1000000000LL + now.tv_nsec;
  if (checked_ns >= 0 && ns - checked_ns < 10000000) return free_;
  checked_ns = ns;
  free_ = false;
  int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char b[128];
  ssize_t n = read(fd, b, sizeof b - 1);
  close(fd);
  if (n <= 0) return false;
  b[n] = 0;
  // "0.50 0.40 0.30 R/T ...": R runnable threads, this one among them.
  const char* p = b;
  for (int field = 0; field < 3 && p; ++field) p = strchr(p, ' ') ? strchr(p, ' ') + 1 : nullptr;
  if (p) free_ = strtol(p, nullptr, 10) < cpus;
  return free_;
}

// A partner that answers within microseconds is seen without going to sleep and being woken:
// the wait first watches the event for a short while, pausing between looks, when a processor
// is free for the partner. The watch grows while it pays and shrinks to nothing when answers
// come later than it lasts (then it is tried again now and then).
static void spin_before_wait(plat::NamedEvent& ev) {
  static thread_local int budget_us = 20;
  static thread_local unsigned skipped = 0;
  constexpr int kMaxUs = 50;
  if (budget_us == 0 && ++skipped % 64 != 0) return;
  if (!cpu_free()) return;
  int limit = budget_us ? budget_us : 5;
  timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (int k = 1;; ++k) {
    if (ev.is_set()) {
      budget_us = std::min(kMaxUs, std::max(limit, budget_us) * 2);
      return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (k % 16 == 0) {
      timespec t;
      clock_gettime(CLOCK_MONOTONIC, &t);
      long long us = (t.tv_sec - t0.tv_sec) * 1000000LL + (t.tv_nsec - t0.tv_nsec) / 1000;
      if (us >= limit) break;
    }
  }
  budget_us /= 2;
}

static int sliced_wait(uint32_t handle, int ms) {
  auto e = plat::handle_ref_as<plat::EventObject>(handle);
  if (!e) return -1;
  if (ms != 0) spin_before_wait(e->ev);
  for (;;) {
    int slice = (ms < 0 || ms > kSliceMs) ? kSliceMs : ms;
    int rc = e->ev.wait(slice);
    if (rc == 0) return 0;
    if (plat::handle_get(handle) != e.get()) return 3;
    if (ms >= 0) {
      ms -= slice;
      if (ms <= 0) return 258;
    }
    SvpLock sweep;  // taking the lock sweeps away what ended processes left
  }
}

extern "C" int svpe(Erb* r) {
  r->rc = 0;
  r->reason = 0;
  SvpLock lock;
  if (!lock.held()) return r->rc = 1;
  auto fail = [&](int rc, int rs) {
    r->reason = static_cast<int16_t>(rs);
    return r->rc = static_cast<int16_t>(rc);
  };
  if (!r->pcbtoken) return fail(3, 0);
  PCB* p = valid_pcb(r->pcbtoken);
  if (!p) return fail(15, 301);
  if (p->pid != g.pid) return fail(15, 308);
  uint32_t handle = 0;
  const tok_t owner = queue_for(p, r->evtoken, &handle);
  if (!owner) return fail(15, 305);
  const ProcId id = p->id;
  const tok_t pt = T(p);
  if (traced(p))
    ptrace(p, 0, "SVevent Processor %d.%d.%d tid: %u ntoken: %li", id.proc, id.parent, id.pparent, plat::thread_id(),
           static_cast<long>(r->evtoken));

  // Takes the head of the queue; called and returning with the lock held. Taking the event
  // and filling the results happen under one hold of the lock.
  auto take = [&]() -> bool {
    tok_t first = q_first(owner);
    if (!first) return false;
    EventElement* e = P<EventElement>(first);
    r->evcode = e->code;
    r->scbtoken = e->scb;
    r->osn = e->osn;
    q_first(owner) = e->next;
    if (e->next) P<EventElement>(e->next)->prev = 0;
    else {
      q_last(owner) = 0;
      resesem(handle);
    }
    free_elem(e);
    r->userword = 0;
    if (SCB* s = r->scbtoken ? valid_scb(r->scbtoken) : nullptr) {
      int k = side_of(s, pt);
      if (k >= 0) r->userword = s->side[k].userword;
    }
    PCB* q = P<PCB>(pt);
    if (r->flags & 1) {
      ptrace(q, 0, "Flushing Event queue for Processor %d", id.proc);
      discard_queue(owner, &q_first(owner), &q_last(owner), handle);
    }
    if (traced(q))
      ptrace(q, 0, "SVEvent Processor %d.%d.%d tid: %u - %s", id.proc, id.parent, id.pparent, plat::thread_id(),
             svpeventtext(r->evcode));
    return true;
  };
  // One round: look, and wait for the time-out when the queue is empty. 0 taken,
  // 258 time-out, 3 the processor went away, -3 failure. Called and returning without the lock.
  auto round = [&]() -> int {
    for (;;) {
      {
        SvpLock again;
        if (!again.held()) return -3;
        if (!valid_pcb(pt)) return 3;
        if (take()) return 0;
      }
      int w = sliced_wait(handle, r->timeout);
      if (w == 258 || w == 3) return w;
      if (w != 0) return -3;
    }
  };
  if (take()) return r->rc = 0;
  lock.leave();
  int w = r->timeout == 0 ? 258 : sliced_wait(handle, r->timeout);
  int rc = w == 0 ? round() : (w == 258 || w == 3) ? w : -3;
  if (rc == 258 && w == 0) rc = 16;
  if (rc == 258) {
    SvpLock again;
    if (again.held())
      if (PCB* q = valid_pcb(pt))
        ptrace(q, 0, "SVevent (Exit rc = %d) Processor %d.%d.%d - Timeout", 17, id.proc, id.parent, id.pparent);
    return r->rc = 17;
  }
  if (rc == 0 || rc == 3 || rc == 16) return r->rc = static_cast<int16_t>(rc);
  r->reason = static_cast<int16_t>(w == 0 ? 118 : 117);
  qmsgf(2, "SVP Event Processor %d.%d.%d Error: %d  Reason: %d", id.proc, id.parent, id.pparent, -3, r->reason);
  return r->rc = -3;
}

extern "C" int svselect(uint32_t* tokens, int count, int timeout) {
  SvpLock lock;
  if (!lock.held()) return 1;
  qmsgf(11, "Svselect entered (tid %u), waiting on %d processors", plat::thread_id(), count);
  std::vector<uint32_t> in(tokens, tokens + (count > 0 ? count : 0));
  std::vector<plat::NamedEvent*> evs;
  std::vector<std::shared_ptr<plat::EventObject>> held;  // alive while waited on
  std::vector<int> slot_of;
  tok_t last_user = 0;
  auto waiting_line = [](const PCB* p) {
    qmsgf(11, "Svselect exit: event waiting for Processor %d.%d.%d", p->id.proc, p->id.parent, p->id.pparent);
  };
  for (int i = 0; i < count; ++i) {
    tokens[i] = 0;
    PCB* p = valid_pcb(in[static_cast<size_t>(i)]);
    if (!p || p->pid != g.pid) {
      qmsgf(2, "Svselect error: invalid pcbx %x", in[static_cast<size_t>(i)]);
      return 15;
    }
    if ((p->flags & PCB_USER) && timeout >= 0) {
      last_user = T(p);
      if (timeout == 0) {
        qmsgf(11, "Svselect exit: zero timeout specified");
        clear_pending(p);
        return -1;
      }
      if (p->pending > 0) {
        waiting_line(p);
        tokens[i] = 1;
        clear_pending(p);
        return 0;
      }
      clear_pending(p);
    }
    if (p->qfirst) {
      tokens[i] = 1;
      if (p->flags & PCB_USER) {
        if (timeout < 1) discard_queue(T(p), &p->qfirst, &p->qlast, p->evhandle);
        else clear_pending(p);
      }
      waiting_line(p);
      return 0;
    }
    if (auto o = plat::handle_ref_as<plat::EventObject>(p->evhandle)) {
      evs.push_back(&o->ev);
      held.push_back(o);
      slot_of.push_back(i);
    }
  }
  lock.leave();
  // Sliced as the event wait is: a processor waiting for a partner that was killed learns of
  // it from the sweep between slices instead of waiting out the time-out.
  int w;
  for (int left = timeout;;) {
    int slice = (left < 0 || left > kSliceMs) ? kSliceMs : left;
    w = plat::NamedEvent::wait_any(evs.data(), static_cast<int>(evs.size()), slice);
    if (w != -plat::kWaitTimeout || evs.empty() || (left >= 0 && (left -= slice) <= 0)) break;
    SvpLock sweep;
  }
  if (w == -plat::kWaitTimeout) {
    qmsgf(11, "Svselect exit: timeout occurred");
    return 0;
  }
  if (w < 0) {
    qmsgf(2, "Svselect: WaitForMultipleObjects failed, last error = %x", -w);
    return -3;
  }
  SvpLock again;
  if (!again.held()) return 1;
  tokens[slot_of[static_cast<size_t>(w)]] = 1;
  evs[static_cast<size_t>(w)]->reset();
  if (PCB* u = valid_pcb(last_user)) {
    for (int i = 0; i < count; ++i)
      if (in[static_cast<size_t>(i)] == last_user && u->pending > 0) tokens[i] = 1;
    discard_queue(T(u), &u->qfirst, &u->qlast, u->evhandle);
    if (timeout > 0) clear_pending(u);
  }
  return 0;
}
