// Ties the grid editor to the object editor, the command channels and the watch windows, which
// are built over it: the program sets the grid editor's links once, before any window exists.
// Nothing here runs later than the program's start.
#include "editors.h"
#include "gridedit.h"
#include "tools.h"

namespace proc120 {

namespace {

[[maybe_unused]] const bool kLinked = [] {
  GridEditorLinks& l = GridEditorServices();
  l.open = [](HWND status, HWND sessionFrame, std::u16string_view name, HWND opening, HWND* out) {
    return OpenObjectEditor(status, sessionFrame, name.data(), int(name.size()), 0, -1, opening, out);
  };
  l.notify = [](HWND opening, std::u16string_view name, const char* event) {
    return QueueChannelEvent(opening, NewEditorEventCdr(name, event));
  };
  l.saved = RefreshWatchWindows;
  l.ready = InterpreterReady;
  return true;
}();

}  // namespace

}  // namespace proc120
