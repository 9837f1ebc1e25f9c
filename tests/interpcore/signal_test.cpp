// Errors acted on by SignalError itself: an interrupt drops the queued input lines; the
// damaged-state path (SYSTEM ERROR) writes the message, the diagnostic text and the dump of the
// analyser's slots, and the recovery point leaves a clear, working workspace.
#include "aplsignal.h"
#include "codepage.h"
#include "defcall.h"
#include "fixture.h"
#include "inputstack.h"
#include "linerun.h"
#include "pmr.h"
#include "errorstate.h"
#include "runline.h"
#include "syntax.h"
#include "livestate.h"
#include "xstack.h"

using namespace kt;

namespace {

TEST(SystemError, DumpThenClearWorkspace) {
  Inst in("256k");
  PMR* pm = in.pm;
  testing::internal::CaptureStdout();
  run(pm, "⎕FX 'Z←F X' 'Z←X÷0'");
  run(pm, "V←2000⍴3 4");
  run(pm, "V+F 1 2");
  ASSERT_GT(pm->heap.stacktop, 0);  // F is suspended
  run(pm, "V");                     // the shown value stays referenced as the last value
  testing::internal::GetCapturedStdout();
  ASSERT_GT(pm->an.lastvalue, 0);
  // A damaged state found half way through a statement: the slots hold an argument and a primitive.
  pm->syn->left = pm->an.lastvalue;
  pm->syn->fn = 0;
  pm->syn->fn_mark = '+';
  testing::internal::CaptureStdout();
  bool reset = false;
  try {
    SignalSystemError(pm, "TEST DIAGNOSTIC");
  } catch (const AplSignal& s) {
    EXPECT_EQ(s.msg, MSG_SYSTEM_ERROR);
    EXPECT_TRUE(s.shown);
    reset = s.reset;
    if (s.reset) ResetAfterSystemError(pm);
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(reset);
  EXPECT_NE(out.find("SYSTEM ERROR"), std::string::npos) << out;
  EXPECT_NE(out.find("TEST DIAGNOSTIC"), std::string::npos) << out;
  EXPECT_NE(out.find("ser = "), std::string::npos) << out;
  EXPECT_NE(out.find(" I 01 BIG"), std::string::npos) << out;  // the 2000-element left argument
  EXPECT_NE(out.find("        +"), std::string::npos) << out;  // the primitive in the function slot
  EXPECT_EQ(pm->heap.stacktop, 0);
  EXPECT_EQ(CheckHeap(pm), "");
  testing::internal::CaptureStdout();
  run(pm, "2+3");
  run(pm, "V");
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find('5'), std::string::npos) << out;
  EXPECT_NE(out.find("VALUE ERROR"), std::string::npos) << out;  // the workspace is clear
}

#ifndef KALO_SANITIZE
// A memory fault becomes SYSTEM ERROR; a second fault, inside the dump, only skips the dump.
TEST(SystemError, FaultsNeverFaultTwice) {
  Inst in;
  PMR* pm = in.pm;
  SetSignalHandlers(pm, 1);
  for (bool faultInDump : {false, true}) {
    uint8_t* aref = pm->heap.AREF;
    testing::internal::CaptureStdout();
    bool reset = false;
    try {
      RunGuarded(pm, [&] {
        if (faultInDump) pm->heap.AREF = reinterpret_cast<uint8_t*>(16);
        pm->syn->left = 3;
        volatile int* p = nullptr;
        *p = 1;
      });
    } catch (const AplSignal& s) {
      EXPECT_EQ(s.msg, MSG_SYSTEM_ERROR);
      reset = s.reset;
      pm->heap.AREF = aref;
      if (s.reset) ResetAfterSystemError(pm);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(reset);
    // The fault inside the dump signals once more: the message again, and no more dump.
    size_t count = 0;
    for (size_t at = out.find("SYSTEM ERROR"); at != std::string::npos; at = out.find("SYSTEM ERROR", at + 1)) ++count;
    EXPECT_EQ(count, faultInDump ? 2u : 1u) << out;
    EXPECT_NE(out.find("ser = 00000003"), std::string::npos) << out;
    EXPECT_EQ(out.find(" 00 001") != std::string::npos, !faultInDump) << out;
    EXPECT_EQ(CheckHeap(pm), "");
  }
  SetSignalHandlers(pm, 0);
}
#endif

TEST(Interrupt, DropsQueuedInput) {
  Inst in;
  PMR* pm = in.pm;
  for (const char* l : {"A←1", "B←2"}) QueueLine(pm, reinterpret_cast<const uint8_t*>(l), strlen(l), -1);
  ASSERT_EQ(StackedLineCount(pm), 2);
  pm->pt->flags |= SF_INTERRUPT;
  testing::internal::CaptureStdout();
  int msg = 0;
  std::string t = Utf8ToC1("1 2 3");
  try {
    ExecuteText(pm, reinterpret_cast<const uint8_t*>(t.data()), int32_t(t.size()));
  } catch (const AplSignal& s) {
    msg = s.msg;
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(msg, MSG_INTERRUPT);
  EXPECT_EQ(StackedLineCount(pm), 0);
  EXPECT_FALSE(pm->pt->flags & SF_INTERRUPT);
  EXPECT_EQ(pm->err->et[0], 1);
  EXPECT_EQ(pm->err->et[1], 1);
}

// A stop or an attention at a line start suspends the function there: no error, the prompt comes
// back (detail 1 for a stop, 0 for an attention) with the function's name and line already shown.
TEST(Suspension, ReturnsToThePromptWithoutAnError) {
  for (bool attention : {false, true}) {
    SCOPED_TRACE(attention ? "attention" : "stop");
    Inst in;
    PMR* pm = in.pm;
    run(pm, "⎕FX 'F' 'A←1' 'A←2'");
    if (attention) pm->pt->flags |= SF_ATTENTION;
    else run(pm, "S∆F←2");
    testing::internal::CaptureStdout();
    std::string t = Utf8ToC1("F");
    bool thrown = false;
    try {
      ExecuteText(pm, reinterpret_cast<const uint8_t*>(t.data()), int32_t(t.size()));
    } catch (const AplSignal& s) {
      thrown = true;
      EXPECT_EQ(s.status, Unwind::kPrompt);
      EXPECT_EQ(s.msg, 0);
      EXPECT_EQ(s.detail, attention ? 0 : 1);
      EXPECT_TRUE(s.shown);
      EXPECT_FALSE(s.reset);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(thrown);
    EXPECT_EQ(out, attention ? "F[1]\n" : "F[2]\n");
    EXPECT_GT(pm->heap.stacktop, 0);  // F stays, suspended
    EXPECT_EQ(pm->err->et[0], 0);
    EXPECT_EQ(pm->err->et[1], 0);
    EXPECT_EQ(CheckHeap(pm), "");
  }
}

}  // namespace
