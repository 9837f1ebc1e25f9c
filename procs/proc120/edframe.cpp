// The editor frames' shared part: the frame's variable is given full access control once its
// offer is taken, answers go to the request waiting for them (a value nobody asked for is read
// so the variable is not left interlocked), and the system menu's Close becomes WM_CLOSE, which
// each editor answers by asking before it discards.
#include "edframe.h"

#include <kalo/panekit.h>
#include <kalo/shvarproc.h>

#include "gridedit.h"
#include "sessdebug.h"

using namespace proc120;

namespace {

constexpr UINT kScClose = 0xF060;
constexpr char kEditVariable[] = "PROC120_EDIT";
constexpr DWORD kEditorStyle = 0xCF0000;  // WS_OVERLAPPEDWINDOW
constexpr DWORD kExAppWindow = 0x00040000, kExToolWindow = 0x00000080;
constexpr int kAcceptRound = 2500;  // ms between the questions while an offer waits
constexpr char kOptionSection[] = "Session Manager";
constexpr char kFrameRect[] = "Size and Position";

// Waits for the interpreter to accept the editor variable: false when the user gives up.
bool awaitAcceptance(HWND frame, HWND var) {
  // The own field is nonzero while the offer waits; the WM_SVOFFERACCEPTED case of
  // EditorFrameShared clears it, and that ends this loop.
  auto* d = static_cast<FrameData*>(GetPropA(frame, kPropFrameData));
  while (d && IsWindow(frame) && d->own) {
    auto* flag = reinterpret_cast<int*>(&d->own);
    if (AplEventLoop(flag, var, kAcceptRound) == 0 || !d->own) break;
    MessageBeep(MB_ICONEXCLAMATION);
    if (MessageBoxW(frame,
                    u"The interpreter has not accepted a shared variable offer.  Do you want to continue to wait?",
                    u"KALO Session Manager Message", MB_YESNO | MB_ICONQUESTION) != IDYES)
      return false;
    // The message box dispatches messages while it is open, so the frame may have been closed
    // meanwhile; its data is looked up again before the next round.
    d = IsWindow(frame) ? static_cast<FrameData*>(GetPropA(frame, kPropFrameData)) : nullptr;
  }
  // Leaving the loop is not success by itself: after a break with own still set, the answer is
  // false.
  return d && IsWindow(frame) && !d->own;
}

// A frame without the property gives a zero handle, which callers must test for.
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
      // Windows uses the low four bits of the command itself, so they are masked off first: 0xF063
      // still compares as 0xF060.
      if ((wp & 0xFFF0) != kScClose) return false;
      SendMessageW(w, WM_CLOSE, 0, 0);
      return true;
    default: return false;
  }
}

namespace proc120 {

int EditorFetch::fail(int rc, const std::u16string& text, int beep) const {
  // An empty text fails silently, as when the user gives up waiting for the acceptance.
  if (!text.empty()) ShowStatusText(status, beep, -1, text);
  // The variable may already have gone with a frame the user closed, so it is retracted only while
  // its window exists.
  if (IsWindow(var)) RetractVariable(var);
  return rc;
}

// Works in a fixed order: offer, check of the frame, acceptance, access control, fetch. From the
// wait on, failures leave through fail, which needs status and var already set in out.
int FetchForNewEditor(HWND status, HWND sessionVar, FrameData& data, const std::u16string& name,
                      bool (*made)(HWND frame), bool frameAfterFetch, EditorFetch* out) {
  out->status = status;
  // A tool window has no taskbar button; without a settings block the frame gets one.
  DWORD ex = SettingsBlock && !SettingsBlock->ObjectTaskBar ? kExToolWindow : kExAppWindow;
  out->var = OfferVariable(sessionVar, kEditVariable, kEditorStyle, ex, u"KALO Object Editor Class", &data);
  out->frame = uint32_t(out->var) ? QueryVariableWindow(out->var) : HWND{};
  if (!uint32_t(out->frame) || (made && !made(out->frame))) {
    if (uint32_t(out->var)) RetractVariable(out->var);
    ShowStatusText(status, BEEP_ERROR, -1, u"System Error");
    return -2;
  }
  // An offer the interpreter had made first is coupled at once.
  if (QueryVariableState(out->var) >= 0) {
    Srb* srb = static_cast<Srb*>(GetPropA(out->var, "KALO Property - Srb"));
    auto* d = static_cast<FrameData*>(GetPropA(out->frame, kPropFrameData));
    // With own cleared here, awaitAcceptance returns true at once instead of waiting for a
    // message.
    if (srb && d && srb->coupling == 2) d->own = 0;
  }
  if (!awaitAcceptance(out->frame, out->var)) return out->fail(-2, u"", 0);
  SetVariableAcv(out->var, 15);
  FrameLink link(status, out->frame);
  std::optional<std::string> answer = RequestExchange(link, BuildFetchRequest(name), false);
  if (!answer || (frameAfterFetch && !IsWindow(out->frame))) return out->fail(-2, u"", 0);
  if (std::u16string why = FetchAnswerText(*answer); !why.empty()) return out->fail(-1, why, BEEP_WARNING);
  // The bytes are moved to their final place before they are read, because the answer's result
  // points into them. Reading first and moving afterwards could leave that pointer dangling, and
  // for the same reason out must not be copied or moved while its answer is in use.
  out->bytes = std::move(*answer);
  ReadAnswer(out->bytes, &out->answer);
  return 0;
}

int32_t SessionPartner() {
  if (!uint32_t(Session)) return 0;
  HWND var = HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(Session, kPropSvObject))));
  return uint32_t(var) ? QueryPartner(var) : 0;
}

uint32_t ReadEditorWord(const char* sub, const char* name, uint32_t dflt) {
  uint32_t v = 0, len = sizeof v;
  // A stored value of any length but four bytes counts as absent and gives the default.
  return ReadOption(kOptionSection, sub, name, &v, &len) == 0 && len == sizeof v ? v : dflt;
}

void SaveEditorWord(const char* sub, const char* name, uint32_t v) {
  SaveOption(kOptionSection, sub, name, &v, sizeof v);
}

void SaveFrameRect(HWND frame, const char* sub) {
  RECT r{};
  GetWindowRect(frame, &r);
  // Edges are stored, not a width and height; RestoreFrameRect subtracts them again.
  int32_t place[4] = {r.left, r.top, r.right, r.bottom};
  SaveOption(kOptionSection, sub, kFrameRect, place, sizeof place);
}

void RestoreFrameRect(HWND frame, const char* sub, SIZE least, SIZE dflt) {
  int32_t place[4] = {};
  uint32_t len = sizeof place;
  // Stored edges 100, 80, 500, 380 make a frame of 400 by 300 at 100, 80, provided least is no
  // larger either way; a missing or wrongly sized record takes the default branch.
  if (ReadOption(kOptionSection, sub, kFrameRect, place, &len) == 0 && len == sizeof place &&
      place[2] - place[0] >= least.cx && place[3] - place[1] >= least.cy)
    MoveWindow(frame, place[0], place[1], place[2] - place[0], place[3] - place[1], TRUE);
  else MoveWindow(frame, 60, 60, dflt.cx, dflt.cy, TRUE);
}

void CheckMenuCommand(HWND frame, UINT item, bool on) {
  HMENU m = GetMenu(frame);
  if (uint32_t(m)) CheckMenuItem(m, item, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

bool MenuCommandChecked(HWND frame, UINT item) {
  HMENU m = GetMenu(frame);
  return uint32_t(m) && (GetMenuState(m, item, MF_BYCOMMAND) & MF_CHECKED) != 0;
}

}  // namespace proc120
