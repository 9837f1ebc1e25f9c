// Subclassed controls: subclass chains install and come off in order, the common procedure keeps
// its own font copy and sends colours and presses to the parent, push buttons report press and
// release (mouse and Enter), and Tab moves through the controls of the whole root window,
// nested dialogs included, skipping what is disabled, hidden or not navigable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kalo/panekit.h"

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

std::vector<std::string> trail;  // which procedure saw a message, outermost first

LRESULT baseProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_USER) trail.push_back("base");
  return DefWindowProcW(w, m, wp, lp);
}
LRESULT outerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_USER) trail.push_back("outer");
  return CallWindowProcW(reinterpret_cast<WNDPROC>(GetPropA(w, "Outer")), w, m, wp, lp);
}
LRESULT innerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_USER) trail.push_back("inner");
  return CallWindowProcW(reinterpret_cast<WNDPROC>(GetPropA(w, "Inner")), w, m, wp, lp);
}

TEST(Subclassing, ChainsInstallAndComeOffInOrderAndASecondSubclassIsRefused) {
  WNDCLASSEXW wc{sizeof wc, 0, baseProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"Sub Base", nullptr};
  RegisterClassExW(&wc);
  HWND w = CreateWindowExW(0, u"Sub Base", u"", WS_OVERLAPPED, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
  EXPECT_EQ(AplSubclassWindow(HWND{}, "Inner", innerProc), 2);
  EXPECT_EQ(AplSubclassWindow(w, "Inner", innerProc), 0);
  EXPECT_EQ(AplSubclassWindow(w, "Inner", outerProc), 1);  // the first stays
  EXPECT_EQ(AplSubclassWindow(w, "Outer", outerProc), 0);
  SendMessageW(w, WM_USER, 0, 0);
  EXPECT_EQ(trail, (std::vector<std::string>{"outer", "inner", "base"}));
  EXPECT_EQ(AplUnsubclassWindow(w, "Outer"), 0);
  EXPECT_EQ(AplUnsubclassWindow(w, "Outer"), 1);
  trail.clear();
  SendMessageW(w, WM_USER, 0, 0);
  EXPECT_EQ(trail, (std::vector<std::string>{"inner", "base"}));
  EXPECT_EQ(AplUnsubclassWindow(w, "Inner"), 0);
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(baseProc));
  DestroyWindow(w);
}

// ---- A dialog of subclassed controls -------------------------------------------------------------

struct Note {
  UINT m;
  WORD id, code;
};
std::vector<Note> notes;
INT_PTR formProc(HWND, UINT m, WPARAM wp, LPARAM) {
  if (m == WM_COMMAND) notes.push_back({m, LOWORD(wp), HIWORD(wp)});
  if (m == WM_CTLCOLOREDIT) return INT_PTR(0x1234);
  return m == WM_INITDIALOG;
}

std::vector<uint8_t> emptyTemplate(DWORD style) {
  std::vector<uint8_t> b(sizeof(DLGTEMPLATE) + 8, 0);
  auto* t = reinterpret_cast<DLGTEMPLATE*>(b.data());
  t->style = style;
  t->cx = 200, t->cy = 150;
  return b;
}

struct Form : ::testing::Test {
  HWND dlg{}, page{}, hiddenPage{};
  std::vector<uint8_t> top = emptyTemplate(WS_POPUP | WS_VISIBLE), child = emptyTemplate(WS_CHILD | WS_VISIBLE);
  HWND control(HWND parent, const char16_t* cls, DWORD style, int id, int kind, int flags = kControlNavigates) {
    HWND c = CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, 5, 5 + id, 60, 14, parent, UINT_PTR(id),
                             nullptr, nullptr);
    EXPECT_EQ(AplSubclassControl(c, kind, flags), 0);
    SetWindowPos(c, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);  // creation order is tab order
    return c;
  }
  Form() {
    dlg = CreateDialogIndirectParamW(nullptr, reinterpret_cast<DLGTEMPLATE*>(top.data()), HWND{}, formProc, 0);
    SetForegroundWindow(dlg);
    notes.clear();
  }
  ~Form() override { DestroyWindow(dlg); }
  // Key state is that of the messages taken: a modifier counts once its message is.
  static void take() {
    MSG m;
    while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  void tab(HWND from, bool shift) {
    if (shift) kalo::wl::injectKey(true, VK_SHIFT, 0x2A, 0), take();
    AplControlSubclassProc(from, WM_KEYDOWN, VK_TAB, 0x000F0001);
    if (shift) kalo::wl::injectKey(false, VK_SHIFT, 0x2A, 0), take();
  }
};

TEST_F(Form, TabMovesThroughTheRootsControlsAndNestedDialogsAndWraps) {
  HWND name = control(dlg, u"Edit", WS_TABSTOP, 10, 12);
  HWND off = control(dlg, u"Button", WS_TABSTOP | WS_DISABLED, 11, 23);
  HWND label = control(dlg, u"Static", WS_TABSTOP, 12, 30);     // static: no stop
  HWND quiet = control(dlg, u"Button", WS_TABSTOP, 13, 23, 0);  // not navigable
  page = CreateDialogIndirectParamW(nullptr, reinterpret_cast<DLGTEMPLATE*>(child.data()), dlg, formProc, 0);
  SetWindowPos(page, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  HWND onPage = control(page, u"Button", WS_TABSTOP, 20, 24);
  hiddenPage = CreateDialogIndirectParamW(nullptr, reinterpret_cast<DLGTEMPLATE*>(child.data()), dlg, formProc, 0);
  SetWindowPos(hiddenPage, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  HWND onHidden = control(hiddenPage, u"Button", WS_TABSTOP, 21, 24);
  ShowWindow(hiddenPage, SW_HIDE);
  HWND list = control(dlg, u"ListBox", WS_TABSTOP, 30, 17);
  HWND ok = control(dlg, u"Button", WS_TABSTOP | BS_PUSHBUTTON, IDOK, 23);
  (void)off, (void)label, (void)quiet, (void)onHidden;
  EXPECT_EQ(GetNextTabItem(name, TRUE), onPage);
  EXPECT_EQ(GetNextTabItem(onPage, TRUE), list);
  EXPECT_EQ(GetNextTabItem(ok, TRUE), name);  // the last wraps to the first
  EXPECT_EQ(GetNextTabItem(name, FALSE), ok);
  EXPECT_EQ(GetNextTabItem(list, FALSE), onPage);
  // The keys: Tab without Ctrl or Alt moves the focus through the root window.
  SetFocus(name);
  tab(name, false);
  EXPECT_EQ(GetFocus(), onPage);
  tab(onPage, true);
  EXPECT_EQ(GetFocus(), name);
  kalo::wl::injectKey(true, VK_CONTROL, 0x1D, 0);
  take();
  EXPECT_EQ(HandleDialogKey(name, WM_KEYDOWN, VK_TAB), 0);
  kalo::wl::injectKey(false, VK_CONTROL, 0x1D, 0);
  take();
  EXPECT_EQ(HandleDialogKey(name, WM_KEYUP, VK_TAB), 0);
  EXPECT_EQ(SendMessageW(list, WM_GETDLGCODE, 0, 0) & DLGC_WANTALLKEYS, DLGC_WANTALLKEYS);
}

TEST_F(Form, PushButtonsReportPressAndReleaseByMouseAndEnter) {
  HWND apply = control(dlg, u"Button", WS_TABSTOP | BS_PUSHBUTTON, 40, 23);
  HWND ok = control(dlg, u"Button", WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, 23);
  HWND name = control(dlg, u"Edit", WS_TABSTOP, 10, 12);
  SendMessageW(dlg, DM_SETDEFID, IDOK, 0);
  MSG m;
  auto pump = [&] {
    while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  };
  SendMessageW(apply, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].code, 91);  // on the press
  SendMessageW(apply, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  pump();
  std::vector<WORD> codes;
  codes.reserve(notes.size());
  for (const Note& n : notes) codes.push_back(n.code);
  EXPECT_EQ(codes, (std::vector<WORD>{91, BN_CLICKED, 92}));  // 92 posted on the release

  // Enter typed on a button without the focus presses the default button; its release sends
  // that button's click and then its 92.
  SetFocus(name);
  SendMessageW(dlg, DM_SETDEFID, IDOK, 0);  // the mouse made Apply the default
  notes.clear();
  SendMessageW(apply, WM_CHAR, 13, 0x001C0001);
  SendMessageW(apply, WM_KEYUP, VK_RETURN, LPARAM(0xC01C0001u));
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].id, IDOK);
  EXPECT_EQ(notes[0].code, 91);
  EXPECT_EQ(notes[1].id, IDOK);
  EXPECT_EQ(notes[1].code, BN_CLICKED);
  EXPECT_EQ(notes[2].id, IDOK);
  EXPECT_EQ(notes[2].code, 92);
  // Esc on a push button is the dialog's cancel.
  notes.clear();
  SendMessageW(ok, WM_CHAR, 27, 0x00010001);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].id, IDCANCEL);
  // The focus on a push button makes it the default button of the root.
  SetFocus(apply);
  EXPECT_EQ(GetWindowLongPtrW(apply, GWL_STYLE) & 0x0F, BS_DEFPUSHBUTTON);
  EXPECT_EQ(GetWindowLongPtrW(ok, GWL_STYLE) & 0x0F, BS_PUSHBUTTON);
  EXPECT_EQ(LOWORD(SendMessageW(dlg, DM_GETDEFID, 0, 0)), 40);
}

TEST_F(Form, AControlKeepsItsOwnFontAndAsksItsParentForColours) {
  HWND name = control(dlg, u"Edit", WS_TABSTOP, 10, 12);
  LOGFONTW lf{};
  lf.lfHeight = -13;
  HFONT given = CreateFontIndirectW(&lf);
  EXPECT_EQ(SendMessageW(name, WM_SETFONT, WPARAM(uint32_t(given)), 0), 1);
  HFONT own = HFONT(uint32_t(SendMessageW(name, WM_GETFONT, 0, 0)));
  EXPECT_NE(uint32_t(own), 0u);
  EXPECT_NE(own, given);  // never the program's handle
  DeleteObject(given);
  LOGFONTW back{};
  EXPECT_GT(GetObjectW(toObj(own), sizeof back, &back), 0);  // the copy outlives the original
  EXPECT_EQ(back.lfHeight, -13);
  EXPECT_EQ(SendMessageW(name, WM_CTLCOLOREDIT, 0, LPARAM(uint32_t(name))), 0x1234);
  // Thumb positions of an entry field reach the parent as commands.
  SendMessageW(name, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 3), 0);
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.back().code, 0x602);
  DestroyWindow(name);
  EXPECT_EQ(GetObjectW(toObj(own), sizeof back, &back), 0);  // the copy went with the control
}

// The event table is read as {32-bit code, pointer} entries, the layout the code that frees it
// walks: a null pointer ends nothing, and a pointer's low half is never taken for a code.
TEST_F(Form, AContextMenuGoesToTheParentOnlyWhenTheEventTableAsksForIt) {
  HWND name = control(dlg, u"Edit", WS_TABSTOP, 10, 12);
  int cdr = 0;
  struct Case {
    std::vector<EventEntry> table;  // empty: no table
    bool asks;
  };
  const Case cases[] = {
      {{}, false},
      {{{0x83F0, nullptr}, {0, nullptr}}, true},
      {{{0x8458, nullptr}, {0x83F0, &cdr}, {0, nullptr}}, true},
      {{{0x8458, reinterpret_cast<void*>(uintptr_t(0x83F0))}, {0, nullptr}}, false},
      {{{0x8458, &cdr}, {0, nullptr}, {0x83F0, nullptr}, {0, nullptr}}, false},  // past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    std::vector<EventEntry> table = c.table;
    if (!table.empty()) SetPropW(name, u"KALO Property - Event Data", table.data());
    EXPECT_EQ(HasControlEvent(name, 0x83F0), c.asks);
    // Asked for, the menu goes to the parent at once and the answer is 1; else the edit's own
    // handling answers (and passes it up the default way).
    EXPECT_EQ(SendMessageW(name, WM_CONTEXTMENU, WPARAM(uint32_t(name)), MAKELPARAM(5, 5)), c.asks ? 1 : 0);
    RemovePropW(name, u"KALO Property - Event Data");
  }
  DestroyWindow(name);
}

TEST_F(Form, ControlsAreFoundByNameAndByPoint) {
  HWND group = control(dlg, u"Button", BS_GROUPBOX, 50, 16, 0);
  MoveWindow(group, 0, 0, 100, 100, FALSE);
  HWND inside = control(dlg, u"Button", BS_PUSHBUTTON, 51, 23);
  MoveWindow(inside, 20, 30, 40, 20, FALSE);
  SetPropA(inside, "KALO Property - Name", const_cast<char*>("Inside"));
  EXPECT_EQ(GetDlgItemByName(dlg, "Inside"), inside);
  EXPECT_EQ(GetDlgItemByName(dlg, "Outside"), HWND{});
  EXPECT_EQ(GetDlgItemByName(dlg, ""), dlg);
  EXPECT_EQ(GetDlgItemByName(dlg, "0"), dlg);
  RemovePropA(inside, "KALO Property - Name");
  ChildFromPoint q{{25, 35}, dlg, HWND{}};
  EnumChildWindows(dlg, ChildControlFromPointProc, LPARAM(&q));
  EXPECT_EQ(q.found, inside);  // the group box let the search go on
  ChildFromPoint g{{5, 90}, dlg, HWND{}};
  EnumChildWindows(dlg, ChildControlFromPointProc, LPARAM(&g));
  EXPECT_EQ(g.found, group);
}

// A picture static fills its client area with its picture; an icon's transparent part shows the
// background that "Owner draw" names, in the control's colours or the system's.
TEST_F(Form, PictureStaticsStretchTheirPictureOverTheNamedBackground) {
  const uint8_t mask[4] = {0x40, 0, 0, 0};  // 2×2, word-aligned rows: only the top right is transparent
  const uint32_t red[4] = {0xFF0000, 0, 0xFF0000, 0xFF0000};
  ICONINFO ii{TRUE, 0, 0, CreateBitmap(2, 2, 1, 1, mask), CreateBitmap(2, 2, 1, 32, red)};
  HICON ic = CreateIconIndirect(&ii);
  ASSERT_NE(ic, nullptr);
  auto setProp = [](HWND w, const char* name, uint32_t v) {
    SetPropA(w, name, reinterpret_cast<HANDLE>(uintptr_t(v)));
  };
  uint32_t face = GetSysColor(COLOR_BTNFACE), text = GetSysColor(COLOR_BTNTEXT);
  auto rgb = [](uint32_t c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); };
  struct Case {
    int ownerDraw;
    uint32_t textProp, backProp;
    uint32_t inside, edge;  // top-right quadrant: inside and at the border (0xRRGGBB)
  } cases[] = {
      {5, 0xFFFF0000u, 0, 0x0000FF, 0x0000FF},            // a solid fill of the text colour
      {5, 0, 0, rgb(text), rgb(text)},                    // else the button text colour
      {7, 0, 0, rgb(face), rgb(face)},                    // button face
      {8, 0xFF00FF00u, 0xFFFF0000u, 0x0000FF, 0x00FF00},  // a back-colour rectangle outlined in the text colour
      {10, 0, 0xFFFF0000u, 0x0000FF, rgb(face)},
  };
  for (const Case& c : cases) {
    HWND s =
        CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE | SS_ICON, 5, 5, 20, 20, dlg, 1, nullptr, nullptr);
    ASSERT_EQ(AplSubclassControl(s, 30, 0), 0);
    SetWindowPos(s, HWND_TOP, 0, 0, 20, 20, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(s, STM_SETICON, WPARAM(reinterpret_cast<uintptr_t>(ic)), 0);
    setProp(s, "KALO Property - Owner draw", uint32_t(c.ownerDraw));
    if (c.textProp) setProp(s, "KALO Property - Text Color", c.textProp);
    if (c.backProp) setProp(s, "KALO Property - Back Color", c.backProp);
    InvalidateRect(s, nullptr, TRUE);
    UpdateWindow(s);
    std::basic_string<uint32_t> px;
    int cx = 0, cy = 0;
    ASSERT_TRUE(kalo::wl::snapshotPixels(s, px, cx, cy));
    ASSERT_EQ(cx, 20);
    auto at = [&](int x, int y) { return px[size_t(y) * size_t(cx) + size_t(x)]; };
    EXPECT_EQ(at(5, 15), 0xFF0000u) << c.ownerDraw;  // the icon, stretched
    EXPECT_EQ(at(14, 5), c.inside) << c.ownerDraw;
    EXPECT_EQ(at(19, 0), c.edge) << c.ownerDraw;
    DestroyWindow(s);
  }
  // A bitmap static stretches its bitmap likewise.
  HWND b =
      CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE | SS_BITMAP, 5, 5, 20, 20, dlg, 2, nullptr, nullptr);
  ASSERT_EQ(AplSubclassControl(b, 30, 0), 0);
  HBITMAP bm = CreateBitmap(2, 2, 1, 32, red);
  SendMessageW(b, STM_SETIMAGE, IMAGE_BITMAP, LPARAM(uint32_t(bm)));
  SetWindowPos(b, HWND_TOP, 0, 0, 20, 20, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  UpdateWindow(b);
  std::basic_string<uint32_t> px;
  int cx = 0, cy = 0;
  ASSERT_TRUE(kalo::wl::snapshotPixels(b, px, cx, cy));
  ASSERT_EQ(cx, 20);
  EXPECT_EQ(px[size_t(15) * 20 + 5], 0xFF0000u);
  EXPECT_EQ(px[size_t(5) * 20 + 15], 0x000000u);
  DestroyWindow(b);
  DeleteObject(bm);
  DestroyIcon(ic);
  DeleteObject(ii.hbmMask);
  DeleteObject(ii.hbmColor);
}

}  // namespace
