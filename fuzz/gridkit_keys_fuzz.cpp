// A user's keys and mouse on the grid window and the dialog editor, with the program reshaping,
// refilling, resizing and printing them now and then, all as the window layer delivers real
// input. Each step is one action from a weighted table; an episode (a fresh grid of some shape,
// some with slave grids beside it, or an editor on a fresh dialog) lasts a few hundred steps. The
// windows' own state is checked every few steps: the grid's focus, ranges, spans and editor
// within its extent and its texts well-formed, coupled grids naming live peers and scrolled in
// step, the editor's selection made of live controls of its dialog and the dialog saving to a
// sound template.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "cdrtext.h"
#include "dt_craft.h"
#include "fuzzdrive.h"
#include "kalo/dlged.h"
#include "kalo/dlgtpl.h"
#include "kalo/gridkit.h"
#include "kalo/mle.h"
#include "kalo/panekit.h"

namespace gkf {

namespace {

using kalo::grid::GridModel;

// Draws from kt::next() and reduces it to 0..n-1. For n of 0 the answer is 0 and nothing is drawn,
// so callers may pass an empty extent without dividing by zero.
uint32_t rnd(uint32_t n) { return n ? kt::next() % n : 0; }
// True about once in `oneIn` calls: chance(3) holds for one draw in three. An argument of 0 or 1
// makes it certain, because rnd then gives 0.
bool chance(uint32_t oneIn) { return rnd(oneIn) == 0; }
// Takes the array by reference so that N is deduced, also from a braced list such as pick({0, 1,
// 5}). Such a list is a temporary that ends with the full expression, so the result must be copied
// there and not kept as a reference.
template <class T, size_t N>
const T& pick(const T (&a)[N]) {
  return a[rnd(N)];
}

// What the last steps did, for the report of a crash or a broken invariant.
std::deque<std::string> gLog;
// The declaration apart from the body carries the printf attribute, which lets the compiler check
// the arguments against the format.
void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Call it before the action where possible: a crash inside the action then still finds its line in
// the log. A line is cut at 255 characters, and beyond 400 lines the oldest goes first.
void note(const char* fmt, ...) {
  char b[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(b, sizeof b, fmt, ap);
  va_end(ap);
  gLog.emplace_back(b);
  if (gLog.size() > 400) gLog.pop_front();
}

// Prints the logged steps, oldest first, and aborts. As it never returns, callers use a pointer
// right after testing it here, as checkGrid does with the model.
[[noreturn]] void broken(const char* what) {
  fprintf(stderr, "gridkit keys fuzz: %s\nafter:\n", what);
  for (const std::string& s : gLog) fprintf(stderr, "  %s\n", s.c_str());
  abort();
}

UINT_PTR gCloser = 0;  // the driver's timer: left to the modal loops, never dispatched here

// Serves the queue between steps. The bound of 400 ends the loop even if a handler keeps posting
// new messages. WM_QUIT is swallowed so that the run goes on, and timers without a window are
// dropped here, so midPrint and deleteNow run only from the modal loops or from pumpingAbort.
void pump() {
  MSG m;
  for (int i = 0; i < 400 && PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE); ++i) {
    if (m.message == WM_QUIT || (m.message == WM_TIMER && m.hwnd == HWND{})) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// ---- The windows -------------------------------------------------------------------------------

HWND gTop{}, gGrid{}, gEditor{}, gOther{};
// The first tells topProc and Step which of gEditor and gGrid is the window under test. The second
// lets gridStep turn to slaveStep; Step sets it in grid episodes only.
bool gEditorEpisode = false, gSlaveEpisode = false;
// The step number at which Step starts a new episode. It begins at 0, so a first call with step 0
// already makes one.
long gEpisodeEnd = 0;
// What topProc answers to GN_NUMBERCHANGE and GN_TEXTTONUMBER. gridStep redraws both now and then
// as 0 or 1, so the grid meets a program that says either.
int gAnswer9 = 1, gAnswer10 = 1;

// Window procedure of the top window and of gOther, which share the class. It plays the program's
// part: the answer to a notification goes back through the GridNotify that lParam points to, not
// through the return value.
LRESULT topProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<GridNotify*>(lp);
      if (n->code == GN_NUMBERCHANGE) n->result = gAnswer9;
      if (n->code == GN_TEXTTONUMBER) n->result = gAnswer10;
      return 0;
    }
    case WM_SIZE: {
      // The window the top holds fills it, as a program's form lays it out.
      HWND inner = gEditorEpisode ? gEditor : gGrid;
      // The size message may come while the inner window does not exist yet or is gone already.
      // The parent test keeps gOther, which has the same procedure, from resizing a window that
      // belongs to gTop.
      if (uint32_t(inner) && IsWindow(inner) && GetParent(inner) == w)
        MoveWindow(inner, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
      return 0;
    }
    default: return DefWindowProcW(w, msg, wp, lp);
  }
}

void registerTop() {
  static bool done = false;
  if (done) return;
  done = true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = topProc;
  wc.lpszClassName = u"Keys Fuzz Top";
  RegisterClassExW(&wc);
}

// ---- Input -------------------------------------------------------------------------------------

enum : int { kShift = 1, kCtrl = 2, kAlt = 4 };

// Modifiers go down first and come up in the reverse order, so the key is pressed and released
// while they are held. The pump in between serves the press, with whatever it opens or destroys,
// before the release is injected. `ch` is the character the key yields, 0 for none.
void press(UINT vk, int mods, char32_t ch) {
  if (mods & kShift) kalo::wl::injectKey(true, VK_SHIFT, 0x2A, 0);
  if (mods & kCtrl) kalo::wl::injectKey(true, VK_CONTROL, 0x1D, 0);
  if (mods & kAlt) kalo::wl::injectKey(true, VK_MENU, 0x38, 0, true);
  kalo::wl::injectKey(true, vk, 0, ch, (mods & kAlt) != 0);
  pump();
  kalo::wl::injectKey(false, vk, 0, 0, (mods & kAlt) != 0);
  if (mods & kAlt) kalo::wl::injectKey(false, VK_MENU, 0x38, 0, true);
  if (mods & kCtrl) kalo::wl::injectKey(false, VK_CONTROL, 0x1D, 0);
  if (mods & kShift) kalo::wl::injectKey(false, VK_SHIFT, 0x2A, 0);
  pump();
}

// Characters a user types: ASCII, the number syntax, APL symbols, wide ones, combining marks and
// characters outside the BMP.
const char32_t kChars[] = {U'a',      U'Z',      U'0',      U'1',          U'7',          U'9',      U'.',
                           U'E',      U'J',      U'D',      U'R',          U' ',          U'-',      U'\u00AF',
                           U'\u00AF', U'\u2373', U'\u2374', U'\u2206',     U'\u235D',     U'\u2395', U'\u6F22',
                           U'\uFF21', U'\u0301', U'\u0308', U'\U0001F600', U'\U0001D400', U'\u00E9', U'"',
                           U'\'',     U'\t',     U'\uFFFD', U'\u200B'};

// A virtual key with the character that comes with it, or 0 where the key produces none.
struct Key {
  UINT vk;
  char32_t ch;
};
const Key kEditKeys[] = {{VK_DELETE, 0},    {VK_BACK, U'\b'}, {VK_RETURN, U'\r'}, {VK_TAB, U'\t'}, {VK_INSERT, 0},
                         {VK_ESCAPE, 0x1B}, {VK_LEFT, 0},     {VK_RIGHT, 0},      {VK_UP, 0},      {VK_DOWN, 0},
                         {VK_HOME, 0},      {VK_END, 0},      {VK_PRIOR, 0},      {VK_NEXT, 0},    {VK_SPACE, U' '}};

// One keyboard action for whatever has the focus: four in ten a character, three in ten an editing
// key, and one in ten each a Ctrl letter, a function key, and a key from the last group.
void typeSomething() {
  switch (rnd(10)) {
    case 0:
    case 1:
    case 2:
    case 3: {
      char32_t c = pick(kChars);
      // Latin letters have a virtual key equal to their capital: 'a' is 97, less 32 gives 65, the
      // key A. Other characters go with key 0, so only the character itself tells what was typed.
      UINT vk = c >= U'a' && c <= U'z' ? UINT(c - 32) : c >= U'A' && c <= U'Z' ? UINT(c) : 0;
      note("type U+%04X", unsigned(c));
      press(vk, 0, c);
      break;
    }
    case 4:
    case 5:
    case 6: {
      const Key& k = pick(kEditKeys);
      // 0 to 7 covers every combination of the three modifier bits 1, 2 and 4.
      int mods = int(rnd(8));
      note("key %#x mods %d", k.vk, mods);
      // With Ctrl held the key is sent without its character.
      press(k.vk, mods, mods & kCtrl ? 0 : k.ch);
      break;
    }
    case 7: {
      static const char kLetters[] = "CXVZYAFHDERGSN";
      // The size less one leaves out the terminating zero. The capital letters serve directly as
      // virtual key codes.
      UINT vk = uint8_t(kLetters[rnd(sizeof kLetters - 1)]);
      // Ctrl is held in either case; the random bit 0 or 1 adds Shift.
      int mods = kCtrl | int(rnd(2));
      note("ctrl %c mods %d", char(vk), mods);
      press(vk, mods, 0);
      break;
    }
    case 8: {
      // Function keys have consecutive codes, so 0 to 11 added to VK_F1 gives F1 to F12.
      UINT vk = VK_F1 + rnd(12);
      int mods = int(rnd(8));
      note("F%u mods %d", vk - VK_F1 + 1, mods);
      press(vk, mods, 0);
      break;
    }
    default: {
      // Ctrl + and - step the grid's font; a lone Alt goes to a menu bar.
      static const UINT kKeys[] = {VK_ADD, VK_SUBTRACT, VK_MENU};
      UINT vk = pick(kKeys);
      note("key %#x", vk);
      press(vk, vk == VK_MENU ? 0 : kCtrl, 0);
      break;
    }
  }
}

// A point in (or beside, or far from) a window's client area, in screen coordinates.
POINT pointIn(HWND w) {
  // Five draws in eight fall inside the client area. The others lie within 20 pixels of its top
  // left or bottom right corner, or far away on either side.
  RECT c{};
  GetClientRect(w, &c);
  POINT p{};
  switch (rnd(8)) {
    case 0: p = {int(rnd(40)) - 20, int(rnd(40)) - 20}; break;
    case 1: p = {LONG(c.right) - 20 + int(rnd(40)), LONG(c.bottom) - 20 + int(rnd(40))}; break;
    case 2: p = {pick({-30000, -1, 0, 30000, 100000}), pick({-30000, -1, 0, 30000, 100000})}; break;
    // The lower bound of 1 keeps a collapsed window usable: with a client width of 0 the draw is
    // rnd(1), which gives 0.
    default: p = {int(rnd(uint32_t(std::max<LONG>(c.right, 1)))), int(rnd(uint32_t(std::max<LONG>(c.bottom, 1))))};
  }
  ClientToScreen(w, &p);
  return p;
}

// Clicks, double clicks, drags (with or without their release), right clicks and the wheel.
void mouseOn(HWND w) {
  // The window may have gone in an earlier step, or anyGrid may have found none; there is then
  // nothing to aim at.
  if (!uint32_t(w) || !IsWindow(w)) return;
  POINT p = pointIn(w);
  // Shift comes in a third of the draws, Ctrl in a third of the rest (two in nine), and no key in
  // the remaining four in nine.
  WPARAM held = rnd(3) == 0 ? MK_SHIFT : rnd(3) == 0 ? MK_CONTROL : 0;
  switch (rnd(7)) {
    case 0:
    case 1:
      note("click %ld,%ld keys %#x", long(p.x), long(p.y), unsigned(held));
      kalo::wl::injectMouse(WM_LBUTTONDOWN, p.x, p.y, MK_LBUTTON | held);
      kalo::wl::injectMouse(WM_LBUTTONUP, p.x, p.y, held);
      break;
    case 2:
      note("double click %ld,%ld", long(p.x), long(p.y));
      // Two full clicks at one point with no pump between them, so that little time passes from
      // the first to the second.
      for (int i = 0; i < 2; ++i) {
        kalo::wl::injectMouse(WM_LBUTTONDOWN, p.x, p.y, MK_LBUTTON | held);
        kalo::wl::injectMouse(WM_LBUTTONUP, p.x, p.y, held);
      }
      break;
    case 3:
    case 4: {
      POINT q = pointIn(w);
      // One drag in six ends without its release, so the steps after it meet a window that still
      // believes the button is down.
      bool release = !chance(6);
      note("drag %ld,%ld to %ld,%ld%s", long(p.x), long(p.y), long(q.x), long(q.y), release ? "" : " unreleased");
      kalo::wl::injectMouse(WM_LBUTTONDOWN, p.x, p.y, MK_LBUTTON | held);
      int steps = 1 + int(rnd(5));
      // The moves divide the way evenly, and the last one, with i equal to steps, lands exactly on
      // q. From 0 to 100 in four steps they are at 25, 50, 75 and 100.
      for (int i = 1; i <= steps; ++i)
        kalo::wl::injectMouse(WM_MOUSEMOVE, p.x + (q.x - p.x) * i / steps, p.y + (q.y - p.y) * i / steps,
                              MK_LBUTTON | held);
      if (release) kalo::wl::injectMouse(WM_LBUTTONUP, q.x, q.y, held);
      break;
    }
    case 5: {
      UINT down = chance(2) ? WM_RBUTTONDOWN : WM_MBUTTONDOWN;
      note("button %#x at %ld,%ld", down, long(p.x), long(p.y));
      kalo::wl::injectMouse(down, p.x, p.y, down == WM_RBUTTONDOWN ? MK_RBUTTON : MK_MBUTTON);
      // For both buttons the release message is the press message plus one.
      kalo::wl::injectMouse(down + 1, p.x, p.y, 0);
      break;
    }
    default: {
      int delta = pick({120, -120, 240, -360, 60, 32767, -32768});
      note("wheel %d keys %#x", delta, unsigned(held));
      // The wheel distance is a signed 16-bit value in the high word. The casts through int16_t
      // and uint16_t stop a negative one from spreading its sign into higher bits: -120 becomes
      // 0xFF88.
      kalo::wl::injectMouse(WM_MOUSEWHEEL, p.x, p.y, WPARAM(held | WPARAM(uint16_t(int16_t(delta))) << 16));
      break;
    }
  }
  pump();
}

// The top-level window sized tiny to large, or moved off the screen.
void resizeTop() {
  // Sizing the top sends it WM_SIZE, and topProc then gives the inner window the new client size,
  // down to nothing. The step so reaches the grid or the editor without touching it directly.
  static const int kSizes[] = {0, 1, 2, 7, 40, 150, 400, 900, 1600};
  int cx = pick(kSizes), cy = pick(kSizes), x = pick({0, 10, -200, 5000});
  note("top to %dx%d at %d", cx, cy, x);
  MoveWindow(gTop, x, 10, cx, cy, TRUE);
  pump();
}

void moveFocus(HWND inner) {
  // Two draws in five, 3 and 4, return the focus to the inner window, so that it does not stay
  // away for long. Focus on the other window or on none tests how an open editor or a held button
  // is given up.
  switch (rnd(5)) {
    case 0: note("focus other"), SetActiveWindow(gOther), SetFocus(gOther); break;
    case 1: note("focus none"), SetFocus(HWND{}); break;
    case 2: note("focus top"), SetActiveWindow(gTop), SetFocus(gTop); break;
    default: note("focus inner"), SetActiveWindow(gTop), SetFocus(inner); break;
  }
  pump();
}

// Clipboard text a paste may meet: cells by tabs and lines, numbers, long and empty.
void offerClipboardText() {
  // Replaces the clipboard's text with one of five shapes. If the clipboard cannot be opened, the
  // old content stays and the paste that follows uses that.
  std::u16string t;
  switch (rnd(5)) {
    case 0: t = u""; break;
    case 1: t = u"1\t2\t3\r\n4\t5\t6\r\n"; break;
    case 2:
      // A block of 40 lines by 30 cells, larger than many of the grids made here, so a paste has
      // to deal with its edges. About two cells in three are numbers; the others are text that is
      // no number.
      for (int r = 0; r < 40; ++r) {
        for (int c = 0; c < 30; ++c) t += (c ? u"\t" : u"") + std::u16string(rnd(3) ? u"\u00AF1.5E3" : u"x\u2373");
        t += u"\r\n";
      }
      break;
    case 3: t = std::u16string(40000, u'\u2206'); break;
    default: t = u"\r\n\t\t\r\n\U0001F600\u0301\n1J2\t"; break;
  }
  if (!OpenClipboard(gTop)) return;
  EmptyClipboard();
  // Room for the terminating zero, at two bytes a unit.
  size_t bytes = (t.size() + 1) * 2;
  if (HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    memcpy(GlobalLock(h), t.c_str(), bytes);
    GlobalUnlock(h);
    // Once this call succeeds the memory belongs to the clipboard, so it is not freed here.
    SetClipboardData(CF_UNICODETEXT, h);
  }
  CloseClipboard();
  note("clipboard text of %zu", t.size());
}

// ---- Checks ------------------------------------------------------------------------------------

bool wellFormed(const std::u16string& s) {
  // A high surrogate must be followed at once by a low one, and a low one may not stand alone.
  // D83D DE00 passes and the index skips its second unit; D83D at the end of the text, or DE00 by
  // itself, fails.
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] >= 0xE000) return false;
      ++i;
    } else if (c >= 0xDC00 && c < 0xE000) {
      return false;
    }
  }
  return true;
}

// Gives at most the first 40 units, which keeps the report of a very long text readable.
std::string hex(const std::u16string& s) {
  std::string o;
  char b[8];
  for (size_t i = 0; i < s.size() && i < 40; ++i) snprintf(b, sizeof b, "%04X ", unsigned(s[i])), o += b;
  return o;
}

bool within(const CellRange& r, const GridModel& g) {
  // Both corners are tested on their own, and nothing is said about their order. On a matrix
  // without rows or columns no range passes, as an index would have to be at least 0 and below 0.
  return r.firstRow >= 0 && r.lastRow >= 0 && r.firstCol >= 0 && r.lastCol >= 0 && r.firstRow < g.rows() &&
         r.lastRow < g.rows() && r.firstCol < g.cols() && r.lastCol < g.cols();
}

// Checks the grid that gGrid names at the moment; onGrid puts a slave there to have it checked by
// the same code. It reads state and changes nothing, apart from the random draws that choose
// samples.
void checkGrid() {
  GridModel* gp = GridModelOf(gGrid);
  if (!gp) broken("the grid lost its model");
  GridModel& g = *gp;
  if (g.rows() < 0 || g.cols() < 0) broken("a negative extent");
  // A matrix with no rows or no columns has no cell for the focus or the first line shown, so
  // those tests are left out. What it must not have is an open editor.
  bool empty = g.rows() == 0 || g.cols() == 0;
  if (!empty) {
    if (g.focusRow < 0 || g.focusRow >= g.rows() || g.focusCol < 0 || g.focusCol >= g.cols())
      broken("the focus cell is outside the matrix");
    // Only ranges of the kind RK_CELLS are held to the matrix; the bounds of other kinds are not
    // judged, here or in the extra ranges below.
    if (!within(g.current, g) && g.current.kind == RK_CELLS) broken("the current range leaves the matrix");
    for (const CellRange& x : g.extra)
      if (!within(x, g) && x.kind == RK_CELLS) broken("a selected range leaves the matrix");
    if (g.firstRow < 0 || g.firstRow >= g.rows() || g.firstCol < 0 || g.firstCol >= g.cols())
      broken("the first row or column shown is outside the matrix");
  } else if (g.editing) {
    broken("an editor open on an empty matrix");
  }
  // Spans are checked on an empty matrix too, and there a single span left over is an error.
  for (const CellRange& s : g.spans())
    if (!within(s, g)) broken("a span leaves the matrix");
  HWND edit = GetDlgItem(gGrid, 1);
  // The grid's flag and its child window with id 1 must come and go together; a step that removes
  // one and forgets the other shows here.
  if (g.editing != (uint32_t(edit) != 0)) broken("the editor window and the editing flag disagree");
  if (g.editing) {
    if (!wellFormed(g.editorText)) broken(("the editor's text is not well-formed: " + hex(g.editorText)).c_str());
    int n = GetWindowTextLengthW(edit);
    // GetWindowTextW also writes a terminating zero, hence the extra unit, which is cut off again
    // before the two texts are compared.
    std::u16string t(size_t(n) + 1, u'\0');
    GetWindowTextW(edit, t.data(), n + 1);
    t.resize(size_t(n));
    if (t != g.editorText) broken("the editor shows another text than the grid holds");
  }
  // The cells' texts, every one in a small grid and a sample of a large one.
  int64_t cells = int64_t(g.rows()) * g.cols();
  // Looks at one cell: its kind must be a known one, and a text must have its surrogates paired,
  // for instance after a cut at the length limit.
  auto look = [&](int32_t r, int32_t c) {
    const GridCell& cl = g.cell(r, c);
    if (cl.kind() > CK_CMPX) broken("a cell of no kind");
    if (cl.kind() == CK_TEXT) {
      std::u16string t = g.cellText(cl);
      if (!wellFormed(t)) broken(("a cell's text is not well-formed: " + hex(t)).c_str());
    }
  };
  // Up to 4000 cells are all read, as in a grid of 300 by 9. A larger one, such as 3000 by 30 with
  // 90000 cells, gets 200 random samples, so that the check stays quick enough to run every few
  // steps.
  if (cells <= 4000) {
    for (int32_t r = 0; r < g.rows(); ++r)
      for (int32_t c = 0; c < g.cols(); ++c) look(r, c);
  } else {
    for (int i = 0; i < 200; ++i) look(int32_t(rnd(uint32_t(g.rows()))), int32_t(rnd(uint32_t(g.cols()))));
  }
  if (!empty) {
    // Reads a block of at most 4 by 4 back through the public call. It ends at the last row and
    // column, where a wrong bound would show first: with 10 rows and nr of 3 it starts at row 7.
    int nr = 1 + int(rnd(uint32_t(std::min(g.rows(), 4)))), nc = 1 + int(rnd(uint32_t(std::min(g.cols(), 4))));
    WCHAR** out = nullptr;
    if (GetDataCellStrings(gGrid, g.rows() - nr, g.cols() - nc, nr, nc, &out) != 0) broken("a sound block refused");
    for (int i = 0; i < nr * nc; ++i) {
      if (!wellFormed(out[i])) broken("a block read back is not well-formed");
      // The strings and the array that holds them are separate allocations handed to the caller,
      // and both have to be freed.
      free(out[i]);
    }
    free(out);
  }
}

// The selection is checked first, then the dialog as a whole, by saving it to a template and
// reading that back. The editor window must exist; Step tests this before the call.
void checkEditor() {
  DlgEditRecord* r = GetDlgEditRecord(gEditor);
  if (!r) broken("the editor lost its record");
  if (!IsWindow(r->dialog)) broken("the edited dialog is gone");
  if (r->selCount < 0 || r->selCount > r->selCapacity) broken("the selection count is out of range");
  // A selected control must exist, be a direct child of the edited dialog and stand in the list
  // once. Deleting a control or remaking the dialog can break this if the selection is not brought
  // along.
  for (int i = 0; i < r->selCount; ++i) {
    if (!IsWindow(r->sel[i])) broken("a selected control is gone");
    if (GetParent(r->sel[i]) != r->dialog) broken("a selected control is not the dialog's");
    for (int j = 0; j < i; ++j)
      if (r->sel[j] == r->sel[i]) broken("a control selected twice");
  }
  uint32_t n = 0;
  // The first call has no buffer and only reports the size in n. The second one fills a buffer of
  // exactly that size.
  BuildDlgTemplate(r->dialog, nullptr, &n);
  std::vector<uint8_t> t(n);
  if (n == 0 || BuildDlgTemplate(r->dialog, t.data(), &n) != 0) broken("the dialog does not save");
  kalo::dt::Template back;
  std::string message;
  if (kalo::dt::readTemplate(t.data(), n, &back, &message, false) != kalo::dt::Check::ok)
    broken(("the saved dialog does not read back: " + message).c_str());
}

// ---- The grid ----------------------------------------------------------------------------------

std::u16string someText() {
  static const char16_t* const kTexts[] = {
      u"", u"a", u"\u00AF12.5", u"1E400", u"3J4", u"\u2373\u2374", u"x\r\ny", u"\U0001F600\u0301", u"  7", u"1D45"};
  // One text in eight has 1 to 40000 characters, and one in eight has kMaxCellText, one more or
  // two more, so both sides of the limit are met. The rest are short special cases.
  switch (rnd(8)) {
    case 0: return std::u16string(size_t(1 + rnd(40000)), u'w');
    case 1: return std::u16string(size_t(kalo::grid::kMaxCellText + rnd(3)), u'\u2206');
    default: return pick(kTexts);
  }
}

void makeGrid() {
  // Small extents are favoured. Zero is two of the ten entries, so before the override below about
  // 36 grids in 100 are empty on at least one axis.
  static const int kExtents[] = {0, 0, 1, 1, 2, 3, 5, 9, 40, 300};
  int rows = pick(kExtents), cols = pick(kExtents);
  if (chance(20)) rows = 3000, cols = 30;
  // The low eleven style bits are random, so styles also come in combinations that a program would
  // hardly ask for.
  DWORD style = DWORD(rnd(0x800)) | (chance(3) ? DWORD(GS_TABLEAVES) : 0u) | (chance(2) ? DWORD(WS_HSCROLL) : 0u) |
                (chance(2) ? DWORD(WS_VSCROLL) : 0u) | WS_CHILD | WS_VISIBLE;
  int cx = pick({1, 120, 360, 900}), cy = pick({1, 80, 200, 700});
  note("grid %dx%d style %#lx in %dx%d", rows, cols, long(style), cx, cy);
  gTop = CreateWindowExW(0, u"Keys Fuzz Top", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, cx, cy, HWND{}, 0, nullptr,
                         nullptr);
  // The extent reaches the grid through the creation parameter, so it is in place before the first
  // message after creation.
  GridCtlData d{10, rows, cols};
  RECT rc;
  GetClientRect(gTop, &rc);
  gGrid = CreateWindowExW(0, chance(4) ? u"KALO Grid Class1" : u"KALO Grid Unicode Class1", u"", style, 0, 0, rc.right,
                          rc.bottom, gTop, 32776, nullptr, &d);
  if (!uint32_t(gGrid)) broken("the grid was not made");
  // Most cells take entry.
  if (rows && cols && !chance(6)) {
    // A single value stands for the whole block; the array behind the pointer has just this one
    // element.
    int32_t entry = CT_ENTRY;
    SetDataCellType(gGrid, 0, 0, rows, cols, &entry, 1);
  }
  // The keys injected later go to the window with the focus, so the grid gets it at once.
  SetActiveWindow(gTop);
  SetFocus(gGrid);
  pump();
}

// A block inside (mostly) or reaching past the matrix.
void blockIn(const GridModel& g, int& r, int& c, int& nr, int& nc) {
  // On an empty matrix the extents count as 1, which gives the block 0,0 of 1 by 1: still a valid
  // request to make, and one that lies outside the matrix.
  int rows = std::max(g.rows(), 1), cols = std::max(g.cols(), 1);
  r = int(rnd(uint32_t(rows))), c = int(rnd(uint32_t(cols)));
  // At most six lines, and no more than are left from the start: in 10 rows with r of 8, nr is 1
  // or 2.
  nr = 1 + int(rnd(uint32_t(std::min(rows - r, 6)))), nc = 1 + int(rnd(uint32_t(std::min(cols - c, 6))));
  // One block in ten is bad on purpose or borderline: it may start before the first row or just
  // past the last, and have no rows or a million.
  if (chance(10)) r = pick({-1, rows, 0}), nr = pick({0, 1, 1000000});
}

// One call or message such as a program would make, on the grid that gGrid names. That grid must
// be live, because its model is used without a test; the callers check this first.
void gridProgram() {
  GridModel& g = *GridModelOf(gGrid);
  int r, c, nr, nc;
  blockIn(g, r, c, nr, nc);
  size_t n = size_t(std::max(nr, 1)) * size_t(std::max(nc, 1));
  // blockIn may ask for a million rows. A single value is then made instead of millions, which
  // would make the step very slow.
  if (nr > 100 || nc > 100) n = 1;
  switch (rnd(24)) {
    case 0: {
      std::vector<std::u16string> s(n);
      for (auto& t : s) t = someText();
      // The pointers lead into the strings of `s`, which therefore must not change until the call
      // has been made.
      std::vector<const WCHAR*> p(s.size());
      std::transform(s.begin(), s.end(), p.begin(), [](const std::u16string& t) { return t.c_str(); });
      note("set strings %d,%d %dx%d", r, c, nr, nc);
      SetDataCellStrings(gGrid, r, c, nr, nc, p.data(), n == 1);
      break;
    }
    case 1: {
      std::vector<int32_t> v(n);
      // The smallest int is written as a subtraction, since 2147483648 does not fit an int and
      // would give the list elements of two types, from which pick could not deduce one.
      for (auto& x : v) x = pick({0, 1, -1, 2147483647, int(-2147483647 - 1), 42});
      note("set integers %d,%d %dx%d", r, c, nr, nc);
      SetDataCellInteger(gGrid, r, c, nr, nc, v.data(), int(rnd(3)));
      break;
    }
    case 2: {
      // A complex number takes two doubles, so twice the count is made, and the call for reals
      // uses the same array.
      std::vector<double> v(2 * n);
      for (auto& x : v) x = pick({0.0, -0.0, 1.5, -1e308, 1e-310, 3.0e9, 123456789.123});
      note("set reals or complex %d,%d %dx%d", r, c, nr, nc);
      if (chance(2)) SetDataCellFloat(gGrid, r, c, nr, nc, v.data(), int(rnd(3)));
      else SetDataCellComplex(gGrid, r, c, nr, nc, v.data(), int(rnd(3)));
      break;
    }
    case 3: {
      int32_t t = int32_t(rnd(4));
      note("type %d at %d,%d %dx%d", t, r, c, nr, nc);
      SetDataCellType(gGrid, r, c, nr, nc, &t, 1);
      break;
    }
    case 4: {
      int32_t on = int32_t(rnd(2));
      int which = pick({1, 3, 4, 2, 0});
      note("state %d=%d at %d,%d %dx%d", which, on, r, c, nr, nc);
      SetDataCellState(gGrid, r, c, nr, nc, which, &on, 1);
      break;
    }
    case 5: {
      // One value from -2 to 37 serves three different attributes, so it is out of range for some
      // of them most of the time.
      int32_t v = int32_t(rnd(40)) - 2;
      note("justify/edges/colour %d at %d,%d", v, r, c);
      SetDataCellJustify(gGrid, r, c, nr, nc, &v, 1);
      SetDataCellEdgeSides(gGrid, r, c, nr, nc, &v, 1);
      SetDataCellColor(gGrid, r, c, nr, nc, &v, 1, int(rnd(2)));
      break;
    }
    case 6:
      note("span %d,%d %dx%d", r, c, nr, nc);
      SetDataCellSize(gGrid, r, c, nr, nc);
      break;
    case 7:
      note("selection %d,%d %dx%d", r, c, nr, nc);
      SetGridSelection(gGrid, r, c, nr, nc);
      break;
    case 8:
      note("focus cell %d,%d", r, c);
      SetFocusCell(gGrid, r, c);
      break;
    case 9:
    case 10: {
      // Shrinking to 0 or 1 is as likely as growing, which puts the focus, the ranges, the spans
      // and an open editor outside the new extent unless the grid adjusts them. checkGrid looks
      // for exactly that.
      int64_t a = pick({0, 1, 2, 5, 40, 300}), b = pick({0, 1, 2, 5, 40, -1});
      note("resize to %lldx%lld", static_cast<long long>(a), static_cast<long long>(b));
      SendMessageW(gGrid, GM_RESIZE, WPARAM(a), LPARAM(b));
      break;
    }
    case 11: {
      int64_t a = pick({0, 1, 3, -1, 2000}), b = pick({0, 1, 3, 300});
      note("append %lld,%lld", static_cast<long long>(a), static_cast<long long>(b));
      SendMessageW(gGrid, GM_APPEND, WPARAM(a), LPARAM(b));
      break;
    }
    case 12: {
      // Gives 0, 1, 0x10000 or 0x10001: one random bit in each half of the parameter.
      WPARAM how = WPARAM(rnd(2) | rnd(2) << 16);
      LPARAM cnt = pick({1, 2, 0, -1});
      note("insert %#lx x%ld", long(how), long(cnt));
      SendMessageW(gGrid, GM_INSERT, how, cnt);
      break;
    }
    case 13:
      note("delete lines");
      SendMessageW(gGrid, GM_DELETE, WPARAM(rnd(2)), 0);
      break;
    case 14: {
      int to = int(rnd(6));
      note("convert %d at %d,%d", to, r, c);
      // The message carries the address of these two numbers. A sent message is finished before
      // SendMessageW returns, so a local array will do.
      int32_t at[2] = {r, c};
      SendMessageW(gGrid, GM_CONVERTCELL, WPARAM(to), LPARAM(at));
      break;
    }
    case 15: {
      // One element more than there are lines, so the arrays hold a value even when the matrix is
      // empty.
      std::vector<int32_t> w(size_t(g.cols()) + 1), h(size_t(g.rows()) + 1);
      for (auto& x : w) x = pick({-5, 0, 1, 30, 100000});
      for (auto& x : h) x = pick({-5, 0, 1, 20, 100000});
      note("sizes");
      if (chance(2)) SetColSizes(gGrid, w.data());
      else SetRowSizes(gGrid, h.data());
      break;
    }
    case 16: {
      // Sized for the longer axis, because which of the two heading calls gets the array is
      // decided only afterwards.
      std::vector<std::u16string> s(size_t(std::max(g.rows(), g.cols())) + 1);
      // Long random texts are used only when there are fewer than 50 headings; one of them may
      // have 40000 characters.
      for (auto& t : s) t = s.size() < 50 && chance(3) ? someText() : pick({u"h", u"", u"\u2206\U0001F600"});
      std::vector<const WCHAR*> p(s.size());
      std::transform(s.begin(), s.end(), p.begin(), [](const std::u16string& t) { return t.c_str(); });
      note("headings");
      if (chance(2)) SetColHeadings(gGrid, p.data());
      else SetRowHeadings(gGrid, p.data());
      SendMessageW(gGrid, GM_SETHEADINGS, WPARAM(rnd(4)), 0);
      break;
    }
    case 17:
      note("size to font, precision");
      SizeGridToFont(gGrid);
      SendMessageW(gGrid, GM_SETPRECISION, WPARAM(pick({0, 1, 5, 17, 40})), 0);
      break;
    case 18: {
      UINT id = pick({1560u, 1590u, 1650u, 1730u});
      note("command %u", id);
      SendMessageW(gGrid, WM_COMMAND, id, 0);
      break;
    }
    case 19: {
      // The find dialog, searching and changing with texts of its own.
      HWND dlg = HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(gGrid, "KALO Property - Find Dialog"))));
      // The find dialog stays open from one step to the next and is found by a property of the
      // grid. It is opened again only when that property names no window.
      if (!uint32_t(dlg) || !IsWindow(dlg)) dlg = ShowGridFind(gGrid);
      if (!uint32_t(dlg)) break;
      std::u16string what = pick({u"", u"a", u"1", u"w", u"\u2206", u"x"}), with = someText();
      SetDlgItemTextW(dlg, 11, what.c_str());
      SetDlgItemTextW(dlg, 12, with.size() > 300 ? u"zz" : with.c_str());
      for (int box : {15, 16, 19}) CheckDlgButton(dlg, box, rnd(2));
      int cmd = 104 + int(rnd(5));
      note("find %d", cmd);
      SendMessageW(dlg, WM_COMMAND, WPARAM(cmd), 0);
      break;
    }
    case 20: {
      UINT m = pick({UINT(WM_COPY), UINT(WM_CUT), UINT(WM_PASTE), UINT(WM_CLEAR), UINT(WM_PASTE)});
      // Half of the pastes get fresh text. The others take what an earlier copy or cut, or some
      // other step, left on the clipboard.
      if (m == WM_PASTE && chance(2)) offerClipboardText();
      note("clipboard message %#x", m);
      SendMessageW(gGrid, m, 0, 0);
      break;
    }
    case 21: {
      // A nested block: items of text and numbers, some nested again.
      std::vector<std::string> items;
      for (size_t i = 0; i < n; ++i) {
        // The items mix characters, an empty text, single integers, short lists and a nested
        // array, so one block holds values that fit a cell and values that may not.
        switch (rnd(4)) {
          case 0: items.push_back(cdrtext::chars(chance(2) ? "abc" : "")); break;
          case 1: items.push_back(cdrtext::ints({int32_t(i)}, int(rnd(2)))); break;
          case 2: items.push_back(cdrtext::nested({cdrtext::chars("x")})); break;
          default: items.push_back(cdrtext::ints({1, 2, 3})); break;
        }
      }
      std::string block = cdrtext::nested(items);
      note("nested block %d,%d %dx%d", r, c, nr, nc);
      SetDataCellCdr(gGrid, r, c, nr, nc, block.data(), int(rnd(2)));
      break;
    }
    case 22:
      note("enable toggled");
      // A disabled grid stays so until this case is drawn again or the episode ends, so the steps
      // in between run against it.
      EnableWindow(gGrid, !IsWindowEnabled(gGrid));
      break;
    default: {
      // Keeps the block to at most 3 by 3, as the call may make controls for the cells, and leaves
      // out a start before the first row.
      if (nr > 3 || nc > 3 || r < 0) break;
      note("date pickers %d,%d %dx%d", r, c, nr, nc);
      CreateCellDatePickers(gGrid, r, c, nr, nc, int(rnd(2)), nullptr);
      break;
    }
  }
  pump();
}

// Declared ahead because gridStep calls them, while they in turn use gridProgram and others that
// stand above.
void slaveStep();
void printStep();

// Slave steps, in episodes that have them, and the rare prints are drawn first. Of the rest, eight
// in twenty are keys, four mouse actions, one a resize, one a change of focus and six a program
// call.
void gridStep() {
  GridModel* g = GridModelOf(gGrid);
  if (!g) return;
  if (gSlaveEpisode && chance(3)) return slaveStep();
  if (chance(40)) return printStep();
  switch (rnd(20)) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7: typeSomething(); break;
    case 8:
    case 9:
    case 10:
    case 11: mouseOn(chance(5) ? gTop : gGrid); break;
    case 12: resizeTop(); break;
    case 13: moveFocus(gGrid); break;
    // Changes how topProc answers and falls through to a program call, so the new answers can be
    // met at once.
    case 14: gAnswer9 = int(rnd(2)), gAnswer10 = int(rnd(2)); [[fallthrough]];
    default: gridProgram(); break;
  }
}

// ---- Slave grids -------------------------------------------------------------------------------
// Grids beside the one under test, coupled to it or to each other on either axis, made, refilled,
// reshaped, typed into and destroyed (a master before its slave too) while their peers scroll.

std::vector<HWND> gSlaves;
// What the run reached, for its last line: couplings taken, prints by the code they answered.
long gCouplings = 0, gPrints[4] = {}, gDialogPrints[2] = {};

// A handle can be zero, name a destroyed window or name a window that is no grid, such as gTop.
// Only a handle that passes all three tests may have its model used.
bool liveGrid(HWND w) { return uint32_t(w) && IsWindow(w) && GridModelOf(w); }

// The grid under test comes first if it still lives, then the live slaves. gSlaves may hold
// handles of windows already destroyed, so loops over grids go through here.
std::vector<HWND> gridsNow() {
  std::vector<HWND> all;
  if (liveGrid(gGrid)) all.push_back(gGrid);
  for (HWND s : gSlaves)
    if (liveGrid(s)) all.push_back(s);
  return all;
}

// Runs `f` with another grid taking the place of the one under test.
template <class F>
void onGrid(HWND w, F f) {
  // gridProgram and checkGrid take their window from gGrid and not from an argument, hence the
  // exchange. The old handle is put back even if `f` destroyed one of the grids.
  HWND keep = gGrid;
  gGrid = w;
  f();
  gGrid = keep;
}

void makeSlave() {
  GridModel* g = GridModelOf(gGrid);
  // Up to four slaves, counting those that were destroyed by other means and are still in the
  // list.
  if (!g || gSlaves.size() >= 4) return;
  // Mostly an extent that matches on one axis, so the coupling is taken.
  int rows = chance(3) ? pick({0, 1, 4, 40}) : g->rows(), cols = chance(3) ? pick({0, 1, 4, 40}) : g->cols();
  // Half of the slaves are one to three columns wide and a quarter one to three rows high, like a
  // strip of headings beside the main grid.
  if (chance(2)) cols = pick({1, 2, 3});
  else if (chance(2)) rows = pick({1, 2, 3});
  DWORD style = DWORD(rnd(0x800)) | (chance(2) ? DWORD(WS_HSCROLL) : 0u) | (chance(2) ? DWORD(WS_VSCROLL) : 0u) |
                WS_CHILD | WS_VISIBLE;
  int x = pick({0, 30, 300}), y = pick({0, 40, 200}), cx = pick({1, 60, 250}), cy = pick({1, 50, 300});
  GridCtlData d{10, rows, cols};
  HWND s = CreateWindowExW(0, u"KALO Grid Unicode Class1", u"", style, x, y, cx, cy, gTop,
                           uintptr_t(100 + gSlaves.size()), nullptr, &d);
  note("slave %u: %dx%d style %#lx at %d,%d %dx%d", unsigned(uint32_t(s)), rows, cols, long(style), x, y, cx, cy);
  if (!uint32_t(s)) return;
  if (rows && cols && !chance(4)) {
    int32_t entry = CT_ENTRY;
    SetDataCellType(s, 0, 0, rows, cols, &entry, 1);
  }
  gSlaves.push_back(s);
}

// May return a null handle when no grid is left; callers that use the model test it with liveGrid.
HWND anyGrid() {
  std::vector<HWND> all = gridsNow();
  return all.empty() ? HWND{} : all[rnd(uint32_t(all.size()))];
}

// Tries to couple two grids on one axis. A refusal is a proper answer and only gets logged; a
// coupling that was taken must be reported back and must have given the slave enough room.
void linkSome() {
  HWND a = chance(2) ? gGrid : anyGrid(), b = anyGrid();
  // One try in ten offers a bad peer: none, a window that is no grid, or the grid itself.
  if (chance(10)) b = pick({HWND{}, gTop, a});
  bool vertical = chance(2);
  int rc = vertical ? SetVertSlave(a, b) : SetHorzSlave(a, b);
  note("%s slave of %u: %u -> %d", vertical ? "vertical" : "horizontal", unsigned(uint32_t(a)), unsigned(uint32_t(b)),
       rc);
  if (rc != 0) return;
  ++gCouplings;
  if ((vertical ? GetVertSlave(a) : GetHorzSlave(a)) != b) broken("a coupling taken is not reported");
  RECT ra, rb;
  GetClientRect(a, &ra);
  GetClientRect(b, &rb);
  // The slave's window is as large as it can be made; a minimum size may keep it larger.
  if (vertical ? rb.bottom < ra.bottom : rb.right < ra.right) {
    char m[120];
    snprintf(m, sizeof m, "a coupled slave's client is smaller: %ldx%ld against the master's %ldx%ld", long(rb.right),
             long(rb.bottom), long(ra.right), long(ra.bottom));
    broken(m);
  }
}

void scrollSome(HWND w) {
  switch (rnd(4)) {
    case 0: {
      // The code fills the low word alone, so SB_THUMBPOSITION arrives with position 0 and scrolls
      // to the start.
      WPARAM code = WPARAM(pick({SB_LINEUP, SB_LINEDOWN, SB_PAGEUP, SB_PAGEDOWN, SB_PAGEDOWN, SB_THUMBPOSITION}));
      bool vertical = chance(2);
      note("%s scroll %u on %u", vertical ? "vertical" : "horizontal", unsigned(code), unsigned(uint32_t(w)));
      SendMessageW(w, vertical ? WM_VSCROLL : WM_HSCROLL, code, 0);
      break;
    }
    case 1: {
      int delta = pick({120, -120, -360, -1200, 1200});
      note("wheel %d on %u", delta, unsigned(uint32_t(w)));
      // Sent straight to the window, unlike the wheel in mouseOn, so it reaches this grid wherever
      // the pointer is.
      SendMessageW(w, WM_MOUSEWHEEL, WPARAM(uint16_t(int16_t(delta))) << 16, 0);
      break;
    }
    case 2: {
      GridModel* g = GridModelOf(w);
      // A grid that is gone or empty gives cell 0,0, which the call then has to refuse or ignore.
      int r = g && g->rows() ? int(rnd(uint32_t(g->rows()))) : 0,
          c = g && g->cols() ? int(rnd(uint32_t(g->cols()))) : 0;
      note("focus cell %d,%d on %u", r, c, unsigned(uint32_t(w)));
      SetFocusCell(w, r, c);
      break;
    }
    default:
      note("keys on %u", unsigned(uint32_t(w)));
      SetFocus(w);
      pump();
      typeSomething();
      break;
  }
  pump();
}

// A coupling seen before a step: the two grids, the axis and whether they stood alike, with the
// same extent, sizes and room on the axis and the same first line shown.
struct Link {
  // Only a pair that stood alike can be held to it afterwards; a coupling may well be taken
  // between grids of unlike sizes, and those can scroll differently.
  HWND a, b;
  bool vertical, alike;
};

// Lists the line sizes on one axis and adds the room left after the headings. Three rows of 20 in
// a client 200 high with headings of 25 give 20, 20, 20, 175. Two lists are equal only if count,
// sizes and room all agree.
std::vector<int32_t> sizesOf(HWND w, bool vertical) {
  GridModel& g = *GridModelOf(w);
  int32_t n = vertical ? g.rows() : g.cols();
  std::vector<int32_t> v(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) v[size_t(i)] = vertical ? g.rowHeight(i) : g.colWidth(i);
  v.push_back(vertical ? g.clientH - g.headY() : g.clientW - g.headX());
  return v;
}

bool sameFirst(HWND a, HWND b, bool vertical) {
  GridModel &x = *GridModelOf(a), &y = *GridModelOf(b);
  return vertical ? x.firstRow == y.firstRow : x.firstCol == y.firstCol;
}

// Collects the couplings on both axes and is a check as well: a slave handle that no longer names
// a live grid ends the run.
std::vector<Link> linksNow() {
  std::vector<Link> out;
  for (HWND a : gridsNow())
    for (bool vertical : {true, false}) {
      HWND b = vertical ? GetVertSlave(a) : GetHorzSlave(a);
      if (!uint32_t(b)) continue;
      if (!liveGrid(b)) broken("a grid names a destroyed grid as its slave");
      out.push_back({a, b, vertical, sizesOf(a, vertical) == sizesOf(b, vertical) && sameFirst(a, b, vertical)});
    }
  return out;
}

// Grids that stood alike on a coupled axis still do after a step that scrolled one of them, unless
// the step reshaped either.
void checkLinks(const std::vector<Link>& before) {
  for (const Link& l : before) {
    // Leaves out pairs that were not alike before the step or lost a grid during it. The next two
    // tests leave out pairs that were uncoupled or now differ in size, so what remains must still
    // show the same first line.
    if (!l.alike || !liveGrid(l.a) || !liveGrid(l.b)) continue;
    if ((l.vertical ? GetVertSlave(l.a) : GetHorzSlave(l.a)) != l.b) continue;
    if (sizesOf(l.a, l.vertical) != sizesOf(l.b, l.vertical)) continue;
    if (!sameFirst(l.a, l.b, l.vertical)) broken("coupled grids alike on an axis were scrolled apart");
  }
  // The result is dropped; the call is made for its test that no grid names a destroyed one.
  linksNow();
}

void slaveStep() {
  // The first slave step of an episode tries to make a slave, later ones do so one time in eight.
  if (gSlaves.empty() || chance(8)) makeSlave();
  switch (rnd(12)) {
    case 0:
    case 1: linkSome(); break;
    case 2:
    case 3:
    case 4:
    case 5: {
      // The state must be taken before the scroll, because only the comparison tells whether the
      // scroll drove the grids apart.
      std::vector<Link> before = linksNow();
      scrollSome(chance(2) ? gGrid : anyGrid());
      checkLinks(before);
      break;
    }
    case 6: {
      // The program refills or reshapes a slave, then the user scrolls its master.
      HWND s = anyGrid();
      if (!liveGrid(s)) break;
      note("program on %u", unsigned(uint32_t(s)));
      // The slave takes the place of gGrid for this call, and may be reshaped or emptied while
      // still coupled. The scroll that follows makes its master deal with the change.
      onGrid(s, gridProgram);
      if (liveGrid(gGrid)) scrollSome(gGrid);
      break;
    }
    case 7: mouseOn(anyGrid()); break;
    case 8: {
      if (gSlaves.empty()) break;
      size_t i = rnd(uint32_t(gSlaves.size()));
      note("destroy slave %u", unsigned(uint32_t(gSlaves[i])));
      if (IsWindow(gSlaves[i])) DestroyWindow(gSlaves[i]);
      // The handle leaves the list before the master is scrolled, so nothing below picks it again.
      // The master has to have dropped it on its own.
      gSlaves.erase(gSlaves.begin() + long(i));
      pump();
      if (liveGrid(gGrid)) scrollSome(gGrid);
      break;
    }
    case 9: {
      // The master goes first: its slaves are scrolled, typed into and coupled again after it.
      if (!chance(4)) break;
      note("destroy the grid under test");
      DestroyWindow(gGrid);
      pump();
      // Six actions among the survivors while the grid they were coupled to is gone. Step then
      // finds gGrid dead and starts the next episode.
      for (int i = 0; i < 6; ++i)
        if (HWND s = anyGrid(); liveGrid(s)) chance(3) ? linkSome() : scrollSome(s);
      linksNow();
      break;
    }
    default: {
      HWND s = anyGrid();
      if (!liveGrid(s)) break;
      onGrid(s, checkGrid);
      break;
    }
  }
}

// ---- Printing ----------------------------------------------------------------------------------
// The grid printed on the PDF printer, on paper and margins of the program's choice and through
// the text windows' print path with its dialogs, while a timer edits, reshapes or destroys it as
// pages turn (the abort procedure serves messages between pages).

std::string gPdf;
// Kept from one print to the next, so a later dialog starts with the device handles an earlier one
// left here. Finish frees them.
textwin::PrintSettings gPrintSettings{};

// Fires once: a timer without a window repeats until killed, so that comes first. It runs from
// inside a print, in pumpingAbort or a dialog's loop, and so changes the grid beneath the printing
// code.
void midPrint(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(HWND{}, id);
  if (!liveGrid(gGrid)) return;
  switch (rnd(6)) {
    case 0: note("  mid-print: destroy the grid"), DestroyWindow(gGrid); break;
    case 1: note("  mid-print: destroy the top"), DestroyWindow(gTop); break;
    case 2: {
      int64_t a = pick({0, 1, 2, 50}), b = pick({0, 1, 3, 40});
      note("  mid-print: resize to %lldx%lld", static_cast<long long>(a), static_cast<long long>(b));
      SendMessageW(gGrid, GM_RESIZE, WPARAM(a), LPARAM(b));
      break;
    }
    case 3: note("  mid-print: delete lines"), SendMessageW(gGrid, GM_DELETE, WPARAM(rnd(2)), 0); break;
    default: note("  mid-print: program"), gridProgram(); break;
  }
}

// The user gives up on a long print after some pages, as the cancel dialog would.
int gPagesLeft = 0;
BOOL pumpingAbort(HDC, int error) {
  // With gPagesLeft at 8, eight calls go on and the ninth returns FALSE, which cancels the print.
  if (error || --gPagesLeft < 0) return FALSE;
  MSG m;
  for (int i = 0; i < 400 && PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE); ++i) {
    // Differs from pump in that other timers without a window are dispatched, which is how
    // midPrint gets to run between pages. Only the closer is dropped.
    if (m.message == WM_QUIT || (m.message == WM_TIMER && m.hwnd == HWND{} && m.wParam == gCloser)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return TRUE;
}

// Presses OK in the print dialog from its own loop's message filter. The driver's closer is
// overdue whenever a modal loop starts and would cancel first: its ticks are held back while the
// print dialog is up, and serve the dialogs that follow it.
HHOOK gOkHook{};
LRESULT pressPrintOk(int code, WPARAM wp, LPARAM lp) {
  auto* m = reinterpret_cast<MSG*>(lp);
  HWND d = GetActiveWindow();
  char16_t title[32]{};
  if (code == MSGF_DIALOGBOX && m && uint32_t(d) && GetWindowTextW(d, title, 32) && std::u16string(title) == u"Print") {
    // The filter sees many messages while one dialog is up. The property marks the dialog, so OK
    // is posted to it once.
    if (!GetPropW(d, u"Keys Fuzz Pressed")) {
      SetPropW(d, u"Keys Fuzz Pressed", reinterpret_cast<HANDLE>(intptr_t(1)));
      PostMessageW(d, WM_COMMAND, IDOK, 0);
    }
    // A nonzero result tells the dialog's loop that the message is dealt with, so the closer's
    // tick is not dispatched.
    if (m->message == WM_TIMER && m->hwnd == HWND{} && m->wParam == gCloser) return 1;
  }
  return CallNextHookEx(gOkHook, code, wp, lp);
}

void printStep() {
  GridModel* g = GridModelOf(gGrid);
  if (!g) return;
  int64_t cells = int64_t(g->rows()) * g->cols();
  // More than 2000 cells are printed as a range only, which limits the pages; a smaller grid is
  // printed as a range one time in three.
  bool selection = cells > 2000 || chance(3);
  if (selection && chance(2)) {
    int r, c, nr, nc;
    blockIn(*g, r, c, nr, nc);
    SetGridSelection(gGrid, r, c, nr, nc);
  }
  if (chance(4)) SendMessageW(gGrid, GM_SETHEADINGS, WPARAM(rnd(2)), 0);
  if (chance(4)) SendMessageW(gGrid, GM_SETPRINTPACKING, WPARAM(rnd(2)), 0);
  // Due after 1 to 20 milliseconds, but served only if the print runs a loop that dispatches it.
  // What has not fired is killed after the print.
  UINT_PTR mid = chance(3) ? SetTimer(HWND{}, 0, 1 + rnd(20), midPrint) : 0;
  // A message the program posted before printing, served where the first loop serves messages:
  // the print dialog's, or the abort procedure's as the first page ends.
  if (chance(3)) {
    switch (rnd(4)) {
      case 0: note("posted: close the top"), PostMessageW(gTop, WM_CLOSE, 0, 0); break;
      case 1: note("posted: close the grid"), PostMessageW(gGrid, WM_CLOSE, 0, 0); break;
      case 2: note("posted: delete lines"), PostMessageW(gGrid, GM_DELETE, WPARAM(rnd(2)), 0); break;
      default: note("posted: resize"), PostMessageW(gGrid, GM_RESIZE, WPARAM(rnd(4)), LPARAM(rnd(4))); break;
    }
  }
  if (chance(3)) {
    // The text windows' print path: its page setup or print dialog, then the grid's printer.
    SetPropW(gTop, u"KALO Property - Window Type", reinterpret_cast<HANDLE>(intptr_t(4)));
    // Three times in four the hook presses OK, so the grid really gets printed. Otherwise the
    // driver's closer answers the dialog.
    if (!chance(4)) gOkHook = SetWindowsHookExW(WH_MSGFILTER, pressPrintOk, nullptr, GetCurrentThreadId());
    bool setup = chance(6);
    note("print through the dialog%s%s", setup ? ", page setup" : "", gOkHook ? "" : ", answered by the closer");
    int rc = textwin::Print(gGrid, &gPrintSettings, setup, u"kalo-gkf-print");
    note("  printed: %d", rc);
    ++gDialogPrints[rc != 0];
    // The hook must go before the next step, or it would act on the messages of later dialogs too.
    // The empty handle is also what the log line above goes by the next time.
    if (gOkHook) UnhookWindowsHookEx(gOkHook), gOkHook = HHOOK{};
  } else {
    DEVMODEW dm{};
    dm.dmSize = sizeof dm;
    // Only the members named here are taken from the structure; the others are left to the
    // printer.
    dm.dmFields = DM_PAPERWIDTH | DM_PAPERLENGTH | DM_ORIENTATION;
    // Paper sizes are in tenths of a millimetre: 2100 by 2970 is A4, and 300 is a sheet 30
    // millimetres wide. One side in four is drawn from the extremes, which may leave no room for
    // even one cell.
    dm.dmPaperWidth = short(chance(4) ? pick({1, 30, 100, 32767}) : pick({300, 600, 2100}));
    dm.dmPaperLength = short(chance(4) ? pick({1, 30, 100, 32767}) : pick({200, 600, 2970}));
    dm.dmOrientation = short(pick({DMORIENT_PORTRAIT, DMORIENT_LANDSCAPE}));
    int32_t margins[4];
    for (int32_t& m : margins) m = chance(12) ? pick({-20, 100000, 3000}) : pick({0, 0, 5, 40, 300});
    note("print %s on paper %dx%d margins %d,%d,%d,%d", selection ? "the range" : "whole", dm.dmPaperWidth,
         dm.dmPaperLength, margins[0], margins[1], margins[2], margins[3]);
    HDC dc = CreateDCW(u"WINSPOOL", u"" KALO_PDF_PRINTER_NAME, nullptr, &dm);
    if (!uint32_t(dc)) broken("the PDF printer gave no context");
    std::u16string out(gPdf.begin(), gPdf.end());
    DOCINFOW di{sizeof di, u"Grid", out.c_str(), nullptr, 0};
    gPagesLeft = 8 + int(rnd(24));
    // A print of more than 2000 cells always gets the abort procedure, because its page count is
    // what ends a long print. Smaller grids go without it one time in three, so no messages are
    // served between their pages.
    if (cells > 2000 || !chance(3)) SetAbortProc(dc, pumpingAbort);
    if (StartDocW(dc, &di) <= 0 || StartPage(dc) <= 0) broken("the PDF printer did not start");
    int rc = PrintGrid(gGrid, dc, selection, chance(6) ? nullptr : margins);
    note("  printed: %d", rc);
    // These four are the codes accepted from PrintGrid, also when the grid was destroyed or
    // reshaped halfway. Testing them first keeps the index into gPrints within its four slots,
    // 1003 going to the last.
    if (rc != 0 && rc != 1 && rc != 2 && rc != 1003) broken("the grid's printer answered no code of its own");
    ++gPrints[rc == 1003 ? 3 : rc];
    EndPage(dc);
    EndDoc(dc);
    DeleteDC(dc);
  }
  // midPrint kills its own timer when it fires; this covers the one that never did, which would
  // otherwise act during some later print.
  if (mid) KillTimer(HWND{}, mid);
  unlink(gPdf.c_str());
  if (const char* home = getenv("HOME")) unlink((std::string(home) + "/kalo-gkf-print.pdf").c_str());
  pump();
}

// ---- The dialog editor -------------------------------------------------------------------------

std::vector<uint8_t> gTemplate;

// Crafts a dialog template with no to five controls and opens the editor on it in a fresh top
// window. Controls may lie partly or wholly outside the dialog's frame.
void makeEditor() {
  dtc::Craft c;
  c.frame().text = "Edited";
  c.frame().x = 20, c.frame().y = 60, c.frame().cx = int16_t(pick({40, 200, 400})),
  c.frame().cy = int16_t(pick({30, 120, 300}));
  c.frame().style = 0x80000080u;
  c.frame().data = dtc::u32(0x01 | 0x02 | 0x100);
  struct Kind {
    uint16_t kind;
    uint32_t style;
    const char* text;
  };
  static const Kind kKinds[] = {{3, 0x80020000u | 0x400, "Push"},
                                {3, 0x80020000u | 2, "Check"},
                                {5, 0x80000000u | 0x4001, "Label"},
                                {5, 0x80000000u | 2, "Group"},
                                {6, 0x80020000u | 0x08, "entry"},
                                {7, 0x80000000u | 0x01, ""},
                                {8, 0x80000000u, ""},
                                {10, 0x80000000u | 0x06, "multi"}};
  int count = int(rnd(6));
  // A kind may be drawn more than once; the ids run from 1 upwards, so they are unique at the
  // start.
  for (int i = 0; i < count; ++i) {
    const Kind& k = pick(kKinds);
    dtc::CItem& it = c.add(k.kind, k.style, uint16_t(i + 1), k.text);
    it.x = int16_t(pick({-30, 0, 5, 60, 150, 500})), it.y = int16_t(pick({-10, 0, 10, 60, 250}));
    it.cx = int16_t(pick({1, 10, 40, 300})), it.cy = int16_t(pick({1, 8, 14, 100}));
  }
  // Held in a global so that the bytes outlive this call; offerEditorClipboard builds its blocks
  // from them too.
  gTemplate = c.bytes();
  int cx = pick({200, 780, 1200}), cy = pick({150, 560, 900});
  note("editor on %d controls in %dx%d", count, cx, cy);
  gTop = CreateWindowExW(0, u"Keys Fuzz Top", u"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, cx, cy, HWND{}, 0,
                         HINSTANCE{}, nullptr);
  RECT rc;
  GetClientRect(gTop, &rc);
  const void* words[1] = {gTemplate.data()};
  gEditor = CreateWindowExW(0, u"KALO Dialog Editor Class", u"", WS_CHILD | WS_VISIBLE, 0, 0, rc.right, rc.bottom, gTop,
                            32776, HINSTANCE{}, words);
  if (!uint32_t(gEditor)) broken("the editor was not made");
  SetActiveWindow(gTop);
  pump();
}

// The editor's commands: tools, editing, layout, its dialogs and modes.
const UINT kEditorCommands[] = {
    1020, 1250, 1280, 1340,  1680,  1770,  1780,  1790,  1930,  2050, 2100, 2540, 2570, 2610, 2630, 2840, 2870,
    2970, 3100, 3130, 15010, 15020, 15030, 15060, 15080, 15100, 1260, 1520, 1690, 1700, 1170, 2270, 2550, 3010,
    1290, 2900, 2920, 2960,  3040,  1030,  1040,  1050,  1060,  1070, 1080, 1180, 1190, 2850, 2860, 1150, 1160,
    1710, 1720, 2790, 2800,  2110,  2120,  2130,  2140,  2760,  2770, 2830, 1260, 1260, 2920, 2960};

// A second timer, armed before a drag or a modal dialog: the program deletes the control being
// dragged or edited while the user holds it.
UINT_PTR gDeleter = 0;
void deleteNow(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(HWND{}, id);
  // Tells editorStep that this timer is spent, so it does not kill it a second time.
  if (id == gDeleter) gDeleter = 0;
  // Posted and not sent, so the command arrives through the loop that serves the drag or the
  // dialog, as a message of its own.
  if (IsWindow(gEditor)) PostMessageW(gEditor, WM_COMMAND, 1260, 0);
}

void offerEditorClipboard() {
  UINT fmt = RegisterClipboardFormatW(kalo::dlged::kClipFormat);
  std::vector<uint8_t> block = kalo::dlged::makeClipBlock(rnd(2), gTemplate.data(), uint32_t(gTemplate.size()));
  // Half of the blocks have one random bit flipped somewhere after the first eight bytes, so the
  // reader of the paste meets damaged content.
  if (chance(2) && block.size() > 8) block[8 + rnd(uint32_t(block.size() - 8))] ^= uint8_t(1u << rnd(8));
  // One block in four is cut to a shorter length, possibly to nothing.
  if (chance(4)) block.resize(rnd(uint32_t(block.size())));
  if (!OpenClipboard(gTop)) return;
  EmptyClipboard();
  // At least one byte is asked for, because a movable block of size 0 has no memory behind it that
  // could be locked.
  if (HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, std::max<size_t>(block.size(), 1))) {
    if (!block.empty()) memcpy(GlobalLock(h), block.data(), block.size()), GlobalUnlock(h);
    SetClipboardData(fmt, h);
  }
  CloseClipboard();
  note("editor clipboard of %zu", block.size());
}

// Timers armed in a step belong to that step: the mouse or command runs, and whatever has not
// fired by the end is killed.
void editorStep() {
  DlgEditRecord* r = GetDlgEditRecord(gEditor);
  if (!r) return;
  switch (rnd(22)) {
    case 0:
    case 1: {
      // A tool from the palette.
      int i = int(rnd(30));
      // The palette has five cells to a row, 32 pixels apart after a margin of 2, and 16 more
      // leads to the middle. Cell 7 is column 2 of row 1, so the point is 82,50.
      POINT p{2 + 32 * (i % 5) + 16, 2 + 32 * (i / 5) + 16};
      ClientToScreen(r->palette, &p);
      note("palette cell %d", i);
      kalo::wl::injectMouse(WM_LBUTTONDOWN, p.x, p.y, MK_LBUTTON);
      kalo::wl::injectMouse(WM_LBUTTONUP, p.x, p.y, 0);
      pump();
      break;
    }
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      // Armed before the button goes down, so it can fire inside the loop that a drag runs.
      if (chance(4)) gDeleter = SetTimer(HWND{}, 0, 1 + rnd(30), deleteNow);
      mouseOn(chance(8) ? gEditor : r->selection);
      break;
    case 7:
    case 8: {
      // On a control of the dialog: its middle or its bottom-right handle.
      int n = CountDirectChildren(r->dialog);
      if (n == 0) break;
      HWND c = NthDirectChild(r->dialog, int(rnd(uint32_t(n))));
      RECT q;
      GetWindowRect(c, &q);
      // Pressing in the middle moves the control; the bottom right corner is where a sizing handle
      // sits.
      POINT a = chance(2) ? POINT{(q.left + q.right) / 2, (q.top + q.bottom) / 2} : POINT{q.right, q.bottom};
      POINT b{a.x + pick({-5000, -40, 3, 40, 5000}), a.y + pick({-5000, -30, 2, 30, 5000})};
      if (chance(3)) gDeleter = SetTimer(HWND{}, 0, 1 + rnd(20), deleteNow);
      note("drag control %d from %ld,%ld to %ld,%ld", GetDlgCtrlID(c), long(a.x), long(a.y), long(b.x), long(b.y));
      kalo::wl::injectMouse(WM_LBUTTONDOWN, a.x, a.y, MK_LBUTTON);
      // Three even moves, the last one exactly at b. The release is left out one time in five, so
      // the next step starts with the drag still going.
      for (int i = 1; i <= 3; ++i)
        kalo::wl::injectMouse(WM_MOUSEMOVE, a.x + (b.x - a.x) * i / 3, a.y + (b.y - a.y) * i / 3, MK_LBUTTON);
      if (!chance(5)) kalo::wl::injectMouse(WM_LBUTTONUP, b.x, b.y, 0);
      pump();
      break;
    }
    case 9:
    case 10:
    case 11: {
      // Some ids stand in the table more than once and are drawn more often; 1260, the one
      // deleteNow posts, stands there three times.
      UINT id = pick(kEditorCommands);
      // For these commands half of the runs delete the control while the command is still at work.
      if ((id == 2920 || id == 1700 || id == 2550) && chance(2)) gDeleter = SetTimer(HWND{}, 0, 5, deleteNow);
      note("command %u", id);
      SendMessageW(gEditor, WM_COMMAND, id, 0);
      pump();
      break;
    }
    case 12:
    case 13:
    case 14:
      if (chance(3)) SetFocus(r->selection);
      typeSomething();
      break;
    case 15: {
      // Typing into the panel's title, id and name fields.
      int item = pick({14005, 14007, 14009, 14006});
      HWND f = GetDlgItem(r->panel, item);
      if (!uint32_t(f)) break;
      note("panel field %d", item);
      SetFocus(f);
      pump();
      // Up to five key actions, none included, which leaves a field changed but not always
      // confirmed.
      for (int i = int(rnd(6)); i > 0; --i) typeSomething();
      break;
    }
    case 16: {
      UINT m = pick({UINT(WM_COPY), UINT(WM_CUT), UINT(WM_PASTE), UINT(WM_PASTE)});
      if (m == WM_PASTE && chance(2)) offerEditorClipboard();
      note("editor clipboard message %#x", m);
      SendMessageW(gEditor, m, 0, 0);
      pump();
      break;
    }
    case 17: resizeTop(); break;
    case 18: moveFocus(r->selection); break;
    case 19: {
      static const char* const kHandlers[] = {"", "x←1", "'a'", "⎕←1 2 3"};
      const char* text = pick(kHandlers);
      uint32_t code = pick({1u, 2u, 7u, 0u, 0xFFFFFFFFu});
      note("handler %u", code);
      DlgEditSetEventHandler(gEditor, code, text);
      break;
    }
    case 20:
      note("modify flag, menu");
      SendMessageW(gEditor, EM_SETMODIFY, WPARAM(rnd(2)), 0);
      SendMessageW(gEditor, WM_INITMENU, 0, 0);
      break;
    default: {
      int item = pick({1, 2, 0});
      note("right double click / remake %d", item);
      // Only 0 is told apart here: one draw in three remakes the dialog, the other two double
      // click with the right button.
      if (item == 0) {
        DlgEditRemakeDialog(r);
      } else {
        POINT p = pointIn(r->selection);
        for (int i = 0; i < 2; ++i) {
          kalo::wl::injectMouse(WM_RBUTTONDOWN, p.x, p.y, MK_RBUTTON);
          kalo::wl::injectMouse(WM_RBUTTONUP, p.x, p.y, 0);
        }
        pump();
      }
      break;
    }
  }
  // Without this a timer that did not fire during its step would stay armed and delete a control
  // in a later one, which the log would not explain.
  if (gDeleter) {
    KillTimer(HWND{}, gDeleter);
    gDeleter = 0;
  }
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __lsan_do_recoverable_leak_check();
#endif

// Each episode's windows go with it; under the sanitizers what they left is looked for then, so
// a leak is reported with the episode that made it.
void endEpisode() {
  // Destroying the top takes its children along, so the grid, the slaves and the editor need no
  // call of their own.
  if (uint32_t(gTop) && IsWindow(gTop)) DestroyWindow(gTop);
  pump();
  gTop = gGrid = gEditor = HWND{};
  gSlaves.clear();
#if defined(__SANITIZE_ADDRESS__)
  // The answer is nonzero if a leak was found. It is asked after the handles and the slave list
  // are cleared, while the log still holds the steps of this episode.
  if (__lsan_do_recoverable_leak_check()) broken("the episode leaked");
#endif
}

}  // namespace

// Must run before the first Step, as the window class, the name of the PDF file and the second
// window come from here. `closer` is the driver's timer, which pump and the print loops have to
// know by its id.
void Start(UINT_PTR closer) {
  gCloser = closer;
  // The process id keeps runs that go on at the same time from writing to one file.
  gPdf = "/tmp/kalo-gkf-" + std::to_string(getpid()) + ".pdf";
  registerTop();
  gOther = CreateWindowExW(0, u"Keys Fuzz Top", u"Other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 900, 500, 100, 80, HWND{},
                           0, nullptr, nullptr);
}

// Ends the last episode with its leak check, prints what the run reached, then frees what lives
// across episodes: the print settings and the second window.
void Finish() {
  endEpisode();
  printf(
      "gridkit keys fuzz: %ld couplings taken; printed 0: %ld, 1: %ld, 2: %ld, 1003: %ld; through the dialog "
      "0: %ld, else %ld\n",
      gCouplings, gPrints[0], gPrints[1], gPrints[2], gPrints[3], gDialogPrints[0], gDialogPrints[1]);
  GlobalFree(gPrintSettings.print.hDevMode);
  GlobalFree(gPrintSettings.print.hDevNames);
  gPrintSettings = {};
  if (IsWindow(gOther)) DestroyWindow(gOther);
  pump();
}

// The log as one text, oldest line first, for a driver that reports a failure itself.
std::string Recent() {
  std::string s;
  for (const std::string& l : gLog) s += "\n  " + l;
  return s;
}

// Runs one action. A new episode starts when the old one has used up its steps or a step destroyed
// the top or the window under test, so no step begins on a dead window.
void Step(long n) {
  if (n >= gEpisodeEnd || !IsWindow(gTop) || !IsWindow(gEditorEpisode ? gEditor : gGrid)) {
    endEpisode();
    // Cleared only after endEpisode, so a leak found there is still reported with the steps that
    // led to it.
    gLog.clear();
    gEditorEpisode = chance(3);
    gSlaveEpisode = !gEditorEpisode && chance(3);
    // An episode lasts 50 to 449 steps unless its windows go earlier.
    gEpisodeEnd = n + 50 + long(rnd(400));
    if (gEditorEpisode) makeEditor();
    else makeGrid();
  }
  if (gEditorEpisode) {
    editorStep();
    // The step may have destroyed the editor, so it is tested again; the full check runs on every
    // fourth step only.
    if (IsWindow(gEditor) && n % 4 == 0) checkEditor();
  } else {
    gridStep();
    if (n % 4 == 0)
      for (HWND w : gridsNow()) onGrid(w, checkGrid);
  }
}

}  // namespace gkf
