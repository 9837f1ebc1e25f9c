// The session log's file dialogs and its size dialog (see sessdialogs.h).
#include "sessdialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <kalo/mle.h>
#include <kalo/utf8.h>
#include <kalo/wl_commctrl.h>
#include <kalo/wl_resource.h>

#include "utf8text.h"

namespace proc120 {

// The position in this table is the number kept in LogDialogData's encoding: the file dialog hook
// adds the strings in this order and reads the index of the selection back. Reordering them
// changes what a stored number selects, and another count also needs the 0 to 5 clamp and the
// range test in the hook changed.
const char16_t* const kLogEncodings[6] = {
    u"Single Byte",
    u"UTF-8 - Unicode Transormation Format, 8 bit",
    u"UCS-2 - Unicode - 2 byte characters, Windows style",
    u"UCS-4 - Unicode - 4 byte characters, Windows style",
    u"UCS-2 - Unicode - 2 byte characters, Unix style",
    u"UCS-4 - Unicode - 4 byte characters, Unix style",
};

namespace {

// Holds two different things by dialog: the caller's LogDialogData pointer in the file dialogs,
// the log's window handle in the size dialog.
constexpr char kPropWindowData[] = "KALO Property - Window data";
constexpr int kEncodingList = 101, kEncodingLabel = 102, kAll = 103, kLinesGroup = 104, kMarked = 19;
constexpr int kDefaultNameButton = 6001, kNameField = 6003;
// 6003 is also kNameField; the two ids belong to different dialogs and must not be mixed up.
constexpr int kSizeField = 6002, kSizeTrackbar = 6003;
constexpr int kRenameTemplate = 1047;
constexpr int kCmdOpen = 2230, kCmdSaveAs = 2720, kCmdCopy = 1301, kCmdRename = 2650;
constexpr int kCopyTemplate = 1073;
constexpr UINT kHelpContext = 0x000F;  // HH_HELP_CONTEXT
constexpr int kLogSizeHelp = 1012;
constexpr DWORD kLogDialogFlags = 0x2880824;

// Only for the file dialogs, where the property is a pointer; null when WM_INITDIALOG stored none.
LogDialogData* dataOf(HWND dlg) { return static_cast<LogDialogData*>(GetPropA(dlg, kPropWindowData)); }

std::string utf8(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    // A high surrogate takes the next unit with it, and ++i keeps the loop from reading that unit
    // again: D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600 hex. A high surrogate at the very
    // end has no partner and goes on as it stands.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    kalo::AppendUtf8(out, char32_t(c));
  }
  return out;
}

// A help text shown beside the point where help was asked.
void helpPopup(HWND dlg, POINT at, const char16_t* text) {
  // The text travels as the creation parameter, a pointer without a copy; the callers pass
  // literals, so it stays valid however long the popup lives.
  CreateWindowExW(WS_EX_TOOLWINDOW, u"KALO Context Help Unicode Class", u"", WS_POPUP | WS_VISIBLE, at.x - 50,
                  at.y + 25, 0, 0, dlg, 0, CodeDllInstance, const_cast<char16_t*>(text));
}

// In thousands of lines, 1 to 64, as LogSizeDlgProc sets the range.
int trackbarPosition(HWND dlg) { return int(SendDlgItemMessageW(dlg, kSizeTrackbar, TBM_GETPOS, 0, 0)); }

}  // namespace

// Ignores the case of ASCII letters: "a.log" passes.
bool HasLogExtension(std::u16string_view name) {
  constexpr std::u16string_view ext = u".LOG";
  // A name of four units or fewer is refused, so a bare ".LOG" does not count as a name, and the
  // substr below cannot start before the text.
  if (name.size() <= ext.size()) return false;
  std::u16string_view tail = name.substr(name.size() - ext.size());
  for (size_t i = 0; i < ext.size(); ++i) {
    char16_t c = tail[i];
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    if (c != ext[i]) return false;
  }
  return true;
}

std::u16string DefaultLogName(uint32_t sessionCount) {
  char name[32];
  // Five digits are a minimum width: 1 gives apl00001.log, 123456 gives apl123456.log. The largest
  // 32-bit count makes 17 characters, well within the buffer.
  snprintf(name, sizeof name, "apl%05u.log", sessionCount);
  return {name, name + strlen(name)};
}

// Returns 0 to leave a message to the dialog's own handling and 1 when it was dealt with here. The
// LogDialogData is borrowed: the hook reads and writes the caller's object while the dialog runs
// and never frees it.
UINT_PTR LogFileDialogHook(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: {
      const auto* ofn = reinterpret_cast<const OPENFILENAMEW*>(lp);
      auto* data = ofn ? reinterpret_cast<LogDialogData*>(ofn->lCustData) : nullptr;
      // Without the log the hook chooses nothing.
      if (!data) return 0;
      SetPropA(dlg, kPropWindowData, data);
      // RunLogFileDialog asks for a template only when copying, so the list can be missing; the
      // encoding then stays as the caller set it.
      if (HWND list = GetDlgItem(dlg, kEncodingList); uint32_t(list)) {
        for (const char16_t* e : kLogEncodings) SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e));
        // The clamp keeps a stored number from selecting nothing: -1 selects entry 0, and 9
        // selects entry 5.
        SendMessageW(list, CB_SETCURSEL, WPARAM(std::clamp(data->encoding, 0, 5)), 0);
      }
      CheckDlgButton(dlg, kAll, BST_CHECKED);
      CheckDlgButton(dlg, kMarked, BST_UNCHECKED);
      // Marked can be chosen only when the log has marked lines; with no log window it is disabled
      // too.
      bool marked = uint32_t(data->log) && SendMessageW(data->log, textwin::MLE_HASMARK, 0, 0) != 0;
      if (HWND b = GetDlgItem(dlg, kMarked); uint32_t(b)) EnableWindow(b, marked);
      return 1;
    }
    case WM_NOTIFY: {
      const auto* n = reinterpret_cast<const OFNOTIFYW*>(lp);
      LogDialogData* data = dataOf(dlg);
      // The file-name dialog (custom data 2) names the log file, as Save As does.
      bool naming = n && n->lpOFN && n->lpOFN->lCustData == 2;
      if (!n || n->hdr.code != CDN_FILEOK || (!data && !naming)) return 0;
      // Opening and copying accept any extension; only naming, renaming and Save As insist on
      // .LOG.
      if (naming || data->command == kCmdRename || data->command == kCmdSaveAs) {
        const WCHAR* file = n->lpOFN ? n->lpOFN->lpstrFile : nullptr;
        if (!file || !HasLogExtension(file)) {
          MessageBoxW(dlg, u"This type of file must have an extension of .LOG.", u"File Dialog Message",
                      MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
          // A non-zero message result together with the return of 1 rejects the name and keeps the
          // dialog open for another try.
          SetWindowLongPtrW(dlg, DWLP_MSGRESULT, 1);
          return 1;
        }
      }
      if (!data) return 0;
      if (HWND list = GetDlgItem(dlg, kEncodingList); uint32_t(list)) {
        LRESULT sel = SendMessageW(list, CB_GETCURSEL, 0, 0);
        // CB_GETCURSEL answers -1 when nothing is selected; the earlier encoding is then kept.
        if (sel >= 0 && sel < 6) data->encoding = int(sel);
      }
      // Other commands leave markedOnly as the caller set it.
      if (data->command == kCmdCopy) data->markedOnly = IsDlgButtonChecked(dlg, kMarked) == BST_CHECKED;
      SetWindowLongPtrW(dlg, DWLP_MSGRESULT, 0);
      return 0;
    }
    case WM_HELP: {
      const auto* h = reinterpret_cast<const HELPINFO*>(lp);
      if (!h) return 0;
      if (h->iCtrlId == kMarked || h->iCtrlId == kAll || h->iCtrlId == kLinesGroup)
        helpPopup(dlg, h->MousePos, u"Check All to copy the entire log; check Marked to copy only the marked lines.");
      else if (h->iCtrlId == kEncodingList || h->iCtrlId == kEncodingLabel)
        helpPopup(dlg, h->MousePos,
                  u"Lists the available encoding types.  You can save files using single byte or Unicode characters.");
      else return 0;
      return 1;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == kDefaultNameButton) {
        // A missing settings block or a count of 0 is taken as 1, which proposes apl00001.log.
        uint32_t count = SettingsBlock && SettingsBlock->SessionManagerCount ? SettingsBlock->SessionManagerCount : 1;
        SetDlgItemTextW(dlg, kNameField, DefaultLogName(count).c_str());
        return 1;
      }
      return 0;
    case WM_DESTROY: RemovePropA(dlg, kPropWindowData); return 0;
    default: return 0;
  }
}

INT_PTR LogSizeDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: {
      auto log = HWND(uint32_t(lp));
      SetPropA(dlg, kPropWindowData, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(log))));
      // The field shows the exact limit while the trackbar holds whole thousands: 2500 lines show
      // as 2500 with the trackbar at 2.
      auto lines = int(SendMessageW(log, textwin::MLE_GETMAXRECORDS, 0, 0));
      SetDlgItemInt(dlg, kSizeField, UINT(lines), FALSE);
      SendDlgItemMessageW(dlg, kSizeTrackbar, TBM_SETRANGE, TRUE, MAKELPARAM(1, 64));
      SendDlgItemMessageW(dlg, kSizeTrackbar, TBM_SETPOS, TRUE, LPARAM(lines / 1000));
      return 1;
    }
    case WM_HSCROLL: {
      int code = LOWORD(wp);
      // While the thumb is dragged the message itself carries the position; for the other codes
      // the control is asked. Position 12 shows as 12000.
      int pos = code == TB_THUMBTRACK ? int(HIWORD(wp)) : trackbarPosition(dlg);
      SetDlgItemInt(dlg, kSizeField, UINT(pos * 1000), FALSE);
      return 1;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK: {
          auto log = HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(dlg, kPropWindowData))));
          // The trackbar decides the new limit; the number in the field is not read.
          SendMessageW(log, textwin::MLE_SETMAXRECORDS, WPARAM(trackbarPosition(dlg)) * 1000, 0);
          EndDialog(dlg, IDOK);
          return 1;
        }
        case IDCANCEL: EndDialog(dlg, IDCANCEL); return 1;
        case IDHELP: AplHtmlHelp(dlg, "proc120.chm", kHelpContext, kLogSizeHelp); return 1;
        default: return 0;
      }
    case WM_HELP: AplHtmlHelp(dlg, "proc120.chm", kHelpContext, kLogSizeHelp); return 1;
    case WM_CLOSE: EndDialog(dlg, IDCANCEL); return 1;
    case WM_DESTROY: RemovePropA(dlg, kPropWindowData); return 0;
    default: return 0;
  }
}

// Returns the chosen path in UTF-8, or an empty string when the dialog was cancelled or failed.
// data must not be null, and it must outlive the call because the hook writes the user's choices
// into it.
std::string RunLogFileDialog(HWND owner, int command, const std::string& currentLog, LogDialogData* data) {
  WCHAR file[260] = {};
  WCHAR custom[40] = {};
  std::u16string folder;
  // The dialog starts in the current log's folder: "/a/b.log" gives "/a", and "/b.log" keeps the
  // "/" itself. A name without a slash sets no folder.
  if (size_t slash = currentLog.rfind('/'); slash != std::string::npos)
    Utf8ToUtf16(currentLog.substr(0, slash ? slash : 1), &folder);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.hInstance = ResourceDllInstance;
  ofn.lpstrFilter = u"KALO Session Logs\0*.LOG\0All Files\0*.*\0";
  ofn.lpstrCustomFilter = custom;
  ofn.nMaxCustFilter = 40;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 260;
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.Flags = kLogDialogFlags;
  ofn.lpfnHook = LogFileDialogHook;
  ofn.lCustData = reinterpret_cast<LPARAM>(data);
  // Must be set before the dialog opens, since the hook tests the command when the file is
  // accepted.
  data->command = command;
  BOOL ok = FALSE;
  if (command == kCmdOpen) {
    ofn.lpstrTitle = u"Open Session Log";
    ok = GetOpenFileNameW(&ofn);
  } else {
    ofn.lpstrTitle = command == kCmdCopy ? u"Copy To" : u"Save As Session Log";
    ofn.Flags |= OFN_OVERWRITEPROMPT;
    if (command == kCmdCopy) {
      ofn.Flags |= OFN_ENABLETEMPLATE;
      ofn.lpTemplateName = MAKEINTRESOURCEW(kCopyTemplate);
    }
    ok = GetSaveFileNameW(&ofn);
  }
  return ok ? utf8(file) : std::string();
}

// 3300 saves and any other command opens; the result is as in RunLogFileDialog.
std::string RunWorkspaceDialog(HWND owner, int command, const std::string& folder) {
  WCHAR file[260] = {};
  WCHAR custom[40] = {};
  std::u16string first;
  if (!folder.empty()) Utf8ToUtf16(folder, &first);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.hInstance = ResourceDllInstance;
  ofn.lpstrFilter =
      u"KALO Saved Workspaces\0*.apl\0KALO Transfer Files\0*.atf\0All KALO Workspace Files\0*.apl;*.atf\0";
  ofn.lpstrCustomFilter = custom;
  ofn.nMaxCustFilter = 40;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 260;
  ofn.lpstrInitialDir = first.empty() ? nullptr : first.c_str();
  // No hook procedure is given here, so the flag that announces one has to come out of the shared
  // set.
  ofn.Flags = kLogDialogFlags & ~DWORD(OFN_ENABLEHOOK);
  BOOL ok = FALSE;
  if (command == 3300) {
    ofn.lpstrTitle = u"Save As Workspace or Transfer File";
    ofn.Flags &= ~DWORD(OFN_EXTENSIONDIFFERENT);
    ok = GetSaveFileNameW(&ofn);
  } else {
    ofn.lpstrTitle = u"Open Saved Workspace or Transfer File";
    ok = GetOpenFileNameW(&ofn);
  }
  return ok ? utf8(file) : std::string();
}

// The name goes in and comes back through a property on the owner window, whose value is a heap
// block. Cancelling, or failing to get memory, returns an empty string.
std::string RunLogNameDialog(HWND owner, const std::string& currentLog) {
  constexpr const char16_t* kFilename = u"KALO Property - Filename";
  std::u16string now;
  Utf8ToUtf16(currentLog, &now);
  // The extra unit, zeroed by calloc, terminates the text.
  auto* copy = static_cast<char16_t*>(calloc(now.size() + 1, sizeof(char16_t)));
  if (!copy) return {};
  std::char_traits<char16_t>::copy(copy, now.c_str(), now.size());
  // A block left under the property from before would leak once SetPropW replaces it; free accepts
  // the null of an absent one.
  free(RemovePropW(owner, kFilename));
  SetPropW(owner, kFilename, copy);
  INT_PTR r = RunModalDialog(ResourceDllInstance, MAKEINTRESOURCEW(kRenameTemplate), owner, textwin::RenameDlgProc,
                             reinterpret_cast<LPARAM>(&LogFileDialogHook), 1);
  // Taken back however the dialog ended, so that the block is freed on cancel too. The pointer is
  // read anew from the property instead of reusing copy, so whatever block is there now gives the
  // name and is freed; it must come from malloc or calloc.
  auto* chosen = static_cast<char16_t*>(RemovePropW(owner, kFilename));
  std::string out = r == IDOK && chosen ? utf8(chosen) : std::string();
  free(chosen);
  return out;
}

}  // namespace proc120
