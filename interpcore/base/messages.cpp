// Messages, the language file and the error log.
#include "messages.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "aplsignal.h"
#include "codepage.h"
#include "interrupt.h"
#include "plat_paths.h"
#include "pmr.h"
#include "sysvarcache.h"
#include "sessionstate.h"
#include "texts.h"
#include "symlayout.h"

namespace kalo {

// Supplies the interpreter's texts and writes them out. A section is loaded from the built-in
// tables or from a language file into one malloc block, where a length byte precedes each text and
// a zero byte ends the block. Startup texts are looked up there, get their breaks resolved and
// their numbered placeholders filled, and go to the error log or stderr. Session messages are read
// through the pointers in pm->texts->msgs and go out through HostWrite. Section texts are held in
// the one-byte code and turned back to UTF-8 only for the log.
const char* const kDefaultNlt = "En_US.nlt";

// Built-in sections (UTF-8 here, one-byte codes once copied).
static const char* const kCommands[] = {"ERASE", "CONTINUE", "OFF",  "VARS",  "FNS",   "OPS",     "NMS",
                                        "SINL",  "SIS",      "SI",   "RESET", "CLEAR", "SYMBOLS", "LIB",
                                        "WSID",  "SAVE",     "LOAD", "DROP",  "OUT",   "IN",      "PIN",
                                        "COPY",  "PCOPY",    "HOST", "SIC",   "MORE",  "EDITOR",  nullptr};
// Order matters, because texts are found by position. The seventh one starts with three
// placeholder characters that ErrorMessageText overwrites with a system variable's name.
static const char* const kMessages[] = {"INTERRUPT",
                                        "SYSTEM ERROR",
                                        "WS FULL",
                                        "SYSTEM LIMIT",
                                        "SYNTAX ERROR",
                                        "VALUE ERROR",
                                        "\u2395__ ERROR",
                                        "VALENCE ERROR",
                                        "RANK ERROR",
                                        "LENGTH ERROR",
                                        "DOMAIN ERROR",
                                        "INDEX ERROR",
                                        "AXIS ERROR",
                                        "IMPROPER LIBRARY REFERENCE",
                                        "LOCKED",
                                        "INTERLOCK",
                                        "DEFN ERROR",
                                        "SI WARNING",
                                        "CLEAR WS",
                                        "NOT ERASED:",
                                        "NOT FOUND",
                                        "NOT COPIED:",
                                        "NOT SAVED",
                                        "INCORRECT COMMAND",
                                        "LIBRARY FULL",
                                        "WS INVALID",
                                        "WAS ",
                                        "LIBRARY I/O ERROR",
                                        "WS TOO LARGE",
                                        "TOO MANY FILES",
                                        "UNIT NOT READY",
                                        "READ/ONLY UNIT",
                                        "NO MORE INFORMATION",
                                        "NOT SAVED, THIS WS IS CLEAR WS",
                                        "NOT SAVED, THIS WS IS ",
                                        "SAVED ",
                                        nullptr};
// GetStartupMessage counts these from 1. The doubled backslashes leave a literal backslash and n
// in the text, which resolveBreaks turns into a line break; %1 and up are filled by InsertValues.
static const char* const kStartup[] = {
    "%1: Unable to read section %2\\nof file %3 identified by the -nlt option",
    "%1: Invalid value syntax in\\n-%2 invocation option or environment variable: %3",
    "%1: Unsupported value \\\"%3\\\"\\nin -%2 invocation option or environment variable",
    "%1: Unable to get %2 bytes of storage for %3",
    "%1: User ID %2 is already signed on",
    "%1: Unable to start Shared Variable Processor",
    "%1: SVP error code %2 during %3 for processor %4",
    "%1: Unexpected %2 error at AOSKALO+%3(?),\\ninterpreter terminating",
    "%1: Status dumped to %2",
    nullptr};
// LogMessage takes these straight from the code, so trouble with the startup section can be
// reported without that section. Here $3 is literal text, as InsertValues reacts only to a percent
// sign.
static const char* const kInternal[] = {"Message %1 text is too long in $3 section of -nlt file",
                                        "Message %1 not found in $3 section of -nlt file",
                                        "KALO message file not found (See -nlt invocation option)"};

// Appends one text in the one-byte code as a length-prefixed entry.
static void addText(std::vector<uint8_t>& buf, const std::string& c1) {
  // The length is a single byte, so a longer text is cut to its first 255 bytes. An empty text
  // would store a zero, which readers take as the end of the section.
  buf.push_back(uint8_t(std::min<size_t>(c1.size(), 255)));
  buf.insert(buf.end(), c1.begin(), c1.begin() + std::ptrdiff_t(std::min<size_t>(c1.size(), 255)));
}

// Adds the closing zero byte and copies the bytes out of the vector. The block comes from malloc
// and must be released with free; null means the allocation failed.
static uint8_t* finish(std::vector<uint8_t>& buf) {
  buf.push_back(0);
  uint8_t* r = static_cast<uint8_t*>(malloc(buf.size()));
  if (r) memcpy(r, buf.data(), buf.size());
  return r;
}

// Scans for a header line of a dollar sign and the digit n, then collects the quoted lines up to
// the next header. As n becomes a single character, only 0 to 9 can match.
uint8_t* ReadLanguageSection(int n, FILE* f) {
  std::vector<uint8_t> buf;
  buf.reserve(504);
  char line[1024];
  bool in = false, found = false;
  // Starting from the top each time lets one open stream serve several sections in any order.
  rewind(f);
  while (fgets(line, sizeof line, f)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (!s.empty() && s[0] == '$') {
      // The first header after the wanted one ends the section, so a second section with the same
      // digit further down is not read.
      if (in) break;
      if (s.size() > 1 && s[1] == char('0' + n)) in = found = true;
      continue;
    }
    // Inside a section, a line that does not open with a quote is skipped, so it can hold remarks.
    if (!in || s.empty() || s[0] != '\'') continue;
    // Taking the last quote on the line keeps quotes inside the text and drops whatever follows
    // it: 'DON'T' yields DON'T.
    size_t last = s.rfind('\'');
    // An empty pair of quotes becomes one blank, since a zero length byte would end the section
    // and hide the texts after it.
    std::string text = last <= 1 ? std::string(" ") : s.substr(1, last - 1);
    addText(buf, Utf8ToC1(text));
  }
  // Null tells a missing section apart from one that was found without texts, which yields a block
  // holding only the closing zero.
  if (!found) return nullptr;
  return finish(buf);
}

static uint8_t* builtin(int n) {
  const char* const* t = n == 1 ? kCommands : n == 2 ? kMessages : n == 3 ? kStartup : nullptr;
  if (!t) return nullptr;
  std::vector<uint8_t> buf;
  for (; *t; ++t) addText(buf, Utf8ToC1(*t));
  return finish(buf);
}

static std::string findNlt(const char* name) {
  std::string s(name);
  // A dot counts as an extension only after the last slash. In a.b/fr the dot is at 1 and the
  // slash at 3, so .nlt is added; fr.txt has no slash, npos + 1 wraps to 0, and the name stays as
  // it is.
  if (s.find('.') == std::string::npos || s.rfind('.') < s.rfind('/') + 1) s += ".nlt";
  std::string p = plat::find_program(s, false);
  // When the search finds nothing, the name itself is handed to fopen.
  return p.empty() ? s : p;
}

// A null or empty name, or "*", selects the built-in texts. A named file that cannot be opened
// gives null instead of falling back to them, so the caller can tell the difference.
uint8_t* LoadLanguageSection(int n, const char* file) {
  if (!file || !*file || strcmp(file, "*") == 0) return builtin(n);
  FILE* f = fopen(findNlt(file).c_str(), "r");
  if (!f) return nullptr;
  uint8_t* r = ReadLanguageSection(n, f);
  fclose(f);
  return r;
}

// Finds text i of a section (0-based); false past the end.
static bool sectionEntry(const uint8_t* sec, int i, std::string& out) {
  // Entries have no index, so the walk steps over one length byte plus the text each time. With
  // the bytes 3 A B C 2 D E 0, entry 1 is reached by advancing 4.
  const uint8_t* p = sec;
  for (int k = 0;; ++k) {
    if (*p == 0) {
      // Either an empty text or the end: the end is a zero byte with nothing after the sections.
      return false;
    }
    if (k == i) {
      out.assign(reinterpret_cast<const char*>(p + 1), *p);
      return true;
    }
    p += 1 + *p;
  }
}

std::string SectionText(const uint8_t* sec, int i) {
  std::string t;
  if (sec) sectionEntry(sec, i, t);
  return t;
}

// Copies startup text n, counted from 1, into dest with a closing zero. Returns 0 on success, 1
// when the text is missing or does not fit, and 2 when the section is not loaded; each failure is
// logged and leaves dest untouched.
int GetStartupMessage(PMR* pm, int n, size_t size, uint8_t* dest) {
  if (!pm->texts->startupmsgs) {
    LogMessage(2, "%d", n);
    return 2;
  }
  std::string t;
  if (!sectionEntry(pm->texts->startupmsgs, n - 1, t)) {
    LogMessage(1, "%d", n);
    return 1;
  }
  // The extra byte is for the closing zero, so size is the whole buffer.
  if (t.size() + 1 > size) {
    LogMessage(0, "%d", n);
    return 1;
  }
  memcpy(dest, t.data(), t.size());
  dest[t.size()] = 0;
  return 0;
}

// Resolves \n and drops a backslash before any other character.
static std::string resolveBreaks(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end has nothing to escape; it fails both tests and is dropped.
    if (s[i] == '\\' && i + 1 < s.size()) {
      ++i;
      r.push_back(s[i] == 'n' ? '\n' : s[i]);
    } else if (s[i] != '\\') {
      r.push_back(s[i]);
    }
  }
  return r;
}

// Replaces %k with the k-th line of values and %% with one percent sign. Returns 0 when
// placeholders and values match, 1 when a placeholder has no value or a value goes unused, and 2
// when the result would not fit, in which case text is left unchanged.
int InsertValues(size_t size, std::string& text, const std::string& values) {
  std::vector<std::string> vals;
  // An empty line between two breaks still counts as a value, so later numbers keep their places;
  // a break at the very end adds none.
  for (size_t a = 0; a <= values.size();) {
    size_t e = values.find('\n', a);
    if (e == std::string::npos) e = values.size();
    if (a < values.size()) vals.push_back(values.substr(a, e - a));
    a = e + 1;
  }
  int rc = 0;
  std::vector<bool> used(vals.size());
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      out += "%";
      ++i;
      continue;
    }
    size_t j = i + 1;
    int k = 0;
    while (j < text.size() && isdigit(uint8_t(text[j]))) k = k * 10 + (text[j++] - '0');
    // A percent sign without a usable number is kept. Because i does not move, its digits follow
    // as ordinary text, so an unmatched %7 stays visible as %7.
    if (j == i + 1 || k < 1 || size_t(k) > vals.size()) {
      rc = 1;
      out.push_back('%');
      continue;
    }
    // The value goes directly to the output and is not scanned again, so a percent sign inside it
    // stays literal.
    out += vals[size_t(k - 1)];
    used[size_t(k - 1)] = true;
    i = j - 1;
  }
  for (bool u : used)
    if (!u) rc = 1;
  // size includes room for a closing zero.
  if (out.size() + 1 > size) return 2;
  text = out;
  return rc;
}

static std::string vformat(const char* fmt, va_list ap) {
  char buf[4080];
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  if (n < 0) return {};
  // vsnprintf returns the length it wanted, which can exceed the buffer; the minimum keeps what
  // was really written, at most 4079 characters.
  return std::string(buf, std::min<size_t>(size_t(n), sizeof buf - 1));
}

static char* formatV(PMR* pm, int n, int, const char* fmt, va_list ap) {
  std::string values = vformat(fmt, ap);
  // A section text is at most 255 bytes long, so the 500 spare bytes hold any template with its
  // closing zero.
  std::vector<uint8_t> tmpl(values.size() + 500);
  if (GetStartupMessage(pm, n, tmpl.size(), tmpl.data()) != 0) return nullptr;
  // Breaks are resolved before the values go in, so a backslash inside an inserted value survives.
  std::string text = resolveBreaks(reinterpret_cast<char*>(tmpl.data()));
  // Inserted values come from the command line (UTF-8); the template is one-byte code.
  std::string c1vals = Utf8ToC1(values);
  // The result code is not used: a mismatch between template and values still produces a message,
  // with the unmatched placeholders left in it.
  InsertValues(text.size() + c1vals.size() + 500, text, c1vals);
  return strdup(text.c_str());
}

char* FormatStartupMessage(PMR* pm, int n, int section, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* r = formatV(pm, n, section, fmt, ap);
  va_end(ap);
  return r;
}

// Returns the length of the longest line written, or 0 when no text could be built.
int PrintStartupMessage(PMR* pm, int n, int section, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* t = formatV(pm, n, section, fmt, ap);
  va_end(ap);
  if (!t) return 0;
  int w = WriteErrorLogMessage(section, n, C1ToUtf8(std::string(t)).c_str());
  free(t);
  return w;
}

// Formats the values, then picks a built-in text; an index outside 0 to 2 is clamped. The entry is
// logged under section 0 with number index + 1.
void LogMessage(int index, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string values = vformat(fmt, ap);
  va_end(ap);
  std::string text = kInternal[std::clamp(index, 0, 2)];
  InsertValues(text.size() + values.size() + 64, text, values);
  WriteErrorLogMessage(0, index + 1, text.c_str());
}

// One buffer shared by all calls: the next ErrorLogPrefix overwrites it, so the result must be
// copied first, as WriteErrorLogMessage does.
static char gPrefix[64];

const char* ErrorLogPrefix(int section, int n, FILE* f) {
  // On stderr the prefix is only the numbers, section 1 and message 4 giving "001.004 "; a log
  // file also gets the local date and time.
  if (f == stderr) {
    snprintf(gPrefix, sizeof gPrefix, "%.3i.%.3i ", section, n);
  } else {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    snprintf(gPrefix, sizeof gPrefix, "%.4i-%.2i-%.2i %.2i:%.2i:%.2i %.3i.%.3i ", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, section, n);
  }
  return gPrefix;
}

FILE* OpenErrorLog() {
  const char* name = getenv("APLERRORLOG");
  if (!name || !*name) return nullptr;
  // Tries five times with a second between, so a log that stays unavailable holds the caller for
  // about four seconds. Only the last failure is reported.
  for (int i = 0; i < 5; ++i) {
    FILE* f = fopen(name, "a");
    if (f) return f;
    // Saved at once, since later library calls may change errno.
    int e = errno;
    if (i == 4) {
      fprintf(stderr, "Unable to open %s: %s\n", name, strerror(e));
      return nullptr;
    }
    sleep(1);
  }
  return nullptr;
}

// Writes the text line by line, the prefix on the first line only, to the log or, when none can be
// opened, to stderr. Returns the longest line in bytes, not counting prefix or indent.
int WriteErrorLogMessage(int section, int n, const char* text) {
  FILE* f = OpenErrorLog();
  FILE* out = f ? f : stderr;
  std::string prefix = ErrorLogPrefix(section, n, out);
  size_t indent = f ? 20 + 1 : 0;  // date and time part, plus one
  int widest = 0;
  std::string s(text);
  size_t a = 0;
  bool first = true;
  while (a <= s.size()) {
    size_t e = s.find('\n', a);
    if (e == std::string::npos) e = s.size();
    std::string line = s.substr(a, e - a);
    if (first) fprintf(out, "%s %s\n", prefix.c_str(), line.c_str());
    else fprintf(out, "%*s%s\n", int(indent), "", line.c_str());
    widest = std::max<int>(widest, int(line.size()));
    first = false;
    a = e + 1;
    // Leaves after the last piece. An empty text still writes one line with its prefix.
    if (e == s.size()) break;
  }
  fflush(out);
  if (f) fclose(f);
  return widest;
}

void HexDump(const void* addr, size_t count, size_t first) {
  const uint8_t* p = static_cast<const uint8_t*>(addr);
  // Limits one dump to 32768 bytes, or 2048 lines.
  count = std::min<size_t>(count, 32768);
  // Rounds up to whole lines, so 20 bytes take 2; a count of zero still prints one blank line.
  size_t lines = std::max<size_t>(1, (count + 15) / 16);
  for (size_t l = 0; l < lines; ++l) {
    const uint8_t* q = p + 16 * l;
    printf("\n%08X %4X ", unsigned(reinterpret_cast<uintptr_t>(q)), unsigned((first + 16 * l) & 0xffff));
    char chars[17];
    for (int i = 0; i < 16; ++i) {
      // Positions past the end are printed as blanks without reading memory, which keeps the
      // character column aligned.
      bool have = 16 * l + size_t(i) < count;
      if (i % 4 == 0) printf(" ");
      if (have) printf("%02X", q[i]);
      else printf("  ");
      chars[i] = have ? (q[i] < 32 || q[i] > 126 ? '.' : char(q[i])) : ' ';
    }
    chars[16] = 0;
    printf("   %s", chars);
  }
  printf("\n");
}

void HexDumpBlock(const void* addr, size_t count) { HexDump(addr, count, 0); }

std::string ErrorMessageText(PMR* pm, int n, int detail) {
  if (n == MSG_NONCE) return "NONCE ERROR";
  // A number outside the range, or one without a loaded text, gives an empty string, and
  // PutErrorLine then writes nothing.
  if (n < 1 || n > 37 || !pm->texts->msgs[n - 1]) return {};
  const uint8_t* m = pm->texts->msgs[n - 1];
  std::string s(reinterpret_cast<const char*>(m + 1), m[0]);
  // The offset must fall exactly on a fixed-size entry between SV_PP and SV_NLT; otherwise the
  // placeholder characters stay in the text.
  if (n == 7 && s.size() >= 3 && detail >= SV_PP && detail <= SV_NLT && (detail - SV_PP) % kFixedSize == 0) {
    const uint8_t* e = pm->heap.AST ? pm->heap.AST + detail : nullptr;
    if (e && EntryLength(e) >= 1) s.replace(0, 3, reinterpret_cast<const char*>(EntryName(e)), EntryLength(e));
  }
  // "NOT SAVED, THIS WS IS " names the active workspace.
  if (n == 36) {
    if (!pm->sess->wsid[0]) return s + ErrorMessageText(pm, MSG_CLEAR_WS, 0);
    if (pm->sess->wslib != 0) s += std::to_string(pm->sess->wslib) + " ";
    s += pm->sess->wsid;
  }
  return s;
}

void PutMessageLine(PMR* pm, int cls, int n) { PutErrorLine(pm, cls, n, 0); }

void PutErrorLine(PMR* pm, int cls, int n, int detail) {
  std::string s = ErrorMessageText(pm, n, detail);
  if (s.empty()) return;
  s.push_back('\r');
  HostWrite(pm, cls, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

int PutDiagnosticText(PMR* pm, int cls, int len, const uint8_t* text) {
  // Without an instance, or with a print width below 30, pieces are 79 characters long.
  int pw = (pm && pm->sv->pw >= 30) ? pm->sv->pw : 79;
  int left = len;
  while (left > 0) {
    // An interrupt here does not return, so the text can end after any piece already written.
    if (pm) PollInterrupt(pm);
    int k = std::min(left, pw);
    HostWrite(pm, cls, text, size_t(k));
    text += k;
    left -= k;
    if (left > 1) HostWrite(pm, cls, reinterpret_cast<const uint8_t*>("\r"), 1);
  }
  return left;
}

// Gives each one-byte code a rank as the first character of a name: A to Z take 0 to 25, a to z 26
// to 51, then come the deltas and accented letters, the underscore, and digits with the overbar.
// Thus C ranks 2 and c ranks 28; 255 marks everything else.
const uint8_t* BuildFirstCharacterOrder() {
  static uint8_t table[256];
  // Initialising a local static fills the table once, on the first call; later calls return the
  // same array.
  static bool built = [] {
    for (int c = 0; c < 256; ++c) {
      uint32_t u = C1ToUnicode(uint8_t(c));
      uint8_t v = 255;
      if (c >= 'A' && c <= 'Z') v = uint8_t(c - 'A');
      else if (c >= 'a' && c <= 'z') v = uint8_t(26 + c - 'a');
      else if (u == 0x2206) v = 52;
      else if (u == 0x2359 || (u >= 0xC0 && u <= 0xFF && u != 0xD7 && u != 0xF7)) v = 53;
      else if (c == '_') v = 54;
      else if ((c >= '0' && c <= '9') || u == 0xAF) v = 55;
      table[c] = v;
    }
    return true;
  }();
  (void)built;
  return table;
}

}  // namespace kalo
