// The MLE's character-range editing: the selection anchors, InsertText, deletion and the undo
// and redo lists. Limits are checked before anything changes, so a refused insertion leaves the
// store, the caret and both lists as they were.
#include <algorithm>

#include <kalo/charcodes.h>
#include <kalo/mle.h>
#include <kalo/panekit.h>

namespace textwin {

namespace {

bool isHigh(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool isLow(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

std::u16string_view rtrim(std::u16string_view s) {
  while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::pair<TextPos, TextPos> Mle::Ordered() const {
  if (selEnd < selStart) return {selEnd, selStart};
  return {selStart, selEnd};
}

// An anchor never lies beyond its line's end, nor below the last line.
static TextPos anchorAt(const LineStore& s, TextPos p) {
  if (s.RecordCount() == 0) return {};
  if (p.line > s.LastRecord()) return {int32_t(s.LineText(s.LastRecord()).size()), s.LastRecord()};
  return {std::min(p.column, int32_t(s.LineText(p.line).size())), p.line};
}

void Mle::ResetSelection() {
  if (!partialMarking) return;
  if (HasSelection()) InvalidateAll();
  selStart = selEnd = anchorAt(store, Caret());
}

void Mle::MarkSelectionStart() {
  store.CopyEditLine(0);
  selStart = anchorAt(store, Caret());
}

void Mle::MarkSelectionEnd() {
  store.CopyEditLine(0);
  selEnd = anchorAt(store, Caret());
  InvalidateAll();
}

std::u16string Mle::TextBetween(TextPos a, TextPos b) const {
  std::u16string out;
  for (int32_t l = a.line; l <= b.line && l < store.RecordCount(); ++l) {
    std::u16string t = store.LineText(l);
    size_t from = l == a.line ? std::min(size_t(a.column), t.size()) : 0;
    size_t to = l == b.line ? std::min(size_t(b.column), t.size()) : t.size();
    if (l != a.line) out += u"\r\n";
    if (to > from) out.append(t, from, to - from);
  }
  return out;
}

std::u16string Mle::MarkedText() const {
  if (partialMarking) {
    auto [a, b] = Ordered();
    return TextBetween(a, b);
  }
  // Whole marked lines, each ended by CR LF.
  std::u16string out;
  for (int32_t l = 0; l < store.RecordCount(); ++l)
    if (store.At(l).flags & LF_MARKED) out += store.LineText(l) + u"\r\n";
  return out;
}

void Mle::PushUndo(std::u16string text, TextPos start) { PushUndo(std::move(text), start, Caret()); }

void Mle::PushUndo(std::u16string text, TextPos start, TextPos end) {
  undoList.push_back({start, end, std::move(text)});
  if (!undoing) redoList.clear();
}

void Mle::ClearUndo() {
  undoList.clear();
  redoList.clear();
}

int Mle::InsertText(std::u16string_view text) {
  store.CopyEditLine(0);
  bool marked = HasSelection();
  TextPos s = Caret(), e = Caret();
  if (marked) std::tie(s, e) = Ordered();
  TextPos undoStart = anchorAt(store, s);
  std::u16string replaced = marked ? TextBetween(s, e) : std::u16string();

  // The pieces between line ends; a CR before an LF belongs to the line end.
  std::vector<std::u16string_view> pieces;
  for (size_t at = 0;;) {
    size_t lf = text.find(u'\n', at);
    std::u16string_view p = text.substr(at, lf == std::u16string_view::npos ? std::u16string_view::npos : lf - at);
    if (lf != std::u16string_view::npos && !p.empty() && p.back() == u'\r') p.remove_suffix(1);
    pieces.push_back(p);
    if (lf == std::u16string_view::npos) break;
    at = lf + 1;
  }
  // A replay puts back exactly what was there; fresh text loses its trailing blanks.
  auto trimmed = [&](std::u16string_view p) { return undoing ? p : rtrim(p); };
  const int32_t L = int32_t(pieces.size()) - 1, maxLen = store.MaxLineLength();
  if (int64_t(L) > store.MaxRecords()) return IT_TOO_MANY;
  for (int32_t i = 0; i < L; ++i)
    if (int64_t(trimmed(pieces[size_t(i)]).size()) > maxLen) return IT_TOO_LONG;
  if (int64_t(pieces.back().size()) > maxLen) return IT_TOO_LONG;

  // The text before the start and after the end of the range; a start beyond its line's end
  // is reached through blanks.
  const bool beyondLast = s.line > store.LastRecord();
  std::u16string startText = beyondLast ? std::u16string() : store.LineText(s.line);
  std::u16string endText = e.line > store.LastRecord() ? std::u16string() : store.LineText(e.line);
  const bool padded = s.column > int32_t(startText.size());
  std::u16string head = startText.substr(0, std::min(size_t(s.column), startText.size()));
  head.resize(size_t(s.column), u' ');
  std::u16string tail = size_t(e.column) < endText.size() ? endText.substr(size_t(e.column)) : std::u16string();
  const bool trimEnd = !undoing && (marked ? e.column >= int32_t(endText.size()) : padded);

  std::vector<std::u16string> rows;
  if (L == 0) {
    std::u16string one = head + std::u16string(pieces[0]) + tail;
    if (trimEnd) one.resize(rtrim(one).size());
    rows.push_back(std::move(one));
  } else {
    std::u16string first = head + std::u16string(trimmed(pieces[0]));
    if (padded && !undoing) first.resize(rtrim(first).size());
    rows.push_back(std::move(first));
    for (int32_t i = 1; i < L; ++i) rows.emplace_back(trimmed(pieces[size_t(i)]));
    rows.push_back(std::u16string(pieces.back()) + tail);
  }
  for (const auto& r : rows)
    if (int64_t(r.size()) > maxLen) return IT_TOO_LONG;
  int64_t newCount = beyondLast ? int64_t(s.line) + L + 1
                                : int64_t(store.RecordCount()) + L - (std::min(e.line, store.LastRecord()) - s.line);
  if (newCount > store.MaxRecords()) return IT_TOO_MANY;

  // Every check passed: change the store.
  if (beyondLast && !store.GrowToLine(s.line)) return IT_TOO_MANY;
  store.ModifyLine(1, s.line);
  int32_t endLine = std::min(e.line, store.LastRecord());
  std::vector<Line> added;
  for (size_t i = 1; i < rows.size(); ++i) {
    Line l;
    l.text = std::move(rows[i]);
    added.push_back(std::move(l));
  }
  const int32_t caretColumn = L == 0 ? int32_t(head.size() + pieces[0].size()) : int32_t(pieces.back().size());
  store.SetText(s.line, std::move(rows[0]));
  if (endLine > s.line || !added.empty()) store.ReplaceLines(s.line + 1, endLine - s.line, std::move(added));
  if (endLine > s.line || L > 0) widest = -1;
  store.MoveCaret(std::min(caretColumn, maxLen - 1), s.line + L);
  if (partialMarking) selStart = selEnd = anchorAt(store, Caret());
  // The text put in ends where it ends, also when it fills the line and the caret stops short of
  // its end (the last column a line may hold).
  PushUndo(std::move(replaced), undoStart, {caretColumn, s.line + L});
  TellModified();
  InvalidateLines(s.line, (L > 0 || e.line > s.line) ? -1 : s.line);
  return IT_OK;
}

// Puts back the text the last entry of `from` holds over the range it names; the insertion
// records its own reverse on the undo list. An entry that no longer fits stays where it was.
bool Mle::Reapply(std::vector<UndoEntry>& from) {
  if (!partialMarking || from.empty()) return false;
  UndoEntry u = std::move(from.back());
  from.pop_back();
  ResetSelection();
  store.MoveCaret(u.start.column, u.start.line);
  selStart = u.start;
  store.MoveCaret(u.end.column, u.end.line);
  selEnd = u.end;
  undoing = true;
  int r = InsertText(u.text);
  undoing = false;
  if (r != IT_OK) {
    from.push_back(std::move(u));
    ResetSelection();  // not left on a range that may lie beyond the text
    return false;
  }
  return true;
}

bool Mle::Undo() {
  if (!Reapply(undoList)) return false;
  // The reverse the undo recorded is what a redo puts back.
  redoList.push_back(std::move(undoList.back()));
  undoList.pop_back();
  CaretIntoView();
  return true;
}

bool Mle::Redo() {
  if (!Reapply(redoList)) return false;
  CaretIntoView();
  return true;
}

void Mle::DeleteSelection() {
  if (partialMarking) {
    if (HasSelection()) InsertText(u"");
    return;
  }
  if (store.MarkedCount() == 0) return;
  store.DeleteMarked();
  widest = -1;
  TellModified();
  InvalidateAll();
}

void Mle::DeleteChar() {
  if (store.Busy()) {
    MessageBeep(0);
    return;
  }
  if (HasSelection()) {
    DeleteSelection();
    return;
  }
  TextPos c = Caret();
  if (c.line > store.LastRecord()) return;
  std::u16string t = store.LineText(c.line);
  if (c.column < int32_t(t.size())) {
    // A surrogate pair goes whole.
    const size_t at = size_t(c.column);
    const size_t n = at + 1 < t.size() && isHigh(t[at]) && isLow(t[at + 1]) ? 2 : 1;
    if (!partialMarking) {
      for (size_t i = 0; i < n; ++i) store.DeleteChar();
    } else {
      std::u16string gone = t.substr(at, n);
      store.ModifyLine(1, c.line);
      t.erase(at, n);
      store.SetText(c.line, std::move(t));
      PushUndo(std::move(gone), c);
      ResetSelection();  // the anchors may lie beyond the shortened line
    }
    TellModified();
    InvalidateLines(c.line, c.line);
    return;
  }
  if (store.SessionLog() || c.line >= store.LastRecord()) return;
  // At or beyond the end: the next line joins at the caret, blanks filling the gap.
  std::u16string next = store.LineText(c.line + 1);
  if (int64_t(c.column) + int64_t(next.size()) > store.MaxLineLength()) {
    MessageBeep(0);
    Refuse("The lines are too long to be joined.", true);
    return;
  }
  if (partialMarking) {
    // Recorded as the gap put back by a line end: undoing gives both lines as they were.
    TextPos from{int32_t(t.size()), c.line};
    t.resize(size_t(c.column), u' ');
    store.ModifyLine(1, c.line);
    store.SetText(c.line, t + next);
    store.ReplaceLines(c.line + 1, 1, {});
    PushUndo(u"\n", from);
    ResetSelection();
  } else {
    store.JoinLines();
  }
  widest = -1;
  TellModified();
  InvalidateLines(c.line, -1);
}

void Mle::Backspace() {
  if (store.Busy()) {
    MessageBeep(0);
    return;
  }
  if (HasSelection()) {
    DeleteSelection();
    return;
  }
  ResetSelection();
  TextPos c = Caret();
  if (c.column > 0) {
    int32_t to = c.column - 1;
    if (c.line <= store.LastRecord()) {
      std::u16string t = store.LineText(c.line);
      if (to > 0 && size_t(to) < t.size() && isLow(t[size_t(to)]) && isHigh(t[size_t(to) - 1])) --to;
    }
    SetCaret({to, c.line});
    if (c.line <= store.LastRecord() && to < int32_t(store.LineText(c.line).size())) DeleteChar();
    return;
  }
  if (store.SessionLog() || c.line == 0 || c.line > store.LastRecord()) return;
  SetCaret({int32_t(store.LineText(c.line - 1).size()), c.line - 1});
  DeleteChar();
}

void Mle::TypeChar(char16_t c) {
  if (sessionWindow()) {
    // Typographic quotes and wide blanks become their plain forms (the table is the runtime's,
    // filled when it starts).
    if (char16_t plain = CommonChars[c]) c = plain;
    uint8_t b = 0;
    if (C2toC1(reinterpret_cast<const uint16_t*>(&c), &b, 1, 1) != 0) {
      Refuse("Only characters in the KALO atomic vector can be typed in the session manager.", false);
      return;
    }
  }
  if (store.Busy()) {
    // The log keeps what is typed while the interpreter works, with the mode it was typed in.
    if (store.SessionLog()) {
      ResetSelection();
      typeAhead.emplace_back(c, insertMode);
    }
    return;
  }
  int before = store.LastRecord();
  if (partialMarking) {
    bool hadMark = HasSelection();
    // Overtype replaces the character under the caret, as a one-character marking.
    TextPos p = Caret();
    if (!hadMark && !insertMode && p.line <= store.LastRecord() && p.column < int32_t(store.LineText(p.line).size())) {
      selStart = p;
      selEnd = {p.column + 1, p.line};
    }
    int r = InsertText(std::u16string_view(&c, 1));
    if (r == IT_TOO_LONG) Refuse("Addition of data would make record too long.", false);
    else if (r == IT_TOO_MANY) Refuse("Too many records to insert.", false);
  } else {
    ResetSelection();
    if (!store.TypeChar(c, insertMode) && !store.Status().empty()) {
      Refuse(store.Status(), false);
      store.ClearStatus();
    }
    TellModified();
  }
  if (store.LastRecord() != before) widest = -1;
  InvalidateLines(store.CaretLine(), before != store.LastRecord() ? -1 : store.CaretLine());
  SetCaret(Caret());
}

void Mle::Enter(bool ctrl) {
  if (store.Busy()) {
    if (store.SessionLog() && !ctrl) typeAhead.emplace_back(u'\r', insertMode);
    return;
  }
  if (!ctrl) {
    LRESULT ok = owner != HWND{} ? SendMessageW(owner, MLE_ENTER, 1, 0) : 1;
    if (!ok) {
      ResetSelection();
      return;
    }
  } else if (store.SessionLog()) {
    MoveCaret(POS_START, 1);
    return;
  }
  if (partialMarking) {
    int r = InsertText(u"\n");
    if (r == IT_TOO_MANY) Refuse("Too many records to insert.", false);
    else if (r == IT_TOO_LONG) Refuse("Addition of data would make record too long.", false);
    widest = -1;
    InvalidateLines(store.CaretLine() - 1, -1);
    SetCaret(Caret());
    return;
  }
  if (insertMode) {
    store.SplitLine();
    widest = -1;
    TellModified();
    InvalidateLines(store.CaretLine(), -1);
  }
  MoveCaret(POS_START, 1);
}

void Mle::ReplayTypeAhead() {
  while (!typeAhead.empty() && !store.Busy()) {
    auto [c, insert] = typeAhead.front();
    typeAhead.pop_front();
    if (c == u'\r') {
      if (owner != HWND{} && SendMessageW(owner, MLE_ENTER, 0, 0)) store.AcceptModified();
      continue;
    }
    bool was = insertMode;
    insertMode = insert;
    TypeChar(c);
    insertMode = was;
  }
}

}  // namespace textwin
