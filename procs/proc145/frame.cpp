// The processor's start, its server frames and the request protocol. Every variable a program
// shares with processor 145 gets a server frame; a specification on it is one request,
// dispatched by the name in its first item and answered with one ApiReply. Outside input never
// chooses code to run: a request whose first item is not a name is refused.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include <kalo/gridkit.h>
#include <kalo/shvarproc.h>

#include "dde.h"
#include "proc145.h"

namespace p145 {

int g_inRequest = 0;
int g_dispatchFlag = 0;
int g_sizeMove = 0;

namespace {

constexpr const char* kApiType = "ZI 145 API:";
constexpr UINT kRequestArrival = WM_SVPARTNERSPEC;  // 4107
constexpr UINT kComEvent = 0x1010;                  // 4112
constexpr const char* kBindingProp = "KALO Property - Variable Control Data";

// The variable's request block learns the coupling only from a request of ours; an accepted
// offer must be seen as coupled before its access control can be set.
void refreshCoupling(HWND var) {
  auto* r = static_cast<Srb*>(GetPropA(var, "KALO Property - Srb"));
  if (!r) return;
  uint16_t req = r->req;
  r->req = SVP_STATE;
  svps(r);
  r->req = req;
}

int32_t AplVersion(ApiCall& c) {
  if (c.items() != 1) {
    c.rc = kRcCount;
    return 0;
  }
  return 26;
}

int32_t AplNoOperation(ApiCall&) { return 0; }

struct ApiRow {
  const char* name;
  ApiFunction fn;
  ATOM atom;
};

// The 75 names a request can call. A name without a function here answers return code 2: its
// service is not offered by this processor.
ApiRow g_api[] = {
    {"AplCallCOM", AplCallCOM, 0},
    {"AplChangeKALOSwitchEntry", AplNoOperation, 0},
    {"AplColorDlg", AplColorDlg, 0},
    {"AplCopyMem", AplCopyMem, 0},
    {"AplCopyStr", AplNoOperation, 0},
    {"AplCreateControl", AplCreateControl, 0},
    {"AplCreateMenu", AplCreateMenu, 0},
    {"AplCreateObject", AplCreateObject, 0},
    {"AplDebugMsg", AplDebugMsg, 0},
    {"AplEnableAplInput", AplEnableAplInput, 0},
    {"AplExecPgm", nullptr, 0},
    {"AplFileDlg", AplFileDlg, 0},
    {"AplFolderDlg", AplFolderDlg, 0},
    {"AplFontDlg", AplFontDlg, 0},
    {"AplFreeService", AplFreeService, 0},
    {"AplGetCellSize", AplGetCellSize, 0},
    {"AplGetChildren", AplGetChildren, 0},
    {"AplGetParent", AplGetParent, 0},
    {"AplGetProfile", AplGetProfile, 0},
    {"AplGetProperty", AplGetProperty, 0},
    {"AplGetRange", AplGetRange, 0},
    {"AplHelp", nullptr, 0},
    {"AplLoadPicture", nullptr, 0},
    {"AplLoadService", AplLoadService, 0},
    {"AplPopupMenu", AplPopupMenu, 0},
    {"AplPrinterProperties", AplPrinterProperties, 0},
    {"AplQueryCheckState", AplNoOperation, 0},
    {"AplQueryDdeServers", AplQueryDdeServers, 0},
    {"AplQuerySelection", AplNoOperation, 0},
    {"AplQueryWindowText", AplNoOperation, 0},
    {"AplReturn", AplReturn, 0},
    {"AplSetCellSize", AplSetCellSize, 0},
    {"AplSetCheckState", AplNoOperation, 0},
    {"AplSetFont", AplSetFont, 0},
    {"AplSetProfile", AplSetProfile, 0},
    {"AplSetProperty", AplSetProperty, 0},
    {"AplSetRange", AplSetRange, 0},
    {"AplSetSelection", AplNoOperation, 0},
    {"UniCreateDlg", UniCreateDlg, 0},
    {"UniCreateMenu", UniCreateMenu, 0},
    {"UniDebugMsg", AplDebugMsg, 0},
    {"UniFileDlg", UniFileDlg, 0},
    {"UniFolderDlg", UniFolderDlg, 0},
    {"UniMessageBox", UniMessageBox, 0},
    {"UniPopupMenu", UniPopupMenu, 0},
    {"WinCreateDlg", WinCreateDlg, 0},
    {"WinCreateHelpInstance", nullptr, 0},
    {"WinCreateSecondaryWindow", nullptr, 0},
    {"WinCreateMenu", WinCreateMenu, 0},
    {"WinEnableWindow", WinEnableWindow, 0},
    {"WinDestroyWindow", WinDestroyWindow, 0},
    {"WinMessageBox", WinMessageBox, 0},
    {"WinPostMsg", WinPostMsg, 0},
    {"WinQueryCp", WinQueryCp, 0},
    {"WinQueryDesktopWindow", WinQueryDesktopWindow, 0},
    {"WinQueryWindowULong", WinQueryWindowULong, 0},
    {"WinQueryWindowUShort", WinQueryWindowUShort, 0},
    {"WinSendMsg", WinSendMsg, 0},
    {"WinSetWindowPos", WinSetWindowPos, 0},
    {"WinWindowFromID", WinWindowFromID, 0},
    {"WinQuerySysColor", WinQuerySysColor, 0},
    {"WinIsWindow", WinIsWindow, 0},
    {"DosFreeModule", nullptr, 0},
    {"DosLoadModule", nullptr, 0},
    {"DosQueryProcAddr", DosQueryProcAddr, 0},
    {"WinRegisterClass", WinRegisterClass, 0},
    {"WinCreateWindow", WinCreateWindow, 0},
    {"GetResourceDllIds", nullptr, 0},
    {"AplSetWindowText", AplNoOperation, 0},
    {"AplShareWindow", AplShareWindow, 0},
    {"AplShowContextHelp", nullptr, 0},
    {"AplSizeToText", AplSizeToText, 0},
    {"AplStrLen", AplStrLen, 0},
    {"AplVersion", AplVersion, 0},
    {"AplWaitMsg", AplWaitMsg, 0},
};
static_assert(sizeof g_api / sizeof g_api[0] == 75);

// The integer scalar -1 that replaces a reply the shared memory cannot hold.
Cdr& fallbackReply() {
  static Cdr c = NewIntegerScalarCdr(-1);
  return c;
}

}  // namespace

void RegisterApiAtoms(bool add) {
  for (ApiRow& r : g_api) {
    if (add) {
      r.atom = AddTypeAtom(kApiType, r.name);
    } else if (r.atom) {
      DeleteAtom(r.atom);
      r.atom = 0;
    }
  }
}

ApiFunction FindApiFunction(const std::string& name) {
  if (name.empty() || name.size() > 240) return nullptr;
  ATOM a = FindTypeAtom(kApiType, name.c_str());
  if (!a) return nullptr;
  for (const ApiRow& r : g_api)
    if (r.atom == a) return r.fn;
  return nullptr;
}

uint32_t H32(HWND w) { return uint32_t(w); }

int ClassCodeOf(HWND w) {
  if (int code = GetClassCode(w)) return code;
  WCHAR name[16];
  int n = GetClassNameW(w, name, 16);
  return n == 6 && std::u16string(reinterpret_cast<const char16_t*>(name), 6) == u"#32770" ? 32770 : 0;
}

bool OwnWindow(HWND w) {
  if (!H32(w) || !IsWindow(w)) return false;
  if (w == GetDesktopWindow()) return true;
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  return pid == DWORD(getpid());
}

HWND WindowArgument(int32_t handle) {
  if (handle == 1) return GetDesktopWindow();
  HWND w = HWND(uint32_t(handle));
  return OwnWindow(w) ? w : HWND{};
}

HWND VarOf(HWND w) { return HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(w, kSvObjectProp)))); }
void SetVarOf(HWND w, HWND var) { SetPropA(w, kSvObjectProp, reinterpret_cast<HANDLE>(uintptr_t(H32(var)))); }

void ReplyToRequest(HWND var, int32_t rc, double numeric, const CdrHeader* result, const CdrHeader* numericItem) {
  if (!H32(var) || !IsWindow(var)) return;
  Cdr reply = BuildReply(rc, numeric, result, numericItem);
  if (SpecifyVariable(var, reply.data()) != 2) return;
  if (SpecifyVariable(var, fallbackReply().data()) != 2) return;
  fprintf(stderr, "proc145: ZI 145 terminating due to insufficient shared memory.\n");
  exit(1);
}

void DispatchApiRequest(HWND frame, const CdrHeader* request) {
  ApiCall c{frame, VarOf(frame), request, {}, 1, 0};
  double numeric = 0;
  if (request->type != CDR_NESTED || request->rank > 1 || request->count == 0) {
    c.rc = kRcFail;
  } else {
    std::string name;
    // An enclosed name (a nested scalar) counts as a one-item request. A name calls a function of the table; an address
    // or a (name, address) pair would have a partner choose the code that runs, and is refused.
    if (CdrToString(c.item(0), &name) != kOk) {
      c.rc = kRcFail;
    } else if (ApiFunction fn = FindApiFunction(name)) {
      numeric = fn(c);
    } else if (void* entry = FindServiceEntry(frame, name)) {
      numeric = CallService(c, entry);
    } else {
      c.rc = kRcUnknown;
    }
  }
  if (!c.replyNow) return;
  ReplyToRequest(c.var, c.rc, numeric, c.result.empty() ? request : c.result.head(),
                 c.numericItem.empty() ? nullptr : c.numericItem.head());
}

namespace {

const CdrHeader* validValue(const void* v) {
  if (!v) return nullptr;
  auto* h = static_cast<const CdrHeader*>(v);
  int form = -1;
  if (h->size < sizeof(CdrHeader) || CdrValidate(h, h->size, &form) != CDR_OK) return nullptr;
  return form == CDR_FORM_HOST ? h : nullptr;
}

LRESULT ServerFrameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      auto* data = static_cast<FrameData*>(cs->lpCreateParams);
      if (IsBindingFrame(data)) {
        // A variable bound to a property: our own offer, coupled when the program accepts it.
        SetPropA(w, kBindingProp, data);
        return 0;
      }
      // The share that follows the frame carries the access control, so the program can never
      // set and read back its own request before the interlock holds.
      if (data && data->svObject) SetVariableAcv(HWND(data->svObject), 15);
      return 0;
    }
    case WM_SVOFFERACCEPTED: {
      HWND var = VarOf(w);
      auto* data = static_cast<const FrameData*>(GetPropA(w, kBindingProp));
      if (H32(var) && data) {
        refreshCoupling(var);
        SetVariableAcv(var, 15);
        // A value the program assigned before the acceptance reached us is taken now.
        if (QueryVariableState(var) == 5)
          if (const CdrHeader* h = validValue(ReferenceVariable(var))) BindingAssigned(data, h);
      }
      return 0;
    }
    case WM_SVFAILEDREF: {
      auto* data = static_cast<const FrameData*>(GetPropA(w, kBindingProp));
      HWND var = VarOf(w);
      if (!data || !H32(var)) break;
      int saved = g_inRequest;
      g_inRequest = 1;
      Cdr v = BindingValue(data);
      SpecifyVariable(var, v.data());
      g_inRequest = saved;
      return 0;
    }
    case kRequestArrival: {
      HWND var = VarOf(w);
      if (auto* data = static_cast<const FrameData*>(GetPropA(w, kBindingProp))) {
        int saved = g_inRequest;
        g_inRequest = 1;
        const void* v = H32(var) ? ReferenceVariable(var) : nullptr;
        if (const CdrHeader* h = validValue(v)) BindingAssigned(data, h);
        g_inRequest = saved;
        return 0;
      }
      int saved = g_inRequest;
      g_inRequest = 1;
      RemovePropA(var, kWaitPending);
      const void* v = H32(var) ? PeekVariable(var) : nullptr;
      if (v) {
        if (const CdrHeader* h = validValue(v)) {
          DispatchApiRequest(w, h);
        } else {
          // Bytes that are no CDR still get their answer, so the program does not wait.
          Cdr empty = NewEmptyIntegerVector();
          ReplyToRequest(var, kRcFail, 0, empty.head());
        }
      }
      g_inRequest = saved;
      return 0;
    }
    case WM_TIMER:
      if (wp == kWaitTimer) {
        WaitTimedOut(w);
        return 0;
      }
      break;
    case kComEvent:
      if (wp) DeliverComEvent(w, wp);
      return 0;
    case WM_DESTROY: {
      if (auto* data = static_cast<FrameData*>(RemovePropA(w, kBindingProp))) {
        FreeBinding(data);
        return 0;
      }
      HWND var = VarOf(w);
      KillTimer(w, kWaitTimer);
      FellServiceTree(w);
      if (H32(var)) {
        DestroyDialogStack(var);
        PurgeMessageStack(var);
        RemovePropA(var, kQueueing);
        RemovePropA(var, kWaitPending);
        RemovePropA(var, kWaitArgs);
        EndComCalls(var);
      }
      return 0;
    }
    default: break;
  }
  return FrameDefProc(w, m, wp, lp);
}

// The filter procedure: modal loops of handlers serve shared-variable events only while no
// request is being served.
int IdleDispatchEvents(MSG*) {
  if (g_inRequest == 0) {
    g_dispatchFlag = 1;
    AplDispatchEvents(&g_dispatchFlag);
  }
  return 0;
}

int run() {
  if (InitializeProcess() || InitializeThread()) {
    fprintf(stderr, "proc145: the windowing runtime cannot be set up\n");
    return 1;
  }
  Proc145ThreadId = GetCurrentThreadId();
  kalo::wl::registerStandardControls();
  InitializeGuiEnvironment();
  RegisterApiAtoms(true);
  RegisterEventAtoms(true);
  RegisterPropertyAtoms(true);
  PerThreadBlock* t = TlsGet();
  HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, MsgFilterHook, HINSTANCE{}, GetCurrentThreadId());
  if (t) {
    t->filterProc = IdleDispatchEvents;
    t->msgFilterHook = hook;
  }
  SetAplClassProc("FrameProc", ServerFrameProc);
  SetAplClassProc("GridProc", &GridProc);
  int rc = 0;
  if (!hook || RegisterAplClasses() == 1) {
    fprintf(stderr, "proc145: the window classes or the message filter cannot be registered\n");
    rc = 1;
  } else {
    static FrameData data{};
    int running = 1;
    if (WinServer(&running, 0, 0, u"KALO Frame Class", &data) != 0) {
      fprintf(stderr, "proc145: the shared variable service failed\n");
      rc = 1;
    }
    UnregisterAplClasses();
  }
  SetAplClassProc("FrameProc", nullptr);
  SetAplClassProc("GridProc", nullptr);
  if (hook) UnhookWindowsHookEx(hook);
  if (t) {
    t->filterProc = nullptr;
    t->msgFilterHook = nullptr;
  }
  RegisterPropertyAtoms(false);
  RegisterEventAtoms(false);
  RegisterApiAtoms(false);
  TerminateGuiEnvironment();
  ReleaseThread();
  ReleaseProcess();
  return rc;
}

}  // namespace
}  // namespace p145

int p145::RunProcessor() { return run(); }
