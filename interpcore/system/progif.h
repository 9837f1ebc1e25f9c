// The program interface's own helpers (progif.cpp, piexec.cpp) and the processor-1 service's
// entry for callers that poll (proc1.cpp). The requests themselves are declared in services.h.
#pragma once
#include <cstdint>
#include <string>

#include <kalo/kalopi.h>

#include "../base/fwd.h"

namespace kalo {

// A one-byte text that names a user name (letters, digits after the first, and the name
// characters of the code page); at most 255 characters.
bool PiValidName(const std::string& text);
// A one-byte code that denotes a primitive function.
bool PiPrimitiveFunction(uint8_t code);
// The request service entry placed in the blocks the interpreter hands out.
PiService PiServiceEntry();
// Serves the processor-1 events that are waiting, without blocking (mode 1 also lets requests
// that need the workspace run); 0 when none was an interrupt or an end.
int ServeProcessor1Events(PMR* pm, int mode);

}  // namespace kalo
