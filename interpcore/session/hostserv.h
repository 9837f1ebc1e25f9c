// Host services: the console, clocks, the operating system's name and commands. What the layers
// below ask of them is in base/sessioncalls.h, which this header includes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "../base/atomicfile.h"
#include "../base/sessioncalls.h"

namespace kalo {

// Reads one line of one-byte text into `line` (read service). After a character-output or
// class-3 prompt the line begins with the prompt text. Returns the milliseconds waited. End of
// input, or an instance that may only run on stacked input finding none, ends the session
// (AbortSession). A line that does not fit is SYSTEM LIMIT.
int32_t HostReadLine(PMR* pm, int cls, std::string& line);

// The pending partial line (a character-output prompt), as one-byte text.
const std::string& PendingOutput(PMR* pm);
void ClearPendingOutput(PMR* pm, int cls);

// A pipe the signal handlers write a byte to, so that a wait for console input wakes whichever
// thread the signal was delivered to and however close to the wait it came.
void SignalWake();      // async-signal-safe
void OpenSignalWake();  // once, before the handlers are installed

// Milliseconds since the session's first call.
int32_t SessionClock(PMR* pm);
void SleepSeconds(int n);
void SleepMicroseconds(int64_t n);

// CPU, connect and keying milliseconds.
struct HostTimes {
  int32_t cpu, connect, keying;
};
int32_t HostCpuTimes(PMR* pm, HostTimes* out);

// The operating system's name as )HOST reports it (from uname).
std::string HostSystemName();

// Frees the console state of an instance.
void FreeConsole(PMR* pm);

}  // namespace kalo
