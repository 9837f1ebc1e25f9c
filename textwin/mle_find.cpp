// Find and replace in the MLE: the search over the line store (forwards or backwards, whole
// names, ignore case, marked text only) and the find bar, a modeless child dialog of the MLE's
// owner. A change in character marking is recorded as one undo step covering every line it
// touched, so change all is undone at once.
#include <algorithm>

#include <kalo/charcodes.h>
#include <kalo/lexp.h>
#include <kalo/mle.h>
#include <kalo/panekit.h>
#include <kalo/wl_resource.h>

namespace textwin {

// Folds one UTF-16 unit to exactly one other, so a folded line keeps its length and a column found
// in it holds for the real line. 0xF7 is left out because 0xF7 - 32 is 0xD7, the multiplication
// sign, and 0x3C2 because 0x3A2 is no letter. In the last range the distance is 80: 0x451 becomes
// 0x401.
char16_t FindUpper(char16_t c) {
  if (c >= u'a' && c <= u'z') return char16_t(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return char16_t(c - 32);
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 32);
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
  return c;
}

// Returns the start of the last occurrence that begins at or before start, so a match exactly at
// start counts; -1 when there is none. In "abab", searching "ab" from 2 gives 2 and from 1 gives
// 0. A negative start must be turned away before the cast to size_t, which would make it a search
// from the end.
int32_t FindLastBefore(int32_t start, std::u16string_view text, std::u16string_view search) {
  if (text.size() < search.size() || search.empty()) return -1;
  start = std::min<int32_t>(start, int32_t(text.size()));
  if (start < 0) return -1;
  size_t at = text.rfind(search, size_t(start));
  return at == std::u16string_view::npos ? -1 : int32_t(at);
}

// The text is copied into status first, since the message is given that string's own terminated
// buffer. Without a living owner window only the beep remains, and a beep of 0 is then silent.
void Mle::ShowStatus(UINT beep, std::u16string_view text) {
  status = text;
  if (owner != HWND{} && IsWindow(owner)) {
    StatusMessage(beep, owner, -1, status.c_str());
  } else if (beep) {
    MessageBeep(beep);
  }
}

namespace {

// Whether the length characters at `at` of a line of `size` characters, whose token values
// value(i) gives, are a whole token: the characters on either side belong to other tokens.
template <class Value>
bool wholeToken(const Value& value, size_t at, size_t length, size_t size) {
  // Only the two neighbours are compared with the value at the first matched character. For "ab"
  // found in "abc", where all three share one value, value(2) equals k and the match is refused.
  const uint16_t k = value(at);
  const size_t end = at + length;
  return (at == 0 || value(at - 1) != k) && (end >= size || value(end) != k);
}

// One line's search state: the copy searched (NULs as U+0001, upper-cased under ignore case)
// and, for whole names, the token classes of the line.
struct Searcher {
  // A view into the caller's key, which must outlive the Searcher.
  std::u16string_view search;
  bool ignoreCase, wholeNames;
  std::u16string copy;
  std::vector<uint16_t> classes;

  // Must run for a line before whole() is asked about it. The copy stays as long as the line, so
  // positions in one are positions in the other.
  void load(const std::u16string& line) {
    copy = line;
    for (char16_t& c : copy) {
      if (c == 0) c = 1;
      if (ignoreCase) c = FindUpper(c);
    }
    if (wholeNames) {
      classes.assign(line.size() + 1, 0);
      // The tokenizer reads the line in its own case, not the folded copy, so ignoring case does
      // not alter where names begin and end.
      std::u16string t = line;
      std::replace(t.begin(), t.end(), u'\0', u'\x01');
      if (!t.empty())
        LexpTokenize(reinterpret_cast<const uint16_t*>(t.data()), int(t.size()), classes.data(), 0, nullptr, nullptr,
                     0);
    }
  }
  bool whole(size_t at) const {
    return !wholeNames || wholeToken([&](size_t i) { return classes[i]; }, at, search.size(), copy.size());
  }
};

}  // namespace

// Works line by line from the caret, or from the top for change all, and does not wrap round at
// either end. Buttons 106 to 108 change, 105 and 107 go backwards, 108 changes every match.
// lastAction is 0 for none, 1 after a find and 2 after a change; the caller keeps it between
// presses. The result tells whether a match was met, even one whose replacement would make the
// line too long.
bool Mle::FindOrChange(int button, std::u16string_view search, std::u16string_view replacement, bool wholeNames,
                       bool markedOnly, int& lastAction) {
  const bool change = button >= 106 && button <= 108, backwards = button == 105 || button == 107, all = button == 108;
  // There are two kinds of marking: a character range held as the selection, and whole lines
  // flagged in the store. The helpers below make the same distinction.
  const bool hasMark = partialMarking ? HasSelection() : store.MarkedCount() > 0;
  if (markedOnly && !hasMark) {
    ShowStatus(MB_ICONEXCLAMATION, u"Nothing is marked to search in.");
    return false;
  }
  const auto ordered = Ordered();
  TextPos ms = ordered.first, me = ordered.second;
  if (store.Busy() || store.RecordCount() == 0 || search.empty()) {
    MessageBeep(MB_ICONEXCLAMATION);
    return false;
  }
  search = search.substr(0, 255);
  replacement = replacement.substr(0, 255);
  // The session log takes only replacements that the one-byte page holds. Each unit is tested
  // before any line is touched, so a refusal leaves the text as it was.
  if (change && store.SessionLog()) {
    for (char16_t c : replacement) {
      uint8_t b = 0;
      if (C2toC1(reinterpret_cast<const uint16_t*>(&c), &b, 1, 1) != 0) {
        ShowStatus(MB_ICONEXCLAMATION,
                   u"Only characters in the KALO atomic vector can be used as replacements in the session manager.");
        return false;
      }
    }
  }
  std::u16string key(search);
  if (findIgnoreCase)
    for (char16_t& c : key) c = FindUpper(c);
  Searcher s{key, findIgnoreCase, wholeNames, {}, {}};
  store.CopyEditLine(0);

  // The caret's line may lie past the last record, so it is clamped.
  int32_t line = std::min(store.CaretLine(), store.LastRecord()), column = store.CaretColumn();
  if (all) {
    // A repeat of the same kind steps one column off the last result, or it would meet that match
    // again. A change after a find does not step, so the match just found is the one changed.
    // Going backwards from column 0 gives -1, which finds nothing on this line and moves to the
    // one above.
    line = 0, column = 0;
  } else if (lastAction == (change ? 2 : 1)) {
    column += backwards ? -1 : 1;
  }
  const bool forwards = all || !backwards;
  // Lines a change all touched, with their texts from before: one undo step puts them back.
  std::vector<std::pair<int32_t, std::u16string>> before;
  bool found = false;
  TextPos result{};
  const bool partial = partialMarking;

  auto lineAllowed = [&](int32_t l) {
    if (!markedOnly) return true;
    if (partial) return l >= ms.line && l <= me.line;
    return (store.At(l).flags & LF_MARKED) != 0;
  };
  // With a character range, a match must lie wholly inside it. With the range ending at column 8,
  // a match of 3 characters at 5 passes, since 5 + 3 is not above 8, while one at 6 does not.
  auto inMarking = [&](int32_t l, size_t at) {
    if (!markedOnly || !partial) return true;
    if (l == ms.line && int32_t(at) < ms.column) return false;
    if (l == me.line && int32_t(at + search.size()) > me.column) return false;
    return true;
  };

  while (line >= 0 && line <= store.LastRecord()) {
    if (!lineAllowed(line)) {
      line += forwards ? 1 : -1;
      // Backwards, the next line is entered at its end: INT32_MAX is cut to that line's last
      // character when its search begins.
      column = forwards ? 0 : INT32_MAX;
      continue;
    }
    std::u16string text = store.LineText(line);
    s.load(text);
    int32_t at = -1;
    if (forwards) {
      for (int32_t from = column; from < int32_t(text.size());) {
        size_t p = s.copy.find(key, size_t(std::max(0, from)));
        if (p == std::u16string::npos) break;
        if (s.whole(p) && inMarking(line, p)) {
          at = int32_t(p);
          break;
        }
        // A refused candidate moves the search on by one column, not by its length, so an
        // overlapping match is still tried.
        from = int32_t(p) + 1;
      }
    } else {
      // An empty line starts at -1, so the loop does not run at all.
      for (int32_t from = column >= int32_t(text.size()) ? int32_t(text.size()) - 1 : column; from >= 0;) {
        int32_t p = FindLastBefore(from, s.copy, key);
        if (p < 0) break;
        if (s.whole(size_t(p)) && inMarking(line, size_t(p))) {
          at = p;
          break;
        }
        from = p - 1;
      }
    }
    if (at < 0) {
      line += forwards ? 1 : -1;
      column = forwards ? 0 : INT32_MAX;
      continue;
    }
    found = true;
    result = {at, line};
    if (!change) {
      lastAction = 1;
      break;
    }
    // Growth counts only when the replacement is longer. Putting 5 characters for 3 into a line of
    // 98 asks for 100, so a limit of 99 beeps and ends the whole run; lines changed earlier in a
    // change all stay changed and still reach the undo step below.
    if (int64_t(text.size()) + std::max<int64_t>(0, int64_t(replacement.size()) - int64_t(search.size())) >
        store.MaxLineLength()) {
      MessageBeep(MB_ICONEXCLAMATION);
      break;
    }
    lastAction = 2;
    // The old text must be kept before SetText replaces it. Lines enter in ascending order, once
    // each, which the undo step relies on.
    if (before.empty() || before.back().first != line) before.emplace_back(line, text);
    if (store.SessionLog()) store.SetModified(true);
    else store.ModifyLine(1, line);
    if (all) {
      // The line's occurrences changed in one pass, the line copied once: what follows a
      // replacement is the line's old text, so the search goes on over that, as the loop would;
      // whole names are read from the line as it stands after each replacement.
      const int64_t grow = int64_t(replacement.size()) - int64_t(search.size());
      // The marking's end in old columns. The search below runs over the old text and compares
      // with this, while me.column moves along with the new text.
      const int32_t end = me.column;
      std::u16string out;
      // from is the first old column not yet copied to out, and p is the old column of the match
      // in hand. Replacing "b" with "xy" in "abcabc": out becomes "axy" with from 2, then
      // "axycaxy" with from 5, and the tail makes "axycaxyc".
      size_t from = 0, p = size_t(at);
      LexpNameReader names;
      int64_t length = int64_t(text.size());
      bool full = false;
      for (;;) {
        out.append(text, from, p - from);
        const size_t changedAt = out.size();
        out += replacement;
        from = p + search.size();
        if (wholeNames) names.Changed(changedAt);
        // The line's length if nothing more were replaced; the limit test for the next match uses
        // it.
        length += grow;
        result = {int32_t(changedAt), line};
        if (markedOnly && partial && line == me.line) me.column += int32_t(grow);
        size_t next = from;
        p = std::u16string::npos;
        // The line as it stands: the part done, then the old line from the replacement on.
        const LexpSplitLine now{out, std::u16string_view(text).substr(from)};
        auto value = [&](size_t i) { return names.Value(now, i); };
        // The search runs over the old line only, so a replacement that contains the searched
        // text, such as "aa" for "a", is not searched again and the loop ends.
        while ((next = s.copy.find(key, next)) != std::u16string::npos) {
          const bool marked = !(markedOnly && partial && line == me.line && int32_t(next + search.size()) > end);
          // Old column next lies at out.size() + (next - from) in the line as it now stands. In
          // the "abcabc" example, after the first change that is 3 + (4 - 2) = 5.
          if (marked && (!wholeNames || wholeToken(value, out.size() + (next - from), search.size(), now.size()))) {
            p = next;
            break;
          }
          ++next;
        }
        if (p == std::u16string::npos) break;
        if (length + std::max<int64_t>(0, grow) > store.MaxLineLength()) {
          MessageBeep(MB_ICONEXCLAMATION);
          result = {int32_t(out.size() + (p - from)), line};  // the occurrence left as it was
          full = true;
          break;
        }
      }
      // The rest of the old line is added even when the limit stopped the run, so the replacements
      // already made are stored with an intact tail.
      out.append(text, from, std::u16string::npos);
      store.SetText(line, std::move(out));
      widest = -1;
      if (full) break;
      line += 1;
      column = 0;
      continue;
    }
    text.replace(size_t(at), search.size(), replacement);
    // The marking's end moves with the text after it.
    if (markedOnly && partial && line == me.line) me.column += int32_t(replacement.size()) - int32_t(search.size());
    store.SetText(line, std::move(text));
    widest = -1;
    break;
  }

  if (!before.empty() && partial) {
    // One step from the first changed line's start to the last one's end.
    int32_t first = before.front().first, last = before.back().first;
    std::u16string old;
    size_t k = 0;
    for (int32_t l = first; l <= last; ++l) {
      if (l > first) old += u'\n';
      if (k < before.size() && before[k].first == l) old += before[k++].second;
      else old += store.LineText(l);
    }
    // The range is measured in the text as it is now, after the changes, because that is what the
    // old text will replace. The redo steps were made for text that no longer stands, so they go.
    undoList.push_back({{0, first}, {int32_t(store.LineText(last).size()), last}, std::move(old)});
    redoList.clear();
    // A shorter replacement shortens the line: the marking's ends stay within it.
    for (TextPos* p : {&selStart, &selEnd})
      if (p->line <= store.LastRecord()) p->column = std::min(p->column, int32_t(store.LineText(p->line).size()));
  }
  if (!before.empty()) TellModified();

  findText = search;
  if (found) {
    // The caret is left on the match, which is where the next press takes its starting column
    // from.
    SetCaret(result);
    findShown = true;
    findLength = int32_t(lastAction == 2 && change ? replacement.size() : search.size());
    findColumn = result.column;
    findLine = result.line;
    UpdateScrollBars();
    InvalidateAll();
    ShowStatus(0, u"");
  } else {
    findShown = false;
    InvalidateAll();
    ShowStatus(MB_ICONEXCLAMATION, u"String not found");
  }
  return found;
}

// ---- The find bar ----------------------------------------------------------------------------

namespace {

constexpr const char16_t* kDialogProp = u"KALO Property - Dialog";
constexpr const char16_t* kFontProp = u"KALO Property - Find Font";
constexpr const char* kSubclassProp = "KALO Property - Find Subclass Proc";
constexpr const char16_t* kAccelProp = u"KALO Property - Accelerator";
constexpr const char16_t* kPushedProp = u"KALO Property - Close Button Pushed";
constexpr const char16_t* kLastActionProp = u"KALO Property - Last Action";
// Find data under this name is used but not freed by the bar. Data under the next name is made by
// the bar when the frame has none, and is deleted with it.
constexpr const char16_t* kFindDataProp = u"KALO Property - Find Data";
constexpr const char16_t* kOwnDataProp = u"KALO Property - Own Find Data";
// The controls that pass through findSubclassProc. Creation and destruction walk this same list,
// so each hook put in is taken out.
constexpr int kSubclassed[] = {11, 12, 104, 105, 106, 107, 108, 112, 19, 15, 16};

HWND windowOf(HWND dlg) { return GetDlgItem(GetParent(dlg), 32776); }
// The MLE the bar serves: the frame's client, or (a frame without one) the MLE that opened it.
Mle* mleOf(HWND dlg) {
  if (Mle* m = MleOf(windowOf(dlg))) return m;
  return static_cast<Mle*>(GetPropW(dlg, u"KALO Property - Find Window"));
}

// The frame's own data comes before the bar's. It can be null until WM_INITDIALOG has made sure
// that one of them exists.
FindData* findData(HWND frame) {
  auto* d = static_cast<FindData*>(GetPropW(frame, kFindDataProp));
  if (!d) d = static_cast<FindData*>(GetPropW(frame, kOwnDataProp));
  return d;
}

std::u16string fieldText(HWND dlg, int id) {
  char16_t buf[256]{};
  UINT n = GetDlgItemTextW(dlg, id, buf, 256);
  return std::u16string(buf, std::min<size_t>(n, 255));
}

bool checked(HWND dlg, int id) { return IsDlgButtonChecked(dlg, id) == BST_CHECKED; }

// The close button: a small-icon-sized square at (4, 4).
RECT closeButton() { return {4, 4, 4 + GetSystemMetrics(SM_CXSMICON), 4 + GetSystemMetrics(SM_CYSMICON)}; }

// The cross is inset by a quarter of the width and moves one pixel when pushed: a 16-pixel button
// at 4 draws from 8 to 16, or from 9 to 17 pushed. The old pen is selected back before the new one
// is deleted, as GDI requires of an object in use.
void drawCloseButton(HDC dc, RECT r, bool pushed) {
  HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  FillRect(dc, &r, face);
  DeleteObject(face);
  DrawEdge(dc, &r, pushed ? UINT(EDGE_SUNKEN) : UINT(EDGE_RAISED), BF_RECT);
  HPEN pen = CreatePen(PS_SOLID, 2, GetSysColor(COLOR_BTNTEXT));
  HPEN old = SelectObject(dc, pen);
  int k = int(r.right - r.left) / 4, d = pushed ? 1 : 0;
  MoveToEx(dc, int(r.left) + k + d, int(r.top) + k + d, nullptr);
  LineTo(dc, int(r.right) - k + d, int(r.bottom) - k + d);
  MoveToEx(dc, int(r.right) - k + d, int(r.top) + k + d, nullptr);
  LineTo(dc, int(r.left) + k + d, int(r.bottom) - k + d);
  SelectObject(dc, old);
  DeleteObject(pen);
}

// Carries the boxes to the window and to the frame's data, from which ShowFindBar takes them
// again. It must run before FindOrChange, which reads ignore case from the window rather than from
// an argument.
void copyOptions(HWND dlg, Mle& m) {
  m.findHighlightAll = checked(dlg, 112);
  m.findWholeNames = checked(dlg, 16);
  m.findIgnoreCase = checked(dlg, 15);
  m.findMarkedOnly = checked(dlg, 19);
  if (FindData* d = findData(GetParent(dlg))) {
    d->highlightAll = m.findHighlightAll, d->wholeNames = m.findWholeNames;
    d->ignoreCase = m.findIgnoreCase, d->markedOnly = m.findMarkedOnly;
  }
}

// Acts only when a control gains the focus, then hands every message to the procedure it replaced.
// Each time the accelerator table is rebuilt, so it follows the shortcut setting and the frame's
// table as they are at that moment.
LRESULT findSubclassProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  auto old = reinterpret_cast<WNDPROC>(GetPropA(w, kSubclassProp));
  HWND dlg = GetParent(w);
  if (msg == WM_SETFOCUS) {
    // The frame's keys work in the bar: the bar's own table, then the frame's.
    std::vector<ACCEL> keys;
    // Asks for the number of entries first, then grows the list and copies the table behind what
    // is already there.
    auto add = [&](HACCEL a) {
      if (!uint32_t(a)) return;
      int n = CopyAcceleratorTableW(a, nullptr, 0);
      size_t at = keys.size();
      keys.resize(at + size_t(std::max(0, n)));
      if (n > 0) CopyAcceleratorTableW(a, keys.data() + at, n);
    };
    HACCEL own = LoadAcceleratorsW(ResourceDllInstance, SettingsBlock && SettingsBlock->WinShortCuts ? 1008 : 1007);
    add(own);
    add(HACCEL(uint32_t(reinterpret_cast<uintptr_t>(GetPropW(GetParent(dlg), kAccelProp)))));
    if (uint32_t(own)) DestroyAcceleratorTable(own);
    // The table from the last focus change is released before its property is overwritten, or its
    // handle would be lost.
    if (auto prev = reinterpret_cast<uintptr_t>(GetPropW(dlg, kAccelProp)))
      DestroyAcceleratorTable(HACCEL(uint32_t(prev)));
    HACCEL table = keys.empty() ? HACCEL{} : CreateAcceleratorTableW(keys.data(), int(keys.size()));
    SetPropW(dlg, kAccelProp, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(table))));
    if (Mle* m = mleOf(dlg)) {
      int apl = int(reinterpret_cast<intptr_t>(GetPropW(m->self, u"KALO Property - APL Input"))) == 2;
      EnableAplInput(GetDlgItem(dlg, 11), apl);
      EnableAplInput(GetDlgItem(dlg, 12), apl);
      if (checked(dlg, 112)) m->InvalidateAll();
    }
    UpdateFindButtons(dlg);
  }
  if (!old) return DefWindowProcW(w, msg, wp, lp);
  return CallWindowProcW(old, w, msg, wp, lp);
}

// Gives the two fields whatever width the controls beside them leave, but at least 100. With the
// field at 30 and 400 of controls, F is 490; a bar of 800 gives a field of 310, and one of 500
// still gives 100.
void layoutBar(HWND dlg, int width) {
  auto rectOf = [&](int id) {
    RECT r{};
    HWND c = GetDlgItem(dlg, id);
    GetWindowRect(c, &r);
    MapWindowPoints(HWND{}, dlg, reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  RECT f = rectOf(11);
  auto wide = [&](int id) {
    RECT r = rectOf(id);
    return int(r.right - r.left);
  };
  int F = int(f.left) + wide(104) + wide(105) + wide(108) + wide(112) + wide(16) + 60;
  int fieldW = std::max(width, F + 100) - F;
  // The wanted width less the present one, negative when the bar shrinks. The fields stretch by it
  // and the other controls shift by it, so the gaps between them stay the same.
  int grow = int(f.left) + fieldW - int(f.right);
  if (grow == 0) return;
  HDWP batch = BeginDeferWindowPos(13);
  for (int id : {11, 12}) {
    RECT r = rectOf(id);
    batch = DeferWindowPos(batch, GetDlgItem(dlg, id), HWND{}, 0, 0, int(r.right - r.left) + grow,
                           int(r.bottom - r.top), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
  }
  for (int id : {104, 105, 106, 107, 108, 112, 19, 15, 16}) {
    RECT r = rectOf(id);
    batch = DeferWindowPos(batch, GetDlgItem(dlg, id), HWND{}, int(r.left) + grow, int(r.top), 0, 0,
                           SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
  }
  EndDeferWindowPos(batch);
}

// Sends the frame its present size again, so that it lays out its children although nothing was
// resized.
void relayoutFrame(HWND frame) {
  RECT r{};
  GetClientRect(frame, &r);
  SendMessageW(frame, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.right - r.left, r.bottom - r.top));
}

}  // namespace

// Must be called after anything that alters the search text or the marking matters to the bar. A
// box disabled here keeps its check mark, and the search commands therefore also test whether it
// is enabled.
void UpdateFindButtons(HWND dlg) {
  std::u16string text = fieldText(dlg, 11);
  for (int id = 104; id <= 108; ++id) EnableWindow(GetDlgItem(dlg, id), !text.empty());
  Mle* m = mleOf(dlg);
  EnableWindow(GetDlgItem(dlg, 19), m && SendMessageW(m->self, MLE_HASMARK, 0, 0) != 0);
  // Whole names make sense for one name only: ⎕ only first.
  bool name = IsValidName(text);
  EnableWindow(GetDlgItem(dlg, 16), name);
}

// Runs the bar's life: set up from the frame's find data, edits written back as they happen,
// searches passed to the window, and commands it does not know sent on to the frame.
INT_PTR FindDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      HWND frame = GetParent(dlg);
      if (lp) SetPropW(dlg, u"KALO Property - Find Window", reinterpret_cast<HANDLE>(lp));
      // Ensures that findData on the next line gives an object, so d needs no null test in this
      // case.
      if (!findData(frame)) SetPropW(frame, kOwnDataProp, new FindData{});
      FindData* d = findData(frame);
      SetPropW(dlg, kDialogProp, reinterpret_cast<HANDLE>(intptr_t(1)));
      // ShowFindBar looks the bar up by this id, which is how an existing bar is used again.
      SetWindowLongPtrW(dlg, GWLP_ID, kFindBarId);
      CheckDlgButton(dlg, 16, d->wholeNames ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(dlg, 19, d->markedOnly ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(dlg, 15, d->ignoreCase ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(dlg, 112, d->highlightAll ? BST_CHECKED : BST_UNCHECKED);
      // 255 characters and a terminator fill the arrays up to index 255, so the copy made on each
      // edit fits.
      SendDlgItemMessageW(dlg, 11, EM_LIMITTEXT, 255, 0);
      SendDlgItemMessageW(dlg, 12, EM_LIMITTEXT, 255, 0);
      d->search[255] = d->replacement[255] = 0;
      SetDlgItemTextW(dlg, 11, d->search);
      SetDlgItemTextW(dlg, 12, d->replacement);
      HDC screen = GetDC(dlg);
      LOGFONTW lf{};
      // Ten points in pixels: at 96 dots per inch 10 * 96 / 72 gives 13. Negative asks for
      // character height rather than cell height.
      lf.lfHeight = -(10 * GetDeviceCaps(screen, LOGPIXELSY) / 72);
      ReleaseDC(dlg, screen);
      lf.lfWeight = FW_NORMAL;
      lf.lfPitchAndFamily = FIXED_PITCH;
      // The name's 20 characters and its terminator.
      std::char_traits<char16_t>::copy(lf.lfFaceName, u"Courier KALO Unicode", 21);
      HFONT font = CreateFontIndirectW(&lf);
      if (uint32_t(font)) {
        SetPropW(dlg, kFontProp, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(font))));
        SendDlgItemMessageW(dlg, 11, WM_SETFONT, WPARAM(uint32_t(font)), 0);
        SendDlgItemMessageW(dlg, 12, WM_SETFONT, WPARAM(uint32_t(font)), 0);
      }
      for (int id : kSubclassed) AplSubclassWindow(GetDlgItem(dlg, id), kSubclassProp, findSubclassProc);
      if (Mle* m = mleOf(dlg)) SetFocus(m->self);
      // Zero tells the dialog manager to leave the focus where it was just put, in the text
      // window.
      return 0;
    }
    case WM_DESTROY: {
      for (int id : kSubclassed) AplUnsubclassWindow(GetDlgItem(dlg, id), kSubclassProp);
      if (auto f = reinterpret_cast<uintptr_t>(GetPropW(dlg, kFontProp))) {
        // The fields let go of the font before it is deleted.
        SendDlgItemMessageW(dlg, 11, WM_SETFONT, 0, 0);
        SendDlgItemMessageW(dlg, 12, WM_SETFONT, 0, 0);
        RemovePropW(dlg, kFontProp);
        DeleteObject(HFONT(uint32_t(f)));
      }
      if (auto a = reinterpret_cast<uintptr_t>(GetPropW(dlg, kAccelProp))) DestroyAcceleratorTable(HACCEL(uint32_t(a)));
      RemovePropW(dlg, kAccelProp);
      RemovePropW(dlg, kDialogProp);
      RemovePropW(dlg, kLastActionProp);
      RemovePropW(dlg, u"KALO Property - Find Window");
      RemovePropW(dlg, kPushedProp);
      HWND frame = GetParent(dlg);
      if (auto* own = static_cast<FindData*>(RemovePropW(frame, kOwnDataProp))) delete own;
      return 0;
    }
    case WM_SIZE: layoutBar(dlg, int(LOWORD(lp))); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(dlg, &ps);
      RECT r = closeButton();
      drawCloseButton(dc, r, GetPropW(dlg, kPushedProp) != nullptr);
      EndPaint(dlg, &ps);
      return 1;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN: {
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      RECT r = closeButton();
      bool over = PtInRect(&r, p);
      // Moving off the button drops the pushed state and moving back does not restore it, so a
      // click counts only if the pointer stayed over the button from press to release.
      if (over && msg == WM_LBUTTONDOWN) SetPropW(dlg, kPushedProp, reinterpret_cast<HANDLE>(intptr_t(1)));
      else if (!over) RemovePropW(dlg, kPushedProp);
      InvalidateRect(dlg, &r, FALSE);
      return 0;
    }
    case WM_LBUTTONUP: {
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      RECT r = closeButton();
      if (PtInRect(&r, p) && GetPropW(dlg, kPushedProp)) {
        RemovePropW(dlg, kPushedProp);
        SendMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
      }
      return 0;
    }
    case WM_HELP: AplHtmlHelp(dlg, "proc120.chm", 0x000F, 2009); return 1;
    case WM_COMMAND: {
      int id = LOWORD(wp), code = HIWORD(wp);
      HWND frame = GetParent(dlg);
      Mle* m = mleOf(dlg);
      FindData* d = findData(frame);
      switch (id) {
        case IDCANCEL:
          // The bar is hidden, not destroyed, so its texts and choices remain for the next
          // showing. Hiding comes before the layout, so the frame can give its room back.
          ShowWindow(dlg, SW_HIDE);
          relayoutFrame(frame);
          if (m) SetFocus(m->self);
          if (d) d->show = 0;
          return 1;
        case 9: AplHtmlHelp(dlg, "proc120.chm", 0x000F, 2009); return 1;
        case 11:
        case 12:
          if (code == EN_CHANGE) {
            // A new text is a new search: without the last action it begins at the caret itself,
            // not one column beyond.
            RemovePropW(dlg, kLastActionProp);
            if (d) {
              std::u16string t = fieldText(dlg, id);
              char16_t* into = id == 11 ? d->search : d->replacement;
              std::char_traits<char16_t>::copy(into, t.c_str(), t.size() + 1);
            }
            UpdateFindButtons(dlg);
            if (m && (checked(dlg, 112) || id == 11)) m->InvalidateAll();
          }
          return 0;
        case 15:
        case 16:
        case 19:
        case 112:
          if (m) {
            copyOptions(dlg, *m);
            if (m->findHighlightAll || id == 112) {
              m->findText = fieldText(dlg, 11);
              m->InvalidateAll();
            }
          }
          if (id == 19) UpdateFindButtons(dlg);
          return 0;
        case 104:
        case 105:
        case 106:
        case 107:
        case 108: {
          if (d) d->lastButton = id;
          if (!m) return 1;
          copyOptions(dlg, *m);
          // A missing property reads as 0, neither find nor change. It is written back only when
          // nonzero.
          int last = int(reinterpret_cast<intptr_t>(GetPropW(dlg, kLastActionProp)));
          bool whole = checked(dlg, 16) && IsWindowEnabled(GetDlgItem(dlg, 16));
          bool marked = checked(dlg, 19) && IsWindowEnabled(GetDlgItem(dlg, 19));
          m->FindOrChange(id, fieldText(dlg, 11), fieldText(dlg, 12), whole, marked, last);
          if (last) SetPropW(dlg, kLastActionProp, reinterpret_cast<HANDLE>(intptr_t(last)));
          return 1;
        }
        case 1130: {
          // Switches both fields to the opposite of the window's present state, then sends the
          // frame that state as it was before the switch.
          int apl = m ? int(reinterpret_cast<intptr_t>(GetPropW(m->self, u"KALO Property - APL Input"))) : 0;
          EnableAplInput(GetDlgItem(dlg, 11), apl != 2);
          EnableAplInput(GetDlgItem(dlg, 12), apl != 2);
          SendMessageW(frame, MLE_ENABLEAPLINPUT, WPARAM(apl), 0);
          return 1;
        }
        case MLECMD_COPY:
        case MLECMD_CUT:
        case MLECMD_PASTE: GetClipboardTextConverted(1, GetFocus(), id); return 1;
        case MLECMD_FIND:
          if (m) SetFocus(m->self);
          return 1;
        case MLECMD_FINDFIELD:
          if (m) m->findShown = false;
          SetFocus(GetDlgItem(dlg, 11));
          return 1;
        default: SendMessageW(frame, WM_COMMAND, wp, lp); return 0;
      }
    }
    default: return 0;
  }
}

// Shows the bar on the owner's frame, or on the text window itself when it has no owner, creating
// it only the first time. Returns a null handle when the window is no MLE, when the frame's type
// property is 8, or when the dialog cannot be created.
HWND ShowFindBar(HWND mle) {
  Mle* m = MleOf(mle);
  if (!m) return HWND{};
  HWND frame = m->owner != HWND{} ? m->owner : mle;
  if (reinterpret_cast<intptr_t>(GetPropW(frame, u"KALO Property - Window Type")) == 8) return HWND{};
  HWND bar = GetDlgItem(frame, kFindBarId);
  if (bar == HWND{}) {
    int tmpl = m->store.SessionLog() ? 1017 : 1015;
    bar = CreateDialogParamW(ResourceDllInstance, MAKEINTRESOURCEW(tmpl), frame, FindDlgProc,
                             reinterpret_cast<LPARAM>(m));
    if (bar == HWND{}) return HWND{};
  }
  // Done for an existing bar too, so the window searches with the choices kept by the frame.
  if (FindData* d = findData(frame)) {
    d->show = 1;
    m->findHighlightAll = d->highlightAll, m->findWholeNames = d->wholeNames;
    m->findIgnoreCase = d->ignoreCase, m->findMarkedOnly = d->markedOnly;
  }
  // Shown first: the frame lays out only a visible bar.
  ShowWindow(bar, SW_SHOWNOACTIVATE);
  relayoutFrame(frame);
  m->MoveCaret(0, 0);
  // Both texts are selected whole, so typing replaces them.
  SendDlgItemMessageW(bar, 11, EM_SETSEL, 0, -1);
  SendDlgItemMessageW(bar, 12, EM_SETSEL, 0, -1);
  UpdateFindButtons(bar);
  return bar;
}

}  // namespace textwin
