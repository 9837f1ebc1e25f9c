// The console processor frame (see kalo/apserver.h).
//
// A variable ends by a jump back to its thread's restart point, from the frame or from inside
// srv_alloc and srv_free; the code between the restart point and those jumps therefore keeps
// everything it needs in the thread's Var block and holds no object with a destructor.
#include "kalo/apserver.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "kalo/options.h"

namespace {

// Event code of the frame's own: a result waiting to be specified.
constexpr uint32_t kPendingResult = 0x40000000;
// Thread stacks: 64-bit frames and the exits' own needs want more than a 32-bit 64 KB.
constexpr size_t kStackSize = 1024 * 1024;

struct Frame {
  SrvExit init = nullptr, wait = nullptr, process = nullptr, end = nullptr;
  int proc = 0;
  Prb prb{};
  Erb erb{};
};
Frame F;

// Variable threads still running, so that the process does not end under them.
std::mutex g_threads_mu;
std::condition_variable g_threads_cv;
int g_threads = 0;

struct Var {
  SrvContext ctx;  // first: srv_alloc and srv_free find the rest from it
  Srb srb;
  Erb offer;  // the Offer Extended that started the thread
  jmp_buf restart;
  bool scanned;    // the scan succeeded: the end exit runs
  bool shared;     // accepted: the frame retracts it at the end
  bool locked;     // this side holds the value lock (Pre-Ref or Pre-Spec)
  bool own_block;  // value is a block the frame allocated
  bool ending;     // the end exit runs: no more jumps
};

Var* var_of(SrvContext* ctx) { return reinterpret_cast<Var*>(ctx); }

void rc_line(const char* what, int rc) {
  printf("Return code from AP%d %s = %d\n", F.proc, what, rc);
  fflush(stdout);
}

void rc_lines(const char* what, int rc, int reason) {
  printf("Return code from AP%d %s = %d\n", F.proc, what, rc);
  printf("Reason code from AP%d %s = %d\n", F.proc, what, reason);
  fflush(stdout);
}

void end_var(Var* v) {
  if (!v->ending) longjmp(v->restart, 1);
}

int request(Var* v, int code, uint32_t flags = 0) {
  v->srb.req = static_cast<uint16_t>(code);
  v->srb.flags = flags;
  return svps(&v->srb);
}

// A request that must succeed: on failure its lines, and the variable ends.
void must(Var* v, int code, const char* what, uint32_t flags = 0) {
  if (int rc = request(v, code, flags)) {
    rc_lines(what, rc, v->srb.reason);
    end_var(v);
  }
}

void drop_value(Var* v) {
  if (v->own_block) free(v->ctx.value);
  v->own_block = false;
  v->ctx.value = nullptr;
  v->ctx.size = 0;
}

uint32_t overwrite_flag(const Var* v) { return v->srb.state == 5 ? 0x01 : 0; }

// Specifies the result in the value buffer. A result outside shared memory first gets space.
// Returns kPendingResult when it has to wait for the partner's Partner Release.
uint32_t specify_result(Var* v) {
  SrvContext& c = v->ctx;
  if (c.value != v->srb.vaddr) {
    v->srb.vlen = c.size;
    int rc = request(v, SVP_PRESPEC, overwrite_flag(v));
    if (rc == 14) {  // an unread value of the partner's: the result is dropped
      drop_value(v);
      return 0;
    }
    if (rc == -1) return kPendingResult;
    if (rc) {
      rc_lines("pre-spec", rc, v->srb.reason);
      end_var(v);
    }
    v->locked = true;
    std::memcpy(v->srb.vaddr, c.value, static_cast<size_t>(c.size));
    drop_value(v);
    c.value = v->srb.vaddr;
    c.size = v->srb.vlen;
  }
  v->locked = false;
  must(v, SVP_SPECIFY, "spec");
  c.value = nullptr;
  c.size = 0;
  return 0;
}

void serve(Var* v) {
  Srb& r = v->srb;
  SrvContext& c = v->ctx;
  r.pcbtoken = static_cast<int32_t>(v->offer.pcbtoken);
  r.scbtoken = v->offer.scbtoken;
  r.osn = v->offer.osn;
  int rc = request(v, SVP_SCAN);
  if (rc == 15) end_var(v);
  if (rc) {
    rc_lines("scan", rc, r.reason);
    end_var(v);
  }
  v->scanned = true;
  r.acv = 2;  // the processor never reads one value twice
  if (F.init) {
    rc = F.init(&c);
    if (rc == SRV_DECLINE) end_var(v);
    if (rc) {
      rc_line("init exit", rc);
      end_var(v);
    }
  }
  rc = request(v, SVP_SHARE, 0x02 | 0x10);
  if (rc == 15) end_var(v);
  if (rc) {
    rc_lines("share", rc, r.reason);
    end_var(v);
  }
  v->shared = true;
  const uint32_t evtoken = r.evtoken;
  uint32_t current = r.state == 5 ? SVE_SPEC : 0;  // the request came before the acceptance
  uint32_t deferred = 0;
  for (;;) {
    if (!current) {
      if (F.wait && (rc = F.wait(&c)) != 0) {
        rc_line("wait exit", rc);
        end_var(v);
      }
      Erb e{};
      e.code = 17;
      e.pcbtoken = static_cast<uint32_t>(r.pcbtoken);
      e.evtoken = evtoken;
      e.timeout = -1;
      if ((rc = svpe(&e)) != 0) {
        rc_lines("share event wait", rc, e.reason);
        end_var(v);
      }
      current = e.evcode;
    }
    uint32_t now = current;
    current = 0;
    switch (now) {
      case SVE_RELEASE:
        current = deferred;
        deferred = 0;
        break;
      case SVE_RETRACTED: end_var(v); break;
      case SVE_SPEC:
        rc = request(v, SVP_PREREF);
        if (rc == -1) {
          deferred = SVE_SPEC;
          break;
        }
        if (rc) {
          rc_lines("pre-ref", rc, r.reason);
          end_var(v);
        }
        v->locked = true;
        c.value = r.vaddr;
        c.size = r.vlen;
        if (F.process && (rc = F.process(&c)) != 0) {
          rc_line("process exit", rc);
          end_var(v);
        }
        if (c.value) current = kPendingResult;
        else if (v->locked) must(v, SVP_REFERENCE, "post-ref");  // no result: the value was read
        break;
      case kPendingResult: deferred = specify_result(v); break;
      default: break;
    }
  }
}

void* var_thread(void* arg) {
  Var* v = static_cast<Var*>(arg);
  v->ctx.srb = &v->srb;
  v->ctx.restart = &v->restart;
  if (setjmp(v->restart) == 0) serve(v);
  v->ending = true;
  if (v->scanned && F.end)
    if (int rc = F.end(&v->ctx)) rc_line("exit routine", rc);
  if (v->shared) request(v, SVP_RETRACT);
  drop_value(v);
  free(v);
  {
    std::lock_guard<std::mutex> lk(g_threads_mu);
    --g_threads;
  }
  g_threads_cv.notify_all();
  return nullptr;
}

bool start_thread(const Erb& offer) {
  Var* v = static_cast<Var*>(calloc(1, sizeof(Var)));
  if (!v) {
    printf("AP%d System error: malloc failed\n", F.proc);
    fflush(stdout);
    return false;
  }
  v->offer = offer;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackSize);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  {
    std::lock_guard<std::mutex> lk(g_threads_mu);
    ++g_threads;
  }
  pthread_t t;
  int rc = pthread_create(&t, &attr, var_thread, v);
  pthread_attr_destroy(&attr);
  if (rc) {
    {
      std::lock_guard<std::mutex> lk(g_threads_mu);
      --g_threads;
    }
    free(v);
    printf("AP%d System error: BeginThread failed\n", F.proc);
    fflush(stdout);
    return false;
  }
  return true;
}

// Sign-off on Shutdown: wait up to about 5 seconds for the variables to be given up.
int signoff_conditional() {
  int rc = 5;
  for (int i = 0; i < 50 && rc == 5; ++i) {
    F.prb.func = 2;
    F.prb.flags = PRB_CONDITIONAL;
    rc = svpp(&F.prb);
    if (rc == 5) svsleep(100);
  }
  if (rc == 5) {
    F.prb.func = 2;
    F.prb.flags = 0;
    rc = svpp(&F.prb);
  }
  if (rc) rc_lines("signoff", rc, F.prb.reason);
  return rc;
}

// ---- signals ----
// The handler only hands the signal to a thread of the frame, which reports it, signs off and
// ends the process. A thread that faulted waits in the handler until then.
int g_sig_fd[2] = {-1, -1};
// Set once the signal thread has taken over the ending: it alone runs the exit handlers (two
// threads in exit() at once free them twice).
std::atomic<bool> g_terminating{false};

void on_signal(int sig) {
  int e = errno;
  unsigned char c = static_cast<unsigned char>(sig);
  if (write(g_sig_fd[1], &c, 1) < 0) {
  }
  errno = e;
  if (sig != SIGTERM && sig != SIGINT && sig != SIGQUIT)
    for (;;) pause();
}

void signal_thread(int fd) {
  unsigned char c;
  while (read(fd, &c, 1) != 1)
    if (errno != EINTR) return;
  char line[100];
  snprintf(line, sizeof line, "\2AP%d Terminating: Exception %i signalled", F.proc, c);
  svpqmsg(line);
  g_terminating = true;
  // A faulted thread may hold the machine-wide lock: the sign-off gets a bounded time.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    _exit(255);
  }).detach();
  Prb p = F.prb;
  p.func = 2;
  p.flags = 0;
  svpp(&p);
  exit(-1);
}

void install_handlers() {
  if (pipe2(g_sig_fd, O_CLOEXEC) != 0) return;
  std::thread(signal_thread, g_sig_fd[0]).detach();
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGQUIT}) sigaction(sig, &sa, nullptr);
#ifndef KALO_SANITIZE  // the sanitizers report faults better than this line does
  for (int sig : {SIGILL, SIGSEGV, SIGBUS, SIGABRT, SIGFPE}) sigaction(sig, &sa, nullptr);
#endif
}

// Processor numbers from -id, else from the program's file name "proc<n>".
void identify(int argc, char** argv, ProcId* id) {
  if (char* v = GetEnvOpt("id", argc, argv)) {
    sscanf(v, "%d,%d,%d", &id->proc, &id->parent, &id->pparent);
    free(v);
    return;
  }
  if (argc < 1 || !argv[0]) return;
  const char* name = strrchr(argv[0], '/');
  name = name ? name + 1 : argv[0];
  if (strncmp(name, "proc", 4) == 0) id->proc = atoi(name + 4);
}

}  // namespace

extern "C" int apserver(int argc, char** argv, SrvExit init, SrvExit wait, SrvExit process, SrvExit end) {
  F.init = init;
  F.wait = wait;
  F.process = process;
  F.end = end;
  install_handlers();
  F.prb = Prb{};
  F.prb.func = 1;
  F.prb.evmask = SVE_SETACV | SVE_REF | SVE_FAILSPEC | SVE_FAILREF;  // 464
  F.prb.argc = argc;
  F.prb.argv = argv;
  identify(argc, argv, &F.prb.id);
  F.proc = F.prb.id.proc;
  if (int rc = svpp(&F.prb)) {
    rc_lines("signon", rc, F.prb.reason);
    return rc;
  }
  F.proc = F.prb.id.proc;
  int result = 0;
  for (;;) {
    F.erb = Erb{};
    F.erb.code = 17;
    F.erb.pcbtoken = F.prb.pcbtoken;
    F.erb.evtoken = F.prb.evtoken;
    F.erb.timeout = -1;
    if (int rc = svpe(&F.erb)) {
      rc_lines("processor event wait", rc, F.erb.reason);
      F.prb.func = 2;
      F.prb.flags = 0;
      svpp(&F.prb);
      result = rc;
      break;
    }
    if (F.erb.evcode == SVE_OFFEREX) start_thread(F.erb);
    else if (F.erb.evcode == SVE_SHUTDOWN) {
      result = signoff_conditional();
      break;
    }
  }
  // Threads of variables the sign-off took away notice it shortly; let them finish first.
  std::unique_lock<std::mutex> lk(g_threads_mu);
  g_threads_cv.wait_for(lk, std::chrono::seconds(2), [] { return g_threads == 0; });
  lk.unlock();
  if (g_terminating)
    for (;;) pause();  // the signal thread ends the process
  return result == 31415927 ? 0 : result;
}

extern "C" SrvContext* srv_alloc(SrvContext* ctx, int size) {
  Var* v = var_of(ctx);
  Srb& r = v->srb;
  if (size < 0) size = 0;
  if (ctx->value && ctx->value != r.vaddr) {
    drop_value(v);
  } else if (ctx->value && size == ctx->size) {
    return ctx;  // the shared space holds it as it is
  }
  // Also for a smaller result in the shared space: the request sets the value's length (the
  // space is kept), so the partner never reads the longer old length.
  r.vlen = size;
  int rc = request(v, SVP_PRESPEC, overwrite_flag(v));
  if (rc) r.vlen = 0;
  switch (rc) {
    case 0:
      v->locked = true;
      ctx->value = r.vaddr;
      ctx->size = size;
      break;
    case 10:
    case -2:
      ctx->value = nullptr;
      ctx->size = 0;
      break;
    case 14:
    case -1:
      ctx->value = malloc(size > 0 ? static_cast<size_t>(size) : 1);
      ctx->size = ctx->value ? size : 0;
      v->own_block = ctx->value != nullptr;
      break;
    default: rc_lines("pre-spec", rc, r.reason); end_var(v);
  }
  return ctx;
}

extern "C" void srv_free(SrvContext* ctx) {
  Var* v = var_of(ctx);
  Srb& r = v->srb;
  if (r.state == 5 && v->locked) {
    v->locked = false;
    if (int rc = request(v, SVP_REFERENCE)) {
      rc_lines("post-ref", rc, r.reason);
      end_var(v);
    }
  }
  drop_value(v);
  r.vaddr = nullptr;
  r.vlen = 0;
}
