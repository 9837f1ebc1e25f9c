// The long-line editor: a multi-line edit control laid over one line of the MLE, showing the whole
// line wrapped and growing downwards as far as it needs. Enter writes its text back into the
// line (one undoable change in character marking); Escape, losing the focus, or any key or
// command the window itself gets throws it away. At most one per window.
#include <algorithm>

#include <kalo/mle.h>
#include <kalo/panekit.h>

namespace textwin {

namespace {

// These name window properties on the edit control: the Mle it belongs to, the window procedure it
// had before subclassing, and its private copy of the font.
constexpr const char16_t* kDataProp = u"KALO Property - Window data";
constexpr const char* kSubclassProp = "KALO Property - Long Line Subclass Proc";
constexpr const char16_t* kFontProp = u"KALO Property - Font Handle";

Mle* ownerOf(HWND edit) { return static_cast<Mle*>(GetPropW(edit, kDataProp)); }

// The buffer has one unit more than the reported length for the terminator; a negative result from
// the read is clamped to zero and gives an empty string.
std::u16string editText(HWND edit) {
  int n = GetWindowTextLengthW(edit);
  std::u16string t(size_t(std::max(0, n)) + 1, u'\0');
  int got = GetWindowUniText(edit, t.data(), n + 1);
  t.resize(size_t(std::clamp(got, 0, n)));
  return t;
}

// The old procedure and the owner are looked up before the switch, so WM_DESTROY can still forward
// the message after it has undone the subclassing and removed the properties.
LRESULT longLineSubclassProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  auto old = reinterpret_cast<WNDPROC>(GetPropA(w, kSubclassProp));
  Mle* m = ownerOf(w);
  auto pass = [&] { return old ? CallWindowProcW(old, w, msg, wp, lp) : DefWindowProcW(w, msg, wp, lp); };
  switch (msg) {
    case WM_DESTROY: {
      AplUnsubclassWindow(w, kSubclassProp);
      if (auto f = reinterpret_cast<uintptr_t>(RemovePropW(w, kFontProp))) DeleteObject(HFONT(uint32_t(f)));
      // With the handle cleared, OpenLongLineEditor can open a new editor, however this one came
      // to be destroyed.
      if (m) m->longLineEdit = HWND{};
      RemovePropW(w, kDataProp);
      return old ? CallWindowProcW(old, w, msg, wp, lp) : 0;
    }
    case WM_SETFOCUS:
      if (m) EnableAplInput(w, QueryAplInput(m->self));
      return pass();
    case WM_KILLFOCUS: {
      // The control handles the message first, because cancelling destroys the window.
      LRESULT r = pass();
      if (m && m->longLineEdit == w) m->CancelLongLineEditor();
      return r;
    }
    // A click while the editor lacks the focus only activates it; the click itself is swallowed.
    case WM_MOUSEACTIVATE: return GetFocus() == w ? MA_ACTIVATE : MA_ACTIVATEANDEAT;
    case WM_SETFONT: {
      LOGFONTW lf{};
      GetObjectW(HGDIOBJ(uint32_t(wp)), sizeof lf, &lf);
      // The editor owns a copy of the font, so the sender may delete its own. The copy is replaced
      // by the next WM_SETFONT and freed on destruction.
      HFONT copy = CreateFontIndirectW(&lf);
      if (auto f = reinterpret_cast<uintptr_t>(GetPropW(w, kFontProp))) DeleteObject(HFONT(uint32_t(f)));
      SetPropW(w, kFontProp, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(copy))));
      std::u16string keep = editText(w);
      LRESULT r = old ? CallWindowProcW(old, w, msg, WPARAM(uint32_t(copy)), lp) : 0;
      SetWindowUniText(w, keep.c_str());
      if (m) m->PlaceLongLineEditor();
      return r;
    }
    case WM_GETFONT: return LRESULT(reinterpret_cast<uintptr_t>(GetPropW(w, kFontProp)));
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (m && (wp == 10 || wp == VK_RETURN)) {
        // Both this call and the cancel below destroy the window, so the key is not passed on to
        // the control.
        m->CloseLongLineEditor();
        return 0;
      }
      if (m && wp == VK_ESCAPE) {
        m->CancelLongLineEditor();
        return 0;
      }
      return pass();
    case WM_CHAR:
      // The Enter and Escape that closed it are not typed.
      if (wp == u'\r' || wp == u'\n' || wp == 27) return 0;
      return pass();
    case WM_COMMAND:
      if (LOWORD(wp) == MLECMD_COPY || LOWORD(wp) == MLECMD_CUT || LOWORD(wp) == MLECMD_PASTE) {
        GetClipboardTextConverted(1, w, LOWORD(wp));
        // The text may have changed, and with it the number of wrapped rows, so the height is
        // worked out again.
        if (m) m->PlaceLongLineEditor();
        return 0;
      }
      return pass();
    case MLE_HASMARK: {
      DWORD a = 0, b = 0;
      CallWindowProcW(old, w, EM_GETSEL, WPARAM(&a), LPARAM(&b));
      return a != b;
    }
    default: return pass();
  }
}

}  // namespace

// Breaks come between characters, not words. With a width of 100 and characters 30 wide, three fit
// (90) and the fourth starts a new row, so seven characters take three rows. Empty text counts as
// one row, and a character wider than the row still gets one to itself.
int Mle::MeasureWrappedHeight(std::u16string_view text, int width) {
  int rows = 1, sum = 0, inRow = 0;
  for (char16_t c : text) {
    int cw = CharW(c);
    if (inRow > 0 && sum + cw > width) {
      ++rows;
      sum = 0;
      inRow = 0;
    }
    sum += cw;
    ++inRow;
  }
  return rows * lineHeight;
}

void Mle::OpenLongLineEditor() {
  if (store.SessionLog() || store.CaretLine() > store.LastRecord() || longLineEdit != HWND{}) return;
  if (partialMarking) ResetSelection();
  store.CopyEditLine(0);
  std::u16string text = store.LineText(store.CaretLine());
  kalo::wl::registerStandardControls();  // the "Edit" class
  HWND e = CreateWindowExW(WS_EX_CLIENTEDGE, u"Edit", u"", WS_CHILD | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL, 0, 0,
                           200, 200, self, 0, nullptr, nullptr);
  if (e == HWND{}) return;
  // Handle, record and owner property must be set before WM_SETFONT is sent below: its handler
  // calls PlaceLongLineEditor, which needs them.
  longLineEdit = e;
  longLineRecord = store.CaretLine();
  SetPropW(e, kDataProp, this);
  AplSubclassWindow(e, kSubclassProp, longLineSubclassProc);
  SendMessageW(e, EM_LIMITTEXT, WPARAM(store.MaxLineLength()), 0);
  SetWindowUniText(e, text.c_str());
  // This also replaces the provisional 200 by 200 size, measuring the text just set, so the editor
  // is already in place when shown.
  SendMessageW(e, WM_SETFONT, WPARAM(uint32_t(font)), 0);
  ShowWindow(e, SW_SHOW);
  SetFocus(e);
}

void Mle::PlaceLongLineEditor() {
  if (longLineEdit == HWND{}) return;
  const int edgeX = GetSystemMetrics(SM_CXEDGE), edgeY = GetSystemMetrics(SM_CYEDGE);
  const int textH = int(textRect.bottom - textRect.top);
  int wrap = int(textRect.right - textRect.left) - 2 * edgeX - 2;
  std::u16string t = editText(longLineEdit);
  // Beyond the height of the text area the editor stops growing, and its own scroll bar reaches
  // the rest.
  int height = std::min(MeasureWrappedHeight(t, std::max(1, wrap)) + 2 * edgeY + 2, textH);
  if (store.CaretLine() != longLineRecord) store.MoveCaret(store.CaretColumn(), longLineRecord);
  int top = int(textRect.top) + (longLineRecord - store.TopRecord()) * lineHeight;
  // For example, record 50 with a height of 70, lines of 16 and 20 lines to a page needs five
  // rows, so the top record becomes 50 + 5 - 20 = 35.
  if (top < textRect.top || top + height > textRect.bottom) {
    // Scroll so that every row of the editor shows, its line staying the top one at most.
    int32_t wanted = longLineRecord + (height + lineHeight - 1) / lineHeight - pageLines;
    if (top < textRect.top) wanted = longLineRecord;
    store.SetTopRecord(std::clamp(wanted, 0, longLineRecord));
    top = int(textRect.top) + (longLineRecord - store.TopRecord()) * lineHeight;
    UpdateScrollBars();
  }
  SetWindowPos(longLineEdit, HWND{}, int(textRect.left), top, int(textRect.right - textRect.left), height,
               SWP_NOACTIVATE | SWP_NOZORDER);
  if (!(store.SessionLog() && store.Busy())) InvalidateRect(self, nullptr, TRUE);
}

void Mle::CancelLongLineEditor() {
  if (longLineEdit == HWND{}) return;
  HWND e = longLineEdit;
  // Cleared before the window is destroyed, so that a WM_KILLFOCUS raised by the destruction finds
  // no match and does not cancel a second time.
  longLineEdit = HWND{};
  DestroyWindow(e);
}

void Mle::CloseLongLineEditor() {
  if (longLineEdit == HWND{}) return;
  // The text has to be read before the cancel, which destroys the control holding it.
  std::u16string t = editText(longLineEdit);
  CancelLongLineEditor();
  const int32_t line = longLineRecord;
  if (partialMarking) {
    // The whole line replaced through InsertText, so the change is one undo step.
    ResetSelection();
    store.MoveCaret(0, line);
    // The selection spans the line from column 0 to its length, so the inserted text takes the
    // place of all of it.
    selStart = {0, line};
    selEnd = {int32_t(store.LineText(line).size()), line};
    undoing = true;  // the text goes in as typed, trailing blanks and all
    InsertText(t);
    undoing = false;
    // What could be redone belonged to the text before this change.
    redoList.clear();
    ResetSelection();
    store.MoveCaret(0, line);
  } else {
    // Without character marking the record's text is set directly, with no selection involved.
    store.MoveCaret(0, line);
    store.ModifyLine(1, line);
    store.SetText(line, t);
  }
  // The replaced line may have been the widest, so the stored width is dropped, as FitOwnerToText
  // does before it asks for Widest().
  widest = -1;
  store.SetModified(true);
  TellModified();
  if (focused || GetFocus() != self) SetFocus(self);
  SetCaret(Caret());
  if (!(store.SessionLog() && store.Busy())) InvalidateAll();
}

}  // namespace textwin
