// Statements, names and cursors: the statement table of a variable, the name check, the two
// text passes of PREP (formatting, parameter markers) and the requests DECLARE, PREP, OPEN,
// CLOSE, PURGE, STMT, STATE and NAMES. A name is private to its variable.
#include <cstring>

#include "kalo/charcodes.h"
#include "kalo/utf8.h"
#include "sqlproc.h"

namespace sqlp {

CdrVal bvarproc_open(const Request& req, int slot, TaskBlock& t);

// Takes the first blank-delimited word into tok. Returns 0 for exactly one word, 4 with tok empty
// for blank or non-character items, and 8 when more text follows, in which case tok still holds
// the first word.
int toklocln(const CdrVal& item, std::string& tok) {
  std::string s = item.isc1() ? item.text() : std::string();
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return tok.clear(), 4;
  size_t b = s.find(' ', a);
  tok = s.substr(a, b == std::string::npos ? std::string::npos : b - a);
  if (b != std::string::npos && s.find_first_not_of(' ', b) != std::string::npos) return 8;
  return 0;
}

static bool namechar(char c, bool first) {
  if ((c >= 'A' && c <= 'Z') || c == '#' || c == '$' || c == '@') return true;
  return !first && ((c >= '0' && c <= '9') || c == '_');
}

// A valid name is a single word of 2 to 18 characters that starts with a capital letter, #, $ or
// @; digits and underscores may follow. Blanks around it are dropped, so "  C1 " yields C1.
int stmtnck(const CdrVal& arg, std::string& name, TaskBlock& t) {
  if (!arg.isc1() || arg.rank() != 1 || toklocln(arg, name) != 0) return msg(t, M_NAME_BAD);
  if (name.size() > 18) return msg(t, M_NAME_LONG, {std::to_string(name.size())});
  if (name.size() < 2) return msg(t, M_NAME_BAD);
  for (size_t i = 0; i < name.size(); ++i)
    if (!namechar(name[i], i == 0)) return msg(t, M_NAME_BAD);
  return 0;
}

// The slot of the named statement; kNone when the name is bad or (for requests that do not
// create statements) not found, with the condition recorded.
int stmtnloc(const Request& req, TaskBlock& t, bool creates) {
  // A bad name gives -1, and an unknown one gives kNone. The two differ because stmtbloc must go
  // on to create the statement only in the second case; other callers test for both.
  std::string name;
  if (stmtnck(req.items[1], name, t)) return -1;
  for (int i = 0; i < kMaxStmts; ++i)
    if (t.stmts[i] && t.stmts[i]->name == name) return i;
  if (!creates) msg(t, M_NO_STMT, {name});
  return kNone;
}

// Finds or makes the slot for a request that defines a statement. An existing statement is reset
// but keeps its name and hold flag, so a PREP after DECLARE with HOLD still has the hold. Returns
// -1 with the message recorded when the name is bad or the table is full.
int stmtbloc(const Request& req, TaskBlock& t) {
  int slot = stmtnloc(req, t, true);
  if (slot < 0) return -1;
  if (slot != kNone) {
    reststmt(slot, t);
    return slot;
  }
  std::string name;
  toklocln(req.items[1], name);
  for (int i = 0; i < kMaxStmts; ++i) {
    if (!t.stmts[i]) t.stmts[i] = std::make_unique<Stmt>();
    // A slot is free when its name is empty, whether or not a block was allocated for it. DECLARE
    // relies on this when it gives a slot back by clearing the name.
    if (t.stmts[i]->name.empty()) {
      t.stmts[i]->name = name;
      t.stmts[i]->holdflag = 0;
      return i;
    }
  }
  msg(t, M_STMT_LIMIT, {std::to_string(kMaxStmts)});
  return -1;
}

// Returns a statement to its unprepared state but leaves name and holdflag, which stmtbloc depends
// on. The slot must hold a block. The caller's severity, code and locus survive whatever the
// cleanup reports.
void reststmt(int slot, TaskBlock& t) {
  Stmt& s = *t.stmts[slot];
  int16_t sev = t.severity;
  int32_t code = t.code;
  int16_t locus = t.locus;
  // An open cursor is closed before its handle is freed. cstate 1 counts as open too, although
  // state is not yet 2 then.
  if (s.handle && (s.state == 2 || s.cstate == 1)) {
    aplodbc(C_CLOSE, slot, t);
    s.state = 1;
  }
  if (s.handle) aplodbc(C_FREESTMT, slot, t);
  t.severity = sev, t.code = code, t.locus = locus;
  s.bind.reset();
  s.select.reset();
  s.value = CdrVal{};
  s.hasvalue = false;
  s.text.clear();
  s.type = s.state = s.cstate = s.descflag = 0;
  s.indexval.clear();
  s.blob.clear();
  s.maxindex = 0;
  s.pending.clear();
  s.pendingend = false;
}

// Drops every statement along with its name. Beyond what reststmt restores, the SQLCA is kept as
// well, so SQLCA and SQLSTATE still show the result from before the purge.
void intpurge(TaskBlock& t) {
  Sqlca keep = t.sqlca;
  int16_t sev = t.severity;
  int32_t code = t.code;
  int16_t locus = t.locus;
  for (int i = 0; i < kMaxStmts; ++i) {
    if (!t.stmts[i]) continue;
    reststmt(i, t);
    t.stmts[i].reset();
  }
  t.sqlca = keep;
  t.severity = sev, t.code = code, t.locus = locus;
}

// ---- text passes

namespace {

bool identchar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return isalnum(u) || c == '_' || u >= 0x80;
}

// The length of the dollar-quote tag ($$ or $name$) that begins at s[i], 0 when none does.
size_t dollartag(const std::string& s, size_t i) {
  // A dollar sign inside or right after an identifier belongs to that identifier, so A$$ starts no
  // quote.
  if (s[i] != '$' || (i > 0 && (identchar(s[i - 1]) || s[i - 1] == '$'))) return 0;
  size_t j = i + 1;
  // A tag name cannot start with a digit, so the parameter form $1 gives 0, while $$ gives 2 and
  // $fn$ gives 4.
  if (j < s.size() && (isalpha(static_cast<unsigned char>(s[j])) || s[j] == '_'))
    while (j < s.size() && identchar(s[j])) ++j;
  return j < s.size() && s[j] == '$' ? j - i + 1 : 0;
}

// Where the quoted text or comment that begins at s[i] ends (the index behind it), or i when
// none begins there. Besides the two quotes of the standard, the dialects' own forms count: a
// string with backslash escapes (E'...'), a dollar-quoted body ($tag$...$tag$) and comments. What
// they hold is never a marker and keeps its blanks: taking it for statement text would change
// what the statement does.
size_t quoted(const std::string& s, size_t i) {
  size_t n = s.size();
  char ch = s[i];
  if (ch == '\'' || ch == '"') {
    // The E must stand alone: in E'it\'s' the backslash hides the inner quote, but in NAME'x\' the
    // E only ends a word and the backslash is plain text.
    bool esc = ch == '\'' && i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') && (i < 2 || !identchar(s[i - 2]));
    for (size_t j = i + 1; j < n; ++j) {
      if (esc && s[j] == '\\') ++j;
      else if (s[j] == ch) return j + 1;  // a doubled quote closes and opens again
    }
    return n;
  }
  if (size_t t = dollartag(s, i)) {
    // The body ends at the next copy of the same tag, so $a$ x $$ y $a$ is one piece. Without a
    // closing tag it runs to the end of the text.
    size_t e = s.find(s.substr(i, t), i + t);
    return e == std::string::npos ? n : e + t;
  }
  if (ch == '-' && i + 1 < n && s[i + 1] == '-') {
    size_t e = s.find('\n', i);
    // The newline is not part of the comment; the caller handles it as ordinary text.
    return e == std::string::npos ? n : e;
  }
  if (ch == '/' && i + 1 < n && s[i + 1] == '*') {
    int depth = 0;  // block comments nest
    for (size_t j = i; j + 1 < n; ++j) {
      if (s[j] == '/' && s[j + 1] == '*') ++depth, ++j;
      else if (s[j] == '*' && s[j + 1] == '/' && --depth == 0) return j + 2;
      else if (s[j] == '*' && s[j + 1] == '/') ++j;
    }
    return n;
  }
  return i;
}

}  // namespace

// Builds one line of statement text from a character vector or matrix: leading blanks go, runs of
// blanks become one, and quoted text and comments are copied unchanged. Returns 0 or the result of
// msg.
int stmtfmt(const CdrVal& item, std::string& out, TaskBlock& t, bool exec, const std::string& name) {
  (void)exec, (void)name;
  if (item.nested() || !item.isc1() || item.rank() < 1 || item.rank() > 2 || item.count() == 0)
    return msg(t, M_NOT_CHAR_STMT);
  bool matrix = item.rank() == 2;
  size_t cols = matrix ? item.dims[1] : item.count();
  const std::string d = item.data.substr(0, item.count());
  size_t n = d.size();
  // True at the first column of every matrix row but the first. With 10 columns those are the
  // positions 10, 20 and so on; a vector has none.
  auto rowstart = [&](size_t i) { return matrix && i > 0 && i % cols == 0; };
  out.clear();
  for (size_t i = 0; i < n;) {
    // Rows are separate pieces of text: without this blank, a row ending in "FROM" and the next
    // starting with "T1" would run together as "FROMT1".
    if (rowstart(i) && d[i - 1] != ' ' && d[i] != ' ') out += ' ';
    char ch = d[i];
    if (ch == ' ') {
      if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
      ++i;
      continue;
    }
    // Line comments are handled ahead of quoted(), which knows nothing of rows and would run on to
    // the next newline.
    if (ch == '-' && i + 1 < n && d[i + 1] == '-') {
      size_t e = i + 2;  // a comment ends with its line, or with its row of a matrix
      while (e < n && d[e] != '\n' && !rowstart(e)) ++e;
      out.append(d, i, e - i);
      // A comment cut off by the end of its row needs a newline of its own, or the following rows
      // would become part of it. A newline already in the text is copied by the next pass.
      if (e < n && d[e] != '\n') out += '\n';
      i = e;
      continue;
    }
    size_t e = quoted(d, i);
    if (e == i) e = i + 1;
    out.append(d, i, e - i);
    i = e;
  }
  if (out.size() > 32765) return msg(t, M_STMT_LONG, {std::to_string(out.size())});
  return 0;
}

// Finds the markers outside quotes and comments; replaces each by a question mark and blanks.
int stmtpar(int slot, std::string& s, TaskBlock& t, bool exec) {
  std::vector<int32_t> idx, blob;
  for (size_t i = 0; i < s.size(); ++i) {
    if (size_t e = quoted(s, i); e > i) {
      i = e - 1;
      continue;
    }
    if (s[i] != ':') continue;
    // A double colon, such as a PostgreSQL cast, is no marker; both characters are skipped.
    if (i + 1 < s.size() && s[i + 1] == ':') {
      ++i;
      continue;
    }
    if (exec) return msg(t, M_EXEC_MARKER, {std::to_string(i + 1)});
    size_t j = i + 1;
    bool b = j < s.size() && (s[j] == 'B' || s[j] == 'b');
    if (b) ++j;
    size_t d0 = j;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    size_t nd = j - d0;
    // At most five digits are converted, so std::stol cannot overflow; the value 0 fails the range
    // test below.
    long v = nd >= 1 && nd <= 5 ? std::stol(s.substr(d0, nd)) : 0;
    bool endok = j == s.size() || s[j] == ' ' || s[j] == ')' || s[j] == ',';
    if (nd < 1 || nd > 5 || v < 1 || v > 32767 || !endok) return msg(t, M_BAD_MARKER, {std::to_string(i + 1)});
    idx.push_back(static_cast<int32_t>(v));
    blob.push_back(b ? 1 : 0);
    s[i] = '?';
    // Blanks fill the rest of the marker, so ":B12" becomes "?" and three blanks. The text keeps
    // its length, and positions reported for later markers still fit the text before replacement.
    for (size_t k = i + 1; k < j; ++k) s[k] = ' ';
    i = j - 1;
  }
  // Results are stored only after the whole text has passed. A negative slot means there is no
  // statement to store them in.
  if (slot >= 0) {
    Stmt& st = *t.stmts[slot];
    st.indexval = idx;
    st.blob = blob;
    st.maxindex = 0;
    for (int32_t v : idx) st.maxindex = std::max(st.maxindex, v);
  }
  return 0;
}

// ---- text at the database boundary

std::string c1_to_utf8(const std::string& c1) {
  std::string o;
  o.reserve(c1.size());
  for (char sc : c1) {
    unsigned char ch = static_cast<unsigned char>(sc);
    if (ch < 0x80 && ATOUC[ch] == ch) o += static_cast<char>(ch);
    else kalo::AppendUtf8(o, char32_t(ATOUC[ch]));
  }
  return o;
}

std::string c4_to_utf8(const uint32_t* c4, size_t n) {
  // Works on a copy, because the page conversion below writes in place and the caller's characters
  // are const.
  std::vector<uint32_t> u(c4, c4 + n);
  for (uint32_t& x : u)  // national pages through their tables; pages 0 and 1200 are Unicode
    if (x >> 16 != 0 && x >> 16 != CC_PAGE_UNICODE) M4toC4(&x, &x, 1);
  std::string o;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = u[i] & 0xFFFF;
    // A surrogate pair of page-0 units is one character.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && (u[i + 1] & 0xFFFF) >= 0xDC00 && (u[i + 1] & 0xFFFF) < 0xE000) {
      // The units D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without
      // its partner is passed on as it is.
      c = 0x10000 + ((c - 0xD800) << 10) + ((u[i + 1] & 0xFFFF) - 0xDC00);
      ++i;
    }
    kalo::AppendUtf8(o, char32_t(c));
  }
  return o;
}

// Turns database text into the narrowest character value that holds it: one byte per character if
// the translation allows, otherwise four. Pure ASCII takes a short path.
CdrVal utf8_to_chars(const char* s, size_t n) {
  bool ascii = true;
  for (size_t i = 0; i < n && ascii; ++i) ascii = static_cast<unsigned char>(s[i]) < 0x80;
  if (ascii) {
    std::string c1;
    c1.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      unsigned char ch = static_cast<unsigned char>(s[i]);
      // An ASCII byte that ATOUC maps elsewhere is replaced by zero, so the comparison below fails
      // and the full conversion runs.
      c1 += ATOUC[ch] == ch ? static_cast<char>(ch) : '\0';
    }
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) same = c1[i] == s[i];
    if (same) return mk_chars(c1);
  }
  std::vector<uint16_t> u;
  for (size_t i = 0; i < n;) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A byte that starts no sequence, or one whose sequence runs past the end, yields U+FFFD and
    // only that byte is consumed.
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) cp = c;
    else if ((c & 0xE0) == 0xC0 && i + 1 < n) cp = ((c & 0x1Fu) << 6) | (uint8_t(s[i + 1]) & 0x3Fu), len = 2;
    else if ((c & 0xF0) == 0xE0 && i + 2 < n)
      cp = ((c & 0x0Fu) << 12) | ((uint8_t(s[i + 1]) & 0x3Fu) << 6) | (uint8_t(s[i + 2]) & 0x3Fu), len = 3;
    else if ((c & 0xF8) == 0xF0 && i + 3 < n)
      cp = ((c & 0x07u) << 18) | ((uint8_t(s[i + 1]) & 0x3Fu) << 12) | ((uint8_t(s[i + 2]) & 0x3Fu) << 6) |
           (uint8_t(s[i + 3]) & 0x3Fu),
      len = 4;
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // Characters above U+FFFF become two units, so U+1F600 is stored as D83D and DE00, and the
      // value counts it as two characters.
      u.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      u.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      u.push_back(static_cast<uint16_t>(cp));
    }
  }
  std::string c1(u.size(), '\0');
  // A zero result means that every unit had a one-byte form; otherwise the units are widened to
  // four bytes.
  if (C2toC1(u.data(), reinterpret_cast<uint8_t*>(c1.data()), u.size(), 1) == 0) return mk_chars(c1);
  std::vector<uint32_t> c4(u.begin(), u.end());
  return mk_char4(c4);
}

// ---- requests

CdrVal declare(const Request& req, TaskBlock& t) {
  int slot = stmtbloc(req, t);
  if (slot < 0) return {};
  Stmt& s = *t.stmts[slot];
  // stmtbloc keeps the flag of an existing statement, so it is cleared here: DECLARE without an
  // option means no hold.
  s.holdflag = 0;
  if (req.count() > 2) {
    std::string w;
    const CdrVal& a = req.items[2];
    if (a.isc1() && a.rank() == 1 && toklocln(a, w) == 0 && (w == "HOLD" || w == "NOHOLD")) {
      s.holdflag = w == "HOLD";
    } else {
      // Clearing the name gives the slot back, so a refused DECLARE leaves no statement behind.
      s.name.clear();
      msg(t, M_BAD_PARAM, {"DECLARE"});
    }
  }
  return {};
}

// Formats the text, replaces the markers, then prepares and describes the statement. State becomes
// 1 only if all steps succeed; after a failure the name exists but OPEN refuses it.
CdrVal prepare(const Request& req, TaskBlock& t) {
  int slot = stmtbloc(req, t);
  if (slot < 0) return {};
  Stmt& s = *t.stmts[slot];
  s.type = s.state = 0;
  if (aplodbc(C_HANDLES, slot, t) >= 8) return {};
  // Stored before the text is checked, so STMT can return even a statement that was refused.
  s.value = req.items[2];
  s.hasvalue = true;
  std::string text;
  // Formatting must come first: it changes positions, and the marker positions in messages refer
  // to the formatted text.
  if (stmtfmt(s.value, text, t, false, s.name) || stmtpar(slot, text, t, false)) return {};
  s.text = c1_to_utf8(text);
  if (aplodbc(C_PREPARE, slot, t) < 5 && descstmt(slot, t) < 5) {
    s.state = 1;
    trace(t, 3, "\n     Stmt status: stmtno=%d; type=%d; state=%d", slot + 1, s.type, s.state);
  }
  // The converted text serves only the prepare call; s.value keeps the statement as it was given.
  s.text.clear();
  return {};
}

CdrVal openop(const Request& req, TaskBlock& t) {
  int slot = stmtnloc(req, t, false);
  if (slot < 0 || slot == kNone) return {};
  Stmt& s = *t.stmts[slot];
  if (s.state == 0) return msg(t, M_NOT_PREPARED, {s.name, "OPEN"}), CdrVal{};
  if (s.type == 1) return msg(t, M_NOT_SELECT, {s.name, "OPEN"}), CdrVal{};
  if (s.type == 3) {
    // Type 3 has a result to open only when cstate is nonzero. The first OPEN takes the result
    // that is already there (cstate 1) and sets 2; a later OPEN then calls C_OPEN before it
    // describes the result.
    if (s.cstate == 0) return msg(t, M_NOT_SELECT, {s.name, "OPEN"}), CdrVal{};
    if (req.count() > 2) return msg(t, M_ARG_COUNT, {"OPEN", "1", "2"}), CdrVal{};
    if (s.cstate == 2 && aplodbc(C_OPEN, slot, t) != 0) return {};
    if (descstmt(slot, t) < 5) s.state = 2, s.cstate = 2;
    return {};
  }
  // Opening an open cursor closes it first and starts again. The outcome of that close is not
  // reported.
  if (s.state == 2) {
    int16_t sev = t.severity;
    int32_t code = t.code;
    int16_t locus = t.locus;
    aplodbc(C_CLOSE, slot, t);
    t.severity = sev, t.code = code, t.locus = locus;
    s.state = 1;
  }
  s.pending.clear();
  s.pendingend = false;
  // The result columns have to be bound again for the new cursor.
  if (s.select) s.select->bound = false;
  return bvarproc_open(req, slot, t);
}

// The states change only when the close succeeds, so a failed CLOSE can be tried again. The
// pending data is dropped either way.
CdrVal closeop(const Request& req, TaskBlock& t) {
  int slot = stmtnloc(req, t, false);
  if (slot < 0 || slot == kNone) return {};
  Stmt& s = *t.stmts[slot];
  if (s.state == 2 || s.cstate == 1) {
    if (aplodbc(C_CLOSE, slot, t) == 0) s.state = 1, s.cstate = 0;
    s.pending.clear();
    return {};
  }
  msg(t, M_NOT_OPEN, {s.name, "CLOSE"});
  return {};
}

CdrVal purgeop(const Request& req, TaskBlock& t) {
  const CdrVal& a = req.items[1];
  // An empty argument stands for all statements.
  if (a.count() == 0) {
    intpurge(t);
    return {};
  }
  int slot = stmtnloc(req, t, false);
  if (slot < 0 || slot == kNone) return {};
  // reststmt goes first because it closes the cursor and frees the handle through aplodbc; after
  // that the block itself can go.
  reststmt(slot, t);
  t.stmts[slot].reset();
  return {};
}

CdrVal stmtop(const Request& req, TaskBlock& t) {
  int slot = stmtnloc(req, t, false);
  if (slot < 0 || slot == kNone) return {};
  Stmt& s = *t.stmts[slot];
  return reply(t, {s.hasvalue ? s.value : mk_chars("")});
}

CdrVal stateop(const Request& req, TaskBlock& t) {
  int slot = stmtnloc(req, t, false);
  if (slot < 0 || slot == kNone) return {};
  Stmt& s = *t.stmts[slot];
  return reply(t, {mk_ints({s.type, s.state})});
}

CdrVal namesop(const Request&, TaskBlock& t) {
  std::vector<CdrVal> names;
  for (auto& s : t.stmts)
    if (s && !s->name.empty()) names.push_back(mk_chars(s->name));
  // With no names the message is recorded, but the reply still carries an empty list.
  if (names.empty()) msg(t, M_NO_STMTS);
  uint32_t n = static_cast<uint32_t>(names.size());
  return reply(t, {mk_nested(std::move(names), {n})});
}

}  // namespace sqlp
