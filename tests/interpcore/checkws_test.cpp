// The workspace consistency check: silent on a sound workspace after a varied session (with
// reference counting), one finding for each kind of damage, no fault on a heap full of garbage;
// the )CHECK option words, function time stamps and the namespace switch line.
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "aplsignal.h"
#include "checkws.h"
#include "codepage.h"
#include "commands.h"
#include "fixture.h"
#include "fndef.h"
#include "layout.h"
#include "pmr.h"
#include "sessionstate.h"
#include "refs.h"
#include "runline.h"
#include "services.h"
#include "symtab.h"
#include "xstack.h"

using namespace kt;

namespace {

// Runs a command line as the session does; the message of a failing command, 0 when it ran.
int command(PMR* pm, const char* utf8) {
  std::string t = Utf8ToC1(utf8);
  try {
    SystemCommand(pm, reinterpret_cast<const uint8_t*>(t.data()), int(t.size()));
  } catch (const AplSignal& s) {
    return s.msg;
  }
  return 0;
}

// Checkws with its lines.
int check(PMR* pm, std::string& out) {
  // The test framework allows one capture of stdout at a time, so a caller must end its own
  // capture before it calls check.
  testing::internal::CaptureStdout();
  int rc = Checkws(pm);
  out = testing::internal::GetCapturedStdout();
  return rc;
}

// An entry is an address inside the symbol table: its word at byte 0 is the value's index in the
// ref table, its word at byte 4 the offset of the next entry in the hash chain.
uint8_t* entryOf(PMR* pm, const char* name) {
  return FindName(pm->heap.AST, reinterpret_cast<const uint8_t*>(name), int(strlen(name)));
}
int32_t valueOf(PMR* pm, const char* name) { return *W32(entryOf(pm, name), 0); }
// The index leads through the ref table to the block, so this needs the name's chain and its ref
// entry to be sound.
uint8_t* blockOf(PMR* pm, const char* name) { return RiAddr(pm, valueOf(pm, name)); }

// Both check bits are on before the first line runs; TR_CHECKALL adds the comparison of reference
// counts. Neither the session's output nor the direct check afterwards may hold a finding.
TEST(Checkws, SilentAfterAVariedSessionWithReferenceCounting) {
  Inst in("1m");
  PMR* pm = in.pm;
  pm->trace |= TR_CHECK | TR_CHECKALL;
  testing::internal::CaptureStdout();
  // F 'x' adds 1 to a character, so F stays suspended while Q is assigned, and the → after it
  // clears that state. The ⎕EA and ⎕EC lines handle their errors themselves.
  for (const char* line : {
           "A←⍳10",
           "A[2]←99",
           "B←'text' (2 3⍴⍳6) (⊂1 2) 3.5",
           "B[2]←⊂'x'",
           "⎕FX 'Z←F X' 'Z←X+1'",
           "C←F¨A",
           "D←+/C",
           "E←A[2 3]",
           "⍎'G←3'",
           "'1' ⎕EA 'nosuch'",
           "H←(1 2)(3 4) 'ab'",
           "K←2 2⍴'abcd'",
           "L←,/H",
           "M←1 2∘.+1 2 3",
           "⎕FX 'Z←(P OP) X' 'Z←P¨X'",
           "N←F OP 1 2 3",
           "F 'x'",
           "Q←1 2 3",
           "→",
           "R←(⍳3)+0.5",
           "S←⊃H",
           "0 ⎕EC '1÷0'",
           "T←'a' 'b'",
       })
    run(pm, line);
  EXPECT_EQ(command(pm, ")ERASE Q T"), 0);
  EXPECT_EQ(command(pm, ")SYMBOLS 8000"), 0);
  run(pm, "U←D+G");
  std::string session = testing::internal::GetCapturedStdout();
  EXPECT_EQ(session.find("Checkws"), std::string::npos) << session;
  std::string out;
  EXPECT_EQ(check(pm, out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(CheckHeap(pm), "");
}

// One kind of damage each: the finding the check must write. The heap and its anchors are put
// back after each case, so the instance ends sound.
TEST(Checkws, ReportsEachDamageAndNeverFaults) {
  Inst in("256k");
  PMR* pm = in.pm;
  testing::internal::CaptureStdout();
  // W←V gives one block two names, which the count cases need. The failing F 'a' leaves a
  // suspended call, so the workspace under test also has entries on its stack.
  for (const char* line :
       {"V←5 7 9 11 13", "W←V", "M←2 3⍴'abcdef'", "N←'ab' (1 2 3) 4", "⎕FX 'Z←F X' 'Z←X+1'", "F 'a'"})
    run(pm, line);
  testing::internal::GetCapturedStdout();
  ASSERT_GT(pm->heap.stacktop, 0);
  std::string out;
  ASSERT_EQ(check(pm, out), 0) << out;

  // The copy holds the bytes from AM to ALM; the anchors are saved apart because some cases change
  // AST, ALM or AREFP themselves and not the bytes.
  std::vector<uint8_t> heap(pm->heap.AM, pm->heap.ALM);
  HeapState anchors = pm->heap;
  auto restore = [&] {
    // The anchors go back first, since the copy is written to where heap.AM points.
    pm->heap = anchors;
    memcpy(pm->heap.AM, heap.data(), heap.size());
  };
  // N has three items, so k runs from 0 to 2. item(1) is the word at byte 20 + 4 = 24 of the
  // block, the reference to 1 2 3.
  auto item = [&](int k) { return W32(blockOf(pm, "N"), 20 + 4 * k); };
  struct Case {
    const char* finding;
    std::function<void()> damage;
  };
  // The lambdas look their names up when they run, not when the table is built, so each needs a
  // sound heap to start from.
  const Case cases[] = {
      {"Checkws: zero-length object", [&] { Blk(blockOf(pm, "V"))->size = 0; }},
      {"Checkws: length object not multiple of 16", [&] { Blk(blockOf(pm, "V"))->size += 8; }},
      {"Checkws: negative-length object", [&] { Blk(blockOf(pm, "V"))->size = uint32_t(-32); }},
      {"Checkws: P1 past ALM", [&] { Blk(blockOf(pm, "V"))->size = 0x7ffffff0; }},
      {"Checkws: mentry does not point back", [&] { Blk(blockOf(pm, "V"))->owner = valueOf(pm, "M"); }},
      {"Checkws: symbol table points to unused ri", [&] { RiEnt(pm, valueOf(pm, "M"))->count = 0; }},
      {"Checkws: has non-zero flags", [&] { RiEnt(pm, valueOf(pm, "V"))->flags = 3; }},
      {"Checkws: points to mentry with different ri",
       [&] { RiEnt(pm, valueOf(pm, "M"))->off = RiEnt(pm, valueOf(pm, "V"))->off; }},
      {"Checkws: ref table entry loops back into unused chain",
       [&] { RiEnt(pm, pm->heap.AREFP)->off = pm->heap.AREFP; }},
      {"Checkws: ref table entry in use but in unused chain",
       [&] { RiEnt(pm, pm->heap.AREFP)->off = valueOf(pm, "V"); }},
      {"Checkws: AREFP exceeds AREFS", [&] { pm->heap.AREFP = pm->heap.AREFS + 2; }},
      {"Checkws: AREF does not point at an XRT", [&] { Blk(pm->heap.AREF)->type = XI; }},
      {"Checkws:  RI: ", [&] { *item(1) = 0; }},
      {"Checkws: XPTR is < -1", [&] { *item(1) = -7; }},
      {"Checkws: XPTR ri exceeds AREFS", [&] { *item(2) = pm->heap.AREFS + 5; }},
      {"Checkws: elements not equal product of dimensions", [&] { Blk(blockOf(pm, "M"))->dims()[0] = 3; }},
      {"Checkws: bytes needed greater than size of mentry",
       [&] {
         // nelm and the dimension change together, so the product rule still holds at 1000 = 1000.
         // Only the size is wrong: the block was made for five numbers.
         Blk(blockOf(pm, "V"))->nelm = 1000;
         Blk(blockOf(pm, "V"))->dims()[0] = 1000;
       }},
      {"Checkws: number of elements less than 0", [&] { Blk(blockOf(pm, "V"))->nelm = -4; }},
      {"Checkws: rank greater than max", [&] { Blk(blockOf(pm, "V"))->rank = 70; }},
      {"Checkws: mentry type unknown", [&] { Blk(blockOf(pm, "V"))->type = 99; }},
      {"Checkws: symbol table ri exceeds AREFS", [&] { *W32(entryOf(pm, "M"), 0) = pm->heap.AREFS + 3; }},
      {"Checkws: ASTPT exceeds size of symbol table", [&] { *W32(pm->heap.AST, 16) = 1 << 20; }},
      {"Checkws: hash chain loops", [&] { *W32(entryOf(pm, "V"), 4) = int32_t(entryOf(pm, "V") - pm->heap.AST); }},
      {"Checkws: hash entry pointer exceeds ASTPT", [&] { *W32(entryOf(pm, "V"), 4) = 1 << 20; }},
      {"Checkws: ASTKS does not match elements", [&] { Blk(pm->heap.ASTK)->nelm += 1; }},
      {"Checkws: ref table index exceeds ref table size", [&] { *W32(pm->heap.ASTK, 32) = pm->heap.AREFS + 9; }},
      {"Checkws: AST is not < ALM", [&] { pm->heap.AST = pm->heap.ALM; }},
      {"Checkws: ALM is not <= AHM", [&] { pm->heap.ALM = pm->heap.AHM + 16; }},
      {"Checkws: refcount too high, ri = 0x",
       [&] {
         // The bit turns the comparison of counts on. Only the name M refers to this block, so 2
         // is one too high.
         pm->trace |= TR_CHECKALL;
         RiEnt(pm, valueOf(pm, "M"))->count = 2;
       }},
      {"Checkws: refcount too low, ri = 0x",
       [&] {
         // V and W share the block, so the true count is 2 and 1 is one too low.
         pm->trace |= TR_CHECKALL;
         RiEnt(pm, valueOf(pm, "V"))->count = 1;
       }},
  };
  for (const Case& c : cases) {
    c.damage();
    EXPECT_EQ(check(pm, out), 1) << c.finding;
    EXPECT_NE(out.find(c.finding), std::string::npos) << c.finding << "\n" << out;
    // restore does not reach pm->trace, so the bit set by the count cases is cleared here.
    pm->trace &= ~TR_CHECKALL;
    restore();
  }
  // A counted reference found where the count says so is no finding.
  pm->trace |= TR_CHECKALL;
  EXPECT_EQ(check(pm, out), 0) << out;
  EXPECT_EQ(RiEnt(pm, valueOf(pm, "V"))->count, 2);

  // Garbage anywhere in the heap: findings, never a fault.
  std::mt19937 gen(20261214);
  // Words written at 4 × (0 to words - 1) stay within the saved bytes, so restore undoes all of
  // them.
  size_t words = heap.size() / 4;
  for (int round = 0; round < 300; ++round) {
    for (int k = 0; k < 1 + round % 8; ++k) {
      uint32_t v = uint32_t(gen());
      if (k % 2) v %= 4096;  // small values hit the counts, sizes and indexes that matter
      memcpy(pm->heap.AM + 4 * (gen() % words), &v, 4);
    }
    // The result is ignored, as a word that lands in an array's items may leave the structure
    // sound; what counts is that the call returns. TR_CHECKALL is still on, so counting meets the
    // garbage too.
    check(pm, out);
    restore();
  }
  pm->trace &= ~TR_CHECKALL;
  EXPECT_EQ(check(pm, out), 0) << out;
  testing::internal::CaptureStdout();
  run(pm, "→");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(CheckHeap(pm), "");
}

// The rows share one instance and each starts from the trace word the row before left, so
// inserting or moving a row changes what later rows must expect.
TEST(CheckCommand, OptionWordsSetAndClearTheirBits) {
  Inst in;
  PMR* pm = in.pm;
  struct Case {
    const char* line;
    int msg;        // 0, or the command's error
    int32_t trace;  // the option word afterwards
  } cases[] = {
      {")CHECK TRACE NS", 0, TR_NAMESPACE},
      {")check trace free", 0, TR_NAMESPACE | TR_FREE},
      {")CHECK TRACE OFF", 0, 0},
      {")CHECK TRACE NS FREE", 25, TR_NAMESPACE},
      {")CHECK TRACE SYNT  ", 0, TR_NAMESPACE | TR_SYNTAX},
      {")CHECK TRACE", 25, TR_NAMESPACE | TR_SYNTAX},
      {")CHECK TRACE NOSUCH", 25, TR_NAMESPACE | TR_SYNTAX},
      {")CHECK TRACE OFF", 0, 0},
      {")CHECK TRACE SERVICE", 0, TR_SERVICE},
      {")CHECK TRACE STMT", 0, TR_SERVICE | TR_STMT},
      {")CHECK TRACE EXEC", 0, TR_SERVICE | TR_STMT | TR_PRIMITIVE},
      {")CHECK WS ON", 0, TR_SERVICE | TR_STMT | TR_PRIMITIVE | TR_CHECK},
      {")CHECK TRACE OFF", 0, TR_CHECK},
      {")CHECK WS ALL", 0, TR_CHECK | TR_CHECKALL},
      {")CHECK WS SLOP X", 25, TR_CHECK | TR_CHECKALL | TR_SLOP},
      {")CHECK WS OFF", 0, 0},
      {")CHECK WS NOSUCH", 25, 0},
      {")CHECK WUMPLE", 0, 0},
      {")CHECK", 25, 0},
      {")CHECK WSX", 25, 0},
      {")CHECK WS ⍝ a comment", 0, 0},
  };
  // An error does not undo what came before it in the line: )CHECK TRACE NS FREE starts at 0, sets
  // TR_NAMESPACE and then fails with 25. TRACE OFF leaves TR_CHECK alone; WS OFF clears it with
  // TR_CHECKALL and TR_SLOP.
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(command(pm, c.line), c.msg) << c.line;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pm->trace, c.trace) << c.line;
    EXPECT_EQ(out, "") << c.line;
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(command(pm, ")CHECK LEVEL"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("checkws.cpp ", 0), 0u);
}

TEST(CheckCommand, DumpEndsInSystemError) {
  Inst in;
  PMR* pm = in.pm;
  testing::internal::CaptureStdout();
  run(pm, "X←1");
  int msg = 0;
  std::string t = ")CHECK DUMP";
  try {
    // Called directly rather than through command, which would drop the signal's reset flag needed
    // below.
    SystemCommand(pm, reinterpret_cast<const uint8_t*>(t.data()), int(t.size()));
  } catch (const AplSignal& s) {
    msg = s.msg;
    if (s.reset) ResetAfterSystemError(pm);
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(msg, MSG_SYSTEM_ERROR);
  EXPECT_EQ(out.rfind("Checkws: )CHECK intentional dump", 0), 0u) << out;
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(CheckFunctionStamp, AnImpossibleStampIsReportedAndReplaced) {
  Inst in;
  PMR* pm = in.pm;
  // The bytes are year, month, day, hour, minute and second, the year counted from 1980: the 26
  // below is expected as 2006, so 46 is 2026.
  uint8_t good[6] = {46, 12, 14, 23, 59, 59};
  testing::internal::CaptureStdout();
  EXPECT_TRUE(CheckFunctionStamp(pm, "F", good));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The loop starts at the month; each round puts one field a single step past its largest value,
  // such as month 13 or hour 24, and keeps the other five valid.
  for (int field = 1; field < 6; ++field) {
    uint8_t stamp[6] = {26, 6, 1, 12, 30, 0};
    const uint8_t bad[6] = {0, 13, 32, 24, 60, 60};
    stamp[field] = bad[field];
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CheckFunctionStamp(pm, "F", stamp));
    std::string out = testing::internal::GetCapturedStdout();
    char invalid[96];
    snprintf(invalid, sizeof invalid, "F TIMESTAMP INVALID %04d-%02d-%02d %02d.%02d.%02d (GMT)\n", 2006,
             field == 1 ? 13 : 6, field == 2 ? 32 : 1, field == 3 ? 24 : 12, field == 4 ? 60 : 30, field == 5 ? 60 : 0);
    EXPECT_EQ(out.rfind(invalid, 0), 0u) << out;
    EXPECT_NE(out.find("\nF TIMESTAMP RESET "), std::string::npos) << out;
    uint8_t copy[6];
    memcpy(copy, stamp, 6);
    testing::internal::CaptureStdout();
    // CheckFunctionStamp writes the replacement into the array it was given, so copy holds it by
    // now and has to pass.
    EXPECT_TRUE(CheckFunctionStamp(pm, "F", copy));
    testing::internal::GetCapturedStdout();
  }
}

// The heap walk finds a defined function's impossible stamp, names the function and keeps the
// replacement; the next check is silent.
TEST(Checkws, ReplacesAFunctionsImpossibleStamp) {
  Inst in;
  PMR* pm = in.pm;
  run(pm, "⎕FX 'Z←FOO X' 'Z←X'");
  uint8_t* fn = blockOf(pm, "FOO");
  const uint8_t bad[6] = {26, 13, 1, 12, 30, 0};
  SetFunctionStamp(fn, bad);
  std::string out;
  EXPECT_EQ(check(pm, out), 1);
  EXPECT_EQ(out.rfind("FOO TIMESTAMP INVALID 2006-13-01 12.30.00 (GMT)\nFOO TIMESTAMP RESET ", 0), 0u) << out;
  uint8_t now[6];
  FunctionStamp(blockOf(pm, "FOO"), now);
  EXPECT_TRUE(now[1] >= 1 && now[1] <= 12) << int(now[1]);
  // Silence here shows that the replacement was stored in the workspace and not just printed.
  EXPECT_EQ(check(pm, out), 0);
  EXPECT_EQ(out, "");
}

TEST(TraceNamespaceSwitch, WritesALineOnlyForAnotherTable) {
  Inst in;
  PMR* pm = in.pm;
  testing::internal::CaptureStdout();
  // Passing 1 writes nothing; both calls with 7 write a line, so the first of them does not make 7
  // the current table. The last argument turns the arrow: 1 gives 0x1 -> 0x7, 0 gives 0x7 <- 0x1.
  TraceNamespaceSwitch(pm, "SYN1.2009 ", 1, 0);
  TraceNamespaceSwitch(pm, "SPBO.820 ", 7, 1);
  TraceNamespaceSwitch(pm, "SPUSH.569 ", 7, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Namespace switch SPBO.820 : 0x1 Unknown namespace -> 0x7 \n"
            "Namespace switch SPUSH.569 : 0x7 Unknown namespace <- 0x1 \n");
  char name[64];
  EXPECT_EQ(NamespaceName(pm, 0, name, sizeof name), 18);
  EXPECT_STREQ(name, "Unknown namespace ");
}

}  // namespace

namespace {

// A CONTINUE save that cannot be written leaves the session's name as it was; a DUMPERR save
// that fails says nothing.
TEST(SaveContinueWorkspace, AFailedSaveKeepsTheWorkspaceName) {
  const char* keep = getenv("APL01001");
  // A copy is needed because setenv may invalidate the pointer getenv returned.
  std::string old = keep ? keep : "";
  setenv("APL01001", "/nonexistent/kalo-continue-test", 1);
  {
    Inst in;
    PMR* pm = in.pm;
    testing::internal::CaptureStdout();
    EXPECT_EQ(command(pm, ")WSID 3 MINE"), 0);
    int msg = 0;
    try {
      // With 0 the failure reaches the caller as a signal; with 1, further down, the same failure
      // is swallowed.
      SaveContinueWorkspace(pm, 0);
    } catch (const AplSignal& s) {
      msg = s.msg;
    }
    EXPECT_NE(msg, 0);
    EXPECT_STREQ(pm->sess->wsid, "MINE");
    EXPECT_EQ(pm->sess->wslib, 3);
    EXPECT_NO_THROW(SaveContinueWorkspace(pm, 1));
    EXPECT_STREQ(pm->sess->wsid, "MINE");
    testing::internal::GetCapturedStdout();
  }
  // A variable that was unset is removed again, since an empty value is not the same as none. The
  // instance is gone by now.
  if (keep) setenv("APL01001", old.c_str(), 1);
  else unsetenv("APL01001");
}

}  // namespace
