// Declared in the base layer, below every layer that calls it (base/hostserv.h); the bodies are the
// session's (hostserv.cpp). This include stays for the session layer and code outside the core.
#pragma once
#include "../base/hostserv.h"
