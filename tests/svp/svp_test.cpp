#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#include <dirent.h>
#include <unistd.h>

#include "kalo/shvarproc.h"
#include "plat_kobj.h"

#include "peer.h"
#include "svp_internal.h"
#include "svp_layout.h"

namespace {

std::string outfile(const SvpEnv& env, const char* who) { return env.dir() + "/" + who + ".out"; }

// A scalar in exchange form: marker, total size, element count, type, rank, then the value.
const char kScalarCdr[] = "2020000000000020000000014900000000000000000000000000002a00000000";

}  // namespace

TEST(SvpLayout, FieldOffsetsAndSizes) {
  using namespace svp;
  struct F {
    size_t got, want;
  };
  const F cases[] = {
      {sizeof(SvpAnchor), 880},
      {offsetof(SvpAnchor, parms), 92},
      {offsetof(SvpAnchor, nprocesses), 320},
      {offsetof(SvpAnchor, profile), 368},
      {offsetof(SvpAnchor, logfile), 624},
      {sizeof(PCB), 164},
      {offsetof(PCB, id), 24},
      {offsetof(PCB, evname), 120},
      {sizeof(SCB), 600},
      {offsetof(SCB, side), 12},
      {offsetof(SCB, side) + sizeof(SCBSIDE), 116},
      {offsetof(SCB, offeredto), 220},
      {offsetof(SCB, name), 344},
      {offsetof(SCBSIDE, acv), 60},
      {offsetof(SCBSIDE, evname), 64},
      {sizeof(EventElement), 20},
      {sizeof(SystemGl), 18372},
      {sizeof(ProcId), 40},
      {mapping_size(32, 128), 295408},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(SvpLayout, FirstProcessLaysOutTheFreeChains) {
  SvpEnv env;
  Peer a(outfile(env, "a"));
  // size, first free PCB, SCB, event element and buffer for 32 processors and 128 variables
  EXPECT_EQ(a.cmd("layout"), "295408 880 6128 82928 90608");
  // A later process maps the recorded size even when the parameter file now says otherwise.
  std::ofstream(env.dir() + "/shvarproc.prm") << "PROCS=64\nVARS=400\n";
  Peer b(outfile(env, "b"));
  EXPECT_EQ(b.cmd("layout"), "295408 880 6128 82928 90608");
}

// The free chains are built as blocks are taken: every block must still be handed out once,
// the counts must cover the never-used part, and a process attaching later must see the chains
// the first one left, with returned blocks reused before fresh ones.
TEST(SvpLayout, FreeChainsAreBuiltAsTheyAreUsed) {
  SvpEnv env("PROCS=32\nVARS=256\n");
  Peer a(outfile(env, "a"));
  // free PCBs, SCBs, event elements, buffers
  EXPECT_EQ(a.cmd("free"), "32 256 768 200");
  for (int n = 1; n <= 32; ++n) ASSERT_EQ(a.cmd("signon " + std::to_string(n)), "0 0 " + std::to_string(n));
  EXPECT_EQ(a.cmd("free"), "0 256 768 200");
  {
    Peer b(outfile(env, "b"));
    EXPECT_EQ(b.cmd("free"), "0 256 768 200");
    EXPECT_EQ(b.cmd("signon 40"), "-3 103 40");
  }
  // The last processor signed on goes back to the chain and is the next one taken.
  EXPECT_EQ(a.cmd("signoff"), "0 0");
  EXPECT_EQ(a.cmd("free"), "1 256 768 200");
  Peer c(outfile(env, "c"));
  EXPECT_EQ(c.cmd("signon 0"), "0 0 1001");
  EXPECT_EQ(c.cmd("free"), "0 256 768 200");

  // Every variable block: offers to a processor that is not signed on keep their blocks.
  std::vector<long> scbs;
  for (int v = 0; v < 256; ++v) {
    auto r = c.nums("share V" + std::to_string(v) + " 77 0");
    ASSERT_EQ(r.size(), 6u);
    ASSERT_EQ(r[0], 0) << "offer " << v;
    scbs.push_back(r[2]);
  }
  std::vector<long> sorted = scbs;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(c.nums("share W 77 0")[0], -3);
  EXPECT_EQ(c.cmd("free"), "0 0 768 200");
  // Values fill every buffer; the next value goes to a mapping of its own.
  for (size_t v = 0; v <= 200; ++v) ASSERT_EQ(c.cmd("specn " + std::to_string(scbs[v]) + " 8 1"), "0 0") << v;
  EXPECT_EQ(c.cmd("info " + std::to_string(scbs[199])), "1 1024 8");
  EXPECT_EQ(c.cmd("info " + std::to_string(scbs[200])), "0 4096 8");
  for (size_t v = 0; v < 3; ++v) EXPECT_EQ(c.nums("op 12 " + std::to_string(scbs[v]))[0], 0);
  EXPECT_EQ(c.cmd("free"), "0 3 768 3");
  auto again = c.nums("share X 77 0");
  ASSERT_EQ(again.size(), 6u);
  EXPECT_EQ(again[2], scbs[2]);  // the last one retracted
  EXPECT_EQ(c.cmd("check"), "checked");
  EXPECT_EQ(c.output().find("svpcheck"), std::string::npos) << c.output();
}

TEST(Svp, TwoProcessorsShareAVariable) {
  SvpEnv env;
  // Every request is traced; the monitor the trace would start is left out, as it would be
  // counted among the processes whenever it happened to be attached.
  Peer a(outfile(env, "a"));
  EXPECT_EQ(a.cmd("trace"), "0");
  EXPECT_EQ(a.cmd("signon 0"), "0 0 1001");
  Peer b(outfile(env, "b"));
  EXPECT_EQ(b.cmd("signon 0"), "0 0 1002");
  // A process that is not the first on the machine writes no start-up lines (the first wrote
  // them before the trace was on, when they are not kept).
  EXPECT_EQ(b.cmd("banners"), "0");
  EXPECT_EQ(a.nums("counts")[4], 2);

  auto offer = a.nums("share X 1002 8");
  ASSERT_EQ(offer.size(), 6u);
  EXPECT_EQ(offer[0], 0);
  EXPECT_EQ(offer[4], 1);  // offered
  long x = offer[2];
  EXPECT_EQ(b.cmd("event 5000"), "0 1 " + std::to_string(x));  // Offer Extended
  auto counter = b.nums("share X 1001 0");
  EXPECT_EQ(counter[0], 0);
  EXPECT_EQ(counter[2], x);
  EXPECT_EQ(counter[4], 2);                                    // coupled
  EXPECT_EQ(counter[5], 1001);                                 // the offering processor
  EXPECT_EQ(a.cmd("event 5000"), "0 2 " + std::to_string(x));  // Offer Accepted

  std::string sx = std::to_string(x);
  EXPECT_EQ(a.cmd("spec " + sx + " " + kScalarCdr), "0 0");
  EXPECT_EQ(b.cmd("event 5000"), "0 32 " + sx);  // Partner Spec
  EXPECT_EQ(b.cmd("ref " + sx), std::string("0 0 32 ") + kScalarCdr);
  EXPECT_EQ(a.cmd("event 5000"), "0 64 " + sx);  // Partner Ref

  // Interlock: the partner holds the value lock.
  EXPECT_EQ(b.cmd("op 10 " + sx), "0 0 2 3");
  EXPECT_EQ(a.cmd("op 16 " + sx + " 16"), "-1 122 0 0");
  EXPECT_EQ(b.cmd("op 11 " + sx), "0 0 2 3");
  EXPECT_EQ(a.cmd("event 5000"), "0 1024 " + sx);  // Partner Release

  // A value one byte over a buffer goes to a mapping of its own.
  EXPECT_EQ(a.cmd("specn " + sx + " 1025 7"), "0 0");
  EXPECT_EQ(a.cmd("info " + sx), "0 4096 1025");
  EXPECT_EQ(b.cmd("event 5000"), "0 32 " + sx);
  EXPECT_EQ(b.cmd("ref " + sx), "0 0 1025 pattern");
  EXPECT_EQ(a.cmd("event 5000"), "0 64 " + sx);
  EXPECT_EQ(a.cmd("specn " + sx + " 1024 9"), "0 0");  // exactly a buffer's size: reuses the mapping
  EXPECT_EQ(a.cmd("info " + sx), "0 4096 1024");
  EXPECT_EQ(b.cmd("event 5000"), "0 32 " + sx);
  EXPECT_EQ(b.cmd("ref " + sx), "0 0 1024 pattern");
  EXPECT_EQ(a.cmd("event 5000"), "0 64 " + sx);
  // Too big for the old mapping: a new one; the reader drops its old view at its next access.
  EXPECT_EQ(a.cmd("specn " + sx + " 5000 3"), "0 0");
  EXPECT_EQ(a.cmd("info " + sx), "0 8192 5000");
  EXPECT_EQ(b.cmd("event 5000"), "0 32 " + sx);
  EXPECT_EQ(b.cmd("ref " + sx), "0 0 5000 pattern");
  EXPECT_EQ(a.cmd("event 5000"), "0 64 " + sx);
  EXPECT_EQ(a.cmd("specn " + sx + " 200 5"), "0 0");

  EXPECT_EQ(b.nums("op 12 " + sx)[2], 2);       // partner still holds it
  EXPECT_EQ(a.cmd("event 5000"), "0 8 " + sx);  // Partner Retracted
  EXPECT_EQ(a.nums("op 12 " + sx)[2], 1);       // gone
  EXPECT_EQ(a.cmd("event 0"), "17 0 0");
  EXPECT_EQ(a.cmd("op 5 " + sx), "15 302 0 0");  // the freed block is no variable any more

  EXPECT_EQ(a.cmd("check"), "checked");
  // processors, PCBs, SCBs, value memory, processes, free buffers, free event elements
  EXPECT_EQ(a.cmd("counts"), "2 2 0 204800 2 200 383");  // b has not taken its last Partner Spec
  EXPECT_EQ(a.cmd("signoff"), "0 0");
  EXPECT_EQ(b.cmd("signoff"), "0 0");
  EXPECT_EQ(a.cmd("counts"), "0 0 0 204800 2 200 384");
  EXPECT_EQ(a.output().find("svpcheck"), std::string::npos) << a.output();
}

TEST(Svp, RequestsOnlyForTheVariablesSides) {
  SvpEnv env;
  Peer a(outfile(env, "a")), b(outfile(env, "b")), c(outfile(env, "c"));
  EXPECT_EQ(a.cmd("signon 0"), "0 0 1001");
  EXPECT_EQ(b.cmd("signon 0"), "0 0 1002");
  EXPECT_EQ(c.cmd("signon 0"), "0 0 1003");
  auto offer = a.nums("share X 1002 0");
  std::string sx = std::to_string(offer[2]), osn = std::to_string(offer[3]);
  // A third processor can neither take the offer by token nor touch the variable.
  EXPECT_EQ(c.nums("share #" + sx + " " + osn + " 0")[0], 15);
  EXPECT_EQ(c.nums("share #" + sx + " " + osn + " 0")[1], 302);
  for (const char* code : {"5", "6", "10", "12", "15", "16", "19"})
    EXPECT_EQ(c.cmd(std::string("op ") + code + " " + sx).substr(0, 6), "15 302") << code;
  // The addressee takes it by token with the right sequence number only.
  EXPECT_EQ(b.nums("share #" + sx + " " + std::to_string(offer[3] + 5) + " 0")[1], 307);
  EXPECT_EQ(b.nums("share #" + sx + " " + osn + " 0")[4], 2);
  // Errors of the value requests.
  EXPECT_EQ(b.cmd("op 7 " + sx), "15 304 0 0");  // Reference without Pre-Ref
  EXPECT_EQ(b.cmd("op 15 " + sx), "11 0 0 0");   // no value yet
  EXPECT_EQ(a.cmd("spec " + sx + " 01"), "0 0");
  EXPECT_EQ(a.cmd("op 16 " + sx + " 20000000"), "10 0 0 0");  // over MAXSV
  EXPECT_EQ(b.cmd("op 16 " + sx + " 4"), "14 0 0 0");         // unread value
  std::string longname(256, 'N');
  EXPECT_EQ(a.nums("share " + longname + " 1002 0")[1], 303);
  EXPECT_EQ(a.nums("share Y 1001 0")[0], 8);  // with itself
}

TEST(Svp, AccessControlRefusesAndTellsThePartner) {
  SvpEnv env;
  Peer a(outfile(env, "a")), b(outfile(env, "b"));
  a.cmd("signon 0");
  b.cmd("signon 0");
  std::string sx = std::to_string(a.nums("share V 1002 15")[2]);
  b.cmd("event 1000");
  b.cmd("share V 1001 15");
  a.cmd("event 1000");
  EXPECT_EQ(a.cmd("spec " + sx + " 0102"), "0 0");
  EXPECT_EQ(b.cmd("event 1000"), "0 32 " + sx);
  EXPECT_EQ(a.cmd("spec " + sx + " 0304"), "-1 0");  // must be read first
  EXPECT_EQ(b.cmd("event 1000"), "0 128 " + sx);     // Failed Spec
  EXPECT_EQ(b.cmd("ref " + sx), "0 0 2 0102");
  EXPECT_EQ(b.cmd("ref " + sx), "-1 0");  // needs a new value
  EXPECT_EQ(a.cmd("event 1000"), "0 64 " + sx);
  EXPECT_EQ(a.cmd("event 1000"), "0 256 " + sx);  // Failed Ref
}

TEST(Svp, OffersWaitForTheAddresseeInOrder) {
  SvpEnv env;
  Peer a(outfile(env, "a")), b(outfile(env, "b"));
  a.cmd("signon 0");
  long vb = a.nums("share B 2001 0")[2], va = a.nums("share A 2001 0")[2], vc = a.nums("share C 2001 0")[2];
  EXPECT_EQ(b.cmd("signon 2001"), "0 0 2001");
  EXPECT_EQ(b.cmd("event 1000"), "0 1 " + std::to_string(vb));
  EXPECT_EQ(b.cmd("event 1000"), "0 1 " + std::to_string(va));
  EXPECT_EQ(b.cmd("event 1000"), "0 1 " + std::to_string(vc));
  EXPECT_EQ(b.cmd("event 0"), "17 0 0");
  // Retracting a coupled variable leaves an offer from the partner; a counter-offer couples again.
  EXPECT_EQ(b.nums("share A 1001 0")[4], 2);
  EXPECT_EQ(b.nums("op 12 " + std::to_string(va))[2], 2);
  EXPECT_EQ(b.nums("share A 1001 0")[4], 2);
  // Sign-off with offers addressed to it leaves them waiting; numbers are handed out from 1001.
  EXPECT_EQ(b.cmd("signoff"), "0 0");
  EXPECT_EQ(b.cmd("signon -5000"), "0 0 5000");
  EXPECT_EQ(b.cmd("signon 5000"), "4 0 5000");
}

TEST(Svp, SelectWaitsForAnyProcessorsEvent) {
  SvpEnv env;
  Peer a(outfile(env, "a")), b(outfile(env, "b"));
  a.cmd("signon 0");
  b.cmd("signon 0");
  EXPECT_EQ(b.cmd("select 20"), "0 0");  // time-out: nothing set
  a.cmd("share X 1002 0");
  EXPECT_EQ(b.cmd("select 5000"), "0 1");
  EXPECT_EQ(b.nums("event 0")[1], 1);  // the event is still there for svpe
  // A user processor asked with time-out 0 answers -1.
  EXPECT_EQ(a.cmd("signon 3000 2147483648"), "0 0 3000");
  EXPECT_EQ(a.cmd("select 0"), "-1 0");
}

// A processor waiting in a select for its partner learns that the partner was killed while it
// waits, not when the time-out ends.
TEST(Svp, ASelectLearnsOfAPartnerKilledWhileItWaits) {
  SvpEnv env;
  Peer a(outfile(env, "a"));
  Peer b(outfile(env, "b"));
  ASSERT_EQ(a.cmd("signon 0"), "0 0 1001");
  ASSERT_EQ(b.cmd("signon 0"), "0 0 1002");
  std::string sx = std::to_string(a.nums("share X 1002 0")[2]);
  ASSERT_EQ(b.nums("share X 1001 0")[4], 2);
  ASSERT_EQ(a.cmd("event 5000"), "0 2 " + sx);  // Offer Accepted
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    b.kill9();
  });
  EXPECT_EQ(a.cmd("select 30000"), "0 1");
  killer.join();
  EXPECT_EQ(a.cmd("event 0"), "0 8 " + sx);  // Partner Retracted
}

TEST(Svp, KilledProcessesAreSwept) {
  SvpEnv env;
  Peer b(outfile(env, "b"));
  EXPECT_EQ(b.cmd("signon 0"), "0 0 1001");
  {
    // Killed while holding the machine-wide lock.
    Peer a(outfile(env, "a"));
    EXPECT_EQ(a.cmd("hold"), "0");
    a.kill9();
  }
  EXPECT_EQ(b.nums("counts")[4], 1);
  {
    // Killed while signed on, sharing a variable and holding its value lock.
    Peer a(outfile(env, "a2"));
    EXPECT_EQ(a.cmd("signon 0"), "0 0 1002");
    std::string sx = std::to_string(b.nums("share X 1002 0")[2]);
    EXPECT_EQ(a.nums("share X 1001 0")[4], 2);
    EXPECT_EQ(b.cmd("event 1000"), "0 2 " + sx);
    EXPECT_EQ(b.cmd("spec " + sx + " 0a0b"), "0 0");
    EXPECT_EQ(a.cmd("op 15 " + sx), "0 0 2 5");  // Pre-Ref: a holds the value lock
    a.kill9();
    // b's next request sweeps what a left: the partner is told, the value lock freed.
    EXPECT_EQ(b.cmd("event 5000"), "0 8 " + sx);    // Partner Retracted
    EXPECT_EQ(b.cmd("spec " + sx + " 0c"), "0 0");  // the value lock was freed
    EXPECT_EQ(b.nums("op 12 " + sx)[2], 1);
  }
  std::string sy;
  {
    // Ending normally while signed on signs off at detach, with the same effect.
    Peer c(outfile(env, "c"));
    EXPECT_EQ(c.cmd("signon 0"), "0 0 1002");
    sy = std::to_string(b.nums("share Y 1002 0")[2]);
    EXPECT_EQ(c.nums("share Y 1001 0")[4], 2);
    EXPECT_EQ(b.cmd("event 1000"), "0 2 " + sy);
  }
  EXPECT_EQ(b.cmd("event 5000"), "0 8 " + sy);
  EXPECT_EQ(b.nums("op 12 " + sy)[2], 1);
  EXPECT_EQ(b.cmd("check"), "checked");
  EXPECT_EQ(b.cmd("counts"), "1 1 0 204800 1 200 384");
  EXPECT_EQ(b.output().find("svpcheck"), std::string::npos);
}

// A writer that leaves between Pre-Spec and Specify may have written part of its value: its
// partner is left with no value, never with bytes nobody specified. A reader that leaves
// holding the lock takes nothing with it.
TEST(Svp, AWriterLeavingMidSpecificationLeavesNoValue) {
  struct Case {
    const char* leave;  // "kill", or a request of the leaving processor
    const char* hold;   // the request it leaves holding the value lock after
    const char* left;   // what its partner then reads
  };
  const Case cases[] = {
      {"kill", "op 16 {} 20", "11 0"},
      {"op 12 {}", "op 16 {} 5000", "11 0"},
      {"signoff", "op 16 {} 20", "11 0"},
      {"kill", "op 15 {}", "0 0 2 0a0b"},
  };
  auto with = [](std::string text, const std::string& sx) {
    if (size_t at = text.find("{}"); at != std::string::npos) text.replace(at, 2, sx);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.leave) + " after " + c.hold);
    SvpEnv env;
    Peer a(outfile(env, "a")), b(outfile(env, "b"));
    ASSERT_EQ(a.cmd("signon 0"), "0 0 1001");
    ASSERT_EQ(b.cmd("signon 0"), "0 0 1002");
    std::string sx = std::to_string(a.nums("share X 1002 0")[2]);
    ASSERT_EQ(b.nums("share X 1001 0")[4], 2);
    ASSERT_EQ(a.cmd("spec " + sx + " 0a0b"), "0 0");
    ASSERT_EQ(b.cmd("ref " + sx), "0 0 2 0a0b");
    ASSERT_EQ(a.cmd(with(c.hold, sx)), "0 0 2 3");
    if (std::string(c.leave) == "kill") a.kill9();
    else ASSERT_EQ(a.cmd(with(c.leave, sx)).substr(0, 3), "0 0");
    EXPECT_EQ(b.cmd("ref " + sx), c.left);
    EXPECT_EQ(b.cmd("op 5 " + sx), "0 0 1 3");  // an offer of b's, nothing unread
    EXPECT_EQ(b.cmd("spec " + sx + " 0c"), "0 0");
    EXPECT_EQ(b.nums("counts")[3], 204800);  // a mapping given up left the value memory
    EXPECT_EQ(b.cmd("check"), "checked");
    EXPECT_EQ(b.output().find("svpcheck"), std::string::npos) << b.output();
  }
}

TEST(Svp, ANewProcessAttachingFirstSweepsAKilledProcessor) {
  SvpEnv env;
  Peer b(outfile(env, "b"));
  EXPECT_EQ(b.cmd("signon 0"), "0 0 1001");
  std::string sx;
  {
    Peer a(outfile(env, "a"));
    EXPECT_EQ(a.cmd("signon 0"), "0 0 1002");
    sx = std::to_string(b.nums("share X 1002 0")[2]);
    EXPECT_EQ(a.nums("share X 1001 0")[4], 2);
    EXPECT_EQ(b.cmd("event 1000"), "0 2 " + sx);
    a.kill9();
  }
  // The first to notice is a process that attaches before b makes any request: the killed
  // processor goes, its number is free again, and its partner is told.
  Peer c(outfile(env, "c"));
  EXPECT_EQ(c.cmd("attach"), "1");
  EXPECT_EQ(c.cmd("signon 1002"), "0 0 1002");
  EXPECT_EQ(b.cmd("event 5000"), "0 8 " + sx);  // Partner Retracted
  // What b keeps is its offer to 1002, which reached the new processor of that number.
  EXPECT_EQ(c.cmd("event 5000"), "0 1 " + sx);  // Offer Extended
  EXPECT_EQ(b.nums("op 12 " + sx)[2], 1);
  EXPECT_EQ(b.cmd("check"), "checked");
  EXPECT_EQ(b.cmd("counts"), "2 2 0 204800 2 200 384");
  EXPECT_EQ(b.output().find("svpcheck"), std::string::npos) << b.output();
}

// An initial value whose bytes are missing is refused before anything is offered.
TEST(Svp, AnInitialValueWithoutItsBytesIsRefused) {
  SvpEnv env;
  ASSERT_EQ(svpattach(), 1);
  Prb p{};
  p.func = 1;
  ASSERT_EQ(svpp(&p), 0);
  Srb r{};
  r.req = SVP_SHARE;
  r.pcbtoken = static_cast<int32_t>(p.pcbtoken);
  r.partner.proc = 77;
  r.name[0] = 'X';
  r.vlen = 8;
  EXPECT_EQ(svps(&r), 15);
  EXPECT_EQ(r.reason, 0);
  EXPECT_EQ(svp::AB()->scbsinuse, 0u);
  p.func = 2;
  EXPECT_EQ(svpp(&p), 0);
  svpdetach();
}

// The objects of this namespace whose names begin with `stem` ("e.SVPEVT", "s.S_V_PM").
static std::vector<std::string> objectsNamed(const std::string& stem) {
  std::vector<std::string> found;
  std::string pre = plat::kobj_prefix() + stem;
  std::string dir = pre.substr(0, pre.rfind('/') + 1), name = pre.substr(dir.size());
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind(name, 0) == 0) found.push_back(e->d_name);
    closedir(d);
  }
  return found;
}

TEST(Svp, TheFirstProcessAfterAllWereKilledRemovesTheirEventsAndMappings) {
  SvpEnv env;
  {
    Peer a(outfile(env, "a"));
    Peer b(outfile(env, "b"));
    EXPECT_EQ(a.cmd("signon 0"), "0 0 1001");
    EXPECT_EQ(b.cmd("signon 0"), "0 0 1002");
    std::string sx = std::to_string(a.nums("share X 1002 0")[2]);
    EXPECT_EQ(b.nums("share X 1001 0")[4], 2);
    // A value larger than a buffer gets a mapping of its own.
    EXPECT_EQ(a.cmd("specn " + sx + " 5000 3"), "0 0");
    a.kill9();
    b.kill9();
  }
  EXPECT_FALSE(objectsNamed("e.SVPEVT").empty());
  EXPECT_FALSE(objectsNamed("s.S_V_PM").empty());
  // A planted object of another program keeps its place: only the names the memory gave go.
  plat::SharedMap other;
  ASSERT_EQ(plat::shm_create(plat::kobj_path("e", "SVPEVTOTHER"), 64, other, nullptr), 0);
  plat::shm_unmap(other);
  Peer c(outfile(env, "c"));
  EXPECT_EQ(c.cmd("attach"), "1");
  EXPECT_EQ(objectsNamed("s.S_V_PM"), std::vector<std::string>{});
  std::string planted = plat::kobj_path("e", "SVPEVTOTHER");
  EXPECT_EQ(objectsNamed("e.SVPEVT"), std::vector<std::string>{planted.substr(planted.rfind('/') + 1)});
  plat::shm_remove(planted);
}

TEST(SvpTrace, SwitchingAndHandOverToTheMonitor) {
  SvpEnv env;
  ASSERT_EQ(svpattach(), 1);
  auto* a = static_cast<svp::SvpAnchor*>(abp);
  // This test stands in for the monitor, so the monitor program beside it must not be started.
  a->monpid = int32_t(getpid());
  a->monstamp = svp::process_stamp(int(getpid()));
  EXPECT_EQ(svptrset("BOTH"), 0);
  EXPECT_EQ(a->flags & 0x14u, 0x14u);
  EXPECT_EQ(svptrset("yes"), 1);
  EXPECT_EQ(a->flags & 0x14u, 0x14u);
  EXPECT_EQ(svptrset("off"), 0);
  EXPECT_EQ(a->flags & 0x14u, 0u);
  EXPECT_EQ(svptrset("on"), 0);
  // 60 lines before a monitor exists: 50 are kept and handed over when it appears.
  auto* gl = reinterpret_cast<svp::SystemGl*>(SVPTraceMessage - offsetof(svp::SystemGl, message));
  for (auto& p : gl->pending) p[0] = 0;
  for (int i = 0; i < 60; ++i) svpqmsg(("line " + std::to_string(i)).c_str());
  std::vector<std::string> seen;
  std::atomic<bool> stop{false};
  std::thread monitor([&] {
    plat::NamedEvent req, ack;
    ASSERT_EQ(req.create("SVPTRACE REQ", false, false), 0);
    ASSERT_EQ(ack.create("SVPTRACE ACK", false, false), 0);
    while (!stop) {
      if (req.wait(50) == 0) {
        seen.push_back(SVPTraceMessage);
        ack.set();
      }
    }
  });
  *SVPTraceWindow = 1;
  svpqmsg("after");
  stop = true;
  monitor.join();
  ASSERT_EQ(seen.size(), 51u);
  EXPECT_EQ(seen[0], "line 0");
  EXPECT_EQ(seen[49], "line 49");
  EXPECT_EQ(seen[50], "after");
  *SVPTraceWindow = 0;
  svptrset("off");
  a->monpid = 0;
  svpdetach();
  EXPECT_EQ(abp, nullptr);
}
