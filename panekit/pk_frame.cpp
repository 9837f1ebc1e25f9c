// The frame windows of the GUI programs: FrameProc is the procedure of the four frame classes.
// A frame keeps its own copy of the creation's frame data under "KALO Property - Frame Data",
// holds a client (child 32776), status bar (32789), toolbar (32790) and assist window (32791),
// and lays them out; the program's procedure (word 1) subclasses the frame and passes on what
// it does not handle. The status-bar services serve every program's bars.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kalo/charcodes.h"
#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"
#include "kalo/wl_resource.h"

namespace {

// Runs the frame windows: their creation, the layout of the bars around the client, menu and
// toolbar services, and the routing of commands. FrameProc is the base procedure; frameCreate
// stores the frame data, makes the client and puts the program's procedure on top, whose leftovers
// come back through FrameDefProc. Bars are looked up by child id each time, so showing or hiding
// one takes a create or destroy followed by relayout. State hangs on the windows as properties,
// and shared settings come from SettingsBlock.
constexpr const char* kFrameDataProp = "KALO Property - Frame Data";
constexpr const char* kSubclassProp = "KALO Property - Subclass Frame";
constexpr const char* kStatusPartsProp = "KALO Property - Status Parts";
constexpr const char* kWindowTypeProp = "KALO Property - Window Type";
constexpr const char* kNameClassProp = "KALO Property - Name Class";
constexpr const char* kMarkOnProp = "KALO Property - Partial marking on";
constexpr const char* kMarkOffProp = "KALO Property - Partial marking off";
constexpr int kFindId = 13200;
constexpr size_t kStatusMax = 256;
constexpr UINT kWinIniChange = 0x001A;

// The program's procedure for frames whose data names none (the "FrameProc" slot).
WNDPROC g_defaultSubclass = nullptr;

intptr_t prop(HWND w, const char* name) { return reinterpret_cast<intptr_t>(GetPropA(w, name)); }

const WCHAR* const* statusTexts(HWND frame) {
  return static_cast<const WCHAR* const*>(GetPropA(frame, kStatusPartsProp));
}
// The texts are an array of pointers ended by a null one; a frame without the property counts 0.
int statusCount(HWND frame) {
  int n = 0;
  if (const WCHAR* const* t = statusTexts(frame))
    while (t[n]) ++n;
  return n;
}

// WM_SIZE is sent to the window instead of calling frameSize directly, so the program's procedure
// sees the new layout too.
void relayout(HWND frame) {
  RECT r{};
  GetClientRect(frame, &r);
  SendMessageW(frame, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.right - r.left, r.bottom - r.top));
}

// The status-bar font: the system's status font two units taller, in DefaultFont's face.
LOGFONTW statusLogFont() {
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof ncm;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
  LOGFONTW lf = ncm.lfStatusFont;
  // The height may be negative (character height) or positive (cell height), so the two units go
  // away from zero: -12 becomes -14 and 12 becomes 14.
  lf.lfHeight += lf.lfHeight < 0 ? -2 : 2;
  if (SettingsBlock && SettingsBlock->DefaultFont.lfFaceName[0]) {
    const char* face = SettingsBlock->DefaultFont.lfFaceName;
    size_t i = 0;
    for (; face[i] && i + 1 < std::size(lf.lfFaceName); ++i) lf.lfFaceName[i] = WCHAR(uint8_t(face[i]));
    // The status font's own name is still behind the copied characters, so the terminator is
    // needed when the new name is shorter.
    lf.lfFaceName[i] = 0;
    lf.lfCharSet = SettingsBlock->DefaultFont.lfCharSet;
  }
  return lf;
}

// One toolbar entry; the table's order is the order on the bar. Separators carry the small numbers
// 1 to 5 as commands, so removedFor can drop them like buttons.
struct Button {
  int command;
  int image;  // >= 0 a standard picture; < 0 minus a bitmap of the resource library; 0x7FFF none
};
// Positive like the standard pictures, so it has to be tested before the sign of image is.
constexpr int kSeparator = 0x7FFF;
constexpr Button kButtons[] = {
    {2150, STD_FILENEW}, {2230, STD_FILEOPEN}, {2640, -1055},    {2710, STD_FILESAVE}, {2480, STD_PRINT},
    {1, kSeparator},     {1550, STD_CUT},      {1540, STD_COPY}, {1600, STD_PASTE},    {1640, STD_UNDO},
    {1560, STD_DELETE},  {1281, -1070},        {1282, -1071},    {1730, STD_FIND},     {2240, STD_FILEOPEN},
    {2, kSeparator},     {2930, -1034},        {1210, -1028},    {1970, -1033},        {1380, -1032},
    {3, kSeparator},     {1130, -1010},        {2280, -1049},    {1750, -1036},        {1990, -1043},
    {4, kSeparator},     {2871, -1072},        {3140, -1023},    {1110, -1016},        {1935, -1069},
    {1100, -1013},       {1120, -1017},        {1090, -1011},    {1261, -1068},        {5, kSeparator},
    {1810, STD_HELP},
};

// Buttons each window type goes without.
bool removedFor(int type, int command) {
  static const int k1[] = {2150, 2230, 1750};
  static const int k2[] = {2150, 2230, 2480, 1730, 2280, 1130, 1750, 1990, 1640, 1281, 1282, 4};
  // The Stack button goes too: a file editor has no state indicator to show.
  static const int k3[] = {2240, 2930, 1210, 1970, 1380, 1750, 2871, 3140, 1120,
                           1110, 1935, 1090, 1100, 1261, 1281, 1282, 3,    5};
  static const int k4[] = {2150, 2480, 2230, 2280, 1750, 1640, 1281, 1282};
  static const int k7[] = {2640, 2150, 2230, 2710, 1281, 1282};
  auto in = [command](const auto& list) {
    return std::find(std::begin(list), std::end(list), command) != std::end(list);
  };
  // A type without a list keeps the whole table. The 4 in the list of type 2 and the 3 and 5 in
  // that of type 3 are separators: the group before each is removed whole, and without this two
  // separators would stand side by side.
  switch (type) {
    case 1: return in(k1);
    case 2: return in(k2);
    case 3: return in(k3);
    case 4: return in(k4);
    case 7: return in(k7);
    default: return false;
  }
}

// The partial-marking state the frame's button shows.
bool partialMarking(HWND frame) {
  if (!SettingsBlock) return false;
  // Three shared settings are in play. On the session's thread the client's answer to message 4322
  // picks the session log's or, also when there is no client, the objects' one; another thread
  // reads the one for files.
  if (GetCurrentThreadId() == SessionThreadId) {
    HWND client = GetDlgItem(frame, kFrameClientId);
    bool log = uint32_t(client) && SendMessageW(client, 4322, 0, 0) != 0;  // the session log
    return (log ? SettingsBlock->SessionPartialMarking : SettingsBlock->ObjectPartialMarking) != 0;
  }
  return SettingsBlock->FilePartialMarking != 0;
}

std::u16string tipText(HWND frame, HWND toolbar, UINT_PTR command) {
  int type = int(prop(frame, kWindowTypeProp));
  auto onOff = [](bool on) { return std::u16string(on ? u"On" : u"Off"); };
  switch (command) {
    case 1090: return u"Configure KALO";
    case 1100: return u"KALO Library Manager";
    case 1110: return u"KALO File Editor";
    case 1120: return u"KALO SVP Monitor";
    case 1130: return u"APL is " + onOff(SendMessageW(frame, 4304, 0, 0) != 0);
    case 1210: return u"Attention";
    case 1261: return u"Close Watch Windows";
    case 1281: return u"Comment Marked";
    case 1282: return u"Uncomment Marked";
    case 1350: return u"Step into";
    case 1360: return u"Step over";
    case 1370: return u"Step return";
    case 1380: return u"Resume";
    case 1540: return u"Copy";
    case 1550: return u"Cut";
    case 1560: return u"Delete Marked";
    case 1600: return u"Paste";
    case 1640: return u"Undo";
    case 1730: return u"Find";
    case 1750: return u"F Keys";
    case 1810: return u"General Help";
    case 1935: return u"KALO Idioms";
    case 1970: return u"Interrupt";
    case 1990: return u"Keyboard Properties";
    case 2150: return u"New File";
    case 2230: return u"Open File";
    case 2240: return u"Open Object";
    case 2280: return u"Partial line marking is " + onOff(partialMarking(frame));
    case 2480: return type == 1 ? u"Print Object" : type == 3 ? u"Print File" : type == 7 ? u"Print log" : u"";
    case 2640: return u"Refresh";
    case 2710: return type == 1 || type == 2 ? u"Save Object" : type == 3 ? u"Save File" : u"";
    case 2871: return u"KALO Stack";
    case 2930: return u"Suppress";
    case 3140: return u"KALO Window List";
    default: break;
  }
  if (command <= 199 || !uint32_t(toolbar)) return u"";
  // A user button: its data is (one-byte text, expression flag).
  TBBUTTON b{};
  LRESULT at = SendMessageW(toolbar, TB_COMMANDTOINDEX, command, 0);
  if (at < 0 || !SendMessageW(toolbar, TB_GETBUTTON, WPARAM(at), LPARAM(&b)) || !b.dwData) return u"";
  const auto* user = reinterpret_cast<const UserButton*>(b.dwData);
  if (user->expression) return u"APL user button";
  std::u16string t;
  // The text is cut at 79 characters, and its bytes are widened as unsigned, so 0xE9 gives U+00E9.
  for (const char* s = user->text; s && *s && t.size() < 79; ++s) t += char16_t(uint8_t(*s));
  return t;
}

// Windows-shortcut texts of the eight edit commands, on and off.
struct ShortcutText {
  UINT command;
  const char16_t* on;
  const char16_t* off;
};
constexpr ShortcutText kShortcutTexts[] = {
    {1540, u"Copy\tCtrl+C", u"Copy\tCtrl+Insert"},
    {1550, u"Cut\tCtrl+X", u"Cut\tShift+Delete"},
    {1590, u"Mark All\tCtrl+A", u"Mark All\tShift+Alt+A"},
    {1600, u"Paste\tCtrl+V", u"Paste\tShift+Insert"},
    {1645, u"Redo\tCtrl+Y", u"Redo"},
    {1640, u"Undo\tCtrl+Z", u"Undo\tAlt+Backspace"},
    {1730, u"Find...\tCtrl+F", u"Find...\tShift+Alt+F"},
    {2710, u"Save\tCtrl+S", u"Save\tF2"},
};

// The item of `command` anywhere in the menu: its menu and position.
bool findItem(HMENU m, UINT command, HMENU* where, int* pos) {
  // The search goes depth first: a submenu is searched before the next item on its level, and the
  // first match wins. where and pos are written on a hit alone. The position is what shortcutTexts
  // needs, as it sets the item by position.
  int n = GetMenuItemCount(m);
  for (int i = 0; i < n; ++i) {
    if (HMENU sub = GetSubMenu(m, i); uint32_t(sub)) {
      if (findItem(sub, command, where, pos)) return true;
    } else if (GetMenuItemID(m, i) == command) {
      *where = m;
      *pos = i;
      return true;
    }
  }
  return false;
}

void shortcutTexts(HWND frame) {
  HMENU menu = GetMenu(frame);
  if (!uint32_t(menu) || !SettingsBlock) return;
  bool on = SettingsBlock->WinShortCuts != 0;
  for (const ShortcutText& s : kShortcutTexts) {
    HMENU where{};
    int pos = 0;
    if (!findItem(menu, s.command, &where, &pos)) continue;
    // A copy is made because dwTypeData takes a writable pointer.
    std::u16string text = on ? s.on : s.off;
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_STRING;
    mi.dwTypeData = text.data();
    SetMenuItemInfoW(where, UINT(pos), TRUE, &mi);
  }
  DrawMenuBar(frame);
}

LRESULT statusNotify(HWND frame, const NMHDR* h) {
  // A double click on the first two parts flips APL input.
  POINT p{};
  GetCursorPos(&p);
  ScreenToClient(h->hwndFrom, &p);
  // The cursor is taken where it is now, in the bar's own coordinates, and compared with each
  // part's left and right edges. SB_GETRECT fails for a part that doesn't exist, which is then
  // passed over.
  for (int part = 0; part < 2; ++part) {
    RECT r{};
    if (SendMessageW(h->hwndFrom, SB_GETRECT, WPARAM(part), LPARAM(&r)) && p.x >= r.left && p.x < r.right) {
      SendMessageW(frame, WM_COMMAND, 1130, 0);
      break;
    }
  }
  return 0;
}

// Returns 0 on success and -1 on failure, which makes the platform give up the window. A failing
// path first releases what was made before it: the subclass, the client, then the frame data.
LRESULT frameCreate(HWND w, const CREATESTRUCTW* cs) {
  auto* copy = static_cast<FrameData*>(calloc(1, sizeof(FrameData)));
  if (!copy) return -1;
  // Without creation data the copy stays zeroed: no client is made and the default procedure is
  // used.
  if (const auto* given = static_cast<const FrameData*>(cs->lpCreateParams)) *copy = *given;
  copy->own = 1;
  // Must come before WM_CREATE is sent again below: the property is what makes FrameProc return 0
  // instead of creating a second time.
  SetPropA(w, kFrameDataProp, copy);
  HWND client{};
  if (copy->clientClass) {
    RECT r{};
    GetClientRect(w, &r);
    DWORD style = copy->clientStyle | WS_CHILD;
    auto param = reinterpret_cast<void*>(copy->clientParam);
    client = copy->clientUnicode ? CreateWindowExW(0, static_cast<LPCWSTR>(copy->clientClass), u"", style, 0, 0,
                                                   r.right, r.bottom, w, kFrameClientId, cs->hInstance, param)
                                 : CreateWindowExA(0, static_cast<LPCSTR>(copy->clientClass), "", style, 0, 0, r.right,
                                                   r.bottom, w, kFrameClientId, cs->hInstance, param);
    if (!uint32_t(client)) {
      free(RemovePropA(w, kFrameDataProp));
      return -1;
    }
  }
  WNDPROC program = copy->proc ? copy->proc : g_defaultSubclass;
  if (!program) return 0;
  AplSubclassWindow(w, kSubclassProp, program);
  // The program's procedure was put on during WM_CREATE and has missed it, so the message is sent
  // again with the same creation data; -1 from it cancels the frame.
  if (SendMessageW(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(cs)) == -1) {
    AplUnsubclassWindow(w, kSubclassProp);
    if (uint32_t(client)) DestroyWindow(client);
    free(RemovePropA(w, kFrameDataProp));
    return -1;
  }
  return 0;
}

void frameSize(HWND w, int width, int height) {
  // top and bottom bound the room left for the client. With a height of 600, a status bar of 22,
  // an assist window of 40 and a toolbar of 28, the status bar goes to 578, the assist window to
  // 538, and the client runs from 28 to 538, a height of 510.
  int top = 0, bottom = height;
  if (HWND bar = GetDlgItem(w, kFrameStatusId); uint32_t(bar)) {
    SendMessageW(bar, WM_SIZE, 0, MAKELPARAM(width, height));
    RECT r{};
    GetWindowRect(bar, &r);
    bottom -= r.bottom - r.top;
    MoveWindow(bar, 0, bottom, width, r.bottom - r.top, TRUE);
  }
  if (HWND assist = GetDlgItem(w, kFrameAssistId); uint32_t(assist)) {
    RECT r{};
    GetWindowRect(assist, &r);
    bottom -= r.bottom - r.top;
    MoveWindow(assist, 0, bottom, width, r.bottom - r.top, TRUE);
  }
  if (HWND find = GetDlgItem(w, kFindId); uint32_t(find) && IsWindowVisible(find)) {
    RECT r{};
    GetWindowRect(find, &r);
    bottom -= r.bottom - r.top;
    MoveWindow(find, 0, bottom, width, r.bottom - r.top, TRUE);
  }
  if (HWND tb = GetDlgItem(w, kFrameToolbarId); uint32_t(tb)) {
    SendMessageW(tb, WM_SIZE, 0, MAKELPARAM(width, bottom));
    RECT r{};
    // Measured after the WM_SIZE, because a toolbar that wraps may have changed its height for the
    // new width.
    GetWindowRect(tb, &r);
    top = r.bottom - r.top;
  }
  if (HWND client = GetDlgItem(w, kFrameClientId); uint32_t(client))
    MoveWindow(client, 0, top, width, std::max(0, bottom - top), TRUE);
}

LRESULT showChild(HWND w, int id, bool show, HWND (*make)(HWND)) {
  HWND child = GetDlgItem(w, id);
  // Asking for the state that already holds does nothing, so a second bar with the same id isn't
  // made.
  if (show == (uint32_t(child) != 0)) return 0;
  if (show) make(w);
  else DestroyWindow(child);
  relayout(w);
  return 0;
}

HWND makeStatus(HWND w) {
  HWND bar = CreateWindowExW(0, STATUSCLASSNAMEW, u"", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0, w,
                             kFrameStatusId, HINSTANCE{}, nullptr);
  // FormatStatusWindow finds the bar by its child id, so it has to run after the creation. Placing
  // the zero-sized bar is left to relayout.
  if (uint32_t(bar)) FormatStatusWindow(w);
  return bar;
}

HWND makeAssist(HWND w) {
  return CreateWindowExW(0, u"KALO Assist Class", u"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, w, kFrameAssistId,
                         HINSTANCE{}, nullptr);
}

}  // namespace

extern "C" {

// Read when a frame is created: frames already there keep their procedure, and creation data that
// names one takes precedence.
void SetDefaultFrameSubclass(WNDPROC proc) { g_defaultSubclass = proc; }

LRESULT FrameDefProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // Fetched before the unsubclassing, so that WM_NCDESTROY, the window's last message, still goes
  // on to the procedure underneath.
  auto old = reinterpret_cast<WNDPROC>(GetPropA(w, kSubclassProp));
  if (m == WM_NCDESTROY) AplUnsubclassWindow(w, kSubclassProp);
  return old ? CallWindowProcW(old, w, m, wp, lp) : FrameProc(w, m, wp, lp);
}

LRESULT FrameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_CREATE:
      // The program's procedure sees WM_CREATE again once it subclasses the frame; by then the
      // frame data is there.
      if (GetPropA(w, kFrameDataProp)) return 0;
      return frameCreate(w, reinterpret_cast<const CREATESTRUCTW*>(lp));
    // Removing the property while freeing lets both destroy messages do this: the second finds
    // nothing, and free on null does nothing.
    case WM_DESTROY: free(RemovePropA(w, kFrameDataProp)); break;
    case WM_NCDESTROY: free(RemovePropA(w, kFrameDataProp)); break;
    case WM_SIZE: frameSize(w, LOWORD(lp), HIWORD(lp)); return 0;
    case WM_SETFOCUS:
      if (HWND client = GetDlgItem(w, kFrameClientId); uint32_t(client)) SetFocus(client);
      return 0;
    case WM_SYSCOLORCHANGE:
    case kWinIniChange: {
      // EnumChildWindows returns after its walk, so the record can live on the stack. The walk
      // takes in nested children too.
      ChildMessage rec{w, m, wp, lp};
      EnumChildWindows(w, SendMessageChildProc, LPARAM(&rec));
      break;
    }
    case WM_NOTIFY: {
      const auto* h = reinterpret_cast<const NMHDR*>(lp);
      if (!h) break;
      if (h->code == NM_DBLCLK && h->idFrom == UINT_PTR(kFrameStatusId)) return statusNotify(w, h);
      if (h->code == TTN_NEEDTEXTW) {
        auto* tip = reinterpret_cast<NMTTDISPINFOW*>(lp);
        std::u16string t = tipText(w, GetDlgItem(w, kFrameToolbarId), h->idFrom);
        // Room is kept for the zero. The text goes into the notification's own buffer because t is
        // gone once this returns.
        size_t n = std::min(t.size(), std::size(tip->szText) - 1);
        std::copy_n(t.begin(), n, tip->szText);
        tip->szText[n] = 0;
        tip->lpszText = tip->szText;
        return 0;
      }
      break;
    }
    case WM_COMMAND: {
      UINT command = LOWORD(wp);
      if (command == 3020) {
        bool top = (DWORD(GetWindowLongW(w, GWL_EXSTYLE)) & WS_EX_TOPMOST) != 0;
        SetWindowPos(w, top ? HWND_NOTOPMOST : HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        SetWindowLongW(w, GWL_EXSTYLE, LONG(DWORD(GetWindowLongW(w, GWL_EXSTYLE)) ^ WS_EX_TOPMOST));
        return 0;
      }
      if (command == 3250) {
        HMENU menu = GetMenu(w);
        // The tick in the menu is the current state; its opposite goes out as message 4336, which
        // does the work.
        bool now = !(uint32_t(menu) && (GetMenuState(menu, 3250, MF_BYCOMMAND) & MF_CHECKED));
        SendMessageW(w, 4336, now, 0);
        return 0;
      }
      if (HWND client = GetDlgItem(w, kFrameClientId); uint32_t(client)) return SendMessageW(client, m, wp, lp);
      return 0;
    }
    // 4295, 4297 and 4356 ask whether the toolbar, status bar or assist window exists; the number
    // after each shows or hides it.
    case 4295: return uint32_t(GetDlgItem(w, kFrameToolbarId)) != 0;
    case 4296: return showChild(w, kFrameToolbarId, wp != 0, CreateFrameToolbar);
    case 4297: return uint32_t(GetDlgItem(w, kFrameStatusId)) != 0;
    case 4298: return showChild(w, kFrameStatusId, wp != 0, makeStatus);
    case 4356: return uint32_t(GetDlgItem(w, kFrameAssistId)) != 0;
    case 4357: return showChild(w, kFrameAssistId, wp != 0, makeAssist);
    case 4303: {
      // Part 1 of the status bar shows the APL input state. The F Keys dialog sends this message
      // to its owner's frame as well when it flips the setting.
      StatusMessage(0, w, 1, wp ? u"On" : u"Off");
      HWND client = GetDlgItem(w, kFrameClientId);
      return uint32_t(client) ? SendMessageW(client, m, wp, lp) : 0;
    }
    case 4299:
    case 4300:
    case 4304:
    case 4350:
    case 4351: {
      HWND client = GetDlgItem(w, kFrameClientId);
      return uint32_t(client) ? SendMessageW(client, m, wp, lp) : 0;
    }
    case 4336: {
      bool on = wp != 0;
      if (HMENU menu = GetMenu(w); uint32_t(menu))
        CheckMenuItem(menu, 3250, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
      if (SettingsBlock) {
        // The shared setting, the option and the accelerator tables are brought up to date before
        // the message is posted, so its receivers find the new state.
        SettingsBlock->WinShortCuts = on;
        uint32_t v = on;
        SaveOption("Keyboard Handler", nullptr, "Windows Shortcuts", &v, sizeof v);
        BuildAcceleratorTables();
        PostMessageW(HWND_BROADCAST, SettingsBlock->WM_WINSHORTCUTS, 0, 0);
        // HWND_BROADCAST reaches top-level windows, so the window with the focus, often a child,
        // gets a message of its own.
        if (HWND f = GetFocus(); uint32_t(f)) PostMessageW(f, SettingsBlock->WM_WINSHORTCUTS, 0, 0);
      }
      return 0;
    }
    case 4337: {
      HMENU menu = GetMenu(w);
      return uint32_t(menu) && (GetMenuState(menu, 3250, MF_BYCOMMAND) & MF_CHECKED) ? 1 : 0;
    }
    default:
      // Registered messages get their numbers at run time, from 0xC000 up, so they can't be case
      // labels. The range test also keeps WM_NULL from matching an id that is still 0.
      if (SettingsBlock && m >= 0xC000) {
        if (m == SettingsBlock->WM_DEFAULTFONTCHANGE) {
          if (HWND client = GetDlgItem(w, kFrameClientId); uint32_t(client)) SendMessageW(client, m, wp, lp);
        } else if (m == SettingsBlock->WM_WINSHORTCUTS) {
          shortcutTexts(w);
        }
      }
      break;
  }
  return DefWindowProcW(w, m, wp, lp);
}

int StatusPartWidth(const WCHAR* text, HWND bar) {
  // The width is measured in KALO Image whatever face DefaultFont names. One blank is added to the
  // text, so a null text still gets a part one blank wide.
  LOGFONTW lf = statusLogFont();
  static const char16_t face[] = u"KALO Image";
  std::copy(std::begin(face), std::end(face), lf.lfFaceName);
  lf.lfCharSet = SYMBOL_CHARSET;
  HFONT f = CreateFontIndirectW(&lf);
  HDC dc = GetDC(bar);
  HFONT old = SelectObject(dc, f);
  std::u16string t = text ? std::u16string(text) : std::u16string();
  t += u' ';
  SIZE size{};
  GetTextExtentPoint32W(dc, t.c_str(), int(t.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(bar, dc);
  DeleteObject(f);
  return size.cx;
}

int FormatStatusWindow(HWND frame) {
  HWND bar = GetDlgItem(frame, kFrameStatusId);
  if (!uint32_t(bar)) return 0;
  LOGFONTW lf = statusLogFont();
  HFONT f = CreateFontIndirectW(&lf);
  HFONT old = GetFontHandle(bar);
  SendMessageW(bar, WM_SETFONT, WPARAM(uint32_t(f)), TRUE);
  // The bar keeps the font it was given: the one it held before goes when it is ours.
  auto ours = uint32_t(reinterpret_cast<uintptr_t>(GetPropA(bar, "KALO Property - Status Font")));
  // By now the bar has the new font. The old one is deleted just when the property shows it was
  // made here; a font given to the bar by other code is left alone.
  if (uint32_t(old) && uint32_t(old) != uint32_t(f) && uint32_t(old) == ours) DeleteObject(old);
  SetPropA(bar, "KALO Property - Status Font", reinterpret_cast<HANDLE>(uintptr_t(uint32_t(f))));
  const WCHAR* const* texts = statusTexts(frame);
  int n = statusCount(frame);
  int borders[3] = {};
  SendMessageW(bar, SB_GETBORDERS, 0, LPARAM(borders));
  int gap = borders[2] + 2 * borders[1];
  std::vector<int> edges;
  int edge = 0;
  for (int i = 0; i < n; ++i) {
    // SB_SETPARTS takes right edges, so widths add up. Texts 50 and 30 wide with a gap of 6 give
    // 50 and 86; the closing -1 runs to the bar's end, so n texts make n + 1 parts.
    edge += (i ? gap : 0) + StatusPartWidth(texts[i], bar);
    edges.push_back(edge);
  }
  edges.push_back(-1);
  SendMessageW(bar, SB_SETPARTS, WPARAM(edges.size()), LPARAM(edges.data()));
  for (int i = 0; i < n; ++i) StatusMessage(0, frame, i, texts[i]);
  return 0;
}

int StatusDefaultPart(HWND frame) {
  switch (prop(frame, kWindowTypeProp)) {
    case 1: return prop(frame, kNameClassProp) == 2 ? 4 : 8;
    case 8: return 0;
    // The part after the last text, which FormatStatusWindow adds with the edge -1.
    case 9: return statusCount(frame);
    default: return 4;
  }
}

void StatusMessage(UINT beep, HWND frame, int part, const WCHAR* text) {
  HWND bar = GetDlgItem(frame, kFrameStatusId);
  if (uint32_t(bar)) {
    if (part == -1) part = StatusDefaultPart(frame);
    int n = statusCount(frame);
    // Even parts lose their border, except the last one with a text of its own: with 5 texts,
    // parts 0 and 2 have none while 1, 3 and 4 do.
    UINT style = (part % 2 == 0 && part != n - 1) ? UINT(SBT_NOBORDERS) : 0u;
    std::u16string t = text ? std::u16string(text) : std::u16string();
    if (t.size() > kStatusMax) t.resize(kStatusMax);
    // The layer draws every face with the characters' own glyphs (a byte APL face comes
    // substituted), so the text keeps its characters whatever the bar's font.
    SendMessageW(bar, SB_SETTEXTW, WPARAM(part) | style, LPARAM(t.c_str()));
  }
  if (beep) MessageBeep(beep);
}

int ChangeStatusFont(HWND frame) {
  HWND bar = GetDlgItem(frame, kFrameStatusId);
  if (!uint32_t(bar)) return FormatStatusWindow(frame);
  int parts = std::min<int>(64, int(SendMessageW(bar, SB_GETPARTS, 0, 0)));
  // FormatStatusWindow puts the frame's initial texts back, so the current ones are read out
  // first, with their drawing styles, and restored afterwards.
  std::vector<std::u16string> texts(size_t(std::max(parts, 0)));
  std::vector<UINT> styles(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    LRESULT r = SendMessageW(bar, SB_GETTEXTLENGTHW, i, 0);
    texts[i].resize(LOWORD(r));
    styles[i] = HIWORD(r);
    std::u16string buf(texts[i].size() + 1, u'\0');
    SendMessageW(bar, SB_GETTEXTW, i, LPARAM(buf.data()));
    texts[i].assign(buf.c_str());
  }
  FormatStatusWindow(frame);
  // The texts are characters under every font (StatusMessage): they go back as they were.
  for (size_t i = 0; i < texts.size(); ++i) SendMessageW(bar, SB_SETTEXTW, i | styles[i], LPARAM(texts[i].c_str()));
  return 0;
}

HWND CreateFrameToolbar(HWND frame) {
  DWORD style = WS_CHILD | WS_VISIBLE | TBSTYLE_LIST | TBSTYLE_WRAPABLE | TBSTYLE_TOOLTIPS | CCS_TOP | TBSTYLE_FLAT;
  HWND tb = CreateWindowExW(0, TOOLBARCLASSNAMEW, u"", style, 0, 0, 0, 0, frame, kFrameToolbarId, HINSTANCE{}, nullptr);
  if (!uint32_t(tb)) {
    aplprintf("CreateToolbarEx failed.  LastError: %li", 0L);
    return HWND{};
  }
  // The toolbar must know the structure size before buttons are added, and the picture size before
  // bitmaps are.
  SendMessageW(tb, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  SendMessageW(tb, TB_SETBITMAPSIZE, 0, MAKELPARAM(16, 15));
  SendMessageW(tb, TB_SETBUTTONSIZE, 0, MAKELPARAM(24, 22));
  TBADDBITMAP std{HINST_COMMCTRL, IDB_STD_SMALL_COLOR};
  int stdFirst = int(SendMessageW(tb, TB_ADDBITMAP, 15, LPARAM(&std)));
  auto resourceImage = [tb](int id) {
    HBITMAP b = LoadBitmapW(ResourceDllInstance, MAKEINTRESOURCEW(id));
    if (!uint32_t(b)) return -1;
    TBADDBITMAP add{HINSTANCE{}, UINT_PTR(uint32_t(b))};
    int at = int(SendMessageW(tb, TB_ADDBITMAP, 1, LPARAM(&add)));
    DeleteObject(b);
    return at;
  };
  int type = int(prop(frame, kWindowTypeProp));
  std::vector<TBBUTTON> buttons;
  for (const Button& b : kButtons) {
    if (removedFor(type, b.command)) continue;
    TBBUTTON t{};
    t.idCommand = b.command;
    if (b.image == kSeparator) {
      t.fsStyle = TBSTYLE_SEP;
    } else {
      t.fsState = TBSTATE_ENABLED;
      t.fsStyle = TBSTYLE_BUTTON | TBSTYLE_AUTOSIZE;
      // A standard picture's number counts from stdFirst; a negative one is a resource id with its
      // sign turned, so -1055 loads bitmap 1055.
      t.iBitmap = b.image >= 0 ? stdFirst + b.image : resourceImage(-b.image);
    }
    buttons.push_back(t);
  }
  SendMessageW(tb, TB_ADDBUTTONSW, buttons.size(), LPARAM(buttons.data()));
  int on = resourceImage(1050), off = resourceImage(1049);
  // Stored one up, so that index 0 differs from a missing property and a failed load, -1, becomes
  // 0. Index 7 is kept as 8, and ShowPartialMarkingButton takes 1 off again.
  SetPropA(tb, kMarkOnProp, reinterpret_cast<HANDLE>(intptr_t(on + 1)));
  SetPropA(tb, kMarkOffProp, reinterpret_cast<HANDLE>(intptr_t(off + 1)));
  if (type == 1 || type == 3 || type == 7) ShowPartialMarkingButton(frame, partialMarking(frame));
  return tb;
}

void ShowPartialMarkingButton(HWND frame, int on) {
  HWND tb = GetDlgItem(frame, kFrameToolbarId);
  if (!uint32_t(tb)) return;
  intptr_t image = prop(tb, on ? kMarkOnProp : kMarkOffProp) - 1;
  // Negative when the picture couldn't be loaded or the property is missing; the button then keeps
  // the picture it has.
  if (image < 0) return;
  SendMessageW(tb, TB_CHANGEBITMAP, 2280, LPARAM(image));
}

}  // extern "C"
