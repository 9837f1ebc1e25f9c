// The processor-1 session service.
#include "../base/pmr.h"
#include "progif.h"

namespace kalo {

int ServeProcessor1Events(PMR*, int) { return 0; }

}  // namespace kalo
