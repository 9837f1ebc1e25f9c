// The workspace consistency check and the )CHECK command, with the namespace names and switch
// lines of the diagnostic traces. Findings are session lines of class 9; a check never changes
// the heap it reads (only an invalid function time stamp is replaced).
#pragma once
#include <cstddef>
#include <cstdint>

#include "../base/fwd.h"

namespace kalo {

// Checkws (services.h) answers 0 for a consistent workspace, else 1. These write one finding
// line each and, while a check runs, mark it failed.
void CheckwsMessage(PMR* pm, const char* text);
void CheckwsMessageValue(PMR* pm, const char* format, int32_t value);
void CheckwsMessageTextValue(PMR* pm, const char* format, const char* text, int32_t value);
void CheckwsMessageValues(PMR* pm, const char* format, int32_t first, int32_t second);

// A defined function's time stamp (year less 1980, month, day, hour, minute, second, GMT): an
// impossible one is reported under the function's name and replaced by the current time.
// Returns whether it was valid.
bool CheckFunctionStamp(PMR* pm, const char* name, uint8_t stamp[6]);

// The name of the namespace an association record (ri) stands for, as the traces show it.
// Returns its length; out holds at most cap - 1 characters and a terminating NUL.
int NamespaceName(PMR* pm, int32_t ri, char* out, size_t cap);

}  // namespace kalo
