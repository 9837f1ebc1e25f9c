// The system-command processor: recognition, mode checks, the number after the word, file names
// and words, and the commands whose whole work is done here. The line is a private copy, so it is
// cut and upper-cased in place as it is read.
#include "commands.h"
#include "sysserv.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../analyser/defcall.h"
#include "../analyser/sisvc.h"
#include "../analyser/xstack.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/sessioncalls.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/sessionstate.h"
#include "../base/displaystate.h"
#include "../base/texts.h"
#include "../heap/layout.h"
#include "../heap/refs.h"
#include "../names/nssvc.h"
#include "../names/symtab.h"

namespace kalo {

namespace {

constexpr int kMaxCommandNumber = 32767;
constexpr int kQuadEcKind = 6;
constexpr size_t kMaxPlainName = 64;

[[noreturn]] void incorrect(PMR* pm) { SignalError(pm, MSG_INCORRECT_COMMAND, 0); }

bool isBlank(uint8_t c) { return c == ' ' || c == '\t'; }
bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// ⎕EC running below the current line (no suspension between): the command came from its ⎕ input.
bool underQuadEc(PMR* pm) {
  if (!pm->heap.ASTK) return false;
  for (int32_t i = pm->heap.stacktop; i >= 1; --i) {
    uint8_t* e = RiAddr(pm, StackSlot(pm, i));
    if (Blk(e)->type == XERR) return false;
    if (Blk(e)->type == XXQ && (e[kXqKind] & 31) == kQuadEcKind) return true;
  }
  return false;
}

bool allowedUnderQuadEc(int index) {
  switch (index) {
    case CMD_ERASE:
    case CMD_VARS:
    case CMD_FNS:
    case CMD_OPS:
    case CMD_NMS:
    case CMD_SINL:
    case CMD_SIS:
    case CMD_SI:
    case CMD_SYMBOLS:
    case CMD_LIB:
    case CMD_WSID:
    case CMD_DROP:
    case CMD_HOST:
    case CMD_MORE:
    case CMD_EDITOR: return true;
    default: return false;
  }
}

bool refusedInProgramInterface(int index) {
  switch (index) {
    case CMD_LIB:
    case CMD_WSID:
    case CMD_SAVE:
    case CMD_LOAD:
    case CMD_DROP:
    case CMD_OUT:
    case CMD_IN:
    case CMD_PIN:
    case CMD_COPY:
    case CMD_PCOPY:
    case CMD_EDITOR: return true;
    default: return false;
  }
}

// Back to the prompt as if the line had ended: the workspace may be a different one now.
[[noreturn]] void leaveToPrompt() { ReturnToPrompt(); }

// A command typed at ⎕ input runs below the statement that asked, whose frames still hold
// references into the heap: the workspace is replaced at the session's recovery point once
// they have unwound, where the reset shows CLEAR WS or installs the load made ready.
bool underAnalyser(PMR* pm) { return pm->an.lineri > 0; }

[[noreturn]] void clearAtRecoveryPoint() { ReturnToPrompt(true); }

void writeLine(PMR* pm, int cls, const std::string& text) {
  std::string line = text + "\r";
  HostWrite(pm, cls, reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

std::string messageText(PMR* pm, int n) { return ErrorMessageText(pm, n, 0); }

// Failures of )LIB, )COPY and )PCOPY: no room is SYSTEM LIMIT with its detail.
void signalResult(PMR* pm, int rc) {
  if (rc == 0) return;
  if (rc == MSG_SYSTEM_LIMIT) SignalError(pm, MSG_SYSTEM_LIMIT, 7);
  SignalError(pm, rc, 0);
}

// The number after the command word: digits, then a blank or the end.
int readNumber(PMR* pm, CommandRest& r, bool symbols) {
  SkipBlanks(r);
  if (r.p >= r.end || !isDigit(*r.p)) return -1;
  int64_t v = 0;
  for (; r.p < r.end && isDigit(*r.p); ++r.p) {
    v = v * 10 + (*r.p - '0');
    if (v > INT32_MAX) incorrect(pm);
  }
  if (!symbols && v > kMaxCommandNumber) incorrect(pm);
  if (r.p < r.end && *r.p != ' ') incorrect(pm);
  SkipBlanks(r);
  return int(v);
}

std::string workspaceTitle(PMR* pm) {
  if (!pm->sess->wsid[0]) return messageText(pm, MSG_CLEAR_WS);
  std::string t;
  if (pm->sess->wslib != 0) t = std::to_string(pm->sess->wslib) + " ";
  return t + pm->sess->wsid;
}

void wsidCommand(PMR* pm, CommandRest& r) {
  if (RestIsEmpty(r)) {
    if (r.n >= 0) incorrect(pm);
    writeLine(pm, OC_COMMAND, workspaceTitle(pm));
    return;
  }
  FileNameRecord rec{};
  int n = r.n;
  ParseFileName(pm, r, rec);
  ExpectEnd(pm, r);
  std::string was = messageText(pm, MSG_WAS) + workspaceTitle(pm);
  pm->sess->wslib = int16_t(n < 0 ? 0 : n);
  snprintf(pm->sess->wsid, sizeof pm->sess->wsid, "%s", rec.name);
  pm->sess->wsidchanged = 1;
  writeLine(pm, OC_COMMAND, was);
}

void saveCommand(PMR* pm, CommandRest& r) {
  if (r.n >= 0 && RestIsEmpty(r)) incorrect(pm);
  FileNameRecord rec{};
  bool named = !RestIsEmpty(r);
  if (named) {
    ParseFileName(pm, r, rec);
    ExpectEnd(pm, r);
  }
  int damaged = Checkws(pm);
  signalResult(pm, SaveWorkspace(pm, r.n, named ? 1 : 0, named ? rec.name : "", damaged));
}

// )LOAD 1 CLEANSPACE: no file, a clear workspace and a fixed stamp.
bool cleanspace(PMR* pm, CommandRest& r) {
  if (r.n != 1) return false;
  uint8_t* p = r.p;
  static const char kWord[] = "CLEANSPACE";
  for (const char* k = kWord; *k; ++k, ++p)
    if (p >= r.end || toupper(*p) != *k) return false;
  CommandRest after = r;
  after.p = p;
  if (!RestIsEmpty(after)) return false;
  NamespaceCloseAll(pm);
  bool later = underAnalyser(pm);
  if (!later) ResetState(pm, 0);
  double tz = GetTimeZone(pm);
  int64_t s = 2415239 + int64_t(tz * 3600);
  int64_t day = s / 86400, rem = s % 86400;
  char stamp[96];
  int dec = tz == std::floor(tz) ? 0 : (tz - std::floor(tz) == 0.5 ? 1 : 2);
  if (tz == 0)
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d.%02d.%02d (GMT)", 1966, 11, int(day), int(rem / 3600),
             int(rem % 3600 / 60), int(rem % 60));
  else
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d.%02d.%02d (GMT%+1.*f)", 1966, 11, int(day), int(rem / 3600),
             int(rem % 3600 / 60), int(rem % 60), dec, tz);
  writeLine(pm, OC_COMMAND, messageText(pm, MSG_SAVED) + stamp);
  if (later) clearAtRecoveryPoint();
  return true;
}

void loadCommand(PMR* pm, CommandRest& r) {
  if (cleanspace(pm, r)) leaveToPrompt();
  FileNameRecord rec{};
  ParseFileName(pm, r, rec);
  ExpectEnd(pm, r);
  bool later = underAnalyser(pm);
  int rc = later ? PrepareDeferredLoad(pm, r.n, rec.name) : LoadWorkspace(pm, r.n, 1, rec.name);
  // A file that failed its checks has left the active workspace as it was.
  if (rc == MSG_WS_INVALID) {
    writeLine(pm, OC_ERROR, messageText(pm, MSG_WS_INVALID));
    return;
  }
  signalResult(pm, rc);
  if (later) clearAtRecoveryPoint();
  FinishLoad(pm);
  leaveToPrompt();
}

void dropCommand(PMR* pm, CommandRest& r) {
  if (r.n == 0) incorrect(pm);
  FileNameRecord rec{};
  snprintf(rec.ext, sizeof rec.ext, ".apl");
  ParseFileName(pm, r, rec);
  ParseFileExtension(pm, r, rec);
  ExpectEnd(pm, r);
  signalResult(pm, DeleteWorkspaceFile(pm, &rec));
  ShowSavedTimestamp(pm, 0, time(nullptr), GetTimeZone(pm), 0, "");
}

void transferCommand(PMR* pm, CommandRest& r) {
  if (r.n == 0) incorrect(pm);
  FileNameRecord rec{};
  snprintf(rec.ext, sizeof rec.ext, ".atf");
  ParseFileName(pm, r, rec);
  ParseFileExtension(pm, r, rec);
  int rc = TransferCommand(pm, r.index, &rec, r);
  if (rc == 0) return;
  // )OUT writes its file whole or not at all, so a failure leaves an earlier file as it was.
  SignalError(pm, rc, 0);
}

void copyCommand(PMR* pm, CommandRest& r) {
  char* words[64];
  int argc = SplitWords(r, words, 64);
  int rc = r.index == CMD_COPY ? CopyCommand(pm, r.n, argc, words) : PCopyCommand(pm, r.n, argc, words);
  if (rc == MSG_WS_INVALID) {
    writeLine(pm, OC_COMMAND, messageText(pm, MSG_WS_INVALID));
    return;
  }
  signalResult(pm, rc);
}

void runCommand(PMR* pm, CommandRest& r) {
  switch (r.index) {
    case CMD_CONTINUE:
    case CMD_OFF:
      if (r.n >= 0) incorrect(pm);
      ExpectEnd(pm, r);
      if (r.index == CMD_CONTINUE && !pm->sess->piinst) SaveContinueWorkspace(pm, 0);
      AbortSession(pm);
    case CMD_CLEAR:
      if (r.n >= 0) incorrect(pm);
      ExpectEnd(pm, r);
      NamespaceCloseAll(pm);
      if (underAnalyser(pm)) clearAtRecoveryPoint();
      ResetState(pm, 1);
      leaveToPrompt();
    case CMD_VARS:
    case CMD_FNS:
    case CMD_OPS:
    case CMD_NMS:
      // A listing takes letters, not a number.
      if (r.n >= 0) incorrect(pm);
      ListNames(pm, r.p, r.end, r.index);
      return;
    case CMD_SINL:
    case CMD_SIS:
    case CMD_SI: ShowStateIndicator(pm, r.p, r.end, r.n, r.index); return;
    case CMD_RESET:
    case CMD_SIC: ClearStateIndicator(pm, r.p, r.end, r.n); return;
    case CMD_ERASE: EraseCommand(pm, r); return;
    case CMD_SYMBOLS: SymbolsCommand(pm, r); return;
    case CMD_LIB: {
      char* words[64];
      int argc = SplitWords(r, words, 64);
      signalResult(pm, LibCommand(pm, r.n, argc, words));
      return;
    }
    case CMD_WSID: wsidCommand(pm, r); return;
    case CMD_SAVE: saveCommand(pm, r); return;
    case CMD_LOAD: loadCommand(pm, r); return;
    case CMD_DROP: dropCommand(pm, r); return;
    case CMD_OUT:
    case CMD_IN:
    case CMD_PIN: transferCommand(pm, r); return;
    case CMD_COPY:
    case CMD_PCOPY: copyCommand(pm, r); return;
    case CMD_HOST: HostCommand(pm, C1ToUtf8(r.p, size_t(r.end - r.p)), true); return;
    case CMD_MORE:
      ExpectEnd(pm, r);
      writeLine(pm, OC_COMMAND, messageText(pm, MSG_NO_MORE_INFO));
      return;
    case CMD_EDITOR: EditorCommand(pm, r); return;
    default: incorrect(pm);
  }
}

}  // namespace

void FinishLoad(PMR* pm) {
  Checkws(pm);
  if (pm->runlx) {
    static const std::string lx = Utf8ToC1("⍎⎕LX");
    ExecuteText(pm, reinterpret_cast<const uint8_t*>(lx.data()), int32_t(lx.size()));
  }
}

void SkipBlanks(CommandRest& r) {
  while (r.p < r.end && *r.p == ' ') ++r.p;
}

bool RestIsEmpty(const CommandRest& r) {
  for (const uint8_t* q = r.p; q < r.end; ++q)
    if (*q != ' ') return false;
  return true;
}

void ExpectEnd(PMR* pm, const CommandRest& r) {
  if (!RestIsEmpty(r)) incorrect(pm);
}

void ParseFileName(PMR* pm, CommandRest& r, FileNameRecord& rec) {
  SkipBlanks(r);
  if (r.p >= r.end) incorrect(pm);
  size_t len;
  if (*r.p == '\'') {
    if (r.n >= 0) incorrect(pm);
    uint8_t* close = r.p + 1;
    while (close < r.end && *close != '\'') ++close;
    size_t inner = size_t(close - r.p - 1);
    // The quotes are kept: they mark a path for the library resolution.
    if (close >= r.end || inner == 0 || inner + 2 >= sizeof rec.name) incorrect(pm);
    len = inner + 2;
  } else {
    if (!isLetter(*r.p)) incorrect(pm);
    len = 1;
    while (r.p + len < r.end && (isLetter(r.p[len]) || isDigit(r.p[len]))) ++len;
    if (len > kMaxPlainName) incorrect(pm);
    // A period ends no plain name: only a quoted path takes an extension.
    if (r.p + len < r.end && r.p[len] != ' ') incorrect(pm);
  }
  memcpy(rec.name, r.p, len);
  rec.name[len] = 0;
  rec.lib = int16_t(r.n >= 0 ? r.n : pm->pt->deflib);
  r.p += len;
}

void ParseFileExtension(PMR* pm, CommandRest& r, FileNameRecord& rec) {
  if (r.p < r.end && *r.p == '.') {
    uint8_t* q = r.p + 1;
    while (q < r.end && (isLetter(*q) || isDigit(*q))) ++q;
    size_t n = size_t(q - r.p - 1);
    CommandRest after = r;
    after.p = q;
    if (n == 0 || n > 3 || !RestIsEmpty(after)) incorrect(pm);
    rec.ext[0] = '.';
    memcpy(rec.ext + 1, r.p + 1, n);
    rec.ext[n + 1] = 0;
    r.p = q;
  }
  SkipBlanks(r);
}

char* NextWord(CommandRest& r) {
  while (r.p < r.end && isBlank(*r.p)) ++r.p;
  if (r.p >= r.end) return nullptr;
  char* w = reinterpret_cast<char*>(r.p);
  while (r.p < r.end && !isBlank(*r.p)) ++r.p;
  if (r.p < r.end) *r.p++ = 0;
  else *r.p = 0;  // the carriage return at the end becomes the terminator
  return w;
}

int SplitWords(CommandRest& r, char** words, int max) {
  int n = 0;
  while (char* w = NextWord(r)) {
    if (n == max) return max + 1;
    words[n++] = w;
  }
  return n;
}

void SystemCommand(PMR* pm, const uint8_t* line, int len) {
  // A run-time application has no commands.
  if (pm->rtimage) incorrect(pm);
  std::vector<uint8_t> buf(line, line + len);
  buf.push_back(13);
  buf.push_back(0);
  uint8_t* p = buf.data() + 1;
  uint8_t* end = buf.data() + len;
  static const uint8_t kLamp = uint8_t(Utf8ToC1("⍝")[0]);
  for (uint8_t* q = p; q < end; ++q) {
    if (*q == '\'') {
      uint8_t* close = static_cast<uint8_t*>(memchr(q + 1, '\'', size_t(end - q - 1)));
      if (!close) break;
      q = close;
    } else if (*q == kLamp) {
      *q = 13;
      end = q;
      break;
    }
  }
  // The command's lines have their own class; the line that runs on (under ⎕ input) keeps its.
  struct KeepClass {
    PMR* pm;
    uint8_t cls;
    ~KeepClass() { pm->disp->outclass = cls; }
  } keep{pm, pm->disp->outclass};
  pm->disp->outclass = uint8_t(OC_MORE | OC_COMMAND);
  while (p < end && *p == ' ') ++p;
  uint8_t* w = p;
  while (p < end && *p != ' ' && *p != '.') {
    if (*p >= 'a' && *p <= 'z') *p = uint8_t(*p - 32);
    ++p;
  }
  int wlen = int(p - w);
  if (end - w >= 6 && memcmp(w, "CHECK ", 6) == 0) {
    uint8_t* t = w + 6;
    while (t < end && *t == ' ') ++t;
    signalResult(pm, CheckCommand(pm, t));
    return;
  }
  int index = -1;
  const uint8_t* t = pm->texts->cmdnames;
  for (int k = 0; t && *t; ++k, t += 1 + *t)
    if (*t == wlen && memcmp(t + 1, w, size_t(wlen)) == 0) {
      index = k % kCommandCount;
      break;
    }
  if (index < 0) incorrect(pm);
  if (pm->sess->piinst && index == CMD_CONTINUE) index = CMD_OFF;
  if (pm->sess->piinst && refusedInProgramInterface(index)) incorrect(pm);
  if (!allowedUnderQuadEc(index) && underQuadEc(pm)) incorrect(pm);
  CommandRest r{p, end, -1, index};
  if (index != CMD_HOST) r.n = readNumber(pm, r, index == CMD_SYMBOLS);
  else if (r.p < r.end && *r.p == ' ') ++r.p;
  runCommand(pm, r);
}

}  // namespace kalo
