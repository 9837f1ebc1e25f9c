// The input stack through processor 101, the ring's controls, and the host services.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstring>
#include <fstream>

#include <kalo/cdr.h>
#include <kalo/shvarproc.h>

#include "fixture.h"
#include "hostserv.h"
#include "inputstack.h"
#include "pmr.h"
#include "sessionstate.h"

using namespace kalo;

namespace {

// A partner processor of the instance's family that shares one variable with processor 101.
struct Partner {
  Prb prb{};
  uint32_t scb = 0;
  // Sign-on comes first because req() copies prb.pcbtoken into the share request. scb is still 0
  // in that request; the token the share leaves in the Srb goes into every later one. Checks here
  // are EXPECT_, since a fatal ASSERT_ cannot be used in a constructor.
  explicit Partner(PMR* pm) {
    prb.func = 1;
    prb.id.proc = 0;  // any free number
    prb.id.parent = pm->sess->user.proc;
    EXPECT_EQ(svpp(&prb), 0);
    Srb r = req(SVP_SHARE);
    strcpy(r.name, "STACK");
    r.partner.proc = 101;
    r.partner.parent = pm->sess->user.proc;
    r.partner.pparent = pm->sess->user.parent;
    r.acv = 15;
    EXPECT_EQ(svps(&r), 0);
    scb = r.scbtoken;
  }
  ~Partner() {
    prb.func = 2;
    svpp(&prb);
  }
  Srb req(int code) {
    Srb r{};
    r.req = uint16_t(code);
    r.pcbtoken = int32_t(prb.pcbtoken);
    r.scbtoken = scb;
    return r;
  }
  // Two steps on one Srb: the first announces the length and yields the address to fill, the
  // second completes the specification once the bytes are there. A failed ASSERT_ leaves only this
  // function, so the caller still goes on to answer().
  void spec(const std::vector<uint8_t>& item) {
    Srb r = req(SVP_PRESPEC);
    r.vlen = int32_t(item.size());
    ASSERT_EQ(svps(&r), 0);
    memcpy(r.vaddr, item.data(), item.size());
    r.req = SVP_SPECIFY;
    ASSERT_EQ(svps(&r), 0);
  }
  // Reads the reply as a scalar integer, whose value starts at byte 16 because no dimensions come
  // before it. -999 means there was nothing to reference; no test expects that value. The value is
  // copied out before SVP_REFERENCE ends the access.
  int32_t answer() {
    Srb r = req(SVP_PREREF);
    if (svps(&r) != 0) return -999;
    int32_t v;
    memcpy(&v, static_cast<uint8_t*>(r.vaddr) + 16, 4);
    r.req = SVP_REFERENCE;
    svps(&r);
    return v;
  }
};

// Builds scalars (empty dims) and vectors only: size and count come from dims[0], not from a
// product. Type and rank are set before CdrDims and CdrData, which get nothing but the header to
// find their places.
std::vector<uint8_t> item(int type, std::vector<uint32_t> dims, const void* data, size_t bytes) {
  uint32_t size = aplobjsize(type, int(dims.size()), dims.empty() ? 1 : dims[0]);
  std::vector<uint8_t> b(size, 0);
  auto* h = reinterpret_cast<CdrHeader*>(b.data());
  h->marker = CDR_HOST_MARKER;
  h->size = size;
  h->count = dims.empty() ? 1 : dims[0];
  h->type = uint8_t(type);
  h->rank = uint8_t(dims.size());
  if (!dims.empty()) memcpy(CdrDims(h), dims.data(), 4 * dims.size());
  memcpy(CdrData(h), data, bytes);
  return b;
}

// One number becomes a scalar and several a vector, so ints({0}) and ints({0, 5}) differ in rank.
// chars() makes a vector even of one character.
std::vector<uint8_t> ints(std::vector<int32_t> v) {
  if (v.size() == 1) return item(CDR_INT, {}, v.data(), 4);
  return item(CDR_INT, {uint32_t(v.size())}, v.data(), 4 * v.size());
}

std::vector<uint8_t> chars(const std::string& s) { return item(CDR_CHAR1, {uint32_t(s.size())}, s.data(), s.size()); }

// Empties the stack as it reads, so the sends after it start with no lines.
std::vector<std::string> drain(PMR* pm) {
  std::vector<std::string> v;
  std::string s;
  while (TakeStackedLine(pm, s)) v.push_back(s);
  return v;
}

}  // namespace

TEST(InputStack, PartnerQueuesAndControls) {
  kt::Inst in;
  PMR* pm = in.pm;
  ASSERT_NE(pm, nullptr);
  Partner p(pm);
  ServeStackInputEvents(pm);
  ASSERT_EQ(pm->sess->p101vars, 1) << "the family partner's offer is accepted";

  // Events are served between the specification and the reference, so the answer belongs to the
  // value just sent.
  auto send = [&](const std::vector<uint8_t>& v) {
    p.spec(v);
    ServeStackInputEvents(pm);
    return p.answer();
  };
  EXPECT_EQ(send(chars("A\rB")), 0);
  EXPECT_EQ(send(chars("C")), 0);
  EXPECT_EQ(send(ints({10})), -1) << "direction: to the back";
  // Turns the direction to the front: F1 and F2 then land ahead of A, B and C but keep their own
  // order.
  EXPECT_EQ(send(ints({10, 1})), 0);
  EXPECT_EQ(send(chars("F1\rF2")), 0);
  EXPECT_EQ(send(ints({20})), 1000);
  EXPECT_EQ(send(ints({10, 5})), 444);
  double real = 10.5;
  EXPECT_EQ(send(item(CDR_REAL, {}, &real, 8)), 444);
  EXPECT_EQ(drain(pm), (std::vector<std::string>{"F1", "F2", "A", "B", "C"}));

  // Back to queueing at the end; the front direction set above would otherwise still hold.
  EXPECT_EQ(send(ints({10, -1})), 0);
  EXPECT_EQ(send(chars("1\r2\r3")), 0);
  EXPECT_EQ(send(ints({0, -2})), 0);
  EXPECT_EQ(drain(pm), (std::vector<std::string>{"1"})) << "(0 ¯2) drops the two newest";
  EXPECT_EQ(send(chars("x\ry")), 0);
  // Dropping 5 of 2 lines is no error and leaves the stack empty.
  EXPECT_EQ(send(ints({0, 5})), 0);
  EXPECT_EQ(StackedLineCount(pm), 0);
  EXPECT_EQ(send(chars("x\ry")), 0);
  EXPECT_EQ(send(ints({0})), 0);
  EXPECT_EQ(StackedLineCount(pm), 0);
}

TEST(InputStack, RingCapacity) {
  kt::Inst in;
  PMR* pm = in.pm;
  for (int i = 0; i < kInputRingCapacity; ++i)
    ASSERT_EQ(QueueLine(pm, reinterpret_cast<const uint8_t*>("x"), 1, -1), 0);
  EXPECT_EQ(QueueLine(pm, reinterpret_cast<const uint8_t*>("y"), 1, -1), 12);
  EXPECT_EQ(StackedLineCount(pm), kInputRingCapacity);
  std::string s;
  // Lines go to the back, so a stored "y" would be the last one; finding "x" shows the refused
  // line left no trace.
  ASSERT_TRUE(TakeLastStackedLine(pm, s));
  EXPECT_EQ(s, "x");
}

TEST(HostServices, SystemNameFromUname) {
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  // rfind from position 0 is a prefix test, so more text may follow the system name.
  EXPECT_EQ(HostSystemName().rfind(u.sysname, 0), 0u);
}

TEST(HostServices, AtomicWriteKeepsOldFileOnFailure) {
  char dir[] = "/tmp/kalo_atomic_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string f = std::string(dir) + "/ws.apl";
  ASSERT_EQ(WriteFileAtomic(f, "old", 3), 0);
  ASSERT_EQ(WriteFileAtomic(f, "newer", 5), 0);
  std::ifstream a(f);
  std::string s((std::istreambuf_iterator<char>(a)), {});
  EXPECT_EQ(s, "newer");
  // A directory that cannot take the temporary file fails without touching the target.
  chmod(dir, 0500);
  // Root may write despite mode 0500, so the failure is checked only where the mode takes effect.
  if (access(dir, W_OK) != 0) {
    EXPECT_NE(WriteFileAtomic(f, "lost", 4), 0);
    std::ifstream b(f);
    std::string t((std::istreambuf_iterator<char>(b)), {});
    EXPECT_EQ(t, "newer");
  }
  // Without write permission restored, neither the file nor the directory could be removed.
  chmod(dir, 0700);
  unlink(f.c_str());
  rmdir(dir);
}

// The names in a directory other than . and ..
static std::vector<std::string> namesIn(const char* dir) {
  // A directory that cannot be opened gives the same empty list as an empty one. The order is
  // readdir's, so compare only lists of one name.
  std::vector<std::string> out;
  DIR* d = opendir(dir);
  while (dirent* e = d ? readdir(d) : nullptr)
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.emplace_back(e->d_name);
  if (d) closedir(d);
  return out;
}

// A writer's temporary carries the name its caller recognises (a workspace save sweeps up a dead
// instance's by it) and goes when the writer is dropped without a commit.
TEST(HostServices, AtomicWriterTemporaryIsNamedAsAskedAndDropped) {
  char dir[] = "/tmp/kalo_atomic_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string f = std::string(dir) + "/ws.apl";
  std::string pid = std::to_string(getpid());
  struct Case {
    TemporaryNaming naming;
    std::string expected;
  } cases[] = {
      {{}, ".ws.apl." + pid + ".0.tmp"},
      {{"00000007user", ".apl"}, "00000007user." + pid + ".0.apl"},
  };
  for (const Case& c : cases) {
    {
      // The inner scope destroys the writer uncommitted; its temporary must exist before the brace
      // and be gone after it.
      AtomicFileWriter w(f, 0644, c.naming);
      w.Write("part", 4);
      EXPECT_EQ(namesIn(dir), std::vector<std::string>{c.expected});
    }
    EXPECT_TRUE(namesIn(dir).empty()) << c.expected;
  }
  AtomicFileWriter w(f, 0644, {"00000007user", ".apl"});
  w.Write("whole", 5);
  ASSERT_EQ(w.Commit(), 0);
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"ws.apl"});
  unlink(f.c_str());
  rmdir(dir);
}
