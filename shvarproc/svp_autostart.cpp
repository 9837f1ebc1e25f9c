// Starting and ending programs: the program of a processor that is offered a variable, the
// monitor, the TCP/IP companion programs; and ending a process by making it run its own exit
// routine, never by killing it from outside.
//
// Ending: every attached process installs a handler for a signal of the library's own; the
// handler only writes a byte into a pipe, and a thread of the library that reads the pipe calls
// exit(0), so the process's exit handlers and the library's detach run. Whoever asks checks first
// that the process id still names the process it recorded (its start stamp) and then signals
// through a pidfd, which cannot reach a later process that reuses the id.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kalo/svptcp.h"
#include "plat_paths.h"
#include "svp_internal.h"

namespace svp {

namespace {

template <class T>
T load(const T& v) {
  return __atomic_load_n(&v, __ATOMIC_SEQ_CST);
}
template <class T>
void store(T& v, T x) {
  __atomic_store_n(&v, x, __ATOMIC_SEQ_CST);
}
// Claims a companion's process id slot for a start: 0 becomes -1 (a start is under way, or
// failed), so that two processes never start the same program.
bool claim(int32_t& pid) {
  int32_t zero = 0;
  return __atomic_compare_exchange_n(&pid, &zero, -1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

std::string read_file(const std::string& path) {
  std::string s;
  FILE* f = fopen(path.c_str(), "re");
  if (!f) return s;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0 && s.size() < 65536) s.append(buf, n);
  fclose(f);
  return s;
}

// Does process pid catch signal sig? (Its SigCgt mask in /proc.)
bool catches(int pid, int sig) {
  std::string st = read_file("/proc/" + std::to_string(pid) + "/status");
  size_t at = st.find("\nSigCgt:");
  if (at == std::string::npos) return false;
  unsigned long long mask = strtoull(st.c_str() + at + 8, nullptr, 16);
  return sig >= 1 && sig <= 64 && ((mask >> (sig - 1)) & 1);
}

// ---- the exit service of this process ----

int exit_signal() { return SIGRTMAX - 3; }

int g_exit_fd[2] = {-1, -1};
bool g_exit_on = false;
std::mutex g_exit_mu;
std::atomic<bool> g_exiting{false};

void on_exit_signal(int) {
  int e = errno;
  char c = 1;
  if (write(g_exit_fd[1], &c, 1) < 0) {
  }
  errno = e;
}

std::atomic<void (*)()> g_exit_handler{nullptr};

void exit_thread(int fd) {
  char c;
  for (;;) {
    ssize_t n = read(fd, &c, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
  // Exit runs the detach on this thread: a program whose main thread still uses the shared
  // memory ends through its own loop instead.
  if (void (*ask)() = g_exit_handler.load()) {
    ask();
    return;
  }
  if (!g_exiting.exchange(true)) exit(0);
}

// A forked child has neither the thread nor a pipe of its own: it starts without the service
// and gets it when it attaches.
void exit_service_forget() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigaction(exit_signal(), &sa, nullptr);
  if (g_exit_fd[0] >= 0) close(g_exit_fd[0]);
  if (g_exit_fd[1] >= 0) close(g_exit_fd[1]);
  g_exit_fd[0] = g_exit_fd[1] = -1;
  g_exit_on = false;
  new (&g_exit_mu) std::mutex();
}

// Starts a program in a session of its own that inherits no descriptors but the standard
// three; a thread collects its exit status so that no zombie is left behind.
int start_detached(const std::string& path, const std::vector<std::string>& argv, pid_t* pid, uint32_t* stamp) {
  pid_t p = 0;
  int rc = plat::spawn(path, argv, &p, true, false);
  if (rc) return rc;
  *pid = p;
  *stamp = process_stamp(p);  // before the reaper can collect it
  std::thread([p] {
    int st;
    while (waitpid(p, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// Starts a companion program whose id lives in *pid (and its stamp in *stamp). 0, or the
// error with the failure lines written.
int start_companion(const char* who, const char* prog, const std::vector<std::string>& args, int32_t* pid,
                    uint32_t* stamp) {
  std::string path = plat::find_program(prog);
  if (path.empty()) {
    qmsgf(2, "%s: SearchPath for %s failed. rc=%d", who, prog, ENOENT);
    return ENOENT;
  }
  if (!claim(*pid)) return 0;
  std::vector<std::string> av{path};
  av.insert(av.end(), args.begin(), args.end());
  pid_t p = 0;
  uint32_t st = 0;
  if (int rc = start_detached(path, av, &p, &st)) {
    qmsgf(2, "%s: CreateProcess for %s failed. rc=%d", who, prog, rc);
    return rc;  // the id stays -1: no further start is tried
  }
  store(*stamp, st);
  store(*pid, static_cast<int32_t>(p));
  return 0;
}

// A recorded companion that has ended without telling anyone (killed, crashed) no longer
// blocks a fresh start; the stamp tells a reused process id from the one recorded.
void forget_ended(int32_t* pid, uint32_t* stamp) {
  int32_t p = load(*pid);
  if (p > 0 && process_stamp(p) != load(*stamp))
    __atomic_compare_exchange_n(pid, &p, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// Ends the companion recorded in *pid and clears the record.
void end_companion(int32_t* pid, uint32_t* stamp) {
  int32_t p = load(*pid);
  // A companion already ending (its own detach found the machine idle) is not asked again.
  bool ending_self = p == static_cast<int32_t>(getpid()) && g_exiting;
  if (p != 0 && p != -1 && !ending_self) end_process(p, load(*stamp));
  store(*stamp, 0u);
  store(*pid, 0);
}

}  // namespace

uint32_t process_stamp(int pid) {
  if (pid <= 0) return 0;
  std::string st = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t rp = st.rfind(')');
  if (rp == std::string::npos) return 0;
  // After the command's closing parenthesis come the fields from the state (3rd) on; the start
  // time is the 22nd.
  const char* s = st.c_str() + rp + 1;
  for (int field = 3; field < 22; ++field) {
    while (*s == ' ') ++s;
    while (*s && *s != ' ') ++s;
  }
  unsigned long long t = strtoull(s, nullptr, 10);
  uint32_t stamp = static_cast<uint32_t>(t);
  return stamp ? stamp : 1;
}

uint32_t own_stamp() {
  static std::atomic<int> for_pid{0};
  static std::atomic<uint32_t> stamp{0};
  int me = static_cast<int>(getpid());
  if (for_pid.load() != me) {
    stamp = process_stamp(me);
    for_pid = me;
  }
  return stamp;
}

void exit_service_start() {
  std::lock_guard<std::mutex> lk(g_exit_mu);
  if (g_exit_on) return;
  static bool once = (pthread_atfork(nullptr, nullptr, exit_service_forget), atexit([] { g_exiting = true; }), true);
  (void)once;
  if (pipe2(g_exit_fd, O_CLOEXEC) != 0) return;
  std::thread(exit_thread, g_exit_fd[0]).detach();
  struct sigaction sa {};
  sa.sa_handler = on_exit_signal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(exit_signal(), &sa, nullptr);
  g_exit_on = true;
}

int end_process(int pid, uint32_t stamp) {
  if (pid <= 0) return 0;
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return 0;
  // The pidfd holds on to the process it was opened for: if the id is reused after the stamp
  // was compared, the signal below fails instead of reaching the newcomer.
  uint32_t now = process_stamp(pid);
  int asked = 0;
  if (now != 0 && (stamp == 0 || stamp == now)) {
    int sig = catches(pid, exit_signal()) ? exit_signal() : SIGTERM;
    asked = syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0 ? 1 : 0;
  }
  close(fd);
  return asked;
}

void end_user_process(const PCB* p) {
  // A proxy's process is the local end of a connection, not the partner's program; and a
  // process cannot end itself while this thread still holds the lock and uses the memory.
  if ((p->flags & PCB_REMOTE) || p->pid == g.pid) return;
  end_process(p->pid, p->pidstamp);
}

void autostart_offer(const ProcId& addressee, const PCB* offerer) {
  char path[255];
  if (getpname(&addressee, path)) return;  // nothing to start: the offer waits
  char** argv = nullptr;
  int argc = 0;
  if (auto* o = plat::handle_as<ArgvObject>(offerer->argv)) {
    argv = o->argv;
    argc = offerer->argc;
  }
  apstart(path, addressee.proc, offerer->id.proc, offerer->id.parent, argc, argv);
}

int StartMon() {
  SvpAnchor* a = AB();
  if (!a) return 0;
  forget_ended(&a->monpid, &a->monstamp);
  if (load(a->monpid) != 0) return 0;
  std::string me = plat::program_path();
  if (me.empty()) {
    qmsgf(2, "StartMon: GetModuleFileName failed. rc=%d", ENOENT);
    return ENOENT;
  }
  if (me.size() >= 10 && me.compare(me.size() - 10, 10, "/svmonitor") == 0) return 0;
  if (int rc = start_companion("StartMon", "svmonitor", {}, &a->monpid, &a->monstamp)) return rc;
  if (load(a->monpid) > 0) __atomic_fetch_or(&a->flags, AB_COMPANIONS | AB_MONSTARTED, __ATOMIC_SEQ_CST);
  return 0;
}

void companions_on_idle() {
  SvpAnchor* a = AB();
  if (!a) return;
  uint32_t f = load(a->flags);
  if (!(f & AB_COMPANIONS)) return;
  if (f & AB_TCPSTARTED) StopTcp();
  if (f & AB_MONSTARTED) end_companion(&a->monpid, &a->monstamp);
}

}  // namespace svp

using namespace svp;

extern "C" void svpexithandler(void (*ask)(void)) { g_exit_handler.store(ask); }

extern "C" int getpname(const ProcId* id, char* path) {
  if (!id || !path) return EINVAL;
  std::string p = plat::find_program("proc" + std::to_string(id->proc));
  if (p.empty()) return ENOENT;
  if (p.size() > 254) return ENAMETOOLONG;
  std::memcpy(path, p.c_str(), p.size() + 1);
  return 0;
}

namespace svp {

std::vector<std::string> program_words(const char* path, int proc, int parent, int pparent, int argc, char** argv) {
  char id[40];
  snprintf(id, sizeof id, "%d,%d,%d", proc, parent, pparent);
  std::vector<std::string> av{path, "-id", id};
  for (int i = 1; argv && i < argc && argv[i]; ++i) {
    std::string w = argv[i];
    if (w == "-id" || w == "-hostwin" || w == "-svptrace" || w == "-svplisten") {
      ++i;  // and the word after it
      continue;
    }
    av.push_back(std::move(w));
  }
  return av;
}

}  // namespace svp

extern "C" int apstart(const char* path, int proc, int parent, int pparent, int argc, char** argv) {
  if (!path) return EINVAL;
  std::vector<std::string> av;
  try {
    av = program_words(path, proc, parent, pparent, argc, argv);
  } catch (const std::bad_alloc&) {
    qmsgf(2, "Unable to allocate storage for program inputs");
    return 1;
  }
  qmsgf(0, "AP Autostart: %.345s", joined(av).c_str());
  pid_t pid = 0;
  uint32_t stamp = 0;
  int rc = start_detached(path, av, &pid, &stamp);
  if (rc) qmsgf(2, "Error %d from CreateProcess", rc);
  return rc;
}

extern "C" int StartTcp(const char* word, int by_library) {
  SvpAnchor* a = AB();
  if (!a || !word) return EINVAL;
  std::string port = std::to_string(a->port);
  char text[11];
  snprintf(text, sizeof text, "%.10s", a->porttext);
  std::vector<std::string> peer{port};
  if (text[0]) peer.push_back(text);
  const uint32_t mark = AB_COMPANIONS | AB_TCPSTARTED;
  forget_ended(&a->peerpid, &a->peerstamp);
  forget_ended(&a->tcppid, &a->tcpstamp);
  if (load(a->peerpid) == 0) {
    if (int rc = start_companion("StartTCP", "svpeersrv", peer, &a->peerpid, &a->peerstamp)) return rc;
    if (by_library && load(a->peerpid) > 0) __atomic_fetch_or(&a->flags, mark, __ATOMIC_SEQ_CST);
  }
  if (load(a->tcppid) == 0) {
    if (int rc = start_companion("StartTCP", "svtcpsrv", {word, port}, &a->tcppid, &a->tcpstamp)) return rc;
    if (by_library && load(a->tcppid) > 0) __atomic_fetch_or(&a->flags, mark, __ATOMIC_SEQ_CST);
  }
  return 0;
}

extern "C" int StopTcp(void) {
  SvpAnchor* a = AB();
  if (!a) return 0;
  int32_t peer = load(a->peerpid);
  if (peer != 0 && peer != -1) {
#if KALO_SVP_LOCAL
    // No sockets to send the shutdown record with: end it like any other program.
    end_process(peer, load(a->peerstamp));
#else
    unsigned char rec[24] = {'P', 'S', 'R', ' ', PSR_SHUTDOWN};
    if (int rc = pssend(rec, a->port)) {
      qmsgf(2, "TCP/IP Error %i sending shutdown to port server", rc);
      end_process(peer, load(a->peerstamp));
    }
#endif
  }
  store(a->peerstamp, 0u);
  store(a->peerpid, 0);
  end_companion(&a->tcppid, &a->tcpstamp);
  return 0;
}

extern "C" int SafeTerminateProcess(int pid) { return end_process(pid, 0); }

extern "C" int loaddllrtn(const char* rtn, const char* lib, void** addr, void** handle) {
  *addr = *handle = nullptr;
  if (!rtn || !lib) return EINVAL;
  std::string name = lib;
  size_t slash = name.rfind('/');
  if (name.find('.', slash == std::string::npos ? 0 : slash) == std::string::npos) name += ".so";
  std::string path = plat::find_program(name, false);
  if (path.empty()) return ENOENT;
  void* h = plat::lib_load(path);
  if (!h) return ELIBBAD;
  void* f = plat::lib_symbol(h, rtn);
  if (!f) {
    plat::lib_free(h);
    return ENOSYS;
  }
  *addr = f;
  *handle = h;
  return 0;
}
