// The monitor's program and its actions on the shared variable processor's memory. Readers work
// on the shared memory in place; every change to it is made under the processor's own lock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace svmon {

int RunMonitor(int argc, char** argv);

struct ProcessorEntry {
  uint32_t token;  // the processor control block, as an offset in the shared memory
  std::string text;
  int pid;
  bool remote;
};
// The signed-on processors in the order of the anchor's chain.
std::vector<ProcessorEntry> ListProcessors();
// The names of a processor's variables, following its side of each variable block.
std::vector<std::string> ListVariables(uint32_t pcbToken);
// Switches the processor's "no trace" flag; 0, or 1 when the block is no processor's.
int ToggleNoTrace(uint32_t pcbToken);
// Kill: 0 when the process was ended (or, for a remote processor, nothing was to be done); 1
// when the block or its process failed the checks (why says which) and nothing was touched.
int KillProcessor(uint32_t pcbToken, const std::string& programFolder, std::string* why);
// The folder of the running program, ended by '/'.
std::string OwnFolder();

}  // namespace svmon
