// The session manager's tools: watch windows over names and expressions, DISPLAY through a
// private interpreter started in this process, the name operations with the object clipboard,
// and the Open Object dialog. Each tool talks to the interpreter only through a RequestLink, so
// the logic runs headless against a stand-in; the window forms bind it to the signal frame.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kalo/cdr.h>
#include <kalo/panekit.h>

#include "sessdebug.h"

namespace proc120 {

// ---- values as the interpreter answers them -------------------------------------------------

// A whole item of a validated answer copied out as a host CDR of its own.
std::string ItemBytes(const CdrHeader* item);
// The rows of a simple character item (a vector is one row, a scalar one character).
std::optional<std::vector<std::u16string>> CharacterRows(const CdrHeader* item);
// Type names of the CDR type codes (69: an external array), "Unknown" for others.
const char16_t* TypeName(int32_t type);
// The seven fix-time integers as the user's short date and time; both empty when all are 0.
std::u16string FixDate(const int32_t t[7]);
std::u16string FixTime(const int32_t t[7]);

// ---- DISPLAY through a second interpreter ----------------------------------------------------

// How a value is formatted: the character matrix as a host CDR, or nothing with the two
// message lines filled.
using ValueFormatter =
    std::function<std::optional<std::string>(const std::string& value, std::u16string* first, std::u16string* second)>;
// Starts an interpreter in this process, hands it the value, associates DISPLAY (or, with
// useDisplay false, COPY and DEFAULT_DISPLAY from 2 PANOPLY) through processor 11, applies it
// and ends the instance. wsSize is the workspace size text ("10m").
std::optional<std::string> FormatWithSlaveInterpreter(const std::string& value, bool useDisplay,
                                                      const std::string& wsSize, std::u16string* first,
                                                      std::u16string* second);
// The formatter of the session's settings (Use DISPLAY, Watch workspace size).
ValueFormatter SessionFormatter();
// The process-wide Use DISPLAY word (default on).
bool& UseDisplayOption();
// The dialog 1074 of Watch workspace size (at most 32 characters; "10m" by default).
inline constexpr int kWatchWsSizeDialog = 1074, kWatchWsSizeMax = 31;
INT_PTR WatchWsSizeDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);

// ---- watch windows ---------------------------------------------------------------------------

inline constexpr int kWatchParts = 11;
inline constexpr size_t kWatchMaxColumns = 128000;
// What one refresh shows: the status parts and the lines of the text window.
struct WatchView {
  std::u16string parts[kWatchParts];
  std::vector<std::u16string> lines;
  bool emptied = false;  // the text window was emptied (a refresh got as far as its step 5)
};
// The refresh of a watch of text (a name, or an expression when expression is set). False when
// a request failed; the view then holds what was built so far.
bool BuildWatchView(RequestLink& link, std::u16string_view text, bool expression, const ValueFormatter& format,
                    WatchView* view);

inline constexpr char kPropWatchWindows[] = "KALO Property - Watch Windows";
inline constexpr UINT kWatchRefresh = 1027;
// Opens (or brings forward) the watch window of the text: 0, or -2 when no window was made.
int CreateWatchWindow(HWND owner, const WCHAR* text, int length, int expression);
// The expression on the caret line of a text window, restricted to the marked part.
void WatchMarkedExpression(HWND owner, HWND sessionFrame, textwin::Mle* data);
// Every watch window of the session asks the interpreter anew.
void RefreshWatchWindows();
void DestroyWatchWindows();  // the session window goes
LRESULT WatchWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
// The signal frame the watch windows ask on (set by the session window).
void SetWatchSignalFrame(std::function<HWND()> frame);
// The watch windows of the process, oldest first.
std::vector<HWND> WatchWindows();
// The text shown in a watch window's text window, line by line.
std::vector<std::u16string> WatchWindowLines(HWND w);

// ---- name operations and the object clipboard -------------------------------------------------

enum : int {
  NO_COPY = 2290,
  NO_CUT = 2300,
  NO_DELETE = 2310,
  NO_WATCH = 2320,
  NO_FIND = 2330,
  NO_DESCRIBE = 2350,
  NO_LOCALIZE = 2360,
  NO_LOCALIZE_ALL = 2370,
  NO_OPEN = 2380,
  NO_PASTE = 2390,
  NO_DESCRIBE_CLIP = 2400,
  NO_FILE_COPY = 2410,
  NO_FILE_IN = 2420,
  NO_FILE_LOAD = 2430,
  NO_FILE_PCOPY = 2440,
  NO_FILE_PIN = 2450,
};
inline constexpr char kObjectFormat[] = "KALO Object";
inline constexpr char kWorkspaceFormat[] = "KALO Workspace";
inline constexpr char kTransferFormat[] = "KALO Transfer File";

// The "KALO Object" payload: built from the answers of a copy, read back by paste and describe.
struct ClipObject {
  int32_t cls = 0;  // 2, 3 or 4
  int32_t fixTime[7]{};
  int32_t properties[4]{};
  int32_t syntax[3]{};
  std::string name;   // one-byte codes
  std::string value;  // a host CDR: the value, or the canonical representation
};
std::string BuildClipObject(const ClipObject& o);
// False when the bytes are not a well-formed payload.
bool ReadClipObject(const std::string& bytes, ClipObject* out);
// A file selection ("KALO Workspace", "KALO Transfer File"): the file and its object names;
// false with the status text for a malformed one.
struct FileSelection {
  std::u16string file;
  std::vector<std::u16string> names;
};
bool ReadFileSelection(const std::string& bytes, FileSelection* out, std::u16string* why);
// The stacked command lines of a file command on a selection.
std::vector<std::u16string> FileCommandLines(int id, const FileSelection& s);

// The clipboard as the operations use it; the window form is the layer's clipboard.
class ObjectClipboard {
 public:
  virtual ~ObjectClipboard() = default;
  // Empties the clipboard and puts the payload and the value rendered as text: "" or the
  // failure text.
  virtual std::u16string Put(const std::string& object, const std::string& value) = 0;
  // The first format present of workspace, transfer file, object (in that order) and its bytes;
  // "" or the failure text. which: 0 workspace, 1 transfer file, 2 object.
  virtual std::u16string Get(int* which, std::string* bytes, bool objectOnly) = 0;
};

// What the operations reach besides the link.
struct NameOpEnv {
  RequestLink* link = nullptr;
  ObjectClipboard* clipboard = nullptr;
  // An open editor of the name has unsaved changes.
  std::function<bool(std::u16string_view name)> editorModified;
  std::function<void(std::u16string_view name)> openEditor, watch, find;
  std::function<void(const std::u16string& text)> popup;
  std::function<void(const std::vector<std::u16string>& lines)> queueCommands;
  std::function<void()> refreshWatches;                                // after the workspace changed
  std::function<int(int message, std::u16string_view name)> localize;  // 4338 / 4348 on the text window
  bool caretOnHeader = false;
};
// Carries out one operation on the name (empty: none under the pointer): 0, or 1 after a
// refusal or failure shown on the link's status.
int NameOperation(NameOpEnv& env, int id, std::u16string_view name);
// The window form: the status window's text window holds the name under the pointer.
int NameOperation(HWND status, HWND sessionFrame, int id);
// The same on a name given (the test channel's form).
int NameOperationOn(HWND status, HWND sessionFrame, int id, std::u16string_view name);
// The layer's clipboard under the registered formats.
ObjectClipboard& SystemClipboard();

// ---- the Open Object dialog -------------------------------------------------------------------

inline constexpr int kOpenObjectDialog = 1032;
// The names of a name-list answer: a one-byte character matrix, or ((0 0) matrix). False when
// the answer has another form ("System Error").
bool ReadNameList(const std::string& answer, std::vector<std::u16string>* names);
// The open choice: the selected entry's text, else the typed text; empty does nothing.
std::u16string OpenObjectChoice(const std::vector<std::u16string>& entries, int selected, std::u16string_view typed);
// The type button checked for a saved "Open Object Type" and back.
int TypeButtonOfOption(uint32_t type);
uint32_t TypeOptionOfButton(int button);
// Command 2240 of the session window.
HWND OpenObjectDialog(HWND session, HWND sessionFrame);
INT_PTR OpenObjectDialogProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
void DestroyOpenObjectDialog();
// The names the dialog lists now.
std::vector<std::u16string> OpenObjectNames();
// Opening an object: the object editor when it is there.
void OpenObjectFromTools(HWND status, HWND frame, std::u16string_view name);

// ---- the session window's hook ----------------------------------------------------------------

// The tool commands of the session window (2240, 1706, 2290-2450): true when the id was one.
bool ToolCommand(HWND session, HWND signalFrame, int id);
// How a file selection's command lines reach the session's stacked commands.
void SetToolCommandQueue(std::function<void(const std::u16string& line)> queue);
void QueueToolCommand(const std::u16string& line);
// The session's prompt state after each change: a return to input refreshes the watches.
void ToolsSessionState(bool activePrompt);

}  // namespace proc120
