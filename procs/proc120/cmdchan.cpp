// Command channels: a further variable a program shares with the session manager carries its
// commands (CLOSE, LOG, MESSAGE, OPEN, REFRESH, WAIT), each answered on the same variable with
// (return code) (result). The editors a channel opened queue their events on it; a WAIT runs a
// full message loop until an event comes or its timer fires. A channel outlives its window
// while a WAIT still runs on it, so the wait never reads freed state.
#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include <kalo/mle.h>

#include "dlgedwin.h"
#include "editors.h"
#include "sessdebug.h"

namespace proc120 {

namespace {

constexpr char kPropMessageStack[] = "KALO Property - Message Stack";
constexpr UINT kCmdSaveLog = 2710, kCmdOpenLog = 2230;

struct Channel {
  HWND frame{}, session{}, signal{};
  std::deque<std::string> events;
  int waiting = 0;              // a WAIT's loop runs while it is 1
  int32_t* waitCode = nullptr;  // the return code of the WAIT in progress
  bool closed = false;          // the window went while a WAIT ran
  std::string deferred;         // a command that waits for the interpreter's prompt
};

std::vector<Channel*> g_channels;
std::function<bool()> g_ready;
std::function<void(const std::string&)> g_logFile;

Channel* channelOf(HWND w) {
  return uint32_t(w) && IsWindow(w) ? static_cast<Channel*>(GetPropA(w, kPropMessageStack)) : nullptr;
}

HWND varOf(HWND frame) { return HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(frame, kPropSvObject)))); }

textwin::Mle* logOf(const Channel* c) {
  HWND log = uint32_t(c->session) && IsWindow(c->session) ? GetDlgItem(c->session, kClientId) : HWND{};
  return uint32_t(log) ? textwin::MleOf(log) : nullptr;
}

void endWait(Channel* c, bool timedOut) {
  if (timedOut && c->waitCode) *c->waitCode = CMD_TIMED_OUT;
  c->waiting = 0;
  if (FrameData* d = uint32_t(c->frame) && IsWindow(c->frame)
                         ? static_cast<FrameData*>(GetPropA(c->frame, kPropFrameData))
                         : nullptr)
    d->own = 0;
}

int32_t wait(Channel* c, double seconds, std::string* result) {
  if (!c->events.empty()) {
    *result = std::move(c->events.front());
    c->events.pop_front();
    return CMD_DONE;
  }
  int32_t rc = CMD_DONE;
  c->waiting = 1;
  c->waitCode = &rc;
  if (FrameData* d = static_cast<FrameData*>(GetPropA(c->frame, kPropFrameData))) d->own = 1;
  double ms = std::floor(seconds) * 1000.0;
  UINT period = ms > 2147483647.0 ? 2147483647u : UINT(ms);
  HWND frame = c->frame;
  if (!SetTimer(frame, kWaitTimerId, period, WaitTimerProc)) {
    endWait(c, false);
    c->waitCode = nullptr;
    return CMD_NO_STORAGE;
  }
  while (c->waiting && !c->closed) {
    if (AplMessageLoop(&c->waiting, frame) != 0) break;
  }
  if (c->closed) {
    // The channel's window went during the wait: the channel was left to this loop.
    delete c;
    return rc;
  }
  KillTimer(frame, kWaitTimerId);
  c->waitCode = nullptr;
  c->waiting = 0;
  if (rc != CMD_DONE) return rc;
  if (c->events.empty()) return CMD_NO_STORAGE;
  *result = std::move(c->events.front());
  c->events.pop_front();
  return CMD_DONE;
}

int32_t run(Channel* c, const ChannelCommand& cmd, std::string* result) {
  switch (cmd.kind) {
    case ChannelCommand::kBad: return CMD_MALFORMED;
    case ChannelCommand::kClose: {
      HWND ed = FindEditorWindow(cmd.name);
      if (!uint32_t(ed)) return CMD_NOT_OPEN;
      if (HWND text = GetDlgItem(ed, kClientId); uint32_t(text)) SendMessageW(text, EM_SETMODIFY, 0, 0);
      RetractVariable(varOf(ed));
      return CMD_DONE;
    }
    case ChannelCommand::kRefresh: {
      HWND ed = FindEditorWindow(cmd.name);
      if (!uint32_t(ed)) return CMD_NOT_OPEN;
      if (DialogEditorName(ed).empty()) {
        RefreshEditor(ed);
        return CMD_DONE;
      }
      // The dialog editor has no refresh of its own: it opens again from the workspace, after the
      // question every refresh asks of unsaved changes; this channel is told of its events.
      HWND text = GetDlgItem(ed, kClientId);
      if (uint32_t(text) && SendMessageW(text, EM_GETMODIFY, 0, 0) &&
          MessageBoxW(ed, u"Do you want to discard your changes?", u"KALO Object Editor", MB_YESNO | MB_ICONQUESTION) !=
              IDYES)
        return CMD_DONE;
      if (!IsWindow(ed)) return CMD_DONE;
      RetractVariable(varOf(ed));
      HWND out{};
      OpenDialogEditor(c->session, c->signal, cmd.name, c->frame, &out);
      return CMD_DONE;
    }
    case ChannelCommand::kOpen: {
      HWND out{};
      return OpenObjectEditor(c->session, c->signal, cmd.name.c_str(), int(cmd.name.size()), 0, -1, c->frame, &out);
    }
    case ChannelCommand::kLogSave:
    case ChannelCommand::kLogOpen: {
      if (cmd.file.empty()) {
        if (uint32_t(c->session) && IsWindow(c->session))
          SendMessageW(c->session, WM_COMMAND, cmd.kind == ChannelCommand::kLogSave ? kCmdSaveLog : kCmdOpenLog, 0);
        return CMD_DONE;
      }
      textwin::Mle* log = logOf(c);
      if (!log) return CMD_MALFORMED;
      int failed = cmd.kind == ChannelCommand::kLogSave ? log->ExportFile(cmd.file.c_str(), false)
                                                        : log->ImportFile(cmd.file.c_str(), 0);
      if (failed) return CMD_MALFORMED;
      if (cmd.kind == ChannelCommand::kLogOpen) log->InvalidateAll();
      if (g_logFile) g_logFile(cmd.file);
      return CMD_DONE;
    }
    case ChannelCommand::kLogQuery: {
      textwin::Mle* log = logOf(c);
      if (!log) return CMD_NO_STORAGE;
      std::vector<std::u16string> lines;
      lines.reserve(size_t(log->store.RecordCount()));
      for (int32_t i = 0; i < log->store.RecordCount(); ++i) lines.push_back(log->store.LineText(i));
      if (!lines.empty()) *result = LinesToCdr(lines);
      return CMD_DONE;
    }
    case ChannelCommand::kMessage: {
      HWND target = c->session;
      if (!cmd.name.empty()) {
        target = FindEditorWindow(cmd.name);
        if (!uint32_t(target)) return CMD_NOT_OPEN;
      }
      ShowStatusText(target, cmd.type, -1, cmd.text);
      return CMD_DONE;
    }
    case ChannelCommand::kWait: return wait(c, cmd.seconds, result);
  }
  return CMD_MALFORMED;
}

}  // namespace

void OpenCommandChannel(HWND frame, HWND sessionWindow, HWND signalFrame) {
  if (channelOf(frame)) return;
  auto* c = new Channel;
  c->frame = frame;
  c->session = sessionWindow;
  c->signal = signalFrame;
  SetPropA(frame, kPropMessageStack, c);
  SetPropA(frame, kPropWindowType, reinterpret_cast<HANDLE>(intptr_t(WT_CHANNEL)));
  g_channels.push_back(c);
}

bool IsCommandChannel(HWND frame) { return channelOf(frame) != nullptr; }

bool QueueChannelEvent(HWND frame, std::string record) {
  Channel* c = channelOf(frame);
  if (!c || c->closed) return false;
  c->events.push_back(std::move(record));
  if (c->waiting) endWait(c, false);
  return true;
}

void WaitTimerProc(HWND w, UINT message, UINT_PTR id, DWORD) {
  Channel* c = channelOf(w);
  if (id == kWaitTimerId && uint32_t(w) && IsWindow(w)) KillTimer(w, kWaitTimerId);
  if (c) endWait(c, message == WM_TIMER);
}

void CloseCommandChannel(HWND frame) {
  Channel* c = channelOf(frame);
  if (!c) return;
  RemovePropA(frame, kPropMessageStack);
  g_channels.erase(std::remove(g_channels.begin(), g_channels.end(), c), g_channels.end());
  if (c->waiting) {
    // The WAIT's loop still holds the channel: it ends with 3 and frees it.
    KillTimer(frame, kWaitTimerId);
    endWait(c, true);
    c->closed = true;
    c->frame = HWND{};
    return;
  }
  delete c;
}

void SetInterpreterReady(std::function<bool()> ready) { g_ready = std::move(ready); }

void SetChannelLogFileHook(std::function<void(const std::string& path)> hook) { g_logFile = std::move(hook); }

bool InterpreterReady() { return !g_ready || g_ready(); }

void RunDeferredCommands() {
  if (g_ready && !g_ready()) return;
  for (Channel* c : std::vector<Channel*>(g_channels)) {
    if (std::find(g_channels.begin(), g_channels.end(), c) == g_channels.end() || c->deferred.empty()) continue;
    std::string value = std::move(c->deferred);
    c->deferred.clear();
    Proc120Command(c->frame, value);
  }
}

int Proc120Command(HWND frame, const std::string& value) {
  Channel* c = channelOf(frame);
  if (!c) return 0;
  ChannelCommand cmd = ReadChannelCommand(value);
  bool needsInterpreter = cmd.kind == ChannelCommand::kOpen || cmd.kind == ChannelCommand::kRefresh;
  if (needsInterpreter && g_ready && !g_ready()) {
    c->deferred = value;
    return 0;
  }
  std::string result;
  int32_t rc = run(c, cmd, &result);
  // The channel may have gone during the command (its partner retracted it).
  if (channelOf(frame) != c) return 0;
  std::string answer = BuildChannelAnswer(rc, result);
  HWND var = varOf(frame);
  if (uint32_t(var) && IsWindow(var)) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (SpecifyVariable(var, answer.data()) != 1) break;
      int pause = 1;
      AplEventLoop(&pause, var, 10);
    }
  }
  return 0;
}

}  // namespace proc120
