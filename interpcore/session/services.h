// Every service of the system functions, workspace files and partner interfaces in one include, for
// the session layer and code outside the core. Each declaration lives with the lowest layer that
// calls it (a lower layer includes that header alone); the bodies are in the system and session
// layers, which fill the slots of the lower layers as the library loads (base/upcall.h).
#pragma once
#include "../analyser/sisvc.h"
#include "../heap/assocsvc.h"
#include "../names/nssvc.h"
#include "../system/sysserv.h"
