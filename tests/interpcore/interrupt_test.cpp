// An interrupt raised while a long primitive runs stops it: the session's flag is set from another
// thread, as the signal handler sets it, and the statement must end with INTERRUPT long before
// its work could have finished (each of these runs for many seconds uninterrupted), leaving a
// consistent workspace.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "aplsignal.h"
#include "codepage.h"
#include "defcall.h"
#include "fixture.h"
#include "linerun.h"
#include "pmr.h"
#include "syntax.h"

using namespace kt;

namespace {

double cpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Runs one line typed in UTF-8.
void RunLine(PMR* pm, const char* line) {
  std::string t = Utf8ToC1(line);
  ExecuteText(pm, reinterpret_cast<const uint8_t*>(t.data()), int32_t(t.size()));
}

// Runs one line and answers the message it ended with, 0 when it ran to its end.
int MessageOf(PMR* pm, const char* line) {
  try {
    RunLine(pm, line);
  } catch (const AplSignal& s) {
    return s.msg;
  }
  return 0;
}

struct LongCase {
  const char* what;
  const char* line;
};

const LongCase kLongCases[] = {
    {"reduction with a non-scalar operand", "Z←⍴,/⍳400000"},
    {"outer product with a non-scalar operand", "Z←⍴(⍳2000)∘.≡⍳2000"},
    {"roll of many elements", "Z←⍴?30000000⍴9"},
    {"matrix inverse", "Z←⍴⌹M"},
    {"character form of a long vector", "Z←⍴⍕⍳200000000"},
};

TEST(Interrupt, StopsLongPrimitives) {
  Inst in("400m");
  PMR* pm = in.pm;
  RunLine(pm, "M←?2500 2500⍴9");
  for (const LongCase& c : kLongCases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> raised{false};
    // The work done after the raise is counted in the running thread's processor time, not by
    // the wall clock, so a busy machine cannot make a prompt stop look late.
    clockid_t runner;
    ASSERT_EQ(pthread_getcpuclockid(pthread_self(), &runner), 0);
    double at = 0;
    std::thread raiser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      at = cpuSeconds(runner);
      pm->pt->flags |= SF_INTERRUPT;
      raised = true;
    });
    testing::internal::CaptureStdout();
    int msg = MessageOf(pm, c.line);
    testing::internal::GetCapturedStdout();
    double end = cpuSeconds(runner);
    raiser.join();
    ASSERT_TRUE(raised);
    EXPECT_EQ(msg, MSG_INTERRUPT);
    // A generous bound: the polls come every few milliseconds of work.
    EXPECT_LT(end - at, 5.0);
    EXPECT_FALSE(pm->pt->flags & SF_INTERRUPT);
    EXPECT_EQ(CheckHeap(pm), "");
  }
}

// A single attention (the first Ctrl-C) stops a long primitive too: it has no line start at which
// the attention could stop it, so it ends with INTERRUPT and the attention is taken. Without the
// polls each of these would run to its end (seconds to minutes) and give a value.
const LongCase kAttentionCases[] = {
    {"scan with a non-scalar operand", "Z←↓\\⍳20000"},
    {"reduction of a long progression", "Z←⌈/⍳2000000000"},
    {"reduction of a long progression in reals", "Z←×/⍳2000000000"},
    {"inner product of large matrices", "Z←M+.×M"},
    {"reduction with a non-scalar operand", "Z←⍴,/⍳400000"},
    {"roll of many elements", "Z←⍴?30000000⍴9"},
    {"enclose along an axis", "Z←⍴¨⊂[1]10000000 2⍴1"},
};

TEST(Interrupt, AttentionStopsLongPrimitives) {
  Inst in("400m");
  PMR* pm = in.pm;
  RunLine(pm, "M←?2500 2500⍴9");
  for (const LongCase& c : kAttentionCases) {
    SCOPED_TRACE(c.what);
    std::thread raiser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      pm->pt->flags |= SF_ATTENTION;
    });
    testing::internal::CaptureStdout();
    int msg = MessageOf(pm, c.line);
    testing::internal::GetCapturedStdout();
    raiser.join();
    EXPECT_EQ(msg, MSG_INTERRUPT);
    EXPECT_FALSE(pm->pt->flags & (SF_INTERRUPT | SF_ATTENTION));
    EXPECT_EQ(CheckHeap(pm), "");
  }
}

// Every loop over a whole large array polls for attention. The attention is raised before the
// line runs: a line typed at the session has no line start that takes it, so only a poll inside
// the primitive can stop it. Without the poll the line ends with its value and the attention is
// still pending. Each argument holds far more elements than one block of polling.
const LongCase kPollingCases[] = {
    {"grade of integers", "Z←⍋V"},
    {"grade of reals", "Z←⍒R"},
    {"grade of a matrix", "Z←⍋W"},
    {"grade of a matrix of reals", "Z←⍋0.5+W"},
    {"collated grade", "Z←'ab'⍋C"},
    {"index of integers", "Z←V⍳V"},
    {"index of reals", "Z←R⍳R"},
    {"index of characters", "Z←C⍳C"},
    {"membership", "Z←V∊⍳1000"},
    {"membership of reals", "Z←R∊V"},
    {"without", "Z←V~1 2 3"},
    {"find in a vector", "Z←1.5 2⍷R"},
    {"find in a matrix", "Z←(1 1⍴0)⍷W"},
    {"match", "Z←R≡R+0"},
    {"scalar dyadic", "Z←V×V"},
    {"scalar dyadic with an axis", "Z←W+[1]⍳2000"},
    {"scalar monadic", "Z←⍟R"},
    {"scalar function on nested items", "Z←-N"},
    {"catenate along the first axis", "Z←W,[1]W"},
    {"catenate of many rows", "Z←W,W"},
    {"reverse", "Z←⌽V"},
    {"reverse along the first axis", "Z←⊖W"},
    {"rotate", "Z←1⌽W"},
    {"rotate by a vector", "Z←(⍳2000)⌽W"},
    {"transpose", "Z←⍉W"},
    {"dyadic transpose", "Z←2 1⍉W"},
    {"take", "Z←1999 1999↑W"},
    {"drop", "Z←1 1↓W"},
    {"reshape", "Z←5000000⍴V"},
    {"reshape of a progression", "Z←5000000⍴⍳7"},
    {"indexing", "Z←W[⍳2000;⍳2000]"},
    {"indexing a vector", "Z←V[V]"},
    {"expand", "Z←(1000000⍴1 0 1)\\⍳666667"},
};

TEST(Interrupt, EveryLongPrimitivePollsForAttention) {
  Inst in("400m");
  PMR* pm = in.pm;
  for (const char* line : {"V←?1000000⍴1000000", "R←V+0.5", "W←?2000 2000⍴9", "C←1000000⍴'abc'", "N←(1000000⍴⊂1 2)"})
    RunLine(pm, line);
  for (const LongCase& c : kPollingCases) {
    SCOPED_TRACE(c.what);
    pm->pt->flags |= SF_ATTENTION;
    EXPECT_EQ(MessageOf(pm, c.line), MSG_INTERRUPT);
    pm->pt->flags &= static_cast<uint8_t>(~SF_ATTENTION);
    EXPECT_EQ(CheckHeap(pm), "");
  }
  // The same lines run to their end without an attention, and the workspace is sound.
  for (const LongCase& c : kPollingCases) {
    SCOPED_TRACE(c.what);
    EXPECT_NO_THROW(RunLine(pm, c.line));
  }
  EXPECT_EQ(CheckHeap(pm), "");
}
}  // namespace
