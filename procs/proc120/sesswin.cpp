// The session window (see sesswin.h). It owns no log of its own: the core writes into the MLE's
// line store, and Sync repaints what changed. The stack window, the window list, the stop and
// trace settings and the menu states are the debugging windows' (sessdebug.h); the Open Object
// dialog does not exist yet, so its command does nothing.
#include "sesswin.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

#include <kalo/fontdlg.h>
#include <kalo/options.h>
#include <kalo/utf8.h>
#include <kalo/wl_commctrl.h>
#include <kalo/wl_resource.h>

#include "dlgedwin.h"
#include "editors.h"
#include "sessdebug.h"
#include "sessdialogs.h"
#include "tools.h"
#include "utf8text.h"

extern char** environ;

namespace proc120 {

const WCHAR* const kSessionStatusParts[5] = {u"APL:", u"Off", u"Status:", u"⎕ Input", nullptr};

namespace {

constexpr const char* kWindowType = "KALO Property - Window Type";
constexpr const char* kAccelProp = "KALO Property - Accelerator";
constexpr const char* kHelpLibrary = "KALO Property - Help Library";
constexpr const char* kStatusParts = "KALO Property - Status Parts";
constexpr const char* kFindDataProp = "KALO Property - Find Data";
constexpr UINT kScrollMsg = 4306, kDisplayStackMsg = 4307, kSessionCloseMsg = 4308, kSaveContinueMsg = 4309;
constexpr UINT kTaskbarMsg = 4319, kLogoMsg = 4330, kDebugMsg = 4333, kDebugQuery = 4334;
constexpr UINT kBeepError = 0x10, kBeepWarning = 0x30, kBeepInfo = 0x40;
constexpr uint8_t kBeginClass = 11;
constexpr WPARAM kScClose = 0xF060;
// Posted when the session reaches an input prompt: the refresh asks the interpreter, which is
// better done outside the output record's own message.
constexpr UINT kRefreshAtPrompt = WM_APP + 121;
// Posted when the toolbar is switched on: the user's buttons join it once it is there.
constexpr UINT kLoadUserButtons = WM_APP + 122;

std::u16string wide(const std::string& utf8) {
  std::u16string out;
  if (!Utf8ToUtf16(utf8, &out).empty()) out.assign(utf8.begin(), utf8.end());
  return out;
}

}  // namespace

textwin::PrintSettings& PrintBlock() {
  static textwin::PrintSettings block{};
  return block;
}

LRESULT SessionWindow::Create(HWND frame) {
  frame_ = frame;
  log_ = GetDlgItem(frame, kFrameClientId);
  textwin::Mle* m = LogData();
  if (!m) return -1;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) startDir_ = cwd;
  SetPropA(frame, kWindowType, reinterpret_cast<HANDLE>(intptr_t(7)));
  SetPropA(frame, kHelpLibrary, const_cast<char*>("proc120.chm"));
  SetPropA(frame, kStatusParts, const_cast<WCHAR**>(kSessionStatusParts));
  Session = frame;
  SessionThreadId = GetCurrentThreadId();
  SetWindowTextW(frame, wide("KALO " + std::to_string(partner_) + " - Session Manager").c_str());
  menu_ = LoadMenuW(ResourceDllInstance, MAKEINTRESOURCEW(1009));
  if (uint32_t(menu_)) SetMenu(frame, menu_);
  buildAccelerators();

  // The log: session-log mode, busy until the interpreter's first prompt, lines of at most 254.
  SendMessageW(log_, textwin::MLE_SETBUSY, 1, 0);
  SendMessageW(log_, textwin::MLE_SETSESSION, 1, 0);
  m->store.SetMaxLineLength(254);
  uint32_t count = 1;
  if (SettingsBlock) count = ++SettingsBlock->SessionManagerCount;

  opt_ = ReadSessionSettings(partner_, count);
  SetPropA(frame, kFindDataProp, &opt_.find);
  // The find bar comes back when it was open at the end of the last session.
  if (opt_.find.show) SendMessageW(log_, WM_COMMAND, textwin::MLECMD_FIND, 0);
  installTools();
  Recent().objects = opt_.recentObjects;
  Recent().files = opt_.recentFiles;
  core_->Options().scroll = opt_.scroll != 0;
  core_->Options().displayStack = opt_.displayStack != 0;
  core_->Options().verboseLog = opt_.debug[4] != 0;
  core_->Options().logLines = opt_.logSize ? opt_.logSize : 5000;
  SendMessageW(log_, textwin::MLE_SETMAXRECORDS, WPARAM(core_->Options().logLines), 0);
  if (SettingsBlock) {
    SettingsBlock->SessionClose = opt_.sessionClose;
    SettingsBlock->SaveContinue = opt_.saveContinue;
    SettingsBlock->ObjectTaskBar = opt_.objectTaskbar;
    SettingsBlock->DisplayLogo = opt_.displayLogo;
    snprintf(SettingsBlock->WatchWsSize, sizeof SettingsBlock->WatchWsSize, "%s", opt_.watchWsSize.c_str());
  }
  SendMessageW(frame, 4296, opt_.toolBar, 0);
  SendMessageW(frame, 4298, opt_.statusArea, 0);
  SendMessageW(frame, 4303, opt_.aplOn, 0);
  if (opt_.aplAssist) SendMessageW(frame, 4357, 1, 0);
  checkItem(2990, opt_.toolBar);
  checkItem(2900, opt_.statusArea);
  checkItem(1130, opt_.aplOn);
  checkItem(1200, opt_.aplAssist);
  checkItem(2750, opt_.scroll);
  checkItem(1500, opt_.displayStack);
  checkItem(2780, opt_.sessionClose);
  checkItem(2740, opt_.saveContinue);
  for (UINT i = 0; i < 6; ++i) checkItem(2250 + i, opt_.debug[i]);
  if (!opt_.useDefaultFont && opt_.haveFont) {
    LOGFONTW lf{};
    memcpy(&lf, &opt_.font, offsetof(LOGFONTA, lfFaceName));
    for (size_t i = 0; i < sizeof opt_.font.lfFaceName && opt_.font.lfFaceName[i]; ++i)
      lf.lfFaceName[i] = WCHAR(uint8_t(opt_.font.lfFaceName[i]));
    if (HFONT f = CreateFontIndirectW(&lf); uint32_t(f)) m->SetFont(f);
  }

  // The previous session's log, then the line that begins this one.
  core_->UseLog(&m->store);
  logPath_ = LogFilePath(opt_.logFile, startDir_);
  std::string restored = RestoreLog(m->store, logPath_);
  char* q = GetEnvOpt("quiet", 0, nullptr);
  quiet_ = q && strcasecmp(q, "on") == 0;
  free(q);
  std::string begin;
  if (!quiet_) {
    char when[64];
    time_t now = time(nullptr);
    struct tm lt {};
    localtime_r(&now, &lt);
    strftime(when, sizeof when, "%x %X", &lt);
    begin = std::string("Beginning of Session ") + when;
  }
  textwin::Line l;
  l.text = wide(begin);
  l.cls = kBeginClass;
  m->store.InsertRecords(m->store.LastRecord(), {l}, core_->Continuation());
  m->store.CaretToEnd();
  m->store.AcceptModified();
  m->store.ClearModified();
  DragAcceptFiles(log_, TRUE);
  ShowWindow(frame, SW_SHOW);
  SetFocus(log_);
  Sync();
  if (!restored.empty()) status(-1, restored, kBeepWarning);
  return 0;
}

// The log's font from the font dialog; kept (with the use-default choice) for the next session.
void SessionWindow::chooseLogFont() {
  int32_t useDefault = int32_t(opt_.useDefaultFont);
  if (FontDlg(log_, &useDefault) != 0) return;
  opt_.useDefaultFont = useDefault != 0;
  LOGFONTW lf{};
  HFONT f = GetFontHandle(log_);
  if (!uint32_t(f) || !GetObjectW(toObj(f), sizeof lf, &lf)) return;
  std::memcpy(&opt_.font, &lf, offsetof(LOGFONTA, lfFaceName));
  std::memset(opt_.font.lfFaceName, 0, sizeof opt_.font.lfFaceName);
  for (size_t i = 0; i + 1 < sizeof opt_.font.lfFaceName && lf.lfFaceName[i]; ++i)
    opt_.font.lfFaceName[i] = lf.lfFaceName[i] < 256 ? char(lf.lfFaceName[i]) : '?';
  opt_.haveFont = true;
}

void SessionWindow::buildAccelerators() {
  if (uint32_t(accel_)) DestroyAcceleratorTable(accel_);
  accel_ = HACCEL{};
  if (SettingsBlock) {
    BuildAcceleratorTables();
    // The first entry for a key wins, and the resources give F3 to Find: the keys the user
    // defined go first so that they win.
    const int n = std::clamp(int(SettingsBlock->AccelCount), 0, 100);
    std::vector<ACCEL> table(SettingsBlock->AccelTable, SettingsBlock->AccelTable + n);
    std::stable_partition(table.begin(), table.end(), [](const ACCEL& a) { return a.cmd >= 6101 && a.cmd <= 6148; });
    accel_ = CreateAcceleratorTableW(table.data(), int(table.size()));
  }
  if (!uint32_t(accel_)) accel_ = LoadAcceleratorsW(ResourceDllInstance, 1013);
  SetPropA(frame_, kAccelProp, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(accel_))));
}

// The tools reach the session through these: the signal frame, the stacked commands, the
// Use DISPLAY setting.
void SessionWindow::installTools() {
  SetWatchSignalFrame([this] { return signalFrame_ ? signalFrame_() : HWND{}; });
  SetToolCommandQueue([this](const std::u16string& line) {
    core_->QueueCommandLine(Narrow1(line));
    core_->RunStackedCommands();
    Sync();
  });
  UseDisplayOption() = opt_.debug[3] != 0;
  SetChannelLogFileHook([this](const std::string& path) {
    logPath_ = path;
    opt_.logFile = path;
  });
}

void SessionWindow::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  DestroyWatchWindows();
  DestroyOpenObjectDialog();
  textwin::Mle* m = LogData();
  RemovePropA(frame_, kAccelProp);
  if (uint32_t(accel_)) DestroyAcceleratorTable(accel_);
  accel_ = HACCEL{};
  if (m) {
    opt_.logSize = uint16_t(std::min<int32_t>(m->store.MaxRecords(), 65535));
    opt_.aplOn = uint32_t(SendMessageW(frame_, 4304, 0, 0) != 0);
    opt_.toolBar = uint32_t(SendMessageW(frame_, 4295, 0, 0));
    opt_.aplAssist = uint32_t(SendMessageW(frame_, 4356, 0, 0));
    opt_.statusArea = uint32_t(SendMessageW(frame_, 4297, 0, 0));
    // The placement as the runtime restores it: length, flags, show state, two points, the
    // normal rectangle.
    RECT r{};
    GetWindowRect(frame_, &r);
    auto style = uint32_t(GetWindowLongW(frame_, GWL_STYLE));
    uint32_t head[3] = {44, 0, (style & WS_MINIMIZE) ? 2u : (style & WS_MAXIMIZE) ? 3u : 1u};
    memset(opt_.placement, 0, sizeof opt_.placement);
    memcpy(opt_.placement, head, sizeof head);
    memcpy(opt_.placement + 28, &r, sizeof r);
    opt_.havePlacement = true;
    opt_.recentObjects = Recent().objects;
    opt_.recentFiles = Recent().files;
    keepFindData();
    SaveSessionSettings(partner_, opt_);
    // The log is written whole; a failure keeps the old file and is told on the terminal, the
    // window being gone.
    std::string why = WriteLogFile(logPath_, m->store.GetText(false));
    if (!why.empty()) fprintf(stderr, "proc120: the log %s can not be written: %s\n", logPath_.c_str(), why.c_str());
    core_->UseLog(nullptr);
  }
  if (SettingsBlock && SettingsBlock->SessionManagerCount) --SettingsBlock->SessionManagerCount;
  if (HWND wait = waitDialog(); uint32_t(wait)) ShowWindow(wait, SW_SHOWMINIMIZED);
  RemovePropA(frame_, kPropWaitDialog);
  RemovePropA(frame_, kStatusParts);
  RemovePropA(frame_, kHelpLibrary);
  RemovePropA(frame_, kFindDataProp);
  freeUserButtons();
  if (Session == frame_) Session = HWND{};
}

// The server dialog named by the frame creation record, while it still exists.
HWND SessionWindow::waitDialog() const {
  HWND d = HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(frame_, kPropWaitDialog))));
  return uint32_t(d) && IsWindow(d) ? d : HWND{};
}

// The user's buttons: loaded once into the toolbar while it exists.
void SessionWindow::loadUserButtons() {
  HWND bar = GetDlgItem(frame_, kToolbarId);
  if (!uint32_t(bar) || bar == buttonsIn_) return;
  freeUserButtons();
  LoadToolbarButtons(bar);
  buttonsIn_ = bar;
  // The bar may have wrapped onto another row: the log moves down under it.
  RECT r{};
  GetClientRect(frame_, &r);
  SendMessageW(frame_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.right - r.left, r.bottom - r.top));
}

void SessionWindow::freeUserButtons() {
  if (!uint32_t(buttonsIn_) || !IsWindow(buttonsIn_)) {
    buttonsIn_ = HWND{};
    return;
  }
  auto n = int(SendMessageW(buttonsIn_, TB_BUTTONCOUNT, 0, 0));
  for (int i = n - 1; i >= 0; --i) {
    TBBUTTON b{};
    if (!SendMessageW(buttonsIn_, TB_GETBUTTON, WPARAM(i), reinterpret_cast<LPARAM>(&b)) || !b.dwData) continue;
    if (b.idCommand < 200) continue;
    auto* rec = reinterpret_cast<UserToolbarButton*>(b.dwData);
    free(rec->command);
    free(rec);
    SendMessageW(buttonsIn_, TB_DELETEBUTTON, WPARAM(i), 0);
  }
  buttonsIn_ = HWND{};
}

// A user button's command: an expression for the interpreter, or a file or program to open.
// False when the id is no user button.
bool SessionWindow::runUserButton(UINT id) {
  HWND bar = GetDlgItem(frame_, kToolbarId);
  if (!uint32_t(bar) || bar != buttonsIn_) return false;
  auto at = SendMessageW(bar, TB_COMMANDTOINDEX, WPARAM(id), 0);
  TBBUTTON b{};
  if (at < 0 || !SendMessageW(bar, TB_GETBUTTON, WPARAM(at), reinterpret_cast<LPARAM>(&b)) || !b.dwData) return false;
  const auto* rec = reinterpret_cast<const UserToolbarButton*>(b.dwData);
  std::string text = rec->command ? rec->command : "";
  if (!rec->apl) {
    openUserFile(text);
    return true;
  }
  FrameLink link(frame_, signalFrame_ ? signalFrame_() : HWND{});
  auto answer = SessionRequest(link, 5, 0, Widen1(text), false);
  Answer a;
  if (!answer || !ReadAnswer(*answer, &a)) return true;  // the failure is told already
  if ((a.cls == 0 && a.reason == 0) || (a.cls == 3 && a.reason == 2)) {
    ShowStatusText(frame_, BEEP_INFO, -1, u"APL user button expression executed");
  } else if (const CdrHeader* r = a.result; r && r->type == CDR_CHAR1 && r->rank <= 1 && r->count > 0) {
    ShowStatusText(frame_, BEEP_WARNING, -1, Widen1(std::string_view(static_cast<const char*>(CdrDataC(r)), r->count)));
  } else {
    char why[64];
    snprintf(why, sizeof why, "Error - Event Type: %d %d\n", int(a.cls), int(a.reason));
    ShowStatusText(frame_, BEEP_WARNING, -1, wide(why));
  }
  return true;
}

// A file opens in its program, a name without a file starts as a program; each with its own
// argument vector, never through a shell.
void SessionWindow::openUserFile(const std::string& text) {
  std::vector<std::string> words = {"xdg-open", text};
  if (access(text.c_str(), F_OK) != 0) words = {text};
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = text.empty() ? ENOENT : posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc == 0) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return;
  }
  char message[400];
  if (rc == ENOENT) snprintf(message, sizeof message, "The file %s can not be found.", text.c_str());
  else snprintf(message, sizeof message, "Operating system error.  Error code: %d.", rc);
  MessageBeep(MB_ICONHAND);
  MessageBoxW(frame_, wide(message).c_str(), u"KALO Session Manager Message", MB_OK | MB_ICONHAND);
}

// The find bar's choices and texts go into its record, to come back in the next session.
void SessionWindow::keepFindData() {
  HWND bar = GetDlgItem(frame_, textwin::kFindBarId);
  if (!uint32_t(bar)) return;
  textwin::FindData& d = opt_.find;
  d.highlightAll = IsDlgButtonChecked(bar, 112) == BST_CHECKED;
  d.wholeNames = IsDlgButtonChecked(bar, 16) == BST_CHECKED;
  d.ignoreCase = IsDlgButtonChecked(bar, 15) == BST_CHECKED;
  d.markedOnly = IsDlgButtonChecked(bar, 19) == BST_CHECKED;
  GetDlgItemTextW(bar, 11, d.search, 256);
  GetDlgItemTextW(bar, 12, d.replacement, 256);
  d.search[255] = d.replacement[255] = 0;
}

void SessionWindow::status(int part, const std::string& utf8, UINT beep) {
  StatusMessage(beep, frame_, part, wide(utf8).c_str());
}

void SessionWindow::checkItem(UINT item, bool on) {
  if (uint32_t(menu_)) CheckMenuItem(menu_, item, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

bool SessionWindow::checked(UINT item) const {
  return uint32_t(menu_) && (GetMenuState(menu_, item, MF_BYCOMMAND) & MF_CHECKED) != 0;
}

void SessionWindow::toggle(UINT item, UINT message) { SendMessageW(frame_, message, !checked(item), item); }

void SessionWindow::Sync() {
  textwin::Mle* m = LogData();
  if (!m || destroyed_) return;
  const textwin::LineStore& s = m->store;
  ToolsSessionState(core_->ActivePrompt());
  if (uint32_t(core_->ActivePrompt()) != ActivePrompt || !shownPromptState_) {
    // The prompt state is published for the other windows, and Resume follows it.
    shownPromptState_ = true;
    ActivePrompt = core_->ActivePrompt() ? 1 : 0;
    if (uint32_t(menu_)) EnableMenuItem(menu_, 1380, MF_BYCOMMAND | (ActivePrompt ? MF_ENABLED : MF_GRAYED));
    if (HWND bar = GetDlgItem(frame_, kToolbarId); uint32_t(bar))
      SendMessageW(bar, TB_ENABLEBUTTON, 1380, MAKELPARAM(ActivePrompt ? 1 : 0, 0));
  }
  if (!placed_ && (core_->InputPrompts() != 0 || s.RecordCount() != shownCount_) && shownCount_ >= 0) {
    // The first output brings the window to where the last session left it, and the server
    // dialog goes until the session ends.
    placed_ = true;
    if (HWND wait = waitDialog(); uint32_t(wait)) ShowWindow(wait, SW_HIDE);
    // A new size pulls the caret into the view it had; the caret stays where the session put it
    // (the end of the log) and the view follows it instead.
    textwin::TextPos caret = m->Caret();
    RestoreWindowPlacement("Session Manager", frame_, "Size and Position", ProcessorKey(partner_).c_str());
    m->SetCaret(caret);
  }
  if (core_->InputPrompts() != shownPrompts_) {
    shownPrompts_ = core_->InputPrompts();
    PostMessageW(frame_, kRefreshAtPrompt, 0, 0);
  }
  if (core_->StatusPart3() != shownStatus_) {
    shownStatus_ = core_->StatusPart3();
    status(3, shownStatus_);
  }
  if (core_->Message() != shownMessage_ || core_->Beeps() != shownBeeps_) {
    bool beep = core_->Beeps() != shownBeeps_;
    shownMessage_ = core_->Message();
    shownBeeps_ = core_->Beeps();
    if (!shownMessage_.empty()) status(-1, shownMessage_, beep ? kBeepWarning : 0);
    else if (beep) MessageBeep(0);
  }
  if (!core_->WorkspaceName().empty()) {
    std::string title = core_->Title(partner_);
    if (title != shownTitle_) {
      shownTitle_ = title;
      SetWindowTextW(frame_, wide(title).c_str());
    }
  }
  size_t lastLength = s.RecordCount() ? s.LineText(s.LastRecord()).size() : 0;
  bool changed = s.Dropped() != shownDropped_ || s.RecordCount() != shownCount_ || s.CaretLine() != shownCaretLine_ ||
                 s.CaretColumn() != shownCaretColumn_ || s.Busy() != shownBusy_ || lastLength != shownLastLength_;
  if (!changed) return;
  // While the interpreter writes, the log is drawn at most every 40 ms (the idle timer draws
  // what is left): a paint for each output record would cost more than the records.
  auto now = uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  if (s.Busy() && now - shownAt_ < 40) return;
  shownAt_ = now;
  bool grew = s.RecordCount() != shownCount_ || s.Dropped() != shownDropped_;
  if (grew && m->widest >= 0) {
    // Only the lines that came (and the last one, which may have grown) are measured: a full
    // measure of a long log for each output record would cost more than the record itself.
    int64_t from = std::max<int64_t>(0, shownDropped_ + shownCount_ - 1 - s.Dropped());
    for (auto i = int32_t(std::min<int64_t>(from, s.RecordCount())); i < s.RecordCount(); ++i) {
      int x = 0;
      for (char16_t c : s.At(i).text) x += m->CharW(c);
      m->widest = std::max(m->widest, x);
    }
  }
  shownDropped_ = s.Dropped();
  shownCount_ = s.RecordCount();
  shownCaretLine_ = s.CaretLine();
  shownCaretColumn_ = s.CaretColumn();
  shownBusy_ = s.Busy();
  shownLastLength_ = lastLength;
  // The view follows the caret (output at the end, the prompt); the caret itself stays put.
  if (core_->Options().scroll || !s.Busy()) m->SetCaret(m->Caret());
  m->UpdateScrollBars();
  if (!s.Busy()) {
    m->UpdateCaret();
    // Lines typed while the interpreter ran are typed now.
    if (!m->typeAhead.empty()) m->ReplayTypeAhead();
  }
  InvalidateRect(log_, nullptr, FALSE);
}

void SessionWindow::RefreshAtPrompt() {
  HWND signal = signalFrame_ ? signalFrame_() : HWND{};
  // A line entered since the prompt: the interpreter runs, and the next prompt refreshes.
  if (!core_->ActivePrompt() || !uint32_t(signal) || destroyed_) return;
  // Saves asked for while it ran are made now: each prompt counts, however briefly the
  // interpreter was seen running.
  SaveEditorsAtPrompt();
  SaveDialogEditorsAtPrompt();
  // Each prompt starts from "Input"; the refresh may say more.
  status(3, core_->StatusPart3());
  PromptFlags flags{core_->ErrorFlag(), core_->StopFlag(), core_->QuadPromptFlag(), core_->Class14Flag()};
  DebugOptions o;
  o.openOnStop = opt_.debug[0] != 0;
  o.openOnError = opt_.debug[1] != 0;
  o.closeOnExit = opt_.debug[2] != 0;
  o.showErrors = opt_.debug[5] != 0;
  ShowStack(frame_, signal, flags, o, stackHooks_);
  core_->SetStopAndError(flags.stop, flags.error);
}

// A context command of the log on the name under the mouse: the stop and trace settings.
void SessionWindow::contextCommand(int id) {
  int command = BreakpointCommandOfContext(id);
  if (!command) return;
  std::u16string name = NameUnderMouse(log_);
  HWND signal = signalFrame_ ? signalFrame_() : HWND{};
  if (name.empty()) return;
  SetBreakpoints(frame_, signal, command, name.c_str(), int(name.size()), 1);
  Sync();
}

// The commands of the log-file dialog: open a log (2230), save it under a new name (2720), copy
// it in a chosen encoding, whole or only its marked lines (1301).
void SessionWindow::logFileCommand(int id) {
  textwin::Mle* m = LogData();
  if (!m) return;
  LogDialogData data;
  data.log = log_;
  data.encoding = m->encoding;
  std::string path = RunLogFileDialog(frame_, id, logPath_, &data);
  if (path.empty()) return;
  if (id == 1301) {
    m->encoding = data.encoding;
    if (m->ExportFile(path.c_str(), data.markedOnly) == 0) status(-1, "Log copied", kBeepInfo);
    return;
  }
  logPath_ = path;
  opt_.logFile = path;
  if (id == 2720) {
    saveLog();
    return;
  }
  // Another log replaces this one: emptied, read whole, a fresh prompt line after it.
  SendMessageW(log_, WM_COMMAND, 2150, 0);
  std::string why = RestoreLog(m->store, path);
  if (!why.empty()) status(-1, why, kBeepWarning);
  textwin::Line blank;
  blank.text = u"      ";
  blank.cls = 0;
  m->store.InsertRecords(m->store.LastRecord(), {blank}, false);
  core_->ClearContinuation();
  m->store.CaretToEnd();
  m->store.AcceptModified();
  m->store.ClearModified();
  m->InvalidateAll();
  Sync();
}

void SessionWindow::logSizeDialog() {
  DialogBoxParamW(ResourceDllInstance, MAKEINTRESOURCEW(1028), frame_, LogSizeDlgProc, LPARAM(uint32_t(log_)));
  if (textwin::Mle* m = LogData()) {
    core_->Options().logLines = m->store.MaxRecords();
    opt_.logSize = uint16_t(std::min<int32_t>(m->store.MaxRecords(), 65535));
  }
  Sync();
}

int SessionWindow::queueCommand(const std::string& c1text) {
  core_->QueueCommandLine(c1text);
  return 0;
}

// The log's background (colour entry 0) goes to every editor of the window list; the stack
// window takes the whole colour table.
void SessionWindow::inheritColour() {
  textwin::Mle* log = LogData();
  if (!log || !SettingsBlock || !SettingsBlock->InheritColor) return;
  std::vector<HWND> windows = WindowListWindows();
  for (size_t i = 1; i < windows.size(); ++i) {
    HWND w = windows[i];
    auto type = int32_t(reinterpret_cast<intptr_t>(GetPropA(w, kPropWindowType)));
    if (type == WT_OBJECT_EDITOR) {
      if (textwin::Mle* m = textwin::MleOf(GetDlgItem(w, kClientId))) {
        m->colors[0] = log->colors[0];
        m->InvalidateAll();
      }
    } else if (type == WT_DIALOG_EDITOR) {
      uint32_t back = log->colors[0].color | 0xFF000000u;
      SetPropA(w, "KALO Property - Back Color", reinterpret_cast<HANDLE>(uintptr_t(back)));
      InvalidateRect(w, nullptr, TRUE);
    } else if (type == WT_GRID_EDITOR) {
      SendMessageW(w, 2031, 0, 0);
    }
  }
  if (HWND stack = StackWindow(); uint32_t(stack)) {
    if (textwin::Mle* m = textwin::MleOf(GetDlgItem(stack, kClientId))) {
      std::copy(std::begin(log->colors), std::end(log->colors), std::begin(m->colors));
      m->InvalidateAll();
    }
  }
}

// Workspace and transfer files dropped on the log: for each a menu of the system commands that
// take it; the chosen ones are stacked and run one per prompt.
void SessionWindow::dropFiles(HDROP drop) {
  UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  std::vector<std::u16string> files;
  for (UINT i = 0; i < count; ++i) {
    std::u16string name(DragQueryFileW(drop, i, nullptr, 0), u'\0');
    DragQueryFileW(drop, i, name.data(), UINT(name.size() + 1));
    files.push_back(name);
  }
  POINT at{};
  DragQueryPoint(drop, &at);
  DragFinish(drop);
  auto kind = [](const std::u16string& f) {
    std::u16string ext = f.size() > 4 ? f.substr(f.size() - 4) : u"";
    for (char16_t& c : ext)
      if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    return ext == u".APL" ? 1 : ext == u".ATF" ? 2 : 0;
  };
  for (const std::u16string& f : files)
    if (!kind(f)) {
      status(-1, "Invalid type of file dropped", kBeepInfo);
      return;
    }
  ClientToScreen(log_, &at);
  bool stacked = false;
  for (const std::u16string& f : files) {
    bool workspace = kind(f) == 1;
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING | MF_GRAYED, 1, f.c_str());
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    const char* const ws[] = {"LOAD", "COPY", "PCOPY"};
    const char* const tf[] = {"IN", "PIN"};
    size_t n = workspace ? 3 : 2;
    for (size_t k = 0; k < n; ++k) {
      std::string c = std::string(")") + (workspace ? ws[k] : tf[k]);
      AppendMenuW(menu, MF_STRING, UINT_PTR(10 + k), std::u16string(c.begin(), c.end()).c_str());
    }
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, 2, u"Cancel");
    AppendMenuW(menu, MF_STRING, 3, u"Help");
    int chosen = 0;
    while ((chosen = int(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, frame_, nullptr))) == 3)
      openHelp(7011);
    DestroyMenu(menu);
    if (chosen >= 10 && chosen < 10 + int(n)) {
      std::string path = Narrow1(f);
      queueCommand(std::string(")") + (workspace ? ws[chosen - 10] : tf[chosen - 10]) + " '" + path + "'");
      stacked = true;
    }
  }
  if (stacked) {
    core_->RunStackedCommands();
    Sync();
  }
}

void SessionWindow::enter() {
  core_->Enter();
  Sync();
}

void SessionWindow::closeSession(bool askFirst) {
  if (askFirst && SettingsBlock && SettingsBlock->SessionClose &&
      Quit(frame_, "KALO Session Manager", "Do you want to close the session manager and all object editing windows?"))
    return;
  core_->EndSession(SettingsBlock && SettingsBlock->SaveContinue);
  Sync();
}

void SessionWindow::saveLog() {
  textwin::Mle* m = LogData();
  if (!m) return;
  std::string why = WriteLogFile(logPath_, m->store.GetText(false));
  if (why.empty()) status(-1, "Log saved", kBeepInfo);
  else status(-1, "The log " + logPath_ + " can not be written: " + why, kBeepWarning);
}

// Companion programs start through an argument vector, never a shell: the words are the
// program's own, not a command line to be parsed.
void SessionWindow::startProgram(const char* file, const std::vector<std::string>& args) {
  std::vector<std::string> words{file};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, file, nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    status(-1, std::string("The program ") + file + " can not be started: " + strerror(rc), kBeepError);
    return;
  }
  // Nobody waits for it: reaped here when it has ended, else by the next start.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

void SessionWindow::openHelp(int topic) {
  std::string page = "proc120.chm#" + std::to_string(topic);
  if (const char* dir = getenv("KALO_HELP_DIR")) page = std::string(dir) + "/" + page;
  startProgram("xdg-open", {page});
}

void SessionWindow::functionKey(int id) {
  if (!SettingsBlock) return;
  int k = id - 6101, state = k / 12, key = k % 12;
  const char* def = SettingsBlock->InUseFKeys[state][key];
  uint32_t noEnter = 0;
  memcpy(&noEnter, def, sizeof noEnter);
  std::string text(def + 4, strnlen(def + 4, 256));
  if (text.empty()) return;
  core_->FunctionKey(text, noEnter != 0);
  Sync();
}

LRESULT SessionWindow::command(UINT id, WPARAM wp, LPARAM lp, bool* handled) {
  *handled = true;
  if (textwin::Mle* m = LogData()) m->store.ClearStatus();
  auto toLog = [&](UINT msg) {
    SendMessageW(log_, msg, 0, 0);
    Sync();
    *handled = false;
    return 0;
  };
  switch (id) {
    case 1210: core_->Attention(), Sync(), *handled = false; return 0;
    case 1970: core_->Interrupt(), Sync(), *handled = false; return 0;
    case 2180: core_->SignalInterpreter(0, 0), *handled = false; return 0;
    case 2930: core_->SignalInterpreter(0, 3), *handled = false; return 0;
    case 1300:
    case 2810:
      SendMessageW(log_, textwin::MLE_SETBUSY, 1, 0);
      core_->EndSession(id == 1300);
      Sync();
      *handled = false;
      return 0;
    case 2580: closeSession(true); return 0;
    case 2590: core_->EndSession(true); return 0;
    case 2600: core_->EndSession(false); return 0;
    case 1380: core_->Resume(), Sync(), *handled = false; return 0;
    case 1540: return toLog(WM_COPY);
    case 1550: return toLog(WM_CUT);
    case 1640: return toLog(EM_UNDO);
    case 1645: return toLog(textwin::MLE_REDO);
    case 1600: return toLog(WM_PASTE);
    case 1130: toggle(1130, 4303); return 0;
    case 1200: toggle(1200, 4357); return 0;
    case 1490: toggle(1490, kLogoMsg); return 0;
    case 1500: toggle(1500, kDisplayStackMsg); return 0;
    case 2220: toggle(2220, kTaskbarMsg); return 0;
    case 2740: toggle(2740, kSaveContinueMsg); return 0;
    case 2750: toggle(2750, kScrollMsg); return 0;
    case 2780: toggle(2780, kSessionCloseMsg); return 0;
    case 2990: toggle(2990, 4296); return 0;
    case 2900:
      toggle(2900, 4298);
      if (checked(2900)) {
        SendMessageW(frame_, 4303, SendMessageW(log_, 4304, 0, 0) != 0, 0);
        shownStatus_.clear();
        Sync();
      }
      return 0;
    case 2250:
    case 2251:
    case 2252:
    case 2253:
    case 2254:
    case 2255: SendMessageW(frame_, kDebugMsg, !checked(id), LPARAM(id)); return 0;
    case 2150:
      if (MessageBoxW(frame_, u"Select OK to discard the log contents.  Select Cancel to keep the log contents.",
                      u"KALO Session Manager", MB_OKCANCEL | MB_ICONEXCLAMATION) == IDOK) {
        // A cleared log is a new log: it is saved under the default name from now on.
        uint32_t count = SettingsBlock && SettingsBlock->SessionManagerCount ? SettingsBlock->SessionManagerCount : 1;
        std::u16string name = DefaultLogName(count);
        opt_.logFile.assign(name.begin(), name.end());
        logPath_ = LogFilePath(opt_.logFile, startDir_);
        SendMessageW(log_, WM_COMMAND, 2150, 0);
        core_->ClearContinuation();
        Sync();
      }
      *handled = false;
      return 0;
    case 2170:
    case 2470: {
      textwin::Mle* m = LogData();
      if (!m) return 0;
      int32_t step = id == 2170 ? 1 : -1;
      for (int32_t i = m->store.CaretLine() + step; i >= 0 && i <= m->store.LastRecord(); i += step)
        if (m->store.At(i).cls == 0) {
          m->SetCaret({0, i});
          break;
        }
      Sync();
      *handled = false;
      return 0;
    }
    case 2710:
      // A log without a file name is saved as a new one.
      if (logPath_.empty()) logFileCommand(2720);
      else saveLog();
      *handled = false;
      return 0;
    case 1301:
    case 2230:
    case 2720: logFileCommand(int(id)), *handled = id == 1301; return 0;
    case 2080: logSizeDialog(), *handled = false; return 0;
    case 2650: {
      // Only the name changes: the log goes to the new file when it is next saved.
      std::string chosen = RunLogNameDialog(frame_, logPath_);
      if (!chosen.empty()) logPath_ = opt_.logFile = LogFilePath(chosen, startDir_);
      return 0;
    }
    case 3280:
    case 3300: {
      std::string path = RunWorkspaceDialog(frame_, int(id), DefaultLibraryFolder());
      *handled = false;
      if (path.empty()) return 0;
      std::vector<std::string> commands = WorkspaceCommands(int(id), path);
      if (commands.empty()) {
        status(-1, "Invalid type of file", kBeepInfo);
        return 0;
      }
      for (const std::string& c : commands) queueCommand(c);
      if (id == 3280) AddRecentFile(commands.front().c_str());
      core_->RunStackedCommands();
      Sync();
      return 0;
    }
    case 100:
    case 300:
      ShowRecentPopup(frame_, int(id), openObject_, [this](const std::string& c) { return queueCommand(c); });
      core_->RunStackedCommands();
      Sync();
      return 0;
    case 1750:
      // One F Keys dialog for every session manager of the user: made here when none is open.
      if (SettingsBlock) {
        HWND open = HWND(SettingsBlock->FKeysDlg);
        if (!uint32_t(open) || !IsWindow(open)) {
          open = CreateDialogParamA(ResourceDllInstance, reinterpret_cast<LPCSTR>(uintptr_t(1018)), frame_,
                                    FKeysDlgProc, LPARAM(uint32_t(frame_)));
          if (uint32_t(open)) SetSharedWindow(&SettingsBlock->FKeysDlg, open);
        }
        if (uint32_t(open)) ActivateWindow(open);
      }
      return 0;
    case 1950:
      if (SettingsBlock) {
        uint32_t on = SettingsBlock->InheritColor = !SettingsBlock->InheritColor;
        SaveOption("Session Manager", nullptr, "Inherit Color", &on, sizeof on);
        checkItem(1950, on != 0);
        if (on) inheritColour();
      }
      return 0;
    case 2280:
      if (SettingsBlock) {
        uint32_t on = SettingsBlock->SessionPartialMarking = !SettingsBlock->SessionPartialMarking;
        SaveOption("Session Manager", nullptr, "Session Partial Line Marking", &on, sizeof on);
        checkItem(2280, on != 0);
        // Every window of this process that shows a session log follows the setting.
        if (UINT msg = SettingsBlock->WM_SESSIONPARTIALMARKING; msg) PostMessageW(log_, msg, on, 0);
      }
      return 0;
    case 3270:
    case 3290:
      core_->QueueCommandLine(id == 3270 ? ")Clear" : ")Save");
      core_->RunStackedCommands();
      Sync();
      *handled = false;
      return 0;
    case 1090:
      startProgram("interphost", {"-sm", "off", "-hostwin", "off", "-rns", "KALOCFG", "-id", "-1000001", "-ws", "2m",
                                  "-input", ")OFF"});
      return 0;
    case 1935:
      startProgram("interphost", {"-sm", "off", "-rns", "IDIOMSG", "-id", "-1000001", "-ws", "2m", "-input", ")OFF"});
      return 0;
    case 1100: startProgram("libadmin", {}); return 0;
    case 1110: startProgram("exteditor", {}); return 0;
    case 1120: startProgram("svmonitor", {}); return 0;
    case 1810: openHelp(200); return 0;
    case 1840: openHelp(7004); return 0;
    case 1890: openHelp(7007); return 0;
    case 2340: openHelp(7009); return 0;
    case 1350:
    case 1360:
    case 1370: return 0;
    case 2871: CreateStackWindow(frame_, signalFrame_ ? signalFrame_() : HWND{}, 1); return 0;
    case 1470:
      DefFontDlg();
      *handled = false;
      return 0;
    case 1760:
      chooseLogFont();
      *handled = false;
      return 0;
    case 3140: ShowWindowList(frame_); return 0;
    case 1730:
      // The find bar over the log, with the focus in its search field. The frame would pass the
      // command on to the log, which has had it.
      opt_.find.show = 1;
      SendMessageW(log_, WM_COMMAND, textwin::MLECMD_FIND, 0);
      if (HWND bar = GetDlgItem(frame_, textwin::kFindBarId); uint32_t(bar))
        SendMessageW(bar, WM_COMMAND, textwin::MLECMD_FINDFIELD, 0);
      return 0;
    case 2480:
    case 2500: textwin::Print(log_, &PrintBlock(), id == 2500, u"KALO Session Manager"); return 0;
    case 1401:
    case 1403:
    case 1404:
    case 1405:
    case 1406:
    case 1409:
    case 1410:
    case 1411:
    case 1412: SetAllBreakpoints(frame_, signalFrame_ ? signalFrame_() : HWND{}, int(id)); return 0;
    default: break;
  }
  if (ToolCommand(frame_, signalFrame_ ? signalFrame_() : HWND{}, int(id))) return 0;
  if (runUserButton(id)) return 0;
  if (id >= 6101 && id <= 6148) {
    functionKey(int(id));
    return 0;
  }
  if (OpenRecentItem(int(id), frame_, openObject_, [this](const std::string& c) { return queueCommand(c); })) {
    core_->RunStackedCommands();
    Sync();
    return 0;
  }
  (void)wp;
  (void)lp;
  *handled = false;
  return 0;
}

LRESULT SessionWindow::Handle(HWND w, UINT m, WPARAM wp, LPARAM lp, bool* handled) {
  *handled = true;
  switch (m) {
    case WM_COMMAND: {
      if (HIWORD(wp) > 1) break;
      if (textwin::Mle* d = LogData()) d->store.ClearStatus();
      return command(LOWORD(wp), wp, lp, handled);
    }
    case WM_SYSCOMMAND:
      if ((wp & 0xFFF0) == kScClose) {
        closeSession(true);
        return 0;
      }
      break;
    case WM_CLOSE: closeSession(true); return 0;
    case WM_INITMENU:
      BuildRecentMenus(w);
      UpdateMenuChecks(w, static_cast<HMENU>(uint32_t(wp)));
      if (SettingsBlock) {
        checkItem(2280, SettingsBlock->SessionPartialMarking != 0);
        checkItem(1950, SettingsBlock->InheritColor != 0);
      }
      return 0;
    case WM_DROPFILES: dropFiles(reinterpret_cast<HDROP>(wp)); return 0;
    case 2031:
      inheritColour();
      *handled = false;
      return 0;
    case textwin::MLE_ENTER:
      if (wp == 0 || wp == 1) {
        enter();
      } else if (wp == 2 && lp == 6100) {
        // The name double-clicked in the log opens in an editor.
        HWND out{};
        OpenObjectEditor(frame_, signalFrame_ ? signalFrame_() : HWND{}, nullptr, 0, 0, -1, HWND{}, &out);
      } else if (wp == 2) {
        contextCommand(int(lp));
      }
      return 0;
    case kRefreshAtPrompt: RefreshAtPrompt(); return 0;
    case kScrollMsg:
      opt_.scroll = wp != 0;
      core_->Options().scroll = opt_.scroll;
      checkItem(2750, opt_.scroll);
      return 0;
    case kDisplayStackMsg:
      opt_.displayStack = wp != 0;
      core_->Options().displayStack = opt_.displayStack;
      checkItem(1500, opt_.displayStack);
      return 0;
    case kSessionCloseMsg:
    case kSaveContinueMsg:
    case kTaskbarMsg:
    case kLogoMsg: {
      uint32_t v = wp != 0;
      const char* name = m == kSessionCloseMsg   ? "Session Close"
                         : m == kSaveContinueMsg ? "Save Continue"
                         : m == kTaskbarMsg      ? "Object Taskbar"
                                                 : "Display Logo";
      UINT item = m == kSessionCloseMsg ? 2780 : m == kSaveContinueMsg ? 2740 : m == kTaskbarMsg ? 2220 : 1490;
      checkItem(item, v);
      if (SettingsBlock) {
        uint32_t& slot = m == kSessionCloseMsg   ? SettingsBlock->SessionClose
                         : m == kSaveContinueMsg ? SettingsBlock->SaveContinue
                         : m == kTaskbarMsg      ? SettingsBlock->ObjectTaskBar
                                                 : SettingsBlock->DisplayLogo;
        slot = v;
      }
      SaveOption("Session Manager", nullptr, name, &v, sizeof v);
      if (m == kSaveContinueMsg) {
        checkItem(2590, v);
        checkItem(2600, !v);
      }
      return 0;
    }
    case 4310: return checked(2750);
    case 4311: return checked(1500);
    case 4312: return checked(2780);
    case 4313: return checked(2740);
    case 4318: return checked(2220);
    case 4329: return checked(1490);
    case kDebugMsg:
      if (lp >= 2250 && lp <= 2255) {
        opt_.debug[lp - 2250] = wp != 0;
        if (lp == 2254) core_->Options().verboseLog = wp != 0;
        if (lp == 2253) UseDisplayOption() = wp != 0, RefreshWatchWindows();
      }
      checkItem(UINT(lp), wp != 0);
      return 0;
    case kDebugQuery: return checked(UINT(wp));
    case 4335: return 0;
    case 4304: return QueryAplInput(log_);
    case 4303:
      // The log takes APL input through the runtime's key translation.
      EnableAplInput(log_, wp != 0);
      checkItem(1130, wp != 0);
      *handled = false;
      return 0;
    case kLoadUserButtons: loadUserButtons(); return 0;
    case 4296:
      if (wp) PostMessageW(frame_, kLoadUserButtons, 0, 0);
      checkItem(2990, wp != 0);
      *handled = false;
      return 0;
    case 4298:
    case 4357:
      checkItem(m == 4296 ? 2990 : m == 4298 ? 2900 : 1200, wp != 0);
      *handled = false;
      return 0;
    default:
      if (SettingsBlock && (m == SettingsBlock->WM_FKEYSCHANGED || m == SettingsBlock->WM_WINSHORTCUTS)) {
        buildAccelerators();
        *handled = false;
        return 0;
      }
      break;
  }
  (void)w;
  *handled = false;
  return 0;
}

}  // namespace proc120
