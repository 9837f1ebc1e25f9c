// A line of names headed by a message ("NOT ERASED:", "NOT COPIED:") that commands write after
// their work, folded at ⎕PW: the first line is an error line (class 8), the lines that continue
// it are informational (class 9). A pending attention at a write is INTERRUPT.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "../base/fwd.h"

namespace kalo {

struct OutputList {
  explicit OutputList(int message) : msg(message) {}
  int msg;               // heads the first line
  int32_t count = 0;     // names collected
  std::string line;      // the line being filled
  bool written = false;  // a line has gone out
};

// Adds a name; a name longer than ⎕PW is cut into pieces of ⎕PW characters.
void AppendOutputLine(PMR* pm, OutputList& list, const uint8_t* name, size_t len);
// Writes what is left; nothing when no name was added.
void EndOutputList(PMR* pm, OutputList& list);

}  // namespace kalo
