// Peers that misbehave against a real machine: connections that never identify, more
// connections than the server takes, a port-server client that sends a byte a second, a peer
// that reconnects before its old connection has closed, a partner that stops reading.
#include <atomic>
#include <thread>

#include "net.h"

using namespace net;

namespace {

std::string s(long v) { return std::to_string(v); }

// Resident memory of a process, in KB.
long rss_kb(pid_t pid) {
  std::string st = read_file("/proc/" + std::to_string(pid) + "/status");
  size_t at = st.find("VmRSS:");
  return at == std::string::npos ? -1 : std::stol(st.substr(at + 6));
}

long ms_since(std::chrono::steady_clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

// Machine B with its servers and processor 1001 signed on; B's profile admits processor 1001
// of the machine at host(10).
class Hostile : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& settings = {}, const std::string& mask = "0") {
    b_ = std::make_unique<Machine>("B", 31);
    b_->profile(pair_profile(5001, host(10), "5001"));
    for (const auto& x : settings) b_->setting(x);
    int port = common_port(host(10), b_->addr());
    ASSERT_GT(port, 0);
    r_ = b_->peer("r");
    ASSERT_EQ(r_->cmd("port " + s(port)), "ok");
    b_->start_servers(port);
    ASSERT_EQ(r_->cmd("signon 1001 0 " + mask), "0 0 1001");
    tcp_port_ = b_->query();
  }
  void TearDown() override {
    if (r_) {
      EXPECT_EQ(r_->cmd("check"), "checked");
      EXPECT_EQ(r_->output().find("svpcheck"), std::string::npos) << r_->output();
    }
    r_.reset();
    b_.reset();
  }
  std::unique_ptr<Raw> from(int hostnum) { return std::make_unique<Raw>(host(hostnum), b_->addr(), tcp_port_); }
  // A connection from host(10) that has identified itself and had B's identification back.
  std::unique_ptr<Raw> identified() {
    auto c = from(10);
    EXPECT_TRUE(c->ok());
    c->send(ident({1001, 0, 0, host(10)}, {1001, 0, 0, b_->addr()}));
    EXPECT_EQ(c->recv(600).size(), 600u);
    return c;
  }
  std::unique_ptr<Machine> b_;
  std::unique_ptr<Child> r_;
  int tcp_port_ = 0;
};

}  // namespace

TEST_F(Hostile, UnidentifiedConnectionsCostLittleAndEndAfterTheLimit) {
  const int limit = 3000;
  start({"SVPIDENTTIME=" + s(limit), "SVPMAXADDRCONN=250", "SVPMAXCONN=250"});
  auto honest = identified();
  EXPECT_TRUE(eventually([&] { return r_->cmd("inuse") == "2 0"; })) << r_->cmd("inuse");
  const pid_t srv = b_->tcpsrv().pid();
  const long before = rss_kb(srv);
  // Every tenth announces a value record of 12 MB; the others send half an identification,
  // or nothing at all, and fall silent.
  std::vector<std::unique_ptr<Raw>> announcing, silent;
  Bytes big = head(10, 1, 7);
  be32(big, 4, 12000000);
  Bytes half = ident({1001, 0, 0, host(10)}, {1001, 0, 0, b_->addr()});
  half.resize(300);
  const auto opened = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) {
    auto c = from(20 + i % 4);
    ASSERT_TRUE(c->ok()) << i;
    if (i % 10 == 0) {
      c->send(big);
      announcing.push_back(std::move(c));
    } else {
      if (i % 2) c->send(half);
      silent.push_back(std::move(c));
    }
  }
  // A record longer than an identification is refused at once, before anything is reserved.
  for (auto& c : announcing) EXPECT_TRUE(c->closed_by_peer(limit / 2));
  const long grown = rss_kb(srv) - before;
  // Far below the 12 MB that each announced record would reserve; the address sanitizer
  // keeps a good deal per thread of its own.
#if defined(__SANITIZE_ADDRESS__)
  const long most = 96 * 1024;
#else
  const long most = 8 * 1024;
#endif
  EXPECT_LT(grown, most) << "KB more with 200 unidentified connections";
  // The silent ones are closed once the limit has passed, and not before.
  if (ms_since(opened) < limit / 2) {
    EXPECT_FALSE(silent.back()->closed_by_peer(1));
  }
  const long bound = limit + kWaitMs;
  for (auto& c : silent) EXPECT_TRUE(c->closed_by_peer(static_cast<int>(std::max(1L, bound - ms_since(opened)))));
  EXPECT_GE(ms_since(opened), limit);
  EXPECT_TRUE(b_->tcpsrv().says("Remote: No identification within " + s(limit) + " ms on socket"));
  // The identified connection outlives the limit.
  EXPECT_FALSE(honest->closed_by_peer(100));
  EXPECT_EQ(r_->cmd("inuse"), "2 0");
  honest.reset();
  EXPECT_TRUE(eventually([&] { return r_->cmd("inuse") == "1 0"; })) << r_->cmd("inuse");
}

TEST_F(Hostile, ConnectionsAreCappedPerAddressAndInAll) {
  start({"SVPMAXADDRCONN=3", "SVPMAXCONN=5", "SVPIDENTTIME=60000"});
  auto taken = [&](int hostnum) {
    auto c = from(hostnum);
    EXPECT_TRUE(c->ok());
    bool refused = c->closed_by_peer(500);
    return refused ? nullptr : std::move(c);
  };
  std::vector<std::unique_ptr<Raw>> x, y;
  for (int i = 0; i < 3; ++i) x.push_back(taken(20));
  for (auto& c : x) EXPECT_NE(c, nullptr);
  EXPECT_EQ(taken(20), nullptr);  // a fourth from one address
  for (int i = 0; i < 2; ++i) y.push_back(taken(21));
  for (auto& c : y) EXPECT_NE(c, nullptr);
  EXPECT_EQ(taken(21), nullptr);  // a sixth in all
  // Once one has gone, another is taken.
  x[0].reset();
  EXPECT_TRUE(eventually([&] { return taken(21) != nullptr; }));
  // And an honest peer still gets in when there is room.
  x[1].reset();
  EXPECT_TRUE(eventually([&] { return r_->cmd("inuse") == "1 0"; }));
  std::unique_ptr<Raw> c;
  EXPECT_TRUE(eventually([&] {
    c = taken(10);
    return c != nullptr;
  }));
  ASSERT_NE(c, nullptr);
  c->send(ident({1001, 0, 0, host(10)}, {1001, 0, 0, b_->addr()}));
  EXPECT_EQ(c->recv(600).size(), 600u);
  EXPECT_TRUE(eventually([&] { return r_->cmd("inuse") == "2 0"; })) << r_->cmd("inuse");
}

TEST_F(Hostile, ASlowPortServerClientDelaysNoOther) {
  start();
  Raw slow(host(20), b_->addr(), b_->port_server());
  ASSERT_TRUE(slow.ok());
  std::atomic<bool> stop{false};
  std::thread dribble([&] {
    const Bytes q = psr(1);
    for (size_t i = 0; i < q.size() && !stop; ++i) {
      if (::send(slow.fd(), &q[i], 1, MSG_NOSIGNAL) != 1) break;
      for (int t = 0; t < 10 && !stop; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Each honest query is answered within the two seconds it waits.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b_->query(), tcp_port_) << i;
  stop = true;
  dribble.join();
}

TEST_F(Hostile, AReconnectingPeerLeavesNothingBehind) {
  start({}, "1");  // the processor here is not told of each offer
  // Each new connection identifies as the same processor before the old one has closed, and
  // offers X afresh.
  auto old = identified();
  old->send(op(3, 1, 0, "X"));
  EXPECT_TRUE(eventually([&] { return r_->cmd("inuse") == "2 1"; })) << r_->cmd("inuse");
  for (int i = 0; i < 300; ++i) {
    auto c = identified();
    c->send(op(3, static_cast<uint32_t>(2 + i), 0, "X"));
    old = std::move(c);
  }
  EXPECT_TRUE(eventually([&] { return r_->cmd("inuse") == "2 1"; })) << r_->cmd("inuse");
  // A variable coupled over the newest connection outlives the older one's end, and its
  // records go over the newest.
  auto last = identified();
  last->send(op(3, 7777, 0, "Z"));
  EXPECT_TRUE(eventually([&] { return r_->cmd("inuse") == "2 2"; })) << r_->cmd("inuse");
  std::vector<long> z = r_->nums("share Z 5001 0");
  ASSERT_EQ(z.size(), 6u);
  EXPECT_EQ(z[4], 2);
  Bytes sh = last->recv(600);
  ASSERT_EQ(sh.size(), 600u);
  EXPECT_EQ(sh[9], 3);
  EXPECT_EQ(le32(sh, 32), 7777u);
  old.reset();
  EXPECT_TRUE(eventually([&] { return r_->cmd("inuse") == "2 1"; })) << r_->cmd("inuse");
  EXPECT_EQ(r_->cmd("event 0"), "17 0 0");  // Z's partner did not go
  EXPECT_EQ(r_->cmd("spec " + s(z[2]) + " 2020000020000000010000000100000007000000000000000000000000000000"), "0 0");
  Bytes sp = last->recv(92 + 32);
  ASSERT_EQ(sp.size(), 124u);
  EXPECT_EQ(sp[9], 7);
  // The last connection's end takes the proxy and Z's remote side with it.
  last.reset();
  EXPECT_EQ(r_->cmd("event 15000"), "0 8 " + s(z[2]));
  EXPECT_TRUE(eventually([&] { return r_->cmd("inuse") == "1 1"; })) << r_->cmd("inuse");
  EXPECT_EQ(r_->nums("op 12 " + s(z[2]))[2], 1);
  EXPECT_EQ(r_->cmd("inuse"), "1 0");
}

TEST_F(Hostile, APartnerThatStopsReadingHoldsUpNoOne) {
  start();
  auto c = identified();  // and never reads again
  c->send(op(3, 5, 0, "X"));
  EXPECT_TRUE(eventually([&] { return r_->cmd("inuse") == "2 1"; })) << r_->cmd("inuse");
  auto x = r_->nums("share X 5001 0");
  ASSERT_EQ(x.size(), 6u);
  EXPECT_EQ(x[4], 2);
  auto q = b_->peer("q");
  // Values of 3 MB each until the connection can hold no more: each specification returns
  // at once, and another processor's requests go on meanwhile.
  std::atomic<bool> done{false};
  long slowest_spec = 0;
  std::vector<std::string> answers;
  std::thread specs([&] {
    // Up to 120 MB, beyond what the kernel and the connection's queue hold together.
    for (int i = 0; i < 40 && (answers.empty() || answers.back() == "0 0"); ++i) {
      auto t = std::chrono::steady_clock::now();
      answers.push_back(r_->cmd("specn " + s(x[2]) + " 3000000"));
      slowest_spec = std::max(slowest_spec, ms_since(t));
    }
    done = true;
  });
  long slowest = 0;
  while (!done) {
    auto t = std::chrono::steady_clock::now();
    EXPECT_NE(q->cmd("inuse"), "<eof>");
    slowest = std::max(slowest, ms_since(t));
  }
  specs.join();
  EXPECT_LT(slowest, 3000) << "ms for a request of another processor";
  EXPECT_LT(slowest_spec, 3000) << "ms for one specification";
  EXPECT_EQ(answers.front(), "0 0");
  // Once the connection can take no more it is given up: the partner is gone.
  EXPECT_NE(answers.back(), "0 0");
  EXPECT_TRUE(eventually([&] { return r_->cmd("inuse") == "1 1"; })) << r_->cmd("inuse");
  EXPECT_EQ(r_->nums("op 12 " + s(x[2]))[2], 1);
}
