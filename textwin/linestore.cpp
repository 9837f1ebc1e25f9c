// The line store: typing, line editing, capture, bulk insertion and text extraction (see
// linestore.h for the invariants every operation keeps).
#include <kalo/linestore.h>

#include <algorithm>
#include <cstring>

#include <kalo/cdr.h>
#include <kalo/charcodes.h>

namespace textwin {

// Holds the lines of a text window and carries out the edits on them. Typing works in a separate
// edit line: CopyEditLine(1) loads the caret's line into it, and CopyEditLine(0) writes it back,
// which operations on whole records do first. While a line is loaded its record may hold older
// text, so this read takes the edit line instead. The counts of marked and modified lines are kept
// beside the flags and must follow whenever flagged lines come or go. InsertBuffer, InsertCdr and
// SplitLine end in InsertRecords, which applies the limits on length and number.
std::u16string LineStore::LineText(int32_t n) const {
  if (n < 0 || n >= RecordCount()) return {};
  if (n == editRecord_) return edit_.substr(0, size_t(editLength_));
  return lines_[size_t(n)].text;
}

// A bit given in both set and clear ends up cleared. The counts move only for bits that really
// changed, so setting a mark twice counts once.
void LineStore::SetFlags(int32_t n, uint32_t set, uint32_t clear) {
  if (n < 0 || n >= RecordCount()) return;
  Line& l = lines_[size_t(n)];
  uint32_t before = l.flags;
  l.flags = (l.flags | set) & ~clear;
  // The counted bits follow the flags.
  if ((before ^ l.flags) & LF_MARKED) marked_ += (l.flags & LF_MARKED) ? 1 : -1;
  if ((before ^ l.flags) & LF_MODIFIED) {
    modified_ += (l.flags & LF_MODIFIED) ? 1 : -1;
    if (!(l.flags & LF_MODIFIED)) l.original.clear();
    else l.original = l.text;
  }
}

void LineStore::SetLineLength(int32_t n, int32_t len) {
  if (n < 0 || n >= RecordCount()) return;
  // The edit line goes back first, or its later return would undo the new length.
  CopyEditLine(0);
  Line& l = lines_[size_t(n)];
  l.text.resize(size_t(std::max(0, len)), u' ');
  if (l.splitColumn > len) l.splitColumn = 0;
}

// To be called once for a line that is about to leave the store. The flags of the line itself stay
// as they are.
void LineStore::dropBits(const Line& l) {
  if (l.flags & LF_MODIFIED) --modified_;
  if (l.flags & LF_MARKED) --marked_;
}

void LineStore::trimOldest(int32_t count) {
  if (count <= 0) return;
  count = std::min(count, RecordCount());
  CopyEditLine(0);
  for (int32_t i = 0; i < count; ++i) {
    if (dropWatcher_) dropWatcher_(dropped_ + i, lines_[size_t(i)]);
    dropBits(lines_[size_t(i)]);
  }
  lines_.erase(lines_.begin(), lines_.begin() + count);
  dropped_ += count;
  caretLine_ = std::max(0, caretLine_ - count);
  topRecord_ = std::max(0, topRecord_ - count);
}

bool LineStore::SetMaxRecords(int32_t n) {
  if (n < 1) return false;
  maxRecords_ = n;
  if (RecordCount() > n) trimOldest(RecordCount() - n);
  return true;
}

void LineStore::MoveCaret(int32_t column, int32_t line) {
  // The positions 32001 and 32002 stand for start or end of line and the last line.
  if (line == 32002) line = std::max(0, LastRecord());
  if (column == 32001) column = 0;
  if (column == 32002) column = int32_t(LineText(line).size());
  caretLine_ = std::max(0, line);
  caretColumn_ = std::clamp(column, 0, maxLineLength_ - 1);
}

void LineStore::CaretToEnd() { MoveCaret(32002, 32002); }

// n is an index, so maxRecords_ - 1 is the highest line that can be made. The lines in between are
// added empty.
bool LineStore::GrowToLine(int32_t n) {
  if (n < RecordCount()) return true;
  if (n >= maxRecords_) {
    status_ = "Too many records to insert.";
    return false;
  }
  while (RecordCount() <= n) lines_.emplace_back();
  touch();
  return true;
}

// Mode 1 marks the line as modified and keeps its text, -1 puts that text back, 0 switches between
// the two. Marking a line that is already modified keeps the first original, so restoring goes
// back to before the first change.
void LineStore::ModifyLine(int mode, int32_t n) {
  auto mark = [&] {
    if (!GrowToLine(n)) return;
    Line& l = lines_[size_t(n)];
    if (l.flags & LF_MODIFIED) return;
    l.original = l.text;  // the edit line holds the changes still
    l.flags |= LF_MODIFIED;
    ++modified_;
  };
  auto restore = [&] {
    if (n < 0 || n >= RecordCount()) return;
    Line& l = lines_[size_t(n)];
    if (!(l.flags & LF_MODIFIED)) return;
    if (n == editRecord_) {
      // The edit line is dropped, not written back: it holds the very text that is being given up.
      editRecord_ = -1;
      editLength_ = 0;
    }
    l.text = std::move(l.original);
    l.original.clear();
    l.flags &= ~LF_MODIFIED;
    --modified_;
  };
  if (mode == 1) mark();
  else if (mode == -1) restore();
  else if (mode == 0) {
    if (n >= 0 && n < RecordCount() && (lines_[size_t(n)].flags & LF_MODIFIED)) restore();
    else mark();
  } else {
    return;
  }
  touch();
}

// Loading does nothing while a line is loaded, so a caller whose caret has changed lines must
// write back first.
void LineStore::CopyEditLine(int mode) {
  if (mode == 1) {
    if (editRecord_ >= 0 || !GrowToLine(caretLine_)) return;
    const std::u16string& t = lines_[size_t(caretLine_)].text;
    // The buffer has the full line width and is filled with blanks. A character can thus be typed
    // far beyond the end and the gap reads as blanks; the text loaded has to fit that width.
    edit_.assign(size_t(maxLineLength_), u' ');
    std::copy(t.begin(), t.end(), edit_.begin());
    editLength_ = int32_t(t.size());
    editRecord_ = caretLine_;
    return;
  }
  if (editRecord_ < 0) return;
  if (editRecord_ < RecordCount()) lines_[size_t(editRecord_)].text = edit_.substr(0, size_t(editLength_));
  editRecord_ = -1;
  editLength_ = 0;
}

bool LineStore::TypeChar(char16_t c, bool insert) {
  if (busy_) return false;
  if (editRecord_ >= 0 && editRecord_ != caretLine_) CopyEditLine(0);
  // Marking comes before loading: it makes the line when the caret is below the last one, and it
  // keeps the record's text as the original before any typing.
  ModifyLine(1, caretLine_);
  CopyEditLine(1);
  if (editRecord_ < 0) return false;
  if (caretColumn_ >= editLength_) {
    if (caretColumn_ + 1 > maxLineLength_) {
      status_ = "Addition of data would make record too long.";
      return false;
    }
    // Typing at column 10 in a line of 4 characters gives length 11, with blanks in columns 4 to
    // 9.
    editLength_ = caretColumn_ + 1;
  } else if (insert) {
    if (editLength_ == maxLineLength_) {
      status_ = "Addition of data would make record too long.";
      return false;
    }
    // The ranges overlap to the right, so the copy runs from the end. The check above has made
    // sure of one free cell.
    std::copy_backward(edit_.begin() + caretColumn_, edit_.begin() + editLength_, edit_.begin() + editLength_ + 1);
    ++editLength_;
  }
  edit_[size_t(caretColumn_)] = c;
  if (caretColumn_ + 1 < maxLineLength_) ++caretColumn_;
  touch();
  return true;
}

void LineStore::DeleteChar() {
  if (busy_ || caretLine_ > LastRecord()) return;
  if (editRecord_ >= 0 && editRecord_ != caretLine_) CopyEditLine(0);
  CopyEditLine(1);
  if (editRecord_ < 0) return;
  if (caretColumn_ < editLength_) {
    // The line counts as modified only when a character goes; Delete at the end of a line gets no
    // further than the join below.
    ModifyLine(1, caretLine_);
    std::copy(edit_.begin() + caretColumn_ + 1, edit_.begin() + editLength_, edit_.begin() + caretColumn_);
    // The freed cell becomes a blank again, as cells beyond editLength_ must be for typing past
    // the end.
    edit_[size_t(editLength_ - 1)] = u' ';
    --editLength_;
    touch();
  } else if (!sessionLog_) {
    JoinLines();
  }
}

void LineStore::DeleteToEnd() {
  if (busy_ || caretLine_ > LastRecord()) return;
  if (editRecord_ >= 0 && editRecord_ != caretLine_) CopyEditLine(0);
  ModifyLine(1, caretLine_);
  CopyEditLine(1);
  if (editRecord_ < 0) return;
  if (caretColumn_ < editLength_) {
    std::fill(edit_.begin() + caretColumn_, edit_.begin() + editLength_, u' ');
    editLength_ = caretColumn_;
  }
  touch();
}

// Joins the next line on at the caret, which must be at or beyond the end of the text. With the
// caret at column 8 after 5 characters, 3 blanks come between. On false both lines are unchanged.
bool LineStore::JoinLines() {
  CopyEditLine(0);
  if (caretLine_ >= LastRecord()) return false;
  Line& l = lines_[size_t(caretLine_)];
  if (caretColumn_ < int32_t(l.text.size())) return false;
  Line& next = lines_[size_t(caretLine_) + 1];
  if (int64_t(caretColumn_) + int64_t(next.text.size()) > maxLineLength_) {
    status_ = "The lines are too long to be joined.";
    return false;
  }
  l.text.resize(size_t(caretColumn_), u' ');
  l.text += next.text;
  dropBits(next);
  lines_.erase(lines_.begin() + caretLine_ + 1);
  touch();
  return true;
}

// A caret beyond the end pads the line up to it and the new line is empty. The caret itself does
// not move; the caller places it.
void LineStore::SplitLine() {
  CopyEditLine(0);
  if (caretLine_ > LastRecord()) return;
  Line& l = lines_[size_t(caretLine_)];
  if (caretColumn_ >= int32_t(l.text.size())) l.text.resize(size_t(caretColumn_), u' ');
  Line tail;
  tail.text = l.text.substr(size_t(caretColumn_));
  l.text.resize(size_t(caretColumn_));
  std::vector<Line> one;
  one.push_back(std::move(tail));
  InsertRecords(caretLine_, std::move(one), false);
}

void LineStore::DeleteMarked() {
  if (marked_ == 0) return;
  CopyEditLine(0);
  std::vector<Line> kept;
  kept.reserve(lines_.size());
  // The lines kept are moved to a new vector in one pass, which spares shifting the rest for each
  // line removed. The caret keeps its number, not its text, and is only brought back within the
  // lines left.
  for (Line& l : lines_) {
    if (l.flags & LF_MARKED) dropBits(l);
    else kept.push_back(std::move(l));
  }
  lines_ = std::move(kept);
  if (caretLine_ > std::max(0, LastRecord())) caretLine_ = std::max(0, LastRecord());
  touch();
}

void LineStore::AcceptModified() {
  if (modified_ == 0) return;
  CopyEditLine(0);
  for (Line& l : lines_) {
    if (!(l.flags & LF_MODIFIED)) continue;
    l.original.clear();
    l.flags &= ~LF_MODIFIED;
  }
  modified_ = 0;
}

// Hands out the changed texts in line order and puts the originals back. The lines returned carry
// text alone, without flags or class, and the line being typed is among them because it was
// written back first.
std::vector<Line> LineStore::CaptureLines() {
  CopyEditLine(0);
  std::vector<Line> out;
  out.reserve(size_t(modified_));
  for (Line& l : lines_) {
    if (!(l.flags & LF_MODIFIED)) continue;
    Line e;
    e.text = std::move(l.text);
    out.push_back(std::move(e));
    l.text = std::move(l.original);
    l.original.clear();
    l.flags &= ~LF_MODIFIED;
  }
  modified_ = 0;
  return out;
}

void LineStore::DeleteLastLine() {
  if (lines_.empty()) return;
  if (editRecord_ == LastRecord()) {
    editRecord_ = -1;
    editLength_ = 0;
  }
  dropBits(lines_.back());
  lines_.pop_back();
  MoveCaret(32001, 32002);
  touch();
}

// Puts the lines in behind line `after`; -1 puts them at the front. Lengths are checked before
// anything is inserted, so a refusal leaves the stored records as they were.
int LineStore::InsertRecords(int32_t after, std::vector<Line> add, bool append) {
  CopyEditLine(0);
  if (add.empty()) return INS_OK;
  for (Line& l : add) {
    if (l.text.size() > size_t(maxLineLength_)) return INS_TOO_LONG;
    if (sessionLog_) std::replace(l.text.begin(), l.text.end(), u'\n', u' ');
  }
  // A session log never refuses output for an open line grown too long: the text goes on a
  // line of its own instead.
  if (append && !lines_.empty() && lines_.back().text.size() + add.front().text.size() > size_t(maxLineLength_)) {
    if (!sessionLog_) return INS_TOO_LONG;
    append = false;
  }
  if (append && !lines_.empty()) {
    Line& last = lines_.back();
    // The column and class of the added part are noted so that painting can colour both parts. A
    // further append to the same line replaces the note.
    last.splitColumn = int32_t(last.text.size());
    last.splitClass = add.front().cls;
    last.text += add.front().text;
    add.erase(add.begin());
    after = LastRecord();
  }
  int64_t total = int64_t(RecordCount()) + int64_t(add.size());
  if (total > maxRecords_) {
    if (!sessionLog_) {
      status_ = "Too many records to insert.";
      return INS_TOO_MANY;
    }
    // The oldest lines go first, then, when even those are not enough, the first that arrive.
    int64_t surplus = total - maxRecords_;
    int32_t drop = int32_t(std::min<int64_t>(surplus, RecordCount()));
    trimOldest(drop);
    after -= drop;
    size_t early = size_t(surplus - drop);
    if (early) {
      // trimOldest has already moved dropped_ on, so the numbers given to the watcher continue
      // without a gap.
      for (size_t i = 0; i < early; ++i)
        if (dropWatcher_) dropWatcher_(dropped_ + int64_t(i), add[i]);
      dropped_ += int64_t(early);
      add.erase(add.begin(), add.begin() + int64_t(early));
    }
  }
  after = std::clamp(after, -1, LastRecord());
  for (const Line& l : add) {
    if (l.flags & LF_MODIFIED) ++modified_;
    if (l.flags & LF_MARKED) ++marked_;
  }
  lines_.insert(lines_.begin() + (after + 1), std::make_move_iterator(add.begin()), std::make_move_iterator(add.end()));
  touch();
  return INS_OK;
}

// Splits at line feeds and drops a carriage return just before one. "a\r\nb\n" gives a and b with
// trim, but a, b and an empty line without it. Empty text still gives one empty line.
int LineStore::InsertBuffer(const std::u16string& text, bool moveCaret, uint8_t cls, bool trim, bool dropOldest,
                            bool cutLong) {
  std::u16string t = text;
  if (trim) {
    if (t.size() >= 2 && t[t.size() - 2] == u'\r' && t.back() == u'\n') t.resize(t.size() - 2);
    else if (!t.empty() && t.back() == u'\n') t.pop_back();
  }
  std::vector<std::u16string> rows;
  size_t at = 0;
  while (true) {
    size_t lf = t.find(u'\n', at);
    std::u16string row = t.substr(at, lf == std::u16string::npos ? std::u16string::npos : lf - at);
    if (!row.empty() && row.back() == u'\r' && lf != std::u16string::npos) row.pop_back();
    rows.push_back(std::move(row));
    if (lf == std::u16string::npos) break;
    at = lf + 1;
  }
  int result = INS_OK;
  for (auto& r : rows) {
    if (trim)
      while (!r.empty() && r.back() == u' ') r.pop_back();
    if (r.size() > size_t(maxLineLength_)) {
      if (!cutLong) return INS_TOO_LONG;
      r.resize(size_t(maxLineLength_));
      // The cut lines are inserted all the same; the code tells the caller that something was
      // lost.
      result = INS_TOO_LONG;
    }
  }
  if (int64_t(rows.size()) > maxRecords_) {
    if (!dropOldest) return INS_TOO_MANY;
    rows.erase(rows.begin(), rows.end() - maxRecords_);
  }
  std::vector<Line> add(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    add[i].text = std::move(rows[i]);
    add[i].cls = cls;
  }
  int32_t after = std::min(caretLine_, LastRecord());
  size_t n = add.size();
  int r = InsertRecords(after, std::move(add), false);
  if (r != INS_OK) return r;
  // Counted from the caret as InsertRecords left it, since dropping old lines may have moved it.
  if (moveCaret) MoveCaret(0, caretLine_ + int32_t(n));
  return result;
}

int LineStore::InsertCdr(const uint8_t* cdr, size_t len, bool append, uint8_t cls, bool trim, uint32_t flags) {
  int form = -1;
  // Nothing is read before the validating walk has passed the value.
  if (!cdr || len < 16 || CdrValidate(cdr, len, &form) != CDR_OK || form != CDR_FORM_HOST) return INS_NOT_TEXT;
  const auto* v = reinterpret_cast<const CdrHeader*>(cdr);
  auto widen = [](const CdrHeader* item, uint32_t start, uint32_t n) {
    std::u16string out(n, u' ');
    const auto* d = static_cast<const uint8_t*>(CdrDataC(item));
    if (item->type == CDR_CHAR1) {
      C1toC2(d + start, reinterpret_cast<uint16_t*>(out.data()), n);
    } else {
      std::vector<uint32_t> w(n);
      if (n) memcpy(w.data(), d + 4 * size_t(start), 4 * size_t(n));
      C4toC2(w.data(), reinterpret_cast<uint16_t*>(out.data()), n, 0);
      // A character above U+FFFF is two units here, not the stand-in of a code page.
      if (std::any_of(w.begin(), w.end(), [](uint32_t c) { return c >= 0x10000 && c <= 0x10FFFF; })) {
        std::u16string pairs;
        for (size_t k = 0; k < n; ++k) {
          uint32_t c = w[k] - 0x10000;
          // A character above U+FFFF is split into two halves: U+1F600 less 0x10000 is 0xF600,
          // which gives 0xD83D and 0xDE00.
          if (w[k] < 0x10000 || w[k] > 0x10FFFF) pairs += out[k];
          else pairs += {char16_t(0xD800 + (c >> 10)), char16_t(0xDC00 + (c & 0x3FF))};
        }
        out = std::move(pairs);
      }
    }
    return out;
  };
  auto isChars = [](const CdrHeader* item) { return item->type == CDR_CHAR1 || item->type == CDR_CHAR4; };
  std::vector<std::u16string> rows;
  int type = v->type, rank = v->rank;
  if (type < CDR_CHAR1) return INS_NOT_TEXT;
  if (isChars(v)) {
    if (rank == 0 || rank == 1) {
      rows.push_back(widen(v, 0, v->count));
    } else if (rank == 2) {
      uint32_t h = CdrDimsC(v)[0], w = CdrDimsC(v)[1];
      if (int64_t(h) > maxRecords_) return INS_TOO_MANY;
      // With trim a wider matrix may pass, because its rows can shrink under the limit; their
      // length is tested again after trimming.
      if (w > uint32_t(maxLineLength_) && !trim) return INS_TOO_LONG;
      for (uint32_t i = 0; i < h; ++i) rows.push_back(widen(v, i * w, w));
    } else {
      return INS_NOT_TEXT;
    }
  } else if (type == CDR_NESTED) {
    if (rank != 1) return INS_NOT_TEXT;
    uint32_t n = v->count;
    if (int64_t(n) > maxRecords_) return INS_TOO_MANY;
    // An empty nested vector has no items to judge by, so its prototype decides: for characters
    // the insertion succeeds with nothing added.
    if (n == 0) {
      const CdrHeader* proto = CdrSubC(v, 0);
      return isChars(proto) && proto->rank <= 1 ? INS_OK : INS_NOT_TEXT;
    }
    for (uint32_t i = 0; i < n; ++i) {
      const CdrHeader* it = CdrSubC(v, i);
      if (!isChars(it) || it->rank > 1) return INS_NOT_TEXT;
      rows.push_back(widen(it, 0, it->count));
    }
  } else {
    return INS_NOT_TEXT;
  }
  std::vector<Line> add(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    std::u16string& r = rows[i];
    if (trim)
      while (!r.empty() && r.back() == u' ') r.pop_back();
    if (r.size() > size_t(maxLineLength_)) return INS_TOO_LONG;
    add[i].text = std::move(r);
    add[i].cls = cls;
    add[i].flags = flags & (LF_TRACE | LF_STOP);
  }
  return InsertRecords(LastRecord(), std::move(add), append);
}

void LineStore::SetText(int32_t n, std::u16string text) {
  if (n < 0 || n >= RecordCount()) return;
  // Without this a loaded edit line would later overwrite the new text. The modified flag and the
  // original are not touched, so a caller that wants the old text kept calls ModifyLine first.
  CopyEditLine(0);
  Line& l = lines_[size_t(n)];
  l.text = std::move(text);
  if (l.splitColumn > int32_t(l.text.size())) l.splitColumn = 0;
  touch();
}

void LineStore::ReplaceLines(int32_t first, int32_t count, std::vector<Line> with) {
  CopyEditLine(0);
  first = std::clamp(first, 0, RecordCount());
  count = std::clamp(count, 0, RecordCount() - first);
  for (int32_t i = first; i < first + count; ++i) dropBits(lines_[size_t(i)]);
  for (const Line& l : with) {
    if (l.flags & LF_MODIFIED) ++modified_;
    if (l.flags & LF_MARKED) ++marked_;
  }
  auto at = lines_.begin() + first;
  // Equal counts are moved into place without shifting the lines behind them.
  if (count == int32_t(with.size())) {
    std::move(with.begin(), with.end(), at);
  } else {
    at = lines_.erase(at, at + count);
    lines_.insert(at, std::make_move_iterator(with.begin()), std::make_move_iterator(with.end()));
  }
  touch();
}

// The whole text has line ends between lines and none after the last, \"a\r\nb\"; marked lines
// each get one, so a single marked line a gives \"a\r\n\".
std::u16string LineStore::GetText(bool markedOnly) {
  CopyEditLine(0);
  std::u16string out;
  for (int32_t i = 0; i < RecordCount(); ++i) {
    const Line& l = lines_[size_t(i)];
    if (markedOnly) {
      if (!(l.flags & LF_MARKED)) continue;
      out += l.text;
      out += u"\r\n";
    } else {
      if (i) out += u"\r\n";
      out += l.text;
    }
  }
  return out;
}

}  // namespace textwin
