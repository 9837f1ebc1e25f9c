// )EDITOR and the edit of one object in an outside editor program. The object's text goes to a
// fresh exchange file (created exclusively, so an existing file is never overwritten), the program
// runs on it with the file's full path as its one argument, and the text read back replaces the
// object only when it differs from what was written; a function text that does not fix is
// reported (row and caret) and the editor reopens on the same file. The file is removed however
// the edit ends.
#include "exteditor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/sessioncalls.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/sessionstate.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/names.h"
#include "../names/symtab.h"
#include "canonical.h"
#include "commands.h"
#include "editor.h"
#include "fndef.h"
#include "kalo/charcodes.h"
#include "kalo/utf8.h"
#include "plat_kobj.h"
#include "plat_paths.h"

namespace kalo {

namespace {

constexpr int kDefnError = 18, kLibraryIoError = 29;
constexpr size_t kMaxRow = 32000;
// Edit kinds by the name's class.
enum : int { EK_NEW = 0, EK_MATRIX = 1, EK_FUNCTION = 2, EK_OPERATOR = 4 };

void writeCommandLine(PMR* pm, const std::string& text) {
  std::string line = text + "\r";
  HostWrite(pm, OC_COMMAND, reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

// An exchange file that is removed when the edit ends.
class ExchangeFile {
 public:
  ~ExchangeFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  // Creates a new file KALOEDXP.n in the home directory (the current one without HOME), the
  // digit counting up past names that exist. False when none can be made.
  bool create(const std::string& text) {
    const char* h = getenv("HOME");
    std::string dir = h && *h ? h : ".";
    std::string name = "KALOEDXP.1";
    for (; name.back() <= '~'; ++name.back()) {
      std::string p = dir;
      p += '/';
      p += name;
      int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return false;
      }
      path_ = p;
      bool ok = writeAll(fd, text);
      return close(fd) == 0 && ok;
    }
    return false;
  }
  const std::string& path() const { return path_; }
  // The file's whole content; false when it cannot be read.
  bool read(std::string& out) const {
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        close(fd);
        return false;
      }
      out.append(buf, size_t(n));
    }
    close(fd);
    return true;
  }

 private:
  static bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  std::string path_;
};

// Runs the editor program on the file and waits for it to end. A program that cannot be started
// is not run: the file stays as it was.
void runEditor(PMR* pm, const std::string& prog, const std::string& file) {
  pid_t pid = 0;
  // The program shares the session's terminal, so that an editor of the terminal works.
  if (plat::spawn(prog, {prog, file}, &pid, false, false) != 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An attention typed at a shared terminal was meant for the editor.
  pm->pt->flags &= uint8_t(~(SF_ATTENTION | SF_INTERRUPT));
}

// The object's text as UTF-8 lines, or a message number.
int objectText(PMR* pm, int kind, int32_t value, const std::string& opening, std::string& text) {
  std::vector<std::u32string> rows;
  bool trim = true;
  if (kind == EK_NEW) {
    std::u32string r;
    for (char c : opening) r.push_back(C1ToUnicode(uint8_t(c)));
    rows.push_back(r);
  } else if (kind == EK_MATRIX) {
    trim = false;
    uint8_t* b = RiAddr(pm, value);
    int32_t nr = Blk(b)->dims()[0], nc = Blk(b)->dims()[1];
    if (size_t(nc) > kMaxRow) return MSG_SYSTEM_LIMIT;
    bool four = Blk(b)->type == XCL;
    for (int32_t i = 0; i < nr; ++i) {
      std::u32string r;
      const uint8_t* d = Blk(RiAddr(pm, value))->data();
      for (int32_t j = 0; j < nc; ++j) {
        int64_t k = int64_t(i) * nc + j;
        if (four) {
          uint32_t u;
          memcpy(&u, d + 4 * k, 4);
          r.push_back(u);
        } else {
          r.push_back(C1ToUnicode(d[k]));
        }
      }
      rows.push_back(r);
    }
  } else {
    bool wide = false;
    if (!CanonicalRows(pm, value, rows, &wide)) return kDefnError;
    if (!wide)
      for (std::u32string& r : rows)
        for (char32_t& c : r) c = C1ToUnicode(uint8_t(c));
  }
  text.clear();
  for (std::u32string& r : rows) {
    if (r.size() > kMaxRow) return MSG_SYSTEM_LIMIT;
    if (trim)
      while (!r.empty() && r.back() == U' ') r.pop_back();
    for (char32_t c : r) AppendUtf8(text, c);
    text.push_back('\n');
  }
  return 0;
}

// One line as one-byte codes; false (and the Unicode row in wide) when a character has none.
bool oneByteRow(const std::u32string& u, std::string& c1) {
  c1.clear();
  for (char32_t c : u) {
    uint8_t b;
    if (!C4ToC1Strict(c, &b)) return false;
    c1.push_back(char(b));
  }
  return true;
}

// The matrix of the lines read back as the variable's new value, or a message number.
int assignMatrix(PMR* pm, int32_t entry, const std::vector<std::u32string>& lines) {
  size_t cols = 0;
  bool four = false;
  std::string c1;
  for (const std::u32string& l : lines) {
    cols = std::max(cols, l.size());
    if (!oneByteRow(l, c1)) four = true;
  }
  int64_t n = int64_t(lines.size()) * int64_t(cols);
  bool quiet = pm->heap.quietalloc;
  pm->heap.quietalloc = true;
  uint8_t* z = AllocArray(pm, n, 2, four ? XCL : XC);
  pm->heap.quietalloc = quiet;
  if (!z) return MSG_WS_FULL;
  Blk(z)->dims()[0] = int32_t(lines.size());
  Blk(z)->dims()[1] = int32_t(cols);
  uint8_t* d = Blk(z)->data();
  for (size_t i = 0; i < lines.size(); ++i) {
    for (size_t j = 0; j < cols; ++j) {
      char32_t c = j < lines[i].size() ? lines[i][j] : U' ';
      int64_t k = int64_t(i * cols + j);
      if (four) {
        uint32_t u = uint32_t(c);
        memcpy(d + 4 * k, &u, 4);
      } else {
        C4ToC1Strict(c, d + k);
      }
    }
  }
  int32_t ri = Owner(z);
  AssignName(pm, entry, ri, Owner(pm->heap.AST));
  RiDrop(pm, ri);
  pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
  return 0;
}

// Fixes the lines as a function; -1 when they make one, else the row that does not.
int fixLines(PMR* pm, const std::vector<std::u32string>& lines) {
  if (lines.empty()) return 0;
  std::vector<std::string> rows(lines.size());
  std::vector<std::u32string> wide(lines.size());
  for (size_t k = 0; k < lines.size(); ++k) {
    if (oneByteRow(lines[k], rows[k])) continue;
    if (k == 0) return 0;  // a header is names and symbols of the code page
    wide[k] = lines[k];
  }
  WorkArea(pm).pending[0] = 255;
  int failrow = 0;
  return FixRows(pm, rows, wide, 0, &failrow) != 0 ? -1 : failrow;
}

// The column where a header stops reading as one: the start of the first blank-separated word
// that the words before it cannot take.
size_t headerFaultColumn(PMR* pm, const std::u32string& line) {
  std::string c1;
  if (!oneByteRow(line, c1)) {
    for (size_t k = 0; k < line.size(); ++k)
      if (!C4ToC1Strict(uint32_t(line[k]), reinterpret_cast<uint8_t*>(&c1))) return k;
  }
  size_t at = c1.find_first_not_of(' ');
  if (at == std::string::npos) return 0;
  size_t fault = at;
  while (at < c1.size()) {
    size_t end = c1.find(' ', at);
    if (end == std::string::npos) end = c1.size();
    FnHeader h;
    if (!ParseFnHeader(pm, c1.substr(0, end), h)) return fault;
    at = c1.find_first_not_of(' ', end);
    if (at == std::string::npos) break;
    fault = at;
  }
  return fault;
}

// DEFN ERROR with the row that did not fix and a caret under the fault, as the ∇ editor numbers
// rows ([0] the header).
void showFixFault(PMR* pm, const std::vector<std::u32string>& lines, int row) {
  PutMessageLine(pm, OC_ERROR, kDefnError);
  if (lines.empty()) return;
  size_t r = size_t(std::clamp(row, 0, int(lines.size()) - 1));
  const std::u32string& l = lines[r];
  size_t col = r == 0 ? headerFaultColumn(pm, l) : std::min(l.find_first_not_of(U' '), l.size());
  std::string shown = "[" + std::to_string(r) + "] ";
  size_t lead = shown.size();
  for (char32_t c : l) {
    uint8_t b;
    shown.push_back(char(C4ToC1Strict(uint32_t(c), &b) ? b : CC_C1_REPLACEMENT));
  }
  writeCommandLine(pm, shown);
  writeCommandLine(pm, std::string(lead + col, ' ') + "^");
}

// At a terminal the fault stays in view until the user asks for the editor again.
void awaitReturnToEditor(PMR* pm) {
  if (pm->pt->mode != 0 || !isatty(0) || !isatty(1)) return;  // console sessions only
  writeCommandLine(pm, "Press Enter to edit the definition again");
  int fd = open("/dev/tty", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char c;
  while (true) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
  }
  close(fd);
}

// The edit itself; answers the message to show, 0 for none.
int editObject(PMR* pm, int32_t entry, const std::string& opening) {
  uint8_t* e = pm->heap.AST + entry;
  int cls = EntryClass(e);
  int32_t value = EntryValue(e);
  int kind;
  if (cls == NC_VARIABLE && value == 0) {
    kind = EK_NEW;
  } else if (cls == NC_VARIABLE) {
    uint8_t* b = ObjectByRI(pm, value);
    if (!b || (Blk(b)->type != XC && Blk(b)->type != XCL) || Blk(b)->rank != 2 || Blk(b)->dims()[0] < 1)
      return kDefnError;
    kind = EK_MATRIX;
  } else if (cls == NC_FUNCTION || cls == NC_OPERATOR) {
    kind = cls == NC_FUNCTION ? EK_FUNCTION : EK_OPERATOR;
  } else {
    return kDefnError;
  }
  std::string text;
  if (int msg = objectText(pm, kind, value, opening, text)) return msg;
  // A program that cannot be found could not change the text: no file is made for it.
  std::string prog = plat::find_program(C1ToUtf8(std::string(pm->sess->editorprog)));
  if (prog.empty()) return 0;
  ExchangeFile file;
  if (!file.create(text)) return kLibraryIoError;
  std::vector<std::u32string> failed;
  int failRow = -1;
  while (true) {
    runEditor(pm, prog, file.path());
    std::string back;
    if (!file.read(back) || back == text) {
      // Left without a change after a fault: the definition was not fixed, and why is said again.
      if (failRow >= 0) showFixFault(pm, failed, failRow);
      return 0;
    }
    if (back.empty()) return kDefnError;
    text = back;
    std::vector<std::u32string> lines;
    for (const std::string& l : EditTextLines(back)) lines.push_back(DecodeUtf8(l));
    if (kind == EK_MATRIX) return assignMatrix(pm, entry, lines);
    failRow = fixLines(pm, lines);
    if (failRow < 0) return 0;
    failed = lines;
    showFixFault(pm, failed, failRow);
    awaitReturnToEditor(pm);
  }
}

}  // namespace

std::vector<std::string> EditTextLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t end = text.size();
  if (end > 0 && text[end - 1] == 26) --end;
  size_t at = 0;
  while (at < end) {
    size_t lf = text.find('\n', at);
    if (lf == std::string::npos || lf >= end) lf = end;
    size_t stop = lf;
    if (stop > at && lf < end && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(at, stop - at));
    at = lf + 1;
  }
  return lines;
}

std::u32string DecodeUtf8(const std::string& s) {
  std::u32string out;
  size_t i = 0, n = s.size();
  while (i < n) {
    uint8_t b = uint8_t(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + size_t(len) <= n;
    for (int k = 1; ok && k < len; ++k) {
      uint8_t t = uint8_t(s[i + size_t(k)]);
      if ((t & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (t & 0x3F);
    }
    static const char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (c < kLeast[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(c);
    i += size_t(len);
  }
  return out;
}

bool ExternalEditDefinition(PMR* pm, const std::string& opening) {
  if (!pm->sess->editorprog) return false;
  std::string text = opening;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  size_t lead = text.find_first_not_of(' ');
  text.erase(0, lead == std::string::npos ? text.size() : lead);
  FnHeader h;
  int msg = ParseFnHeader(pm, text, h) ? editObject(pm, h.fn, text) : kDefnError;
  if (msg) PutMessageLine(pm, OC_ERROR, msg);
  return true;
}

void EditorCommand(PMR* pm, CommandRest& r) {
  SkipBlanks(r);
  if (r.n >= 0) {
    if (r.n != 1 || !RestIsEmpty(r)) SignalError(pm, MSG_INCORRECT_COMMAND, 0);
    free(pm->sess->editorprog);
    pm->sess->editorprog = nullptr;
    return;
  }
  if (RestIsEmpty(r)) {
    writeCommandLine(pm, pm->sess->editorprog ? std::string(pm->sess->editorprog) : "1");
    return;
  }
  std::string name;
  if (*r.p == '\'' || *r.p == '"') {
    uint8_t q = *r.p++;
    const uint8_t* close = static_cast<const uint8_t*>(memchr(r.p, q, size_t(r.end - r.p)));
    if (!close) SignalError(pm, MSG_INCORRECT_COMMAND, 0);
    name.assign(reinterpret_cast<const char*>(r.p), size_t(close - r.p));
    r.p = const_cast<uint8_t*>(close) + 1;
    size_t a = name.find_first_not_of(' '), b = name.find_last_not_of(' ');
    name = a == std::string::npos ? std::string() : name.substr(a, b - a + 1);
  } else {
    const uint8_t* s = r.p;
    while (r.p < r.end && *r.p != ' ') ++r.p;
    name.assign(reinterpret_cast<const char*>(s), size_t(r.p - s));
  }
  if (name.empty() || !RestIsEmpty(r)) SignalError(pm, MSG_INCORRECT_COMMAND, 0);
  char* copy = strdup(name.c_str());
  if (!copy) SignalError(pm, MSG_SYSTEM_LIMIT, 7);
  free(pm->sess->editorprog);
  pm->sess->editorprog = copy;
}

}  // namespace kalo
