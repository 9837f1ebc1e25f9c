// What the session window calls for debugging and window housekeeping: requests to the
// interpreter's processor-1 service on a variable's frame window, stop and trace settings, the
// stack window and the active line, the window list, menu states, recent objects and files, and
// the small window procedures. Every request waits on its frame's waiting flag; at most one
// request waits per frame.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kalo/cdr.h>
#include <kalo/mle.h>
#include <kalo/panekit.h>

namespace proc120 {

// ---- names of the window layer's side ---------------------------------------------------------

// Window types ("KALO Property - Window Type").
enum : int32_t {
  WT_OBJECT_EDITOR = 1,
  WT_DIALOG_EDITOR = 2,
  WT_FILE_EDITOR = 3,
  WT_GRID_EDITOR = 4,
  WT_CELL_WINDOW = 5,
  WT_SESSION = 7,
  WT_STACK = 8,
  WT_WATCH = 9,
  WT_CHANNEL = 10,
};

// The status every tool shows when a request to the interpreter is still open.
inline constexpr char16_t kStillWaiting[] = u"Error, still waiting for previous request to complete";

inline constexpr char kPropWindowType[] = "KALO Property - Window Type";
inline constexpr char kPropNameClass[] = "KALO Property - Name Class";
inline constexpr char kPropObjectName[] = "KALO Property - Object name";  // a WCHAR* the editor owns
inline constexpr char kPropAp1Code[] = "KALO Property - AP 1 Code";
inline constexpr char kPropFrameData[] = "KALO Property - Frame Data";
inline constexpr char kPropSvObject[] = "KALO Property - SvObject handle";
inline constexpr char kPropDialog[] = "KALO Property - Dialog";
inline constexpr char kPropAccelerator[] = "KALO Property - Accelerator";
inline constexpr char kPropHelpLibrary[] = "KALO Property - Help Library";

// Child windows of a frame.
inline constexpr int kClientId = 32776, kStatusId = 32789, kToolbarId = 32790;

// Beep types of status texts.
enum : int { BEEP_NONE = 0, BEEP_ERROR = 16, BEEP_WARNING = 48, BEEP_INFO = 64 };

// The runtime's StatusMessage, keeping the text for LastStatusText: at most 256 units into a part
// of the frame's status bar (part -1: the default part of the frame's window type), and a beep of
// the type when it is not 0. A frame without a status bar gets the beep alone.
void ShowStatusText(HWND frame, int beep, int part, std::u16string_view text);
std::u16string StatusPartText(HWND frame, int part);  // what a part shows now
std::u16string LastStatusText();                      // the last text shown, on any frame

std::u16string Widen1(std::string_view c1);     // one-byte APL codes to UTF-16
std::string Narrow1(std::u16string_view text);  // UTF-16 to one-byte codes (unmapped: the page's stand-in)

// ---- requests on a variable's frame window -----------------------------------------------------

// One exchange of a request and its answer with the interpreter's processor-1 service.
class RequestLink {
 public:
  virtual ~RequestLink() = default;
  // A request waits for its answer on this link (or there is no link at all).
  virtual bool Waiting() const = 0;
  // Specifies the request and waits: 0 with the answer's bytes, 1 interlock, 2 shared memory
  // shortage, 3 another specification failure, 4 the wait ended without an answer.
  virtual int Exchange(const std::string& request, std::string* answer) = 0;
  // A text for the status window's message part.
  virtual void Status(int beep, std::u16string_view text) = 0;
};

// The link of a variable frame window: its waiting flag (word 6 of the frame data), the reply
// slot under "KALO Property - AP 1 Code", and the runtime's shared-variable event loop.
class FrameLink : public RequestLink {
 public:
  FrameLink(HWND status, HWND frame) : status_(status), frame_(frame) {}
  bool Waiting() const override;
  int Exchange(const std::string& request, std::string* answer) override;
  void Status(int beep, std::u16string_view text) override;

 private:
  HWND status_, frame_;
};

// The reply slot a waiting request points "KALO Property - AP 1 Code" at.
struct ReplySlot {
  bool filled = false;
  std::string value;
};

// Request values: (code subcode) text [lines] as a nested vector, one-byte text except for
// (5 0), which carries four-byte characters; and the flat integer pair (code subcode).
std::string BuildRequest(int32_t code, int32_t sub, std::u16string_view text,
                         const std::vector<int32_t>* lines = nullptr);
std::string BuildFlatRequest(int32_t code, int32_t sub);
// (code subcode) n: a request whose second item is one number.
std::string BuildNumberRequest(int32_t code, int32_t sub, int32_t n);
// The fetch request (4 1) name in its fixed record; empty for a name longer than 256 units.
std::string BuildFetchRequest(std::u16string_view name);

// An answer read after validation: (class reason) and the result item (null when absent).
struct Answer {
  int32_t cls = -1, reason = 0;
  const CdrHeader* result = nullptr;
};
// False when the bytes are no nested answer with an integer pair first.
bool ReadAnswer(const std::string& bytes, Answer* out);

// Sends a request and waits (the exchange of the session's requests): the answer, or nothing
// after its failure text went to the link's status. check: only an answer of class 0 returns.
std::optional<std::string> SessionRequest(RequestLink& link, int32_t code, int32_t sub, std::u16string_view text,
                                          bool check, const std::vector<int32_t>* lines = nullptr);
// The exchange of a request value already built, with the same failure texts.
std::optional<std::string> RequestExchange(RequestLink& link, const std::string& request, bool check);
// The same on a variable frame window: a malloc'd copy of the answer the caller frees, or null.
void* SessionRequest(HWND status, HWND frame, const WCHAR* text, int length, int32_t code, int32_t sub, int check);

// Message 4107 on a variable frame (the partner specified): when a request waits there, its
// answer is copied into the reply slot and the waiting flag cleared; false when none waits.
bool DeliverRequestAnswer(HWND frame);

// ---- stop and trace --------------------------------------------------------------------------

enum : int {
  BP_CLEAR_ALL = 1401,    // no stops and no traces
  BP_STOP_EVERY = 1403,   // a stop on every statement line
  BP_STOP_NONE = 1404,    // no stops
  BP_STOP_FIRST = 1405,   // a stop on the first statement line
  BP_STOP_LABELS = 1406,  // a stop on every labelled line
  BP_TRACE_EVERY = 1409,  // the same for traces
  BP_TRACE_NONE = 1410,
  BP_TRACE_FIRST = 1411,
  BP_TRACE_LABELS = 1412,
};
// The context commands 2451-2459 of the text windows as breakpoint commands; 0 for another id.
int BreakpointCommandOfContext(int id);
bool IsBreakpointCommand(int command);
// The lines of a definition (header first) that a command selects.
std::vector<int32_t> BreakpointLines(int command, const std::vector<std::u16string>& definition);

// What breakpoint setting needs besides the link.
struct BreakpointEnv {
  RequestLink* link = nullptr;
  // An open editor of the name takes the command itself: true when one did.
  std::function<bool(std::u16string_view name, int command)> forward;
};
// 0 done, 1 failure; with report the refusals and the outcome are shown on the link's status.
int SetBreakpoints(BreakpointEnv& env, int command, std::u16string_view name, bool report);
int SetAllBreakpoints(BreakpointEnv& env, int command);

// The window forms: status window and signal frame (a variable frame window). With report the
// session log is busy while the work runs.
int SetBreakpoints(HWND status, HWND signalFrame, int command, const WCHAR* name, int length, int report);
int SetAllBreakpoints(HWND session, HWND signalFrame, int command);
// Puts the stop (8) or trace (4) bit on the selected code lines of an editor; non-zero when a
// line got it.
int MarkSelectedLines(textwin::Mle* data, uint32_t bit);
// type 3: asks for the trace (kind 4) or stop (kind 5) lines of the name; type 4: sends the
// editor's marked trace (kind 5) or stop (kind 6) lines. The answer's lines become the editor's
// marks. 0 on success, else 1.
int EditorBreakpointRequest(HWND editor, const WCHAR* name, int type, int kind);
// The interpreter's subcode for a kind of the two calls above.
int32_t BreakpointSubcode(int type, int kind);

// ---- the stack window and the active line -------------------------------------------------

// The session's prompt flags that ShowStack reads and partly clears.
struct PromptFlags {
  bool error = false, stop = false, quadPrompt = false, class14 = false;
};
// The session options ShowStack follows.
struct DebugOptions {
  bool showErrors = true, openOnError = false, openOnStop = false, closeOnExit = false;
};
// The editors and watch windows it drives (each may be empty).
struct StackHooks {
  std::function<void(const std::u16string& name, int32_t line)> openEditor;
  std::function<void()> closeAutoOpened;
  std::function<void()> refreshWatches;
};
// What ShowStack put into the status bar.
struct StackStatus {
  std::u16string message, part3;
};

// At an input prompt with nothing queued: asks the interpreter for the active line, publishes it
// (ActiveET, ActiveNumb, ActiveObj, ActivePrompt), opens editors by the options, shows "Stopped"
// or "Error", refreshes the stack window.
StackStatus ShowStack(HWND session, HWND signalFrame, PromptFlags& flags, const DebugOptions& options,
                      const StackHooks& hooks = {});
// Creates or refreshes the stack window from the state indicator; with activate it comes to the
// front with the caret at its start. The window, or null.
HWND CreateStackWindow(HWND status, HWND signalFrame, int activate);
// The same over any link (the window keeps the signal frame of the last window call).
HWND CreateStackWindow(RequestLink& link, int activate);
StackStatus ShowStack(RequestLink& link, HWND session, PromptFlags& flags, const DebugOptions& options,
                      const StackHooks& hooks = {});
LRESULT StackWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
HWND StackWindow();  // null when there is none
// Registers the text window class the stack and watch windows show their text in; where the
// windowing runtime registered it first, its procedure is a slot that gets ours.
void RegisterToolTextClass();
// The workspace name the stack window's title carries.
void SetStackWorkspaceName(std::u16string_view name);
void DestroyStackWindow();  // at the end of the program
// The state indicator's rows as the stack window shows them.
std::vector<std::u16string> StackWindowLines();
// Repaints the editors of functions and operators and puts the caret of the executing one on
// its active line.
void ShowActiveLine();
inline constexpr char kStackPlacement[] = "Stack Size and Position";
// The APL name under the mouse in a text window, where its context menu was opened; "" when
// the mouse is on no name.
std::u16string NameUnderMouse(HWND textWindow);
// Whether a character continues an APL name (⎕ too, as the first of a system name).
bool IsNameChar(char16_t c);
// The stack window's name operations (2290-2400 on the name under the mouse) and its opening
// of a name (6100) belong to the tools built above this library; they set these at start.
struct StackToolHooks {
  std::function<void(HWND stack, HWND signalFrame, int id)> nameOperation;
  std::function<void(HWND stack, HWND signalFrame, std::u16string_view name)> open;
};
void SetStackToolHooks(StackToolHooks hooks);
// A frame of a status bar (child 32789) over a text window (child 32776) filling the rest: the
// stack and watch windows lay their children out with it.
void LayoutStatusFrame(HWND w);
// The numbers of a simple boolean or integer item of rank 0 or 1, or nothing.
std::optional<std::vector<int32_t>> IntegerItems(const CdrHeader* item);

// ---- window list, menu states, recent objects and files ---------------------------------------

inline constexpr int kRecentMax = 10;
// Entry 1 (index 0) is the most recent; entries compare byte for byte.
struct RecentLists {
  std::vector<std::string> objects;  // one-byte APL codes, at most 255 bytes each
  std::vector<std::string> files;    // ")Load " and a library reference, at most 255 bytes
};
RecentLists& Recent();
void AddRecentObject(const WCHAR* name, int wide);  // wide 0: name holds one-byte codes
void AddRecentObject(std::u16string_view name);
void AddRecentFile(const char* command);
// Saves and restores the lists with the session's options ("Processor %li" subsection).
void SaveRecentLists(const char* subsection);
void LoadRecentLists(const char* subsection);
void BuildRecentMenus(HWND w);
// 101-110 open an object (through openObject), 301-310 queue the file's command (through
// queueCommand, which answers 0 when queued) and move it to the front; 1 when the id was one.
int OpenRecentItem(int id, HWND w, const std::function<void(const std::u16string&)>& openObject,
                   const std::function<int(const std::string&)>& queueCommand);
// The recent objects (item 100) or, in the session window only, the recent files (item 300) as
// a popup at the caret; the chosen entry runs as OpenRecentItem runs it. The chosen id, or 0
// when nothing was shown or chosen.
int ShowRecentPopup(HWND w, int item, const std::function<void(const std::u16string&)>& openObject,
                    const std::function<int(const std::string&)>& queueCommand);
// The reference by which a system command names a workspace or transfer file: "name" in
// library 1001, "n name" in another defined library, else the quoted whole path. Paths are
// compared by their real path, exactly.
std::string PathToLibraryReference(const char* path);
// The folder of library 1001, the workspace dialogs' first folder ("" when none is defined).
std::string DefaultLibraryFolder();
// The system commands the workspace dialogs stack for a file: Open (3280) ")Load" a workspace
// or ")In" a transfer file, Save As (3300) ")Wsid" and ")Save" or ")Out", each with the file's
// library reference; none for another kind of file.
std::vector<std::string> WorkspaceCommands(int command, const std::string& path);
// The library definitions (APLnnnnn=folder) it reads; tests may set them, empty reads the
// options store's.
void SetLibraryDefinitionsForTesting(std::vector<std::string> defs);

// The menu states of a window by its type, as WM_INITMENU sets them.
void UpdateMenuChecks(HWND w, HMENU menu);

// The window list: item 0 the session window, then the editors in the order they were filled.
HWND CreateWindowList(HWND session);
HWND WindowListDialog();
// Command 3140: the list shown at its saved place with only the session selected.
void ShowWindowList(HWND session);
void AddToWindowList(HWND editor, std::u16string_view name);
void RemoveFromWindowList(HWND editor);
std::vector<HWND> WindowListWindows();
INT_PTR WindowListDialogProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
// The commands of the list's context menu on the selected windows.
void WindowListCommand(HWND dlg, int command);
// Where cascade (3170) and tile (3240) put count windows in the work area: cascaded windows are
// two thirds of it, each one step right and down from the one before; tiles fill it in rows.
std::vector<RECT> ArrangeWindows(int command, int count, RECT area, int step);
inline constexpr char kWindowListPlacement[] = "Window List Object Size and Position";
void DestroyWindowList();

// The server dialog (template 1067): shown minimised while the program serves, hidden while a
// session window shows. Closing it clears the running flag given here and destroys it, which
// ends the program's loop. One per process; ServerDialog is null when there is none.
HWND CreateServerDialog(int* running);
HWND ServerDialog();
INT_PTR ServerDialogProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
inline constexpr char kPropWaitDialog[] = "KALO Property - Wait dialog";
inline constexpr int kServerDialogTemplate = 1067;

// ---- small window procedures and text routines -------------------------------------------------

LRESULT LockWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
bool RegisterLockClass();  // "KALO LOCK CLASS"
LRESULT CaptionSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
inline constexpr char kPropCaptionSubclass[] = "KALO Caption Subclass";
int CaptionTextWidth(int width, DWORD style, DWORD exStyle);
LRESULT ActivateAndEatSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
inline constexpr char kPropActivateAndEat[] = "KALO Property - Activate and Eat Subclass Proc";
// Copies the text up to its first blank, at most length characters, into buffer (terminated)
// and returns where copying stopped.
const char* NextWord(char* buffer, const char* text, int length);

}  // namespace proc120
