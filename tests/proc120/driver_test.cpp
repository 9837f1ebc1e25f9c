// proc120 against a scripted processor 1 (fakep1): the start-up order, output records as the
// session shows them, the order of queued input at a prompt, the event vectors, and requests
// (one at a time, cancellable), and a later variable that is not the session's. Every case runs
// with both of proc120's frames.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "child.h"
#include "plat_paths.h"

namespace {

class Driver : public ::testing::TestWithParam<const char*> {
 protected:
  testproc::Scratch scratch{"t", "p120d", "PROCS=32\nVARS=128\n"};
  std::string dir;
  std::unique_ptr<testproc::Proc> p1;

  void SetUp() override {
    scratch.use_here();
    dir = scratch.dir();
    std::ofstream(dir + "/ctl").close();
    testproc::ProcOptions o;
    o.stderr_too = true;
    o.env = {"KALO_PROC120_TESTDIR=" + dir, std::string("APLSMFRAME=") + GetParam()};
    p1 =
        std::make_unique<testproc::Proc>(std::vector<std::string>{plat::program_dir() + "/fakep1"}, dir + "/p1.out", o);
    ASSERT_EQ(p1->cmd("start"), "KALO PROC120_SIGNAL 1,2,500 1,5,1");
  }

  std::string log() const { return testproc::read_file(dir + "/log"); }
  std::string state() const { return testproc::read_file(dir + "/state"); }
  std::string out() const { return testproc::read_file(dir + "/p1.out"); }
  void ctl(const std::string& line) { std::ofstream(dir + "/ctl", std::ios::app) << line << "\n"; }
  bool stateHas(const std::string& t) {
    return testproc::wait_until([&] { return state().find(t) != std::string::npos; }, 10000);
  }
  bool logHas(const std::string& t) {
    return testproc::wait_until([&] { return log().find(t) != std::string::npos; }, 10000);
  }
  bool logIs(const std::string& t) {
    return testproc::wait_until([&] { return log() == t; }, 10000);
  }
  void prompt() { ASSERT_EQ(p1->cmd("record -1 1 1       "), "ok"); }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Frames, Driver, ::testing::Values("server", "sv"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

TEST_P(Driver, RecordsShowInTheLogAndBadOnesAreReported) {
  ASSERT_EQ(p1->cmd("record -1 0 0 first line"), "ok");
  ASSERT_EQ(p1->cmd("record -1 8 1 DOMAIN"), "ok");
  ASSERT_EQ(p1->cmd("record -1 8 0  ERROR"), "ok");
  ASSERT_EQ(p1->cmd("record 1 0 0 held 1\\nheld 2"), "ok");
  ASSERT_EQ(p1->cmd("record -4 0 0 1 MYWS"), "ok");
  ASSERT_EQ(p1->cmd("record -2 0 0 status"), "ok");
  ASSERT_EQ(p1->cmd("record -1 2 1 "), "ok");
  ASSERT_TRUE(stateHas("Input"));
  EXPECT_TRUE(logIs("first line\nDOMAIN ERROR\nheld 1\nheld 2\n⎕:\n\n")) << log();
  // Refused records: the code is reported and the log stays as it was.
  ASSERT_EQ(p1->cmd("record 0 1 0 kind zero"), "ok");
  ASSERT_EQ(p1->cmd("record -5 1 0 kind below"), "ok");
  ASSERT_EQ(p1->cmd("hex 2020000020000000030000000401000003000000616263000000000000000000"), "ok");
  EXPECT_TRUE(testproc::wait_until([&] { return testproc::count(out(), "ProcessOutput return code: 10") == 2; }))
      << out();
  // The third refusal is reported after the other two: it is waited for as well.
  EXPECT_TRUE(testproc::wait_until([&] { return out().find("ProcessOutput return code: 1 ") != std::string::npos; }))
      << out();
  ctl("dump");
  ASSERT_TRUE(stateHas("Input"));
  EXPECT_TRUE(logIs("first line\nDOMAIN ERROR\nheld 1\nheld 2\n⎕:\n\n")) << log();
  EXPECT_EQ(p1->cmd("retract"), "ok");
}

// Only the session variable is served: another variable offered later is left alone, and the
// session goes on (output in, lines out) as before.
TEST_P(Driver, AnotherOfferedVariableLeavesTheSessionServed) {
  ASSERT_EQ(p1->cmd("offer EXTRA"), "ok");
  ASSERT_EQ(p1->cmd("record -1 0 0 after the offer"), "ok");
  prompt();
  ASSERT_TRUE(stateHas("Input"));
  EXPECT_TRUE(logHas("after the offer\n"));
  ctl("type 2+2");
  ctl("enter");
  EXPECT_EQ(p1->cmd("line"), "text       2+2");
}

TEST_P(Driver, QueuedInputGoesOnePerPromptInItsOrder) {
  prompt();
  ASSERT_TRUE(stateHas("Input"));
  ctl("type 1+2");
  ctl("enter");
  EXPECT_EQ(p1->cmd("line"), "text       1+2");
  // While the interpreter runs: a stacked command waits, a stacked-input record arrives.
  ctl("cmd )WSID");
  ASSERT_TRUE(stateHas("Commands stacked"));
  ASSERT_EQ(p1->cmd("record -3 0 0 STACKED"), "ok");
  ASSERT_EQ(p1->cmd("record -1 1 0 3"), "ok");
  prompt();
  EXPECT_EQ(p1->cmd("line"), "text STACKED");
  prompt();
  EXPECT_EQ(p1->cmd("line"), "text       )WSID");
  prompt();
  ASSERT_TRUE(stateHas("Input"));
  EXPECT_TRUE(logHas("\n3\n"));
  // A line the code page cannot hold is refused here and never sent.
  ctl("type '中'");
  ctl("enter");
  ASSERT_TRUE(stateHas("atomic vector"));
  ctl("erase");
  ctl("type 'ok'");
  ctl("enter");
  EXPECT_EQ(p1->cmd("line"), "text       'ok'");
}

TEST_P(Driver, EventVectorsOnTheSignalVariable) {
  prompt();
  ctl("type L");
  ctl("enter");
  ASSERT_EQ(p1->cmd("line"), "text       L");
  const std::pair<const char*, const char*> cases[] = {{"signal 0", "ints 0 0"},
                                                       {"attention", "ints 0 1"},
                                                       {"interrupt", "ints 0 2"},
                                                       {"signal 3", "ints 0 3"},
                                                       {"end", "ints 0 4"}};
  for (auto& c : cases) {
    ctl(c.first);
    EXPECT_EQ(p1->cmd("signal"), c.second) << c.first;
  }
  // At an input prompt attention sends nothing.
  prompt();
  ASSERT_TRUE(stateHas("Input"));
  ctl("attention");
  ctl("signal 3");
  EXPECT_EQ(p1->cmd("signal"), "ints 0 3");
  // A fault ends the session: (0 5) on the session variable, and proc120 exits non-zero.
  ctl("fault");
  EXPECT_EQ(p1->cmd("line"), "ints 0 5");
  EXPECT_TRUE(testproc::wait_until([&] { return out().find("severe error") != std::string::npos; })) << out();
}

TEST_P(Driver, RequestsAreRefusedWhileOneWaitsAndCanBeCancelled) {
  prompt();
  ctl("request 3 0 FIRST");
  EXPECT_EQ(p1->cmd("signal"), "request 3 0 FIRST");
  ctl("request 3 1 SECOND");
  ASSERT_TRUE(stateHas("Error, still waiting for previous request to complete"));
  ctl("cancel");
  ASSERT_TRUE(stateHas("no answer: Request cancelled"));
  // The late answer is dropped; the next request gets its own.
  EXPECT_EQ(p1->cmd("answer 0 0 late"), "ok");
  ctl("request 3 0 THIRD");
  EXPECT_EQ(p1->cmd("signal"), "request 3 0 THIRD");
  EXPECT_EQ(p1->cmd("answer 1 3 "), "ok");
  ASSERT_TRUE(stateHas("no answer: WS Full"));
  ctl("request 3 0 FOURTH");
  EXPECT_EQ(p1->cmd("signal"), "request 3 0 FOURTH");
  EXPECT_EQ(p1->cmd("answer 0 0 fine"), "ok");
  ASSERT_TRUE(stateHas("\nanswer "));
}
