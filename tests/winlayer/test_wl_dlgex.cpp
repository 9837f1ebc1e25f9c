// Dialogs beyond the plain template: extended templates read beside the plain form, the
// WM_CTLCOLOR* questions each control asks its dialog, WM_CONTEXTMENU from mouse and keys, and
// stale or foreign handles handed to the dialog calls, which fail as Win32 does.
#include <string>
#include <vector>

#include "wl_test_kit.h"

namespace {

// A template in either form, written field by field as the published layouts give them.
struct Template {
  std::vector<uint8_t> b;
  bool ex;
  // Words go out low byte first, so 0x1234 becomes 34 12; everything but the padding and the two
  // single-byte font fields passes through here.
  void word(unsigned w) { b.push_back(uint8_t(w)), b.push_back(uint8_t(w >> 8)); }
  void dword(DWORD d) { word(d & 0xFFFF), word(d >> 16); }
  // A string is its UTF-16 units and a zero word, so an empty one still takes two bytes.
  void text(const std::u16string& s) {
    for (char16_t c : s) word(c);
    word(0);
  }
  // Writes the header. The count is stored as given and not checked against later item() calls, so
  // a caller must add exactly that many items or the reader runs past the data or misses controls.
  Template(bool extended, DWORD style, int count, int cx, int cy, const std::u16string& title, int weight = 400,
           bool italic = false)
      : ex(extended) {
    if (ex) {
      word(1), word(0xFFFF), dword(77);  // version, signature, help id
      // The extended form puts the extended style before the style; the plain form has them the
      // other way round. DS_SETFONT is forced on because the font fields below are present only
      // when that bit is set.
      dword(0), dword(style | DS_SETFONT);
    } else {
      dword(style | DS_SETFONT), dword(0);
    }
    word(unsigned(count)), word(0), word(0), word(unsigned(cx)), word(unsigned(cy));
    // Zero words for the menu and the window class: no menu, and the standard dialog class.
    word(0), word(0);
    text(title);
    word(8);
    // Only the extended form has room for weight, slant and character set, so in a plain template
    // the weight and italic arguments have no effect.
    if (ex) word(unsigned(weight)), b.push_back(italic), b.push_back(DEFAULT_CHARSET);
    text(u"DejaVu Sans");
  }
  // Appends one control and returns the template for chaining. Each item must start on a 4-byte
  // boundary counted from the start of the template, so zeros fill the gap first: at 50 bytes, two
  // are added.
  Template& item(DWORD style, int x, int y, int cx, int cy, DWORD id, unsigned cls, const std::u16string& t) {
    while (b.size() % 4) b.push_back(0);
    if (ex) {
      dword(0), dword(0), dword(style | WS_CHILD | WS_VISIBLE);
      word(unsigned(x)), word(unsigned(y)), word(unsigned(cx)), word(unsigned(cy)), dword(id);
    } else {
      dword(style | WS_CHILD | WS_VISIBLE), dword(0);
      // The id is cut to 16 bits here: 70001 is stored as 70001 - 65536 = 4465.
      word(unsigned(x)), word(unsigned(y)), word(unsigned(cx)), word(unsigned(cy)), word(unsigned(id));
    }
    // 0xFFFF announces that a predefined class number follows in place of a class name.
    word(0xFFFF), word(cls);
    text(t);
    // No creation data follows this control.
    word(0);
    return *this;
  }
  // The pointer goes straight into the vector, so it is good only while the template lives and no
  // further item() makes the buffer grow.
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(b.data()); }
};
enum : unsigned { kButton = 0x80, kEdit = 0x81, kStatic = 0x82, kList = 0x83, kScroll = 0x84, kCombo = 0x85 };

// TRUE for WM_INITDIALOG lets the dialog manager set the initial focus; 0 for other messages
// leaves them to the default handling.
INT_PTR plainProc(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

// The 6 in the header must match the six items below. Ids from 70001 up do not fit in 16 bits,
// which is what tells the two forms apart.
Template sample(bool ex, int weight = 400, bool italic = false) {
  Template t(ex, WS_POPUP | WS_VISIBLE | WS_BORDER, 6, 180, 96, u"Extended", weight, italic);
  t.item(SS_LEFT, 6, 6, 60, 10, 70001, kStatic, u"&Workspace:");
  t.item(WS_TABSTOP | WS_BORDER, 70, 4, 100, 12, 70002, kEdit, u"CONTINUE");
  t.item(WS_TABSTOP | BS_AUTOCHECKBOX, 6, 22, 100, 10, 70003, kButton, u"Save on exit");
  t.item(WS_TABSTOP | WS_BORDER | LBS_NOTIFY, 6, 36, 80, 36, 70004, kList, u"");
  t.item(WS_TABSTOP | BS_DEFPUSHBUTTON, 66, 76, 50, 14, IDOK, kButton, u"OK");
  t.item(WS_TABSTOP, 122, 76, 50, 14, IDCANCEL, kButton, u"Cancel");
  return t;
}

TEST(ExtendedTemplates, MakeTheSameControlsAsThePlainFormWithWideIds) {
  // A plain template keeps 16 bits of each id; the extended form keeps all 32.
  Template plain = sample(false), ex = sample(true);
  HWND a = CreateDialogIndirectParamW(nullptr, plain.get(), HWND{}, plainProc, 0);
  HWND b = CreateDialogIndirectParamW(nullptr, ex.get(), HWND{}, plainProc, 0);
  ASSERT_TRUE(IsWindow(a));
  ASSERT_TRUE(IsWindow(b));
  for (DWORD id : {70001u, 70002u, 70003u, 70004u, DWORD(IDOK), DWORD(IDCANCEL)}) {
    // The plain dialog is asked for the cut id, 4465 for 70001, and the extended one for the full
    // id. IDOK and IDCANCEL are small enough to be the same in both.
    HWND ca = GetDlgItem(a, int(id & 0xFFFF)), cb = GetDlgItem(b, int(id));
    ASSERT_TRUE(IsWindow(ca)) << id;
    ASSERT_TRUE(IsWindow(cb)) << id;
    RECT ra, rb;
    GetWindowRect(ca, &ra);
    GetWindowRect(cb, &rb);
    EXPECT_EQ(ra.right - ra.left, rb.right - rb.left) << id;
    EXPECT_EQ(ra.bottom - ra.top, rb.bottom - rb.top) << id;
    WCHAR ca_cls[32], cb_cls[32];
    GetClassNameW(ca, ca_cls, 32);
    GetClassNameW(cb, cb_cls, 32);
    EXPECT_EQ(std::u16string(ca_cls), std::u16string(cb_cls)) << id;
  }
  WCHAR title[32];
  GetWindowTextW(b, title, 32);
  EXPECT_EQ(std::u16string(title), u"Extended");
  // The extended form's font keeps its weight and slant.
  Template bold = sample(true, FW_BOLD, true);
  HWND c = CreateDialogIndirectParamW(nullptr, bold.get(), HWND{}, plainProc, 0);
  LOGFONTW lf{};
  ASSERT_GT(GetObjectW(HGDIOBJ(uint32_t(SendMessageW(c, WM_GETFONT, 0, 0))), sizeof lf, &lf), 0);
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  EXPECT_EQ(lf.lfItalic, 1);
  DestroyWindow(a);
  DestroyWindow(b);
  DestroyWindow(c);
}

TEST(ExtendedTemplates, ADialogFromAnExtendedTemplateLooksAsItShould) {
  Template t = sample(true, FW_BOLD, false);
  HWND d = CreateDialogIndirectParamW(nullptr, t.get(), HWND{}, plainProc, 0);
  ASSERT_TRUE(IsWindow(d));
  for (const char16_t* s : {u"CONTINUE", u"WS1", u"ACCOUNTS"})
    SendDlgItemMessageW(d, 70004, LB_ADDSTRING, 0, LPARAM(s));
  // The list has no LBS_SORT, so the strings keep the order they were added in and index 1 is WS1.
  SendDlgItemMessageW(d, 70004, LB_SETCURSEL, 1, 0);
  CheckDlgButton(d, 70003, BST_CHECKED);
  pumpAll();
  expectGolden(d, "dialog_ex");
  DestroyWindow(d);
}

// ---- WM_CTLCOLOR* ---------------------------------------------------------------------------
struct Colours {
  std::vector<UINT> asked;
  HBRUSH brush[7]{};  // by message - WM_CTLCOLORMSGBOX
};
Colours colours;

INT_PTR colourProc(HWND, UINT m, WPARAM wp, LPARAM) {
  // The range check keeps the index below within 0 to 6; WM_CTLCOLORSTATIC, the last of the seven
  // messages, gives 6.
  if (m >= WM_CTLCOLORMSGBOX && m <= WM_CTLCOLORSTATIC) {
    colours.asked.push_back(m);
    SetTextColor(HDC(uint32_t(wp)), RGB(255, 255, 0));
    return INT_PTR(uint32_t(colours.brush[m - WM_CTLCOLORMSGBOX]));
  }
  return m == WM_INITDIALOG;
}

TEST(ControlColours, EachControlPaintsWithTheBrushItsDialogGives) {
  const COLORREF tint[7] = {RGB(1, 1, 1),     RGB(200, 0, 0),   RGB(0, 160, 0),  RGB(0, 0, 200),
                            RGB(120, 0, 120), RGB(0, 120, 120), RGB(150, 100, 0)};
  // The brushes have to exist before the dialog does, since colourProc hands them out as soon as a
  // window is painted.
  for (int k = 0; k < 7; ++k) colours.brush[k] = CreateSolidBrush(tint[k]);
  Template t(false, WS_POPUP | WS_VISIBLE, 6, 200, 80, u"");
  t.item(SS_LEFT, 4, 4, 40, 10, 1, kStatic, u"");
  t.item(0, 50, 4, 60, 12, 2, kEdit, u"");
  t.item(0, 4, 20, 40, 30, 3, kList, u"");
  t.item(BS_PUSHBUTTON, 50, 20, 40, 14, 4, kButton, u"");
  t.item(SBS_HORZ, 100, 20, 80, 10, 5, kScroll, u"");
  t.item(BS_AUTOCHECKBOX, 100, 40, 80, 10, 6, kButton, u"");
  colours.asked.clear();
  HWND d = CreateDialogIndirectParamW(nullptr, t.get(), HWND{}, colourProc, 0);
  ASSERT_TRUE(IsWindow(d));
  pumpAll();
  Pixels px = grab(d);
  // The check box expects the static tint although its class is Button; only the push button asks
  // with WM_CTLCOLORBTN.
  struct {
    int id;
    UINT asks;
    int dx, dy;  // a point inside the control that shows its background
  } const cases[] = {
      {1, WM_CTLCOLORSTATIC, 2, 2}, {2, WM_CTLCOLOREDIT, 30, 5},      {3, WM_CTLCOLORLISTBOX, 10, 20},
      {4, WM_CTLCOLORBTN, 10, 10},  {5, WM_CTLCOLORSCROLLBAR, 60, 5}, {6, WM_CTLCOLORSTATIC, 60, 5},
  };
  RECT dr;
  GetWindowRect(d, &dr);
  for (auto& c : cases) {
    RECT r;
    GetWindowRect(GetDlgItem(d, c.id), &r);
    // Both rectangles are in screen coordinates, so subtracting the dialog's corner gives a
    // position in the grabbed picture.
    uint32_t got = px.at(r.left - dr.left + c.dx, r.top - dr.top + c.dy);
    COLORREF want = tint[c.asks - WM_CTLCOLORMSGBOX];
    // A COLORREF keeps red in its low byte while the grabbed pixels keep it in the high one:
    // RGB(200, 0, 0) is 0x0000C8 as a COLORREF and 0xC80000 here.
    uint32_t rgb = uint32_t(GetRValue(want)) << 16 | uint32_t(GetGValue(want)) << 8 | GetBValue(want);
    EXPECT_EQ(got, rgb) << "control " << c.id;
    EXPECT_NE(std::find(colours.asked.begin(), colours.asked.end(), c.asks), colours.asked.end()) << "control " << c.id;
  }
  // The dialog's own background.
  COLORREF dlg = tint[WM_CTLCOLORDLG - WM_CTLCOLORMSGBOX];
  uint32_t want = uint32_t(GetRValue(dlg)) << 16 | uint32_t(GetGValue(dlg)) << 8 | GetBValue(dlg);
  // This corner is bare dialog: the controls end at 180 of 200 units across and 50 of 80 down.
  EXPECT_EQ(px.at(px.cx - 3, px.cy - 3), want);
  DestroyWindow(d);
  for (auto b : colours.brush) DeleteObject(b);
}

// ---- WM_CONTEXTMENU --------------------------------------------------------------------------
std::vector<std::pair<WPARAM, LPARAM>> menus;
// Returning TRUE marks the menu request as handled, so it travels no further up. wp still names
// the window where it began, the list box, not the dialog.
INT_PTR menuProc(HWND, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CONTEXTMENU) {
    menus.emplace_back(wp, lp);
    return TRUE;
  }
  return m == WM_INITDIALOG;
}

TEST(ContextMenus, ARightClickOrTheKeysAskTheNearestWindowThatWantsAMenu) {
  Template t(false, WS_POPUP | WS_VISIBLE, 1, 120, 60, u"");
  t.item(WS_BORDER, 10, 10, 60, 30, 3, kList, u"");
  HWND d = CreateDialogIndirectParamW(nullptr, t.get(), HWND{}, menuProc, 0);
  HWND l = GetDlgItem(d, 3);
  menus.clear();
  SendMessageW(l, WM_RBUTTONUP, 0, MAKELPARAM(5, 6));
  POINT at{5, 6};
  // The click carries client coordinates but WM_CONTEXTMENU carries screen ones, so the expected
  // point is converted.
  ClientToScreen(l, &at);
  BYTE keys[256]{};
  // The high bit marks a key as held. The state must be set before the F10 message is sent and
  // cleared before the later ones, or the lone F10 would count as Shift+F10.
  keys[VK_SHIFT] = 0x80;
  SetKeyboardState(keys);
  SendMessageW(l, WM_SYSKEYUP, VK_F10, 0);  // Shift+F10
  keys[VK_SHIFT] = 0;
  SetKeyboardState(keys);
  SendMessageW(l, WM_KEYUP, 0x5D, 0);    // the Applications key
  SendMessageW(l, WM_KEYUP, VK_F10, 0);  // F10 alone asks nothing
  // Requests from the keyboard carry -1 in place of a position. Three entries for four inputs also
  // shows that the lone F10 added none.
  std::vector<std::pair<WPARAM, LPARAM>> want = {
      {WPARAM(uint32_t(l)), MAKELPARAM(at.x, at.y)}, {WPARAM(uint32_t(l)), -1}, {WPARAM(uint32_t(l)), -1}};
  EXPECT_EQ(menus, want);
  // A top-level window nobody answers for answers 0.
  EXPECT_EQ(DefWindowProcW(d, WM_CONTEXTMENU, WPARAM(uint32_t(d)), -1), 0);
  DestroyWindow(d);
}

// ---- Stale and foreign handles ------------------------------------------------------------------
TEST(DialogHandles, StaleOrForeignHandlesFailAsWin32Does) {
  // The template is valid and is used again in the loop, so creation fails there because of the
  // owner handle alone.
  Template t = sample(false);
  HWND gone = CreateDialogIndirectParamW(nullptr, t.get(), HWND{}, plainProc, 0);
  ASSERT_TRUE(IsWindow(gone));
  DestroyWindow(gone);
  HWND brush = HWND(uint32_t(GetSysColorBrush(COLOR_WINDOW)));  // a live handle of another kind
  HWND bogus = HWND(0x7FFFFFF0u);
  for (HWND h : {gone, brush, bogus}) {
    SCOPED_TRACE(uint32_t(h));
    EXPECT_EQ(GetDlgItem(h, IDOK), HWND{});
    EXPECT_EQ(SendDlgItemMessageW(h, 70004, LB_ADDSTRING, 0, LPARAM(u"x")), 0);
    EXPECT_FALSE(SetDlgItemTextW(h, IDOK, u"x"));
    EXPECT_EQ(IsDlgButtonChecked(h, 70003), 0u);
    EXPECT_FALSE(CheckDlgButton(h, 70003, BST_CHECKED));
    EXPECT_FALSE(EndDialog(h, 1));
    RECT r{0, 0, 4, 8};
    EXPECT_FALSE(MapDialogRect(h, &r));
    MSG m{};
    m.hwnd = h;
    m.message = WM_KEYDOWN;
    EXPECT_FALSE(IsDialogMessageW(h, &m));
    EXPECT_EQ(SendMessageW(h, WM_CONTEXTMENU, 0, -1), 0);
    EXPECT_EQ(CreateDialogIndirectParamW(nullptr, t.get(), h, plainProc, 0), HWND{});
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), h, plainProc, 0), -1);
    // Starts as TRUE so that the check for FALSE proves the call wrote the failure out.
    BOOL ok = TRUE;
    EXPECT_EQ(GetDlgItemInt(h, 70002, &ok, FALSE), 0u);
    EXPECT_FALSE(ok);
  }
}

}  // namespace
