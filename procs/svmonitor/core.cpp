// The monitor's texts and checks, apart from any window: the trace ring, time stamps, log lines,
// value dumps, processor entries and the test a Kill makes before it signals a process.
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "monitor.h"

namespace svmon {

Rgb ColourOf(uint8_t c, Rgb windowText) {
  static const Rgb kTable[16] = {{0, 0, 0},       {0, 0, 255},   {255, 0, 0},   {255, 0, 255},
                                 {0, 255, 0},     {0, 255, 255}, {255, 255, 0}, {0, 0, 0},
                                 {128, 128, 128}, {0, 0, 128},   {128, 0, 0},   {128, 0, 128},
                                 {0, 128, 0},     {0, 128, 128}, {128, 128, 0}, {192, 192, 192}};
  // Colour 7 follows the window's own text colour, so its table entry is not used. Values from 16
  // up fall back to black.
  if (c == 7) return windowText;
  return c >= 1 && c <= 15 ? kTable[c] : kTable[0];
}

bool HasColourByte(const char* line) { return line && line[0] >= 1 && line[0] < 32; }

TraceRing::TraceRing() : lines_(size_t(kRingLines) * kLineBytes, 0) {}

// Stores one line and returns whether it was kept. With the display off only messages that start
// with byte 2 are recorded; a null message never is.
bool TraceRing::Add(const char* message, const std::string& stamp, bool displayOn) {
  if (!message) return false;
  bool marked = message[0] == 2;
  if (!displayOn && !marked) return false;
  char* slot = &lines_[size_t(next_) * kLineBytes];
  std::string text;
  // At most kMessageBytes are read, so a message of that length needs no terminating zero.
  std::string m(message, strnlen(message, kMessageBytes));
  // The colour byte has to stay first in the line, where HasColourByte looks for it, so the stamp
  // goes in behind it.
  if (HasColourByte(message)) text = m.substr(0, 1) + stamp + m.substr(1);
  else text = stamp + m;
  std::snprintf(slot, kLineBytes, "%s", text.c_str());
  next_ = (next_ + 1) % kRingLines;
  // A full ring has just overwritten its oldest line, so the start moves on by one and the count
  // stays.
  if (count_ == kRingLines) oldest_ = (oldest_ + 1) % kRingLines;
  else ++count_;
  return true;
}

void TraceRing::Clear() {
  std::fill(lines_.begin(), lines_.end(), 0);
  next_ = count_ = oldest_ = 0;
}

// Index 0 is the oldest line and the count minus one the newest. The index is not checked, so
// callers must keep it within that range.
const char* TraceRing::Line(int i) const { return &lines_[size_t((oldest_ + i) % kRingLines) * kLineBytes]; }

std::string TimeStamp() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm t{};
  localtime_r(&tv.tv_sec, &t);
  char buf[32];
  // Local time with milliseconds cut, not rounded: 42900 microseconds appear as .042.
  std::snprintf(buf, sizeof buf, "[%02d:%02d:%02d.%03d] ", t.tm_hour, t.tm_min, t.tm_sec, int(tv.tv_usec / 1000));
  return buf;
}

// The colour byte means something only on the screen, so it is left out of the log. The message
// must not be null.
std::string LogLine(const char* message, const std::string& stamp) {
  const char* m = HasColourByte(message) ? message + 1 : message;
  return stamp + m + "\r\n";
}

std::string DumpValue(const uint8_t* v, size_t length) {
  std::string out;
  // Only whole groups of 16 bytes are shown, up to 256 lines or 4096 bytes; a value of 40 bytes
  // gives two lines.
  size_t lines = std::min<size_t>(length / 16, 256);
  char buf[96];
  for (size_t l = 0; l < lines; ++l) {
    const uint8_t* p = v + 16 * l;
    uint32_t w[4];
    // The words as the bytes stand in memory, first byte first.
    for (int k = 0; k < 4; ++k)
      w[k] = uint32_t(p[4 * k]) << 24 | uint32_t(p[4 * k + 1]) << 16 | uint32_t(p[4 * k + 2]) << 8 | p[4 * k + 3];
    std::snprintf(buf, sizeof buf, "%04X : %08X %08X %08X %08X | ", unsigned(16 * l), w[0], w[1], w[2], w[3]);
    out += buf;
    for (int k = 0; k < 16; ++k) out += p[k] < 32 ? '.' : char(p[k]);
    out += "\r\n";
  }
  return out;
}

// Processor 127 with parent 5 and grandparent 3 reads "127 (5,3)", with a star in front when
// remote. A zero parent leaves out the whole bracket, even if pparent is set.
std::string ProcessorText(int proc, int parent, int pparent, bool remote) {
  std::string s = remote ? "*" : "";
  s += std::to_string(proc);
  if (parent != 0) {
    s += " (" + std::to_string(parent);
    if (pparent != 0) s += "," + std::to_string(pparent);
    s += ")";
  }
  return s;
}

ProcessFacts FactsOf(int pid) {
  ProcessFacts f;
  if (pid <= 0) return f;
  std::string base = "/proc/" + std::to_string(pid);
  std::ifstream st(base + "/stat");
  std::stringstream ss;
  ss << st.rdbuf();
  std::string text = ss.str();
  // The command name may itself contain blanks and parentheses, so the last closing one marks
  // where it ends.
  size_t rp = text.rfind(')');
  if (rp == std::string::npos) return f;
  // After the command's closing parenthesis come the fields from the state (the 3rd) on; the
  // start time is the 22nd.
  std::istringstream fields(text.substr(rp + 1));
  std::string word;
  unsigned long long start = 0;
  for (int k = 3; k <= 22 && fields >> word; ++k)
    if (k == 22) start = std::strtoull(word.c_str(), nullptr, 10);
  // MayKill reads a stamp of 0 as no such process, so a start time whose low 32 bits are zero is
  // stored as 1.
  f.stamp = uint32_t(start) ? uint32_t(start) : 1;
  std::ifstream status(base + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Uid:", 0) == 0) {
      // The first number on the Uid line is the real user id, which matches the getuid() that
      // MayKill compares it with.
      f.uid = uint32_t(std::strtoul(line.c_str() + 4, nullptr, 10));
      break;
    }
  char exe[4096];
  ssize_t n = readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
  // readlink adds no terminating zero, so the path is taken by its length. If the link cannot be
  // read, exe is not assigned.
  if (n > 0) f.exe.assign(exe, size_t(n));
  return f;
}

bool MayKill(int pid, uint32_t recordedStamp, const std::string& programFolder, std::string* why) {
  auto refuse = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  // Zero and negative ids must never get through, since kill() would take them for process groups.
  if (pid <= 0 || pid == getpid()) return refuse("not a processor's process");
  ProcessFacts f = FactsOf(pid);
  if (f.stamp == 0) return refuse("the process has ended");
  // The system reuses process ids. Only an equal start time shows that this is still the process
  // that was recorded.
  if (recordedStamp == 0 || f.stamp != recordedStamp) return refuse("the process id now belongs to another process");
  if (f.uid != uint32_t(getuid())) return refuse("the process belongs to another user");
  std::string folder = programFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  // The program must lie directly in the folder. For /opt/k/bin, /opt/k/bin/p passes,
  // /opt/k/bin/x/p fails on the second test, and /opt/k/bin2/p fails on the first because of the
  // added slash.
  if (f.exe.rfind(folder, 0) != 0 || f.exe.find('/', folder.size()) != std::string::npos)
    return refuse("the process runs a program of another system");
  return true;
}

}  // namespace svmon
