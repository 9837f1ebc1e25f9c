// Host services of an instance. The console is standard input and output in UTF-8; a terminal
// is read through GNU readline (line editing and history), piped input is echoed so that the
// output reads like the terminal's.
#include "hostserv.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <readline/history.h>
#include <readline/readline.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <kalo/charcodes.h>
#include <kalo/shvarproc.h>
#include <kalo/utf8.h>

#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/sessionstate.h"
#include "../base/displaystate.h"
#include "inputstack.h"
#include "sessio.h"

namespace kalo {

namespace {

constexpr size_t kLineMax = 254;

struct Console {
  std::string pending;  // the class-12 prompt on the current line (one-byte text)
  int lastclass = 0;
  bool continued = false;  // the last write said more output follows
  bool midline = false;    // the terminal's line has text without a line end
  std::string unshown;     // with readline: text of the current line not yet written (UTF-8)
  std::string preset;      // with readline: text the next line starts with, to be edited
};

Console& con(PMR* pm) {
  if (!pm->sess->console) pm->sess->console = new Console();
  return *static_cast<Console*>(pm->sess->console);
}

// The functions taken from the library, named once for the fields and once more for the lookups.
#define KALO_RL_FUNCTIONS(X)     \
  X(add_history)                 \
  X(using_history)               \
  X(rl_callback_handler_install) \
  X(rl_callback_handler_remove)  \
  X(rl_callback_read_char)       \
  X(rl_callback_sigcleanup)      \
  X(rl_free_line_state)          \
  X(rl_insert_text)              \
  X(rl_redisplay)

// GNU readline, loaded when a terminal session first reads a line: a piped or managed session
// never needs it, and linking it would load it (and the terminal library) at every start.
struct Readline {
#define KALO_RL_FIELD(name) decltype(&::name) name = nullptr;
  KALO_RL_FUNCTIONS(KALO_RL_FIELD)
#undef KALO_RL_FIELD
  int* catch_signals = nullptr;
  int* catch_sigwinch = nullptr;

  // Null when the library or one of its names is missing: lines are then read without editing.
  static const Readline* get() {
    static const Readline* rl = load();
    return rl;
  }

 private:
  static const Readline* load() {
    void* h = nullptr;
    for (const char* so : {"libreadline.so.8", "libreadline.so"})
      if ((h = dlopen(so, RTLD_NOW | RTLD_LOCAL))) break;
    if (!h) return nullptr;
    auto* r = new Readline;
    bool all = true;
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
      all = all && fn;
    };
#define KALO_RL_LOOKUP(name) sym(r->name, #name);
    KALO_RL_FUNCTIONS(KALO_RL_LOOKUP)
#undef KALO_RL_LOOKUP
    sym(r->catch_signals, "rl_catch_signals");
    sym(r->catch_sigwinch, "rl_catch_sigwinch");
    if (all) return r;
    delete r;
    return nullptr;
  }
};

bool useReadline(PMR* pm) {
  static const bool tty = isatty(0) && isatty(1);
  return tty && pm->pt->mode == 0 && Readline::get();
}

// Writes the text to standard output whole. A signal that comes while a full pipe holds the write
// back must not cut it: stdio gives up on the interrupted write and drops what it held, so the
// bytes go straight to the descriptor (after anything stdio still holds, to keep the order).
void rawOut(const std::string& utf8) {
  fflush(stdout);
  const char* p = utf8.data();
  size_t n = utf8.size();
  while (n > 0) {
    ssize_t w = write(1, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

int64_t monotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---- reading the console ------------------------------------------------------------------

int gWake[2] = {-1, -1};

// Wake-ups from signals handled before this wait began are not for it.
void drainWake() {
  char drain[64];
  while (gWake[0] >= 0 && read(gWake[0], drain, sizeof drain) > 0) {
  }
}

// Blocks until fd 0 has input, or a signal handler has written the wake pipe (drained here).
// False when woken by a signal.
bool waitInput() {
  if (gWake[0] < 0) return true;
  fd_set fds;
  FD_ZERO(&fds);
  FD_SET(0, &fds);
  FD_SET(gWake[0], &fds);
  int n = select(gWake[0] + 1, &fds, nullptr, nullptr, nullptr);
  if (n < 0 && errno != EINTR) return true;  // let the read report it
  if (n < 0 || FD_ISSET(gWake[0], &fds)) {
    drainWake();
    return false;
  }
  return true;
}

enum class ReadResult { Line, End, Attention };

// Reads one UTF-8 line from a pipe or file. An attention or interrupt that comes while the line
// is awaited throws away what was read of it, as at the terminal, so that it never stops the
// line that is typed next.
ReadResult readRaw(PMR* pm, std::string& out) {
  out.clear();
  drainWake();
  bool any = false;
  while (true) {
    if (pm->pt->endflags & EF_END) return ReadResult::End;
    if (!waitInput()) {
      if (!(pm->pt->endflags & EF_END) && (pm->pt->flags & (SF_ATTENTION | SF_INTERRUPT))) {
        out.clear();
        return ReadResult::Attention;
      }
      continue;
    }
    char c;
    ssize_t r = read(0, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return any ? ReadResult::Line : ReadResult::End;
    any = true;
    if (c == '\n') return ReadResult::Line;
    if (c != '\r') out.push_back(c);
  }
}

// Readline in callback form, so that an attention signal can end the wait for a line.
std::string* gRlLine = nullptr;
bool gRlDone = false, gRlEof = false;

void rlHandler(char* line) {
  const Readline& rl = *Readline::get();
  gRlDone = true;
  if (!line) {
    gRlEof = true;
  } else {
    *gRlLine = line;
    if (*line) rl.add_history(line);
    free(line);
  }
  rl.rl_callback_handler_remove();
}

ReadResult readTerminal(PMR* pm, const std::string& prompt, std::string& out) {
  const Readline& rl = *Readline::get();
  static bool init = false;
  if (!init) {
    *rl.catch_signals = 0;
    *rl.catch_sigwinch = 1;
    rl.using_history();
    init = true;
  }
  out.clear();
  gRlLine = &out;
  gRlDone = gRlEof = false;
  drainWake();
  rl.rl_callback_handler_install(prompt.c_str(), rlHandler);
  std::string& preset = con(pm).preset;
  if (!preset.empty()) {
    rl.rl_insert_text(C1ToUtf8(preset).c_str());
    preset.clear();
    rl.rl_redisplay();
  }
  while (!gRlDone) {
    if (pm->pt->endflags & EF_END) {
      rl.rl_callback_handler_remove();
      return ReadResult::End;
    }
    if (!waitInput()) {
      if (pm->pt->flags & (SF_ATTENTION | SF_INTERRUPT)) {
        // The typed line is thrown away.
        rl.rl_free_line_state();
        rl.rl_callback_sigcleanup();
        rl.rl_callback_handler_remove();
        rawOut("\n");
        fflush(stdout);
        return ReadResult::Attention;
      }
      continue;
    }
    rl.rl_callback_read_char();
  }
  return gRlEof ? ReadResult::End : ReadResult::Line;
}

[[noreturn]] void endOfInput(PMR* pm) {
  // A terminating signal's line end is written once, when the session has ended.
  if (pm->pt->mode == 2 && !(pm->pt->endflags & EF_END)) {
    rawOut("\n");
    fflush(stdout);
  }
  AbortSession(pm);
}

}  // namespace

void SignalWake() {
  if (gWake[1] < 0) return;
  int e = errno;
  char c = 0;
  ssize_t r = write(gWake[1], &c, 1);  // a full pipe already holds a wake-up
  (void)r;
  errno = e;
}

void OpenSignalWake() {
  if (gWake[0] >= 0) return;
  int p[2];
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
    gWake[0] = p[0];
    gWake[1] = p[1];
  }
}

const std::string& PendingOutput(PMR* pm) { return SessionActive(pm) ? SessionPending(pm) : con(pm).pending; }

static bool hostPresetLine(PMR* pm, const std::string& text) {
  if (!useReadline(pm) || StackedLineCount(pm) > 0) return false;
  con(pm).preset = text;
  return true;
}

void ClearPendingOutput(PMR* pm, int) {
  if (SessionActive(pm)) SessionClearPending(pm);
  else con(pm).pending.clear();
}

void FreeConsole(PMR* pm) {
  delete static_cast<Console*>(pm->sess->console);
  pm->sess->console = nullptr;
}

int32_t SessionClock(PMR* pm) {
  static const int64_t processStart = monotonicMs();
  int64_t now = monotonicMs() - processStart;
  PerTerm* pt = pm->pt;
  // starticks holds the session's start in milliseconds after the process's, plus one.
  if (pt->starticks == 0) pt->starticks = int32_t(now + 1);
  return int32_t(now - (pt->starticks - 1));
}

namespace {

// Reads one line from the terminal (readline, with the given prompt) or a pipe into one-byte
// codes. False when the line was refused for a character the code page lacks or for invalid
// UTF-8: the reason has been written, and nothing of the line is kept.
bool readConsoleLine(PMR* pm, const std::string& shown, std::string& typedc1) {
  PerTerm* pt = pm->pt;
  Console& c = con(pm);
  std::string utf8;
  ReadResult r;
  if (useReadline(pm)) {
    r = readTerminal(pm, shown, utf8);
    if (r == ReadResult::End) {
      if (!(pt->endflags & EF_END)) rawOut("\n");
      AbortSession(pm);
    }
  } else {
    r = readRaw(pm, utf8);
    if (r == ReadResult::End) endOfInput(pm);
    if (r == ReadResult::Attention) {
      rawOut("\n");
    } else if (pt->mode == 2) {
      rawOut(utf8);
      rawOut("\n");
    }
    fflush(stdout);
  }
  c.midline = false;
  if (r == ReadResult::Attention) {
    // A second attention: the interrupt shows at the next prompt.
    pt->flags |= SF_INTERRUPT | SF_EVENTS;
    pt->flags &= uint8_t(~SF_ATTENTION);
    utf8.clear();
  }
  std::string refusal = InputLineToC1(utf8, &typedc1);
  if (refusal.empty()) return true;
  rawOut(refusal + "\n");
  fflush(stdout);
  typedc1.clear();
  return false;
}

}  // namespace

int32_t HostReadLine(PMR* pm, int cls, std::string& line) {
  PerTerm* pt = pm->pt;
  Console& c = con(pm);
  if (pm->rtimage) AbortSession(pm);  // a run-time application reads no session lines
  if (SessionActive(pm)) {
    // The session manager's line holds the prompt it continued.
    int32_t t0 = SessionClock(pm);
    SessionRead(pm, cls, line);
    int32_t waited = SessionClock(pm) - t0;
    pt->keying += waited;
    return waited;
  }
  c.lastclass = 0;
  ServeStackInputEvents(pm);
  int32_t t0 = SessionClock(pm);
  bool stacked = StackedLineCount(pm) > 0;
  if (pm->sess->hostflag && pt->mode == 0 && !stacked) AbortSession(pm);
  if ((pt->flags & SF_QUIET) && !stacked) {
    pt->flags &= uint8_t(~SF_QUIET);
    HostWrite(pm, cls, reinterpret_cast<const uint8_t*>("      "), 6);
  }
  bool afterPrompt = (cls & 0x7f) == OC_CHARPROMPT || (cls & 0x7f) == 3;
  std::string prefix = afterPrompt ? c.pending : std::string();
  std::string typed;
  if (TakeStackedLine(pm, typed)) {
    // A stacked line stands in for what would be typed after the prompt.
    if (prefix.size() + typed.size() > kLineMax + 1) SignalError(pm, MSG_SYSTEM_LIMIT, 7);
    line = prefix + typed;
  } else {
    std::string shown = c.unshown;
    c.unshown.clear();
    std::string typedc1;
    while (!readConsoleLine(pm, shown, typedc1)) {
      // The line was refused: the prompt is shown again and another line read.
      std::string again = afterPrompt ? C1ToUtf8(prefix) : std::string(6, ' ');
      if (useReadline(pm)) {
        shown = again;
      } else {
        rawOut(again);
        fflush(stdout);
      }
    }
    // The line buffer holds 254 characters: a longer line is refused whole, never cut.
    if (typedc1.size() > kLineMax || prefix.size() + typedc1.size() > kLineMax + 1)
      SignalError(pm, MSG_SYSTEM_LIMIT, 7);
    line = prefix + typedc1;
  }
  int32_t waited = SessionClock(pm) - t0;
  pt->keying += waited;
  return waited;
}

namespace {

// Output text as the terminal shows it: UTF-8, with the characters beyond the one-byte code page
// that a displayed line carries beside its text written as themselves.
std::string OutputUtf8(PMR* pm, const uint8_t* text, size_t len) {
  if (!pm || !pm->disp->wide || pm->disp->widetext != text) return C1ToUtf8(text, len);
  std::string out;
  out.reserve(len + 16);
  for (size_t i = 0; i < len; ++i) {
    uint32_t c = pm->disp->wide[i];
    if (c == 0) {
      out += C1ToUtf8(text + i, 1);
      continue;
    }
    if (c > 0x10FFFF) M4toC4(&c, &c, 1);
    AppendUtf8(out, c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? U'\uFFFD' : char32_t(c));
  }
  return out;
}

}  // namespace

static void hostWrite(PMR* pm, int cls, const uint8_t* text, size_t len) {
  if (!pm || !pm->pt) {
    rawOut(OutputUtf8(pm, text, len));
    fflush(stdout);
    return;
  }
  PerTerm* pt = pm->pt;
  if ((pt->flags & SF_QUIET) || pm->sess->partnerreq) return;
  if (SessionActive(pm)) {
    SessionWrite(pm, len, text, cls);
    return;
  }
  if (cls == OC_FLUSH) {
    fflush(stdout);
    return;
  }
  Console& c = con(pm);
  bool wasContinued = c.continued;
  if (cls & OC_MORE) {
    c.continued = true;
    cls &= 0x7f;
  } else {
    c.continued = false;
  }
  if (cls == OC_LINE && StackedLineCount(pm) > 0 && len == 6 && memcmp(text, "      ", 6) == 0) return;
  // Built as UTF-8: a carriage return (a line end here) is one byte in both.
  std::string out;
  if (c.lastclass == OC_CHAROUT && cls != OC_CHAROUT && cls != OC_CHARPROMPT && c.midline) out += '\r';
  // A trace text left open ends its line unless the traced statement's value follows.
  else if (wasContinued && c.lastclass == OC_TRACE && c.midline && cls != OC_TRACEVALUE) out += '\r';
  if (cls != OC_CHAROUT) c.pending.clear();
  std::string body(reinterpret_cast<const char*>(text), len);
  if (cls == OC_CHAROUT) {
    size_t cr = body.rfind('\r');
    c.pending = cr == std::string::npos ? c.pending + body : body.substr(cr + 1);
  }
  out += OutputUtf8(pm, text, len);
  for (char& ch : out)
    if (ch == '\r') ch = '\n';
  if (!out.empty()) c.midline = out.back() != '\n';
  c.lastclass = cls;
  if (useReadline(pm)) {
    // The text after the last line end becomes readline's prompt when a read follows.
    std::string all = c.unshown + out;
    size_t nl = all.rfind('\n');
    if (nl != std::string::npos) rawOut(all.substr(0, nl + 1));
    c.unshown = nl == std::string::npos ? all : all.substr(nl + 1);
    if (c.unshown.size() > 4096) {
      rawOut(c.unshown);
      c.unshown.clear();
    }
  } else {
    rawOut(out);
  }
  fflush(stdout);
}

// ---- time ---------------------------------------------------------------------------------

void SleepSeconds(int n) {
  if (n > 0) SleepMicroseconds(int64_t(n) * 1000000);
}

void SleepMicroseconds(int64_t n) {
  if (n <= 0) return;
  timespec ts{time_t(n / 1000000), long(n % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

static double delaySeconds(PMR* pm, double s) {
  if (!(s > 0)) return 0;
  s = std::min(s, 2147483.647);
  int64_t start = monotonicMs();
  int64_t end = start + int64_t(std::llround(s * 1000));
  PerTerm* pt = pm->pt;
  while (true) {
    int64_t now = monotonicMs();
    if (now >= end) break;
    if (pt->flags & (SF_INTERRUPT | SF_ATTENTION)) {
      // Attention or interrupt ends the delay.
      pt->flags &= uint8_t(~(SF_ATTENTION | SF_INTERRUPT));
      return -1;
    }
    if (pt->endflags & EF_END) return -1;
    SleepMicroseconds(std::min<int64_t>(end - now, 20) * 1000);
  }
  double waited = double(monotonicMs() - start) / 1000.0;
  return std::max(s, waited);
}

static void hostDateTime(PMR*, double tzhours, HostDate* out) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t ms = int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 + int64_t(std::llround(tzhours * 3600000.0));
  time_t secs = time_t(ms / 1000);
  struct tm g;
  gmtime_r(&secs, &g);
  out->year80 = uint8_t(g.tm_year + 1900 - 1980);
  out->month = uint8_t(g.tm_mon + 1);
  out->day = uint8_t(g.tm_mday);
  out->hour = uint8_t(g.tm_hour);
  out->minute = uint8_t(g.tm_min);
  out->second = uint8_t(g.tm_sec);
  out->ms = int16_t(ms % 1000);
}

int32_t HostCpuTimes(PMR* pm, HostTimes* out) {
  PerTerm* pt = pm->pt;
  out->connect = SessionClock(pm);
  out->keying = pt->keying;
  struct rusage ru;
  if (getrusage(RUSAGE_THREAD, &ru) == 0) {
    int64_t ms =
        (int64_t(ru.ru_utime.tv_sec) + ru.ru_stime.tv_sec) * 1000 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000;
    out->cpu = int32_t(ms);
  } else {
    out->cpu = out->connect - out->keying - pt->cpuadj;
  }
  return out->keying;
}

// ---- the operating system -----------------------------------------------------------------

std::string HostSystemName() {
  struct utsname u;
  if (uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release;
}

static void hostCommand(PMR* pm, const std::string& command, bool report) {
  std::string name = HostSystemName();
  auto line = [&](const std::string& utf8) {
    std::string c1 = Utf8ToC1(utf8) + "\r";
    HostWrite(pm, OC_COMMAND, reinterpret_cast<const uint8_t*>(c1.data()), c1.size());
  };
  size_t b = command.find_first_not_of(' ');
  if (b == std::string::npos) {
    line(name);
    return;
  }
  fflush(stdout);
  int64_t t0 = monotonicMs();
  // The command is what the user typed at the session: running it is the point of )HOST.
  int st = system(command.c_str());
  pm->pt->cpuadj += int32_t(monotonicMs() - t0);
  unsigned status = st == -1 ? unsigned(errno) : WIFEXITED(st) ? unsigned(WEXITSTATUS(st)) : unsigned(st);
  if (report) line(name + "(" + std::to_string(status) + ")");
}

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  HostWrite.fn = hostWrite;
  HostPresetLine.fn = hostPresetLine;
  HostDateTime.fn = hostDateTime;
  DelaySeconds.fn = delaySeconds;
  HostCommand.fn = hostCommand;
  return true;
}();

}  // namespace kalo
