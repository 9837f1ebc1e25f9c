/*
 * Checks how programs are found, started with the right words and ended again, and how routines
 * are loaded from libraries. A test that starts processes builds an Env first, because children
 * inherit its PATH, namespace and log path; being declared first, it is also destroyed last, after
 * each Proc has ended. Remote-controlled peers do the signing on and sharing and answer in short
 * lines of numbers, while the started programs report through the log file. Since those programs
 * run at their own pace, the tests poll the log or the process before they judge it.
 */
#include <cerrno>
#include <dlfcn.h>
#include <cstring>

#include "as_harness.h"
#include "kalo/shvarproc.h"
#include "svp_internal.h"

namespace {

std::string out(const as::Env& env, const char* who) { return env.dir() + "/" + who + ".out"; }

}  // namespace

TEST(Autostart, ProgramWordsDropTheProcessorsOwnOptions) {
  struct Case {
    std::vector<const char*> argv;
    std::string want;
  };
  const Case cases[] = {
      {{"apl", "-svptrace", "on", "-ws", "10M"}, "-id 207,1001,3 -ws 10M"},
      {{"apl", "-id", "1001", "-hostwin", "off", "-svplisten", "5", "-lx", "off"}, "-id 207,1001,3 -lx off"},
      {{"apl", "-ID", "9", "-idx", "-Hostwin"}, "-id 207,1001,3 -ID 9 -idx -Hostwin"},  // whole words, case counted
      {{"apl", "-ws", "-svptrace"}, "-id 207,1001,3 -ws"},                              // a last word without its value
      {{"apl"}, "-id 207,1001,3"},
  };
  for (const Case& c : cases) {
    // The three ids come back as one -id word pair in front of whatever is kept. In the first case
    // "-svptrace on" goes together with its value and "-ws 10M" stays.
    auto words = svp::program_words("/x/proc207", 207, 1001, 3, static_cast<int>(c.argv.size()),
                                    const_cast<char**>(c.argv.data()));
    ASSERT_GE(words.size(), 1u);
    EXPECT_EQ(words[0], "/x/proc207");
    std::string got;
    for (size_t i = 1; i < words.size(); ++i) got += (i > 1 ? " " : "") + words[i];
    EXPECT_EQ(got, c.want) << c.argv.size();
  }
  ProcId id{};
  id.proc = 4711;
  char path[255];
  EXPECT_EQ(getpname(&id, path), ENOENT);
}

// Processor 1001 offers to 207, which nobody has signed on, so proc207 is started with 1001 as its
// parent and 3 as its parent's parent. The peer's own argument words supply the rest of the
// command line.
TEST(Autostart, OfferStartsTheProgramWhichEndsWithItsParent) {
  as::Env env;
  env.install(AS_CHILD, "proc207");
  as::Proc a(AS_PEER, {"-svptrace", "on", "-ws", "10M", "-hostwin", "off"}, out(env, "a"));
  ASSERT_EQ(a.cmd("signon 3 0 0"), "0 0");
  ASSERT_EQ(a.cmd("signon 1001 3 0 user"), "0 0");
  char path[255];
  ProcId id{};
  id.proc = 207;
  ASSERT_EQ(getpname(&id, path), 0);
  EXPECT_EQ(std::string(path), env.dir() + "/proc207");

  // The reply is return code, reason and coupling; coupling is still 1 because the partner has not
  // matched the offer yet.
  EXPECT_EQ(a.cmd("share 1001 X 207"), "0 0 1");
  EXPECT_EQ(a.cmd("share 1001 Y 207"), "0 0 1");
  ASSERT_TRUE(env.log_has("accepted X")) << env.log();
  ASSERT_TRUE(env.log_has("accepted Y")) << env.log();
  pid_t child = env.started("proc207");
  // The newline in the searched text pins the end of the command line, so extra words after 10M
  // would fail the test too.
  EXPECT_NE(env.log().find("start proc207 " + std::to_string(child) + " -id 207,1001,3 -ws 10M\n"), std::string::npos)
      << env.log();
  EXPECT_EQ(as::count(env.log(), "start proc207"), 1);  // the second offer found one waiting
  EXPECT_EQ(a.cmd("event 1001 10000"), "0 2 X");        // Offer Accepted

  // The parent's sign-off sends Shutdown; the program signs off and ends by itself.
  EXPECT_EQ(a.cmd("signoff 1001"), "0 0");
  EXPECT_TRUE(env.log_has("shutdown")) << env.log();
  EXPECT_TRUE(env.log_has("exit proc207")) << env.log();
  // The program is not this process's child and cannot be waited for here; gone() also accepts a
  // zombie, so the result does not depend on its being reaped.
  EXPECT_TRUE(as::wait_until([&] { return as::gone(child); }));
  EXPECT_EQ(a.cmd("signoff 3"), "0 0");
}

TEST(Autostart, FailedStartLeavesTheOfferWaiting) {
  as::Env env;
  env.install_garbage("proc209");  // found, but no program: the start itself fails
  as::Proc a(AS_PEER, {}, out(env, "a"));
  ASSERT_EQ(a.cmd("signon 3 0 0"), "0 0");
  ASSERT_EQ(a.cmd("signon 1001 3 0 user"), "0 0");
  EXPECT_EQ(a.cmd("share 1001 P 208"), "0 0 1");  // proc208 is nowhere
  EXPECT_EQ(a.cmd("share 1001 Q 209"), "0 0 1");
  // Running a text file without an interpreter line fails with ENOEXEC, which is 8 on Linux. The
  // peer answers commands on fd 3, so its standard output holds just such messages.
  EXPECT_TRUE(as::wait_until([&] { return a.output().find("Error 8 from CreateProcess") != std::string::npos; }))
      << a.output();
  // Both offers wait for their processors' sign-on.
  ASSERT_EQ(a.cmd("signon 208 1001 3"), "0 0");
  EXPECT_EQ(a.cmd("event 208 5000"), "0 1 P");
  ASSERT_EQ(a.cmd("signon 209 1001 3"), "0 0");
  EXPECT_EQ(a.cmd("event 209 5000"), "0 1 Q");
}

// Processor 1002 lives in another process than its parent 5, while 1003 shares a process with its
// parent 6. Signing off the parent ends the process in the first case only.
TEST(Autostart, ShutdownToAUserProcessorEndsItsProcess) {
  as::Env env;
  as::Proc a(AS_PEER, {}, out(env, "a"));
  as::Proc u(AS_PEER, {}, out(env, "u"));
  ASSERT_EQ(a.cmd("signon 5 0 0"), "0 0");
  ASSERT_EQ(u.cmd("signon 1002 5 0 user"), "0 0");
  // A user processor in the poster's own process: the process goes on.
  ASSERT_EQ(a.cmd("signon 6 0 0"), "0 0");
  ASSERT_EQ(a.cmd("signon 1003 6 0 user"), "0 0");
  EXPECT_EQ(a.cmd("signoff 6"), "0 0");
  EXPECT_EQ(a.cmd("alive"), "yes");

  EXPECT_EQ(a.cmd("signoff 5"), "0 0");
  // A successful wait_end also clears the stored pid, which keeps the destructor from sending
  // "exit" to a process that has already ended.
  int st = u.wait_end();
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  // It ended through its exit routine: its detach signed the processor off.
  EXPECT_NE(u.output().find("Automatically signing off Processor:       1002"), std::string::npos) << u.output();
}

TEST(Autostart, EndingReachesOnlyTheRecordedProcess) {
  as::Env env;
  as::Proc p(AS_PEER, {}, out(env, "p"));
  ASSERT_EQ(p.cmd("trace off"), "0");  // attached: it has the exit service
  uint32_t stamp = svp::process_stamp(p.pid());
  ASSERT_NE(stamp, 0u);
  // A wrong stamp stands for a process id that has passed to another process: the call returns 0
  // and the peer must still answer.
  EXPECT_EQ(svp::end_process(p.pid(), stamp + 1), 0);  // another process's stamp
  EXPECT_EQ(p.cmd("alive"), "yes");
  EXPECT_EQ(svp::end_process(p.pid(), stamp), 1);
  int st = p.wait_end();
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;

  // A process without the library is asked the ordinary way.
  pid_t s = as::spawn_to({"/bin/sleep", "60"}, "");
  ASSERT_GT(s, 0);
  EXPECT_TRUE(as::wait_until([&] { return svp::process_stamp(s) != 0; }));
  EXPECT_EQ(SafeTerminateProcess(s), 1);
  // Reaping has to come before the checks below, because a zombie still occupies its process id.
  ASSERT_EQ(waitpid(s, &st, 0), s);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
  // Gone: nothing to ask.
  EXPECT_EQ(SafeTerminateProcess(s), 0);
  EXPECT_EQ(svp::process_stamp(s), 0u);
}

TEST(Autostart, CompanionsStartAndEndWhenTheLastProcessorLeaves) {
  as::Env env;
  for (const char* n : {"svmonitor", "svpeersrv", "svtcpsrv"}) env.install(AS_CHILD, n);
  as::Proc a(AS_PEER, {}, out(env, "a"));
  ASSERT_EQ(a.cmd("trace on"), "0");
  ASSERT_TRUE(env.log_has("start svmonitor"));
  pid_t mon = env.started("svmonitor");
  // The reply lists the process ids of monitor, port server and TCP server, then the flags. 33 is
  // 0x01 plus 0x20 for the started monitor; starting TCP adds 0x40, which gives 97 further down.
  EXPECT_EQ(a.cmd("anchor"), std::to_string(mon) + " 0 0 33");  // flags 0x01 0x20
  EXPECT_EQ(a.cmd("trace both"), "0");                          // once only
  ASSERT_EQ(a.cmd("starttcp 5000 1"), "0");
  ASSERT_TRUE(env.log_has("start svpeersrv") && env.log_has("start svtcpsrv"));
  pid_t peer = env.started("svpeersrv"), tcp = env.started("svtcpsrv");
  // Both get the anchor's port: the port server alone, the server after the svplisten word.
  std::string port = a.cmd("port");
  EXPECT_NE(env.log().find("start svpeersrv " + std::to_string(peer) + " " + port + "\n"), std::string::npos)
      << env.log();
  EXPECT_NE(env.log().find("start svtcpsrv " + std::to_string(tcp) + " 5000 " + port + "\n"), std::string::npos)
      << env.log();
  EXPECT_EQ(a.cmd("anchor"), std::to_string(mon) + " " + std::to_string(peer) + " " + std::to_string(tcp) + " 97");
  // Three start lines in all show that the second trace command did not start another monitor.
  EXPECT_EQ(as::count(env.log(), "start "), 3);

  // The last processor's sign-off ends all three through their exit routines.
  for (const char* n : {"ready svmonitor", "ready svpeersrv", "ready svtcpsrv"}) ASSERT_TRUE(env.log_has(n)) << n;
  ASSERT_EQ(a.cmd("signon 7 0 0"), "0 0");
  ASSERT_EQ(a.cmd("signoff 7"), "0 0");
  for (const char* n : {"exit svmonitor", "exit svpeersrv", "exit svtcpsrv"}) EXPECT_TRUE(env.log_has(n)) << n;
  // The process ids are cleared but the flags stay set.
  EXPECT_EQ(a.cmd("anchor"), "0 0 0 97");
  for (pid_t p : {mon, peer, tcp}) EXPECT_TRUE(as::wait_until([&] { return as::gone(p); })) << p;
}

TEST(Autostart, FailedCompanionStartIsNotRetried) {
  as::Env env;
  env.install_garbage("svpeersrv");
  env.install(AS_CHILD, "svtcpsrv");
  as::Proc a(AS_PEER, {}, out(env, "a"));
  EXPECT_EQ(a.cmd("starttcp 5000 1"), "8");
  // The -1 records the failed port server, and no flag is set yet. The next call skips that
  // server, returns 0 and starts svtcpsrv, leaving 0x01 plus 0x40, which is 65.
  EXPECT_EQ(a.cmd("anchor"), "0 -1 0 0");
  EXPECT_EQ(a.cmd("starttcp 5000 1"), "0");  // the port server is not tried again
  ASSERT_TRUE(env.log_has("start svtcpsrv"));
  pid_t tcp = env.started("svtcpsrv");
  EXPECT_EQ(a.cmd("anchor"), "0 -1 " + std::to_string(tcp) + " 65");
  EXPECT_EQ(as::count(a.output(), "StartTCP: CreateProcess for svpeersrv failed. rc=8"), 1) << a.output();
  ASSERT_TRUE(env.log_has("ready svtcpsrv"));
  EXPECT_EQ(a.cmd("stoptcp"), "0");
  EXPECT_TRUE(env.log_has("exit svtcpsrv"));
  // Stopping also resets the -1 of the port server to 0.
  EXPECT_EQ(a.cmd("anchor"), "0 0 0 65");
}

// The program runs under the name svmonitor and switches tracing on itself. The monitor id must
// stay 0, and the single start line is its own.
TEST(Autostart, MonitorDoesNotStartItself) {
  as::Env env;
  env.install(AS_CHILD, "svmonitor");
  pid_t m = as::spawn_to({env.dir() + "/svmonitor", "self"}, "");
  ASSERT_GT(m, 0);
  int st = 0;
  ASSERT_EQ(waitpid(m, &st, 0), m);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_NE(env.log().find("monpid 0\n"), std::string::npos) << env.log();
  EXPECT_EQ(as::count(env.log(), "start svmonitor"), 1);
}

TEST(Autostart, RoutinesFromLibraries) {
  as::Env env;
  env.install(AS_LIB, "aslib.so");
  env.install_garbage("bad.so");
  struct Case {
    std::string lib;
    const char* rtn;
    int rc;
  };
  const Case cases[] = {
      {AS_LIB, "as_twice", 0},       {"aslib", "as_twice", 0},  // ".so" added, found on PATH
      {"aslib.so", "as_twice", 0},   {"aslib", "nothing", ENOSYS},
      {"nolib", "as_twice", ENOENT}, {"bad", "as_twice", ELIBBAD},
  };
  for (const Case& c : cases) {
    // Both pointers start out non-null, so finding them null after a failure proves that
    // loaddllrtn cleared them.
    void* addr = reinterpret_cast<void*>(1);
    void* h = reinterpret_cast<void*>(1);
    EXPECT_EQ(loaddllrtn(c.rtn, c.lib.c_str(), &addr, &h), c.rc) << c.lib << " " << c.rtn;
    if (c.rc) {
      EXPECT_EQ(addr, nullptr);
      // A failed load leaves no handle to close, so the loop goes on before the call and the
      // dlclose.
      EXPECT_EQ(h, nullptr);
      continue;
    }
    ASSERT_NE(addr, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)(int)>(addr)(21), 42);
    dlclose(h);
  }
}
