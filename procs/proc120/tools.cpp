// Where the session window reaches its tools: the menu commands of the Open Object dialog, the
// watch of the caret line's expression and the name operations, the stacked commands a file
// selection queues, the watch refresh when the session returns to input, and the object editor
// that opening a name calls.
#include "editors.h"
#include "tools.h"

namespace proc120 {

namespace {

constexpr int kCmdOpenObject = 2240, kCmdWatchExpression = 1706, kCmdWatchWsSize = 3310;

struct Hooks {
  std::function<void(const std::u16string&)> queue;
  bool atPrompt = false;
};
Hooks g_hooks;

// The libraries below the tools (the stack window, the editors) reach them through hooks, set
// as the program starts.
[[maybe_unused]] const bool g_installed = [] {
  SetStackToolHooks(
      {[](HWND stack, HWND frame, int id) { NameOperation(stack, frame, id); },
       [](HWND stack, HWND frame, std::u16string_view name) { OpenObjectFromTools(stack, frame, name); }});
  SetEditorToolHooks({RefreshWatchWindows, WatchMarkedExpression,
                      [](HWND editor, HWND frame, int id) { NameOperation(editor, frame, id); }});
  return true;
}();

}  // namespace

void SetToolCommandQueue(std::function<void(const std::u16string& line)> queue) { g_hooks.queue = std::move(queue); }

void QueueToolCommand(const std::u16string& line) {
  if (g_hooks.queue) g_hooks.queue(line);
}

void ToolsSessionState(bool activePrompt) {
  bool returned = activePrompt && !g_hooks.atPrompt;
  g_hooks.atPrompt = activePrompt;
  // Posted, not sent: the refresh asks the interpreter, which must not happen inside the output
  // record that brought the prompt.
  if (returned) {
    for (HWND w : WatchWindows()) PostMessageW(w, kWatchRefresh, 0, 0);
    RefreshEditorMarks();
  }
}

void OpenObjectFromTools(HWND status, HWND frame, std::u16string_view name) {
  HWND editor{};
  OpenObjectEditor(status, frame, name.data(), int(name.size()), 0, -1, HWND{}, &editor);
}

bool ToolCommand(HWND session, HWND signalFrame, int id) {
  if (id == kCmdOpenObject) {
    OpenObjectDialog(session, signalFrame);
    return true;
  }
  if (id == kCmdWatchWsSize) {
    DialogBoxParamW(ResourceDllInstance, reinterpret_cast<LPCWSTR>(uintptr_t(kWatchWsSizeDialog)), session,
                    WatchWsSizeDlgProc, 0);
    return true;
  }
  if (id == kCmdWatchExpression) {
    WatchMarkedExpression(session, signalFrame, textwin::MleOf(GetDlgItem(session, kClientId)));
    return true;
  }
  if (id >= NO_COPY && id <= NO_FILE_PIN && (id - NO_COPY) % 10 == 0 && id != 2340) {
    NameOperation(session, signalFrame, id);
    return true;
  }
  return false;
}

}  // namespace proc120
