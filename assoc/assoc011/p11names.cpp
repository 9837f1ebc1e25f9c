// Names files and descriptor tags of processor 11: the lookup of an entry by its :nick., tag
// values with macro expansion, and the descriptor forms. The macro table lives for one lookup
// only (it is the lookup's own), so instances associating at the same time never share it.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "p11.h"

namespace p11 {

namespace {

constexpr int kMacro = 101;
constexpr size_t kLinePiece = 255;
constexpr int kMaxExpansions = 20;

struct TagName {
  const char* text;
  int id;
};
const TagName kTags[] = {{":nick.", kNick}, {":link.", kLink}, {":lib.", kLib},    {":proc.", kProc},
                         {":rslt.", kRslt}, {":larg.", kLarg}, {":rarg.", kRarg},  {":valence.", kValence},
                         {":desc.", kDesc}, {":path.", kPath}, {":macro.", kMacro}};

// The recognised tag that begins at text[at] (a colon): its id and length, or 0.
int tagAt(const std::string& text, size_t at, size_t* length) {
  for (const TagName& t : kTags) {
    size_t n = strlen(t.text);
    if (at + n <= text.size() && strncasecmp(text.c_str() + at, t.text, n) == 0) {
      *length = n;
      return t.id;
    }
  }
  return 0;
}

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return std::string();
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

struct Macros {
  std::unordered_map<std::string, std::string> value;
  std::unordered_map<std::string, bool> busy;
  // Each macro is expanded once: references to references of an empty macro would otherwise
  // multiply into more work than any file could ask for, with nothing to show in the text.
  std::unordered_map<std::string, std::string> expanded;

  // Appends text to out with every reference expanded; false when faulty.
  bool expand(const std::string& text, std::string* out, int depth) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '$' || i + 1 >= text.size() || text[i + 1] != '(') {
        out->push_back(text[i]);
        if (out->size() > kSlotMax) return false;
        continue;
      }
      size_t close = text.find(')', i + 2);
      if (close == std::string::npos) return false;
      std::string name = text.substr(i + 2, close - i - 2);
      auto done = expanded.find(name);
      if (done == expanded.end()) {
        auto it = value.find(name);
        if (it == value.end() || busy[name] || depth >= kMaxExpansions) return false;
        busy[name] = true;
        std::string own;
        bool ok = expand(it->second, &own, depth + 1);
        busy[name] = false;
        if (!ok) return false;
        done = expanded.emplace(name, std::move(own)).first;
      }
      out->append(done->second);
      if (out->size() > kSlotMax) return false;
      i = close;
    }
    return true;
  }
};

// One tag of a line: its id, its text (colon to period) and its value.
struct LineTag {
  int id;
  std::string tag, value, rest;
};

// The recognised tags of a line, in order; text before the first is ignored.
std::vector<LineTag> tagsOf(const std::string& line) {
  std::vector<LineTag> out;
  size_t at = line.find(':');
  while (at != std::string::npos) {
    size_t len = 0;
    int id = tagAt(line, at, &len);
    if (!id) {
      at = line.find(':', at + 1);
      continue;
    }
    size_t start = at + len;
    size_t next = line.find(':', start);
    size_t n = 0;
    while (next != std::string::npos && !tagAt(line, next, &n)) next = line.find(':', next + 1);
    std::string value = line.substr(start, next == std::string::npos ? std::string::npos : next - start);
    out.push_back({id, line.substr(at, len), trimRight(value), line.substr(start)});
    at = next;
  }
  return out;
}

bool addValue(Macros& m, const std::string& value, std::string* slot) {
  std::string expanded;
  if (!m.expand(value, &expanded, 0)) return false;
  if (slot->size() + expanded.size() > kSlotMax) return false;
  *slot += expanded;
  return true;
}

void clearSlots(TagRecord* t) {
  for (int k = kNick; k < kSlots; ++k) t->slot[k].clear();
}

}  // namespace

int lookupnam(const std::string& file, const std::string& name, TagRecord* t) {
  clearSlots(t);
  FILE* f = fopen(file.c_str(), "r");
  if (!f) return kNoFile;
  Macros macros;
  bool seenNick = false, inEntry = false;
  int answer = kNoEntry;
  char piece[kLinePiece + 1];
  bool done = false;
  while (!done && fgets(piece, sizeof piece, f)) {
    std::string line(piece);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '*') continue;
    for (const LineTag& lt : tagsOf(line)) {
      if (lt.id == kMacro) {
        if (!seenNick) {
          size_t a = lt.rest.find_first_not_of(' ');
          if (a == std::string::npos) break;
          size_t e = lt.rest.find(' ', a);
          std::string mname = lt.rest.substr(a, e == std::string::npos ? std::string::npos : e - a);
          std::string value;
          if (e != std::string::npos) {
            size_t v = lt.rest.find_first_not_of(' ', e);
            if (v != std::string::npos) value = lt.rest.substr(v);
          }
          macros.value[mname] = value;
          break;
        }
        if (inEntry) break;
        continue;
      }
      if (lt.id == kNick) {
        seenNick = true;
        if (inEntry) {
          done = true;
          break;
        }
        t->slot[kNick].clear();
        if (!addValue(macros, lt.value, &t->slot[kNick])) {
          done = true;
          break;
        }
        if (t->slot[kNick] == name) {
          inEntry = true;
          answer = kFound;
        }
        continue;
      }
      if (!inEntry) continue;
      if (!addValue(macros, lt.value, &t->slot[lt.id])) {
        t->slot[kSought] = lt.tag;
        answer = kBadTag;
        done = true;
        break;
      }
    }
  }
  fclose(f);
  return answer;
}

int parsetags(const std::string& text, TagRecord* t) {
  clearSlots(t);
  Macros none;
  size_t at = text.find(':');
  while (at != std::string::npos) {
    size_t len = 0;
    int id = tagAt(text, at, &len);
    if (!id) {
      // Something shaped like a tag that is none is faulty; any other colon belongs to a value.
      size_t end = text.find_first_of(".:", at + 1);
      bool word = end != std::string::npos && text[end] == '.' && end > at + 1;
      for (size_t k = at + 1; word && k < end; ++k)
        if (!isalpha(uint8_t(text[k]))) word = false;
      if (word) {
        t->slot[kSought] = text.substr(at, end - at + 1);
        return kBadTag;
      }
      at = text.find(':', at + 1);
      continue;
    }
    std::string tag = text.substr(at, len);
    if (id == kNick || id == kMacro) {
      t->slot[kSought] = id == kNick ? ":nick." : ":macro.";
      return kBadTag;
    }
    size_t start = at + len, next = text.find(':', start), n = 0;
    while (next != std::string::npos && !tagAt(text, next, &n)) {
      size_t end = text.find_first_of(".:", next + 1);
      bool word = end != std::string::npos && text[end] == '.' && end > next + 1;
      for (size_t k = next + 1; word && k < end; ++k)
        if (!isalpha(uint8_t(text[k]))) word = false;
      if (word) break;
      next = text.find(':', next + 1);
    }
    std::string value = trimRight(text.substr(start, next == std::string::npos ? std::string::npos : next - start));
    if (!addValue(none, value, &t->slot[id])) {
      t->slot[kSought] = tag;
      return kBadTag;
    }
    at = next;
  }
  return kFound;
}

int descriptorText(const std::string& descriptor, std::string* text, std::string* bad) {
  std::string d = trim(descriptor);
  if (d.empty()) {
    *text = ":link.APL :lib.@";
    return 0;
  }
  if (d[0] == '(') {
    if (d.size() < 2 || d.back() != ')') return 11;
    std::string name = trim(d.substr(1, d.size() - 2));
    if (name.empty() || name.size() > 255) return 11;
    const char* v = getenv(name.c_str());
    if (!v) {
      *bad = name;
      return 10;
    }
    *text = v;
    return 0;
  }
  if (d[0] == '<') {
    if (d.size() < 2 || d.back() != '>') return 11;
    std::string inner = trim(d.substr(1, d.size() - 2));
    if (inner.empty()) return 11;
    *text = inner;
    return 0;
  }
  if (d[0] == ':') {
    *text = d;
    return 0;
  }
  *text = ":link.APL :lib." + d;
  return 0;
}

}  // namespace p11
