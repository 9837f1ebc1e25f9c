// The Edit control's line store: edits splice lines in place and move later line starts by a
// pending shift, so typing on one line never walks the lines after it.
#include "wl_edit_model.h"

#include <algorithm>

namespace kalo::wl {

// ---- Line starts ---------------------------------------------------------------------------------
void LineStarts::assign(std::vector<int> starts) {
  starts_ = std::move(starts);
  from_ = INT_MAX;
  delta_ = 0;
}

// Adds the pending shift to the entries from from_ up to upTo and moves the boundary there. at()
// still returns the same values, while the entries below upTo can be changed or removed as plain
// numbers.
void LineStarts::settle(int upTo) {
  if (delta_ == 0 || from_ >= upTo) return;
  int end = std::min(upTo, size());
  for (int i = from_; i < end; ++i) starts_[size_t(i)] += delta_;
  from_ = upTo;
}

void LineStarts::shiftAfter(int line, int by) {
  int first = line + 1;
  if (by == 0 || first >= size()) return;
  if (delta_ == 0) {
    from_ = first, delta_ = by;
  } else if (first >= from_) {
    settle(first);
    delta_ += by;
  } else {
    for (int i = first; i < from_ && i < size(); ++i) starts_[size_t(i)] += by;
    delta_ += by;
  }
}

void LineStarts::insert(int at, const std::vector<int>& exact) {
  if (exact.empty()) return;
  // The new entries are already exact, so what lies before them is settled and the boundary then
  // moves past them; otherwise at() would add the shift to them as well.
  settle(at);
  starts_.insert(starts_.begin() + at, exact.begin(), exact.end());
  if (from_ != INT_MAX && from_ >= at) from_ += int(exact.size());
}

void LineStarts::erase(int at, int n) {
  if (n <= 0) return;
  // Settling through the removed range puts a pending boundary at or after its end, so taking n
  // off it keeps it on the same line.
  settle(at + n);
  starts_.erase(starts_.begin() + at, starts_.begin() + at + n);
  if (from_ != INT_MAX) from_ -= n;
}

int LineStarts::lineOf(int pos) const {
  int lo = 0, hi = size() - 1;
  while (lo < hi) {
    // Rounding up lets lo = mid make progress: with lo 0 and hi 1, rounding down would give mid 0
    // and could loop forever.
    int mid = (lo + hi + 1) / 2;
    if (at(mid) <= pos) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// ---- Text with a gap ------------------------------------------------------------------------------
void GapText::moveGap(size_t to) {
  char16_t* b = buf_.data();
  if (gap_ == 0) {
  } else if (to < at_) std::char_traits<char16_t>::move(b + to + gap_, b + to, at_ - to);
  else if (to > at_) std::char_traits<char16_t>::move(b + at_, b + at_ + gap_, to - at_);
  at_ = to;
}

// Moves the gap to pos, widens it over the n removed units and writes t into its start. t must not
// view this text's own buffer, which growth replaces and the move rearranges before t is copied.
void GapText::replace(size_t pos, size_t n, std::u16string_view t) {
  // The test implies t.size() > n, so the subtraction below cannot wrap. Putting 1 unit into an
  // 800-unit text with no gap makes room 1 + 100, which leaves a gap of 100 afterwards.
  if (gap_ + n < t.size()) {  // room for t and some after it, made before anything changes
    size_t room = t.size() - n + std::max<size_t>(64, size() / 8);
    std::u16string grown(buf_.size() + room, u'\0');
    std::char_traits<char16_t>::copy(grown.data(), buf_.data(), at_);
    std::char_traits<char16_t>::copy(grown.data() + at_ + gap_ + room, buf_.data() + at_ + gap_,
                                     buf_.size() - at_ - gap_);
    buf_ = std::move(grown);
    gap_ += room;
  }
  moveGap(pos);
  gap_ += n;
  std::char_traits<char16_t>::copy(buf_.data() + at_, t.data(), t.size());
  at_ += t.size(), gap_ -= t.size();
}

void GapText::appendTo(std::u16string& out, size_t pos, size_t n) const {
  pos = std::min(pos, size());
  size_t end = n > size() - pos ? size() : pos + n;
  std::u16string_view b = buf_;
  // With at_ 3 and gap_ 4, reading 3 units from position 2 takes one unit from before the gap and
  // then two from buffer index 7.
  if (pos < at_) out.append(b.substr(pos, std::min(end, at_) - pos));
  if (end > at_) out.append(b.substr(std::max(pos, at_) + gap_, end - std::max(pos, at_)));
}

std::u16string GapText::substr(size_t pos, size_t n) const {
  std::u16string out;
  out.reserve(std::min(n, size() - std::min(pos, size())));
  appendTo(out, pos, n);
  return out;
}

size_t GapText::count(size_t pos, size_t n, char16_t c) const {
  size_t k = 0;
  for (size_t i = pos; i < pos + n; ++i) k += (*this)[i] == c;
  return k;
}

// ---- Places ------------------------------------------------------------------------------------
void Places::assign(std::vector<int> places) {
  buf_ = std::move(places);
  at_ = int(buf_.size()), gap_ = 0, shift_ = 0;
}

void Places::set(int i, int x) {
  if (i < at_) buf_[size_t(i)] = x;
  else buf_[size_t(i) + size_t(gap_)] = x - shift_;
}

// Places crossing the gap change between exact (before it) and less the shift (after it).
void Places::moveGap(int to) {
  for (; at_ > to; --at_) buf_[size_t(at_ - 1) + size_t(gap_)] = buf_[size_t(at_ - 1)] - shift_;
  for (; at_ < to; ++at_) buf_[size_t(at_)] = buf_[size_t(at_) + size_t(gap_)] + shift_;
  if (at_ == size()) shift_ = 0;  // nothing lies past the gap
}

void Places::replace(int c, int k, int j) {
  if (gap_ + k < j) {  // room for the new places and some after them, made before anything changes
    int n = size(), room = j - k + std::max(64, n / 8);
    std::vector<int> grown(buf_.size() + size_t(room));
    std::copy(buf_.begin(), buf_.begin() + at_, grown.begin());
    std::copy(buf_.begin() + at_ + gap_, buf_.end(), grown.begin() + at_ + gap_ + room);
    buf_ = std::move(grown);
    gap_ += room;
  }
  moveGap(c);
  gap_ += k;
  std::fill(buf_.begin() + at_, buf_.begin() + at_ + j, 0);
  at_ += j, gap_ -= j;
  if (at_ == size()) shift_ = 0;
}

void Places::shiftFrom(int i, int by) {
  if (by == 0 || i >= size()) return;
  // Once the gap stands at i, the places from i on are exactly those read through shift_, so one
  // addition moves them together.
  moveGap(i);
  shift_ += by;
}

int Places::upperBound(int from, int to, int x) const {
  while (from < to) {
    int mid = from + (to - from) / 2;
    if ((*this)[mid] <= x) from = mid + 1;
    else to = mid;
  }
  return from;
}

// ---- The model ----------------------------------------------------------------------------------
namespace {
const char16_t* breakText(uint8_t brk) { return brk == 1 ? u"\n" : brk == 2 ? u"\r\n" : brk == 3 ? u"\r" : u""; }
bool blank(char16_t c) { return c == u' ' || c == u'\t'; }
bool highSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool lowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }
}  // namespace

EditModel::EditModel(bool multiline) : multiline_(multiline) {
  // There is at least one line from here on, since split() returns a piece even for empty text;
  // lineOf() and clampPos() rely on that.
  lines_.emplace_back();
  starts_.assign({0});
}

// Cuts t at its breaks. The last piece has break 0 and may be empty, so "a\r\nb\n" gives "a" with
// 2, "b" with 1 and an empty piece. A single-line model keeps any CR or LF inside its one line.
std::vector<EditLine> EditModel::split(std::u16string_view t) const {
  std::vector<EditLine> out;
  if (!multiline_) {
    out.push_back({std::u16string(t), 0});
    return out;
  }
  size_t from = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    char16_t c = t[i];
    if (c != u'\r' && c != u'\n') continue;
    uint8_t brk = c == u'\n' ? 1 : i + 1 < t.size() && t[i + 1] == u'\n' ? 2 : 3;
    out.push_back({std::u16string(t.substr(from, i - from)), brk});
    if (brk == 2) ++i;
    from = i + 1;
  }
  out.push_back({std::u16string(t.substr(from)), 0});
  return out;
}

void EditModel::setText(std::u16string_view t) {
  std::vector<EditLine> lines = split(t);
  std::vector<int> starts;
  starts.reserve(lines.size());
  int at = 0;
  for (const auto& l : lines) {
    starts.push_back(at);
    at += int(l.text.size()) + breakLength(l.brk);
  }
  lines_ = std::move(lines);
  starts_.assign(std::move(starts));
  total_ = at;
  anchor = caret = firstLine = xOffset = 0;
  modified = false;
  emptyUndo();
}

std::u16string EditModel::slice(int a, int b) const {
  a = clampPos(a), b = clampPos(b);
  if (a >= b) return {};
  std::u16string out;
  out.reserve(size_t(b - a));
  // Takes each line's share of [a, b), and its break when b lies beyond it. The clamped ends do
  // not split a CR LF, so a break is copied whole or not at all.
  for (int l = lineOf(a); l < lineCount(); ++l) {
    int s = lineStart(l);
    if (s >= b) break;
    const EditLine& line = lines_[size_t(l)];
    int n = int(line.text.size());
    int from = std::max(a - s, 0);
    int to = std::min(b - s, n + breakLength(line.brk));
    if (from < n) line.text.appendTo(out, size_t(from), size_t(std::min(to, n) - from));
    if (to > n) out.append(std::u16string_view(breakText(line.brk)).substr(0, size_t(to - n)));
  }
  return out;
}

std::u16string EditModel::text() const { return slice(0, total_); }

int EditModel::clampPos(int pos) const {
  pos = std::clamp(pos, 0, total_);
  int l = lineOf(pos);
  return std::min(pos, lineStart(l) + lineLength(l));
}

// Expects a <= b, both already clamped, as edit() passes them. A change within one line goes
// through that line's gap; other changes build the joined first line and the new lines, then
// splice them in. The selection is left to the caller.
void EditModel::replace(int a, int b, std::u16string_view t) {
  int la = lineOf(a), ca = a - lineStart(la), lb = lineOf(b), cb = b - lineStart(lb);
  int delta = int(t.size()) - (b - a);
  std::vector<EditLine> pieces = split(t);
  if (pieces.size() == 1 && la == lb) {
    lines_[size_t(la)].text.replace(size_t(ca), size_t(cb - ca), t);  // t is its one piece
    lines_[size_t(la)].textChanged();
  } else {
    // Everything that can fail is built before the store changes.
    const EditLine& last = lines_[size_t(lb)];
    std::u16string first = lines_[size_t(la)].text.substr(0, size_t(ca));
    pieces[0].text.appendTo(first, 0);
    uint8_t firstBrk = pieces[0].brk;
    // One piece across several lines joins them: replacing [1, 4) of "ab\ncd" by "X" makes "a" +
    // "X" + "d", with the last line's break after it.
    if (pieces.size() == 1) {
      last.text.appendTo(first, size_t(cb));
      firstBrk = last.brk;
    } else {
      // The rest of the old last line follows the last piece and keeps its own break: "x\ny" put
      // into "abcd" at 2 gives "abx" and "ycd".
      GapText& end = pieces.back().text;
      end.replace(end.size(), 0, last.text.substr(size_t(cb)));
      pieces.back().brk = last.brk;
    }
    std::vector<int> starts;
    starts.reserve(pieces.size() - 1);
    int at = lineStart(la) + int(first.size()) + breakLength(firstBrk);
    for (size_t i = 1; i < pieces.size(); ++i) {
      starts.push_back(at);
      at += int(pieces[i].text.size()) + breakLength(pieces[i].brk);
    }
    // This may move the lines and leave the reference last dangling, so what is needed from it has
    // been copied above.
    lines_.reserve(lines_.size() + pieces.size());
    lines_[size_t(la)] = {std::move(first), firstBrk};
    lines_.erase(lines_.begin() + la + 1, lines_.begin() + lb + 1);
    lines_.insert(lines_.begin() + la + 1, std::make_move_iterator(pieces.begin() + 1),
                  std::make_move_iterator(pieces.end()));
    starts_.erase(la + 1, lb - la);
    starts_.insert(la + 1, starts);
  }
  int last = la + int(pieces.size()) - 1;
  starts_.shiftAfter(last, delta);
  total_ += delta;
  // The later join comes first, since joining removes a line and renumbers those after it. When la
  // == last, this one call covers both ends.
  if (last > 0) joinBreaks(last - 1);           // the end of what came in
  if (la > 0 && la < last) joinBreaks(la - 1);  // and its start
}

// A CR that now stands just before an LF makes one CR LF break with it, as a fresh reading of
// the text would: the empty line between them goes.
void EditModel::joinBreaks(int i) {
  if (i + 1 >= lineCount() || lines_[size_t(i)].brk != 3) return;
  const EditLine& next = lines_[size_t(i) + 1];
  if (!next.text.empty() || next.brk != 1) return;
  lines_[size_t(i)].brk = 2;
  lines_[size_t(i)].textChanged();
  lines_.erase(lines_.begin() + i + 1);
  // The CR and the LF counted 1 each and now count 2 together, so the later starts and total_ stay
  // as they are.
  starts_.erase(i + 1, 1);
}

// Builds the new undo record in copies and stores it only after replace() returns, so an exception
// there leaves the old record. Typing joins the record only where the last typed text ended: with
// undoPos_ 5 and "ab" inserted, that is at 7. anchor and caret are not moved here.
void EditModel::edit(int a, int b, std::u16string_view t, UndoKind kind) {
  a = clampPos(a), b = clampPos(b);
  if (a > b) std::swap(a, b);
  std::u16string removed = slice(a, b);
  UndoKind k = undoKind_;
  int pos = undoPos_;
  std::u16string rem = undoRemoved_, ins = undoInserted_;
  if (kind == UndoKind::typing && k == UndoKind::typing && a == b && a == pos + int(ins.size())) {
    ins += t;
  } else if (kind == UndoKind::erasing && k == UndoKind::erasing && t.empty() && ins.empty() && b == pos) {
    rem = removed + rem, pos = a;  // erasing backwards
  } else if (kind == UndoKind::erasing && k == UndoKind::erasing && t.empty() && ins.empty() && a == pos) {
    rem += removed;  // erasing forwards
  } else {
    k = kind, pos = a, rem = std::move(removed), ins = std::u16string(t);
  }
  replace(a, b, t);
  undoKind_ = k, undoPos_ = pos, undoRemoved_ = std::move(rem), undoInserted_ = std::move(ins);
  modified = true;
}

bool EditModel::undo() {
  if (!canUndo()) return false;
  int pos = undoPos_;
  std::u16string rem = undoRemoved_, ins = undoInserted_;
  replace(pos, pos + int(ins.size()), rem);
  // The record is turned round, so the next undo() puts the change back; the kind other keeps
  // later typing or erasing from joining it.
  undoKind_ = UndoKind::other;
  undoRemoved_ = std::move(ins);
  undoInserted_ = std::move(rem);
  select(pos, pos + int(undoInserted_.size()));
  modified = true;
  return true;
}

int EditModel::prevPos(int pos) const {
  pos = clampPos(pos);
  int l = lineOf(pos), col = pos - lineStart(l);
  if (col == 0) return l == 0 ? 0 : lineStart(l - 1) + lineLength(l - 1);
  const GapText& s = lines_[size_t(l)].text;
  int step = col >= 2 && lowSurrogate(s[size_t(col - 1)]) && highSurrogate(s[size_t(col - 2)]) ? 2 : 1;
  return pos - step;
}

int EditModel::nextPos(int pos) const {
  pos = clampPos(pos);
  int l = lineOf(pos), col = pos - lineStart(l);
  const GapText& s = lines_[size_t(l)].text;
  if (col >= int(s.size())) return l + 1 < lineCount() ? lineStart(l + 1) : pos;
  int step = col + 1 < int(s.size()) && highSurrogate(s[size_t(col)]) && lowSurrogate(s[size_t(col) + 1]) ? 2 : 1;
  return pos + step;
}

// In "ab  cd" position 0 leads to 4, and 4 to 6. The search stops at the line's end, and only a
// call that starts there goes on to the next line.
int EditModel::nextWord(int pos) const {
  pos = clampPos(pos);
  int l = lineOf(pos), start = lineStart(l), i = pos - start;
  const GapText& s = lines_[size_t(l)].text;
  if (i >= int(s.size())) return nextPos(pos);
  while (i < int(s.size()) && !blank(s[size_t(i)])) ++i;
  while (i < int(s.size()) && blank(s[size_t(i)])) ++i;
  return start + i;
}

int EditModel::prevWord(int pos) const {
  pos = clampPos(pos);
  int l = lineOf(pos), start = lineStart(l), i = pos - start;
  if (i == 0) return prevPos(pos);
  const GapText& s = lines_[size_t(l)].text;
  while (i > 0 && blank(s[size_t(i - 1)])) --i;
  while (i > 0 && !blank(s[size_t(i - 1)])) --i;
  return start + i;
}

// In "foo  bar" position 1 gives 0 to 5, while position 3, on a blank, gives just the blanks, 3 to
// 5. At a line's end the unit before it decides.
std::pair<int, int> EditModel::wordAt(int pos) const {
  pos = clampPos(pos);
  int l = lineOf(pos), start = lineStart(l), i = pos - start;
  const GapText& s = lines_[size_t(l)].text;
  int n = int(s.size());
  if (n == 0) return {pos, pos};
  if (i == n) --i;
  int b = i, e = i;
  if (blank(s[size_t(i)])) {
    while (b > 0 && blank(s[size_t(b - 1)])) --b;
    while (e < n && blank(s[size_t(e)])) ++e;
  } else {
    while (b > 0 && !blank(s[size_t(b - 1)])) --b;
    while (e < n && !blank(s[size_t(e)])) ++e;
    while (e < n && blank(s[size_t(e)])) ++e;
  }
  return {start + b, start + e};
}

}  // namespace kalo::wl
