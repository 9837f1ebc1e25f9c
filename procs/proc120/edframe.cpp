// The editor frames' shared part: the frame's variable is given full access control once its
// offer is taken, answers go to the request waiting for them (a value nobody asked for is read
// so the variable is not left interlocked), and the system menu's Close becomes WM_CLOSE, which
// each editor answers by asking before it discards.
#include "edframe.h"

#include <kalo/panekit.h>
#include <kalo/shvarproc.h>

#include "sessdebug.h"

using namespace proc120;

namespace {

constexpr UINT kScClose = 0xF060;

HWND variableOf(HWND frame) { return HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(frame, kPropSvObject)))); }

}  // namespace

bool EditorFrameShared(HWND w, UINT m, WPARAM wp, LPARAM lp, LRESULT* out) {
  (void)lp;
  *out = 0;
  switch (m) {
    case WM_SVOFFERACCEPTED:
      if (auto* d = static_cast<FrameData*>(GetPropA(w, kPropFrameData))) d->own = 0;
      if (HWND var = variableOf(w); uint32_t(var)) SetVariableAcv(var, 15);
      return true;
    case WM_SVPARTNERSPEC:
      if (!DeliverRequestAnswer(w)) {
        if (HWND var = variableOf(w); uint32_t(var) && QueryVariableState(var) == 5) ReferenceVariable(var);
      }
      return true;
    case WM_SYSCOMMAND:
      if ((wp & 0xFFF0) != kScClose) return false;
      SendMessageW(w, WM_CLOSE, 0, 0);
      return true;
    default: return false;
  }
}
