// Shared variables between two machines over TCP/IP, each machine a namespace of its own
// with its own loopback address, port server and TCP/IP server.
#include <algorithm>

#include "kalo/cdr.h"
#include "net.h"

using namespace net;

namespace {

// 1 2 3 as a host-form CDR, and 7 as another.
const Bytes kHost = {0x20, 0x20, 0, 0, 0x20, 0, 0, 0, 3, 0, 0, 0, 1, 1, 0, 0,
                     3,    0,    0, 0, 1,    0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
const Bytes kSeven = {0x20, 0x20, 0, 0, 0x20, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                      7,    0,    0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

Bytes network(const Bytes& h) {
  uint32_t need = 0;
  EXPECT_EQ(aosxdcdr(CDR_FORM_NETWORK, h.data(), h.size(), nullptr, &need), CDR_TOO_SMALL);
  Bytes out(need);
  EXPECT_EQ(aosxdcdr(CDR_FORM_NETWORK, h.data(), h.size(), out.data(), &need), CDR_OK);
  return out;
}

std::string s(long v) { return std::to_string(v); }

// Machines A and B with a processor 1001 each, signed on; A knows B's as 5000, B knows A's as
// 5001. Both port servers listen on one port, as the machines of a network do.
struct TwoMachines {
  Machine a, b;
  std::unique_ptr<Child> i, r;  // the processors of A and B
  explicit TwoMachines(int hostnum, const std::string& b_admits = "5001", const std::string& crypt = "")
      : a("A", hostnum), b("B", hostnum + 1) {
    a.profile(pair_profile(5000, b.addr(), "5000", crypt));
    b.profile(pair_profile(5001, a.addr(), b_admits, crypt));
    int port = common_port(a.addr(), b.addr());
    EXPECT_GT(port, 0);
    i = a.peer("i");
    r = b.peer("r");
    EXPECT_EQ(i->cmd("port " + std::to_string(port)), "ok");
    EXPECT_EQ(r->cmd("port " + std::to_string(port)), "ok");
    a.start_port_server(port);
    a.start_tcp_server();
    EXPECT_EQ(i->cmd("signon 1001"), "0 0 1001");
    EXPECT_EQ(r->cmd("signon 1001"), "0 0 1001");
  }
  void start_b() {
    b.start_port_server(a.port_server());
    b.start_tcp_server();
  }
};

struct Coupled {
  std::string xa, xb;
};

// Shares X, offered from A.
Coupled share_x(Child& i, Child& r) {
  // Access control 8 on both sides: each is told of the other's specifications and references.
  auto offer = i.nums("share X 5000 8");
  EXPECT_EQ(offer.size(), 6u);
  if (offer.size() != 6) return {};
  EXPECT_EQ(offer[0], 0);
  EXPECT_EQ(offer[4], 1);     // offered
  EXPECT_EQ(offer[5], 5000);  // the partner as this machine knows it
  auto told = r.nums("event 15000");
  EXPECT_EQ(told.size(), 3u);
  if (told.size() != 3) return {};
  EXPECT_EQ(told[0], 0);
  EXPECT_EQ(told[1], 1);  // Offer Extended
  auto acc = r.nums("share X 5001 8");
  EXPECT_EQ(acc.size(), 6u);
  if (acc.size() != 6) return {};
  EXPECT_EQ(acc[0], 0);
  EXPECT_EQ(acc[2], told[2]);
  EXPECT_EQ(acc[4], 2);  // coupled
  EXPECT_EQ(acc[5], 5001);
  EXPECT_EQ(i.cmd("event 15000"), "0 2 " + s(offer[2]));  // Offer Accepted
  return {s(offer[2]), s(told[2])};
}

}  // namespace

TEST(SvpTcp, TwoMachinesShareAVariable) {
  TwoMachines m(2);
  m.start_b();
  auto& i = m.i;
  auto& r = m.r;
  Coupled x = share_x(*i, *r);
  ASSERT_FALSE(x.xa.empty());

  // Access control set on A reaches B.
  EXPECT_EQ(i->cmd("acv " + x.xa + " 8"), "0 0 12");
  EXPECT_EQ(r->cmd("event 15000"), "0 16 " + x.xb);
  // A value specified in network form arrives in host form.
  EXPECT_EQ(i->cmd("spec " + x.xa + " " + hex(network(kHost))), "0 0");
  EXPECT_EQ(r->cmd("event 15000"), "0 32 " + x.xb);
  EXPECT_EQ(r->cmd("ref " + x.xb), "0 0 32 " + hex(kHost));
  EXPECT_EQ(i->cmd("event 15000"), "0 64 " + x.xa);
  // And back; B's connection belongs to its TCP/IP server, which sends for the processor.
  EXPECT_EQ(r->cmd("spec " + x.xb + " " + hex(kSeven)), "0 0");
  EXPECT_EQ(i->cmd("event 15000"), "0 32 " + x.xa);
  EXPECT_EQ(i->cmd("ref " + x.xa), "0 0 32 " + hex(kSeven));
  EXPECT_EQ(r->cmd("event 15000"), "0 64 " + x.xb);

  // B retracts: A's processor is told; nothing is left on the connection, which closes, and
  // both proxies sign off. A's side remains an offer waiting for B.
  EXPECT_EQ(r->nums("op 12 " + x.xb)[2], 2);
  EXPECT_EQ(i->cmd("event 15000"), "0 8 " + x.xa);
  EXPECT_TRUE(eventually([&] { return i->cmd("inuse") == "1 1"; })) << i->cmd("inuse");
  EXPECT_TRUE(eventually([&] { return r->cmd("inuse") == "1 0"; })) << r->cmd("inuse");
  EXPECT_EQ(i->nums("op 12 " + x.xa)[2], 1);
  EXPECT_EQ(i->cmd("inuse"), "1 0");
  EXPECT_EQ(i->cmd("check"), "checked");
  EXPECT_EQ(r->cmd("check"), "checked");
  EXPECT_EQ(i->output().find("svpcheck"), std::string::npos) << i->output();
  EXPECT_EQ(r->output().find("svpcheck"), std::string::npos) << r->output();
}

TEST(SvpTcp, ValuesAreEncipheredForAPeerWithACipher) {
  TwoMachines m(4, "5001", std::string("tcpxor,") + TCPCIPHER);
  m.start_b();
  auto& i = m.i;
  auto& r = m.r;
  Coupled x = share_x(*i, *r);
  ASSERT_FALSE(x.xa.empty());
  EXPECT_EQ(i->cmd("spec " + x.xa + " " + hex(kHost)), "0 0");
  EXPECT_EQ(r->cmd("event 15000"), "0 32 " + x.xb);
  EXPECT_EQ(r->cmd("ref " + x.xb), "0 0 32 " + hex(kHost));
  EXPECT_EQ(i->cmd("event 15000"), "0 64 " + x.xa);
  EXPECT_EQ(r->cmd("spec " + x.xb + " " + hex(kSeven)), "0 0");
  EXPECT_EQ(i->cmd("event 15000"), "0 32 " + x.xa);
  EXPECT_EQ(i->cmd("ref " + x.xa), "0 0 32 " + hex(kSeven));
  // The sender's routine is called with a buffer of the value's length, asks for one byte
  // more and is called again; the receiver deciphers the 33 bytes back into 32.
  std::string la = read_file(m.a.dir() + "/cipher.log"), lb = read_file(m.b.dir() + "/cipher.log");
  EXPECT_NE(la.find("E 32\nE 32\n"), std::string::npos) << la;
  EXPECT_NE(lb.find("D 33\n"), std::string::npos) << lb;
  EXPECT_NE(lb.find("E 32\nE 32\n"), std::string::npos) << lb;
  EXPECT_NE(la.find("D 33\n"), std::string::npos) << la;
}

TEST(SvpTcp, AnOfferWaitsUntilTheMachinesMeet) {
  TwoMachines m(12);
  auto& i = m.i;
  auto& r = m.r;
  // B runs no servers: the offer waits unconnected.
  auto x = i->nums("share X 5000 0");
  ASSERT_EQ(x.size(), 6u);
  EXPECT_EQ(x[4], 1);
  EXPECT_TRUE(i->says("Local: psquery connect error")) << i->output();
  // B offers Y the other way, its processor opening the connection itself; the connection
  // also carries A's waiting offer.
  auto y = r->nums("share Y 5001 0");
  ASSERT_EQ(y.size(), 6u);
  EXPECT_EQ(y[4], 1);
  auto ey = i->nums("event 15000");
  ASSERT_EQ(ey.size(), 3u);
  EXPECT_EQ(ey[1], 1);
  auto ex = r->nums("event 15000");
  ASSERT_EQ(ex.size(), 3u);
  EXPECT_EQ(ex[1], 1);
  EXPECT_EQ(r->nums("share X 5001 0")[4], 2);
  EXPECT_EQ(i->cmd("event 15000"), "0 2 " + s(x[2]));
  EXPECT_EQ(i->nums("share Y 5000 0")[4], 2);
  EXPECT_EQ(r->cmd("event 15000"), "0 2 " + s(y[2]));
  // A further offer goes over the connection that is there (A's TCP/IP server owns it).
  auto z = i->nums("share Z 5000 0");
  ASSERT_EQ(z.size(), 6u);
  EXPECT_EQ(z[4], 1);
  auto ez = r->nums("event 15000");
  ASSERT_EQ(ez.size(), 3u);
  EXPECT_EQ(ez[1], 1);
  EXPECT_EQ(r->nums("share Z 5001 0")[4], 2);
  EXPECT_EQ(i->cmd("event 15000"), "0 2 " + s(z[2]));
  EXPECT_EQ(i->cmd("inuse"), "2 3");  // 1001 and B's proxy; X, Y and Z
}

TEST(SvpTcp, UnauthorisedPeersAreRefused) {
  TwoMachines m(6, "7");  // B's 1001 admits entry 7 only
  m.start_b();
  Machine& a = m.a;
  Machine& b = m.b;
  auto& i = m.i;
  auto& r = m.r;
  auto offer = i->nums("share X 5000 0");
  ASSERT_EQ(offer.size(), 6u);
  EXPECT_EQ(offer[0], 0);
  EXPECT_TRUE(
      b.tcpsrv().says("Remote: Ident rejected. rc from getsvopid=206\nLooking for:\n"
                      "   :procauth.1001,0,0\n      :rsvopid.5001\n"))
      << b.tcpsrv().output();
  // B's processor never hears of the offer, which waits on A.
  EXPECT_EQ(r->cmd("event 0"), "17 0 0");
  EXPECT_EQ(i->nums("op 5 " + s(offer[2]))[2], 1);

  // A peer that claims A's identity from an address the profile does not name is refused,
  // and the lines name what it would have had to be.
  Raw spoof(host(9), b.addr(), b.query());
  ASSERT_TRUE(spoof.ok());
  spoof.send(ident({1001, 0, 0, a.addr()}, {1001, 0, 0, b.addr()}));
  Bytes back = spoof.recv(600);
  ASSERT_EQ(back.size(), 600u);
  EXPECT_EQ(back[8], 2);
  EXPECT_EQ(back[9], 11);  // identification rejected
  EXPECT_EQ(std::count(back.begin() + 10, back.end(), 0), 590);
  EXPECT_TRUE(spoof.closed_by_peer());
  EXPECT_TRUE(
      b.tcpsrv().says("Remote: Ident rejected. rc from getsvopid=202\nLooking for:\n"
                      "   :processor.1001,0,0\n   :address." +
                      host(9) + "\n   :userid." + user_id()))
      << b.tcpsrv().output();

  // Once B admits A, the refused offer reaches B with the next connection between them.
  b.profile(pair_profile(5001, a.addr(), "5001"));
  auto y = r->nums("share Y 5001 0");
  ASSERT_EQ(y.size(), 6u);
  EXPECT_EQ(y[4], 1);
  EXPECT_EQ(i->nums("event 15000")[1], 1);  // Offer Extended for Y
  auto ex = r->nums("event 15000");
  ASSERT_EQ(ex.size(), 3u);
  EXPECT_EQ(ex[1], 1);  // and for X
  EXPECT_EQ(r->nums("share X 5001 0")[4], 2);
  EXPECT_EQ(i->cmd("event 15000"), "0 2 " + s(offer[2]));
}

// A peer written here byte by byte against a real machine: what it receives shows the records
// of the put routines, and what it sends checks the receive thread.
class RawPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    b_ = std::make_unique<Machine>("B", 11);
    b_->profile(pair_profile(5001, host(10), "5001"));
    int port = common_port(host(10), b_->addr());
    ASSERT_GT(port, 0);
    r_ = b_->peer("r");
    ASSERT_EQ(r_->cmd("port " + s(port)), "ok");
    b_->start_servers(port);
    ASSERT_EQ(r_->cmd("signon 1001"), "0 0 1001");
  }
  void TearDown() override {
    if (r_) {
      EXPECT_EQ(r_->cmd("check"), "checked");
      EXPECT_EQ(r_->output().find("svpcheck"), std::string::npos) << r_->output();
    }
    r_.reset();
    b_.reset();
  }
  // An identified connection from the address B's profile names.
  std::unique_ptr<Raw> identified() {
    auto c = std::make_unique<Raw>(host(10), b_->addr(), b_->query());
    EXPECT_TRUE(c->ok());
    c->send(ident({1001, 0, 0, host(10)}, {1001, 0, 0, b_->addr()}, true));
    Bytes id = c->recv(600);
    EXPECT_EQ(id.size(), 600u);
    return c;
  }
  std::unique_ptr<Machine> b_;
  std::unique_ptr<Child> r_;
};

TEST_F(RawPeer, RecordsOnTheWire) {
  Raw c(host(10), b_->addr(), b_->query());
  ASSERT_TRUE(c.ok());
  c.send(ident({1001, 0, 0, host(10)}, {1001, 0, 0, b_->addr()}, true));
  Bytes id = c.recv(600);
  ASSERT_EQ(id.size(), 600u);
  EXPECT_EQ(Bytes(id.begin(), id.begin() + 4), Bytes({'X', 'D', 'A', ' '}));
  EXPECT_EQ(be32(id, 4), 600u);
  EXPECT_EQ(id[8], 2);
  EXPECT_EQ(id[9], 10);
  // B's 1001 at 32 (words big-endian, user id at 24 of the identification), we at 72.
  EXPECT_EQ(be32(id, 32), 0u);
  EXPECT_EQ(be32(id, 40), 1001u);
  EXPECT_EQ(be32(id, 44), addr_of(b_->addr()));
  EXPECT_EQ(std::string(id.begin() + 56, id.begin() + 64), user8());
  EXPECT_EQ(be32(id, 80), 1001u);
  EXPECT_EQ(be32(id, 84), addr_of(host(10)));
  EXPECT_EQ(id[120], 0);
  // A second identification changes nothing and is not answered.
  c.send(ident({1001, 0, 0, host(10)}, {1001, 0, 0, b_->addr()}));

  const uint32_t mine = 0x11223344;
  c.send(op(3, mine, 0, "X", 8));
  auto told = r_->nums("event 15000");
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[1], 1);
  const std::string xb = s(told[2]);
  auto acc = r_->nums("share X 5001 8");
  EXPECT_EQ(acc[4], 2);
  Bytes sh = c.recv(600);
  ASSERT_EQ(sh.size(), 600u);
  EXPECT_EQ(be32(sh, 4), 600u);
  EXPECT_EQ(sh[8], 1);
  EXPECT_EQ(sh[9], 3);                         // Share
  EXPECT_EQ(le32(sh, 28), uint32_t(told[2]));  // B's token, to be handed back
  EXPECT_EQ(le32(sh, 32), mine);               // ours
  EXPECT_EQ(be32(sh, 48), 1u);
  EXPECT_EQ(sh[56], 8);  // B's access control
  EXPECT_EQ(sh[88], 'X');
  EXPECT_EQ(sh[89], 0);

  // A value in network form is converted; the reference goes back as a Reference record.
  c.send(spec(mine, uint32_t(told[2]), "X", network(kHost)));
  EXPECT_EQ(r_->cmd("event 15000"), "0 32 " + xb);
  EXPECT_EQ(r_->cmd("ref " + xb), "0 0 32 " + hex(kHost));
  Bytes rf = c.recv(600);
  ASSERT_EQ(rf.size(), 600u);
  EXPECT_EQ(rf[9], 6);
  EXPECT_EQ(le32(rf, 28), uint32_t(told[2]));
  EXPECT_EQ(le32(rf, 32), mine);
  // Without B's token the variable is found by its name.
  c.send(spec(mine, 0, "X", kSeven));
  EXPECT_EQ(r_->cmd("event 15000"), "0 32 " + xb);
  EXPECT_EQ(r_->cmd("ref " + xb), "0 0 32 " + hex(kSeven));
  EXPECT_EQ(c.recv(600).size(), 600u);
  // B specifies: the value follows the padded name.
  EXPECT_EQ(r_->cmd("spec " + xb + " " + hex(kHost)), "0 0");
  Bytes sp = c.recv(92 + 32);
  ASSERT_EQ(sp.size(), 124u);
  EXPECT_EQ(be32(sp, 4), 124u);
  EXPECT_EQ(sp[9], 7);
  EXPECT_EQ(be32(sp, 52), 32u);
  EXPECT_EQ(be32(sp, 60), 0u);  // not enciphered
  EXPECT_EQ(Bytes(sp.begin() + 92, sp.end()), kHost);

  // A value that is no CDR closes the connection: B's processor sees its partner retract,
  // and the variable stays as its offer.
  c.send(spec(mine, uint32_t(told[2]), "X", Bytes{1, 2, 3, 4}));
  EXPECT_TRUE(c.closed_by_peer());
  EXPECT_EQ(r_->cmd("event 15000"), "0 8 " + xb);
  EXPECT_TRUE(eventually([&] { return r_->cmd("inuse") == "1 1"; })) << r_->cmd("inuse");
  EXPECT_EQ(r_->nums("op 12 " + xb)[2], 1);
}

TEST_F(RawPeer, MalformedRecordsCloseTheConnection) {
  auto bad_name = op(3, 1, 0, "X");
  bad_name[89] = 'Y';  // no terminating NUL after the name's length
  auto nul_name = op(3, 1, 0, "A");
  be32(nul_name, 48, 3);  // "A", NUL, NUL
  auto long_name = op(3, 1, 0, "X");
  be32(long_name, 48, 300);
  auto short_value = spec(1, 0, "X", kHost);
  be32(short_value, 52, 33);
  auto beyond = spec(1, 0, "X", kHost);
  be32(beyond, 48, 200);  // the name would run past the record
  auto plain = spec(1, 0, "X", kHost);
  be32(plain, 60, 32);  // enciphered, but no cipher was agreed
  auto notxda = op(3, 1, 0, "X");
  notxda[3] = 'B';
  struct Case {
    const char* what;
    Bytes bytes;
    bool identify;
  } cases[] = {
      {"no eyecatcher", notxda, false},
      {"length below the head",
       [] {
         Bytes b = head(10, 1, 3);
         be32(b, 4, 8);
         return b;
       }(),
       false},
      {"length beyond any value",
       [] {
         Bytes b = head(10, 1, 7);
         be32(b, 4, 0x7FFFFFF0);
         return b;
       }(),
       false},
      {"share of another length", head(601, 1, 3), true},
      {"identification of another length", head(599, 2, 10), false},
      {"empty name", op(3, 1, 0, ""), true},
      {"name longer than 255", long_name, true},
      {"name without its end", bad_name, true},
      {"name with a NUL", nul_name, true},
      {"value length disagrees", short_value, true},
      {"name past the record", beyond, true},
      {"enciphered without a cipher", plain, true},
  };
  for (const Case& k : cases) {
    std::unique_ptr<Raw> c = k.identify ? identified() : std::make_unique<Raw>(host(10), b_->addr(), b_->query());
    ASSERT_TRUE(c->ok()) << k.what;
    c->send(k.bytes);
    EXPECT_TRUE(c->closed_by_peer()) << k.what;
  }
  // The server goes on serving, and every proxy signed off again.
  auto c = identified();
  EXPECT_TRUE(eventually([&] { return r_->cmd("inuse") == "2 0"; })) << r_->cmd("inuse");
  c.reset();
  EXPECT_TRUE(eventually([&] { return r_->cmd("inuse") == "1 0"; })) << r_->cmd("inuse");
}

TEST_F(RawPeer, AnEndedServerLeavesNoProxy) {
  auto c = identified();
  c->send(op(3, 5, 0, "X"));
  auto told = r_->nums("event 15000");
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(r_->nums("share X 5001 0")[4], 2);
  EXPECT_EQ(c->recv(600).size(), 600u);
  b_->kill_tcpsrv();
  // The next request sweeps what the ended server left: the proxy, and with it the coupling.
  EXPECT_EQ(r_->cmd("event 15000"), "0 8 " + s(told[2]));
  EXPECT_EQ(r_->cmd("inuse"), "1 1");
  EXPECT_EQ(r_->nums("op 12 " + s(told[2]))[2], 1);
}

TEST_F(RawPeer, AServerThatDoesNotAnswerIsNotWaitedForEndlessly) {
  auto c = identified();
  c->send(op(3, 5, 0, "X"));
  auto told = r_->nums("event 15000");
  ASSERT_EQ(told.size(), 3u);
  const std::string xb = s(told[2]);
  EXPECT_EQ(r_->nums("share X 5001 0")[4], 2);
  EXPECT_EQ(c->recv(600).size(), 600u);
  // The server that owns the connection stops: the processor's request, which holds the
  // machine-wide lock while the server sends for it, gives up after a bounded wait.
  b_->tcpsrv().signal(SIGSTOP);
  EXPECT_EQ(r_->cmd("spec " + xb + " " + hex(kSeven)), "-3 106");
  b_->tcpsrv().signal(SIGCONT);
  // Once it runs again it serves the next request, and ignores the one given up.
  EXPECT_EQ(r_->cmd("spec " + xb + " " + hex(kHost)), "0 0");
  Bytes sp = c->recv(92 + 32);
  ASSERT_EQ(sp.size(), 124u);
  EXPECT_EQ(Bytes(sp.begin() + 92, sp.end()), kHost);
}
