// The processor's start, its frames and the order protocol. Every variable gets a frame whose
// client is one graphic window; a value's orders run in turn, each answering into its own result
// slot, and the frame answers on the variable once the last one is done. A value that is not a
// list of pairs is refused as a whole and no order of it runs.
#include <strings.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include <kalo/wl_resource.h>

#include "p207.h"

namespace p207 {

namespace {

// Runs the orders of a shared variable's value and sends back one answer for the whole value. The
// window procedure creates a Frame per window, kept as a window property, and passes each
// validated value to StartCommandArray, which copies it and sets up a result slot for each order.
// dispatchOrder and NextOrder then take turns until the last slot is filled, and the collected
// answer goes out through the sink. An order may finish later, from a timer, mouse or input event,
// so the copy and the slots stay in the Frame between messages.
constexpr const char* kFrameProp = "KALO Property - Frame 207";
constexpr const char* kSvObjectProp = "KALO Property - SvObject handle";
constexpr const char* kClientProp = "KALO Property - Client 207";
constexpr UINT kNextOrder = 4496;
constexpr WPARAM kScClose = 0xF060;

struct OrderRow {
  const char* name;
  OrderHandler handler;
};

// Looked up without regard to letter case; COLOUR, ERASE, LOAD and WEDGE are second names.
const OrderRow kOrders[] = {
    {"ARC", ArcOrder},       {"BEGAREA", BegareaOrder}, {"BITMAP", BitmapOrder},     {"BOX", BoxOrder},
    {"CLEAR", ClearOrder},   {"CLOSE", CloseOrder},     {"COLMAP", ColmapOrder},     {"COLOR", ColorOrder},
    {"COLOUR", ColorOrder},  {"CURSOR", CursorOrder},   {"DRAW", DrawOrder},         {"ENDAREA", EndareaOrder},
    {"ERASE", ClearOrder},   {"ESCAPE", EscapeOrder},   {"FONT", FontOrder},         {"FONTDEF", FontdefOrder},
    {"GRDATA", GrdataOrder}, {"IMAGE", ImageOrder},     {"LINETYPE", LinetypeOrder}, {"LOAD", EscapeOrder},
    {"MARKER", MarkerOrder}, {"MENU", MenuOrder},       {"MIX", MixOrder},           {"MOVE", MoveOrder},
    {"OPEN", OpenOrder},     {"PALETTE", PaletteOrder}, {"PATTERN", PatternOrder},   {"PLAY", PlayOrder},
    {"POINT", PointOrder},   {"PRINT", PrintOrder},     {"RETAIN", RetainOrder},     {"QUERY", QueryOrder},
    {"QWRITE", QwriteOrder}, {"SCISSOR", ScissorOrder}, {"SECTOR", SectorOrder},     {"SETPEL", SetpelOrder},
    {"USE", UseOrder},       {"VIEW", ViewOrder},       {"WAIT", WaitOrder},         {"WEDGE", SectorOrder},
    {"WINDOW", WindowOrder}, {"WRITE", WriteOrder},
};
// Adding or removing a row means changing this number as well.
static_assert(sizeof kOrders / sizeof kOrders[0] == 42);

// The whole name must match: "box" finds BOX, but "box " with a trailing blank does not.
OrderHandler findOrder(const std::string& name) {
  for (const OrderRow& r : kOrders)
    if (strcasecmp(r.name, name.c_str()) == 0) return r.handler;
  return nullptr;
}

// The orders allowed while mode is 0. The test is on the handler, so LOAD is allowed along with
// ESCAPE.
bool runsClosed(OrderHandler h) { return h == CloseOrder || h == EscapeOrder || h == OpenOrder || h == QueryOrder; }

void toVariable(Frame& f, const CdrHeader* answer) {
  if (!uint32_t(f.var) || !IsWindow(f.var)) return;
  // A return of 2 is taken as lack of storage. The much smaller kNoStorage reply is tried next,
  // and if that fails in the same way the process ends, since the partner cannot be answered.
  if (SpecifyVariable(f.var, answer) != 2) return;
  Item none = OrderResult(kNoStorage, {});
  if (SpecifyVariable(f.var, none.head()) != 2) return;
  MessageBoxA(f.frame, "VE 207 terminating due to insufficient shared memory.", "VE 207 Error", MB_OK);
  std::exit(1);
}

// One sink serves all frames of the process; SetAnswerSink replaces it, and a null argument
// restores toVariable.
AnswerSink g_sink = toVariable;

void freeCommandArray(Frame& f) {
  f.value = Item();
  f.results.clear();
  f.index = f.count = 0;
  // With this cleared, a late NextOrder or kNextOrder message does nothing.
  f.running = false;
}

void setResult(Frame& f, const Item& answer) { g_sink(f, answer.head()); }

void dispatchOrder(Frame& f) {
  const CdrHeader* v = f.value.head();
  uint32_t i = f.index;
  // Names are at even positions and arguments at odd ones: order 1 uses sub-items 2 and 3.
  const CdrHeader* name = CdrSubC(v, 2 * i);
  const CdrHeader* arg = CdrSubC(v, 2 * i + 1);
  Item* slot = &f.results[i];
  std::string text;
  int rc = GetTextItem(name, &text);
  OrderHandler h = nullptr;
  if (rc == kDone) {
    h = findOrder(text);
    if (!h) rc = kUnknownOrder;
    else if (f.mode == 0 && !runsClosed(h)) rc = kNotOpen;
  }
  // A refused order fills its slot and the run goes on; later orders are not cancelled.
  if (rc != kDone) {
    Answer(f, slot, rc);
    NextOrder(f);
    return;
  }
  // A nonzero return means the slot is filled. On zero the order is still open, and NextOrder must
  // be called once it completes. NextOrder may free the value and the slots, so nothing after it
  // may use arg or slot.
  if (h(f, arg, slot)) NextOrder(f);
}

LRESULT frameCreate(HWND w, LPARAM lp) {
  auto* f = new (std::nothrow) Frame();
  if (!f) return -1;
  const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
  const auto* data = cs ? static_cast<const FrameData*>(cs->lpCreateParams) : nullptr;
  f->frame = w;
  f->var = HWND(data ? data->svObject : 0);
  // If there is no such child yet, the handle is null and ensureGraphic creates the window when a
  // value arrives.
  f->graphic = GetDlgItem(w, kFrameClientId);
  if (HMENU menu = LoadMenuW(ResourceDllInstance, MAKEINTRESOURCEW(1002)); uint32_t(menu)) SetMenu(w, menu);
  InitPrintData(*f);
  SetPropA(w, kFrameProp, f);
  SetPropA(w, kSvObjectProp, HANDLE(uintptr_t(uint32_t(f->var))));
  SetPropA(w, kClientProp, HANDLE(uintptr_t(uint32_t(f->graphic))));
  SetPropA(w, "KALO Property - Mouse Buttons", f->mouseButtons);
  if (uint32_t(f->var)) SetVariableAcv(f->var, 15);
  return 0;
}

void frameDestroy(HWND w) {
  // Removing the property first makes FrameOf return null for any message that arrives during the
  // rest of the teardown.
  auto* f = static_cast<Frame*>(RemovePropA(w, kFrameProp));
  RemovePropA(w, kSvObjectProp);
  RemovePropA(w, kClientProp);
  RemovePropA(w, "KALO Property - Mouse Buttons");
  if (!f) return;
  if (uint32_t(f->graphic) && IsWindow(f->graphic)) {
    // The graphic window may sit under another parent; bringing it back lets it be destroyed along
    // with the frame.
    if (GetParent(f->graphic) != w) SetParent(f->graphic, w);
    RemovePropA(f->graphic, "KALO Property - Waiting Window");
  }
  if (f->timer) KillTimer(w, kWaitTimerId);
  delete f;
}

// A graphic window destroyed with its embedding host is made anew before the next value.
bool ensureGraphic(Frame& f) {
  if (uint32_t(f.graphic) && IsWindow(f.graphic)) return true;
  RECT r{};
  GetClientRect(f.frame, &r);
  f.graphic = CreateWindowExW(0, u"KALO Graphic Class Unicode", u"", 0x50030000, 0, 0, r.right, r.bottom, f.frame,
                              kFrameClientId, CodeDllInstance, nullptr);
  if (!uint32_t(f.graphic)) {
    aplprintf("CreateWindowEx of new client failed");
    return false;
  }
  SetPropA(f.frame, kClientProp, HANDLE(uintptr_t(uint32_t(f.graphic))));
  // The new window starts closed, so drawing orders get kNotOpen until mode changes.
  f.mode = 0;
  f.parent = HWND{};
  return true;
}

}  // namespace

// Records the code in the running maximum and returns 1, so a handler can end with "return
// Answer(...)" and have dispatchOrder move on.
int Answer(Frame& f, Item* slot, int code, const std::vector<const CdrHeader*>& items) {
  f.highest = HigherCode(f.highest, code);
  *slot = OrderResult(code, items);
  return 1;
}

double CalendarSeconds() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  // Microseconds are dropped, so the result is whole seconds since 1970.
  return double(tv.tv_sec);
}

Frame* FrameOf(HWND frame) { return static_cast<Frame*>(GetPropA(frame, kFrameProp)); }

void SetAnswerSink(AnswerSink sink) { g_sink = sink ? sink : toVariable; }

// Orders still pending from an earlier value are dropped without an answer. The value must not
// point into f.value, which is freed before the copy is made. Four sub-items make two orders;
// three give kBadLength.
void StartCommandArray(Frame& f, const CdrHeader* value) {
  freeCommandArray(f);
  f.highest = 0;
  int rc = kDone;
  if (value->type != CDR_NESTED) rc = kBadType;
  else if (value->rank != 1) rc = kBadRank;
  else if (value->count == 0 || value->count % 2) rc = kBadLength;
  if (rc != kDone) {
    setResult(f, OrderResult(rc, {}));
    return;
  }
  f.value = CopyItem(value);
  f.count = value->count / 2;
  f.results.assign(f.count, Item());
  f.index = 0;
  f.running = true;
  dispatchOrder(f);
}

// To be called once per finished order; a second call would skip the order after it.
void NextOrder(Frame& f) {
  if (!f.running) return;
  if (f.index + 1 < f.count) {
    ++f.index;
    dispatchOrder(f);
    return;
  }
  Item answer = BuildAnswer(f.results, f.highest);
  // The frame is made idle before the answer is delivered; freeing afterwards would wipe a value
  // that was started during delivery.
  freeCommandArray(f);
  setResult(f, answer);
}

// A case that breaks goes on to FrameDefProc, and one that returns ends here. The frame pointer is
// null before WM_CREATE has succeeded and after WM_DESTROY, hence the tests on f.
LRESULT GraphicWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  Frame* f = FrameOf(w);
  switch (m) {
    case WM_CREATE:
      if (frameCreate(w, lp) != 0) return -1;
      break;
    case WM_DESTROY: frameDestroy(w); break;
    case WM_GETMINMAXINFO: reinterpret_cast<MINMAXINFO*>(lp)->ptMaxTrackSize = {32767, 32767}; return 0;
    case graphwin::WM_QUERYNEWPALETTE:
    case graphwin::WM_PALETTECHANGED:
      if (f && uint32_t(f->graphic)) return Send(*f, m, wp, lp);
      break;
    case WM_SVPARTNERSPEC: {
      if (!f || !ensureGraphic(*f)) break;
      const void* v = uint32_t(f->var) ? PeekVariable(f->var) : nullptr;
      if (!v) break;
      auto* h = static_cast<const CdrHeader*>(v);
      int form = -1;
      // The size word must cover a header before CdrValidate is asked, and only host form is
      // accepted because the readers use the data without byte swapping.
      if (h->size < sizeof(CdrHeader) || CdrValidate(h, h->size, &form) != CDR_OK || form != CDR_FORM_HOST) {
        setResult(*f, OrderResult(kBadType, {}));
        return 0;
      }
      StartCommandArray(*f, h);
      return 0;
    }
    // Runs the order at the current index without advancing.
    case kNextOrder:
      if (f && f->running) dispatchOrder(*f);
      return 0;
    case WM_INPUTQUEUED:
      if (f) return InputQueued(*f);
      return 0;
    case graphwin::WM_GRAPHICMOUSE:
      if (f) return GraphicMouse(*f, reinterpret_cast<const graphwin::MouseRecord*>(lp));
      return 1;
    case WM_TIMER:
      if (f && wp == kWaitTimerId) {
        WaitTimerFired(*f);
        return 0;
      }
      break;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of this parameter itself, so they are masked off before
      // comparing.
      if (f && (wp & 0xFFF0) == kScClose) {
        CloseCommand(*f);
        return 0;
      }
      break;
    case WM_CLOSE:
      // The close box hides the frame; the frame lasts as long as its variable.
      if (f) {
        CloseCommand(*f);
        return 0;
      }
      break;
    case WM_INITMENU:
      if (HMENU menu = HMENU(uint32_t(wp)); uint32_t(menu)) {
        // Command 1600 is enabled only while the clipboard holds a bitmap or an enhanced metafile.
        bool paste = IsClipboardFormatAvailable(CF_DIB) || IsClipboardFormatAvailable(kCfEnhMetafile);
        EnableMenuItem(menu, 1600, MF_BYCOMMAND | (paste ? MF_ENABLED : MF_GRAYED));
      }
      break;
    case WM_COMMAND:
      // The high word is 0 for a menu and 1 for an accelerator; higher values are control
      // notifications and are left to FrameDefProc.
      if (f && HIWORD(wp) <= 1) {
        int id = LOWORD(wp);
        if (id == 2230 || id == 2720 || id == 1540 || id == 1600 || id == 2480 || id == 2500) {
          MenuCommand(*f, id);
          return 0;
        }
      }
      break;
    default: break;
  }
  return FrameDefProc(w, m, wp, lp);
}

FrameData* ProcessorFrameData() {
  // Static because the pointer is handed to WinServer and must outlive this call.
  static FrameData data{0, GraphicWindowProc, u"KALO Graphic Class Unicode", 0, 0x10030000, 1, 0};
  return &data;
}

void InstallProcessor() { graphwin::InstallGraphicWindow(); }

// Returns 0 if initialization fails or after a normal run, and -1 if a hook or the window classes
// cannot be set up. Teardown after WinServer runs in reverse order of the setup.
int RunProcessor() {
  if (InitializeProcess() || InitializeThread()) return 0;
  PerThreadBlock* t = TlsGet();
  HHOOK filter = SetWindowsHookExW(WH_MSGFILTER, MsgFilterHook, HINSTANCE{}, GetCurrentThreadId());
  HHOOK mouse = SetWindowsHookExW(WH_MOUSE, MouseHookProc, HINSTANCE{}, GetCurrentThreadId());
  if (!filter || !mouse) {
    aplprintf("SetWindowsHookEx failed");
    return -1;
  }
  if (t) t->msgFilterHook = filter;
  InstallProcessor();
  if (RegisterAplClasses() == 1) return -1;
  int running = 1;
  WinServer(&running, 0x00CF0000, 0, u"KALO VE 207 Class", ProcessorFrameData());
  UnregisterAplClasses();
  UnhookWindowsHookEx(mouse);
  UnhookWindowsHookEx(filter);
  // Cleared so that the thread block does not keep the handle of a removed hook.
  if (t) t->msgFilterHook = nullptr;
  ReleaseThread();
  ReleaseProcess();
  return 0;
}

}  // namespace p207
