// The window list of the session (the session window first, then the editors in the order they
// were filled), the menu states of every session and editor window by its window type, and the
// recent objects and files: at most ten each, the most recent first, entries compared byte for
// byte, a file named by its library reference (folders compared by their real paths, exactly).
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kalo/options.h>
#include <kalo/wl_resource.h>

#include "sessdebug.h"

namespace proc120 {

namespace {

// Keeps two pieces of shared state, the recent lists in g_recent and the window list in g_list,
// and turns them into menus, a list box and saved options. Recent entries enter at the front, are
// shown under consecutive menu ids, and come back through OpenRecentItem, which maps an id to its
// index. Editors are added and removed as they come and go, and the list box is refilled each
// time; its rows carry window handles, on which WindowListCommand then acts. CreateWindowList must
// have run before the dialog can be shown, and DestroyWindowList ends it and clears the state.
constexpr size_t kObjectBytes = 256, kFileBytes = 324, kTextBytes = 256;
// Each id marks a submenu; its entries take the ids that follow, so with ten entries the objects
// use 101 to 110 and the files 301 to 310.
constexpr int kRecentObjectsItem = 100, kRecentFilesItem = 300;
constexpr UINT kGridFocusKind = 2033;  // the grid's focus cell: 0 none, 1 numeric, other character
constexpr UINT kFitToText = 4326;

RecentLists g_recent;
std::vector<std::string> g_libraryDefs;
bool g_libraryDefsSet = false;

// Puts entry at the front; the others that differ from it follow, ten in all.
void addFront(std::vector<std::string>& list, std::string entry, size_t limit) {
  // The entry is cut before it is compared, so an overlong text matches its own shortened copy
  // from an earlier call instead of being listed twice.
  if (entry.size() > limit) entry.resize(limit);
  std::vector<std::string> next{entry};
  for (std::string& e : list)
    if (e != entry && next.size() < size_t(kRecentMax)) next.push_back(std::move(e));
  list = std::move(next);
}

// Unless a test has set its own definitions, they are fetched anew on each call. The block holds
// zero-terminated strings one after another and ends with an empty one; it is freed here once the
// strings are copied.
std::vector<std::string> libraryDefinitions() {
  if (g_libraryDefsSet) return g_libraryDefs;
  std::vector<std::string> defs;
  char* block = GetLibraryStrings();
  if (!block) return defs;
  for (const char* p = block; *p; p += strlen(p) + 1) defs.emplace_back(p);
  free(block);
  return defs;
}

// The real path of a folder without a trailing slash; the text itself when it cannot be resolved.
std::string realFolder(const std::string& folder) {
  char buf[PATH_MAX];
  std::string f = realpath(folder.c_str(), buf) ? std::string(buf) : folder;
  while (f.size() > 1 && (f.back() == '/' || f.back() == '\\')) f.pop_back();
  return f;
}

// The type is stored as the property's handle value itself, not behind a pointer. A window without
// the property gives 0.
int32_t windowType(HWND w) { return int32_t(reinterpret_cast<intptr_t>(GetPropA(w, kPropWindowType))); }

// ---- the window list ----------------------------------------------------------------------------

struct ListEntry {
  HWND window;
  std::u16string name;
};
// The single window list of the process. A zero dialog means that none is open; editors can be
// collected before one exists.
struct WindowList {
  HWND dialog{};
  HWND session{};
  std::vector<ListEntry> editors;
  int32_t partner = 0;  // of the session variable: the options' subsection
} g_list;

// Gives a zero handle while there is no dialog, so callers test the result before sending
// messages.
HWND listBox() { return uint32_t(g_list.dialog) ? GetDlgItem(g_list.dialog, kClientId) : HWND{}; }

// Rebuilds the whole box from g_list, which also clears the user's selection. Without a dialog it
// does nothing, and CreateWindowList fills the box later.
void fillListBox() {
  HWND lb = listBox();
  if (!uint32_t(lb)) return;
  SendMessageW(lb, LB_RESETCONTENT, 0, 0);
  std::vector<HWND> all = WindowListWindows();
  for (HWND w : all) {
    std::u16string text;
    if (w == g_list.session) {
      WCHAR buf[300] = {};
      GetWindowTextW(w, buf, 299);
      text = buf;
    } else {
      for (const ListEntry& e : g_list.editors)
        if (e.window == w) text = e.name;
    }
    auto at = SendMessageW(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // The handle travels with the row, so a selection leads back to its window even when two rows
    // show the same text.
    SendMessageW(lb, LB_SETITEMDATA, WPARAM(at), LPARAM(uint32_t(w)));
  }
}

// Asks for the number of selected rows, then for their indices, then for each row's handle. A list
// box error comes back negative and ends as an empty result.
std::vector<HWND> selectedWindows() {
  HWND lb = listBox();
  std::vector<HWND> out;
  if (!uint32_t(lb)) return out;
  int n = int(SendMessageW(lb, LB_GETSELCOUNT, 0, 0));
  if (n <= 0) return out;
  std::vector<int> items(static_cast<size_t>(n), 0);
  n = int(SendMessageW(lb, LB_GETSELITEMS, WPARAM(n), reinterpret_cast<LPARAM>(items.data())));
  for (int k = 0; k < n; ++k)
    out.push_back(HWND(uint32_t(SendMessageW(lb, LB_GETITEMDATA, WPARAM(items[size_t(k)]), 0))));
  return out;
}

}  // namespace

RecentLists& Recent() { return g_recent; }

// The limit is one below the stored size, which leaves room for the closing zero.
void AddRecentObject(std::u16string_view name) { addFront(g_recent.objects, Narrow1(name), kObjectBytes - 1); }

void AddRecentObject(const WCHAR* name, int wide) {
  if (!name) return;
  if (wide) {
    AddRecentObject(std::u16string_view(name));
    return;
  }
  // One-byte codes held one to a unit.
  std::string c1;
  // Only the low byte of each unit is kept, since the upper one carries nothing in this form.
  for (const WCHAR* p = name; *p; ++p) c1.push_back(char(*p & 0xFF));
  addFront(g_recent.objects, c1, kObjectBytes - 1);
}

void AddRecentFile(const char* command) {
  if (command) addFront(g_recent.files, command, kTextBytes - 1);
}

void SaveRecentLists(const char* subsection) {
  char name[64];
  auto save = [&](const char* fmt, const char* countName, const std::vector<std::string>& list, size_t bytes) {
    for (size_t i = 0; i < list.size(); ++i) {
      std::string entry(bytes, '\0');
      // Every entry is written as a full zero-filled block, 256 bytes for an object and 324 for a
      // file. At most 255 bytes of text are copied, so a zero always follows it.
      memcpy(entry.data(), list[i].data(), std::min(list[i].size(), kTextBytes - 1));
      snprintf(name, sizeof name, fmt, int(i + 1));
      SaveOption("Session Manager", subsection, name, entry.data(), uint32_t(bytes));
    }
    // Loading reads no further than this count, so higher numbered entries left from a longer list
    // are ignored.
    uint16_t count = uint16_t(list.size());
    SaveOption("Session Manager", subsection, countName, &count, sizeof count);
  };
  save("Recent object %i", "Recent object count", g_recent.objects, kObjectBytes);
  save("Recent File %i", "Recent file count", g_recent.files, kFileBytes);
}

void LoadRecentLists(const char* subsection) {
  char name[64];
  auto load = [&](const char* fmt, const char* countName, std::vector<std::string>& list, size_t bytes) {
    list.clear();
    uint16_t count = 0;
    uint32_t len = sizeof count;
    // Without a stored count the list stays empty; it was cleared beforehand, so old and loaded
    // entries never mix.
    if (ReadOption("Session Manager", subsection, countName, &count, &len) != 0) return;
    for (int i = 1; i <= std::min<int>(count, kRecentMax); ++i) {
      std::string entry(bytes, '\0');
      // The length is passed by address, so it is set again before each read.
      len = uint32_t(bytes);
      snprintf(name, sizeof name, fmt, i);
      // An unreadable entry is skipped and the later ones move up, so the list can end shorter
      // than the count.
      if (ReadOption("Session Manager", subsection, name, entry.data(), &len) != 0) continue;
      entry.resize(strnlen(entry.data(), kTextBytes - 1));
      if (!entry.empty()) list.push_back(entry);
    }
  };
  load("Recent object %i", "Recent object count", g_recent.objects, kObjectBytes);
  load("Recent File %i", "Recent file count", g_recent.files, kFileBytes);
}

// Rewrites both recent submenus of a window's menu bar. Entry ids follow list positions, so this
// has to run again after a list changes; otherwise an id picked from the menu opens whatever now
// stands at that index.
void BuildRecentMenus(HWND w) {
  HMENU menu = GetMenu(w);
  if (!IsMenu(menu)) return;
  auto rebuild = [&](int item, int first, const std::vector<std::string>& list) {
    // With nothing to show, the submenu keeps the items it has.
    if (list.empty()) return;
    // The submenu hangs under the item of that id: found by its position in the bar's menus.
    for (int top = 0; top < GetMenuItemCount(menu); ++top) {
      HMENU sub = GetSubMenu(menu, top);
      for (int pos = 0; IsMenu(sub) && pos < GetMenuItemCount(sub); ++pos) {
        HMENU holder = GetSubMenu(sub, pos);
        if (!IsMenu(holder) || GetMenuItemID(holder, 0) == UINT(-1)) continue;
        UINT firstId = GetMenuItemID(holder, 0);
        // The submenu is recognised by its first item: for objects that is id 100 before the first
        // rebuild and an id from 101 to 110 afterwards. Testing for 100 alone would find it only
        // once.
        if (firstId != UINT(item) && (firstId < UINT(first) || firstId >= UINT(first + kRecentMax))) continue;
        while (GetMenuItemCount(holder) > 0) DeleteMenu(holder, 0, MF_BYPOSITION);
        for (size_t i = 0; i < list.size(); ++i)
          AppendMenuW(holder, MF_STRING, UINT_PTR(first) + i, Widen1(list[i]).c_str());
        return;
      }
    }
  };
  rebuild(kRecentObjectsItem, kRecentObjectsItem + 1, g_recent.objects);
  rebuild(kRecentFilesItem, kRecentFilesItem + 1, g_recent.files);
  DrawMenuBar(w);
}

// Returns 1 for an id inside either recent range, even if no entry stands there, and 0 for other
// ids so the caller can go on handling them. Id 102 means index 1 of the objects.
int OpenRecentItem(int id, HWND w, const std::function<void(const std::u16string&)>& openObject,
                   const std::function<int(const std::string&)>& queueCommand) {
  if (id > kRecentObjectsItem && id <= kRecentObjectsItem + kRecentMax) {
    size_t k = size_t(id - kRecentObjectsItem - 1);
    if (k < g_recent.objects.size() && openObject) {
      // The name is copied first because AddRecentObject replaces the list it comes from.
      std::u16string name = Widen1(g_recent.objects[k]);
      AddRecentObject(name);
      openObject(name);
    }
    return 1;
  }
  if (id > kRecentFilesItem && id <= kRecentFilesItem + kRecentMax) {
    size_t k = size_t(id - kRecentFilesItem - 1);
    if (k < g_recent.files.size()) {
      std::string command = g_recent.files[k];
      // The file moves to the front only after its command was queued; a missing callback is
      // reported like a failed one.
      if (!queueCommand || queueCommand(command) != 0) {
        ShowStatusText(w, BEEP_ERROR, -1, u"System error, out of storage.");
        return 1;
      }
      AddRecentFile(command.c_str());
    }
    return 1;
  }
  return 0;
}

// Shows one recent list as a popup, opens the chosen entry, and returns its id, or 0 if nothing
// was shown or chosen.
int ShowRecentPopup(HWND w, int item, const std::function<void(const std::u16string&)>& openObject,
                    const std::function<int(const std::string&)>& queueCommand) {
  bool files = item == kRecentFilesItem;
  // The files' commands run in the session: no editor offers them.
  if (files && windowType(w) != WT_SESSION) return 0;
  const std::vector<std::string>& list = files ? g_recent.files : g_recent.objects;
  if (list.empty()) return 0;
  HMENU popup = CreatePopupMenu();
  int first = (files ? kRecentFilesItem : kRecentObjectsItem) + 1;
  for (size_t i = 0; i < list.size(); ++i) AppendMenuW(popup, MF_STRING, UINT_PTR(first) + i, Widen1(list[i]).c_str());
  // At the caret of the window's text, else at the pointer, inside the window.
  POINT at{};
  HWND client = GetDlgItem(w, kClientId);
  // The caret position is relative to the client window, so it must be converted before it can be
  // used on the screen. If any step fails, the pointer position is taken.
  if (!uint32_t(client) || !GetCaretPos(&at) || !ClientToScreen(client, &at)) GetCursorPos(&at);
  RECT r{};
  GetWindowRect(w, &r);
  UINT align = TPM_LEFTALIGN;
  // A caret beyond the right edge is pulled back to the last column, and the popup then opens to
  // the left of it.
  if (at.x >= r.right) {
    at.x = r.right - 1;
    align = TPM_RIGHTALIGN;
  }
  at.x = std::max(at.x, r.left);
  at.y = std::min(std::max(at.y, r.top), r.bottom - 1);
  // With TPM_RETURNCMD the choice is returned here and no WM_COMMAND is sent, so OpenRecentItem is
  // called directly.
  int chosen = int(TrackPopupMenu(popup, align | TPM_RIGHTBUTTON | TPM_RETURNCMD, at.x, at.y, 0, w, nullptr));
  DestroyMenu(popup);
  if (chosen) OpenRecentItem(chosen, w, openObject, queueCommand);
  return chosen;
}

// An empty vector switches back to the system's definitions.
void SetLibraryDefinitionsForTesting(std::vector<std::string> defs) {
  g_libraryDefs = std::move(defs);
  g_libraryDefsSet = !g_libraryDefs.empty();
}

// Turns a file path into the form used in commands: a library number and name if its folder
// belongs to a defined library, else the quoted path. The first matching definition wins.
std::string PathToLibraryReference(const char* path) {
  std::string p = path ? path : "";
  size_t slash = p.find_last_of('/');
  // A bare file name belongs to ".", and "/x.apl" to "/", which would otherwise be left as an
  // empty folder.
  std::string folder = slash == std::string::npos ? std::string(".") : p.substr(0, slash == 0 ? 1 : slash);
  std::string file = slash == std::string::npos ? p : p.substr(slash + 1);
  std::string real = realFolder(folder);
  for (const std::string& def : libraryDefinitions()) {
    // A usable definition is "APL", five digits, "=" and at least one character of folder, hence
    // the minimum of ten.
    if (def.size() < 10 || def.compare(0, 3, "APL") != 0 || def[8] != '=') continue;
    bool digits = true;
    for (int k = 3; k < 8; ++k) digits = digits && def[size_t(k)] >= '0' && def[size_t(k)] <= '9';
    if (!digits || realFolder(def.substr(9)) != real) continue;
    int lib = atoi(def.substr(3, 5).c_str());
    size_t dot = file.find_last_of('.');
    std::string stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
    // Library 1001 is left unnumbered. With "APL00002=/ws", the path "/ws/test.apl" becomes "2
    // test"; under 1001 it would be just "test".
    return lib == 1001 ? stem : std::to_string(lib) + " " + stem;
  }
  // The path is quoted whole; a quote inside it is doubled so the command reads it back as typed.
  std::string quoted = "'";
  for (char c : p) {
    quoted.push_back(c);
    if (c == '\'') quoted.push_back('\'');
  }
  return quoted + "'";
}

std::string DefaultLibraryFolder() {
  // Strings of nine characters or fewer name no folder.
  for (const std::string& def : libraryDefinitions())
    if (def.size() > 9 && def.compare(0, 9, "APL01001=") == 0) return def.substr(9);
  return {};
}

// Gives the commands in the order they are to run, chosen by the extension in any letter case. An
// unknown command or extension gives an empty list.
std::vector<std::string> WorkspaceCommands(int command, const std::string& path) {
  size_t dot = path.find_last_of('.'), slash = path.find_last_of('/');
  // A dot before the last slash belongs to a folder, so "/a.b/file" has no extension.
  std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot + 1);
  for (char& c : ext) c = char(tolower(static_cast<unsigned char>(c)));
  std::string ref = PathToLibraryReference(path.c_str());
  if (command == 3280) {
    if (ext == "apl") return {")Load " + ref};
    if (ext == "atf") return {")In " + ref};
  } else if (command == 3300) {
    if (ext == "apl") return {")Wsid " + ref, ")Save " + ref};
    if (ext == "atf") return {")Out " + ref};
  }
  return {};
}

// Sets the checks and grayed items from the settings, the clipboard and the window's client. While
// there are no settings, the options they control show unchecked.
void UpdateMenuChecks(HWND w, HMENU menu) {
  if (!IsMenu(menu)) return;
  const SharedSettings* s = SettingsBlock;
  auto check = [&](UINT id, bool on) { CheckMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED)); };
  auto enable = [&](UINT id, bool on) { EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); };
  HWND client = GetDlgItem(w, kClientId);
  // The busy state is always read from the session's client, even when the menu belongs to an
  // editor.
  HWND log = uint32_t(Session) ? GetDlgItem(Session, kClientId) : HWND{};
  bool busy = uint32_t(log) && SendMessageW(log, textwin::MLE_GETBUSY, 0, 0) != 0;
  enable(1380, !busy);
  check(3250, s && s->WinShortCuts);
  check(3080, s && s->UniClip);
  check(3070, s && s->UnderlineURL);
  bool uni = s && s->UniClip;
  bool clipText = IsClipboardFormatAvailable(uni ? CF_UNICODETEXT : CF_TEXT) != 0;
  int32_t type = windowType(w);
  if (type == WT_SESSION) {
    check(1490, s && s->DisplayLogo);
    check(2220, s && s->ObjectTaskBar);
    check(2780, s && s->SessionClose);
    check(2740, s && s->SaveContinue);
    bool partial = s && s->SessionPartialMarking;
    enable(1660, !partial);
    enable(1630, !partial);
    enable(1640, uint32_t(client) && SendMessageW(client, EM_CANUNDO, 0, 0) != 0);
    enable(1645, uint32_t(client) && SendMessageW(client, textwin::MLE_CANREDO, 0, 0) != 0);
    enable(1600, clipText);
  } else if (type == WT_OBJECT_EDITOR || type == WT_DIALOG_EDITOR || type == WT_FILE_EDITOR || type == WT_GRID_EDITOR) {
    check(2210, s && s->ObjectClose);
    check(3020, (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
    if (type == WT_OBJECT_EDITOR) {
      check(2940, s && s->SyntaxCheck);
      enable(1640, uint32_t(client) && SendMessageW(client, EM_CANUNDO, 0, 0) != 0);
      enable(1645, uint32_t(client) && SendMessageW(client, textwin::MLE_CANREDO, 0, 0) != 0);
      enable(1600, clipText);
    } else if (type == WT_GRID_EDITOR) {
      enable(1600, IsClipboardFormatAvailable(FormatKALOCdr) || IsClipboardFormatAvailable(CF_TEXT));
      enable(1540, true);
      enable(1550, true);
      // A numeric cell checks 1240 and any other nonzero kind checks 2200; without a focus cell
      // both are unchecked and grayed.
      LRESULT kind = uint32_t(client) ? SendMessageW(client, kGridFocusKind, 0, 0) : 0;
      check(1240, kind == 1);
      check(2200, kind != 0 && kind != 1);
      enable(1240, kind != 0);
      enable(2200, kind != 0);
    } else {
      enable(1600, true);
    }
  }
  // Grids are left out because 1540 and 1550 were just enabled for them regardless of a mark.
  if (type != WT_GRID_EDITOR) {
    bool marked = uint32_t(client) && SendMessageW(client, textwin::MLE_HASMARK, 0, 0) != 0;
    for (UINT id : {1540u, 1550u, 1560u, 1650u}) enable(id, marked);
  }
}

// ---- the window list ----------------------------------------------------------------------------

std::vector<HWND> WindowListWindows() {
  std::vector<HWND> out;
  // The session has to come first: ShowWindowList and the context menu both treat row 0 as the
  // session.
  if (uint32_t(g_list.session)) out.push_back(g_list.session);
  // An editor whose window is gone is passed over here, though its entry stays until it is
  // removed.
  for (const ListEntry& e : g_list.editors)
    if (IsWindow(e.window)) out.push_back(e.window);
  return out;
}

// An editor already listed only gets the new name and keeps its place.
void AddToWindowList(HWND editor, std::u16string_view name) {
  for (ListEntry& e : g_list.editors)
    if (e.window == editor) {
      e.name = name;
      fillListBox();
      return;
    }
  g_list.editors.push_back({editor, std::u16string(name)});
  fillListBox();
}

void RemoveFromWindowList(HWND editor) {
  std::erase_if(g_list.editors, [&](const ListEntry& e) { return e.window == editor; });
  fillListBox();
}

HWND WindowListDialog() { return g_list.dialog; }

namespace {
LRESULT listWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  INT_PTR r = WindowListDialogProc(w, m, wp, lp);
  // For WM_CREATE, 0 means success and -1 stops the creation, so the result must pass unchanged.
  // For other messages, 0 means unhandled and goes on to the default procedure.
  if (m == WM_CREATE) return r;
  return r ? r : DefWindowProcW(w, m, wp, lp);
}
}  // namespace

HWND CreateWindowList(HWND session) {
  g_list.session = session;
  if (uint32_t(g_list.dialog) && IsWindow(g_list.dialog)) {
    fillListBox();
    return g_list.dialog;
  }
  // The flag stays false when registration fails, so the next call tries again.
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = listWindowProc;
    wc.lpszClassName = u"KALO Window List Class";
    registered = RegisterClassExW(&wc) != 0;
    if (!registered) return HWND{};
  }
  HWND var = uint32_t(session) ? HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(session, kPropSvObject)))) : HWND{};
  if (uint32_t(var)) g_list.partner = QueryPartner(var);
  std::string title = "KALO " + std::to_string(g_list.partner) + " - Window List";
  // The handle is stored only after creation returns, so listBox() cannot find the new dialog
  // while WM_CREATE runs; the box is filled afterwards.
  g_list.dialog =
      CreateWindowExW(WS_EX_TOOLWINDOW, u"KALO Window List Class", Widen1(title).c_str(), 0xCF0000, CW_USEDEFAULT,
                      CW_USEDEFAULT, 320, 240, uint32_t(session) ? session : HWND{}, 0, HINSTANCE{}, nullptr);
  fillListBox();
  return g_list.dialog;
}

void ShowWindowList(HWND session) {
  HWND dlg = CreateWindowList(session);
  if (!uint32_t(dlg)) return;
  // Only the session is selected; the list is where the user last left it.
  if (HWND lb = listBox(); uint32_t(lb)) {
    // An index of -1 addresses all rows, which clears the selection before row 0 is selected.
    SendMessageW(lb, LB_SETSEL, FALSE, LPARAM(-1));
    SendMessageW(lb, LB_SETSEL, TRUE, 0);
  }
  std::string sub = "Processor " + std::to_string(g_list.partner);
  RestoreWindowPlacement("Session Manager", dlg, kWindowListPlacement, sub.c_str());
  ShowWindow(dlg, SW_SHOWNORMAL);
  ActivateWindow(dlg);
}

void DestroyWindowList() {
  // The window goes first: its WM_DESTROY saves the placement under g_list.partner, which the
  // reset below clears.
  if (uint32_t(g_list.dialog) && IsWindow(g_list.dialog)) DestroyWindow(g_list.dialog);
  g_list = WindowList{};
}

// Only computes rectangles and moves no window. It gives one per window, or none for an empty
// area, a count of zero or less, or another command.
std::vector<RECT> ArrangeWindows(int command, int count, RECT area, int step) {
  std::vector<RECT> out;
  int width = area.right - area.left, height = area.bottom - area.top;
  if (count <= 0 || width <= 0 || height <= 0) return out;
  if (command == 3170) {
    int cx = std::max(1, width * 2 / 3), cy = std::max(1, height * 2 / 3);
    // The staircase starts again at the top left once a window would leave the area.
    int fit = std::max(1, std::min((width - cx) / std::max(1, step), (height - cy) / std::max(1, step)) + 1);
    for (int i = 0; i < count; ++i) {
      int k = i % fit;
      LONG x = area.left + k * step, y = area.top + k * step;
      out.push_back({x, y, x + cx, y + cy});
    }
  } else if (command == 3240) {
    // The smallest square that holds all windows sets the columns: 5 windows give 3 columns and 2
    // rows, with 2 wider windows in the last row.
    int columns = 1;
    while (columns * columns < count) ++columns;
    int rows = (count + columns - 1) / columns;
    for (int i = 0; i < count; ++i) {
      int r = i / columns, c = i % columns;
      // The last row's windows share its width among themselves.
      int inRow = r == rows - 1 ? count - r * columns : columns;
      // Both edges come from the same formula, so neighbours meet without gaps and rounding is
      // spread: a width of 100 in three gives edges 0, 33, 66 and 100.
      LONG x0 = area.left + LONG(c * width / inRow), x1 = area.left + LONG((c + 1) * width / inRow);
      LONG y0 = area.top + LONG(r * height / rows), y1 = area.top + LONG((r + 1) * height / rows);
      out.push_back({x0, y0, x1, y1});
    }
  }
  return out;
}

void WindowListCommand(HWND dlg, int command) {
  HWND lb = listBox();
  // These two change the selection itself, so they come before the test that needs one.
  if (command == 3190 || command == 3210) {
    if (uint32_t(lb)) SendMessageW(lb, LB_SETSEL, command == 3210 ? TRUE : FALSE, LPARAM(-1));
    return;
  }
  // The handles are copied out first, so refilling the list box while windows close does not
  // disturb the loops below.
  std::vector<HWND> chosen = selectedWindows();
  if (chosen.empty()) return;
  switch (command) {
    case 3160:
      for (HWND w : chosen) SendMessageW(GetDlgItem(w, kClientId), kFitToText, 0, 0);
      break;
    case 3180:
      // Closing the session ends the session: nothing after it is closed.
      for (HWND w : chosen) {
        SendMessageW(w, WM_SYSCOMMAND, 0xF060, 0);
        if (w == g_list.session) break;
      }
      break;
    case 3200:
      for (HWND w : chosen) ShowWindow(w, 6);  // SW_MINIMIZE
      break;
    case 3230:
      ShowWindow(dlg, SW_HIDE);
      for (HWND w : chosen) ActivateWindow(w);
      break;
    case 3170:
    case 3240: {
      RECT area{};
      // If no work area can be had, the whole screen is used.
      if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0) || area.right <= area.left)
        area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
      int step = std::max(16, GetSystemMetrics(SM_CYCAPTION) + 8);
      std::vector<RECT> places = ArrangeWindows(command, int(chosen.size()), area, step);
      for (size_t i = 0; i < chosen.size() && i < places.size(); ++i) {
        const RECT& r = places[i];
        // A minimized or maximized window is brought to its normal state before it gets its new
        // place.
        ShowWindow(chosen[i], SW_SHOWNORMAL);
        SetWindowPos(chosen[i], HWND{}, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
      }
      break;
    }
    default: break;
  }
  // The list comes forward again after the windows it arranged.
  if (command == 3160 || command == 3170 || command == 3240) ActivateWindow(dlg);
}

namespace {
// The list's context menu at the click: commands on the selection, disabled without one.
void listContextMenu(HWND dlg, POINT at) {
  HMENU bar = LoadMenuW(ResourceDllInstance, MAKEINTRESOURCEW(1011));
  HMENU menu = IsMenu(bar) ? GetSubMenu(bar, 0) : HMENU{};
  if (!IsMenu(menu)) {
    if (IsMenu(bar)) DestroyMenu(bar);
    return;
  }
  HWND lb = listBox();
  bool none = selectedWindows().empty();
  for (UINT id : {3160u, 3170u, 3180u, 3200u, 3230u, 3240u})
    EnableMenuItem(menu, id, MF_BYCOMMAND | (none ? MF_GRAYED : MF_ENABLED));
  // Row 0 is the session, so 3160 is grayed while the caret stands on it, even if other rows are
  // selected.
  if (uint32_t(lb) && SendMessageW(lb, LB_GETCARETINDEX, 0, 0) == 0)
    EnableMenuItem(menu, 3160, MF_BYCOMMAND | MF_GRAYED);
  // Both coordinates are -1 when the menu was asked for from the keyboard.
  if (at.x == -1 && at.y == -1) GetCursorPos(&at);
  int chosen = int(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, dlg, nullptr));
  // Destroying the bar also destroys the submenu taken from it, so this waits until the popup has
  // closed.
  DestroyMenu(bar);
  if (chosen) WindowListCommand(dlg, chosen);
}
}  // namespace

// Returns nonzero for a message it has dealt with and 0 to let listWindowProc pass it on;
// WM_CREATE alone follows the system's own return values.
INT_PTR WindowListDialogProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_CREATE: {
      SetPropA(dlg, kPropDialog, reinterpret_cast<HANDLE>(intptr_t(1)));
      RECT c{};
      GetClientRect(dlg, &c);
      // The style has no sorting, which keeps the rows in the order of WindowListWindows, and
      // LBS_NOTIFY is what makes the double click arrive.
      HWND lb = CreateWindowExW(0, u"ListBox", u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_EXTENDEDSEL | LBS_NOTIFY,
                                0, 0, c.right, c.bottom, dlg, kClientId, HINSTANCE{}, nullptr);
      return uint32_t(lb) ? 0 : -1;
    }
    case WM_SIZE: {
      if (HWND lb = listBox(); uint32_t(lb)) MoveWindow(lb, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
      return 1;
    }
    case WM_COMMAND: {
      int id = LOWORD(wp), code = HIWORD(wp);
      if (id == kClientId && code == LBN_DBLCLK) {
        HWND lb = listBox();
        auto at = SendMessageW(lb, LB_GETCURSEL, 0, 0);
        ShowWindow(dlg, SW_HIDE);
        // A negative index means there is no current row, and then the list is just hidden.
        if (at >= 0) ActivateWindow(HWND(uint32_t(SendMessageW(lb, LB_GETITEMDATA, WPARAM(at), 0))));
        return 1;
      }
      if (id == IDOK) {
        WindowListCommand(dlg, 3230);
        return 1;
      }
      if (id == IDCANCEL) {
        ShowWindow(dlg, SW_HIDE);
        return 1;
      }
      if (id >= 3160 && id <= 3240) {
        WindowListCommand(dlg, id);
        return 1;
      }
      return 0;
    }
    case WM_SYSCOMMAND:
      // The system uses the low four bits of this parameter itself, so they are masked off before
      // comparing. Hiding keeps the window and its rows for the next ShowWindowList.
      if ((wp & 0xFFF0) == 0xF060) {
        ShowWindow(dlg, SW_HIDE);
        return 1;
      }
      return 0;
    case WM_CONTEXTMENU: listContextMenu(dlg, {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}); return 1;
    case WM_DESTROY: {
      RECT r{};
      GetWindowRect(dlg, &r);
      // Laid out by hand so that the saved record is exactly 44 bytes, the size its first field
      // states.
      struct {
        uint32_t length, flags, showCmd;
        POINT minPos, maxPos;
        RECT normal;
      } p{44, 0, 1, {}, {}, r};
      static_assert(sizeof p == 44);
      std::string sub = "Processor " + std::to_string(g_list.partner);
      SaveOption("Session Manager", sub.c_str(), kWindowListPlacement, &p, sizeof p);
      RemovePropA(dlg, kPropDialog);
      // Clearing the handle makes the next CreateWindowList build a new window, while the editors
      // stay listed.
      if (g_list.dialog == dlg) g_list.dialog = HWND{};
      return 0;
    }
    default: return 0;
  }
}

}  // namespace proc120
