// Host services: the console, clocks, the operating system's name and commands, and the file
// helpers the workspace commands rely on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "fwd.h"

namespace kalo {

// Output classes the session uses.
enum : int {
  OC_FLUSH = 0,
  OC_LINE = 1,
  OC_QUADPROMPT = 2,
  OC_HELD = 6,
  OC_TRACE = 7,
  OC_ERROR = 8,
  OC_COMMAND = 9,
  OC_TRACEVALUE = 10,
  OC_CHAROUT = 12,
  OC_DIAG = 13,
  OC_CHARPROMPT = 14,
  OC_MORE = 0x80
};

// Reads one line of one-byte text into `line` (read service). After a character-output or
// class-3 prompt the line begins with the prompt text. Returns the milliseconds waited. End of
// input, or an instance that may only run on stacked input finding none, ends the session
// (AbortSession). A line that does not fit is SYSTEM LIMIT.
int32_t HostReadLine(PMR* pm, int cls, std::string& line);
// HostWrite (messages.h) is the write service: one-byte text of an output class.

// Session input and output (session.cpp). Reads one line (read service) and sets the instance's
// line buffer and current line: leading and trailing blanks are dropped. Returns the line as
// one-byte text.
std::string NextInputLine(PMR* pm, int cls);
// Writes one-byte text with the instance's output class; a carriage return ends a line.
void PutLine(PMR* pm, const uint8_t* text, size_t len);
// Writes text folded at the print width; returns the characters in the last piece.
int PutLineFolded(PMR* pm, const uint8_t* text, size_t len);

// Offers one-byte text for editing as the start of the next line read from a terminal (the
// function editor's line offered for editing). False when input is not edited at a terminal:
// the caller then shows the text itself.
bool HostPresetLine(PMR* pm, const std::string& text);

// The pending partial line (a character-output prompt), as one-byte text.
const std::string& PendingOutput(PMR* pm);
void ClearPendingOutput(PMR* pm, int cls);

// A pipe the signal handlers write a byte to, so that a wait for console input wakes whichever
// thread the signal was delivered to and however close to the wait it came.
void SignalWake();      // async-signal-safe
void OpenSignalWake();  // once, before the handlers are installed

// Milliseconds since the session's first call.
int32_t SessionClock(PMR* pm);
// ⎕DL: waits s seconds; the time waited (at least s), or -1 when an interrupt ended the wait.
double DelaySeconds(PMR* pm, double s);
void SleepSeconds(int n);
void SleepMicroseconds(int64_t n);

// Date record of the date service.
struct HostDate {
  uint8_t year80, month, day, hour, minute, second;
  int16_t ms;
};
void HostDateTime(PMR* pm, double tzhours, HostDate* out);
// CPU, connect and keying milliseconds.
struct HostTimes {
  int32_t cpu, connect, keying;
};
int32_t HostCpuTimes(PMR* pm, HostTimes* out);

// The operating system's name as )HOST reports it (from uname).
std::string HostSystemName();
// )HOST: an empty command writes the system's name; otherwise runs the command through the
// shell, and with `report` writes the name and the status.
void HostCommand(PMR* pm, const std::string& command, bool report);

// Writes a file so that a failure never loses the previous one: the bytes go to a new
// temporary file beside the target (created exclusively, mode 0600 unless `mode` says more),
// are flushed to disk, and the temporary file is renamed over the target. 0 or the errno.
int WriteFileAtomic(const std::string& path, const void* data, size_t len, unsigned mode = 0644);

// The same, written piece by piece: the pieces stream to the temporary file and only Commit puts
// it in place. A writer dropped without a commit (an error, an interrupt) removes its temporary
// file, so the target keeps its previous contents.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(const std::string& path, unsigned mode = 0644);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  // After the first failure the writer only remembers it.
  void Write(const void* data, size_t len);
  // 0 or the errno of the first failure (the temporary file is then gone).
  int Commit();

 private:
  std::string path_, dir_, tmp_;
  int fd_ = -1;
  int err_ = 0;
};

// Frees the console state of an instance.
void FreeConsole(PMR* pm);

}  // namespace kalo
