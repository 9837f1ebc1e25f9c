// The shared variable monitor: the trace ring it shows, the log and dump texts it writes, and the
// checks it makes before it touches a processor. The ring keeps the newest 1024 lines; a line's
// first byte may be a colour byte (1-15) that is drawn, never shown or logged.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace svmon {

constexpr int kRingLines = 1024;
constexpr int kLineBytes = 392;
constexpr int kMessageBytes = 360;

struct Rgb {
  uint8_t r, g, b;
};
// The text colour of a colour byte; black for none or an unknown one, and the window text
// colour (given) for 7.
Rgb ColourOf(uint8_t colourByte, Rgb windowText);
bool HasColourByte(const char* line);

class TraceRing {
 public:
  TraceRing();
  // Stores a message as the monitor does: with the time stamp behind its colour byte, only while
  // the display is on or when it is marked with colour byte 2. True when it was stored.
  bool Add(const char* message, const std::string& stamp, bool displayOn);
  void Clear();
  int Count() const { return count_; }
  int Oldest() const { return oldest_; }
  int Next() const { return next_; }
  // Line i counted from the oldest (0 .. Count()-1), colour byte included.
  const char* Line(int i) const;

 private:
  std::vector<char> lines_;
  int next_ = 0, count_ = 0, oldest_ = 0;
};

// "[hh:mm:ss.mmm] " of the local time.
std::string TimeStamp();
// The log file's line: the stamp, the message without its colour byte, and CR LF.
std::string LogLine(const char* message, const std::string& stamp);
// The value dump: one line per whole 16 bytes (at most 256 lines) of offset, four words in memory
// order and the bytes as characters.
std::string DumpValue(const uint8_t* value, size_t length);
// A processor's entry in the list: "*" when remote, the number, and its parents when not 0.
std::string ProcessorText(int proc, int parent, int pparent, bool remote);

// What /proc tells of a process: 0 stamp when there is none.
struct ProcessFacts {
  uint32_t stamp = 0;  // start time in clock ticks since boot (low 32 bits, never 0 when alive)
  uint32_t uid = 0;
  std::string exe;  // the executable's path
};
ProcessFacts FactsOf(int pid);
// Whether a processor block's process may be ended: the process exists with the start stamp the
// block recorded, belongs to this user and runs a program of this system's own folder. Reasons
// for a refusal go to *why.
bool MayKill(int pid, uint32_t recordedStamp, const std::string& programFolder, std::string* why);

}  // namespace svmon
