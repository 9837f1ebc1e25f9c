// Declared in the base layer, below every layer that calls it (base/inputstack.h); the bodies are the
// session's (inputstack.cpp). This include stays for the session layer and code outside the core.
#pragma once
#include "../base/inputstack.h"
