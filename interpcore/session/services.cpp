// Least bodies of the neighbouring services (see services.h).
#include "services.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../base/aplsignal.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../heap/descriptor.h"
#include "../heap/layout.h"
#include "../heap/refs.h"
#include "../names/symtab.h"
#include "../system/commands.h"

namespace kalo {

// ---- Workspace files and libraries

// ---- Clear workspace and consistency check

// ---- Function definition and canonical form

// ---- Name classes, name lists and attributes

// ---- Program interface and the processor-1 service

// ---- Shared variables

// ---- Transfer form and copying

// ---- External editor

// ---- Name association, namespaces, ⌶, ⎕PK and ⎕DL

}  // namespace kalo
