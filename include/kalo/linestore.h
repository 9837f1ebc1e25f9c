// The line store of a multi-line edit surface (the session log): an array of lines plus one edit
// line holding the live text of the line being typed into. Invariants: ModifiedCount() and
// MarkedCount() always equal the number of lines whose modified and marked bits are set; a
// modified line keeps its text from before the first change as its original until it is
// captured or restored; every line ever counted has a text (possibly empty).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace textwin {

enum : uint32_t { LF_MODIFIED = 1, LF_MARKED = 2, LF_TRACE = 4, LF_STOP = 8 };

struct Line {
  std::u16string text;
  std::u16string original;  // meaningful while LF_MODIFIED is set
  uint32_t flags = 0;
  uint8_t cls = 0;          // colour class
  int32_t splitColumn = 0;  // units from here on are drawn in splitClass
  uint8_t splitClass = 0;
};

// Results of the bulk inserters.
enum : int { INS_OK = 0, INS_TOO_MANY = 1, INS_TOO_LONG = 2, INS_NO_STORAGE = 3, INS_NOT_TEXT = 4 };

class LineStore {
 public:
  static constexpr int32_t kMaxLineLength = 128000;

  int32_t RecordCount() const { return int32_t(lines_.size()); }
  int32_t LastRecord() const { return RecordCount() - 1; }
  int32_t ModifiedCount() const { return modified_; }
  int32_t MarkedCount() const { return marked_; }
  int32_t MaxRecords() const { return maxRecords_; }
  int32_t MaxLineLength() const { return maxLineLength_; }
  int32_t CaretLine() const { return caretLine_; }
  int32_t CaretColumn() const { return caretColumn_; }
  int32_t EditRecord() const { return editRecord_; }
  int32_t TopRecord() const { return topRecord_; }
  // Lines dropped from the top so far (the log limit): line i was the Dropped() + i-th line.
  // Lines of one insertion too many to keep count among them.
  int64_t Dropped() const { return dropped_; }
  // Sees each line the log limit drops, oldest first, with its number counted as Dropped()
  // counts, just before it goes: a reader of the whole output (the terminal) misses none.
  using DropWatcher = std::function<void(int64_t number, const Line& line)>;
  void SetDropWatcher(DropWatcher w) { dropWatcher_ = std::move(w); }
  bool Busy() const { return busy_; }
  void SetBusy(bool b) { busy_ = b; }
  bool SessionLog() const { return sessionLog_; }
  void SetSessionLog(bool b) { sessionLog_ = b; }
  bool Modified() const { return modifiedFlag_; }
  void ClearModified() { modifiedFlag_ = false; }
  void SetModified(bool b) { modifiedFlag_ = b; }
  void SetTopRecord(int32_t t) { topRecord_ = t; }

  // The line as a reader sees it: the edit line while it is being edited.
  std::u16string LineText(int32_t n) const;
  const Line& At(int32_t n) const { return lines_[size_t(n)]; }
  void SetFlags(int32_t n, uint32_t set, uint32_t clear);
  void SetLineLength(int32_t n, int32_t len);

  // Message 4324: the most lines kept; the oldest go at once. False when refused.
  bool SetMaxRecords(int32_t n);
  // The longest line, settable only while the store holds no line.
  bool SetMaxLineLength(int32_t n) {
    if (!lines_.empty() || n < 1 || n > kMaxLineLength) return false;
    maxLineLength_ = n;
    caretColumn_ = std::min(caretColumn_, n - 1);  // the caret stays where a character can go
    return true;
  }
  // The caret; a line beyond the last stays so until something is typed.
  void MoveCaret(int32_t column, int32_t line);
  void CaretToEnd();

  // Typing and line editing. The last status message (empty: none) tells a refusal.
  bool GrowToLine(int32_t n);  // false when the limit of lines refuses it
  void ModifyLine(int mode, int32_t n);
  void CopyEditLine(int mode);
  bool TypeChar(char16_t c, bool insert);
  void DeleteChar();
  void DeleteToEnd();
  bool JoinLines();
  void SplitLine();
  void DeleteMarked();
  void AcceptModified();
  // Hands out the modified lines (texts and lengths) in line order and restores each line.
  std::vector<Line> CaptureLines();
  void DeleteLastLine();

  // Bulk insertion: see the results above. InsertRecords places prepared lines after line
  // `after` (append: the first joins the last line), trimming the oldest lines of a session log.
  int InsertRecords(int32_t after, std::vector<Line> lines, bool append);
  int InsertBuffer(const std::u16string& text, bool moveCaret, uint8_t cls, bool trim, bool dropOldest, bool cutLong);
  int InsertCdr(const uint8_t* cdr, size_t len, bool append, uint8_t cls, bool trim, uint32_t flags);
  // Character-range editing: the text of line n replaced, and count lines from first replaced
  // by others (their bits counted). Both write the edit line back first.
  void SetText(int32_t n, std::u16string text);
  void ReplaceLines(int32_t first, int32_t count, std::vector<Line> with);

  // All lines (CR LF between) or the marked lines (each followed by CR LF).
  std::u16string GetText(bool markedOnly);

  const std::string& Status() const { return status_; }
  void ClearStatus() { status_.clear(); }

 private:
  void touch() { modifiedFlag_ = true; }
  void dropBits(const Line& l);
  void trimOldest(int32_t count);
  std::vector<Line> lines_;
  std::u16string edit_;  // the edit line's live text (blank-filled beyond its length)
  int32_t editLength_ = 0, editRecord_ = -1;
  int32_t caretColumn_ = 0, caretLine_ = 0, topRecord_ = 0;
  int32_t modified_ = 0, marked_ = 0;
  int64_t dropped_ = 0;
  int32_t maxLineLength_ = kMaxLineLength, maxRecords_ = 2147483647;
  bool busy_ = false, sessionLog_ = false, modifiedFlag_ = false;
  std::string status_;
  DropWatcher dropWatcher_;
};

}  // namespace textwin
