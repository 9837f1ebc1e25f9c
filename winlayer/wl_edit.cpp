// The Edit control (class "Edit"): single- and multi-line text fields over the line store of
// wl_edit_model.h. The procedure turns messages into changes of the model and notifications to
// the parent; painting reads the model and lays out only the lines the update region holds, so
// a key or a page costs what the window shows, whatever the length of the text.
#include <glib.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "wl_edit_model.h"
#include "wl_internal.h"

namespace kalo::wl {
namespace {

// The layer draws the system caret, so the Edit only places it; drawing its own as well would
// invert the same pixels twice.
constexpr bool kDrawOwnCaret = false;
constexpr int kDefaultTabDlu = 32;

// A line as shown: the units drawn (password characters for a password) and where each ends.
struct Shown {
  GapText text;
  Places ends;
  int width() const { return ends.empty() ? 0 : ends.back(); }
  int xOf(int col) const { return col <= 0 ? 0 : ends[std::min(col, ends.size()) - 1]; }
};

struct Edit {
  explicit Edit(bool multiline) : m(multiline) {}
  EditModel m;
  HFONT font{};
  int lineH = 16, aveW = 7;
  char16_t password = u'*';
  std::vector<int> tabs;  // tab stops in dialog units; empty: every 32
  bool rectSet = false;
  RECT rect{};  // the formatting rectangle EM_SETRECT gave
  int leftMargin = 1, rightMargin = 1;
  int goalX = -1;  // the x Up, Down and the page keys keep, in text pixels
  int widest = 0;  // the widest line laid out so far (the horizontal bar's range)
  bool tracking = false, focused = false;
  // The first half of a character outside the BMP typed, kept until its second half comes so the
  // two go in together (the limit or the width then takes or refuses the character whole).
  char16_t highHalf = 0;
  // Word wrap: the first row of each line (and the row count last), valid for one layout key.
  std::vector<int> firstRow;
  bool rowsValid = false;
  int rowsKey = -1, layoutGen = 0;
  // Long lines keep their layout from key to key (see shownLine); short ones are measured afresh.
  struct Kept {
    int line = -1;
    int64_t key = -1;
    Shown s;
    int tabs = 0;                // in s.text
    bool local = true;           // its shaping is local, so it is cut anywhere (else only where cutsAsWhole says)
    bool whole = false;          // measured at once, having no places to cut: an edit has it measured anew
    std::vector<int> runStarts;  // of a line shaped far: where each run between tabs starts
  };
  std::array<Kept, 4> kept;
  size_t nextKept = 0;
  Shown scratch;  // the last short line measured
  void dropKept() {
    for (auto& k : kept) k = {};
  }
};

std::mutex editMu;
std::map<uint32_t, std::shared_ptr<Edit>>& edits() {
  static auto* m = new std::map<uint32_t, std::shared_ptr<Edit>>;
  return *m;
}
std::shared_ptr<Edit> editOf(HWND w) {
  std::lock_guard lk(editMu);
  auto it = edits().find(uint32_t(w));
  return it == edits().end() ? nullptr : it->second;
}

DWORD styleOf(HWND w) { return DWORD(GetWindowLongPtrW(w, GWL_STYLE)); }
HFONT fontFor(const Edit& e) { return uint32_t(e.font) ? e.font : HFONT(uint32_t(GetStockObject(DEFAULT_GUI_FONT))); }

void notify(HWND w, int code) {
  HWND p = GetParent(w);
  if (uint32_t(p))
    SendMessageW(p, WM_COMMAND, MAKEWPARAM(int(GetWindowLongPtrW(w, GWLP_ID)), code), LPARAM(uint32_t(w)));
}

// A device context of the window with the control's font selected, for measuring.
class FontDc {
 public:
  FontDc(HWND w, const Edit& e) : w_(w), dc_(GetDC(w)), old_(SelectObject(dc_, fontFor(e))) {}
  ~FontDc() {
    SelectObject(dc_, old_);
    ReleaseDC(w_, dc_);
  }
  FontDc(const FontDc&) = delete;
  FontDc& operator=(const FontDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HWND w_;
  HDC dc_;
  HFONT old_;
};

void measureFont(HWND w, Edit& e) {
  FontDc dc(w, e);
  TEXTMETRICW tm;
  GetTextMetricsW(dc.get(), &tm);
  e.lineH = std::max(1, int(tm.tmHeight));
  e.aveW = std::max(1, int(tm.tmAveCharWidth));
}

// ---- Geometry ------------------------------------------------------------------------------------
// The border is the frame's, outside the client area.
RECT innerRect(HWND w) {
  RECT r;
  GetClientRect(w, &r);
  return r;
}

// Where the text lies: the inner client area less the margins; a single line is centred.
RECT formatRect(HWND w, const Edit& e) {
  if (e.rectSet) return e.rect;
  RECT r = innerRect(w);
  r.left += e.leftMargin;
  r.right = std::max(r.left, r.right - e.rightMargin);
  if (!e.m.multiline()) {
    r.top += (r.bottom - r.top - e.lineH) / 2;
    r.bottom = r.top + e.lineH;
  }
  return r;
}

int visibleLines(HWND w, const Edit& e) {
  RECT r = formatRect(w, e);
  return std::max(1, int(r.bottom - r.top) / e.lineH);
}

// A program may set stops at any count of dialog units; beyond this many pixels they all stand
// at the same place, which no line reaches.
constexpr int64_t kFarthestStop = 1 << 24;

int tabStop(const Edit& e, int x) {  // the first stop after x, in pixels
  auto px = [&](int dlu) { return int(std::clamp<int64_t>(int64_t(dlu) * e.aveW / 4, 1, kFarthestStop)); };
  int last = 0;
  for (int t : e.tabs)
    if (px(t) > x) return px(t);
    else last = px(t);
  int step = px(e.tabs.size() == 1 ? e.tabs[0] : kDefaultTabDlu);
  return last + ((x - last) / step + 1) * step;
}

bool showsPassword(HWND w, const Edit& e) { return (styleOf(w) & ES_PASSWORD) && e.password && !e.m.multiline(); }

// The text engine counts a measured run's width in 1/1024 pixels in an int, some two million
// pixels: a longer run between tabs is measured in parts no wider than half that even were every
// unit four lines high wide, each cut after a blank where one is near, never inside a pair.
constexpr int kMeasureWidth = 1 << 20;
constexpr int kSeam = 32;  // units of context a stretch takes on either side

int runEnd(const Edit& e, std::u16string_view t, int i, int q) {
  int most = std::max(2 * kSeam, kMeasureWidth / (4 * e.lineH)), j = i;
  while (j < q && t[size_t(j)] != u'\t' && j - i < most) ++j;
  if (j == q || t[size_t(j)] == u'\t') return j;
  for (int k = j; k > j - 2 * kSeam; --k)
    if (t[size_t(k - 1)] == u' ') return k;
  bool pair =
      t[size_t(j)] >= 0xDC00 && t[size_t(j)] < 0xE000 && t[size_t(j - 1)] >= 0xD800 && t[size_t(j - 1)] < 0xDC00;
  return pair ? j - 1 : j;
}

// Lays out the columns [p, q) of a shown text, column p starting at x: each run between tabs is
// measured as one (a long one in parts), a tab reaches the next stop. ends[i - p] is where column
// i ends; returns the x after column q - 1.
int layoutStretch(HDC dc, const Edit& e, std::u16string_view t, int p, int q, int x, int* ends) {
  for (int i = p; i < q;) {
    if (t[size_t(i)] == u'\t') {
      x = tabStop(e, x);
      ends[i++ - p] = x;
      continue;
    }
    int j = runEnd(e, t, i, q);
    SIZE sz{};
    int* out = ends + (i - p);
    GetTextExtentExPointW(dc, t.data() + i, j - i, 0, nullptr, out, &sz);
    for (int k = 0; k < j - i; ++k) out[k] += x;
    x += sz.cx;
    out[j - i - 1] = x;
    i = j;
  }
  return x;
}

// The units a line shows.
std::u16string shownText(HWND w, const Edit& e, int line) {
  std::u16string t = e.m.line(line).text.str();
  if (showsPassword(w, e)) t.assign(t.size(), e.password);
  return t;
}

Shown layoutLine(HDC dc, HWND w, Edit& e, int line) {
  Shown s;
  std::u16string t = shownText(w, e, line);
  std::vector<int> ends(t.size());
  int x = layoutStretch(dc, e, t, 0, int(t.size()), 0, ends.data());
  s.text = GapText(std::move(t));
  s.ends.assign(std::move(ends));
  e.widest = std::max(e.widest, x);
  return s;
}

// ---- Long lines ----------------------------------------------------------------------------------
// A line of megabytes would cost seconds to measure at every key, and measured whole its places
// pass what the text engine can count (some two million pixels). Its layout is kept instead, built
// in pieces that overlap, and an edit inside it measures a stretch around the change and moves the
// places after it. A piece's places count only where they meet the places of their neighbours
// exactly, which holds where shaping is local. Lines whose shaping may reach far (right to left
// text, complex scripts, characters outside the BMP) are cut only where cutsAsWhole allows, and
// measured whole, as a short line is, when such places are too far apart; that layout is kept too
// until the line changes.
constexpr int kKeepFrom = 256;              // units: shorter lines are cheap to measure afresh
constexpr int kPiece = 8192;                // units a piece of a long line adds
constexpr int kPieceWidth = kMeasureWidth;  // pixels: a piece no wider stays within the engine's count
constexpr int kLongSliceFrom = 256;         // units: shorter runs are drawn whole
constexpr int kCutSearch = kPiece / 4;      // units searched for a place to cut a line shaped far

bool localShaping(std::u16string_view t) {
  for (char16_t c : t)
    if ((c >= 0x0590 && c < 0x1100) || (c >= 0x1700 && c < 0x1950) || (c >= 0x200B && c < 0x2010) ||
        (c >= 0x202A && c < 0x202F) || (c >= 0x2066 && c < 0x206A) || (c >= 0xD800 && c < 0xE000) ||
        (c >= 0xFB1D && c < 0xFF00))
      return false;
  return true;
}

// Units that make a line's layout hang on text far from them: explicit embeddings and isolates,
// whose effect runs to their end, and breaks, after which a new paragraph sets its own direction.
bool reachesFar(char16_t c) {
  return (c >= 0x202A && c < 0x202F) || (c >= 0x2066 && c < 0x206A) || c == 0x2028 || c == 0x2029 || c == u'\n' ||
         c == u'\r' || (c >= 0x1C && c < 0x1F) || c == 0x85;
}

bool latinLetter(char16_t c) {
  c = char16_t(c | 0x20);
  return c >= u'a' && c <= u'z';
}

// Whether the run between tabs starting at column i reads left to right, as the engine decides
// from its first letter: none, or a Latin one before any unit past ASCII.
template <class At>
bool runLeftToRight(const At& at, int i, int n) {
  for (; i < n && at(i) != u'\t'; ++i) {
    if (latinLetter(at(i))) return true;
    if (at(i) >= 0x80) return false;
  }
  return true;
}

// Whether a line shaped far, measured in parts cut at column p, gets the places its whole measure
// gives: at its ends, after a tab (runs between tabs are measured apart anyway), or at a blank
// between two Latin letters in a run read left to right, where nothing is shaped across the cut
// and each side's direction is set by the letters next to it (ltr tells the run's direction).
template <class At>
bool cutsAsWhole(const At& at, int p, int n, bool ltr) {
  if (p <= 0 || p >= n || at(p - 1) == u'\t') return true;
  return ltr && p >= 2 && at(p - 1) == u' ' && latinLetter(at(p - 2)) && latinLetter(at(p));
}

int64_t keptKey(HWND w, const Edit& e) {
  return int64_t(e.layoutGen) * 0x20000 + (showsPassword(w, e) ? 0x10000 + e.password : 0);
}

// Measures the columns [p, q) of t from x with kSeam units of context on either side, into
// got[p - from ...]; false when the stretch's first places (those a missing left neighbour could
// move) differ from `before`, the places already known there.
bool measureSeamed(HDC dc, const Edit& e, std::u16string_view t, int from, int q, int x, const int* before, int checked,
                   std::vector<int>& got) {
  got.resize(size_t(q - from));
  int end = layoutStretch(dc, e, t, from, q, x, got.data());
  if (end - x > kPieceWidth || end < x) return false;
  for (int i = 0; i < checked; ++i)
    if (got[size_t(i)] != before[i]) return false;
  return true;
}

// Where a stretch ending its context at `at` starts: after a blank some kSeam units before, where
// no ligature or kerned pair is cut.
template <class Text>
int cutBefore(const Text& t, int at) {
  int p = std::max(0, at - kSeam);
  while (p > 0 && p > at - 2 * kSeam && t[size_t(p - 1)] != u' ') --p;
  return p;
}

// A long line's places built piece by piece; false when a seam does not close or a line shaped
// far has no place to cut near where a piece should end (the line is then measured whole, as a
// short one is).
bool layoutPieces(HDC dc, const Edit& e, std::u16string_view t, bool local, Shown& s, std::vector<int>& runStarts) {
  int n = int(t.size());
  auto unit = [&](int i) { return t[size_t(i)]; };
  runStarts = {0};  // of the runs between tabs, with the direction of each
  std::vector<char> runLtr;
  if (!local) {
    if (std::any_of(t.begin(), t.end(), reachesFar)) return false;
    for (int i = 0; i < n; ++i)
      if (t[size_t(i)] == u'\t') runStarts.push_back(i + 1);
    for (int r : runStarts) runLtr.push_back(runLeftToRight(unit, r, n));
  }
  auto cutNear = [&](int at, int step) {  // the nearest place to cut from at on, going by step
    for (int p = at, k = 0; p >= 0 && p <= n && k <= kCutSearch; p += step, ++k) {
      size_t r = size_t(std::upper_bound(runStarts.begin(), runStarts.end(), std::max(0, p - 1)) - runStarts.begin());
      if (cutsAsWhole(unit, p, n, runLtr[r - 1])) return p;
    }
    return -1;
  };
  std::vector<int> ends(static_cast<size_t>(n)), got;
  for (int at = 0; at < n; at += kPiece) {
    int from = cutBefore(t, at), to = std::min(n, at + kPiece + kSeam);
    if (!local) {
      from = cutNear(std::max(0, at - kSeam), -1), to = cutNear(to, 1);
      if (from < 0 || to < 0) return false;
    }
    int x = from ? ends[size_t(from - 1)] : 0;
    if (!measureSeamed(dc, e, t, from, to, x, ends.data() + from, at - from, got)) return false;
    int take = std::min(n, at + kPiece) - at;
    std::copy(got.begin() + (at - from), got.begin() + (at - from) + take, ends.begin() + at);
  }
  s.ends.assign(std::move(ends));
  return true;
}

// A line's layout, kept for a long line; valid until the next call for another line.
const Shown& shownLine(HDC dc, HWND w, Edit& e, int line) {
  int n = e.m.lineLength(line);
  if (n < kKeepFrom) return e.scratch = layoutLine(dc, w, e, line);
  int64_t key = keptKey(w, e);
  for (auto& k : e.kept)
    if (k.line == line && k.key == key && int(k.s.text.size()) == n) {
      e.widest = std::max(e.widest, k.s.width());
      return k.s;
    }
  Shown s;
  std::u16string t = shownText(w, e, line);
  std::vector<int> runStarts;
  bool local = localShaping(t), whole = !layoutPieces(dc, e, t, local, s, runStarts);
  if (whole) s = layoutLine(dc, w, e, line);
  e.widest = std::max(e.widest, s.width());
  Edit::Kept& k = e.kept[e.nextKept++ % e.kept.size()];
  int tabs = int(std::count(t.begin(), t.end(), u'\t'));
  s.text = GapText(std::move(t));
  k = {line, key, std::move(s), tabs, local, whole, std::move(runStarts)};
  return k.s;
}

// The kept layout of a line (laid out now if need be), or null for a line measured afresh.
const Edit::Kept* keptLine(HDC dc, HWND w, Edit& e, int line) {
  const Shown& s = shownLine(dc, w, e, line);
  for (const auto& k : e.kept)
    if (&k.s == &s) return &k;
  return nullptr;
}

// What an edit of a kept layout measured: the new places of the columns [p, keepTo), and how far
// the places from keepTo on move (each tab after starting anew from its stop).
struct KeptPatch {
  int p = 0, keepTo = 0, by = 0;
  std::vector<int> got;
};

// What an edit left of a line's places: those before changedFrom are as they were, and from
// sameFrom on each is its old place moved by one amount.
struct PlacesMoved {
  int changedFrom = 0, sameFrom = 0;
};

// Where a stretch of a line shaped far that holds the columns [c, c + k) of its new text starts
// and ends (p, q), both places cutsAsWhole allows and kSeam units or more from the change; false
// when there are none near, a tab comes or goes, or the run changed may read the other way now.
// The change lies in the run between tabs that starts at `start`.
template <class Old, class New>
bool stretchShapedFar(const Old& old, int n0, const New& unit, int n1, int c, int k, std::u16string_view in, int start,
                      int& p, int& q) {
  int j = int(in.size());
  auto tabOrFar = [](char16_t u) { return u == u'\t' || reachesFar(u); };
  if (std::any_of(in.begin(), in.end(), tabOrFar)) return false;
  for (int i = c; i < c + k; ++i)
    if (old(i) == u'\t') return false;
  if (!runLeftToRight(old, start, n0) || !runLeftToRight(unit, start, n1)) return false;
  p = -1, q = -1;
  for (int i = std::max(start, c - kSeam); i >= std::max(start, c - kSeam - kCutSearch) && p < 0; --i)
    if (cutsAsWhole(old, i, n0, true) || i == start) p = i;
  for (int i = std::min(n1, c + j + kSeam); i <= std::min(n1, c + j + kSeam + kCutSearch) && q < 0; ++i)
    if (cutsAsWhole(unit, i, n1, true)) q = i;
  return p >= 0 && q >= 0;
}

// Measures what the columns [c, c + k) of a kept layout becoming the units `in` does to its
// places: a stretch from kSeam units before the change to kSeam after it. False when the stretch
// does not meet the old places exactly on both sides.
bool measureEdit(HDC dc, const Edit& e, const Edit::Kept& kept, int c, int k, std::u16string_view in, KeptPatch& out) {
  const Shown& s = kept.s;
  int j = int(in.size()), n0 = int(s.text.size()), n1 = n0 - k + j;
  int shift = k - j;  // from a new column after the change to its old one
  auto unit = [&](int i) {
    int old = i + shift;
    return i < c ? s.text[size_t(i)] : i < c + j ? in[size_t(i - c)] : s.text[size_t(old)];
  };
  int p = 0, q = 0;
  if (kept.whole) return false;
  if (kept.local) {
    if (!localShaping(in)) return false;
    p = cutBefore(s.text, c), q = std::min(n1, c + j + kSeam);
    while (q < n1 && q < c + j + 2 * kSeam && unit(q - 1) != u' ') ++q;
  } else {
    auto old = [&](int i) { return s.text[size_t(i)]; };
    int start = *(std::upper_bound(kept.runStarts.begin(), kept.runStarts.end(), c) - 1);
    if (!stretchShapedFar(old, n0, unit, n1, c, k, in, start, p, q)) return false;
  }
  std::u16string t = s.text.substr(size_t(p), size_t(c - p));  // the new text of [p, q)
  t += in;
  int rest = c + k, after = q - (c + j);
  s.text.appendTo(t, size_t(rest), size_t(after));
  std::vector<int>& got = out.got;
  int x = p ? s.ends[p - 1] : 0, checked = std::max(0, c - kSeam / 2 - p);
  std::vector<int> before(static_cast<size_t>(checked));
  for (int i = 0; i < checked; ++i) before[size_t(i)] = s.ends[p + i];
  if (!measureSeamed(dc, e, t, 0, q - p, x, before.data(), checked, got)) return false;
  // A stretch cut short of the line's end lacks its last place's neighbour: the places beyond
  // are the old ones moved by one amount, which its last places must show.
  int keepTo = q, by = 0;
  if (q < n1) {
    keepTo = q - 1;
    auto moved = [&](int i) {
      int old = i + shift;
      return got[size_t(i - p)] - s.ends[old];
    };
    by = moved(keepTo - 1);
    for (int i = std::max(c + j, keepTo - kSeam / 2); i < keepTo; ++i)
      if (moved(i) != by) return false;
  }
  out.p = p, out.keepTo = keepTo, out.by = by;
  return true;
}

// The width of a line without tabs once a measured edit is made.
int widthAfter(const Shown& s, int k, int j, const KeptPatch& pt) {
  int n1 = int(s.text.size()) - k + j;
  if (pt.keepTo < n1) return s.width() + pt.by;
  return pt.keepTo > pt.p ? pt.got[size_t(pt.keepTo - pt.p - 1)] : pt.p > 0 ? s.ends[pt.p - 1] : 0;
}

// Makes a measured edit in a kept layout.
PlacesMoved applyEdit(const Edit& e, Edit::Kept& kept, int c, int k, std::u16string_view in, const KeptPatch& pt) {
  Shown& s = kept.s;
  int j = int(in.size()), n1 = int(s.text.size()) - k + j, p = pt.p, keepTo = pt.keepTo, by = pt.by;
  PlacesMoved moved{c, keepTo < n1 ? std::max(c + j, keepTo - kSeam / 2) : n1};
  for (int i = p; i < c; ++i)
    if (pt.got[size_t(i - p)] != s.ends[i]) {
      moved.changedFrom = i;
      break;
    }
  kept.tabs += int(std::count(in.begin(), in.end(), u'\t')) - int(s.text.count(size_t(c), size_t(k), u'\t'));
  s.ends.replace(c, k, j);
  s.text.replace(size_t(c), size_t(k), in);
  // No tab comes or goes in a line shaped far (measureEdit refuses it): the runs after the change
  // move with it.
  if (!kept.local)
    for (int& r : kept.runStarts)
      if (r > c) r += j - k;
  for (int i = p; i < keepTo; ++i) s.ends.set(i, pt.got[size_t(i - p)]);
  if (kept.tabs == 0) {  // every later place moves alike
    s.ends.shiftFrom(keepTo, by);
    return moved;
  }
  for (int i = keepTo; i < n1 && by != 0; ++i) {
    if (s.text[size_t(i)] == u'\t') {
      int was = by;
      by = tabStop(e, s.ends[i - 1]) - s.ends[i];
      if (by != was) moved.sameFrom = i;
    }
    s.ends.set(i, s.ends[i] + by);
  }
  return moved;
}

// After the columns [c, c + k) of a line became t: its kept layout is brought up to date, or
// dropped to be built afresh when next wanted. True, with what moved, when the line's layout for
// the present key was kept up to date.
bool keepAfterChange(HWND w, Edit& e, int line, int c, int k, std::u16string_view t, PlacesMoved& moved) {
  bool kept = false;
  for (auto& slot : e.kept) {
    if (slot.line != line) continue;
    slot.line = -1;
    int n = e.m.lineLength(line);
    if (slot.key != keptKey(w, e) || int(slot.s.text.size()) != n - int(t.size()) + k || n < kKeepFrom) continue;
    try {
      std::u16string in(t);
      if (showsPassword(w, e)) in.assign(in.size(), e.password);
      FontDc dc(w, e);
      KeptPatch pt;
      if (measureEdit(dc.get(), e, slot, c, k, in, pt)) {
        moved = applyEdit(e, slot, c, k, in, pt);
        slot.line = line;
        e.widest = std::max(e.widest, slot.s.width());
        kept = true;
      }
    } catch (const std::bad_alloc&) {
    }
    if (slot.line < 0) slot.s = {};
  }
  return kept;
}

// The left edge of a line's text in client coordinates, after alignment and scrolling.
int lineLeft(HWND w, const Edit& e, const RECT& fr, int width) {
  DWORD align = styleOf(w) & 3;
  int room = fr.right - fr.left;
  if (align == ES_CENTER && width < room) return fr.left + (room - width) / 2 - e.m.xOffset;
  if (align == ES_RIGHT && width < room) return fr.right - width - e.m.xOffset;
  return fr.left - e.m.xOffset;
}

int columnAt(const Shown& s, int x) {  // the column nearest to x (text pixels)
  int n = s.ends.size();
  for (int i = 0; i < n; ++i) {
    // The second half of a surrogate pair is no place for the caret: its pair is measured whole.
    size_t at = size_t(i);
    if (i + 1 < n && s.text[at] >= 0xD800 && s.text[at] < 0xDC00 && s.text[at + 1] >= 0xDC00 &&
        s.text[at + 1] < 0xE000) {
      if (x < (s.xOf(i) + s.ends[i + 1] + 1) / 2) return i;
      ++i;
      continue;
    }
    int left = s.xOf(i), right = s.ends[i];
    if (x < (left + right + 1) / 2) return i;
  }
  return n;
}

int lineTop(const Edit& e, const RECT& fr, int row) { return fr.top + (row - e.m.firstLine) * e.lineH; }

// ---- Rows ---------------------------------------------------------------------------------------
// A row is what the window shows on one line of its own: a whole line, or under word wrap (a
// multi-line edit that does not scroll sideways) a part of one. Rows number what the window
// shows: the top row, the scroll bar, Up and Down, and the EM_ line messages count rows.
struct Row {
  int line, from, to;  // the columns [from, to) of the line
};

bool wraps(HWND w, const Edit& e) { return e.m.multiline() && !(styleOf(w) & (ES_AUTOHSCROLL | WS_HSCROLL)); }

int layoutKey(HWND w, const Edit& e) {
  RECT fr = formatRect(w, e);
  return std::clamp(int(fr.right - fr.left), 1, 65535) + 65536 * (e.layoutGen & 0x7FFF);
}

// Breaks a line into rows no wider than the formatting rectangle: after a blank when a word
// would cross the edge, inside a word only when the word alone is wider. The scan goes on from
// column i with the row begun at `start`; after each break it asks stop(break, column reached)
// whether the rest is known.
template <class Stop>
void scanWraps(const Shown& s, int width, int i, int start, std::vector<int>& starts, std::vector<int>& reached,
               Stop stop) {
  int n = int(s.text.size()), after = -1;
  for (; i < n; ++i) {
    char16_t c = s.text[size_t(i)];
    if (c == u' ' || c == u'\t') {
      after = i + 1;  // blanks may hang past the edge
      continue;
    }
    if (s.ends[i] - s.xOf(start) <= width || i == start) continue;
    int at = after > start ? after : i;
    if (at == i && c >= 0xDC00 && c < 0xE000) {  // not inside a surrogate pair
      if (at - 1 == start) continue;             // one wider than the row has it to itself
      --at;
    }
    starts.push_back(at);
    reached.push_back(i);
    if (stop(at, i)) return;
    start = at;
    after = -1;
  }
}

const Places& wrapsOf(HDC dc, HWND w, Edit& e, int line, int key) {
  const EditLine& l = e.m.line(line);
  if (!l.wrap) l.wrap = std::make_unique<EditWrap>();
  EditWrap& wrap = *l.wrap;
  if (wrap.key == key) return wrap.starts;
  const Shown& s = shownLine(dc, w, e, line);
  std::vector<int> starts, reached;
  scanWraps(s, key % 65536, 0, 0, starts, reached, [](int, int) { return false; });
  wrap.starts.assign(std::move(starts));
  wrap.reached.assign(std::move(reached));
  wrap.key = key;
  return wrap.starts;
}

// Flows a wrapped line's rows anew after its columns [c, c + k) became j units, from the last
// break made before the first place that changed; once a break falls where an old one fell, with
// every place from there moved by one amount, the old breaks after it stand, moved. The breaks
// made replace the old ones they pass in place, so an edit costs the rows it flows anew.
void reflowAfterEdit(const Shown& s, int key, EditWrap& wrap, int c, int k, int j, const PlacesMoved& moved) {
  Places &oldStarts = wrap.starts, &oldReached = wrap.reached;
  int n = oldStarts.size(), r = oldReached.upperBound(0, n, moved.changedFrom - 1), upTo = n;
  int shift = j - k, settled = std::max(moved.sameFrom, c + j);
  int m = r;
  std::vector<int> starts, reached;
  scanWraps(s, key % 65536, r ? oldReached[r - 1] + 1 : 0, r ? oldStarts[r - 1] : 0, starts, reached,
            [&](int at, int i) {
              if (at - 1 < settled) return false;
              while (m < n && oldStarts[m] < at - shift) ++m;
              if (m == n || oldStarts[m] != at - shift || oldReached[m] != i - shift) return false;
              upTo = m + 1;
              return true;
            });
  auto splice = [&](Places& old, const std::vector<int>& made) {
    int n1 = int(made.size());
    old.replace(r, upTo - r, n1);
    for (int i = 0; i < n1; ++i) old.set(r + i, made[size_t(i)]);
    old.shiftFrom(r + n1, shift);
  };
  splice(oldStarts, starts);
  splice(oldReached, reached);
  wrap.key = key;
}

void ensureRows(HWND w, Edit& e) {
  int key = layoutKey(w, e);
  if (e.rowsValid && e.rowsKey == key) return;
  FontDc dc(w, e);
  e.firstRow.resize(size_t(e.m.lineCount()) + 1);
  int at = 0;
  for (int l = 0; l < e.m.lineCount(); ++l) {
    e.firstRow[size_t(l)] = at;
    at += int(wrapsOf(dc.get(), w, e, l, key).size()) + 1;
  }
  e.firstRow.back() = at;
  e.rowsValid = true;
  e.rowsKey = key;
}

// After the columns [c, c + k) of one line became j units (no break among them), with the rows
// laid out for the present key: the line's rows flow anew, from near the change when its kept
// layout says what moved, and the lines after it move by the rows it gained or lost.
void rowsAfterChange(HWND w, Edit& e, int line, int c, int k, int j, const PlacesMoved* moved) {
  int key = layoutKey(w, e);
  const EditLine& l = e.m.line(line);
  try {
    FontDc dc(w, e);
    if (moved && l.wrap && l.wrap->reached.size() == l.wrap->starts.size()) {
      reflowAfterEdit(shownLine(dc.get(), w, e, line), key, *l.wrap, c, k, j, *moved);
    } else {
      if (l.wrap) l.wrap->key = -1;
      wrapsOf(dc.get(), w, e, line, key);
    }
  } catch (const std::bad_alloc&) {
    if (l.wrap) l.wrap->key = -1;
    e.rowsValid = false;
    return;
  }
  size_t at = size_t(line) + 1;
  int by = e.firstRow[size_t(line)] + l.wrap->starts.size() + 1 - e.firstRow[at];
  if (by != 0)
    for (; at < e.firstRow.size(); ++at) e.firstRow[at] += by;
}

int rowCount(HWND w, Edit& e) {
  if (!wraps(w, e)) return e.m.lineCount();
  ensureRows(w, e);
  return e.firstRow.back();
}

Row rowAt(HWND w, Edit& e, int row) {
  if (!wraps(w, e)) return {row, 0, e.m.lineLength(row)};
  ensureRows(w, e);
  int l = int(std::upper_bound(e.firstRow.begin(), e.firstRow.end() - 1, row) - e.firstRow.begin()) - 1;
  const Places& cut = e.m.line(l).wrap->starts;
  int k = row - e.firstRow[size_t(l)];
  return {l, k ? cut[k - 1] : 0, k < cut.size() ? cut[k] : e.m.lineLength(l)};
}

int rowOf(HWND w, Edit& e, int pos) {
  int l = e.m.lineOf(pos);
  if (!wraps(w, e)) return l;
  ensureRows(w, e);
  const Places& cut = e.m.line(l).wrap->starts;
  int col = pos - e.m.lineStart(l);
  return e.firstRow[size_t(l)] + cut.upperBound(0, cut.size(), col);
}

int rowStart(const Edit& e, const Row& r) { return e.m.lineStart(r.line) + r.from; }
// Where a row ends for the caret: its end, or on a wrapped row before the blank it ends with
// (its end is the next row's start).
int rowEnd(const Edit& e, const Row& r) {
  bool wrapped = r.to < e.m.lineLength(r.line);
  int end = wrapped && r.to > r.from ? r.to - 1 : r.to;
  const GapText& t = e.m.line(r.line).text;
  if (end > r.from && end < int(t.size()) && t[size_t(end)] >= 0xDC00 && t[size_t(end)] < 0xE000 &&
      t[size_t(end - 1)] >= 0xD800 && t[size_t(end - 1)] < 0xDC00)
    --end;  // a row cut inside a word may end with a pair
  return e.m.lineStart(r.line) + end;
}

// The left edge of a row in client coordinates; a row's own columns are at x + s.xOf(col).
int rowLeft(HWND w, const Edit& e, const RECT& fr, const Shown& s, const Row& r) {
  return lineLeft(w, e, fr, s.xOf(r.to) - s.xOf(r.from)) - s.xOf(r.from);
}

POINT pointOf(HWND w, Edit& e, int pos) {
  int row = rowOf(w, e, pos);
  Row r = rowAt(w, e, row);
  FontDc dc(w, e);
  RECT fr = formatRect(w, e);
  const Shown& s = shownLine(dc.get(), w, e, r.line);
  return {rowLeft(w, e, fr, s, r) + s.xOf(pos - e.m.lineStart(r.line)), e.m.multiline() ? lineTop(e, fr, row) : fr.top};
}

// The position on a row nearest to a text x: never between the halves of a surrogate pair (each
// half has a column of its own, and text typed there would split the character).
int positionIn(const Edit& e, const Shown& s, const Row& r, int x) {
  int col = std::clamp(columnAt(s, x), r.from, r.to);
  const GapText& t = e.m.line(r.line).text;
  if (col > 0 && col < int(t.size()) && t[size_t(col - 1)] >= 0xD800 && t[size_t(col - 1)] < 0xDC00 &&
      t[size_t(col)] >= 0xDC00 && t[size_t(col)] < 0xE000)
    col = x < (s.xOf(col - 1) + s.xOf(col + 1) + 1) / 2 || col + 1 > r.to ? col - 1 : col + 1;
  return std::min(e.m.lineStart(r.line) + col, rowEnd(e, r));
}

int posAt(HWND w, Edit& e, POINT p) {
  RECT fr = formatRect(w, e);
  int row = 0;
  if (e.m.multiline()) {
    int dy = p.y >= fr.top ? (p.y - fr.top) / e.lineH : -((fr.top - p.y + e.lineH - 1) / e.lineH);
    row = std::clamp(e.m.firstLine + dy, 0, rowCount(w, e) - 1);
  }
  Row r = rowAt(w, e, row);
  FontDc dc(w, e);
  const Shown& s = shownLine(dc.get(), w, e, r.line);
  return e.m.clampPos(positionIn(e, s, r, p.x - rowLeft(w, e, fr, s, r)));
}

// ---- Scrolling and repainting ----------------------------------------------------------------------
void updateBars(HWND w, Edit& e) {
  DWORD st = styleOf(w);
  if (st & WS_VSCROLL) {
    SCROLLINFO si{
        sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, rowCount(w, e) - 1, UINT(visibleLines(w, e)), e.m.firstLine, 0};
    SetScrollInfo(w, SB_VERT, &si, TRUE);
  }
  if (st & WS_HSCROLL) {
    RECT fr = formatRect(w, e);
    int room = std::max(1, int(fr.right - fr.left));
    SCROLLINFO si{
        sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(e.widest, e.m.xOffset + room), UINT(room), e.m.xOffset,
        0};
    SetScrollInfo(w, SB_HORZ, &si, TRUE);
  }
}

int maxFirstLine(HWND w, Edit& e) { return std::max(0, rowCount(w, e) - visibleLines(w, e)); }

// Scrolls to a top line and a horizontal offset; true when the view moved.
bool scrollTo(HWND w, Edit& e, int first, int x) {
  first = e.m.multiline() ? std::clamp(first, 0, maxFirstLine(w, e)) : 0;
  x = std::max(0, x);
  if (((styleOf(w) & 3) != ES_LEFT && e.m.multiline()) || wraps(w, e)) x = 0;
  if (first == e.m.firstLine && x == e.m.xOffset) return false;
  e.m.firstLine = first;
  e.m.xOffset = x;
  InvalidateRect(w, nullptr, TRUE);
  updateBars(w, e);
  return true;
}

void placeCaret(HWND w, Edit& e) {
  if (!e.focused) return;
  POINT p = pointOf(w, e, e.m.caret);
  SetCaretPos(p.x, p.y);
}

// Brings the caret into view: whole lines vertically, a quarter of the width at a time across.
void showCaret(HWND w, Edit& e) {
  int first = e.m.firstLine, row = rowOf(w, e, e.m.caret), rows = visibleLines(w, e);
  if (e.m.multiline()) {
    if (row < first) first = row;
    else if (row >= first + rows) first = row - rows + 1;
  }
  int x = e.m.xOffset;
  if ((e.m.multiline() && !wraps(w, e)) || (styleOf(w) & ES_AUTOHSCROLL)) {
    RECT fr = formatRect(w, e);
    int room = std::max(1, int(fr.right - fr.left)), at, l = e.m.lineOf(e.m.caret);
    {
      FontDc dc(w, e);
      at = shownLine(dc.get(), w, e, l).xOf(e.m.caret - e.m.lineStart(l));
    }
    if (at < x) x = std::max(0, at - room / 4);
    else if (at >= x + room) x = at - room + room / 4;
  }
  scrollTo(w, e, first, x);
  placeCaret(w, e);
}

// Invalidates rows a to b (b < 0: to the bottom).
void invalidateRows(HWND w, const Edit& e, int a, int b) {
  RECT r = innerRect(w);
  if (e.m.multiline()) {
    RECT fr = formatRect(w, e);
    int top = lineTop(e, fr, a);
    if (top > r.bottom) return;
    r.top = std::max(r.top, LONG(top));
    if (b >= 0) r.bottom = std::min(r.bottom, LONG(lineTop(e, fr, b + 1)));
    if (r.bottom <= r.top) return;
  }
  InvalidateRect(w, &r, FALSE);
}

// Repaints what a move of the selection from (anchor, caret) changed.
void selectionMoved(HWND w, Edit& e, int anchor, int caret) {
  int lo = std::min({anchor, caret, e.m.anchor, e.m.caret}), hi = std::max({anchor, caret, e.m.anchor, e.m.caret});
  invalidateRows(w, e, rowOf(w, e, lo), rowOf(w, e, hi));
}

void moveTo(HWND w, Edit& e, int pos, bool extend, bool keepGoal = false) {
  int a = e.m.anchor, c = e.m.caret;
  e.m.caret = e.m.clampPos(pos);
  if (!extend) e.m.anchor = e.m.caret;
  if (!keepGoal) e.goalX = -1;
  selectionMoved(w, e, a, c);
  showCaret(w, e);
}

// ---- Changes ------------------------------------------------------------------------------------
std::u16string cased(std::u16string t, DWORD st) {
  if (!(st & (ES_UPPERCASE | ES_LOWERCASE))) return t;
  for (auto& c : t) {
    if (c >= 0xD800 && c < 0xE000) continue;
    gunichar u = (st & ES_UPPERCASE) ? g_unichar_toupper(c) : g_unichar_tolower(c);
    if (u < 0x10000) c = char16_t(u);
  }
  return t;
}

int breaksIn(std::u16string_view t) {
  int n = 0;
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] == u'\n' || (t[i] == u'\r' && (i + 1 == t.size() || t[i + 1] != u'\n'))) ++n;
  return n;
}

// Cuts t to at most n units without splitting a CR LF or a surrogate pair.
void cutTo(std::u16string& t, size_t n) {
  if (t.size() <= n) return;
  if (n > 0 && ((t[n - 1] == u'\r' && t[n] == u'\n') || (t[n - 1] >= 0xD800 && t[n - 1] < 0xDC00))) --n;
  t.resize(n);
}

// Replaces [a, b) by t as the user or a program asks: one line for a single-line edit, the case
// style, the limit, the room a field without automatic scrolling has. False when nothing changed.
bool change(HWND w, Edit& e, int a, int b, std::u16string t, UndoKind kind) {
  DWORD st = styleOf(w);
  if (a > b) std::swap(a, b);
  if (!e.m.multiline()) t = t.substr(0, std::min(t.find(u'\r'), t.find(u'\n')));
  t = cased(std::move(t), st);
  bool full = false;
  int room = std::max(0, e.m.limit - (e.m.length() - (b - a)));
  if (int(t.size()) > room) cutTo(t, size_t(room)), full = true;
  if (!e.m.multiline() && !(st & ES_AUTOHSCROLL) && !t.empty()) {
    // A field that does not scroll takes only what fits its width. A long field's width after
    // the change is its kept layout's, measured around the change; a tab (which the whole text's
    // measure sets at the engine's own stops) or a stretch not meeting the places around it has
    // the whole text measured.
    RECT fr = formatRect(w, e);
    FontDc dc(w, e);
    const Edit::Kept* kept = keptLine(dc.get(), w, e, 0);
    bool local = kept && kept->tabs == 0 && t.find(u'\t') == std::u16string::npos;
    std::u16string in = showsPassword(w, e) ? std::u16string(t.size(), e.password) : t;
    std::u16string before, after;
    bool sliced = false;
    auto fits = [&](size_t n) {
      KeptPatch pt;
      std::u16string_view part = std::u16string_view(in).substr(0, n);
      if (local && measureEdit(dc.get(), e, *kept, a, b - a, part, pt))
        return widthAfter(kept->s, b - a, int(n), pt) <= fr.right - fr.left;
      if (!sliced) before = e.m.slice(0, a), after = e.m.slice(b, e.m.length()), sliced = true;
      std::u16string s = before + t.substr(0, n) + after;
      if (showsPassword(w, e)) s.assign(s.size(), e.password);
      SIZE sz{};
      GetTextExtentPoint32W(dc.get(), s.data(), int(s.size()), &sz);
      return sz.cx <= fr.right - fr.left;
    };
    if (!fits(t.size())) {
      size_t lo = 0, hi = t.size();
      while (lo < hi) {
        size_t mid = (lo + hi + 1) / 2;
        if (fits(mid)) lo = mid;
        else hi = mid - 1;
      }
      cutTo(t, lo);
      full = true;
    }
  }
  if (e.m.multiline() && !(st & ES_AUTOVSCROLL) && !t.empty()) {
    int lines = e.m.lineCount() - (e.m.lineOf(b) - e.m.lineOf(a)) + breaksIn(t);
    if (lines > visibleLines(w, e) && lines > e.m.lineCount()) t.clear(), full = true;
  }
  if (full) notify(w, EN_MAXTEXT);
  if (t.empty() && a == b) return false;
  int rows = rowCount(w, e), row = rowOf(w, e, a), la = e.m.lineOf(a), lb = e.m.lineOf(b), ca = a - e.m.lineStart(la);
  bool rowsKept = wraps(w, e) && e.rowsValid && e.rowsKey == layoutKey(w, e);
  try {
    e.m.edit(a, b, t, kind);
  } catch (const std::bad_alloc&) {
    notify(w, EN_ERRSPACE);
    return false;
  }
  if (la == lb && t.find_first_of(u"\r\n") == std::u16string::npos) {
    PlacesMoved moved;
    bool kept = keepAfterChange(w, e, la, ca, b - a, t, moved);
    if (rowsKept) rowsAfterChange(w, e, la, ca, b - a, int(t.size()), kept ? &moved : nullptr);
  } else {
    e.dropKept();
    e.rowsValid = false;
  }
  e.m.anchor = e.m.caret = e.m.clampPos(a + int(t.size()));
  e.goalX = -1;
  int l = e.m.lineOf(e.m.caret);  // its rows may flow anew to its end
  invalidateRows(w, e, row, rows == rowCount(w, e) ? rowOf(w, e, e.m.lineStart(l) + e.m.lineLength(l)) : -1);
  if (rows != rowCount(w, e)) {
    scrollTo(w, e, e.m.firstLine, e.m.xOffset);
    updateBars(w, e);
  }
  showCaret(w, e);
  notify(w, EN_UPDATE);
  notify(w, EN_CHANGE);
  return true;
}

void setText(HWND w, Edit& e, std::u16string_view t) {
  try {
    e.m.setText(cased(std::u16string(t), styleOf(w)));
  } catch (const std::bad_alloc&) {
    notify(w, EN_ERRSPACE);
    return;
  }
  e.rowsValid = false;
  e.dropKept();
  e.widest = 0;
  e.goalX = -1;
  InvalidateRect(w, nullptr, TRUE);
  updateBars(w, e);
  placeCaret(w, e);
  notify(w, EN_UPDATE);
  notify(w, EN_CHANGE);
}

bool readOnly(HWND w) { return styleOf(w) & ES_READONLY; }

// ---- The clipboard ---------------------------------------------------------------------------------
bool copySelection(HWND w, Edit& e) {
  if (e.m.selMin() == e.m.selMax() || (styleOf(w) & ES_PASSWORD)) return false;
  std::u16string t = e.m.slice(e.m.selMin(), e.m.selMax());
  if (!OpenClipboard(w)) return false;
  EmptyClipboard();
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (t.size() + 1) * sizeof(char16_t));
  bool ok = false;
  if (auto* p = static_cast<char16_t*>(h ? GlobalLock(h) : nullptr)) {
    std::copy(t.begin(), t.end(), p);
    p[t.size()] = 0;
    GlobalUnlock(h);
    ok = SetClipboardData(CF_UNICODETEXT, h) != nullptr;
    if (!ok) GlobalFree(h);
  }
  CloseClipboard();
  return ok;
}

// The clipboard's text up to its terminator, read no further than its block.
bool clipboardText(HWND w, std::u16string& out) {
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(w)) return false;
  bool ok = false;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    size_t n = GlobalSize(h) / sizeof(char16_t);
    if (auto* p = static_cast<const char16_t*>(GlobalLock(h))) {
      out.assign(p, std::find(p, p + n, u'\0'));
      GlobalUnlock(h);
      ok = true;
    }
  }
  CloseClipboard();
  return ok;
}

// ---- Painting -----------------------------------------------------------------------------------
constexpr int kDrawPiece = 256;  // units of a long row measured and drawn at a time

// Draws the columns [a, z) of a line, a stretch without tabs, with each character at its own
// place, where the caret and clicks put it. The stretch is drawn a piece at a time, each piece
// measured alone and ended before its first character whose own place differs from the line's
// (a place the line measured in another part, rounded from another start): the next piece
// starts at the word holding that character, or at the character, and never between the units
// of one character. A piece is at most kDrawPiece units, so a run of any width costs what is
// drawn and stays within what the text engine counts.
void drawPlaced(HDC dc, const Shown& s, int x, int y, int a, int z, std::vector<int>& got) {
  while (a < z) {
    int e = std::min(z, a + kDrawPiece), at = s.xOf(a);
    std::u16string piece = s.text.substr(size_t(a), size_t(e - a));
    got.resize(piece.size());
    GetTextExtentExPointW(dc, piece.data(), e - a, 0, nullptr, got.data(), nullptr);
    int i = a + 1;
    while (i < e && at + got[size_t(i - 1 - a)] == s.ends[i - 1]) ++i;
    int cut = i;
    if (cut < z) {
      int word = cut;
      while (word > a && s.text[size_t(word - 1)] != u' ') --word;
      if (word > a) cut = word;
      // A unit that adds no width starts a character that the next unit ends (a pair, a letter
      // and its marks).
      auto inside = [&](int c) { return s.xOf(c) == s.xOf(c - 1); };
      while (cut > a + 1 && inside(cut)) --cut;
      while (cut < e && inside(cut)) ++cut;
    }
    TextOutW(dc, x + at, y, piece.data(), cut - a);
    a = cut;
  }
}

// Draws the columns [from, n) of a row as runs between its tabs, each placed at its own first
// column. Of a long row only the columns near the pixels [left, right) are drawn, from a line
// height and kSeam columns before them to as far after, each character at its own place.
void drawRuns(HDC dc, int lineH, const Shown& s, int x, int y, int from, int n, int left, int right) {
  int lo = from, hi = n;
  bool sliced = n - from >= kLongSliceFrom;
  if (sliced) {
    auto col = [&](int px) {  // the first column ending after px
      return s.ends.upperBound(from, n, px - x);
    };
    lo = std::max(from, col(left - lineH) - kSeam), hi = std::min(n, col(right + lineH) + kSeam);
  }
  auto tab = [&](int i) { return s.text[size_t(i)] == u'\t'; };
  std::vector<int> got;
  for (int p = lo; p < hi;) {
    if (tab(p)) {
      ++p;
      continue;
    }
    int q = p;
    while (q < hi && !tab(q)) ++q;
    if (sliced) {
      drawPlaced(dc, s, x, y, p, q, got);
    } else {
      std::u16string run = s.text.substr(size_t(p), size_t(q - p));
      TextOutW(dc, x + s.xOf(p), y, run.data(), q - p);
    }
    p = q;
  }
}

void paint(HWND w, Edit& e) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT rc;
  GetClientRect(w, &rc);
  DWORD st = styleOf(w);
  bool enabled = IsWindowEnabled(w);
  SetTextColor(dc, GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  HWND parent = GetParent(w);
  UINT ask = enabled && !(st & ES_READONLY) ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC;
  LRESULT b = uint32_t(parent) ? SendMessageW(parent, ask, WPARAM(uint32_t(dc)), LPARAM(uint32_t(w))) : 0;
  HBRUSH back = b ? HBRUSH(uint32_t(b)) : GetSysColorBrush(ask == WM_CTLCOLOREDIT ? COLOR_WINDOW : COLOR_BTNFACE);
  RECT fill;
  IntersectRect(&fill, &rc, &ps.rcPaint);
  FillRect(dc, &fill, back);
  RECT inner = innerRect(w), fr = formatRect(w, e);
  IntersectClipRect(dc, inner.left, inner.top, inner.right, inner.bottom);
  HFONT old = SelectObject(dc, fontFor(e));
  SetBkMode(dc, TRANSPARENT);
  bool showSel = e.focused || (st & ES_NOHIDESEL);
  int selA = e.m.selMin(), selB = e.m.selMax();
  int first = 0, last = 0;
  if (e.m.multiline()) {
    first = e.m.firstLine + std::max(0, int(ps.rcPaint.top - fr.top) / e.lineH);
    last = std::min(rowCount(w, e) - 1,
                    e.m.firstLine + int(std::max(0L, long(ps.rcPaint.bottom - fr.top)) + e.lineH - 1) / e.lineH);
  }
  int caretRow = kDrawOwnCaret && e.focused ? rowOf(w, e, e.m.caret) : -1, laid = -1;
  int left = std::max(ps.rcPaint.left, inner.left), right = std::min(ps.rcPaint.right, inner.right);
  const Shown* shown = nullptr;
  for (int row = first; row <= last; ++row) {
    Row r = rowAt(w, e, row);
    if (r.line != laid) shown = &shownLine(dc, w, e, laid = r.line);
    const Shown& s = *shown;
    int x = rowLeft(w, e, fr, s, r), y = e.m.multiline() ? lineTop(e, fr, row) : fr.top;
    if (y >= ps.rcPaint.bottom || y + e.lineH <= ps.rcPaint.top) continue;
    drawRuns(dc, e.lineH, s, x, y, r.from, r.to, left, right);
    int start = e.m.lineStart(r.line);
    int a = std::max(selA - start, r.from), z = std::min(selB - start, r.to);
    if (showSel && a < z) {
      // Kept within the window: a long line's selection may lie millions of pixels across.
      RECT hr{std::max(x + s.xOf(a), int(inner.left)), y, std::min(x + s.xOf(z), int(inner.right)), y + e.lineH};
      if (hr.right > hr.left) {
        FillRect(dc, &hr, GetSysColorBrush(COLOR_HIGHLIGHT));
        int saved = SaveDC(dc);
        IntersectClipRect(dc, hr.left, hr.top, hr.right, hr.bottom);
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        drawRuns(dc, e.lineH, s, x, y, a, z, std::max(left, int(hr.left)), std::min(right, int(hr.right)));
        RestoreDC(dc, saved);
      }
    }
    if (row == caretRow) PatBlt(dc, x + s.xOf(e.m.caret - start), y, 1, e.lineH, DSTINVERT);
  }
  SelectObject(dc, old);
  EndPaint(w, &ps);
}

// ---- Keys and the mouse ---------------------------------------------------------------------------
// Up, Down and the page keys: the same x on a row `by` rows away.
int rowMove(HWND w, Edit& e, int by) {
  int row = rowOf(w, e, e.m.caret), to = std::clamp(row + by, 0, rowCount(w, e) - 1);
  FontDc dc(w, e);
  RECT fr = formatRect(w, e);
  if (e.goalX < 0) {
    Row r = rowAt(w, e, row);
    const Shown& s = shownLine(dc.get(), w, e, r.line);
    e.goalX = rowLeft(w, e, fr, s, r) + e.m.xOffset + s.xOf(e.m.caret - e.m.lineStart(r.line));
  }
  if (to == row) return e.m.caret;
  Row r = rowAt(w, e, to);
  const Shown& s = shownLine(dc.get(), w, e, r.line);
  return e.m.clampPos(positionIn(e, s, r, e.goalX - (rowLeft(w, e, fr, s, r) + e.m.xOffset)));
}

void keyDown(HWND w, Edit& e, WPARAM vk) {
  bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
  const EditModel& m = e.m;
  bool sel = m.selMin() != m.selMax();
  Row row = rowAt(w, e, rowOf(w, e, m.caret));
  switch (vk) {
    case VK_LEFT:
      moveTo(w, e, sel && !shift ? m.selMin() : ctrl ? m.prevWord(m.caret) : m.prevPos(m.caret), shift);
      return;
    case VK_RIGHT:
      moveTo(w, e, sel && !shift ? m.selMax() : ctrl ? m.nextWord(m.caret) : m.nextPos(m.caret), shift);
      return;
    case VK_UP:
    case VK_DOWN:
      if (!m.multiline()) return keyDown(w, e, vk == VK_UP ? VK_LEFT : VK_RIGHT);
      moveTo(w, e, rowMove(w, e, vk == VK_UP ? -1 : 1), shift, true);
      return;
    case VK_PRIOR:
    case VK_NEXT: {
      if (!m.multiline()) return;
      int page = visibleLines(w, e), by = vk == VK_PRIOR ? -page : page;
      int to = rowMove(w, e, by);
      scrollTo(w, e, m.firstLine + by, m.xOffset);
      moveTo(w, e, to, shift, true);
      return;
    }
    case VK_HOME: moveTo(w, e, ctrl ? 0 : rowStart(e, row), shift); return;
    case VK_END: moveTo(w, e, ctrl ? m.length() : rowEnd(e, row), shift); return;
    case VK_DELETE:
      if (shift) SendMessageW(w, WM_CUT, 0, 0);
      else if (readOnly(w)) return;
      else if (sel) change(w, e, m.selMin(), m.selMax(), u"", UndoKind::other);
      else if (m.caret < m.length()) change(w, e, m.caret, m.nextPos(m.caret), u"", UndoKind::erasing);
      return;
    case VK_INSERT:
      if (ctrl) SendMessageW(w, WM_COPY, 0, 0);
      else if (shift) SendMessageW(w, WM_PASTE, 0, 0);
      return;
  }
}

void typed(HWND w, Edit& e, char16_t ch) {
  const EditModel& m = e.m;
  switch (ch) {
    case 0x01: {  // Ctrl+A
      int oa = m.anchor, oc = m.caret;
      e.m.select(0, m.length());
      selectionMoved(w, e, oa, oc);
      showCaret(w, e);
      return;
    }
    case 0x03: SendMessageW(w, WM_COPY, 0, 0); return;
    case 0x16: SendMessageW(w, WM_PASTE, 0, 0); return;
    case 0x18: SendMessageW(w, WM_CUT, 0, 0); return;
    case 0x1A: SendMessageW(w, WM_UNDO, 0, 0); return;
  }
  if (readOnly(w)) return;
  std::u16string text(1, ch);
  char16_t high = std::exchange(e.highHalf, char16_t(0));
  if (ch >= 0xD800 && ch < 0xDC00) {
    e.highHalf = ch;
    return;
  }
  if (ch >= 0xDC00 && ch < 0xE000) {
    if (!high) return;  // half a character is no character
    text.insert(text.begin(), high);
  }
  bool sel = m.selMin() != m.selMax();
  if (ch == 0x08) {
    if (sel) change(w, e, m.selMin(), m.selMax(), u"", UndoKind::other);
    else if (m.caret > 0) change(w, e, m.prevPos(m.caret), m.caret, u"", UndoKind::erasing);
    return;
  }
  if (ch == u'\r' || ch == u'\n') {
    if (m.multiline()) change(w, e, m.selMin(), m.selMax(), u"\r\n", UndoKind::other);
    return;
  }
  if (ch == u'\t' ? !m.multiline() : ch < 0x20) return;
  if ((styleOf(w) & ES_NUMBER) && (ch < u'0' || ch > u'9')) return;
  change(w, e, m.selMin(), m.selMax(), text, sel ? UndoKind::other : UndoKind::typing);
}

// WM_VSCROLL, WM_HSCROLL and EM_SCROLL: the lines (or pixels) the view moved.
int scrollBy(HWND w, Edit& e, bool vertical, int code, int thumb) {
  if (vertical) {
    if (!e.m.multiline()) return 0;
    int page = visibleLines(w, e), first = e.m.firstLine, to = first;
    switch (code) {
      case SB_LINEUP: to = first - 1; break;
      case SB_LINEDOWN: to = first + 1; break;
      case SB_PAGEUP: to = first - page; break;
      case SB_PAGEDOWN: to = first + page; break;
      case SB_TOP: to = 0; break;
      case SB_BOTTOM: to = rowCount(w, e); break;
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION: to = thumb; break;
      default: return 0;
    }
    scrollTo(w, e, to, e.m.xOffset);
    placeCaret(w, e);
    return e.m.firstLine - first;
  }
  RECT fr = formatRect(w, e);
  int room = std::max(1, int(fr.right - fr.left)), x = e.m.xOffset, to = x;
  switch (code) {
    case SB_LINELEFT: to = x - e.aveW; break;
    case SB_LINERIGHT: to = x + e.aveW; break;
    case SB_PAGELEFT: to = x - room; break;
    case SB_PAGERIGHT: to = x + room; break;
    case SB_TOP: to = 0; break;
    case SB_BOTTOM: to = std::max(0, e.widest - room); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: to = thumb; break;
    default: return 0;
  }
  scrollTo(w, e, e.m.firstLine, to);
  placeCaret(w, e);
  return e.m.xOffset - x;
}

int thumbOf(HWND w, int bar, WPARAM wp) {
  SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
  return GetScrollInfo(w, bar, &si) && si.nTrackPos > 0xFFFF ? si.nTrackPos : int(HIWORD(wp));
}

// ---- The procedure ------------------------------------------------------------------------------
LRESULT editMessage(HWND w, Edit& e, UINT msg, WPARAM wp, LPARAM lp) {
  EditModel& m = e.m;
  switch (msg) {
    case WM_PAINT: paint(w, e); return 0;
    case WM_ERASEBKGND: return 1;  // the paint fills its own background
    case WM_SETFONT:
      e.font = HFONT(uint32_t(wp));
      measureFont(w, e);
      e.widest = 0;
      e.layoutGen++;
      if (LOWORD(lp)) InvalidateRect(w, nullptr, TRUE);
      updateBars(w, e);
      placeCaret(w, e);
      return 0;
    case WM_GETFONT: return LRESULT(uint32_t(e.font));
    case WM_ENABLE: InvalidateRect(w, nullptr, TRUE); return 0;
    case WM_SIZE:
      scrollTo(w, e, m.firstLine, m.xOffset);
      updateBars(w, e);
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      if (m.multiline()) {
        code |= DLGC_WANTALLKEYS;
        // In a dialog Tab, Escape and (without ES_WANTRETURN) Enter stay the dialog's.
        if (auto* k = reinterpret_cast<const MSG*>(lp); k && k->message == WM_KEYDOWN) {
          if (k->wParam == VK_ESCAPE || (k->wParam == VK_TAB && GetKeyState(VK_CONTROL) >= 0) ||
              (k->wParam == VK_RETURN && !(styleOf(w) & ES_WANTRETURN) && GetKeyState(VK_CONTROL) >= 0))
            code &= ~LRESULT(DLGC_WANTALLKEYS);
        }
      }
      return code;
    }
    case WM_SETTEXT: setText(w, e, u16(reinterpret_cast<LPCWSTR>(lp))); return TRUE;
    case WM_GETTEXT: {
      auto* buf = reinterpret_cast<LPWSTR>(lp);
      if (!buf || wp == 0) return 0;
      std::u16string t = m.slice(0, int(std::min<WPARAM>(wp - 1, WPARAM(m.length()))));
      std::copy(t.begin(), t.end(), buf);
      buf[t.size()] = 0;
      return LRESULT(t.size());
    }
    case WM_GETTEXTLENGTH: return m.length();
    case WM_SETFOCUS:
      e.focused = true;
      CreateCaret(w, HBITMAP{}, 1, e.lineH);
      placeCaret(w, e);
      ShowCaret(w);
      InvalidateRect(w, nullptr, FALSE);
      notify(w, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      e.focused = false;
      e.tracking = false;
      DestroyCaret();
      InvalidateRect(w, nullptr, FALSE);
      notify(w, EN_KILLFOCUS);
      return 0;
    case WM_DESTROY:
      if (e.focused) DestroyCaret();
      e.focused = false;
      return 0;
    case WM_KEYDOWN: keyDown(w, e, wp); return 0;
    case WM_CHAR: typed(w, e, char16_t(wp)); return 0;
    case WM_LBUTTONDOWN: {
      if (GetFocus() != w) SetFocus(w);
      int pos = posAt(w, e, {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      moveTo(w, e, pos, wp & MK_SHIFT);
      e.tracking = true;
      SetCapture(w);
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      if (GetFocus() != w) SetFocus(w);
      auto [a, z] = m.wordAt(posAt(w, e, {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}));
      int oa = m.anchor, oc = m.caret;
      m.anchor = a;
      m.caret = z;
      selectionMoved(w, e, oa, oc);
      showCaret(w, e);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (e.tracking) {
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        RECT fr = formatRect(w, e);
        if (m.multiline() && p.y < fr.top) scrollTo(w, e, m.firstLine - 1, m.xOffset);  // dragging out scrolls
        if (m.multiline() && p.y >= fr.bottom) scrollTo(w, e, m.firstLine + 1, m.xOffset);
        moveTo(w, e, posAt(w, e, p), true);
      }
      return 0;
    case WM_LBUTTONUP:
      if (e.tracking) {
        e.tracking = false;
        if (GetCapture() == w) ReleaseCapture();
      }
      return 0;
    case WM_CAPTURECHANGED: e.tracking = false; return 0;
    case WM_MOUSEWHEEL: {
      if (!m.multiline()) return 0;
      notify(w, EN_VSCROLL);
      int notches = int16_t(HIWORD(wp)) / 120;
      scrollTo(w, e, m.firstLine - 3 * notches, m.xOffset);
      placeCaret(w, e);
      return 0;
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
      notify(w, msg == WM_VSCROLL ? EN_VSCROLL : EN_HSCROLL);
      scrollBy(w, e, msg == WM_VSCROLL, LOWORD(wp), thumbOf(w, msg == WM_VSCROLL ? SB_VERT : SB_HORZ, wp));
      return 0;

    // Clipboard and undo.
    case WM_COPY: copySelection(w, e); return 0;
    case WM_CUT:
      if (copySelection(w, e) && !readOnly(w)) change(w, e, m.selMin(), m.selMax(), u"", UndoKind::other);
      return 0;
    case WM_CLEAR:
      if (!readOnly(w) && m.selMin() != m.selMax()) change(w, e, m.selMin(), m.selMax(), u"", UndoKind::other);
      return 0;
    case WM_PASTE: {
      std::u16string t;
      if (!readOnly(w) && clipboardText(w, t)) change(w, e, m.selMin(), m.selMax(), std::move(t), UndoKind::other);
      return 0;
    }
    case WM_UNDO:
    case EM_UNDO: {
      if (!m.canUndo()) return FALSE;
      m.undo();
      e.rowsValid = false;
      e.dropKept();
      InvalidateRect(w, nullptr, FALSE);
      scrollTo(w, e, m.firstLine, m.xOffset);
      updateBars(w, e);
      showCaret(w, e);
      notify(w, EN_UPDATE);
      notify(w, EN_CHANGE);
      return TRUE;
    }
    case EM_CANUNDO: return m.canUndo();
    case EM_EMPTYUNDOBUFFER: m.emptyUndo(); return 0;

    // Selection and replacement.
    case EM_GETSEL:
      if (wp) *reinterpret_cast<DWORD*>(wp) = DWORD(m.selMin());
      if (lp) *reinterpret_cast<DWORD*>(lp) = DWORD(m.selMax());
      return MAKELPARAM(std::min(m.selMin(), 0xFFFF), std::min(m.selMax(), 0xFFFF));
    case EM_SETSEL: {
      int a = int(intptr_t(wp)), z = int(lp), oa = m.anchor, oc = m.caret;
      if (a < 0) m.anchor = m.caret;
      else m.select(a, z < 0 ? m.length() : z);
      selectionMoved(w, e, oa, oc);
      placeCaret(w, e);
      return TRUE;
    }
    case EM_REPLACESEL:
      change(w, e, m.selMin(), m.selMax(), u16(reinterpret_cast<LPCWSTR>(lp)), UndoKind::other);
      if (!wp) m.emptyUndo();
      return 0;

    // Lines.
    // Lines here are rows: under word wrap, what the window shows on one line.
    case EM_GETLINECOUNT: return rowCount(w, e);
    case EM_LINEINDEX: {
      int row = int(intptr_t(wp));
      if (row < 0) row = rowOf(w, e, m.caret);
      return row < rowCount(w, e) ? rowStart(e, rowAt(w, e, row)) : -1;
    }
    case EM_LINELENGTH: {
      int at = int(intptr_t(wp));
      if (at >= 0) {
        Row r = rowAt(w, e, rowOf(w, e, m.clampPos(at)));
        return r.to - r.from;
      }
      // The units left unselected on the rows the selection touches.
      Row a = rowAt(w, e, rowOf(w, e, m.selMin())), z = rowAt(w, e, rowOf(w, e, m.selMax()));
      return (m.selMin() - rowStart(e, a)) + (m.lineStart(z.line) + z.to - m.selMax());
    }
    case EM_LINEFROMCHAR: {
      int at = int(intptr_t(wp));
      return rowOf(w, e, at < 0 ? m.selMin() : m.clampPos(at));
    }
    case EM_GETLINE: {
      auto* buf = reinterpret_cast<LPWSTR>(lp);
      int row = m.multiline() ? int(wp) : 0;
      if (!buf || row < 0 || row >= rowCount(w, e)) return 0;
      size_t room = *reinterpret_cast<const WORD*>(buf);
      Row r = rowAt(w, e, row);
      std::u16string s = m.line(r.line).text.substr(size_t(r.from), size_t(r.to - r.from));
      size_t n = std::min(room, s.size());
      std::copy(s.begin(), s.begin() + long(n), buf);
      if (n < room) buf[n] = 0;
      return LRESULT(n);
    }

    // Scrolling and geometry.
    case EM_GETFIRSTVISIBLELINE: {
      if (m.multiline()) return m.firstLine;
      FontDc dc(w, e);
      return columnAt(shownLine(dc.get(), w, e, 0), m.xOffset);
    }
    case EM_LINESCROLL:
      if (!m.multiline()) return FALSE;
      scrollTo(w, e, m.firstLine + int(lp), m.xOffset + int(intptr_t(wp)) * e.aveW);
      placeCaret(w, e);
      return TRUE;
    case EM_SCROLL: {
      if (wp > SB_PAGEDOWN) return FALSE;
      int moved = scrollBy(w, e, true, int(wp), 0);
      return MAKELPARAM(moved, TRUE);
    }
    case EM_SCROLLCARET: showCaret(w, e); return TRUE;
    case EM_POSFROMCHAR: {
      int at = int(intptr_t(wp));
      if (at < 0 || at >= m.length()) return -1;
      POINT p = pointOf(w, e, m.clampPos(at));
      return MAKELPARAM(p.x, p.y);
    }
    case EM_CHARFROMPOS: {
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      int at = posAt(w, e, p);
      return MAKELPARAM(std::min(at, 0xFFFF), std::min(rowOf(w, e, at), 0xFFFF));
    }
    case EM_GETRECT:
      if (lp) *reinterpret_cast<RECT*>(lp) = formatRect(w, e);
      return 0;
    case EM_SETRECT:
    case EM_SETRECTNP:
      e.rectSet = lp != 0;
      if (lp) e.rect = *reinterpret_cast<const RECT*>(lp);
      scrollTo(w, e, m.firstLine, m.xOffset);
      updateBars(w, e);
      if (msg == EM_SETRECT) InvalidateRect(w, nullptr, TRUE);
      return 0;
    case EM_SETMARGINS: {
      int left = (LOWORD(wp) & EC_USEFONTINFO) == EC_USEFONTINFO ? e.aveW / 2 : LOWORD(lp);
      int right = (LOWORD(wp) & EC_USEFONTINFO) == EC_USEFONTINFO ? e.aveW / 2 : HIWORD(lp);
      if (wp & EC_LEFTMARGIN) e.leftMargin = left;
      if (wp & EC_RIGHTMARGIN) e.rightMargin = right;
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    }
    case EM_GETMARGINS: return MAKELPARAM(e.leftMargin, e.rightMargin);
    case EM_SETTABSTOPS: {
      auto* stops = reinterpret_cast<const int*>(lp);
      if (int(wp) < 0 || (wp && !stops)) return FALSE;
      e.tabs.assign(stops, stops + wp);
      std::sort(e.tabs.begin(), e.tabs.end());
      e.tabs.erase(std::remove_if(e.tabs.begin(), e.tabs.end(), [](int t) { return t <= 0; }), e.tabs.end());
      e.widest = 0, e.layoutGen++;
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }

    // Flags and limits.
    case EM_GETMODIFY: return m.modified;
    case EM_SETMODIFY: m.modified = wp != 0; return 0;
    case EM_SETREADONLY:
      SetWindowLongPtrW(w, GWL_STYLE, LONG_PTR(wp ? styleOf(w) | ES_READONLY : styleOf(w) & ~DWORD(ES_READONLY)));
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    case EM_LIMITTEXT: m.limit = wp ? int(std::min<WPARAM>(wp, 0x7FFFFFFE)) : 0x7FFFFFFE; return 0;
    case EM_GETLIMITTEXT: return m.limit;
    case EM_SETPASSWORDCHAR:
      e.password = char16_t(wp);
      if (!m.multiline())
        SetWindowLongPtrW(w, GWL_STYLE, LONG_PTR(wp ? styleOf(w) | ES_PASSWORD : styleOf(w) & ~DWORD(ES_PASSWORD)));
      e.widest = 0, e.layoutGen++;
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case EM_GETPASSWORDCHAR: return (styleOf(w) & ES_PASSWORD) ? e.password : 0;
    case EM_GETHANDLE: return 0;  // the text is a store of lines, not one block a program could hold
  }
  return DefWindowProcW(w, msg, wp, lp);
}

}  // namespace

LRESULT editProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
    auto e = std::make_shared<Edit>((DWORD(cs->style) & ES_MULTILINE) != 0);
    {
      std::lock_guard lk(editMu);
      edits()[uint32_t(w)] = e;
    }
    measureFont(w, *e);
    e->m.setText(cased(u16(cs->lpszName), DWORD(cs->style)));
    return TRUE;
  }
  if (msg == WM_NCDESTROY) {
    std::lock_guard lk(editMu);
    edits().erase(uint32_t(w));
    return 0;
  }
  auto e = editOf(w);
  if (!e) return DefWindowProcW(w, msg, wp, lp);
  return editMessage(w, *e, msg, wp, lp);
}

}  // namespace kalo::wl
