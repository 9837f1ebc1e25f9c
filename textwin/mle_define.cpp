// Definition editing in the MLE: line 0 is the header (result, name, arguments, then locals each
// after ";"), the other lines the body. The header operations change line 0 only, check its length
// before changing it, and empty the undo lists (they act outside the character model).
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <kalo/charcodes.h>
#include <kalo/lexp.h>
#include <kalo/mle.h>

namespace textwin {

namespace {

// The quad (0x2395) is left out, so system names need their own branch in formatRecord and a line
// opening with one gives FindLineLabel nothing.
bool nameStart(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == 0xC4 || c == 0xC5 || c == 0xC7 || c == 0xCC ||
         c == 0xD1 || c == 0xD6 || c == 0xDC || (c >= 0xDF && c <= 0xE2) || c == 0xE4 || c == 0xE5 ||
         (c >= 0xE7 && c <= 0xEF) || (c >= 0xF1 && c <= 0xF4) || c == 0xF6 || (c >= 0xF8 && c <= 0xFC) || c == 0x2206 ||
         c == 0x2359;
}
// The overbar 0xAF continues a name here but opens a number in formatRecord, so "A¯1" is read as
// one name and "¯1" as a number.
bool nameMore(char16_t c) { return nameStart(c) || (c >= u'0' && c <= u'9') || c == u'_' || c == 0xAF; }
bool digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Takes the name without its quad. The lengths must agree and only a to z are folded, so "cr"
// matches "CR" while "CRX" does not.
bool systemFunction(std::u16string_view letters) {
  static const char* const kNames[] = {"AF", "AT", "CR", "DL", "EA",  "EC",  "ES",  "EX",  "FX",  "IB", "NA",
                                       "NC", "NL", "PK", "TF", "SVC", "SVO", "SVQ", "SVR", "SVS", "UCS"};
  for (const char* n : kNames) {
    std::string_view s(n);
    if (s.size() != letters.size()) continue;
    bool same = true;
    for (size_t i = 0; i < s.size(); ++i)
      if (char16_t(s[i]) != (letters[i] >= u'a' && letters[i] <= u'z' ? letters[i] - 32 : letters[i])) same = false;
    if (same) return true;
  }
  return false;
}

// Empty pieces are dropped, so doubled separators do no harm: "A;;B C" split on "; " gives A, B
// and C. Callers that join the pieces again lose the original blanks and empty places.
std::vector<std::u16string> split(std::u16string_view s, std::u16string_view seps) {
  std::vector<std::u16string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t end = s.find_first_of(seps, at);
    if (end == std::u16string_view::npos) end = s.size();
    if (end > at) out.emplace_back(s.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Two system names match whatever the case of their ASCII letters; other names must match exactly.
bool sameName(const std::u16string& a, const std::u16string& b) {
  if (a.empty() || b.empty() || a[0] != 0x2395 || b[0] != 0x2395) return a == b;
  if (a.size() != b.size()) return false;
  auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (up(a[i]) != up(b[i])) return false;
  return true;
}

// The names a run of lines uses, each once in order of first use; the set answers "used
// already?" at once, where a scan of the list made many lines of many names quadratic.
struct UsedNames {
  // Not owned: names are appended to the caller's vector, which must outlive this object.
  std::vector<std::u16string>* list;
  // Must start with whatever the list already holds, or those names would be appended a second
  // time.
  std::unordered_set<std::u16string> seen;
  void use(const std::u16string& n) {
    if (seen.insert(n).second) list->push_back(n);
  }
};

// The key two names have alike when sameName holds: system names compare letters in one case.
std::u16string nameKey(const std::u16string& n) {
  if (n.empty() || n[0] != 0x2395) return n;
  std::u16string k = n;
  for (char16_t& c : k)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return k;
}

// Declared ahead because the public wrapper below calls it before its definition.
std::u16string formatRecord(std::u16string_view line, std::vector<std::u16string>* labels, UsedNames* names);

}  // namespace

// Either output may be null. Names are appended to what the caller has, and the set is filled from
// that list on each call; PruneLocalNames calls the inner function with one UsedNames for all
// lines and so avoids refilling it.
std::u16string FormatRecord(std::u16string_view line, std::vector<std::u16string>* labels,
                            std::vector<std::u16string>* names) {
  if (!names) return formatRecord(line, labels, nullptr);
  UsedNames used{names, {names->begin(), names->end()}};
  return formatRecord(line, labels, &used);
}

namespace {

// Rebuilds the line token by token with one leading blank. Blanks between tokens are dropped, and
// one is put back only where two names, numbers or strings would otherwise touch: "A ← B  C"
// becomes " A←B C". Labels and used names are gathered on the way.
std::u16string formatRecord(std::u16string_view line, std::vector<std::u16string>* labels, UsedNames* names) {
  size_t a = line.find_first_not_of(u' ');
  if (a == std::u16string_view::npos) return {};
  std::u16string_view t = line.substr(a, line.find_last_not_of(u' ') - a + 1);
  // A line that is all comment gets no leading blank and yields no labels or names.
  if (t[0] == 0x235D) return std::u16string(t);
  std::u16string out = u" ";
  // True after a token that must be kept apart from a following name, number or string; symbols
  // reset it.
  bool spaced = false;
  int tokens = 0;
  bool firstWasName = false;
  std::u16string firstName;
  auto use = [&](const std::u16string& n) {
    if (names) names->use(n);
  };
  size_t i = 0;
  while (i < t.size()) {
    char16_t c = t[i];
    if (c == u' ') {
      // The run of blanks is passed whole: looking past it again from each of its blanks made
      // a line of many blanks quadratic.
      size_t next = t.find_first_not_of(u' ', i);
      // The blanks before a trailing comment are copied with it, so comments lined up in a column
      // keep their gap: "A←1   ⍝ x" becomes " A←1   ⍝ x".
      if (next != std::u16string_view::npos && t[next] == 0x235D) {
        out.append(t.substr(i));
        break;
      }
      i = next == std::u16string_view::npos ? t.size() : next;
      continue;
    }
    ++tokens;
    if (c == 0x235D) {
      out.append(t.substr(i));
      break;
    }
    auto blank = [&] {
      if (spaced) out += u' ';
    };
    // A doubled quote belongs to the string, so 'it''s' is one token. An unclosed string takes the
    // rest of the line. Nothing inside is recorded as a name.
    if (c == u'\'') {
      blank();
      size_t j = i + 1;
      for (;;) {
        size_t q = t.find(u'\'', j);
        if (q == std::u16string_view::npos) {
          j = t.size();
          break;
        }
        if (q + 1 < t.size() && t[q + 1] == u'\'') {
          j = q + 2;
          continue;
        }
        j = q + 1;
        break;
      }
      out.append(t.substr(i, j - i));
      i = j;
      spaced = true;
      continue;
    }
    if (c == 0x235E) {
      blank();
      out += c;
      ++i;
      spaced = true;
      continue;
    }
    if (c == 0x2395 && i + 1 < t.size() && nameMore(t[i + 1])) {
      blank();
      size_t j = i + 1;
      while (j < t.size() && nameMore(t[j])) ++j;
      std::u16string n(t.substr(i, j - i));
      out += n;
      // System functions are written out but not counted as used, so PruneLocalNames drops one
      // found among the locals.
      if (!systemFunction(std::u16string_view(n).substr(1))) use(n);
      i = j;
      spaced = true;
      continue;
    }
    if (nameStart(c) || c == u'_') {
      blank();
      size_t j = i + 1;
      while (j < t.size() && nameMore(t[j])) ++j;
      std::u16string n(t.substr(i, j - i));
      out += n;
      use(n);
      // Remembered only for the first token, because a colon makes a label only directly after it.
      if (tokens == 1) firstWasName = true, firstName = n;
      i = j;
      spaced = true;
      continue;
    }
    // A colon as second token after a name makes that name a label, and the leading blank is taken
    // off so the label stands at the margin: "L1: A←1" becomes "L1:A←1". The label was already
    // recorded as a used name, which is why PruneLocalNames takes labels out again.
    if (c == u':') {
      spaced = false;
      if (tokens == 2 && firstWasName) {
        out.erase(0, 1);
        if (labels) labels->push_back(firstName);
      }
      out += c;
      ++i;
      continue;
    }
    // A number may open with a digit, a point before a digit, or an overbar before either: 5, .5,
    // ¯5 and ¯.5.
    bool number = digit(c) || (c == u'.' && i + 1 < t.size() && digit(t[i + 1])) ||
                  (c == 0xAF && i + 1 < t.size() &&
                   (digit(t[i + 1]) || (t[i + 1] == u'.' && i + 2 < t.size() && digit(t[i + 2]))));
    if (number) {
      blank();
      size_t j = i;
      // Each part may have one point and one exponent, and J, D or R starts a second part with
      // both allowed again, so "1.5E3J2.5" is one token. A second point in the same part ends the
      // number: "1.2.3" comes out as "1.2 .3".
      bool point = false, exp = false, cplx = false;
      if (t[j] == 0xAF) ++j;
      while (j < t.size()) {
        char16_t d = t[j];
        if (digit(d) || d == u'_') {
          ++j;
        } else if (d == u'.' && !point) {
          point = true;
          ++j;
        } else if ((d == u'E' || d == u'e') && !exp && digit(t[j - 1])) {
          exp = true;
          ++j;
          if (j < t.size() && t[j] == 0xAF) ++j;
        } else if ((d == u'J' || d == u'j' || d == u'D' || d == u'd' || d == u'R' || d == u'r') && !cplx &&
                   digit(t[j - 1])) {
          cplx = true;
          point = exp = false;
          ++j;
          if (j < t.size() && t[j] == 0xAF) ++j;
        } else if (nameStart(d)) {
          ++j;  // a letter ends the number and goes with it
          break;
        } else {
          break;
        }
      }
      out.append(t.substr(i, j - i));
      i = j;
      spaced = true;
      continue;
    }
    // Reached only when the overbar opens no number; it and the character after it are copied as
    // one token.
    if (c == 0xAF && i + 1 < t.size()) {
      blank();
      out.append(t.substr(i, 2));
      i += 2;
      spaced = true;
      continue;
    }
    out += c;
    ++i;
    spaced = false;
  }
  // An overlong result is cut rather than refused, at one character over kMaxLineLength.
  if (out.size() > size_t(LineStore::kMaxLineLength) + 1) out.resize(size_t(LineStore::kMaxLineLength) + 1);
  return out;
}

}  // namespace

// Appends to the caller's list, so one vector can gather labels over many lines. Blanks may stand
// before the name and between it and the colon.
void FindLineLabel(std::u16string_view line, std::vector<std::u16string>& labels) {
  size_t i = line.find_first_not_of(u' ');
  if (i == std::u16string_view::npos || !nameStart(line[i])) return;
  size_t j = i + 1;
  while (j < line.size() && nameMore(line[j])) ++j;
  size_t k = line.find_first_not_of(u' ', j);
  if (k != std::u16string_view::npos && line[k] == u':') labels.emplace_back(line.substr(i, j - i));
}

// Both results are lists of names each ended by a null, with one more null closing the list: "R←A
// F B;X" gives R, A, F, B and X. Without any records both stay wholly empty, lacking even the
// closing null.
void Mle::DefinitionNames(std::u16string& header, std::u16string& labels) {
  header.clear();
  labels.clear();
  if (store.RecordCount() == 0) return;
  for (const auto& n : split(store.LineText(0), u" ();←")) header += n + u'\0';
  std::vector<std::u16string> found;
  for (int32_t l = 1; l <= store.LastRecord(); ++l) FindLineLabel(store.LineText(l), found);
  for (const auto& n : found) labels += n + u'\0';
  header += u'\0';
  labels += u'\0';
}

// Line 0 replaced after the edit line is written back; 3 when too long.
int Mle::SetHeader(std::u16string text) {
  // Tested before the undo lists, the store or the selection are touched, so a refused header
  // leaves all of them unchanged.
  if (int64_t(text.size()) > store.MaxLineLength()) return 3;
  if (partialMarking) ClearUndo();
  store.CopyEditLine(0);
  store.ModifyLine(1, 0);
  store.SetText(0, std::move(text));
  ResetSelection();  // a marking may have reached into the old header
  widest = -1;
  TellModified();
  InvalidateLines(0, 0);
  UpdateScrollBars();
  return 0;
}

// Drops locals that the body does not use, that are labels, that repeat the result, function or
// argument names, or that are listed again later. With "R←F X;A;B;A;L1" over the single line
// "L1:R←A+X" the header becomes "R←F X;A".
int Mle::PruneLocalNames() {
  if (store.RecordCount() == 0) return 0;
  std::u16string h = store.LineText(0);
  size_t semi = h.find(u';');
  if (semi == std::u16string::npos) return 0;
  std::u16string head = h.substr(0, semi);
  std::vector<std::u16string> locals = split(std::u16string_view(h).substr(semi + 1), u"; ");
  std::vector<std::u16string> used, labels;
  UsedNames usedNames{&used, {}};
  for (int32_t l = 1; l <= store.LastRecord(); ++l) formatRecord(store.LineText(l), &labels, &usedNames);
  // A body that uses no names needs no locals, so everything from the first ";" goes.
  if (used.empty()) return SetHeader(head);
  // Every list is asked by name key, hashed: compared name by name, a definition of many
  // names, labels and locals took their product.
  std::unordered_set<std::u16string> labelNames(labels.begin(), labels.end()), labelKeys, usedKeys, headerKeys;
  used.erase(std::remove_if(used.begin(), used.end(), [&](const std::u16string& n) { return labelNames.count(n); }),
             used.end());
  for (const auto& n : labels) labelKeys.insert(nameKey(n));
  for (const auto& n : used) usedKeys.insert(nameKey(n));
  for (const auto& n : split(head, u" ←")) headerKeys.insert(nameKey(n));
  // Of repeated locals the last one stays: "A;B;A" keeps B and then A, if both are used.
  std::unordered_map<std::u16string, size_t> lastLocal;  // the last place of each local
  for (size_t i = 0; i < locals.size(); ++i) lastLocal[nameKey(locals[i])] = i;
  std::vector<std::u16string> kept;
  for (size_t i = 0; i < locals.size(); ++i) {
    const std::u16string key = nameKey(locals[i]);
    bool later = lastLocal[key] > i;
    if (labelKeys.count(key) || !usedKeys.count(key) || headerKeys.count(key) || later) continue;
    kept.push_back(locals[i]);
  }
  // Nothing was dropped, so SetHeader is not called and the undo lists survive.
  if (kept.size() == locals.size()) return 0;
  for (const auto& n : kept) head += u";" + n;
  return SetHeader(head);
}

int Mle::LocalizeName(const std::u16string& name) {
  if (store.RecordCount() == 0 && !store.GrowToLine(0)) return 4;
  std::u16string h = store.LineText(0);
  size_t semi = h.find(u';');
  std::vector<std::u16string> locals = semi == std::u16string::npos
                                           ? std::vector<std::u16string>{}
                                           : split(std::u16string_view(h).substr(semi + 1), u"; ");
  auto isLocal = [&](const std::u16string& n) { return sameName(n, name); };
  if (store.CaretLine() != 0) {
    if (std::any_of(locals.begin(), locals.end(), isLocal)) return 1;
    return SetHeader(h + u";" + name);
  }
  if (semi == std::u16string::npos || std::none_of(locals.begin(), locals.end(), isLocal)) return 2;
  std::u16string head = h.substr(0, semi);
  // Every copy of the name goes, and the remaining locals are joined again without blanks or empty
  // places.
  for (const auto& n : locals)
    if (!isLocal(n)) head += u";" + n;
  return SetHeader(head);
}

// With the caret in the body, adds the names of that line which the header lacks. With the caret
// on the header, removes all locals but the system names, so "F;⎕IO;A" becomes "F;⎕IO". Returns 1
// when nothing was there to add and 2 when nothing to remove.
int Mle::LocalizeLineNames() {
  int32_t line = store.CaretLine();
  if (line > store.LastRecord() || store.RecordCount() == 0) return 0;
  std::u16string h = store.LineText(0);
  size_t semi = h.find(u';');
  if (line == 0) {
    if (semi == std::u16string::npos) return 2;
    std::vector<std::u16string> locals = split(std::u16string_view(h).substr(semi + 1), u"; ");
    std::u16string head = h.substr(0, semi);
    size_t kept = 0;
    for (const auto& n : locals)
      if (!n.empty() && n[0] == 0x2395) head += u";" + n, ++kept;
    if (kept == locals.size()) return 2;
    return SetHeader(head);
  }
  // Holds the result, function and arguments as well as the locals, so none of those is made
  // local.
  std::vector<std::u16string> known = split(h, u"; ←");
  std::u16string t = store.LineText(line);
  std::vector<uint16_t> cls(t.size() + 1);
  LexpTokenize(reinterpret_cast<const uint16_t*>(t.data()), int(t.size()), cls.data(), 4, nullptr, nullptr, 0);
  std::u16string grown = h;
  for (size_t i = 0; i < t.size();) {
    // Runs of class 3 are the ones taken as names; everything else on the line is stepped over.
    if (cls[i] != 3) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < t.size() && cls[j] == 3) ++j;
    std::u16string n = t.substr(i, j - i);
    if (std::none_of(known.begin(), known.end(), [&](const std::u16string& k) { return sameName(k, n); })) {
      grown += u";" + n;
      // Added at once so that a name used twice on the line is appended once.
      known.push_back(n);
    }
    i = j;
  }
  if (grown == h) return 1;
  return SetHeader(grown);
}

// Sorts by character code: capitals come before small letters and system names after both, so
// "F;b;⎕IO;A" becomes "F;A;b;⎕IO". Repeated locals are kept.
int Mle::SortLocalNames() {
  if (store.RecordCount() == 0) return 0;
  std::u16string h = store.LineText(0);
  size_t semi = h.find(u';');
  if (semi == std::u16string::npos) return 0;
  std::vector<std::u16string> locals = split(std::u16string_view(h).substr(semi + 1), u"; ");
  std::sort(locals.begin(), locals.end());
  std::u16string head = h.substr(0, semi);
  for (const auto& n : locals) head += u";" + n;
  // An order that is already right leaves the header and the undo lists alone.
  if (head == h) return 0;
  return SetHeader(head);
}

// Adds or removes one comment sign on each marked line, or on the caret's line when nothing is
// marked.
void Mle::CommentLines(bool comment) {
  // Written back first, because the edits below read their lines from the store.
  store.CopyEditLine(0);
  bool marked = partialMarking ? HasSelection() : store.MarkedCount() > 0;
  if (partialMarking) ClearUndo();
  auto edit = [&](int32_t l, size_t from) {
    if (l < 1 || l > store.LastRecord()) return;  // never the header
    std::u16string t = store.LineText(l);
    from = std::min(from, t.size());
    // An empty line becomes a bare sign. At column 0 a blank follows the sign unless the line
    // starts with a blank or a sign, so "A←1" and " A←1" both become "⍝ A←1".
    if (comment) {
      if (t.empty()) t = u"⍝";
      else if (from > 0) t.insert(from, u"⍝");
      else t.insert(0, (t[0] == u' ' || t[0] == 0x235D) ? u"⍝" : u"⍝ ");
    } else {
      // Only a sign that is the first nonblank from the given column is removed, and only one: "⍝⍝
      // A" becomes "⍝ A", and a comment after code stays.
      size_t k = t.find_first_not_of(u' ', from);
      if (k != std::u16string::npos && t[k] == 0x235D) t.erase(k, 1);
    }
    if (int64_t(t.size()) > store.MaxLineLength()) return;  // a full line stays as it is
    store.ModifyLine(1, l);
    store.SetText(l, std::move(t));
  };
  if (!marked) {
    edit(store.CaretLine(), 0);
  } else if (partialMarking) {
    auto [a, b] = Ordered();
    // The first line is edited from the selection's start column, later ones from column 0. The
    // end column is not looked at, so the last line is edited whole even if the selection stops at
    // its start.
    for (int32_t l = a.line; l <= b.line; ++l) edit(l, l == a.line ? size_t(a.column) : 0);
  } else {
    for (int32_t l = 1; l <= store.LastRecord(); ++l)
      if (store.At(l).flags & LF_MARKED) edit(l, 0);
  }
  // Uncommented lines are shorter: the marking's ends stay within them.
  if (partialMarking)
    for (TextPos* p : {&selStart, &selEnd})
      if (p->line <= store.LastRecord()) p->column = std::min(p->column, int32_t(store.LineText(p->line).size()));
  widest = -1;
  TellModified();
  InvalidateAll();
}

}  // namespace textwin
