// Timer objects of AplCreateObject: hidden top-level tool windows of the processor's timer class
// that raise "Timer" at their interval while the program waits for events. A timer lives on its
// frame's dialog stack, so it ends with the frame; a tick still queued is not queued twice.
#include <cctype>
#include <cmath>
#include <string>

#include "dde.h"
#include "proc145.h"

namespace p145 {
namespace {

constexpr const char16_t* kTimerClass = u"KALO PROC145 OBJECT CLASS - TIMER";
constexpr const char* kTimerRecord = "KALO Property - Timer Record";
constexpr uint32_t kTimerEvent = 0x8480;
constexpr UINT_PTR kTick = 1;

struct TimerRecord {
  double interval = 0;
};

TimerRecord* recordOf(HWND w) { return static_cast<TimerRecord*>(GetPropA(w, kTimerRecord)); }

LRESULT timerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_TIMER:
      if (wp == kTick) RaiseObjectEvent(w, kTimerEvent, WM_TIMER, kTick, 0);
      return 0;
    case WM_DESTROY:
      KillTimer(w, kTick);
      delete static_cast<TimerRecord*>(RemovePropA(w, kTimerRecord));
      // A tick still queued goes with its timer.
      if (H32(VarOf(w))) RemoveDialogRecords(VarOf(w), w);
      ForgetDialog(VarOf(w), w);
      FreeWindowData(w);
      return 0;
    default: return DefWindowProcW(w, m, wp, lp);
  }
}

bool registerTimerClass() {
  static bool done = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = timerProc;
    wc.hInstance = CodeDllInstance;
    wc.lpszClassName = reinterpret_cast<LPCWSTR>(kTimerClass);
    return RegisterClassExW(&wc) != 0;
  }();
  return done;
}

}  // namespace

int SetTimerInterval(HWND w, double seconds) {
  TimerRecord* r = recordOf(w);
  // A tick is a 32-bit count of milliseconds.
  if (!r || !(seconds >= 0) || seconds > 2147483.0) return 1;
  if (!SetTimer(w, kTick, UINT(std::lround(seconds * 1000)), nullptr)) return 1;
  r->interval = seconds;
  return 0;
}

double TimerInterval(HWND w) {
  TimerRecord* r = recordOf(w);
  return r ? r->interval : 0;
}

int32_t AplCreateObject(ApiCall& c) {
  if (c.items() < 2) {
    c.rc = kRcValue;
    return 0;
  }
  std::string kind;
  if ((c.rc = CdrToString(c.item(1), &kind)) != kOk) return 0;
  for (char& ch : kind) ch = char(toupper(static_cast<unsigned char>(ch)));
  if (kind.rfind("DDE ", 0) == 0) return CreateDdeObject(c, kind);
  // Any other object is "no object".
  if (kind != "TIMER" || c.items() != 4) return 0;
  double seconds;
  if ((c.rc = CdrToFloat(c.item(2), &seconds)) != kOk) return 0;
  const CdrHeader* data = c.item(3);
  if (data->rank > 1) {
    c.rc = kRcValue;
    return 0;
  }
  if (!registerTimerClass()) return 0;
  HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, reinterpret_cast<LPCWSTR>(kTimerClass), reinterpret_cast<LPCWSTR>(u""),
                           WS_POPUP, -50, -50, 50, 50, HWND{}, 0, CodeDllInstance, nullptr);
  if (!H32(w)) return 0;
  SetPropA(w, kTimerRecord, new TimerRecord);
  SetVarOf(w, c.var);
  Cdr name = NewStringCdr("Timer");
  Cdr events = NewNestedMatrixCdr(1, 2, {name.head(), data});
  if (SetEventsProperty(w, events.head()) != 0 || SetTimerInterval(w, seconds) != 0) {
    DestroyWindow(w);
    return 0;
  }
  PushDialog(c.var, w);
  return int32_t(H32(w));
}

}  // namespace p145
