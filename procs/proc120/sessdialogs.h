// The session log's dialogs: the log-file dialog (open, save as, copy to) with its hook, which
// fills the encoding list, offers All or Marked and holds a log file to the ".LOG" extension,
// and the Log Size dialog, which sets the log's largest number of lines in steps of 1,000. What a
// dialog chose reaches the log only through OK.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <kalo/panekit.h>

namespace proc120 {

// The encodings in the order of the list; the index is the log's file encoding.
extern const char16_t* const kLogEncodings[6];

// What the hook works on, the dialog description's custom data: the log, the command that
// opened the dialog, and what the user chose.
struct LogDialogData {
  HWND log{};
  int command = 0;
  int encoding = 5;
  bool markedOnly = false;
};

// A log file's name ends in ".LOG" (any case) after at least one other character.
bool HasLogExtension(std::u16string_view name);
// "apl%05li.log" by the number of session managers running.
std::u16string DefaultLogName(uint32_t sessionCount);

UINT_PTR LogFileDialogHook(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
// The Log Size dialog's procedure; WM_INITDIALOG's parameter is the log window.
INT_PTR LogSizeDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);

// The log-file dialog of a command: 2230 opens a log, 2720 saves it under a new name, 1301
// copies it (with the encoding and All/Marked below the dialog). The initial folder is that of
// the current log file. The chosen path as UTF-8, or "" after Cancel.
std::string RunLogFileDialog(HWND owner, int command, const std::string& currentLog, LogDialogData* data);
// The file-name dialog of command 2650, filled with the current log file: the name chosen (a
// ".LOG" name whose folder exists) as UTF-8, or "" after Cancel.
std::string RunLogNameDialog(HWND owner, const std::string& currentLog);
// The workspace dialog of Open (3280) or Save As (3300), starting in the folder given (the
// library 1001 folder); the chosen path as UTF-8, or "" after Cancel.
std::string RunWorkspaceDialog(HWND owner, int command, const std::string& folder);

}  // namespace proc120
