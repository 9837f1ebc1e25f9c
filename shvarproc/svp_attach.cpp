// Attach and detach, the machine-wide lock, events, and the trace hand-over.
//
// Attach is explicit (svpattach) or happens at the first request, not in a library
// constructor: a constructor cannot refuse the load on Linux, it would run before main()
// in every program that merely links the library, and it would run before a program (or a
// test) has set up its environment. Detach runs at process exit through a destructor.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <string>
#include <new>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kalo/options.h"
#include "plat_proctab.h"
#include "kalo/svptcp.h"
#include "svp_internal.h"
#include "svp_tcp.h"
#include "svpprofile.h"

extern "C" {
void* abp = nullptr;
void* smp = nullptr;
uint32_t* SVPTraceWindow = nullptr;
char* SVPTraceMessage = nullptr;
}

namespace svp {

Lib g;

// ---- table of attached processes ----
static plat::ProcessTable g_ptab;

static int open_ptab() { return g_ptab.open(plat::kobj_path("s", "SVP PROCESSES")); }
static std::vector<int> reap_slots() { return g_ptab.reap(); }
static int live_slots() { return g_ptab.live(); }
// The main thread lives as long as the process, so it can hold the slot itself.
static bool take_slot() { return g_ptab.take(g.pid, gettid() == g.pid); }
static void release_slot() { g_ptab.release(); }

// ---- trace ----

bool tracing() { return AB() && (AB()->flags & (AB_TRACE | AB_LOG)); }
bool traced(const PCB* p) { return tracing() && (!p || !(p->flags & PCB_NOTRACE)); }

static void vqmsg(int mark, const char* fmt, va_list ap) {
  char line[kLineSize];
  int n = 0;
  if (mark) line[n++] = static_cast<char>(mark);
  vsnprintf(line + n, sizeof line - static_cast<size_t>(n), fmt, ap);
  svpqmsg(line);
}

void qmsgf(int mark, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vqmsg(mark, fmt, ap);
  va_end(ap);
}

void ptrace(const PCB* p, int mark, const char* fmt, ...) {
  if (!traced(p) && mark != 2) return;
  va_list ap;
  va_start(ap, fmt);
  vqmsg(mark, fmt, ap);
  va_end(ap);
}

void end_trace(const PCB* p, const char* what, int rc, int reason) {
  if (!p || !traced(p)) return;
  if (rc == 0) ptrace(p, 0, "%s Exit Rc: %d - %s %s", what, rc, svprctext(rc), "");
  else if (reason || rc == -1)
    ptrace(p, (rc == 15 || rc == -3) ? 2 : 0, "%s%s Exit Rc: %d - %s Reason: %d - %s %s", "", what, rc, svprctext(rc),
           reason, reason ? svpreasontext(reason) : svprctext(rc), "");
  else ptrace(p, 0, "%s%s Exit Rc: %d - %s %s", "", what, rc, svprctext(rc), "");
}

void trace_post(const PCB* target, uint32_t code) {
  if (!traced(target)) return;
  const char* name = code == SVE_SETACV ? "ACV Set" : svpeventtext(code);
  qmsgf(0, "Posting Processor %d.%d.%d  Event = %s", target->id.proc, target->id.parent, target->id.pparent, name);
}

// The monitor's window is not a window of ours: a line is handed over through the request
// and acknowledge events below, waiting a bounded time so a hung monitor cannot stall the
// caller (who may hold "SHVARPROC").
static constexpr int kMonitorWaitMs = 1000;
static bool hand_to_monitor(const char* line) {
  static plat::NamedEvent& req = *new plat::NamedEvent;
  static plat::NamedEvent& ack = *new plat::NamedEvent;
  static bool opened = false;
  if (!opened) {
    if (req.create("SVPTRACE REQ", false, false) || ack.create("SVPTRACE ACK", false, false)) return false;
    opened = true;
  }
  snprintf(GL()->message, kLineSize, "%s", line);
  ack.reset();
  req.set();
  return ack.wait(kMonitorWaitMs) == 0;
}

}  // namespace svp

using namespace svp;

extern "C" void svpqmsg(const char* line) {
  if (!AB() || !GL() || !line) return;
  bool mark2 = line[0] == 2;
  if (!(AB()->flags & (AB_TRACE | AB_LOG)) && !mark2) return;
  SystemGl* gl = GL();
  if (gl->window) {
    MutexHold hold(g.monmutex, kLockWaitMs);
    if (!hold.held()) {
      printf("KALO svpqmsg: WaitForSingleObject failed.  Last error: %li\n", static_cast<long>(hold.rc()));
      return;
    }
    if (!gl->flushed) {
      for (auto& p : gl->pending)
        if (p[0]) {
          hand_to_monitor(p);
          p[0] = 0;
        }
      gl->flushed = 1;
    }
    if (line[0]) hand_to_monitor(line);
    if (int e = hold.leave()) printf("KALO svpqmsg: ReleaseMutex failed.  Last error: %li\n", static_cast<long>(e));
    return;
  }
  if (!(AB()->flags & (AB_TRACE | AB_LOG))) {
    printf("%s\n", mark2 ? line + 1 : line);
    fflush(stdout);
    return;
  }
  for (auto& p : gl->pending)
    if (!p[0]) {
      snprintf(p, kLineSize, "%s", line);
      gl->flushed = 0;
      return;
    }
}

extern "C" int svptrset(const char* word) {
  if (!word || !AB()) return 1;
  // Switching the monitor's own trace and log needs the monitor program; until it runs,
  // the flags are set here.
  if (!strcasecmp(word, "on")) AB()->flags |= AB_TRACE;
  else if (!strcasecmp(word, "log")) AB()->flags |= AB_LOG;
  else if (!strcasecmp(word, "both")) AB()->flags |= AB_TRACE | AB_LOG;
  else if (!strcasecmp(word, "off")) AB()->flags &= ~(AB_TRACE | AB_LOG);
  else return 1;
  if (AB()->flags & (AB_TRACE | AB_LOG)) StartMon();
  return 0;
}

// ---- lock and event primitives ----

extern "C" int reqsem(uint32_t h, int ms) {
  if (auto* m = plat::handle_as<plat::MutexObject>(h)) {
    int rc = m->mx.lock(ms);
    if (rc == 0 || rc == plat::NamedMutex::kAbandoned) return 0;
    if (rc == plat::kWaitTimeout) return 258;
    qmsgf(2, "reqsem: Unknown return code %i", rc);
    return rc;
  }
  if (auto* e = plat::handle_as<plat::EventObject>(h)) {
    int rc = e->ev.wait(ms);
    return rc == 0 ? 0 : rc == plat::kWaitTimeout ? 258 : -1;
  }
  qmsgf(2, "reqsem: WAIT_FAILED, GetLastError = %i", EBADF);
  return -1;
}

extern "C" int relsem(uint32_t h) {
  auto* m = plat::handle_as<plat::MutexObject>(h);
  int rc = m ? m->mx.unlock() : EBADF;
  if (rc) qmsgf(2, "relsem: ReleaseMutex failed, GetLastError = %i", rc);
  return rc;
}

static bool g_abandoned = false;

extern "C" int smlock(void) {
  int rc = g.lock.lock(plat::kWaitForever);
  if (rc == plat::NamedMutex::kAbandoned) {
    g_abandoned = true;
    return 0;
  }
  return rc == 0 ? 0 : 110;
}

extern "C" int smunlock(void) {
  int rc = g.lock.unlock();
  if (rc) {
    qmsgf(2, "relsem: ReleaseMutex failed, GetLastError = %i", rc);
    return 111;
  }
  return 0;
}

extern "C" int smattch(int) {
  if (abp) return 0;
  printf("smattch: the abp is null\n");
  return 1;
}

extern "C" int getesem(uint32_t* h, const char* name) {
  auto* o = new plat::EventObject;
  int rc = o->ev.create(name, true, false);
  if (rc) {
    delete o;
    return rc;
  }
  o->ev.reset();  // a fresh event starts unsignalled even when a stale object is reused
  *h = plat::handle_add(o);
  return 0;
}

extern "C" int openesem(uint32_t* h, const char* name) {
  auto* o = new plat::EventObject;
  int rc = o->ev.open(name);
  if (rc) {
    delete o;
    qmsgf(2, "openesem: OpenEvent failed, GetLastError = %i Queue Name= %s", rc, name);
    return rc;
  }
  *h = plat::handle_add(o);
  return 0;
}

extern "C" int setesem(uint32_t h) {
  auto* e = plat::handle_as<plat::EventObject>(h);
  if (e && e->ev.set() == 0) return 0;
  qmsgf(2, "setesem: SetEvent failed for handle %i, GetLastError = %i", static_cast<int>(h), EBADF);
  return -3;
}

extern "C" int resesem(uint32_t h) {
  auto* e = plat::handle_as<plat::EventObject>(h);
  if (e && e->ev.reset() == 0) return 0;
  qmsgf(2, "resesem: ResetEvent failed for handle %i, GetLastError = %i", static_cast<int>(h), EBADF);
  return -3;
}

extern "C" int freeesem(uint32_t h) {
  if (plat::handle_close(h)) return 0;
  qmsgf(2, "freeesem: CloseHandle failed for handle %i, GetLastError = %i", static_cast<int>(h), EBADF);
  return -3;
}

extern "C" int getuser(char* user8) {
  std::memset(user8, 0, 8);
  const passwd* pw = getpwuid(getuid());
  if (!pw || !pw->pw_name) {
    qmsgf(2, "getuser: GetUserName failed, GetLastError = %i", ENOENT);
    return ENOENT;
  }
  std::memset(user8, ' ', 8);
  for (int i = 0; i < 8 && pw->pw_name[i] && pw->pw_name[i] != ' '; ++i) user8[i] = pw->pw_name[i];
  return 0;
}

extern "C" void svsleep(int ms) {
  if (ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
}

namespace svp {

// Names of event objects this library created; an event whose processor ended is removed.
int create_event(char* name20, uint32_t* handle) {
  AB()->evcounter++;
  snprintf(name20, 20, "SVPEVT%u", AB()->evcounter);
  return getesem(handle, name20);
}

void close_event(uint32_t handle, const char* name) {
  if (handle) freeesem(handle);
  if (name && name[0]) plat::shm_remove(plat::kobj_path("e", name));
}

// ---- sweeping what ended processes left ----

// Removes the value mappings or events named `stem`1 to `stem`count that stale memory numbered.
// Each name was counted before its object was made, so the names cover them all; a count too
// large to try name by name (or a damaged one) falls back to reading the directory, which on a
// busy machine holds thousands of other objects and costs far more than a few names.
static void remove_numbered(const char* stem, const char* kind, uint32_t count) {
  constexpr uint32_t kByName = 256;
  if (count > kByName) {
    plat::shm_remove_prefix(plat::kobj_path(kind, stem));
    return;
  }
  for (uint32_t n = 1; n <= count; ++n) plat::shm_remove(plat::kobj_path(kind, stem + std::to_string(n)));
}

// Signs off what ended processes left, as their detach would have. Reaping frees their
// slots, so no one finds them again: only this sweep reaps, always with the memory mapped.
void sweep_dead() {
  std::vector<int> dead = reap_slots();
  if (dead.empty()) return;
  AB()->nprocesses = static_cast<uint32_t>(live_slots());
  for (int pid : dead) {
    // Processors first, user processors ahead of the others, as a detach would.
    for (int pass = 0; pass < 2; ++pass) {
      for (tok_t t = AB()->pcbchain; t;) {
        PCB* p = P<PCB>(t);
        t = p->next;
        if (p->pid != pid || (p->flags & PCB_REMOTE)) continue;
        if ((pass == 0) != ((p->flags & PCB_USER) != 0)) continue;
        qmsgf(2, "Automatically signing off Processor: %10d Parent: %10d PParent: %10d", p->id.proc, p->id.parent,
              p->id.pparent);
        signoff_core(p, true);
        t = AB()->pcbchain;  // the chain may have changed under us
      }
    }
    // The connections of the process ended with it, and what they carried for proxies.
    std::vector<ProcId> proxies;
    for (tok_t t = AB()->pcbchain; t; t = P<PCB>(t)->next)
      if (P<PCB>(t)->flags & PCB_REMOTE) proxies.push_back(P<PCB>(t)->id);
    for (const ProcId& id : proxies) release_connection(id, pid, -1);
  }
  // Value locks whose holder is gone.
  for (tok_t t = AB()->scbchain; t; t = P<SCB>(t)->next) {
    SCB* s = P<SCB>(t);
    if (s->lockholder && !valid_pcb(s->lockholder)) {
      s->lockholder = 0;
      s->writing = 0;
    }
  }
}

int lock_enter(int16_t* reason) {
  if (!svpattach()) {
    *reason = 1;
    return -3;
  }
  int rc = smlock();
  if (rc) {
    *reason = static_cast<int16_t>(rc);
    return 1;
  }
  if (g_abandoned) g_abandoned = false;
  sweep_dead();
  return 0;
}

int lock_leave() { return smunlock(); }

// ---- attach and detach ----

static std::mutex g_attach_mu;
static std::string g_progname;

static std::vector<std::string> command_words() {
  std::vector<std::string> w;
  FILE* f = fopen("/proc/self/cmdline", "rb");
  if (!f) return w;
  std::string all;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  fclose(f);
  // The command line, words joined by blanks and split again at blanks (no quoting).
  for (char& c : all)
    if (c == 0) c = ' ';
  size_t i = 0;
  while (i < all.size() && w.size() < 100) {
    while (i < all.size() && all[i] == ' ') ++i;
    size_t j = i;
    while (j < all.size() && all[j] != ' ') ++j;
    if (j > i) w.push_back(all.substr(i, j - i));
    i = j;
  }
  return w;
}

static void fail_attach(const char* fmt, long a, long b = 0) {
  printf(fmt, a, b);
  printf("\n");
  fflush(stdout);
}

static int do_attach() {
  g.pid = static_cast<int>(getpid());
  int rc = g.monmutex.open("KALO SVP MONITOR MUTEX");
  if (!rc) rc = g.lock.open("SHVARPROC");
  if (rc) {
    fail_attach("SHVARPROC.DLL ProcessAttach: CreateMutex failed, GetLastError = %li", rc);
    return 0;
  }
  MutexHold hold(g.lock, plat::kWaitForever);
  if (!hold.held()) {
    fail_attach("SHVARPROC.DLL ProcessAttach: reqsem failed, error code =  %li", hold.rc());
    return 0;
  }
  bool glnew = false;
  if ((rc = open_ptab()) != 0 ||
      (rc = plat::shm_create(plat::kobj_path("s", "SVP SYSTEMGL"), sizeof(SystemGl), g.gl, &glnew)) != 0) {
    fail_attach("SHVARPROC.DLL ProcessAttach: CreateFileMapping failed.  sizeof(struct svpab): %li GetLastError: %i",
                static_cast<long>(kAnchorSize), rc);
    return 0;
  }
  // Ended processes are not reaped here: their slots stay until the sweep at the end of the
  // attach, which signs their processors off in the memory mapped by then.
  const std::string abname = plat::kobj_path("s", "S V P AB");
  plat::SharedMap probe;
  uint32_t size = 0, maps = 0, events = 0;
  if (plat::shm_open_existing(abname, kAnchorSize, probe) == 0) {
    const auto* stale = static_cast<SvpAnchor*>(probe.addr);
    size = stale->size;
    maps = stale->mapcounter;
    events = stale->evcounter;
    plat::shm_unmap(probe);
  }
  // The memory outlives its processes here: when no attached process is left it is
  // stale, and the first new process rebuilds it as if none had existed.
  if (size && g_ptab.alive() == 0) {
    plat::shm_remove(abname);
    remove_numbered("S V PM", "s", maps);
    remove_numbered("SVPEVT", "e", events);
    size = 0;
  }
  g.first = size == 0;
  if (g.first) {
    if (getsvpparms(&g.parms) == 203) {
      fail_attach("SHVARPROC.DLL ProcessAttach: CreateFileMapping failed, smsize: %li GetLastError: %i", 0, 203);
      return 0;
    }
    size = mapping_size(g.parms.procs, g.parms.vars);
    plat::shm_remove(abname);  // a half-made memory of a process that died during attach
  }
  bool created = false;
  rc = plat::shm_create(abname, size, g.ab, &created);
  if (rc) {
    fail_attach("SHVARPROC.DLL ProcessAttach: CreateFileMapping failed, smsize: %li GetLastError: %i", size, rc);
    return 0;
  }
  abp = smp = g.ab.addr;
  SVPTraceWindow = &GL()->window;
  SVPTraceMessage = GL()->message;
  if (!take_slot()) {
    fail_attach("SHVARPROC.DLL ProcessAttach: CreateFileMapping failed.  sizeof(struct svpab): %li GetLastError: %i",
                static_cast<long>(kAnchorSize), ENOSPC);
    plat::shm_unmap(g.ab);
    abp = smp = nullptr;
    return 0;
  }
  if (g.first) {
    initabp(size, g.parms);
    std::memset(GL()->pending, 0, sizeof GL()->pending);
    GL()->window = 0;
    GL()->flushed = 1;
  }
  std::string logline;
  if (g.first) {
    char* v = GetSvpOpt("SVPLOG");
    snprintf(AB()->logfile, sizeof AB()->logfile, "%s", v ? v : "shvarproc.trc");
    logline = std::string(v ? "Log file from KALOSVPLOG: \"" : "Log file default: \"") + AB()->logfile + "\"";
    free(v);
  }
  std::vector<std::string> words = command_words();
  std::string listen;  // the TCP/IP server's port word, when the companions are asked for
  if (!words.empty()) {
    g_progname = words[0];
    std::vector<char*> av;
    av.reserve(words.size());
    for (auto& w : words) av.push_back(const_cast<char*>(w.c_str()));
    if (char* t = GetEnvOpt("svptrace", static_cast<int>(av.size()), av.data())) {
      svptrset(t);
      free(t);
    }
#if !KALO_SVP_LOCAL  // without sockets there are no companions to start or stop
    if (char* l = GetEnvOpt("svplisten", static_cast<int>(av.size()), av.data())) {
      if (strcasecmp(l, "on") == 0) listen = "0";
      else if (l[0] >= '0' && l[0] <= '9') listen = l;
      else if (strcasecmp(l, "off") == 0) StopTcp();
      free(l);
    }
#endif
  }
  if (g.first) {
    const SvpParmsBlock& pb = AB()->parms;
    qmsgf(0, "%s", logline.c_str());
    qmsgf(0, "Maxiumum number of processors: %i", pb.procs);
    qmsgf(0, "Maxiumum number of shared variables: %i", pb.vars);
    qmsgf(0, "Maxiumum size of shared memory: %i", pb.maxsm);
    qmsgf(0, "Maxiumum size of a shared variable: %i", pb.maxsv);
    if (pb.notrace[0] == 0) qmsgf(0, "All processors will be traced");
    for (int i = 0; i < 50 && pb.notrace[i]; ++i) qmsgf(0, "Processor %i will not be traced", pb.notrace[i]);
    char* v = GetSvpOpt("SVPPRF");
    snprintf(AB()->profile, sizeof AB()->profile, "%s", v ? v : "shvarproc.prf");
    qmsgf(0, "%s\"%s\"", v ? "Profile file from KALOSVPPRF: " : "Profile file from default: ", AB()->profile);
    free(v);
    bool user = getuser(AB()->userid) == 0;
    if (user) qmsgf(0, "Machine Userid: %.8s", AB()->userid);
    uint32_t addr = 0;
    int arc = getsysid(&addr);
    AB()->ipaddr = addr;
    if (arc == 0 && user) {
      AB()->flags |= AB_TCPIP;
      char ip[16];
      formatIP(ip, addr);
      qmsgf(0, "Local IP Address: %s", ip);
    } else {
      AB()->flags &= ~AB_TCPIP;
      if (arc == -3) qmsgf(0, "Non-TCP/IP Shared Variable Processor in Use");
      else if (arc == -2) qmsgf(2, "TCP/IP is not started");
      else if (arc) qmsgf(2, "Unable to determine system IP address. rc = %d", arc);
    }
    if (!(AB()->flags & AB_TCPIP)) qmsgf(0, "Cross-system sharing disabled");
    qmsgf(0, "KALO Shared Variable Processor [%s]", __DATE__ " " __TIME__);
    char when[64];
    time_t now = time(nullptr);
    tm lt;
    localtime_r(&now, &lt);
    strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y", &lt);
    qmsgf(0, "     Started on %s", when);
    qmsgf(0, "     Shared memory: %d bytes", static_cast<int>(AB()->size));
  }
  if (!listen.empty() && (AB()->flags & AB_TCPIP)) StartTcp(listen.c_str(), 1);
  sweep_dead();
  AB()->nprocesses = static_cast<uint32_t>(live_slots());
  exit_service_start();
  hold.leave();
  g.attached = true;
  return 1;
}

}  // namespace svp

// A child made by fork() shares the parent's views but not its slot or helper thread: it
// starts unattached and must never release what belongs to the parent.
static void forget_after_fork() {
  g.attached = false;
  g_ptab.forget_after_fork();
  new (&g_attach_mu) std::mutex();
}

extern "C" int svpattach(void) {
  if (g.attached) return 1;
  std::lock_guard<std::mutex> lk(g_attach_mu);
  if (g.attached) return 1;
  static bool atfork = (pthread_atfork(nullptr, nullptr, forget_after_fork), true);
  (void)atfork;
  return do_attach();
}

extern "C" void svpdetach(void) {
  std::lock_guard<std::mutex> lk(g_attach_mu);
  if (!g.attached) return;
  // Receive threads sign their proxies off themselves, under the lock taken below.
  tcp_close_connections();
  MutexHold hold(g.lock, kLockWaitMs * 5);
  if (hold.held()) {
    PCB* user = nullptr;
    for (tok_t t = AB()->pcbchain; t; t = P<PCB>(t)->next) {
      PCB* p = P<PCB>(t);
      if (p->pid == g.pid && !(p->flags & PCB_REMOTE) && (p->flags & PCB_USER)) user = p;
    }
    bool has_user = user != nullptr, warned = false, left = false;
    for (;;) {
      PCB* victim = user;
      user = nullptr;
      if (!victim)
        for (tok_t t = AB()->pcbchain; t; t = P<PCB>(t)->next) {
          PCB* p = P<PCB>(t);
          if (p->pid == g.pid) {
            victim = p;
            break;
          }
        }
      if (!victim) break;
      if (!has_user && !warned) {
        qmsgf(2, "Warning: Process terminating while still signed onto the KALO SVP. Program: %s", g_progname.c_str());
        warned = true;
      }
      qmsgf(2, "Automatically signing off Processor: %10d Parent: %10d PParent: %10d", victim->id.proc,
            victim->id.parent, victim->id.pparent);
      signoff_core(victim, true);
      left = true;
    }
    release_slot();
    AB()->nprocesses = static_cast<uint32_t>(live_slots());
    // Leaving without signing off ends the companions as a last sign-off would.
    bool idle = left && AB()->nprocs == 0 && (AB()->flags & AB_COMPANIONS);
    hold.leave();
    if (idle) companions_on_idle();
  } else {
    release_slot();
  }
  abp = smp = nullptr;
  SVPTraceWindow = nullptr;
  SVPTraceMessage = nullptr;
  plat::shm_unmap(g.ab);
  plat::shm_unmap(g.gl);
  g_ptab.close();
  g.attached = false;
}

namespace {
struct AutoDetach {
  ~AutoDetach() { svpdetach(); }
} g_autodetach;
}  // namespace
