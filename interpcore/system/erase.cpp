// )ERASE: each name of the line, and each name listed in the rows of a character variable given
// as "(V)", is expunged from the active symbol table; the user names that stay are listed after
// NOT ERASED:. Names are looked up, never entered: erasing a name the table lacks adds nothing.
#include <algorithm>
#include <string>
#include <vector>

#include "../analyser/defcall.h"
#include "../base/codepage.h"
#include "../base/sessioncalls.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/displaystate.h"
#include "../heap/layout.h"
#include "../heap/refs.h"
#include "../names/nssvc.h"
#include "../names/symtab.h"
#include "../names/tokenizer.h"
#include "commands.h"
#include "outputlist.h"

namespace kalo {

namespace {

const uint8_t kQuadCode = uint8_t(Utf8ToC1("⎕")[0]);
const uint8_t kDeltaCode = uint8_t(Utf8ToC1("∆")[0]);
constexpr size_t kMaxName = 255;

// Length of the user name that begins at p (0 when none does).
size_t nameLength(const uint8_t* p, const uint8_t* end) {
  if (p >= end || CharClass(*p) != 2 || *p == kQuadCode) return 0;
  const uint8_t* q = p + 1;
  while (q < end && (NameCharFlags(*q) & NF_NAME)) ++q;
  return size_t(q - p);
}

// Whether [p, p + n) is exactly one plain name: no system name, no stop or trace prefix.
bool plainName(const uint8_t* p, size_t n) {
  if (n == 0 || n > kMaxName || nameLength(p, p + n) != n) return false;
  return !(n >= 3 && (p[0] == 'S' || p[0] == 'T') && p[1] == kDeltaCode && CharClass(p[2]) == 2);
}

// Expunges the entry at `at` of the active table; a user name that keeps its value is listed.
void expunge(PMR* pm, int32_t at, OutputList& list) {
  SymbolEntry(pm, at);
  uint8_t* e = pm->heap.AST + at;
  if (EntryValue(e) == 0 || at < kFirstNameEntry) return;
  std::string name(reinterpret_cast<char*>(EntryName(e)), EntryLength(e));
  AppendOutputLine(pm, list, reinterpret_cast<const uint8_t*>(name.data()), name.size());
}

void eraseName(PMR* pm, const uint8_t* name, size_t n, OutputList& list) {
  uint8_t* e = FindName(pm->heap.AST, name, int(n));
  if (e) expunge(pm, int32_t(e - pm->heap.AST), list);
}

// "(V)": the rows of the character variable V name the names to erase.
void eraseIndirect(PMR* pm, const uint8_t* word, size_t len, OutputList& list) {
  const uint8_t* v = word + 1;
  size_t n = len - 2;
  if (!plainName(v, n)) {
    AppendOutputLine(pm, list, word, len);
    return;
  }
  uint8_t* e = FindName(pm->heap.AST, v, int(n));
  if (!e) return;
  int32_t value = EntryValue(e);
  uint8_t* b = EntryClass(e) == NC_VARIABLE && value > 0 ? ObjectByRI(pm, value) : nullptr;
  if (!b || (Blk(b)->type != XC && Blk(b)->type != XCL) || Blk(b)->rank > 2 || Blk(b)->nelm < 1) {
    AppendOutputLine(pm, list, word, len);
    return;
  }
  // The rows are read before anything is erased: V itself may be among the names.
  std::string text = OneByteText(pm, value);
  size_t cols = Blk(b)->rank == 2 ? size_t(Blk(b)->dims()[1]) : text.size();
  std::vector<std::string> rows;
  for (size_t at = 0; cols > 0 && at + cols <= text.size(); at += cols) rows.push_back(text.substr(at, cols));
  for (const std::string& row : rows) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(row.data());
    const uint8_t* end = p + row.size();
    while (p < end && *p == ' ') ++p;
    size_t k = nameLength(p, end);
    if (k > 0 && k <= kMaxName) eraseName(pm, p, k, list);
  }
}

// Writes the line so far: the trailing blank after its last name is not shown.
void writeListLine(PMR* pm, OutputList& list) {
  std::string t = list.line;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  list.line.clear();
  if (t.empty()) return;
  t += '\r';
  uint8_t keep = pm->disp->outclass;
  pm->disp->outclass = uint8_t(list.written ? OC_COMMAND : OC_ERROR);
  list.written = true;
  try {
    PutLine(pm, reinterpret_cast<const uint8_t*>(t.data()), t.size());
  } catch (...) {
    pm->disp->outclass = keep;
    throw;
  }
  pm->disp->outclass = keep;
}

}  // namespace

void AppendOutputLine(PMR* pm, OutputList& list, const uint8_t* name, size_t len) {
  size_t pw = size_t(GetPrintWidth(pm));
  if (list.count++ == 0) list.line = ErrorMessageText(pm, list.msg, 0) + " ";
  while (len > 0) {
    size_t piece = std::min(len, pw);
    // A line never holds more than ⎕PW characters of names and heading.
    if (!list.line.empty() && list.line.size() + piece > pw) writeListLine(pm, list);
    list.line.append(reinterpret_cast<const char*>(name), piece);
    list.line += ' ';
    name += piece;
    len -= piece;
  }
}

void EndOutputList(PMR* pm, OutputList& list) {
  if (list.count > 0) writeListLine(pm, list);
}

void EraseCommand(PMR* pm, CommandRest& r) {
  OutputList list(MSG_NOT_ERASED);
  while (true) {
    SkipBlanks(r);
    if (r.p >= r.end) break;
    const uint8_t* w = r.p;
    while (r.p < r.end && *r.p != ' ') ++r.p;
    size_t n = size_t(r.p - w);
    if (n >= 3 && w[0] == '(' && w[n - 1] == ')') eraseIndirect(pm, w, n, list);
    else if (plainName(w, n)) eraseName(pm, w, n, list);
    else AppendOutputLine(pm, list, w, n);
  }
  EndOutputList(pm, list);
}

}  // namespace kalo
