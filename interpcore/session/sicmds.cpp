// The state indicator seen by the user: the listing of )SI, )SIS and )SINL, the matrix form of
// the same listing, and the clearing of )RESET and )SIC.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../analyser/defcall.h"
#include "../analyser/xstack.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/sysvarcache.h"
#include "../base/displaystate.h"
#include "../display/stmttext.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../system/editor.h"
#include "hostserv.h"
#include "services.h"
#include "../system/commands.h"
#include "session.h"
#include "../analyser/liveops.h"

namespace kalo {

namespace {

constexpr int kIncorrectCommand = 25;

uint8_t* elementAt(PMR* pm, int32_t i) { return RiAddr(pm, StackSlot(pm, i)); }

// Elements that open a line of their own: a call, an execute or ⎕ input, a suspension.
bool linesElement(uint8_t* e) {
  uint8_t t = Blk(e)->type;
  return t == XXFN || t == XXQ || t == XERR;
}

// The line that was current at stack position i, its token offset and the call position: kept
// by the nearest element above i that opened a new line (the call position in the state it
// saved), or the instance's current line when there is none.
void lineAt(PMR* pm, int32_t i, int32_t* line, int32_t* tokoff, int32_t* callpos) {
  for (int32_t j = i + 1; j <= pm->heap.stacktop; ++j) {
    uint8_t* e = elementAt(pm, j);
    if (!linesElement(e)) continue;
    bool err = Blk(e)->type == XERR;
    *line = *W32(e, err ? kErLine : kFrLine);
    *tokoff = *W32(e, err ? kErTokoff : kFrTokoff);
    *callpos = SavedCallPos(e);
    return;
  }
  *line = pm->an.lineri;
  *tokoff = pm->an.tokoff;
  *callpos = LiveCallPos(pm);
}

std::string functionName(PMR* pm, uint8_t* frame) {
  uint8_t* f = RiAddr(pm, *W32(frame, kFrFn));
  return EntryNameText(FunctionNameTable(pm, f) + *W32(f, kFnName));
}

int32_t frameLine(uint8_t* frame) {
  int32_t n = *W32(frame, kFrLineNo);
  return n == INT32_MIN ? n : std::abs(n);
}

// One entry of the listing: its first row, and for the statement forms the statement with the
// token offset the caret goes under (line 0 when there is none).
struct SiRow {
  std::string head;
  int32_t line = 0, tokoff = -1, callpos = 0;
  int32_t level = 0;  // stack position whose line the statement is
  int32_t frame = 0;  // stack position of a function entry, for its local names
};

// A statement as it was seen where it ran: its names are those of the symbol table of its level
// (a namespace function's own), which is current only while it is shown.
std::string statementText(PMR* pm, const SiRow& r, StatementCarets* c) {
  struct KeepTable {
    PMR* pm;
    int32_t ri;
    ~KeepTable() { pm->heap.AST = RiAddr(pm, ri); }
  } keep{pm, Owner(pm->heap.AST)};
  pm->heap.AST = RiAddr(pm, TableAtLevel(pm, r.level));
  return SDPY(pm, r.line, r.tokoff, r.callpos > 0 ? r.callpos : -1, c);
}

// The rows of the listing, most recent first. count: rows wanted (-1 all); entries at or below
// `level` are left out; star: "*" rows and the most recent function included, or five-blank rows
// and the most recent function left out; stmts: the statement forms.
std::vector<SiRow> collectRows(PMR* pm, int count, int32_t level, bool star, bool stmts) {
  std::vector<SiRow> rows;
  bool skipFn = !star;
  int32_t i = pm->heap.stacktop;
  for (; i > level && (count < 0 || int(rows.size()) < count); --i) {
    uint8_t* e = elementAt(pm, i);
    SiRow r;
    if (Blk(e)->type == XXFN) {
      if (skipFn) {
        skipFn = false;
        continue;
      }
      int32_t n = frameLine(e);
      r.head = functionName(pm, e) + LineLabel(n, 0);
      r.frame = r.level = i;
      if (stmts && n > 0) lineAt(pm, i, &r.line, &r.tokoff, &r.callpos);
    } else if (Blk(e)->type == XERR && i != pm->heap.stacktop) {
      r.head = star ? "*" : "     ";
      r.level = i;
      if (stmts && star) lineAt(pm, i, &r.line, &r.tokoff, &r.callpos);
    } else {
      continue;
    }
    rows.push_back(r);
  }
  // The immediate-execution level closes a listing that reached the bottom.
  if (level == 0 && i == 0 && pm->heap.stacktop > 0 && (count < 0 || int(rows.size()) < count)) {
    SiRow r;
    r.head = star ? "*" : "     ";
    if (stmts && star) lineAt(pm, 0, &r.line, &r.tokoff, &r.callpos);
    rows.push_back(r);
  }
  return rows;
}

// A row's text and caret columns in the statement forms.
std::string rowText(PMR* pm, const SiRow& r, int32_t* left, int32_t* right) {
  *left = *right = -1;
  if (r.line <= 0) return r.head;
  StatementCarets c;
  std::string prefix = r.head + ' ';
  std::string text = prefix + statementText(pm, r, &c);
  int32_t p = int32_t(prefix.size());
  if (c.left >= 0) *left = c.left + p;
  if (c.right >= 0) *right = c.right + p;
  return text;
}

void writeRow(PMR* pm, std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  text.push_back('\r');
  PutLine(pm, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The local names of the function entry at stack position i, after five blanks, folded at the
// print width.
void writeLocals(PMR* pm, int32_t i) {
  uint8_t* frame = elementAt(pm, i);
  uint8_t* table = RiAddr(pm, TableAtLevel(pm, i));
  size_t pw = size_t(pm->sv->pw > 0 ? pm->sv->pw : 79);
  std::string line(5, ' ');
  bool any = false;
  for (int32_t k = 0; k < *W32(frame, kFrLocals); ++k) {
    uint8_t* e = table + LocalEntry(FrameLocal(frame, k));
    std::string name(reinterpret_cast<char*>(EntryName(e)), EntryLength(e));
    if (any && line.size() + 1 + name.size() > pw) {
      writeRow(pm, line);
      line = name;
      continue;
    }
    if (any) line += ' ';
    line += name;
    any = true;
  }
  line.push_back('\r');
  PutLine(pm, reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

bool restIsEmpty(const uint8_t* rest, const uint8_t* end) {
  for (; rest < end && *rest != 13; ++rest)
    if (*rest != ' ') return false;
  return true;
}

}  // namespace

static void showStateIndicator(PMR* pm, const uint8_t* rest, const uint8_t* end, int n, int cmd) {
  if (!restIsEmpty(rest, end)) SignalError(pm, kIncorrectCommand, 0);
  if (n == 0 || pm->heap.stacktop <= 0) return;
  pm->disp->outclass = uint8_t(OC_MORE | OC_COMMAND);
  std::vector<SiRow> rows = collectRows(pm, n, 0, true, cmd == CMD_SIS);
  for (const SiRow& r : rows) {
    if (cmd != CMD_SIS) {
      writeRow(pm, r.head);
      if (cmd == CMD_SINL && r.frame) writeLocals(pm, r.frame);
      continue;
    }
    int32_t left, right;
    std::string text = rowText(pm, r, &left, &right);
    if (r.line <= 0) {
      writeRow(pm, text);
      continue;
    }
    std::vector<std::string> lines;
    FoldStatement(pm, text, left, right, lines);
    for (const std::string& l : lines) writeRow(pm, l);
  }
}

static void clearStateIndicator(PMR* pm, const uint8_t* rest, const uint8_t* end, int n) {
  if (!restIsEmpty(rest, end)) SignalError(pm, kIncorrectCommand, 0);
  if (n == 0 || pm->heap.stacktop <= 0) return;
  int32_t level = 0;
  if (n > 0) {
    // The most recent n suspensions go: the stack is cut just above the next one below them.
    int passed = 0;
    for (int32_t i = pm->heap.stacktop; i >= 1; --i) {
      if (Blk(elementAt(pm, i))->type != XERR) continue;
      if (passed++ == n) {
        level = i;
        break;
      }
    }
  }
  ReleaseLiveState(pm);
  if (pm->an.lineri > 0) RiDrop(pm, pm->an.lineri);
  pm->an.lineri = 0;
  eres(pm, level);
  ReleaseLiveState(pm);
  uint8_t* top = TopElement(pm);
  // A pendent function left on top is suspended where it stands.
  if (top && Blk(top)->type == XXFN && pm->an.lineri > 0) {
    pm->an.execflags |= XF_DEFLINE;
    SuspendFunction(pm, 0);
  }
  if (pm->an.lineri > 0) RiDrop(pm, pm->an.lineri);
  pm->an.lineri = 0;
  pm->an.execflags &= uint8_t(~(XF_DEFLINE | XF_IMMBRANCH));
  ReturnToPrompt();
}

int32_t ErrorLineText(PMR* pm, int32_t level, std::u32string& text, int32_t* left, int32_t* right) {
  text.clear();
  *left = *right = -1;
  if (level < 0 || level > pm->heap.stacktop) return 0;
  SiRow r;
  r.level = level;
  lineAt(pm, level, &r.line, &r.tokoff, &r.callpos);
  if (r.line <= 0) return 0;
  StatementCarets c;
  std::string t = statementText(pm, r, &c);
  for (char ch : t) text.push_back(C1ToUnicode(uint8_t(ch)));
  *left = c.left;
  *right = c.right > c.left ? c.right : -1;
  return int32_t(text.size());
}

static int32_t stateIndicatorText(PMR* pm, int count, int level, int star, int kind) {
  if (!pm->heap.AM || !pm->heap.ASTK) return 0;
  if (level < 0) level = 0;
  std::vector<SiRow> rows = count == 0 ? std::vector<SiRow>() : collectRows(pm, count, level, star != 0, kind == 8);
  if (rows.empty() && count != 0) return 0;
  std::vector<std::u32string> text;
  for (const SiRow& r : rows) {
    int32_t left, right;
    std::string t = kind == 8 ? rowText(pm, r, &left, &right) : r.head;
    std::u32string w;
    for (char ch : t) w.push_back(C1ToUnicode(uint8_t(ch)));
    text.push_back(w);
    if (kind == 8 && r.line > 0) {
      std::u32string car;
      if (left >= 0) {
        car.assign(size_t(left), U' ');
        car.push_back(U'^');
        if (right > left) {
          car.append(size_t(right - left - 1), U' ');
          car.push_back(U'^');
        }
      }
      text.push_back(car);
    }
  }
  size_t width = 0;
  for (const std::u32string& t : text) width = std::max(width, t.size());
  if (int64_t(text.size()) * int64_t(width) > INT32_MAX) return 0;
  bool quiet = pm->heap.quietalloc;
  pm->heap.quietalloc = true;
  uint8_t* m = AllocArray(pm, int64_t(text.size()) * int64_t(width), 2, XCL);
  pm->heap.quietalloc = quiet;
  if (!m) return 0;
  Blk(m)->dims()[0] = int32_t(text.size());
  Blk(m)->dims()[1] = int32_t(width);
  uint8_t* d = Blk(m)->data();
  for (size_t r = 0; r < text.size(); ++r)
    for (size_t k = 0; k < width; ++k) {
      uint32_t ch = k < text[r].size() ? uint32_t(text[r][k]) : uint32_t(' ');
      memcpy(d + 4 * (r * width + k), &ch, 4);
    }
  return Owner(m);
}

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  StateIndicatorText.fn = stateIndicatorText;
  ClearStateIndicator.fn = clearStateIndicator;
  ShowStateIndicator.fn = showStateIndicator;
  return true;
}();

}  // namespace kalo
