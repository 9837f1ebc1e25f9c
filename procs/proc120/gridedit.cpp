// The grid editor's window: an editor frame whose shared variable "PROC120_EDIT" was offered
// beside the session variable, with the grid as its client (child 32776). The frame lives
// exactly as long as its variable: closing retracts the variable, and a retraction by the
// partner destroys the frame. At most one request waits per frame (its waiting flag).
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>

#include <kalo/fontdlg.h>
#include <kalo/mle.h>
#include <kalo/winlayer.h>
#include <kalo/shvarproc.h>
#include <kalo/wl_commctrl.h>
#include <kalo/wl_resource.h>

#include "edframe.h"
#include "gridedit.h"
#include "sessdebug.h"

namespace proc120 {

namespace {

using kalo::grid::GridModel;

// Section under which this editor reads and saves its options, colours and fonts. What belongs to
// one editor goes into a sub-key from slotKey.
constexpr char kSection[] = "Session Manager";
constexpr DWORD kGridStyle = 0x503007BF;  // child, visible, both scroll bars, the grid's 0x7BF
// Labels and values alternate, and the null entry ends the list. showFocusCell overwrites part 3,
// the "[0;0]" after "Cell:", so inserting a part before it means changing that index too.
const WCHAR* const kStatusParts[5] = {u"APL:", u"Off", u"Cell:", u"[0;0]", nullptr};

enum : int {
  kCmdAplInput = 1130,
  kCmdAssist = 1200,
  kCmdClose = 2580,
  kCmdSave = 2710,
  kCmdSaveClose = 2730,
  kCmdStatus = 2900,
  kCmdToolBar = 2990,
  kCmdCloseOnExit = 2210,
  kCmdHeadings = 2700,
  kCmdTypeChange = 3090,
  kCmdChangeToNumber = 3100,
  kCmdWrapColumns = 3110,
  kCmdToNumber = 3120,
  kCmdToText = 3130,
  kCmdDelete = 3210,
  kCmdInsert = 3220,
  kCmdFitFrame = 3160,
  kCmdFind = 1730,
  kCmdColours = 1270,
  kCmdDefaultFont = 1470,
  kCmdFont = 1760,
  kCmdKeyboard = 1990,
  kCmdPrint = 2480,
  kCmdPageSetup = 2500,
  kCmdRefresh = 2640,
  kCmdHelpTopics = 1810,
  kCmdHelpEditing = 1840,
  kCmdHelpKeys = 1890,
};
constexpr UINT kRecentObjects = 100;  // the Recent Objects item; its entries follow it
constexpr char kHelpFile[] = "proc120grd.chm";
constexpr int kHelpContext = 300, kMenuHelpTable = 1002;
constexpr UINT kHelpTopic = 0x000F, kHelpContents = 0x0001;

// The find dialog's settings as the slot's options keep them: boxes 112, 16, 15, 19, the last
// action (104-108), then the search and replacement texts.
struct FindData {
  // This struct is stored as raw bytes: 16 + 4 + 512 + 512 = 1044. CreateGridEditor takes a stored
  // copy back only when its length is exactly this, so a change of layout makes older entries be
  // ignored, or misread if the size stays equal.
  uint32_t boxes[4] = {0, 0, 0, 0};
  uint32_t last = 0;
  char16_t what[256] = {}, with[256] = {};
};

// One editor's state, made in WM_CREATE and deleted in WM_DESTROY of its frame. Code that lets
// messages run, such as a message box or an exchange with the partner, must look the editor up
// again or copy what it needs first.
struct Editor {
  HWND frame{}, grid{};
  HWND status{}, sessionFrame{}, opening{};  // where it was opened from, for a refresh
  int32_t useDefaultFont = 0;
  GridFindData find{};  // the grid's find dialog keeps it up to date
  std::u16string name;
  FrameData data{};
  HMENU menu{};
  HFONT font{};  // the font the editor made for the grid, or null
  // Zero until CreateGridEditor has counted this editor. WM_DESTROY lowers the count only for a
  // slot above zero, so a frame that failed before that point does not disturb it.
  int slot = 0;
  // While this is set, closeEditor asks before it drops changes; while it is clear, they are
  // dropped without a question.
  bool closeOnExit = true;
  // Set once the grid holds its value. Until then the frame's destruction saves no options and
  // does not touch the window list, so a failed opening leaves the slot's settings as they were.
  bool filled = false;
};

// Keyed by the frame handle as 32 bits. The map holds plain pointers and does not free them:
// WM_DESTROY erases the entry and then deletes the editor.
EditorMap<Editor>& editors() {
  static EditorMap<Editor> all;
  return all;
}
int g_editorCount = 0;  // grid editors open: their option slots follow it

Editor* editorOf(HWND frame) { return EditorOfFrame(editors(), frame); }

// With partner 1001 and slot 2 this gives "Processor 1001\Grid Editor\Object 2", so settings are
// kept apart by partner and by slot.
std::string slotKey(int slot) {
  return "Processor " + std::to_string(SessionPartner()) + "\\Grid Editor\\Object " + std::to_string(slot);
}

// The process-wide switches, read once.
struct Switches {
  bool read = false;
  uint32_t typeChange = 0, changeToNumber = 1, wrapColumns = 1;
};
// Returns a reference to the one static copy. toggleSwitch writes through it, so a change made in
// one editor is what each other editor's next query sees.
Switches& switches() {
  static Switches s;
  if (!s.read) {
    s.read = true;
    s.typeChange = ReadEditorWord(nullptr, "Type Change", 0);
    s.changeToNumber = ReadEditorWord(nullptr, "Change to Number", 1);
    s.wrapColumns = ReadEditorWord(nullptr, "Wrap Columns", 1);
  }
  return s;
}

// Does nothing when the frame has no grid yet or the grid reports no focus cell; a nonzero answer
// from GetFocusCell means failure. Row 3, column 7 shows as "[3;7]". The text is plain ASCII, so
// widening it char by char is enough.
void showFocusCell(HWND frame) {
  int32_t r = 0, c = 0;
  HWND g = GridOfEditor(frame);
  if (!uint32_t(g) || GetFocusCell(g, &r, &c)) return;
  std::string t = "[" + std::to_string(r) + ";" + std::to_string(c) + "]";
  ShowStatusText(frame, 0, 3, std::u16string(t.begin(), t.end()));
}

// A frame without an editor or a grid model counts as unmodified, so callers need no check of
// their own before asking the user.
bool isModified(HWND frame) {
  GridModel* m = GridModelOf(GridOfEditor(frame));
  return m && m->modified;
}

// The number in the title is the partner of the session's shared variable, and 0 when there is no
// session window or it carries no variable.
void setTitle(HWND frame, const std::u16string& name) {
  int32_t partner = 0;
  if (uint32_t(Session)) {
    HWND var = HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(Session, kPropSvObject))));
    if (uint32_t(var)) partner = QueryPartner(var);
  }
  std::string head = "KALO " + std::to_string(partner) + " - Object Editor - ";
  SetWindowTextW(frame, (std::u16string(head.begin(), head.end()) + name).c_str());
}

void tellOpening(Editor& e, const char* event);
void fontDialog(Editor& e);
void colourDialog(Editor& e);
void showHelp(HWND frame, uintptr_t context);
void showSaveState(HWND frame, bool modified);
void saveFont(const Editor& e, const char* sub);
void chooseFont(Editor& e, const char* sub);

// Closing: the variable goes, and with it the frame. Unsaved changes are asked about first.
void closeEditor(HWND frame) {
  Editor* e = editorOf(frame);
  if (e && e->closeOnExit && isModified(frame) &&
      MessageBoxW(frame, u"Do you want to discard your changes?", u"KALO Object Editor", MB_YESNO | MB_ICONQUESTION) !=
          IDYES)
    return;
  // The message box runs its own message loop, during which the frame may have been destroyed, so
  // the editor is looked up again instead of using the earlier pointer. The opener is told before
  // the retraction, because that ends the editor.
  if ((e = editorOf(frame)) != nullptr) tellOpening(*e, "Close");
  HWND var = HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(frame, kPropSvObject))));
  if (uint32_t(var)) RetractVariable(var);
  else DestroyWindow(frame);
}

// Carries one switch to all its places: the static copy, this frame's menu check, the stored
// option and, when there is one, the shared settings block. The word is taken by reference so that
// the static copy itself changes.
void toggleSwitch(HWND frame, UINT setter, UINT item, uint32_t& word, const char* option, bool on) {
  word = on;
  CheckMenuCommand(frame, item, on);
  SaveEditorWord(nullptr, option, word);
  if (SettingsBlock) {
    if (setter == GE_SETTYPECHANGE) SettingsBlock->TypeChange = word;
    else if (setter == GE_SETCHANGETONUMBER) SettingsBlock->ChangeToNumber = word;
    else SettingsBlock->WrapColumns = word;
  }
  // Wrapped columns print packed, as many to a page as fit.
  if (setter == GE_SETWRAPCOLUMNS && uint32_t(GridOfEditor(frame)))
    SendMessageW(GridOfEditor(frame), GM_SETPRINTPACKING, word, 0);
}

// Answers the grid through the notification's result field, not through the return value, which is
// 0 in each case.
LRESULT notifyFromGrid(HWND frame, GridNotify* n) {
  switch (n->code) {
    case GN_FOCUSMOVED:
      showFocusCell(frame);
      ShowStatusText(frame, 0, -1, isModified(frame) ? u"Definition changed" : u"");
      return 0;
    case GN_NUMBERCHANGE:
      // With the Type Change switch off the result is 1 at once and nobody is asked. With it on,
      // the result is 1 only if the user answers Yes.
      n->result =
          !switches().typeChange ||
          MessageBoxW(frame,
                      u"This operation will change one or more cells from numeric to character.  Do you want to "
                      u"continue?",
                      u"KALO Object Editor", MB_YESNO | MB_ICONQUESTION) == IDYES;
      return 0;
    case GN_TEXTTONUMBER: n->result = int32_t(switches().changeToNumber); return 0;
    default: return 0;
  }
}

// Opens a name from this editor: in whatever editor its value needs when the object editor is
// there, else in a grid editor.
HWND openName(HWND status, HWND sessionFrame, const std::u16string& name, HWND opening = HWND{}) {
  HWND out{};
  GridEditorLinks& l = GridEditorServices();
  if (l.open) l.open(status, sessionFrame, name, opening, &out);
  else OpenGridEditor(status, sessionFrame, name, &out, opening, false);
  return out;
}

LRESULT command(HWND frame, UINT id) {
  HWND g = GridOfEditor(frame);
  switch (id) {
    case kCmdSave:
      if (SaveGridVariable(frame) == 0) {
        ShowStatusText(frame, 0, -1, u"Object saved");
        if (Editor* e = editorOf(frame)) tellOpening(*e, "Save");
      }
      return 0;
    case kCmdSaveClose:
      // A failed save leaves the editor open with its changes. After a good one the grid is no
      // longer marked modified, so the variable is retracted without asking.
      if (SaveGridVariable(frame) == 0) {
        if (Editor* e = editorOf(frame)) tellOpening(*e, "Save and Close");
        HWND var = HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(frame, kPropSvObject))));
        if (uint32_t(var)) RetractVariable(var);
      }
      return 0;
    case kCmdClose: closeEditor(frame); return 0;
    case kCmdToNumber:
    case kCmdToText: {
      int32_t rc[2] = {0, 0};
      if (!uint32_t(g) || GetFocusCell(g, &rc[0], &rc[1])) return 0;
      // The grid gets a pointer to the row and column on this stack frame. That holds because
      // SendMessageW returns only when the message has been handled; a posted message would find
      // the array gone.
      SendMessageW(g, GM_CONVERTCELL, id == kCmdToNumber ? 1 : 5, LPARAM(rc));
      return 0;
    }
    case kCmdDelete:
      RunModalDialog(ResourceDllInstance, MAKEINTRESOURCEW(1012), frame, GridDeleteDlgProc, LPARAM(uint32_t(frame)), 1);
      return 0;
    case kCmdInsert:
      RunModalDialog(ResourceDllInstance, MAKEINTRESOURCEW(1025), frame, GridInsertDlgProc, LPARAM(uint32_t(frame)), 1);
      return 0;
    // The three switches go through the frame's own messages, so a menu choice and a message from
    // elsewhere both end in toggleSwitch.
    case kCmdTypeChange: SendMessageW(frame, GE_SETTYPECHANGE, !switches().typeChange, 0); return 0;
    case kCmdChangeToNumber: SendMessageW(frame, GE_SETCHANGETONUMBER, !switches().changeToNumber, 0); return 0;
    case kCmdWrapColumns: SendMessageW(frame, GE_SETWRAPCOLUMNS, !switches().wrapColumns, 0); return 0;
    // These toggles take the menu check as the current state and send its opposite. The check must
    // therefore follow each change, and saveOptions relies on it as well.
    case kCmdAplInput: SendMessageW(frame, 4303, !MenuCommandChecked(frame, kCmdAplInput), 0); return 0;
    case kCmdStatus: SendMessageW(frame, 4298, !MenuCommandChecked(frame, kCmdStatus), 0); return 0;
    case kCmdToolBar: SendMessageW(frame, 4296, !MenuCommandChecked(frame, kCmdToolBar), 0); return 0;
    case kCmdAssist: SendMessageW(frame, 4357, !MenuCommandChecked(frame, kCmdAssist), 0); return 0;
    case kCmdHeadings: SendMessageW(frame, 4300, !MenuCommandChecked(frame, kCmdHeadings), 0); return 0;
    case kCmdCloseOnExit: {
      Editor* e = editorOf(frame);
      if (e) e->closeOnExit = !e->closeOnExit;
      CheckMenuCommand(frame, kCmdCloseOnExit, e && e->closeOnExit);
      if (e && SettingsBlock) SettingsBlock->ObjectClose = e->closeOnExit;
      if (e) SaveEditorWord(nullptr, "Object Close", e->closeOnExit);
      return 0;
    }
    case kCmdFind:
      // The grid's own dialog, with the focus in its search field: the user types next.
      if (HWND dlg = HWND(uint32_t(SendMessageW(g, WM_COMMAND, kCmdFind, 0))); uint32_t(dlg))
        SetFocus(GetDlgItem(dlg, 11));
      return 0;
    case kCmdFitFrame:
      if (uint32_t(g)) SendMessageW(g, GM_SIZEFRAME, 0, 0);
      return 0;
    case kCmdRefresh: RefreshGridEditor(frame); return 0;
    case kCmdFont:
      if (Editor* e = editorOf(frame); e && uint32_t(g)) fontDialog(*e);
      return 0;
    case kCmdDefaultFont: DefFontDlg(); return 0;
    case kCmdColours:
      if (Editor* e = editorOf(frame); e && uint32_t(g)) colourDialog(*e);
      return 0;
    case kCmdKeyboard: OpenKeyboardProperties(frame); return 0;
    case kCmdPrint:
    case kCmdPageSetup:
      // Printing and page setup share one call and one settings object, so what is chosen in one
      // grid editor also holds for the next.
      if (uint32_t(g)) textwin::Print(g, &GridPrintSettings(), id == kCmdPageSetup, u"KALO Session Manager");
      return 0;
    case kCmdHelpTopics: showHelp(frame, kHelpContext); return 0;
    case kCmdHelpEditing: showHelp(frame, 7005); return 0;
    case kCmdHelpKeys: showHelp(frame, 7007); return 0;
    case 1540:
    case 1550:
    case 1600:
      if (uint32_t(g)) SendMessageW(g, id == 1540 ? WM_COPY : id == 1550 ? WM_CUT : WM_PASTE, 0, 0);
      return 0;
    default:
      // Recent entries have the ids from 101 to 100 + kRecentMax. The fixed commands are matched
      // first, and an id outside this range goes on to the frame's default handling.
      if (Editor* e = editorOf(frame); e && id > kRecentObjects && id <= kRecentObjects + kRecentMax) {
        HWND status = e->status, session = e->sessionFrame;
        OpenRecentItem(int(id), frame, [&](const std::u16string& name) { openName(status, session, name); }, {});
        return 0;
      }
      return FrameDefProc(frame, WM_COMMAND, id, 0);
  }
}

// The grid's colour rows: background, character cells, numeric cells. The grid keeps them as
// 16-byte rows with the colour in the second word.
ColorRow* defaultColours() {
  static ColorRow rows[4] = {{"Background", 0x00FFFFFF, 0, 0},
                             {"Character", 0x00000000, 0, 0},
                             {"Numeric", 0x00800000, 0, 0},
                             {nullptr, 0, 0, 0}};
  return rows;
}

void loadColours(HWND grid, const std::string& sub) {
  // Starts from the defaults, so a colour that is not stored keeps its default value.
  ColorRow rows[4];
  std::copy_n(defaultColours(), 4, rows);
  int32_t print = 0;
  ReadColors(kSection, sub.c_str(), rows, &print);
  auto* block = reinterpret_cast<uint8_t*>(SendMessageW(grid, GM_GETCOLOURBLOCK, 0, 0));
  if (!block) return;
  // Only the colour word of each 16-byte row is written, at bytes 4, 20 and 36 of the block; the
  // rest of the row belongs to the grid. The grid takes the new values over with the message that
  // follows.
  for (int k = 0; k < 3; ++k) memcpy(block + 16 * k + 4, &rows[k].color, 4);
  SendMessageW(grid, GM_APPLYCOLOURS, 0, 0);
}

void saveColours(HWND grid, const std::string& sub) {
  auto* block = uint32_t(grid) ? reinterpret_cast<uint8_t*>(SendMessageW(grid, GM_GETCOLOURBLOCK, 0, 0)) : nullptr;
  if (!block) return;
  ColorRow rows[4];
  std::copy_n(defaultColours(), 4, rows);
  for (int k = 0; k < 3; ++k) memcpy(&rows[k].color, block + 16 * k + 4, 4);
  int32_t print = 0;
  SaveColors(kSection, sub.c_str(), rows, &print, 0);
}

// Runs from WM_DESTROY while the menu and the grid still exist: the switches are read from the
// menu checks, the colours and the font from the grid. It must come before either of them is taken
// apart.
void saveOptions(HWND frame, const Editor& e) {
  std::string sub = slotKey(e.slot);
  const char* s = sub.c_str();
  SaveEditorWord(s, "Always on top", (DWORD(GetWindowLongW(frame, GWL_EXSTYLE)) & WS_EX_TOPMOST) != 0);
  SaveEditorWord(s, "APL On", MenuCommandChecked(frame, kCmdAplInput));
  SaveEditorWord(s, "Line Numbers", MenuCommandChecked(frame, kCmdHeadings));
  SaveEditorWord(s, "Tool Bar", MenuCommandChecked(frame, kCmdToolBar));
  SaveEditorWord(s, "APL Assist", MenuCommandChecked(frame, kCmdAssist));
  SaveEditorWord(s, "Status Area", MenuCommandChecked(frame, kCmdStatus));
  saveColours(e.grid, sub);
  saveFont(e, s);
  FindData fd;
  std::copy(std::begin(e.find.boxes), std::end(e.find.boxes), fd.boxes);
  fd.last = uint32_t(e.find.last);
  std::copy(std::begin(e.find.what), std::end(e.find.what), fd.what);
  std::copy(std::begin(e.find.with), std::end(e.find.with), fd.with);
  SaveOption(kSection, s, "Find Dialog Unicode", &fd, sizeof fd);
  SaveFrameRect(frame, s);
}

void restorePlacement(HWND frame, int slot) { RestoreFrameRect(frame, slotKey(slot).c_str(), {100, 80}, {640, 480}); }

// ---- Fonts, colours, help and print -------------------------------------------------------------

// A stored one-byte logical font as the layer takes it. The APL faces need the APL character set.
LOGFONTW wideFont(const LOGFONTA& a) {
  LOGFONTW lf{};
  // The two structures are laid out alike up to the face name, so one copy of that prefix carries
  // all the numeric fields. The face name differs in character width and is converted on its own.
  memcpy(&lf, &a, offsetof(LOGFONTA, lfFaceName));
  // Stops one short of the array, so the zeroed last place remains as the terminator. Going
  // through uint8_t keeps high bytes positive: 0xC4 becomes U+00C4 and not U+FFC4.
  for (size_t i = 0; i + 1 < sizeof a.lfFaceName && a.lfFaceName[i]; ++i)
    lf.lfFaceName[i] = char16_t(uint8_t(a.lfFaceName[i]));
  std::u16string face(lf.lfFaceName);
  if (face == u"Courier KALO" || face == u"KALO") lf.lfCharSet = 1;
  return lf;
}

// The reverse of wideFont for storing. A face character above 0xFF has no one-byte form here and
// becomes a question mark, so such a font may not be found again by its name.
LOGFONTA narrowFont(const LOGFONTW& w) {
  LOGFONTA a{};
  memcpy(&a, &w, offsetof(LOGFONTA, lfFaceName));
  for (size_t i = 0; i + 1 < sizeof a.lfFaceName && w.lfFaceName[i]; ++i)
    a.lfFaceName[i] = char(w.lfFaceName[i] < 0x100 ? w.lfFaceName[i] : u'?');
  return a;
}

// Gives the grid a font the editor made; the one it made before goes.
void setEditorFont(Editor& e, const LOGFONTW& lf) {
  // The grid is switched to the new font before the old one is deleted, so it never holds a dead
  // handle. If the new font can not be made, the old one stays in use.
  HFONT f = CreateFontIndirectW(&lf);
  if (!uint32_t(f)) return;
  SetFontHandle(e.grid, f);
  if (uint32_t(e.font)) DeleteObject(e.font);
  e.font = f;
  SizeGridToFont(e.grid);
}

// The slot's font, or the default font when the slot says so or keeps none.
void chooseFont(Editor& e, const char* sub) {
  e.useDefaultFont = int32_t(ReadEditorWord(sub, "Use Default Font", 0));
  LOGFONTA stored{};
  bool have = false;
  // The first name is the one saveFont writes; the second is tried only when the first is missing
  // or its length is not exactly that of a LOGFONTA.
  for (const char* name : {"Logical Proportional Font", "Logical Font"}) {
    uint32_t len = sizeof stored;
    if (ReadOption(kSection, sub, name, &stored, &len) == 0 && len == sizeof stored) {
      have = true;
      break;
    }
  }
  if (e.useDefaultFont || !have) {
    if (!SettingsBlock || !SettingsBlock->DefaultFont.lfFaceName[0]) return;  // the grid's own
    stored = SettingsBlock->DefaultFont;
  }
  stored.lfFaceName[sizeof stored.lfFaceName - 1] = 0;
  setEditorFont(e, wideFont(stored));
}

// The font chooser on the grid; a font it made replaces the editor's.
void fontDialog(Editor& e) {
  int32_t useDefault = e.useDefaultFont;
  // A nonzero result leaves both the font and the default-font flag as they were.
  if (FontDlg(e.grid, &useDefault) != 0) return;
  e.useDefaultFont = useDefault;
  if (useDefault && SettingsBlock && SettingsBlock->DefaultFont.lfFaceName[0]) {
    LOGFONTA d = SettingsBlock->DefaultFont;
    d.lfFaceName[sizeof d.lfFaceName - 1] = 0;
    setEditorFont(e, wideFont(d));
    return;
  }
  // If the grid now shows another font, the editor's old one is out of use and is deleted here.
  // The dialog's font does not go into e.font: WM_DESTROY releases it through a property on the
  // grid.
  if (uint32_t(e.font) && GetFontHandle(e.grid) != e.font) {
    DeleteObject(e.font);
    e.font = HFONT{};
  }
  SizeGridToFont(e.grid);
}

void saveFont(const Editor& e, const char* sub) {
  SaveEditorWord(sub, "Use Default Font", uint32_t(e.useDefaultFont));
  LOGFONTW lf{};
  HFONT f = uint32_t(e.grid) ? GetFontHandle(e.grid) : HFONT{};
  // With the default font in use only the flag is saved. The slot's stored font is not overwritten
  // with the default one and is there again when the flag is turned off.
  if (e.useDefaultFont || !uint32_t(f) || !GetObjectW(toObj(f), sizeof lf, &lf)) return;
  LOGFONTA a = narrowFont(lf);
  SaveOption(kSection, sub, "Logical Proportional Font", &a, sizeof a);
}

// The colour chooser on the grid's three rows; what it took goes into the grid's block.
void colourDialog(Editor& e) {
  auto* block = reinterpret_cast<uint8_t*>(SendMessageW(e.grid, GM_GETCOLOURBLOCK, 0, 0));
  if (!block) return;
  static const char* const kSamples[3] = {"", "ABC", "123"};
  // The fourth entries stay zeroed and so have a null name, like the closing row in
  // defaultColours.
  ColorEntry table[4]{}, defaults[4]{};
  for (int k = 0; k < 3; ++k) {
    COLORREF c = 0;
    memcpy(&c, block + 16 * k + 4, 4);
    table[k] = {defaultColours()[k].name, c, kSamples[k], 0};
    defaults[k] = {defaultColours()[k].name, defaultColours()[k].color, kSamples[k], 0};
  }
  int print = 0;
  int inherited = SettingsBlock && SettingsBlock->InheritColor ? 1 : 0;
  ColorDlg(e.grid, table, defaults, &print, inherited, nullptr);
  for (int k = 0; k < 3; ++k) memcpy(block + 16 * k + 4, &table[k].color, 4);
  SendMessageW(e.grid, GM_APPLYCOLOURS, 0, 0);
  InvalidateRect(e.grid, nullptr, TRUE);
}

void showHelp(HWND frame, uintptr_t context) {
  AplHtmlHelp(frame, kHelpFile, kHelpTopic, context);
  AplHtmlHelp(frame, kHelpFile, kHelpContents, 0);
}

// The tool bar's Save button is worth pressing only while the grid holds changes.
void showSaveState(HWND frame, bool modified) {
  if (HWND bar = GetDlgItem(frame, kFrameToolbarId); uint32_t(bar))
    SendMessageW(bar, TB_ENABLEBUTTON, kCmdSave, MAKELPARAM(modified ? 1 : 0, 0));
}

// A false answer from the notify link means the opener need not be told again, so its handle is
// cleared and later events return at once.
void tellOpening(Editor& e, const char* event) {
  if (!uint32_t(e.opening)) return;
  GridEditorLinks& l = GridEditorServices();
  if (l.notify && !l.notify(e.opening, e.name, event)) e.opening = HWND{};
}

HWND handleProp(HWND w, const char* name) { return HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(w, name)))); }

bool nameChar(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == 0x2206 ||
         c == 0x2359 || std::u16string_view(u"ÄÅÇÌÑÖÜßàáâäåçèéêëìíîïñòóôöøùúûü").find(c) != std::u16string_view::npos;
}

// The refusals of a name before anything is asked: "" when it may be edited.
std::u16string nameRefusal(std::u16string_view name) {
  if (!name.empty() && name[0] == 0x2395) return u"System names can not be edited.";
  // Refuses S∆ or T∆ followed by at least one name character. "S∆AB" is refused, while "S∆" alone
  // has only two characters and passes as an ordinary name.
  if (name.size() > 2 && (name[0] == u'S' || name[0] == u'T') && name[1] == 0x2206 && nameChar(name[2]))
    return u"Trace and stop vectors can not be edited.";
  return {};
}

}  // namespace

HWND GridOfEditor(HWND editor) {
  Editor* e = editorOf(editor);
  return e ? e->grid : HWND{};
}

std::vector<HWND> GridEditors() { return EditorFrames(editors()); }

HWND FindGridEditor(std::u16string_view name) { return EditorNamed(editors(), name); }

int CreateGridEditor(HWND editor, int32_t rows, int32_t cols) {
  Editor* e = editorOf(editor);
  if (!e) return -1;
  SetAplClassProc("GridProc", &GridProc);
  // Counted before anything can fail. From here on WM_DESTROY undoes the count, so the error
  // returns below need not do so.
  e->slot = ++g_editorCount;
  SetPropA(editor, kPropWindowType, reinterpret_cast<HANDLE>(intptr_t(WT_GRID_EDITOR)));
  SetPropA(editor, kPropNameClass, reinterpret_cast<HANDLE>(intptr_t(2)));
  SetPropA(editor, kPropHelpLibrary, const_cast<char*>("proc120grd.chm"));
  SetPropA(editor, "KALO Property - Status Parts", const_cast<WCHAR**>(kStatusParts));
  std::string sub = slotKey(e->slot);
  const char* s = sub.c_str();
  if (ReadEditorWord(s, "Always on top", 0))
    SetWindowPos(editor, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  GridCtlData cd{10, rows, cols};
  RECT r{};
  GetClientRect(editor, &r);
  e->grid = CreateWindowExW(0, u"KALO Grid Unicode Class1", u"", kGridStyle, 0, 0, r.right, r.bottom, editor, kClientId,
                            HINSTANCE{}, &cd);
  if (!uint32_t(e->grid)) return -1;
  loadColours(e->grid, sub);
  chooseFont(*e, s);
  FindData fd;
  uint32_t fdLen = sizeof fd;
  if (ReadOption(kSection, s, "Find Dialog Unicode", &fd, &fdLen) == 0 && fdLen == sizeof fd) {
    // The stored texts may fill their arrays without an end, so the last unit of each is forced to
    // zero before use.
    fd.what[255] = fd.with[255] = 0;
    std::copy(std::begin(fd.boxes), std::end(fd.boxes), e->find.boxes);
    e->find.last = int32_t(fd.last);
    std::copy(std::begin(fd.what), std::end(fd.what), e->find.what);
    std::copy(std::begin(fd.with), std::end(fd.with), e->find.with);
  }
  e->find.show = 1;
  // The property points into the Editor itself, so WM_DESTROY has to remove it before the editor
  // is deleted.
  SetPropA(editor, "KALO Property - Find Data", &e->find);
  // The menu is attached before the options are applied, because each of them also sets a check
  // mark that the toggles and saveOptions read later.
  e->menu = LoadMenuW(ResourceDllInstance, MAKEINTRESOURCEW(1006));
  if (uint32_t(e->menu)) SetMenu(editor, e->menu);
  SendMessageW(editor, 4296, ReadEditorWord(s, "Tool Bar", 1), 0);
  CheckMenuCommand(editor, kCmdToolBar, ReadEditorWord(s, "Tool Bar", 1));
  SendMessageW(editor, 4357, ReadEditorWord(s, "APL Assist", 0), 0);
  CheckMenuCommand(editor, kCmdAssist, ReadEditorWord(s, "APL Assist", 0));
  bool status = ReadEditorWord(s, "Status Area", 1) != 0;
  SendMessageW(editor, 4298, status, 0);
  CheckMenuCommand(editor, kCmdStatus, status);
  if (status) {
    showFocusCell(editor);
    ShowStatusText(editor, 0, -1, u"");
  }
  uint32_t aplOn = ReadEditorWord(s, "APL On", 1), headings = ReadEditorWord(s, "Line Numbers", 1);
  SendMessageW(editor, 4303, aplOn, 0);
  CheckMenuCommand(editor, kCmdAplInput, aplOn);
  SendMessageW(editor, 4300, headings, 0);
  CheckMenuCommand(editor, kCmdHeadings, headings);
  e->closeOnExit = ReadEditorWord(nullptr, "Object Close", 1) != 0;
  CheckMenuCommand(editor, kCmdCloseOnExit, e->closeOnExit);
  Switches& sw = switches();
  // These go through toggleSwitch with the values already in force, which sets this frame's check
  // marks. The grid must exist by now, since the wrap switch also passes its print packing on to
  // it.
  SendMessageW(editor, GE_SETTYPECHANGE, sw.typeChange, 1);
  SendMessageW(editor, GE_SETCHANGETONUMBER, sw.changeToNumber, 1);
  SendMessageW(editor, GE_SETWRAPCOLUMNS, sw.wrapColumns, 1);
  // The print precision is the workspace's ⎕PP, 10 without an answer.
  int32_t pp = 10;
  {
    // Asked on the editor's own variable, which serves the same fetch.
    FrameLink link(editor, editor);
    std::string a;
    Answer ans;
    // Only a single integer with class 0 replaces the 10. A failed exchange, an unreadable answer
    // or a value of another type or length leaves it.
    if (link.Exchange(BuildFetchRequest(u"\u2395PP"), &a) == 0 && ReadAnswer(a, &ans) && ans.cls == 0 && ans.result &&
        ans.result->type == CDR_INT && ans.result->count == 1)
      memcpy(&pp, CdrDataC(ans.result), 4);
  }
  SendMessageW(e->grid, GM_SETPRECISION, WPARAM(pp), 0);
  return 0;
}

LRESULT GridEditorFrameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // The handling shared by the editor frames comes first; a message it takes never reaches the
  // switch below.
  if (LRESULT shared = 0; EditorFrameShared(w, m, wp, lp, &shared)) return shared;
  switch (m) {
    case WM_CREATE: editors()[uint32_t(w)] = NewEditorFor<Editor>(w, lp); return 0;
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<GridNotify*>(lp);
      if (n && uint32_t(n->grid) && n->grid == GridOfEditor(w)) return notifyFromGrid(w, n);
      break;
    }
    case GM_MODIFIED:
      // The first change: the main part says so, and Save is worth pressing.
      ShowStatusText(w, 0, -1, u"Definition changed");
      showSaveState(w, true);
      if (Editor* e = editorOf(w)) tellOpening(*e, "Change");
      return 0;
    case WM_INITMENU:
      BuildRecentMenus(w);
      UpdateMenuChecks(w, HMENU(uint32_t(wp)));
      break;
    case WM_HELP: {
      const auto* hi = reinterpret_cast<const HELPINFO*>(lp);
      if (hi && hi->iContextType == HELPINFO_MENUITEM) ShowMenuHelp(w, kMenuHelpTable, kHelpFile, hi);
      else showHelp(w, kHelpContext);
      return 1;
    }
    case WM_COMMAND:
      // Menu choices come with 0 in the high word and accelerators with 1. Higher values are
      // notifications from controls and go to the default handling.
      if (HIWORD(wp) > 1) break;
      return command(w, LOWORD(wp));
    case WM_CLOSE: closeEditor(w); return 0;
    case GE_SETTYPECHANGE: toggleSwitch(w, m, kCmdTypeChange, switches().typeChange, "Type Change", wp != 0); return 0;
    case GE_SETCHANGETONUMBER:
      toggleSwitch(w, m, kCmdChangeToNumber, switches().changeToNumber, "Change to Number", wp != 0);
      return 0;
    case GE_SETWRAPCOLUMNS:
      toggleSwitch(w, m, kCmdWrapColumns, switches().wrapColumns, "Wrap Columns", wp != 0);
      return 0;
    case GE_QUERYTYPECHANGE: return switches().typeChange;
    case GE_QUERYCHANGETONUMBER: return switches().changeToNumber;
    case GE_QUERYWRAPCOLUMNS: return switches().wrapColumns;
    // The check mark is set here, and the break lets FrameDefProc receive the same message
    // afterwards. Returning instead would keep it from the frame.
    case 4300: CheckMenuCommand(w, kCmdHeadings, wp != 0); break;
    case 4303: CheckMenuCommand(w, kCmdAplInput, wp != 0); break;
    // The order matters: the options are read while menu, grid and font are whole, then the grid
    // lets go of the font before it is deleted, and the editor itself goes last.
    case WM_DESTROY: {
      Editor* e = editorOf(w);
      if (e) {
        RemovePropA(w, "KALO Property - Find Data");
        if (e->filled) {
          saveOptions(w, *e);
          RemoveFromWindowList(w);
        }
        // The grid goes after its frame: it draws with no font of ours from here.
        if (uint32_t(e->grid)) {
          SetFontHandle(e->grid, HFONT{});
          if (HANDLE made = RemovePropA(e->grid, "KALO Property - Font Dialog Font"))
            DeleteObject(HFONT(uint32_t(uintptr_t(made))));
        }
        if (uint32_t(e->font)) DeleteObject(e->font);
        if (e->slot > 0) --g_editorCount;
        editors().erase(uint32_t(w));
        if (uint32_t(e->menu)) {
          // Windows destroys a menu that is still attached when its window goes. Detaching it
          // first leaves DestroyMenu as the only one to free it.
          SetMenu(w, HMENU{});
          DestroyMenu(e->menu);
        }
        delete e;
      }
      break;
    }
    default:
      // The message number is known only at run time, so it can not be a case label. The test
      // against 0 keeps a number that was never set from matching WM_NULL.
      if (SettingsBlock && m == SettingsBlock->WM_DEFAULTFONTCHANGE && SettingsBlock->WM_DEFAULTFONTCHANGE != 0) {
        // Editors on the default font follow it.
        Editor* e = editorOf(w);
        if (e && e->useDefaultFont && uint32_t(e->grid)) {
          LOGFONTA d = SettingsBlock->DefaultFont;
          d.lfFaceName[sizeof d.lfFaceName - 1] = 0;
          setEditorFont(*e, wideFont(d));
        }
      }
      break;
  }
  return FrameDefProc(w, m, wp, lp);
}

// Returns 0 when the partner accepted the value and 1 in all other cases. The modified mark is
// cleared only on success, so after a failure closing can still ask about the changes.
int SaveGridVariable(HWND editor) {
  Editor* e = editorOf(editor);
  GridModel* g = e ? GridModelOf(e->grid) : nullptr;
  if (!g) return 1;
  // A cell still being typed in is committed first; otherwise its new text would be missing from
  // the matrix built next.
  if (g->editing) g->endEdit(true);
  std::string matrix = GridMatrixCdr(*g);
  if (matrix.empty()) {
    ShowStatusText(editor, BEEP_ERROR, -1, u"Storage shortage, object not saved.");
    return 1;
  }
  std::u16string name = e->name;
  FrameLink link(editor, editor);
  std::optional<std::string> answer = RequestExchange(link, BuildSaveRequest(name, matrix), false);
  // The frame may have gone while the answer was awaited. The editor and its model would be gone
  // with it, so nothing of them is touched until this test has passed.
  if (!answer || !IsWindow(editor)) return 1;
  bool ok = false;
  std::u16string text = SaveAnswerText(*answer, &ok);
  ShowStatusText(editor, ok ? BEEP_NONE : BEEP_WARNING, -1, text);
  if (!ok) return 1;
  g->setModified(false);
  showSaveState(editor, false);
  if (GridEditorServices().saved) GridEditorServices().saved();
  return 0;
}

// Returns 0 for a new editor, 1 when the name was already open, and a negative value for the
// refusals and failures found here; a nonzero code from the fetch is passed on. The out handle is
// cleared first and set only when there is an editor to show.
int OpenGridEditor(HWND status, HWND sessionFrame, std::u16string_view nameIn, HWND* out, HWND opening, bool tellOpen) {
  if (out) *out = HWND{};
  std::u16string name(nameIn);
  if (name.empty()) return -1;
  HWND sessionVar = uint32_t(sessionFrame) ? handleProp(sessionFrame, kPropSvObject) : HWND{};
  // Each editor waits on its own variable; without the session variable nothing can be asked.
  if (!uint32_t(sessionVar)) {
    ShowStatusText(status, BEEP_ERROR, -1, kStillWaiting);
    return -2;
  }
  if (std::u16string why = nameRefusal(name); !why.empty()) {
    ShowStatusText(status, BEEP_ERROR, -1, why);
    return -1;
  }
  // A name has at most one grid editor. A second request brings the open one forward with its
  // changes intact and does not fetch the value again.
  for (auto& [k, e] : editors())
    if (e->name == name) {
      SetActiveWindow(e->frame);
      SetFocus(e->grid);
      if (out) *out = e->frame;
      return 1;
    }
  FrameData data{};
  data.proc = GridEditorFrameProc;
  // Points at the local string, so the address is good only until this function returns. The frame
  // has to take the name while it is being created.
  data.clientParam = LPARAM(&name);
  EditorFetch fetched;
  if (int rc = FetchForNewEditor(status, sessionVar, data, name, nullptr, false, &fetched); rc != 0) return rc;
  HWND frame = fetched.frame;
  const Answer& a = fetched.answer;
  GridFillPlan plan;
  // Class 3 starts a new grid instead of reading a result. Otherwise the plan comes from the
  // fetched value, and a value the grid can not hold ends the opening with the reason shown.
  if (a.cls == 3) plan = NewGridPlan(4);
  else if (std::u16string why = PlanGridFill(a.result, &plan); !why.empty()) return fetched.fail(-1, why, BEEP_WARNING);
  // The plan is made first because the grid is created with its row and column counts; the cells
  // are filled in afterwards.
  if (!IsWindow(frame) || CreateGridEditor(frame, plan.rows, plan.cols) != 0)
    return fetched.fail(-2, u"System Error", BEEP_ERROR);
  HWND grid = GridOfEditor(frame);
  GridModel* g = GridModelOf(grid);
  if (!g || ApplyGridFill(*g, plan) != 0) return fetched.fail(-2, u"Insufficient storage", BEEP_WARNING);
  // The colours go to the cells as they now are.
  SendMessageW(grid, GM_APPLYCOLOURS, 0, 0);
  SizeGridToFont(grid);
  // Filling the cells is not a change by the user, so the mark is cleared before the editor is
  // shown and Save starts out disabled.
  g->setModified(false);
  if (Editor* e = editorOf(frame)) {
    // From here the editor counts as opened, and its destruction will save the options and leave
    // the window list.
    e->filled = true;
    e->status = status;
    e->sessionFrame = sessionFrame;
    e->opening = opening;
  }
  showSaveState(frame, false);
  setTitle(frame, name);
  restorePlacement(frame, editorOf(frame) ? editorOf(frame)->slot : 1);
  ShowWindow(frame, SW_SHOWNORMAL);
  SetFocus(grid);
  AddToWindowList(frame, name);
  AddRecentObject(name);
  if (out) *out = frame;
  if (tellOpen)
    if (Editor* e = editorOf(frame)) tellOpening(*e, "Open");
  return 0;
}

GridEditorLinks& GridEditorServices() {
  static GridEditorLinks links;
  return links;
}

textwin::PrintSettings& GridPrintSettings() {
  static textwin::PrintSettings settings{};
  return settings;
}

// Refreshing closes the editor and opens the name again, so the result is a different frame, or
// null if it was called off or the opening failed. The handle passed in must not be used after a
// successful refresh.
HWND RefreshGridEditor(HWND editor) {
  Editor* e = editorOf(editor);
  if (!e) return HWND{};
  GridEditorLinks& l = GridEditorServices();
  // Asked before anything is closed, so that an editor is not given up when its value can not be
  // fetched again at the moment.
  if (l.ready && !l.ready()) {
    ShowStatusText(editor, BEEP_ERROR, -1, u"The interpreter is running: objects open at its next input prompt.");
    return HWND{};
  }
  if (isModified(editor) && MessageBoxW(editor, u"Do you want to discard your changes?", u"KALO Object Editor",
                                        MB_YESNO | MB_ICONQUESTION) != IDYES)
    return HWND{};
  if ((e = editorOf(editor)) == nullptr) return HWND{};
  // Copied out because the retraction below destroys the frame, and its Editor with it.
  std::u16string name = e->name;
  HWND status = e->status, session = e->sessionFrame, opening = e->opening;
  // The status frame may be this editor: what goes wrong is shown where it was opened from.
  if (status == editor || !IsWindow(status)) status = session;
  HWND var = handleProp(editor, kPropSvObject);
  if (uint32_t(var)) RetractVariable(var);
  else DestroyWindow(editor);
  HWND out = openName(status, session, name, opening);
  // The new editor already has the opener's handle; this only tells the opener that the name was
  // reopened, and it is skipped when no editor came up.
  if (uint32_t(out) && uint32_t(opening)) {
    GridEditorLinks& now = GridEditorServices();
    if (now.notify) now.notify(opening, name, "Refresh");
  }
  return out;
}

// ---- The two dialogs ------------------------------------------------------------------------------

INT_PTR GridDeleteDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG:
      // The editor's frame arrives as the dialog parameter and is kept as a property, because
      // later messages do not carry it. WM_DESTROY removes it again.
      SetPropA(dlg, "KALO Property - Owner", reinterpret_cast<HANDLE>(uintptr_t(uint32_t(lp))));
      CheckDlgButton(dlg, 3710, BST_CHECKED);
      CheckDlgButton(dlg, 3720, BST_UNCHECKED);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK: {
          HWND owner = handleProp(dlg, "KALO Property - Owner");
          // The grid is looked up only when OK is pressed. If the editor has gone in the meantime
          // the result is null, and the dialog closes without sending anything.
          HWND g = GridOfEditor(owner);
          if (uint32_t(g)) SendMessageW(g, GM_DELETE, IsDlgButtonChecked(dlg, 3710) == BST_CHECKED ? 1 : 0, 0);
          EndDialog(dlg, IDOK);
          return TRUE;
        }
        case IDCANCEL: EndDialog(dlg, IDCANCEL); return TRUE;
        default: return FALSE;
      }
    case WM_CLOSE: EndDialog(dlg, IDCANCEL); return TRUE;
    case WM_DESTROY: RemovePropA(dlg, "KALO Property - Owner"); return FALSE;
    default: return FALSE;
  }
}

INT_PTR GridInsertDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG:
      SetPropA(dlg, "KALO Property - Owner", reinterpret_cast<HANDLE>(uintptr_t(uint32_t(lp))));
      CheckDlgButton(dlg, 3810, BST_CHECKED);
      CheckDlgButton(dlg, 3840, BST_CHECKED);
      // This limits the arrows only; a number typed into the field can still lie outside 1 to
      // 1000, so OK checks the range again.
      SendDlgItemMessageW(dlg, 102, UDM_SETRANGE32, 1, 1000);
      SetDlgItemInt(dlg, 101, 1, FALSE);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK: {
          BOOL ok = FALSE;
          UINT n = GetDlgItemInt(dlg, 101, &ok, FALSE);
          // An empty or non-numeric field clears ok. The dialog then beeps and stays open, so the
          // entry can be corrected.
          if (!ok || n < 1 || n > 1000) {
            MessageBeep(MB_ICONEXCLAMATION);
            return TRUE;
          }
          HWND owner = handleProp(dlg, "KALO Property - Owner");
          HWND g = GridOfEditor(owner);
          WPARAM before = IsDlgButtonChecked(dlg, 3840) == BST_CHECKED ? 1 : 0;
          WPARAM columns = IsDlgButtonChecked(dlg, 3810) == BST_CHECKED ? 1 : 0;
          // Two flags in one word: the high half says before, the low half says columns. Both give
          // 65537, columns alone 1, before alone 65536, and neither 0. The count travels
          // separately in the other parameter.
          WPARAM how = before * 65536 + columns;
          if (uint32_t(g)) SendMessageW(g, GM_INSERT, how, LPARAM(n));
          EndDialog(dlg, IDOK);
          return TRUE;
        }
        case IDCANCEL: EndDialog(dlg, IDCANCEL); return TRUE;
        default: return FALSE;
      }
    case WM_CLOSE: EndDialog(dlg, IDCANCEL); return TRUE;
    case WM_DESTROY: RemovePropA(dlg, "KALO Property - Owner"); return FALSE;
    default: return FALSE;
  }
}

}  // namespace proc120
