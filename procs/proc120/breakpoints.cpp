// Stop and trace settings: one named object, every function and operator of the workspace, or
// the marks of an editor's lines, each sent to the interpreter's processor-1 service as the
// object's whole set of stop or trace lines. The interpreter keeps the sets; nothing is kept here.
// Its service numbers the requests (3 4)/(4 5) for stop lines and (3 5)/(4 6) for trace lines.
#include <algorithm>
#include <cstdio>

#include <kalo/cdr.h>

#include "sessdebug.h"

namespace proc120 {

namespace {

constexpr int32_t kQueryStopSub = 4, kQueryTraceSub = 5;  // (3 n) name
constexpr int32_t kSetStopSub = 5, kSetTraceSub = 6;      // (4 n) name lines
constexpr char16_t kComment = u'\u235D';                  // ⍝

bool removes(int command) { return command == BP_CLEAR_ALL || command == BP_STOP_NONE || command == BP_TRACE_NONE; }
// Relies on the stop commands having consecutive values from BP_STOP_EVERY to BP_STOP_LABELS,
// BP_STOP_NONE among them. BP_CLEAR_ALL concerns both sets and has to be handled before this test
// is used.
bool isStop(int command) { return command >= BP_STOP_EVERY && command <= BP_STOP_LABELS; }

std::u16string trimmed(std::u16string_view s) {
  size_t a = s.find_first_not_of(u' ');
  if (a == std::u16string_view::npos) return {};
  size_t b = s.find_last_not_of(u' ');
  return std::u16string(s.substr(a, b - a + 1));
}

// The two answers are independent: a line with a label and nothing after it sets *labelled but is
// no statement. Comment lines and blank lines are no statements either.
bool isStatement(std::u16string_view line, bool* labelled) {
  std::vector<std::u16string> labels;
  std::u16string f = trimmed(textwin::FormatRecord(line, &labels, nullptr));
  if (labelled) *labelled = !labels.empty();
  return !f.empty() && f[0] != kComment;
}

// The character rows of a simple character item (a scalar or vector is one row).
std::optional<std::vector<std::u16string>> rows(const CdrHeader* it) {
  if (!it || (it->type != CDR_CHAR1 && it->type != CDR_CHAR4) || it->rank > 2) return std::nullopt;
  uint32_t height = it->rank == 2 ? CdrDimsC(it)[0] : 1;
  // The data lies row after row, so in a 2 by 5 matrix row 1 starts at item 5. Rows keep their
  // trailing blanks; callers trim them.
  uint32_t width = it->rank == 2 ? CdrDimsC(it)[1] : it->count;
  std::vector<std::u16string> out;
  for (uint32_t r = 0; r < height; ++r) {
    std::u16string row;
    if (it->type == CDR_CHAR1) {
      const char* d = static_cast<const char*>(CdrDataC(it)) + size_t(r) * width;
      row = Widen1(std::string_view(d, width));
    } else {
      const auto* d = static_cast<const uint32_t*>(CdrDataC(it)) + size_t(r) * width;
      // A character beyond 16 bits becomes one replacement character, so each item still fills
      // exactly one place in the row.
      for (uint32_t k = 0; k < width; ++k) row.push_back(d[k] < 0x10000 ? char16_t(d[k]) : u'\uFFFD');
    }
    out.push_back(std::move(row));
  }
  return out;
}

// The definition's lines from a (4 1) answer: a nested vector of character vectors.
std::optional<std::vector<std::u16string>> definition(const CdrHeader* it) {
  if (!it || it->type != CDR_NESTED || it->rank != 1) return std::nullopt;
  std::vector<std::u16string> out;
  for (uint32_t i = 0; i < it->count; ++i) {
    auto r = rows(CdrSubC(it, i));
    // One element that is no single row of characters spoils the whole definition, so a caller
    // never works with shifted line numbers.
    if (!r || r->size() != 1) return std::nullopt;
    out.push_back((*r)[0]);
  }
  return out;
}

std::u16string progress(int command, std::u16string_view name) {
  return (removes(command) ? u"Removing" : u"Setting") + std::u16string(u" breakpoints for ") + std::u16string(name);
}

// The steps of one name; *message gets the text to show, if any.
int setOne(BreakpointEnv& env, int command, std::u16string_view name, bool report, std::u16string* message) {
  RequestLink& link = *env.link;
  // This answer starts with three integers: the name class, then the external flag, then the
  // shared flag. They decide which of the branches below applies.
  auto query = SessionRequest(link, 3, 8, name, true);
  Answer a;
  if (!query || !ReadAnswer(*query, &a)) return 1;
  auto info = IntegerItems(a.result);
  if (!info || info->size() < 3) return 1;
  int32_t cls = (*info)[0];
  bool external = (*info)[1] != 0, shared = (*info)[2] != 0;
  // For names that cannot carry breakpoints: the result is 0, so a run over many names goes on,
  // and the text appears only when the caller asked for a report.
  auto quietly = [&](const char16_t* text) {
    if (report) *message = text;
    return 0;
  };
  if (cls == -1) return quietly(u"Invalid name");
  if (cls == 0) return quietly(u"Name has no value");
  if (cls == 1) return quietly(u"Labels can not be edited.");
  if (cls > 4 || cls < -1) return quietly(u"Unsupported name class");
  if (cls == 3 || cls == 4) {
    if (external) return quietly(u"Breakpoints can not be set in external objects.");
    std::vector<int32_t> none;
    // An empty list replaces the interpreter's whole set and so clears it. Stop and trace lines
    // are separate sets and need a request each; when the first request fails, the second is not
    // sent.
    if (command == BP_CLEAR_ALL) {
      if (!SessionRequest(link, 4, kSetStopSub, name, false, &none)) return 1;
      return SessionRequest(link, 4, kSetTraceSub, name, false, &none) ? 0 : 1;
    }
    // Stays empty for the commands that remove only stop or only trace lines, which makes the
    // request below clear that one set.
    std::vector<int32_t> lines;
    if (!removes(command)) {
      auto props = SessionRequest(link, 3, 7, name, true);
      if (!props || !ReadAnswer(*props, &a)) return 1;
      auto four = IntegerItems(a.result);
      // A definition that may not be shown may not be stopped in either.
      if (four && !four->empty() && (*four)[0] != 0) return 0;
      auto def = SessionRequest(link, 4, 1, name, true);
      if (!def || !ReadAnswer(*def, &a)) return 1;
      auto text = definition(a.result);
      if (!text) return 1;
      if (text->empty()) return 0;
      lines = BreakpointLines(command, *text);
    }
    // BP_CLEAR_ALL has returned above, so whatever is no stop command here is a trace command.
    int32_t sub = isStop(command) ? kSetStopSub : kSetTraceSub;
    return SessionRequest(link, 4, sub, name, false, &lines) ? 0 : 1;
  }
  // A variable names the objects: one name, or one a row.
  if (external) {
    *message = u"Breakpoints can not be set in external objects.";
    return 1;
  }
  if (shared) {
    *message = u"Breakpoints can not be set in shared variables.";
    return 1;
  }
  // Fetches the variable's value, whose text is then read as names rather than as a definition.
  auto value = SessionRequest(link, 4, 1, name, true);
  if (!value || !ReadAnswer(*value, &a)) return 1;
  auto names = rows(a.result);
  if (!names || a.result->count == 0) {
    *message = u"Breakpoints can only be set in variables containing character matrices.";
    return 1;
  }
  bool any = false;
  // A scalar or vector holds one name, and a blank or overlong one is an error. In a matrix such
  // rows are merely skipped, and only a matrix without any usable row fails.
  if (a.result->rank < 2) {
    std::u16string one = trimmed((*names)[0]);
    if (one.empty() || one.size() > 255) {
      *message = u"No names found";
      return 1;
    }
    // Goes back through SetBreakpoints() and not straight to setOne(), so a name that is open in
    // an editor is still handed to that editor.
    if (SetBreakpoints(env, command, one, false)) return 1;
    any = true;
  } else {
    for (const std::u16string& row : *names) {
      std::u16string one = trimmed(row);
      if (one.empty() || one.size() > 255) continue;
      link.Status(BEEP_NONE, progress(command, one));
      // The first failure ends the run; names handled before it keep their new settings.
      if (SetBreakpoints(env, command, one, false)) return 1;
      any = true;
    }
  }
  if (!any) {
    *message = u"No names found";
    return 1;
  }
  *message = removes(command) ? u"Breakpoints removed" : u"Breakpoints set";
  return 0;
}

}  // namespace

// Accepts a scalar or vector of integers or booleans and gives nullopt for everything else. An
// empty item gives an empty vector, which callers must tell apart from nullopt.
std::optional<std::vector<int32_t>> IntegerItems(const CdrHeader* it) {
  if (!it || it->rank > 1) return std::nullopt;
  std::vector<int32_t> out(it->count);
  if (it->type == CDR_INT) {
    if (it->count) memcpy(out.data(), CdrDataC(it), 4 * size_t(it->count));
  } else if (it->type == CDR_BOOL) {
    const auto* d = static_cast<const uint8_t*>(CdrDataC(it));
    // Booleans are packed eight to a byte with the first item in the highest bit: item 10 is in
    // byte 1, shifted right by 5. A byte 0xA0 starts with 1, 0, 1.
    for (uint32_t i = 0; i < it->count; ++i) out[i] = d[i / 8] >> (7 - i % 8) & 1;
  } else {
    return std::nullopt;
  }
  return out;
}

int BreakpointCommandOfContext(int id) {
  static const int map[9] = {BP_STOP_EVERY, BP_STOP_NONE,   BP_STOP_FIRST,   BP_STOP_LABELS, BP_TRACE_EVERY,
                             BP_TRACE_NONE, BP_TRACE_FIRST, BP_TRACE_LABELS, BP_CLEAR_ALL};
  // The identifiers 2451 to 2459 index the table directly: 2453 gives entry 2, BP_STOP_FIRST. Any
  // other identifier gives 0.
  return id >= 2451 && id <= 2459 ? map[id - 2451] : 0;
}

bool IsBreakpointCommand(int command) {
  return command == BP_CLEAR_ALL || (command >= BP_STOP_EVERY && command <= BP_STOP_LABELS) ||
         (command >= BP_TRACE_EVERY && command <= BP_TRACE_LABELS);
}

std::vector<int32_t> BreakpointLines(int command, const std::vector<std::u16string>& def) {
  std::vector<int32_t> lines;
  if (removes(command)) return lines;
  bool labels = command == BP_STOP_LABELS || command == BP_TRACE_LABELS;
  bool first = command == BP_STOP_FIRST || command == BP_TRACE_FIRST;
  for (size_t i = 1; i < def.size(); ++i) {
    bool labelled = false;
    bool statement = isStatement(def[i], &labelled);
    // For the label commands the label alone counts, so a labelled line is taken even when no
    // statement follows the label.
    if (labels ? labelled : statement) {
      lines.push_back(int32_t(i));
      if (first) break;
    }
  }
  return lines;
}

int SetBreakpoints(BreakpointEnv& env, int command, std::u16string_view name, bool report) {
  if (!IsBreakpointCommand(command) || !env.link) return 1;
  // Asked before the link is tested, so an open editor can take the command even while another
  // request is under way. A forwarded command counts as done, and no request is sent from here.
  if (env.forward && env.forward(name, command)) return 0;
  if (env.link->Waiting()) {
    env.link->Status(BEEP_ERROR, kStillWaiting);
    return 1;
  }
  // setOne() leaves its text here instead of showing it, so one name produces at most one final
  // status.
  std::u16string message;
  int rc = setOne(env, command, name, report, &message);
  if (!message.empty()) env.link->Status(BEEP_INFO, message);
  else if (rc != 0 && !report) env.link->Status(BEEP_ERROR, u"System error");
  return rc;
}

int SetAllBreakpoints(BreakpointEnv& env, int command) {
  if (!IsBreakpointCommand(command) || !env.link) return 1;
  RequestLink& link = *env.link;
  if (link.Waiting()) {
    link.Status(BEEP_ERROR, kStillWaiting);
    return 1;
  }
  bool failed = false;
  // Asks for the names of class 3 and then of class 4, the two classes whose lines setOne() can
  // mark. Each answer is a character item with one name a row.
  for (int32_t cls : {3, 4}) {
    auto names = RequestExchange(link, BuildNumberRequest(3, 2, cls), true);
    Answer a;
    if (!names || !ReadAnswer(*names, &a)) {
      failed = true;
      break;
    }
    auto list = rows(a.result);
    if (!list) {
      failed = true;
      break;
    }
    for (const std::u16string& row : *list) {
      size_t a0 = row.find_first_not_of(u' ');
      if (a0 == std::u16string::npos) continue;
      size_t end = row.find(u' ', a0);
      // Takes the first word of the row: in "  FOO 3" the word starts at 2 and the next blank is
      // at 5, so three characters are copied.
      std::u16string name = row.substr(a0, end == std::u16string::npos ? std::u16string::npos : end - a0);
      link.Status(BEEP_NONE, progress(command, name));
      if (SetBreakpoints(env, command, name, false)) {
        failed = true;
        // Leaves the inner loop only; the test of failed below ends the outer one. Names already
        // handled are not put back, hence the wording of the closing message.
        break;
      }
    }
    if (failed) break;
  }
  if (failed) link.Status(BEEP_ERROR, u"Error.  Some break points may not be set or removed");
  else link.Status(BEEP_INFO, removes(command) ? u"Breakpoints removed" : u"Breakpoints set");
  return failed ? 1 : 0;
}

// ---- the window forms -------------------------------------------------------------------------

namespace {

HWND sessionLog() { return uint32_t(Session) ? GetDlgItem(Session, kClientId) : HWND{}; }

void logBusy(bool busy) {
  if (HWND log = sessionLog(); uint32_t(log)) SendMessageW(log, textwin::MLE_SETBUSY, busy ? 1 : 0, 0);
}

std::u16string objectName(HWND w) {
  auto* n = static_cast<const WCHAR*>(GetPropA(w, kPropObjectName));
  return n ? std::u16string(n) : std::u16string();
}

int32_t windowType(HWND w) { return int32_t(reinterpret_cast<intptr_t>(GetPropA(w, kPropWindowType))); }

// An open object, dialog or grid editor of the name takes the command, unless it edits a variable.
bool forwardToEditor(std::u16string_view name, int command) {
  for (HWND w : WindowListWindows()) {
    int32_t type = windowType(w);
    if (type != WT_OBJECT_EDITOR && type != WT_DIALOG_EDITOR && type != WT_GRID_EDITOR) continue;
    // The first editor with this name settles the matter; windows after it in the list are not
    // asked.
    if (objectName(w) != name) continue;
    // An editor of a variable gets no command, yet the result is still true, so SetBreakpoints()
    // stops there and sends no request.
    if (reinterpret_cast<intptr_t>(GetPropA(w, kPropNameClass)) != 2) SendMessageW(w, WM_COMMAND, WPARAM(command), 0);
    return true;
  }
  return false;
}

}  // namespace

int SetBreakpoints(HWND status, HWND signalFrame, int command, const WCHAR* name, int length, int report) {
  // With report set, the session log is shown as busy for the length of the call.
  if (report) logBusy(true);
  FrameLink link(status, signalFrame);
  BreakpointEnv env{&link, forwardToEditor};
  // name need not be zero-terminated, as length decides. A null name or a negative length gives an
  // empty view.
  std::u16string_view n(name ? name : u"", name ? size_t(std::max(length, 0)) : 0);
  int rc = SetBreakpoints(env, command, n, report != 0);
  // The log becomes free again only if ActivePrompt is nonzero; otherwise it stays busy after the
  // call.
  if (report) logBusy(ActivePrompt == 0);
  return rc;
}

int SetAllBreakpoints(HWND session, HWND signalFrame, int command) {
  FrameLink link(session, signalFrame);
  // Tested here as well as in the inner function, so a refused call returns before it touches the
  // log's busy state.
  if (link.Waiting()) {
    link.Status(BEEP_ERROR, kStillWaiting);
    return 1;
  }
  logBusy(true);
  BreakpointEnv env{&link, forwardToEditor};
  int rc = SetAllBreakpoints(env, command);
  logBusy(ActivePrompt == 0);
  return rc;
}

int MarkSelectedLines(textwin::Mle* m, uint32_t bit) {
  if (!m) return 0;
  textwin::LineStore& s = m->store;
  int got = 0;
  auto tryLine = [&](int32_t n) {
    if (n < 1 || n > s.LastRecord() || !isStatement(s.LineText(n), nullptr)) return;
    s.SetFlags(n, bit, 0);
    got = 1;
  };
  if (m->partialMarking) {
    if (!m->HasSelection()) return 0;
    // Ordered() gives the two ends of the selection, and both end lines are included.
    auto [a, b] = m->Ordered();
    for (int32_t n = a.line; n <= b.line; ++n) tryLine(n);
  } else {
    for (int32_t n = 1; n <= s.LastRecord(); ++n)
      if (s.At(n).flags & textwin::LF_MARKED) tryLine(n);
  }
  return got;
}

// The same number means different things by type: kind 5 asks for stop lines when type is 3, but
// sets trace lines when type is 4.
int32_t BreakpointSubcode(int type, int kind) {
  if (type == 3) return kind == 4 ? kQueryTraceSub : kQueryStopSub;
  return kind == 5 ? kSetTraceSub : kSetStopSub;
}

int EditorBreakpointRequest(HWND editor, const WCHAR* name, int type, int kind) {
  FrameLink link(editor, editor);
  if (!uint32_t(editor) || link.Waiting()) {
    link.Status(BEEP_ERROR, kStillWaiting);
    return 1;
  }
  // Type 3 reads the interpreter's lines into the editor and allows kinds 4 and 5; type 4 sends
  // the editor's marks and allows kinds 5 and 6. Other pairs return 1 without a message.
  if ((type != 3 && type != 4) || (type == 3 && kind != 4 && kind != 5) || (type == 4 && kind != 5 && kind != 6))
    return 1;
  std::u16string n(name ? name : u"");
  textwin::Mle* m = textwin::MleOf(GetDlgItem(editor, kClientId));
  // Trace marks are bit 2 of a line's flags, stop marks bit 3.
  bool trace = type == 3 ? kind == 4 : kind == 5;
  uint32_t bit = trace ? textwin::LF_TRACE : textwin::LF_STOP;
  std::string request;
  if (type == 3) {
    request = BuildRequest(3, BreakpointSubcode(type, kind), n);
  } else {
    // The request replaces the whole set, so every marked line is gathered, not just those changed
    // since the last request.
    std::vector<int32_t> lines;
    if (m)
      for (int32_t i = 1; i <= m->store.LastRecord(); ++i)
        if (m->store.At(i).flags & bit) lines.push_back(i);
    request = BuildRequest(4, BreakpointSubcode(type, kind), n, &lines);
  }
  std::string answer;
  int rc = link.Exchange(request, &answer);
  if (rc == 1 || rc == 2) {
    link.Status(BEEP_WARNING, rc == 1 ? u"System Error - Interlock" : u"System Error - Shared memory shortage");
    return 1;
  }
  // The answer marks the editor's lines.
  Answer a;
  // 0 means success, 1 an answer of the wrong shape, 2 an error reported by the interpreter and 3
  // a failed exchange. The value picks the text and the result at the end.
  int check = 0;
  if (rc != 0 || !ReadAnswer(answer, &a)) {
    check = rc != 0 ? 3 : 1;
  } else if (a.cls != 0) {
    check = 2;
  } else if (type == 3) {
    auto lines = IntegerItems(a.result);
    if (!lines) {
      check = 1;
    } else if (m) {
      // Old marks are wiped from every line, the header's included, before the new ones are set,
      // so the editor ends up showing just the interpreter's set. Line numbers outside the
      // editor's text are dropped.
      for (int32_t i = 0; i <= m->store.LastRecord(); ++i) m->store.SetFlags(i, 0, bit);
      for (int32_t l : *lines)
        if (l >= 1 && l <= m->store.LastRecord()) m->store.SetFlags(l, bit, 0);
      m->InvalidateAll();
    }
  }
  if (check == 0) return 0;
  const char16_t* text = check == 1   ? u"AP 1 returned CDR with unexpected structure."
                         : check == 2 ? u"KALO interpreter encountered error."
                         : check == 3 ? u"Operating system error"
                                      : u"Unknown error";
  link.Status(BEEP_WARNING, text);
  // An interpreter error shows its warning but returns 0; the other failures return 1.
  return check == 2 ? 0 : 1;
}

}  // namespace proc120
