// The monitor's ring, log and dump texts, and the check a Kill makes: a block whose process id
// now names another program, a process started since, or none at all is never signalled.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "monitor.h"
#include "svmonitor.h"

extern char** environ;

namespace {

using svmon::TraceRing;

TEST(MonitorRing, KeepsTheNewestLinesAndMarkedLinesWhileTheDisplayIsOff) {
  TraceRing ring;
  EXPECT_FALSE(ring.Add("plain", "", false));
  EXPECT_TRUE(ring.Add("\x02red even when off", "", false));
  EXPECT_TRUE(
      ring.Add("\x01"
               "blue",
               "[10:00:00.000] ", true));
  EXPECT_TRUE(ring.Add("no colour", "[10:00:00.001] ", true));
  ASSERT_EQ(ring.Count(), 3);
  EXPECT_STREQ(ring.Line(0), "\x02red even when off");
  // The stamp goes behind the colour byte, so the colour still leads the line.
  EXPECT_STREQ(ring.Line(1), "\x01[10:00:00.000] blue");
  EXPECT_STREQ(ring.Line(2), "[10:00:00.001] no colour");
  for (int i = 0; i < 1030; ++i) ring.Add(("line " + std::to_string(i)).c_str(), "", true);
  EXPECT_EQ(ring.Count(), svmon::kRingLines);
  EXPECT_STREQ(ring.Line(0), "line 6");
  EXPECT_STREQ(ring.Line(svmon::kRingLines - 1), "line 1029");
  EXPECT_EQ(ring.Oldest(), ring.Next());
  ring.Clear();
  EXPECT_EQ(ring.Count(), 0);
  // A message is at most 360 bytes, so a stamped line always fits its slot.
  std::string longest(svmon::kMessageBytes + 40, 'x');
  ring.Add(longest.c_str(), "[10:00:00.000] ", true);
  EXPECT_EQ(std::string(ring.Line(0)).size(), 15U + svmon::kMessageBytes);
}

TEST(MonitorTexts, ColoursLogLinesAndProcessorEntries) {
  svmon::Rgb text{1, 2, 3};
  struct {
    uint8_t byte;
    svmon::Rgb rgb;
  } colours[] = {{1, {0, 0, 255}},      {2, {255, 0, 0}}, {7, {1, 2, 3}}, {8, {128, 128, 128}},
                 {15, {192, 192, 192}}, {0, {0, 0, 0}},   {16, {0, 0, 0}}};
  for (const auto& c : colours) {
    svmon::Rgb got = svmon::ColourOf(c.byte, text);
    EXPECT_EQ(got.r, c.rgb.r) << int(c.byte);
    EXPECT_EQ(got.g, c.rgb.g) << int(c.byte);
    EXPECT_EQ(got.b, c.rgb.b) << int(c.byte);
  }
  EXPECT_EQ(svmon::LogLine("\x02 CreateFile failed.", "[01:02:03.004] "), "[01:02:03.004]  CreateFile failed.\r\n");
  EXPECT_EQ(svmon::LogLine("Share G", ""), "Share G\r\n");
  EXPECT_EQ(svmon::ProcessorText(207, 1001, 0, false), "207 (1001)");
  EXPECT_EQ(svmon::ProcessorText(11, 1001, 3, false), "11 (1001,3)");
  EXPECT_EQ(svmon::ProcessorText(1001, 0, 0, true), "*1001");
  std::string stamp = svmon::TimeStamp();
  ASSERT_EQ(stamp.size(), 15U);
  EXPECT_EQ(stamp[0], '[');
  EXPECT_EQ(stamp.substr(13), "] ");
}

TEST(MonitorDump, WholeSixteenByteLinesOnlyAtMost256) {
  std::vector<uint8_t> v(5000);
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i);
  std::string one = svmon::DumpValue(v.data(), 20);
  EXPECT_EQ(one, "0000 : 00010203 04050607 08090A0B 0C0D0E0F | ................\r\n");
  std::string text = svmon::DumpValue(v.data() + 48, 16);
  EXPECT_EQ(text, "0000 : 30313233 34353637 38393A3B 3C3D3E3F | 0123456789:;<=>?\r\n");
  std::string big = svmon::DumpValue(v.data(), v.size());
  size_t lines = 0;
  for (size_t p = 0; (p = big.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
  EXPECT_EQ(lines, 256U);
  EXPECT_EQ(big.substr(big.size() - 63, 6), "0FF0 :");
  EXPECT_EQ(svmon::DumpValue(v.data(), 15), "");
}

pid_t spawn(const char* path, std::vector<std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, path, nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

TEST(MonitorKill, RefusesABlockWhosePidBelongsToAnotherProgramOrAnotherStart) {
  pid_t other = spawn("/bin/sleep", {"sleep", "30"});
  ASSERT_GT(other, 0);
  // Wait until the child runs its program, not the test's copy of itself.
  svmon::ProcessFacts f;
  for (int i = 0; i < 200; ++i) {
    f = svmon::FactsOf(other);
    if (f.exe.find("sleep") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(f.stamp, 0U);
  EXPECT_EQ(f.uid, uint32_t(getuid()));
  std::string why;
  // Its real start stamp, but a program that is not this system's.
  EXPECT_FALSE(svmon::MayKill(other, f.stamp, svmon::OwnFolder(), &why));
  EXPECT_EQ(why, "the process runs a program of another system");
  // A block recorded at another start of that process id.
  EXPECT_FALSE(svmon::MayKill(other, f.stamp + 1, "/bin/", &why));
  EXPECT_EQ(why, "the process id now belongs to another process");
  // The same block, with the program's own folder, would be allowed.
  std::string folder = f.exe.substr(0, f.exe.rfind('/') + 1);
  EXPECT_TRUE(svmon::MayKill(other, f.stamp, folder, &why));
  EXPECT_FALSE(svmon::MayKill(getpid(), svmon::FactsOf(getpid()).stamp, svmon::OwnFolder(), &why));
  EXPECT_EQ(kill(other, 0), 0);  // nothing was signalled
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  // A process that has ended.
  EXPECT_FALSE(svmon::MayKill(other, f.stamp, folder, &why));
  EXPECT_EQ(why, "the process has ended");
  EXPECT_FALSE(svmon::MayKill(0, 1, folder, &why));
}

}  // namespace
