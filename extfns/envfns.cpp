// Interpreter and environment functions: OPTION (interpreter switches, invocation options and
// the instance's arguments), GETLIB and LIBLIST (library definitions), QuadSI and QuadSIS (the
// state indicator), EXP (evaluation in the calling context), LEXP (token classes of a line),
// StrError, and the plain routines GetEnv, PutEnv, xDosBeep and CPUCOUNT.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include <kalo/charcodes.h>
#include <kalo/lexp.h>
#include <kalo/options.h>

#include "extframe.h"

namespace extfns {

namespace {

// Answers questions about the running interpreter and its environment, and changes some of its
// switches. A function that takes a block calls enter first, then checks and unpacks its argument,
// makes its request or library call, and hands the outcome to setResult. On a failure it returns
// early, and the code already left in the block is the answer. Library texts come back in memory
// this code must free, while workspace objects are known by their ri. The only state kept between
// calls is a processor count that can override the system's.
std::string trimUpper(std::string s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  s = s.substr(a, s.find_last_not_of(' ') - a + 1);
  for (char& c : s) c = char(toupper(uint8_t(c)));
  return s;
}

// The text of a character (or, converted, other) scalar or vector argument; false with the code.
bool wordOf(PiBlock* b, int32_t ri, std::string& out, bool convert) {
  Obj* o = cbinfo(b, ri);
  if (!o) return false;
  if (o->rank > 1) return fail(b, E_RANK), false;
  // A four-byte character argument passes even without convert, because the conversion below may
  // still narrow it; other types need the flag.
  if (o->type != T_CHAR && !convert && o->type != T_CHAR4) return fail(b, E_DOMAIN), false;
  if (o->type == T_CHAR) {
    out.assign(reinterpret_cast<const char*>(o->data()), size_t(o->nelm));
    return true;
  }
  // cbget points o at the converted copy and h releases that copy on return, so the text must be
  // copied into out before then.
  Held h(b);
  if (!h.add(cbget(b, ri, T_CHAR, &o))) return false;
  out.assign(reinterpret_cast<const char*>(o->data()), size_t(o->nelm));
  return true;
}

// One element, an integer (converted when needed).
bool oneInt(PiBlock* b, int32_t ri, int64_t* value) {
  Obj* o = cbinfo(b, ri);
  if (!o) return false;
  if (o->rank > 1) return fail(b, E_RANK), false;
  if (o->nelm != 1) return fail(b, E_LENGTH), false;
  int32_t v;
  if (o->type == T_INT || o->type == T_APV) {
    // For T_APV the first four bytes are the start value, which is the one element here because
    // the length has already been checked.
    copyBytes(&v, o->data(), 4);
  } else if (o->type == T_BOOL) {
    // The first Boolean sits in the high bit of the first byte.
    v = (o->data()[0] & 0x80) ? 1 : 0;
  } else {
    Held h(b);
    if (!h.add(cbget(b, ri, T_INT, &o))) return false;
    copyBytes(&v, o->data(), 4);
  }
  *value = v;
  return true;
}

// Ties the word a caller writes to one bit of a mask, so several switches can be reported from a
// single number.
struct Switch {
  const char* name;
  int value;
};
const Switch kTrace[] = {{"SERVICE", 1}, {"STMT", 2}, {"EXEC", 4}, {"SYNT", 8}, {"FREE", 16}, {"NS", 32}};
const Switch kCheck[] = {{"ON", 1}, {"ALL", 2}, {"NOW", 4}, {"SLOP", 8}};

// Lists the names whose bits are set, in table order: with kTrace the value 5 is 1 + 4 and gives
// "SERVICE EXEC". A value with no known bit gives "OFF".
std::string switchNames(const Switch* table, size_t n, intptr_t value) {
  std::string s;
  for (size_t i = 0; i < n; ++i)
    if (value & table[i].value) s += std::string(s.empty() ? "" : " ") + table[i].name;
  return s.empty() ? "OFF" : s;
}

int32_t textResult(PiBlock* b, const std::string& s) { return cbchars(b, s.data(), int64_t(s.size())); }

// A nested vector of one character vector per word.
int32_t wordsResult(PiBlock* b, int argc, char** argv) {
  int32_t ri = cballoc(b, argc, 1, T_NESTED);
  if (!ri) return 0;
  for (int i = 0; i < argc; ++i) {
    const char* w = argv && argv[i] ? argv[i] : "";
    // Building an item allocates, which may move the outer vector, so its address is asked for
    // again before the item's ri is stored.
    int32_t item = utf8Result(b, w, strlen(w));
    if (!item) {
      // cbfree puts the code and reason back, so the caller still sees why the item could not be
      // built.
      cbfree(b, ri);
      return 0;
    }
    Obj* o = cbinfo(b, ri);
    copyBytes(o->data() + 4 * size_t(i), &item, 4);
  }
  // An empty nested vector still has one slot, which holds the prototype; here that is an empty
  // character vector.
  if (argc == 0) {
    int32_t proto = cbchars(b, "", 0);
    if (!proto) {
      cbfree(b, ri);
      return 0;
    }
    Obj* o = cbinfo(b, ri);
    copyBytes(o->data(), &proto, 4);
  }
  return ri;
}

// Zero or less means that no count is forced. It is atomic so that one thread may set it while
// another reads it.
std::atomic<int> gCpuCount{0};

}  // namespace

// The right argument names the option and an optional left argument gives its new value. The
// switch names are tried first, then the empty name, and what remains is looked up as an
// invocation option.
EXTFN_EXPORT void OPTION(PiBlock* b) {
  if (!enter(b, true, true)) return;
  std::string name, word;
  if (!wordOf(b, b->right_ri, name, true)) return;
  name = trimUpper(name);
  if (name.size() > 255) return void(fail(b, E_DOMAIN));
  bool set = b->left_ri != 0;
  if (set) {
    if (!wordOf(b, b->left_ri, word, false)) return;
    word = trimUpper(word);
    if (word.empty() || word.size() > 255) return void(fail(b, E_DOMAIN));
  }
  if (name == "LX" || name == "QUIET") {
    // In the request -1 stands for "no new value", so reading and setting share one path and the
    // state is taken from the answer's second word.
    intptr_t v = -1;
    if (set) {
      if (word == "ON") v = 1;
      else if (word == "OFF") v = 0;
      else return void(fail(b, E_DOMAIN));
    }
    Req q{name == "LX" ? 2 : 3, v, 0};
    if (request(b, PI_INSTANCE, q)) return;
    int32_t ri = textResult(b, q.w2 ? "ON" : "OFF");
    if (ri) setResult(b, ri);
    return;
  }
  if (name == "CHECKTRACE" || name == "CHECKWS") {
    bool trace = name == "CHECKTRACE";
    const Switch* table = trace ? kTrace : kCheck;
    size_t n = trace ? std::size(kTrace) : std::size(kCheck);
    intptr_t v = -1;
    if (set) {
      if (word == "OFF") v = 0;
      for (size_t i = 0; i < n; ++i)
        if (word == table[i].name) v = table[i].value;
      // A word that is neither OFF nor in the table leaves v at -1, which would otherwise pass for
      // a plain query.
      if (v < 0) return void(fail(b, E_DOMAIN));
    }
    Req q{trace ? 1 : 2, v, 0};
    if (request(b, PI_DEBUG, q)) return;
    int32_t ri = textResult(b, switchNames(table, n, q.w2));
    if (ri) setResult(b, ri);
    return;
  }
  // Beyond this point options can only be read, so a left argument is refused.
  if (set) return void(fail(b, E_DOMAIN));
  // A name of blanks alone also ends up here, since trimUpper reduces it to nothing.
  if (name.empty()) {
    Req q;
    if (request(b, PI_ARGUMENTS, q)) return;
    int32_t ri = wordsResult(b, int(q.w1), reinterpret_cast<char**>(q.w2));
    if (ri) setResult(b, ri);
    return;
  }
  Req q{reinterpret_cast<intptr_t>(name.c_str()), 0, 0};
  if (request(b, PI_GETENVOPT, q)) return;
  char* value = reinterpret_cast<char*>(q.w1);
  int32_t ri = value ? utf8Result(b, value, strlen(value)) : textResult(b, "");
  // The value belongs to this function once the request has answered; free accepts the null of an
  // option without a value.
  free(value);
  if (ri) setResult(b, ri);
}

EXTFN_EXPORT void GETLIB(PiBlock* b) {
  if (!enter(b, false, true)) return;
  int64_t n;
  if (!oneInt(b, b->right_ri, &n)) return;
  if (n < 1 || n > 32767) return void(fail(b, E_DOMAIN));
  char* dir = GetEnvLib(int(n));
  int32_t ri = dir ? utf8Result(b, dir, strlen(dir)) : textResult(b, "");
  free(dir);
  if (ri) setResult(b, ri);
}

EXTFN_EXPORT void LIBLIST(PiBlock* b) {
  if (!enter(b, false, false)) return;
  // enter was told that no right argument is needed, which does not refuse one, so that is done
  // here.
  if (b->right_ri) return void(fail(b, E_VALENCE));
  std::vector<std::string> rows;
  if (char* all = GetLibraryStrings()) {
    // The strings lie end to end, each with its own terminator, and an empty string ends the list.
    for (const char* p = all; *p; p += strlen(p) + 1) rows.emplace_back(p);
    free(all);
  }
  // Only the first eight bytes count, and stable sorting keeps rows that agree in them in their
  // given order. The + 1 brings in the terminator of the shorter text, so "AB" sorts before "ABC".
  std::stable_sort(rows.begin(), rows.end(), [](const std::string& x, const std::string& y) {
    return memcmp(x.c_str(), y.c_str(), std::min<size_t>(8, std::min(x.size(), y.size()) + 1)) < 0;
  });
  size_t width = 0;
  for (auto& r : rows) width = std::max(width, r.size());
  Obj* o;
  int32_t ri = cballoc(b, int64_t(rows.size() * width), 2, T_CHAR, &o);
  if (!ri) return;
  o->dims()[0] = int32_t(rows.size());
  o->dims()[1] = int32_t(width);
  uint8_t* d = o->data();
  // Rows shorter than the widest keep these blanks as padding. Without any rows the result is a 0
  // by 0 matrix.
  memset(d, ' ', rows.size() * width);
  for (size_t i = 0; i < rows.size(); ++i) copyBytes(d + i * width, rows[i].data(), rows[i].size());
  setResult(b, ri);
}

namespace {

// An empty argument sends -1 as the depth, which a caller cannot pass directly because negative
// numbers are refused. The answer's first word is already the ri of the result.
void stateIndicator(PiBlock* b, int code) {
  if (!enter(b, false, true)) return;
  Obj* r = rightObj(b);
  int64_t depth = -1;
  if (r->rank > 1) return void(fail(b, E_RANK));
  if (r->nelm > 1) return void(fail(b, E_LENGTH));
  if (r->nelm == 1) {
    if (!oneInt(b, b->right_ri, &depth)) return;
    if (depth < 0) return void(fail(b, E_DOMAIN));
  }
  Req q{intptr_t(depth), 0, 0};
  if (request(b, code, q)) return;
  setResult(b, int32_t(q.w1));
}

}  // namespace

EXTFN_EXPORT void QuadSI(PiBlock* b) { stateIndicator(b, PI_SITEXT); }
EXTFN_EXPORT void QuadSIS(PiBlock* b) { stateIndicator(b, PI_SITEXT8); }

EXTFN_EXPORT void EXP(PiBlock* b) {
  if (!enter(b, false, true)) return;
  Obj* r = rightObj(b);
  if (r->rank > 1) return void(fail(b, E_RANK));
  if (!isChar(r) && r->type != T_NESTED) return void(fail(b, E_DOMAIN));
  int64_t n = r->nelm;
  if (n < 1 || n > 3) return void(fail(b, E_LENGTH));
  int32_t items[3] = {0, 0, 0};
  Held made(b);
  if (r->type == T_NESTED) {
    // These ris still belong to the argument, so they are not given to made, which would release
    // them.
    copyBytes(items, r->data(), 4 * size_t(n));
  } else {
    int type = r->type;
    for (int64_t i = 0; i < n; ++i) {
      Obj* s;
      int32_t ri = made.add(cballoc(b, 1, 0, type, &s));
      if (!ri) return;
      // The allocation may have moved the argument, so r is read again before its next character
      // is copied.
      r = rightObj(b);
      copyBytes(s->data(), r->data() + (type == T_CHAR ? 1 : 4) * i, type == T_CHAR ? 1 : 4);
      items[i] = ri;
    }
  }
  Req q;
  if (n == 1) q = {items[0], 0, 0};
  else if (n == 2) q = {items[0], items[1], 0};
  else q = {items[1], items[2], items[0]};
  if (request(b, PI_EXECUTEPREV, q)) return;  // code 99 and its words stay in the block
  if (b->code == 0 && b->reason == 0) setResult(b, int32_t(q.w1));
}

EXTFN_EXPORT void LEXP(PiBlock* b) {
  if (!enter(b, true, true)) return;
  Obj* r = rightObj(b);
  if (r->rank > 1) return void(fail(b, E_RANK));
  if (!isChar(r)) return void(fail(b, E_DOMAIN));
  if (r->nelm == 0) return void(fail(b, E_LENGTH));
  size_t n = size_t(r->nelm);
  std::vector<uint16_t> text(n), classes(n, 0);
  if (r->type == T_CHAR) C1toC2(r->data(), text.data(), n);
  else {
    std::vector<uint32_t> wide(n);
    copyBytes(wide.data(), r->data(), 4 * n);
    C4toC2(wide.data(), text.data(), n, 0);
  }
  // Trailing blanks are not tokenized but still get class 0, so the result is as long as the
  // argument: "A+1" followed by two blanks gives five numbers, the last two 0.
  size_t used = n;
  while (used > 0 && text[used - 1] == ' ') --used;
  if (used) LexpTokenize(text.data(), int(used), classes.data(), 3, nullptr, nullptr, 0);
  Obj* o;
  int32_t ri = cballoc(b, int64_t(n), 1, T_INT, &o);
  if (!ri) return;
  for (size_t i = 0; i < n; ++i) {
    int32_t v = i < used ? classes[i] : 0;
    copyBytes(o->data() + 4 * i, &v, 4);
  }
  setResult(b, ri);
}

EXTFN_EXPORT void StrError(PiBlock* b) {
  if (!enter(b, false, true)) return;
  int64_t n;
  if (!oneInt(b, b->right_ri, &n)) return;
  char buf[256];
  // This form of strerror_r may return a fixed text and leave buf untouched, so only the returned
  // pointer is used.
  const char* text = strerror_r(int(n), buf, sizeof buf);
  int32_t ri = utf8Result(b, text, strlen(text));
  if (ri) setResult(b, ri);
}

// The pointer leads into the environment itself: the caller must not free it, and a later change
// of the variable may invalidate it.
EXTFN_EXPORT char* GetEnv(const char* name) { return name ? getenv(name) : nullptr; }

// Splits at the first equals sign, so "A=B=C" sets A to "B=C". "A=" removes A, and a text without
// a name or without the sign gives -1.
EXTFN_EXPORT int PutEnv(const char* assignment) {
  if (!assignment) return -1;
  const char* eq = strchr(assignment, '=');
  if (!eq || eq == assignment) return -1;
  std::string name(assignment, size_t(eq - assignment));
  // setenv copies both texts, so nothing of the caller's stays in the environment.
  return eq[1] ? setenv(name.c_str(), eq + 1, 1) : unsetenv(name.c_str());
}

EXTFN_EXPORT int xDosBeep(int frequency, int duration) {
  (void)frequency;
  (void)duration;
  // With stderr redirected, the bell byte would end up in a file or pipe.
  if (!isatty(STDERR_FILENO)) return ENOTTY;
  return write(STDERR_FILENO, "\a", 1) == 1 ? 0 : errno;
}

EXTFN_EXPORT int CPUCOUNT(void) {
  int forced = gCpuCount.load();
  if (forced > 0) return forced;
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf answers -1 when it cannot tell, and callers should still get a usable count.
  return n > 0 ? int(n) : 1;
}

// Tests set the processor count that CPUCOUNT reports (0: the system's again).
EXTFN_EXPORT void ExtfnsSetCpuCount(int n) { gCpuCount.store(n); }

}  // namespace extfns
