// Stand-in for the programs the shared variable processor starts; the tests copy it under the
// names proc<n>, svmonitor, svpeersrv and svtcpsrv. It appends what happens to it to the file
// named by AS_LOG: "start NAME PID WORDS...", "ready NAME" once attached, "accepted VAR",
// "shutdown", and "exit NAME" from
// its exit handler (so a process ended through its exit routine says so too).
//
// As proc<n> it signs on from its -id words, accepts every offer and ends on Shutdown. Under the
// other names it attaches and waits to be ended; "svmonitor self" instead switches tracing on,
// which would start the monitor, and logs the monitor's process id.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "svp_internal.h"

using namespace svp;

static std::string g_name;

static void say(const std::string& s) {
  const char* path = getenv("AS_LOG");
  if (!path) return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string l = s + "\n";
  if (write(fd, l.data(), l.size()) < 0) {
  }
  close(fd);
}

static int processor(int argc, char** argv) {
  Prb p{};
  p.func = 1;
  for (int i = 1; i + 1 < argc; ++i)
    if (!strcmp(argv[i], "-id")) sscanf(argv[i + 1], "%d,%d,%d", &p.id.proc, &p.id.parent, &p.id.pparent);
  p.argc = argc;
  p.argv = argv;
  if (svpp(&p)) {
    say("signon failed " + std::to_string(p.rc) + " " + std::to_string(p.reason));
    return 1;
  }
  for (;;) {
    Erb e{};
    e.pcbtoken = p.pcbtoken;
    e.evtoken = p.evtoken;
    e.timeout = 60000;  // never outlive a broken test for long
    if (svpe(&e)) {
      say("event failed " + std::to_string(e.rc));
      return 1;
    }
    if (e.evcode == SVE_OFFEREX) {
      Srb r{};
      r.req = SVP_SCAN;  // for the name
      r.pcbtoken = static_cast<int32_t>(p.pcbtoken);
      r.scbtoken = e.scbtoken;
      r.osn = e.osn;
      if (svps(&r) == 0) {
        r.req = SVP_SHARE;
        svps(&r);
      }
      say(r.rc ? "share failed " + std::to_string(r.rc) : std::string("accepted ") + r.name);
    } else if (e.evcode == SVE_SHUTDOWN) {
      say("shutdown");
      p.func = 2;
      svpp(&p);
      return 0;
    }
  }
}

int main(int argc, char** argv) {
  const char* slash = strrchr(argv[0], '/');
  g_name = slash ? slash + 1 : argv[0];
  std::string words = g_name + " " + std::to_string(getpid());
  for (int i = 1; i < argc; ++i) words += std::string(" ") + argv[i];
  say("start " + words);
  atexit([] { say("exit " + g_name); });
  if (g_name.compare(0, 4, "proc") == 0) return processor(argc, argv);
  svpattach();
  if (g_name == "svmonitor" && argc > 1 && !strcmp(argv[1], "self")) {
    svptrset("on");
    say("monpid " + std::to_string(AB()->monpid));
    return 0;
  }
  say("ready " + g_name);  // attached: it can be asked to exit from now on
  for (int i = 0; i < 600; ++i) usleep(100000);
  return 3;
}
