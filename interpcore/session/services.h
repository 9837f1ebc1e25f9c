// Services of the system functions, workspace files and partner interfaces that the core calls.
// Each has the smallest body that lets the core run (a clear workspace, CLEAR WS, an empty state
// indicator); the system-function layer replaces the bodies in services.cpp.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "../base/fwd.h"

struct PiBlock;

namespace kalo {

// Workspace, session and commands
int LoadWorkspace(PMR* pm, int lib, int flag, const char* name);
int LoadInitialWorkspace(PMR* pm, const char* name);
void ShowClearWs(PMR* pm);
void ResetState(PMR* pm, int option);
void SaveContinueWorkspace(PMR* pm, int abnormal);
int Checkws(PMR* pm);
int CopyWorkspaceObjects(char** words, PMR* pm, int lib, int argc, int prot, int pi);
void FnDefEnter(PMR* pm);
void FnDefResume(PMR* pm);
void SFNW(PMR* pm, int32_t lineref, int32_t callpos, int32_t column);
int LineLabelText(char* buf, int32_t line, int32_t subline, int width);
// The state-indicator matrix (four-byte characters) of the elements above level; 0 without room.
int32_t StateIndicatorText(PMR* pm, int count, int level, int star, int kind);
// The statement that was current at stack position `level` (0: the immediate-execution line) as
// Unicode text, and its two caret columns (-1 when none). Answers the text's length.
int32_t ErrorLineText(PMR* pm, int32_t level, std::u32string& text, int32_t* left, int32_t* right);
// )SI, )SIS, )SINL (cmd 9, 8, 7) and )RESET, )SIC with the rest of the line and the number (-1 none).
void ShowStateIndicator(PMR* pm, const uint8_t* rest, const uint8_t* end, int n, int cmd);
void ClearStateIndicator(PMR* pm, const uint8_t* rest, const uint8_t* end, int n);
uint8_t AP01Serv(PMR* pm, void* event, int flag);
uint8_t AP01Dispatch(PMR* pm, void* request, int flag);
int PiRequest(PMR* pm, PiBlock* copy);
void PiExecute(PMR* pm, PiBlock* request);

// Files and libraries
int ErrnoMessageCode(int err);
void FormatTimestamp(PMR* pm, char* text, int withsaved, time_t when, double tz);
int CloseWorkspaceFile(void* file);
void TfFlushRecord(PMR* pm);
void TfErrorReset(PMR* pm, int32_t word);

// Name association
int ReleaseProcessor(PMR* pm, uint8_t* record, int state);
int32_t GetAssociatedVariable(PMR* pm, int32_t ri, int type);
int32_t AssociatedArrayOperation(PMR* pm, int32_t ri, int op, int32_t first, int32_t second);
void CallAssociatedFunction(PMR* pm);
// Calls the associated function of a record with its arguments (0 for none): the result's ri, 0
// when it gives none.
int32_t AssociatedCall(PMR* pm, int32_t record, int32_t left, int32_t right);
// The same for an associated operator, with its operands as the analyser holds them.
struct AssocOperands {
  int32_t left = 0, right = 0;
  uint8_t leftMark = 0, rightMark = 0;
};
int32_t AssociatedOperatorCall(PMR* pm, int32_t record, const AssocOperands& ops, int32_t left, int32_t right);
int ReassociateName(PMR* pm, int32_t ri);
// The processor number of an association record.
int32_t AssociatedProcessor(PMR* pm, int32_t ri);

// Namespaces and symbol tables
void NamespaceCloseAll(PMR* pm);
void NamespaceReleaseSymbols(PMR* pm, uint8_t* table);
void NamespaceReleaseChains(PMR* pm, uint8_t* table);
uint8_t* FindName(uint8_t* table, const uint8_t* name, int len);
void TraceNamespaceSwitch(PMR* pm, const char* text, int32_t table, int direction);
int32_t SymbolEntry(PMR* pm, int32_t offset);
// The object ri of the image of namespace table `table`, with everything it references, brought
// into the workspace: symbol-table offsets stay those of the table (a copy of the image's own) and
// a function names the table as its own. Its index (one reference), or 0 when it cannot be.
int32_t CopyNamespaceObject(PMR* pm, int32_t table, int32_t ri);

// Shared variables
// Reference of the shared variable of a token (mode 1), or a look that leaves the exchange open
// (mode 0); token 0 is ⎕SVE. A new ri, or -1 when the variable has no value.
int32_t SvReference(PMR* pm, int32_t token, int mode);
// Specification of the shared variable of a token (0: ⎕SVE) with a value; waits as access asks.
void SvAssign(PMR* pm, int32_t token, int32_t value);
// Retracts the variable of a shared name that goes out of use (a local at its function's end).
void SvRetractName(PMR* pm, int32_t token);

}  // namespace kalo
