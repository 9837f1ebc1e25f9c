// The windowing runtime's base (libpanekit.so): the options store, colour rows, class atoms and
// class codes, and the small window procedures and utilities the GUI programs share. One-byte
// text arguments are in the system's APL code page.
#pragma once
#include <csetjmp>
#include <cstdint>

#include "kalo/winlayer.h"

extern "C" {

// ---- Options store ---------------------------------------------------------------------------
// Settings are files under the user's configuration directory: <config>/kalo/<version>/<section>
// [/<subsection>]/<value name>, each holding exactly the setting's bytes.
int SaveOption(const char* section, const char* subsection, const char* name, const void* data, uint32_t length);
// 0 when the value exists with exactly *length bytes (then copied to buf); else 1. *length
// becomes the stored size; a value of another size never touches buf.
int ReadOption(const char* section, const char* subsection, const char* name, void* buf, uint32_t* length);
// The worker of ReadOption for one version ("2.0" or "1.0"), without migration.
int QueryOptionValue(const char* version, const char* section, const char* subsection, const char* name, void* buf,
                     uint32_t* length);
void DeleteOption(const char* section, const char* subsection, const char* name);
// Copies the 1.0 settings below path ("" for all) that 2.0 lacks; existing 2.0 values stay.
void MigrateOptions(const char* path);

// A colour row: name (null ends the array), colour, a word the store leaves alone, reverse colour.
struct ColorRow {
  const char* name;
  uint32_t color;
  uint32_t spare;
  uint32_t reverse;
};
int ReadColors(const char* section, const char* subsection, ColorRow* rows, int32_t* printColors);
int SaveColors(const char* section, const char* subsection, const ColorRow* rows, const int32_t* printColors,
               int skipFirst);
// Brings the window's top-level window to the front (and a child window's caption to active);
// the result of the last window call, nonzero on success.
int ActivateWindow(HWND w);
int ActivateChildWindow(HWND child);  // 0
// Asks a Yes/No question (APL one-byte texts): 0 for Yes, 1 otherwise.
int Quit(HWND owner, const char* caption, const char* question);
// Check marks of the window's menu: the previous state as CheckMenuItem gives it; 1 or 0; and the
// result of sending `message` with wparam 1 when the item is unchecked now (else 0), lparam id.
DWORD SetMenuItemCheck(HWND w, int checked, UINT id);
int GetMenuItemCheck(HWND w, UINT id);
LRESULT ToggleMenuItemCheck(HWND w, UINT id, UINT message);
// ---- Window fonts and text ---------------------------------------------------------------------
// A font description text is points, ".", the face (at most 31 characters), then any of " Italic",
// " Bold", " Strikeout", " Underline"; the empty text is DialogFont. Set returns 0, or 1 when the
// text or the face is not acceptable (the flag words in the text are blanked); Get gives a new
// text the caller frees with free(), returning 0 (1 on failure).
LRESULT SetFontHandle(HWND w, HFONT f);
HFONT GetFontHandle(HWND w);
int SetWindowFontA(HWND w, char* text);
int SetWindowFontW(HWND w, WCHAR* text);
int GetWindowFontA(HWND w, char** out);
int GetWindowFontW(HWND w, WCHAR** out);
int IsBytKaloFont(HFONT f);  // a one-byte APL face
int IsKaloFont(HFONT f);     // any product face
int IsUniKaloFont(HFONT f);  // covers the Unicode forms of the APL codes 32 to 254
int FindPeriodA(const char* s);
int FindPeriodW(const WCHAR* s);
int FirstNotBlankA(const char* s);
int FirstNotBlankW(const WCHAR* s);
int GetWindowAplTextLength(HWND w);
int GetWindowAplText(HWND w, char* buf, int size);  // the stored length
BOOL SetWindowAplText(HWND w, const char* text);
int GetDlgItemAplTextLengthA(HWND dlg, int id);
int GetDlgItemAplTextA(HWND dlg, int id, char* buf, int size);
int GetWindowUniText(HWND w, WCHAR* buf, int size);
BOOL SetWindowUniText(HWND w, const WCHAR* text);
int UniTextOut(int uniFont, int byteFont, HDC dc, int x, int y, const char* text, int count);
BOOL LongTextOutW(HDC dc, int x, int y, const WCHAR* text, int count);
BOOL LongTextOutA(HDC dc, int x, int y, const char* text, int count);
BOOL LongGetTextExtentPoint32W(HDC dc, const WCHAR* text, int count, SIZE* size);
void TranslateString(int byteFont, const WCHAR* src, int count, WCHAR* dst);
// The control kind of "KALO Property - Subclass Control Data", 35 without it.
int GetWindowType(HWND w);

// The multi-line edit window's record: the fields its text measuring and drawing read. The text
// window owns the record; widths[c] is the width of the translated character c, -1 until measured.
struct WINDATA_MLE {
  int fixedPitch;
  int charWidth;
  int aveCharWidth;
  int textLeft, textRight;  // the text area's edges in client coordinates
  int scrollX;              // pixels scrolled off to the left
  int lineLimit;            // characters a line may hold
  HWND window;
  HFONT font;
  int byteFont;  // the font is a one-byte APL font
  int32_t widths[65536];
};
// Translates text into dst (as TranslateString with the record's byte-font flag) and measures,
// in dc or the window's own with its font, the characters the cache lacks.
void MeasureTextW(WINDATA_MLE* r, HDC dc, const WCHAR* text, int count, WCHAR* dst);
// Draws the part of a line that lies in the text area (x before the scroll offset is applied);
// returns the line's full width.
int DrawRecordText(WINDATA_MLE* r, HDC dc, int x, int y, const WCHAR* text, int count);
int GetRecordTextWidth(WINDATA_MLE* r, HDC dc, const WCHAR* text, int count);
// The characters that fit the width (beyond the text by average widths), at most lineLimit.
int GetRecordTextFit(WINDATA_MLE* r, HDC dc, const WCHAR* text, int count, int width);
// Frees what the runtime hung on a control (names, help, events, colours, brush, tool, font).
void RemoveControlData(HWND control);
BOOL RemoveControlDataProc(HWND control, LPARAM unused);

// Converts UTF-16 to the APL code page; 1 when a character had no code (it became 0xF9).
int UnicodeToApl(uint8_t* dst, const uint16_t* src, uint32_t count);

// ---- Environment, classes and class codes ------------------------------------------------------
void InitializeGuiEnvironment();
void TerminateGuiEnvironment();
int ClassCodeFromAtom(ATOM atom);
// The class code of a window's class (0 for classes without one).
int GetClassCode(HWND w);
LRESULT UserDefinedProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
// Reports mouse, key, paint, size, focus and scroll messages to its parent as WM_NOTIFY with a
// CustomNotify record.
LRESULT CustomProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
struct CustomNotify {
  HWND window;
  UINT_PTR id;
  UINT code;
  UINT zero;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
BOOL CenterWindow(HWND w, HWND reference);
// The runtime's window classes: 0 on success (also when registered already; a call after a
// failure registers what is missing), 1 or -1 for a failed registration.
int RegisterAplClasses();
int UnregisterAplClasses();
int RegisterKeyboardClasses();
int UnregisterKeyboardClasses();
// Classes whose procedure lives in a program (the frames' "FrameProc", "TextProc", "MleProc",
// "AssistProc", "DlgEditProc", "GraphicProc", "GridProc", "RichEditParentProc",
// "ContextHelpProc", "MenuProc", "SpinButtonProc") are registered with a stand-in that calls the
// procedure installed here under that name, DefWindowProcW until one is; windows already made
// follow the change. Returns the previous procedure (NULL for none or an unknown name).
WNDPROC SetAplClassProc(const char* procName, WNDPROC proc);
int IsAppUsingThemes();

// ---- Utilities ---------------------------------------------------------------------------------
// A new host-form CDR character vector of the text (free() it); NULL when no memory.
void* String2Cdr(const char* text);
// The window's parent, or the desktop for a top-level window, no window, 1 or the desktop.
HWND GetRealParent(HWND w);
// The window's font (DialogFont when none) as a one-byte font record, its height rescaled to dc's
// resolution when dc is given: 0, or 1 when the font or the window's device context is missing.
struct LOGFONTA;
int BuildLogFont(HWND w, HDC dc, LOGFONTA* out);
// Sets one-byte text; a Unicode window with a symbol font gets each byte's ANSI character.
BOOL SetWindowByteText(HWND w, const char* text);
// Opens the manual name.pdf found along BOOKSHELF or in the doc folder beside the program's
// folder, with xdg-open: above 32 on success, else the answer of the message box shown.
int OpenPdf(HWND owner, const char* name);
ATOM AddTypeAtom(const char* type, const char* name);
ATOM FindTypeAtom(const char* type, const char* name);
// Opens a help file found in the program's folder or along PATH: nonzero when it was handed to
// the viewer, 0 when not found.
int AplHtmlHelp(HWND w, const char* file, UINT command, uintptr_t data);
// The default-font dialog: 0 when a font was chosen (or the open dialog was brought to the
// front), 1 when cancelled. A font taken (OK or Apply) becomes DefaultFont, is saved and
// WM_DEFAULTFONTCHANGE goes to every top-level window.
int DefFontDlg();
// Width in pixels of the text in the status-bar font plus twice the gap between status-bar parts.
int GetStatusTextWidth(const char* text);
// The number of columns of a list view (asks for column 0, 1, ... until one fails).
int ListView_GetColumnCount(HWND listView);
// Major version × 65536 + minor from a library's DllGetVersion; 0 when unknown.
DWORD GetDllVersion(const char* library);

// ---- Splitter bars -----------------------------------------------------------------------------
// Frame style bit 0: panes side by side (vertical bar); bit 1: one above the other.
struct SplitterData {
  HWND window;
  int panes;
  HWND pane[2];
  RECT area;  // the client rectangle less the status bar
  RECT bar;
  int vpos, hpos;      // middle of the bar; 0 is the middle of the area
  int vtrack, htrack;  // where a drag has moved the bar
  HCURSOR vcursor, hcursor;
  RECT paneRect[2][2];  // [vertical, horizontal][first, second]
  int edgeW, edgeH;
};
void InitializeSplitter(HWND dlg);
int SplitterSize(HWND dlg);
int MoveSplitter(SplitterData* d, HWND dlg);  // nonzero for a vertical bar
void DrawSplitterBar(const RECT* bar, HDC dc, uint32_t style);

// ---- Process and thread set-up -----------------------------------------------------------------
// Every program that shows windows starts with InitializeProcess and InitializeThread and ends
// with ReleaseThread and ReleaseProcess; both pairs count repeated calls.
int InitializeProcess();  // 0, or 1 when the machine-wide mutex or the thread slot cannot be had
int ReleaseProcess();     // 1 when nothing is set up, else 0
int InitializeThread();   // 0, or 1 without a thread slot or memory
int ReleaseThread();      // 1 without a slot, a block or a count, else 0

struct PerThreadBlock {
  int32_t nesting;
  void* msgFilterHook;
  int (*filterProc)(MSG* m);  // nonzero when it consumed the message
  void* processorRecord;
  uint32_t callerWord;
  sigjmp_buf recovery;  // the program's own; panekit never touches it
};
PerThreadBlock* TlsGet();

struct LOGFONTA {
  LONG lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
  BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality, lfPitchAndFamily;
  char lfFaceName[32];
};

// ---- Keyboard layouts and APL key translation ----------------------------------------------------
// A layout: 8 shift planes (0 none, 1 Shift, 2 Ctrl, 3 Alt, 4 Shift+Ctrl, 5 Shift+Alt,
// 6 Shift+Ctrl+Alt, 7 Ctrl+Alt) by 49 key positions of UTF-16; 0 is no character.
constexpr int kKeyPositions = 49, kLayoutSize = 8 * kKeyPositions;
struct KeyboardBlock {
  WCHAR ActiveLayout[kLayoutSize];
  char ActiveLayoutName[260];
  uint32_t ActiveLayoutBuiltIn;
  uint8_t KeyPositionTable[256];  // scan code to key position; 0xFF none
  uint32_t Ready;                 // 1 once the table and the active layout are built
  // The keyboard the user types on, read from the X keymap: its characters without and with
  // Shift by scan code, as a layout (planes 0 and 1), and its Windows layout number.
  WCHAR CodePageLayout[kLayoutSize];
  WCHAR WindowsChars[2][256];
  char WindowsKeyboardName[9];  // eight hex digits
  uint16_t PrimaryLanguage, SubLanguage;
  uint32_t NonUsKeyboard;  // 0 for US English and Hebrew
  // The Keyboard Properties sheet's working copy: layout, name and built-in flag; whether the
  // last user layout read was in the Unicode form; the open Layout page (0 when none).
  WCHAR EditLayout[kLayoutSize];
  char EditLayoutName[260];
  uint32_t EditLayoutBuiltIn, UnicodeForm, LayoutPage;
};
void BuildKeyPositionTable();
// Reads the keyboard into the character tables: 0, or 1 when it cannot be read.
int BuildCharacterTable();
// The character tables as the CodePage layout; 0, or 1 when the keyboard cannot be read.
int BuildCodePageLayout();
// Fills layout for the name; *builtIn 1 for a built-in layout, 0 for a stored user layout. An
// unknown name becomes "KALO/PC" (rewritten in name, saved as the preferred layout).
void BuildLayout(WCHAR* layout, char* name, uint32_t* builtIn);
// The keyboard block in use: the shared one once InitializeProcess has mapped it.
KeyboardBlock* KeyboardState();
// Reads the options and builds the active layout; later calls in the process do nothing.
void InitKeyboardHandler();
// A key message becomes the layout's character (1), or is left alone (0); dispatch: the
// rewritten message is dispatched here.
int TranslateAplKey(MSG* m, int dispatch);
int QueryAplInput(HWND w);           // 1 when the window takes APL input
int EnableAplInput(HWND w, int on);  // 0
// The subclass of APL-input windows: a built-in active layout is built again when the window is
// activated or the keyboard changes (WM_INPUTLANGCHANGE).
LRESULT LayoutSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
// Translation for this process's windows that do not take APL input themselves: a WH_GETMESSAGE
// hook (Ctrl+Backspace toggles BoolAplTranslate; while on, key presses go through
// TranslateAplKey) and a WH_CBT hook telling the IconHandler window (message 1026) of focus
// changes. Per process, never desktop-wide. EstablishHooks: 0, or 1 on failure; RemoveHooks: 0.
int EstablishHooks();
int RemoveHooks();
LRESULT GetMessageHookProc(int code, WPARAM removeFlag, LPARAM msg);
LRESULT CbtHookProc(int code, WPARAM wp, LPARAM lp);
// Messages 4098 and 4099 open the Keyboard Properties sheet (owner and target: the window of the
// message), through the procedure set here when there is one.
void SetKeyboardPropertiesProc(void (*open)(HWND owner, HWND target));
int OpenKeyboardProperties(HWND w);  // 1 when a sheet procedure was called
// The F-key definitions a new user starts with: per state (Base, Shift, Ctrl, Alt) and key, a
// 32-bit flag and the text in the APL code page; an empty text defines no key.
extern const char (&DefaultFKeys)[4][12][260];
// InUseFKeys from DefaultFKeys and the options store, then the accelerator tables; 0.
int ReadFKeys();
// The five accelerator tables from the resource library, the F keys and the Windows shortcuts; 0.
int BuildAcceleratorTables();

// ---- The Keyboard Properties sheet -----------------------------------------------------------------
// One modeless sheet for the whole desktop (KeyboardPropertiesDialog): opening it again brings the
// open one forward. Its Layout page edits Keyboard.EditLayout; only Apply makes it the active
// layout, while Add and Delete write the options store at once.
INT_PTR KeyboardProperties(HWND parent, HWND target);
INT_PTR LayoutPageProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
INT_PTR UnicodeWindowsPageProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
INT_PTR NumericKeypadPageProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
INT_PTR ProductInfoPageProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
INT_PTR NewLayoutDlgProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
LRESULT PropertySheetSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
int ChooseLayoutFont(HWND w, HWND owner);  // 0 confirmed, 1 cancelled
int FillLayoutList(HWND combo);            // 0
// The keystroke typing ch in the active layout as RTF ("None" when no key gives it), and the
// whole RTF document describing ch with its companions. Each writes at most room bytes (cut and
// zero-ended) and answers the text's full length.
size_t FormatKeystroke(WCHAR ch, char* out, size_t room);
size_t LayoutToRtf(WCHAR ch, char* out, size_t room);
// A notebook page's 60 entries (0 = empty), pages 0 to 5 in tab order.
const WCHAR* NotebookPage(int page);

// One copy for every process of this user on the machine: the first process fills it, later
// ones only count themselves. Windows of other processes are kept by their handle numbers.
struct SharedSettings {
  uint32_t FKeysDlg;
  char InUseFKeys[4][12][260];
  uint32_t WM_FKEYSCHANGED;
  uint32_t AccelCount, ObjAccelCount, DlgAccelCount, GrdAccelCount, EdtAccelCount;
  ACCEL AccelTable[100], ObjAccelTable[100], DlgAccelTable[100], GrdAccelTable[100], EdtAccelTable[100];
  uint32_t IconHandler;
  uint32_t KeyboardPropertiesDialog;
  uint32_t ModifyLayout;
  uint32_t UnicodeInput, BoolAplTranslate, AplKeyPad;
  uint32_t SessionManagerCount, FileEditorCount;
  uint32_t DBCSEnabled, IMMEnabled;
  uint32_t UniClip, UnderlineURL, SessionClose, InheritColor;
  uint32_t SessionPartialMarking, ObjectPartialMarking, FilePartialMarking;
  uint32_t ObjectClose, SyntaxCheck, TypeChange, ChangeToNumber, WrapColumns, SaveContinue, ObjectTaskBar, DisplayLogo,
      WinShortCuts;
  uint32_t DefCharRank, DefNumbRank;
  uint32_t WM_WINSHORTCUTS, WM_SESSIONPARTIALMARKING, WM_OBJECTPARTIALMARKING, WM_FILEPARTIALMARKING,
      WM_DEFAULTFONTCHANGE, ColorOkMsg;
  LOGFONTA DefaultFont;
  uint32_t DefaultFontDlg;
  WCHAR AssistText[262];
  char WatchWsSize[32];
  uint32_t ProcessCount;
  // The processes that own the window words above, for the sweep after a crash.
  int32_t FKeysDlgOwner, IconHandlerOwner, KeyboardPropertiesDialogOwner, DefaultFontDlgOwner;
  KeyboardBlock Keyboard;
};
// The settings block, mapped by InitializeProcess; NULL before.
extern SharedSettings* SettingsBlock;
// Stores a window in one of the block's window words and notes this process as its owner, so
// the word is cleared when the process ends without clearing it.
void SetSharedWindow(uint32_t* word, HWND w);

struct EventRow {
  uint32_t code;
  const char* name;
  uint32_t atom;
};
extern EventRow* EventTable;
extern uint32_t EventTableSize;

// An entry of a control's event table ("KALO Property - Event Data"): a 32-bit event code and
// the address of its CDR, 16 bytes with the padding; a zero code ends the table. Every reader
// and the code that frees it walk this one layout.
struct EventEntry {
  uint32_t code;
  void* data;
};
static_assert(sizeof(EventEntry) == 16);
// True when w's event table holds the code.
bool HasControlEvent(HWND w, uint32_t code);

extern uint32_t PlatformId;
extern HINSTANCE CodeDllInstance, ResourceDllInstance;
extern HFONT DialogFont;
extern LOGFONTW DialogLogFont;
extern uint32_t CF_HTML, CF_LINK, CF_XLTABLE, FormatKALOCdr, FormatKALOObj, FormatKALOWorkspace, FormatKALOTransfer;
extern uint32_t SessionThreadId, Proc145ThreadId, Proc124ThreadId, ExteditorThreadId;
extern HWND Session, TaskOwner;
extern WCHAR ActiveObj[256];
extern uint32_t ActiveNumb, ActiveET[2], ActivePrompt;

// ---- Window-property lists -------------------------------------------------------------------
// A queue (also popped from its end) and a name-ordered list of leaves, hung on a window under
// the caller's property name; the data words stay the caller's. The lists belong to the
// window's thread.
struct PropElement {
  PropElement* next;
  uintptr_t data;
};
struct PropLeaf {
  char* name;      // the list's own copy
  PropLeaf* prev;  // smaller name
  PropLeaf* next;  // larger name
  uintptr_t data;  // the caller's; filled after AddLeaf
};
int Push(HWND w, uintptr_t data, const char* prop);      // 0; 1 without memory
int PopFifo(HWND w, uintptr_t* data, const char* prop);  // 0, or 1 when empty
int PopLifo(HWND w, uintptr_t* data, const char* prop);
int Peek(HWND w, const char* prop);  // 1 when the list has an element
int Purge(HWND w, const char* prop, void (*proc)(uintptr_t data));
void PurgeProcFree(uintptr_t data);
uintptr_t FindWhen(HWND w, const char* prop, int (*pred)(uintptr_t data, uintptr_t user), uintptr_t user);
int RemoveWhen(HWND w, const char* prop, int (*pred)(uintptr_t data, uintptr_t user), uintptr_t user);
// status 0 added; 1 the name exists; 2 no memory (both with a NULL result).
PropLeaf* AddLeaf(HWND w, const char* name, int* status, const char* prop);
PropLeaf* FindLeaf(HWND w, const char* name, const char* prop);
int RemoveLeaf(HWND w, const char* name, void (*proc)(PropLeaf* leaf), const char* prop);  // 1: no such name
void FellTree(HWND w, void (*proc)(PropLeaf* leaf), const char* prop);

// ---- Trace output ------------------------------------------------------------------------------
// Lines go to an outside viewer through the shared block "APL Printf Shared Block", filled under
// the mutex "APL Printf Mutex" (created by the viewer; without it lines are dropped). The
// viewer's window, in any process, gets message 1025 (WM_USER + 1) for each line (a second at
// most); a viewer without a window makes the event "APL Printf Line", waits on it and answers
// each line with "APL Printf Read" (a second at most). When
// KALO_TRACE names a file ("-" for standard error) every line is appended there as UTF-8 too.
// A line holds at most 128,000 characters.
struct PrintfBlock {
  uint32_t viewer;  // the viewer's window
  uint32_t color;
  uint32_t length;  // UTF-16 characters
  WCHAR text[128000];
};
int aplprintf(const char* format, ...);
int uniprintf(const WCHAR* format, ...);  // %s takes UTF-16 text, %hs one-byte text
int AplTrace(const WCHAR* text, int length, COLORREF color);

// ---- Interpreter service mimic and CDR helpers -------------------------------------------------
struct PiBlock;
int AplMimic(PiBlock* block);
// Writes a CDR header: rank 1 takes the count as its dimension, higher ranks read `rank` more
// uint32 arguments. Returns the block.
void* FillCdrHeader(void* block, uint32_t total, uint32_t count, int type, int rank, ...);
int CdrElementSize(int type);
// A mimic object: what the mimic hands out where the interpreter would give a reference index.
struct MimicHandle {
  int32_t refs;
  void* block;
};

// ---- Clipboard rendering -----------------------------------------------------------------------
// 0 done; 1 the buffer is missing or smaller than *size (now the bytes needed); 2 the data has no
// form in the target format; 3 the pair is not converted.
int RenderData(UINT sourceFormat, const void* source, uint32_t sourceLength, UINT targetFormat, void* target,
               uint32_t* size);

// ---- Shared-variable windows and message loops -------------------------------------------------
// A processor program calls WinServer: it signs on (processor number from -id or from the
// program's name proc<n>), and every variable a partner offers gets a hidden variable window
// and a frame window of the program's class, to which the shared-variable events come as the
// messages below.
enum : UINT {
  WM_SVPARTNERSPEC = 0x100B,
  WM_SVFAILEDREF = 0x100C,
  WM_SVOFFERACCEPTED = 0x100D,
  WM_SVPARTNERRETRACTED = 0x100E,
};
// The program's record, passed as the creation parameter of its frames. svObject is written
// just before a frame is created; the other words are read by the frame procedure.
struct FrameData {
  uint32_t svObject;
  WNDPROC proc;
  const void* clientClass;
  LPARAM clientParam;
  uint32_t clientStyle;
  uint32_t clientUnicode;
  uint32_t own;
};
// ---- Frames -------------------------------------------------------------------------------------
// The frame classes' procedure. A frame copies its creation's FrameData under "KALO Property -
// Frame Data" (word 6 set to 1), creates the client (child kFrameClientId) and is subclassed by
// the data's procedure (or the default set below), which passes on with FrameDefProc.
enum : int { kFrameClientId = 32776, kFrameStatusId = 32789, kFrameToolbarId = 32790, kFrameAssistId = 32791 };
LRESULT FrameProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
LRESULT FrameDefProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
// The subclass procedure of frames whose data names none (a program whose every frame is alike).
void SetDefaultFrameSubclass(WNDPROC proc);
// A toolbar user button's data: a one-byte text and whether it is an APL expression.
struct UserButton {
  char* text;
  uint32_t expression;
};
// Status bars: the font and parts from "KALO Property - Status Parts" (0); a text (at most 256
// units) into a part (-1: the window type's default part), beeping with the type when not 0.
int FormatStatusWindow(HWND frame);
void StatusMessage(UINT beep, HWND frame, int part, const WCHAR* text);
int StatusDefaultPart(HWND frame);
int ChangeStatusFont(HWND frame);
int StatusPartWidth(const WCHAR* text, HWND bar);
HWND CreateFrameToolbar(HWND frame);  // the toolbar (child kFrameToolbarId), or none
void ShowPartialMarkingButton(HWND frame, int on);
// Runs the program's loop until *running is 0, the shutdown event or a failed wait: 0, or -1 when
// the sign-on or a wait failed. Needs InitializeProcess and InitializeThread first.
int WinServer(int* running, DWORD frameStyle, DWORD frameExStyle, LPCWSTR frameClass, FrameData* data);
HWND OfferVariable(HWND like, const char* name, DWORD frameStyle, DWORD frameExStyle, LPCWSTR frameClass,
                   FrameData* data);
int SpecifyVariable(HWND var, const void* cdr);  // 0; 1 interlocked; 2 too large or no space
const void* ReferenceVariable(HWND var);         // panekit's copy, or NULL
const void* PeekVariable(HWND var);
const char* QueryVariableName(HWND var);
HWND QueryVariableWindow(HWND var);
int RetractVariable(HWND var);
int SetVariableAcv(HWND var, uint16_t acv);
uint16_t QueryVariableAcv(HWND var);
int16_t QueryVariableState(HWND var);
int32_t QueryPartner(HWND var);
BOOL EnumVariables(HWND var, int (*callback)(HWND var, LPARAM user), LPARAM user);
LRESULT MsgFilterHook(int code, WPARAM wp, LPARAM msg);
int AplDispatchEvents(int* flag);
int AplDispatchMessage(MSG msg);
// Loops that keep serving the processor's events: messages and events while *running and the
// window last (1 when a wait failed); events only, each wait at most ms (1 on a time-out); and
// messages and events until the wait handle (e.g. kalo::wl::fdHandle of a process's pidfd) is
// signalled (0), or the window vanishes first (1).
int AplMessageLoop(int* running, HWND w);
int AplEventLoop(int* running, HWND w, DWORD ms);
int AplMessageLoopProcess(HANDLE process, HWND w);
INT_PTR AplDialogBoxParam(HINSTANCE inst, const char* name, HWND owner, DLGPROC proc, LPARAM init);
// A dialog run modally on the program's own loop (events keep coming); name is UTF-16 when unicode.
INT_PTR RunModalDialog(HINSTANCE inst, const void* name, HWND owner, DLGPROC proc, LPARAM init, int unicode);
int AplEndDialog(HWND dlg, INT_PTR result);
BOOL PEEKMESSAGE(MSG* m, HWND w, UINT first, UINT last, UINT remove);
BOOL GETMESSAGE(MSG* m, HWND w, UINT first, UINT last);
LRESULT DISPATCHMESSAGE(const MSG* m);
// The processor object window of this thread's WinServer (no window when none).
HWND ProcessorWindow();

// ---- Control subclassing and dialog navigation -------------------------------------------------
// The control record of "KALO Property - Subclass Control Data": kind as GetWindowType reads it,
// the pressed flag of a push button, a word, and the flags below.
struct ControlRecord {
  int32_t kind;
  int32_t pressed;
  int32_t word;
  int32_t flags;
};
enum : int32_t { kControlNavigates = 1, kControlHovers = 2 };
// 2 when w is no window, 1 when the property already holds a procedure, else 0 with the window
// procedure replaced and the previous one kept in the property.
int AplSubclassWindow(HWND w, const char* prop, WNDPROC proc);
int AplUnsubclassWindow(HWND w, const char* prop);  // 1 when nothing was kept, else 0
LRESULT AplControlSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
// Subclasses a control as kind (a new control record; the previous procedure under "KALO
// Property - Subclass Control"); 1 when it cannot be.
int AplSubclassControl(HWND control, int kind, int flags);
int HandleDialogKey(HWND w, UINT m, WPARAM wp);  // 1 when Tab moved the focus
HWND GetNextTabItem(HWND w, BOOL forward);
HWND IsChildOfTab(HWND w);
HWND GetDlgItemByName(HWND w, const char* name);
BOOL ChildControlFromPointProc(HWND child, LPARAM point);  // lparam: ChildFromPoint*
struct ChildFromPoint {
  POINT point;  // in the parent's client coordinates
  HWND parent;
  HWND found;
};
// The names of a drop as "KALO Property - Dropped Files" (a nested CDR of one-byte texts, the
// previous one freed), the drop finished, and WM_NOTIFY 1046 to the control itself when it has
// "KALO Property - Dialog", else to its parent. Names the APL code page cannot hold are left out
// and named in a message box.
void HandleDropFiles(HWND control, HDROP drop);
// EnumChildWindows callback of a dialog's painting: each visible direct child of window is left
// out of dc's clip region, but for those that let the parent paint beneath them (simple combo
// boxes, dates, times, group boxes, spin buttons, "KALO Property - No Ignore" dialogs) and, with
// keepLabels, check boxes, radio buttons and texts.
struct ExcludeClip {
  HWND window;
  HDC dc;
  int keepLabels;
};
BOOL ExcludeChildClipProc(HWND child, LPARAM clip);  // lparam: ExcludeClip*; TRUE

// ---- Auxiliary window classes --------------------------------------------------------------------
// SendMessageChildProc's record: the window whose children are walked and the message to send.
struct ChildMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
BOOL SendMessageChildProc(HWND child, LPARAM record);  // TRUE: go on
// The dialog-unit cell of a font (DialogFont for none): width unit and height; 0.
int GetAverageUnits(HFONT font, int* unit, int* height);
// The subclass of a combo box's entry field (previous procedure in "KALO Property - Subclass
// Comboedit"): Enter reports CBN_DBLCLK and presses the dialog's default button.
LRESULT ComboEditSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
// The menu window ("KALO Menu Class"): created with a menu template (or null, when the GUI
// processor builds the menu itself), it makes its parent's menu bar; destroyed, it takes the bar
// away and frees the menu with its item data and the record below, which both windows carry as
// "KALO Property - Menu Data". Template: total size (4 bytes), code page (2), 4 unread, then the
// items; an item: style (2), 2 unread, command (2), then a text ended by 0 (style 0x0001) or 4
// unread bytes (0x0002, shown as "Bitmap"), then a nested template for a submenu (0x0010).
struct MenuData {
  HWND window;
  HMENU menu;
  HWND owner;
  void* data[2];  // the GUI processor's blocks, freed with the record
};
// The item data word of a menu item made by the GUI processor; MenuProc frees both blocks.
struct MenuItemData {
  void* help;  // context-help CDR item, or null
  void* more;  // a picture item's description (a CDR item); the item's bitmap then goes with it
};
LRESULT MenuProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
// Appends one template item (and its submenu) to the menu: the item's length in bytes, 0 on
// failure. The checked form never reads past room bytes.
uint32_t AppendMenuTemplateItem(HMENU menu, const void* item, uint16_t codePage);
uint32_t AppendMenuTemplateItemChecked(HMENU menu, const uint8_t* item, uint32_t room, uint16_t codePage);
int FreeMenuItemData(HMENU menu);  // every item's data, submenus first; 0
// The context-help popup ("KALO Context Help Class" and its Unicode twin): created with its
// text (UTF-16 for the Unicode class) at a point, it sizes itself to the text wrapped at 65 width
// units and stays on the desktop; the first click, a key pressed and released, or losing
// activation closes it.
LRESULT ContextHelpProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
// Opens the popup for a WM_HELP: the control's "KALO Property - Context Help" (or that of the
// control starting its group), or the help item of a menu item's MenuItemData; 1 when shown.
int ShowContextHelp(HWND w, const HELPINFO* info);
// A spin button list item (a character scalar or vector CDR item) as a new zero-ended text the
// caller frees: 0, or 1 for any other item or no memory (nothing allocated then). One-byte form:
// a four-byte character beyond 16 bits becomes U+2375. UTF-16 form: fails at a character
// without one code unit.
int ListItemToAnsi(const void* item, char** out);
int ListItemToWide(const void* item, WCHAR** out);
// The subclass of a dialog control hosting a graphics window (child 32776; "KALO Property - Child
// 207" the hosted window, "KALO Property - 207 Subclass" the previous procedure).
LRESULT Child207SubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
// The spin button ("KALO Spin Button Class" and its Unicode twin): style bit 0 numeric, bit 1
// read-only, bits 2-3 the alignment (4 right, 12 centred). Its entry field (101) is subclassed
// with SpinButtonBuddyProc; a non-numeric spin shows the item of its "KALO Property - Data list"
// (a nested CDR it frees when destroyed) at the up-down's position. The real parent gets WM_NOTIFY
// 522 up, 523 down, 524 released, 525 changed, 526 and 527 focus gained and lost.
LRESULT SpinButtonProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
LRESULT SpinButtonBuddyProc(HWND w, UINT m, WPARAM wp, LPARAM lp);

// ---- Key events to processor windows -----------------------------------------------------------
// The key record queued on "KALO Property - Input Queue": kind 0 function key, 1 character; shift
// state bit 0 Shift, 1 Ctrl, 2 Alt; the window's "KALO Property - Insert" when the key came.
struct KeyRecord {
  uint8_t kind;
  uint8_t shift;
  uint16_t zero;
  uint16_t character;
  uint16_t function;
  uint32_t insert;
};
static_assert(sizeof(KeyRecord) == 12);
enum : UINT { WM_INPUTQUEUED = 4194 };
int QueueKeyEvent(HWND w, UINT m, WPARAM wp, LPARAM lp);  // 0
// The (character, extended code) pair of a record: 1 when it yields one, else 0 (pair zeroed).
int AplCharToExtended(const KeyRecord* r, uint32_t* pair, int unicode);

// ---- GUI services ---------------------------------------------------------------------------------
// Grows a text size in place to the push button that holds it.
void CalculateButtonSize(int* width, int* height);
// The first submenu (depth first, in item order) whose item text is exactly text; none: null.
HMENU FindSubMenuHandle(HMENU menu, const WCHAR* text);
// The index of the first item with a submenu whose text matches, when above 0; else 0.
int FindSubMenuIndex(HMENU menu, const WCHAR* text);
// "KALO Property - Offset" (a pointer to this record) places a dialog child as its parent resizes:
// left, top, right, bottom in percent of the parent's client size (vertical ones from the
// bottom), then the same four as pixel offsets.
struct OffsetRecord {
  int32_t percent[4];
  int32_t pixels[4];
};
struct OffsetCount {
  HWND window;
  int32_t count;
};
struct OffsetLayout {
  HWND window;
  HDWP batch;
};
BOOL CountOffsetChildrenProc(HWND child, LPARAM count);  // lparam: OffsetCount*; TRUE
BOOL LayoutOffsetChildProc(HWND child, LPARAM layout);   // lparam: OffsetLayout*; TRUE
int QueryTextSizeW(HFONT font, const WCHAR* text);       // single-line width in pixels
void QueryTextSizeWrapW(HFONT font, const WCHAR* text, int* width, int* height);
// Draws a check box (kind 1) or radio button (kind 24) in its colour properties: box, text, focus.
void DrawThemedButton(HWND button, HDC dc, int kind);
uint32_t GetUniClip();  // the UniClip option word
// The install folder, ended by '/', into a 260-byte buffer: the store's root value "MainDirectory",
// else the folder above the program's own; 0.
int GetKaloInstallPath(char* buf);
// Makes the system's fonts available, adding missing ones from the install folder's "Fonts" for
// this process only; 0, or 1 when fonts are missing and that folder is not there.
int LoadKaloFonts();
// The bytes of a value of the options store under key (a backslashed path below the store's
// root) in a new zero-ended block (free() it), its length in *length; null when missing.
void* ReadRegistryBlob(const char* key, const char* name, uint32_t* length);
// The button data of a user toolbar button; the session manager frees the command and the record.
struct UserToolbarButton {
  char* command;  // malloc'd, one-byte
  int32_t apl;    // 1: an APL expression; 0: a file or program to open
};
// Appends the user's buttons from kalo.ini and from the store's "Session Manager\Toolbar
// Buttons" (commands 200 onwards), after one separator.
void LoadToolbarButtons(HWND toolbar);
// Enumeration callback: the chosen push button (lparam) of those subclassed as kind 23 becomes
// the default one, the others plain; TRUE.
BOOL SetDefaultButtonProc(HWND child, LPARAM chosen);
int ComboHasHorzScroll(HWND combo);
HWND GetComboEdit(HWND combo);
HWND GetComboList(HWND combo);  // a drop-down list exists once the combo box has dropped
// Subclass of the assist window ("KALO Property - Subclass Assist"): WM_WINSHORTCUTS gives the
// parent the accelerators 1010 or 1009 by the WinShortCuts option.
LRESULT AssistSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
// Copy (1540), cut (1550) or paste (1600) in the focus window, converting between the one-byte
// and Unicode clipboard texts by the window's kind and UniClip; 0.
int GetClipboardTextConverted(int singleLine, HWND w, int command);
// The symbol help popup: a top-level window of "RichEdit Parent Class" holding the help page
// (resource type 300) of the id, its rich text shown as text, titled by title (one-byte).
LRESULT RichEditParentProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
void CreateRichEditHost(HWND w, int resourceId, const char* title, WCHAR character);
// Places the window from its 44-byte placement option (once: "KALO Property - Shown") and
// activates it.
void RestoreWindowPlacement(const char* section, HWND w, const char* valueName, const char* subsection);
// The Import command: a text file chosen and pasted into the frame's client (child 32776).
void CmdPasteFile(HWND frame, const char* defaultFolder);
void DumpCdr(const void* item, int indent);  // a debug print of a host-form CDR to stdout
int QueryTextSize(HFONT font, const char* text, const WCHAR* wide, int unicode);
int QueryTextSizeA(HFONT font, const char* text);
void QueryTextSizeWrapA(HFONT font, const char* text, int* width, int* height);
// The user's library folder ("My KALO Libraries" in the documents folder) with one shortcut per
// defined library: 0, or the failing result.
int CreateKaloLibs();
// A link (a freedesktop .desktop file, ".desktop" added to the link path) to the target: 0, or
// 0x80004005 when it cannot be written.
uint32_t CreateShortcut(const char* target, const char* link, const char* description, const char* icon);

// ---- Colours and the colour dialog -------------------------------------------------------------
// A kind of data a window shows and its colour; a table of them ends with a null name, and its
// entry 0 is the background the others are drawn on.
struct ColorEntry {
  const char* name;
  COLORREF color;
  const char* sample;  // the text the dialog shows it with
  uint32_t reverse;    // drawn in reverse video
};
// What the colour dialog keeps under "KALO Property - Dialog Data" while it is open.
struct ColorDlgState {
  const ColorEntry* defaults;
  ColorEntry* table;    // the caller's, written by Apply
  ColorEntry* working;  // the copy being edited
  int* printFlag;
  COLORREF textColor, backColor;
  HBRUSH backBrush, textBrush;
  int selected;
  int inherited;  // the background is the parent's
  HWND target;
  const void* windowList;  // a nested CDR whose items from the second on hold window handles
  HFONT sampleFont;
};
// Runs the colour chooser on the target's table of kinds (template 1006): nonzero when closed
// with OK. Apply writes the table back and tells the target (or, with a window list, colours each
// listed window through the colour properties and leaves the table alone).
int ColorDlg(HWND target, ColorEntry* table, const ColorEntry* defaults, int* printFlag, int inherited,
             const void* windowList);
UINT_PTR ColorDlgHookProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
LRESULT ColorSampleProc(HWND w, UINT m, WPARAM wp, LPARAM lp);  // the custom colours box (721)
void UpdateColorSample(ColorDlgState* s, HWND dlg);
// The 16 custom colours every process of the user shares.
COLORREF* SharedCustomColors();
// Text and background colours of date-time pickers, month calendars, list views, tree views and
// progress bars (-1 as background: the system window colour for the first three); the window's
// visibility is kept, and ShowWindow's answer restoring it is returned.
int SetWindowTextColor(HWND w, COLORREF c);
int SetWindowBkColor(HWND w, COLORREF c);
// Keep a colour as the window's "Text Color" / "Back Color" property (with its brush) and apply
// it: 0, or 1 when no device context or brush can be had.
int SetTextColorProperty(HWND w, COLORREF c);
int SetBackColorProperty(COLORREF c, HWND w);
// 0 with *out when the CDR item holds one integral number in 32 bits, else 1.
int IntegerFromScalar(const void* item, int32_t* out);

// The F Keys dialog (template 1018, modeless; its creator keeps it in SettingsBlock->FKeysDlg and
// the dialog clears that when destroyed). The creation parameter is the owner frame.
INT_PTR FKeysDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);

// ---- Help and the product logo -----------------------------------------------------------------
// Help for a menu command: the context of the command in the table (an RCDATA of {command, context}
// word pairs ended by command 0), shown as its topic and then the contents of the file; the result
// of the last call (0 when the command has no entry).
int ShowMenuHelp(HWND w, int tableId, const char* file, const HELPINFO* request);
// Help for a dialog, from the file named by "KALO Property - Help Library" on its nearest
// ancestor (parents for a child dialog, owners otherwise); 1.
int ShowDialogHelp(HWND dlg, uintptr_t context);
// The logo box (template 1041), modal; with closeAfter3s it closes itself after 3 seconds. 0.
int ProductInfo(HWND parent, int closeAfter3s);
INT_PTR LogoDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);

// ---- Pictures and the object host -------------------------------------------------------------
// Kinds of picture asked for: 1 a bitmap (HBITMAP number), 3 an icon (HICON); any other kind gives
// no handle. A width or height of 0 keeps the picture's own size.
// Start (flag 1) or stop (flag 0) the picture services: 0. After a stop they give no handle until
// the next start; EnsureGdiPlus: 0 when they are usable.
int GdiPlusRun(int flag);
int EnsureGdiPlus();
uintptr_t ConvertGdiPlusImage(void* image, int width, int height, int kind);  // image: a decoded picture
uintptr_t GdiPlusLoadImageData(const void* bytes, uint32_t count, int width, int height, int kind);
uintptr_t GdiPlusLoadImageFile(const WCHAR* file, int width, int height, int kind);
uint32_t GdiPlusIconToBitmap(HICON icon);  // see-through parts opaque black; 0 on failure
HICON GdiPlusBitmapToIcon(HBITMAP bitmap);
// Pixels (RGB or RGBA rows) as a bitmap over the background colour (kind 1) or as an icon whose
// mask keeps the see-through pixels (kind 3); 0 when they cannot be made.
uintptr_t PixelsToImage(const uint8_t* pixels, int cx, int cy, int stride, int channels, int hasAlpha, int kind,
                        COLORREF background);
// The object host class "AtlAxWin71": a window whose text is a program id makes and keeps that
// object; the class names are filled once per process.
extern char AtlClassNameA[256];
extern WCHAR AtlClassNameW[256];
int InitActiveXClasses();
// The IDispatch of the object a host window keeps: 0, or 1 when it keeps none or has no IDispatch.
int AtlGetDispatch(HWND host, void** dispatch);
// A control's initialisation block for its text (2n + 12 bytes, the caller frees it), or null.
void* MakeDlgInitA(const char* text);

extern WCHAR AnsiToUnicodeTable[256], AplToUnicodeDisplayTable[256], AnsiToUnicodeDisplayTable[256];
extern BYTE ByteDisplayTable[256];
extern WCHAR UnicodeDisplayTable[65536], UnicodeToByteFontTable[65536], CommonChars[65536];
}

namespace kalo::pk {
// The per-process migration flag, for tests that start over.
void resetOptionsMigrated();
}  // namespace kalo::pk
