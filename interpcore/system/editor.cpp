// The ∇ editor: a line-numbered editor of one defined function or operator at a time. The
// definition lives in the instance's work area (fndef.h) from the opening ∇ line until a line
// closes it (∇ fixes it, ⍫ fixes and locks it) or [→] drops it; an error while it is open is
// reported and editing goes on. Line numbers are n.m with m in ten-thousandths, so that lines
// can be put between lines without renumbering until the definition is fixed.
#include "editor.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "../analyser/defcall.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/sessioncalls.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/sessionstate.h"
#include "../base/displaystate.h"
#include "../display/display.h"
#include "../display/stmttext.h"
#include "../analyser/dispatch.h"
#include "../analyser/xstack.h"
#include "../heap/objects.h"
#include "../heap/layout.h"
#include "../heap/refs.h"
#include "../names/symtab.h"
#include "../names/tokenizer.h"
#include "fndef.h"
#include "sysserv.h"

namespace kalo {

namespace {

uint8_t c1Of(const char* utf8) { return uint8_t(Utf8ToC1(utf8)[0]); }

const uint8_t kDel = c1Of("∇"), kLockDel = c1Of("⍫"), kDelta = c1Of("∆"), kRightArrow = c1Of("→"), kLamp = c1Of("⍝"),
              kQuad = 0x90;

// Output classes of the editor's lines: the prompt (and a line offered for editing), a display.
constexpr int kPromptClass = 3, kDisplayClass = 4;

constexpr int kDefnError = 18, kSiWarning = 19;

bool digit(uint8_t c) { return c >= '0' && c <= '9'; }

void skipBlanks(const std::string& t, size_t& pos) {
  while (pos < t.size() && t[pos] == ' ') ++pos;
}

bool onlyBlanks(const std::string& t, size_t pos) {
  skipBlanks(t, pos);
  return pos >= t.size();
}

void writeText(PMR* pm, int cls, std::string text) {
  uint8_t keep = pm->disp->outclass;
  pm->disp->outclass = uint8_t(cls);
  text.push_back('\r');
  PutLineFolded(pm, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  pm->disp->outclass = keep;
}

// A message of the editor: the line is written and the close request dropped, so that the
// definition stays open for the user to mend.
void editorMessage(PMR* pm, FnDefArea& a, int msg) {
  PutMessageLine(pm, OC_ERROR, msg);
  a.flags &= uint8_t(~FD_CLOSE);
}

// The display form of a function line with the label of line (n, m) (none for n < 0): one
// blank between them unless the line begins with a label or a comment, which stand out.
std::string functionLineText(PMR* pm, FnDefArea& a, int32_t lineri, int32_t n, int32_t m) {
  StatementText t;
  if (!RenderStatement(pm, lineri, TEXT_PLAIN, a.fn, -1, -1, &t)) SignalSystemError(pm, "SFNW: RC 0 from SDPY");
  std::string s;
  if (n >= 0) {
    char label[32];
    int len = LineLabelText(label, n, m, 4);
    s.assign(label, size_t(len));
    uint8_t* l = RiAddr(pm, lineri);
    bool outdent = false;
    if (Blk(l)->type != XLOC && Blk(l)->nelm >= 4) {
      int kind = l[16] & 15;
      outdent = (kind == TK_NAME && l[17] == 1) || kind == TK_COMMENT;
    }
    if (!outdent) s.push_back(' ');
  }
  for (char32_t c : t.text) s.push_back(char(uint8_t(c)));
  return s;
}

// ---- line numbers ------------------------------------------------------------------------------

// Reads n or n.m; false (DEFN ERROR) for n above 32,766 or a fifth fraction digit. The step
// becomes the unit of the last fraction digit given.
bool parseNumber(const std::string& t, size_t& pos, int32_t& n, int32_t& m, int32_t& step) {
  n = 0;
  m = 0;
  step = 1000;
  while (pos < t.size() && digit(uint8_t(t[pos]))) {
    if (n > 3276) return false;
    n = n * 10 + (t[pos] - '0');
    if (n > kMaxLineNumber) return false;
    ++pos;
  }
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    int32_t d = 0, k = 0;
    while (pos < t.size() && digit(uint8_t(t[pos]))) {
      if (k == 4) return false;
      d = d * 10 + (t[pos] - '0');
      ++k;
      ++pos;
    }
    int32_t unit = 1;
    for (int i = k; i < 4; ++i) unit *= 10;
    m = d * unit;
    if (k > 0) step = unit;
  }
  skipBlanks(t, pos);
  return true;
}

// The numbering step that typing the number (n, m) would have set: the unit of its last digit.
int32_t stepOf(int32_t m) {
  int32_t unit = 1000;
  while (unit > 1 && m % unit != 0) unit /= 10;
  return unit;
}

bool lineExists(const FnDefArea& a, int32_t n, int32_t m) { return (n == 0 && m == 0) || FindLine(a, n, m) >= 0; }

// Moves the current number past the line just stored or shown: the next whole number when it is
// free, else a number between, at ever finer fraction levels; when none is left the existing
// line is offered for editing.
void nextLine(FnDefArea& a) {
  int32_t n = a.curn, m = a.curm, s = a.step;
  bool first = true;
  a.existing = false;
  while (true) {
    int32_t cn = n, cm;
    if (m == 0 && first) {
      cn = n + 1;
      cm = 0;
    } else {
      cm = m + s;
      if (cm == 0 || cm >= 10000) {
        cn = n + 1;
        cm = 0;
      }
    }
    first = false;
    if (cn > kMaxLineNumber) {
      cn = kMaxLineNumber;
      cm = 0;
    }
    if (!lineExists(a, cn, cm)) {
      a.curn = cn;
      a.curm = cm;
      a.step = s;
      return;
    }
    if (m == 0 && cm == 0) {
      s = 1000;
    } else if (s <= 1 || cn == kMaxLineNumber) {
      a.curn = cn;
      a.curm = cm;
      a.step = s;
      a.existing = true;
      return;
    } else {
      s /= 10;
    }
  }
}

// ---- display and delete ------------------------------------------------------------------------

struct LineRange {
  int32_t n1, m1, n2, m2;
  bool holds(int32_t n, int32_t m) const {
    return (n > n1 || (n == n1 && m >= m1)) && (n < n2 || (n == n2 && m <= m2));
  }
};

// The ranges of a [⎕…] or [∆…] command up to its closing bracket. `numbered` tells whether any
// number was given; `ranged` whether a range form (empty, -, n-, -n, n-m) was.
bool parseRanges(const std::string& t, size_t& pos, std::vector<LineRange>& out, bool& numbered, bool& ranged) {
  numbered = ranged = false;
  skipBlanks(t, pos);
  while (true) {
    if (pos >= t.size()) return false;
    if (t[pos] == ']') {
      ++pos;
      break;
    }
    int32_t n1 = 0, m1 = 0, n2 = kMaxLineNumber, m2 = 9999, step;
    if (t[pos] == '-') {
      ++pos;
      skipBlanks(t, pos);
      ranged = true;
      if (pos < t.size() && digit(uint8_t(t[pos]))) {
        if (!parseNumber(t, pos, n2, m2, step)) return false;
        numbered = true;
      }
    } else if (digit(uint8_t(t[pos]))) {
      if (!parseNumber(t, pos, n1, m1, step)) return false;
      numbered = true;
      n2 = n1;
      m2 = m1;
      if (pos < t.size() && t[pos] == '-') {
        ++pos;
        skipBlanks(t, pos);
        ranged = true;
        n2 = kMaxLineNumber;
        m2 = 9999;
        if (pos < t.size() && digit(uint8_t(t[pos])) && !parseNumber(t, pos, n2, m2, step)) return false;
      }
    } else {
      return false;
    }
    out.push_back({n1, m1, n2, m2});
  }
  if (out.empty()) {
    out.push_back({0, 0, kMaxLineNumber, 9999});
    ranged = true;
  }
  return true;
}

void showStamp(PMR* pm, const uint8_t stamp[6]) {
  struct tm g = {};
  g.tm_year = stamp[0] + 80;
  g.tm_mon = stamp[1] - 1;
  g.tm_mday = stamp[2];
  g.tm_hour = stamp[3];
  g.tm_min = stamp[4];
  g.tm_sec = stamp[5];
  time_t when = timegm(&g);
  if (when == time_t(-1)) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  char text[96];
  snprintf(text, sizeof text, "    %c ", char(kDel));
  FormatTimestamp(pm, text, 0, when, GetTimeZone(pm));
  writeText(pm, kDisplayClass, text);
}

// Writes the lines of a range (the header as line [0] when the range starts there); the current
// number follows the lines shown. An attention ends the display.
void showRange(PMR* pm, FnDefArea& a, int cls, const LineRange& r) {
  if (r.n1 == 0 && r.m1 == 0) {
    a.curn = a.curm = 0;
    a.step = 1000;
    writeText(pm, cls, functionLineText(pm, a, a.locals, 0, 0));
  }
  for (size_t k = 0; k < a.lines.size(); ++k) {
    FnDefLine l = a.lines[k];
    if (!r.holds(l.n, l.m) || (l.n == 0 && l.m == 0)) continue;
    if (pm->pt->flags & SF_ATTENTION) {
      pm->pt->flags &= uint8_t(~SF_ATTENTION);
      return;
    }
    a.curn = l.n;
    a.curm = l.m;
    a.step = stepOf(l.m);
    writeText(pm, cls, functionLineText(pm, a, l.ri, l.n, l.m));
  }
}

void deleteRange(PMR* pm, FnDefArea& a, const LineRange& r) {
  for (size_t k = 0; k < a.lines.size();) {
    if (r.holds(a.lines[k].n, a.lines[k].m)) {
      int32_t ri = a.lines[k].ri;
      a.lines.erase(a.lines.begin() + long(k));
      RiDrop(pm, ri);
      a.flags |= FD_CHANGED;
    } else {
      ++k;
    }
  }
}

// ---- header and lines ----------------------------------------------------------------------------

void takeLocals(PMR* pm, FnDefArea& a, const FnHeader& h) {
  int32_t loc = MakeLocalList(pm, h);
  pm->heap.tempmark = pm->heap.ALM;  // the area owns it now
  if (a.locals > 0) RiDrop(pm, a.locals);
  a.locals = loc;
}

// Loads an existing function's lines as [1] to [n]; false when it cannot be opened (locked, or
// an object without lines).
bool loadFunction(PMR* pm, FnDefArea& a, int32_t entry, int32_t fri) {
  uint8_t* f = RiAddr(pm, fri);
  if (Blk(f)->type != XDFS || (Blk(f)->flag1 & kFnNotShown)) return false;
  int32_t n = Blk(f)->nelm;
  for (int32_t k = 0; k < n; ++k) {
    int32_t ri = *W32(RiAddr(pm, fri), kFnLines + 4 * k);
    RiTake(pm, ri, nullptr);
    a.lines.push_back({ri, k + 1, 0});
  }
  f = RiAddr(pm, fri);
  a.locals = *W32(f, kFnLocals);
  RiTake(pm, a.locals, nullptr);
  a.form = Blk(f)->flag1;
  FunctionStamp(f, a.stamp);
  a.fn = entry;
  a.flags |= FD_EXISTING;
  a.curn = n + 1;
  a.curm = 0;
  a.step = 1000;
  if (a.curn > kMaxLineNumber) {
    a.curn = kMaxLineNumber;
    a.existing = true;
  }
  return true;
}

// A header: on the opening line (state 4) it opens a new definition or an existing function;
// typed as line [0] (state 5) it replaces the header, the function keeping or changing its name.
bool acceptHeader(PMR* pm, FnDefArea& a, const std::string& text) {
  FnHeader h;
  if (!ParseFnHeader(pm, text, h)) return false;
  uint8_t* e = pm->heap.AST + h.fn;
  uint8_t cls = EntryClass(e);
  int32_t v = EntryValue(e);
  bool free = cls == NC_VARIABLE && v == 0;
  if (a.state == 4) {
    if (cls == NC_FUNCTION || cls == NC_OPERATOR) return h.bare && loadFunction(pm, a, h.fn, v);
    if (!free) return false;
    CurrentStamp(pm, a.stamp);
    a.form = 0;
  } else if (!(h.fn == a.fn || free)) {
    return false;
  }
  takeLocals(pm, a, h);
  a.form = uint8_t((a.form & 0xF0) | h.form);
  a.fn = h.fn;
  a.flags |= FD_STORED;
  if (a.state == 5) a.flags |= FD_CHANGED;
  a.curn = a.curm = 0;
  a.step = 1000;
  nextLine(a);
  return true;
}

// The label a token string begins with, or 0.
int32_t leadingLabel(PMR* pm, int32_t ri) {
  uint8_t* l = RiAddr(pm, ri);
  if (Blk(l)->nelm >= 8 && (l[16] & 15) == TK_NAME && l[17] == 1) return TokenValue(l + 18);
  return 0;
}

void storeLine(PMR* pm, FnDefArea& a, const std::string& text) {
  int32_t r = Tokenize(pm, int32_t(text.size()), text.data(), 0, 0);
  if (r == 0) {
    editorMessage(pm, a, kDefnError);
    return;
  }
  pm->heap.tempmark = pm->heap.ALM;  // the area owns the line from here on
  size_t at;
  int k = FindLine(a, a.curn, a.curm, &at);
  if (k < 0) {
    if (a.lines.size() >= size_t(kMaxLineNumber)) {
      RiDrop(pm, r);
      editorMessage(pm, a, MSG_SYSTEM_LIMIT);
      return;
    }
    a.lines.insert(a.lines.begin() + long(at), FnDefLine{r, a.curn, a.curm});
    a.flags |= FD_CHANGED;
  } else {
    int32_t old = a.lines[size_t(k)].ri;
    if (leadingLabel(pm, old) != leadingLabel(pm, r)) a.flags |= FD_CHANGED;
    a.lines[size_t(k)].ri = r;
    RiDrop(pm, old);
  }
  a.flags |= FD_STORED;
  nextLine(a);
}

void abandon(PMR* pm, FnDefArea& a) {
  ReleaseArea(pm, a);
  a.open = false;
}

// ---- one input line --------------------------------------------------------------------------------

// Runs the rest of an input line: text for the current line, or bracket commands.
void commandLine(PMR* pm, FnDefArea& a, const std::string& t, size_t pos) {
  a.state = 5;
  auto fail = [&] { editorMessage(pm, a, kDefnError); };
  while (true) {
    skipBlanks(t, pos);
    if (pos >= t.size()) return;
    if (t[pos] != '[') {
      std::string rest = t.substr(pos);
      if (a.curn == 0 && a.curm == 0) {
        if (!acceptHeader(pm, a, rest)) fail();
      } else {
        storeLine(pm, a, rest);
      }
      return;
    }
    ++pos;
    skipBlanks(t, pos);
    if (pos >= t.size()) return fail();
    uint8_t c = uint8_t(t[pos]);
    if (c == kRightArrow) {
      ++pos;
      skipBlanks(t, pos);
      if (pos >= t.size() || t[pos] != ']' || !onlyBlanks(t, pos + 1)) return fail();
      return abandon(pm, a);
    }
    if (c == kQuad || c == kDelta) {
      ++pos;
      std::vector<LineRange> ranges;
      bool numbered, ranged;
      if (!parseRanges(t, pos, ranges, numbered, ranged) || !onlyBlanks(t, pos)) return fail();
      if (c == kDelta) {
        if (!numbered) return fail();
        for (const LineRange& r : ranges) deleteRange(pm, a, r);
        if (lineExists(a, a.curn, a.curm)) nextLine(a);
        else a.existing = false;
        return;
      }
      if (ranged) writeText(pm, kDisplayClass, std::string("    ") + char(kDel));
      bool shown = false;
      int32_t n0 = a.curn, m0 = a.curm;
      for (const LineRange& r : ranges) {
        showRange(pm, a, kDisplayClass, r);
        shown |= a.curn != n0 || a.curm != m0 || (r.n1 == 0 && r.m1 == 0);
      }
      if (!numbered && (a.flags & FD_CLOSE)) showStamp(pm, a.stamp);
      if (shown) nextLine(a);
      return;
    }
    if (!digit(c)) return fail();
    int32_t n, m, step;
    if (!parseNumber(t, pos, n, m, step) || pos >= t.size()) return fail();
    if (t[pos] == ']') {
      ++pos;
      a.curn = n;
      a.curm = m;
      a.step = step;
      a.existing = false;
      continue;
    }
    // [n⎕0] offers line n for editing: it is shown in place of the prompt.
    size_t q = pos;
    if (uint8_t(t[q]) == kQuad && q + 2 < t.size() && t[q + 1] == '0' && t[q + 2] == ']' && onlyBlanks(t, q + 3)) {
      a.curn = n;
      a.curm = m;
      a.step = step;
      a.existing = lineExists(a, n, m);
      return;
    }
    return fail();
  }
}

// Reads a line of the definition; a trailing ∇ asks to close it, a trailing ⍫ to close and lock.
std::string readDefinitionLine(PMR* pm, FnDefArea& a) {
  std::string w = NextInputLine(pm, kPromptClass);
  if (!w.empty() && (uint8_t(w.back()) == kDel || uint8_t(w.back()) == kLockDel)) {
    a.flags |= uint8_t(FD_CLOSE | (uint8_t(w.back()) == kLockDel ? FD_LOCK : 0));
    w.pop_back();
    while (!w.empty() && w.back() == ' ') w.pop_back();
  }
  return w;
}

void prompt(PMR* pm, FnDefArea& a) {
  if (a.existing && lineExists(a, a.curn, a.curm)) {
    int k = FindLine(a, a.curn, a.curm);
    int32_t ri = k < 0 ? a.locals : a.lines[size_t(k)].ri;
    std::string text = functionLineText(pm, a, ri, a.curn, a.curm);
    // At a terminal the line is put into the edit line; elsewhere it stands above the answer.
    if (!HostPresetLine(pm, text)) writeText(pm, kPromptClass, text);
    return;
  }
  a.existing = false;
  char label[32];
  int len = LineLabelText(label, a.curn, a.curm, 5);
  uint8_t keep = pm->disp->outclass;
  pm->disp->outclass = kPromptClass;
  PutLine(pm, reinterpret_cast<const uint8_t*>(label), size_t(len));
  pm->disp->outclass = keep;
}

// Whether two functions have the same list (labels or header names) at offset `at`.
bool sameList(PMR* pm, int32_t f1, int32_t f2, int at) {
  int32_t r1 = *W32(RiAddr(pm, f1), at), r2 = *W32(RiAddr(pm, f2), at);
  if (r1 <= 0 || r2 <= 0) return r1 == r2;
  MEntry* l1 = Blk(RiAddr(pm, r1));
  MEntry* l2 = Blk(RiAddr(pm, r2));
  int64_t words = int64_t(l1->nelm) * (l1->type == XLAB ? 2 : 1);
  return l1->nelm == l2->nelm && l1->rank == l2->rank &&
         memcmp(RiAddr(pm, r1) + 16, RiAddr(pm, r2) + 16, size_t(4 * words)) == 0;
}

// Frames running the function just replaced go on in the new definition when its labels and
// header names are those they were called with; otherwise they keep the old one with an
// invalid line (they cannot go on), and SI WARNING says so.
void updateRunningFrames(PMR* pm, int32_t oldri, int32_t newri) {
  if (pm->heap.stacktop < 2) return;
  bool warn = false;
  for (int32_t i = 1; i <= pm->heap.stacktop; ++i) {
    uint8_t* e = RiAddr(pm, StackSlot(pm, i));
    if (Blk(e)->type != XXFN || *W32(e, kFrFn) != oldri) continue;
    if (!sameList(pm, oldri, newri, kFnLabels) || !sameList(pm, oldri, newri, kFnLocals)) {
      *W32(e, kFrLineNo) = INT32_MIN;
      warn = true;
      continue;
    }
    RiTake(pm, newri, nullptr);
    *W32(RiAddr(pm, StackSlot(pm, i)), kFrFn) = newri;
    RiDrop(pm, oldri);
  }
  if (warn) PutMessageLine(pm, OC_ERROR, kSiWarning);
}

// The end of a definition: fixed when anything was stored or a lock asked for, else dropped.
void closeDefinition(PMR* pm, FnDefArea& a) {
  if (a.flags & (FD_LOCK | FD_CHANGED | FD_STORED)) {
    if (a.flags & FD_LOCK) a.form |= 0xF0;
    uint8_t* e = pm->heap.AST + a.fn;
    int32_t old = (EntryClass(e) == NC_FUNCTION || EntryClass(e) == NC_OPERATOR) ? EntryValue(e) : 0;
    if (old > 0) RiTake(pm, old, nullptr);  // kept for the comparison with the frames
    int32_t fri;
    try {
      fri = FixArea(pm, a);
    } catch (const AplSignal&) {
      if (old > 0) RiDrop(pm, old);
      throw;
    }
    if (old > 0) {
      updateRunningFrames(pm, old, fri);
      RiDrop(pm, old);
    }
  } else {
    ReleaseArea(pm, a);
  }
  a.open = false;
}

// Runs fn; an error is reported (false) and the definition stays open. An error that ends the session
// or clears the workspace takes the definition with it.
template <class F>
bool guarded(PMR* pm, FnDefArea& a, F fn) {
  try {
    fn();
    return true;
  } catch (const AplSignal& s) {
    if (s.status == Unwind::kEndSession || s.reset) {
      // The heap the area referred to is given up or is being torn down.
      a.lines.clear();
      a.locals = 0;
      a.open = false;
      throw;
    }
    ReleaseErrorQuarantine(pm);
    pm->disp->dispmode = DM_RESULT;
    if (s.msg > 0 && !s.shown) PutErrorLine(pm, OC_ERROR, s.msg, s.detail);
    a.flags &= uint8_t(~FD_CLOSE);
    return false;
  }
}

void inputLoop(PMR* pm, FnDefArea& a) {
  while (a.open) {
    guarded(pm, a, [&] {
      pm->heap.tempmark = pm->heap.ALM;
      if (a.flags & FD_CLOSE) return closeDefinition(pm, a);
      if (a.curn > kMaxLineNumber) a.curn = kMaxLineNumber;
      prompt(pm, a);
      std::string w = readDefinitionLine(pm, a);
      commandLine(pm, a, w, 0);
    });
  }
}

}  // namespace

static std::string lineLabel(int32_t n, int32_t m) {
  if (n == INT32_MIN) return "[]";
  std::string s = "[" + std::to_string(n);
  if (m > 0) {
    char frac[8];
    snprintf(frac, sizeof frac, "%04d", m % 10000);
    int k = 3;
    while (k > 0 && frac[k] == '0') frac[k--] = 0;
    s += ".";
    s += frac;
  }
  return s + "]";
}

int LineLabelText(char* buf, int32_t line, int32_t subline, int width) {
  std::string s = LineLabel(line, subline);
  if (line != INT32_MIN) {
    s.push_back(' ');
    while (int(s.size()) < width + 1) s.push_back(' ');
  }
  memcpy(buf, s.data(), s.size());
  buf[s.size()] = 0;
  return int(s.size());
}

void FnDefEnter(PMR* pm) {
  FnDefArea& a = WorkArea(pm);
  std::string w(reinterpret_cast<const char*>(pm->sess->curline),
                size_t(pm->sess->curlinelen > 0 ? pm->sess->curlinelen : 0));
  if (w.empty()) return;
  ReleaseArea(pm, a);
  a.flags = uint8_t(uint8_t(w[0]) == kLockDel ? FD_LOCK : 0);
  w.erase(0, 1);
  bool closes = false;
  if (!w.empty() && (uint8_t(w.back()) == kDel || uint8_t(w.back()) == kLockDel)) {
    a.flags |= uint8_t(FD_CLOSE | (uint8_t(w.back()) == kLockDel ? FD_LOCK : 0));
    w.pop_back();
    closes = true;
  }
  a.existing = false;
  a.pending[0] = 255;
  a.state = 4;
  a.curn = a.curm = 0;
  a.step = 1000;
  a.form = 0;
  a.fn = 0;
  a.open = true;
  // The header runs to the first bracket (a comment in it may hold any character).
  size_t pos = 0;
  skipBlanks(w, pos);
  size_t end = pos;
  while (end < w.size() && w[end] != '[' && uint8_t(w[end]) != kLamp) ++end;
  if (end < w.size() && uint8_t(w[end]) == kLamp) end = w.size();
  if (!closes && end >= w.size()) {
    bool taken = true;
    guarded(pm, a, [&] { taken = ExternalEditDefinition(pm, w.substr(pos)); });
    if (taken) {
      abandon(pm, a);
      return;
    }
  }
  bool opened = false;
  bool ran = guarded(pm, a, [&] { opened = acceptHeader(pm, a, w.substr(pos, end - pos)); });
  if (!opened) {
    // A refused header ends the definition: nothing was opened.
    if (ran) PutMessageLine(pm, OC_ERROR, kDefnError);
    abandon(pm, a);
    return;
  }
  if (end < w.size()) guarded(pm, a, [&] { commandLine(pm, a, w, end); });
  inputLoop(pm, a);
}

void FnDefResume(PMR* pm) {
  FnDefArea& a = WorkArea(pm);
  if (!a.open) return;
  a.state = 5;
  inputLoop(pm, a);
}

void SFNW(PMR* pm, int32_t lineref, int32_t, int32_t) {
  FnDefArea& a = WorkArea(pm);
  writeText(pm, kDisplayClass, functionLineText(pm, a, lineref, a.open ? a.curn : -1, a.curm));
}

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  LineLabel.fn = lineLabel;
  return true;
}();

}  // namespace kalo
