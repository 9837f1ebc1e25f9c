// The dialog editor on a private Xvfb with real X events: tools picked on the palette and three
// controls placed by clicks, the entry field sized by its handle, the push button duplicated and
// the copy dragged aside, a handler set; the dialog saved as a template and shown again from it
// (the server's screenshot is TMPDIR/kalo-winlayer-x11-dlged.png).
#include "dt_x11_kit.h"

#include <atomic>
#include <string>
#include <thread>

#include "dt_craft.h"
#include "kalo/dlged.h"
#include "kalo/dlgtpl.h"
#include "kalo/gridkit.h"
#include "kalo/panekit.h"

namespace {

using namespace kalo::dlged;

// Each test edits a new, empty dialog in an editor that fills an owner window.
struct X11DialogEditor : dtx::DialogX11 {
  HWND owner{}, editor{};
  DlgEditRecord* r = nullptr;
  dtc::Bytes tmpl;

  void SetUp() override {
    dtx::DialogX11::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SessionThreadId = GetCurrentThreadId();
    owner = CreateWindowExW(0, u"Static", u"Editor", WS_POPUP | WS_VISIBLE, 0, 0, 640, 440, HWND{}, 0, HINSTANCE{},
                            nullptr);
    dtc::Craft c;
    c.frame().text = "New dialog";
    c.frame().x = 10, c.frame().y = 90, c.frame().cx = 200, c.frame().cy = 110;
    c.frame().style = 0x80000080u;
    c.frame().data = dtc::u32(0x01 | 0x02 | 0x100);
    tmpl = c.bytes();
    const void* words[1] = {tmpl.data()};
    editor = CreateWindowExW(0, u"KALO Dialog Editor Class", u"", WS_CHILD | WS_VISIBLE, 0, 0, 640, 440, owner, 32776,
                             HINSTANCE{}, words);
    ASSERT_TRUE(uint32_t(editor));
    r = GetDlgEditRecord(editor);
    ASSERT_NE(r, nullptr);
    wlx::settle();
  }
};

INT_PTR runProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return PemixDlgProc(w, m, wp, lp); }

POINT screenOf(HWND w, POINT p) {
  ClientToScreen(w, &p);
  return p;
}

RECT rectIn(HWND dlg, HWND c) {
  RECT w;
  GetWindowRect(c, &w);
  MapWindowPoints(HWND{}, dlg, reinterpret_cast<POINT*>(&w), 2);
  return w;
}

// Runs the driver's steps on their own thread while this one pumps the editor's messages.
template <class F>
bool drive(F steps) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    steps();
    done = true;
  });
  bool ok = wlx::pumpUntil([&] { return done.load(); });
  t.join();
  wlx::settle();
  return ok;
}

TEST_F(X11DialogEditor, BuildADialogByClickingSaveItAndShowItAgain) {
  wlx::Pointer pointer(server.display);
  ASSERT_NE(pointer.dpy, nullptr);
  auto cell = [&](int i) { return screenOf(r->palette, POINT{2 + 32 * (i % 5) + 16, 2 + 32 * (i / 5) + 16}); };
  POINT a = screenOf(r->dialog, {16, 14}), b = screenOf(r->dialog, {16, 50}), d = screenOf(r->dialog, {16, 86});
  POINT pushCell = cell(16), entryCell = cell(6), checkCell = cell(2);
  ASSERT_TRUE(drive([&] {
    for (auto [tool, at] : {std::pair{pushCell, a}, std::pair{entryCell, b}, std::pair{checkCell, d}}) {
      pointer.clickAlone(tool.x, tool.y);
      pointer.clickAlone(at.x, at.y);
    }
  }));
  ASSERT_EQ(CountDirectChildren(r->dialog), 3);
  HWND push = GetDlgItem(r->dialog, 1), entry = GetDlgItem(r->dialog, 2), check = GetDlgItem(r->dialog, 3);
  ASSERT_TRUE(uint32_t(push) && uint32_t(entry) && uint32_t(check));
  EXPECT_EQ(GetControlKind(push), kPushButton);
  EXPECT_EQ(GetControlKind(entry), kEntryField);
  EXPECT_EQ(GetControlKind(check), kCheckBox);
  EXPECT_EQ(SendMessageW(editor, EM_GETMODIFY, 0, 0), 1);

  // The entry field: selected, then its bottom-right handle dragged 40 right and 8 down.
  RECT er = rectIn(r->dialog, entry);
  POINT mid = screenOf(r->dialog, {(er.left + er.right) / 2, (er.top + er.bottom) / 2});
  POINT corner = screenOf(r->dialog, {er.right - 1, er.bottom - 1});
  RECT pr = rectIn(r->dialog, push);
  POINT pushMid = screenOf(r->dialog, {(pr.left + pr.right) / 2, (pr.top + pr.bottom) / 2});
  ASSERT_TRUE(drive([&] {
    pointer.clickAlone(mid.x, mid.y);
    pointer.move(corner.x, corner.y);
    XTestFakeButtonEvent(pointer.dpy, 1, True, 0);
    XSync(pointer.dpy, False);
    pointer.move(corner.x + 20, corner.y + 4);
    pointer.move(corner.x + 40, corner.y + 8);
    XTestFakeButtonEvent(pointer.dpy, 1, False, 0);
    XSync(pointer.dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    pointer.clickAlone(pushMid.x, pushMid.y);
  }));
  RECT sized = rectIn(r->dialog, entry);
  EXPECT_EQ(sized.right - sized.left, er.right - er.left + 40);
  EXPECT_EQ(sized.bottom - sized.top, er.bottom - er.top + 8);
  ASSERT_EQ(r->selCount, 1);
  ASSERT_EQ(r->sel[0], push);

  // Duplicated from the menu command, the copy dragged 90 to the right, its handler set.
  SendMessageW(editor, WM_COMMAND, 1520, 0);
  ASSERT_EQ(CountDirectChildren(r->dialog), 4);
  HWND copy = r->sel[0];
  ASSERT_NE(copy, push);
  RECT cr = rectIn(r->dialog, copy);
  POINT grab = screenOf(r->dialog, {cr.left + 6, cr.top + 6});
  ASSERT_TRUE(drive([&] {
    pointer.move(grab.x, grab.y);
    XTestFakeButtonEvent(pointer.dpy, 1, True, 0);
    XSync(pointer.dpy, False);
    pointer.move(grab.x + 45, grab.y);
    pointer.move(grab.x + 90, grab.y);
    XTestFakeButtonEvent(pointer.dpy, 1, False, 0);
    XSync(pointer.dpy, False);
  }));
  EXPECT_EQ(rectIn(r->dialog, copy).left, cr.left + 90);
  ASSERT_EQ(r->sel[0], copy);
  ASSERT_EQ(DlgEditSetEventHandler(editor, 33769, "'again'"), 0);

  // Saved as the owner saves it, and shown from the template outside the editor.
  uint32_t n = 0;
  ASSERT_EQ(BuildDlgTemplate(r->dialog, nullptr, &n), 1);
  dtc::Bytes saved(n);
  ASSERT_EQ(BuildDlgTemplate(r->dialog, saved.data(), &n), 0);
  DestroyWindow(owner);
  SessionThreadId = 0;
  HWND shown = PemixCreateDlg(HWND(1), HWND(1), runProc, saved.data(), 0, 0, 0);
  ASSERT_TRUE(uint32_t(shown));
  ASSERT_TRUE(IsWindowVisible(shown));
  wlx::settle();
  EXPECT_EQ(CountDirectChildren(shown), 4);
  int handlers = 0;
  for (HWND k = GetWindow(shown, GW_CHILD); uint32_t(k); k = GetWindow(k, GW_HWNDNEXT))
    handlers += HasControlEvent(k, 33769);
  EXPECT_EQ(handlers, 1);

  wlx::LayerShot shot = wlx::compareWithLayer(pointer.dpy, shown, "kalo-winlayer-x11-dlged");
  ASSERT_TRUE(shot.ok);
  EXPECT_EQ(shot.differ, 0u);
  DestroyWindow(shown);
}

// Real keys through the test's own connection; Shift is held for an upper-case letter.
void key(Display* dpy, KeySym sym, bool shift = false, bool alt = false) {
  KeyCode sh = XKeysymToKeycode(dpy, XK_Shift_L), al = XKeysymToKeycode(dpy, XK_Alt_L);
  KeyCode k = XKeysymToKeycode(dpy, sym);
  if (shift) XTestFakeKeyEvent(dpy, sh, True, 0);
  if (alt) XTestFakeKeyEvent(dpy, al, True, 0);
  XTestFakeKeyEvent(dpy, k, True, 0);
  XTestFakeKeyEvent(dpy, k, False, 0);
  if (alt) XTestFakeKeyEvent(dpy, al, False, 0);
  if (shift) XTestFakeKeyEvent(dpy, sh, False, 0);
  XSync(dpy, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
}

// The X window that has the input focus.
Window focusOf(Display* dpy) {
  Window w = 0;
  int revert = 0;
  XGetInputFocus(dpy, &w, &revert);
  return w;
}

TEST_F(X11DialogEditor, TextTypedInThePanelAndASettingChosenInItsDialogAreSaved) {
  wlx::Pointer pointer(server.display);
  ASSERT_NE(pointer.dpy, nullptr);
  POINT pushCell = screenOf(r->palette, POINT{2 + 32 * 1 + 16, 2 + 32 * 3 + 16});
  POINT at = screenOf(r->dialog, {16, 14});
  ASSERT_TRUE(drive([&] {
    pointer.clickAlone(pushCell.x, pushCell.y);
    pointer.clickAlone(at.x, at.y);
  }));
  ASSERT_EQ(r->selCount, 1);
  HWND push = r->sel[0];
  ASSERT_EQ(GetControlKind(push), kPushButton);

  // The panel's text field: clicked, emptied and typed into.
  HWND field = GetDlgItem(r->panel, 14005);
  RECT fr;
  GetClientRect(field, &fr);
  POINT inField = screenOf(field, {fr.right - 4, fr.bottom / 2});
  ASSERT_TRUE(drive([&] {
    pointer.clickAlone(inField.x, inField.y);
    key(pointer.dpy, XK_End);
    for (int i = 0; i < 6; ++i) key(pointer.dpy, XK_BackSpace);
    key(pointer.dpy, XK_g, true);
    key(pointer.dpy, XK_o);
  }));
  char text[32] = {};
  GetWindowTextA(push, text, 31);
  EXPECT_STREQ(text, "Go");

  // A double click on the button opens its settings; Alt+D checks Default and Enter is OK.
  RECT pr = rectIn(r->dialog, push);
  POINT pushMid = screenOf(r->dialog, {(pr.left + pr.right) / 2, (pr.top + pr.bottom) / 2});
  ASSERT_TRUE(drive([&] {
    pointer.clickAlone(pushMid.x, pushMid.y);  // the selection window takes the focus first
    for (int i = 0; i < 100 && focusOf(pointer.dpy) == PointerRoot; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Window before = focusOf(pointer.dpy);
    pointer.click(pushMid.x, pushMid.y);
    pointer.click(pushMid.x, pushMid.y);
    for (int i = 0; i < 200 && focusOf(pointer.dpy) == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    key(pointer.dpy, XK_d, false, true);
    key(pointer.dpy, XK_Return);
  }));
  EXPECT_NE(GetPropW(push, u"KALO Property - Default Push"), nullptr);
  EXPECT_EQ(SendMessageW(editor, EM_GETMODIFY, 0, 0), 1);

  uint32_t n = 0;
  ASSERT_EQ(BuildDlgTemplate(r->dialog, nullptr, &n), 1);
  dtc::Bytes saved(n);
  ASSERT_EQ(BuildDlgTemplate(r->dialog, saved.data(), &n), 0);
  kalo::dt::Template t;
  std::string message;
  ASSERT_EQ(kalo::dt::readTemplate(saved.data(), n, &t, &message, false), kalo::dt::Check::ok) << message;
  ASSERT_EQ(t.items.size(), 2u);
  EXPECT_EQ(t.items[1].text, "Go");
  RECT er;
  GetWindowRect(editor, &er);
  pointer.shot(er, "dlged-panel");
  DestroyWindow(owner);
  wlx::settle();
  SessionThreadId = 0;
}

}  // namespace
