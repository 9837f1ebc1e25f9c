// ⎕DL ends early on an interrupt or an attention raised while it waits (set from another thread,
// as the signal handler sets them): the statement ends with INTERRUPT long before the delay
// would have run out, both flags are clear afterwards and the workspace is consistent.
#include <atomic>
#include <chrono>
#include <thread>

#include "aplsignal.h"
#include "codepage.h"
#include "fixture.h"
#include "linerun.h"
#include "pmr.h"

using namespace kt;

namespace {

TEST(Delay, AnInterruptOrAttentionEndsTheWait) {
  Inst in;
  PMR* pm = in.pm;
  for (uint8_t flag : {SF_INTERRUPT, SF_ATTENTION}) {
    SCOPED_TRACE(flag == SF_INTERRUPT ? "interrupt" : "attention");
    std::string t = Utf8ToC1("Z←⎕DL 60");
    std::thread raiser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      pm->pt->flags |= flag;
    });
    auto start = std::chrono::steady_clock::now();
    int msg = 0;
    testing::internal::CaptureStdout();
    try {
      ExecuteText(pm, reinterpret_cast<const uint8_t*>(t.data()), int32_t(t.size()));
    } catch (const AplSignal& s) {
      msg = s.msg;
    }
    testing::internal::GetCapturedStdout();
    raiser.join();
    EXPECT_EQ(msg, MSG_INTERRUPT);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0);
    EXPECT_FALSE(pm->pt->flags & (SF_INTERRUPT | SF_ATTENTION));
    EXPECT_EQ(CheckHeap(pm), "");
  }
}

}  // namespace
