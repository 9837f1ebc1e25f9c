// The window frame of the session manager (see wintransport.h). The frame class procedure hands
// every message to the procedure named in the frame data; the session window's procedure feeds
// the SessionCore. A request's wait serves shared-variable events only (AplEventLoop), so no
// other window message runs in the middle of a request.
#include "wintransport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kalo/cdr.h>
#include <kalo/shvarproc.h>
#include <kalo/winlayer.h>

#include "editors.h"
#include "sessdebug.h"

namespace proc120 {

namespace {
const char kSession[] = "KALO";
const char kSignal[] = "PROC120_SIGNAL";
const char kSvObject[] = "KALO Property - SvObject handle";
const char kFrameData[] = "KALO Property - Frame Data";  // the runtime's copy, with the waiting flag
const char kSrb[] = "KALO Property - Srb";
constexpr DWORD kFrameStyle = 0xCF0000;        // WS_OVERLAPPEDWINDOW
constexpr uint32_t kClientStyle = 0x10300000;  // WS_VISIBLE | WS_VSCROLL | WS_HSCROLL
constexpr UINT kStarted = WM_APP + 120;        // the session variable is shared now
constexpr int kSpecifyTries = 3000;

WinTransport* g_self = nullptr;

HWND handleProp(HWND w, const char* name) { return HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(w, name)))); }
Srb* srbOf(HWND var) { return static_cast<Srb*>(GetPropA(var, kSrb)); }

// The variable's request block learns the coupling only from a request of ours; an accepted
// offer must be seen as coupled before its access control can be set.
void refreshCoupling(HWND var) {
  Srb* r = srbOf(var);
  if (!r) return;
  uint16_t req = r->req;
  r->req = SVP_STATE;
  svps(r);
  r->req = req;
}
}  // namespace

WinTransport::WinTransport() {
  data_.proc = SessionWindowProc;
  data_.clientClass = u"KALO Mle Class";
  data_.clientStyle = kClientStyle;
  data_.clientUnicode = 1;
  // The signal variable's frame has no client.
  signalData_.proc = SessionWindowProc;
  g_self = this;
  SetInterpreterReady([this] { return core_ && core_->ActivePrompt(); });
}

WinTransport::~WinTransport() {
  SetInterpreterReady(nullptr);
  if (g_self == this) g_self = nullptr;
}

LRESULT WinTransport::SessionWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return g_self ? g_self->frame(w, m, wp, lp) : DefWindowProcW(w, m, wp, lp);
}

void WinTransport::IdleTimer(HWND, UINT, UINT_PTR, DWORD) {
  if (g_self && g_self->idle_ && !g_self->idle_()) g_self->running_ = 0;
  if (g_self) RunDeferredCommands();
}

LRESULT WinTransport::frame(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_CREATE: {
      auto* data = static_cast<FrameData*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
      HWND var = data ? HWND(data->svObject) : HWND{};
      const char* name = uint32_t(var) ? QueryVariableName(var) : nullptr;
      if (!name) return -1;
      // The first variable must be the session variable; the signal variable is our own offer.
      // A later variable gets its window too (a program's command channel) but is not served.
      if (!uint32_t(session_) && !ended_ && strcmp(name, kSession) == 0) {
        session_ = var;
        sessionFrame_ = w;
        if (data == &data_ && data_.waitDialog)
          SetPropA(w, kPropWaitDialog, reinterpret_cast<HANDLE>(uintptr_t(data_.waitDialog)));
        if (windowed_ && core_) {
          Srb* s = srbOf(var);
          window_ = std::make_unique<SessionWindow>(core_, s ? s->partner.proc : 0);
          window_->SetSignalFrame([this] { return SignalFrame(); });
          if (window_->Create(w) != 0) {
            window_.reset();
            session_ = HWND{};
            sessionFrame_ = HWND{};
            return -1;
          }
        }
        PostMessageW(w, kStarted, 0, 0);
      } else if (uint32_t(session_) && var != signal_ && strcmp(name, kSignal) != 0) {
        // A program's further variable while the session exists: its command channel.
        SetPropA(w, kSvObject, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(var))));
        OpenCommandChannel(w, sessionFrame_, SignalFrame());
      }
      return 0;
    }
    case kStarted: started(); return 0;
    case WM_SVOFFERACCEPTED:
      if (auto* data = static_cast<FrameData*>(GetPropA(w, kFrameData))) data->own = 0;
      if (handleProp(w, kSvObject) == signal_ && uint32_t(signal_)) {
        refreshCoupling(signal_);
        // Full interlock: each event vector waits until the interpreter has read the one before.
        SetVariableAcv(signal_, 15);
        if (core_) core_->StartSignals();
      }
      return 0;
    case WM_SVPARTNERSPEC:
      // A request of the debugging windows waits on this frame: the value is its answer.
      if (DeliverRequestAnswer(w)) return 0;
      if (IsCommandChannel(w)) {
        HWND var = handleProp(w, kSvObject);
        Srb* s = srbOf(var);
        const auto* v = QueryVariableState(var) == 5 ? static_cast<const char*>(ReferenceVariable(var)) : nullptr;
        if (v && s && s->vlen > 0) Proc120Command(w, std::string(v, size_t(s->vlen)));
        return 0;
      }
      takeValue(handleProp(w, kSvObject));
      if (window_) window_->Sync();
      return 0;
    case WM_DESTROY: {
      if (window_ && w == window_->Frame()) window_->Destroy();
      CloseCommandChannel(w);
      HWND var = handleProp(w, kSvObject);
      if (!uint32_t(var)) var = w == sessionFrame_ ? session_ : HWND{};
      if (uint32_t(var) && var == session_) {
        // No session any more. The server dialog keeps the program serving until the processor
        // is shut down or the user closes it; without one the program ends.
        session_ = HWND{};
        sessionFrame_ = HWND{};
        ended_ = true;
        if (!uint32_t(ServerDialog())) {
          running_ = 0;
          if (HWND pw = ProcessorWindow(); uint32_t(pw)) PostMessageW(pw, WM_NULL, 0, 0);
        }
        window_.reset();
      } else if (uint32_t(var) && var == signal_) {
        signal_ = HWND{};
        if (core_) {
          core_->SetSignalShared(false);
          core_->CancelRequest();
        }
      }
      return FrameDefProc(w, m, wp, lp);
    }
    default:
      if (window_ && w == window_->Frame()) {
        bool handled = false;
        LRESULT r = window_->Handle(w, m, wp, lp, &handled);
        if (handled) return r;
      }
      return FrameDefProc(w, m, wp, lp);
  }
}

// The session variable is shared: the signal variable is offered back, and a value the
// interpreter specified before the share is taken now.
void WinTransport::started() {
  Srb* s = uint32_t(session_) ? srbOf(session_) : nullptr;
  if (!s) return;
  partner_ = s->partner.proc;
  HWND sig = OfferVariable(session_, kSignal, kFrameStyle, 0, u"KALO Frame Class", &signalData_);
  if (uint32_t(sig)) {
    signal_ = sig;
    Srb* r = srbOf(sig);
    if (r && r->coupling == 2) {
      SetVariableAcv(sig, 15);
      if (core_) core_->StartSignals();
    }
  }
  takeValue(session_);
}

void WinTransport::takeValue(HWND var) {
  if (!uint32_t(var) || (var != session_ && var != signal_)) return;
  Srb* s = srbOf(var);
  // A value is taken once: its event may come after it was read ahead of a specification, and
  // a second reference would return it again.
  if (QueryVariableState(var) != 5) return;
  auto* v = static_cast<const uint8_t*>(ReferenceVariable(var));
  if (!v || !s) return;
  // The length the shared variable processor reported for this value.
  size_t len = s->vlen > 0 ? size_t(s->vlen) : 0;
  if (var == session_) {
    if (!core_) return;
    int code = core_->ProcessOutput(v, len);
    if (code) {
      fprintf(stderr, "ProcessOutput return code: %d (%zu bytes:", code, len);
      for (size_t i = 0; i < len && i < 48; ++i) fprintf(stderr, " %02x", v[i]);
      fprintf(stderr, ")\n");
      fflush(stderr);
    }
  } else if (core_) {
    core_->OnSignalValue(std::string(reinterpret_cast<const char*>(v), len));
  }
}

int WinTransport::specify(HWND var, const std::string& value) {
  if (!uint32_t(var) || value.size() < sizeof(CdrHeader)) return 3;
  // The runtime sends the header's size; the value is sent as built.
  std::string cdr = value;
  reinterpret_cast<CdrHeader*>(cdr.data())->size = uint32_t(cdr.size());
  for (int attempt = 0; attempt < kSpecifyTries; ++attempt) {
    // A value of the interpreter's still unread on the signal variable was there before this
    // one was sent, so it answers nothing asked now (a cancelled request's late answer): it is
    // read and dropped, where a specification would overwrite it unread.
    if (var == signal_ && QueryVariableState(var) == 5) ReferenceVariable(var);
    if (var != session_ && var != signal_) return 3;
    int rc = SpecifyVariable(var, cdr.data());
    if (rc != 1) return rc;
    // Interlocked: the interpreter has not read the last value yet.
    AplDispatchEvents(nullptr);
  }
  return 1;
}

int WinTransport::SpecifySession(const std::string& value) {
  int rc = specify(session_, value);
  if (rc == 0) ++sessionSpecs_;
  return rc;
}

int WinTransport::SpecifySignal(const std::string& value) { return specify(signal_, value); }

bool WinTransport::WaitWhile(const int* flag) {
  // AplEventLoop only reads the flag; the answer's handler clears it.
  int* f = const_cast<int*>(flag);
  while (*f && uint32_t(signal_) && uint32_t(session_) && !ended_) {
    AplEventLoop(f, session_, 50);
    // The program stays responsive while it waits: a cancel may end the wait.
    if (idle_) idle_();
  }
  return *f == 0;
}

void WinTransport::SevereEnd() {
  if (uint32_t(session_)) specify(session_, EventVector(0, 5, 0));
}

int WinTransport::Run(const std::function<bool()>& idle) {
  if (InitializeProcess() || InitializeThread()) return 0;
  idle_ = idle;
  kalo::wl::registerStandardControls();
  // The window is shown on an X display; without one the frames stay hidden.
  windowed_ = kalo::wl::backend() == kalo::wl::Backend::x11 && !getenv("KALO_PROC120_HIDDEN");
  if (windowed_) InitializeGuiEnvironment();
  HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, MsgFilterHook, HINSTANCE{}, GetCurrentThreadId());
  PerThreadBlock* t = TlsGet();
  if (t) t->msgFilterHook = hook;
  SetAplClassProc("MleProc", textwin::MleProc);
  if (RegisterAplClasses() == 1) {
    if (hook) UnhookWindowsHookEx(hook);
    ReleaseThread();
    ReleaseProcess();
    return -1;
  }
  running_ = 1;
  // On a display the server dialog shows, minimised, for as long as the program serves.
  data_.waitDialog = 0;
  if (windowed_) {
    HWND server = CreateServerDialog(&running_);
    if (uint32_t(server)) {
      ShowWindow(server, SW_SHOWMINIMIZED);
      UpdateWindow(server);
      data_.waitDialog = uint32_t(server);
    }
  }
  // The hidden owner of the windows that must not show in the task bar.
  if (windowed_) TaskOwner = CreateWindowExW(0, u"static", u"", 0, 0, 0, 0, 0, HWND{}, 0, HINSTANCE{}, nullptr);
  UINT_PTR timer = SetTimer(HWND{}, 0, 50, IdleTimer);
  int rc = WinServer(&running_, kFrameStyle, 0, u"KALO Frame Class", &data_);
  KillTimer(HWND{}, timer);
  idle_ = nullptr;
  session_ = signal_ = sessionFrame_ = HWND{};
  window_.reset();
  if (uint32_t(TaskOwner)) DestroyWindow(TaskOwner);
  TaskOwner = HWND{};
  if (HWND server = ServerDialog(); uint32_t(server)) DestroyWindow(server);
  UnregisterAplClasses();
  SetAplClassProc("MleProc", nullptr);
  if (windowed_) TerminateGuiEnvironment();
  if (hook) UnhookWindowsHookEx(hook);
  if (t) t->msgFilterHook = nullptr;
  ReleaseThread();
  ReleaseProcess();
  return rc == 0 ? 0 : 1;
}

}  // namespace proc120
