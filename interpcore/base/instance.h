// Interpreter instances: creation, options, signal handling, the session and the end.
#pragma once
#include <functional>
#include <string>

#include "pmr.h"

namespace kalo {

PMR* kaloinit(int argc, char** argv);
void InitInstance(PMR* pm, PerTerm* pt, uint8_t* msgs, uint8_t* cmds);
void kaloterm(PMR* pm, int abnormal);
int SetSignalHandlers(PMR* pm, int on);
// An option by name: the command line ("-name value"), the initialisation file, then APL<NAME>.
std::string OptionValue(PMR* pm, const char* name, bool* present);
// The two start-up lines of option rns as one text of quoted strings.
std::string RnsInputText(const std::string& rns, bool* ok);
void StartSession(PMR* pm, const char* initialws);  // session.cpp
// Runs fn under the fault recovery point: a memory fault inside (with the handlers installed)
// becomes SYSTEM ERROR, signalled on this thread.
void RunGuarded(PMR* pm, const std::function<void()>& fn);
// Looks up a live instance by its program-interface handle.
PMR* InstanceByHandle(uint32_t handle);
// A new handle for an instance (0 when the table is full), and the end of a handle: the instance
// it named, or null.
uint32_t RegisterInstance(PMR* pm);
PMR* RemoveInstanceHandle(uint32_t handle);

}  // namespace kalo
