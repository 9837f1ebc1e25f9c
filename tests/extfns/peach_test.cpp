// Each on slave interpreters: results placed by item index whatever the timing, one failing item
// reported with its message, an attention interrupting the run; no slave thread outlives a call.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "extfns.h"
#include "exthost.h"

using namespace xt;

namespace {

int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

struct CpuCount {
  ~CpuCount() { ExtfnsSetCpuCount(0); }
};

// A function whose time varies with its argument, in its transfer form.
const char* kSlow = "'⎕FX(''Z←F X'')(''Z←(+/⍳200×1+7|1↑X),X'')'";

}  // namespace

TEST(ParallelEach, EqualsSerialEachWhateverTheTiming) {
  Host h;
  CpuCount cpus;
  h.free(h.val("⍎" + std::string(kSlow)));
  int before = threadCount();
  ExtfnsSetCpuCount(4);
  EXPECT_TRUE(h.gives(RAZERAD, "", "((⍳100),¨0) (" + std::string(kSlow) + ")", "F¨(⍳100),¨0"));
  // A left argument of one item goes with every right item; shapes follow the larger side.
  const std::string g = "'⎕FX(''Z←A G B'')(''Z←A,B'')'";
  h.free(h.val("⍎" + g));
  EXPECT_TRUE(h.gives(RAZERAD, "(,⊂'xy')", "(2 3⍴(⍳6),¨0) " + g, "(⊂'xy') G¨ 2 3⍴(⍳6),¨0"));
  EXPECT_TRUE(h.gives(RAZERAD, "(1 2)(3 4)", "(,⊂5 6) " + g, "(1 2)(3 4) G¨ ⊂5 6"));
  // One item on four processors, and more items than processors with option words.
  EXPECT_TRUE(h.gives(RAZERAD, "", "(,⊂1 2) (" + std::string(kSlow) + ")", ",⊂F 1 2"));
  ExtfnsSetCpuCount(12);
  EXPECT_TRUE(h.gives(RAZERAD, "", "((⍳40),¨0) (" + std::string(kSlow) + ") ('-ws' '2m')", "F¨(⍳40),¨0"));
  EXPECT_EQ(threadCount(), before);
  EXPECT_EQ(h.heap(), "");
}

TEST(ParallelEach, AFailingItemStopsEverything) {
  Host h;
  CpuCount cpus;
  ExtfnsSetCpuCount(4);
  int before = threadCount();
  ASSERT_EQ(h.run(RAZERAD, "", "((⍳20),¨0) '⎕FX(''Z←F X'')(''→(3≠1↑X)/L'')(''Z←÷0'')(''L:Z←X'')'"), 99);
  ASSERT_NE(h.last.word1, 0);
  EXPECT_NE(h.chars(int32_t(h.last.word1)).find("DOMAIN ERROR"), std::string::npos);
  EXPECT_EQ(h.last.word2, 5);  // the event type of the slave's error
  h.free(int32_t(h.last.word1));
  EXPECT_EQ(threadCount(), before);
  EXPECT_EQ(h.heap(), "");
}

TEST(ParallelEach, AnAttentionInterruptsAndJoinsAllThreads) {
  Host h;
  CpuCount cpus;
  ExtfnsSetCpuCount(4);
  int before = threadCount();
  int32_t args = h.val("((⍳64),¨0) '⎕FX(''Z←F X'')(''Z←0'')(''L:Z←Z+1'')(''→(Z<1000000)/L'')'");
  // The attention arrives while the slaves are at work: the items take many times the wait, however
  // fast the machine (it is taken between items).
  std::thread attention([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    h.pm->pt->flags |= SF_INTERRUPT;
  });
  EXPECT_EQ(h.call(RAZERAD, 0, args), 1);
  attention.join();
  h.free(args);
  EXPECT_EQ(h.result(), 0);
  EXPECT_EQ(h.pm->pt->flags & SF_INTERRUPT, 0);  // the attention was taken
  EXPECT_EQ(threadCount(), before);
  EXPECT_EQ(h.heap(), "");
}

// A form that 2 ⎕TF refuses (its answer is empty) stops the call with SYSTEM LIMIT reason 5;
// what 2 ⎕TF signals comes back as that error.
TEST(ParallelEach, ARefusedTransferFormIsALimit) {
  Host h;
  CpuCount cpus;
  ExtfnsSetCpuCount(2);
  int before = threadCount();
  for (const char* form : {"'2+2'", "'Y←(1 2)(3'", "'⎕FX(''Z←F X'')(''Z←X'''", "''"}) {
    EXPECT_EQ(h.run(RAZERAD, "", std::string("((⍳4),¨0) ") + form), 4) << form;
    EXPECT_EQ(h.last.reason, 5) << form;
  }
  // Canonical lines are no transfer form.
  ASSERT_EQ(h.run(RAZERAD, "", "((⍳4),¨0) ('Z←F X' 'Z←X')"), 99);
  ASSERT_NE(h.last.word1, 0);
  EXPECT_NE(h.chars(int32_t(h.last.word1)).find("ERROR"), std::string::npos);
  h.free(int32_t(h.last.word1));
  EXPECT_EQ(threadCount(), before);
  EXPECT_EQ(h.heap(), "");
}

TEST(ParallelEach, ArgumentsAreChecked) {
  Host h;
  CpuCount cpus;
  struct Case {
    const char* left;
    const char* right;
    int code;
  } cases[] = {
      {"", "1 2", 11},
      {"", "2 2⍴⊂'ab'", 9},
      {"", ",⊂1 2", 10},
      {"", "1 2 3 4", 11},
      {"", "(1 2 3) 'Z←F X'", 11},  // right arguments not nested
      {"", "(0⍴⊂1 2) 'Z←F X'", 10},
      {"", "((1 2)(3 4)) 'Z←F X' (1 2)", 11},  // option words not nested
      {"", "((1 2)(3 4)) 'Z←F X' (⊂2 2⍴'ab')", 9},
      {"1 2", "((1 2)(3 4)) 'Z←F X'", 11},
      {"(1 2)(3 4)(5 6)", "((1 2)(3 4)) 'Z←F X'", 10},
      {"2 1⍴(1 2)(3 4)", "((1 2)(3 4)) 'Z←F X'", 9},
  };
  for (auto& c : cases) EXPECT_EQ(h.run(RAZERAD, c.left, c.right), c.code) << c.left << " / " << c.right;
  // Any state but a call does nothing.
  int32_t x = h.val("1");
  EXPECT_EQ(h.call(RAZERAD, 0, x, 2), 0);
  h.free(x);
}
