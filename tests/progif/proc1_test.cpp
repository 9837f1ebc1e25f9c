// The processor-1 session service driven by a partner in this process: the instance's own session
// manager (processor 120, child of the instance's user) offers a variable to processor 1 and
// specifies requests on it; the answers come back on the same variable.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <kalo/cdr.h>
#include <kalo/shvarproc.h>

#include "../cdr/cdr_bytes.h"
#include "codepage.h"
#include "fixture.h"
#include "fndef.h"
#include "progif.h"
#include "refs.h"
#include "runline.h"
#include "services.h"
#include "svplink.h"
#include "sessionstate.h"

using namespace kt;

namespace {

// Reads through memcpy, so the offset need not be aligned for a 32-bit load. Nothing checks the
// bounds: the caller must know that four bytes exist from at onward.
uint32_t rd(const Bytes& b, size_t at) {
  uint32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

// The header of a vector takes 20 bytes (16 plus one dimension word), and the whole item is padded
// to a multiple of 16. Two numbers need 20 + 8 = 28 bytes and so give a 32-byte item; four need 36
// and give 48.
Bytes ints(const std::vector<int32_t>& v) {
  W w;
  w.head(kalo::round16(uint32_t(20 + 4 * v.size())), uint32_t(v.size()), 1, {uint32_t(v.size())});
  for (int32_t x : v) w.u32(uint32_t(x));
  w.b.resize(kalo::round16(uint32_t(w.b.size())), 0);
  return w.b;
}

// The count is taken after the conversion to the one-byte code page, so ⎕ or ← counts as one
// character and not as its UTF-8 bytes. The size word at offset 4 is first written as 0 and
// patched once the padded length is known.
Bytes text(const char* utf8) {
  std::string t = Utf8ToC1(utf8);
  W w;
  w.head(0, uint32_t(t.size()), 4, {uint32_t(t.size())});
  for (char c : t) w.b.push_back(uint8_t(c));
  w.b.resize(kalo::round16(uint32_t(w.b.size())), 0);
  uint32_t n = uint32_t(w.b.size());
  memcpy(w.b.data() + 4, &n, 4);
  return w.b;
}

// A nested vector of the given items.
Bytes nested(std::vector<Bytes> items) {
  // Offsets count from the start of the nested vector. For items of 32 and 32 bytes the head is
  // round16(28) = 32, the offsets are 32 and 64, and the total is 96. The head is padded before
  // the items are appended, otherwise the first offset would point past its item.
  uint32_t head = kalo::round16(uint32_t(20 + 4 * items.size()));
  uint32_t total = head;
  for (auto& i : items) total += uint32_t(i.size());
  W w;
  w.head(total, uint32_t(items.size()), 7, {uint32_t(items.size())});
  uint32_t at = head;
  for (auto& i : items) {
    w.u32(at);
    at += uint32_t(i.size());
  }
  w.b.resize(head, 0);
  for (auto& i : items) w.b.insert(w.b.end(), i.begin(), i.end());
  return w.b;
}

// The -99 defaults stay when no well-formed answer came back, so a comparison with an expected
// class fails visibly instead of matching by accident.
struct Answer {
  int32_t cls = -99, reason = -99;
  Bytes item2;
};

// A partner processor of this process with a variable shared with processor 1.
struct Partner {
  // Later requests start as copies of var, taken as the first offer left it, so that a request's
  // own code, flags and length do not leak into the next one.
  Prb prb{};
  Srb var{};
  bool coupled = false;
  Partner(PMR* pm, int32_t proc, int32_t parent, const char* name) {
    prb.func = 1;
    prb.id.proc = proc;
    prb.id.parent = parent;
    prb.id.pparent = pm->sess->user.parent;
    EXPECT_EQ(svpp(&prb), 0);
    var.req = SVP_SHARE;
    var.pcbtoken = int32_t(prb.pcbtoken);
    var.partner.proc = 1;
    var.partner.parent = pm->sess->user.proc;
    var.partner.pparent = pm->sess->user.parent;
    snprintf(var.name, sizeof var.name, "%s", name);
    EXPECT_EQ(svps(&var), 0);
    // Processor 1 lives in this same process and acts only when it is served, so the offer must be
    // followed by this call before the coupling is looked at.
    ServeProcessor1Events(pm, 1);
    // The offer is repeated to learn the current coupling; 2 means that both sides have offered
    // the variable. A refused partner is left with coupled false, which one test relies on.
    Srb q = var;
    q.req = SVP_SHARE;
    svps(&q);
    coupled = q.coupling == 2;
  }
  ~Partner() {
    // The variable is retracted before the processor signs off, the reverse of the order in the
    // constructor.
    Srb r = var;
    r.req = SVP_RETRACT;
    svps(&r);
    prb.func = 2;
    svpp(&prb);
  }
  // Specifies a request, lets the instance serve it, and references the answer.
  Answer ask(PMR* pm, const Bytes& request, int mayExecute = 1) {
    // A value is passed in two steps: the first call supplies the address in vaddr for vlen bytes,
    // and the second completes the specification after the bytes are copied there. The answer is
    // fetched the same way, and is copied out before the closing reference.
    Srb r = var;
    r.req = SVP_PRESPEC;
    r.flags = 0x01;
    r.vlen = int32_t(request.size());
    EXPECT_EQ(svps(&r), 0);
    memcpy(r.vaddr, request.data(), request.size());
    r.req = SVP_SPECIFY;
    EXPECT_EQ(svps(&r), 0);
    ServeProcessor1Events(pm, mayExecute);
    r = var;
    r.req = SVP_PREREF;
    Answer a;
    if (svps(&r) != 0) return a;
    Bytes v(static_cast<uint8_t*>(r.vaddr), static_cast<uint8_t*>(r.vaddr) + r.vlen);
    r.req = SVP_REFERENCE;
    svps(&r);
    // An answer must be a nested vector (type 7) of two items. Anything else is handed back whole
    // in item2 with the class still -99, so the test can show what arrived.
    if (CdrValidate(v.data(), v.size(), nullptr) != CDR_OK || v[12] != 7 || rd(v, 8) != 2) {
      a.item2 = v;
      return a;
    }
    // The word at 20 is the offset of the first item, whose two numbers follow its own 20-byte
    // header, hence + 20 and + 24. The word at 24 locates the second item, which is last and so
    // runs to the end of the value.
    a.cls = int32_t(rd(v, rd(v, 20) + 20));
    a.reason = int32_t(rd(v, rd(v, 20) + 24));
    a.item2.assign(v.begin() + rd(v, 24), v.end());
    return a;
  }
};

// The session has to be signed on before a Partner is built, because the partner offers its
// variable to the user of this session.
struct Session {
  Inst in{"256k"};
  Session() { EXPECT_EQ(SvpSignOnSession(in.pm), 0); }
};

// Skips 16 bytes plus four for each dimension, so it reads vectors and matrices alike; a one-row
// name matrix of rank 2 starts at 24. It fits one-byte characters only.
std::string itemText(const Bytes& b) {
  return std::string(reinterpret_cast<const char*>(b.data()) + 16 + 4 * b[13], rd(b, 8));
}

// The steps build on each other in one workspace: F and V are made here, G and H by requests, and
// later checks use what earlier ones left behind.
TEST(Processor1, RequestsOfTheSessionManagerAreServed) {
  Session s;
  PMR* pm = s.in.pm;
  Partner sm(pm, 120, pm->sess->user.proc, "REQ");
  ASSERT_TRUE(sm.coupled);
  run(pm, "⎕FX 'Z←F X' 'Z←X'");
  run(pm, "V←1 2 3");
  PerTerm* pt = pm->pt;

  Answer a = sm.ask(pm, ints({0, 1}));
  EXPECT_EQ(a.cls, 0);
  EXPECT_TRUE(pt->flags & SF_ATTENTION);
  EXPECT_FALSE(pt->flags & SF_INTERRUPT) << "one attention only marks the first";
  sm.ask(pm, ints({0, 1}));
  EXPECT_TRUE(pt->flags & SF_INTERRUPT);
  // The flags are cleared so that the next signal is judged alone: code 5 must set interrupt and
  // end in a single request.
  pt->flags = 0;
  sm.ask(pm, ints({0, 5}));
  EXPECT_TRUE((pt->flags & SF_INTERRUPT) && (pt->endflags & EF_END) && (pt->endflags & EF_SAVE_CONTINUE));
  pt->flags = 0;
  pt->endflags = 0;

  // The date rows differ in one respect at a time. 29 February 2000 exists, so the refusal for V
  // comes from its being a variable, while 29 February 2001 fails for F as a date.
  struct C {
    const char* what;
    Bytes request;
    int32_t cls, reason;
  } cases[] = {
      {"hold 0 lines", ints({1, 2, 0}), 11, 3},
      {"hold 5 lines", ints({1, 2, 5}), 0, 0},
      {"name records on", ints({1, 5, 1}), 0, 0},
      {"name records 2", ints({1, 5, 2}), 11, 3},
      {"code 2", ints({2, 7}), 11, 1},
      {"code 6", ints({6, 0}), 11, 1},
      {"names of class 7", nested({ints({3, 2}), ints({7})}), 11, 3},
      {"expunge a name never seen", nested({ints({4, 0}), text("NOVALUE")}), 2, 4},
      {"assign to a function", nested({ints({4, 2}), text("F"), ints({1})}), 2, 2},
      {"stamp of 29 February 2001", nested({ints({4, 8}), text("F"), ints({2001, 2, 29, 1, 2, 3, 0})}), 5, 4},
      {"stamp in 2235", nested({ints({4, 8}), text("F"), ints({2235, 1, 1, 0, 0, 0, 0})}), 5, 4},
      {"stamp of a variable", nested({ints({4, 8}), text("V"), ints({2000, 2, 29, 1, 2, 3, 0})}), 2, 2},
      {"header flags of a variable", nested({ints({4, 7}), text("V"), ints({1, 0, 0, 0})}), 2, 2},
      {"header flags, three numbers", nested({ints({4, 7}), text("F"), ints({1, 0, 0})}), 5, 3},
  };
  for (auto& c : cases) {
    Answer x = sm.ask(pm, c.request);
    EXPECT_EQ(x.cls, c.cls) << c.what;
    EXPECT_EQ(x.reason, c.reason) << c.what;
  }
  // The refused values changed nothing: the hold count is still the accepted 5, and name records
  // stay on although the request with 2 came after the one with 1.
  EXPECT_EQ(pt->holdcount, 5);
  EXPECT_TRUE(pt->flags & SF_WSNAME);

  // Names, values, assignment and expunge.
  a = sm.ask(pm, nested({ints({3, 2}), ints({3})}));
  EXPECT_EQ(a.cls, 0);
  EXPECT_EQ(a.item2[13], 2);
  EXPECT_EQ(itemText(a.item2), "F");
  a = sm.ask(pm, nested({ints({3, 8}), text("V")}));
  // The first number is 2 while V is a variable; for W it becomes 0 once the name is expunged.
  EXPECT_EQ(a.item2, ints({2, 0, 0}));
  a = sm.ask(pm, nested({ints({4, 2}), text("W"), nested({text("ab"), ints({7})})}));
  EXPECT_EQ(a.cls, 0);
  a = sm.ask(pm, nested({ints({4, 1}), text("W")}));
  EXPECT_EQ(a.cls, 0);
  // With class 0 the reason is not an error but tells what was found: 2 for a variable here, 3 for
  // a function further on.
  EXPECT_EQ(a.reason, 2);
  EXPECT_EQ(a.item2, nested({text("ab"), ints({7})}));
  a = sm.ask(pm, nested({ints({4, 0}), text("W")}));
  EXPECT_EQ(a.reason, 1);
  a = sm.ask(pm, nested({ints({3, 8}), text("W")}));
  EXPECT_EQ(a.item2, ints({0, 0, 0}));

  // Definitions, header flags and stop marks.
  a = sm.ask(pm, nested({ints({4, 3}), text(""), nested({text("Z←G X"), text("Z←X×2")})}));
  EXPECT_EQ(a.cls, 0);
  // The request left the name empty, so G can only have been taken from the header row Z←G X.
  EXPECT_EQ(itemText(a.item2), "G");
  a = sm.ask(pm, nested({ints({4, 1}), text("G")}));
  EXPECT_EQ(a.cls, 0);
  EXPECT_EQ(a.reason, 3) << "a function";
  EXPECT_EQ(a.item2, nested({text("Z←G X"), text("Z←X×2")}));
  // A row with a character outside the one-byte code page comes as four-byte text, and is fixed;
  // the definition is given back in four-byte rows.
  auto wide = [](const std::u32string& t) {
    W w;
    w.head(kalo::round16(uint32_t(20 + 4 * t.size())), uint32_t(t.size()), CDR_CHAR4, {uint32_t(t.size())});
    for (char32_t c : t) w.u32(uint32_t(c));
    w.b.resize(kalo::round16(uint32_t(w.b.size())), 0);
    return w.b;
  };
  a = sm.ask(pm, nested({ints({4, 4}), text(""), nested({text("Z←H"), wide(U"Z←'\U0001F600一'")})}));
  EXPECT_EQ(a.cls, 0);
  EXPECT_EQ(itemText(a.item2), "H");
  // The header row went in as one-byte text but comes back in four-byte form, because one wide row
  // widens the whole definition.
  EXPECT_EQ(sm.ask(pm, nested({ints({4, 1}), text("H")})).item2, nested({wide(U"Z←H"), wide(U"Z←'\U0001F600一'")}));
  EXPECT_EQ(sm.ask(pm, nested({ints({4, 7}), text("G"), ints({1, 0, 1, 0})})).cls, 0);
  EXPECT_EQ(sm.ask(pm, nested({ints({4, 1}), text("G")})).cls, 1) << "a definition hidden by its first property";

  // Attributes as ⎕AT gives them, and a time stamp set in the zone ⎕TZ.
  EXPECT_EQ(sm.ask(pm, nested({ints({3, 6}), text("G")})).item2, ints({1, 1, 0}));
  EXPECT_EQ(sm.ask(pm, nested({ints({3, 6}), text("NEVERSEEN")})).item2, ints({0, 0, 0}));
  EXPECT_EQ(sm.ask(pm, nested({ints({5, 0}), text("⎕TZ←2")})).cls, 3) << "an assignment has no result";
  // The zone set by the request before is 2 hours ahead, so 01:02:03 on 28 February is kept as
  // 23:02:03 on 27 February. The year 2001 is held as the byte 21.
  EXPECT_EQ(sm.ask(pm, nested({ints({4, 8}), text("G"), ints({2001, 2, 28, 1, 2, 3, 0})})).cls, 0);
  uint8_t stamp[6];
  uint8_t* g = FindName(pm->heap.AST, reinterpret_cast<const uint8_t*>("G"), 1);
  ASSERT_NE(g, nullptr);
  FunctionStamp(RiAddr(pm, *W32(g, 0)), stamp);
  EXPECT_EQ(Bytes(stamp, stamp + 6), Bytes({21, 2, 27, 23, 2, 3})) << "kept in UTC";
  a = sm.ask(pm, nested({ints({3, 3}), text("G")}));
  ASSERT_EQ(rd(a.item2, 8), 7u);
  std::vector<uint32_t> fixed;
  for (size_t k = 0; k < 6; ++k) fixed.push_back(rd(a.item2, 20 + 4 * k));
  EXPECT_EQ(fixed, std::vector<uint32_t>({2001, 2, 28, 1, 2, 3})) << "shown in the zone ⎕TZ";
  a = sm.ask(pm, nested({ints({3, 9}), text("G")}));
  EXPECT_EQ(a.item2[12], CDR_REAL);
  EXPECT_EQ(rd(a.item2, 8), 5u);
  strcpy(pm->sess->wsid, "PAYROLL");
  pm->sess->wslib = 3;
  EXPECT_EQ(itemText(sm.ask(pm, ints({3, 0})).item2), "3 PAYROLL");
  // Execute: a value, an error with its message, and no result.
  a = sm.ask(pm, nested({ints({5, 0}), text("G 21")}));
  EXPECT_EQ(a.cls, 0);
  // Hiding the definition of G does not stop it from running: 21 × 2 gives 42, as a scalar of 16
  // header bytes, 4 data bytes and 12 of padding.
  EXPECT_EQ(a.item2, W().head(32, 1, 1, {}).u32(42).zeros(12).b);
  a = sm.ask(pm, nested({ints({5, 0}), text("1÷0")}));
  EXPECT_EQ(a.cls, 5);
  EXPECT_EQ(a.reason, 4);
  EXPECT_EQ(itemText(a.item2), "DOMAIN ERROR");
  a = sm.ask(pm, nested({ints({5, 0}), text("Q←1")}));
  EXPECT_EQ(a.cls, 3);
  EXPECT_EQ(a.reason, 2);
  EXPECT_EQ(sm.ask(pm, nested({ints({4, 5}), text("G"), ints({1, 9})})).cls, 0);
  a = sm.ask(pm, nested({ints({3, 4}), text("G")}));
  EXPECT_EQ(a.cls, 0);
  EXPECT_EQ(rd(a.item2, 8), 1u);
  EXPECT_EQ(rd(a.item2, 20), 1u);

  // The active line, not wrapped: (event type) (line) (function) (message); here nothing runs.
  // A stop's line and function are checked through the session manager end to end.
  EXPECT_EQ(sm.ask(pm, ints({3, 10})).item2, nested({ints({0, 0}), ints({0}), text(""), text("")}));

  // Without leave to execute, requests that touch the workspace wait.
  EXPECT_EQ(sm.ask(pm, nested({ints({5, 0}), text("2+3")}), 0).cls, 1);
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(Processor1, MalformedRequestsAreAnsweredNeverSignalled) {
  Session s;
  PMR* pm = s.in.pm;
  Partner sm(pm, 120, pm->sess->user.proc, "REQ");
  ASSERT_TRUE(sm.coupled);
  // Rank 2 makes the header 24 bytes, and two integers fill the item to exactly 32.
  Bytes matrix = W().head(32, 2, 1, {1, 2}).u32(0).u32(1).zeros(0).b;
  matrix.resize(32, 0);
  Bytes real = W().head(32, 2, 2, {2}).f64(3).f64(0.5).b;
  real.resize(48, 0);
  // The padded item is 48 bytes long, so its size word is corrected to match. The refusal then
  // comes from 0.5 and not from a wrong size.
  real[4] = 48;
  Bytes torn = ints({0, 1});
  torn[4] = 64;  // a size word beyond the value
  struct C {
    const char* what;
    Bytes request;
    int32_t cls, reason;
  } cases[] = {
      {"rank 2", matrix, 5, 2},
      {"four numbers", ints({0, 1, 2, 3}), 5, 3},
      {"one number", ints({0}), 5, 3},
      {"a number that is not whole", real, 12, 1},
      {"characters", text("01"), 12, 1},
      {"a torn item", torn, 1, 2},
      {"four items", nested({ints({4, 1}), text("V"), ints({1}), ints({2})}), 11, 4},
      {"one item", nested({ints({4, 1})}), 11, 2},
      {"code pair of three", nested({ints({4, 1, 0}), text("V")}), 11, 3},
      {"code pair as text", nested({text("41"), text("V")}), 11, 3},
      {"nested signal", nested({ints({0, 1}), text("V")}), 5, 4},
      {"query with data", ints({3, 0, 1}), 5, 3},
      {"object request, simple", ints({4, 1}), 5, 4},
      {"execute, simple", ints({5, 0}), 5, 4},
      {"execute with three items", nested({ints({5, 0}), text("1"), ints({1})}), 5, 3},
      {"expunge with three items", nested({ints({4, 0}), text("V"), ints({1})}), 5, 3},
      {"subcode 9", nested({ints({4, 9}), text("V"), ints({1})}), 11, 2},
      {"not a name", nested({ints({4, 1}), text("1V")}), 11, 3},
      {"a nested second item", nested({ints({3, 8}), nested({text("V")})}), 11, 2},
  };
  // One partner sends the whole table, so a refusal must also leave the shared variable usable for
  // the next request.
  for (auto& c : cases) {
    Answer a = sm.ask(pm, c.request);
    EXPECT_EQ(a.cls, c.cls) << c.what;
    EXPECT_EQ(a.reason, c.reason) << c.what;
    EXPECT_EQ(a.item2.size(), 32u) << c.what << ": a status answer is 96 bytes in all";
  }
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(Processor1, OnlyTheInstancesOwnSessionManagerIsServed) {
  Session s;
  PMR* pm = s.in.pm;
  Inst other{"64k"};  // a second interpreter, with a user of its own
  // If both interpreters had the same user number, the second stranger would look like the
  // rightful session manager and the test would prove nothing.
  ASSERT_NE(other.pm->sess->user.proc, pm->sess->user.proc);
  struct C {
    const char* what;
    int32_t proc, parent;
  } strangers[] = {
      {"another processor of the user", 145, pm->sess->user.proc},
      {"the session manager of another interpreter", 120, other.pm->sess->user.proc},
  };
  // Each stranger differs from the accepted partner in one identifier, either the processor or its
  // parent. It goes out of scope at the end of the pass, so its offer of REQ is gone before the
  // real partner offers the same name.
  for (auto& c : strangers) {
    Partner p(pm, c.proc, c.parent, "REQ");
    EXPECT_FALSE(p.coupled) << c.what;
  }
  Partner sm(pm, 120, pm->sess->user.proc, "REQ");
  EXPECT_TRUE(sm.coupled);
  EXPECT_EQ(sm.ask(pm, ints({0, 0})).cls, 0);
}

}  // namespace
