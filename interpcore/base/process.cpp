// What every layer reads of the process around it: the instance the thread is running and the
// option words. The slot is per thread, so a signal handler finds the instance its thread ran.
#include <strings.h>

#include "pmr.h"

namespace kalo {

static thread_local PMR* tlCurrent = nullptr;

PMR** CurrentInstanceSlot() { return &tlCurrent; }

int OptionEquals(const char* value, const char* word) { return value && strcasecmp(value, word) == 0 ? 1 : 0; }

}  // namespace kalo
