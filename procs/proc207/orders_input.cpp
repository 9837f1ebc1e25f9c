// WAIT and POINT: the orders that wait for the user. They leave the value pending; a key from the
// graphic window's input queue, a mouse button, the wait timer or the close box completes them
// and the value goes on with its next order. At most one order waits per frame.
#include <cmath>
#include <cstdlib>

#include "p207.h"

namespace p207 {

using namespace graphwin;

namespace {

// An order either answers at once or records a wait in the frame through pend, with waitType 1 for
// POINT, 2 for WAIT and 0 when nothing waits. InputQueued, GraphicMouse, WaitTimerFired and
// CloseCommand end that wait through complete, which clears it, fills the remembered slot and runs
// the next order. A finished result opens with the kind of event: 0 for the timer or nothing, 1
// for a button, 2 for a key.
constexpr const char* kWaiting = "KALO Property - Waiting Window";
constexpr const char* kInputQueue = "KALO Property - Input Queue";

DPoint pointer(Frame& f) {
  DPoint p{};
  Send(f, WM_QUERYPOINTERPOS, WPARAM(&p));
  return p;
}

// The slot is kept as an index into f.results, which complete checks against the size before use.
// A key queued before the wait began gets a posted message, so it completes the order only after
// the order has returned as pending.
void pend(Frame& f, Item* slot, int type) {
  f.waitType = type;
  f.waitSlot = uint32_t(slot - f.results.data());
  SetPropA(f.graphic, kWaiting, HANDLE(uintptr_t(uint32_t(f.frame))));
  if (Peek(f.graphic, kInputQueue)) PostMessageW(f.frame, WM_INPUTQUEUED, 0, 0);
}

void stopTimer(Frame& f) {
  if (f.timer) KillTimer(f.frame, kWaitTimerId);
  f.timer = false;
}

// Takes the first key off the queue: 1 with its (character, extended code), 0 when the key is not
// one a program hears of, -1 when the queue is empty.
int takeKey(Frame& f, double* ch, double* ext) {
  uintptr_t data = 0;
  if (PopFifo(f.graphic, &data, kInputQueue) != 0) return -1;
  auto* r = reinterpret_cast<KeyRecord*>(data);
  uint32_t pair[2] = {0, 0};
  int reported = AplCharToExtended(r, pair, f.unicode ? 1 : 0);
  // The popped record belongs to this function, so it is freed before the test and both outcomes
  // release it. ch and ext are written only when 1 is returned.
  std::free(r);
  if (!reported) return 0;
  *ch = double(pair[0]), *ext = double(pair[1]);
  return 1;
}

void complete(Frame& f, int code, const std::vector<double>& result) {
  uint32_t slot = f.waitSlot;
  // The wait must be cleared before NextOrder runs, since the next order may start a wait of its
  // own that a later EndWait would wipe out.
  EndWait(f);
  if (slot >= f.results.size()) return;
  if (code == kDone) {
    Item r = RealVector(result);
    Answer(f, &f.results[slot], kDone, {r.head()});
  } else {
    Answer(f, &f.results[slot], code);
  }
  NextOrder(f);
}

double elapsed(const Frame& f) { return CalendarSeconds() - f.startTime; }

}  // namespace

void EndWait(Frame& f) {
  stopTimer(f);
  f.waitType = 0;
  if (uint32_t(f.graphic) && IsWindow(f.graphic)) RemovePropA(f.graphic, kWaiting);
}

int WaitOrder(Frame& f, const CdrHeader* a, Item* slot) {
  // An empty vector skips the timer, so only a key, a button or the close box ends the wait.
  if (!(a->count == 0 && a->rank == 1)) {
    if (a->rank > 1) return Answer(f, slot, kBadRank);
    if (a->count != 1) return Answer(f, slot, kBadLength);
    double s = 0;
    if (int rc = GetRealItem(a, &s)) return Answer(f, slot, rc);
    if (s < 0) return Answer(f, slot, kBadType);
    // Zero seconds polls without pending: a reportable key wins, then the lowest-numbered held
    // button, then a bare 0 with the pointer. The second item is the elapsed time, here 0.
    if (s == 0) {
      DPoint p = pointer(f);
      double ch = 0, ext = 0;
      int key = takeKey(f, &ch, &ext);
      Item r;
      if (key == 1) {
        r = RealVector({2, 0, p.x, p.y, ch, ext});
      } else {
        int held = 0;
        for (int b = 0; b < 3 && !held; ++b)
          if (f.buttonStates[b]) held = b + 1;
        r = held ? RealVector({1, 0, p.x, p.y, double(held), 1}) : RealVector({0, 0, p.x, p.y});
      }
      return Answer(f, slot, kDone, {r.head()});
    }
    // Seconds round to the nearest millisecond, so 0.0006 gives 1. The cap keeps a huge wait
    // within what the UINT cast can hold.
    double ms = std::floor(s * 1000 + 0.5);
    if (!SetTimer(f.frame, kWaitTimerId, UINT(std::min(ms, 2147483647.0)), nullptr)) return Answer(f, slot, kFailed);
    f.timer = true;
  }
  f.startTime = CalendarSeconds();
  pend(f, slot, 2);
  return 0;
}

int PointOrder(Frame& f, const CdrHeader* a, Item* slot) {
  // An empty argument answers immediately; with buttons 1 and 3 down the result is 0, x, y, 1, 3.
  if (a->count == 0) {
    DPoint p = pointer(f);
    std::vector<double> item{0, p.x, p.y};
    for (int b = 0; b < 3; ++b)
      if (f.mouseButtons[b]) item.push_back(b == 0 ? 1 : b == 1 ? 2 : 3);
    Item r = RealVector(item);
    return Answer(f, slot, kDone, {r.head()});
  }
  std::vector<double> v;
  if (int rc = GetRealVector(a, &v)) return Answer(f, slot, rc);
  double m = v[0];
  // Fractions are refused here. -1 passes this range test but matches no branch below and gets
  // kBadType there.
  if (std::floor(m) != m || !(m >= -2 && m <= 4)) return Answer(f, slot, kBadType);
  DPoint cur{};
  Send(f, WM_QUERYPOSITION, WPARAM(&cur));
  auto at = [&](size_t i) { return DPoint{v[i], v[i + 1]}; };
  auto place = [&](DPoint b) {
    Send(f, WM_MOVETO, WPARAM(&b));
    Send(f, WM_SETPOINTERPOS, WPARAM(&b));
  };
  size_t n = v.size();
  int mode = int(m);
  if (mode == 0) {
    if (n != 1 && n != 3) return Answer(f, slot, kBadLength);
    place(n == 3 ? at(1) : cur);
  } else if (mode == 1 || mode == -2 || mode == 4) {
    if (n != 1 && n != 3 && n != 5) return Answer(f, slot, kBadLength);
    // Points left out default to the current position: {1, 10, 20} gives A = (10, 20) and B = cur.
    DPoint A = n >= 3 ? at(1) : cur, B = n == 5 ? at(3) : cur;
    Send(f, WM_SETECHOPOINT, 1, LPARAM(&A));
    place(B);
    Send(f, WM_SETPOINTINPUT, WPARAM(mode));
    Send(f, WM_CONFINEPOINTER, 1);
  } else if (mode == 2 || mode == 3) {
    // These modes need A spelled out, so a lone mode number is a length error.
    if (n != 3 && n != 5 && n != 7) return Answer(f, slot, kBadLength);
    DPoint A = at(1), C = n >= 5 ? at(3) : cur, B = n == 7 ? at(5) : cur;
    Send(f, WM_SETECHOPOINT, 1, LPARAM(&A));
    Send(f, WM_SETECHOPOINT, 2, LPARAM(&C));
    place(B);
    Send(f, WM_SETPOINTINPUT, WPARAM(mode));
    Send(f, WM_CONFINEPOINTER, 1);
  } else {
    return Answer(f, slot, kBadType);
  }
  pend(f, slot, 1);
  return 0;
}

LRESULT InputQueued(Frame& f) {
  // With no order waiting the key stays queued, and pend announces it to the next one.
  if (!f.waitType) return 0;
  double ch = 0, ext = 0;
  // A key the program does not hear of leaves the order waiting.
  if (takeKey(f, &ch, &ext) != 1) return 0;
  DPoint p = pointer(f);
  if (f.waitType == 1) {
    Send(f, WM_CONFINEPOINTER, 0);
    complete(f, kDone, {2, p.x, p.y, ch, ext});
  } else {
    complete(f, kDone, {2, elapsed(f), p.x, p.y, ch, ext});
  }
  return 0;
}

LRESULT GraphicMouse(Frame& f, const MouseRecord* r) {
  if (!r || r->button < 1 || r->button > 3) return 1;
  // Recorded even when nothing waits, because a zero-second WAIT reads these states.
  f.buttonStates[r->button - 1] = r->pressed ? 1 : 0;
  if (f.waitType == 1) {
    // POINT completes on release, whereas WAIT below takes press or release and reports which as
    // its last item.
    if (r->pressed) return 1;
    Send(f, WM_CONFINEPOINTER, 0);
    DPoint at{r->x, r->y};
    Send(f, WM_MOVETO, WPARAM(&at));
    complete(f, kDone, {1, r->x, r->y, double(r->button)});
    return 0;
  }
  if (f.waitType == 2) {
    complete(f, kDone, {1, elapsed(f), r->x, r->y, double(r->button), double(r->pressed ? 1 : 0)});
    return 0;
  }
  return 1;
}

void WaitTimerFired(Frame& f) {
  // A tick can already be in the message queue when its timer is killed, so one may arrive with no
  // WAIT pending.
  if (f.waitType != 2) {
    stopTimer(f);
    return;
  }
  DPoint p = pointer(f);
  complete(f, kDone, {0, elapsed(f), p.x, p.y});
}

void CloseCommand(Frame& f) {
  ShowWindow(f.frame, SW_HIDE);
  // The mode is cleared before complete, so the orders that follow already find the window closed.
  f.mode = 0;
  RemovePropA(f.frame, "KALO Property - Mode");
  if (!f.waitType) return;
  if (f.waitType == 1) Send(f, WM_CONFINEPOINTER, 0);
  complete(f, kNotOpen, {});
}

LRESULT MouseHookProc(int code, WPARAM wp, LPARAM lp) {
  // Windows requires negative codes to be passed on untouched.
  if (code < 0) return CallNextHookEx(nullptr, code, wp, lp);
  if (code != 0) return 0;
  const auto* mh = reinterpret_cast<const MOUSEHOOKSTRUCT*>(lp);
  if (!mh) return 0;
  HWND frame = GetParent(mh->hwnd);
  auto* buttons = static_cast<int32_t*>(GetPropA(frame, "KALO Property - Mouse Buttons"));
  if (!buttons) return 0;
  switch (UINT(wp)) {
    case WM_LBUTTONDOWN: buttons[0] = 1; break;
    case WM_LBUTTONUP: buttons[0] = 0; break;
    case WM_MBUTTONDOWN: buttons[1] = 1; break;
    case WM_MBUTTONUP: buttons[1] = 0; break;
    case WM_RBUTTONDOWN: buttons[2] = 1; break;
    case WM_RBUTTONUP: buttons[2] = 0; break;
    default: break;
  }
  return 0;
}

}  // namespace p207
