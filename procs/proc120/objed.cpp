// The object editor windows: each is the frame of its own "PROC120_EDIT" variable, with a text
// window (MLE) for a definition or a character variable. The editor keeps the object as it
// fetched it; a save first fetches it again and asks before writing over a version that changed
// in the workspace meanwhile. Every request waits on the editor's own frame (FrameLink), so
// several editors work at once, each with one request at a time.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include <kalo/mle.h>
#include <kalo/options.h>
#include <kalo/shvarproc.h>
#include <kalo/wl_commctrl.h>
#include <kalo/wl_resource.h>

#include "dlgedwin.h"
#include "editors.h"
#include "gridedit.h"
#include "sessdebug.h"

namespace proc120 {

namespace {

constexpr char kEditVariable[] = "PROC120_EDIT";
constexpr char kPropEditor[] = "KALO Property - Editor";
constexpr char kPropStatusParts[] = "KALO Property - Status Parts";
constexpr char kSrbProp[] = "KALO Property - Srb";
constexpr DWORD kFrameStyle = 0xCF0000;  // WS_OVERLAPPEDWINDOW
constexpr DWORD kExAppWindow = 0x00040000;
constexpr DWORD kAcceptRound = 2500;  // ms between the questions while an offer waits
constexpr UINT kScClose = 0xF060;
constexpr int kMenuObjectEditor = 1005, kAccelObjectEditor = 1005;

// Commands of the editor (menu 1005 and its accelerators).
enum : UINT {
  CMD_COPY = 1540,
  CMD_CUT = 1550,
  CMD_PASTE = 1600,
  CMD_UNDO = 1640,
  CMD_REDO = 1645,
  CMD_FORMAT = 1570,
  CMD_PRUNE = 1571,
  CMD_SORT = 1610,
  CMD_SELECTALL = 1590,
  CMD_CLOSE = 2580,
  CMD_REFRESH = 2640,
  CMD_FIT_TO_TEXT = 3160,
  CMD_SAVE = 2710,
  CMD_SAVE_CLOSE = 2730,
  CMD_CLOSE_ON_EXIT = 2210,
  CMD_SYNTAX_CHECK = 2940,
  CMD_TYPE_MATRIX = 2090,
  CMD_TYPE_VECTOR = 3120,
  CMD_TYPE_NESTED = 1140,
  CMD_OPEN_WORD = 6100,
  CMD_EXEC_PROPERTIES = 1705,
  CMD_WATCH_EXPRESSION = 1706,
  CMD_APL_INPUT = 1130,
  CMD_APL_ASSIST = 1200,
  CMD_LINE_NUMBERS = 2190,
  CMD_RULER = 2700,
  CMD_STATUS_AREA = 2900,
  CMD_TOOL_BAR = 2990,
  CMD_PARTIAL_MARKING = 2280,
  CMD_FIND = 1730,
  CMD_FIND_FIELD = 1740,
  CMD_PRINT = 2480,
  CMD_PAGE_SETUP = 2500,
  CMD_HELP_EDITOR = 1810,
  CMD_HELP_KEYS = 1840,
  CMD_HELP_DEBUG = 1890,
  CMD_HELP_NAME = 2340,
};
// Help contexts of "proc120obj.chm".
constexpr uintptr_t kHelpEditor = 300, kHelpKeys = 7004, kHelpDebug = 7007, kHelpName = 7009;
constexpr UINT kHelpFinder = 0x000F;  // the context, then the table of contents
constexpr int kMenuHelpTable = 1002;
// For these three the value itself sets the state and the value minus 1 asks for it, as
// saveOptions and updateMenu do.
enum : UINT { MSG_TOOL_BAR = 4296, MSG_STATUS_AREA = 4298, MSG_APL_ASSIST = 4357 };
constexpr char kPropFindData[] = "KALO Property - Find Data";
constexpr UINT kMarksRefresh = 1028;  // posted at the prompt: the marks read again
// Here the query is the value plus 1, the opposite side from the three messages above.
// EditorFrameProc answers both.
enum : UINT { MSG_APL_INPUT = 4303, MSG_CLOSE_ON_EXIT = 4314, MSG_SYNTAX_CHECK = 4354 };

// A string's position is its part number for ShowStatusText: 1 is the APL state, 3 the caret
// index, 5 the fix time, 7 the execution properties. Moving an entry means changing those numbers
// too.
const WCHAR* const kDefinitionParts[] = {u"APL:",          u"Off",       u"Index:",
                                         u"[32000;32000]", u"Fix time:", u"MM/DD/YYYY HH:MM:SS TT",
                                         u"Properties:",   u"0 0 0 0",   nullptr};
const WCHAR* const kVariableParts[] = {u"APL:", u"Off", u"Index:", u"[32000;32000]", nullptr};

// One editor's state. OpenObjectEditor makes it, the frame takes it in WM_CREATE and holds it as a
// window property, and forget deletes it when the frame goes. A request or a message box lets
// other messages run, so the editor can vanish meanwhile; look it up again with stateOf after each
// such call.
struct EditorState {
  std::u16string name;
  // Class 2 is a variable, 3 and 4 are definitions. The variable type is 0 for a matrix, 2 for a
  // vector, 3 for nested, and -1 while none is known.
  int32_t nameClass = 0, variableType = -1;
  HWND frame{}, mle{}, var{}, sessionFrame{}, opening{};
  bool autoOpened = false, closeOnExit = true, syntaxCheck = false;
  bool marksPending = false;  // marks changed that the interpreter has not been sent yet
  UINT pendingSave = 0;       // Save or Save and Close asked for while the interpreter ran
  uint32_t execBits = 0;      // execution properties: 1 not displayable, 2 not suspendable, ...
  bool hasBaseline = false;   // the workspace held the object when it was last fetched
  std::string baseline;       // that object, as one CDR item
  TextForm form;              // what a variable's text does not show of it
  HMENU menu{};
  HACCEL accel{};
  // The count of editors when this one opened, itself included. It selects the saved options and
  // the position of a new window.
  int32_t slot = 0;
  EditorOptions options;
  textwin::PrintSettings print{};
};

// Frames of the text editors in the order they were opened; grid and dialog editors are not in it.
// WM_CREATE adds to it and forget removes, so a loop that lets messages run must go over a copy.
std::vector<HWND> g_editors;
EditorState* g_pending = nullptr;  // handed to the frame's WM_CREATE
// The kind given to a name that has no object yet, passed to ReadFetchAnswer for each object
// opened.
int32_t g_newClass = 3, g_newType = 0;
int32_t g_editorCount = 0;
EditorToolHooks g_tools;

bool live(HWND w) { return uint32_t(w) && IsWindow(w); }
// Null for a window that is gone or has no editor state, which makes it the test for whether an
// editor outlived a wait.
EditorState* stateOf(HWND w) { return live(w) ? static_cast<EditorState*>(GetPropA(w, kPropEditor)) : nullptr; }
HWND handleProp(HWND w, const char* name) { return HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(w, name)))); }
FrameData* frameData(HWND w) { return live(w) ? static_cast<FrameData*>(GetPropA(w, kPropFrameData)) : nullptr; }
bool definition(const EditorState* s) { return s->nameClass == 3 || s->nameClass == 4; }

// The fallback also replaces a stored value that is not exactly 4 bytes long.
uint32_t globalOption(const char* name, uint32_t fallback) {
  uint32_t v = fallback, len = 4;
  if (ReadOption("Session Manager", nullptr, name, &v, &len) != 0 || len != 4) v = fallback;
  return v;
}
void saveGlobalOption(const char* name, uint32_t v) { SaveOption("Session Manager", nullptr, name, &v, 4); }

// Widens byte by byte without any code page, so it is right for ASCII text alone.
std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The variable's request block learns of an accepted offer only from a request of its own.
bool coupled(HWND var) {
  // Asks for the state by putting SVP_STATE into the variable's own request block for one call and
  // then restoring the request that was there. A coupling of 2 is taken as accepted, and a
  // variable without a block as not accepted.
  auto* r = static_cast<Srb*>(GetPropA(var, kSrbProp));
  if (!r) return false;
  uint16_t req = r->req;
  r->req = SVP_STATE;
  svps(r);
  r->req = req;
  return r->coupling == 2;
}

std::optional<std::string> exchange(HWND status, HWND frame, const std::string& request) {
  FrameLink link(status, frame);
  return RequestExchange(link, request, false);
}

// The object item of a fetch answer (empty when the name has no object), or nothing when the
// answer is not one.
std::optional<std::string> fetchObject(HWND status, HWND frame, std::u16string_view name, bool* exists) {
  // Three results: nothing when the exchange failed or the answer could not be read, an empty
  // string with *exists false for a name without an object, or the bytes of the item. *exists is
  // written in the last two cases only.
  std::optional<std::string> a = exchange(status, frame, BuildFetchRequest(name));
  Answer ans;
  if (!a || !ReadAnswer(*a, &ans)) return std::nullopt;
  *exists = ans.cls == 0 && ans.result;
  if (!*exists) return std::string();
  // ans.result points into the answer held in a, which ends with this function, so the item is
  // copied out by its own size.
  return std::string(reinterpret_cast<const char*>(ans.result), ans.result->size);
}

textwin::Mle* mleOf(const EditorState* s) { return s && live(s->mle) ? textwin::MleOf(s->mle) : nullptr; }

std::vector<std::u16string> editorLines(textwin::Mle* m) {
  m->store.CopyEditLine(0);
  std::vector<std::u16string> lines;
  lines.reserve(size_t(m->store.RecordCount()));
  for (int32_t i = 0; i < m->store.RecordCount(); ++i) lines.push_back(m->store.LineText(i));
  return lines;
}

void status(HWND editor, int beep, std::u16string_view text) { ShowStatusText(editor, beep, -1, text); }

// The interpreter's processor number: the partner of the session's variables.
int32_t partnerOf(const EditorState* s) {
  // Reads the partner from the session variable's request block, and asks for it through the
  // editor's own variable when that block is not there.
  auto* srb = static_cast<Srb*>(GetPropA(handleProp(s->sessionFrame, kPropSvObject), kSrbProp));
  return srb ? srb->partner.proc : QueryPartner(s->var);
}

void setTitle(EditorState* s) {
  int32_t partner = partnerOf(s);
  std::u16string t = ascii("KALO " + std::to_string(partner) + " - Object Editor - ") + s->name;
  SetWindowTextW(s->frame, t.c_str());
  // The property points at the characters of s->name and is no copy. Whoever assigns s->name must
  // call this again, as SaveDefinition does after a rename.
  SetPropA(s->frame, kPropObjectName, const_cast<char16_t*>(s->name.c_str()));
}

void checkItem(EditorState* s, UINT item, bool on) {
  if (uint32_t(s->menu)) CheckMenuItem(s->menu, item, on ? MF_CHECKED : MF_UNCHECKED);
}

void showVariableType(EditorState* s) {
  checkItem(s, CMD_TYPE_MATRIX, s->variableType == 0);
  checkItem(s, CMD_TYPE_VECTOR, s->variableType == 2);
  checkItem(s, CMD_TYPE_NESTED, s->variableType == 3);
}

// The fix time of a definition in status part 5, in the user's date and time form.
void showFixTime(EditorState* s) {
  // Request (3 3) answers seven integers, of which the first six are year, month, day, hour,
  // minute and second. With no usable answer the text stays empty and the status part is blanked.
  if (!definition(s)) return;
  FrameLink link(s->frame, s->frame);
  std::optional<std::string> a = SessionRequest(link, 3, 3, s->name, true);
  Answer ans;
  std::u16string text;
  if (a && ReadAnswer(*a, &ans) && ans.result && ans.result->type == CDR_INT && ans.result->count == 7) {
    const auto* t = static_cast<const int32_t*>(CdrDataC(ans.result));
    // Seven zeros mean that there is no fix time, and the part stays empty.
    if (std::any_of(t, t + 7, [](int32_t v) { return v != 0; })) {
      struct tm when {};
      // The tm fields count years from 1900 and months from 0, so year 2024 and month 3 become 124
      // and 2.
      when.tm_year = t[0] - 1900;
      when.tm_mon = t[1] - 1;
      when.tm_mday = t[2];
      when.tm_hour = t[3];
      when.tm_min = t[4];
      when.tm_sec = t[5];
      char buf[64];
      strftime(buf, sizeof buf, "%x %X", &when);
      text = ascii(buf);
    }
  }
  ShowStatusText(s->frame, BEEP_NONE, 5, text);
}

// Lines into the text window, the modified state and the undo list cleared.
void fillText(EditorState* s, const std::vector<std::u16string>& lines) {
  textwin::Mle* m = mleOf(s);
  if (!m) return;
  std::vector<textwin::Line> add;
  for (const std::u16string& l : lines) {
    textwin::Line line;
    line.text = l;
    add.push_back(std::move(line));
  }
  m->store.InsertRecords(-1, std::move(add), false);
  // Done after the insertion, so that loading the object does not count as a change by the user
  // and cannot be undone.
  m->store.ClearModified();
  m->lastModified = false;
  m->ClearUndo();
  if (definition(s)) m->store.MoveCaret(0, 0);
  else m->store.MoveCaret(int32_t(lines.empty() ? 0 : lines.back().size()), std::max(0, int32_t(lines.size()) - 1));
  m->ResetSelection();
  m->widest = -1;
  m->Layout();
  m->InvalidateAll();
}

// Builds the editor's menu, status bar and text window; false when the text window fails.
bool buildWindow(EditorState* s) {
  // Name class and variable type must be in the state before this runs, since they decide the
  // status parts, the menu items and the limits of the text window.
  HWND f = s->frame;
  SetPropA(f, kPropWindowType, reinterpret_cast<HANDLE>(intptr_t(WT_OBJECT_EDITOR)));
  SetPropA(f, kPropNameClass, reinterpret_cast<HANDLE>(intptr_t(s->nameClass)));
  SetPropA(f, kPropStatusParts, const_cast<WCHAR**>(definition(s) ? kDefinitionParts : kVariableParts));
  SetPropA(f, kPropHelpLibrary, const_cast<char*>("proc120obj.chm"));
  s->menu = LoadMenuW(ResourceDllInstance, MAKEINTRESOURCEW(kMenuObjectEditor));
  if (uint32_t(s->menu)) {
    SetMenu(f, s->menu);
    if (definition(s)) {
      // Taking an item off the menu does not stop an accelerator from sending its id, so the tests
      // of the class in onCommand are still needed.
      for (UINT id : {CMD_TYPE_MATRIX, CMD_TYPE_VECTOR, CMD_TYPE_NESTED}) DeleteMenu(s->menu, id, MF_BYCOMMAND);
    } else {
      for (UINT id : {CMD_FORMAT, CMD_PRUNE, CMD_SORT, CMD_SYNTAX_CHECK}) DeleteMenu(s->menu, id, MF_BYCOMMAND);
    }
  }
  if (SettingsBlock)
    s->accel = CreateAcceleratorTableW(SettingsBlock->ObjAccelTable, int(SettingsBlock->ObjAccelCount));
  // The built-in table stands in when there are no settings or the configured table could not be
  // created.
  if (!uint32_t(s->accel)) s->accel = LoadAcceleratorsW(ResourceDllInstance, kAccelObjectEditor);
  SetPropA(f, kPropAccelerator, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(s->accel))));
  s->options = ReadEditorOptions(EditorOptionsSubsection(partnerOf(s), s->slot));
  const EditorOptions& o = s->options;
  // The property points into the editor's state, so forget has to remove it before the state is
  // deleted.
  SetPropA(f, kPropFindData, &s->options.find);
  SendMessageW(f, MSG_STATUS_AREA, o.statusArea, 0);
  SendMessageW(f, MSG_TOOL_BAR, o.toolBar, 0);
  SendMessageW(f, MSG_APL_ASSIST, o.aplAssist, 0);
  if (o.alwaysOnTop) SetWindowPos(f, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  RECT r{};
  GetClientRect(f, &r);
  s->mle = CreateWindowExW(0, textwin::kMleClass, u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 0, 0,
                           r.right - r.left, r.bottom - r.top, f, uintptr_t(kClientId), HINSTANCE{}, nullptr);
  // The text window is the one part that an editor cannot do without. A menu or accelerator table
  // that fails to load is passed over.
  if (!live(s->mle)) return false;
  if (definition(s)) {
    SendMessageW(s->mle, textwin::MLE_SETMAXRECORDS, 32767, 0);
    SendMessageW(s->mle, textwin::MLE_SETMAXLINE, 32767, 0);
    SendMessageW(s->mle, textwin::MLE_SETCOLORING, 1, 0);
  }
  SendMessageW(s->mle, textwin::MLE_SETLINENUMBERS, o.lineNumbers, 0);
  SendMessageW(s->mle, textwin::MLE_SETRULER, o.ruler, 0);
  if (SettingsBlock && SettingsBlock->WM_OBJECTPARTIALMARKING)
    SendMessageW(s->mle, SettingsBlock->WM_OBJECTPARTIALMARKING, SettingsBlock->ObjectPartialMarking, 0);
  // Sent after the text window exists, because the handler switches APL input on s->mle.
  SendMessageW(f, MSG_APL_INPUT, o.aplOn, 0);
  checkItem(s, CMD_CLOSE_ON_EXIT, s->closeOnExit);
  checkItem(s, CMD_SYNTAX_CHECK, s->syntaxCheck);
  showVariableType(s);
  // The frame lays its children out on WM_SIZE.
  SendMessageW(f, WM_SIZE, 0, MAKELPARAM(r.right - r.left, r.bottom - r.top));
  return true;
}

// Where a definition check says the fault is: "... on line N".
int32_t checkedLine(const std::string& message) {
  size_t at = message.rfind("line ");
  if (at == std::string::npos) return -1;
  return int32_t(atoi(message.c_str() + at + 5));
}

// The first fault the definition check finds ("" when none). It runs on a copy, so the text as
// typed stays as it is.
std::string definitionFault(textwin::Mle* m) {
  textwin::Mle copy;
  std::vector<textwin::Line> lines;
  for (int32_t i = 0; i < m->store.RecordCount(); ++i) {
    textwin::Line l;
    l.text = m->store.LineText(i);
    lines.push_back(std::move(l));
  }
  copy.store.InsertRecords(-1, std::move(lines), false);
  // The finding is read from the copy's message, not from the result of the call, so an empty
  // message is what means no fault.
  copy.FormatCheck(true);
  return copy.message;
}

// A fault shown: the text in the status bar, the line it names marked.
void showFault(EditorState* s, std::u16string text, const std::string& fault) {
  // Text and fault are joined with a colon when both are there. If the fault names an existing
  // line, that line is selected from column 0 to its end; a number outside the text still gets its
  // message but moves nothing.
  textwin::Mle* m = mleOf(s);
  if (!m) return;
  int32_t line = fault.empty() ? -1 : checkedLine(fault);
  if (!fault.empty()) text += (text.empty() ? u"" : u": ") + ascii(fault);
  if (line >= 0 && line <= m->store.LastRecord()) {
    m->SetCaret({0, line});
    m->MarkSelectionStart();
    m->SetCaret({int32_t(m->store.LineText(line).size()), line});
    m->MarkSelectionEnd();
    m->InvalidateAll();
  }
  status(s->frame, BEEP_WARNING, text);
}

// Emptying g_pending is the sign to OpenObjectEditor that the frame took the state, and keeps a
// later frame from taking the same one.
EditorState* takePending() {
  EditorState* s = g_pending;
  g_pending = nullptr;
  return s;
}

// Saved into the slot of the count of editors open just before this one goes.
void saveOptions(EditorState* s) {
  // Runs while WM_DESTROY is handled. A parent gets that message before its children are
  // destroyed, so the text window and the find bar can still be asked for their state.
  HWND f = s->frame;
  EditorOptions& o = s->options;
  o.statusArea = SendMessageW(f, MSG_STATUS_AREA - 1, 0, 0) != 0;
  o.toolBar = SendMessageW(f, MSG_TOOL_BAR - 1, 0, 0) != 0;
  o.aplAssist = SendMessageW(f, MSG_APL_ASSIST - 1, 0, 0) != 0;
  o.aplOn = live(s->mle) && QueryAplInput(s->mle) != 0;
  if (live(s->mle)) {
    o.lineNumbers = SendMessageW(s->mle, textwin::MLE_GETLINENUMBERS, 0, 0) != 0;
    o.ruler = SendMessageW(s->mle, textwin::MLE_GETRULER, 0, 0) != 0;
  }
  o.alwaysOnTop = (uint32_t(GetWindowLongW(f, GWL_EXSTYLE)) & WS_EX_TOPMOST) != 0;
  RECT r{};
  if (GetWindowRect(f, &r)) {
    // Only three leading fields and the rectangle at offset 28 are filled, the rest is zero. The
    // 16 bytes of the rectangle end at 44. OpenObjectEditor reads it back from the same offset.
    uint32_t head[3] = {44, 0, uint32_t(SW_SHOWNORMAL)};
    memset(o.placement, 0, sizeof o.placement);
    memcpy(o.placement, head, sizeof head);
    memcpy(o.placement + 28, &r, sizeof r);
    o.havePlacement = true;
  }
  if (HWND bar = GetDlgItem(f, textwin::kFindBarId); live(bar)) {
    GetDlgItemTextW(bar, 11, o.find.search, 256);
    GetDlgItemTextW(bar, 12, o.find.replacement, 256);
    o.find.search[255] = o.find.replacement[255] = 0;
  }
  o.haveFind = true;
  // The count still includes this editor. With three open, whichever closes first writes slot 3,
  // and the next editor to open, again the third, reads it.
  SaveEditorOptions(EditorOptionsSubsection(partnerOf(s), g_editorCount), o);
}

// The options are saved first, since that needs the state and the undiminished count. Properties
// that point into the state come off before the delete, so nothing can reach freed memory through
// the window.
void forget(HWND w) {
  EditorState* s = stateOf(w);
  g_editors.erase(std::remove(g_editors.begin(), g_editors.end(), w), g_editors.end());
  if (!s) return;
  saveOptions(s);
  RemovePropA(w, kPropFindData);
  RemovePropA(w, kPropStatusParts);
  RemoveFromWindowList(w);
  RemovePropA(w, kPropEditor);
  RemovePropA(w, kPropObjectName);
  RemovePropA(w, kPropAccelerator);
  if (uint32_t(s->accel)) DestroyAcceleratorTable(s->accel);
  --g_editorCount;
  delete s;
}

// ---- stops, traces and execution properties ----

// The status bar part under the pointer, or -1.
int statusPartAtCursor(HWND bar) {
  // The parts are compared by horizontal position alone, and at most eight are looked at.
  POINT p{};
  GetCursorPos(&p);
  ScreenToClient(bar, &p);
  for (int part = 0; part < 8; ++part) {
    RECT r{};
    if (SendMessageW(bar, SB_GETRECT, WPARAM(part), LPARAM(&r)) && p.x >= r.left && p.x < r.right) return part;
  }
  return -1;
}

// The interpreter's stop and trace lines become the marks; the mark columns show only when both
// were read.
void queryMarks(EditorState* s) {
  // Two requests are made, one after the other. The editor may be closed while the first one
  // waits, so the second is sent only if its state is still there.
  if (!definition(s) || !live(s->mle)) return;
  bool read = EditorBreakpointRequest(s->frame, s->name.c_str(), 3, 4) == 0 && stateOf(s->frame) &&
              EditorBreakpointRequest(s->frame, s->name.c_str(), 3, 5) == 0;
  if (!stateOf(s->frame)) return;
  SendMessageW(s->mle, textwin::MLE_SETMARKCOLUMNS, read ? 1 : 0, 0);
  // Marks the user had not sent yet are no longer pending once the interpreter's have been asked
  // for.
  s->marksPending = false;
}

// Sends the marks of the kinds given; while the interpreter runs they wait for its prompt.
void sendMarks(EditorState* s, int kinds) {
  // kinds is a bit mask, and traces go before stops. If a request fails or the editor goes, the
  // function leaves early and marksPending is not cleared, so a later refresh can send the marks
  // again.
  if (!kinds) return;
  if (!InterpreterReady()) {
    s->marksPending = true;
    status(s->frame, BEEP_NONE, u"Breakpoint pending");
    return;
  }
  HWND w = s->frame;
  if ((kinds & SEND_TRACES) && EditorBreakpointRequest(w, s->name.c_str(), 4, 5) != 0) return;
  if (!stateOf(w)) return;
  if ((kinds & SEND_STOPS) && EditorBreakpointRequest(w, s->name.c_str(), 4, 6) != 0) return;
  if (stateOf(w)) s->marksPending = false;
}

// A mark changed in the line numbers or a mark column: sent at once unless the definition is
// modified, when its line numbers may no longer be the interpreter's.
void marksChangedByHand(EditorState* s, int kinds, bool beep) {
  // Marks held back because the text is modified go out with the next successful save if the mark
  // columns are shown.
  textwin::Mle* m = mleOf(s);
  if (!m) return;
  m->InvalidateAll();
  if (m->store.Modified()) {
    s->marksPending = true;
    status(s->frame, beep ? BEEP_WARNING : BEEP_NONE, u"Breakpoint pending");
    return;
  }
  sendMarks(s, kinds);
}

void showExecutionProperties(EditorState* s) {
  if (definition(s)) ShowStatusText(s->frame, BEEP_NONE, 7, ExecutionPropertiesText(s->execBits));
}

void queryExecutionProperties(EditorState* s) {
  if (!definition(s)) return;
  FrameLink link(s->frame, s->frame);
  std::optional<std::string> a = SessionRequest(link, 3, 7, s->name, true);
  Answer ans;
  // The state is checked after the wait and before anything is stored. An answer that is not four
  // integers leaves the properties as they were.
  if (!a || !stateOf(s->frame) || !ReadAnswer(*a, &ans) || !ans.result || ans.result->type != CDR_INT ||
      ans.result->count != 4)
    return;
  const auto* v = static_cast<const int32_t*>(CdrDataC(ans.result));
  s->execBits = 0;
  // Integer k becomes bit k: 1 0 1 0 gives 1 + 4 = 5. sendExecutionProperties unpacks it the same
  // way.
  for (int k = 0; k < 4; ++k)
    if (v[k]) s->execBits |= 1u << k;
  showExecutionProperties(s);
}

// (4 7) name flags; an event the interpreter reports is shown, and still counts as sent.
int sendExecutionProperties(EditorState* s) {
  // Returns 1 when no answer came or it could not be read, and 0 otherwise, even if the
  // interpreter refused the flags and a warning is shown.
  std::vector<int32_t> flags(4);
  for (size_t k = 0; k < 4; ++k) flags[k] = int32_t(s->execBits >> k & 1);
  FrameLink link(s->frame, s->frame);
  std::optional<std::string> a = RequestExchange(link, BuildRequest(4, 7, s->name, &flags), false);
  if (!a) return 1;
  Answer ans;
  if (!ReadAnswer(*a, &ans)) {
    status(s->frame, BEEP_WARNING, u"AP 1 returned CDR with unexpected structure.");
    return 1;
  }
  bool accepted = ans.cls == 0 || ans.cls == 2 || ans.reason == 2 || ans.reason == 4;
  if (!accepted) status(s->frame, BEEP_WARNING, u"KALO interpreter encountered error.");
  return 0;
}

void editExecutionProperties(EditorState* s) {
  if (!definition(s)) return;
  HWND w = s->frame;
  // The dialog works on a copy, so cancelling leaves the editor's bits alone. It also lets
  // messages run, hence the second look at the state.
  uint32_t bits = s->execBits;
  if (!ExecutionPropertiesDialog(w, &bits) || !stateOf(w)) return;
  s->execBits = bits;
  showExecutionProperties(s);
  if (textwin::Mle* m = mleOf(s)) {
    // The new properties are not sent from here. SaveDefinition sends them after the text, so the
    // editor is marked modified to show that a save is due.
    m->store.SetModified(true);
    m->TellModified();
  }
}

// The menu's states as the editor stands.
void updateMenu(EditorState* s) {
  textwin::Mle* m = mleOf(s);
  if (!uint32_t(s->menu) || !m) return;
  auto enable = [&](UINT id, bool on) { EnableMenuItem(s->menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); };
  int32_t caret = m->store.CaretLine();
  bool body = definition(s) && caret >= 1 && caret <= m->store.LastRecord();
  uint32_t flags = body ? m->store.At(caret).flags : 0;
  enable(ED_STOP_CARET, body);
  enable(ED_TRACE_CARET, body);
  checkItem(s, ED_STOP_CARET, (flags & textwin::LF_STOP) != 0);
  checkItem(s, ED_TRACE_CARET, (flags & textwin::LF_TRACE) != 0);
  enable(ED_STOP_MARKED, m->HasSelection() || m->store.MarkedCount() > 0);
  enable(ED_TRACE_MARKED, m->HasSelection() || m->store.MarkedCount() > 0);
  checkItem(s, CMD_APL_INPUT, QueryAplInput(s->mle) != 0);
  checkItem(s, CMD_APL_ASSIST, SendMessageW(s->frame, MSG_APL_ASSIST - 1, 0, 0) != 0);
  checkItem(s, CMD_TOOL_BAR, SendMessageW(s->frame, MSG_TOOL_BAR - 1, 0, 0) != 0);
  checkItem(s, CMD_STATUS_AREA, SendMessageW(s->frame, MSG_STATUS_AREA - 1, 0, 0) != 0);
  checkItem(s, CMD_LINE_NUMBERS, m->lineNumbers);
  checkItem(s, CMD_RULER, m->ruler);
  checkItem(s, CMD_PARTIAL_MARKING, SettingsBlock && SettingsBlock->ObjectPartialMarking);
  showVariableType(s);
}

// The editor's own commands: true when the id was one.
bool onCommand(HWND w, EditorState* s, UINT id) {
  // A known id gives true even when it does not apply to this kind of object, so that the frame's
  // default handling does not see it. Saving, closing and refreshing can delete s, so those cases
  // look the editor up again or return without using it.
  textwin::Mle* m = mleOf(s);
  // Gives 0 without sending when the text window is gone, so the cases need no test of their own.
  auto toText = [&](UINT msg, WPARAM wp = 0) { return live(s->mle) ? SendMessageW(s->mle, msg, wp, 0) : LRESULT(0); };
  switch (id) {
    case CMD_COPY: toText(WM_COPY); return true;
    case CMD_CUT: toText(WM_CUT); return true;
    case CMD_PASTE: toText(WM_PASTE); return true;
    case CMD_UNDO: toText(EM_UNDO); return true;
    case CMD_REDO: toText(textwin::MLE_REDO); return true;
    case CMD_FORMAT:
      if (definition(s) && toText(textwin::MLE_FORMATCHECK, 1) != 0 && m) status(w, BEEP_WARNING, ascii(m->message));
      return true;
    case CMD_PRUNE:
      if (definition(s)) toText(textwin::MLE_PRUNELOCALS);
      return true;
    case CMD_SORT:
      if (definition(s)) toText(textwin::MLE_SORTLOCALS);
      return true;
    case CMD_SAVE: {
      SaveDefinition(w);
      if (stateOf(w)) NotifyOpeningVariable(w, "Save", nullptr);
      return true;
    }
    case CMD_SAVE_CLOSE:
      // Noted before the save is tried: SaveDefinition puts in a plain Save only if nothing is
      // pending, so the wish to close is kept until the next input prompt.
      if (!InterpreterReady()) s->pendingSave = CMD_SAVE_CLOSE;
      // The window closes only after a successful save. A refused or failed one leaves it open
      // with the text as typed.
      if (SaveDefinition(w) == 0 && stateOf(w)) {
        NotifyOpeningVariable(w, "Save and Close", nullptr);
        RetractVariable(s->var);
      }
      return true;
    case CMD_CLOSE: CloseEditor(w, true); return true;
    case CMD_REFRESH: RefreshEditor(w); return true;
    case CMD_FIT_TO_TEXT: toText(textwin::MLE_FITOWNER); return true;
    // The switches go through the frame's own messages, so that the state, the menu check and the
    // stored option change together in one handler.
    case CMD_CLOSE_ON_EXIT: SendMessageW(w, MSG_CLOSE_ON_EXIT, !s->closeOnExit, 0); return true;
    case CMD_SYNTAX_CHECK: SendMessageW(w, MSG_SYNTAX_CHECK, !s->syntaxCheck, 0); return true;
    case CMD_EXEC_PROPERTIES: editExecutionProperties(s); return true;
    case CMD_WATCH_EXPRESSION:
      if (g_tools.watchExpression && m) g_tools.watchExpression(w, s->sessionFrame, m);
      return true;
    case CMD_APL_INPUT: SendMessageW(w, MSG_APL_INPUT, live(s->mle) && QueryAplInput(s->mle) == 0, 0); return true;
    case CMD_APL_ASSIST:
      SendMessageW(w, MSG_APL_ASSIST, SendMessageW(w, MSG_APL_ASSIST - 1, 0, 0) == 0, 0);
      return true;
    case CMD_TOOL_BAR: SendMessageW(w, MSG_TOOL_BAR, SendMessageW(w, MSG_TOOL_BAR - 1, 0, 0) == 0, 0); return true;
    case CMD_LINE_NUMBERS: toText(textwin::MLE_SETLINENUMBERS, toText(textwin::MLE_GETLINENUMBERS) == 0); return true;
    case CMD_RULER: toText(textwin::MLE_SETRULER, toText(textwin::MLE_GETRULER) == 0); return true;
    case CMD_STATUS_AREA: {
      bool on = SendMessageW(w, MSG_STATUS_AREA - 1, 0, 0) == 0;
      SendMessageW(w, MSG_STATUS_AREA, on, 0);
      if (on) {
        // A new status bar shows the state again.
        ShowStatusText(w, BEEP_NONE, 1, live(s->mle) && QueryAplInput(s->mle) ? u"On" : u"Off");
        if (m) SendMessageW(w, textwin::MLE_CARETMOVED, WPARAM(m->store.CaretColumn()), LPARAM(m->store.CaretLine()));
        showFixTime(s);
        showExecutionProperties(s);
      }
      return true;
    }
    case CMD_PARTIAL_MARKING: {
      if (!SettingsBlock) return true;
      // This setting belongs to all editors at once: it is flipped in the shared block, stored,
      // and then sent to each open text window.
      SettingsBlock->ObjectPartialMarking = !SettingsBlock->ObjectPartialMarking;
      saveGlobalOption("Object Partial Line Marking", SettingsBlock->ObjectPartialMarking);
      for (HWND e : g_editors)
        if (EditorState* other = stateOf(e); other && live(other->mle) && SettingsBlock->WM_OBJECTPARTIALMARKING)
          SendMessageW(other->mle, SettingsBlock->WM_OBJECTPARTIALMARKING, SettingsBlock->ObjectPartialMarking, 0);
      return true;
    }
    case CMD_FIND: {
      s->options.find.show = 1;
      toText(WM_COMMAND, CMD_FIND);
      if (HWND bar = GetDlgItem(w, textwin::kFindBarId); live(bar)) SendMessageW(bar, WM_COMMAND, CMD_FIND_FIELD, 0);
      return true;
    }
    case CMD_PRINT:
    case CMD_PAGE_SETUP:
      if (live(s->mle)) textwin::Print(s->mle, &s->print, id == CMD_PAGE_SETUP, u"KALO Session Manager");
      return true;
    case CMD_HELP_EDITOR: AplHtmlHelp(w, "proc120obj.chm", kHelpFinder, kHelpEditor); return true;
    case CMD_HELP_KEYS: AplHtmlHelp(w, "proc120obj.chm", kHelpFinder, kHelpKeys); return true;
    case CMD_HELP_DEBUG: AplHtmlHelp(w, "proc120obj.chm", kHelpFinder, kHelpDebug); return true;
    case CMD_HELP_NAME: AplHtmlHelp(w, "proc120obj.chm", kHelpFinder, kHelpName); return true;
    case CMD_TYPE_MATRIX:
    case CMD_TYPE_VECTOR:
    case CMD_TYPE_NESTED:
      if (!definition(s)) {
        // The type changes how the text is turned into a value at the next save. The text itself
        // stays the same, so the modified state is set by hand.
        s->variableType = id == CMD_TYPE_MATRIX ? 0 : id == CMD_TYPE_VECTOR ? 2 : 3;
        showVariableType(s);
        if (m) {
          m->store.SetModified(true);
          m->TellModified();
        }
      }
      return true;
    default: break;
  }
  // Name operations use the multiples of ten from 2290 to 2450, so 2300 goes to the hook and 2305
  // does not. The id 2340 also lies in the range but is taken by the help case above.
  if (id >= 2290 && id <= 2450 && id % 10 == 0) {
    if (g_tools.nameOperation) g_tools.nameOperation(w, s->sessionFrame, int(id));
    return true;
  }
  if (id >= BP_CLEAR_ALL && id <= ED_STOP_MENULINE) {
    // Menu commands send their marks whatever the state of the text.
    if (!definition(s) || !m) return true;
    // The commands that act on a line use the one where the mouse was last seen in the text, not
    // the line with the caret.
    textwin::TextPos at = m->PositionToCaret(int(m->lastMouse.x), int(m->lastMouse.y));
    int kinds = ApplyMarkCommand(m, int(id), at.line);
    m->InvalidateAll();
    sendMarks(s, kinds);
    return true;
  }
  return false;
}

// s is null until WM_CREATE has stored it and again once forget has run, and messages do arrive at
// both times, so each case that needs the state tests it.
LRESULT EditorFrameProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  EditorState* s = stateOf(w);
  switch (msg) {
    case WM_CREATE: {
      s = takePending();
      // A result of -1 makes the window creation fail, so no editor frame exists without a state.
      if (!s) return -1;
      s->frame = w;
      SetPropA(w, kPropEditor, s);
      g_editors.push_back(w);
      s->slot = ++g_editorCount;
      return 0;
    }
    case WM_DESTROY: {
      // s is deleted by this call and must not be used below it.
      forget(w);
      return FrameDefProc(w, msg, wp, lp);
    }
    case WM_SVPARTNERSPEC:
      // An answer to the request that waits here; anything else the partner sent is dropped.
      if (!DeliverRequestAnswer(w) && s && uint32_t(s->var) && QueryVariableState(s->var) == 5)
        ReferenceVariable(s->var);
      return 0;
    case WM_SVOFFERACCEPTED:
      // Clearing own is what ends the wait in waitForAcceptance.
      if (FrameData* d = frameData(w)) d->own = 0;
      return 0;
    // The default handling would destroy the window without asking about changes, so the message
    // stops here.
    case WM_CLOSE: CloseEditor(w, true); return 0;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of wParam for itself, so they are masked off before the
      // comparison.
      if ((wp & 0xFFF0) == kScClose) {
        CloseEditor(w, true);
        return 0;
      }
      break;
    case WM_COMMAND:
      // The high word is 0 for a menu and 1 for an accelerator; larger values are notifications
      // from controls and not commands.
      if (!s || HIWORD(wp) > 1) break;
      if (onCommand(w, s, LOWORD(wp))) return 0;
      break;
    case textwin::MLE_ENTER:
      if (wp == 0 || wp == 1) return 1;
      if (!s) return 0;
      if (wp == 2 && lp == CMD_OPEN_WORD) {
        HWND out{};
        // Without a name OpenObjectEditor takes the word under the pointer in this editor. Passing
        // s->opening lets the new editor report to the same variable.
        OpenObjectEditor(w, s->sessionFrame, nullptr, 0, 0, -1, s->opening, &out);
      } else if (wp == 2 && BreakpointCommandOfContext(int(lp)) != 0) {
        std::u16string name = NameUnderMouse(s->mle);
        if (!name.empty())
          SetBreakpoints(w, s->sessionFrame, BreakpointCommandOfContext(int(lp)), name.c_str(), int(name.size()), 1);
      } else if ((wp == 5 || wp == 6) && definition(s)) {
        // A double click in the line numbers: a stop, or with Shift a trace.
        textwin::Mle* m = mleOf(s);
        if (m && lp >= 1 && lp <= m->store.LastRecord()) {
          ApplyMarkCommand(m, wp == 5 ? ED_STOP_MENULINE : ED_TRACE_MENULINE, int32_t(lp));
          marksChangedByHand(s, wp == 5 ? SEND_STOPS : SEND_TRACES, wp == 6);
        }
      } else if (wp == 7 && definition(s)) {
        marksChangedByHand(s, lp == textwin::LF_STOP ? SEND_STOPS : SEND_TRACES, false);
      }
      return 0;
    case WM_INITMENU:
      if (s) updateMenu(s);
      break;
    case WM_HELP: {
      const auto* hi = reinterpret_cast<const HELPINFO*>(lp);
      if (hi && hi->iContextType == HELPINFO_MENUITEM) ShowMenuHelp(w, kMenuHelpTable, "proc120obj.chm", hi);
      else AplHtmlHelp(w, "proc120obj.chm", kHelpFinder, kHelpEditor);
      return 1;
    }
    case kMarksRefresh:
      if (s && s->pendingSave && InterpreterReady()) {
        // The save the user asked for while the interpreter ran, which also sends the marks.
        UINT id = s->pendingSave;
        // Cleared before the command runs, so that the save starts once. SaveDefinition sets it
        // again if the interpreter turns out to be busy.
        s->pendingSave = 0;
        onCommand(w, s, id);
        return 0;
      }
      if (s && definition(s) && live(s->mle) && SendMessageW(s->mle, textwin::MLE_GETMARKCOLUMNS, 0, 0)) {
        textwin::Mle* m = mleOf(s);
        // Modified text is left alone, since its line numbers may differ from the interpreter's.
        // Otherwise marks still to be sent go out first; reading the interpreter's instead would
        // lose them.
        if (m && !m->store.Modified()) {
          if (s->marksPending) sendMarks(s, SEND_TRACES | SEND_STOPS);
          else queryMarks(s);
        }
      }
      return 0;
    case WM_NOTIFY: {
      // A double click on the fix time or the properties opens the properties dialog.
      const auto* h = reinterpret_cast<const NMHDR*>(lp);
      if (s && h && h->code == NM_DBLCLK && definition(s) && statusPartAtCursor(h->hwndFrom) >= 6) {
        editExecutionProperties(s);
        return 0;
      }
      break;
    }
    case textwin::MLE_CARETMOVED: {
      std::string at = "[" + std::to_string(lp) + ";" + std::to_string(wp) + "]";
      ShowStatusText(w, BEEP_NONE, 3, ascii(at));
      return 0;
    }
    case textwin::MLE_MODIFIED:
      if (!s) return 0;
      if (wp) {
        // The time shown belongs to the version in the workspace, which the text no longer
        // matches. A successful save shows the new one.
        if (definition(s)) ShowStatusText(w, BEEP_NONE, 5, u"");
        status(w, BEEP_NONE, u"Definition changed");
        NotifyOpeningVariable(w, "Change", nullptr);
      } else {
        status(w, BEEP_NONE, u"");
      }
      return 0;
    case MSG_APL_INPUT:
      if (s && live(s->mle)) EnableAplInput(s->mle, wp != 0);
      ShowStatusText(w, BEEP_NONE, 1, wp ? u"On" : u"Off");
      return 0;
    case MSG_APL_INPUT + 1: return s && live(s->mle) ? QueryAplInput(s->mle) : 0;
    // The choice goes to this editor, the shared settings and the stored option. Other open
    // editors keep their own value, and new ones read the stored option.
    case MSG_CLOSE_ON_EXIT:
      if (!s) return 0;
      s->closeOnExit = wp != 0;
      checkItem(s, CMD_CLOSE_ON_EXIT, s->closeOnExit);
      if (SettingsBlock) SettingsBlock->ObjectClose = s->closeOnExit;
      saveGlobalOption("Object Close", s->closeOnExit);
      return 0;
    case MSG_CLOSE_ON_EXIT + 1: return s && s->closeOnExit;
    case MSG_SYNTAX_CHECK:
      if (!s) return 0;
      s->syntaxCheck = wp != 0;
      checkItem(s, CMD_SYNTAX_CHECK, s->syntaxCheck);
      if (SettingsBlock) SettingsBlock->SyntaxCheck = s->syntaxCheck;
      saveGlobalOption("Syntax Check on Save", s->syntaxCheck);
      return 0;
    case MSG_SYNTAX_CHECK + 1: return s && s->syntaxCheck;
    default: break;
  }
  return FrameDefProc(w, msg, wp, lp);
}

// Waits until the interpreter accepts the offer; false when the user gives up.
bool waitForAcceptance(HWND frame, HWND var) {
  FrameData* d = frameData(frame);
  while (d && d->own && live(frame)) {
    // The state is asked for directly as well, because the acceptance may have come without its
    // message having cleared own.
    if (coupled(var)) {
      d->own = 0;
      break;
    }
    // The event loop watches own as its flag, for at most kAcceptRound at a time. When a round
    // passes with no acceptance, the user is asked whether to go on.
    auto* flag = reinterpret_cast<int*>(&d->own);
    if (AplEventLoop(flag, var, kAcceptRound) == 0 || !d->own) break;
    if (!live(frame)) return false;
    if (coupled(var)) {
      d->own = 0;
      break;
    }
    MessageBeep(MB_ICONEXCLAMATION);
    int answer = MessageBoxW(
        frame, u"The interpreter has not accepted a shared variable offer.  Do you want to continue to wait?",
        u"KALO Session Manager Message", MB_YESNO | MB_ICONQUESTION);
    if (answer == IDNO) return false;
    // The frame may have been closed behind the question, so its data is looked up afresh; null
    // ends the loop and the result is false.
    d = frameData(frame);
  }
  return live(frame);
}

// The word under the pointer where the status window's text window was last clicked.
std::u16string wordUnderPointer(HWND status) {
  HWND text = live(status) ? GetDlgItem(status, kClientId) : HWND{};
  return live(text) ? NameUnderMouse(text) : std::u16string();
}

// The name's class by the session request (3 8): 0 with the class, or the refusal's result.
int checkName(HWND status, HWND sessionFrame, const std::u16string& name, std::u16string* refusal) {
  // Reads three integers: the class, a nonzero value for an external object, and a nonzero value
  // for a shared variable. OPEN_NEW means that the name may be edited, which includes class 0, a
  // name with no object yet.
  FrameLink link(status, sessionFrame);
  std::optional<std::string> a = SessionRequest(link, 3, 8, name, true);
  Answer ans;
  if (!a || !ReadAnswer(*a, &ans) || !ans.result || ans.result->type != CDR_INT || ans.result->count < 3)
    return OPEN_FAILED;
  const auto* v = static_cast<const int32_t*>(CdrDataC(ans.result));
  int32_t cls = v[0];
  if (v[1] != 0) *refusal = u"External objects can not be edited.";
  else if (cls == 1) *refusal = u"Labels can not be edited.";
  else if (cls == 2 && v[2] != 0) *refusal = u"Shared variables can not be edited.";
  else if (cls == -1) *refusal = u"Invalid name";
  else if (cls < -1 || cls > 4) *refusal = u"Unsupported name class";
  return refusal->empty() ? OPEN_NEW : OPEN_REFUSED;
}

// A negative line means that no line was asked for, and one past the end goes to the last line.
// Variables are left where they are.
void moveToLine(HWND editor, int32_t line) {
  EditorState* s = stateOf(editor);
  textwin::Mle* m = mleOf(s);
  if (!m || !definition(s) || line < 0) return;
  line = std::min(line, m->store.LastRecord());
  m->ResetSelection();
  m->SetCaret({0, line});
  m->InvalidateAll();
}

}  // namespace

// Stays in force for all later opens until the next call.
void SetNewObjectKind(int32_t nameClass, int32_t variableType) {
  g_newClass = nameClass;
  g_newType = variableType;
}

// Returns a copy, so a caller can go through it while editors open and close.
std::vector<HWND> EditorWindows() { return g_editors; }

std::u16string EditorObjectName(HWND editor) {
  EditorState* s = stateOf(editor);
  return s ? s->name : std::u16string();
}

// Compares names exactly, first among the text editors, then the grid editors and last the dialog
// editors.
HWND FindEditorWindow(std::u16string_view name) {
  for (HWND w : g_editors)
    if (EditorState* s = stateOf(w); s && s->name == name) return w;
  // A name has one editor, of whichever kind its value needed.
  if (HWND grid = FindGridEditor(name); uint32_t(grid)) return grid;
  return FindDialogEditor(name);
}

// Checks the name, makes the frame with its own variable, waits for the interpreter to accept
// that, fetches the object through it and fills the window. The kind of value is known only after
// the fetch, so a grid or dialog object closes this new frame and goes to its own editor. The
// result is one of the OPEN_ values, with the window in out.
int OpenObjectEditor(HWND status, HWND sessionFrame, const WCHAR* name, int length, int autoOpened, int32_t line,
                     HWND openingVar, HWND* out) {
  if (out) *out = HWND{};
  FrameData* sd = frameData(sessionFrame);
  if (!sd || sd->own) {
    ShowStatusText(status, BEEP_ERROR, -1, kStillWaiting);
    return OPEN_FAILED;
  }
  if (!InterpreterReady()) {
    // It answers the editors' requests only at an input prompt.
    ShowStatusText(status, BEEP_ERROR, -1, u"The interpreter is running: objects open at its next input prompt.");
    return OPEN_FAILED;
  }
  std::u16string n = name ? std::u16string(name, size_t(std::max(length, 0))) : wordUnderPointer(status);
  if (n.empty()) return OPEN_REFUSED;
  // The checks go from cheap to dear: the form of the name, its length of at most 256, and then a
  // request to the interpreter.
  std::u16string refusal = EditNameRefusal(n);
  if (refusal.empty() && n.size() > 256) refusal = u"Invalid name";
  int rc = refusal.empty() ? checkName(status, sessionFrame, n, &refusal) : OPEN_REFUSED;
  if (rc != OPEN_NEW) {
    if (!refusal.empty()) ShowStatusText(status, BEEP_ERROR, -1, refusal);
    return rc;
  }
  if (HWND open = FindEditorWindow(n); uint32_t(open)) {
    ShowWindow(open, SW_SHOW);
    SetForegroundWindow(open);
    SetActiveWindow(open);
    AddRecentObject(n);
    moveToLine(open, line);
    if (out) *out = open;
    return OPEN_ALREADY;
  }

  auto state = std::make_unique<EditorState>();
  state->name = n;
  state->sessionFrame = sessionFrame;
  state->autoOpened = autoOpened != 0;
  state->opening = openingVar;
  // An editor opened from another one inherits that editor's opening variable. openingVar itself
  // stays 0, which later decides whether the Open event is sent.
  if (!uint32_t(openingVar)) {
    if (EditorState* caller = stateOf(status)) state->opening = caller->opening;
  }
  state->closeOnExit = globalOption("Object Close", 1) != 0;
  state->syntaxCheck = globalOption("Syntax Check on Save", 0) != 0;
  FrameData data{};
  data.proc = EditorFrameProc;
  bool taskbar = !SettingsBlock || SettingsBlock->ObjectTaskBar;
  HWND like = handleProp(sessionFrame, kPropSvObject);
  // The frame's WM_CREATE runs inside OfferVariable and picks the state up from here, since the
  // call has no parameter for it.
  g_pending = state.get();
  HWND var = OfferVariable(like, kEditVariable, kFrameStyle, taskbar ? kExAppWindow : WS_EX_TOOLWINDOW,
                           u"KALO Object Editor Class", &data);
  // Null means that WM_CREATE took the state, whose owner is then the window; otherwise state
  // still frees it. g_pending is cleared in both cases so it cannot point at freed memory.
  bool made = g_pending == nullptr;
  g_pending = nullptr;
  // Once the frame took the state, the window owns it (and frees it when it goes).
  EditorState* s = made ? state.release() : nullptr;
  HWND frame = uint32_t(var) ? QueryVariableWindow(var) : HWND{};
  // The frame may have gone again during its creation and taken the state with it, so s is
  // compared here but not followed.
  if (!made || !live(frame) || stateOf(frame) != s) {
    if (uint32_t(var)) RetractVariable(var);
    return OPEN_FAILED;
  }
  s->var = var;
  auto giveUp = [&](int result) {
    if (live(s->var)) RetractVariable(s->var);
    return result;
  };
  if (!waitForAcceptance(frame, var)) return giveUp(OPEN_FAILED);
  coupled(var);  // the request block learns of the acceptance
  SetVariableAcv(var, 15);

  std::optional<std::string> answer = exchange(status, frame, BuildFetchRequest(n));
  if (!answer || !stateOf(frame)) return giveUp(OPEN_FAILED);
  EditorContent c = ReadFetchAnswer(*answer, n, g_newClass, g_newType);
  if (c.kind == EditorKind::kGrid) {
    // A matrix of numbers or of simple scalars is the grid editor's: it offers its own variable.
    HWND opening = s->opening;
    // The opening variable was copied just before, because retracting this variable takes the
    // frame and its state away. The frame goes first, so that the name never has two editors.
    giveUp(OPEN_REFUSED);
    int r = OpenGridEditor(status, sessionFrame, std::u16string_view(n.data(), n.size()), out, opening,
                           uint32_t(opening) && !uint32_t(openingVar));
    // Translates the grid editor's result: 1 is a window already open, 0 a new one, -1 a refusal,
    // and the rest a failure.
    return r == 1 ? OPEN_ALREADY : r == 0 ? OPEN_NEW : r == -1 ? OPEN_REFUSED : OPEN_FAILED;
  }
  if (c.kind == EditorKind::kDialog || FetchAnswerIsDialog(*answer)) {
    // A dialog template is the dialog editor's: it offers its own variable.
    HWND opening = s->opening;
    giveUp(OPEN_REFUSED);
    int r = OpenDialogEditor(status, sessionFrame, n, opening, out);
    return r == 1 ? OPEN_ALREADY : r == 0 ? OPEN_NEW : r == -1 ? OPEN_REFUSED : OPEN_FAILED;
  }
  if (c.kind == EditorKind::kError) {
    ShowStatusText(status, BEEP_WARNING, -1, c.error);
    return giveUp(c.systemError ? OPEN_FAILED : OPEN_REFUSED);
  }
  s->nameClass = c.nameClass;
  s->variableType = c.variableType;
  s->form = c.form;
  Answer ans;
  // A new object has no baseline. If someone else creates the name before the first save,
  // SaveDefinition sees that it now exists and asks.
  if (!c.isNew && ReadAnswer(*answer, &ans) && ans.result) {
    s->hasBaseline = true;
    s->baseline.assign(reinterpret_cast<const char*>(ans.result), ans.result->size);
  }
  if (!buildWindow(s)) {
    ShowStatusText(status, BEEP_ERROR, -1, u"System Error");
    return giveUp(OPEN_FAILED);
  }
  setTitle(s);
  // Wide enough for the status parts; each further editor a step down and to the right.
  int step = 24 * ((s->slot - 1) % 10);
  MoveWindow(frame, 40 + step, 40 + step, 820, 520, TRUE);
  if (s->options.havePlacement) {
    RECT r{};
    memcpy(&r, s->options.placement + 28, sizeof r);
    // A remembered rectangle replaces the stepped position if it is at least 100 wide and 60 high,
    // so a damaged or tiny one is ignored.
    if (r.right - r.left >= 100 && r.bottom - r.top >= 60)
      MoveWindow(frame, int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top), TRUE);
  }
  fillText(s, c.lines);
  AddToWindowList(frame, n);
  AddRecentObject(n);
  showFixTime(s);
  queryExecutionProperties(s);
  queryMarks(s);
  // The requests just above wait for answers, and the user can close the editor meanwhile; s must
  // not be used after that.
  if (!stateOf(frame)) return OPEN_FAILED;
  ShowWindow(frame, SW_SHOWNORMAL);
  SetForegroundWindow(frame);
  if (live(s->mle)) SetFocus(s->mle);
  if (out) *out = frame;
  // Sent when the opening variable was inherited from another editor. A caller that passed its own
  // gets the window back through out instead.
  if (uint32_t(s->opening) && !uint32_t(openingVar)) NotifyOpeningVariable(frame, "Open", nullptr);
  moveToLine(frame, line);
  return OPEN_NEW;
}

// Returns 0 once the object is in the workspace and 1 when it was not saved. The order matters:
// check the syntax, wait for the prompt, compare with the workspace, save, fetch again for the new
// baseline, then send marks and execution properties.
int SaveDefinition(HWND editor) {
  EditorState* s = stateOf(editor);
  textwin::Mle* m = mleOf(s);
  if (!m) return 1;
  if (definition(s) && s->syntaxCheck) {
    std::string fault = definitionFault(m);
    if (!fault.empty()) {
      showFault(s, u"", fault);
      int a = MessageBoxW(
          editor, u"This definition has syntax errors.\n\nAre you sure you want to save the displayed definition?",
          u"KALO Object Editor", MB_YESNO | MB_ICONQUESTION);
      // Without a Yes nothing is sent, and the fault stays marked in the text.
      if (a != IDYES || !stateOf(editor)) return 1;
    }
  }
  if (!InterpreterReady()) {
    // A Save and Close already noted by onCommand is not replaced by a plain Save.
    if (!s->pendingSave) s->pendingSave = CMD_SAVE;
    status(editor, BEEP_ERROR, u"The interpreter is running: objects are saved at its next input prompt.");
    return 1;
  }
  s->pendingSave = 0;
  std::vector<std::u16string> lines = editorLines(m);
  bool empty = std::all_of(lines.begin(), lines.end(), [](const std::u16string& l) { return l.empty(); });
  // An empty variable may be saved, but a definition needs at least a header.
  if (definition(s) && empty) {
    status(editor, BEEP_WARNING, u"Definition is empty");
    return 1;
  }
  // Another hand may have changed the object since this editor fetched it.
  bool exists = false;
  std::optional<std::string> now = fetchObject(editor, editor, s->name, &exists);
  if (!now || !stateOf(editor)) return 1;
  // Three cases count as changed: the object appeared or vanished since the fetch, the two items
  // differ, or one of them is too short to hold a header and so cannot be compared.
  bool changed = exists != s->hasBaseline ||
                 (exists && (now->size() < sizeof(CdrHeader) || s->baseline.size() < sizeof(CdrHeader) ||
                             !CompareCdrs(now->data(), s->baseline.data())));
  if (changed) {
    std::u16string q = s->name +
                       u" was changed in the workspace after this editor opened it.\n\nDo you want to replace it with "
                       u"the displayed version?";
    if (MessageBoxW(editor, q.c_str(), u"KALO Object Editor", MB_YESNO | MB_ICONWARNING) != IDYES) {
      status(editor, BEEP_WARNING, u"Object not saved");
      return 1;
    }
    if (!stateOf(editor)) return 1;
  }
  // s->form carries what the text of a variable cannot show, so that the value can be rebuilt from
  // the lines.
  std::string request = BuildSaveRequest(s->nameClass, s->variableType, s->name, lines, &s->form);
  std::optional<std::string> answer = exchange(editor, editor, request);
  if (!answer || !stateOf(editor)) return 1;
  SaveOutcome o = ReadSaveAnswer(*answer, definition(s));
  if (o.rc != 0) {
    // For a refused definition the check runs on the present text, to find a line to mark.
    if (definition(s) && o.rc == -1) showFault(s, o.text, definitionFault(m));
    else status(editor, BEEP_WARNING, o.text);
    return 1;
  }
  status(editor, BEEP_NONE, o.text);
  m->store.ClearModified();
  m->TellModified();
  // Shown again because telling the frame of the cleared modified state blanks the status text.
  status(editor, BEEP_NONE, o.text);
  // An edited header can save the definition under another name. The editor then follows that
  // name: the title, the name property and the window list all change, and later saves and
  // requests use it.
  if (definition(s) && !o.savedName.empty() && o.savedName != s->name) {
    s->name = o.savedName;
    setTitle(s);
    RemoveFromWindowList(editor);
    AddToWindowList(editor, s->name);
  }
  // What is in the workspace now is what the next save compares with.
  std::optional<std::string> saved = fetchObject(editor, editor, s->name, &exists);
  // The baseline is what the workspace gives back, not what was sent. If this fetch fails the old
  // baseline remains, and the next save will ask whenever the workspace differs from it.
  if (saved && stateOf(editor)) {
    s->hasBaseline = exists;
    s->baseline = *saved;
    if (!definition(s)) s->form = ReadTextForm(*saved);
  }
  // The object is already saved, so the result is 0 even when the editor has been closed
  // meanwhile.
  if (!stateOf(editor)) return 0;
  showFixTime(s);
  if (definition(s) && m->markColumns) sendMarks(s, SEND_TRACES | SEND_STOPS);
  if (definition(s) && stateOf(editor)) sendExecutionProperties(s);
  if (stateOf(editor) && g_tools.afterSave) g_tools.afterSave();
  return 0;
}

// False means that the user chose to keep the changes. The question appears only if ask and
// closeOnExit are both set and the text is modified.
bool CloseEditor(HWND editor, bool ask) {
  EditorState* s = stateOf(editor);
  if (!s) return true;
  textwin::Mle* m = mleOf(s);
  if (ask && s->closeOnExit && m && m->store.Modified()) {
    if (MessageBoxW(editor, u"Do you want to discard your changes?", u"KALO Object Editor",
                    MB_YESNO | MB_ICONQUESTION) != IDYES)
      return false;
    if (!stateOf(editor)) return true;
  }
  // Comes before the retraction, which takes away the state this call reads.
  NotifyOpeningVariable(editor, "Close", nullptr);
  RetractVariable(s->var);
  return true;
}

// Refreshing closes the editor and opens the object anew, so the window returned is a different
// one and the old handle is dead. A null result means that nothing was closed or that the object
// could not be opened again.
HWND RefreshEditor(HWND editor) {
  EditorState* s = stateOf(editor);
  if (!s && uint32_t(GridOfEditor(editor))) return RefreshGridEditor(editor);
  if (!s) return HWND{};
  if (!InterpreterReady()) {
    status(editor, BEEP_ERROR, u"The interpreter is running: objects open at its next input prompt.");
    return HWND{};
  }
  textwin::Mle* m = mleOf(s);
  if (m && m->store.Modified() &&
      MessageBoxW(editor, u"Do you want to discard your changes?", u"KALO Object Editor", MB_YESNO | MB_ICONQUESTION) !=
          IDYES)
    return HWND{};
  s = stateOf(editor);
  if (!s) return HWND{};
  // Everything needed for the new editor is copied out of the state, because RetractVariable ends
  // the old one.
  std::u16string name = s->name;
  HWND sessionFrame = s->sessionFrame, opening = s->opening;
  bool autoOpened = s->autoOpened;
  RetractVariable(s->var);
  HWND out{};
  OpenObjectEditor(sessionFrame, sessionFrame, name.c_str(), int(name.size()), autoOpened, -1, opening, &out);
  if (uint32_t(out)) NotifyOpeningVariable(out, "Refresh", nullptr);
  return out;
}

// Does nothing for an editor without an opening variable. A null name stands for the editor's own
// object.
void NotifyOpeningVariable(HWND editor, const char* event, const WCHAR* name) {
  EditorState* s = stateOf(editor);
  if (!s || !uint32_t(s->opening)) return;
  std::u16string n = name ? std::u16string(name) : s->name;
  // When an event cannot be queued the variable is forgotten, so later events are dropped without
  // another try.
  if (!QueueChannelEvent(s->opening, NewEditorEventCdr(n, event))) s->opening = HWND{};
}

// Looks at the text editors in g_editors; unsaved changes in a grid or dialog editor do not show
// here.
bool AnyEditorModified() {
  for (HWND w : g_editors) {
    textwin::Mle* m = mleOf(stateOf(w));
    if (m && m->store.Modified()) return true;
  }
  return false;
}

void SetEditorToolHooks(EditorToolHooks hooks) { g_tools = std::move(hooks); }

void RefreshEditorMarks() {
  // Posted and not sent: the handler makes requests that let messages run, and an editor closing
  // then would change g_editors under this loop.
  for (HWND w : g_editors) PostMessageW(w, kMarksRefresh, 0, 0);
}

void SaveEditorsAtPrompt() {
  // Uses the same message as the marks, whose handler looks for a pending save first.
  for (HWND w : g_editors)
    if (EditorState* s = stateOf(w); s && s->pendingSave) PostMessageW(w, kMarksRefresh, 0, 0);
}

void SaveAllEditors() {
  // Goes over a copy, as a save can show questions and let editors close. Each window is therefore
  // tested again just before its turn, and a failed save does not stop the others.
  for (HWND w : EditorWindows())
    if (stateOf(w)) SaveDefinition(w);
}

}  // namespace proc120
