// Services of the system layer that the session and the system functions call one another by:
// workspaces, the function editor, the program interface, files, the state-indicator commands.
// The state-indicator commands' bodies are in the session layer (session/sicmds.cpp).
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "../base/fwd.h"
#include "../base/upcall.h"

struct PiBlock;

namespace kalo {

// Workspace, session and commands
int LoadWorkspace(PMR* pm, int lib, int flag, const char* name);
int LoadInitialWorkspace(PMR* pm, const char* name);
void ShowClearWs(PMR* pm);
void SaveContinueWorkspace(PMR* pm, int abnormal);
int CopyWorkspaceObjects(char** words, PMR* pm, int lib, int argc, int prot, int pi);
void FnDefEnter(PMR* pm);
void FnDefResume(PMR* pm);
void SFNW(PMR* pm, int32_t lineref, int32_t callpos, int32_t column);
int LineLabelText(char* buf, int32_t line, int32_t subline, int width);
// The statement that was current at stack position `level` (0: the immediate-execution line) as
// Unicode text, and its two caret columns (-1 when none). Answers the text's length.
int32_t ErrorLineText(PMR* pm, int32_t level, std::u32string& text, int32_t* left, int32_t* right);
// )SI, )SIS, )SINL (cmd 9, 8, 7) and )RESET, )SIC with the rest of the line and the number (-1 none).
extern Upcall<void(PMR* pm, const uint8_t* rest, const uint8_t* end, int n, int cmd)> ShowStateIndicator;
extern Upcall<void(PMR* pm, const uint8_t* rest, const uint8_t* end, int n)> ClearStateIndicator;
uint8_t AP01Serv(PMR* pm, void* event, int flag);
uint8_t AP01Dispatch(PMR* pm, void* request, int flag);
int PiRequest(PMR* pm, PiBlock* copy);
void PiExecute(PMR* pm, PiBlock* request);
// Tokenizes and executes one line of one-byte text (the session loop's path for a typed line;
// the line runner's, session/linerun.cpp).
extern Upcall<void(PMR* pm, const uint8_t* text, int32_t len)> ExecuteText;

// Files and libraries
int ErrnoMessageCode(int err);
void FormatTimestamp(PMR* pm, char* text, int withsaved, time_t when, double tz);
int CloseWorkspaceFile(void* file);
void TfFlushRecord(PMR* pm);
void TfErrorReset(PMR* pm, int32_t word);

// The session manager's connection (its body lives with the session I/O): retracts the session
// variable, keeping its value, and offers it to processor n (0: only retract). The token, or 0.
extern Upcall<int32_t(PMR* pm, int32_t n)> OfferSessionVariable;

}  // namespace kalo
