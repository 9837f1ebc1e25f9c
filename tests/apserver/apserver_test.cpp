#include "as_harness.h"

namespace {

std::string out(const as::Env& env, const char* who) { return env.dir() + "/" + who + ".out"; }

bool exited_with(int st, int code) { return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == code; }

}  // namespace

// The client's access control 15 asks to hear of every specification and reference.
TEST(Apserver, EchoProcessorStartsAnswersAndEndsWithItsClient) {
  as::Env env;
  env.link(PROC900, "proc900");
  as::Proc a(AS_PEER, {}, out(env, "a"));
  ASSERT_EQ(a.cmd("signon 1001 0 0 user"), "0 0");
  ASSERT_EQ(a.cmd("share 1001 V 900 15"), "0 0 1");
  ASSERT_EQ(a.cmd("until 1001 2 V 10000"), "ok");  // Offer Accepted
  std::string pid = a.cmd("pidof 900");
  ASSERT_NE(pid, "0");
  EXPECT_EQ(a.cmd("spec 1001 V ping"), "0 0");
  ASSERT_EQ(a.cmd("until 1001 32 V 10000"), "ok");  // Partner Spec
  EXPECT_EQ(a.cmd("ref 1001 V"), "0 0 ping");

  EXPECT_EQ(a.cmd("signoff 1001"), "0 0");
  EXPECT_TRUE(as::wait_until([&] { return as::gone(std::stoi(pid)); }, 5000));
  // It signed off by itself: nothing was left for its process end to sign off.
  EXPECT_EQ(a.cmd("pidof 900"), "0");
  EXPECT_EQ(a.output().find("signing off"), std::string::npos) << a.output();
  EXPECT_EQ(a.output().find("Return code"), std::string::npos) << a.output();
}

TEST(Apserver, RequestsMadeBeforeTheProcessorIsReady) {
  as::Env env;
  as::Proc a(AS_PEER, {}, out(env, "a"));
  ASSERT_EQ(a.cmd("signon 1001 0 0 user"), "0 0");
  // A request specified before the processor runs; another whose value the client holds locked.
  ASSERT_EQ(a.cmd("share 1001 EARLY 901 15"), "0 0 1");
  ASSERT_EQ(a.cmd("spec 1001 EARLY early"), "0 0");
  ASSERT_EQ(a.cmd("share 1001 HELD 901 15"), "0 0 1");
  ASSERT_EQ(a.cmd("spec 1001 HELD held"), "0 0");
  ASSERT_EQ(a.cmd("op 1001 HELD 10"), "0 0 1 10");  // Lock
  pid_t p = as::spawn_to({AP_TEST, "-id", "901,1001,0"}, out(env, "p"));
  ASSERT_GT(p, 0);

  ASSERT_EQ(a.cmd("until 1001 32 EARLY 10000"), "ok");
  EXPECT_EQ(a.cmd("ref 1001 EARLY"), "0 0 early");
  // The processor's Pre-Ref was refused for the lock; the Release lets it read the value.
  ASSERT_TRUE(as::wait_until([&] { return a.cmd("marked HELD") == "yes"; }));
  EXPECT_EQ(a.cmd("op 1001 HELD 11"), "0 0 2 10");  // Release
  ASSERT_EQ(a.cmd("until 1001 32 HELD 10000"), "ok");
  EXPECT_EQ(a.cmd("ref 1001 HELD"), "0 0 held");

  EXPECT_EQ(a.cmd("signoff 1001"), "0 0");
  EXPECT_TRUE(exited_with(as::wait_child(p), 0));
  std::string o = as::slurp(out(env, "p"));
  EXPECT_EQ(as::count(o, "end EARLY\n") + as::count(o, "end HELD\n"), 2) << o;
  EXPECT_EQ(o.find("Return code"), std::string::npos) << o;
}

TEST(Apserver, ExitsDecideTheAnswers) {
  as::Env env;
  as::Proc a(AS_PEER, {}, out(env, "a"));
  ASSERT_EQ(a.cmd("signon 1001 0 0 user"), "0 0");
  pid_t p = as::spawn_to({AP_TEST, "-id", "901,1001,0"}, out(env, "p"));
  ASSERT_GT(p, 0);
  struct Answer {
    const char* var;
    const char* request;
    const char* answer;
  };
  const Answer answers[] = {
      {"PASS", "same", "same"}, {"LONG", "ab", "abab"}, {"SHORT", "abcdef", "a"},  // not "abcdef"
  };
  for (const Answer& c : answers) {
    SCOPED_TRACE(c.var);
    ASSERT_EQ(a.cmd(std::string("share 1001 ") + c.var + " 901 15"), "0 0 1");
    ASSERT_EQ(a.cmd(std::string("until 1001 2 ") + c.var + " 10000"), "ok");
    EXPECT_EQ(a.cmd(std::string("spec 1001 ") + c.var + " " + c.request), "0 0");
    ASSERT_EQ(a.cmd(std::string("until 1001 32 ") + c.var + " 10000"), "ok");
    EXPECT_EQ(a.cmd(std::string("ref 1001 ") + c.var), std::string("0 0 ") + c.answer);
  }
  // Without an answer the reference is completed: the client hears Partner Ref.
  ASSERT_EQ(a.cmd("share 1001 FREE 901 15"), "0 0 1");
  ASSERT_EQ(a.cmd("until 1001 2 FREE 10000"), "ok");
  EXPECT_EQ(a.cmd("spec 1001 FREE x"), "0 0");
  EXPECT_EQ(a.cmd("until 1001 64 FREE 10000"), "ok");
  EXPECT_EQ(a.cmd("op 1001 FREE 13"), "0 0 2 3");  // read by both
  // Failing exits end the variable: the client is left alone with it.
  ASSERT_EQ(a.cmd("share 1001 FAIL 901 15"), "0 0 1");
  ASSERT_EQ(a.cmd("until 1001 2 FAIL 10000"), "ok");
  EXPECT_EQ(a.cmd("spec 1001 FAIL x"), "0 0");
  EXPECT_EQ(a.cmd("until 1001 8 FAIL 10000"), "ok");
  ASSERT_EQ(a.cmd("share 1001 WAITFAIL 901 15"), "0 0 1");
  EXPECT_EQ(a.cmd("until 1001 8 WAITFAIL 10000"), "ok");
  // Declined offers stay offers.
  ASSERT_EQ(a.cmd("share 1001 DECLINE 901 15"), "0 0 1");
  ASSERT_EQ(a.cmd("share 1001 REFUSE 901 15"), "0 0 1");
  std::string o;
  ASSERT_TRUE(as::wait_until([&] {
    o = as::slurp(out(env, "p"));
    return o.find("end DECLINE") != std::string::npos && o.find("end REFUSE") != std::string::npos;
  })) << o;
  EXPECT_EQ(a.cmd("op 1001 DECLINE 13"), "0 0 1 3");
  EXPECT_EQ(a.cmd("op 1001 REFUSE 13"), "0 0 1 3");
  // The end exit's result is reported.
  ASSERT_EQ(a.cmd("share 1001 ENDRC 901 15"), "0 0 1");
  ASSERT_EQ(a.cmd("until 1001 2 ENDRC 10000"), "ok");
  EXPECT_EQ(a.cmd("op 1001 ENDRC 12"), "0 0 2 0");

  EXPECT_EQ(a.cmd("signoff 1001"), "0 0");
  EXPECT_TRUE(exited_with(as::wait_child(p), 0));
  o = as::slurp(out(env, "p"));
  for (const char* line : {"Return code from AP901 init exit = 7\n", "Return code from AP901 wait exit = 4\n",
                           "Return code from AP901 process exit = 3\n", "Return code from AP901 exit routine = 9\n"})
    EXPECT_EQ(as::count(o, line), 1) << line << o;
  EXPECT_EQ(as::count(o, "Return code"), 4) << o;  // DECLINE says nothing
  for (const char* v : {"PASS", "LONG", "SHORT", "FREE", "FAIL", "WAITFAIL", "DECLINE", "REFUSE", "ENDRC"})
    EXPECT_EQ(as::count(o, std::string("end ") + v + "\n"), 1) << v;
}

TEST(Apserver, ShutdownWhileAVariableIsHeldSignsOffAfterAWhile) {
  as::Env env;
  as::Proc a(AS_PEER, {}, out(env, "a"));
  ASSERT_EQ(a.cmd("signon 1001 0 0 user"), "0 0");
  pid_t p = as::spawn_to({AP_TEST, "-id", "901,1001,0"}, out(env, "p"));
  ASSERT_GT(p, 0);
  ASSERT_EQ(a.cmd("share 1001 V 901 15"), "0 0 1");
  ASSERT_EQ(a.cmd("until 1001 2 V 10000"), "ok");
  EXPECT_EQ(a.cmd("shutdown 901"), "0");  // as the monitor does, the client staying
  // The conditional sign-off is refused while V is coupled; after its retries the processor
  // signs off regardless, which retracts V.
  EXPECT_EQ(a.cmd("until 1001 8 V 20000"), "ok");
  EXPECT_TRUE(exited_with(as::wait_child(p), 0));
  EXPECT_EQ(a.cmd("pidof 901"), "0");
  // The variable's thread learnt of it and ended before the process did.
  std::string o = as::slurp(out(env, "p"));
  EXPECT_NE(o.find("Return code from AP901 share event wait = 3\n"), std::string::npos) << o;
  EXPECT_NE(o.find("end V\n"), std::string::npos) << o;
}

TEST(Apserver, NumberFromTheProgramNameAndEndOnASignal) {
  as::Env env;
  env.install(AP_TEST, "proc902");
  as::Proc a(AS_PEER, {}, out(env, "a"));
  pid_t p = as::spawn_to({env.dir() + "/proc902"}, out(env, "p"));
  ASSERT_GT(p, 0);
  ASSERT_TRUE(as::wait_until([&] { return a.cmd("pidof 902") == std::to_string(p); }));
  kill(p, SIGTERM);
  EXPECT_TRUE(exited_with(as::wait_child(p), 255));
  EXPECT_NE(as::slurp(out(env, "p")).find("AP902 Terminating: Exception 15 signalled"), std::string::npos);
  EXPECT_EQ(a.cmd("pidof 902"), "0");
}
