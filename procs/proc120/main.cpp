// proc120, the session manager program: the interpreter starts it with -id and offers it the
// session variable; it keeps the session log and sends the input lines. It is served by the
// windowing runtime's frame (WinServer) unless the option -smframe names "sv", the headless
// transport on the shared variable processor's own event wait. With an X display the frame is
// the session window; without one the terminal stands in for it, and Ctrl-C there is attention
// (a second one before the next prompt, interrupt), sent through the signal variable. A fault
// ends the session with the end signal (0 5) and the program with a non-zero status.
//
// Test-only input: when KALO_PROC120_TESTDIR names a folder, lines appended to its file "ctl"
// act as the user would (type TEXT, erase (the last line after its prompt), enter, attention,
// interrupt, signal N (the vector 0 N) or signal A N M, resume, end, cmd TEXT, fkey TEXT,
// request CODE SUB TEXT, cancel, dump, fault, command ID (a menu command of the session window,
// posted as the menu would), edit NAME, editcmd NAME ID (an object or dialog editor), newkind
// CLASS TYPE (what a name without an object opens as), and the tools: watch, watchx, watchdump,
// nameop, openobj), and the log is written to "log" (UTF-8) with the session state in "state"
// whenever the session waits for input and after each action (the state: Input or Running, the
// last message, the number of lines sent, the outcome of the last request, the last status bar
// text, the session window's size, its status bar's text); the open editors go to "editors" (with their stop and trace
// lines). While the stack window exists its lines are written to "stack" whenever they change.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <kalo/options.h>
#include <kalo/utf8.h>

#include "dlgedwin.h"
#include "editors.h"
#include "gridedit.h"
#include "sessdebug.h"
#include "session.h"
#include "svtransport.h"
#include "tools.h"
#include "utf8text.h"
#include "wintransport.h"

namespace {

proc120::SvTransport* gSv = nullptr;
proc120::WinTransport* gWin = nullptr;
volatile sig_atomic_t gCtrlC = 0;

void onCtrlC(int) { gCtrlC = gCtrlC + 1; }

void onFault(int sig) {
  static const char msg[] = "The following severe error has occurred in the KALO Session Manager.\n";
  ssize_t w = write(2, msg, sizeof msg - 1);
  (void)w;
  signal(sig, SIG_DFL);
  if (gSv) gSv->SevereEnd();
  if (gWin) gWin->SevereEnd();
  _exit(1);
}

std::string utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    kalo::AppendUtf8(out, char32_t(c));
  }
  return out;
}

// The test-only control folder.
struct TestChannel {
  std::string dir;
  std::ifstream ctl;
  std::string partial;
  bool wasInput = false;

  std::function<int64_t()> sent;        // lines sent on the session variable so far
  std::function<HWND()> signalFrame;    // the signal variable's frame window, when there is one
  std::function<HWND()> sessionWindow;  // the session window's frame, when there is one
  std::string shownEditors;             // what "editors" holds
  std::string lastAnswer;               // of the last request
  int depth = 0;                        // a request's wait polls again from inside an action
  int64_t lastSent = 0;
  std::vector<std::u16string> stackShown;
  std::u16string statusShown;
  std::u16string lastLineShown;
  std::string sizeShown;
  // The session window's size as the program knows it ("" without a window).
  static std::string frameSize() {
    RECT r{};
    if (!uint32_t(Session) || !GetWindowRect(Session, &r)) return {};
    return std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
  }  // typed at the prompt, shown as it is typed
  // What the session window's status bar shows now, whoever put it there.
  static std::u16string sessionStatus() {
    return uint32_t(Session) && IsWindow(Session) ? proc120::StatusPartText(Session, -1) : std::u16string();
  }

  void dump(const proc120::SessionCore& core) {
    // The state goes first: a reader that finds text in the log never sees an older state.
    std::string st = (core.ActivePrompt() ? "Input" : "Running") + std::string("\n") + core.Message() + "\n" +
                     std::to_string(sent ? sent() : 0) + "\n" + lastAnswer + "\n" + utf8(proc120::LastStatusText()) +
                     "\n" + frameSize() + "\n" + utf8(sessionStatus()) + "\n";
    std::ofstream(dir + "/state.tmp") << st;
    rename((dir + "/state.tmp").c_str(), (dir + "/state").c_str());
    std::string text;
    const proc120::LineStore& log = core.Log();
    for (int32_t i = 0; i < log.RecordCount(); ++i) text += utf8(log.LineText(i)) + "\n";
    std::string tmp = dir + "/log.tmp";
    std::ofstream(tmp, std::ios::binary) << text;
    rename(tmp.c_str(), (dir + "/log").c_str());
  }

  // The open editors: for each its title, caret line, lines and main status text.
  void dumpEditors() {
    std::string text;
    for (HWND w : proc120::EditorWindows()) {
      WCHAR title[256] = {};
      GetWindowTextW(w, title, 255);
      HWND client = GetDlgItem(w, proc120::kClientId);
      textwin::Mle* m = uint32_t(client) ? textwin::MleOf(client) : nullptr;
      text += "== " + utf8(title) + "\n";
      if (m) {
        text += "caret " + std::to_string(m->store.CaretLine()) + (m->store.Modified() ? " modified" : "") + "\n";
        for (int32_t i = 0; i < m->store.RecordCount(); ++i) text += "| " + utf8(m->store.LineText(i)) + "\n";
        // The stop and trace marks, when the mark columns show.
        if (m->markColumns) {
          for (auto [word, bit] : {std::pair{"stops", textwin::LF_STOP}, std::pair{"traces", textwin::LF_TRACE}}) {
            text += word;
            for (int32_t l : proc120::MarkedLines(m, bit)) text += " " + std::to_string(l);
            text += "\n";
          }
        }
      }
      text += "-- " + utf8(proc120::StatusPartText(w, -1)) + "\n";
    }
    // Grid editors: their shape, the grid's font height, whether modified, and the first row.
    for (HWND w : proc120::GridEditors()) {
      WCHAR title[256] = {};
      GetWindowTextW(w, title, 255);
      HWND grid = proc120::GridOfEditor(w);
      kalo::grid::GridModel* g = uint32_t(grid) ? GridModelOf(grid) : nullptr;
      text += "== " + utf8(title) + "\n";
      if (g) {
        LOGFONTW lf{};
        HFONT f = GetFontHandle(grid);
        if (uint32_t(f)) GetObjectW(toObj(f), sizeof lf, &lf);
        text += "grid " + std::to_string(g->rows()) + " " + std::to_string(g->cols()) + " font " +
                std::to_string(std::abs(lf.lfHeight)) + (g->modified ? " modified" : "") + "\n";
        std::u16string row;
        for (int32_t c = 0; g->rows() > 0 && c < g->cols(); ++c) row += (c ? u" " : u"") + g->cellText(g->cell(0, c));
        text += "| " + utf8(row) + "\n";
      }
      text += "-- " + utf8(proc120::StatusPartText(w, -1)) + "\n";
    }
    for (HWND w : proc120::DialogEditors()) text += proc120::DescribeDialogEditor(w);
    if (text == shownEditors) return;
    shownEditors = text;
    std::ofstream(dir + "/editors.tmp", std::ios::binary) << text;
    rename((dir + "/editors.tmp").c_str(), (dir + "/editors").c_str());
  }

  void poll(proc120::SessionCore& core) {
    if (depth > 1) return;
    if (!ctl.is_open()) {
      ctl.open(dir + "/ctl");
      if (!ctl.is_open()) return;
    }
    std::string chunk;
    char buf[4096];
    ctl.clear();
    while (ctl.read(buf, sizeof buf) || ctl.gcount() > 0) chunk.append(buf, size_t(ctl.gcount()));
    ctl.clear();
    partial += chunk;
    size_t nl;
    while ((nl = partial.find('\n')) != std::string::npos) {
      std::string line = partial.substr(0, nl);
      partial.erase(0, nl + 1);
      act(core, line);
    }
    dumpEditors();
    if (uint32_t(proc120::StackWindow()) && proc120::StackWindowLines() != stackShown) {
      stackShown = proc120::StackWindowLines();
      std::string text;
      for (const std::u16string& l : stackShown) text += utf8(l) + "\n";
      std::ofstream(dir + "/stack.tmp", std::ios::binary) << text;
      rename((dir + "/stack.tmp").c_str(), (dir + "/stack").c_str());
    }
    bool input = core.ActivePrompt();
    // Lines the window entered count as actions too.
    int64_t now = sent ? sent() : 0;
    std::u16string statusNow = proc120::LastStatusText() + u"\n" + sessionStatus();
    // At the prompt the line being typed is written as it changes (while output streams the log is
    // left to the prompt: a dump per line would cost more than the output).
    std::u16string lastLine;
    const proc120::LineStore& log = core.Log();
    if (input && log.RecordCount() > 0) lastLine = log.LineText(std::min(log.CaretLine(), log.LastRecord()));
    std::string size = frameSize();
    if ((input && !wasInput) || now != lastSent || statusNow != statusShown || (input && lastLine != lastLineShown) ||
        size != sizeShown)
      dump(core);
    lastLineShown = lastLine;
    sizeShown = size;
    statusShown = statusNow;
    lastSent = now;
    wasInput = input;
  }

  void act(proc120::SessionCore& core, const std::string& line) {
    ++depth;
    actOne(core, line);
    --depth;
  }

  void actOne(proc120::SessionCore& core, const std::string& line) {
    std::string word = line.substr(0, line.find(' '));
    std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : std::string();
    if (word == "type") {
      std::u16string text;
      std::string why = proc120::Utf8ToUtf16(rest, &text);
      if (!why.empty()) lastAnswer = why;  // nothing typed
      core.Log().CaretToEnd();
      core.Type(text);
    } else if (word == "erase") {
      core.Log().MoveCaret(6, 32002);
      core.Log().DeleteToEnd();
    } else if (word == "enter") {
      core.Enter();
    } else if (word == "attention") {
      core.Attention();
    } else if (word == "interrupt") {
      core.Interrupt();
    } else if (word == "resume") {
      core.Resume();
    } else if (word == "end") {
      core.EndSession(false);
    } else if (word == "cmd") {
      core.QueueCommandLine(rest);
      core.RunStackedCommands();
    } else if (word == "fkey") {
      core.FunctionKey(rest, false);
    } else if (word == "request") {
      int code = 0, sub = 0;
      char text[256] = "";
      sscanf(rest.c_str(), "%d %d %255[^\n]", &code, &sub, text);
      std::u16string wide;
      std::string why = proc120::Utf8ToUtf16(text, &wide);
      if (!why.empty()) {
        lastAnswer = "no answer: " + why;
      } else {
        auto a = core.SessionRequest(code, sub, wide, true);
        lastAnswer = a ? "answer " + std::to_string(a->size()) : "no answer: " + core.Message();
      }
    } else if (word == "signal") {
      int a = 0, n = 0, m = 0;
      int k = sscanf(rest.c_str(), "%d %d %d", &a, &n, &m);
      if (k == 1) core.SignalInterpreter(0, a);
      else core.SignalInterpreter(a, n, m);
    } else if (word == "cancel") {
      core.CancelRequest();
    } else if (word == "command") {
      if (uint32_t(Session)) PostMessageW(Session, WM_COMMAND, WPARAM(atoi(rest.c_str())), 0);
    } else if (word == "fault") {
      raise(SIGABRT);
    } else if (word == "edit") {
      // As the session window opens a name (its Open Object dialog, a double click).
      std::u16string name;
      proc120::Utf8ToUtf16(rest, &name);
      HWND out{};
      HWND session = sessionWindow ? sessionWindow() : HWND{};
      int rc = proc120::OpenObjectEditor(session, signalFrame ? signalFrame() : HWND{}, name.c_str(), int(name.size()),
                                         0, -1, HWND{}, &out);
      lastAnswer = "edit " + std::to_string(rc) + " " + utf8(proc120::LastStatusText());
    } else if (word == "editcmd") {
      // A menu command of the editor of a name: editcmd NAME ID.
      std::u16string name;
      proc120::Utf8ToUtf16(rest.substr(0, rest.find(' ')), &name);
      HWND w = proc120::FindEditorWindow(name);
      if (!uint32_t(w)) w = proc120::FindGridEditor(name);
      if (!uint32_t(w)) w = proc120::FindDialogEditor(name);
      int id = atoi(rest.c_str() + std::min(rest.size(), rest.find(' ') + 1));
      if (uint32_t(w)) PostMessageW(w, WM_COMMAND, WPARAM(id), 0);
      lastAnswer = uint32_t(w) ? "editcmd posted" : "editcmd: no editor";
    } else if (word == "editkeys") {
      // Keys typed into the editor of a name: editkeys NAME TEXT, where {Up} {Down} {Left}
      // {Right} {Home} {End} {Enter} {Back} stand for those keys and every other character is
      // typed.
      std::u16string name, keys;
      proc120::Utf8ToUtf16(rest.substr(0, rest.find(' ')), &name);
      proc120::Utf8ToUtf16(rest.substr(std::min(rest.size(), rest.find(' ') + 1)), &keys);
      HWND w = proc120::FindEditorWindow(name);
      HWND text = uint32_t(w) ? GetDlgItem(w, proc120::kClientId) : HWND{};
      lastAnswer = uint32_t(text) ? "editkeys typed" : "editkeys: no editor";
      static const std::pair<const char16_t*, UINT> kKeys[] = {
          {u"{Up}", VK_UP},     {u"{Down}", VK_DOWN}, {u"{Left}", VK_LEFT},    {u"{Right}", VK_RIGHT},
          {u"{Home}", VK_HOME}, {u"{End}", VK_END},   {u"{Enter}", VK_RETURN}, {u"{Back}", VK_BACK}};
      for (size_t i = 0; uint32_t(text) && i < keys.size();) {
        bool special = false;
        for (auto [token, vk] : kKeys) {
          std::u16string_view t(token);
          if (std::u16string_view(keys).substr(i, t.size()) == t) {
            // Enter and Backspace are characters to the text window, the others keys.
            if (vk == VK_RETURN || vk == VK_BACK) SendMessageW(text, WM_CHAR, WPARAM(vk == VK_RETURN ? 13 : 8), 0);
            else SendMessageW(text, WM_KEYDOWN, WPARAM(vk), 0);
            i += t.size();
            special = true;
            break;
          }
        }
        if (!special) SendMessageW(text, WM_CHAR, WPARAM(keys[i++]), 0);
      }
    } else if (word == "newkind") {
      // The kind a name without an object opens as: newkind CLASS TYPE.
      int cls = 2, type = 2;
      sscanf(rest.c_str(), "%d %d", &cls, &type);
      proc120::SetNewObjectKind(cls, type);
    } else if (word == "breakpoints" || word == "allbreakpoints" || word == "stack" || word == "showstack") {
      debug(core, word, rest);
    } else if (word == "watch" || word == "watchx" || word == "watchdump" || word == "nameop" || word == "openobj") {
      tools(word, rest);
    }
    wasInput = false;  // a dump follows whenever the session next waits for input
    dump(core);
  }

  // The debugging windows: breakpoints COMMAND NAME, allbreakpoints COMMAND, stack (the stack
  // window's lines go to "stack"), showstack (the active line's status texts to the answer).
  void debug(proc120::SessionCore& core, const std::string& word, const std::string& rest) {
    HWND frame = signalFrame ? signalFrame() : HWND{};
    if (!uint32_t(frame)) {
      lastAnswer = "no signal frame";
      return;
    }
    int command = atoi(rest.c_str());
    if (word == "breakpoints") {
      std::u16string name;
      proc120::Utf8ToUtf16(rest.substr(std::min(rest.size(), rest.find(' ') + 1)), &name);
      int rc = proc120::SetBreakpoints(HWND{}, frame, command, name.c_str(), int(name.size()), 1);
      lastAnswer = "breakpoints " + std::to_string(rc) + " " + utf8(proc120::LastStatusText());
    } else if (word == "allbreakpoints") {
      int rc = proc120::SetAllBreakpoints(HWND{}, frame, command);
      lastAnswer = "allbreakpoints " + std::to_string(rc) + " " + utf8(proc120::LastStatusText());
    } else if (word == "stack") {
      proc120::SetStackWorkspaceName(proc120::Widen1(core.WorkspaceName()));
      HWND w = proc120::CreateStackWindow(HWND{}, frame, 1);
      std::string text;
      for (const std::u16string& l : proc120::StackWindowLines()) text += utf8(l) + "\n";
      std::ofstream(dir + "/stack.tmp", std::ios::binary) << text;
      rename((dir + "/stack.tmp").c_str(), (dir + "/stack").c_str());
      lastAnswer =
          uint32_t(w) ? "stack window " + std::to_string(proc120::StackWindowLines().size()) : "no stack window";
    } else {
      proc120::PromptFlags flags{core.ErrorFlag(), core.StopFlag(), core.QuadPromptFlag(), false};
      proc120::StackStatus st = proc120::ShowStack(HWND{}, frame, flags, proc120::DebugOptions{});
      lastAnswer = "showstack " + utf8(st.message) + " | " + utf8(st.part3) + " | " + std::to_string(ActiveNumb);
    }
  }
  // The tools: watch TEXT and watchx TEXT open a name or expression watch, watchdump writes every
  // watch window's title and lines to "watch", nameop ID NAME runs a name operation, openobj
  // CLASS opens the Open Object dialog on a class (2 to 4) and answers the names it lists.
  void tools(const std::string& word, const std::string& rest) {
    HWND frame = signalFrame ? signalFrame() : HWND{};
    std::u16string text;
    if (word == "nameop") proc120::Utf8ToUtf16(rest.substr(std::min(rest.size(), rest.find(' ') + 1)), &text);
    else proc120::Utf8ToUtf16(rest, &text);
    if (word == "watch" || word == "watchx") {
      int rc = proc120::CreateWatchWindow(HWND{}, text.c_str(), int(text.size()), word == "watchx");
      lastAnswer = "watch " + std::to_string(rc);
    } else if (word == "openobj") {
      HWND d = proc120::OpenObjectDialog(Session, frame);
      int cls = atoi(rest.c_str());
      if (uint32_t(d) && cls >= 2 && cls <= 4) SendMessageW(d, WM_COMMAND, WPARAM(3103 + cls - 2), 0);
      lastAnswer = uint32_t(d) ? "openobj" : "no dialog";
      for (const std::u16string& n : proc120::OpenObjectNames()) lastAnswer += " " + utf8(n);
    } else if (word == "nameop") {
      int rc = proc120::NameOperationOn(HWND{}, frame, atoi(rest.c_str()), text);
      lastAnswer = "nameop " + std::to_string(rc) + " " + utf8(proc120::LastStatusText());
    } else {
      std::string out;
      for (HWND w : proc120::WatchWindows()) {
        WCHAR title[512] = {};
        GetWindowTextW(w, title, 512);
        out += "# " + utf8(title) + "\n";
        for (const std::u16string& l : proc120::WatchWindowLines(w)) out += utf8(l) + "\n";
      }
      std::ofstream(dir + "/watch.tmp", std::ios::binary) << out;
      rename((dir + "/watch.tmp").c_str(), (dir + "/watch").c_str());
      lastAnswer = "watchdump " + std::to_string(proc120::WatchWindows().size());
    }
  }
};

// Without a window (none is built yet) and outside tests, the terminal stands in for one: the
// log's lines are written to standard output as they are completed, the prompt when the session
// waits for input, and each line read from standard input is typed into the log and entered.
struct TerminalChannel {
  int64_t printed = 0;  // lines of the log (counted from its first ever) already written
  bool prompted = false;
  std::string partial;

  // A line the log limit drops before it was shown (much output between two prompts) is shown
  // as it goes, so the terminal gets every line.
  void dropping(int64_t number, const proc120::Line& line) {
    if (number < printed) return;
    fputs(utf8(line.text).c_str(), stdout);
    fputc('\n', stdout);
    printed = number + 1;
  }

  void show(proc120::SessionCore& core) {
    const proc120::LineStore& log = core.Log();
    int64_t first = log.Dropped(), last = first + log.RecordCount() - 1;
    bool input = core.ActivePrompt();
    if (input && prompted) return;
    int64_t upto = input ? last : last - 1;  // the last line may still be growing
    for (int64_t i = std::max(printed, first); i <= upto; ++i) {
      std::string text = utf8(log.LineText(int32_t(i - first)));
      fputs(text.c_str(), stdout);
      if (i < last || !input) fputc('\n', stdout);
    }
    if (upto >= printed) printed = upto + 1;
    if (input) prompted = true;
    fflush(stdout);
  }

  void poll(proc120::SessionCore& core) {
    if (gCtrlC) {
      // The first Ctrl-C since the last prompt is attention, a further one interrupt.
      gCtrlC = 0;
      if (attentions++ == 0) core.Attention();
      else core.Interrupt();
    }
    if (core.ActivePrompt()) attentions = 0;
    show(core);
    if (core.ActivePrompt() && !ahead.empty()) {
      std::string next = ahead.front();
      ahead.erase(ahead.begin());
      enter(core, next);
      return;
    }
    pollfd p{0, POLLIN, 0};
    while (!eof && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP))) {
      char buf[4096];
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) {
        // The end of input: the session ends as )OFF does, after the lines before it, the
        // last one even without its line end.
        eof = true;
        if (!partial.empty()) enter(core, partial);
        partial.clear();
        ahead.push_back(")OFF");
        return;
      }
      partial.append(buf, size_t(n));
      size_t nl;
      while ((nl = partial.find('\n')) != std::string::npos) {
        std::string line = partial.substr(0, nl);
        partial.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        enter(core, line);
      }
    }
  }

  // Lines typed while the interpreter runs wait for its next prompt.
  void enter(proc120::SessionCore& core, const std::string& line) {
    if (!core.ActivePrompt()) {
      ahead.push_back(line);
      return;
    }
    std::u16string text;
    std::string why = proc120::Utf8ToUtf16(line, &text);
    if (!why.empty()) {
      // Not UTF-8: the reason, and the prompt again.
      fprintf(stdout, "%s\n", why.c_str());
      prompted = false;
      printed = core.Log().Dropped() + core.Log().RecordCount() - 1;
      show(core);
      return;
    }
    core.Log().CaretToEnd();
    core.Type(text);
    core.Enter();
    if (!core.ActivePrompt()) {
      // The terminal shows the entered line already.
      prompted = false;
      printed = core.Log().Dropped() + core.Log().RecordCount();
    } else {
      // Refused: the reason, and the prompt again.
      fprintf(stdout, "%s\n", core.Message().c_str());
      core.Log().MoveCaret(6, 32002);
      core.Log().DeleteToEnd();
      core.Log().AcceptModified();
      prompted = false;
      printed = core.Log().Dropped() + core.Log().RecordCount() - 1;
    }
  }
  std::vector<std::string> ahead;
  bool eof = false;
  int attentions = 0;
};

}  // namespace

#ifdef KALO_SANITIZE
// The font and text libraries keep process-lifetime caches they never free; whoever starts this
// program under the leak checker should not have to know that.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\nleak:libpangocairo-1.0.so\n"
         "leak:libharfbuzz.so\nleak:libfreetype.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n";
}
#endif

int main(int argc, char** argv) {
  // Ctrl-C on the terminal becomes attention, sent through the session's signals.
  struct sigaction ctrlC {};
  ctrlC.sa_handler = onCtrlC;
  sigemptyset(&ctrlC.sa_mask);
  ctrlC.sa_flags = SA_RESTART;
  sigaction(SIGINT, &ctrlC, nullptr);
  int32_t proc = 120, parent = 0, pparent = 0;
  if (char* v = GetEnvOpt("id", argc, argv)) {
    if (sscanf(v, "%d,%d,%d", &proc, &parent, &pparent) < 1) proc = 120;
    free(v);
  }
  bool headless = false;
  if (char* v = GetEnvOpt("smframe", argc, argv)) {
    headless = strcasecmp(v, "sv") == 0;
    free(v);
  }
  std::unique_ptr<proc120::SvTransport> sv;
  std::unique_ptr<proc120::WinTransport> win;
  proc120::Transport* transport;
  if (headless) {
    sv = std::make_unique<proc120::SvTransport>(proc, parent, pparent, argc, argv);
    transport = sv.get();
  } else {
    win = std::make_unique<proc120::WinTransport>();
    transport = win.get();
  }
  proc120::SessionCore core(transport);
  if (sv) {
    sv->Attach(&core);
    if (int rc = sv->SignOn()) {
      fprintf(stderr, "proc120: sign-on failed, rc = %d\n", rc);
      return 1;
    }
  } else {
    win->Attach(&core);
  }
  gSv = sv.get();
  gWin = win.get();
  struct sigaction sa {};
  sa.sa_handler = onFault;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGABRT, SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGTERM}) sigaction(sig, &sa, nullptr);

  proc120::SetDialogEditorAfterSave(proc120::RefreshWatchWindows);
  TestChannel test;
  if (sv) test.sent = [t = sv.get()] { return t->SessionSpecs(); };
  else test.sent = [t = win.get()] { return t->SessionSpecs(); };
  if (win) test.signalFrame = [t = win.get()] { return t->SignalFrame(); };
  if (win) test.sessionWindow = [t = win.get()] { return t->Window() ? t->Window()->Frame() : HWND{}; };
  const char* dir = getenv("KALO_PROC120_TESTDIR");
  if (dir && *dir) test.dir = dir;
  TerminalChannel terminal;
  if (test.dir.empty())
    core.Log().SetDropWatcher([&](int64_t number, const proc120::Line& line) { terminal.dropping(number, line); });
  auto idle = [&] {
    proc120::SessionWindow* window = win ? win->Window() : nullptr;
    if (!test.dir.empty()) test.poll(core);
    else if (!(win && win->Windowed())) terminal.poll(core);
    if (window) window->Sync();
    return true;
  };
  // The frame signs on inside its server; a failed sign-on ends it with a non-zero result.
  int rc = sv ? sv->Run(idle) : win->Run(idle);
  if (!test.dir.empty()) test.dump(core);
  else if (!(win && win->Windowed())) terminal.show(core);
  gSv = nullptr;
  gWin = nullptr;
  return rc == 0 ? 0 : 1;
}
