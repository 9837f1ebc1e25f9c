// The MLE window procedure: caret, scrolling, mouse, keys, clipboard and painting over the line
// store. The whole client area lives in one off-screen picture kept between paints; a paint
// redraws only the rows its damage touches and copies that rectangle to the window in one blit.
#include <algorithm>
#include <cstring>

#include <kalo/charcodes.h>
#include <kalo/lexp.h>
#include <kalo/mle.h>
#include <kalo/panekit.h>
#include <kalo/utf8.h>

namespace textwin {

namespace {

// Runs the text control. MleProc turns window messages into calls on an Mle record, made at
// WM_CREATE and deleted at WM_DESTROY, whose store holds the lines. Caret moves mostly go through
// SetCaret, which writes back the edit line when the line changes, lets the view follow and tells
// the owner. Caret, mouse and painting measure with the same cached character widths, so they
// agree on where a character stands. Changes mark areas as damaged and Paint draws them later. A
// mouse drag lives in captured, moved, anchor and dragColumn, and is fed by mouse messages and a
// timer.
MleReporter reporter;
constexpr UINT_PTR kSelectionTimer = 31415;

// Shift is 1, Ctrl 2 and Alt 4. The key handlers test the sum: mod & 6 means Ctrl or Alt, and mod
// == 2 means Ctrl with neither of the others.
int mods() {
  int m = 0;
  if (GetKeyState(VK_SHIFT) < 0) m |= 1;
  if (GetKeyState(VK_CONTROL) < 0) m |= 2;
  if (GetKeyState(VK_MENU) < 0) m |= 4;
  return m;
}

// Entry 0 the background; a token class c is drawn with entry c, a line of class k with k + 1.
const COLORREF kDefaultColors[kMleColors] = {RGB(255, 255, 255),  // background
                                             RGB(0, 0, 0),        // text, quoted text
                                             RGB(0, 128, 0),      // numbers
                                             RGB(128, 0, 128),    // names
                                             RGB(0, 0, 192),      // system names
                                             RGB(0, 0, 128),      // primitives
                                             RGB(96, 96, 96),     // brackets and separators
                                             RGB(128, 128, 128),  // comments
                                             RGB(255, 0, 255),    // invalid characters
                                             RGB(0, 96, 160),     // local names
                                             RGB(0, 96, 160),     // local system names
                                             RGB(160, 80, 0),     // labels
                                             RGB(255, 0, 0),      // errors: unbalanced brackets, an open quote
                                             RGB(0, 0, 255),      // addresses in comments
                                             RGB(0, 0, 0),       RGB(0, 0, 0), RGB(0, 0, 0), RGB(0, 0, 0)};

// Shifts the background colour with wrap-around, so that a marking stands out on light and dark
// alike: white gives (255 + 192) % 255 = 192, a light grey, and black gives 192 as well.
COLORREF derived(COLORREF bg, int dr, int dg, int db) {
  return RGB((GetRValue(bg) + dr) % 255, (GetGValue(bg) + dg) % 255, (GetBValue(bg) + db) % 255);
}

}  // namespace

// One reporter serves all the windows. While none is set, Refuse shows a box or beeps.
void SetMleReporter(MleReporter r) { reporter = std::move(r); }

// Runs after the tokenizer and overwrites its classes in place. One bracket out of balance makes
// all the counted brackets of its kind errors: in "(a]" the round one is never closed and the
// square one never opened, so both are marked.
void MarkBracketErrors(const std::u16string& t, uint16_t* classes, int openQuote) {
  const size_t n = t.size();
  // The count passes over class 1 unless a quote is left open, and stops at class 7.
  auto counted = [&](size_t i) { return !(classes[i] == 1 && !openQuote); };
  int round = 0, square = 0;
  bool roundBad = false, squareBad = false;
  for (size_t i = 0; i < n && classes[i] != 7; ++i) {
    if (!counted(i)) continue;
    if (t[i] == u'(') ++round;
    if (t[i] == u')' && --round < 0) roundBad = true;
    if (t[i] == u'[') ++square;
    if (t[i] == u']' && --square < 0) squareBad = true;
  }
  // A final count of zero is not enough: in ")(" the count ends at 0 but has gone below it, and
  // the flag set in the loop stays.
  roundBad |= round != 0;
  squareBad |= square != 0;
  for (size_t i = 0; i < n; ++i) {
    bool err =
        (t[i] == u'\'' && openQuote) ||
        (counted(i) && (((t[i] == u'(' || t[i] == u')') && roundBad) || ((t[i] == u'[' || t[i] == u']') && squareBad)));
    if (err) classes[i] = kMleErrorColor;
  }
}

// The record sits in the window words when the class has room for a pointer, else (the
// runtime's registration gives four bytes) in a property.
constexpr const char16_t* kRecordProp = u"KALO Property - Mle Record";
// Gives null for a window without a record, as before WM_CREATE and after WM_DESTROY; MleProc
// relies on that.
Mle* MleOf(HWND w) {
  if (auto* m = reinterpret_cast<Mle*>(GetWindowLongPtrW(w, 0))) return m;
  return static_cast<Mle*>(GetPropW(w, kRecordProp));
}

bool Mle::sessionWindow() const {
  return store.SessionLog() ||
         (owner != HWND{} && reinterpret_cast<intptr_t>(GetPropW(owner, u"KALO Property - Window Type")) == 7);
}

// The message is sent, not posted, so the owner's code runs before this returns and may call back
// into the window.
void Mle::Notify(UINT m, WPARAM wp, LPARAM lp) {
  if (owner != HWND{} && IsWindow(owner)) SendMessageW(owner, m, wp, lp);
}

void Mle::Refuse(const std::string& text, bool box) {
  message = text;
  // The texts are UTF-8; the characters they name are of the basic plane.
  std::u16string t;
  for (size_t i = 0; i < text.size();) {
    auto b = uint8_t(text[i]);
    // The first byte gives the length of the character. For the bytes E2 8D B5 the first leaves 2,
    // the next two add six bits each, and the result is U+2375.
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;
    char16_t c = n == 1 ? b : n == 2 ? char16_t(b & 0x1F) : char16_t(b & 0x0F);
    for (int k = 1; k < n && i + size_t(k) < text.size(); ++k)
      c = char16_t((c << 6) | (uint8_t(text[i + size_t(k)]) & 0x3F));
    t += c;
    i += size_t(n);
  }
  // A reporter takes the text whether or not a box was asked for. The text also stays in message.
  if (reporter) {
    reporter(self, t);
  } else if (box) {
    MessageBoxW(self, t.c_str(), u"KALO Message", MB_OK | MB_ICONWARNING);
  } else {
    MessageBeep(MB_ICONHAND);
  }
}

void Mle::TellModified() {
  if (store.Modified() == lastModified) return;
  // Noted before the owner is told, so a call that comes back from the owner finds no change to
  // report.
  lastModified = store.Modified();
  Notify(MLE_MODIFIED, lastModified ? 1 : 0, 0);
}

// ---- Measuring -------------------------------------------------------------------------------

int Mle::CharW(char16_t c) {
  // Widths are measured once per character and font: a negative entry means not measured yet, and
  // SetFont sets them all to -1. When measuring fails the average width stands in.
  int& w = charWidths[c];
  if (w < 0) {
    SIZE sz{};
    w = GetTextExtentPoint32W(measure, &c, 1, &sz) ? int(sz.cx) : charWidth;
    if (c >= 0xDC00 && c < 0xE000) w = 0;  // the pair's width goes with its first half
  }
  return w;
}

// The distance from the start of the line, before scrolling. Columns beyond the text count as
// blanks: with blanks 8 wide, column 5 of a line of 3 characters lies 16 beyond its end.
int Mle::LineX(int32_t line, int32_t column) {
  std::u16string t = line >= 0 && line < store.RecordCount() ? store.LineText(line) : std::u16string();
  int x = 0;
  int32_t n = std::min(column, int32_t(t.size()));
  for (int32_t i = 0; i < n; ++i) x += CharW(t[size_t(i)]);
  return x + std::max(0, column - int32_t(t.size())) * spaceWidth;
}

int32_t Mle::Widest() {
  // Measuring walks over all the lines, so the result is kept until widest is set to a negative
  // value again.
  if (widest < 0) {
    widest = 0;
    for (int32_t l = 0; l < store.RecordCount(); ++l) {
      // The record of the line being edited may be out of date, so that line is measured through
      // LineText instead.
      const std::u16string& t = l == store.EditRecord() ? std::u16string() : store.At(l).text;
      int x = 0;
      for (char16_t c : t) x += CharW(c);
      if (l == store.EditRecord()) x = LineX(l, int32_t(store.LineText(l).size()));
      widest = std::max(widest, x);
    }
  }
  return widest;
}

TextPos Mle::PositionToCaret(int x, int y) {
  int dy = y - textRect.top;
  int32_t line = (dy >= 0 ? dy / lineHeight : -((-dy + lineHeight - 1) / lineHeight)) + store.TopRecord();
  line = std::clamp(line, 0, store.MaxRecords() - 1);
  int px = x + horzOffset - textRect.left;
  int32_t col = 0;
  if (px > 0) {
    std::u16string t = line <= store.LastRecord() ? store.LineText(line) : std::u16string();
    int acc = 0;
    while (size_t(col) < t.size() && acc + CharW(t[size_t(col)]) <= px) acc += CharW(t[size_t(col++)]);
    // To the right of the text the rest of the distance counts in blanks. Within the text a point
    // belongs to the character it falls on, up to that character's right edge.
    if (size_t(col) == t.size()) col += (px - acc) / std::max(1, spaceWidth);
  }
  return {std::clamp(col, 0, store.MaxLineLength() - 1), line};
}

// ---- Caret and scrolling ------------------------------------------------------------------------

void Mle::UpdateScrollBars() {
  if (self == HWND{}) return;
  // The caret may stand beyond the longest line, so its place counts as width too.
  int cw = store.CaretLine() <= store.LastRecord() ? LineX(store.CaretLine(), store.CaretColumn()) + spaceWidth : 0;
  int wide = std::max(Widest(), cw);
  int textW = int(textRect.right - textRect.left);
  SCROLLINFO si{sizeof(SCROLLINFO), SIF_ALL | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0};
  // The bar reaches until about one character is left in view. With 800 pixels of text, a view of
  // 600 and characters of 8, nMax is 1392, and the furthest position is 1392 - 600 + 1 = 793.
  si.nMax = std::max(0, wide + textW - scrollCharWidth);
  si.nPage = UINT(std::max(0, textW));
  si.nPos = horzOffset;
  SetScrollInfo(self, SB_HORZ, &si, TRUE);
  // One unit per line: 32 bits hold any count of lines the store can have with room for a page.
  si.nMax = int32_t(std::min<int64_t>(int64_t(store.LastRecord()) + pageLines - 1, INT32_MAX));
  si.nMax = std::max(0, si.nMax);
  si.nPage = UINT(pageLines);
  si.nPos = store.TopRecord();
  SetScrollInfo(self, SB_VERT, &si, TRUE);
}

void Mle::UpdateCaret() {
  // During a drag the caret is hidden and must stay so. Code that needs it moved meanwhile clears
  // captured for the call.
  if (self == HWND{} || captured) return;
  if (!focused) return;
  int x = int(textRect.left) - horzOffset + LineX(store.CaretLine(), store.CaretColumn());
  int y = int(textRect.top) + (store.CaretLine() - store.TopRecord()) * lineHeight;
  // A thin bar when inserting. When replacing, the caret covers the whole character under it, or a
  // blank beyond the text.
  int w = 2;
  if (!insertMode) {
    std::u16string t = store.LineText(store.CaretLine());
    w = size_t(store.CaretColumn()) < t.size() ? CharW(t[size_t(store.CaretColumn())]) : spaceWidth;
  }
  // CreateCaret takes the place of the former caret and starts hidden, so it has to be shown each
  // time.
  CreateCaret(self, HBITMAP{}, w, lineHeight);
  SetCaretPos(x, y);
  ShowCaret(self);
}

void Mle::InvalidateAll() {
  // While a session log is busy no damage is recorded here, which keeps a flood of output from
  // causing a redraw for each piece. FALSE leaves out erasing, as Paint fills the background
  // itself.
  if (self != HWND{} && !(store.SessionLog() && store.Busy())) InvalidateRect(self, nullptr, FALSE);
}

// A negative `last` means down to the bottom of the window. Lines above the top one are cut off,
// and a range wholly above it does nothing.
void Mle::InvalidateLines(int32_t first, int32_t last) {
  if (self == HWND{} || (store.SessionLog() && store.Busy())) return;
  int32_t top = store.TopRecord();
  if (last >= 0 && last < top) return;
  first = std::max(first, top);
  RECT r = clientRect;
  r.top = textRect.top + LONG(first - top) * lineHeight;
  if (r.top >= clientRect.bottom) return;
  if (last >= 0) r.bottom = std::min<LONG>(clientRect.bottom, textRect.top + LONG(last - top + 1) * lineHeight);
  // The ruler follows the longest line.
  if (ruler) r.top = clientRect.top;
  InvalidateRect(self, &r, FALSE);
}

// Lets the view follow the caret, where CaretIntoView does the opposite. Calling it with the
// present caret is the usual way to bring view, scroll bars and caret up to date after a change;
// the owner then gets no message.
void Mle::SetCaret(TextPos p) {
  TextPos was = Caret();
  int32_t wasTop = store.TopRecord(), wasOffset = horzOffset;
  // The edit line belongs to the old line and must be written back before the caret leaves it.
  if (p.line != was.line) store.CopyEditLine(0);
  store.MoveCaret(p.column, p.line);
  // The view follows the caret.
  int x = LineX(store.CaretLine(), store.CaretColumn()), textW = int(textRect.right - textRect.left);
  std::u16string t = store.LineText(store.CaretLine());
  // The whole character under the caret has to fit, not just its left edge.
  int cell = size_t(store.CaretColumn()) < t.size() ? CharW(t[size_t(store.CaretColumn())]) : spaceWidth;
  if (x < horzOffset) horzOffset = x;
  else if (x + cell > horzOffset + textW) horzOffset = x + cell - textW;
  horzOffset = std::max(0, horzOffset);
  int32_t top = store.TopRecord();
  // The view moves no further than needed: upwards the caret's line becomes the top one, downwards
  // the last full one.
  if (store.CaretLine() < top) top = store.CaretLine();
  else if (store.CaretLine() > top + pageLines - 1) top = store.CaretLine() - pageLines + 1;
  store.SetTopRecord(std::clamp(top, 0, std::max(0, store.LastRecord())));
  if (store.TopRecord() != wasTop || horzOffset != wasOffset) InvalidateAll();
  else if (ruler && !(was == Caret())) InvalidateLines(0, 0);
  UpdateScrollBars();
  UpdateCaret();
  if (!(was == Caret())) Notify(MLE_CARETMOVED, WPARAM(store.CaretColumn()), LPARAM(store.CaretLine()));
}

void Mle::MoveCaret(int32_t columns, int32_t lines) {
  TextPos c = Caret();
  int32_t last = store.LastRecord();
  // The counts are steps from the present place unless they are one of the POS_ values. The caret
  // may go up to a page less one line below the last line.
  int32_t line = lines == POS_START ? 0
                 : lines == POS_END ? std::max(0, last)
                                    : std::clamp(c.line + lines, 0, std::max(0, last) + pageLines - 1);
  int32_t col;
  // Tab stops stand at every sixth column: from 7 the next is 12 and the previous 6, and from 12
  // they are 18 and 6. A result below 0 is clamped further down.
  if (columns == POS_NEXTTAB) col = c.column + (6 - c.column % 6);
  else if (columns == POS_PREVTAB) col = c.column % 6 ? c.column - c.column % 6 : c.column - 6;
  else if (columns == POS_START) col = 0;
  else if (columns == POS_END) {
    store.CopyEditLine(0);
    col = line <= last ? int32_t(store.LineText(line).size()) : 0;
  } else {
    col = c.column + columns;
    // A step left or right passes a surrogate pair whole: nothing is typed between its halves.
    if ((columns == 1 || columns == -1) && lines == 0 && line <= last && col > 0) {
      std::u16string t = store.LineText(line);
      // col is already the target here. When it lies between two halves of a pair, the step is
      // made once more in the same direction.
      if (size_t(col) < t.size() && t[size_t(col)] >= 0xDC00 && t[size_t(col)] < 0xE000 &&
          t[size_t(col) - 1] >= 0xD800 && t[size_t(col) - 1] < 0xDC00)
        col += columns;
    }
  }
  col = std::clamp(col, 0, store.MaxLineLength() - 1);
  // Up and down keep the x the caret had.
  if (columns == 0 && lines != 0 && caretX >= 0) {
    TextPos p = PositionToCaret(int(textRect.left) - horzOffset + caretX, int(textRect.top));
    (void)p;
    // The column is found anew from caretX in the new line, since characters may differ in width.
    // A shorter line puts the caret beyond its end, counted in blanks.
    std::u16string t = line <= last ? store.LineText(line) : std::u16string();
    int acc = 0;
    col = 0;
    while (size_t(col) < t.size() && acc + CharW(t[size_t(col)]) <= caretX) acc += CharW(t[size_t(col++)]);
    if (size_t(col) == t.size()) col += (caretX - acc) / std::max(1, spaceWidth);
    col = std::clamp(col, 0, store.MaxLineLength() - 1);
  }
  SetCaret({col, line});
  // Up and down leave caretX alone, so passing through a short line does not lose the place.
  // Sideways moves set it anew.
  if (columns != 0 || caretX < 0) caretX = LineX(store.CaretLine(), store.CaretColumn());
}

void Mle::ScrollData(int32_t columns, int32_t lines) {
  if (store.RecordCount() == 0) return;
  if (lines == POS_PAGEUP) lines = -pageLines;
  else if (lines == POS_PAGEDOWN) lines = pageLines;
  int32_t top = std::clamp(store.TopRecord() + lines, 0, std::max(0, store.LastRecord()));
  int textW = int(textRect.right - textRect.left);
  int dx = columns == POS_PAGELEFT ? -textW : columns == POS_PAGERIGHT ? textW : columns * scrollCharWidth;
  int maxOffset = std::max(0, Widest() + textW - scrollCharWidth - textW);
  // The upper limit is never below the present offset: a view that had followed the caret far to
  // the right does not jump back on a small scroll.
  int offset = std::clamp(horzOffset + dx, 0, std::max(maxOffset, horzOffset));
  if (top != store.TopRecord()) {
    store.CopyEditLine(0);
    int32_t by = top - store.TopRecord();
    // The caret goes along with the view and so keeps its row on the screen. The edit line was
    // written back first because the caret changes its line.
    store.MoveCaret(store.CaretColumn(), store.CaretLine() + by);
    store.SetTopRecord(top);
  }
  if (offset != horzOffset || top != store.TopRecord()) caretX = -1;
  horzOffset = offset;
  CaretIntoView();
  InvalidateAll();
  UpdateScrollBars();
  UpdateCaret();
  Notify(MLE_CARETMOVED, WPARAM(store.CaretColumn()), LPARAM(store.CaretLine()));
}

// Brings the caret into the view without scrolling, by moving it to the nearest place shown. It
// uses the store's MoveCaret because SetCaret would scroll the view back to the caret.
void Mle::CaretIntoView() {
  int x = int(textRect.left) - horzOffset + LineX(store.CaretLine(), store.CaretColumn());
  int y = int(textRect.top) + (store.CaretLine() - store.TopRecord()) * lineHeight;
  bool outside = false;
  if (x < textRect.left) x = int(textRect.left), outside = true;
  else if (x + spaceWidth > textRect.right) x = int(textRect.right) - 1, outside = true;
  if (y < textRect.top) y = int(textRect.top), outside = true;
  else if (y + lineHeight > textRect.bottom) y = int(textRect.bottom) - lineHeight, outside = true;
  if (!outside) return;
  caretX = -1;
  TextPos p = PositionToCaret(x, std::max(y, int(textRect.top)));
  // A character cut off at the left edge does not count as shown, so the caret goes on to the next
  // column.
  if (int(textRect.left) - horzOffset + LineX(p.line, p.column) < textRect.left) ++p.column;
  if (p.line != store.CaretLine()) store.CopyEditLine(0);
  store.MoveCaret(p.column, p.line);
  UpdateCaret();
}

// ---- Layout and font ------------------------------------------------------------------------

void Mle::Layout() {
  // Needs the measures SetFont leaves, above all a line height above 0, so the font has to be set
  // before the first layout.
  GetClientRect(self, &clientRect);
  gutterRect = {clientRect.left, clientRect.top + rulerHeight, clientRect.left + gutterWidth + traceWidth + stopWidth,
                clientRect.bottom};
  textRect = {gutterRect.right + leftMargin, clientRect.top + rulerHeight, clientRect.right, clientRect.bottom};
  // A window narrower than its gutter gets an empty text area instead of a negative width.
  if (textRect.right < textRect.left) textRect.right = textRect.left;
  // Lines cut off at the bottom do not count, but a page has at least one line, so that paging
  // still moves.
  pageLines = std::max(1, int((textRect.bottom - textRect.top) / lineHeight));
  CaretIntoView();
  UpdateScrollBars();
  UpdateCaret();
  InvalidateAll();
}

// With line numbers the gutter fits the highest number in its brackets, \"[99]\" for 100 lines.
// Without them a narrow strip is left to show modified lines, 4 pixels at 96 per inch.
static int gutterFor(Mle& m) {
  if (!m.lineNumbers) return m.pixelsPerInch / 20;
  std::string s = "[" + std::to_string(std::max(0, m.store.RecordCount() - 1)) + "]";
  int w = 0;
  for (char c : s) w += m.CharW(char16_t(c));
  return w;
}

void Mle::StepFontSize(int delta) {
  LOGFONTW lf{};
  if (!GetObjectW(toObj(font), sizeof lf, &lf)) return;
  // Works in whole points, so that repeated steps do not drift. At 96 pixels per inch a height of
  // -13 is 10 points; one step up is 11, and -(11 * 96 + 36) / 72 gives -15.
  int points = std::max(1, (std::abs(int(lf.lfHeight)) * 72 + pixelsPerInch / 2) / pixelsPerInch + delta);
  lf.lfHeight = -(points * pixelsPerInch + 36) / 72;
  // A width of 0 lets the system choose the one that suits the new height.
  lf.lfWidth = 0;
  HFONT f = CreateFontIndirectW(&lf);
  if (!uint32_t(f)) return;
  SetFont(f);  // lets go of the old font when it was the window's own
  // Set after SetFont, which reads ownsFont to decide about the font before this one.
  ownsFont = true;
  Layout();
  PlaceLongLineEditor();
}

void Mle::SetFont(HFONT f) {
  if (font != HFONT{} && ownsFont && f != font) DeleteObject(font);
  font = f;
  SelectObject(measure, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(measure, &tm);
  charWidth = std::max(1, int(tm.tmAveCharWidth));
  lineHeight = std::max(1, int(tm.tmHeight + tm.tmExternalLeading));
  externalLeading = int(tm.tmExternalLeading);
  ascent = int(tm.tmAscent);
  // Widths, longest line, gutter and ruler were measured with the old font and are all taken
  // again. The areas are not laid out here; that is left to the callers.
  std::fill(charWidths.begin(), charWidths.end(), -1);
  spaceWidth = CharW(u' ');
  scrollCharWidth = charWidth;
  widest = -1;
  gutterWidth = gutterFor(*this);
  rulerHeight = ruler ? lineHeight : 0;
}

// ---- Painting --------------------------------------------------------------------------------

void Mle::Paint(HDC dc, const RECT& damage) {
  int cx = int(clientRect.right - clientRect.left), cy = int(clientRect.bottom - clientRect.top);
  if (cx <= 0 || cy <= 0) return;
  HDC mem = CreateCompatibleDC(dc);
  // The picture is made anew when the client area changes size. It then has no contents, which
  // holds up because Layout marks the whole window as damaged on a change of size.
  if (backing == HBITMAP{} || backingCx != cx || backingCy != cy) {
    if (backing != HBITMAP{}) DeleteObject(backing);
    backing = CreateCompatibleBitmap(dc, cx, cy);
    backingCx = cx, backingCy = cy;
  }
  HBITMAP oldBm = SelectObject(mem, backing);
  HFONT oldFont = SelectObject(mem, font);
  SetBkMode(mem, OPAQUE);
  const COLORREF bg = colors[0].color;
  const COLORREF markBack = derived(bg, 192, 192, 192), markText = derived(bg, 224, 64, 64);
  // Fills are cut to the damage, so rows outside it keep what an earlier paint left in the
  // picture.
  auto fill = [&](RECT r, COLORREF c) {
    RECT cut{};
    if (!IntersectRect(&cut, &r, &damage)) return;
    HBRUSH b = CreateSolidBrush(c);
    FillRect(mem, &cut, b);
    DeleteObject(b);
  };

  if (ruler) {
    RECT band{clientRect.left, clientRect.top, clientRect.right, clientRect.top + rulerHeight};
    fill(band, gutterBack);
    // The clipping and colours set for the ruler end with RestoreDC; without that the rows below
    // would be clipped to the ruler.
    SaveDC(mem);
    IntersectClipRect(mem, textRect.left, band.top, textRect.right, band.bottom);
    SetBkMode(mem, TRANSPARENT);
    SetTextColor(mem, gutterText);
    int32_t n = std::max(store.CaretColumn(), Widest() / std::max(1, charWidth)) + 1;
    std::u16string r;
    // A plus stands at every fifth column between the tens, and a number begins at the column it
    // names: \"----+----10---+----20\".
    for (int32_t i = 0; i < n && i < store.MaxLineLength(); ++i) r += (i % 10 == 4) ? u'+' : u'-';
    for (int32_t k = 10; k - 1 < n; k += 10) {
      std::string d = std::to_string(k);
      for (size_t j = 0; j < d.size() && size_t(k - 1) + j < r.size(); ++j) r[size_t(k - 1) + j] = char16_t(d[j]);
    }
    TextOutW(mem, int(textRect.left) - horzOffset, int(band.top), r.c_str(), int(r.size()));
    RestoreDC(mem, -1);
  }
  // Both areas are filled before the rows, so the space below the last line is covered too.
  fill({clientRect.left, textRect.top, gutterRect.right, clientRect.bottom}, gutterBack);
  fill({gutterRect.right, textRect.top, clientRect.right, clientRect.bottom}, bg);

  auto [s, e] = Ordered();
  const bool sel = HasSelection();
  // Local names of the header and labels get classes of their own; a log holds no definition
  // (and may hold a million lines, which every paint would read).
  std::u16string headerNames, labelNames;
  if (coloring && store.RecordCount() && !store.SessionLog()) DefinitionNames(headerNames, labelNames);
  const LexpNameList headerList(reinterpret_cast<const uint16_t*>(headerNames.c_str()));
  const LexpNameList labelList(reinterpret_cast<const uint16_t*>(labelNames.c_str()));
  std::vector<uint16_t> classes;
  std::vector<COLORREF> fg, back;
  std::vector<int> advances;
  // An editor of the suspended function marks its executing line in the mark cells.
  int32_t activeLine = -1;
  // The owner must be an editor whose object is a function by its name class and bears the name of
  // the suspended one. Otherwise activeLine stays -1, which no line matches.
  if (ActivePrompt && owner != HWND{} &&
      reinterpret_cast<intptr_t>(GetPropW(owner, u"KALO Property - Window Type")) == 1) {
    intptr_t cls = reinterpret_cast<intptr_t>(GetPropW(owner, u"KALO Property - Name Class"));
    auto* name = static_cast<const char16_t*>(GetPropW(owner, u"KALO Property - Object name"));
    if ((cls == 3 || cls == 4) && name && std::u16string_view(name) == std::u16string_view(ActiveObj))
      activeLine = int32_t(ActiveNumb);
  }
  // Every occurrence shows only while the find bar does.
  HWND bar = GetDlgItem(owner != HWND{} ? owner : self, kFindBarId);
  const bool highlightAll = findHighlightAll && !findText.empty() && bar != HWND{} && IsWindowVisible(bar);
  for (int32_t line = store.TopRecord(), y = int(textRect.top); line <= store.LastRecord() && y < textRect.bottom;
       ++line, y += lineHeight) {
    RECT row{clientRect.left, y, clientRect.right, y + lineHeight};
    RECT cut{};
    // Skipped before the text is fetched and tokenized, which is what keeps a small paint cheap in
    // a large window.
    if (!IntersectRect(&cut, &row, &damage)) continue;
    ++rowsDrawn;
    const Line& entry = store.At(line);
    // The number and mark cells.
    if (lineNumbers || (entry.flags & LF_MODIFIED)) {
      RECT num{clientRect.left, y, clientRect.left + gutterWidth, y + lineHeight};
      // A modified line shows here even without line numbers, in the narrow strip that gutterFor
      // leaves.
      if (entry.flags & LF_MODIFIED) fill(num, gutterSelBack);
      if (lineNumbers) {
        std::string t = "[" + std::to_string(line) + "]";
        std::u16string w(t.begin(), t.end());
        SetBkMode(mem, TRANSPARENT);
        SetTextColor(mem, (entry.flags & LF_MODIFIED) ? gutterSelText : gutterText);
        TextOutW(mem, int(num.left), y, w.c_str(), int(w.size()));
        SetBkMode(mem, OPAQUE);
      }
    }
    int markX = int(clientRect.left) + gutterWidth;
    if (traceWidth && (entry.flags & LF_TRACE)) fill({markX, y, markX + traceWidth, y + lineHeight}, RGB(255, 255, 0));
    if (stopWidth && (entry.flags & LF_STOP))
      fill({markX + traceWidth, y, markX + traceWidth + stopWidth, y + lineHeight}, RGB(255, 0, 0));
    // The mark takes the middle third of the row, so a stop or trace on the same line still shows
    // above and below it.
    if (line == activeLine && traceWidth + stopWidth > 0)
      fill({markX, y + lineHeight / 3, markX + traceWidth + stopWidth, y + lineHeight - lineHeight / 3},
           RGB(0, 128, 0));

    // Lines strictly between the two ends of the marking are marked whole; its first and last line
    // are handled by column further down.
    const bool lineMarked = (entry.flags & LF_MARKED) || (sel && line > s.line && line < e.line);
    if (lineMarked) fill({textRect.left, y, textRect.right, y + lineHeight}, markBack);
    std::u16string t = store.LineText(line);
    const size_t n = t.size();
    // Colours per character: token classes, or the line's class (split in the session log).
    fg.assign(n, colors[std::min(kMleColors - 1, entry.cls + 1)].color);
    back.assign(n, bg);
    if (coloring && n) {
      classes.assign(n, 0);
      int openQuote = LexpTokenizeWith(reinterpret_cast<const uint16_t*>(t.data()), int(n), classes.data(), 4,
                                       headerList, labelList, 0);
      MarkBracketErrors(t, classes.data(), openQuote);
      for (size_t i = 0; i < n; ++i) {
        // Classes beyond the colour table fall back on its last entry. A reversed colour swaps
        // with the background.
        const MleColor& use = colors[std::min<int>(kMleColors - 1, classes[i])];
        fg[i] = use.reverse ? bg : use.color;
        back[i] = use.reverse ? use.color : bg;
      }
    } else {
      const MleColor& c = colors[std::min(kMleColors - 1, entry.cls + 1)];
      // In a log line that was appended to, the text up to splitColumn keeps the class of the line
      // and the rest takes splitClass.
      size_t split = store.SessionLog() && entry.splitColumn > 0 ? std::min(n, size_t(entry.splitColumn)) : n;
      const MleColor& c2 = colors[std::min(kMleColors - 1, entry.splitClass + 1)];
      for (size_t i = 0; i < n; ++i) {
        const MleColor& use = i < split ? c : c2;
        fg[i] = use.reverse ? bg : use.color;
        back[i] = use.reverse ? use.color : bg;
      }
    }
    size_t markFrom = 0, markTo = 0;
    if (lineMarked) markTo = n;
    else if (sel && (line == s.line || line == e.line)) {
      markFrom = line == s.line ? size_t(s.column) : 0;
      markTo = line == e.line ? size_t(e.column) : n;
      // A marking that runs on past the line's end shows its blanks.
      if (line != e.line)
        fill({int(textRect.left) - horzOffset + LineX(line, int32_t(n)), y, textRect.right, y + lineHeight}, markBack);
    }
    // The colours are laid over each other in order: classes, marking, occurrences of the search
    // text, then the found text. The later one wins, so the found text shows even inside a
    // marking.
    for (size_t i = markFrom; i < std::min(markTo, n); ++i) fg[i] = markText, back[i] = markBack;
    // The found text, and with the bar's highlight every occurrence of the search text.
    const COLORREF foundBack = RGB(255, 255, 0);
    // The search moves on by one character, so overlapping occurrences count: \"aa\" in \"aaa\"
    // colours all three.
    if (highlightAll && n >= findText.size()) {
      std::u16string_view key = findText;
      auto eq = [&](char16_t a, char16_t b) { return findIgnoreCase ? FindUpper(a) == FindUpper(b) : a == b; };
      for (size_t at = 0; at + key.size() <= n; ++at)
        if (std::equal(key.begin(), key.end(), t.begin() + std::ptrdiff_t(at), eq))
          for (size_t k = at; k < at + key.size(); ++k) back[k] = foundBack, fg[k] = colors[1].color;
    }
    if (findShown && line == findLine)
      for (size_t k = size_t(std::max(0, findColumn)); k < std::min(n, size_t(findColumn) + size_t(findLength)); ++k)
        fg[k] = bg, back[k] = colors[1].color;

    // Runs of one colour, from the first character shown to the last.
    SaveDC(mem);
    IntersectClipRect(mem, textRect.left, y, textRect.right, y + lineHeight);
    int x = int(textRect.left) - horzOffset;
    // Characters wholly to the left of the view are passed over; one that is partly shown is drawn
    // and cut by the clipping.
    size_t i = 0;
    while (i < n && x + CharW(t[i]) <= textRect.left) x += CharW(t[i++]);
    while (i < n && x < textRect.right) {
      size_t j = i;
      int w = 0;
      advances.clear();
      // A run also ends at the right edge, so a very long line costs no more than the part of it
      // that is shown.
      while (j < n && fg[j] == fg[i] && back[j] == back[i] && x + w < textRect.right) {
        advances.push_back(CharW(t[j]));
        w += CharW(t[j++]);
      }
      SetTextColor(mem, fg[i]);
      SetBkColor(mem, back[i]);
      RECT r{x, y, x + w, y + lineHeight};
      // Each character at the place the caret and the mouse measure it.
      ExtTextOutW(mem, x, y, ETO_OPAQUE | ETO_CLIPPED, &r, t.data() + i, UINT(j - i), advances.data());
      x += w;
      i = j;
    }
    RestoreDC(mem, -1);
  }
  // Without the focus the caret shows as a hollow cell.
  if (!focused && !arrowOnly) {
    TextPos c = Caret();
    int x = int(textRect.left) - horzOffset + LineX(c.line, c.column);
    int y = int(textRect.top) + (c.line - store.TopRecord()) * lineHeight;
    std::u16string t = store.LineText(c.line);
    int w = size_t(c.column) < t.size() ? CharW(t[size_t(c.column)]) : spaceWidth;
    bool inMark = partialMarking ? (sel && !(c < s) && !(e < c))
                                 : (c.line <= store.LastRecord() && (store.At(c.line).flags & LF_MARKED));
    if (y >= textRect.top && y < textRect.bottom && x >= textRect.left) {
      // On a marking the frame takes the background colour, as the text colour would be harder to
      // see there.
      HBRUSH b = CreateSolidBrush(inMark ? colors[0].color : colors[1].color);
      RECT r{x, y, x + w, y + lineHeight};
      FrameRect(mem, &r, b);
      DeleteObject(b);
    }
  }
  BitBlt(dc, int(damage.left), int(damage.top), int(damage.right - damage.left), int(damage.bottom - damage.top), mem,
         int(damage.left), int(damage.top), SRCCOPY);
  // The picture must be released from this device context before it is deleted, so that the next
  // paint can select it into another.
  SelectObject(mem, oldFont);
  SelectObject(mem, oldBm);
  DeleteDC(mem);
}

// ---- Clipboard ------------------------------------------------------------------------------

bool Mle::Copy() {
  // Gives false when nothing is marked or another program holds the clipboard, before the old
  // contents are emptied.
  std::u16string t = MarkedText();
  if (t.empty()) return false;
  if (!OpenClipboard(self)) return false;
  EmptyClipboard();
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, (t.size() + 1) * sizeof(char16_t));
  if (g) {
    auto* p = static_cast<char16_t*>(GlobalLock(g));
    memcpy(p, t.c_str(), (t.size() + 1) * sizeof(char16_t));
    GlobalUnlock(g);
    // From here the memory belongs to the clipboard and must not be freed.
    SetClipboardData(CF_UNICODETEXT, g);
  }
  // Beside the text, the same lines in the window's colours: the Windows form with its header,
  // and the bare document other X clients ask for.
  std::u16string html = RenderHtmlText(self, true, true);
  if (!html.empty()) {
    auto offer = [](const char16_t* format, const std::string& bytes) {
      HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
      if (!h) return;
      memcpy(GlobalLock(h), bytes.data(), bytes.size());
      GlobalUnlock(h);
      SetClipboardData(RegisterClipboardFormatW(format), h);
    };
    std::string framed = HtmlClipboardFormat(html);
    offer(u"HTML Format", framed);
    // The bare form starts at the document itself, behind the header, and leaves out the last byte
    // of the framed one.
    size_t body = framed.find("<HTML>");
    offer(u"text/html", framed.substr(body, framed.size() - body - 1));
  }
  CloseClipboard();
  return g != nullptr;
}

bool Mle::Paste() {
  if (!OpenClipboard(self)) return false;
  std::u16string t;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    const auto* p = static_cast<const char16_t*>(GlobalLock(h));
    size_t most = GlobalSize(h) / sizeof(char16_t);
    // The text ends at its first zero or, when there is none, at the end of the memory block.
    if (p) t.assign(p, std::find(p, p + most, u'\0'));
    GlobalUnlock(h);
  }
  // Closed before the paste, which may put up a message box and would keep other programs waiting.
  CloseClipboard();
  if (t.empty()) return false;
  return PasteData(t) == IT_OK;
}

// Returns a code, IT_OK when the text went in. In a session the whole text is checked before any
// of it is inserted, so a refusal leaves the window as it was.
int Mle::PasteData(std::u16string_view text) {
  if (sessionWindow()) {
    // The session takes only what the one-byte code page holds: the first other character is
    // named, and nothing is pasted.
    for (size_t i = 0; i < text.size(); ++i) {
      uint8_t b = 0;
      char16_t c = text[i];
      if (c == u'\r' || c == u'\n' || C2toC1(reinterpret_cast<const uint16_t*>(&c), &b, 1, 1) == 0) continue;
      char code[16];
      snprintf(code, sizeof code, "U+%04X", unsigned(c));
      // Half of a surrogate pair cannot be shown by itself, so the message then names the code
      // alone.
      std::u16string shown = (c >= 0xD800 && c < 0xE000) ? std::u16string() : std::u16string(1, c);
      std::string utf8;
      for (char16_t u : shown) kalo::AppendUtf8(utf8, u);
      Refuse("The text holds the character " + (utf8.empty() ? std::string() : utf8 + " ") + "(" + code +
                 "), which is not in the KALO atomic vector; nothing was pasted.",
             true);
      return IT_NOT_IN_CODE_PAGE;
    }
  }
  int r;
  if (partialMarking) {
    r = InsertText(text);
    if (r == IT_TOO_MANY)
      Refuse(store.SessionLog() ? "Data contains more records than your current maximum log size.  To use the data, "
                                  "increase your log size and read the data again."
                                : "Data has too many records",
             true);
    else if (r == IT_TOO_LONG) Refuse("Data includes a record that is too long.", true);
  } else {
    // With whole-line marking the text goes in as lines of its own after the caret's line. Nothing
    // is trimmed, cut or dropped: what does not fit is refused.
    r = store.InsertBuffer(std::u16string(text), true, 0, false, false, false);
    if (r == INS_TOO_MANY) Refuse("File has too many records", true);
    else if (r == INS_TOO_LONG) Refuse("File includes a record that is too long.", true);
    widest = -1;
  }
  if (r == IT_OK) {
    store.SetModified(true);
    TellModified();
  }
  InvalidateAll();
  SetCaret(Caret());
  return r;
}

// ---- The window procedure ----------------------------------------------------------------------

namespace {

// Moves the caret, extending a character marking with Shift, else resetting the marking.
template <class F>
void moveOrExtend(Mle& m, bool extend, F move) {
  // The start of the marking is taken from the caret before the move and its end after it, so the
  // order matters. Without character marking, Shift is passed over and the marking is reset.
  if (extend && m.partialMarking) {
    if (!m.HasSelection()) m.MarkSelectionStart();
    move();
    m.MarkSelectionEnd();
    return;
  }
  m.ResetSelection();
  move();
}

// Word moves on the caret line: a token is a run of one non-zero class, blanks counting as
// part of any run.
void wordMove(Mle& m, bool right, int mode) {
  // After the blanks have joined the token before them, classes 3 3 0 5 0 3 read 3 3 3 5 5 3.
  // Moving right from column 0 stops at 3 and then at 5, and moving left from 5 stops at 3 and
  // then at 0.
  TextPos c = m.Caret();
  if (c.line > m.store.LastRecord()) return;
  m.store.CopyEditLine(0);
  std::u16string t = m.store.LineText(c.line);
  size_t n = t.size();
  std::vector<uint16_t> cls(n + 1, 0);
  if (n) LexpTokenize(reinterpret_cast<const uint16_t*>(t.data()), int(n), cls.data(), mode, nullptr, nullptr, 0);
  // Blanks take the class of the token before them.
  for (size_t i = 1; i < n; ++i)
    if (cls[i] == 0) cls[i] = cls[i - 1];
  // From beyond the end, a move to the left starts at the end of the text.
  size_t col = std::min(size_t(c.column), n);
  if (right) {
    if (size_t(c.column) >= n) return;
    uint16_t k = cls[col];
    while (col < n && cls[col] == k) ++col;
  } else {
    if (c.column == 0) return;
    if (col == 0) {  // beyond the end of an empty line
      m.MoveCaret(-c.column, 0);
      return;
    }
    size_t i = col - 1;
    uint16_t k = cls[i];
    while (i > 0 && cls[i - 1] == k) --i;
    col = i;
  }
  m.MoveCaret(int32_t(col) - c.column, 0);
}

void selectAll(Mle& m) {
  if (m.partialMarking) {
    // The marking runs from the first character to the end of the last line. The caret stays put,
    // so the view does not scroll.
    m.selStart = {};
    int32_t last = std::max(0, m.store.LastRecord());
    m.selEnd = {int32_t(m.store.LineText(last).size()), last};
    m.InvalidateAll();
    return;
  }
  for (int32_t l = 0; l < m.store.RecordCount(); ++l) m.store.SetFlags(l, LF_MARKED, 0);
  m.InvalidateAll();
}

void deleteToEnd(Mle& m) {
  TextPos c = m.Caret();
  if (c.line > m.store.LastRecord()) return;
  if (!m.partialMarking) {
    m.store.DeleteToEnd();
  } else {
    std::u16string t = m.store.LineText(c.line);
    if (size_t(c.column) >= t.size()) return;
    // Marked as modified before the text changes, so that the old line is kept; the part cut off
    // goes to the undo list with its place.
    m.store.ModifyLine(1, c.line);
    m.PushUndo(t.substr(size_t(c.column)), c);
    t.resize(size_t(c.column));
    m.store.SetText(c.line, std::move(t));
    m.ResetSelection();  // a marking may have reached into the part deleted
  }
  m.TellModified();
  m.InvalidateLines(c.line, c.line);
}

void keyDown(Mle& m, WPARAM vk) {
  int mod = mods();
  bool shift = mod & 1, ctrl = mod & 2;
  // Alt and keypad digits give a character by its decimal code. The layer reports keypad
  // digits (rather than their cursor keys) only while Num Lock is on.
  if (vk == VK_MENU) {
    // Alt together with Ctrl or Shift does not start a code. The digits gather here and become a
    // character when Alt is released.
    if ((mod & 3) == 0) {
      m.altDown = true;
      m.altDigits.clear();
    }
    return;
  }
  if (m.altDown && vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) {
    m.altDigits += char16_t(u'0' + (vk - VK_NUMPAD0));
    return;
  }
  // Any other key breaks off a code that was being entered.
  m.altDown = false;
  m.altDigits.clear();
  switch (vk) {
    case VK_LEFT:
    case VK_RIGHT:
      if (mod & 6) return;
      moveOrExtend(m, shift, [&] { m.MoveCaret(vk == VK_LEFT ? -1 : 1, 0); });
      return;
    case VK_UP:
    case VK_DOWN:
      if (mod & 6) return;
      if (shift && !m.partialMarking) {
        // On the first line the caret cannot go up, and toggling would hit the line it is already
        // on.
        if (vk == VK_UP && m.store.CaretLine() == 0) return;
        m.MoveCaret(0, vk == VK_UP ? -1 : 1);
        int32_t l = m.store.CaretLine();
        if (l <= m.store.LastRecord()) {
          // With whole-line marking the line the caret arrives at is toggled, so going back over
          // lines changes them again.
          bool on = m.store.At(l).flags & LF_MARKED;
          m.store.SetFlags(l, on ? 0u : uint32_t(LF_MARKED), on ? uint32_t(LF_MARKED) : 0u);
        }
        m.InvalidateAll();
        return;
      }
      moveOrExtend(m, shift, [&] { m.MoveCaret(0, vk == VK_UP ? -1 : 1); });
      return;
    case VK_HOME:
    case VK_END: {
      int32_t to = vk == VK_HOME ? POS_START : POS_END;
      if (mod & 4) {
        // The corner cells of the view.
        int32_t line = vk == VK_HOME ? m.store.TopRecord() : m.store.TopRecord() + m.pageLines - 1;
        TextPos p =
            vk == VK_HOME ? TextPos{0, line} : m.PositionToCaret(int(m.textRect.right) - 1, int(m.textRect.bottom) - 1);
        moveOrExtend(m, shift, [&] { m.SetCaret(p); });
        return;
      }
      // With Ctrl the same value serves for the line too, which leads to the start or end of the
      // whole text.
      moveOrExtend(m, shift, [&] { m.MoveCaret(to, ctrl ? to : 0); });
      return;
    }
    case VK_PRIOR:
    case VK_NEXT:
      if (ctrl) m.ScrollData(vk == VK_PRIOR ? POS_PAGELEFT : POS_PAGERIGHT, 0);
      else if (mod & 4 && vk == VK_NEXT) {
        // The caret's line becomes the top one; the caret itself stays on its text.
        m.store.SetTopRecord(std::min(m.store.CaretLine(), std::max(0, m.store.LastRecord())));
        m.InvalidateAll();
        m.UpdateScrollBars();
        m.UpdateCaret();
      } else {
        moveOrExtend(m, shift, [&] { m.ScrollData(0, vk == VK_PRIOR ? POS_PAGEUP : POS_PAGEDOWN); });
      }
      return;
    case VK_INSERT:
      if (ctrl) m.Copy();
      else if (shift) SendMessageW(m.self, WM_PASTE, 0, 0);
      else {
        m.insertMode = !m.insertMode;
        // The property lets code outside this window read the insert mode.
        SetPropW(m.self, u"KALO Property - Insert", reinterpret_cast<HANDLE>(intptr_t(m.insertMode)));
        m.UpdateCaret();
      }
      return;
    case VK_DELETE:
      if (shift) {
        SendMessageW(m.self, WM_CUT, 0, 0);
      } else if (ctrl) {
        if (m.store.Busy()) MessageBeep(0);
        else deleteToEnd(m);
      } else {
        m.DeleteChar();
        // The caret may not have moved, but the view, the scroll bars and the caret's shape have
        // to follow the changed line.
        m.SetCaret(m.Caret());
      }
      return;
    case VK_ESCAPE:
      if (m.store.Busy()) return;
      m.Notify(MLE_CARETMOVED, WPARAM(m.store.CaretColumn()), LPARAM(m.store.CaretLine()));
      m.ResetSelection();
      if (int32_t l = m.store.CaretLine();
          m.partialMarking && l <= m.store.LastRecord() && (m.store.At(l).flags & LF_MODIFIED)) {
        // The line goes back to its text before the first change: recorded like any change, so
        // that the undo list still replays onto the text it was made for.
        std::u16string now = m.store.LineText(l);
        // The present text was saved before, because restoring throws it away. The undo entry
        // covers the restored line and holds the text that undo puts back there.
        m.store.ModifyLine(-1, l);
        m.undoList.push_back({{0, l}, {int32_t(m.store.LineText(l).size()), l}, std::move(now)});
        m.redoList.clear();
        m.ResetSelection();                    // the anchors stay within the line's old text
      } else if (l <= m.store.LastRecord()) {  // below the last line there is no line to mark
        m.store.ModifyLine(0, l);
      }
      m.TellModified();
      m.InvalidateLines(m.store.CaretLine(), m.store.CaretLine());
      return;
    default: break;
  }
  // The clipboard and undo keys of every editor.
  if (ctrl && !shift) {
    switch (vk) {
      case 'C': SendMessageW(m.self, WM_COPY, 0, 0); return;
      case 'X': SendMessageW(m.self, WM_CUT, 0, 0); return;
      case 'V': SendMessageW(m.self, WM_PASTE, 0, 0); return;
      case 'Z': SendMessageW(m.self, EM_UNDO, 0, 0); return;
      case 'Y': SendMessageW(m.self, MLE_REDO, 0, 0); return;
      case 'A': selectAll(m); return;
      default: return;
    }
  }
}

void charIn(Mle& m, char16_t c) {
  int mod = mods();
  switch (c) {
    case 8:
    case 127:
      if (mod & 6) return;
      m.Backspace();
      m.SetCaret(m.Caret());
      return;
    case 9:
      if (mod & 6) return;
      m.ResetSelection();
      m.MoveCaret((mod & 1) ? POS_PREVTAB : POS_NEXTTAB, 0);
      return;
    case 10:
    case 13:
      // Enter alone and with Ctrl are handled here by the same method. With Shift the owner is
      // told instead, except in a session log, where nothing happens.
      if (mod == 0) m.Enter(false);
      else if (mod == 2) m.Enter(true);
      else if (mod == 1 && !m.store.SessionLog()) m.Notify(MLE_ENTER, 0, 0);
      return;
    case u' ':
      // With whole-line marking, Ctrl and the space bar toggle the mark of the caret's line;
      // nothing is typed.
      if (mod == 2 && !m.partialMarking) {
        if (m.store.CaretLine() <= m.store.LastRecord()) {
          bool on = m.store.At(m.store.CaretLine()).flags & LF_MARKED;
          m.store.SetFlags(m.store.CaretLine(), on ? 0u : uint32_t(LF_MARKED), on ? uint32_t(LF_MARKED) : 0u);
          m.InvalidateLines(m.store.CaretLine(), m.store.CaretLine());
        }
        return;
      }
      if ((mod & 3) == 3 || mod >= 5) return;
      m.TypeChar(c);
      return;
    // The wide blank of East Asian input is typed as an ordinary one.
    case 0x3000: m.TypeChar(u' '); return;
    default:
      // Control characters not handled above are dropped, so they do not get into the text.
      if (c < 32) return;
      m.TypeChar(c);
      return;
  }
}

intptr_t ownerType(const Mle& m) {
  return m.owner != HWND{} ? reinterpret_cast<intptr_t>(GetPropW(m.owner, u"KALO Property - Window Type")) : 0;
}

void setMarkBit(Mle& m, int32_t line, bool on) {
  if (line < 0 || line > m.store.LastRecord()) return;
  on = on && line > 0;  // the header never carries a stop or a trace
  // A line already in the wanted state is neither changed nor redrawn, so a drag can go over the
  // same lines repeatedly at little cost.
  if (bool(m.store.At(line).flags & m.dragColumn) == on) return;
  m.store.SetFlags(line, on ? m.dragColumn : 0, on ? 0 : m.dragColumn);
  m.InvalidateLines(line, line);
}

// A whole-line drag's sweep now runs from the anchor to `line`.
void sweepTo(Mle& m, int32_t line) {
  const int32_t lo = std::min(m.anchor.line, line), hi = std::max(m.anchor.line, line);
  for (int32_t l = m.sweepLow; l <= m.sweepHigh; ++l) {
    if (l >= lo && l <= hi) continue;
    if (m.dragColumn) setMarkBit(m, l, m.dragMark);
    else m.SetLineMark(l, m.leaveMode);
  }
  for (int32_t l = lo; l <= hi; ++l) {
    if (m.dragColumn) setMarkBit(m, l, !m.dragMark);
    else m.SetLineMark(l, m.sweepMode);
  }
  m.sweepLow = lo;
  m.sweepHigh = hi;
}

// The mark-column drag follows the pointer's line, scrolling to it when it is not shown.
void markDragTo(Mle& m, int y) {
  int32_t line = (y - int32_t(m.textRect.top)) / std::max(1, m.lineHeight) + m.store.TopRecord();
  // Division rounds towards zero, so just above the text it would still give the top line; one
  // line less makes the drag scroll up.
  if (y < m.textRect.top) line = m.store.TopRecord() - 1;
  line = std::clamp(std::min(line, m.store.MaxRecords() - 1), 0, std::max(0, m.store.LastRecord()));
  if (line < m.store.TopRecord() || line >= m.store.TopRecord() + m.pageLines) {
    // UpdateCaret does nothing while captured is set, so it is cleared for the move and set again
    // afterwards.
    m.captured = false;
    m.SetCaret({m.Caret().column, line});
    m.captured = true;
  }
  sweepTo(m, line);
}

void mouseExtend(Mle& m, int x, int y) {
  // Held within the text area: running on beyond an edge is left to the timer, which gives it an
  // even speed.
  x = std::clamp<int>(x, int(m.textRect.left), int(m.textRect.right) - 1);
  y = std::clamp<int>(y, int(m.textRect.top), int(m.textRect.bottom) - 1);
  TextPos p = m.PositionToCaret(x, y);
  p.line = std::clamp(p.line, 0, std::max(0, m.store.LastRecord()));
  if (p == m.Caret()) return;
  bool wasCaptured = m.captured;
  m.captured = false;  // the view follows the drag
  m.SetCaret(p);
  m.captured = wasCaptured;
  if (m.partialMarking) m.MarkSelectionEnd();
  else sweepTo(m, p.line);
}

void timerTick(Mle& m) {
  // A pointer that stands still outside the window sends no messages, so the timer repeats its
  // last place. Until the pointer has moved off the anchor, a held button does nothing.
  if (!m.captured || !m.moved) return;
  POINT p = m.lastMouse;
  if (m.dragColumn) {
    markDragTo(m, int(p.y));
    return;
  }
  // Beyond an edge the drag runs on one line or column per tick.
  TextPos c = m.Caret();
  if (p.y < m.textRect.top) c.line = std::max(0, c.line - 1);
  else if (p.y >= m.textRect.bottom) c.line = std::min(std::max(0, m.store.LastRecord()), c.line + 1);
  else c.line = m.PositionToCaret(int(p.x), int(p.y)).line;
  if (p.x < m.textRect.left) c.column = std::max(0, c.column - 1);
  else if (p.x >= m.textRect.right) c.column = std::min(m.store.MaxLineLength() - 1, c.column + 1);
  else c.column = m.PositionToCaret(int(p.x), int(m.textRect.top)).column;
  c.line = std::clamp(c.line, 0, std::max(0, m.store.LastRecord()));
  if (c == m.Caret()) return;
  m.captured = false;
  m.SetCaret(c);
  m.captured = true;
  if (m.partialMarking) m.MarkSelectionEnd();
  else sweepTo(m, c.line);
}

// Latin letters, delta, underscored delta and quad, and the accented letters of Latin-1 without
// the multiplication and division signs in their midst.
bool isNameStart(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == 0x2206 || c == 0x2359 || c == 0x2395 ||
         (c >= 0xC0 && c <= 0xFC && c != 0xD7 && c != 0xF7);
}

void doubleClick(Mle& m, int x, int y) {
  if (x < m.textRect.left) {
    // A double click left of the text goes to the owner with the line, as 5 or with Shift as 6.
    // Below the last line nothing is sent.
    int32_t line = m.PositionToCaret(x, y).line;
    if (line <= m.store.LastRecord()) m.Notify(MLE_ENTER, (mods() & 1) ? 6 : 5, line);
    return;
  }
  m.ResetSelection();
  TextPos p = m.PositionToCaret(x, y);
  if (p.line > m.store.LastRecord()) return;
  std::u16string t = m.store.LineText(p.line);
  if (size_t(p.column) >= t.size()) return;
  std::vector<uint16_t> cls(t.size());
  bool ctrl = mods() & 2;
  LexpTokenize(reinterpret_cast<const uint16_t*>(t.data()), int(t.size()), cls.data(), ctrl ? 3 : 0, nullptr, nullptr,
               0);
  // The token grows from the clicked character to both sides for as long as the class is the same.
  // Class 0 is a blank and gives no token.
  uint16_t k = cls[size_t(p.column)];
  if (k == 0) return;
  size_t a = size_t(p.column), b = a + 1;
  while (a > 0 && cls[a - 1] == k) --a;
  while (b < t.size() && cls[b] == k) ++b;
  if (ctrl) {
    if (!m.partialMarking) return;
    // MarkSelectionStart and MarkSelectionEnd take the caret's place, so the caret goes to each
    // end in turn.
    m.SetCaret({int32_t(a), p.line});
    m.MarkSelectionStart();
    m.SetCaret({int32_t(b), p.line});
    m.MarkSelectionEnd();
    return;
  }
  // Names that begin with a quad are left out: the owner is told of a name of the user's own only.
  if (isNameStart(t[a]) && t[a] != 0x2395) m.Notify(MLE_ENTER, 2, 6100);
}

}  // namespace

LRESULT MleProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  Mle* m = MleOf(w);
  if (msg == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    m = new Mle();
    // SetWindowLongPtrW gives the former value, which is 0 the first time as well as on failure.
    // Reading the record back tells the two apart, and the property is used when it was not
    // stored.
    if (!SetWindowLongPtrW(w, 0, reinterpret_cast<LONG_PTR>(m)) && MleOf(w) != m) SetPropW(w, kRecordProp, m);
    m->self = w;
    m->owner = cs->hwndParent;
    m->arrowOnly = cs->style & 1;
    SetPropW(w, u"KALO Property - Insert", reinterpret_cast<HANDLE>(intptr_t(1)));
    for (int i = 0; i < kMleColors; ++i) m->colors[i] = {kDefaultColors[i], false};
    m->gutterText = GetSysColor(COLOR_BTNTEXT);
    m->gutterBack = GetSysColor(COLOR_BTNFACE);
    m->gutterSelText = GetSysColor(COLOR_HIGHLIGHTTEXT);
    m->gutterSelBack = GetSysColor(COLOR_HIGHLIGHT);
    HDC screen = GetDC(w);
    m->pixelsPerInch = std::max(24, GetDeviceCaps(screen, LOGPIXELSX));
    m->measure = CreateCompatibleDC(screen);
    ReleaseDC(w, screen);
    m->leftMargin = m->pixelsPerInch / 40;
    // The session font: the fixed-pitch face the APL glyphs come from.
    LOGFONTW lf{};
    // Ten points in pixels: at 96 per inch, -(960 + 36) / 72 gives -13. The minus asks for the
    // height of the characters without the leading inside the cell.
    lf.lfHeight = -(m->pixelsPerInch * 10 + 36) / 72;
    lf.lfWeight = FW_NORMAL;
    lf.lfPitchAndFamily = FIXED_PITCH;
    // Sixteen letters and the closing zero.
    std::char_traits<char16_t>::copy(lf.lfFaceName, u"DejaVu Sans Mono", 17);
    HFONT f = CreateFontIndirectW(&lf);
    if (f == HFONT{}) {
      delete m;
      SetWindowLongPtrW(w, 0, 0);
      RemovePropW(w, kRecordProp);
      // A result of -1 makes the creation of the window fail. The record is unlinked as well, so
      // that messages still to come do not find it.
      return -1;
    }
    m->ownsFont = true;
    // The font comes before the layout, which divides by its line height.
    m->SetFont(f);
    m->Layout();
    return 0;
  }
  // Messages also arrive before WM_CREATE and after WM_DESTROY, when there is no record.
  if (!m) return DefWindowProcW(w, msg, wp, lp);
  switch (msg) {
    case WM_DESTROY:
      KillTimer(w, kSelectionTimer);
      m->CancelLongLineEditor();
      if (m->ownsFont) DeleteObject(m->font);
      if (m->backing != HBITMAP{}) DeleteObject(m->backing);
      DeleteDC(m->measure);
      RemovePropW(w, u"KALO Property - Insert");
      // The record is unlinked before it is deleted, because further messages such as WM_NCDESTROY
      // still follow.
      SetWindowLongPtrW(w, 0, 0);
      RemovePropW(w, kRecordProp);
      delete m;
      return 0;
    case WM_SIZE:
      m->Layout();
      m->PlaceLongLineEditor();
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      m->focused = msg == WM_SETFOCUS;
      // The found text is shown while the focus is elsewhere, as in the find bar; coming back to
      // the window ends it.
      if (m->focused && m->findShown) {
        m->findShown = false;
        m->InvalidateAll();
      }
      if (!m->focused) DestroyCaret();
      m->UpdateCaret();
      // The caret's line changes its look with the focus: without it, Paint draws the caret as a
      // hollow cell.
      m->InvalidateLines(m->store.CaretLine(), m->store.CaretLine());
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(w, &ps);
      m->Paint(dc, ps.rcPaint);
      EndPaint(w, &ps);
      return 1;
    }
    case WM_ERASEBKGND: return 1;
    case WM_SETCURSOR: {
      POINT p{};
      GetCursorPos(&p);
      ScreenToClient(w, &p);
      bool text = !m->arrowOnly && PtInRect(&m->textRect, p);
      const bool waiting = m->store.Busy() && m->owner != HWND{} &&
                           reinterpret_cast<intptr_t>(GetPropW(m->owner, u"KALO Property - Window Type")) == 7;
      SetCursor(LoadCursorW(nullptr, waiting ? IDC_WAIT : text ? IDC_IBEAM : IDC_ARROW));
      return 1;
    }
    case WM_SETFONT: {
      if (m->ownsFont && m->font != HFONT(uint32_t(wp))) DeleteObject(m->font);
      // The new font stays the caller's, so it is not deleted with the window. Clearing the flag
      // first also keeps SetFont from deleting the old font a second time.
      m->ownsFont = false;
      m->SetFont(HFONT(uint32_t(wp)));
      if (LOWORD(lp)) m->Layout();
      return 0;
    }
    case WM_GETFONT: return LRESULT(uint32_t(m->font));
    case EM_GETMODIFY: return m->store.Modified();
    case EM_SETMODIFY:
      m->store.SetModified(wp != 0);
      m->TellModified();
      return 0;
    case EM_CANUNDO: return m->partialMarking && !m->undoList.empty();
    case EM_UNDO: return m->Undo() ? (m->InvalidateAll(), m->SetCaret(m->Caret()), 1) : 0;
    case MLE_CANREDO: return m->partialMarking && !m->redoList.empty();
    case MLE_REDO: return m->Redo() ? (m->InvalidateAll(), m->SetCaret(m->Caret()), 1) : 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      m->CancelLongLineEditor();
      keyDown(*m, wp);
      return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (wp == VK_MENU) {
        m->altDown = false;
        if (!m->altDigits.empty()) {
          unsigned long code = 0;
          // The digits 9, 0, 7, 9 give 9079, which is U+2377. The value is held at 0x10000, so a
          // long row of digits cannot overflow and is then turned down as too large.
          for (char16_t d : m->altDigits) code = std::min(0x10000ul, code * 10 + unsigned(d - u'0'));
          m->altDigits.clear();
          if (code > 0 && code < 0x10000) SendMessageW(w, WM_CHAR, WPARAM(code), 0);
          return 1;
        }
      }
      if ((wp == VK_ADD || wp == VK_SUBTRACT) && (mods() & 2)) {
        m->StepFontSize(wp == VK_ADD ? 1 : -1);
        return 0;
      }
      return DefWindowProcW(w, msg, wp, lp);
    case WM_MOUSEACTIVATE:
      m->activatedAt = m->Caret();
      if (GetFocus() == w) return MA_ACTIVATE;
      // The click that brings the focus only brings it.
      SetFocus(w);
      return MA_ACTIVATEANDEAT;
    case WM_CHAR:
      if (lp & (LPARAM(1) << 31)) return 0;
      m->CancelLongLineEditor();
      charIn(*m, char16_t(wp));
      return 0;
    case WM_COMMAND:
      if (m->longLineEdit != HWND{} && HWND(uint32_t(lp)) == m->longLineEdit) {
        // The editor grows as its text does.
        if (HIWORD(wp) == EN_UPDATE || HIWORD(wp) == EN_CHANGE) m->PlaceLongLineEditor();
        return 0;
      }
      // The high word is 0 for a menu and 1 for an accelerator key; other values are notifications
      // of controls and no commands.
      if (HIWORD(wp) >= 2) return 0;
      m->CancelLongLineEditor();
      switch (LOWORD(wp)) {
        case MLECMD_LONGLINE: m->OpenLongLineEditor(); break;
        case MLECMD_FIND: ShowFindBar(w); break;
        case MLECMD_COPY: SendMessageW(w, WM_COPY, 0, 0); break;
        case MLECMD_CUT: SendMessageW(w, WM_CUT, 0, 0); break;
        case MLECMD_PASTE: SendMessageW(w, WM_PASTE, 0, 0); break;
        case MLECMD_COMMENT:
        case MLECMD_UNCOMMENT: m->CommentLines(LOWORD(wp) == MLECMD_COMMENT); break;
        case MLECMD_SCROLLDOWN: m->ScrollData(0, 1); break;
        case MLECMD_SCROLLUP: m->ScrollData(0, -1); break;
        case MLECMD_COLLEFT: m->ScrollData(-1, 0); break;
        case MLECMD_COLRIGHT: m->ScrollData(1, 0); break;
        case MLECMD_DELETEMARK:
          m->DeleteSelection();
          m->ResetSelection();
          break;
        case MLECMD_SELECTALL: selectAll(*m); break;
        case 2451:
        case 2452:
        case 2453:
        case 2454:
        case 2455:
        case 2456:
        case 2457:
        case 2458:
        case 2459:
        case 6100: MleNameCommand(*m, LOWORD(wp)); break;
        case MLECMD_WORDLEFT:
        case MLECMD_WORDLEFT_NAMES:
        case MLECMD_WORDRIGHT:
        case MLECMD_WORDRIGHT_NAMES: {
          int id = LOWORD(wp);
          bool right = id == MLECMD_WORDRIGHT || id == MLECMD_WORDRIGHT_NAMES;
          int mode = (id == MLECMD_WORDLEFT || id == MLECMD_WORDRIGHT) ? 3 : 1;
          moveOrExtend(*m, mods() & 1, [&] { wordMove(*m, right, mode); });
          break;
        }
        case MLECMD_CLEARMARK:
          if (m->partialMarking) m->ResetSelection();
          else
            for (int32_t l = 0; l < m->store.RecordCount(); ++l) m->store.SetFlags(l, 0, LF_MARKED);
          m->InvalidateAll();
          break;
        case MLECMD_SPLIT: moveOrExtend(*m, mods() & 1, [&] { m->Enter(true); }); break;
        case MLECMD_JOIN: {
          TextPos c = m->Caret();
          if (c.line < m->store.LastRecord())
            m->SetCaret({std::max(c.column, int32_t(m->store.LineText(c.line).size())), c.line});
          m->DeleteChar();
          break;
        }
        default: break;
      }
      return 0;
    case WM_VSCROLL:
    case WM_HSCROLL: {
      // The thumb's place is asked for because the message carries 16 bits of it, too few for a
      // log of more than 65535 lines.
      SCROLLINFO si{sizeof(SCROLLINFO), SIF_TRACKPOS, 0, 0, 0, 0, 0};
      GetScrollInfo(w, msg == WM_VSCROLL ? SB_VERT : SB_HORZ, &si);
      // Shift keeps the marking and lets it grow with the scroll, as the caret goes along;
      // otherwise scrolling resets it.
      bool keep = m->partialMarking && (mods() & 1);
      if (!keep) m->ResetSelection();
      if (keep && !m->HasSelection()) m->MarkSelectionStart();
      int code = LOWORD(wp);
      if (msg == WM_VSCROLL) {
        if (code == SB_LINEUP) m->ScrollData(0, -1);
        else if (code == SB_LINEDOWN) m->ScrollData(0, 1);
        else if (code == SB_PAGEUP) m->ScrollData(0, POS_PAGEUP);
        else if (code == SB_PAGEDOWN) m->ScrollData(0, POS_PAGEDOWN);
        else if (code == SB_THUMBTRACK || code == SB_THUMBPOSITION)
          m->ScrollData(0, si.nTrackPos - m->store.TopRecord());
      } else {
        if (code == SB_LINELEFT) m->ScrollData(-1, 0);
        else if (code == SB_LINERIGHT) m->ScrollData(1, 0);
        else if (code == SB_PAGELEFT) m->ScrollData(POS_PAGELEFT, 0);
        else if (code == SB_PAGERIGHT) m->ScrollData(POS_PAGERIGHT, 0);
        else if (code == SB_THUMBTRACK || code == SB_THUMBPOSITION) {
          // The horizontal position is an offset in pixels and is taken over directly, and the
          // caret is then brought into the view.
          m->horzOffset = std::max(0, si.nTrackPos);
          m->CaretIntoView();
          m->UpdateScrollBars();
          m->InvalidateAll();
        }
      }
      if (keep) m->MarkSelectionEnd();
      m->PlaceLongLineEditor();
      return 0;
    }
    case WM_MOUSEWHEEL: {
      int turn = int16_t(HIWORD(wp));
      // Less than one full notch of 120 does nothing and is not saved up for the next message.
      // Turning with a button held is passed over too.
      if ((turn > -120 && turn < 120) || (LOWORD(wp) & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON))) return 0;
      int perNotch = 3;
      UINT sys = 0;
      if (SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &sys, 0)) perNotch = int(sys);
      if (perNotch == 0) return 0;
      // The system's value for a whole page at a time becomes the page of this window, and a
      // larger step than that is cut to it, so no line is skipped unseen.
      int amount = perNotch == -1 || UINT(perNotch) == 0xFFFFFFFFu ? m->pageLines : std::min(m->pageLines, perNotch);
      bool keep = m->partialMarking && (LOWORD(wp) & MK_SHIFT);
      if (!keep) m->ResetSelection();
      // A turn away from the user is positive and scrolls up: 240 with 3 lines per notch gives 3 *
      // (240 / -120) = -6.
      m->ScrollData(0, amount * (turn / -120));
      if (keep) m->MarkSelectionEnd();
      return 0;
    }
    case WM_LBUTTONDOWN: {
      int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
      if (GetFocus() != w) SetFocus(w);
      POINT pt{x, y};
      if (PtInRect(&m->gutterRect, pt) && ownerType(*m) == 1) {
        // A drag down the mark columns sets (or clears) a stop, with Shift a trace, on each line.
        int32_t line = std::min(m->PositionToCaret(x, y).line, m->store.MaxRecords() - 1);
        m->anchor = {0, line};
        m->sweepLow = m->sweepHigh = line;
        m->dragColumn = (wp & MK_SHIFT) ? LF_TRACE : LF_STOP;
        // The state of the first line decides for the whole drag: swept lines get the opposite.
        // The header and places below the last line count as not set.
        m->dragMark = line > 0 && line <= m->store.LastRecord() && (m->store.At(line).flags & m->dragColumn);
        m->lastMouse = pt;
        m->captured = true;
        // As long as moved is false, a plain click in the mark columns changes nothing here.
        m->moved = false;
        SetCapture(w);
        SetTimer(w, kSelectionTimer, 30, nullptr);
        return 0;
      }
      if (!PtInRect(&m->textRect, pt)) return 0;
      m->store.CopyEditLine(0);
      TextPos p = m->PositionToCaret(x, y);
      if ((wp & MK_SHIFT) && m->partialMarking) {
        if (!m->HasSelection()) m->MarkSelectionStart();
        m->SetCaret(p);
        m->MarkSelectionEnd();
      } else if (!(wp & MK_CONTROL)) {
        m->SetCaret(p);
        m->ResetSelection();
      } else {
        return 0;
      }
      // Taken after SetCaret, so it is the place the caret really has.
      m->anchor = m->Caret();
      m->dragColumn = 0;
      m->sweepLow = m->sweepHigh = m->anchor.line;
      if (!m->partialMarking) {
        // From a marked line the drag unmarks; lines it leaves again get their mark back.
        const bool on = m->anchor.line <= m->store.LastRecord() && (m->store.At(m->anchor.line).flags & LF_MARKED);
        m->sweepMode = on ? -1 : 1;
        m->leaveMode = on ? 1 : -1;
      }
      m->lastMouse = pt;
      m->captured = true;
      m->moved = false;
      // From here until the button is released UpdateCaret is idle, so the caret is hidden once
      // for the whole drag.
      HideCaret(w);
      SetCapture(w);
      SetTimer(w, kSelectionTimer, 30, nullptr);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (m->captured) {
        m->lastMouse = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        TextPos p = m->PositionToCaret(int(m->lastMouse.x), int(m->lastMouse.y));
        if (m->dragColumn) {
          if (p.line != m->anchor.line) m->moved = true;
          if (m->moved) markDragTo(*m, int(m->lastMouse.y));
          return 0;
        }
        if (!(p == m->anchor)) m->moved = true;
        if (m->moved) mouseExtend(*m, int(m->lastMouse.x), int(m->lastMouse.y));
      }
      return 0;
    case WM_TIMER:
      if (wp == kSelectionTimer) timerTick(*m);
      return 0;
    case WM_LBUTTONUP:
      if (m->captured && m->dragColumn) {
        KillTimer(w, kSelectionTimer);
        // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; that branch would
        // otherwise treat the normal end as a loss of the mouse.
        m->captured = false;
        ReleaseCapture();
        if (m->moved) markDragTo(*m, GET_Y_LPARAM(lp));
        // Saved for the message, as the drag has to be over before the owner hears of it.
        const uint32_t column = m->dragColumn;
        m->dragColumn = 0;
        if (m->moved) m->Notify(MLE_ENTER, 7, column);
        return 0;
      }
      if (m->captured) {
        KillTimer(w, kSelectionTimer);
        if (m->moved) mouseExtend(*m, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
        m->captured = false;
        ReleaseCapture();
        m->UpdateCaret();
        m->InvalidateAll();
      }
      return 0;
    case WM_CAPTURECHANGED:
      // Another window took the mouse. The drag ends where it is: what was swept stays marked, and
      // the owner gets no message about the columns.
      if (m->captured && HWND(uint32_t(lp)) != w) {
        KillTimer(w, kSelectionTimer);
        m->captured = false;
        m->dragColumn = 0;
        m->UpdateCaret();
      }
      return 0;
    case WM_CONTEXTMENU: MleContextMenu(*m, {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}); return 0;
    case WM_RBUTTONDOWN: {
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      m->lastMouse = pt;
      // A plain right click puts the caret under the pointer but leaves the marking, so a menu can
      // still act on it.
      if (PtInRect(&m->textRect, pt) && !(wp & (MK_SHIFT | MK_CONTROL))) m->SetCaret(m->PositionToCaret(pt.x, pt.y));
      return 0;
    }
    case WM_LBUTTONDBLCLK: doubleClick(*m, GET_X_LPARAM(lp), GET_Y_LPARAM(lp)); return 0;
    case WM_CUT:
      // An open editor for the long line takes the clipboard commands itself, here and for copy
      // and paste below.
      if (m->longLineEdit != HWND{}) return SendMessageW(m->longLineEdit, WM_COMMAND, MLECMD_CUT, 0);
      if (m->partialMarking ? m->HasSelection() : m->store.MarkedCount() > 0) {
        m->Copy();
        m->DeleteSelection();
        m->ResetSelection();
        m->SetCaret(m->Caret());
      }
      return 0;
    case WM_COPY:
      if (m->longLineEdit != HWND{}) return SendMessageW(m->longLineEdit, WM_COMMAND, MLECMD_COPY, 0);
      if (m->partialMarking ? m->HasSelection() : m->store.MarkedCount() > 0) {
        m->Copy();
        // With whole-line marking the marks have served once they are copied and are taken away; a
        // character marking stays.
        if (!m->partialMarking) {
          for (int32_t l = 0; l < m->store.RecordCount(); ++l) m->store.SetFlags(l, 0, LF_MARKED);
          m->InvalidateAll();
        }
      }
      return 0;
    case WM_PASTE:
      if (m->longLineEdit != HWND{}) return SendMessageW(m->longLineEdit, WM_COMMAND, MLECMD_PASTE, 0);
      m->Paste();
      return 0;
    case MLE_FORMATCHECK: return m->FormatCheck(wp != 0);
    case MLE_PRUNELOCALS: m->PruneLocalNames(); return 0;
    case MLE_LOCALIZENAME: {
      const auto* n = reinterpret_cast<const char16_t*>(wp);
      return n ? m->LocalizeName(n) : 2;
    }
    case MLE_SORTLOCALS: return m->SortLocalNames();
    case MLE_LOCALIZELINE: return m->LocalizeLineNames();
    case MLE_GETLINENUMBERS: return m->lineNumbers;
    case MLE_SETLINENUMBERS: {
      m->lineNumbers = wp != 0;
      int g = gutterFor(*m);
      // A new layout is made only when the gutter's width changes.
      if (g != m->gutterWidth) {
        m->gutterWidth = g;
        m->Layout();
      }
      return 0;
    }
    case MLE_HASMARK:
      if (m->longLineEdit != HWND{}) return SendMessageW(m->longLineEdit, MLE_HASMARK, 0, 0);
      return m->partialMarking ? (m->HasSelection() ? 1 : 0) : m->store.MarkedCount();
    case MLE_GETBUSY: return m->store.Busy();
    case MLE_SETBUSY:
      m->store.SetBusy(wp != 0);
      if (GetFocus() == w) {
        const bool stack =
            m->owner != HWND{} && reinterpret_cast<intptr_t>(GetPropW(m->owner, u"KALO Property - Window Type")) == 8;
        SetCursor(LoadCursorW(nullptr, wp && !stack ? IDC_WAIT : IDC_IBEAM));
      }
      // When a session is ready again, the keys typed while it was busy are played back.
      if (!wp && m->store.SessionLog()) m->ReplayTypeAhead();
      return 0;
    case MLE_GETSESSION: return m->store.SessionLog();
    case MLE_SETSESSION: m->store.SetSessionLog(wp != 0); return 0;
    case MLE_SETMAXRECORDS: {
      const int32_t had = m->store.RecordCount();
      // The number is limited before it is narrowed to 32 bits, since a large one could turn
      // negative. The store refuses a limit below 1.
      if (!m->store.SetMaxRecords(int32_t(std::min<WPARAM>(wp, INT32_MAX)))) return 1;
      if (m->store.RecordCount() != had) {
        // The oldest lines went: what the undo list and the marking recorded is numbered by
        // lines that are no longer there.
        m->ClearUndo();
        m->ResetSelection();
      }
      m->widest = -1;
      m->CaretIntoView();
      m->UpdateScrollBars();
      m->InvalidateAll();
      return 0;
    }
    case MLE_GETMAXRECORDS: return m->store.MaxRecords();
    case MLE_GETCOLORING: return m->coloring;
    case MLE_SETCOLORING:
      m->coloring = wp != 0;
      m->InvalidateAll();
      return 0;
    case MLE_GETMARKCOLUMNS: return m->markColumns;
    case MLE_SETMARKCOLUMNS: {
      m->markColumns = wp != 0;
      int cw = m->markColumns ? m->pixelsPerInch / 20 : 0;
      if (cw != m->traceWidth) {
        // Both mark columns have the same width, 4 pixels each at 96 per inch, and appear and
        // vanish together.
        m->traceWidth = m->stopWidth = cw;
        m->Layout();
      }
      return 0;
    }
    case MLE_GETRULER: return m->ruler;
    case MLE_SETRULER: {
      m->ruler = wp != 0;
      int h = m->ruler ? m->lineHeight : 0;
      if (h != m->rulerHeight) {
        m->rulerHeight = h;
        m->Layout();
      }
      return 0;
    }
    case MLE_SETMAXLINE: return m->store.SetMaxLineLength(int32_t(std::min<WPARAM>(wp, INT32_MAX)));
    case MLE_GETMAXLINE: return m->store.MaxLineLength();
    case MLE_FITOWNER: return FitOwnerToText(*m);
    default: break;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

bool RegisterMleClass() {
  WNDCLASSEXW wc{};
  // A class that exists already counts as success, so this can be called more than once.
  if (GetClassInfoExW(nullptr, kMleClass, &wc)) return true;
  wc.cbSize = sizeof wc;
  // Without this style Windows sends no WM_LBUTTONDBLCLK, and doubleClick would never run.
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = MleProc;
  // Room for the pointer to the record, which is where MleOf looks first.
  wc.cbWndExtra = sizeof(void*);
  wc.lpszClassName = kMleClass;
  return RegisterClassExW(&wc) != 0;
}

}  // namespace textwin
