// Shared-variable round trips between two interpreter programs in APL (each specifies the value
// the other referenced, the variable under full access control), beside the same round trip
// made at the C level through the shared variable processor's requests and events.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../common/figures.h"
#include "kalo/shvarproc.h"
#include "plat_kobj.h"
#include "plat_paths.h"

// Times the exchange of a shared value in two settings: between two spawned interpreter sessions
// driven through pipes, and between this program and a second copy of itself, both calling svpp,
// svps and svpe directly. One side sets the value and the other answers with it plus one, so the
// last value received serves as the check on the count of rounds. The C half keeps its sides in
// step by waiting for an event before each reference.
extern char** environ;

namespace {

constexpr int kRounds = 10000;
constexpr int kValueBytes = 32;

// ---- the APL round trip -------------------------------------------------------------------

// A piped interpreter session with its input and output on pipes.
struct Session {
  pid_t pid = 0;
  int in = -1, out = -1;
  std::string seen;

  explicit Session(int id) {
    int a[2], b[2];
    // Without O_CLOEXEC the second session would inherit the first one's write end, and closing it
    // here would no longer give the first its end of input. The dup2 actions leave descriptors 0
    // and 1 open across the exec.
    if (pipe2(a, O_CLOEXEC) || pipe2(b, O_CLOEXEC)) exit(1);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, a[0], 0);
    posix_spawn_file_actions_adddup2(&fa, b[1], 1);
    std::string exe = plat::program_dir() + "/interphost", idw = std::to_string(id);
    char* av[] = {
        exe.data(), const_cast<char*>("-sm"), const_cast<char*>("piped"), const_cast<char*>("-id"), idw.data(),
        nullptr};
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, av, environ)) {
      perror("posix_spawn interphost");
      exit(1);
    }
    posix_spawn_file_actions_destroy(&fa);
    close(a[0]);
    close(b[1]);
    in = a[1];
    out = b[0];
  }
  ~Session() {
    send(")OFF");
    close(in);
    int st;
    waitpid(pid, &st, 0);
    close(out);
  }
  void send(const std::string& line) {
    std::string l = line + "\n";
    if (write(in, l.data(), l.size()) != ssize_t(l.size())) exit(1);
  }
  // Reads until the output holds text (after what was read before); false after 10 minutes.
  bool await(const std::string& text) {
    size_t from = seen.size();
    pollfd p{out, POLLIN, 0};
    // Searches from text.size() characters before the new output, so a marker split between two
    // reads is found: with 100 characters seen, "ready" is looked for from offset 95.
    while (seen.find(text, from > text.size() ? from - text.size() : 0) == std::string::npos) {
      // The ten minutes apply to each poll, so any output starts them afresh.
      if (poll(&p, 1, 600000) <= 0) return false;
      char buf[4096];
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, size_t(n));
    }
    return true;
  }
};

double aplRoundTrips() {
  Session a(1001), b(1002);
  a.send("X←0 ⋄ 'offered',1002 ⎕SVO 'X'");
  if (!a.await("offered 1")) return -1;
  b.send("'accepted',1001 ⎕SVO 'X'");
  if (!b.await("accepted 2")) return -1;
  a.send("1 ⎕SVC 'X'");
  // PING 3 sets 0, 1, 2 and reads back 1, 2, 3, then returns 3, as PONG adds one each time. The
  // result equals N, which is why the marker awaited below ends in the round count.
  a.send("⎕FX 'I←PING N' 'I←0' 'L:X←I' 'I←X' '→(N>I)/L'");
  b.send("⎕FX 'PONG N;K' 'K←0' 'L:X←X+1' 'K←K+1' '→(N>K)/L'");
  a.send("'ready'");
  b.send("'ready'");
  if (!a.await("ready") || !b.await("ready")) return -1;
  b.send("PONG " + std::to_string(kRounds));
  b.send("'pong done'");
  bool ok = true;
  double s = kbench::Seconds([&] {
    a.send("'ping done',PING " + std::to_string(kRounds));
    ok = a.await("ping done " + std::to_string(kRounds));
  });
  if (!ok || !b.await("pong done")) return -1;
  return s;
}

// ---- the C-level round trip ---------------------------------------------------------------

Prb signon(int proc) {
  Prb p{};
  p.func = 1;
  p.id.proc = proc;
  if (svpp(&p)) {
    fprintf(stderr, "signon %d failed: %d %d\n", proc, p.rc, p.reason);
    exit(1);
  }
  return p;
}

// scb is 0 for a share request, which has no token yet; svps leaves the new one in scbtoken.
Srb request(const Prb& p, int code, uint32_t scb) {
  Srb r{};
  r.req = static_cast<uint16_t>(code);
  r.pcbtoken = static_cast<int32_t>(p.pcbtoken);
  r.scbtoken = scb;
  return r;
}

// Events with other codes are dropped, so callers must wait for them in the order they arrive. A
// nonzero return from svpe ends the process.
uint32_t waitFor(const Prb& p, uint32_t code) {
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

// PRESPEC with the length yields the address to write to, and SPECIFY completes the request once
// the bytes are there. One Srb serves both, so what the first call filled in carries over.
void spec(const Prb& p, uint32_t scb, unsigned char fill) {
  Srb r = request(p, SVP_PRESPEC, scb);
  r.vlen = kValueBytes;
  if (svps(&r)) exit(1);
  memset(r.vaddr, fill, kValueBytes);
  r.req = SVP_SPECIFY;
  svps(&r);
}

// The byte is copied out between PREREF and REFERENCE, before the second request ends the access
// to vaddr.
unsigned char ref(const Prb& p, uint32_t scb) {
  Srb r = request(p, SVP_PREREF, scb);
  if (svps(&r)) exit(1);
  unsigned char v = static_cast<unsigned char*>(r.vaddr)[0];
  r.req = SVP_REFERENCE;
  svps(&r);
  return v;
}

int cChild() {
  Prb me = signon(2002);
  uint32_t scb = waitFor(me, SVE_OFFEREX);
  Srb r = request(me, SVP_SHARE, 0);
  strcpy(r.name, "PING");
  r.partner.proc = 2001;
  r.acv = 8;
  svps(&r);
  for (int i = 0; i < kRounds; ++i) {
    waitFor(me, SVE_SPEC);
    // ref() runs as an argument, so the reference is complete before spec() starts on the answer.
    spec(me, scb, static_cast<unsigned char>(ref(me, scb) + 1));
  }
  waitFor(me, SVE_RETRACTED);
  me.func = 2;
  svpp(&me);
  return 0;
}

double cRoundTrips(const char* self) {
  Prb me = signon(2001);
  Srb r = request(me, SVP_SHARE, 0);
  strcpy(r.name, "PING");
  r.partner.proc = 2002;
  r.acv = 8;
  svps(&r);
  uint32_t scb = r.scbtoken;
  char* av[] = {const_cast<char*>(self), const_cast<char*>("--svp-child"), nullptr};
  pid_t child;
  if (posix_spawn(&child, self, nullptr, nullptr, av, environ)) exit(1);
  waitFor(me, SVE_ACCEPTED);
  unsigned char v = 0;
  double s = kbench::Seconds([&] {
    for (int i = 0; i < kRounds; ++i) {
      spec(me, scb, v);
      waitFor(me, SVE_SPEC);
      v = ref(me, scb);
    }
  });
  // The retraction must come before waitpid: the child waits for that event before it signs off
  // and ends, so waiting first would leave each side waiting for the other.
  Srb ret = request(me, SVP_RETRACT, scb);
  svps(&ret);
  int st;
  waitpid(child, &st, 0);
  me.func = 2;
  svpp(&me);
  // One byte holds the count modulo 256: 10000 is 39 × 256 + 16, so v must end at 16.
  return v == static_cast<unsigned char>(kRounds) ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && !strcmp(argv[1], "--svp-child")) return cChild();
  kbench::OwnNamespace();
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  double apl = aplRoundTrips();
  double c = cRoundTrips(self);
  svpdetach();
  plat::shm_remove_prefix(plat::kobj_prefix());
  if (apl <= 0 || c <= 0) {
    printf("round trips failed (APL %g s, C %g s)\n", apl, c);
    return 1;
  }
  double aplUs = apl / kRounds * 1e6, cUs = c / kRounds * 1e6;
  printf("shared variable round trip, APL:     %8.1f us  (%d round trips)\n", aplUs, kRounds);
  printf("shared variable round trip, C level: %8.1f us\n", cUs);
  printf("APL / C level:                       %8.2f     (target: at most 3.00)  %s\n", aplUs / cUs,
         kbench::Verdict(aplUs / cUs, 3.0));
  return 0;
}
