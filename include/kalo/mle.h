// The multi-line edit window ("KALO Mle Class"): the surface of the session log and the editors,
// drawn over the window layer from a line store. Every change of text in character-range
// marking goes through Mle::InsertText or records its reverse with PushUndo, so that the undo
// list always replays back to the text as it was, byte for byte.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kalo/linestore.h"
#include "kalo/winlayer.h"

namespace textwin {

inline constexpr const char16_t* kMleClass = u"KALO Mle Class";

// Private messages and the owner's notifications.
enum : UINT {
  MLE_FORMATCHECK = 4196,
  MLE_PRUNELOCALS = 4226,
  MLE_GETLINENUMBERS = 4299,
  MLE_SETLINENUMBERS = 4300,
  MLE_CARETMOVED = 4301,
  MLE_HASMARK = 4302,
  MLE_ENABLEAPLINPUT = 4303,
  MLE_ENTER = 4305,
  MLE_GETBUSY = 4320,
  MLE_SETBUSY = 4321,
  MLE_GETSESSION = 4322,
  MLE_SETSESSION = 4323,
  MLE_SETMAXRECORDS = 4324,
  MLE_GETMAXRECORDS = 4325,
  MLE_FITOWNER = 4326,
  MLE_GETCOLORING = 4327,
  MLE_SETCOLORING = 4328,
  MLE_GETMARKCOLUMNS = 4331,
  MLE_SETMARKCOLUMNS = 4332,
  MLE_MODIFIED = 4335,
  MLE_LOCALIZENAME = 4338,
  MLE_SORTLOCALS = 4341,
  MLE_LOCALIZELINE = 4348,
  MLE_GETRULER = 4350,
  MLE_SETRULER = 4351,
  MLE_SETMAXLINE = 4352,
  MLE_GETMAXLINE = 4353,
  MLE_CANREDO = 4358,
  MLE_REDO = 4359,
};

// Commands (WM_COMMAND) the window answers itself.
enum : int {
  MLECMD_COMMENT = 1281,
  MLECMD_UNCOMMENT = 1282,
  MLECMD_LONGLINE = 1283,
  MLECMD_COPY = 1540,
  MLECMD_CUT = 1550,
  MLECMD_PASTE = 1600,
  MLECMD_FIND = 1730,
  MLECMD_FINDFIELD = 1740,
  MLECMD_SCROLLDOWN = 1510,
  MLECMD_DELETEMARK = 1560,
  MLECMD_JOIN = 1580,
  MLECMD_SELECTALL = 1590,
  MLECMD_SPLIT = 1620,
  MLECMD_CLEARMARK = 1650,
  MLECMD_WORDLEFT = 2020,
  MLECMD_WORDLEFT_NAMES = 2030,
  MLECMD_WORDRIGHT_NAMES = 2690,
  MLECMD_WORDRIGHT = 2680,
  MLECMD_CLEAR = 2150,
  MLECMD_SCROLLUP = 3090,
  MLECMD_COLLEFT = 2010,
  MLECMD_COLRIGHT = 2670,
};

// Special positions of MoveCaret and ScrollData.
enum : int32_t {
  POS_START = 32001,
  POS_END = 32002,
  POS_NEXTTAB = 32003,
  POS_PREVTAB = 32004,
  POS_PAGEUP = 32005,
  POS_PAGEDOWN = 32006,
  POS_PAGELEFT = 32007,
  POS_PAGERIGHT = 32008,
};

// Results of InsertText.
enum : int { IT_OK = 0, IT_TOO_MANY = 1, IT_TOO_LONG = 2, IT_NO_STORAGE = 3, IT_NOT_IN_CODE_PAGE = 4 };

struct TextPos {
  int32_t column = 0, line = 0;
  friend bool operator==(const TextPos&, const TextPos&) = default;
  friend bool operator<(const TextPos& a, const TextPos& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  }
};

// One recorded change: putting `text` in place of start..end undoes it.
struct UndoEntry {
  TextPos start, end;
  std::u16string text;
};

struct MleColor {
  COLORREF color;
  bool reverse;
};
inline constexpr int kMleColors = 18;
inline constexpr int kMleErrorColor = 12;  // a quote left open, a bracket that does not balance

// Gives a tokenized line of code (classes as LexpTokenizeWith gives them, openQuote its answer)
// the error colour where it shows a fault: the quote left open, and every bracket of a kind that
// does not balance outside strings and comments.
void MarkBracketErrors(const std::u16string& t, uint16_t* classes, int openQuote);

// The window's record. Tests and the session manager read and drive it in place.
struct Mle {
  LineStore store;
  HWND self{}, owner{};
  HFONT font{}, urlFont{};
  bool ownsFont = false;
  MleColor colors[kMleColors]{};
  COLORREF gutterText = 0, gutterBack = 0, gutterSelText = 0, gutterSelBack = 0;
  RECT clientRect{}, gutterRect{}, textRect{};
  int pixelsPerInch = 96, gutterWidth = 0, rulerHeight = 0, leftMargin = 2, traceWidth = 0, stopWidth = 0;
  int charWidth = 8, scrollCharWidth = 8, spaceWidth = 8, lineHeight = 16, externalLeading = 0, ascent = 12;
  int32_t pageLines = 1, horzOffset = 0, caretX = -1;
  bool arrowOnly = false, coloring = false, markColumns = false, lineNumbers = false, ruler = false;
  bool partialMarking = true, focused = false, captured = false, moved = false, insertMode = true;
  bool undoing = false;
  TextPos selStart, selEnd, anchor;
  std::vector<UndoEntry> undoList, redoList;
  std::vector<int> charWidths = std::vector<int>(65536, -1);
  int32_t widest = -1;  // widest line in pixels; -1 when it must be measured again
  HDC measure{};        // measures characters in the window font
  HBITMAP backing{};    // the off-screen picture, kept between paints
  int backingCx = 0, backingCy = 0;
  std::string message;    // the last refusal shown, for callers without a screen
  std::u16string status;  // the last status text (empty: cleared)
  // Find and replace: the bar's options, and the last found or changed text, highlighted while
  // findShown; with findHighlightAll every occurrence of findText is too.
  bool findHighlightAll = false, findWholeNames = false, findIgnoreCase = false, findMarkedOnly = false;
  bool findShown = false;
  int32_t findColumn = 0, findLine = 0, findLength = 0;
  std::u16string findText;
  // Alt held alone, and the keypad digits typed under it: their number is typed on release.
  bool altDown = false;
  std::u16string altDigits;
  TextPos activatedAt;  // the caret when a click last activated the window
  // The long-line editor over line longLineRecord, when open.
  HWND longLineEdit{};
  int32_t longLineRecord = 0;
  uint64_t rowsDrawn = 0;  // rows painted so far (the damage tests read it)

  // Character-range marking.
  bool HasSelection() const { return partialMarking && !(selStart == selEnd); }
  std::pair<TextPos, TextPos> Ordered() const;
  void ResetSelection();
  void MarkSelectionStart();
  void MarkSelectionEnd();
  // The text from a to b, lines joined by CR LF.
  std::u16string TextBetween(TextPos a, TextPos b) const;
  std::u16string MarkedText() const;

  // Replaces the marking (or inserts at the caret) with text whose lines end in LF (CR LF);
  // checks every limit before the first change. Records its reverse for undo.
  int InsertText(std::u16string_view text);
  void PushUndo(std::u16string text, TextPos start);  // up to the caret
  void PushUndo(std::u16string text, TextPos start, TextPos end);
  void ClearUndo();
  bool Undo();
  bool Redo();
  bool Reapply(std::vector<UndoEntry>& from);  // Undo's and Redo's step
  void DeleteSelection();
  void DeleteChar();  // Delete: the marking, the character at the caret, or the next line joined
  void Backspace();
  void TypeChar(char16_t c);
  void Enter(bool ctrl);
  // Characters and Enters typed into a busy session log, each with its insert mode, replayed
  // in order when the owner clears Busy; an Enter that makes the owner busy again stops it.
  std::deque<std::pair<char16_t, bool>> typeAhead;
  void ReplayTypeAhead();

  // Caret and view.
  TextPos Caret() const { return {store.CaretColumn(), store.CaretLine()}; }
  void MoveCaret(int32_t columns, int32_t lines);
  void SetCaret(TextPos p);  // moves there (scrolling the view) without touching the marking
  void ScrollData(int32_t columns, int32_t lines);
  void CaretIntoView();
  int LineX(int32_t line, int32_t column);  // pixels from the line's start
  TextPos PositionToCaret(int x, int y);
  int CharW(char16_t c);
  int32_t Widest();

  // Painting and the window.
  void Layout();
  void UpdateScrollBars();
  void UpdateCaret();
  void InvalidateLines(int32_t first, int32_t last);  // last -1: to the bottom
  void InvalidateAll();
  void Paint(HDC dc, const RECT& damage);
  void SetFont(HFONT f);
  void Notify(UINT m, WPARAM wp, LPARAM lp);
  void Refuse(const std::string& text, bool box);
  void TellModified();
  bool sessionWindow() const;
  bool lastModified = false;
  POINT lastMouse{};
  // Drags that mark whole lines: the lines swept between the anchor and the pointer (low to
  // high) take sweepMode, lines that leave the sweep leaveMode (SetLineMark's modes). A drag in
  // the mark columns sets or clears dragColumn (LF_TRACE or LF_STOP; 0 for no such drag) against
  // dragMark, what the anchor line had.
  int32_t sweepLow = 0, sweepHigh = 0;
  int sweepMode = 0, leaveMode = 0;
  uint32_t dragColumn = 0;
  bool dragMark = false;
  // Where the last context menu was asked for (client point) and the line of the gutter's.
  POINT menuPoint{};
  int32_t menuLine = 0;
  // Line marking: mode 0 toggles the line's mark, -1 clears it, 1 sets it; nothing beyond the
  // last line.
  void SetLineMark(int32_t line, int mode);
  // The context menu for a point of the client area: the gutter's Debug menu or the text's
  // menu with its items set for the word there. The caller tracks the submenu and destroys the
  // whole (*whole); null when the resources hold no such menu.
  HMENU ContextMenu(POINT client, HMENU* whole);
  // Clipboard and files.
  bool Copy();
  bool Paste();
  int PasteData(std::u16string_view text);
  // Files: encoding 0 the one-byte APL page, 1 UTF-8, 2 and 4 UTF-16 LE and BE, 3 and 5 UTF-32
  // LE and BE. ImportFile inserts after the caret line and takes the file's encoding (0 also for
  // a missing file in an existing folder); ExportFile writes in `encoding`. Both 1 on failure,
  // after a message.
  int encoding = 0;
  int ImportFile(const char* path, uint8_t cls);
  // Pastes a file's text where PasteData would, every outcome told to the user.
  void PasteFile(const char* path);
  int ReadTextFile(const char* path, std::u16string& text, int& enc);
  // Definitions: the header names and the labels as lists of NUL-ended names ended by a second
  // NUL; the header operations answer 0 done, 1 nothing to do, 2 not local, 3 too long.
  void DefinitionNames(std::u16string& header, std::u16string& labels);
  int SetHeader(std::u16string text);
  int PruneLocalNames();
  int LocalizeName(const std::u16string& name);
  int LocalizeLineNames();
  int SortLocalNames();
  void CommentLines(bool comment);
  // Every line reformatted; with check, the first problem of the definition reported (1).
  int FormatCheck(bool check);
  int ExportFile(const char* path, bool markedOnly);

  // A status text for the owner's status area (beep 0, 16, 48 or 64), kept in `status`.
  void ShowStatus(UINT beep, std::u16string_view text);
  // Finds or changes by the find bar's button (104 to 108). lastAction is the bar's (1 after a
  // find, 2 after a change, 0 none) and is updated; true when something was found. A change
  // in character marking is one undo step, change all included.
  bool FindOrChange(int button, std::u16string_view search, std::u16string_view replacement, bool wholeNames,
                    bool markedOnly, int& lastAction);

  // The long-line editor (command 1283): an edit control over the caret line, wrapping at any
  // character. Close writes its text back as one change; Cancel drops it.
  void OpenLongLineEditor();
  void PlaceLongLineEditor();
  void CloseLongLineEditor();
  void CancelLongLineEditor();
  int MeasureWrappedHeight(std::u16string_view text, int width);
  // The window font one point larger (1) or smaller (-1).
  void StepFontSize(int delta);
  // Before a save in the one-byte page: 1 when the text holds characters the page cannot and
  // the user, warned, cancels; else 0.
  int WillBlowDownFail(HWND parent);
};

// The last occurrence of search in text that starts at or before `start` (limited to the
// text's end), or -1.
int32_t FindLastBefore(int32_t start, std::u16string_view text, std::u16string_view search);
// Upper case as the find's ignore-case compares it, unit for unit.
char16_t FindUpper(char16_t c);

// The find bar: a modeless child dialog (id 13200) of the MLE's owner, from template 1017 in a
// session log and 1015 elsewhere. ShowFindBar opens or shows it for the MLE (command 1730) and
// answers the bar; the frame's "KALO Property - Find Data" record, when it has one, carries the
// options and texts between uses.
struct FindData {
  int32_t show, highlightAll, wholeNames, ignoreCase, markedOnly, lastButton;
  char16_t search[256], replacement[256];
};
inline constexpr int kFindBarId = 13200;
HWND ShowFindBar(HWND mle);

// Sizes the window's owner to the text without moving it (MLE_FITOWNER); 1.
int FitOwnerToText(Mle& m);
INT_PTR FindDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
void UpdateFindButtons(HWND dlg);

// The file-name dialog (template 1047): lparam an optional common-dialog hook that sees every
// message after WM_INITDIALOG first; OK puts the name into the owner's "KALO Property -
// Filename" (a heap copy of UTF-16 units, freed with free()) when its folder exists and the hook
// does not refuse it. Run it with RunModalDialog.
INT_PTR RenameDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);

// Copy as text and HTML: the window's lines (all, or the marked text) as plain text (lines
// separated by CR LF) or as an HTML document in the window's font and colours.
std::u16string RenderHtmlText(HWND w, bool markedOnly, bool html);
// The clipboard's "HTML Format" form of an HTML document: its header and the UTF-8 text.
std::string HtmlClipboardFormat(const std::u16string& html);

// Printing of the text windows. The settings record is the caller's, kept between uses: the
// page-setup block then the print-dialog block. Print answers 0 printed, set up or stopped by
// the user, 1 cancelled or failed (told already).
struct PrintSettings {
  PAGESETUPDLGW setup;
  PRINTDLGW print;
};
int Print(HWND w, PrintSettings* settings, bool pageSetup, const char16_t* document);
int PrintError(int code, HDC dc, HWND w, const char* function);
BOOL AbortProc(HDC dc, int error);

// One body line formatted: one blank between neighbouring names, numbers and strings, none
// around symbols, statements from column 1 and labelled lines from column 0, a trailing comment
// as typed. The names used and the labels go to the lists when given.
std::u16string FormatRecord(std::u16string_view line, std::vector<std::u16string>* labels,
                            std::vector<std::u16string>* names);
// A name of 1 to 255 units, ⎕ allowed only first.
bool IsValidName(std::u16string_view s);
bool CheckBalance(const std::vector<uint16_t>& cls, std::u16string_view t, char16_t open, char16_t close);
// Appends the line's label, when it has one.
void FindLineLabel(std::u16string_view line, std::vector<std::u16string>& labels);

// The context menu asked for at a screen point ((-1, -1) from the keyboard: at the caret),
// tracked, and its choice sent to the owner as a command.
void MleContextMenu(Mle& m, POINT screen);
// Commands 2451 to 2459 and 6100: the owner gets MLE_ENTER (2, id) when a name (not a system
// name) lies where the mouse last was.
void MleNameCommand(Mle& m, int id);

// Registers the class (once per process); false when the layer refuses it.
bool RegisterMleClass();
Mle* MleOf(HWND w);
LRESULT MleProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
// Refusals shown in a message box go here instead when set (tests, a status bar).
using MleReporter = std::function<void(HWND, const std::u16string&)>;
void SetMleReporter(MleReporter r);

}  // namespace textwin
