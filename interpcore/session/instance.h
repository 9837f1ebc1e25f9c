// Interpreter instances: creation, options, signal handling, the session and the end.
#pragma once
#include <functional>
#include <string>

#include "../base/pmr.h"
#include "../base/sessioncalls.h"

namespace kalo {

void InitInstance(PMR* pm, PerTerm* pt, uint8_t* msgs, uint8_t* cmds);
// The two start-up lines of option rns as one text of quoted strings.
std::string RnsInputText(const std::string& rns, bool* ok);
void StartSession(PMR* pm, const char* initialws);  // session.cpp

}  // namespace kalo
