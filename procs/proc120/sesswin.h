// The session window: the frame of the session variable "KALO" with menu, toolbar and status
// bar, whose client is the session log (an MLE in session-log mode). The core's log is the MLE's
// own line store, so what the core writes is what the window shows; the window turns menu
// commands, keys and Enter into the core's input and signals. Options and the log file live
// beside it (sesswin_options.cpp, logfile.cpp) and are testable without a window.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <kalo/mle.h>
#include <kalo/panekit.h>

#include "sessdebug.h"
#include "session.h"

namespace proc120 {

// The options of the session window, as read with their defaults.
struct SessionSettings {
  uint32_t sessionClose = 1, saveContinue = 1, objectTaskbar = 1, displayLogo = 1;
  std::string watchWsSize = "10m";
  std::string logFile;  // "apl%05li.log" by the session count when none is saved
  uint32_t openObjectClass = 3, openObjectType = 0;
  uint16_t logSize = 5000;
  std::vector<std::string> recentObjects, recentFiles;
  uint32_t toolBar = 1, aplAssist = 0, statusArea = 1, aplOn = 1, scroll = 1, displayStack = 0;
  uint32_t debug[6] = {1, 0, 0, 1, 1, 0};  // items 2250-2255: open on stop, on error, close on
                                           // exit, use DISPLAY, verbose log, show errors
  uint32_t useDefaultFont = 0;
  bool haveFont = false;
  LOGFONTA font{};
  bool havePlacement = false;
  uint8_t placement[44]{};
  // The find bar's record: request flag, highlight all, whole names, ignore case, marked only,
  // last button (105 by default), then the two texts.
  textwin::FindData find{0, 0, 0, 0, 0, 105, {}, {}};
};

// Reads every option under "Session Manager" (global) and "Processor <partner>"; a value that
// is missing or of another size gives its default.
SessionSettings ReadSessionSettings(int32_t partner, uint32_t sessionCount);
// Writes the options the window saves at its end.
void SaveSessionSettings(int32_t partner, const SessionSettings& s);
// The subkey of a partner's options.
std::string ProcessorKey(int32_t partner);

// The log file. Read: the text of a whole file, or why it is not one; a file that names an
// encoding and breaks it is damaged, and is never read in part.
enum class LogRead { kMissing, kOk, kDamaged, kUnreadable };
LogRead ReadLogFile(const std::string& path, std::u16string* text, std::string* why);
// Writes the lines (CR LF between them) as UTF-32 big-endian with its mark, through a new file
// renamed over the old; "" or why it failed, the old file then left as it was.
std::string WriteLogFile(const std::string& path, const std::u16string& text);
// Moves a damaged file aside (name.damaged, name.damaged.2, ...): the name it got, or "".
std::string SetLogAside(const std::string& path);
// A name without a folder is in the start directory.
std::string LogFilePath(const std::string& name, const std::string& startDir);
// Restores the log from the file into the store (trimmed to its limit): the status text to show.
std::string RestoreLog(textwin::LineStore& store, const std::string& path);

class SessionWindow {
 public:
  SessionWindow(SessionCore* core, int32_t partner) : core_(core), partner_(partner) {}
  // The frame's creation: -1 when it fails.
  LRESULT Create(HWND frame);
  // The frame goes: the options and the log are saved.
  void Destroy();
  // A message for the session frame; `handled` false passes it on.
  LRESULT Handle(HWND w, UINT m, WPARAM wp, LPARAM lp, bool* handled);
  // Brings the window up to date with the core (after output, input, any core action).
  void Sync();
  HWND Frame() const { return frame_; }
  HWND Log() const { return log_; }
  // Where the signal variable's frame window is found: the requests of the stack window and of
  // the stop and trace settings wait on it.
  void SetSignalFrame(std::function<HWND()> f) { signalFrame_ = std::move(f); }
  textwin::Mle* LogData() const { return textwin::MleOf(log_); }
  void chooseLogFont();
  const SessionSettings& Settings() const { return opt_; }
  const std::string& LogPath() const { return logPath_; }
  // What the refresh at each input prompt opens and closes (the editors, the watch windows).
  void SetStackHooks(StackHooks hooks) { stackHooks_ = std::move(hooks); }
  // How a recent object is opened (an editor); without it the entry only moves to the front.
  void SetOpenObject(std::function<void(const std::u16string&)> open) { openObject_ = std::move(open); }
  // The refresh at an input prompt: the active line published, the stack window redrawn.
  void RefreshAtPrompt();

 private:
  LRESULT command(UINT id, WPARAM wp, LPARAM lp, bool* handled);
  void enter();
  void toggle(UINT item, UINT message);
  void checkItem(UINT item, bool on);
  bool checked(UINT item) const;
  void status(int part, const std::string& utf8, UINT beep = 0);
  void closeSession(bool askFirst);
  void saveLog();
  void startProgram(const char* file, const std::vector<std::string>& args);
  void openHelp(int topic);
  void functionKey(int id);
  void buildAccelerators();
  void installTools();
  void contextCommand(int id);
  void logFileCommand(int id);
  void logSizeDialog();
  void inheritColour();
  void keepFindData();
  HWND waitDialog() const;
  void loadUserButtons();
  void freeUserButtons();
  bool runUserButton(UINT id);
  void openUserFile(const std::string& text);
  void dropFiles(HDROP drop);
  int queueCommand(const std::string& c1text);

  SessionCore* core_;
  int32_t partner_;
  std::function<HWND()> signalFrame_;
  StackHooks stackHooks_;
  std::function<void(const std::u16string&)> openObject_;
  uint64_t shownPrompts_ = 0;
  bool shownPromptState_ = false;
  bool placed_ = false;  // the saved placement is restored at the first output
  HWND frame_{}, log_{};
  HWND buttonsIn_{};  // the toolbar the user's buttons were loaded into
  SessionSettings opt_;
  std::string logPath_, startDir_;
  HMENU menu_{};
  HACCEL accel_{};
  bool quiet_ = false, destroyed_ = false;
  // What the window last showed of the core.
  std::string shownStatus_, shownMessage_, shownTitle_;
  int shownBeeps_ = 0;
  int64_t shownDropped_ = -1;
  int32_t shownCount_ = -1, shownCaretLine_ = -1, shownCaretColumn_ = -1;
  bool shownBusy_ = false;
  size_t shownLastLength_ = 0;
  uint64_t shownAt_ = 0;  // when the log was last brought up to date, ms
};

// The print settings of the session log, kept for the process from one print to the next.
textwin::PrintSettings& PrintBlock();

// The status texts of the session window's first four parts.
extern const WCHAR* const kSessionStatusParts[5];

}  // namespace proc120
