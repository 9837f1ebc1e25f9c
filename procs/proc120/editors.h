// The session manager's object editors and program command channels. Each editor window is the
// frame of its own "PROC120_EDIT" variable: the window lives exactly as long as that variable,
// and one request at a time waits on it. The readers of the interpreter's answers and of a
// program's commands are pure and validate every byte before use; the window code calls them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <kalo/cdr.h>
#include <kalo/mle.h>
#include <kalo/panekit.h>

#include "sessdebug.h"  // BuildFetchRequest, shared with the grid editor

namespace proc120 {

// ---- opening, saving and closing editors ----------------------------------------------------

// Results of OpenObjectEditor.
enum : int { OPEN_ALREADY = 1, OPEN_NEW = 0, OPEN_REFUSED = -1, OPEN_FAILED = -2 };

// Opens an editor for a name (length units at name; a null name: the word under the pointer
// where the status window's text window was last clicked). sessionFrame is the signal
// variable's frame, on which the name is looked up. line (not -1) puts the caret of a function
// editor there. openingVar: the command channel's frame window to tell of the editor's events,
// or null. *out gets the editor window when one is opened or activated.
int OpenObjectEditor(HWND status, HWND sessionFrame, const WCHAR* name, int length, int autoOpened, int32_t line,
                     HWND openingVar, HWND* out);
// The kind a name without an object opens as: 2 variable (with its variable type), 3 function,
// 4 operator.
void SetNewObjectKind(int32_t nameClass, int32_t variableType);
// 0 saved, 1 not.
int SaveDefinition(HWND editor);
// The editor window of a name (an object, grid or dialog editor), or null.
HWND FindEditorWindow(std::u16string_view name);
// Opens the name again from the workspace (an object or a grid editor): the new editor window or
// null.
HWND RefreshEditor(HWND editor);
// Closes the editor (its variable is retracted); ask: the discard question when modified.
// False when the user kept it.
bool CloseEditor(HWND editor, bool ask);
// Whether any editor has unsaved changes; saves every editor.
bool AnyEditorModified();
void SaveAllEditors();
// Tells the command channel that opened an editor about one of its events ("Open", "Refresh",
// "Change", "Save", "Save and Close", "Close"); name null: the editor's object name.
void NotifyOpeningVariable(HWND editor, const char* event, const WCHAR* name);
// The editors' windows, oldest first.
std::vector<HWND> EditorWindows();
std::u16string EditorObjectName(HWND editor);

// ---- pure readers and builders (testable without windows) -----------------------------------

// "" when the name may be edited, else the refusal shown.
std::u16string EditNameRefusal(std::u16string_view name);
// The name under a column of a line: the run of APL name characters around it ("" when none).
std::u16string NameAt(std::u16string_view line, int32_t column);

// A nested vector of the items (each a whole host CDR item) with its offsets and sizes.
std::string NestedCdr(const std::vector<std::string>& items);

// What a fetch answer opens.
enum class EditorKind { kError, kText, kGrid, kDialog };
// What the text of a character variable does not show, kept from its fetch so that lines saved
// as they were opened give back the same value: the value itself, the line end its vector used
// and which of its lines were scalars. It holds for the variable type it was read as.
struct TextForm {
  int32_t variableType = -1;
  std::string object;  // the value as fetched, one CDR item
  std::u16string lineEnd = u"\r\n";
  std::vector<std::u16string> lines;  // as opened
  std::vector<bool> scalar;           // by line
};
struct EditorContent {
  EditorKind kind = EditorKind::kError;
  int32_t nameClass = 0;      // 2 variable, 3 function, 4 operator
  int32_t variableType = -1;  // text editor of a variable: 0 matrix, 2 vector, 3 vector of vectors
  bool isNew = false;         // the name has no object yet
  std::vector<std::u16string> lines;
  std::u16string error;  // the message when kind is kError
  bool systemError = false;
  TextForm form;
};
// Reads a fetch answer; a name without an object opens as the new-object kind.
EditorContent ReadFetchAnswer(const std::string& bytes, std::u16string_view name, int32_t newClass,
                              int32_t newVariableType);

// The save request: (4 2) name value for a variable (by its variable type), (4 4) '' lines for a
// function or operator. Character items are one-byte where every character has a one-byte code.
// Text unchanged from its form goes back as the value it was opened from; otherwise a vector's
// lines are joined by the line end of its form (CR LF without one), and a line that was a scalar
// and still reads the same goes back as one.
std::string BuildSaveRequest(int32_t nameClass, int32_t variableType, std::u16string_view name,
                             const std::vector<std::u16string>& lines, const TextForm* form = nullptr);
// The form of a variable's object item as a text editor would open it.
TextForm ReadTextForm(const std::string& object);
// The text a save answer shows, and the saved name (a definition's header may rename it).
struct SaveOutcome {
  int rc = -2;  // 0 saved, -1 refused, -2 system error
  std::u16string text, savedName;
};
SaveOutcome ReadSaveAnswer(const std::string& bytes, bool definition);

// ---- stop and trace marks and execution properties of a definition editor ------------------

// The editor's own Debug commands beside the breakpoint commands of sessdebug.h: the caret
// line's stop or trace toggled, the line where the line numbers' context menu opened toggled,
// the marked code lines given a stop or trace.
enum : int {
  ED_STOP_CARET = 1402,
  ED_TRACE_CARET = 1408,
  ED_STOP_MENULINE = 1415,
  ED_TRACE_MENULINE = 1414,
  ED_STOP_MARKED = 1407,
  ED_TRACE_MARKED = 1413,
};
// What a changed set of marks sends.
enum : int { SEND_TRACES = 1, SEND_STOPS = 2 };
// Applies a stop or trace command (14xx) to the text window's line marks: which kinds to send
// (0: nothing changed that needs sending). menuLine: the line of ED_*_MENULINE.
int ApplyMarkCommand(textwin::Mle* m, int command, int32_t menuLine);
// Sets bit on a body line that holds code and lacks it: 1 when it did.
int IsExecutableLine(textwin::Mle* m, int32_t line, uint32_t bit);
// The body lines carrying bit, in order.
std::vector<int32_t> MarkedLines(const textwin::Mle* m, uint32_t bit);
// Status part 7: "0 0 0 0" with a 1 for each set bit (1, 2, 4, 8 from the left).
std::u16string ExecutionPropertiesText(uint32_t bits);
// The execution properties dialog (1072) over bits; true when OK stored new bits.
bool ExecutionPropertiesDialog(HWND editor, uint32_t* bits);
INT_PTR ExecutionPropertiesDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
// At every return to the input prompt: each unmodified definition editor reads its marks
// again from the interpreter (or sends the ones kept pending while it could not).
void RefreshEditorMarks();
// Makes the saves asked for while the interpreter ran, once it is back at its prompt.
void SaveEditorsAtPrompt();
// What the editors reach in the tools built above them, set by the tools at start: after a
// successful save (the watch windows refresh), the watch of the marked expression, the name
// operations on the word under the pointer.
struct EditorToolHooks {
  std::function<void()> afterSave;
  std::function<void(HWND editor, HWND sessionFrame, textwin::Mle* m)> watchExpression;
  std::function<void(HWND editor, HWND sessionFrame, int id)> nameOperation;
};
void SetEditorToolHooks(EditorToolHooks hooks);

// ---- per-slot options of the text editors ------------------------------------------------------

struct EditorOptions {
  uint32_t alwaysOnTop = 0, toolBar = 1, aplAssist = 0, statusArea = 1, aplOn = 1, lineNumbers = 1, ruler = 0,
           defaultFont = 0;
  bool havePlacement = false;
  uint8_t placement[44]{};  // the window placement record
  bool haveFind = false;
  textwin::FindData find{};
};
inline constexpr char kEditorPlacement[] = "Size and Position";
// "Processor <partner>\Object Editor\Object <slot>" of the section "Session Manager".
std::string EditorOptionsSubsection(int32_t partner, int32_t slot);
EditorOptions ReadEditorOptions(const std::string& subsection);
void SaveEditorOptions(const std::string& subsection, const EditorOptions& o);

// ---- argument conversions of the command channels -------------------------------------------

// Each reads one item of a validated host CDR; an item of rank above 1 is refused.
// A character item as zero-ended one-byte text (four-byte characters converted); false when it
// is not one.
bool ItemToText(const CdrHeader* item, std::string* out);
// 0 and the value; -1 otherwise.
int ItemToInteger(const CdrHeader* item, int32_t* out);
int ItemToReal(const CdrHeader* item, double* out);
// A nested pair whose second item is the integer 0 or 1.
int PairFlag(const CdrHeader* pair, int32_t* out);
// 0 and the name without its surrounding blanks; -1 for anything that is no APL name of 1 to
// 255 characters.
int ItemToName(const CdrHeader* item, std::u16string* out);
// The event record (event text, name in four-byte characters) of an editor.
std::string NewEditorEventCdr(std::u16string_view name, std::string_view event);

// ---- command channels ---------------------------------------------------------------------

// Return codes of a command.
enum : int32_t { CMD_DONE = 0, CMD_MALFORMED = -1, CMD_NO_STORAGE = -2, CMD_NOT_OPEN = 2, CMD_TIMED_OUT = 3 };

// A command read from a program's value.
struct ChannelCommand {
  enum Kind { kBad, kClose, kRefresh, kOpen, kLogSave, kLogOpen, kLogQuery, kMessage, kWait } kind = kBad;
  std::u16string name;  // CLOSE, REFRESH, OPEN and MESSAGE (empty: the session window)
  std::string file;     // LOG SAVE and LOG OPEN with a file
  std::u16string text;  // MESSAGE
  int32_t type = 0;     // MESSAGE
  double seconds = 0;   // WAIT
};
ChannelCommand ReadChannelCommand(const std::string& bytes);
// The answer (return code, result) with the result item given as a host CDR item (empty: '').
std::string BuildChannelAnswer(int32_t rc, const std::string& result);
// A nested vector of four-byte character vectors, one per line.
std::string LinesToCdr(const std::vector<std::u16string>& lines);

// The window side: a program's further variable gets a channel on its frame window; the
// session window shows its messages and keeps the log, the signal frame looks names up.
void OpenCommandChannel(HWND frame, HWND sessionWindow, HWND signalFrame);
// Puts an editor's event record on the channel's queue and ends a WAIT there; false when the
// channel is gone.
bool QueueChannelEvent(HWND frame, std::string record);
// The program specified a value on the channel: the command runs and is answered.
int Proc120Command(HWND frame, const std::string& value);
// The interpreter serves the editors' requests only at an input prompt: a command that needs
// it (OPEN, REFRESH) waits for the prompt, where RunDeferredCommands (called while idle) runs
// it. Without a test every command runs at once.
void SetInterpreterReady(std::function<bool()> ready);
bool InterpreterReady();
void RunDeferredCommands();
// A channel's LOG SAVE or LOG OPEN of a file makes it the log's file name: the session window
// sets what follows it.
void SetChannelLogFileHook(std::function<void(const std::string& path)> hook);
// The channel's variable is going: a WAIT in progress ends with 3, the queued events go.
void CloseCommandChannel(HWND frame);
bool IsCommandChannel(HWND frame);
// The WAIT timer's procedure (timer id 12345): the wait ends, with 3 when it fired.
void WaitTimerProc(HWND w, UINT message, UINT_PTR id, DWORD time);
inline constexpr UINT_PTR kWaitTimerId = 12345;

}  // namespace proc120
