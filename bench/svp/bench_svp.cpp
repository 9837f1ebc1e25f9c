// Round trips between two processes: through a shared variable (specify, the partner
// references and specifies back, references) and, for scale, a plain pipe ping-pong; then both
// again with two CPU-bound processes running beside them, as on a busy machine.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../common/figures.h"
#include "kalo/shvarproc.h"
#include "plat_kobj.h"

extern char** environ;

static const int kRounds = 20000;
static const int kValueBytes = 32;

static Prb signon(int proc) {
  Prb p{};
  p.func = 1;
  p.id.proc = proc;
  if (svpp(&p)) {
    fprintf(stderr, "signon %d failed: %d %d\n", proc, p.rc, p.reason);
    exit(1);
  }
  return p;
}

static Srb request(const Prb& p, int code, uint32_t scb) {
  Srb r{};
  r.req = static_cast<uint16_t>(code);
  r.pcbtoken = static_cast<int32_t>(p.pcbtoken);
  r.scbtoken = scb;
  return r;
}

static uint32_t wait_for(const Prb& p, uint32_t code) {
  for (;;) {
    Erb e{};
    e.pcbtoken = p.pcbtoken;
    e.evtoken = p.evtoken;
    e.timeout = 2000;
    if (svpe(&e)) {
      fprintf(stderr, "svpe failed: %d\n", e.rc);
      exit(1);
    }
    if (e.evcode == code) return e.scbtoken;
  }
}

static void spec(const Prb& p, uint32_t scb, unsigned char fill) {
  Srb r = request(p, SVP_PRESPEC, scb);
  r.vlen = kValueBytes;
  if (svps(&r)) {
    fprintf(stderr, "prespec failed: %d %d\n", r.rc, r.reason);
    exit(1);
  }
  memset(r.vaddr, fill, kValueBytes);
  r.req = SVP_SPECIFY;
  svps(&r);
}

static unsigned char ref(const Prb& p, uint32_t scb) {
  Srb r = request(p, SVP_PREREF, scb);
  if (svps(&r)) {
    fprintf(stderr, "preref failed: %d %d\n", r.rc, r.reason);
    exit(1);
  }
  unsigned char buf[kValueBytes];
  memcpy(buf, r.vaddr, kValueBytes);
  r.req = SVP_REFERENCE;
  svps(&r);
  return buf[0];
}

static int svp_child() {
  Prb me = signon(1002);
  uint32_t scb = wait_for(me, SVE_OFFEREX);
  Srb r = request(me, SVP_SHARE, 0);
  strcpy(r.name, "PING");
  r.partner.proc = 1001;
  r.acv = 8;  // each side's specification must be read before it specifies again
  svps(&r);
  for (int i = 0; i < kRounds; ++i) {
    wait_for(me, SVE_SPEC);
    unsigned char v = ref(me, scb);
    spec(me, scb, static_cast<unsigned char>(v + 1));
  }
  wait_for(me, SVE_RETRACTED);
  me.func = 2;
  svpp(&me);
  return 0;
}

static int pipe_child() {
  unsigned char b[kValueBytes];
  while (read(0, b, sizeof b) == static_cast<ssize_t>(sizeof b)) {
    b[0]++;
    if (write(1, b, sizeof b) != static_cast<ssize_t>(sizeof b)) break;
  }
  return 0;
}

static pid_t start(const char* self, const char* role, int in_fd, int out_fd, const char* arg = nullptr) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  char* av[] = {const_cast<char*>(self), const_cast<char*>(role), const_cast<char*>(arg), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, self, &fa, nullptr, av, environ)) {
    perror("posix_spawn");
    exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Spins until killed; a run that ends early takes it along.
static int busy_child(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) return 0;
  volatile uint64_t x = 0;
  for (;;) x = x + 1;
}

struct Trips {
  double svp_s, pipe_s;
  bool ok;
};

static Trips round_trips(const char* path);

int main(int argc, char** argv) {
  if (argc > 1 && !strcmp(argv[1], "--svp-child")) return svp_child();
  if (argc > 1 && !strcmp(argv[1], "--pipe-child")) return pipe_child();
  if (argc > 2 && !strcmp(argv[1], "--busy-child")) return busy_child(pid_t(atoi(argv[2])));
  kbench::OwnNamespace();
  const char* self = "/proc/self/exe";
  char path[4096];
  ssize_t n = readlink(self, path, sizeof path - 1);
  if (n <= 0) return 1;
  path[n] = 0;

  auto detach = [] {
    svpdetach();
    plat::shm_remove_prefix(plat::kobj_prefix());  // this run's own namespace
  };
  Trips quiet = round_trips(path);
  if (!quiet.ok) {
    detach();
    return 1;
  }
  double svp_rate = kRounds / quiet.svp_s, pipe_rate = kRounds / quiet.pipe_s;
  printf("shared variable round trips: %10.0f /s\n", svp_rate);
  printf("pipe round trips:            %10.0f /s\n", pipe_rate);
  printf("pipe / shared variable:      %10.2f   (target: at most 2.00)\n", pipe_rate / svp_rate);

  pid_t busy[2];
  std::string me = std::to_string(getpid());
  for (pid_t& b : busy) b = start(path, "--busy-child", -1, -1, me.c_str());
  Trips loaded = round_trips(path);
  for (pid_t b : busy) {
    kill(b, SIGKILL);
    int st;
    waitpid(b, &st, 0);
  }
  if (!loaded.ok) {
    detach();
    return 1;
  }
  svp_rate = kRounds / loaded.svp_s;
  pipe_rate = kRounds / loaded.pipe_s;
  printf("with two busy processes beside them:\n");
  printf("shared variable round trips: %10.0f /s\n", svp_rate);
  printf("pipe round trips:            %10.0f /s\n", pipe_rate);
  printf("pipe / shared variable:      %10.2f   (target: at most 2.00)\n", pipe_rate / svp_rate);
  detach();
  return 0;
}

// One run of each kind: the shared variable's, then the pipe's.
static Trips round_trips(const char* path) {
  Prb me = signon(1001);
  Srb r = request(me, SVP_SHARE, 0);
  strcpy(r.name, "PING");
  r.partner.proc = 1002;
  r.acv = 8;
  svps(&r);
  uint32_t scb = r.scbtoken;
  pid_t child = start(path, "--svp-child", -1, -1);
  wait_for(me, SVE_ACCEPTED);
  unsigned char v = 0;
  double svp_s = kbench::Seconds([&] {
    for (int i = 0; i < kRounds; ++i) {
      spec(me, scb, v);
      wait_for(me, SVE_SPEC);
      v = ref(me, scb);
    }
  });
  Srb ret = request(me, SVP_RETRACT, scb);
  svps(&ret);
  int st;
  waitpid(child, &st, 0);
  me.func = 2;
  svpp(&me);

  int to[2], from[2];
  if (pipe2(to, O_CLOEXEC) || pipe2(from, O_CLOEXEC)) return Trips{svp_s, 0, false};
  pid_t pc = start(path, "--pipe-child", to[0], from[1]);
  close(to[0]);
  close(from[1]);
  unsigned char b[kValueBytes] = {0};
  bool pipeOk = true;
  double pipe_s = kbench::Seconds([&] {
    for (int i = 0; i < kRounds && pipeOk; ++i)
      pipeOk = write(to[1], b, sizeof b) == static_cast<ssize_t>(sizeof b) &&
               read(from[0], b, sizeof b) == static_cast<ssize_t>(sizeof b);
  });
  close(to[1]);
  close(from[0]);
  waitpid(pc, &st, 0);
  if (v != static_cast<unsigned char>(kRounds)) printf("value check failed: %u\n", v);
  return Trips{svp_s, pipe_s, pipeOk};
}
