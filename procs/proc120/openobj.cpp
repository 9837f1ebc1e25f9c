// The Open Object dialog: one modeless dialog per process listing the names of one class (on
// its own shared variable "PROC120_OPEN", so its requests never wait behind the session's) and
// opening an editor for the name chosen or typed. Closing only hides it; every activation asks
// for the list again and leaves the box untouched when the names did not change.
#include <algorithm>
#include <cstring>

#include <kalo/winlayer.h>

#include "tools.h"

namespace proc120 {

namespace {

// The ranges matter: setClass and the WM_COMMAND handler compute with them, buttons 3103 to 3105
// standing for classes 2 to 4.
constexpr int kNameBox = 3112, kClassFirst = 3103, kClassLast = 3105, kTypeFirst = 3106, kTypeLast = 3111;
constexpr int kOpen = 1, kClose = 2, kHelp = 9;
constexpr int kCmdOpen = 2230, kCmdEnter = 2660, kCmdAplInput = 1130;
constexpr int kStatusBar = 32789;
constexpr int kHelpTopic = 2014;
// How long one AplEventLoop turn of offerVariable waits before the user is asked whether to go on.
constexpr DWORD kAcceptStep = 2500;
constexpr char kOpenVariable[] = "PROC120_OPEN";
constexpr char kSection[] = "Session Manager";
constexpr char kClassOption[] = "Open Object Class", kTypeOption[] = "Open Object Type";
constexpr char kPlacementOption[] = "Open Object Size and Position";
constexpr UINT kScClose = 0xF060;
constexpr int kEdge = 5;

// The type buttons by the saved option's value 0 to 5.
constexpr int kTypeButtons[6] = {3106, 3111, 3108, 3107, 3110, 3109};

// State shared by the dialog procedure, the variable's frame procedure and the functions below.
// The dialog and variable handles are cleared when their windows go, so a null handle means there
// is none.
struct OpenDialog {
  HWND dialog{}, session{}, variable{};
  FrameData frame{};
  int32_t partner = 0;
  uint32_t cls = 3, type = 0;
  HFONT font{};
  POINT smallest{};  // the dialog's size as made: it is never sized below it
};
OpenDialog g_open;

// Options are kept per partner, so g_open.partner must be set before any option is read or saved;
// partner 1001 gives Processor 1001.
std::string subsection() { return "Processor " + std::to_string(g_open.partner); }

// A value that is missing or not exactly four bytes long yields the fallback.
uint32_t readOption(const char* name, uint32_t fallback) {
  uint32_t v = 0, len = sizeof v;
  return ReadOption(kSection, subsection().c_str(), name, &v, &len) == 0 && len == sizeof v ? v : fallback;
}

void saveOption(const char* name, uint32_t v) { SaveOption(kSection, subsection().c_str(), name, &v, sizeof v); }

// Gives a null handle while no variable has been accepted; requestNameList tests for that before
// it sends anything.
HWND variableFrame() { return uint32_t(g_open.variable) ? QueryVariableWindow(g_open.variable) : HWND{}; }

// Does nothing without a dialog, so it may be called while the dialog is being torn down. A beep
// of 0 is silent.
void status(int beep, const char16_t* text) {
  if (!uint32_t(g_open.dialog)) return;
  SendDlgItemMessageW(g_open.dialog, kStatusBar, SB_SETTEXTW, 0, LPARAM(text));
  if (beep) MessageBeep(UINT(beep));
}

// Messages of the link go to the dialog's status bar.
class DialogLink : public FrameLink {
 public:
  explicit DialogLink(HWND frame) : FrameLink(HWND{}, frame) {}
  // The view need not end in a zero, which the status bar's message needs; the temporary string
  // supplies it and lives until the call returns.
  void Status(int beep, std::u16string_view text) override { status(beep, std::u16string(text).c_str()); }
};

// The placement as the runtime's restore reads it: length, flags, show state, two points and
// the normal rectangle.
void savePlacement(HWND d) {
  RECT r{};
  GetWindowRect(d, &r);
  struct {
    uint32_t length, flags, showCmd;
    // Three 4-byte numbers, two 8-byte points and a 16-byte rectangle make the 44 bytes named in
    // the length field, which the assertion below holds to. A dialog closed by hiding is recorded
    // as hidden.
    POINT minPos, maxPos;
    RECT normal;
  } p{44, 0, uint32_t(IsWindowVisible(d) ? SW_SHOWNORMAL : SW_HIDE), {}, {}, r};
  static_assert(sizeof p == 44);
  SaveOption(kSection, subsection().c_str(), kPlacementOption, &p, sizeof p);
}

void enableTypes(bool on) {
  for (int id = kTypeFirst; id <= kTypeLast; ++id) EnableWindow(GetDlgItem(g_open.dialog, id), on);
}

std::vector<std::u16string> boxEntries(HWND box) {
  std::vector<std::u16string> out;
  int n = int(SendMessageW(box, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    WCHAR buf[512] = {};
    int len = int(SendMessageW(box, CB_GETLBTEXTLEN, WPARAM(i), 0));
    // The length excludes the closing zero, so 511 characters are the most the buffer takes.
    // Longer entries are passed over rather than written past its end.
    if (len < 0 || len >= 512) continue;
    SendMessageW(box, CB_GETLBTEXT, WPARAM(i), LPARAM(buf));
    out.emplace_back(buf);
  }
  return out;
}

// The buttons' row sits 5 pixels above the status bar; the name box grows down to 5 pixels above
// it and right up to the class buttons (or the client's edge less 5 when they are not beside it).
void layout(HWND d, int width, int height) {
  HWND bar = GetDlgItem(d, kStatusBar);
  // The status bar places itself on WM_SIZE, so this has to come before its height is measured.
  SendMessageW(bar, WM_SIZE, 0, MAKELPARAM(width, height));
  RECT br{};
  GetWindowRect(bar, &br);
  int barTop = height - (br.bottom - br.top);
  // Gives a control's corner in the dialog's client coordinates, as MoveWindow needs them, and its
  // size; GetWindowRect alone answers in screen coordinates.
  auto place = [&](HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    POINT p{r.left, r.top};
    ScreenToClient(d, &p);
    return std::pair<POINT, SIZE>{p, SIZE{r.right - r.left, r.bottom - r.top}};
  };
  int buttonsTop = barTop;
  for (int id : {kOpen, kClose, kHelp}) {
    HWND b = GetDlgItem(d, id);
    auto [p, size] = place(b);
    // With a client height of 300 and a bar of 20, barTop is 280 and a button 23 high goes to 280
    // - 5 - 23 = 252. The name box then ends at 247.
    MoveWindow(b, p.x, barTop - kEdge - size.cy, size.cx, size.cy, TRUE);
    buttonsTop = std::min(buttonsTop, int(barTop - kEdge - size.cy));
  }
  HWND box = GetDlgItem(d, kNameBox);
  POINT p = place(box).first;
  int right = width - kEdge;
  // The group frame around the class buttons starts a few pixels left of them.
  POINT classAt = place(GetDlgItem(d, kClassFirst)).first;
  // With the class buttons at 200 the box ends at 180 at most, 20 pixels short of them. If they
  // are not to its right, only the client's edge limits it.
  if (classAt.x > p.x) right = std::min(right, int(classAt.x) - 4 * kEdge);
  // At least 10 by 10 pixels, so a very small client area cannot produce a negative size.
  MoveWindow(box, p.x, p.y, std::max(10, right - int(p.x)), std::max(10, buttonsTop - kEdge - int(p.y)), TRUE);
}

// The frame of "PROC120_OPEN": the answers of its requests, and the dialog goes with it.
LRESULT openFrameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_SVOFFERACCEPTED:
      // Clearing own is what ends the wait in offerVariable, which passes the address of this
      // field to AplEventLoop.
      if (auto* data = static_cast<FrameData*>(GetPropA(w, kPropFrameData))) data->own = 0;
      return 0;
    case WM_SVPARTNERSPEC: DeliverRequestAnswer(w); return 0;
    case WM_DESTROY:
      // Only the frame of the stored variable takes the dialog with it. The handle is cleared
      // before the dialog is destroyed, so DestroyOpenObjectDialog does not retract the variable a
      // second time.
      if (uint32_t(g_open.variable) && QueryVariableWindow(g_open.variable) == w) {
        g_open.variable = HWND{};
        if (uint32_t(g_open.dialog) && IsWindow(g_open.dialog)) DestroyWindow(g_open.dialog);
      }
      return FrameDefProc(w, m, wp, lp);
    default: return FrameDefProc(w, m, wp, lp);
  }
}

// Offers the variable and waits for the interpreter to take it; false when the user gave up.
bool offerVariable() {
  HWND session = uint32_t(g_open.session)
                     ? HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(g_open.session, kPropSvObject))))
                     : HWND{};
  if (!uint32_t(session)) return false;
  g_open.partner = QueryPartner(session);
  // Reset for every offer so that nothing of an earlier frame remains. It lives in g_open because
  // the frame goes on using it after this function returns.
  g_open.frame = FrameData{};
  g_open.frame.proc = openFrameProc;
  g_open.frame.clientParam = LPARAM(uint32_t(g_open.dialog));
  HWND var = OfferVariable(session, kOpenVariable, 0, 0, u"KALO Frame Class", &g_open.frame);
  if (!uint32_t(var)) return false;
  HWND frame = QueryVariableWindow(var);
  auto* data = static_cast<FrameData*>(GetPropA(frame, kPropFrameData));
  while (data && data->own && QueryVariableState(var) != 0) {
    auto* flag = reinterpret_cast<int*>(&data->own);
    if (AplEventLoop(flag, frame, kAcceptStep) == 0 || !data->own) break;
    MessageBeep(MB_ICONQUESTION);
    // Asked after each wait that ran out. Any answer but Yes retracts the offer, and as
    // g_open.variable is set only after the loop, the dialog is not tied to that variable yet.
    if (MessageBoxW(g_open.dialog,
                    u"The interpreter has not accepted a shared variable offer.  Do you want to continue to wait?",
                    u"KALO Session Manager Message", MB_YESNO | MB_TASKMODAL | MB_SETFOREGROUND) != IDYES) {
      RetractVariable(var);
      return false;
    }
    // Looked up again because messages ran in the meantime and the frame may be gone; the property
    // is then null and the loop ends.
    data = static_cast<FrameData*>(GetPropA(frame, kPropFrameData));
  }
  g_open.variable = var;
  SetPropA(g_open.dialog, kPropSvObject, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(var))));
  return true;
}

// Asks for the names of the current class and refills the box if they differ. One request at a
// time: while an earlier one waits, only the status text changes.
void requestNameList() {
  HWND frame = variableFrame();
  DialogLink link(frame);
  if (!uint32_t(frame) || link.Waiting()) {
    status(BEEP_ERROR, kStillWaiting);
    return;
  }
  status(BEEP_NONE, u"Requesting List.  Please wait,,,");
  std::string answer;
  // On failure the names already in the box stay.
  if (link.Exchange(BuildNumberRequest(3, 2, int32_t(g_open.cls)), &answer) != 0) return;
  std::vector<std::u16string> names;
  if (!ReadNameList(answer, &names)) {
    ActivateWindow(g_open.dialog);
    status(BEEP_WARNING, u"System Error");
    return;
  }
  status(BEEP_NONE, u"");
  HWND box = GetDlgItem(g_open.dialog, kNameBox);
  std::vector<std::u16string> shown = boxEntries(box);
  // The counts are compared first, then each name is looked up by its text from the start of the
  // list, so the order in which the box holds its entries does not matter.
  bool same = shown.size() == names.size();
  for (size_t i = 0; same && i < names.size(); ++i)
    same = SendMessageW(box, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(names[i].c_str())) != CB_ERR;
  if (same) return;
  // Redrawing is off while the list is rebuilt, so a long list does not flicker; it has to be
  // switched on again before the box is invalidated.
  SendMessageW(box, WM_SETREDRAW, FALSE, 0);
  SendMessageW(box, CB_RESETCONTENT, 0, 0);
  for (const std::u16string& n : names) SendMessageW(box, CB_ADDSTRING, 0, LPARAM(n.c_str()));
  SendMessageW(box, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(box, nullptr, TRUE);
}

void openChosen() {
  HWND box = GetDlgItem(g_open.dialog, kNameBox);
  WCHAR typed[512] = {};
  GetWindowTextW(box, typed, 512);
  // A selected entry wins over typed text, and an empty result opens nothing. At most 511 typed
  // characters are read.
  std::u16string name =
      OpenObjectChoice(boxEntries(box), int(SendMessageW(box, CB_GETCURSEL, 0, 0)), std::u16string_view(typed));
  if (name.empty()) return;
  OpenObjectFromTools(g_open.dialog, variableFrame(), name);
}

// Marks the class button and sets which type buttons can be used. It neither saves the option nor
// asks for names; the WM_COMMAND handler does both after it.
void setClass(uint32_t cls) {
  g_open.cls = cls;
  // Class 2 is button 3103, class 3 is 3104 and class 4 is 3105. A stored class outside 2 to 4
  // leaves all three unchecked.
  for (int id = kClassFirst; id <= kClassLast; ++id)
    CheckDlgButton(g_open.dialog, id, id == kClassFirst + int(cls) - 2 ? BST_CHECKED : BST_UNCHECKED);
  // The type buttons are off just for classes 3 and 4; class 2 and any number out of range leave
  // them usable.
  enableTypes(cls == 2 || cls < 2 || cls > 4);
}

}  // namespace

// Takes either a bare character matrix or a pair holding 0 0 and that matrix. Every refusal comes
// before the first name is added, so false always leaves the list empty.
bool ReadNameList(const std::string& answer, std::vector<std::u16string>* names) {
  names->clear();
  int form = -1;
  if (answer.size() < sizeof(CdrHeader) || CdrValidate(answer.data(), answer.size(), &form) != CDR_OK ||
      form != CDR_FORM_HOST)
    return false;
  const auto* v = reinterpret_cast<const CdrHeader*>(answer.data());
  if (v->type == CDR_NESTED) {
    if (v->rank != 1 || v->count != 2) return false;
    // Both numbers must be 0; any other pair is an answer that carries no list, and the matrix
    // beside it is not looked at.
    auto pair = IntegerItems(CdrSubC(v, 0));
    if (!pair || pair->size() != 2 || (*pair)[0] != 0 || (*pair)[1] != 0) return false;
    v = CdrSubC(v, 1);
  }
  if (v->type != CDR_CHAR1 || v->rank != 2) return false;
  auto rows = CharacterRows(v);
  if (!rows) return false;
  for (const std::u16string& r : *rows) {
    // A row's name ends at its first blank.
    std::u16string n = r.substr(0, r.find(u' '));
    // Rows that are blank or begin with a blank give an empty name and are left out.
    if (!n.empty()) names->push_back(n);
  }
  return true;
}

// A selection of -1, which the box reports when nothing is chosen, falls through to the typed
// text.
std::u16string OpenObjectChoice(const std::vector<std::u16string>& entries, int selected, std::u16string_view typed) {
  if (selected >= 0 && size_t(selected) < entries.size()) return entries[size_t(selected)];
  size_t a = typed.find_first_not_of(u' ');
  if (a == std::u16string_view::npos) return {};
  // For two blanks, FOO and two blanks, the first letter is at 2 and the last at 4, so 4 - 2 + 1 =
  // 3 characters are kept.
  return std::u16string(typed.substr(a, typed.find_last_not_of(u' ') - a + 1));
}

// A saved value of 6 or more, which the table does not hold, is shown as type 0.
int TypeButtonOfOption(uint32_t type) { return type < 6 ? kTypeButtons[type] : kTypeButtons[0]; }

// The inverse of TypeButtonOfOption for values 0 to 5: button 3111 gives 1. A button that is not
// in the table gives 0.
uint32_t TypeOptionOfButton(int button) {
  for (uint32_t k = 0; k < 6; ++k)
    if (kTypeButtons[k] == button) return k;
  return 0;
}

HWND OpenObjectDialog(HWND session, HWND sessionFrame) {
  (void)sessionFrame;
  // A hidden dialog still exists and is shown again with its list. The session passed in counts
  // only when the dialog is made; here the first one stays in use.
  if (uint32_t(g_open.dialog) && IsWindow(g_open.dialog)) {
    ShowWindow(g_open.dialog, SW_SHOWNORMAL);
    ActivateWindow(g_open.dialog);
    SetFocus(GetDlgItem(g_open.dialog, kNameBox));
    return g_open.dialog;
  }
  g_open.session = session;
  // WM_INITDIALOG is handled inside this call, so the variable has been offered and the first list
  // requested before it returns.
  HWND d = CreateDialogParamW(ResourceDllInstance, reinterpret_cast<LPCWSTR>(uintptr_t(kOpenObjectDialog)), HWND{},
                              OpenObjectDialogProc, LPARAM(uint32_t(session)));
  if (!uint32_t(d)) return HWND{};
  SetFocus(GetDlgItem(d, kNameBox));
  return d;
}

std::vector<std::u16string> OpenObjectNames() {
  if (!uint32_t(g_open.dialog) || !IsWindow(g_open.dialog)) return {};
  return boxEntries(GetDlgItem(g_open.dialog, kNameBox));
}

// The dialog goes first, so its WM_DESTROY can save the placement under the partner's section;
// then the variable is retracted if it is still held.
void DestroyOpenObjectDialog() {
  if (uint32_t(g_open.dialog) && IsWindow(g_open.dialog)) DestroyWindow(g_open.dialog);
  if (uint32_t(g_open.variable)) RetractVariable(g_open.variable);
  g_open.dialog = HWND{};
  g_open.variable = HWND{};
}

INT_PTR OpenObjectDialogProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: {
      g_open.dialog = d;
      g_open.session = HWND(uint32_t(lp));
      HWND var = HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(g_open.session, kPropSvObject))));
      g_open.partner = uint32_t(var) ? QueryPartner(var) : 0;
      std::u16string title = u"KALO " + Widen1(std::to_string(g_open.partner)) + u" - Open Object";
      SetWindowTextW(d, title.c_str());
      RECT made{};
      GetWindowRect(d, &made);
      // Taken before the saved placement is applied, so the minimum size is the one the dialog was
      // made with, not the one the user left it at.
      g_open.smallest = {made.right - made.left, made.bottom - made.top};
      HWND box = GetDlgItem(d, kNameBox);
      // The box's former window procedure is kept as a property of the box, since replacing it
      // would otherwise lose it.
      SetPropA(box, kPropActivateAndEat,
               reinterpret_cast<HANDLE>(
                   SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ActivateAndEatSubclassProc))));
      SetPropA(d, kPropDialog, reinterpret_cast<HANDLE>(intptr_t(1)));
      if (HACCEL keys = LoadAcceleratorsW(ResourceDllInstance, 1012); uint32_t(keys))
        SetPropA(d, kPropAccelerator, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(keys))));
      EnableAplInput(box, 1);
      LOGFONTW lf{};
      // A negative height asks for characters 13 units high, without the internal leading a
      // positive height would include.
      lf.lfHeight = -13;
      lf.lfWeight = 400;
      lf.lfCharSet = DEFAULT_CHARSET;
      lf.lfPitchAndFamily = FIXED_PITCH;
      const char16_t face[] = u"Courier KALO Unicode";
      std::copy(std::begin(face), std::end(face), lf.lfFaceName);
      g_open.font = CreateFontIndirectW(&lf);
      if (uint32_t(g_open.font)) SendMessageW(box, WM_SETFONT, WPARAM(uint32_t(g_open.font)), TRUE);
      // Made with no size, as layout sizes it later, but before offerVariable and the first list,
      // whose messages are shown in it.
      CreateWindowExW(0, STATUSCLASSNAMEW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, d, kStatusBar, HINSTANCE{}, nullptr);
      // When the offer fails the options, the list and the saved placement are skipped, and this
      // code does not show the dialog.
      if (!offerVariable()) return FALSE;
      g_open.cls = readOption(kClassOption, 3);
      g_open.type = readOption(kTypeOption, 0);
      setClass(g_open.cls);
      CheckDlgButton(d, TypeButtonOfOption(g_open.type), BST_CHECKED);
      status(BEEP_NONE, u"");
      requestNameList();
      // The placement comes before the layout, so the controls are arranged for the restored
      // client size.
      RestoreWindowPlacement(kSection, d, kPlacementOption, subsection().c_str());
      RECT c{};
      GetClientRect(d, &c);
      layout(d, c.right, c.bottom);
      ShowWindow(d, SW_SHOWNORMAL);
      // FALSE tells the dialog manager not to set the focus; OpenObjectDialog puts it on the name
      // box.
      return FALSE;
    }
    case WM_ACTIVATE:
      // Only gaining activation refreshes the list, which picks up names created or erased while
      // another window was in use.
      if (LOWORD(wp) != WA_INACTIVE) requestNameList();
      return FALSE;
    case WM_SIZE: layout(d, LOWORD(lp), HIWORD(lp)); return TRUE;
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
      mm->ptMinTrackSize = g_open.smallest;
      mm->ptMaxTrackSize = {32767, 32767};
      // A dialog procedure hands back a message's result through DWLP_MSGRESULT; its own TRUE only
      // says that the message was handled.
      SetWindowLongPtrW(d, DWLP_MSGRESULT, 0);
      return TRUE;
    }
    case WM_HELP: AplHtmlHelp(d, "proc120.chm", 0x000F, kHelpTopic); return TRUE;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of wParam itself, so they are masked off: 0xF063 still
      // counts as 0xF060. TRUE keeps the default close from following.
      if ((wp & 0xFFF0) == kScClose) {
        ShowWindow(d, SW_HIDE);
        SetWindowLongPtrW(d, DWLP_MSGRESULT, 0);
        return TRUE;
      }
      return FALSE;
    case WM_COMMAND: {
      int id = LOWORD(wp);
      if (id == kNameBox && HIWORD(wp) == CBN_DBLCLK) {
        openChosen();
        return TRUE;
      }
      switch (id) {
        case kHelp: AplHtmlHelp(d, "proc120.chm", 0x000F, kHelpTopic); return TRUE;
        case kClose: ShowWindow(d, SW_HIDE); return TRUE;
        case kCmdAplInput: {
          HWND box = GetDlgItem(d, kNameBox);
          // Turns APL input for the box to the opposite of its present state.
          EnableAplInput(box, !QueryAplInput(box));
          return TRUE;
        }
        case kOpen:
        case kCmdOpen: openChosen(); return TRUE;
        case kCmdEnter: {
          HWND focus = GetFocus(), box = GetDlgItem(d, kNameBox);
          // The focus may be on the edit field inside the combo box, hence the test of the parent.
          // With the focus elsewhere the key is taken but opens nothing.
          if (focus == box || GetParent(focus) == box) openChosen();
          return TRUE;
        }
        default: break;
      }
      if (id >= kClassFirst && id <= kClassLast) {
        // Button 3104 gives 3104 - 3103 + 2 = 3. The class must be set before requestNameList,
        // which puts g_open.cls into its request.
        setClass(uint32_t(id - kClassFirst + 2));
        saveOption(kClassOption, g_open.cls);
        // Open stays disabled until the name box sends its next notification, handled at the end
        // of this case.
        EnableWindow(GetDlgItem(d, kOpen), FALSE);
        requestNameList();
        return TRUE;
      }
      if (id >= kTypeFirst && id <= kTypeLast) {
        g_open.type = TypeOptionOfButton(id);
        saveOption(kTypeOption, g_open.type);
        return TRUE;
      }
      if (id == kNameBox) EnableWindow(GetDlgItem(d, kOpen), TRUE);
      return FALSE;
    }
    case WM_DESTROY:
      // Needs the window still in place, since its rectangle and visibility are read.
      savePlacement(d);
      RemovePropA(d, kPropDialog);
      RemovePropA(d, kPropAccelerator);
      RemovePropA(d, kPropSvObject);
      // The font was created for this dialog and is deleted with it; the handle is cleared so that
      // it cannot be deleted twice.
      if (uint32_t(g_open.font)) DeleteObject(g_open.font);
      g_open.font = HFONT{};
      if (g_open.dialog == d) g_open.dialog = HWND{};
      return FALSE;
    default: return FALSE;
  }
}

}  // namespace proc120
