// COM driven as processor 11 drives it, against a real interpreter: an attention ends a WAIT,
// a WAIT inside a WAIT is refused without ending the outer one, events' references are the
// program's to release, and an expunge gives back every reference the program still owns.
// A GUI processor claims only the event records posted to it.
#include <atomic>
#include <chrono>
#include <thread>

#include "comlink.h"
#include "exthost.h"
#include "sheetsreg.h"

using namespace xt;

namespace {

void Com(PiBlock* b) { COM(b); }

struct ComHost : Host {
  ComHost() {
    ct::RegisterSheets();
    persist = true;
    EXPECT_EQ(call(Com, 0, 0, 1), 0);
  }
  void Expunge() { EXPECT_EQ(call(Com, 0, 0, -1), 0); }
  // The integer result of COM with the right argument's expression.
  int32_t Int(const std::string& right) {
    EXPECT_EQ(run(Com, "", right), 0) << right;
    int32_t v = 0;
    if (result()) memcpy(&v, obj(result())->data(), 4);
    free(result());
    return v;
  }
  int Live(int32_t monitor) { return Int("'PROPERTY' " + std::to_string(monitor) + " 'LiveCount'"); }
};

void AttentionAfter(Host& h, int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  h.pm->pt->flags |= SF_INTERRUPT | SF_EVENTS;
}

TEST(ComEvents, AttentionEndsWaitAndEventsAreOwned) {
  ComHost h;
  int32_t mon = h.Int("'CREATE' 'Kalo.SheetsMonitor'");
  int32_t app = h.Int("'CREATE' 'Kalo.Sheets'");
  std::string a = std::to_string(app);
  EXPECT_EQ(h.run(Com, "", "'HANDLERS' " + a + " (1 2⍴'Tick' 'T')"), 0);
  auto start = std::chrono::steady_clock::now();
  std::thread t(AttentionAfter, std::ref(h), 150);
  EXPECT_EQ(h.run(Com, "", "'WAIT' ¯1"), 1) << "an attention ends a wait without a time limit";
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // A timed wait with nothing queued answers an empty text after its whole seconds.
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(h.gives(Com, "", "'WAIT' 1.7", "''"));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(950));
  EXPECT_LT(waited, std::chrono::milliseconds(1900));
  // Events queued before the wait come oldest first; each names its source with a reference.
  EXPECT_EQ(h.run(Com, "", "'METHOD' " + a + " 'StartTicker' 2 1"), 0);
  h.free(h.result());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(h.run(Com, "", "'WAIT' 5"), 0);
  EXPECT_TRUE(h.same(h.result(), a + " 'Tick' 'T' (0 0) 0 (0 2⍴'') (1 'tick 1')") ||
              h.same(h.apply(0, "{⍵[⍳3],⍵[6 7]}", h.result()), a + " 'Tick' 'T' (0 2⍴'') (1 'tick 1')"));
  h.free(h.result());
  EXPECT_EQ(h.run(Com, "", "'WAIT' 5"), 0);
  int32_t seventh = h.apply(0, "7⊃", h.result());
  EXPECT_TRUE(h.same(seventh, "2 'tick 2'"));
  h.free(seventh);
  h.free(h.result());
  // The program holds the application three times now: once made, twice named by an event.
  EXPECT_EQ(h.run(Com, "", "'RELEASE' " + a), 0);
  EXPECT_EQ(h.Live(mon), 2);
  // The expunge gives back the references the program did not release, and the sink's.
  h.Expunge();
  h.persist = true;
  EXPECT_EQ(h.call(Com, 0, 0, 1), 0);
  mon = h.Int("'CREATE' 'Kalo.SheetsMonitor'");
  EXPECT_EQ(h.Live(mon), 0);
  h.Expunge();
  EXPECT_EQ(h.heap(), "");
}

TEST(ComHandles, ReleaseOnlyWhatIsOwned) {
  ComHost h;
  int32_t mon = h.Int("'CREATE' 'Kalo.SheetsMonitor'");
  int32_t app = h.Int("'CREATE' 'Kalo.Sheets'");
  std::string a = std::to_string(app);
  EXPECT_EQ(h.run(Com, "", "'RELEASE' " + a), 0);
  EXPECT_EQ(h.run(Com, "", "'RELEASE' " + a), 11) << "a second release";
  EXPECT_EQ(h.run(Com, "", "'RELEASE' " + std::to_string(mon + 7)), 11);
  EXPECT_EQ(h.run(Com, "", "'RELEASE' 0"), 11);
  EXPECT_EQ(h.run(Com, "", "'RELEASE' 1E20"), 11);
  EXPECT_EQ(h.run(Com, "", "'PROPERTY' ¯1E300 'Name'"), 11);
  EXPECT_EQ(h.run(Com, "", "'RELEASE' " + a + ".5"), 11);
  EXPECT_EQ(h.run(Com, "", "'PROPERTY' " + a + " 'Name'"), 11) << "a released handle is no object";
  EXPECT_EQ(h.Live(mon), 0);
  // The error-trapping form answers instead of failing.
  EXPECT_TRUE(h.gives(Com, "1", "'RELEASE' " + a, "(5 4) '' ''"));
  EXPECT_EQ(h.run(Com, "2", "'WAIT' 0"), 11);
  EXPECT_EQ(h.run(Com, "1 1", "'WAIT' 0"), 10);
  EXPECT_EQ(h.run(Com, "", "'WAIT'"), 11);
  EXPECT_EQ(h.run(Com, "", "1 2⍴'WAIT' 0"), 9);
  EXPECT_EQ(h.run(Com, "", "'WAIT' 1 2"), 10);
  h.Expunge();
  EXPECT_EQ(h.call(Com, 0, 0, -1), 2) << "no environment to end";
  EXPECT_EQ(h.heap(), "");
}

// A GUI processor takes an event record only when the environment posted it: any other number
// in a WM_COMEVENT, and any block that is no environment, names no record.
TEST(ComEvents, OnlyAPostedRecordIsClaimed) {
  PiBlock b{};
  b.code = 1;
  COM(&b);
  ASSERT_EQ(b.code, 0);
  PiBlock none{};
  const uintptr_t forged[] = {0, 1, 0x12345678, reinterpret_cast<uintptr_t>(&b)};
  for (uintptr_t record : forged) {
    EXPECT_EQ(ClaimQueuedEvent(&b, record), nullptr) << record;
    EXPECT_EQ(ClaimQueuedEvent(&none, record), nullptr) << record;
  }
  EXPECT_NE(BuildEvent(&none, nullptr), 0);
  // A window without a frame cannot take the events; they stay with WAIT.
  EXPECT_EQ(ComEventWindow(&b, 0), 1);
  EXPECT_EQ(ComEventWindow(&none, 0), 1);
  b.code = -1;
  COM(&b);
  EXPECT_EQ(b.code, 0);
}

}  // namespace
