// Declared in the base layer, below every layer that calls it (base/instance.h); the bodies are the
// session's (instance.cpp). This include stays for the session layer and code outside the core.
#pragma once
#include "../base/instance.h"
