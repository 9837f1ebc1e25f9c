// Shared variables between two interpreter programs (users 1001 and 1002), each a piped session
// started by the test in a kernel-object namespace of the test's own: offers, values both ways,
// interlock by access control, retraction, queries, ⎕SVE and attention during a blocked reference.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "child.h"
#include "peer.h"

namespace {

// An interphost session reading lines from a pipe, its output in a file.
class Session {
 public:
  Session(const testproc::Scratch& env, int id, const std::vector<std::string>& more = {})
      : out_(env.dir() + "/" + std::to_string(id) + ".out") {
    int p[2];
    if (pipe2(p, O_CLOEXEC)) abort();
    testproc::SpawnOptions o;
    o.outfile = out_;
    o.stderr_too = true;
    o.in = p[0];
    std::vector<std::string> args = {INTERPHOST, "-sm", "piped", "-id", std::to_string(id)};
    args.insert(args.end(), more.begin(), more.end());
    pid_ = testproc::spawn(args, o);
    close(p[0]);
    in_ = p[1];
    EXPECT_GT(pid_, 0);
    EXPECT_TRUE(testproc::wait_until([&] {
      std::string text = output();
      return text.size() >= 6 && text.compare(text.size() - 6, 6, "      ") == 0;
    })) << output();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (in_ >= 0) {
      send(")OFF");
      close(in_);
    }
    // Generous: a sanitized program on a loaded machine takes its time to sign off and exit.
    int st = testproc::wait_child(pid_, 60000);
    if (st == -1) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      ADD_FAILURE() << out_ << " did not end:\n" << output();
    }
  }

  std::string output() const { return testproc::read_file(out_); }
  pid_t pid() const { return pid_; }

  void send(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(write(in_, l.data(), l.size()), ssize_t(l.size()));
  }
  // Starts a line; mark() is where its output begins.
  size_t start(const std::string& line) {
    size_t at = output().size();
    send(line);
    return at + line.size() + 1;
  }
  // The output of the line started at `from`, once the next prompt has come (empty after 20 s).
  std::string finish(size_t from, int ms = 20000) {
    std::string got;
    bool done = testproc::wait_until(
        [&] {
          std::string o = output();
          if (o.size() < from + 6 || o.compare(o.size() - 6, 6, "      ") != 0) return false;
          got = o.substr(from, o.size() - 6 - from);
          return true;
        },
        ms);
    return done ? got : "<no prompt>\n" + output();
  }
  std::string run(const std::string& line) { return finish(start(line)); }

 private:
  std::string out_;
  pid_t pid_ = -1;
  int in_ = -1;
};

struct Pair : ::testing::Test {
  testproc::Scratch env{"t", "svfns", "PROCS=32\nVARS=128\n"};
  std::unique_ptr<Session> a, b;
  void SetUp() override {
    env.use_here();
    a = std::make_unique<Session>(env, 1001);
    b = std::make_unique<Session>(env, 1002);
  }
  void TearDown() override {
    a.reset();
    b.reset();
  }
  // X shared between the two, a offering with an initial value.
  void share(const std::string& name, const std::string& initial) {
    ASSERT_EQ(a->run(name + "←" + initial), "");
    ASSERT_EQ(a->run("1002 ⎕SVO '" + name + "'"), "1\n");
    ASSERT_EQ(b->run("1001 ⎕SVO '" + name + "'"), "2\n");
  }
};

TEST_F(Pair, NestedArraysTravelBothWays) {
  share("X", "'first'");
  EXPECT_EQ(b->run("X"), "first\n");
  EXPECT_EQ(a->run("⎕SVO 'X'"), "2\n");
  const char* values[] = {"(1 2 3)('ab'(2 3⍴⍳6))2.5",
                          "⍳0",
                          "''",
                          "0⍴⊂'abc'",
                          "2 3⍴'abcdef'",
                          "⍳10",
                          "1 0 1 1 0 0 1",
                          "42",
                          "'a'",
                          "⊂⊂1 2",
                          "1E300 ¯2.5",
                          "(⊂2 2⍴⊂'x'),⊂⍳0",
                          "3J4 1"};
  for (const char* v : values) {
    for (int dir = 0; dir < 2; ++dir) {
      Session& from = dir ? *b : *a;
      Session& to = dir ? *a : *b;
      EXPECT_EQ(from.run(std::string("X←") + v), "") << v;
      EXPECT_EQ(to.run(std::string("Y←X ⋄ (Y≡") + v + ")∧(⍴Y)≡⍴" + v), "1\n") << v << dir;
    }
  }
  // Access states: the side that set the value last sees 1 0 1 0 until its partner has read it.
  EXPECT_EQ(a->run("X←7"), "");
  EXPECT_EQ(a->run("⎕SVS 'X'"), "1 0 1 0\n");
  EXPECT_EQ(b->run("⎕SVS 'X'"), "0 1 0 1\n");
  EXPECT_EQ(b->run("X"), "7\n");
  EXPECT_EQ(a->run("⎕SVS 'X'"), "0 0 1 1\n");
  // Indexed specification sends the whole new value.
  EXPECT_EQ(b->run("X←1 2 ⋄ X[2]←⊂'two' ⋄ X[1]←5"), "");
  EXPECT_EQ(a->run("X≡5 'two'"), "1\n");
}

TEST_F(Pair, ControlMakesTheSecondSpecificationWaitForTheReference) {
  share("X", "0");
  EXPECT_EQ(a->run("1 ⎕SVC 'X'"), "1 1 1 1\n");
  EXPECT_EQ(b->run("⎕SVC 'X'"), "1 1 1 1\n");
  EXPECT_EQ(a->run("X←1"), "");
  size_t at = a->start("X←2 ⋄ 'set'");
  ASSERT_TRUE(testproc::wait_until([&] { return a->output().size() >= at; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(a->output().find("set\n", at), std::string::npos) << "the second specification did not wait";
  EXPECT_EQ(b->run("X"), "1\n");
  EXPECT_EQ(a->finish(at), "set\n");
  EXPECT_EQ(b->run("X"), "2\n");
  // Setting control leaves the bits asked for on this side; the result shows both sides' together.
  EXPECT_EQ(b->run("0 1 1 0 ⎕SVC 'X'"), "1 1 1 1\n");
  EXPECT_EQ(a->run("0 ⎕SVC 'X'"), "1 0 0 1\n");
}

TEST_F(Pair, RetractionKeepsTheLastValue) {
  share("X", "⍳3");
  EXPECT_EQ(a->run("X←'last' 5"), "");
  EXPECT_EQ(b->run("⎕SVR 'X'"), "2\n");
  EXPECT_EQ(b->run("(X≡'last' 5)(⎕SVO 'X')"), "1 0\n");
  EXPECT_EQ(a->run("⎕SVO 'X'"), "1\n");
  EXPECT_EQ(a->run("X←'mine'"), "");
  EXPECT_EQ(a->run("⎕SVR 'X'"), "1\n");
  EXPECT_EQ(a->run("X"), "mine\n");
  EXPECT_EQ(a->run("⎕SVR 'X'"), "0\n");
}

TEST_F(Pair, QueryListsTheOfferingUserAndItsNames) {
  EXPECT_EQ(b->run("⍴⎕SVQ ⍳0"), "0\n");
  EXPECT_EQ(a->run("LONGNAME←Q←1 ⋄ 1002 ⎕SVO 2 8⍴'Q       LONGNAME'"), "1 1\n");
  EXPECT_EQ(b->run("⎕SVQ ⍳0"), "1001\n");
  EXPECT_EQ(b->run("M←⎕SVQ 1001 ⋄ ⍴M ⋄ M"), "2 8\nQ       \nLONGNAME\n");
  EXPECT_EQ(b->run("⍴⎕SVQ 1003"), "0 0\n");
  // A surrogate: the variable called LONGNAME there is L here.
  EXPECT_EQ(b->run("1001 ⎕SVO 'L LONGNAME' ⋄ L"), "2\n1\n");
  EXPECT_EQ(b->run("⎕SVQ 1001"), "Q\n");
}

TEST_F(Pair, AttentionEndsABlockedReference) {
  share("Z", "0");
  EXPECT_EQ(a->run("1 ⎕SVC 'Z'"), "1 1 1 1\n");
  EXPECT_EQ(a->run("Z←1"), "");
  // Its own value again before the partner has set one: the reference waits.
  size_t at = a->start("Z");
  ASSERT_TRUE(testproc::wait_until([&] { return a->output().size() >= at; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  kill(a->pid(), SIGINT);
  std::string got = a->finish(at);
  EXPECT_NE(got.find("INTERLOCK Z"), std::string::npos) << got;
  EXPECT_NE(got.find("INTERRUPT"), std::string::npos) << got;
  EXPECT_EQ(a->run("1+1"), "2\n");
  // The variable is still shared and works once the partner has set it.
  EXPECT_EQ(b->run("Z←5"), "");
  EXPECT_EQ(a->run("Z"), "5\n");
}

TEST_F(Pair, ALocalSharedNameIsRetractedWhenItsFunctionEnds) {
  EXPECT_EQ(a->run("⎕FX 'R←F;V' 'V←⍳4' 'R←1002 ⎕SVO ''V'''"), "F\n");
  EXPECT_EQ(a->run("F ⋄ ⎕SVO 'V'"), "1\n0\n");
  EXPECT_EQ(b->run("⍴⎕SVQ ⍳0"), "0\n");
}

// A value bigger than the room left is WS FULL where it is referenced: the names keep their values,
// the variable stays shared, and a value that fits is then read, in a workspace that saves and
// loads whole.
TEST(SmallPartner, AValueBiggerThanTheRoomIsWsFullAndChangesNothing) {
  testproc::Scratch env("t", "svfns", "PROCS=32\nVARS=128\n");
  env.use_here();
  Session a(env, 1001);
  Session b(env, 1002, {"-ws", "256k"});
  ASSERT_EQ(a.run("X←⍳3 ⋄ 1002 ⎕SVO 'X'"), "1\n");
  ASSERT_EQ(b.run("KEEP←⍳10 ⋄ Y←'y' ⋄ 1001 ⎕SVO 'X'"), "2\n");
  for (const char* big : {"100000⍴1.5", "40000⍴⊂'ab'", "(300000⍴'x')(⍳5)"}) {
    EXPECT_EQ(a.run(std::string("X←") + big), "");
    std::string got = b.run("Y←X");
    EXPECT_NE(got.find("WS FULL"), std::string::npos) << big << got;
    EXPECT_EQ(b.run(")RESET"), "");
    EXPECT_EQ(b.run("Y ⋄ KEEP ⋄ ⎕SVO 'X'"), "y\n1 2 3 4 5 6 7 8 9 10\n2\n") << big;
  }
  EXPECT_EQ(a.run("X←'fits' 4"), "");
  EXPECT_EQ(b.run("X≡'fits' 4"), "1\n");
  EXPECT_EQ(b.run(")WSID '" + env.dir() + "/SMALL'"), "WAS CLEAR WS\n");
  EXPECT_NE(b.run(")SAVE").find("SMALL"), std::string::npos);
  EXPECT_NE(b.run(")LOAD '" + env.dir() + "/SMALL'").find("SAVED"), std::string::npos);
  EXPECT_EQ(b.run("Y ⋄ KEEP"), "y\n1 2 3 4 5 6 7 8 9 10\n");
}

// A partner at the C level sees host-form items, and a value that is no sound item is refused
// without leaving the variable held.
TEST(CLevelPartner, ValuesAreHostFormItemsAndAnUnsoundOneIsRefused) {
  SvpEnv env;
  Session s(env, 1001);
  Peer peer(env.dir() + "/peer.out");
  EXPECT_EQ(peer.cmd("signon 1002"), "0 0 1002");
  EXPECT_EQ(s.run("X←2 7 1 ⋄ 1002 ⎕SVO 'X'"), "1\n");
  std::istringstream shared(peer.cmd("share X 1001 0"));
  std::string rc, reason, scb;
  shared >> rc >> reason >> scb;
  ASSERT_EQ(rc + reason, "00");
  EXPECT_EQ(peer.cmd("ref " + scb), "0 0 32 2020000020000000030000000101000003000000020000000700000001000000");
  EXPECT_EQ(peer.cmd("specn " + scb + " 40 7"), "0 0");
  std::string got = s.run("X");
  EXPECT_NE(got.find("DOMAIN ERROR"), std::string::npos) << got;
  EXPECT_EQ(peer.cmd("spec " + scb + " 2020000020000000010000000100000009000000000000000000000000000000"), "0 0");
  EXPECT_EQ(s.run("X"), "9\n");
  EXPECT_EQ(s.run("⎕SVR 'X'"), "2\n");
}

TEST(EventVariable, WaitsUntilTheDeadline) {
  testproc::Scratch env("t", "svfns", "PROCS=32\nVARS=128\n");
  env.use_here();
  Session s(env, 1001);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s.run("⎕SVE←0.5 ⋄ ⎕SVE"), "0\n");
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(secs, 0.45);
  EXPECT_LT(secs, 15);
  // A deadline already passed returns at once with 0.
  EXPECT_EQ(s.run("⎕SVE←0 ⋄ ⎕SVE"), "0\n");
}

}  // namespace
