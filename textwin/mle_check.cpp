// The definition check before an editor hands its text to the interpreter: every line
// reformatted, then the first problem the tokens show without an interpreter (labels, quotes,
// brackets, names, numbers, comments, characters, header system names) reported.
#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include <kalo/lexp.h>
#include <kalo/mle.h>

namespace textwin {

namespace {

bool letter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == 0xC4 || c == 0xC5 || c == 0xC7 || c == 0xCC ||
         c == 0xD1 || c == 0xD6 || c == 0xDC || (c >= 0xDF && c <= 0xE2) || c == 0xE4 || c == 0xE5 ||
         (c >= 0xE7 && c <= 0xEF) || (c >= 0xF1 && c <= 0xF4) || c == 0xF6 || (c >= 0xF8 && c <= 0xFC);
}

bool unlocalizable(std::u16string_view s) {
  static const char* const kNames[] = {"AF", "AT", "CR", "DL", "EA",  "EC",  "ES",  "EX",  "FX",  "IB", "NA",
                                       "NC", "NL", "PK", "TF", "SVC", "SVO", "SVQ", "SVR", "SVS", "UCS"};
  for (std::string_view n : kNames) {
    if (n.size() != s.size()) continue;
    bool same = true;
    for (size_t i = 0; i < n.size(); ++i)
      if (char16_t(n[i]) != (s[i] >= u'a' && s[i] <= u'z' ? s[i] - 32 : s[i])) same = false;
    if (same) return true;
  }
  return false;
}

// Runs of one class: calls f(start, end) for each run of class k.
template <class F>
void runs(const std::vector<uint16_t>& cls, size_t n, uint16_t k, F f) {
  for (size_t i = 0; i < n;) {
    if (cls[i] != k) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && cls[j] == k) ++j;
    f(i, j);
    i = j;
  }
}

}  // namespace

bool CheckBalance(const std::vector<uint16_t>& cls, std::u16string_view t, char16_t open, char16_t close) {
  int depth = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (cls[i] == 7) break;
    if (cls[i] == 1) continue;
    if (t[i] == open) ++depth;
    else if (t[i] == close && depth-- == 0) return true;
  }
  return depth != 0;
}

bool IsValidName(std::u16string_view s) {
  if (s.empty() || s.size() > 255) return false;
  if (!letter(s[0]) && s[0] != 0x2206 && s[0] != 0x2359 && s[0] != 0x2395) return false;
  return std::all_of(s.begin() + 1, s.end(), [](char16_t c) {
    return letter(c) || (c >= u'0' && c <= u'9') || c == u'_' || c == 0xAF || c == 0x2206 || c == 0x2359;
  });
}

int Mle::FormatCheck(bool check) {
  ClearUndo();
  Notify(MLE_CARETMOVED, WPARAM(store.CaretColumn()), LPARAM(store.CaretLine()));
  store.CopyEditLine(0);
  std::vector<std::u16string> labels;
  for (int32_t l = 0; l <= store.LastRecord(); ++l) {
    std::u16string was = store.LineText(l);
    std::u16string now = FormatRecord(was, &labels, nullptr);
    // Blanks the format adds may not fit a tight line limit: such a line stays as it is.
    if (now != was && int64_t(now.size()) <= store.MaxLineLength()) {
      store.ModifyLine(1, l);
      store.SetText(l, std::move(now));
    }
  }
  ResetSelection();  // the marked text was reformatted under it
  widest = -1;
  TellModified();
  Layout();
  if (!check) return 0;
  std::string text;
  auto utf8 = [](const std::u16string& s) {
    std::string o;
    for (char16_t c : s) {
      if (c < 0x80) o += char(c);
      else if (c < 0x800) o += char(0xC0 | (c >> 6)), o += char(0x80 | (c & 0x3F));
      else o += char(0xE0 | (c >> 12)), o += char(0x80 | ((c >> 6) & 0x3F)), o += char(0x80 | (c & 0x3F));
    }
    return o;
  };
  if (!labels.empty() && store.RecordCount()) {
    std::u16string h = store.LineText(0);
    size_t semi = h.find(u';');
    if (semi != std::u16string::npos) {
      std::u16string rest = h.substr(semi + 1);
      size_t at = 0;
      // The labels hashed: looked up by scanning, many locals and labels cost locals × labels.
      const std::unordered_set<std::u16string> isLabel(labels.begin(), labels.end());
      while (at <= rest.size() && text.empty()) {
        size_t end = rest.find_first_of(u"; ", at);
        if (end == std::u16string::npos) end = rest.size();
        std::u16string n = rest.substr(at, end - at);
        if (!n.empty() && isLabel.count(n)) text = "Localized label found: " + utf8(n);
        at = end + 1;
      }
    } else {
      // Every label after the first of its name is one duplicate; the first named is the
      // earliest label that has a later one. Counted in one pass, not label against label.
      std::unordered_map<std::u16string, int> times;
      for (const auto& l : labels) ++times[l];
      const size_t dups = labels.size() - times.size();
      auto first = std::find_if(labels.begin(), labels.end(), [&](const std::u16string& l) { return times[l] > 1; });
      if (dups) text = std::to_string(dups) + " duplicate labels found. " + utf8(*first) + " is first";
    }
  }
  std::vector<uint16_t> cls;
  for (int32_t l = 0; l <= store.LastRecord() && text.empty(); ++l) {
    std::u16string t = store.LineText(l);
    size_t n = t.size();
    cls.assign(n + 1, 0);
    int open =
        n ? LexpTokenize(reinterpret_cast<const uint16_t*>(t.data()), int(n), cls.data(), 4, nullptr, nullptr, 1) : 0;
    std::string at = std::to_string(l);
    bool badName = false, badNumber = false, badComment = false, badSystem = false;
    runs(cls, n, 3, [&](size_t a, size_t) { badName |= t[a] == u'_' || t[a] == 0xAF; });
    runs(cls, n, 2, [&](size_t a, size_t b) {
      if (t[b - 1] < u'0' || t[b - 1] > u'9') badNumber = true;
      bool exp = false;
      for (size_t i = a; i < b; ++i) {
        char16_t c = t[i];
        if (c == u'E' || c == u'e') exp = true;
        else if (c == u'D' || c == u'J' || c == u'R' || c == u'd' || c == u'j' || c == u'r') exp = false;
        else if ((c == u'.' && exp) || c == u'_') badNumber = true;
      }
    });
    bool firstComment = true;
    runs(cls, n, 7, [&](size_t a, size_t b) {
      if (firstComment && b - a > 4090) badComment = true;
      firstComment = false;
    });
    runs(cls, n, 4, [&](size_t a, size_t b) {
      badSystem |= b - a == 1 || unlocalizable(std::u16string_view(t).substr(a + 1, b - a - 1));
    });
    if (open) text = "Unbalanced quotes found on line " + at;
    else if (CheckBalance(cls, t, u'(', u')')) text = "Unbalanced parentheses found on line " + at;
    else if (CheckBalance(cls, t, u'[', u']')) text = "Unbalanced brackets found on line " + at;
    else if (badName) text = "An invalid name was found on line " + at;
    else if (badNumber) text = "An invalid number was found on line " + at;
    else if (badComment) text = "An invalid comment was found on line " + at;
    else if (std::find(cls.begin(), cls.begin() + int64_t(n), uint16_t(8)) != cls.begin() + int64_t(n))
      text = "An invalid character was found on line " + at;
    else if (l == 0 && badSystem) text = "A system name that may not be localized was found";
  }
  if (text.empty()) return 0;
  Refuse(text, false);
  return 1;
}

}  // namespace textwin
