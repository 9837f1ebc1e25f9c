// The monitor's program and its actions on the shared variable processor's memory. Readers work
// on the shared memory in place; every change to it is made under the processor's own lock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <kalo/panekit.h>

#include "monitor.h"
#include "svp_layout.h"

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

// Copies taken under the processor's lock, for the information dialogs; false when the token
// names no block of that kind (any more).
struct VariableEntry {
  uint32_t token;  // the variable control block
  std::string name;
};
std::vector<VariableEntry> ListVariableBlocks(uint32_t pcbToken);
bool ReadProcessor(uint32_t pcbToken, svp::PCB* out);
// The block and the processor's side of it (*side is 0 or 1).
bool ReadVariable(uint32_t scbToken, uint32_t pcbToken, svp::SCB* out, int* side);
// The variable's value bytes, at most `limit` of them; false when the value cannot be reached.
bool ReadValue(uint32_t scbToken, size_t limit, std::vector<uint8_t>* out);
// Queues the shutdown event for the processor; 1 when the block is no processor's.
int ShutdownProcessor(uint32_t pcbToken);
// The counts of the memory status dialog.
struct MemoryStatus {
  uint32_t procs = 0, procLimit = 0, vars = 0, varLimit = 0, bytes = 0, byteLimit = 0, valueLimit = 0;
};
MemoryStatus ReadMemoryStatus();

// The dialogs, modal on the owner. PortDialog answers the port chosen, or 0 for Cancel.
int PortDialog(HWND owner, int port);
void MemoryStatusDialog(HWND owner);
void ProcessorsDialog(HWND owner);

// The trace printed from the oldest line to the newest, wrapped to the page. The records keep the
// page setup and printer choice for the program's life; pageSetup shows the setup dialog instead
// of printing. 0 when done or cancelled, 1 on failure.
struct PrintRecords {
  PAGESETUPDLGW setup{};
  PRINTDLGW print{};
};
int PrintTrace(HWND w, PrintRecords& records, bool pageSetup, const TraceRing& ring, HFONT font);
// Frees the printer choice the records hold.
void ReleasePrintRecords(PrintRecords& records);

}  // namespace svmon
