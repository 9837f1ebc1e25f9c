// The dialog editor's window: an editor frame whose shared variable "PROC120_EDIT" was offered
// beside the session variable, with the dialog editor control as its client (child 32776). The
// frame lives exactly as long as its variable: closing retracts the variable, and a retraction
// by the partner destroys the frame. The frame only routes the editing commands; the control
// owns the edited dialog, and a save always builds the template from it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include <kalo/dlged.h>
#include <kalo/dlgtpl.h>
#include <kalo/mle.h>
#include <kalo/shvarproc.h>
#include <kalo/winlayer.h>
#include <kalo/wl_commctrl.h>
#include <kalo/wl_resource.h>

#include "dlgedwin.h"
#include "edframe.h"
#include "editors.h"
#include "gridedit.h"
#include "sessdebug.h"

namespace proc120 {

namespace {

// The frame receives this with wp nonzero once the edited dialog has unsaved changes and zero when
// it has none. Save button, status text and the "Change" event all follow it.
constexpr UINT kModifiedChanged = 4335;
// One empty part, ended by the null pointer. The frame's window property holds this array's
// address, so it has to outlive every frame.
const WCHAR* const kStatusParts[2] = {u"", nullptr};

enum : UINT {
  kCmdAssist = 1200,
  kCmdDelete = 1560,
  kCmdCloseOnExit = 2210,
  kCmdClose = 2580,
  kCmdSave = 2710,
  kCmdSaveClose = 2730,
  kCmdStatus = 2900,
  kCmdToolBar = 2990,
  kCmdTopmost = 3020,
  kMsgToolBar = 4296,
  kMsgSetCloseOnExit = 4314,
  kMsgQueryCloseOnExit = 4315,
  kMsgAssist = 4357,
  kMsgSaveAtPrompt = WM_APP + 122,  // posted at the prompt: a save asked for while the interpreter ran
};

// The editing commands that belong to the dialog editor control.
bool isEditingCommand(UINT id) {
  static const UINT kSingles[] = {1250, 1260, 1280, 1290, 1520, 1680, 1700, 1770, 1790, 1910, 1930, 2050, 2100,
                                  2270, 2550, 2570, 2610, 2630, 2920, 2960, 2970, 3010, 3040, 3100, 3130};
  // Both ends of a range belong to it: 1080 is taken by the first, while 1090 is in no range and
  // no single, so it gives false.
  if ((id >= 1030 && id <= 1080) || (id >= 1150 && id <= 1190) || (id >= 2830 && id <= 2870)) return true;
  return std::find(std::begin(kSingles), std::end(kSingles), id) != std::end(kSingles);
}

// Menu 1004's items and the bitmaps they show.
const std::pair<UINT, int> kItemBitmaps[] = {{1030, 1004}, {1040, 1005}, {1050, 1006}, {1060, 1007},
                                             {1070, 1008}, {1080, 1009}, {1150, 1019}, {1160, 1020},
                                             {1180, 1021}, {1190, 1022}, {2850, 1058}, {2860, 1059}};

// State of one frame, entered in editors() at WM_CREATE and deleted at WM_DESTROY. Anything that
// pumps messages or talks to the interpreter can end it, so code looks it up again afterwards
// instead of keeping the pointer.
struct Editor {
  HWND frame{}, client{};
  HWND opening{};  // the command channel told of this editor's events
  std::u16string name;
  std::vector<uint8_t> opened;  // the template the control was made from
  HMENU menu{};
  // Stays 0 until CreateDialogEditor assigns one; WM_DESTROY lowers the editor count only for a
  // slot above 0.
  int slot = 0;
  UINT pendingSave = 0;  // Save or Save and Close asked for while the interpreter ran
  // While this is set, closeEditor asks before dropping unsaved changes; when it is off the frame
  // closes without a question.
  bool closeOnExit = true;
  // Set once OpenDialogEditor has a working control. A frame that fails before that must not
  // overwrite the saved placement or be taken off a window list it never joined.
  bool filled = false;
};

// The pictures SetMenuItemBitmap gave a menu's items: a menu shows its caller's bitmaps, so
// they live as long as the menu, and go with ReleaseMenuItemBitmaps when it is destroyed.
struct MenuPictures {
  std::vector<HBITMAP> bitmaps;
  MenuPictures() = default;
  // A copy would hold the same handles, and both destructors would delete them.
  MenuPictures(const MenuPictures&) = delete;
  MenuPictures& operator=(const MenuPictures&) = delete;
  ~MenuPictures() {
    for (HBITMAP b : bitmaps) DeleteObject(b);
  }
  // Lets go of one it holds (a picture replaced); false when it is not one of these.
  bool drop(HBITMAP b) {
    auto it = std::find(bitmaps.begin(), bitmaps.end(), b);
    if (it == bitmaps.end()) return false;
    DeleteObject(b);
    bitmaps.erase(it);
    return true;
  }
};
// Keyed by the menu's 32-bit handle; the first picture given to a menu creates its entry.
std::map<uint32_t, MenuPictures>& menuPictures() {
  static std::map<uint32_t, MenuPictures> all;
  return all;
}

EditorMap<Editor>& editors() {
  static EditorMap<Editor> all;
  return all;
}
int g_editorCount = 0;  // dialog editors open: their option slots follow it
void (*g_afterSave)() = nullptr;

// Null for a window that is not, or is no longer, a dialog editor frame; callers have to test for
// it.
Editor* editorOf(HWND frame) { return EditorOfFrame(editors(), frame); }

// The property stores the handle widened to a pointer, so the low 32 bits give it back. A missing
// property reads as null and becomes the zero handle.
HWND handleProp(HWND w, const char* name) { return HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(w, name)))); }

// For partner 1001 and slot 2 this gives "Processor 1001\Dialog Editor\Object 2".
std::string slotKey(int slot) {
  return "Processor " + std::to_string(SessionPartner()) + "\\Dialog Editor\\Object " + std::to_string(slot);
}

bool isModified(const Editor* e) { return e && uint32_t(e->client) && SendMessageW(e->client, EM_GETMODIFY, 0, 0); }

void enableSave(HWND frame, bool on) {
  HWND bar = GetDlgItem(frame, kToolbarId);
  if (uint32_t(bar)) SendMessageW(bar, TB_ENABLEBUTTON, kCmdSave, MAKELPARAM(on ? 1 : 0, 0));
}

// A channel that refuses an event is forgotten, so later events for this editor are dropped at the
// first test. Null is accepted because callers pass a fresh lookup that may find nothing.
void notify(Editor* e, const char* event) {
  if (!e || !uint32_t(e->opening)) return;
  if (!QueueChannelEvent(e->opening, NewEditorEventCdr(e->name, event))) e->opening = HWND{};
}

// A frame with a variable is not destroyed here, since the retraction takes it down; only a frame
// without one is destroyed directly.
void retract(HWND frame) {
  HWND var = handleProp(frame, kPropSvObject);
  if (uint32_t(var)) RetractVariable(var);
  else DestroyWindow(frame);
}

// Closing: the variable goes, and with it the frame. Unsaved changes are asked about first.
void closeEditor(HWND frame) {
  Editor* e = editorOf(frame);
  if (e && e->closeOnExit && isModified(e) &&
      MessageBoxW(frame, u"Do you want to discard your changes?", u"KALO Object Editor", MB_YESNO | MB_ICONQUESTION) !=
          IDYES)
    return;
  // The message box pumps messages, so the editor may have gone while the question was up: it is
  // looked up again. The event must precede the retraction, which ends the Editor holding the name
  // and channel.
  if ((e = editorOf(frame)) != nullptr) notify(e, "Close");
  retract(frame);
}

// Reads the check marks from the frame's menu, so it must run before WM_DESTROY detaches that
// menu.
void saveOptions(HWND frame, const Editor& e) {
  std::string sub = slotKey(e.slot);
  const char* s = sub.c_str();
  SaveEditorWord(s, "Always on top", (DWORD(GetWindowLongW(frame, GWL_EXSTYLE)) & WS_EX_TOPMOST) != 0);
  SaveEditorWord(s, "Status Area", MenuCommandChecked(frame, kCmdStatus));
  SaveEditorWord(s, "Tool Bar", MenuCommandChecked(frame, kCmdToolBar));
  SaveFrameRect(frame, s);
}

void restorePlacement(HWND frame, int slot) { RestoreFrameRect(frame, slotKey(slot).c_str(), {200, 150}, {720, 520}); }

LRESULT command(HWND frame, UINT id) {
  Editor* e = editorOf(frame);
  switch (id) {
    case kCmdSave:
    case kCmdSaveClose:
      // What the status line promises: the save is made at the next prompt (Save and Close, if
      // asked for either way, wins).
      if (e && !InterpreterReady() && e->pendingSave != kCmdSaveClose) e->pendingSave = id;
      if (id == kCmdSave) {
        // The save waits for the interpreter's answer, during which the frame can go, so the event
        // uses a new lookup and not e.
        if (SaveDialogTemplate(frame) == 0) notify(editorOf(frame), "Save");
        return 0;
      }
      // A failed save keeps the window and its changes.
      if (SaveDialogTemplate(frame) == 0) {
        // Queued before retracting, because the Editor is deleted with the frame.
        notify(editorOf(frame), "Save and Close");
        retract(frame);
      }
      return 0;
    case kCmdClose: closeEditor(frame); return 0;
    // Sends the opposite of the present flag; the message handler changes the flag, checks the
    // menu and stores the option.
    case kCmdCloseOnExit: SendMessageW(frame, kMsgSetCloseOnExit, e && !e->closeOnExit, 0); return 0;
    case kCmdStatus:
      // The mark is flipped first, so the next line reads the new state and passes that on.
      CheckMenuCommand(frame, kCmdStatus, !MenuCommandChecked(frame, kCmdStatus));
      SendMessageW(frame, 4298, MenuCommandChecked(frame, kCmdStatus), 0);
      if (e && uint32_t(e->client)) SendMessageW(e->client, WM_COMMAND, id, 0);
      return 0;
    // Only the wanted state is sent; the mark itself changes when the frame handles kMsgToolBar.
    case kCmdToolBar: SendMessageW(frame, kMsgToolBar, !MenuCommandChecked(frame, kCmdToolBar), 0); return 0;
    case 1540:
    case 1550:
    case 1600:
      if (e && uint32_t(e->client))
        SendMessageW(e->client, id == 1540 ? WM_COPY : id == 1550 ? WM_CUT : WM_PASTE, 0, 0);
      return 0;
    default: break;
  }
  // Further ids the control handles besides the editing commands. Without a control they fall
  // through to the frame's default handling.
  if (e && uint32_t(e->client) &&
      (isEditingCommand(id) || (id >= 15010 && id <= 15100) || id == 1020 || id == 1340 || id == 1690 || id == 1780 ||
       id == 2540 || id == 2840))
    return SendMessageW(e->client, WM_COMMAND, id, 0);
  return FrameDefProc(frame, WM_COMMAND, id, 0);
}

void setTitle(HWND frame, const std::u16string& name) {
  std::string head = "KALO " + std::to_string(SessionPartner()) + " - Dialog Editor - ";
  SetWindowTextW(frame, (std::u16string(head.begin(), head.end()) + name).c_str());
}

// A zero source window means screen coordinates, and the count of 2 converts both corners of the
// rectangle.
RECT rectIn(HWND parent, HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  MapWindowPoints(HWND{}, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace

std::vector<HWND> DialogEditors() { return EditorFrames(editors()); }

// The saves are posted, not made here. When the message arrives, the frame tests the pending save
// and the interpreter again, as either may have changed by then.
void SaveDialogEditorsAtPrompt() {
  for (HWND w : DialogEditors())
    if (Editor* e = editorOf(w); e && e->pendingSave) PostMessageW(w, kMsgSaveAtPrompt, 0, 0);
}

HWND FindDialogEditor(std::u16string_view name) { return EditorNamed(editors(), name); }

std::u16string DialogEditorName(HWND editor) {
  Editor* e = editorOf(editor);
  return e ? e->name : std::u16string();
}

// Holds one function, called after each successful save; a later call replaces it and null turns
// it off.
void SetDialogEditorAfterSave(void (*refresh)()) { g_afterSave = refresh; }

// Returns 0 when the picture is set, and 1 when the menu, the item or the bitmap does not exist or
// the menu refuses it.
int SetMenuItemBitmap(HMENU menu, UINT item, int bitmapId) {
  if (!uint32_t(menu) || GetMenuState(menu, item, MF_BYCOMMAND) == UINT(-1)) return 1;
  HBITMAP b = LoadBitmapW(ResourceDllInstance, MAKEINTRESOURCEW(bitmapId));
  if (!uint32_t(b)) return 1;
  // The present picture is read before it is replaced, since afterwards the menu no longer knows
  // it.
  MENUITEMINFOW was{};
  was.cbSize = sizeof was;
  was.fMask = MIIM_BITMAP;
  GetMenuItemInfoW(menu, item, FALSE, &was);
  MENUITEMINFOW mi{};
  mi.cbSize = sizeof mi;
  mi.fMask = MIIM_BITMAP;
  mi.hbmpItem = reinterpret_cast<void*>(uintptr_t(uint32_t(b)));
  if (!SetMenuItemInfoW(menu, item, FALSE, &mi)) {
    // The menu did not take the bitmap and nothing else holds it yet, so it is freed here.
    DeleteObject(b);
    return 1;
  }
  MenuPictures& kept = menuPictures()[uint32_t(menu)];
  kept.bitmaps.push_back(b);
  // The old picture is freed only now that the menu shows the new one. One that this function did
  // not load is not in the list and is left alone.
  kept.drop(HBITMAP(uint32_t(reinterpret_cast<uintptr_t>(was.hbmpItem))));
  return 0;
}

void ReleaseMenuItemBitmaps(HMENU menu) { menuPictures().erase(uint32_t(menu)); }

std::span<const std::pair<UINT, int>> DialogEditorItemBitmaps() { return kItemBitmaps; }

// The frame must already have its Editor from WM_CREATE, and the template must carry its own
// length in its first two bytes, low byte first: 0x2C 0x01 means 300 bytes are copied. Returns 0
// or 1; on failure the frame is left for the caller to remove.
int CreateDialogEditor(HWND editor, const uint8_t* tmpl) {
  Editor* e = editorOf(editor);
  if (!e || !tmpl) return 1;
  RegisterDialogEditor();
  // Taken before any option is read, because the option key contains the slot. The first editor
  // gets 1.
  e->slot = ++g_editorCount;
  SetPropA(editor, kPropWindowType, reinterpret_cast<HANDLE>(intptr_t(WT_DIALOG_EDITOR)));
  SetPropA(editor, kPropNameClass, reinterpret_cast<HANDLE>(intptr_t(2)));
  SetPropA(editor, kPropHelpLibrary, const_cast<char*>("proc120dlg.chm"));
  SetPropA(editor, "KALO Property - Help Context", reinterpret_cast<HANDLE>(intptr_t(400)));
  SetPropA(editor, "KALO Property - Status Parts", const_cast<WCHAR**>(kStatusParts));
  std::string sub = slotKey(e->slot);
  const char* s = sub.c_str();
  if (ReadEditorWord(s, "Always on top", 0))
    SetWindowPos(editor, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  e->menu = LoadMenuW(ResourceDllInstance, MAKEINTRESOURCEW(1004));
  if (uint32_t(e->menu)) {
    SetMenu(editor, e->menu);
    for (auto [item, bitmap] : kItemBitmaps) SetMenuItemBitmap(e->menu, item, bitmap);
  }
  bool status = ReadEditorWord(s, "Status Area", 1) != 0;
  SendMessageW(editor, 4298, status, 0);
  CheckMenuCommand(editor, kCmdStatus, status);
  uint32_t bar = ReadEditorWord(s, "Tool Bar", 1);
  SendMessageW(editor, kMsgToolBar, bar, 0);
  enableSave(editor, false);
  e->closeOnExit = ReadEditorWord(nullptr, "Object Close", 1) != 0;
  CheckMenuCommand(editor, kCmdCloseOnExit, e->closeOnExit);
  // The control keeps its own copy; the frame keeps the one it was made from until it goes.
  e->opened.assign(tmpl, tmpl + (tmpl[0] | (tmpl[1] << 8)));
  // The control receives the address of this array as its creation parameter. The array is gone
  // after this function, while the template it points to stays in the Editor.
  const void* words[1] = {e->opened.data()};
  RECT r{};
  GetClientRect(editor, &r);
  e->client = CreateWindowExW(0, u"KALO Dialog Editor Class", u"", WS_CHILD | WS_VISIBLE, 0, 0, r.right, r.bottom,
                              editor, kClientId, HINSTANCE{}, words);
  if (!uint32_t(e->client)) return 1;
  textwin::Mle* log = uint32_t(Session) ? textwin::MleOf(GetDlgItem(Session, kClientId)) : nullptr;
  if (SettingsBlock && SettingsBlock->InheritColor && log) {
    // The high byte keeps the value from being zero: black is stored as 0xFF000000, where a plain
    // 0 would look like a missing property.
    uintptr_t back = 0xFF000000u | (log->colors[0].color & 0xFFFFFF);
    SetPropW(e->client, u"KALO Property - Back Color", reinterpret_cast<HANDLE>(back));
  }
  return 0;
}

LRESULT DialogEditorFrameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // The handling shared by editor frames comes first; a message it takes never reaches the switch.
  if (LRESULT shared = 0; EditorFrameShared(w, m, wp, lp, &shared)) return shared;
  switch (m) {
    // Until this entry exists editorOf gives null, so the handlers must cope with messages that
    // come earlier.
    case WM_CREATE: editors()[uint32_t(w)] = NewEditorFor<Editor>(w, lp); return 0;
    case kModifiedChanged:
      enableSave(w, wp != 0);
      ShowStatusText(w, 0, -1, wp ? u"Definition changed" : u"");
      if (wp) notify(editorOf(w), "Change");
      return 0;
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<NMTTDISPINFOW*>(lp);
      if (n && n->hdr.code == TTN_GETDISPINFOW && n->hdr.idFrom == kCmdDelete) {
        n->lpszText = const_cast<WCHAR*>(u"Delete");
        return 0;
      }
      break;
    }
    case WM_COMMAND:
      // A menu choice has 0 here and an accelerator 1; higher values are control notifications and
      // go to the default handling.
      if (HIWORD(wp) > 1) break;
      return command(w, LOWORD(wp));
    case WM_INITMENU: {
      Editor* e = editorOf(w);
      CheckMenuCommand(w, kCmdCloseOnExit, e && e->closeOnExit);
      // Refreshed as the menu opens, from the window's actual style, so the mark is right however
      // the style was changed.
      CheckMenuCommand(w, kCmdTopmost, (DWORD(GetWindowLongW(w, GWL_EXSTYLE)) & WS_EX_TOPMOST) != 0);
      if (e && uint32_t(e->client)) SendMessageW(e->client, m, wp, lp);
      break;
    }
    // Only the mark is set here; the message then goes on to FrameDefProc, unlike those that
    // return.
    case kMsgToolBar: CheckMenuCommand(w, kCmdToolBar, wp != 0); break;
    case kMsgSetCloseOnExit:
      if (Editor* e = editorOf(w)) {
        e->closeOnExit = wp != 0;
        CheckMenuCommand(w, kCmdCloseOnExit, e->closeOnExit);
        // Stored without a slot key, so the one setting serves editors opened later, whatever
        // their slot.
        SaveEditorWord(nullptr, "Object Close", e->closeOnExit);
      }
      return 0;
    case kMsgQueryCloseOnExit: {
      Editor* e = editorOf(w);
      return e && e->closeOnExit;
    }
    case kMsgAssist: CheckMenuCommand(w, kCmdAssist, wp != 0); break;
    case kMsgSaveAtPrompt:
      if (Editor* e = editorOf(w); e && e->pendingSave && InterpreterReady()) {
        UINT id = e->pendingSave;
        // Cleared before the command runs, so that a save which again finds the interpreter busy
        // can record itself anew. If the interpreter is already busy on arrival, the request stays
        // for the next prompt.
        e->pendingSave = 0;
        return command(w, id);
      }
      return 0;
    // Returns without the default handling, so the frame stays when the user keeps the changes and
    // otherwise goes through its variable.
    case WM_CLOSE: closeEditor(w); return 0;
    case WM_DESTROY: {
      // The order matters: options are read while menu and window are whole, the map entry goes
      // before the Editor is deleted so that no lookup finds a dead pointer, and the menu is
      // destroyed before the pictures it shows.
      Editor* e = editorOf(w);
      if (e) {
        if (e->filled) {
          saveOptions(w, *e);
          RemoveFromWindowList(w);
        }
        if (e->slot > 0) --g_editorCount;
        editors().erase(uint32_t(w));
        if (uint32_t(e->menu)) {
          SetMenu(w, HMENU{});
          DestroyMenu(e->menu);
          ReleaseMenuItemBitmaps(e->menu);
        }
        delete e;
      }
      break;
    }
    default: break;
  }
  return FrameDefProc(w, m, wp, lp);
}

// Returns 0 only when the interpreter has accepted the object. In all other cases the modified
// flag is left alone, so the changes still count as unsaved.
int SaveDialogTemplate(HWND editor) {
  Editor* e = editorOf(editor);
  DlgEditRecord* r = e && uint32_t(e->client) ? GetDlgEditRecord(e->client) : nullptr;
  if (!r || !uint32_t(r->dialog)) return 1;
  if (!InterpreterReady()) {
    ShowStatusText(editor, BEEP_ERROR, -1, u"The interpreter is running: objects are saved at its next input prompt.");
    return 1;
  }
  // Built in two passes: the first, without a buffer, yields the size in n, and the second fills a
  // buffer of that size. A size of zero counts as an invalid template.
  uint32_t n = 0;
  BuildDlgTemplate(r->dialog, nullptr, &n);
  std::vector<uint8_t> tmpl(n);
  if (!n || BuildDlgTemplate(r->dialog, tmpl.data(), &n) != 0) {
    ShowStatusText(editor, BEEP_WARNING, -1, u"Defn Error - Invalid template");
    return 1;
  }
  // Copied, because the Editor may be deleted while the exchange waits.
  std::u16string name = e->name;
  FrameLink link(editor, editor);
  std::optional<std::string> answer = RequestExchange(link, BuildDialogSaveRequest(name, tmpl.data(), n), false);
  // These tests must come before e is used again: closing the frame during the exchange deletes
  // what it points to.
  if (!answer || !IsWindow(editor) || !editorOf(editor)) return 1;
  bool ok = false;
  std::u16string text = SaveAnswerText(*answer, &ok);
  ShowStatusText(editor, ok ? BEEP_NONE : BEEP_WARNING, -1, text);
  if (!ok) return 1;
  SendMessageW(e->client, EM_SETMODIFY, 0, 0);
  // Clearing the flag can bring kModifiedChanged with zero, which blanks the status line, so the
  // answer's text is shown again.
  ShowStatusText(editor, BEEP_NONE, -1, text);
  if (g_afterSave) g_afterSave();
  return 0;
}

// Returns 0 for a new editor, 1 when one of that name was already open and is brought up, -1 for
// an empty name or a bad template, -2 without a session variable, or the fetch's own nonzero code.
// The out handle is set only for 0 and 1.
int OpenDialogEditor(HWND status, HWND sessionFrame, std::u16string_view nameIn, HWND openingVar, HWND* out) {
  if (out) *out = HWND{};
  std::u16string name(nameIn);
  if (name.empty()) return -1;
  HWND sessionVar = uint32_t(sessionFrame) ? handleProp(sessionFrame, kPropSvObject) : HWND{};
  if (!uint32_t(sessionVar)) {
    ShowStatusText(status, BEEP_ERROR, -1, kStillWaiting);
    return -2;
  }
  if (HWND open = FindDialogEditor(name); uint32_t(open)) {
    ShowWindow(open, SW_SHOW);
    SetActiveWindow(open);
    AddRecentObject(name);
    if (out) *out = open;
    return 1;
  }
  FrameData data{};
  data.proc = DialogEditorFrameProc;
  // Passes the address of a local string, which WM_CREATE hands to NewEditorFor; it must stay
  // alive while the frame is being created.
  data.clientParam = LPARAM(&name);
  EditorFetch fetched;
  auto isEditor = [](HWND f) { return editorOf(f) != nullptr; };
  if (int rc = FetchForNewEditor(status, sessionVar, data, name, isEditor, true, &fetched); rc != 0) return rc;
  HWND frame = fetched.frame;
  const Answer& a = fetched.answer;
  std::vector<uint8_t> tmpl;
  // Class 3 starts from the default template. Any other answer must hold a template value, or tmpl
  // stays empty and the opening fails below.
  if (a.cls == 3) {
    tmpl = DefaultDialogTemplate();
  } else if (IsDialogTemplateValue(a.result)) {
    const auto* bytes = static_cast<const uint8_t*>(CdrDataC(a.result));
    tmpl.assign(bytes, bytes + a.result->count);
  }
  if (tmpl.empty() || CreateDialogEditor(frame, tmpl.data()) != 0)
    return fetched.fail(-1, u"Defn Error - Invalid template", BEEP_WARNING);
  Editor* e = editorOf(frame);
  // From here on, destroying the frame saves its options and takes it off the window list.
  e->filled = true;
  e->opening = openingVar;
  setTitle(frame, name);
  restorePlacement(frame, e->slot);
  ShowWindow(frame, SW_SHOWNORMAL);
  SetForegroundWindow(frame);
  // The edited dialog floats over the screen where it opens, in front of its editor.
  if (DlgEditRecord* r = GetDlgEditRecord(e->client); r && uint32_t(r->selection))
    SetWindowPos(r->selection, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  AddToWindowList(frame, name);
  AddRecentObject(name);
  if (out) *out = frame;
  if (uint32_t(e->opening)) notify(e, "Open");
  return 0;
}

std::string DescribeDialogEditor(HWND editor) {
  Editor* e = editorOf(editor);
  DlgEditRecord* r = e && uint32_t(e->client) ? GetDlgEditRecord(e->client) : nullptr;
  if (!r) return {};
  WCHAR title[256] = {};
  GetWindowTextW(editor, title, 255);
  std::string t;
  for (const WCHAR* c = title; *c; ++c) t += *c < 0x80 ? char(*c) : '?';
  RECT frame{};
  GetWindowRect(editor, &frame);
  // Gives a window's client origin relative to the frame's corner, so the text does not depend on
  // where the frame stands: an origin at 210,190 with the frame at 200,150 gives "10 40".
  auto origin = [&](HWND w) {
    POINT p{0, 0};
    ClientToScreen(w, &p);
    return std::to_string(p.x - frame.left) + " " + std::to_string(p.y - frame.top);
  };
  std::string out = "== " + t + "\n" + (isModified(e) ? "modified\n" : "unmodified\n");
  RECT dc{};
  GetClientRect(r->dialog, &dc);
  out += "palette " + origin(r->palette) + "\ndialog " + origin(r->dialog) + " " + std::to_string(dc.right) + " " +
         std::to_string(dc.bottom) + "\n";
  for (HWND c = GetWindow(r->dialog, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) {
    RECT q = rectIn(r->dialog, c);
    char line[96];
    snprintf(line, sizeof line, "control %d %d %ld %ld %ld %ld\n", GetDlgCtrlID(c), GetControlKind(c), long(q.left),
             long(q.top), long(q.right), long(q.bottom));
    out += line;
  }
  out += "selected";
  for (int i = 0; i < r->selCount; ++i) out += " " + std::to_string(GetDlgCtrlID(r->sel[i]));
  std::u16string shown = StatusPartText(editor, -1);
  out += "\n-- ";
  // Characters outside ASCII become question marks, as in the title, so the description stays
  // plain one-byte text.
  for (char16_t c : shown) out += c < 0x80 ? char(c) : '?';
  out += "\n";
  return out;
}

}  // namespace proc120
