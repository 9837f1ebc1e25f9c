// Session input and output through a session manager program (session mode 1): processor 1 of
// the instance offers the session manager the variable "KALO"; every output piece goes to it as an
// output record, every input line comes back as a character vector, any other value is a request.
// Only the interpreter's thread makes requests on the session variable; an event thread takes
// processor 1's events and applies attention and interrupt signals at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "../base/fwd.h"

namespace kalo {

// Output record kinds besides the plain line (-1).
enum : int32_t { OK_LINE = -1, OK_HELD = 1, OK_STATUS = -2, OK_STACKED = -3, OK_WSNAME = -4 };

// Longest text of one log line of the session manager; a longer piece of output is split.
constexpr size_t kSessionLogLineMax = 128000;

// Starts the connection: `sm` is the option's value (a word: processor 120; digits: that
// processor). 0, 103 (failure, reported) or 104 (the event thread did not start).
int StartSessionIO(PMR* pm, const std::string& sm);
// Ends the connection: stops the event thread and signs processor 1 off.
void StopSessionIO(PMR* pm);
// True while the session runs through a session manager.
bool SessionActive(PMR* pm);
// True when a session of this process, now ended, lost its session manager while it ran (the
// process then ends with a status that says so).
bool SessionManagerLost();

// The write service in session mode: one-byte text of an output class (OC_MORE may be set).
void SessionWrite(PMR* pm, size_t len, const uint8_t* text, int cls);
// The read service: one input line (one-byte text, no line end). A session whose manager asked
// to end, or went away, ends here (AbortSession).
void SessionRead(PMR* pm, int cls, std::string& line);
// The partial line that the next read continues (a character-output prompt), and its end.
const std::string& SessionPending(PMR* pm);
void SessionClearPending(PMR* pm);
// Serves pending events without waiting: 0 attention, 1 interrupt or end, 255 nothing.
uint8_t SessionWait(PMR* pm, int flag);

// The bytes of an output record (exposed for tests): kind, class, flag and item 3 as a CDR item.
std::string BuildOutputRecord(int32_t kind, int32_t cls, int32_t flag, const std::string& item3);
// A character vector item: one-byte text, or four-byte Unicode when `wide` (per byte of the text,
// the character beyond the code page it stands for, 0 for a byte that is itself) names any.
std::string CharVectorItem(const std::string& text, const std::u32string* wide = nullptr);
std::string NestedItem(const std::string* items, size_t n);

}  // namespace kalo
