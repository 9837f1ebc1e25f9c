// Splitter layout, the custom control's notifications, list-view columns and library versions.
#include <gtest/gtest.h>

#include <vector>

#include "kalo/panekit.h"

namespace {

// Checks window helpers by building small window trees on the headless backend and reading back
// positions, pixels and notifications. The splitter tests set a frame style as a property, call
// InitializeSplitter and then follow the SplitterData it attaches to the dialog. The custom
// control test sends messages to a child and compares what its parent collects in the global
// notes. The last test asks for a column count and for library version numbers.
struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

void registerOnce(const char16_t* name, WNDPROC proc) {
  WNDCLASSEXW wc{sizeof wc, 0, proc, 0, 4, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, name, nullptr};
  RegisterClassExW(&wc);  // a second registration fails harmlessly
}

HWND child(HWND parent, int x, int y, int cx, int cy) {
  registerOnce(u"Pane", DefWindowProcW);
  return CreateWindowExW(0, u"Pane", u"", WS_CHILD | WS_VISIBLE, x, y, cx, cy, parent, 0, nullptr, nullptr);
}

// A popup without a frame at (0, 0), so its client area is the full cx by cy, and the screen
// coordinates from rectOf can be compared directly with the splitter's client coordinates.
HWND dialog(int cx, int cy) {
  registerOnce(u"Split Dialog", DefWindowProcW);
  HWND d = CreateWindowExW(0, u"Split Dialog", u"", WS_POPUP, 0, 0, cx, cy, HWND{}, 0, nullptr, nullptr);
  ShowWindow(d, SW_SHOW);
  return d;
}

RECT rectOf(HWND w) {
  RECT r;
  GetWindowRect(w, &r);
  return r;
}

// The number itself is stored as the property value, not a pointer to it. Bit 1 places the panes
// side by side and bit 2 one above the other.
void setStyle(HWND d, uintptr_t style) { SetPropW(d, u"KALO Property - Frame style", reinterpret_cast<HANDLE>(style)); }

// Control kinds: a status bar's is never a pane, an edit window's can be.
int32_t statusKind[] = {7}, editKind[] = {1};

// The control data is what makes a window eligible as a pane. It starts at 10 by 10, so a window
// the layout did not touch can be recognised by its size.
HWND pane(HWND parent) {
  HWND w = child(parent, 1, 1, 10, 10);
  SetPropW(w, u"KALO Property - Subclass Control Data", editKind);
  return w;
}

TEST(Splitter, PanesFillTheAreaOnEachSideOfTheBar) {
  HWND d = dialog(400, 300);
  HWND status = child(d, 0, 280, 400, 20);
  SetPropW(status, u"KALO Property - Subclass Control Data", statusKind);
  SetPropW(d, u"KALO Property - Status handle", reinterpret_cast<HANDLE>(uintptr_t(uint32_t(status))));
  HWND hidden = pane(d);
  ShowWindow(hidden, SW_HIDE);
  child(d, 0, 0, 5, 5);  // no control kind: not a pane
  // A new child goes on top of its siblings, so the last two made are found first.
  HWND third = pane(d);
  HWND b = pane(d);
  HWND a = pane(d);

  setStyle(d, 1);  // side by side
  InitializeSplitter(d);
  auto* s = static_cast<SplitterData*>(GetPropW(d, u"KALO Property - Splitter Data"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->panes, 2);
  EXPECT_EQ(s->pane[0], a);
  EXPECT_EQ(s->pane[1], b);
  EXPECT_EQ(s->area.bottom, 280);  // the status bar's height is off the area
  int ex = GetSystemMetrics(SM_CXEDGE), ey = GetSystemMetrics(SM_CYEDGE);
  // The bar is centred at 400 / 2 = 200 and reaches from 200 - ex - 2 to 200 + ex + 3, a width of
  // 2 * ex + 5. The panes take the rest with no gap, which the edge comparisons below check.
  EXPECT_EQ(s->bar.left, 200 - ex - 2);
  EXPECT_EQ(s->bar.right, 200 + ex + 3);
  RECT ra = rectOf(a), rb = rectOf(b), r3 = rectOf(third);
  EXPECT_EQ(ra.left, 0);
  EXPECT_EQ(ra.right, s->bar.left);
  EXPECT_EQ(rb.left, s->bar.right);
  EXPECT_EQ(rb.right, 400);
  EXPECT_EQ(ra.bottom - ra.top, 280);
  EXPECT_EQ(rb.bottom - rb.top, 280);
  EXPECT_EQ(r3.right - r3.left, 10);  // a third child is left alone

  // One above the other; a drag to y = 100 moves the bar and both panes.
  setStyle(d, 2);
  SplitterSize(d);
  // The status bar leaves a height of 280, so the middle is at 140, not at 150.
  EXPECT_EQ(s->bar.top, 140 - ey - 2);
  // Sets the tracked position as a drag would. MoveSplitter takes it over into hpos and lays out
  // the panes anew.
  s->htrack = 100;
  EXPECT_EQ(MoveSplitter(s, d), 0);
  EXPECT_EQ(s->hpos, 100);
  ra = rectOf(a), rb = rectOf(b);
  EXPECT_EQ(ra.bottom, 100 - ey - 2);
  EXPECT_EQ(rb.top, 100 + ey + 3);
  EXPECT_EQ(rb.bottom, 280);
  EXPECT_EQ(ra.right - ra.left, 400);

  // Without either bit the layout goes away.
  setStyle(d, 0);
  // The layout data is dropped from the dialog here, so s is not used after this call.
  SplitterSize(d);
  EXPECT_EQ(GetPropW(d, u"KALO Property - Splitter Data"), nullptr);
  InitializeSplitter(d);  // and is not made again
  EXPECT_EQ(GetPropW(d, u"KALO Property - Splitter Data"), nullptr);
  DestroyWindow(d);
}

TEST(Splitter, TheBarIsPaintedWithRaisedEdgesOnItsLongSides) {
  // This dialog has no children at all: the bar is placed and painted without panes.
  HWND d = dialog(100, 60);
  setStyle(d, 1);
  InitializeSplitter(d);
  UpdateWindow(d);
  auto* s = static_cast<SplitterData*>(GetPropW(d, u"KALO Property - Splitter Data"));
  ASSERT_NE(s, nullptr);
  std::basic_string<uint32_t> px;
  int cx, cy;
  ASSERT_TRUE(kalo::wl::snapshotPixels(d, px, cx, cy));
  int mid = (s->bar.left + s->bar.right) / 2, y = cy / 2;
  // Pixels are stored row by row, so (x, y) is at y * cx + x. With cy = 60 the samples are taken
  // on row 30, at the middle of the bar and at its left edge.
  uint32_t face = px[size_t(y * cx + mid)], left = px[size_t(y * cx + s->bar.left)];
  EXPECT_NE(face, left);                      // the edge differs from the face
  EXPECT_EQ(px[size_t(2 * cx + mid)], face);  // the face runs from top to bottom
  // The test releases the layout data itself, so the property is removed first and the dialog
  // cannot reach the deleted structure while it is being destroyed.
  RemovePropW(d, u"KALO Property - Splitter Data");
  delete s;
  DestroyWindow(d);
}

// A copy of the notification's fields, since the structure behind lp is valid only while the
// message is handled.
struct Notified {
  HWND window;
  UINT_PTR id;
  UINT code, message;
  WPARAM wp;
};
std::vector<Notified> notes;

// Besides recording, it checks in each notification that the id matches wParam and that the field
// zero really is 0.
LRESULT collect(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NOTIFY) {
    auto* n = reinterpret_cast<const CustomNotify*>(lp);
    EXPECT_EQ(WPARAM(n->id), wp);
    EXPECT_EQ(n->zero, 0u);
    notes.push_back({n->window, n->id, n->code, n->message, n->wParam});
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

TEST(CustomControl, ReportsEachMessageKindToItsParent) {
  registerOnce(u"Custom Parent", collect);
  registerOnce(u"KALO Custom Unicode Class", CustomProc);
  HWND p = CreateWindowExW(0, u"Custom Parent", u"", WS_OVERLAPPED, 0, 0, 200, 100, HWND{}, 0, nullptr, nullptr);
  // The id 77 is what the parent must find in each notification of this control.
  HWND c = CreateWindowExW(0, u"KALO Custom Unicode Class", u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, p, 77, nullptr,
                           nullptr);
  ASSERT_TRUE(uint32_t(c));
  ShowWindow(p, SW_SHOW);
  struct Case {
    UINT m;
    WPARAM wp;
    UINT code;  // 0: not reported
  } cases[] = {
      {WM_LBUTTONDOWN, 0, 1},
      {WM_MBUTTONDBLCLK, 0, 1},
      {WM_MOUSEMOVE, 0, 2},
      {WM_KEYDOWN, 'A', 3},
      {WM_SYSDEADCHAR, 0, 3},
      {WM_IME_CHAR, 0, 3},
      {WM_SIZE, 0, 5},
      {WM_SYSCOLORCHANGE, 0, 8},
      {WM_MOUSEWHEEL, 0, 21},
      {WM_HSCROLL, SB_LINELEFT, 9},
      {WM_HSCROLL, SB_PAGERIGHT, 12},
      {WM_HSCROLL, SB_THUMBTRACK, 19},
      {WM_VSCROLL, SB_LINEDOWN, 15},
      {WM_VSCROLL, SB_THUMBPOSITION, 18},
      {WM_VSCROLL, SB_THUMBTRACK, 20},
      {WM_VSCROLL, SB_TOP, 0},
      {WM_VSCROLL, SB_ENDSCROLL, 0},
      {WM_HSCROLL, SB_BOTTOM, 0},
  };
  for (const Case& k : cases) {
    // Emptied for each case, so the count of 1 below means this one message caused exactly one
    // notification.
    notes.clear();
    SendMessageW(c, k.m, k.wp, 0);
    SCOPED_TRACE(testing::Message() << "message " << k.m << " wparam " << k.wp);
    if (!k.code) {
      EXPECT_TRUE(notes.empty());
      continue;
    }
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].window, c);
    EXPECT_EQ(notes[0].id, 77u);
    EXPECT_EQ(notes[0].code, k.code);
    EXPECT_EQ(notes[0].message, k.m);
    EXPECT_EQ(notes[0].wp, k.wp);
  }
  // 132 is 0x80 + 0x04, DLGC_WANTCHARS with DLGC_WANTALLKEYS: a dialog leaves every key to the
  // control.
  EXPECT_EQ(SendMessageW(c, WM_GETDLGCODE, 0, 0), 132);
  EXPECT_EQ(SendMessageW(c, WM_MOUSEACTIVATE, 0, 0), MA_ACTIVATE);
  notes.clear();
  InvalidateRect(c, nullptr, TRUE);
  // UpdateWindow paints at once, so the notification is there without running a message loop.
  UpdateWindow(c);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].code, 4u);
  DestroyWindow(p);
}

TEST(WindowUtilities, ListViewColumnsAndLibraryVersions) {
  registerOnce(u"Three Columns", [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    // 0x1000 + 95 is LVM_GETCOLUMNW. This window answers yes for columns 0, 1 and 2 and no from 3
    // on, so a count of 3 can be found by asking for one column after another.
    if (m == 0x1000 + 95) return wp < 3;
    return DefWindowProcW(w, m, wp, lp);
  });
  HWND lv = CreateWindowExW(0, u"Three Columns", u"", WS_OVERLAPPED, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
  EXPECT_EQ(ListView_GetColumnCount(lv), 3);
  DestroyWindow(lv);
  // The major number is in the upper 16 bits and the minor in the lower: 6 * 65536 + 1 stands for
  // 6 and 1. A result of 0 covers both a library without a version entry and one that cannot be
  // found.
  EXPECT_EQ(GetDllVersion(PK_VERSIONED_LIB), 6u * 65536 + 1);
  EXPECT_EQ(GetDllVersion("libc.so.6"), 0u);  // no version entry
  EXPECT_EQ(GetDllVersion("no-such-library.so"), 0u);
}

}  // namespace
