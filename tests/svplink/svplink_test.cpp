// The interpreter's identities at the shared variable processor, seen from another processor.
#include <poll.h>

#include <chrono>
#include <thread>

#include <kalo/interp.h>

#include "instance.h"
#include "peer.h"
#include "pmr.h"
#include "sessionstate.h"
#include "svplink.h"

using namespace kalo;

namespace {

std::string outfile(const SvpEnv& env, const char* who) { return env.dir() + "/" + who + ".out"; }

long processors(Peer& peer) { return peer.nums("counts").at(0); }

struct Args {
  std::vector<std::string> words;
  std::vector<char*> argv;
  explicit Args(std::vector<std::string> w) : words(std::move(w)) {
    for (auto& s : words) argv.push_back(s.data());
    argv.push_back(nullptr);
  }
  int argc() const { return int(words.size()); }
};

// The shared variable processor library stays attached to the namespace of its first request,
// so everything this process signs on itself is in this one test.
TEST(SvpLink, InstancesSignOnAndOff) {
  SvpEnv env;
  Peer peer(outfile(env, "peer"));
  Args args({"test", "-id", "1234"});
  PMR* pm = kaloinit(args.argc(), args.argv.data());
  ASSERT_NE(pm, nullptr);
  EXPECT_EQ(pm->sess->user.proc, 1234);
  EXPECT_TRUE(pm->sess->user.on && pm->sess->p101.on && !pm->sess->p1.on);
  EXPECT_EQ(processors(peer), 2);
  // the same identification is taken
  EXPECT_EQ(peer.cmd("signon 1234"), "4 0 1234");
  // processor 1 comes with a session manager
  EXPECT_EQ(SvpSignOnSession(pm), 0);
  EXPECT_EQ(pm->sess->p1.proc, 1);
  EXPECT_EQ(pm->sess->p1.parent, 1234);
  EXPECT_EQ(processors(peer), 3);
  // a second instance with the same number does not start
  EXPECT_EQ(kaloinit(args.argc(), args.argv.data()), nullptr);
  EXPECT_EQ(processors(peer), 3);
  kaloterm(pm, 0);
  EXPECT_EQ(processors(peer), 0);
  EXPECT_EQ(peer.cmd("check"), "checked");
  // with no number given the shared variable processor chooses one from 1001 up
  Args plain({"test"});
  pm = kaloinit(plain.argc(), plain.argv.data());
  ASSERT_NE(pm, nullptr);
  EXPECT_EQ(pm->sess->user.proc, 1001);
  kaloterm(pm, 0);
  EXPECT_EQ(processors(peer), 0);

  // the same through the program interface
  Args pi({"test", "-id", "2000"});
  PiBlock a{};
  a.word2 = pi.argc();
  a.word3 = reinterpret_cast<intptr_t>(pi.argv.data());
  ASSERT_EQ(kalopi(&a), 0);
  EXPECT_EQ(processors(peer), 2);
  PiBlock b = a;
  b.code = 0;
  EXPECT_EQ(kalopi(&b), 4);
  EXPECT_EQ(b.reason, 5);
  EXPECT_EQ(processors(peer), 2);
  a.code = 255;
  EXPECT_EQ(kalopi(&a), 0);
  EXPECT_EQ(processors(peer), 0);
}

// A session started by the host program is signed on while it runs and gone after )OFF.
TEST(SvpLink, HostSession) {
  SvpEnv env;
  Peer peer(outfile(env, "peer"));
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_addopen(&fa, 1, (env.dir() + "/host.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string bin = plat::program_dir() + "/interphost";
  Args args({bin, "-id", "1500", "-sm", "OFF", "-quiet", "ON"});
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &fa, nullptr, args.argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  // The session waits for its first line once both identities are signed on.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (processors(peer) < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(processors(peer), 2);
  EXPECT_EQ(peer.cmd("signon 1500"), "4 0 1500");
  ASSERT_EQ(write(in[1], ")OFF\n", 5), 5);
  close(in[1]);
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_EQ(processors(peer), 0);
}

}  // namespace
