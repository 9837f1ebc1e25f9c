/*
 * Fills the parameter structure with defaults and then overrides them from a text file of
 * KEYWORD=value lines, whose name comes from an option or a built-in default. Each line is matched
 * to a keyword, checked as a number or list, and clamped into range before it is stored. The first
 * bad line stops the reading with 203, and settings from earlier lines remain in the structure. A
 * file that is not found gives 201, and one that cannot be read gives 204.
 */
#include "svpparms.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <strings.h>

#include "kalo/options.h"
#include "plat_paths.h"

namespace {

constexpr size_t kLineMax = 255;

bool blank(char c) { return c == ' ' || c == '\t'; }

// A whole number, optionally signed; out of range values saturate.
bool whole_number(const std::string& s, long long& n) {
  // The whole string must be digits after the sign, so "12K" and a lone "-" are both refused.
  if (s.empty()) return false;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return false;
  for (size_t j = i; j < s.size(); j++)
    if (!isdigit(static_cast<unsigned char>(s[j]))) return false;
  n = strtoll(s.c_str(), nullptr, 10);  // saturates at the long long limits
  return true;
}

int32_t clamp(long long n, long long lo, long long hi) { return static_cast<int32_t>(n < lo ? lo : n > hi ? hi : n); }

// The NOTRACE list: numbers separated by blanks or commas; "*" stands for every processor.
bool notrace_list(const std::string& text, int32_t* list) {
  int count = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (blank(text[i]) || text[i] == ',') {
      i++;
      continue;
    }
    size_t e = i;
    while (e < text.size() && !blank(text[e]) && text[e] != ',') e++;
    std::string item = text.substr(i, e - i);
    i = e;
    if (item == "*") {  // -1 must come first: that is how "not traced at all" is read
      list[0] = -1;
      count = 1;
      break;
    }
    long long n;
    if (!whole_number(item, n) || n <= 0) return false;
    // Numbers beyond the limit are still checked but dropped.
    if (count < SVP_NOTRACE_MAX) list[count++] = clamp(n, 1, INT32_MAX);
  }
  // Clears the rest and ends the list with a zero, so list needs SVP_NOTRACE_MAX + 1 entries.
  for (int k = count; k <= SVP_NOTRACE_MAX; k++) list[k] = 0;
  return true;
}

bool parse_line(const std::string& line, SvpParms* p) {
  static const char* const keywords[] = {"PROCS", "VARS", "MAXSM", "MAXSV", "NOTRACE"};
  int kw = -1;
  size_t klen = 0;
  for (int k = 0; k < 5 && kw < 0; k++) {
    klen = strlen(keywords[k]);
    if (strncasecmp(line.c_str(), keywords[k], klen) == 0) kw = k;
  }
  if (kw < 0) return false;
  // Only the start of the line is compared with the keyword; whatever stands between it and the
  // equals sign is skipped.
  size_t eq = line.find('=', klen);
  if (eq == std::string::npos) return false;
  size_t v = eq + 1;
  while (v < line.size() && blank(line[v])) v++;
  if (kw == 4) return notrace_list(line.substr(v), p->notrace);
  // The value ends at the first blank, and text after it is ignored.
  size_t e = v;
  while (e < line.size() && !blank(line[e])) e++;
  long long n;
  if (!whole_number(line.substr(v, e - v), n)) return false;
  switch (kw) {
    // Small values are raised, not refused: PROCS=5 gives 32.
    case 0: p->procs = static_cast<int16_t>(clamp(n, 32, 32767)); break;
    case 1: p->vars = static_cast<int16_t>(clamp(n, 128, 32767)); break;
    case 2: p->maxsm = clamp(n, 2097152, INT32_MAX); break;
    case 3: p->maxsv = clamp(n, 1048576, INT32_MAX); break;
  }
  return true;
}

}  // namespace

extern "C" int getsvpparms(SvpParms* p) {
  memset(p, 0, sizeof *p);
  p->procs = SVP_DEFAULT_PROCS;
  p->vars = SVP_DEFAULT_VARS;
  p->maxsm = SVP_DEFAULT_MAXSM;
  p->maxsv = SVP_DEFAULT_MAXSV;
  p->notrace[0] = 1;
  p->notrace[1] = 101;
  p->notrace[2] = 120;
  try {
    char* opt = GetSvpOpt("SVPPARMS");
    std::string name = opt ? opt : "shvarproc.prm";
    free(opt);
    std::string path = plat::find_program(name, false);
    if (path.empty()) return 201;
    std::ifstream in(path, std::ios::binary);
    if (!in) return 204;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > kLineMax) return 203;
      // Lines starting with an asterisk are remarks; 26 is the DOS end-of-file character.
      if (!line.empty() && (line[0] == '*' || line[0] == 26)) continue;
      if (!parse_line(line, p)) return 203;
    }
    return in.bad() ? 204 : 0;
  } catch (...) {
    // No exception may leave a function with C linkage that C callers use.
    return 204;
  }
}
