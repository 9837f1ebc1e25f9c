// Instances: options, start and end, the run-time library and the program interface.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

#include <kalo/interp.h>

#include "aplsignal.h"
#include "codepage.h"
#include "fixture.h"
#include "heap.h"
#include "inputstack.h"
#include "layout.h"
#include "plat_paths.h"
#include "pmr.h"
#include "sessionstate.h"
#include "refs.h"

using namespace kt;

namespace {

std::string tempPath(const std::string& leaf) {
  return std::string(testing::TempDir()) + "kalo_inst_" + std::to_string(getpid()) + "_" + leaf;
}

// Runs kaloii in this process with the given arguments; returns its result and what it wrote.
int runKaloii(std::vector<std::string> args, int hostflag, std::string* out = nullptr, std::string* err = nullptr) {
  unsetenv("APLERRORLOG");  // start-up messages go to standard error
  args.insert(args.begin(), "interphost");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int rc = kaloii(int(args.size()), argv.data(), hostflag);
  std::string o = testing::internal::GetCapturedStdout();
  std::string e = testing::internal::GetCapturedStderr();
  if (out) *out = o;
  if (err) *err = e;
  return rc;
}

TEST(Instance, WorkspaceSizeOption) {
  PMR pm{};
  struct C {
    const char* text;
    int ok;
    int32_t init, max, step;
  } cases[] = {
      {"64k", 1, 65536, 65536, 65536},
      {"1k", 1, 32768, 32768, 32768},
      {nullptr, 1, 10485760, 10485760, 10485760},
      {"2m,10m,1m", 1, 2097152, 10485760, 1048576},
      {"4m,2m", 0, 0, 0, 0},
      {"4m,8m,16m", 0, 0, 0, 0},
      {"4m,,1m", 0, 0, 0, 0},
      {"10x", 0, 0, 0, 0},
      {"1kk", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {"3000m", 0, 0, 0, 0},
      {"1m,2m,3m,4m", 0, 0, 0, 0},
      {"000000000001m", 0, 0, 0, 0},
  };
  for (auto& c : cases) {
    pm.heap.wsinit = pm.heap.wsmax = pm.heap.wsstep = 0;
    EXPECT_EQ(ParseWorkspaceSizes(c.text, &pm), c.ok) << (c.text ? c.text : "(none)");
    if (c.ok) {
      EXPECT_EQ(pm.heap.wsinit, c.init);
      EXPECT_EQ(pm.heap.wsmax, c.max);
      EXPECT_EQ(pm.heap.wsstep, c.step);
    }
  }
  EXPECT_EQ(ParseSizeValue("2147483647"), 2147483647);
  EXPECT_EQ(ParseSizeValue("2097152k"), 0);
  EXPECT_EQ(OptionEquals("piped", "PIPED"), 1);
  EXPECT_EQ(OptionEquals("pipe", "PIPED"), 0);
}

TEST(Instance, BadOptionsGiveStartupMessages) {
  struct C {
    std::vector<std::string> args;
    int hostflag;
    std::string err;
  } cases[] = {
      {{"-ws", "4m,2m"},
       0,
       "003.002  kalopi: Invalid value syntax in\n-ws invocation option or environment variable: 4m,2m\n"},
      {{"-ws", "10x"},
       0,
       "003.002  kalopi: Invalid value syntax in\n-ws invocation option or environment variable: 10x\n"},
      {{"-sm", "bogus"},
       0,
       "003.003  kalopi: Unsupported value \"bogus\"\nin -sm invocation option or environment variable\n"},
      {{"-sm", "ON"},
       1,
       "003.003  kalopi: Unsupported value \"ON\"\nin -sm invocation option or environment variable\n"},
      {{"-lx", "maybe"},
       0,
       "003.003  kalopi: Unsupported value \"maybe\"\nin -lx invocation option or environment variable\n"},
      {{"-input", "'unclosed"},
       1,
       "003.002  kalopi: Invalid value syntax in\n-input invocation option or environment variable: 'unclosed\n"},
  };
  for (auto& c : cases) {
    std::string err;
    EXPECT_EQ(runKaloii(c.args, c.hostflag, nullptr, &err), 1) << c.args[1];
    EXPECT_EQ(err, c.err);
  }
}

TEST(Instance, StartsAndEndsInOrder) {
  std::string out;
  // Host flag 1: no initial workspace, and the session ends when the queued lines run out.
  EXPECT_EQ(runKaloii({"-input", "'1+2' ')OFF' 'never read'"}, 1, &out), 0);
  EXPECT_EQ(out, "CLEAR WS\n3\n");
  EXPECT_EQ(runKaloii({"-input", "' '", "-quiet", "ON"}, 1, &out), 0);
  EXPECT_EQ(out, "") << "quiet until the first line is read";
}

TEST(Instance, RnsLinesAndQueue) {
  bool ok;
  EXPECT_EQ(RnsInputText("NS:C:\\x\\y", &ok), "'''C:\\x\\y'' 11 ⎕NA ''NS''' 'NS'");
  EXPECT_TRUE(ok);
  EXPECT_EQ(RnsInputText("NS", &ok), "'3 11 ⎕NA ''NS''' 'NS'");
  RnsInputText(":file", &ok);
  EXPECT_FALSE(ok);
  Inst in;
  PMR* pm = in.pm;
  ASSERT_EQ(QueueInputLines(pm, RnsInputText("NS:'/a/b'", &ok)), 0);
  std::string a, b, c;
  ASSERT_TRUE(TakeStackedLine(pm, a));
  ASSERT_TRUE(TakeStackedLine(pm, b));
  EXPECT_FALSE(TakeStackedLine(pm, c));
  EXPECT_EQ(C1ToUtf8(a), "'/a/b' 11 ⎕NA 'NS'");
  EXPECT_EQ(b, "NS");
  EXPECT_EQ(QueueInputLines(pm, "'a' 'b"), 1) << "an unclosed quote";
  EXPECT_EQ(StackedLineCount(pm), 0) << "a bad text queues nothing";
}

TEST(Instance, DefaultLibrary) {
  unsetenv("APL01001");
  Inst in;
  ASSERT_NE(in.pm, nullptr);
  ASSERT_NE(getenv("APL01001"), nullptr);
  EXPECT_STREQ(getenv("APL01001"), ".");
  EXPECT_EQ(in.pm->pt->deflib, 1001);
  EXPECT_EQ(in.pm->sess->user.proc, 1001);
}

std::string runtimeFile(const std::string& leaf, uint16_t version, const char* pairword, const char* pairvalue) {
  std::string p = tempPath(leaf);
  std::ofstream f(p, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  f.write("KALORTL\0", 8);
  u32(pairword ? 3 : 2);
  u32(100);
  u32(2);
  f.write(reinterpret_cast<const char*>(&version), 2);
  f.write("\0\0", 2);
  u32(101);
  u32(0);
  if (pairword) {
    std::string pair(pairword);
    pair.resize(4, '\0');
    pair += pairvalue;
    pair.push_back('\0');
    u32(103);
    u32(uint32_t(pair.size()));
    f.write(pair.data(), std::streamsize(pair.size()));
    f.write("\0\0\0", std::streamsize((4 - pair.size() % 4) % 4));
  }
  return p;
}

TEST(Instance, RuntimeLibrary) {
  std::string out, err;
  std::string v2 = runtimeFile("v2.rtl", 2, nullptr, nullptr);
  EXPECT_EQ(runKaloii({"-run", v2}, 0, &out), 1);
  EXPECT_EQ(out, "KALO: Version 2 not verified.\n");
  EXPECT_EQ(runKaloii({"-run", tempPath("missing.rtl")}, 0, &out), 1);
  EXPECT_EQ(out, "KALO: Library not found: " + tempPath("missing.rtl") + "\n");
  // No pairs: the argument vector is unchanged, so the bad -ws after -run still fails.
  std::string plain = runtimeFile("plain.rtl", 1, nullptr, nullptr);
  EXPECT_EQ(runKaloii({"-run", plain, "-input", "')OFF'"}, 1, &out), 0);
  // A pair comes before the caller's own options.
  std::string ws = runtimeFile("ws.rtl", 1, "-ws", "7q");
  EXPECT_EQ(runKaloii({"-run", ws, "-input", "')OFF'"}, 1, &out, &err), 1);
  EXPECT_NE(err.find("-ws invocation option or environment variable: 7q"), std::string::npos) << err;
  // A truncated file is refused, not read past its end.
  std::string cut = tempPath("cut.rtl");
  std::ofstream(cut, std::ios::binary).write("KALORTL\0\x05\0\0\0\x64\0\0\0\xff\xff\0\0", 20);
  EXPECT_EQ(runKaloii({"-run", cut}, 0, &out), 1);
  EXPECT_EQ(out, "KALO: Resource not loaded: " + cut + "\n");
  for (auto& p : {v2, plain, ws, cut}) unlink(p.c_str());
}

// interphost as a program: clear workspace, )OFF, exit code 0; a missing language file falls
// back to the internal texts.
TEST(Instance, HostProgram) {
  std::string bin = plat::program_dir() + "/interphost";
  std::string log = tempPath("host.out");
  // By default the session runs through the session manager, which shows it on the terminal;
  // the end of input ends the session.
  std::string cmd = "'" + bin + "' < /dev/null > '" + log + "' 2>&1";
  int st = system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  {
    std::ifstream f(log);
    std::string first;
    std::getline(f, first);
    EXPECT_EQ(first, "CLEAR WS");
  }
  // The session manager may still be writing its last lines to the first log as it ends, so the
  // console runs get files of their own.
  log = tempPath("host2.out");
  cmd = "echo ')OFF' | '" + bin + "' -sm off > '" + log + "' 2>&1";
  st = system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  std::ifstream f(log);
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(s.str(), "CLEAR WS\n      ");
  // A copy of the program in a directory without the language file.
  std::string dir = tempPath("host");
  mkdir(dir.c_str(), 0700);
  mkdir((dir + "/bin").c_str(), 0700);
  std::string lib = plat::program_dir() + "/../lib";
  symlink(lib.c_str(), (dir + "/lib").c_str());
  cmd = "cp '" + bin + "' '" + dir + "/bin/' && cd '" + dir +
        "' && echo ')OFF' | PATH=/usr/bin:/bin ./bin/interphost -sm off -nlt Fr_FR > '" + tempPath("host3.out") +
        "' 2>&1";
  st = system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  std::ifstream g(tempPath("host3.out"));
  std::stringstream t;
  t << g.rdbuf();
  EXPECT_EQ(t.str(),
            "kaloinit: National language file Fr_FR not found\n"
            "kaloinit: Using default language file En_US.nlt\n"
            "kaloinit: Default language file En_US.nlt not found\n"
            "kaloinit: Using internal message tables\n"
            "CLEAR WS\n      ");
  system(("rm -rf '" + dir + "' '" + log + "'").c_str());
}

TEST(ProgramInterface, TwoInstancesOnTwoThreads) {
  auto work = [](int seed, std::string* result) {
    static char a0[] = "pi", a1[] = "-ws", a2[] = "64k";
    char* argv[] = {a0, a1, a2, nullptr};
    PiBlock b{};
    b.code = 0;
    b.word2 = 3;
    b.word3 = reinterpret_cast<intptr_t>(argv);
    b.word1 = seed;
    if (kalopi(&b) != 0 || b.instance == 0) {
      *result = "create failed";
      return;
    }
    PMR* pm = InstanceByHandle(uint32_t(b.instance));
    if (!pm || pm->context != seed) {
      *result = "lookup failed";
      return;
    }
    // Work in this instance's heap only.
    for (int i = 0; i < 2000; ++i) {
      pm->heap.tempmark = pm->heap.ALM;
      uint8_t* x = AllocArray(pm, 10 + (i * seed) % 50, 1, XC);
      memset(Blk(x)->data(), seed, size_t(Blk(x)->nelm));
      if (i % 3) RiDrop(pm, Owner(x));
      if (i % 100 == 0) GCOL(pm);
    }
    std::string chk = CheckHeap(pm);
    PiBlock other = b;
    other.code = 13;  // served on the instance; an unknown request is refused
    kalopi(&other);
    PiBlock end{};
    end.code = 255;
    end.instance = b.instance;
    int16_t rc = kalopi(&end);
    *result = chk.empty() && rc == 0 ? "ok" : "bad: " + chk;
  };
  std::string r1, r2;
  std::thread t1(work, 3, &r1), t2(work, 5, &r2);
  t1.join();
  t2.join();
  EXPECT_EQ(r1, "ok");
  EXPECT_EQ(r2, "ok");
}

TEST(ProgramInterface, StaleAndForgedHandles) {
  static char a0[] = "pi";
  char* argv[] = {a0, nullptr};
  PiBlock b{};
  b.word2 = 1;
  b.word3 = reinterpret_cast<intptr_t>(argv);
  ASSERT_EQ(kalopi(&b), 0);
  uint32_t h = uint32_t(b.instance);
  PiBlock end{};
  end.code = 255;
  end.instance = h;
  EXPECT_EQ(kalopi(&end), 0);
  struct C {
    int16_t request;
    uint32_t handle;
  } cases[] = {{255, h}, {5, h}, {5, 0}, {255, 0}, {5, 0xdeadbeef}, {255, h ^ 0x10000}, {5, 0xffff}};
  for (auto c : cases) {
    PiBlock x{};
    x.code = c.request;
    x.instance = c.handle;
    EXPECT_EQ(kalopi(&x), 2) << c.request << " " << c.handle;
    EXPECT_EQ(x.code, 2);
    EXPECT_EQ(x.reason, 0);
  }
  // A slot reused by a new instance does not answer to the old handle.
  b = PiBlock{};
  b.word2 = 1;
  b.word3 = reinterpret_cast<intptr_t>(argv);
  ASSERT_EQ(kalopi(&b), 0);
  EXPECT_NE(b.instance, h);
  PiBlock old{};
  old.code = 5;
  old.instance = h;
  EXPECT_EQ(kalopi(&old), 2);
  end.code = 255;  // the block came back holding the return code
  end.instance = b.instance;
  EXPECT_EQ(kalopi(&end), 0);
  // An instance that cannot be made: 4 with reason 5.
  static char w1[] = "-ws", w2[] = "10x";
  char* bad[] = {a0, w1, w2, nullptr};
  PiBlock c{};
  c.word2 = 3;
  c.word3 = reinterpret_cast<intptr_t>(bad);
  testing::internal::CaptureStderr();
  EXPECT_EQ(kalopi(&c), 4);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.reason, 5);
  EXPECT_EQ(kalopi(nullptr), 2);
}

}  // namespace

namespace {

// Starts interphost with pipes, waits for its first prompt, sends the signals and returns the
// exit status and everything it wrote.
int signalledHost(const std::vector<int>& sigs, std::string* out) {
  int in[2], outp[2];
  if (pipe(in) || pipe(outp)) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(outp[1], 1);
    dup2(outp[1], 2);
    close(in[1]);
    close(outp[0]);
    std::string bin = plat::program_dir() + "/interphost";
    execl(bin.c_str(), "interphost", "-sm", "off", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(outp[1]);
  std::string got;
  char buf[256];
  // The prompt is written after the handlers are in place.
  while (got.find("CLEAR WS\n      ") == std::string::npos) {
    ssize_t n = read(outp[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  for (int s : sigs) kill(pid, s);
  int st = 0;
  waitpid(pid, &st, 0);
  ssize_t n;
  while ((n = read(outp[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  close(in[1]);
  close(outp[0]);
  *out = got;
  return st;
}

TEST(Instance, SignalsEndTheSessionOnItsThread) {
  std::string out;
  int st = signalledHost({SIGTERM}, &out);
  ASSERT_TRUE(WIFEXITED(st)) << "ended by exit, not killed";
  EXPECT_EQ(WEXITSTATUS(st), SIGTERM);
  EXPECT_EQ(out, "CLEAR WS\n      \n");
}

}  // namespace

namespace {

#ifndef KALO_SANITIZE  // the sanitizer keeps its own fault handler
TEST(Instance, FaultBecomesSystemError) {
  Inst in;
  PMR* pm = in.pm;
  SetSignalHandlers(pm, 1);
  pm->heap.tempmark = pm->heap.ALM;
  int msg = -1;
  try {
    RunGuarded(pm, [] { raise(SIGSEGV); });
  } catch (const AplSignal& s) {
    msg = s.msg;
  }
  EXPECT_EQ(msg, MSG_SYSTEM_ERROR);
  // The recovery point is re-armed for the next run.
  msg = -1;
  try {
    RunGuarded(pm, [] { raise(SIGSEGV); });
  } catch (const AplSignal& s) {
    msg = s.msg;
  }
  EXPECT_EQ(msg, MSG_SYSTEM_ERROR);
  SetSignalHandlers(pm, 0);
  EXPECT_EQ(CheckHeap(pm), "");
}
#endif

}  // namespace
