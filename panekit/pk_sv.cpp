// Shared-variable windows and message loops. A processor program signs on through a hidden
// processor object window; every variable it shares gets a hidden variable window (a child of
// that window) holding the variable's request block and owning the program's frame window, and
// the processor's events become messages to those windows. The loops here wait on the
// processor's event and on window messages together, so events keep coming while a dialog or a
// menu runs; the event is also the thread's registered wait, which the layer's own modal loops
// (message boxes, menus, the font chooser) serve. Everything runs on the thread that owns the
// processor object window.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kalo/cdr.h"
#include "kalo/options.h"
#include "kalo/panekit.h"
#include "kalo/shvarproc.h"

namespace {

const WCHAR* const kProcessorClass = u"KALO Auxiliary Processor Object Class";
const WCHAR* const kVariableClass = u"KALO Shared Variable Object Class";
const char* const kWindowData = "KALO Property - Window data";
const char* const kSrbProp = "KALO Property - Srb";
const char* const kFrameProp = "KALO Property - Frame handle";
const char* const kLastValue = "KALO Property - Last value";
const char* const kSvObject = "KALO Property - SvObject handle";
const char* const kDialogProp = "KALO Property - Dialog";
const char* const kAccelProp = "KALO Property - Accelerator";  // an HACCEL
const char* const kDialogEnded = "KALO Property - Dialog Ended";
const char* const kDialogResult = "KALO Property - Dialog Result";
// AplDispatchMessage passes this code to CallMsgFilterW and MsgFilterHook accepts it, so both must
// use the same constant.
constexpr int kOwnFilterCode = 31415;
constexpr DWORD kToolWindow = 0x00000080;  // WS_EX_TOOLWINDOW
constexpr uint32_t kEventMask = 1236;
constexpr int kBusyReason = 122;
// A partner that keeps the busy lock this long is taken as stuck: the request gives up.
constexpr int kBusyRetries = 50;
// busyRetry makes at most 51 attempts (0 to 50) and sleeps after each busy answer, so a stuck
// partner costs about 51 x 100 ms = 5.1 seconds.
constexpr int kBusyStepMs = 100;

// What is needed to create a program's frame window. The class name and data pointers are
// borrowed, and the processor record keeps its own copy of them, so they must stay valid as long
// as scanned offers can still create frames.
struct FrameDescription {
  DWORD style;
  DWORD exStyle;
  LPCWSTR cls;
  FrameData* data;
};

// State of one signed-on thread. processorCreate allocates it and hangs it on the processor object
// window and on the per-thread block; processorDestroy frees it. Code that may have destroyed the
// window must fetch the record again rather than use an old pointer.
struct ProcessorRecord {
  FrameDescription frame;
  HINSTANCE instance;
  HWND window;
  Prb prb;
  Erb erb;
  Srb scan;
  // Set by WinServer before it takes the first offer and cleared before it destroys the window;
  // RunModalDialog reads it to choose its kind of loop.
  int32_t running;
  HANDLE waits[64];
  uint32_t waitCount;
  std::vector<std::string> words;  // the command line the sign-on block points into
  std::vector<char*> argv;
};

// Creation parameter of a variable window that the program offers itself. A null parameter means
// the window answers a scanned offer instead. It lives on the stack of OfferVariable, so it may be
// used only during WM_CREATE.
struct OfferRecord {
  const Srb* tmpl;
  const char* name;
  FrameDescription frame;
};

bool g_errorBoxOpen = false;

// Null when the thread has no per-thread block, has not signed on, or has already signed off.
ProcessorRecord* threadRecord() {
  PerThreadBlock* t = TlsGet();
  return t ? static_cast<ProcessorRecord*>(t->processorRecord) : nullptr;
}

// Null for a window without a request block, which includes a variable window whose destruction
// has finished; callers test for it.
Srb* srbOf(HWND var) { return static_cast<Srb*>(GetPropA(var, kSrbProp)); }

void registerClasses();

std::string programPath() {
  char buf[4096];
  // readlink adds no terminator, so the string is built from the returned length. A failure gives
  // an empty path.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::vector<std::string> commandLine() {
  std::vector<std::string> words;
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return words;
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, size_t(n));
  close(fd);
  // Words are separated by NUL bytes: "proc124\0-x\0" gives "proc124" and "-x". An empty argument
  // is kept as an empty word, and a last word without its NUL is still taken.
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    words.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// Reports a failed request of the shared variable processor. The first report of a process
// shows a box (when a display is there to answer it) and ends the process with a failure code;
// a report made while that box is open only traces.
void SvpErrorBox(const char* service, int rc, int reason, HWND w, const char* api) {
  std::string prog = programPath();
  char line[1024];
  snprintf(line, sizeof line,
           "An KALO SVP error has occurred. API: %s Service: %s Return code: %li Reason: %li Program: %s", api, service,
           long(rc), long(reason), prog.c_str());
  aplprintf("%s", line);
  fprintf(stderr, "%s\n", line);
  // A nested report returns to its caller, so the code after each call must cope with the failure
  // itself.
  if (g_errorBoxOpen) return;
  g_errorBoxOpen = true;
  if (kalo::wl::backend() == kalo::wl::Backend::x11) {
    MessageBeep(MB_ICONERROR);
    char text[1024];
    snprintf(text, sizeof text,
             "An SVP error has occurred.\n\nAPI: %s\nService: %s\nReturn code: %li\nReason: %li\nProgram: %s", api,
             service, long(rc), long(reason), prog.c_str());
    MessageBoxA(HWND{}, text, "KALO Shared Variable Processor Error", MB_TOPMOST | MB_TASKMODAL | MB_ICONERROR);
  }
  // Destroying the processor window retracts the variables and signs off. Should that fail too,
  // the flag set above turns the new report into a trace and the exit below is still reached.
  if (uint32_t(w)) DestroyWindow(w);
  // _exit does not flush stdio buffers, so pending output has to be written first.
  fflush(nullptr);
  _exit(1);
}

// Returns the processor's return code; the matching reason is left in the request block, where
// callers read it for their reports.
int request(Srb* r, int code) {
  r->req = uint16_t(code);
  return svps(r);
}

// ---- Processor object window --------------------------------------------------------------------
LRESULT processorCreate(HWND w, const CREATESTRUCTW* cs) {
  PerThreadBlock* t = TlsGet();
  if (!t) return -1;
  auto* rec = new (std::nothrow) ProcessorRecord{};
  if (!rec) return -1;
  rec->frame = *static_cast<const FrameDescription*>(cs->lpCreateParams);
  rec->instance = cs->hInstance;
  rec->window = w;
  rec->words = commandLine();
  // The pointers go into the strings held by words, so words must not change once this loop has
  // run.
  for (auto& s : rec->words) rec->argv.push_back(s.data());
  rec->argv.push_back(nullptr);
  int argc = int(rec->words.size());
  Prb& p = rec->prb;
  p.func = 1;
  p.monword = uint32_t(w);
  p.evmask = kEventMask;
  p.argc = argc;
  p.argv = rec->argv.data();
  // An option value such as "124,1001,0" sets proc 124, parent 1001 and pparent 0. Numbers left
  // out stay 0 because the record starts zeroed. The returned text belongs to this function and is
  // freed here.
  if (char* id = GetEnvOpt("id", argc, rec->argv.data())) {
    sscanf(id, "%d,%d,%d", &p.id.proc, &p.id.parent, &p.id.pparent);
    free(id);
  } else if (argc > 0) {
    // Without the option the number comes from the program's file name: "/usr/bin/proc124" is cut
    // to "proc124", which gives 124. Another name leaves the number at 0.
    const char* name = strrchr(rec->argv[0], '/');
    name = name ? name + 1 : rec->argv[0];
    if (strncmp(name, "proc", 4) == 0) p.id.proc = atoi(name + 4);
  }
  // The record is attached to the window only after a successful sign-on. On failure it is deleted
  // here, and processorDestroy then finds no record and signs nothing off.
  if (int rc = svpp(&p)) {
    aplprintf("SVSIGNON SvpRc: %li", long(rc));
    delete rec;
    return -1;
  }
  rec->erb.userword = uint32_t(w);
  // The tokens exist only after the sign-on; scans and event requests each carry them in their own
  // block.
  rec->scan.pcbtoken = int32_t(p.pcbtoken);
  rec->erb.pcbtoken = p.pcbtoken;
  rec->scan.flags |= 0x10;
  rec->erb.timeout = 10;
  rec->erb.evtoken = p.evtoken;
  rec->erb.code = 17;
  t->processorRecord = rec;
  SetPropA(w, kWindowData, rec);
  return 0;
}

BOOL CALLBACK_collect(HWND child, LPARAM l) {
  reinterpret_cast<std::vector<HWND>*>(l)->push_back(child);
  return TRUE;
}

// The order matters: the variable windows go first, because each retracts its variable and needs
// the sign-on; then comes the sign-off, then the waits, and the record they were registered with
// is freed last.
void processorDestroy(HWND w) {
  auto* rec = static_cast<ProcessorRecord*>(RemovePropA(w, kWindowData));
  std::vector<HWND> children;
  EnumChildWindows(w, CALLBACK_collect, LPARAM(&children));
  // The children were collected beforehand because destroying windows changes the list being
  // walked. The enumeration also yields deeper descendants, and destroying one window may take
  // others along, hence both tests.
  for (HWND c : children)
    if (IsWindow(c) && GetParent(c) == w) DestroyWindow(c);
  if (!rec) return;
  rec->prb.func = 2;
  if (int rc = svpp(&rec->prb)) SvpErrorBox("SVSIGNOFF", rc, rec->prb.reason, HWND{}, "svpp");
  for (uint32_t i = 0; i < rec->waitCount; ++i) {
    kalo::wl::unregisterWait(rec->waits[i]);
    CloseHandle(rec->waits[i]);
  }
  PerThreadBlock* t = TlsGet();
  // From here on threadRecord returns null, so the waiting functions no longer reach the record
  // that is about to be deleted.
  if (t && t->processorRecord == rec) t->processorRecord = nullptr;
  delete rec;
}

LRESULT ProcessorObjectProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_CREATE: return processorCreate(w, reinterpret_cast<const CREATESTRUCTW*>(lp));
    case WM_DESTROY: processorDestroy(w); return 0;
    default: return DefWindowProcW(w, m, wp, lp);
  }
}

// ---- Variable windows -------------------------------------------------------------------------------
void freeLastValue(HWND var) { free(RemovePropA(var, kLastValue)); }

// Builds the request block, creates the frame and only then shares the variable. Each failure
// undoes the steps taken so far and returns -1, so no variable window remains without a frame or a
// share.
LRESULT variableCreate(HWND var, const CREATESTRUCTW* cs) {
  HWND parent = GetParent(var);
  auto* rec = static_cast<ProcessorRecord*>(GetPropA(parent, kWindowData));
  if (!rec) return -1;
  auto* srb = static_cast<Srb*>(calloc(1, sizeof(Srb)));
  if (!srb) return -1;
  FrameDescription frame;
  if (auto* offer = static_cast<const OfferRecord*>(cs->lpCreateParams)) {
    *srb = *offer->tmpl;
    // The token and coupling describe the template's own share and must not be carried into the
    // new one. The name is zeroed in full so that no tail of a longer name remains; a name too
    // long for the field is cut.
    srb->scbtoken = 0;
    srb->coupling = 0;
    std::memset(srb->name, 0, sizeof srb->name);
    snprintf(srb->name, sizeof srb->name, "%s", offer->name);
    frame = offer->frame;
  } else {
    *srb = rec->scan;
    frame = rec->frame;
  }
  srb->acv = 0;
  srb->vlen = 0;
  srb->vaddr = nullptr;
  // Attached before the frame is created, so the frame's own WM_CREATE can already use the
  // variable functions. An access control value set there is stored in the block before the share
  // request goes out.
  SetPropA(var, kSrbProp, srb);
  DWORD style = frame.style | WS_CLIPCHILDREN, ex = frame.exStyle;
  HWND owner{};
  // The tool window bit is not passed on as a style. It selects the variable window as the frame's
  // owner; without it the frame has no owner.
  if (ex & kToolWindow) {
    ex &= ~kToolWindow;
    owner = var;
  }
  // Must precede the creation call, since the frame procedure receives this data during WM_CREATE
  // and may need the variable window's handle there.
  if (frame.data) frame.data->svObject = uint32_t(var);
  HWND fw = CreateWindowExW(ex, frame.cls, u"", style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                            owner, 0, cs->hInstance, frame.data);
  if (!uint32_t(fw)) {
    free(RemovePropA(var, kSrbProp));
    return -1;
  }
  SetPropA(var, kFrameProp, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(fw))));
  SetPropA(fw, kSvObject, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(var))));
  if (int rc = request(srb, SVP_SHARE)) {
    aplprintf("SVSHARE SvpRc: %li Reason: %li", long(rc), long(srb->reason));
    // The link is removed before the frame goes, so nothing reached through frameOf touches a
    // frame that is being destroyed.
    RemovePropA(var, kFrameProp);
    DestroyWindow(fw);
    // A failed share can still leave a nonzero coupling, in which case the variable has to be
    // retracted before its block is freed.
    if (srb->coupling != 0) request(srb, SVP_RETRACT);
    free(RemovePropA(var, kSrbProp));
    return -1;
  }
  return 0;
}

HWND frameOf(HWND var) { return HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(var, kFrameProp)))); }

// The frame is destroyed while the request block is still attached, so its WM_DESTROY can still
// use the variable. The retract follows, and the block is freed after it because the request works
// on that block.
void variableDestroy(HWND var) {
  HWND fw = frameOf(var);
  RemovePropA(var, kFrameProp);
  if (uint32_t(fw) && IsWindow(fw)) DestroyWindow(fw);
  freeLastValue(var);
  if (Srb* srb = srbOf(var)) {
    if (srb->coupling != 0)
      if (int rc = request(srb, SVP_RETRACT)) SvpErrorBox("SVRETRACT", rc, srb->reason, HWND{}, "svps");
    free(RemovePropA(var, kSrbProp));
  }
}

LRESULT VariableObjectProc(HWND var, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_CREATE: return variableCreate(var, reinterpret_cast<const CREATESTRUCTW*>(lp));
    case WM_DESTROY: variableDestroy(var); return 0;
    case WM_SVPARTNERSPEC:
    case WM_SVFAILEDREF:
    case WM_SVOFFERACCEPTED:
      // The frame gets the message without parameters and must find the variable through its own
      // data or property. SendMessageW makes it finish before the next event is fetched.
      if (HWND fw = frameOf(var); uint32_t(fw)) SendMessageW(fw, m, 0, 0);
      break;
    // Destroying the window also closes the frame and retracts this side. It returns at once
    // because the window no longer exists for default processing.
    case WM_SVPARTNERRETRACTED: DestroyWindow(var); return 0;
    default: break;
  }
  return DefWindowProcW(var, m, wp, lp);
}

void registerClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = CodeDllInstance;
    wc.lpfnWndProc = ProcessorObjectProc;
    wc.lpszClassName = kProcessorClass;
    RegisterClassExW(&wc);
    wc.lpfnWndProc = VariableObjectProc;
    wc.lpszClassName = kVariableClass;
    RegisterClassExW(&wc);
  });
}

struct FindToken {
  uint32_t token;
  HWND found;
};
// Matches an event's share token to its variable window. Returning FALSE ends the enumeration at
// the first match; windows without a request block are passed over.
BOOL FindVariableWindowProc(HWND w, LPARAM l) {
  auto* f = reinterpret_cast<FindToken*>(l);
  Srb* srb = srbOf(w);
  if (srb && srb->scbtoken == f->token) {
    f->found = w;
    return FALSE;
  }
  return TRUE;
}

// Posting can fail, for instance on a full queue, so it is repeated with short sleeps until the
// quit is queued.
void postQuit() {
  while (!PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 0, 0)) svsleep(10);
}

// Every queued message goes through the dispatcher; a quit taken here ends nothing (the loops
// end with their window or their flag), as on the platform this follows.
void pumpAll() {
  MSG msg;
  while (PeekMessageW(&msg, HWND{}, 0, 0, PM_REMOVE)) AplDispatchMessage(msg);
}

// One variable window per waiting offer, in the order the offers were made.
void scanOffers(ProcessorRecord* rec) {
  for (;;) {
    // The previous answer is still in the block, so token, partner and name are cleared before
    // every scan. The window creation below is synchronous: variableCreate has copied the block
    // before the next pass overwrites it.
    Srb& s = rec->scan;
    s.scbtoken = 0;
    s.partner.pparent = s.partner.parent = s.partner.proc = 0;
    std::memset(s.name, 0, sizeof s.name);
    if (request(&s, SVP_SCAN) != 0) break;
    CreateWindowExW(0, kVariableClass, u"", WS_CHILD, 0, 0, 0, 0, rec->window, 0, rec->instance, nullptr);
  }
}

bool dialogEnded(HWND dlg) { return uint32_t(dlg) && GetPropA(dlg, kDialogEnded) != nullptr; }

// Takes events until the processor has no more, the processor window is gone or the given dialog
// has ended. With pump set, queued window messages run between events. Without it they stay
// queued, and the call ends early when the stop flag reads 0 or a second has passed.
void ProcessSvpEvents(ProcessorRecord* rec, HWND dlg, bool pump, const int* stop) {
  auto due = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // Handling an event can destroy this window and free the record with it. The loop therefore
  // tests a copied handle before it touches the record again.
  HWND pw = rec->window;
  while (IsWindow(pw) && !dialogEnded(dlg)) {
    Erb& e = rec->erb;
    e.code = 17;
    int rc = svpe(&e);
    // These two codes end the loop without a report; any other nonzero code is an error.
    if (rc == 16 || rc == 17) break;
    if (rc) {
      SvpErrorBox("SVEVENT", rc, e.reason, pw, "svpe");
      break;
    }
    switch (e.evcode) {
      case SVE_OFFEREX: scanOffers(rec); break;
      case SVE_ACCEPTED:
      case SVE_RETRACTED:
      case SVE_SPEC:
      case SVE_FAILREF: {
        // An event whose token matches no window, such as one for a variable destroyed meanwhile,
        // is dropped.
        FindToken f{e.scbtoken, HWND{}};
        EnumChildWindows(pw, FindVariableWindowProc, LPARAM(&f));
        UINT msg = e.evcode == SVE_ACCEPTED    ? WM_SVOFFERACCEPTED
                   : e.evcode == SVE_RETRACTED ? WM_SVPARTNERRETRACTED
                   : e.evcode == SVE_SPEC      ? WM_SVPARTNERSPEC
                                               : WM_SVFAILEDREF;
        if (uint32_t(f.found)) SendMessageW(f.found, msg, 0, 0);
        break;
      }
      // Destroying the window frees the record and the event block in it, so the function returns
      // without reading either again.
      case SVE_SHUTDOWN:
        DestroyWindow(pw);
        postQuit();
        return;
      default: {
        char text[64];
        snprintf(text, sizeof text, "Unexpected SVP event: %li", long(e.evcode));
        aplprintf("%s", text);
        if (kalo::wl::backend() == kalo::wl::Backend::x11)
          MessageBoxA(HWND{}, text, "KALO Message", MB_TOPMOST | MB_TASKMODAL);
        DestroyWindow(pw);
        postQuit();
        return;
      }
    }
    if (pump) {
      pumpAll();
    } else {
      // Checked after the event has been handled, so a call made with the flag already at 0 still
      // delivers one event.
      if (stop && *stop == 0) break;
      if (std::chrono::steady_clock::now() >= due) break;
    }
  }
}

// The processor's event as the thread's registered wait: the layer's own modal loops (message
// boxes, menus, the font chooser) serve it through here while they run.
void serveRegisteredEvents(HANDLE, void* data) {
  auto* rec = static_cast<ProcessorRecord*>(data);
  // The comparison rejects a record that is not, or no longer, the current thread's. Window
  // messages are not pumped here because a modal loop is already running.
  if (threadRecord() == rec) ProcessSvpEvents(rec, HWND{}, false, nullptr);
}

// 0, or 1 when the wait failed.
int WaitForEventsOrMessages(HWND dlg, HANDLE* extra) {
  // The extra handle goes first in the list, so its signal is WAIT_OBJECT_0, and the caller learns
  // of it by finding *extra set to null. With an extra handle and one event handle, 0 means the
  // extra one, 1 a processor event and 2 window messages.
  if (ProcessorRecord* rec = threadRecord()) {
    HANDLE list[65];
    DWORD n = 0;
    if (extra && *extra) list[n++] = *extra;
    for (uint32_t i = 0; i < rec->waitCount && n < 65; ++i) list[n++] = rec->waits[i];
    DWORD r = kalo::wl::waitServed(n, list, INFINITE, QS_ALLINPUT);
    if (r == WAIT_FAILED) return 1;
    if (extra && *extra && r == WAIT_OBJECT_0) {
      *extra = nullptr;
      return 0;
    }
    // This may free the record, so rec must not be used after the call.
    if (r < WAIT_OBJECT_0 + n) ProcessSvpEvents(rec, dlg, true, nullptr);
  } else {
    HANDLE list[1];
    DWORD n = 0;
    if (extra && *extra) list[n++] = *extra;
    DWORD r = kalo::wl::waitServed(n, list, INFINITE, QS_ALLINPUT);
    if (r == WAIT_FAILED) return 1;
    if (n && r == WAIT_OBJECT_0) {
      *extra = nullptr;
      return 0;
    }
  }
  pumpAll();
  return 0;
}

// Waits for processor events without taking posted messages. A timeout returns 1, just like a
// failed wait; 0 means events were served, the extra handle was signalled, or the thread is not
// signed on.
int WaitForSvpEvents(HANDLE* extra, DWORD ms) {
  ProcessorRecord* rec = threadRecord();
  if (!rec) return 0;
  HANDLE list[65];
  DWORD n = 0;
  if (extra && *extra) list[n++] = *extra;
  for (uint32_t i = 0; i < rec->waitCount && n < 65; ++i) list[n++] = rec->waits[i];
  // Sent messages are answered while waiting (the layer does that); nothing else is taken.
  DWORD r = kalo::wl::waitServed(n, list, ms, 0);
  if (r == WAIT_FAILED || r == WAIT_TIMEOUT) return 1;
  if (extra && *extra && r == WAIT_OBJECT_0) {
    *extra = nullptr;
    return 0;
  }
  ProcessSvpEvents(rec, HWND{}, false, nullptr);
  return 0;
}

bool TranslateDialogMessage(MSG* m, HWND dlg) {
  // On this one thread a Tab key goes straight to the focused control; the dialog manager would
  // use it to move the focus.
  if (Proc145ThreadId && GetCurrentThreadId() == Proc145ThreadId && m->message == WM_KEYDOWN && m->wParam == VK_TAB) {
    DispatchMessageW(m);
    return true;
  }
  return IsDialogMessageW(dlg, m) != 0;
}

// Retries a request while the partner holds the busy lock, a bounded number of times.
int busyRetry(Srb* srb, int code) {
  int rc = 0;
  for (int i = 0; i <= kBusyRetries; ++i) {
    rc = request(srb, code);
    if (rc != -1 || srb->reason != kBusyReason) return rc;
    svsleep(kBusyStepMs);
  }
  return rc;
}

// Opens the value with a pre-reference, copies it, then closes with a release for a peek or a
// reference for a real read. The returned copy belongs to the variable window: callers must not
// free it, and it lasts until the next successful take or specify, or until the window is
// destroyed.
const void* takeValue(HWND var, bool peek) {
  Srb* srb = srbOf(var);
  if (!srb) return nullptr;
  srb->vaddr = nullptr;
  int rc = busyRetry(srb, SVP_PREREF);
  // These results give null without a report, and the value from an earlier call stays valid.
  if (rc == -1 || rc == 11) return nullptr;
  if (rc) {
    SvpErrorBox("SVPREREF", rc, srb->reason, ProcessorWindow(), "svps");
    return nullptr;
  }
  // The length the shared variable processor holds bounds the copy; the item's own size word
  // comes from the partner and is not trusted.
  size_t len = srb->vlen > 0 ? size_t(srb->vlen) : 0;
  // The zeroed spare bytes mean that even an empty value yields a non-null buffer.
  auto* copy = static_cast<uint8_t*>(calloc(1, len + (peek ? 1 : 0) + 16));
  if (!copy) {
    DestroyWindow(ProcessorWindow());
    fflush(nullptr);
    _exit(1);
  }
  if (len && srb->vaddr) std::memcpy(copy, srb->vaddr, len);
  if (len >= sizeof(CdrHeader)) {
    auto* h = reinterpret_cast<CdrHeader*>(copy);
    // With 40 bytes held and a header claiming 400, the copy's header is set to 40, so readers
    // that go by it stay inside the buffer. A smaller size is left alone.
    if (h->size > len) h->size = uint32_t(len);
  }
  freeLastValue(var);
  SetPropA(var, kLastValue, copy);
  if (int r2 = request(srb, peek ? SVP_RELEASE : SVP_REFERENCE))
    SvpErrorBox(peek ? "SVRELEASE" : "SVREF", r2, srb->reason, ProcessorWindow(), "svps");
  return copy;
}

}  // namespace

namespace kalo::pk {
// The two object classes, for RegisterAplClasses.
void registerObjectClasses() { registerClasses(); }
}  // namespace kalo::pk

extern "C" {

HWND ProcessorWindow() {
  ProcessorRecord* rec = threadRecord();
  return rec ? rec->window : HWND{};
}

// Signs on by creating the processor window, then serves events and messages until *running
// becomes 0 or the window is destroyed. Returns 0 after either, and -1 when the sign-on or a wait
// fails. A null running pointer ends the service right after the first events.
int WinServer(int* running, DWORD frameStyle, DWORD frameExStyle, LPCWSTR frameClass, FrameData* data) {
  registerClasses();
  FrameDescription frame{frameStyle, frameExStyle, frameClass, data};
  HWND w = CreateWindowExW(0, kProcessorClass, u"", 0, 0, 0, 0, 0, HWND{}, 0, CodeDllInstance, &frame);
  if (!uint32_t(w)) {
    aplprintf("CreateWindowEx Frame failed");
    return -1;
  }
  auto* rec = static_cast<ProcessorRecord*>(GetPropA(w, kWindowData));
  rec->waits[0] = kalo::wl::kernelEventHandle(rec->prb.evtoken);
  // Without an event handle the count is 0 and the main loop wakes for window messages alone.
  rec->waitCount = rec->waits[0] ? 1 : 0;
  if (rec->waits[0]) kalo::wl::registerWait(rec->waits[0], serveRegisteredEvents, rec);
  // Must be set before the scan: a frame created there may open a dialog at once, and
  // RunModalDialog then needs the loop that also serves events.
  rec->running = 1;
  // Offers made before the sign-on (the ones that started this program) wait already.
  scanOffers(rec);
  // Events that arrived since the sign-on are handled before the first blocking wait.
  ProcessSvpEvents(rec, HWND{}, true, nullptr);
  while (IsWindow(w) && running && *running) {
    if (WaitForEventsOrMessages(HWND{}, nullptr)) {
      // The record is looked up again because serving events may have destroyed the window and
      // freed it.
      if (auto* r = static_cast<ProcessorRecord*>(GetPropA(w, kWindowData))) r->running = 0;
      DestroyWindow(w);
      return -1;
    }
  }
  if (IsWindow(w)) {
    if (auto* r = static_cast<ProcessorRecord*>(GetPropA(w, kWindowData))) r->running = 0;
    DestroyWindow(w);
  }
  return 0;
}

// Offers a new variable to the partner of an existing one, whose request block serves as the
// template and whose parent becomes the new window's parent. The share happens during creation, so
// a null handle also reports a failed share.
HWND OfferVariable(HWND like, const char* name, DWORD frameStyle, DWORD frameExStyle, LPCWSTR frameClass,
                   FrameData* data) {
  Srb* tmpl = srbOf(like);
  HWND parent = GetParent(like);
  if (!tmpl || !name || !uint32_t(parent)) return HWND{};
  OfferRecord offer{tmpl, name, {frameStyle, frameExStyle, frameClass, data}};
  auto* rec = static_cast<ProcessorRecord*>(GetPropA(parent, kWindowData));
  return CreateWindowExW(0, kVariableClass, u"", WS_CHILD, 0, 0, 0, 0, parent, 0, rec ? rec->instance : CodeDllInstance,
                         &offer);
}

// Returns 0 when the value was set, 2 when the pre-specify answers -2 or 10, and 1 for other
// failures. The item must be readable for the whole size given in its header.
int SpecifyVariable(HWND var, const void* cdr) {
  Srb* srb = srbOf(var);
  if (!srb || !cdr) return 1;
  auto* h = static_cast<const CdrHeader*>(cdr);
  srb->flags |= 1;
  // The length goes in before the pre-specify, which supplies the address that the same number of
  // bytes is then copied to.
  srb->vlen = int32_t(h->size);
  int rc = busyRetry(srb, SVP_PRESPEC);
  if (rc == -1) return 1;
  if (rc == -2 || rc == 10) return 2;
  if (rc) {
    SvpErrorBox("SVPRESPEC", rc, srb->reason, ProcessorWindow(), "svps");
    return 1;
  }
  std::memcpy(srb->vaddr, cdr, h->size);
  if ((rc = request(srb, SVP_SPECIFY)) != 0) {
    SvpErrorBox("SVSPEC", rc, srb->reason, ProcessorWindow(), "svps");
    return 1;
  }
  // Freed only after the copy, so a value obtained from ReferenceVariable may be passed in as cdr;
  // that pointer is dead once this call succeeds.
  freeLastValue(var);
  return 0;
}

const void* ReferenceVariable(HWND var) { return takeValue(var, false); }
const void* PeekVariable(HWND var) { return takeValue(var, true); }

// The name lies inside the request block, so the pointer is good only while the variable window
// exists.
const char* QueryVariableName(HWND var) {
  Srb* srb = srbOf(var);
  return srb ? srb->name : nullptr;
}

// Returns the program's frame window, not the hidden window passed in.
HWND QueryVariableWindow(HWND var) { return frameOf(var); }

int RetractVariable(HWND var) {
  DestroyWindow(var);
  return 0;
}

int SetVariableAcv(HWND var, uint16_t acv) {
  Srb* srb = srbOf(var);
  if (!srb) return 0;
  srb->acv = acv;
  // At any other coupling the value is only kept in the block and no request is made.
  if (srb->coupling == 2)
    if (int rc = request(srb, SVP_SETACV)) SvpErrorBox("SVSETACV", rc, srb->reason, ProcessorWindow(), "svps");
  return 0;
}

uint16_t QueryVariableAcv(HWND var) {
  Srb* srb = srbOf(var);
  if (!srb) return 0;
  // At coupling 2 the block is refreshed first; otherwise the value stored last is returned.
  if (srb->coupling == 2)
    if (int rc = request(srb, SVP_SEEACV)) SvpErrorBox("SVSEEACV", rc, srb->reason, ProcessorWindow(), "svps");
  return srb->acv;
}

int16_t QueryVariableState(HWND var) {
  Srb* srb = srbOf(var);
  if (!srb) return 0;
  if (srb->coupling == 2)
    if (int rc = request(srb, SVP_STATE)) SvpErrorBox("SVSTATE", rc, srb->reason, ProcessorWindow(), "svps");
  return srb->state;
}

int32_t QueryPartner(HWND var) {
  Srb* srb = srbOf(var);
  if (!srb) return 0;
  // The first nonzero number wins: proc 124 with parent 1001 and pparent 0 gives 1001.
  if (srb->partner.pparent) return srb->partner.pparent;
  if (srb->partner.parent) return srb->partner.parent;
  return srb->partner.proc;
}

// Visits the variable windows that share a parent with var, var included. A callback result of 0
// stops the walk.
BOOL EnumVariables(HWND var, int (*callback)(HWND var, LPARAM user), LPARAM user) {
  struct Ctx {
    int (*cb)(HWND, LPARAM);
    LPARAM user;
    HWND parent;
  } ctx{callback, user, GetParent(var)};
  return EnumChildWindows(
      ctx.parent,
      [](HWND w, LPARAM l) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(l);
        // The enumeration also yields deeper descendants; these are skipped without ending it.
        if (GetParent(w) != c->parent) return TRUE;
        return c->cb(w, c->user) != 0;
      },
      LPARAM(&ctx));
}

// A result of 1 means the message was used up, and AplDispatchMessage then drops it. Key
// translation comes first; the thread's own filter procedure runs only for code 5.
LRESULT MsgFilterHook(int code, WPARAM wp, LPARAM lp) {
  auto* msg = reinterpret_cast<MSG*>(lp);
  if (code < 0) {
    aplprintf("MsgFilterHook code < 0. Calling next hook.");
    PerThreadBlock* t = TlsGet();
    return CallNextHookEx(t ? static_cast<HHOOK>(t->msgFilterHook) : HHOOK{}, code, wp, lp);
  }
  if (code == 0 || code == 2 || code == 5 || code == 6 || code == kOwnFilterCode || code == 0x8001) {
    if (msg && QueryAplInput(msg->hwnd) && TranslateAplKey(msg, 1)) return 1;
    if (code == 5) {
      PerThreadBlock* t = TlsGet();
      if (t && t->filterProc && msg && t->filterProc(msg)) return 1;
    }
  }
  return 0;
}

int AplDispatchEvents(int* flag) {
  if (ProcessorRecord* rec = threadRecord()) ProcessSvpEvents(rec, HWND{}, false, flag);
  return 0;
}

// Offers the message in turn to the accelerators, the message filter and the dialog handling; the
// first to use it ends the work, and what remains is dispatched normally.
int AplDispatchMessage(MSG msg) {
  HWND w = msg.hwnd, top{};
  // Climbs from the target to its dialog or its first non-child window. Stopping there matters
  // because GetParent on a popup yields its owner, whose accelerators must not apply. A message
  // without a window leaves top null.
  for (HWND at = w; uint32_t(at); at = GetParent(at)) {
    top = at;
    if (GetPropA(at, kDialogProp)) break;
    if (!(DWORD(GetWindowLongW(at, GWL_STYLE)) & WS_CHILD)) break;
  }
  if (uint32_t(top))
    if (HANDLE a = GetPropA(top, kAccelProp); a && TranslateAcceleratorW(top, HACCEL(uint32_t(uintptr_t(a))), &msg))
      return 0;
  if (CallMsgFilterW(&msg, kOwnFilterCode)) return 0;
  if (uint32_t(top) && GetPropA(top, kDialogProp) && TranslateDialogMessage(&msg, top)) return 0;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  return 0;
}

int AplMessageLoop(int* running, HWND w) {
  while (running && *running && IsWindow(w))
    if (WaitForEventsOrMessages(HWND{}, nullptr)) return 1;
  return 0;
}

// The time limit applies to each wait, not to the whole loop, and a single wait without events
// ends the loop with 1.
int AplEventLoop(int* running, HWND w, DWORD ms) {
  while (running && *running && IsWindow(w))
    if (WaitForSvpEvents(nullptr, ms)) return 1;
  return 0;
}

int AplMessageLoopProcess(HANDLE process, HWND w) {
  // A copy is used because the wait sets the handle to null to report the signal. The result is 0
  // when the process ends, and 1 when the window goes first or a wait fails.
  HANDLE h = process;
  while (IsWindow(w)) {
    if (WaitForEventsOrMessages(HWND{}, &h)) return 1;
    if (!h) return 0;
  }
  return 1;
}

INT_PTR RunModalDialog(HINSTANCE inst, const void* name, HWND owner, DLGPROC proc, LPARAM init, int unicode) {
  ProcessorRecord* rec = threadRecord();
  HWND dlg = unicode ? CreateDialogParamW(inst, static_cast<LPCWSTR>(name), owner, proc, init)
                     : CreateDialogParamA(inst, static_cast<LPCSTR>(name), owner, proc, init);
  if (!uint32_t(dlg)) return -1;
  // Lets AplDispatchMessage recognise the dialog when it climbs from one of its controls.
  SetPropA(dlg, kDialogProp, reinterpret_cast<HANDLE>(1));
  auto finish = [&](bool enableOwner) {
    // The result is stored on the dialog window, so it has to be read before the window is
    // destroyed.
    auto result = INT_PTR(reinterpret_cast<intptr_t>(RemovePropA(dlg, kDialogResult)));
    RemovePropA(dlg, kDialogEnded);
    RemovePropA(dlg, kDialogProp);
    DestroyWindow(dlg);
    if (uint32_t(owner)) {
      if (enableOwner) EnableWindow(owner, TRUE);
      SetForegroundWindow(owner);
    }
    return result;
  };
  // The dialog procedure may already have ended the dialog while it was being created. It is then
  // never shown, and the owner, not yet disabled, needs no enabling.
  if (GetPropA(dlg, kDialogEnded)) return finish(false);
  ShowWindow(dlg, SW_SHOW);
  if (uint32_t(owner)) EnableWindow(owner, FALSE);
  // A thread that is signed on but not running takes the plain message loop below, which does not
  // wait on the processor's event.
  if (!rec || rec->running) {
    while (IsWindow(dlg) && !GetPropA(dlg, kDialogEnded))
      if (WaitForEventsOrMessages(dlg, nullptr)) {
        if (uint32_t(owner)) EnableWindow(owner, TRUE);
        return -1;
      }
  } else {
    MSG msg;
    while (IsWindow(dlg) && !GetPropA(dlg, kDialogEnded)) {
      int got = GetMessageW(&msg, HWND{}, 0, 0);
      if (got < 0) break;
      if (got == 0) continue;  // a quit taken meanwhile is dropped
      AplDispatchMessage(msg);
    }
  }
  // The dialog was destroyed without going through finish, and its stored result went with it, so
  // the owner is enabled again and -1 is returned.
  if (!IsWindow(dlg)) {
    if (uint32_t(owner)) EnableWindow(owner, TRUE);
    return -1;
  }
  return finish(true);
}

INT_PTR AplDialogBoxParam(HINSTANCE inst, const char* name, HWND owner, DLGPROC proc, LPARAM init) {
  return RunModalDialog(inst, name, owner, proc, init, 0);
}

// Only marks the dialog; RunModalDialog destroys it once its loop sees the mark. The result is
// stored first so that it is in place when the mark appears.
int AplEndDialog(HWND dlg, INT_PTR result) {
  SetPropA(dlg, kDialogResult, reinterpret_cast<HANDLE>(result));
  SetPropA(dlg, kDialogEnded, reinterpret_cast<HANDLE>(1));
  return 1;
}

BOOL PEEKMESSAGE(MSG* m, HWND w, UINT first, UINT last, UINT remove) { return PeekMessageW(m, w, first, last, remove); }
BOOL GETMESSAGE(MSG* m, HWND w, UINT first, UINT last) { return GetMessageW(m, w, first, last); }
LRESULT DISPATCHMESSAGE(const MSG* m) { return DispatchMessageW(m); }

}  // extern "C"
