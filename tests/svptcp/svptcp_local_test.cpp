// The local-only library: the TCP/IP entry points are there and do nothing, and an offer to a
// processor that the profile places on another machine waits without any connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kalo/shvarproc.h"
#include "kalo/svptcp.h"
#include "svp_layout.h"

TEST(SvpTcpLocal, EntryPointsDoNothing) {
  uint32_t addr = 12345;
  EXPECT_EQ(getsysid(&addr), -3);
  EXPECT_EQ(addr, 0u);
  EXPECT_EQ(getIPaddr(), 0u);
  unsigned char psr[24] = {'P', 'S', 'R', ' ', 6};
  EXPECT_EQ(pssend(psr, 1), 0);
  for (auto put : {putsharex, putrefx, putspecx, putacvx, putretractx}) EXPECT_EQ(put(nullptr, nullptr), 0);
  EXPECT_EQ(svphandover(), 2);
  auto* arg = static_cast<XdaArg*>(calloc(1, sizeof(XdaArg)));
  arg->socket = -1;
  NewXda(arg);  // returns at once, and frees its argument
}

TEST(SvpTcpLocal, AnOfferToAnotherMachineWaits) {
  char tmpl[] = "/tmp/kalo_tcplocal_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string ns = "t" + std::to_string(getpid()) + "_local";
  setenv("KALO_SVP_NAMESPACE", ns.c_str(), 1);
  std::ofstream(dir + "/shvarproc.prm") << "PROCS=32\nVARS=128\n";
  std::ofstream(dir + "/shvarproc.prf") << ":svopid.5000\n:address.127.0.0.9\n:userid.*\n:processor.2001,0,0\n";
  setenv("KALOSVPPARMS", (dir + "/shvarproc.prm").c_str(), 1);
  setenv("KALOSVPPRF", (dir + "/shvarproc.prf").c_str(), 1);

  // Anyone listening at the other machine's port server would see a connection at once.
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(0x7F000009);
  socklen_t al = sizeof at;
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(ls, 4), 0);
  getsockname(ls, reinterpret_cast<sockaddr*>(&at), &al);
  ASSERT_EQ(svpattach(), 1);
  auto* anchor = static_cast<svp::SvpAnchor*>(abp);
  EXPECT_EQ(anchor->ipaddr, 0u);
  EXPECT_EQ(anchor->flags & svp::AB_TCPIP, 0u);  // cross-system sharing disabled
  smlock();
  anchor->port = ntohs(at.sin_port);
  smunlock();

  Prb p{};
  p.func = 1;
  p.id.proc = 1001;
  ASSERT_EQ(svpp(&p), 0);
  Srb r{};
  r.req = SVP_SHARE;
  r.pcbtoken = static_cast<int32_t>(p.pcbtoken);
  r.partner.proc = 5000;
  snprintf(r.name, sizeof r.name, "X");
  EXPECT_EQ(svps(&r), 0);
  EXPECT_EQ(r.coupling, 1);
  pollfd pf{ls, POLLIN, 0};
  EXPECT_EQ(poll(&pf, 1, 0), 0);  // no connection was tried
  r.req = SVP_RETRACT;
  EXPECT_EQ(svps(&r), 0);
  p.func = 2;
  EXPECT_EQ(svpp(&p), 0);
  close(ls);
  svpdetach();
  std::string cmd = "rm -rf '" + dir + "' /dev/shm/kalo." + std::to_string(getuid()) + "." + ns + ".*";
  EXPECT_EQ(system(cmd.c_str()), 0);
}
