// Interpreter instances: kaloii for the host, kalopi for other programs, and what they share.
#include "../analyser/defcall.h"
#include "instance.h"

#include <fcntl.h>
#include <fenv.h>
#include <signal.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include <kalo/interp.h>
#include <kalo/options.h>
#include <kalo/shvarproc.h>

#include "../analyser/liveops.h"
#include "../analyser/dispatch.h"
#include "../analyser/quickline.h"
#include "../analyser/syntax.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/messages.h"
#include "../base/numtext.h"
#include "../base/pmr.h"
#include "../base/sysvarcache.h"
#include "../base/sessionstate.h"
#include "../base/descslots.h"
#include "../base/displaystate.h"
#include "../base/errorstate.h"
#include "../base/scanrecord.h"
#include "../base/texts.h"
#include "../base/tfnumber.h"
#include "../heap/descriptor.h"
#include "../heap/heap.h"
#include "../heap/refs.h"
#include "../names/symtab.h"
#include "../system/fndef.h"
#include "hostserv.h"
#include "inputstack.h"
#include "services.h"
#include "sessio.h"
#include "svplink.h"

namespace kalo {

// On this platform the console break key arrives as SIGQUIT.
static constexpr int kSigBreak = SIGQUIT;

struct HandlerSave {
  int installed;
  fenv_t fenv;
};

struct InstanceBlock {
  PMR pm;
  SessionState sess;
  SysVarCache sv;
  ScanRecord scan;
  ErrorState err;
  DescriptorSlots slots;
  Descriptor desc[4];
  alignas(8) uint8_t syn[kSyntaxStateBytes];  // the analyser's live state
  NumTextState num;
  TfNumber tfnum;
  MessageTexts texts;
  DisplayState disp;
};

static std::atomic<PMR*> gSession{nullptr};

// ---- options ------------------------------------------------------------------------------

static std::string optionValue(PMR* pm, const char* name, bool* present) {
  char* v = GetEnvOpt(name, pm->argc, pm->argv);
  *present = v != nullptr;
  std::string r = v ? v : "";
  free(v);
  return r;
}

static bool libraryDefined(int n) {
  char* v = GetEnvLib(n);
  bool r = v && *v;
  free(v);
  return r;
}

int64_t ParseSizeValue(const char* text) {
  if (!text || !*text) return 0;
  const char* p = text;
  int64_t v = 0;
  if (!isdigit(uint8_t(*p))) return 0;
  while (isdigit(uint8_t(*p))) {
    v = v * 10 + (*p++ - '0');
    if (v > 0x7fffffff) return 0;
  }
  if (*p) {
    if (p[1]) return 0;
    if (*p == 'k' || *p == 'K') v *= 1024;
    else if (*p == 'm' || *p == 'M') v *= 1048576;
    else return 0;
  }
  return v > 0x7fffffff ? 0 : v;
}

int ParseWorkspaceSizes(const char* text, PMR* pm) {
  std::string t = text ? text : "10m";
  if (t.find_first_not_of("0123456789kKmM,") != std::string::npos) return 0;
  std::vector<std::string> f;
  size_t a = 0;
  while (true) {
    size_t e = t.find(',', a);
    f.push_back(t.substr(a, e == std::string::npos ? std::string::npos : e - a));
    if (e == std::string::npos) break;
    a = e + 1;
  }
  if (f.size() > 3) return 0;
  for (auto& s : f)
    if (s.empty() || s.size() > 11) return 0;
  int64_t init = ParseSizeValue(f[0].c_str());
  if (!init) return 0;
  init = std::max<int64_t>(init, 32768);
  int64_t max = init, step = init;
  if (f.size() > 1) {
    max = ParseSizeValue(f[1].c_str());
    if (!max || max < init) return 0;
  }
  if (f.size() > 2) {
    step = ParseSizeValue(f[2].c_str());
    if (!step) return 0;
  }
  if (step > max) return 0;
  pm->heap.wsinit = int32_t(init);
  pm->heap.wsmax = int32_t(max);
  pm->heap.wsstep = int32_t(step);
  return 1;
}

// Whether a field of a ws value is a well-formed size above the largest one: the refusal then
// says what the largest is.
static bool workspaceSizeTooLarge(const std::string& text) {
  for (size_t a = 0; a <= text.size();) {
    size_t e = std::min(text.find(',', a), text.size());
    std::string f = text.substr(a, e - a);
    double unit = 1;
    if (!f.empty() && std::string_view("kKmM").find(f.back()) != std::string_view::npos) {
      unit = tolower(uint8_t(f.back())) == 'k' ? 1024 : 1048576;
      f.pop_back();
    }
    if (!f.empty() && f.size() <= 11 && f.find_first_not_of("0123456789") == std::string::npos &&
        std::stod(f) * unit > 0x7fffffff)
      return true;
    a = e + 1;
  }
  return false;
}

// ---- start-up lines -----------------------------------------------------------------------

std::string RnsInputText(const std::string& rns, bool* ok) {
  std::string name = rns, file;
  size_t colon = rns.find(':');
  if (colon != std::string::npos) {
    name = rns.substr(0, colon);
    file = rns.substr(colon + 1);
    if (file.size() >= 2 && file.front() == '\'' && file.back() == '\'') file = file.substr(1, file.size() - 2);
  }
  *ok = !name.empty() && name.find('\'') == std::string::npos;
  auto dq = [](const std::string& s) {
    std::string r;
    for (char c : s) {
      r.push_back(c);
      if (c == '\'') r.push_back('\'');
    }
    return r;
  };
  std::string first = file.empty() ? "3 11 \u2395NA '" + name + "'" : "'" + dq(file) + "' 11 \u2395NA '" + name + "'";
  return "'" + dq(first) + "' '" + dq(name) + "'";
}

// ---- instance record ----------------------------------------------------------------------

static const uint8_t kEmptyText[1] = {0};

void InitInstance(PMR* pm, PerTerm* pt, uint8_t* msgs, uint8_t* cmds) {
  // The sub-records held by pointer live beside the record, where its maker put them; those the
  // record once embedded start cleared with it.
  MessageTexts* texts = pm->texts;
  DisplayState* disp = pm->disp;
  SessionState* sess = pm->sess;
  SysVarCache* sv = pm->sv;
  ScanRecord* scan = pm->scan;
  ErrorState* err = pm->err;
  DescriptorSlots* desc = pm->desc;
  memset(pm, 0, sizeof *pm);
  *sess = SessionState{};
  *sv = SysVarCache{};
  *scan = ScanRecord{};
  *err = ErrorState{};
  *desc = DescriptorSlots{};
  pm->texts = texts;
  pm->disp = disp;
  pm->sess = sess;
  pm->sv = sv;
  pm->scan = scan;
  pm->err = err;
  pm->desc = desc;
  pm->stlimit = 2147483647;
  pm->heap.wsmax = 10485760;
  pm->heap.wsinit = pm->heap.wsstep = 2097152;
  pm->an.tokmask = 65535;
  static const char letters[] = "PPIOCTFCRLPWPRLXTZSVNL";
  memcpy(pm->sysletters, letters, 22);
  static const uint8_t prompt[10] = {9, 0x90, ':', 13, ' ', ' ', ' ', ' ', ' ', ' '};
  memcpy(pm->sess->evalprompt, prompt, 10);
  static const uint8_t fc[6] = {'.', ',', '*', '0', '_', 0xFD};
  memcpy(pm->clearfc, fc, 6);
  const uint8_t* p = msgs;
  for (int n = 1; n <= 37; ++n) {
    if (n == 16) continue;
    if (p && *p) {
      pm->texts->msgs[n - 1] = p;
      p += 1 + *p;
    } else {
      pm->texts->msgs[n - 1] = kEmptyText;
    }
  }
  pm->texts->cmdnames = cmds;
  pm->texts->msgsection = msgs;
  pm->defpw = 79;
  pm->disp->outclass = 1;
  pm->sv->pw = 79;
  pm->pt = pt;
  pt->inst = pm;
  pm->systz = SystemTimeZone();
  pm->sess->curlinelen = -1;
  DispatchInitTable();
}

static void freeInstance(PMR* pm, uint8_t* s1, uint8_t* s2, uint8_t* s3) {
  free(s1);
  free(s2);
  free(s3);
  if (!pm) return;
  FreeInputStack(pm);
  FreeConsole(pm);
  FreeFnDefArea(pm);
  FreeQuickPlans(pm);
  free(pm->pt);
  free(pm->hsave);
  free(pm->sess->shell);
  free(pm->sess->editorprog);
  free(pm->sess->linebuf);
  if (pm->texts->nltname && strcmp(pm->texts->nltname, kDefaultNlt) != 0) free(pm->texts->nltname);
  if (pm->ownargv) {
    for (int i = 0; i < pm->argc; ++i) free(pm->argv[i]);
    free(pm->argv);
  }
  free(reinterpret_cast<InstanceBlock*>(pm));
}

static PMR* startInstance(int argc, char** argv) {
  // The environment is changed once, before any instance reads it: setenv beside another
  // thread's getenv (a second instance starting) is a race that can crash either.
  static std::once_flag defaultLibrary;
  std::call_once(defaultLibrary, [] {
    if (!libraryDefined(1001)) setenv("APL01001", ".", 1);
  });
  BuildFirstCharacterOrder();
  // The option reader needs argc/argv before the record exists.
  PMR probe{};
  probe.argc = argc;
  probe.argv = argv;
  bool have;
  std::string nlt = OptionValue(&probe, "nlt", &have);
  if (!have) nlt = kDefaultNlt;
  std::string used = nlt;
  uint8_t* s3 = LoadLanguageSection(3, nlt.c_str());
  if (!s3 && nlt != kDefaultNlt) {
    printf("kaloinit: National language file %s not found\n", nlt.c_str());
    printf("kaloinit: Using default language file %s\n", kDefaultNlt);
    used = kDefaultNlt;
    s3 = LoadLanguageSection(3, kDefaultNlt);
  }
  if (!s3) {
    printf("kaloinit: Default language file %s not found\n", kDefaultNlt);
    printf("kaloinit: Using internal message tables\n");
    used = "";
    s3 = LoadLanguageSection(3, "");
    if (!s3) {
      printf("kaloinit: Insufficient storage for message tables\n");
      return nullptr;
    }
  }
  uint8_t* s1 = LoadLanguageSection(1, used.c_str());
  uint8_t* s2 = s1 ? LoadLanguageSection(2, used.c_str()) : nullptr;
  if (!s1 || !s2) {
    if (used.empty()) printf("kaloinit: Insufficient storage for message tables\n");
    else printf("kaloinit: National language file %s not complete\n", used.c_str());
    fflush(stdout);
    freeInstance(nullptr, s1, s2, s3);
    return nullptr;
  }
  auto* hs = static_cast<HandlerSave*>(calloc(1, sizeof(HandlerSave)));
  auto* pt = static_cast<PerTerm*>(calloc(1, sizeof(PerTerm)));
  auto* ib = static_cast<InstanceBlock*>(calloc(1, sizeof(InstanceBlock)));
  char* shell = static_cast<char*>(calloc(1, 1));
  if (!hs || !pt || !ib || !shell) {
    printf("%s", !hs   ? "kaloinit: Insufficient Storage for Handler Save Area\n"
                 : !pt ? "kaloinit: Insufficient Storage for PerTerm\n"
                 : !ib ? "kaloinit: Insufficient Storage for PMR\n"
                       : "kaloinit: Insufficient Storage for SHELL1\n");
    free(hs);
    free(pt);
    free(ib);
    free(shell);
    freeInstance(nullptr, s1, s2, s3);
    return nullptr;
  }
  PMR* pm = &ib->pm;
  pm->texts = &ib->texts;
  pm->disp = &ib->disp;
  pm->sess = &ib->sess;
  pm->sv = &ib->sv;
  pm->scan = &ib->scan;
  pm->err = &ib->err;
  pm->desc = &ib->slots;
  InitInstance(pm, pt, s2, s1);
  pm->desc->left = &ib->desc[0];
  pm->desc->right = &ib->desc[1];
  pm->desc->result = &ib->desc[2];
  pm->desc->work = &ib->desc[3];
  pm->syn = PlaceLiveState(ib->syn);
  pm->num = &ib->num;
  pm->tfnum = &ib->tfnum;
  pm->hsave = hs;
  pm->argc = argc;
  pm->argv = argv;
  pm->texts->startupmsgs = s3;
  pm->sess->shell = shell;
  pm->texts->nltname = used == kDefaultNlt ? const_cast<char*>(kDefaultNlt) : strdup(used.c_str());
  pm->sess->linebuf = static_cast<uint8_t*>(calloc(1, 258));
  auto fail = [&](bool signoff) -> PMR* {
    if (signoff) {
      if (pm->sess->p101.on) SvpSignOff(pm, &pm->sess->p101);
      if (pm->sess->user.on) SvpSignOff(pm, &pm->sess->user);
    }
    ReleaseHeap(pm);
    freeInstance(pm, s1, s2, s3);
    return nullptr;
  };

  std::string id = OptionValue(pm, "id", &have);
  int32_t proc = 0, parent = 0, grand = 0;
  if (have) sscanf(id.c_str(), "%d,%d,%d", &proc, &parent, &grand);
  int rc = SvpSignOnUser(pm, proc, parent, grand, &pm->sess->user);
  if (rc == 1) {
    PrintStartupMessage(pm, 6, 3, "%s", "kalopi");
    return fail(false);
  }
  if (rc == 4) {
    PrintStartupMessage(pm, 5, 3, "%s\n%d", "kalopi", proc);
    return fail(false);
  }
  if (rc) {
    PrintStartupMessage(pm, 7, 3, "%s\n%d\n%s\n%d", "kalopi", rc, "signon", proc ? proc : 1001);
    return fail(false);
  }
  int lib = pm->sess->user.proc;
  if (!(lib < 32768 && lib > 0 && libraryDefined(lib))) lib = 1001;
  pt->deflib = int16_t(lib);

  rc = SvpSignOn(pm, 101, pm->sess->user.proc, pm->sess->user.parent, 16 + 64 + 128 + 256, &pm->sess->p101);
  if (rc) {
    PrintStartupMessage(pm, 7, 3, "%s\n%d\n%s\n%d", "kalopi", rc, "signon", 101);
    return fail(true);
  }
  std::string ws = OptionValue(pm, "ws", &have);
  if (!ParseWorkspaceSizes(have ? ws.c_str() : nullptr, pm)) {
    std::string shown = ws;
    if (workspaceSizeTooLarge(ws)) shown += "; the largest workspace is 2047m (2147483647 bytes)";
    PrintStartupMessage(pm, 2, 3, "%s\n%s\n%s", "kalopi", "ws", shown.c_str());
    return fail(true);
  }
  if (SetWorkspaceSize(pm, pm->heap.wsinit) != 0) {
    PrintStartupMessage(pm, 4, 3, "%s\n%d\n%s", "kalopi", pm->heap.wsmax, "workspace");
    return fail(true);
  }
  ResetState(pm, 0);
  pm->state |= 1;
  return pm;
}

// ---- signals ------------------------------------------------------------------------------
// Handlers are process-wide. The console handlers are installed when the first session instance
// asks and restored when the last one lets go; the fault handler is installed once and kept.

static std::mutex gSigMutex;
static int gSigUsers = 0, gSigFullUsers = 0;
static bool gSegvInstalled = false;
static struct sigaction gOldInt, gOldTerm, gOldBreak, gOldHup;
// The sanitizer build keeps the sanitizer's own fault handler.
[[maybe_unused]] static struct sigaction gOldSegv;
static thread_local sigjmp_buf* tlFault = nullptr;

static void writeErr(const char* s) {
  ssize_t r = write(2, s, strlen(s));
  (void)r;
}

static void endRequest(PMR* pm, int sig) {
  PerTerm* pt = pm->pt;
  pt->endflags |= EF_END;
  pt->flags |= SF_INTERRUPT | SF_EVENTS;
  pm->sess->exitsignal = sig;
  SignalWake();
}

// The session instance's terminal record, or the end of the process when there is none.
static PMR* sessionOrExit(const char* name, int sig) {
  PMR* pm = gSession.load();
  if (!pm) {
    writeErr("KALO ");
    writeErr(name);
    writeErr(" handler unable to locate session PMR.  Exiting.\n");
    _exit(sig);
  }
  return pm;
}

static void onTerm(int sig) { endRequest(sessionOrExit("SIGTERM", sig), sig); }

// The terminal has gone: the session signs off as )OFF does, without saving.
static void onHup(int sig) { endRequest(sessionOrExit("SIGHUP", sig), sig); }

// Attention and interrupt; a further one while an interrupt is pending ends a console session.
static bool interruptPending(PMR* pm) {
  if ((pm->pt->flags & SF_INTERRUPT) && pm->pt->mode == 0) {
    endRequest(pm, SIGTERM);
    return true;
  }
  return false;
}

static void onInt(int sig) {
  PMR* pm = sessionOrExit("SIGINT", sig);
  // With a session manager, attention comes through the session's protocol only.
  if (pm->pt->mode == 1) return;
  if (interruptPending(pm)) return;
  PerTerm* pt = pm->pt;
  if (pt->flags & SF_ATTENTION) pt->flags |= SF_INTERRUPT | SF_EVENTS;
  pt->flags ^= SF_ATTENTION;
  SignalWake();
}

static void onBreak(int sig) {
  PMR* pm = sessionOrExit("SIGBREAK", sig);
  if (!interruptPending(pm)) pm->pt->flags |= SF_INTERRUPT | SF_EVENTS;
  SignalWake();
}

// A fault with no recovery point ends the process, the workspace saved as CONTINUE first. On a
// thread of the session's own (a fault outside any guarded work, or in the handling of one) the
// save is made here. On any other thread (a native routine's) the interpreter thread may be
// running, so it is asked to end with the save, as a lost session manager asks, while the
// faulting thread waits; should the interpreter thread never come (it waits for the faulting
// thread), the process ends after a while unsaved. Only the first such fault saves.
[[maybe_unused]] static void onSegv(int sig) {
  if (tlFault) {
    sigjmp_buf* j = tlFault;
    tlFault = nullptr;  // a second fault takes the default action
    siglongjmp(*j, 1);
  }
  static std::atomic<bool> ending{false};
  PMR* pm = gSession.load();
  if (pm && pm->pt && !ending.exchange(true)) {
    PerTerm* pt = pm->pt;
    if (*CurrentInstanceSlot() != pm) {
      writeErr("KALO: a fault on a thread of a native routine: the workspace is saved as CONTINUE.\n");
      if (!(pt->endflags & EF_END)) pt->endflags |= EF_SAVE_CONTINUE;
      pt->endflags |= EF_END;
      pt->flags |= SF_INTERRUPT | SF_EVENTS;
      pm->sess->exitsignal = sig;
      SignalWake();
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      for (int i = 0; i < 600; ++i) {
        struct timespec ts = {0, 50000000};
        nanosleep(&ts, nullptr);
      }
    } else if ((pm->state & 1) && !(pm->state & 2) && !pm->rtmodule && pm->sess->hostflag == 0) {
      writeErr("KALO: a fault outside guarded work: the workspace is saved as CONTINUE.\n");
      pm->state |= 2;
      try {
        SaveContinueWorkspace(pm, 0);
      } catch (...) {
      }
    }
  }
  if (!*CurrentInstanceSlot()) writeErr("KALO SIGSEGV handler unable to thread PMR.  Exiting.\n");
  signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
}

static void install(int sig, void (*fn)(int), struct sigaction* old) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE;
  sa.sa_flags = fault ? SA_NODEFER : 0;  // no SA_RESTART: a waiting read sees EINTR
  sigaction(sig, &sa, old);
}

static int setSignalHandlers(PMR* pm, int on) {
  HandlerSave* hs = pm->hsave;
  if (!hs) return 0;
  std::lock_guard<std::mutex> lk(gSigMutex);
  if (on) {
    if (hs->installed) return 0;
    if (!pm->sess->piinst && gSigFullUsers++ == 0) {
      OpenSignalWake();
      install(SIGINT, onInt, &gOldInt);
      install(SIGTERM, onTerm, &gOldTerm);
      install(SIGHUP, onHup, &gOldHup);
      install(kSigBreak, onBreak, &gOldBreak);
    }
    // The fault handler stays once installed: it acts only for a thread whose current instance
    // armed a recovery point, so calls on other threads cannot pull it from under each other.
    if (gSigUsers++ == 0 && !gSegvInstalled) {
#ifndef KALO_SANITIZE
      install(SIGSEGV, onSegv, &gOldSegv);
      // The other faults of native code end the process the same way.
      for (int f : {SIGBUS, SIGILL, SIGFPE}) install(f, onSegv, nullptr);
#endif
      gSegvInstalled = true;
    }
    fegetenv(&hs->fenv);
    fenv_t tmp;
    feholdexcept(&tmp);  // every exception masked, status clear
    hs->installed = 1;
  } else {
    if (!hs->installed) return 0;
    if (!pm->sess->piinst && --gSigFullUsers == 0) {
      sigaction(SIGINT, &gOldInt, nullptr);
      sigaction(SIGTERM, &gOldTerm, nullptr);
      sigaction(SIGHUP, &gOldHup, nullptr);
      sigaction(kSigBreak, &gOldBreak, nullptr);
    }
    --gSigUsers;
    feclearexcept(FE_ALL_EXCEPT);
    fesetenv(&hs->fenv);
    hs->installed = 0;
  }
  return 0;
}

// Runs fn with a fault recovery point: a memory fault inside becomes SYSTEM ERROR here.
static void runGuarded(PMR* pm, const std::function<void()>& fn) {
  sigjmp_buf jb;
  sigjmp_buf* saved = tlFault;
  if (sigsetjmp(jb, 1)) {
    tlFault = saved;
    SignalError(pm, MSG_SYSTEM_ERROR, 0);
  }
  tlFault = &jb;
  bool refused = false;
  try {
    fn();
  } catch (const std::bad_alloc&) {
    refused = true;
  } catch (...) {
    tlFault = saved;
    throw;
  }
  tlFault = saved;
  // An allocation refused outside any primitive: WS FULL, never the end of the process.
  if (refused) SignalError(pm, MSG_WS_FULL, 0);
}

// ---- end ----------------------------------------------------------------------------------

static void endInstance(PMR* pm, int abnormal) {
  if (!pm) return;
  PerTerm* pt = pm->pt;
  if ((abnormal || (pt->endflags & EF_SAVE_CONTINUE)) && (pm->state & 1) && !(pm->state & 2) && !pm->rtmodule &&
      pm->sess->hostflag == 0) {
    pm->state |= 2;
    try {
      SaveContinueWorkspace(pm, abnormal);
    } catch (const AplSignal&) {
    }
  }
  free(pm->rtmodule);
  pm->rtmodule = nullptr;
  pm->rtimage = nullptr;
  // Each remaining step runs even when an earlier one signals.
  auto step = [&](auto fn) {
    try {
      fn();
    } catch (const AplSignal&) {
    }
  };
  step([&] { NamespaceCloseAll(pm); });
  step([&] { ReleaseProcessor(pm, nullptr, 5); });
  StopSessionIO(pm);
  if (pm->sess->p1.on) SvpSignOff(pm, &pm->sess->p1);
  if (pm->sess->p101.on) {
    FreeInputStack(pm);
    SvpSignOff(pm, &pm->sess->p101);
  }
  if (pm->sess->user.on) SvpSignOff(pm, &pm->sess->user);
  ReleaseHeap(pm);
  SetSignalHandlers(pm, 0);
  if (gSession.load() == pm) gSession.store(nullptr);
  if (*CurrentInstanceSlot() == pm) *CurrentInstanceSlot() = nullptr;
  uint8_t* s1 = pm->texts->cmdnames;
  uint8_t* s2 = pm->texts->msgsection;
  uint8_t* s3 = pm->texts->startupmsgs;
  freeInstance(pm, s1, s2, s3);
}

// ---- run-time library ---------------------------------------------------------------------
// A run-time library is a file of this layout (little-endian):
//   "KALORTL\0"                 8 bytes, the mark of the format
//   uint32 count                number of resources
//   count × { uint32 id, uint32 length, length bytes, zero padding to a multiple of 4 }
// Resources: 100 format version (uint16, 0 or 1), 101 held (content unused), 102 a complete
// workspace file image, 103 and 105 option pairs (bytes 0-3 a NUL-terminated option word such
// as "-ws", a NUL-terminated value from byte 4; empty at byte 0: no pair).

struct Runtime {
  std::vector<uint8_t> file;
  const uint8_t* image = nullptr;
  uint32_t imagelen = 0;
  std::string pair[2][2];
  bool have[2] = {false, false};
};

static const uint8_t* findResource(const std::vector<uint8_t>& f, uint32_t id, uint32_t* len, bool* bad) {
  *bad = false;
  if (f.size() < 12) return nullptr;
  uint32_t count;
  memcpy(&count, f.data() + 8, 4);
  size_t p = 12;
  for (uint32_t i = 0; i < count; ++i) {
    if (p + 8 > f.size()) {
      *bad = true;
      return nullptr;
    }
    uint32_t rid, rl;
    memcpy(&rid, f.data() + p, 4);
    memcpy(&rl, f.data() + p + 4, 4);
    if (rl > f.size() - p - 8) {
      *bad = true;
      return nullptr;
    }
    if (rid == id) {
      *len = rl;
      return f.data() + p + 8;
    }
    p += 8 + ((size_t(rl) + 3) & ~size_t(3));
  }
  return nullptr;
}

static int loadRuntime(const std::string& name, Runtime& rt) {
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0;
  if (ok) {
    uint8_t buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) rt.file.insert(rt.file.end(), buf, buf + n);
    close(fd);
    ok = n == 0 && rt.file.size() >= 12 && memcmp(rt.file.data(), "KALORTL", 8) == 0;
  }
  if (!ok) {
    printf("KALO: Library not found: %s\n", name.c_str());
    return 1;
  }
  uint32_t len;
  bool bad;
  const uint8_t* v = findResource(rt.file, 100, &len, &bad);
  if (!v) {
    printf(bad ? "KALO: Resource not loaded: %s\n" : "KALO: Resource not found: %s\n", name.c_str());
    return 1;
  }
  if (len < 2) {
    printf("KALO: Resource not locked: %s\n", name.c_str());
    return 1;
  }
  uint16_t ver = uint16_t(v[0] | (v[1] << 8));
  if (ver > 1) {
    printf("KALO: Version %u not verified.\n", unsigned(ver));
    return 1;
  }
  rt.image = findResource(rt.file, 102, &len, &bad);
  rt.imagelen = rt.image ? len : 0;
  const uint32_t ids[2] = {103, 105};
  for (int k = 0; k < 2; ++k) {
    const uint8_t* r = findResource(rt.file, ids[k], &len, &bad);
    if (!r || len < 1 || r[0] == 0) continue;
    std::string word(reinterpret_cast<const char*>(r),
                     strnlen(reinterpret_cast<const char*>(r), std::min<uint32_t>(len, 4)));
    std::string value;
    if (len > 4)
      value.assign(reinterpret_cast<const char*>(r + 4), strnlen(reinterpret_cast<const char*>(r + 4), len - 4));
    rt.pair[k][0] = word;
    rt.pair[k][1] = value;
    rt.have[k] = true;
  }
  return 0;
}

// ---- kaloii -------------------------------------------------------------------------------

static int startupFailure(PMR* pm) {
  kaloterm(pm, 0);
  return 1;
}

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  OptionValue.fn = optionValue;
  SetSignalHandlers.fn = setSignalHandlers;
  RunGuarded.fn = runGuarded;
  kaloinit.fn = startInstance;
  kaloterm.fn = endInstance;
  return true;
}();

}  // namespace kalo

using namespace kalo;

extern "C" int kaloii(int argc, char** argv, int hostflag) {
  std::string initialws = hostflag == 0 ? "CONTINUE" : "";
  const char* smdefault = hostflag == 0 ? "ON" : "OFF";
  PMR probe{};
  probe.argc = argc;
  probe.argv = argv;
  bool have;
  std::string run = OptionValue(&probe, "run", &have);
  Runtime* rt = nullptr;
  char** av = argv;
  int ac = argc;
  bool ownargv = false;
  if (have) {
    initialws.clear();
    rt = new Runtime();
    if (loadRuntime(run, *rt)) {
      delete rt;
      return 1;
    }
    if (rt->have[0] || rt->have[1]) {
      std::vector<std::string> v;
      v.push_back(argc > 0 ? argv[0] : "interphost");
      for (int k = 0; k < 2; ++k)
        if (rt->have[k]) {
          v.push_back(rt->pair[k][0]);
          v.push_back(rt->pair[k][1]);
        }
      for (int i = 1; i < argc; ++i) v.push_back(argv[i]);
      av = static_cast<char**>(calloc(v.size() + 1, sizeof(char*)));
      if (!av) {
        printf("KALO: Insufficient storage for runtime argument strings\n");
        delete rt;
        return 1;
      }
      for (size_t i = 0; i < v.size(); ++i) av[i] = strdup(v[i].c_str());
      ac = int(v.size());
      ownargv = true;
    }
  }
  PMR* pm = kaloinit(ac, av);
  if (!pm) {
    if (ownargv) {
      for (int i = 0; i < ac; ++i) free(av[i]);
      free(av);
    }
    delete rt;
    return 1;
  }
  pm->ownargv = ownargv;
  gSession.store(pm);
  *CurrentInstanceSlot() = pm;
  if (rt) {
    // The instance keeps the library's bytes until the initial load has copied the image.
    size_t n = rt->file.size();
    uint8_t* copy = static_cast<uint8_t*>(malloc(n));
    memcpy(copy, rt->file.data(), n);
    if (rt->image) pm->rtimage = copy + (rt->image - rt->file.data());
    pm->rtimagelen = rt->imagelen;
    pm->rtmodule = copy;
    delete rt;
  }
  pm->sess->hostflag = uint8_t(hostflag);
  PerTerm* pt = pm->pt;

  if (pm->rtimage) {
    pm->runlx = 1;
  } else {
    std::string lx = OptionValue(pm, "lx", &have);
    if (!have) lx = "ON";
    if (OptionEquals(lx.c_str(), "ON")) pm->runlx = 1;
    else if (OptionEquals(lx.c_str(), "OFF")) pm->runlx = 0;
    else {
      PrintStartupMessage(pm, 3, 3, "%s\n%s\n%s", "kalopi", "lx", lx.c_str());
      return startupFailure(pm);
    }
  }
  std::string quiet = OptionValue(pm, "quiet", &have);
  if ((have && OptionEquals(quiet.c_str(), "ON")) || (!have && pm->rtimage)) pt->flags |= SF_QUIET;

  std::string sm;
  if (pm->rtimage) {
    pt->mode = 0;
  } else {
    sm = OptionValue(pm, "sm", &have);
    if (!have) sm = smdefault;
    if (!sm.empty() && isdigit(uint8_t(sm[0]))) pt->mode = 1;
    else if (OptionEquals(sm.c_str(), "ON") && hostflag == 0) pt->mode = 1;
    else if (OptionEquals(sm.c_str(), "OFF")) pt->mode = 0;
    else if (OptionEquals(sm.c_str(), "PIPED")) {
      pt->mode = 2;
      pt->flags |= SF_PIPED;
    } else {
      PrintStartupMessage(pm, 3, 3, "%s\n%s\n%s", "kalopi", "sm", sm.c_str());
      return startupFailure(pm);
    }
  }
  if (pt->mode == 1) {
    // The session manager is a program of its own; without it the session could only wait.
    int smproc = isdigit(uint8_t(sm[0])) ? atoi(sm.c_str()) : 120;
    ProcId id{};
    id.proc = smproc;
    char path[256];
    if (getpname(&id, path) != 0) {
      printf(
          "KALO: The session manager (processor %d, program proc%d) cannot be started: not found.\n"
          "KALO: Start with -sm off for a console session.\n",
          smproc, smproc);
      fflush(stdout);
      return startupFailure(pm);
    }
  }
  // The console title names the user's processor; a terminal takes it as an escape sequence.
  if (isatty(1) && !(pt->flags & SF_QUIET)) {
    printf("\033]0;KALO %d - Interpreter\007", pm->sess->user.proc);
    fflush(stdout);
  }
  // Option hostwin hides a console window; a terminal has none to hide.

  std::string rns = OptionValue(pm, "rns", &have);
  if (have) {
    initialws.clear();
    bool ok;
    std::string text = RnsInputText(rns, &ok);
    if (!ok || QueueInputLines(pm, text) != 0) {
      PrintStartupMessage(pm, 2, 3, "%s\n%s\n%s", "kalopi", "rns", rns.c_str());
      return startupFailure(pm);
    }
  }
  std::string input = OptionValue(pm, "input", &have);
  if (have) {
    initialws.clear();
    if (QueueInputLines(pm, input) != 0) {
      PrintStartupMessage(pm, 2, 3, "%s\n%s\n%s", "kalopi", "input", input.c_str());
      return startupFailure(pm);
    }
  }
  SetSignalHandlers(pm, 1);
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  pt->starticks = int32_t(now.tv_sec * 1000 + now.tv_nsec / 1000000);
  if (pt->mode == 1) {
    int rc = StartSessionIO(pm, sm);
    if (rc) {
      printf("KALO: The session with the session manager could not be started (%d).\n", rc);
      fflush(stdout);
      return startupFailure(pm);
    }
  }
  StartSession(pm, initialws.c_str());
  int sig = pm->sess->exitsignal == SIGHUP ? 0 : pm->sess->exitsignal;
  kaloterm(pm, 0);
  if (sig) exit(sig);
  // Looked at after the end: the CONTINUE save's last words may be what finds the manager gone.
  return SessionManagerLost() ? KALOII_SESSION_MANAGER_LOST : 0;
}

// ---- program interface --------------------------------------------------------------------
// Handles are numbers from this table: the low 16 bits name a slot (from 1), the high 16 bits
// the slot's generation, so a handle of an ended instance no longer matches.

namespace {
std::mutex gTableMutex;
struct Slot {
  PMR* pm = nullptr;
  uint16_t gen = 0;
};
std::vector<Slot> gTable;

uint32_t registerInstance(PMR* pm) {
  std::lock_guard<std::mutex> lk(gTableMutex);
  size_t i = 0;
  while (i < gTable.size() && gTable[i].pm) ++i;
  if (i == gTable.size()) {
    if (gTable.size() >= 65535) return 0;
    gTable.emplace_back();
  }
  gTable[i].pm = pm;
  gTable[i].gen = uint16_t(gTable[i].gen + 1 ? gTable[i].gen + 1 : 1);
  return (uint32_t(gTable[i].gen) << 16) | uint32_t(i + 1);
}

PMR* takeInstance(uint32_t h, bool remove) {
  std::lock_guard<std::mutex> lk(gTableMutex);
  size_t i = (h & 0xffff);
  if (i == 0 || i > gTable.size()) return nullptr;
  Slot& s = gTable[i - 1];
  if (!s.pm || s.gen != (h >> 16)) return nullptr;
  PMR* pm = s.pm;
  if (remove) s.pm = nullptr;
  return pm;
}
}  // namespace

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kHandleUpcallsFilled = [] {
  kalo::InstanceByHandle.fn = [](uint32_t h) { return takeInstance(h, false); };
  kalo::RegisterInstance.fn = [](PMR* pm) { return registerInstance(pm); };
  kalo::RemoveInstanceHandle.fn = [](uint32_t h) { return takeInstance(h, true); };
  return true;
}();
