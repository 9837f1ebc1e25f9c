// The GUI processor (processor 145): one thread serves every shared variable a program offers
// it. A request is one specification of an ApiRequest and one reply; the in-request flag is 1
// while one is served, so that modal loops serve no second request. Windows made for a program
// carry "KALO Property - SvObject handle", the variable object window of its shared variable.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <kalo/panekit.h>
#include <kalo/winlayer.h>

#include "cdrio.h"

struct QueuedEvent;  // the COM bridge's record of one event

namespace p145 {

// API function convention: (frame, request, result slot, reply-now, return code) -> numeric result.
struct ApiCall {
  HWND frame;
  HWND var;  // the variable object window of the frame
  const CdrHeader* request;
  Cdr result;  // empty: the request is echoed
  int replyNow = 1;
  int rc = 0;
  Cdr numericItem{};  // set: the reply's second item in place of the number (text results)
  uint32_t items() const { return request->count; }
  const CdrHeader* item(uint32_t i) const { return CdrSubC(request, i); }  // 0-based
};
using ApiFunction = int32_t (*)(ApiCall& call);

// The processor's life: start, serve until the partner signs off, end (the exit code).
int RunProcessor();

// Process-wide words of the one GUI thread.
extern int g_inRequest;
extern int g_dispatchFlag;
extern int g_sizeMove;

// Specifies the reply on the variable; the fallback -1 when the shared memory cannot hold it.
void ReplyToRequest(HWND var, int32_t rc, double numeric, const CdrHeader* result,
                    const CdrHeader* numericItem = nullptr);
void DispatchApiRequest(HWND frame, const CdrHeader* request);
ApiFunction FindApiFunction(const std::string& name);
void RegisterApiAtoms(bool add);

// A window this process made (the desktop included); windows of other processes are refused.
bool OwnWindow(HWND w);
// Window argument: 1 is the desktop.
HWND WindowArgument(int32_t handle);
HWND VarOf(HWND w);  // "KALO Property - SvObject handle" of a window, or none
void SetVarOf(HWND w, HWND var);
uint32_t H32(HWND w);
// The runtime's class code, with the system dialog class as 32770.
int ClassCodeOf(HWND w);

// Events.
LRESULT ControlEventProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
// A ready record (a COM event) is queued in place of one made here; it is freed on every path.
int DeliverEvent(HWND dialog, HWND window, UINT m, WPARAM wp, LPARAM lp, const CdrHeader* data, int coalesce,
                 QueuedEvent* ready = nullptr);
void PurgeMessageStack(HWND var);
void RemoveDialogRecords(HWND var, HWND dialog);
int32_t AplWaitMsg(ApiCall& c);
int32_t AplReturn(ApiCall& c);
void WaitTimedOut(HWND frame);
int SetEventsProperty(HWND w, const CdrHeader* value);
int GetEventsProperty(HWND w, Cdr* out);
void FreeWindowData(HWND w);
// Destroys a window with what the processor hung on it and its descendants.
BOOL DestroyWithData(HWND w);
void RegisterEventAtoms(bool add);
// Block tokens: blocks that another program may hand back by message name a token of this
// table, never an address.
uint32_t AddBlockToken(void* block, void (*release)(void*));
void ReleaseBlockToken(uint32_t token);

// Properties.
int32_t AplGetProperty(ApiCall& c);
int32_t AplSetProperty(ApiCall& c);
int32_t WinWindowFromID(ApiCall& c);
int32_t AplShareWindow(ApiCall& c);
// Frames of variables bound to a property: the frame data names the binding.
bool IsBindingFrame(const FrameData* d);
void BindingAssigned(const FrameData* d, const CdrHeader* value);
Cdr BindingValue(const FrameData* d);
void FreeBinding(FrameData* d);
int PropertyCodeFromName(const std::string& name);
void RegisterPropertyAtoms(bool add);
int QueryWindowOrigin(HWND w, int* x, int* y);
// The SIZE setter: outer size, the lower-left corner kept.
int SpecSize(HWND w, int cx, int cy);
int32_t AplSizeToText(ApiCall& c);
int SetWindowOrigin(HWND w, int x, int y);
HWND ResolveWindowArgument(HWND w, const CdrHeader* item, int* rc);

// Date/time pickers: the characters a value can take in the user's locale, for the picker's
// style; and the count for one picture (the sizes of buffers for the longest names, as the
// locale reports them, terminator included).
struct DateNameSizes {
  int day, month, language;
};
int PictureCharacters(const std::string& picture, bool time, const DateNameSizes& names);
int DateTimeTextWidth(DWORD style);

// A text of a window's as a value: one-byte codes of the APL code page, or four-byte (wide).
Cdr TextValue(const std::u16string& s, int wide);

// INI-file profiles (the 5-item requests). Over a file's text: the section names (no section)
// or the key names of a section; a key's value; the text after writing a key, deleting a key
// (no value) or deleting a section (no key).
int32_t AplGetProfile(ApiCall& c);
int32_t AplSetProfile(ApiCall& c);
std::vector<std::string> IniNames(const std::string& text, const std::string* section);
bool IniValue(const std::string& text, const std::string& section, const std::string& key, std::string* value);
std::string IniWritten(const std::string& text, const std::string& section, const std::string* key,
                       const std::string* value);

// Dialogs and controls.
int32_t WinCreateDlg(ApiCall& c);
int32_t UniCreateDlg(ApiCall& c);
int32_t AplFolderDlg(ApiCall& c);
int32_t AplFontDlg(ApiCall& c);
int32_t AplColorDlg(ApiCall& c);
int32_t AplFileDlg(ApiCall& c);
int32_t UniFileDlg(ApiCall& c);
int32_t UniFolderDlg(ApiCall& c);
int32_t AplCreateControl(ApiCall& c);
void DestroyDialogStack(HWND var);
// A closed dialog leaves its frame's stack, so the stack holds live dialogs only.
void ForgetDialog(HWND var, HWND dialog);
void PushDialog(HWND var, HWND dialog);

// Objects: timers; an object's event, raised when the program asked for it and waits for events
// (a tick still queued is not queued twice).
int32_t AplCreateObject(ApiCall& c);
int SetTimerInterval(HWND timer, double seconds);
double TimerInterval(HWND timer);
void RaiseObjectEvent(HWND w, uint32_t code, UINT m, WPARAM wp, LPARAM lp);
// The data of the code's entry in the window's EVENTS, or null when the event is not asked for.
const CdrHeader* ObjectEventData(HWND w, uint32_t code);

// Grids: cell properties over a block of cells, and merged cells.
int32_t AplGetRange(ApiCall& c);
int32_t AplSetRange(ApiCall& c);
int32_t AplGetCellSize(ApiCall& c);
int32_t AplSetCellSize(ApiCall& c);

// COM calls through the COM bridge; a variable's call structure ends with its frame. The
// objects' events come to the frame as WM_COMEVENT and join the variable's events at any time;
// a wait result of one is "AplWaitMsg" followed by the items of the bridge's event array (empty
// when it cannot be built).
int32_t AplCallCOM(ApiCall& c);
void EndComCalls(HWND var);
void DeliverComEvent(HWND frame, WPARAM record);
Cdr ComWaitResult(HWND var, QueuedEvent* e);

// User library services: entries bound to a frame by name, called by that name; memory at
// addresses. All of them only where native calls are allowed.
int32_t AplLoadService(ApiCall& c);
int32_t AplFreeService(ApiCall& c);
int32_t AplStrLen(ApiCall& c);
int32_t AplCopyMem(ApiCall& c);
void* FindServiceEntry(HWND frame, const std::string& name);  // null when the name is not bound
double CallService(ApiCall& c, void* entry);
void FellServiceTree(HWND frame);

// Menus: bars from a description (or a template), popups that answer the choice; the data of
// a menu command's event on the owner whose bar holds it, or none.
int32_t AplCreateMenu(ApiCall& c);
int32_t UniCreateMenu(ApiCall& c);
int32_t WinCreateMenu(ApiCall& c);
int32_t AplPopupMenu(ApiCall& c);
int32_t UniPopupMenu(ApiCall& c);
const CdrHeader* MenuEventData(HWND owner, uint32_t id);

// The print object: its class confirmed, the window made, and its print messages sent with
// their texts as zero-ended copies of the window's width.
int32_t DosQueryProcAddr(ApiCall& c);
int32_t WinRegisterClass(ApiCall& c);
int32_t WinCreateWindow(ApiCall& c);
bool IsPrintObject(HWND w);
int32_t AplPrinterProperties(ApiCall& c);
int32_t SendPrintMessage(ApiCall& c, HWND w, UINT msg);
// Which parameters of a print message are texts (1 the first, 2 the second, 0 none); -1 for a
// message that is no print message, which takes the path of any other window's.
int PrintMessageTexts(UINT msg);

// Window API functions.
int32_t WinDestroyWindow(ApiCall& c);
int32_t WinSendMsg(ApiCall& c);
int32_t WinPostMsg(ApiCall& c);
int32_t WinIsWindow(ApiCall& c);
int32_t WinEnableWindow(ApiCall& c);
int32_t WinQueryDesktopWindow(ApiCall& c);
int32_t WinQueryWindowUShort(ApiCall& c);
int32_t WinQueryWindowULong(ApiCall& c);
int32_t WinQueryCp(ApiCall& c);
int32_t WinSetWindowPos(ApiCall& c);
int32_t AplGetParent(ApiCall& c);
int32_t AplGetChildren(ApiCall& c);
int32_t AplDebugMsg(ApiCall& c);
int32_t AplEnableAplInput(ApiCall& c);
int32_t AplSetFont(ApiCall& c);
int32_t WinQuerySysColor(ApiCall& c);
int32_t WinMessageBox(ApiCall& c);  // one-byte texts
int32_t UniMessageBox(ApiCall& c);  // UTF-16 texts

// Window property names.
inline constexpr const char* kSvObjectProp = "KALO Property - SvObject handle";
inline constexpr const char* kMessageStack = "KALO Property - Message Stack";
inline constexpr const char* kDialogStack = "KALO Property - Dialog Stack";
inline constexpr const char* kWaitArgs = "KALO Property - Number of AplWaitMsg arguments";
inline constexpr const char* kWaitPending = "KALO Property - Have not yet built a result for AplWaitMsg";
inline constexpr const char* kQueueing = "KALO Property - Queueing messages";
inline constexpr const char* kEventCdr = "KALO Property - Event Cdr";
inline constexpr const char* kEventData = "KALO Property - Event Data";
inline constexpr const char* kSettingData = "KALO Property - Setting Data";
inline constexpr const char* kControlData = "KALO Property - Subclass Control Data";
inline constexpr const char* kNameProp = "KALO Property - Name";
inline constexpr const char* kAppData = "KALO Property - Application Data";
inline constexpr const char* kDialogProp = "KALO Property - Dialog";
inline constexpr const char* kFrameProp = "KALO Property - Frame";
inline constexpr const char* kAskedScrollBars = "KALO Property - Asked Scroll Bars";

inline constexpr UINT_PTR kWaitTimer = 2;

}  // namespace p145
