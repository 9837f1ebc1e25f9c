// Entries of the dispatch table that are not built yet: each signals NONCE ERROR until the
// primitive that bears its name replaces it (remove the line here when defining the real one).
#include "dispatch.h"

namespace kalo {}  // namespace kalo
