// The Edit control's state as a plain model: its text as a vector of lines with a line-start
// index, the selection, the scroll position and the one-level undo. Character positions count
// every unit of the text, line breaks included, as WM_GETTEXT returns it; a position never falls
// between the two units of a CR LF break. Each line keeps a gap where it was last changed, so a
// local edit costs its distance from the last one, not the length of its line or of the text.
#pragma once
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kalo::wl {

// The first position of each line. Edits on one line shift every later start, so the shift is
// kept pending from one line on and applied only when an edit elsewhere needs the entries exact.
class LineStarts {
 public:
  int size() const { return int(starts_.size()); }
  int at(int i) const { return starts_[size_t(i)] + (i >= from_ ? delta_ : 0); }
  void assign(std::vector<int> starts);
  void shiftAfter(int line, int by);  // every line after `line` moves by `by`
  void insert(int at, const std::vector<int>& exact);
  void erase(int at, int n);
  int lineOf(int pos) const;  // the last line starting at or before pos

 private:
  void settle(int upTo);  // entries below upTo made exact
  std::vector<int> starts_;
  int from_ = INT_MAX, delta_ = 0;
};

// A line's text with a gap where it was last changed: typing in the middle of a long line moves
// only the units between one change and the next, not every unit after it. Reading a unit is
// direct; a stretch read is copied out around the gap.
class GapText {
 public:
  static constexpr size_t npos = std::u16string::npos;
  GapText() = default;
  explicit GapText(std::u16string t) : buf_(std::move(t)), at_(buf_.size()) {}
  size_t size() const { return buf_.size() - gap_; }
  bool empty() const { return size() == 0; }
  char16_t operator[](size_t i) const { return buf_[i < at_ ? i : i + gap_]; }
  void replace(size_t pos, size_t n, std::u16string_view t);  // [pos, pos + n) becomes t
  void appendTo(std::u16string& out, size_t pos, size_t n = npos) const;
  std::u16string substr(size_t pos, size_t n = npos) const;
  std::u16string str() const { return substr(0); }
  size_t count(size_t pos, size_t n, char16_t c) const;  // of c in [pos, pos + n)

 private:
  void moveGap(size_t to);
  std::u16string buf_;  // [at_, at_ + gap_) unused
  size_t at_ = 0, gap_ = 0;
};

// Ascending numbers along a line: where each of its columns ends, in pixels, or the columns its
// wrapped rows start at. An edit changes those around it and moves every later one by the same
// amount; the store keeps a gap where it was last changed and one pending shift for everything
// after the gap, so an edit costs its distance from the last one rather than the length of the
// line. Reading one is direct.
class Places {
 public:
  int size() const { return int(buf_.size()) - gap_; }
  bool empty() const { return size() == 0; }
  int operator[](int i) const { return i < at_ ? buf_[size_t(i)] : buf_[size_t(i) + size_t(gap_)] + shift_; }
  int back() const { return (*this)[size() - 1]; }
  void assign(std::vector<int> places);
  void set(int i, int x);
  void replace(int c, int k, int j);              // the places [c, c + k) become j places, each 0 until set
  void shiftFrom(int i, int by);                  // every place from i on moves by `by`
  int upperBound(int from, int to, int x) const;  // the first of [from, to) past x, or to

 private:
  void moveGap(int to);
  std::vector<int> buf_;  // [at_, at_ + gap_) unused; past it each place less shift_
  int at_ = 0, gap_ = 0, shift_ = 0;
};

// The view's word wrap of one line: the columns where its second and later rows begin, and for
// each the column the wrap had reached when it made that break, for the layout the key names (-1:
// not laid out since the text changed; the old breaks are kept to flow the line anew from).
struct EditWrap {
  Places starts, reached;
  int key = -1;
};

struct EditLine {
  EditLine() = default;
  EditLine(std::u16string t, uint8_t b) : text(std::move(t)), brk(b) {}
  GapText text;                            // without its break
  uint8_t brk = 0;                         // the break after it: 0 none (the last line), 1 LF, 2 CR LF, 3 CR
  mutable std::unique_ptr<EditWrap> wrap;  // made when a wrapping view first lays the line out
  void textChanged() {
    if (wrap) wrap->key = -1;
  }
};

inline int breakLength(uint8_t brk) { return brk == 2 ? 2 : brk ? 1 : 0; }

enum class UndoKind : uint8_t { none, typing, erasing, other };

class EditModel {
 public:
  explicit EditModel(bool multiline);

  // Text.
  void setText(std::u16string_view t);
  std::u16string text() const;
  std::u16string slice(int a, int b) const;
  int length() const { return total_; }
  int lineCount() const { return int(lines_.size()); }
  const EditLine& line(int i) const { return lines_[size_t(i)]; }
  int lineStart(int i) const { return starts_.at(i); }
  int lineLength(int i) const { return int(lines_[size_t(i)].text.size()); }
  int lineOf(int pos) const { return starts_.lineOf(pos); }
  int columnOf(int pos) const { return pos - lineStart(lineOf(pos)); }
  int clampPos(int pos) const;  // within the text, at a line end rather than inside a break
  bool multiline() const { return multiline_; }
  void setMultiline(bool on) { multiline_ = on; }

  // Replaces [a, b) by t (its breaks start new lines in a multi-line model) and records the
  // change for undo; typing and erasing runs gather into one record. May throw bad_alloc before
  // anything changes.
  void edit(int a, int b, std::u16string_view t, UndoKind kind);
  bool canUndo() const { return undoKind_ != UndoKind::none; }
  // Undoes the last change; undoing again redoes it. The restored text is selected.
  bool undo();
  void emptyUndo() { undoKind_ = UndoKind::none, undoRemoved_.clear(), undoInserted_.clear(); }

  // Movement by units, words and lines (positions in, positions out).
  int prevPos(int pos) const;
  int nextPos(int pos) const;
  int prevWord(int pos) const;
  int nextWord(int pos) const;
  std::pair<int, int> wordAt(int pos) const;  // the word under pos with the blanks after it

  // Selection: the anchor stays, the caret moves; either may be the smaller.
  int anchor = 0, caret = 0;
  int selMin() const { return anchor < caret ? anchor : caret; }
  int selMax() const { return anchor < caret ? caret : anchor; }
  void select(int a, int c) { anchor = clampPos(a), caret = clampPos(c); }

  // View and flags.
  int firstLine = 0;  // top visible line of a multi-line edit
  int xOffset = 0;    // pixels scrolled to the left
  bool modified = false;
  int limit = 0x7FFFFFFE;

 private:
  void replace(int a, int b, std::u16string_view t);
  std::vector<EditLine> split(std::u16string_view t) const;
  void joinBreaks(int i);

  std::vector<EditLine> lines_;
  LineStarts starts_;
  int total_ = 0;
  bool multiline_;
  UndoKind undoKind_ = UndoKind::none;
  int undoPos_ = 0;
  std::u16string undoRemoved_, undoInserted_;
};

}  // namespace kalo::wl
