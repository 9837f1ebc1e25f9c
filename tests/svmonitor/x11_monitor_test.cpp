// The monitor on a private Xvfb: two interpreters with tracing on share variables with processors
// in one shared variable processor; the monitor the processor starts shows their trace lines,
// and a screenshot is kept to look at.
#include <gtest/gtest.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "kobj_clean.h"
#include "x11shot.h"
#include "xvfb.h"

namespace {

// An interpreter session in the given shared variable namespace, reading the program from a file.
pid_t session(const std::string& ns, const std::string& program, const std::string& output) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("KALO_SVP_NAMESPACE", ns.c_str(), 1);
    int in = open(program.c_str(), O_RDONLY), out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execl(INTERPHOST, INTERPHOST, "-sm", "piped", "-svptrace", "on", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

Window findTitled(Display* d, const char* prefix) {
  Window root = DefaultRootWindow(d), parent = 0, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes a{};
    if (XFetchName(d, kids[i], &name) && name) {
      if (std::strncmp(name, prefix, std::strlen(prefix)) == 0 && XGetWindowAttributes(d, kids[i], &a) &&
          a.map_state == IsViewable)
        found = kids[i];
      XFree(name);
    }
  }
  if (kids) XFree(kids);
  return found;
}

// The monitor the processor started for this namespace outlives the sessions: it is ended here,
// found by the namespace in its environment.
// The monitor running for the namespace ns, or 0.
int monitorOf(const std::string& ns) {
  std::string want = "KALO_SVP_NAMESPACE=" + ns;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  int found = 0;
  while (dirent* e = readdir(proc)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::string base = std::string("/proc/") + e->d_name;
    char exe[4096];
    ssize_t n = readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
    if (n <= 0 || std::string(exe, size_t(n)).find("/svmonitor") == std::string::npos) continue;
    FILE* f = std::fopen((base + "/environ").c_str(), "rb");
    if (!f) continue;
    std::string env;
    char buf[4096];
    size_t k;
    while ((k = std::fread(buf, 1, sizeof buf, f)) > 0) env.append(buf, k);
    std::fclose(f);
    if (env.find(want + '\0') != std::string::npos) found = pid;
  }
  closedir(proc);
  return found;
}

void key(Display* d, KeySym sym, bool alt = false) {
  KeyCode altCode = XKeysymToKeycode(d, XK_Alt_L), code = XKeysymToKeycode(d, sym);
  if (alt) XTestFakeKeyEvent(d, altCode, True, 0);
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 0);
  if (alt) XTestFakeKeyEvent(d, altCode, False, 0);
  XSync(d, False);
}

Window waitTitled(Display* d, const char* prefix, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  Window w = 0;
  while (!(w = findTitled(d, prefix)) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return w;
}

void writeFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

TEST(MonitorX11, ShowsTheTraceLinesOfTwoInterpreters) {
  kt::Xvfb server;
  if (!server.start("800x600x24")) GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", server.display.c_str(), 1);
  std::string ns = "mon" + std::to_string(getpid());
  std::string dir = "/tmp/kalo-svmonitor-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  const char* wait = "⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'\n";
  writeFile(dir + "/a.apl", std::string("145 ⎕SVO 'G'\n") + wait + "WAIT\nG←'AplVersion' ⋄ G\n⎕DL 4\n)OFF\n");
  writeFile(dir + "/b.apl", std::string("207 ⎕SVO 'G'\n") + wait + "WAIT\nG←'QUERY' '' ⋄ G\n⎕DL 4\n)OFF\n");
  pid_t a = session(ns, dir + "/a.apl", dir + "/a.out");
  pid_t b = session(ns, dir + "/b.apl", dir + "/b.out");
  Display* d = XOpenDisplay(server.display.c_str());
  ASSERT_NE(d, nullptr);
  // Another process's window may go between listing the windows and reading their titles.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Window mon = waitTitled(d, "KALO SVP Monitor", 20);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  ASSERT_NE(mon, 0U) << "the processor starts its monitor";
  Window root = 0, child = 0;
  int x = 0, y = 0, sx = 0, sy = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  ASSERT_TRUE(XGetGeometry(d, mon, &root, &x, &y, &w, &h, &border, &depth));
  ASSERT_TRUE(XTranslateCoordinates(d, mon, root, 0, 0, &sx, &sy, &child));
  // Lines from both interpreters: the rows holding text grow until both shares are traced.
  int rows = 0;
  XImage* img = nullptr;
  while (std::chrono::steady_clock::now() < end) {
    if (img) XDestroyImage(img);
    img = XGetImage(d, DefaultRootWindow(d), 0, 0, 800, 600, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    rows = 0;
    for (int py = std::max(sy, 0); py < std::min(sy + int(h), 600); ++py) {
      bool ink = false;
      for (int px = std::max(sx + 4, 0); px < std::min(sx + int(w) - 20, 800) && !ink; ++px)
        ink = (XGetPixel(img, px, py) & 0xFFFFFF) != 0xFFFFFF && (XGetPixel(img, px, py) & 0xFFFFFF) != 0xF0F0F0;
      rows += ink;
    }
    if (rows > 60) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(img, nullptr);
  XDestroyImage(img);
  kt::saveScreen(d, MONITOR_SHOT);
  EXPECT_GT(rows, 60) << "trace lines are drawn";
  // The processors from the menu, by real keys: Alt+S opens Status, P chooses Processors.
  XTestFakeMotionEvent(d, -1, sx + int(w) / 2, sy + int(h) / 2, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  key(d, XK_s, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  key(d, XK_p);
  Window procs = waitTitled(d, "Processors", 10);
  EXPECT_NE(procs, 0U) << "the processors dialog opens from the menu";
  if (procs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kt::saveScreen(d, MONITOR_DIALOG_SHOT);
    key(d, XK_Escape);
  }
  XCloseDisplay(d);
  waitpid(a, nullptr, 0);
  waitpid(b, nullptr, 0);
  // The last processor gone, the monitor is asked to end and closes its window itself.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (monitorOf(ns) != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int left = monitorOf(ns);
  EXPECT_EQ(left, 0) << "the monitor ends with the last processor";
  if (left) kill(left, SIGTERM);
  kt::RemoveNamespace(ns);
}

}  // namespace
