// What the layers below the session ask of it: the console, the clock and the date, the host's
// commands, stacked input and the instances themselves. The bodies are the session's; each call
// goes through a slot it fills as the library loads (upcall.h), so these layers link without it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "fwd.h"
#include "upcall.h"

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
// HostWrite (messages.h) is the write service: one-byte text of an output class.

// Session input and output (session.cpp). Reads one line (read service) and sets the instance's
// line buffer and current line: leading and trailing blanks are dropped. Returns the line as
// one-byte text.
extern Upcall<std::string(PMR* pm, int cls)> NextInputLine;
// Writes one-byte text with the instance's output class; a carriage return ends a line.
extern Upcall<void(PMR* pm, const uint8_t* text, size_t len)> PutLine;
// Writes text folded at the print width; returns the characters in the last piece.
extern Upcall<int(PMR* pm, const uint8_t* text, size_t len)> PutLineFolded;
// Offers one-byte text for editing as the start of the next line read from a terminal (the
// function editor's line offered for editing). False when input is not edited at a terminal:
// the caller then shows the text itself.
extern Upcall<bool(PMR* pm, const std::string& text)> HostPresetLine;

// ⎕DL: waits s seconds; the time waited (at least s), or -1 when an interrupt ended the wait.
extern Upcall<double(PMR* pm, double s)> DelaySeconds;
// Date record of the date service.
struct HostDate {
  uint8_t year80, month, day, hour, minute, second;
  int16_t ms;
};
extern Upcall<void(PMR* pm, double tzhours, HostDate* out)> HostDateTime;
// )HOST: an empty command writes the system's name; otherwise runs the command through the
// shell, and with `report` writes the name and the status.
extern Upcall<void(PMR* pm, const std::string& command, bool report)> HostCommand;

// Instances (instance.cpp): made, ended, their signal handlers.
extern Upcall<PMR*(int argc, char** argv)> kaloinit;
extern Upcall<void(PMR* pm, int abnormal)> kaloterm;
extern Upcall<int(PMR* pm, int on)> SetSignalHandlers;
// An option by name: the command line ("-name value"), the initialisation file, then APL<NAME>.
extern Upcall<std::string(PMR* pm, const char* name, bool* present)> OptionValue;
// Runs fn under the fault recovery point: a memory fault inside (with the handlers installed)
// becomes SYSTEM ERROR, signalled on this thread.
extern Upcall<void(PMR* pm, const std::function<void()>& fn)> RunGuarded;
// Looks up a live instance by its program-interface handle.
extern Upcall<PMR*(uint32_t handle)> InstanceByHandle;
// A new handle for an instance (0 when the table is full), and the end of a handle: the instance
// it named, or null.
extern Upcall<uint32_t(PMR* pm)> RegisterInstance;
extern Upcall<PMR*(uint32_t handle)> RemoveInstanceHandle;

// Stacked input (inputstack.cpp). The oldest queued line; false when none is queued.
extern Upcall<bool(PMR* pm, std::string& line)> TakeStackedLine;
// Serves every pending event of processor 101 (offers, values, retractions) without waiting.
extern Upcall<void(PMR* pm)> ServeStackInputEvents;

}  // namespace kalo
