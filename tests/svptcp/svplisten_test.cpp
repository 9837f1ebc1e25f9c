// The option -svplisten: the processors of two machines start their TCP/IP companion programs
// themselves, share a variable through them, and the companions end with the last sign-off;
// "-svplisten off" stops them; the local-only library leaves them alone.
#include "net.h"
#include "plat_kobj.h"

using namespace net;

namespace {

const Bytes kSeven = {0x20, 0x20, 0, 0, 0x20, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                      7,    0,    0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The companion programs a machine's anchor records; those a failing test leaves running are
// ended here.
struct Companions {
  std::vector<pid_t> pids;
  std::string record(Child& c) {
    std::string r = c.cmd("companions");
    std::istringstream in(r);
    std::vector<long> v{0, 0};
    in >> v[0] >> v[1];
    for (size_t k = 0; k < 2 && k < v.size(); ++k)
      if (v[k] > 0) pids.push_back(static_cast<pid_t>(v[k]));
    return r;
  }
  bool running() const {
    for (pid_t p : pids)
      if (plat::process_alive(p)) return true;
    return false;
  }
  ~Companions() {
    for (pid_t p : pids)
      if (plat::process_alive(p)) kill(p, SIGKILL);
  }
};

// Each machine's port server port, set as the monitor would before the processors attach;
// the returned process keeps the shared memory (and so the port) alive.
std::unique_ptr<Child> set_port(Machine& m, int port) {
  auto mon = m.peer("monitor");
  EXPECT_EQ(mon->cmd("port " + std::to_string(port)), "ok");
  m.use_port_server(port);
  return mon;
}

std::string s(long v) { return std::to_string(v); }

}  // namespace

TEST(SvpListen, ProcessorsStartTheCompanionsAndTheLastSignOffEndsThem) {
  Machine a("A", 2), b("B", 3);
  a.profile(pair_profile(5000, b.addr(), "5000"));
  b.profile(pair_profile(5001, a.addr(), "5001"));
  int port = common_port(a.addr(), b.addr());
  ASSERT_GT(port, 0);
  auto ma = set_port(a, port), mb = set_port(b, port);
  const int bport = free_port(b.addr());
  auto i = a.peer("i", {"-svplisten", "0"});  // A's TCP/IP server on any free port
  auto r = b.peer("r", {"-svplisten", s(bport)});
  Companions c;
  ASSERT_EQ(i->cmd("signon 1001"), "0 0 1001");
  ASSERT_EQ(r->cmd("signon 1001"), "0 0 1001");
  EXPECT_TRUE(eventually([&] { return a.query() > 0; })) << i->output();
  EXPECT_TRUE(eventually([&] { return b.query() == bport; })) << r->output();
  // Both started by the library: flags 0x01 and 0x40.
  for (Child* p : {i.get(), r.get()}) {
    std::string rec = c.record(*p);
    EXPECT_EQ(rec.substr(rec.rfind(' ')), " 65") << rec;
  }
  ASSERT_EQ(c.pids.size(), 4u);

  // Share, specify, reference, retract over TCP/IP.
  auto offer = i->nums("share X 5000 8");
  ASSERT_EQ(offer.size(), 6u);
  EXPECT_EQ(offer[4], 1);
  auto told = r->nums("event 15000");
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[1], 1);  // Offer Extended
  EXPECT_EQ(r->nums("share X 5001 8")[4], 2);
  const std::string xa = s(offer[2]), xb = s(told[2]);
  EXPECT_EQ(i->cmd("event 15000"), "0 2 " + xa);
  EXPECT_EQ(i->cmd("spec " + xa + " " + hex(kSeven)), "0 0");
  EXPECT_EQ(r->cmd("event 15000"), "0 32 " + xb);
  EXPECT_EQ(r->cmd("ref " + xb), "0 0 32 " + hex(kSeven));
  EXPECT_EQ(i->cmd("event 15000"), "0 64 " + xa);
  EXPECT_EQ(r->nums("op 12 " + xb)[2], 2);
  EXPECT_EQ(i->cmd("event 15000"), "0 8 " + xa);  // Partner Retracted
  EXPECT_EQ(i->nums("op 12 " + xa)[0], 0);

  EXPECT_EQ(i->cmd("signoff"), "0 0");
  EXPECT_EQ(r->cmd("signoff"), "0 0");
  EXPECT_TRUE(eventually([&] { return !c.running(); }));
  EXPECT_TRUE(eventually([&] { return i->cmd("companions").rfind("0 0 ", 0) == 0; })) << i->cmd("companions");
  EXPECT_TRUE(eventually([&] { return r->cmd("companions").rfind("0 0 ", 0) == 0; })) << r->cmd("companions");
  // The port servers ended on the shutdown record, not by a signal; the companions (writing
  // where their starter writes) ended without a fault.
  for (Child* p : {i.get(), r.get()})
    for (const char* bad : {"sending shutdown to port server", "Sanitizer", "runtime error"})
      EXPECT_EQ(p->output().find(bad), std::string::npos) << p->output();
}

TEST(SvpListen, OffStopsTheCompanionsAtOnce) {
  Machine a("A", 4);
  auto mon = set_port(a, free_port(a.addr()));
  auto i = a.peer("i", {"-svplisten", "on"});
  Companions c;
  ASSERT_EQ(i->cmd("signon 1001"), "0 0 1001");
  ASSERT_TRUE(eventually([&] { return a.query() > 0; })) << i->output();
  c.record(*i);
  ASSERT_EQ(c.pids.size(), 2u);
  auto o = a.peer("o", {"-svplisten", "off"});
  EXPECT_EQ(o->cmd("inuse"), "1 0");  // attaches; 1001 stays signed on
  EXPECT_TRUE(eventually([&] { return !c.running(); }));
  EXPECT_EQ(o->cmd("companions").substr(0, 4), "0 0 ");
  EXPECT_EQ(a.query(), -1);
  EXPECT_EQ(o->output().find("sending shutdown to port server"), std::string::npos) << o->output();
  EXPECT_EQ(i->cmd("signoff"), "0 0");
}

TEST(SvpListen, LocalOnlyLibraryIgnoresTheOption) {
  Machine a("A", 6);
  auto mon = set_port(a, free_port(a.addr()));
  auto l = a.peer("l", {"-svplisten", "0"}, "svptcp_peer_local");
  ASSERT_EQ(l->cmd("signon 1002"), "0 0 1002");
  EXPECT_EQ(l->cmd("companions"), "0 0 0");
  // Companions a full library started survive a local-only "off".
  auto i = a.peer("i", {"-svplisten", "0"});
  Companions c;
  ASSERT_EQ(i->cmd("signon 1001"), "0 0 1001");
  ASSERT_TRUE(eventually([&] { return a.query() > 0; })) << i->output();
  const std::string before = c.record(*i);
  auto lo = a.peer("lo", {"-svplisten", "off"}, "svptcp_peer_local");
  EXPECT_EQ(lo->cmd("companions"), before);
  EXPECT_GT(a.query(), 0);
  // Processes that end without signing off leave the machine idle: the companions end too.
  lo.reset();
  l.reset();
  i.reset();
  EXPECT_TRUE(eventually([&] { return !c.running(); }));
}
