// The dialog editor headless, driven by injected mouse input as the platform delivers it: tools
// chosen on the palette, controls placed by clicks on the dialog, one sized by its handle, one
// duplicated, a handler set, the dialog saved as a template and shown again from it.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dt_craft.h"
#include "kalo/cdr.h"
#include "kalo/comkit.h"
#include "kalo/dlged.h"
#include "kalo/dlgtpl.h"
#include "kalo/gridkit.h"
#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"
#include "kalo/wl_resource.h"
#include "kobj_clean.h"
#include "wl_test_kit.h"

namespace {

using namespace kalo::dlged;

int gModifiedMessages = 0, gLastModified = -1;

LRESULT ownerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == 4335) {
    ++gModifiedMessages;
    gLastModified = int(wp);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

INT_PTR runProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return PemixDlgProc(w, m, wp, lp); }

struct EditorTest : ::testing::Test {
  HWND owner{}, editor{};
  DlgEditRecord* r = nullptr;
  static void SetUpTestSuite() {
    kt::OwnProcessNamespace("de");  // a clipboard of its own
    kalo::wl::setScreenSize(1280, 1024);
    ASSERT_EQ(InitializeProcess(), 0);
    ASSERT_EQ(InitializeThread(), 0);
    InitializeGuiEnvironment();
    RegisterAplClasses();
    ASSERT_EQ(RegisterGridClasses(), 0);
    ASSERT_EQ(RegisterDialogEditor(), 0);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ownerProc;
    wc.lpszClassName = u"Editor Owner";
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    SessionThreadId = GetCurrentThreadId();
    gModifiedMessages = 0, gLastModified = -1;
    owner = CreateWindowExW(0, u"Editor Owner", u"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 800, 600, HWND{}, 0,
                            HINSTANCE{}, nullptr);
    dtc::Craft c;
    c.frame().text = "New dialog";
    c.frame().x = 20, c.frame().y = 60, c.frame().cx = 200, c.frame().cy = 120;
    c.frame().style = 0x80000080u;
    c.frame().data = dtc::u32(0x01 | 0x02 | 0x100);
    tmpl = c.bytes();
    const void* words[1] = {tmpl.data()};
    editor = CreateWindowExW(0, u"KALO Dialog Editor Class", u"", WS_CHILD | WS_VISIBLE, 0, 0, 780, 560, owner, 32776,
                             HINSTANCE{}, words);
    ASSERT_TRUE(uint32_t(editor));
    r = GetDlgEditRecord(editor);
    ASSERT_NE(r, nullptr);
    pumpAll();
  }
  void TearDown() override {
    DestroyWindow(owner);
    pumpAll();
    SessionThreadId = 0;
  }
  dtc::Bytes tmpl;

  void mouse(UINT m, POINT screen, WPARAM keys) { kalo::wl::injectMouse(m, screen.x, screen.y, keys); }
  void click(HWND w, POINT client) {
    ClientToScreen(w, &client);
    mouse(WM_LBUTTONDOWN, client, MK_LBUTTON);
    mouse(WM_LBUTTONUP, client, 0);
    pumpAll();
  }
  void tool(int kind) {
    static const int cells[kKindCount] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 14,
                                          13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, -1};
    int i = cells[kind];
    click(r->palette, POINT{2 + 32 * (i % 5) + 16, 2 + 32 * (i / 5) + 16});
    ASSERT_EQ(r->tool, kind);
  }
  RECT rectOf(HWND c) {
    RECT w;
    GetWindowRect(c, &w);
    MapWindowPoints(HWND{}, r->dialog, reinterpret_cast<POINT*>(&w), 2);
    return w;
  }
};

TEST_F(EditorTest, BuildADialogByClickingSaveItAndShowItAgain) {
  EXPECT_EQ(SendMessageW(editor, EM_GETMODIFY, 0, 0), 0);
  EXPECT_EQ(GetParent(r->dialog), r->wrapper);
  int w = r->aveW, h = r->aveH;

  tool(kPushButton);
  click(r->dialog, POINT{20, 20});
  ASSERT_EQ(CountDirectChildren(r->dialog), 1);
  HWND push = NthDirectChild(r->dialog, 0);
  EXPECT_EQ(GetControlKind(push), kPushButton);
  RECT pr = rectOf(push);
  EXPECT_EQ(pr.left, 20);
  EXPECT_EQ(pr.right - pr.left, (40 * w + 2) / 4);
  EXPECT_EQ(pr.bottom - pr.top, (14 * h + 4) / 8);
  EXPECT_EQ(r->tool, 0);  // the tool is used once
  EXPECT_EQ(r->selCount, 1);
  EXPECT_EQ(SendMessageW(editor, EM_GETMODIFY, 0, 0), 1);
  EXPECT_EQ(gModifiedMessages, 1);
  EXPECT_EQ(gLastModified, 1);

  tool(kEntryField);
  click(r->dialog, POINT{20, 60});
  tool(kCheckBox);
  click(r->dialog, POINT{20, 100});
  ASSERT_EQ(CountDirectChildren(r->dialog), 3);
  EXPECT_EQ(gModifiedMessages, 1);  // still modified: no second message
  HWND entry = NthDirectChild(r->dialog, 1);
  EXPECT_EQ(GetControlKind(entry), kEntryField);
  EXPECT_EQ(GetDlgCtrlID(entry), 2);
  EXPECT_TRUE(GetPropW(entry, u"KALO Property - Border"));

  // Select the entry field, then drag its bottom-right handle 30 right and 10 down.
  RECT er = rectOf(entry);
  click(r->dialog, POINT{(er.left + er.right) / 2, (er.top + er.bottom) / 2});
  ASSERT_EQ(r->selCount, 1);
  ASSERT_EQ(r->sel[0], entry);
  POINT corner{er.right - 1, er.bottom - 1}, to{er.right + 29, er.bottom + 9};
  ClientToScreen(r->dialog, &corner);
  ClientToScreen(r->dialog, &to);
  mouse(WM_LBUTTONDOWN, corner, MK_LBUTTON);
  mouse(WM_MOUSEMOVE, to, MK_LBUTTON);
  mouse(WM_LBUTTONUP, to, 0);
  pumpAll();
  RECT sized = rectOf(entry);
  EXPECT_EQ(sized.left, er.left);
  EXPECT_EQ(sized.right - sized.left, er.right - er.left + 30);
  EXPECT_EQ(sized.bottom - sized.top, er.bottom - er.top + 10);

  // Duplicate the push button: an exact copy in the same place with id 0.
  click(r->dialog, POINT{pr.left + 4, pr.top + 4});
  ASSERT_EQ(r->sel[0], push);
  SendMessageW(editor, WM_COMMAND, 1520, 0);
  ASSERT_EQ(CountDirectChildren(r->dialog), 4);
  ASSERT_EQ(r->selCount, 1);
  HWND copy = r->sel[0];
  EXPECT_NE(copy, push);
  EXPECT_EQ(GetDlgCtrlID(copy), 0);
  // In its place as dialog units hold it (a pixel may go to the unit grid).
  RECT cr = rectOf(copy);
  EXPECT_NEAR(cr.left, pr.left, 1);
  EXPECT_NEAR(cr.top, pr.top, 1);
  EXPECT_NEAR(cr.right - cr.left, pr.right - pr.left, 1);
  EXPECT_NEAR(cr.bottom - cr.top, pr.bottom - pr.top, 1);
  // Move the copy aside by dragging it.
  POINT from{pr.left + 5, pr.top + 5}, there{pr.left + 105, pr.top + 5};
  ClientToScreen(r->dialog, &from);
  ClientToScreen(r->dialog, &there);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // a press, not half a double click
  mouse(WM_LBUTTONDOWN, from, MK_LBUTTON);
  mouse(WM_MOUSEMOVE, there, MK_LBUTTON);
  mouse(WM_LBUTTONUP, there, 0);
  pumpAll();
  HWND moved = r->sel[0];
  EXPECT_EQ(moved, copy);
  EXPECT_EQ(rectOf(moved).left, cr.left + 100);

  // A handler for the moved button's Command event.
  ASSERT_EQ(DlgEditSetEventHandler(editor, 33769, "'pressed'"), 0);
  EXPECT_TRUE(HasControlEvent(moved, 33769));

  // Saved as the owner saves: the template of the edited dialog.
  uint32_t n = 0;
  ASSERT_EQ(BuildDlgTemplate(r->dialog, nullptr, &n), 1);
  dtc::Bytes saved(n);
  ASSERT_EQ(BuildDlgTemplate(r->dialog, saved.data(), &n), 0);
  EXPECT_EQ(IsDlgTemplate(uint32_t(saved.size()), saved.data()), 1);

  // Shown again from the template outside the editor.
  SessionThreadId = 0;
  HWND shown = PemixCreateDlg(HWND(1), HWND(1), runProc, saved.data(), 0, 0, 0);
  ASSERT_TRUE(uint32_t(shown));
  ASSERT_EQ(CountDirectChildren(shown), 4);
  HWND again = GetDlgItem(shown, 2);  // the entry field
  RECT ar;
  GetWindowRect(again, &ar);
  EXPECT_NEAR(ar.right - ar.left, sized.right - sized.left, 1);  // sizes go to the dialog-unit grid
  EXPECT_NEAR(ar.bottom - ar.top, sized.bottom - sized.top, 1);
  EXPECT_TRUE(HasControlEvent(NthDirectChild(shown, DirectChildIndex(r->dialog, moved)), 33769));
  ShowWindow(shown, SW_SHOW);
  pumpAll();
  const char* tmp = std::getenv("TMPDIR");
  kalo::wl::snapshotPng(shown, std::string(tmp && *tmp ? tmp : "/tmp") + "/kalo-dlged-shown.png");
  DestroyWindow(shown);
  SessionThreadId = GetCurrentThreadId();  // the editor's handlers are freed on its own thread
}

TEST_F(EditorTest, ModifiedFlagIsToldOnlyWhenItChanges) {
  SendMessageW(editor, EM_SETMODIFY, 1, 0);
  SendMessageW(editor, EM_SETMODIFY, 1, 0);
  EXPECT_EQ(gModifiedMessages, 1);
  EXPECT_EQ(gLastModified, 1);
  SendMessageW(editor, EM_SETMODIFY, 0, 0);
  EXPECT_EQ(gModifiedMessages, 2);
  EXPECT_EQ(gLastModified, 0);
  EXPECT_EQ(SendMessageW(editor, EM_GETMODIFY, 0, 0), 0);
}

TEST_F(EditorTest, PaletteAndToolCommandsChooseTheTool) {
  tool(kSlider);
  click(r->palette, POINT{18, 18});  // the pointer's cell
  EXPECT_EQ(r->tool, 0);
  SendMessageW(editor, WM_COMMAND, 15060, 0);
  EXPECT_EQ(r->tool, kListView);
  SendMessageW(editor, WM_COMMAND, 1690, 0);
  EXPECT_EQ(r->tool, 0);
  click(r->palette, POINT{2 + 32 * 2 + 16, 2 + 32 * 5 + 16});  // an empty cell
  EXPECT_EQ(r->tool, 0);
  // Delete with one control selected selects the one after it; the last leaves nothing.
  tool(kText);
  click(r->dialog, POINT{10, 10});
  tool(kText);
  click(r->dialog, POINT{10, 40});
  ASSERT_EQ(CountDirectChildren(r->dialog), 2);
  SendMessageW(editor, WM_COMMAND, 1260, 0);
  EXPECT_EQ(CountDirectChildren(r->dialog), 1);
  EXPECT_EQ(r->selCount, 1);
  SendMessageW(editor, WM_COMMAND, 1260, 0);
  EXPECT_EQ(CountDirectChildren(r->dialog), 0);
  EXPECT_EQ(r->selCount, 0);
}

// The event handler dialog, made modeless over the editor so a test can work its items.
struct EventsDialog {
  HWND dlg{};
  explicit EventsDialog(HWND owner, HWND editor) {
    dlg = CreateDialogParamW(ResourceDllInstance, MAKEINTRESOURCEW(1014), owner, EventHandlersDlgProc,
                             LPARAM(uint32_t(editor)));
  }
  ~EventsDialog() {
    if (uint32_t(dlg) && IsWindow(dlg)) DestroyWindow(dlg);
  }
  std::string title() const {
    char t[128] = {};
    GetWindowTextA(dlg, t, 127);
    return t;
  }
  std::string row() const {
    LRESULT i = SendDlgItemMessageW(dlg, 1037, CB_GETCURSEL, 0, 0);
    WCHAR t[128] = {};
    SendDlgItemMessageW(dlg, 1037, CB_GETLBTEXT, WPARAM(i), LPARAM(t));
    std::string out;
    for (const WCHAR* c = t; *c; ++c) out += char(*c);
    return out;
  }
  std::string field() const {
    char t[256] = {};
    GetWindowAplText(GetDlgItem(dlg, 1105), t, 255);
    return t;
  }
  void choose(const char* name) {
    std::u16string n(name, name + strlen(name));
    LRESULT i = SendDlgItemMessageW(dlg, 1037, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(n.c_str()));
    SendDlgItemMessageW(dlg, 1037, CB_SETCURSEL, WPARAM(i), 0);
    SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(1037, CBN_SELENDOK), LPARAM(uint32_t(GetDlgItem(dlg, 1037))));
  }
  void type(const char* text) { SetWindowAplText(GetDlgItem(dlg, 1105), text); }
  void press(int id) { SendMessageW(dlg, WM_COMMAND, WPARAM(id), 0); }
};

// The entries of a window's event list: code and text (or "#" for a block that is no text).
std::vector<std::pair<uint32_t, std::string>> handlers(HWND w) {
  std::vector<std::pair<uint32_t, std::string>> out;
  for (auto* e = static_cast<const EventEntry*>(GetPropW(w, u"KALO Property - Event Data")); e && e->code; ++e) {
    auto* h = static_cast<const CdrHeader*>(e->data);
    std::string text =
        h && h->type == CDR_CHAR1 && h->rank <= 1 ? std::string(static_cast<const char*>(CdrDataC(h)), h->count) : "#";
    out.emplace_back(e->code, text);
  }
  return out;
}

TEST_F(EditorTest, EventHandlerDialogOpensOnTheKindsDefaultRowAndStoresWhatWasTyped) {
  tool(kListBox);
  click(r->dialog, POINT{10, 10});
  ASSERT_EQ(r->selCount, 1);
  HWND list = r->sel[0];
  SendMessageW(editor, EM_SETMODIFY, 0, 0);
  {
    EventsDialog d(owner, editor);
    ASSERT_TRUE(uint32_t(d.dlg));
    EXPECT_EQ(d.title(), "List Box event handlers");
    EXPECT_EQ(d.row(), "Enter or double click");
    EXPECT_EQ(d.field(), "");
    // Typed for Select, then another row chosen: what was typed stays with Select.
    d.choose("Select");
    d.type("'picked'");
    d.choose("Scroll");
    EXPECT_EQ(d.field(), "");
    d.press(IDOK);
  }
  EXPECT_EQ(handlers(list), (std::vector<std::pair<uint32_t, std::string>>{{33854, "'picked'"}}));
  EXPECT_EQ(SendMessageW(editor, EM_GETMODIFY, 0, 0), 1);
  {
    // It opens again with the text; a change replaces it, Cancel changes nothing.
    EventsDialog d(owner, editor);
    d.choose("Select");
    EXPECT_EQ(d.field(), "'picked'");
    d.type("'again'");
    d.press(IDCANCEL);
  }
  EXPECT_EQ(handlers(list), (std::vector<std::pair<uint32_t, std::string>>{{33854, "'picked'"}}));
}

// Code 0 ends a window's event list, so no handler is stored under it; the list stays whole.
TEST_F(EditorTest, NoHandlerIsStoredUnderCodeZero) {
  tool(kListBox);
  click(r->dialog, POINT{10, 10});
  HWND list = r->sel[0];
  EXPECT_EQ(DlgEditSetEventHandler(editor, 0, "'lost'"), 1);
  EXPECT_EQ(DlgEditSetEventHandler(editor, 33854, "'kept'"), 0);
  EXPECT_EQ(DlgEditSetEventHandler(editor, 0, "'lost'"), 1);
  EXPECT_EQ(handlers(list), (std::vector<std::pair<uint32_t, std::string>>{{33854, "'kept'"}}));
}

// A name typed into the panel is the target's when the field loses the focus; when that is
// because the editor is going, after its dialog, the name is not kept (the sanitizer build sees
// one left behind).
TEST_F(EditorTest, ANameTypedAsTheEditorClosesIsNotLeftBehind) {
  tool(kListBox);
  click(r->dialog, POINT{10, 10});
  HWND list = r->sel[0], field = GetDlgItem(r->panel, 14009);
  SetFocus(field);
  SetWindowTextW(field, u"listed");
  SetFocus(r->selection);
  EXPECT_STREQ(static_cast<const char*>(GetPropW(list, u"KALO Property - Name")), "listed");
  SetFocus(field);
  SetWindowTextW(field, u"named");
  DestroyWindow(owner);
  pumpAll();
  EXPECT_FALSE(IsWindow(list));
}

// Copying a control builds its template from a working copy of the dialog without the others:
// a named group box left out lets its name go (the sanitizer build sees one left behind).
TEST_F(EditorTest, ControlsLeftOutOfACopyLetTheirNamesGo) {
  tool(kGroupBox);
  click(r->dialog, POINT{10, 10});
  SetPropW(r->sel[0], u"KALO Property - Name", strdup("box"));
  tool(kPushButton);
  click(r->dialog, POINT{10, 80});
  ASSERT_EQ(r->selCount, 1);
  SendMessageW(editor, WM_COPY, 0, 0);
  EXPECT_TRUE(IsClipboardFormatAvailable(RegisterClipboardFormatW(kClipFormat)));
}

// The editor's own command runs the dialog modally: OK, Cancel and a dialog that ends as it opens
// (a kind with no events, several controls selected) all give the editor back. A dialog that
// would not end is destroyed by the timer after a while, and the case fails.
HWND gEventsOwner{};
int gEventsTicks = 0, gEventsButton = 0;
bool gEventsStuck = false;
void endEventsDialog(HWND, UINT, UINT_PTR, DWORD) {
  HWND dlg{};
  for (HWND t = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(t); t = GetWindow(t, GW_HWNDNEXT))
    if (GetWindow(t, GW_OWNER) == gEventsOwner && GetDlgItem(t, 1037) != HWND{}) dlg = t;
  if (!uint32_t(dlg)) return;
  if (++gEventsTicks == 2) PostMessageW(dlg, WM_COMMAND, WPARAM(gEventsButton), 0);
  if (gEventsTicks > 200) gEventsStuck = true, DestroyWindow(dlg);
}

TEST_F(EditorTest, EventsCommandReturnsWhicheverWayItsDialogEnds) {
  tool(kListBox);
  click(r->dialog, POINT{10, 10});
  tool(kText);
  click(r->dialog, POINT{10, 60});
  HWND list = NthDirectChild(r->dialog, 0), text = NthDirectChild(r->dialog, 1);
  struct Case {
    std::vector<HWND> selected;
    int button;
  } const cases[] = {{{list}, IDOK}, {{list}, IDCANCEL}, {{text}, IDOK}, {{list, text}, IDOK}};
  gEventsOwner = owner;
  UINT_PTR timer = SetTimer(HWND{}, 0, 10, endEventsDialog);
  for (const Case& c : cases) {
    r->selCount = 0;
    for (HWND h : c.selected) r->sel[r->selCount++] = h;
    gEventsTicks = 0, gEventsButton = c.button, gEventsStuck = false;
    SendMessageW(editor, WM_COMMAND, 1700, 0);
    EXPECT_FALSE(gEventsStuck) << c.selected.size() << " selected, button " << c.button;
    EXPECT_TRUE(IsWindowEnabled(r->selection));
  }
  KillTimer(HWND{}, timer);
}

TEST_F(EditorTest, EventHandlerDialogKeepsAHandlerThatIsNoText) {
  tool(kPushButton);
  click(r->dialog, POINT{10, 10});
  HWND push = r->sel[0];
  // A numeric handler block, as a program could have left it.
  auto* table = static_cast<EventEntry*>(calloc(2, sizeof(EventEntry)));
  auto* number = static_cast<uint8_t*>(calloc(1, 32));
  ASSERT_TRUE(table && number);
  CdrPutHeader(number, 32, 1, CDR_INT, 0);
  table[0] = {33769, number};
  SetPropW(push, u"KALO Property - Event Data", table);
  {
    EventsDialog d(owner, editor);
    EXPECT_EQ(d.title(), "Push Button event handlers");
    EXPECT_EQ(d.row(), "Command");
    EXPECT_EQ(d.field(), "Handler is not a character vector");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d.dlg, 1105)));
    d.press(IDOK);
  }
  EXPECT_EQ(handlers(push), (std::vector<std::pair<uint32_t, std::string>>{{33769, "#"}}));
  // With "System Command" every row is one, and a handler goes under its code.
  SetPropW(push, u"KALO Property - System Command", HANDLE(uintptr_t(1)));
  {
    EventsDialog d(owner, editor);
    EXPECT_EQ(d.row(), "System Command");
    d.type("'sys'");
    d.press(IDOK);
  }
  EXPECT_EQ(handlers(push), (std::vector<std::pair<uint32_t, std::string>>{{33769, "#"}, {33770, "'sys'"}}));
  RemovePropW(push, u"KALO Property - System Command");
}

TEST_F(EditorTest, EventHandlerDialogEndsAtOnceWithoutATarget) {
  // A frame has no events; two selected controls are no one target.
  tool(kFrame);
  click(r->dialog, POINT{10, 10});
  {
    EventsDialog d(owner, editor);
    EXPECT_TRUE(!uint32_t(d.dlg) || !IsWindowVisible(d.dlg) || !IsWindow(d.dlg));
  }
  tool(kText);
  click(r->dialog, POINT{10, 80});
  r->sel[1] = r->sel[0];
  r->sel[0] = GetWindow(r->dialog, GW_CHILD);
  r->selCount = 2;
  {
    EventsDialog d(owner, editor);
    EXPECT_TRUE(!uint32_t(d.dlg) || !IsWindowVisible(d.dlg) || !IsWindow(d.dlg));
  }
  // Nothing selected: the dialog's own events.
  r->selCount = 0;
  {
    EventsDialog d(owner, editor);
    ASSERT_TRUE(uint32_t(d.dlg));
    EXPECT_EQ(d.title(), "Dialog event handlers");
  }
}

TEST_F(EditorTest, CopiedControlsPasteHalfACellAwayWithoutIdsEachTimeFurther) {
  // Places whole dialog units apart, which a template keeps exactly.
  tool(kPushButton);
  click(r->dialog, POINT{2 * r->aveW, 2 * r->aveH});
  HWND a = r->sel[0];
  tool(kText);
  click(r->dialog, POINT{2 * r->aveW, 6 * r->aveH});
  HWND b = r->sel[0];
  r->sel[0] = a, r->sel[1] = b, r->selCount = 2;
  SendMessageW(editor, WM_COPY, 0, 0);
  EXPECT_EQ(CountDirectChildren(r->dialog), 2);
  SendMessageW(editor, EM_SETMODIFY, 0, 0);
  int dx = (r->aveW + 1) / 2, dy = (r->aveH + 1) / 2;
  std::vector<HWND> known{a, b};
  for (int k = 1; k <= 2; ++k) {
    SendMessageW(editor, WM_PASTE, 0, 0);
    ASSERT_EQ(CountDirectChildren(r->dialog), 2 + 2 * k);
    EXPECT_EQ(r->selCount, 0);
    EXPECT_EQ(SendMessageW(editor, EM_GETMODIFY, 0, 0), 1);
    HWND p1{}, p2{};
    for (HWND c = GetWindow(r->dialog, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) {
      if (std::find(known.begin(), known.end(), c) != known.end()) continue;
      (GetControlKind(c) == kPushButton ? p1 : p2) = c;
      known.push_back(c);
    }
    ASSERT_TRUE(uint32_t(p1) && uint32_t(p2));
    EXPECT_EQ(GetControlKind(p2), kText);
    EXPECT_EQ(GetDlgCtrlID(p1), 0);
    EXPECT_EQ(GetDlgCtrlID(p2), 0);
    EXPECT_EQ(rectOf(p1).left, rectOf(a).left + k * dx) << k;
    EXPECT_EQ(rectOf(p1).top, rectOf(a).top + k * dy) << k;
    EXPECT_EQ(rectOf(p2).top - rectOf(p1).top, rectOf(b).top - rectOf(a).top);
  }
}

TEST_F(EditorTest, CutTakesTheSelectionAndAWholeDialogPastesOverAnother) {
  tool(kCheckBox);
  click(r->dialog, POINT{10, 10});
  SendMessageW(editor, WM_CUT, 0, 0);
  EXPECT_EQ(CountDirectChildren(r->dialog), 0);
  SendMessageW(editor, WM_PASTE, 0, 0);
  ASSERT_EQ(CountDirectChildren(r->dialog), 1);
  EXPECT_EQ(GetControlKind(GetWindow(r->dialog, GW_CHILD)), kCheckBox);
  // Nothing selected: the whole dialog goes, and cut deletes nothing.
  SetWindowTextW(r->dialog, u"Copied");
  SendMessageW(editor, WM_CUT, 0, 0);
  EXPECT_EQ(CountDirectChildren(r->dialog), 1);
  HWND other = CreateWindowExW(0, u"KALO Dialog Editor Class", u"", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300, owner, 1,
                               HINSTANCE{}, std::array<const void*, 1>{tmpl.data()}.data());
  ASSERT_TRUE(uint32_t(other));
  DlgEditRecord* o = GetDlgEditRecord(other);
  HWND before = o->dialog;
  SendMessageW(other, WM_PASTE, 0, 0);
  EXPECT_NE(o->dialog, before);
  EXPECT_FALSE(IsWindow(before));
  WCHAR title[32] = {};
  GetWindowTextW(o->dialog, title, 31);
  EXPECT_EQ(std::u16string(title), u"Copied");
  EXPECT_EQ(CountDirectChildren(o->dialog), 1);
  EXPECT_EQ(GetParent(o->dialog), o->wrapper);
  EXPECT_EQ(SendMessageW(other, EM_GETMODIFY, 0, 0), 1);
  DestroyWindow(other);
}

TEST_F(EditorTest, PasteIgnoresABlockThatIsNoSoundTemplate) {
  UINT format = RegisterClipboardFormatW(kClipFormat);
  for (uint32_t n : {0u, 8u, 4096u}) {
    std::vector<uint8_t> block = makeClipBlock(false, tmpl.data(), uint32_t(tmpl.size()));
    memcpy(block.data() + 4, &n, 4);  // a length that is short, or that leads past the block
    HGLOBAL g = GlobalAlloc(0x2, block.size());
    memcpy(GlobalLock(g), block.data(), block.size());
    GlobalUnlock(g);
    ASSERT_TRUE(OpenClipboard(editor));
    EmptyClipboard();
    SetClipboardData(format, g);
    CloseClipboard();
    SendMessageW(editor, WM_PASTE, 0, 0);
    EXPECT_EQ(CountDirectChildren(r->dialog), 0) << n;
    EXPECT_EQ(SendMessageW(editor, EM_GETMODIFY, 0, 0), 0) << n;
  }
}

TEST_F(EditorTest, LayoutCommandsAlignSizeAndSpaceAgainstThePrimary) {
  // Three texts; the primary (element 0) is the middle one.
  std::vector<HWND> c;
  for (POINT at : {POINT{10, 10}, POINT{60, 50}, POINT{30, 90}}) {
    tool(kText);
    click(r->dialog, at);
    c.push_back(r->sel[0]);
  }
  MoveWindow(c[0], 10, 10, 40, 12, TRUE);
  MoveWindow(c[1], 60, 50, 30, 20, TRUE);
  MoveWindow(c[2], 30, 90, 50, 16, TRUE);
  auto select = [&] {
    r->sel[0] = c[1], r->sel[1] = c[0], r->sel[2] = c[2];
    r->selCount = 3;
  };
  r->snap = 0;  // the exact arithmetic; snapping is checked below
  const struct {
    UINT command;
    RECT first, third;  // where c[0] and c[2] end
  } cases[] = {
      {1050, {60, 10, 100, 22}, {60, 90, 110, 106}},  // lefts
      {1060, {50, 10, 90, 22}, {40, 90, 90, 106}},    // rights
      {1070, {10, 50, 50, 62}, {30, 50, 80, 66}},     // tops
      {1030, {10, 58, 50, 70}, {30, 54, 80, 70}},     // bottoms
      {1180, {10, 2, 50, 22}, {30, 86, 80, 106}},     // the primary's height, bottoms kept
      {1190, {10, 10, 40, 22}, {30, 90, 60, 106}},    // its width, lefts kept
  };
  for (const auto& k : cases) {
    MoveWindow(c[0], 10, 10, 40, 12, TRUE);
    MoveWindow(c[2], 30, 90, 50, 16, TRUE);
    MoveWindow(c[1], 60, 50, 30, 20, TRUE);
    select();
    SendMessageW(editor, EM_SETMODIFY, 0, 0);
    SendMessageW(editor, WM_COMMAND, k.command, 0);
    RECT a = rectOf(c[0]), b = rectOf(c[2]), p = rectOf(c[1]);
    EXPECT_TRUE(EqualRect(&a, &k.first)) << k.command << ": " << a.left << " " << a.top << " " << a.right << " "
                                         << a.bottom;
    EXPECT_TRUE(EqualRect(&b, &k.third)) << k.command << ": " << b.left << " " << b.top << " " << b.right << " "
                                         << b.bottom;
    EXPECT_EQ(p.left, 60) << k.command;  // the primary stays
    EXPECT_EQ(r->sel[0], c[1]) << k.command;
    EXPECT_EQ(SendMessageW(editor, EM_GETMODIFY, 0, 0), 1) << k.command;
  }
  // Even spacing across: sorted by left edge, laid out from the primary's place backwards.
  int sp = (4 * r->aveW + 2) / 4;
  MoveWindow(c[0], 10, 10, 40, 12, TRUE);
  MoveWindow(c[2], 30, 90, 50, 16, TRUE);
  MoveWindow(c[1], 150, 50, 30, 20, TRUE);
  select();
  SendMessageW(editor, WM_COMMAND, 2850, 0);
  EXPECT_EQ(rectOf(c[0]).left, 150 - 2 * sp - 90);
  EXPECT_EQ(rectOf(c[2]).left, 150 - sp - 50);
  EXPECT_EQ(rectOf(c[2]).top, 90);
  EXPECT_EQ(rectOf(c[1]).left, 150);
  EXPECT_EQ(r->sel[0], c[1]);
  // One control selected: no layout command moves anything.
  r->selCount = 1;
  SendMessageW(editor, EM_SETMODIFY, 0, 0);
  SendMessageW(editor, WM_COMMAND, 1050, 0);
  EXPECT_EQ(SendMessageW(editor, EM_GETMODIFY, 0, 0), 0);
  // A control that would leave the client area is pushed back inside with its size kept.
  RECT client;
  GetClientRect(r->dialog, &client);
  MoveWindow(c[1], client.right - 30, 50, 30, 20, TRUE);
  select();
  SendMessageW(editor, WM_COMMAND, 1050, 0);
  EXPECT_EQ(rectOf(c[2]).right, client.right);
  EXPECT_EQ(rectOf(c[2]).right - rectOf(c[2]).left, 50);
  // With snapping on, the moved edges lie on the grid (4 by 8 dialog units).
  r->snap = 1;
  MoveWindow(c[1], 61, 53, 30, 20, TRUE);
  select();
  SendMessageW(editor, WM_COMMAND, 1070, 0);
  int gy = (8 * r->aveH + 4) / 8, oy = r->originY % gy;
  EXPECT_EQ(((rectOf(c[0]).top - oy) % gy + gy) % gy, 0);
}

TEST_F(EditorTest, KeysStepTheSelectionAndChooseTheNextControl) {
  tool(kText);
  click(r->dialog, POINT{20, 20});
  HWND a = r->sel[0];
  tool(kText);
  click(r->dialog, POINT{20, 60});
  HWND b = r->sel[0];
  RECT before = rectOf(b);
  int gx = (4 * r->aveW + 2) / 4, gy = (8 * r->aveH + 4) / 8;
  // The step commands, and the unshifted arrow keys that give the moving ones.
  const struct {
    UINT command;
    WPARAM key;
    int dl, dt, dr, db;
  } steps[] = {
      {2130, VK_RIGHT, gx, 0, gx, 0}, {2110, VK_DOWN, 0, gy, 0, gy}, {2120, VK_LEFT, -gx, 0, -gx, 0},
      {2140, VK_UP, 0, -gy, 0, -gy},  {1720, 0, 0, 0, gx, 0},        {1710, 0, 0, 0, 0, gy},
      {2790, 0, 0, 0, -gx, 0},        {2800, 0, 0, 0, 0, -gy},
  };
  for (const auto& k : steps)
    for (bool byKey : {false, true}) {
      if (byKey && !k.key) continue;
      RECT was = rectOf(b);
      if (byKey) SendMessageW(r->selection, WM_KEYDOWN, k.key, 0);
      else SendMessageW(editor, WM_COMMAND, k.command, 0);
      RECT now = rectOf(b);
      EXPECT_EQ(now.left - was.left, k.dl) << k.command << byKey;
      EXPECT_EQ(now.top - was.top, k.dt) << k.command << byKey;
      EXPECT_EQ(now.right - was.right, k.dr) << k.command << byKey;
      EXPECT_EQ(now.bottom - was.bottom, k.db) << k.command << byKey;
      if (byKey || !k.key) continue;
      // Back again, so each row starts from the same place.
      SendMessageW(editor, WM_COMMAND,
                   k.command == 2130   ? 2120
                   : k.command == 2110 ? 2140
                   : k.command == 2120 ? 2130
                                       : 2110,
                   0);
    }
  RECT after = rectOf(b);
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
  // Tab walks the z-order; Delete takes the selected control.
  SendMessageW(r->selection, WM_KEYDOWN, VK_TAB, 0);
  ASSERT_EQ(r->selCount, 1);
  EXPECT_EQ(r->sel[0], GetWindow(b, GW_HWNDNEXT));
  r->sel[0] = a;
  SendMessageW(r->selection, WM_KEYDOWN, VK_DELETE, 0);
  EXPECT_FALSE(IsWindow(a));
  EXPECT_EQ(CountDirectChildren(r->dialog), 1);
}

TEST_F(EditorTest, PushButtonsArrangeInARowAtTheBottom) {
  std::vector<HWND> buttons;
  for (POINT at : {POINT{10, 10}, POINT{90, 40}}) {
    tool(kPushButton);
    click(r->dialog, at);
    buttons.push_back(r->sel[0]);
  }
  tool(kText);
  click(r->dialog, POINT{10, 70});
  HWND text = r->sel[0];
  RECT textBefore = rectOf(text);
  r->selCount = 0;
  SendMessageW(editor, WM_COMMAND, 1150, 0);
  EXPECT_EQ(r->selCount, 2);  // the collected buttons stay selected
  RECT client;
  GetClientRect(r->dialog, &client);
  int margin = (4 * r->aveW + 2) / 4, bottom = client.bottom - (8 * r->aveH + 4) / 8, gap = margin;
  RECT first = rectOf(r->sel[0]), second = rectOf(r->sel[1]);
  EXPECT_EQ(first.left, margin);
  EXPECT_EQ(first.bottom, bottom);
  EXPECT_EQ(second.left, first.right + gap);
  EXPECT_EQ(second.bottom, bottom);
  RECT textAfter = rectOf(text);
  EXPECT_TRUE(EqualRect(&textBefore, &textAfter));
}

TEST_F(EditorTest, TestModeRunsACopyOfTheDialogUntilItIsClosed) {
  tool(kPushButton);
  click(r->dialog, POINT{10, 10});
  SendMessageW(editor, WM_COMMAND, 2960, 0);
  ASSERT_EQ(r->testMode, 1);
  ASSERT_TRUE(uint32_t(r->testDialog));
  EXPECT_TRUE(IsWindowVisible(r->testDialog));
  EXPECT_EQ(CountDirectChildren(r->testDialog), 1);
  EXPECT_FALSE(IsWindowVisible(r->selection));
  // Clicks go to the test dialog, not to the editor: nothing is placed meanwhile.
  SendMessageW(editor, WM_COMMAND, 2970, 0);
  SendMessageW(r->selection, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(60, 60));
  EXPECT_EQ(CountDirectChildren(r->dialog), 1);
  SendMessageW(editor, WM_COMMAND, 1690, 0);
  // Its close box leaves test mode; the command again starts it anew.
  HWND test = r->testDialog;
  SendMessageW(test, WM_SYSCOMMAND, 0xF060, 0);  // SC_CLOSE
  EXPECT_EQ(r->testMode, 0);
  EXPECT_FALSE(IsWindow(test));
  EXPECT_TRUE(IsWindowVisible(r->selection));
  SendMessageW(editor, WM_COMMAND, 2960, 0);
  EXPECT_EQ(r->testMode, 1);
  SendMessageW(editor, WM_COMMAND, 2960, 0);
  EXPECT_EQ(r->testMode, 0);
  EXPECT_EQ(r->testDialog, HWND{});
}

TEST_F(EditorTest, MenuStatesFollowTheSelectionAndTestMode) {
  HMENU menu = LoadMenuW(ResourceDllInstance, MAKEINTRESOURCEW(1004));
  ASSERT_TRUE(uint32_t(menu));
  auto grayed = [&](UINT item) { return (GetMenuState(menu, item, MF_BYCOMMAND) & MF_GRAYED) != 0; };
  HMENU arrange = FindSubMenuHandle(menu, u"Arrange");
  ASSERT_TRUE(uint32_t(arrange));
  auto groupGrayed = [&](const WCHAR* name) {
    return (GetMenuState(arrange, UINT(FindSubMenuIndex(arrange, name)), MF_BYPOSITION) & MF_GRAYED) != 0;
  };
  auto init = [&] { SendMessageW(editor, WM_INITMENU, WPARAM(uint32_t(menu)), 0); };
  init();  // nothing selected
  EXPECT_TRUE(grayed(1260));
  EXPECT_TRUE(grayed(1520));
  EXPECT_FALSE(grayed(1700));
  EXPECT_TRUE(groupGrayed(u"Align"));
  // One Text: it has no handlers.
  tool(kText);
  click(r->dialog, POINT{10, 10});
  init();
  EXPECT_FALSE(grayed(1260));
  EXPECT_TRUE(grayed(1700));
  // Three selected: the arrange groups open up.
  for (POINT at : {POINT{10, 40}, POINT{10, 70}}) {
    tool(kPushButton);
    click(r->dialog, at);
  }
  r->selCount = 0;
  for (HWND c = GetWindow(r->dialog, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) r->sel[r->selCount++] = c;
  init();
  EXPECT_FALSE(groupGrayed(u"Align"));
  EXPECT_FALSE(groupGrayed(u"Even spacing"));
  EXPECT_FALSE(groupGrayed(u"Same size"));
  EXPECT_FALSE(grayed(1700));
  // Test mode grays the editing and tool items.
  SendMessageW(editor, WM_COMMAND, 2960, 0);
  init();
  for (UINT item : {1260u, 1520u, 2570u, 1050u, 1600u}) EXPECT_TRUE(grayed(item)) << item;
  SendMessageW(editor, WM_COMMAND, 2960, 0);
  DestroyMenu(menu);
}

// ---- The properties panel and the settings dialogs ----------------------------------------------

std::string itemText(HWND dlg, int item) {
  char t[256] = {};
  GetDlgItemTextA(dlg, item, t, 255);
  return t;
}

// The saved template of the edited dialog, read back.
kalo::dt::Template savedTemplate(HWND dlg) {
  uint32_t n = 0;
  BuildDlgTemplate(dlg, nullptr, &n);
  dtc::Bytes saved(n);
  kalo::dt::Template t;
  EXPECT_EQ(BuildDlgTemplate(dlg, saved.data(), &n), 0);
  std::string message;
  EXPECT_EQ(kalo::dt::readTemplate(saved.data(), n, &t, &message, false), kalo::dt::Check::ok) << message;
  return t;
}

TEST_F(EditorTest, PanelShowsTheTargetAndItsTextEditGoesIntoTheSavedTemplate) {
  HWND p = r->panel;
  ASSERT_TRUE(uint32_t(p));
  EXPECT_TRUE(IsWindowVisible(p));
  // Nothing selected: the dialog's title, its own id, no name.
  EXPECT_EQ(itemText(p, 14005), "New dialog");
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(p, 14009)));
  // The palette stands below the panel.
  RECT pc, pal;
  GetClientRect(p, &pc);
  GetWindowRect(r->palette, &pal);
  MapWindowPoints(HWND{}, editor, reinterpret_cast<POINT*>(&pal), 2);
  EXPECT_EQ(pal.top, pc.bottom);

  tool(kPushButton);
  click(r->dialog, POINT{10, 10});
  HWND push = r->sel[0];
  EXPECT_EQ(itemText(p, 14005), "Button");
  EXPECT_EQ(itemText(p, 14007), std::to_string(GetDlgCtrlID(push)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(p, 14009)));
  EXPECT_EQ(itemText(p, 14003).rfind("cy: 14", 0), 0u) << itemText(p, 14003);
  EXPECT_EQ(itemText(p, 14004), "cx: 40");

  SendMessageW(editor, EM_SETMODIFY, 0, 0);
  SetDlgItemTextA(p, 14005, "&Go");
  char now[32] = {};
  GetWindowTextA(push, now, 31);
  EXPECT_STREQ(now, "&Go");
  EXPECT_EQ(SendMessageW(editor, EM_GETMODIFY, 0, 0), 1);
  kalo::dt::Template t = savedTemplate(r->dialog);
  ASSERT_EQ(t.items.size(), 2u);
  EXPECT_EQ(t.items[1].text, "&Go");

  // A name typed and left is the control's name; an empty one removes it.
  SetDlgItemTextA(p, 14009, "goButton");
  SendMessageW(p, WM_COMMAND, MAKEWPARAM(14009, EN_KILLFOCUS), LPARAM(uint32_t(GetDlgItem(p, 14009))));
  EXPECT_STREQ(static_cast<const char*>(GetPropW(push, u"KALO Property - Name")), "goButton");
  SetDlgItemTextA(p, 14009, "");
  SendMessageW(p, WM_COMMAND, MAKEWPARAM(14009, EN_KILLFOCUS), LPARAM(uint32_t(GetDlgItem(p, 14009))));
  EXPECT_EQ(GetPropW(push, u"KALO Property - Name"), nullptr);

  // A Text's field takes several lines; a Slider has no text to edit.
  tool(kText);
  click(r->dialog, POINT{10, 60});
  EXPECT_TRUE(DWORD(GetWindowLongW(GetDlgItem(p, 14005), GWL_STYLE)) & ES_MULTILINE);
  tool(kSlider);
  click(r->dialog, POINT{100, 60});
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(p, 14005)));
  EXPECT_FALSE(DWORD(GetWindowLongW(GetDlgItem(p, 14005), GWL_STYLE)) & ES_MULTILINE);
}

TEST_F(EditorTest, PanelIdsFollowTheListAndRefuseTooLargeNumbers) {
  HWND p = r->panel;
  tool(kPushButton);
  click(r->dialog, POINT{10, 10});
  HWND push = r->sel[0];
  HWND field = GetDlgItem(p, 14007);
  auto commit = [&] { SendMessageW(p, WM_COMMAND, MAKEWPARAM(14007, EN_KILLFOCUS), LPARAM(uint32_t(field))); };
  struct Case {
    const char* typed;
    int id;     // the control's id after leaving the field
    int entry;  // the list's entry
    bool enabled;
  };
  const Case cases[] = {
      {"77", 77, 0, true},         // user defined
      {"1", 1, 2, false},          // DID_OK
      {"2", 2, 3, false},          // DID_CANCEL
      {"32776", 32776, 4, false},  // FID_CLIENT
  };
  for (const Case& c : cases) {
    // The number is typed after choosing "(User Defined)", which enables the field.
    SendDlgItemMessageW(p, 14006, CB_SETCURSEL, 0, 0);
    SendMessageW(p, WM_COMMAND, MAKEWPARAM(14006, CBN_SELCHANGE), LPARAM(uint32_t(GetDlgItem(p, 14006))));
    ASSERT_TRUE(IsWindowEnabled(field));
    SetDlgItemTextA(p, 14007, c.typed);
    commit();
    EXPECT_EQ(GetDlgCtrlID(push), c.id) << c.typed;
    EXPECT_EQ(SendDlgItemMessageW(p, 14006, CB_GETCURSEL, 0, 0), c.entry) << c.typed;
    EXPECT_EQ(bool(IsWindowEnabled(field)), c.enabled) << c.typed;
  }
  // 70000 does not fit in 16 bits: the field takes it back.
  ShowSelectionInfo(r);
  SetDlgItemTextA(p, 14007, "70000");
  EXPECT_EQ(itemText(p, 14007), "32776");
  // "(Unused)" in the list gives -1 once the list is left, whoever else has it.
  SendDlgItemMessageW(p, 14006, CB_SETCURSEL, 1, 0);
  SendMessageW(p, WM_COMMAND, MAKEWPARAM(14006, CBN_SELCHANGE), LPARAM(uint32_t(GetDlgItem(p, 14006))));
  EXPECT_EQ(itemText(p, 14007), "-1");
  SendMessageW(p, WM_COMMAND, MAKEWPARAM(14006, CBN_KILLFOCUS), LPARAM(uint32_t(GetDlgItem(p, 14006))));
  EXPECT_EQ(GetDlgCtrlID(push), -1);
  // Without a selection the id is the dialog's own.
  click(r->dialog, POINT{150, 100});
  ASSERT_EQ(r->selCount, 0);
  EnableWindow(field, TRUE);
  SetDlgItemTextA(p, 14007, "345");
  commit();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(GetPropW(r->dialog, u"KALO Property - Dialog Id")), 345u);
}

// A settings dialog made modeless over the editor so a test can work its items.
struct SettingsDialog {
  HWND dlg{};
  KindRow row{};
  SettingsDialog(HWND owner, HWND target, int kind) : row(kindRow(kind)) {
    row.target = uintptr_t(uint32_t(target));
    dlg = CreateDialogParamW(ResourceDllInstance, MAKEINTRESOURCEW(row.settingsDialog), owner, ControlSettingsDlgProc,
                             LPARAM(&row));
  }
  ~SettingsDialog() {
    if (uint32_t(dlg) && IsWindow(dlg)) DestroyWindow(dlg);
  }
  SettingsDialog(const SettingsDialog&) = delete;
  SettingsDialog& operator=(const SettingsDialog&) = delete;
  bool on(int item) const { return IsDlgButtonChecked(dlg, item) == BST_CHECKED; }
  // A click as the user makes it: automatic buttons check themselves (a radio button unchecking
  // the rest of its group) and tell the dialog.
  void flip(int item) { SendMessageW(GetDlgItem(dlg, item), BM_CLICK, 0, 0); }
  void press(int id) { SendMessageW(dlg, WM_COMMAND, WPARAM(id), 0); }
};

TEST_F(EditorTest, SettingsDialogsShowTheStylesAndOkWritesThem) {
  struct Case {
    int kind;
    std::vector<int> shown;    // items checked at opening
    std::vector<int> flipped;  // items the user clicks
    uint32_t mask, style;      // the style bits after OK
    const char16_t* prop;      // a property OK sets (or null)
  };
  const Case cases[] = {
      {kCheckBox, {1028, 1034}, {1027}, 0xF, 6, nullptr},
      {kCheckBox, {1028}, {1028}, 0xF, 2, nullptr},
      {kRadioButton, {1150}, {1150}, 0xF, 4, nullptr},
      {kListBox, {}, {1119}, 0x100002, 0x2, nullptr},
      {kEntryField, {1059, 1057}, {1061, 1064}, 0x10020, 0x10020, nullptr},
      {kPushButton, {1146}, {1136, 1145}, 0x10000, 0x10000, u"KALO Property - Default Push"},
      {kText, {}, {1011, 1107}, 0x800003, 0x800001, nullptr},
      {kMle, {1124}, {1127}, 0x80, 0, nullptr},
      {kGroupBox, {1075}, {1030}, 0x8000000, 0x8000000, nullptr},
      {kMonth, {1034}, {104, 101}, 0x1E, 0x6, nullptr},
      {kProgress, {}, {1171, 1182}, 0xD, 0x5, nullptr},
      {kTab, {115}, {116, 117, 118}, 0x708, 0x708, nullptr},
      {kGrid, {101, 102, 104, 109}, {101}, 0x3F, 0x2A, nullptr},
      {kSlider, {1158}, {1157, 1161, 1159}, 0xF, 0x6, nullptr},
      {kTreeView, {1011}, {105}, 0x800008, 0x800008, u"KALO Property - Border"},
      {kDate, {106}, {103}, 0x2D, 0x5, nullptr},
      {kDate, {106}, {102, 105}, 0x2F, 0xE, nullptr},  // show none, long date
  };
  HWND previous{};
  for (const Case& c : cases) {
    tool(c.kind);
    click(r->dialog, POINT{4, 4});
    HWND target = r->sel[0];
    ASSERT_NE(target, previous) << kindRow(c.kind).name << " was not placed";
    previous = target;
    SendMessageW(editor, EM_SETMODIFY, 0, 0);
    SettingsDialog d(owner, target, c.kind);
    ASSERT_TRUE(uint32_t(d.dlg)) << kindRow(c.kind).name;
    for (int item : c.shown) EXPECT_TRUE(d.on(item)) << kindRow(c.kind).name << " " << item;
    for (int item : c.flipped) d.flip(item);
    d.press(IDOK);
    EXPECT_EQ(uint32_t(GetWindowLongW(target, GWL_STYLE)) & c.mask, c.style) << kindRow(c.kind).name;
    if (c.prop) {
      EXPECT_NE(GetPropW(target, c.prop), nullptr) << kindRow(c.kind).name;
    }
    // Out of the way, so that the next click places the next kind instead of selecting this one.
    SetWindowPos(target, HWND{}, -2000, -2000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

TEST_F(EditorTest, ARadioButtonClickedInASettingsDialogUnchecksOnlyItsOwnGroup) {
  struct Case {
    int kind;
    int clicked;
    std::vector<int> on, off;
  };
  const Case cases[] = {
      {kDate, 105, {105}, {104, 106}},
      {kSlider, 1157, {1157, 1158}, {1156}},  // orientation, the scale stays
      {kSlider, 1159, {1159, 1156}, {1158}},  // scale, the orientation stays
      {kSpinButton, 1113, {1113, 1021}, {1112}},
  };
  for (const Case& c : cases) {
    tool(c.kind);
    click(r->dialog, POINT{4, 4});
    HWND target = r->sel[0];
    SettingsDialog d(owner, target, c.kind);
    ASSERT_TRUE(uint32_t(d.dlg)) << kindRow(c.kind).name;
    d.flip(c.clicked);
    for (int item : c.on) EXPECT_TRUE(d.on(item)) << kindRow(c.kind).name << " " << item;
    for (int item : c.off) EXPECT_FALSE(d.on(item)) << kindRow(c.kind).name << " " << item;
    d.press(IDCANCEL);
    SetWindowPos(target, HWND{}, -2000, -2000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

TEST_F(EditorTest, DialogSettingsRemakeTheDialogWithItsFrameAndSomeItemsActAtOnce) {
  HWND before = r->dialog;
  {
    SettingsDialog d(owner, r->dialog, kDialog);
    ASSERT_TRUE(uint32_t(d.dlg));
    EXPECT_TRUE(d.on(1003));  // aligned left
    // System Modal acts at once and stays after Cancel.
    d.flip(1054);
    d.press(IDCANCEL);
  }
  EXPECT_NE(GetPropW(r->dialog, u"KALO Property - System Modal"), nullptr);
  EXPECT_EQ(r->dialog, before);
  {
    // Without the title bar, the dialog frame stays the only caption bit, with a modal frame.
    SettingsDialog d(owner, r->dialog, kDialog);
    if (d.on(1131)) d.flip(1131);
    for (int item : {1134, 1130, 1129, 1176, 1110}) {
      EXPECT_FALSE(d.on(item)) << item;
      EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d.dlg, item))) << item;
    }
    if (!d.on(1012)) d.flip(1012);
    d.press(IDOK);
  }
  EXPECT_NE(r->dialog, before);
  uint32_t style = uint32_t(GetWindowLongW(r->dialog, GWL_STYLE));
  EXPECT_EQ(style & 0xC00000u, 0x400000u);
  {
    SettingsDialog d(owner, r->dialog, kDialog);
    EXPECT_FALSE(d.on(1131));
    d.flip(1131);  // a title bar: the system menu may be had, the thin border may not
    EXPECT_TRUE(d.on(1012));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d.dlg, 1015)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d.dlg, 1134)));
    d.flip(1134);
    EXPECT_TRUE(d.on(1176));
    d.flip(1002);  // centred
    d.press(IDOK);
  }
  style = uint32_t(GetWindowLongW(r->dialog, GWL_STYLE));
  EXPECT_EQ(style & 0xC00000u, 0xC00000u);
  EXPECT_TRUE(style & 0x80000u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(GetPropW(r->dialog, u"KALO Property - Alignment")), 1u);
  EXPECT_NE(GetPropW(r->dialog, u"KALO Property - System Modal"), nullptr);
  kalo::dt::Template t = savedTemplate(r->dialog);
  EXPECT_EQ(t.items[0].text, "New dialog");
}

TEST_F(EditorTest, PanelAndSettingsDialogLookRight) {
  tool(kPushButton);
  click(r->dialog, POINT{10, 10});
  pumpAll();
  expectGoldenFile(r->panel, std::string(WL_TEST_DIR) + "/../gridkit/golden/dlged_panel.png",
                   "/tmp/kalo-dlged_panel.png");
  SettingsDialog d(owner, r->sel[0], kPushButton);
  ShowWindow(d.dlg, SW_SHOW);
  pumpAll();
  expectGoldenFile(d.dlg, std::string(WL_TEST_DIR) + "/../gridkit/golden/dlged_settings_push.png",
                   "/tmp/kalo-dlged_settings_push.png");
}

}  // namespace

namespace {

std::vector<HWND> childrenOf(HWND dlg) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(dlg, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
  return out;
}

TEST_F(EditorTest, RubberBandSelectsTheControlsItOverlaps) {
  tool(kPushButton);
  click(r->dialog, POINT{10, 10});
  HWND a = r->sel[0];
  tool(kPushButton);
  click(r->dialog, POINT{10, 60});
  HWND b = r->sel[0];
  tool(kPushButton);
  click(r->dialog, POINT{200, 60});
  // From an empty place above and left of a and b, across both, short of the third.
  POINT from{4, 4}, to{30, 70};
  ClientToScreen(r->dialog, &from);
  ClientToScreen(r->dialog, &to);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // not half a double click
  mouse(WM_LBUTTONDOWN, from, MK_LBUTTON);
  mouse(WM_MOUSEMOVE, to, MK_LBUTTON);
  mouse(WM_LBUTTONUP, to, 0);
  pumpAll();
  // Both, in the dialog's order of its children.
  ASSERT_EQ(r->selCount, 2);
  std::vector<HWND> order;
  for (HWND c : childrenOf(r->dialog))
    if (c == a || c == b) order.push_back(c);
  EXPECT_EQ(std::vector<HWND>(r->sel, r->sel + 2), order);
  EXPECT_EQ(r->snap, 1);
}

TEST_F(EditorTest, TabOrderModeOrdersControlsAsTheyAreClicked) {
  std::vector<HWND> placed;
  for (int y : {10, 40, 70}) {
    tool(kCheckBox);
    click(r->dialog, POINT{10, y});
    placed.push_back(r->sel[0]);
  }
  SendMessageW(editor, WM_COMMAND, 2270, 0);
  ASSERT_EQ(r->tabOrder, 1);
  EXPECT_EQ(r->selCount, 0);
  // Presses as the selection window gets them, in its own coordinates.
  auto press = [&](POINT inDialog) {
    POINT p = inDialog;
    MapWindowPoints(r->dialog, r->selection, &p, 1);
    SendMessageW(r->selection, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    SendMessageW(r->selection, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
  };
  for (int i = 2; i >= 0; --i) {
    RECT q = rectOf(placed[size_t(i)]);
    press(POINT{q.left + 2, q.top + 2});
  }
  EXPECT_EQ(childrenOf(r->dialog), (std::vector<HWND>{placed[2], placed[1], placed[0]}));
  EXPECT_EQ(SendMessageW(editor, EM_GETMODIFY, 0, 0), 1);
  // A click beside every control ends the mode.
  press(POINT{150, 100});
  EXPECT_EQ(r->tabOrder, 0);
}

TEST_F(EditorTest, SizeToTextFitsEachKindToItsText) {
  struct Case {
    int kind;
    const char* text;
  };
  const Case cases[] = {{kPushButton, "A much longer caption"},
                        {kCheckBox, "Check me please"},
                        {kRadioButton, "Pick"},
                        {kGroupBox, "Group of things"},
                        {kEntryField, "typed text"}};
  HFONT font = GetFontHandle(r->dialog);
  int w = 0, h = 0;
  GetAverageUnits(font, &w, &h);
  int ex = GetSystemMetrics(SM_CXEDGE), ey = GetSystemMetrics(SM_CYEDGE), n = QueryTextSizeA(font, "n");
  int y = 4;
  for (const Case& c : cases) {
    tool(c.kind);
    click(r->dialog, POINT{4, y});
    y += 30;
    HWND ctl = r->sel[0];
    SetWindowTextA(ctl, c.text);
    RECT before = rectOf(ctl);
    SendMessageW(editor, EM_SETMODIFY, 0, 0);
    SendMessageW(editor, WM_COMMAND, 2830, 0);
    RECT after = rectOf(ctl);
    int tw = QueryTextSizeA(font, c.text);
    EXPECT_EQ(after.left, before.left) << c.text;
    EXPECT_EQ(after.top, before.top) << c.text;
    int cx = after.right - after.left, cy = after.bottom - after.top;
    switch (c.kind) {
      case kPushButton:
        EXPECT_EQ(cx, tw + 2 * n + 2 * ex);
        EXPECT_EQ(cy, h + 2 * ey + 7);
        break;
      case kCheckBox:
      case kRadioButton:
        EXPECT_EQ(cx, tw + 30) << c.text;
        EXPECT_EQ(cy, h + 2) << c.text;
        break;
      case kGroupBox:
        EXPECT_EQ(cx, tw + 25);
        EXPECT_EQ(cy, 3 * h);
        break;
      default:
        EXPECT_GT(cx, tw + n);
        EXPECT_GE(cy, h + 4);
        break;
    }
    EXPECT_EQ(SendMessageW(editor, EM_GETMODIFY, 0, 0), 1) << c.text;
  }
  // A slider has no text to fit: nothing changes.
  tool(kSlider);
  click(r->dialog, POINT{200, 4});
  RECT before = rectOf(r->sel[0]);
  SendMessageW(editor, EM_SETMODIFY, 0, 0);
  SendMessageW(editor, WM_COMMAND, 2830, 0);
  RECT after = rectOf(r->sel[0]);
  EXPECT_TRUE(EqualRect(&before, &after));
  EXPECT_EQ(SendMessageW(editor, EM_GETMODIFY, 0, 0), 0);
}

}  // namespace

namespace {

TEST_F(EditorTest, PaletteShowsEachKindsPictureAndGreysThemInRestrictedMode) {
  tool(kListBox);
  pumpAll();
  const std::string dir = std::string(WL_TEST_DIR) + "/../gridkit/golden/";
  expectGoldenFile(r->palette, dir + "dlged_palette.png", "/tmp/kalo-dlged_palette.png");
  SendMessageW(editor, WM_COMMAND, 3040, 0);
  EXPECT_EQ(r->tool, 0);
  EXPECT_FALSE(IsWindowEnabled(r->palette));
  pumpAll();
  expectGoldenFile(r->palette, dir + "dlged_palette_restricted.png", "/tmp/kalo-dlged_palette_restricted.png");
  // The dialog's make-up stays: no tool, no delete, no duplicate, no tab order.
  SendMessageW(editor, WM_COMMAND, 3040, 0);
  tool(kPushButton);
  click(r->dialog, POINT{10, 10});
  ASSERT_EQ(r->selCount, 1);
  SendMessageW(editor, WM_COMMAND, 3040, 0);
  for (UINT id : {2570u, 1260u, 1520u, 2270u}) SendMessageW(editor, WM_COMMAND, id, 0);
  EXPECT_EQ(r->tool, 0);
  EXPECT_EQ(r->tabOrder, 0);
  EXPECT_EQ(CountDirectChildren(r->dialog), 1);
}

}  // namespace

namespace {

// One of the editor's own dialogs, made modeless over the editor so a test can work its items.
struct EditorDialog {
  HWND dlg{};
  EditorDialog(HWND owner, HWND editor, int id, DLGPROC proc) {
    dlg = CreateDialogParamW(ResourceDllInstance, MAKEINTRESOURCEW(id), owner, proc, LPARAM(uint32_t(editor)));
  }
  ~EditorDialog() {
    if (uint32_t(dlg) && IsWindow(dlg)) DestroyWindow(dlg);
  }
  EditorDialog(const EditorDialog&) = delete;
  EditorDialog& operator=(const EditorDialog&) = delete;
  void set(int item, const char* text) { SetDlgItemTextA(dlg, item, text); }
  std::string get(int item) const { return itemText(dlg, item); }
  void press(int id) { SendMessageW(dlg, WM_COMMAND, WPARAM(id), 0); }
};

// The options kept in a folder of the test's own, so no other test reads what it saves.
struct PrivateOptions {
  std::string was, dir;
  PrivateOptions() {
    const char* now = std::getenv("XDG_CONFIG_HOME");
    was = now ? now : "";
    char tmpl[] = "/tmp/kalo-dlged-options-XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  ~PrivateOptions() {
    if (was.empty()) unsetenv("XDG_CONFIG_HOME");
    else setenv("XDG_CONFIG_HOME", was.c_str(), 1);
    std::string rm = "rm -rf '" + dir + "'";
    if (dir != "/tmp" && std::system(rm.c_str()) != 0) ADD_FAILURE() << rm;
  }
  PrivateOptions(const PrivateOptions&) = delete;
  PrivateOptions& operator=(const PrivateOptions&) = delete;
};

TEST_F(EditorTest, TheActiveXDialogListsRegisteredControlsAndHandsBackTheProgramId) {
  PrivateOptions options;
  ComkitClass control, plain;
  ASSERT_EQ(CLSIDFromString(u"{6B414C4F-0000-0000-0000-0000000000E1}", &control.clsid), S_OK);
  ASSERT_EQ(CLSIDFromString(u"{6B414C4F-0000-0000-0000-0000000000E2}", &plain.clsid), S_OK);
  strcpy(control.progid, "Kalo.TestControl.1");
  strcpy(control.usertype, "Kalo Test Control");
  strcpy(control.server, "/nonexistent/libtestcontrol.so");
  control.categories[0] = CATID_Control, control.categories[1] = CATID_Programmable, control.ncategories = 2;
  strcpy(plain.progid, "Kalo.PlainObject.1");
  strcpy(plain.usertype, "Kalo Plain Object");
  strcpy(plain.server, "/nonexistent/libplain.so");
  plain.categories[0] = CATID_Programmable, plain.ncategories = 1;  // no control: not listed
  ASSERT_EQ(ComkitRegisterClass(&control), S_OK);
  ASSERT_EQ(ComkitRegisterClass(&plain), S_OK);

  struct Case {
    const char* what;
    int select;         // the entry chosen, or -1
    const char* typed;  // else the text typed
    const char* result;
  };
  const Case cases[] = {
      {"a listed control", 0, nullptr, "Kalo.TestControl.1"},
      {"a class id typed", -1, "{6B414C4F-0000-0000-0000-0000000000E9}", "{6B414C4F-0000-0000-0000-0000000000E9}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char* chosen = nullptr;
    HWND d =
        CreateDialogParamW(ResourceDllInstance, MAKEINTRESOURCEW(1002), owner, InsertActiveXDlgProc, LPARAM(&chosen));
    ASSERT_TRUE(uint32_t(d));
    HWND list = GetDlgItem(d, 101), ok = GetDlgItem(d, IDOK);
    EXPECT_FALSE(IsWindowEnabled(ok));
    ASSERT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 1);
    char16_t name[64]{};
    SendMessageW(list, CB_GETLBTEXT, 0, LPARAM(name));
    EXPECT_EQ(std::u16string(name), u"Kalo Test Control");
    if (c.select >= 0) {
      SendMessageW(list, CB_SETCURSEL, WPARAM(c.select), 0);
      SendMessageW(d, WM_COMMAND, MAKEWPARAM(101, CBN_SELCHANGE), LPARAM(uint32_t(list)));
    } else {
      SetWindowTextA(list, c.typed);
      SendMessageW(d, WM_COMMAND, MAKEWPARAM(101, CBN_EDITUPDATE), LPARAM(uint32_t(list)));
    }
    EXPECT_TRUE(IsWindowEnabled(ok));
    SendMessageW(d, WM_COMMAND, IDOK, 0);
    ASSERT_NE(chosen, nullptr);
    EXPECT_STREQ(chosen, c.result);
    free(chosen);
    if (IsWindow(d)) DestroyWindow(d);
  }
  ComkitUnregisterClass(control.clsid);
  ComkitUnregisterClass(plain.clsid);
}

TEST_F(EditorTest, EditorSettingsShowDefaultsAndOkKeepsThemAsTheOption) {
  PrivateOptions options;
  {
    EditorDialog d(owner, editor, 1049, DlgEditSettingsDlgProc);
    ASSERT_TRUE(uint32_t(d.dlg));
    EXPECT_EQ(d.get(1076), "4");
    EXPECT_EQ(d.get(1104), "8");
    d.set(1076, "2");
    d.set(1104, "3");
    d.set(1141, "6");
    d.press(IDOK);
  }
  int32_t read[9] = {};
  uint32_t len = sizeof read;
  ASSERT_EQ(ReadOption("Session Manager", "Dialog Editor", "Settings", read, &len), 0);
  EXPECT_EQ(std::vector<int32_t>(read, read + 9), (std::vector<int32_t>{8, 4, 6, 6, 8, 8, 4, 3, 2}));
  {
    // Defaults puts 4 across and 8 down back in the fields; Cancel keeps the option.
    EditorDialog d(owner, editor, 1049, DlgEditSettingsDlgProc);
    EXPECT_EQ(d.get(1076), "2");
    d.press(1055);
    EXPECT_EQ(d.get(1076), "4");
    EXPECT_EQ(d.get(1142), "8");
    d.press(IDCANCEL);
  }
}

TEST_F(EditorTest, FontAndColorDialogSetsTheControlsPropertiesAndFont) {
  tool(kText);
  click(r->dialog, POINT{10, 10});
  HWND text = r->sel[0];
  SendMessageW(editor, EM_SETMODIFY, 0, 0);
  {
    EditorDialog d(owner, editor, 1034, ControlFontColorDlgProc);
    ASSERT_TRUE(uint32_t(d.dlg));
    d.set(1068, "255");
    d.set(1067, "0");
    d.set(1066, "16");
    d.set(1010, "1");
    d.set(1009, "2");
    d.set(1008, "3");
    d.set(1070, "12");
    d.set(1069, "Sans");
    d.press(IDOK);
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(GetPropW(text, u"KALO Property - Text Color")), 0xFF1000FFu);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(GetPropW(text, u"KALO Property - Back Color")), 0xFF030201u);
  EXPECT_NE(GetPropW(text, u"KALO Property - Back Brush"), nullptr);
  char* font = nullptr;
  ASSERT_EQ(GetWindowFontA(text, &font), 0);
  EXPECT_EQ(std::string(font).rfind("12.Sans", 0), 0u) << font;
  free(font);
  EXPECT_EQ(SendMessageW(editor, EM_GETMODIFY, 0, 0), 1);
  {
    // It opens with what was set; emptied colours remove the properties.
    EditorDialog d(owner, editor, 1034, ControlFontColorDlgProc);
    EXPECT_EQ(d.get(1068), "255");
    EXPECT_EQ(d.get(1008), "3");
    EXPECT_EQ(d.get(1070), "12");
    for (int item : {1068, 1067, 1066, 1010, 1009, 1008}) d.set(item, "");
    d.press(IDOK);
  }
  EXPECT_EQ(GetPropW(text, u"KALO Property - Text Color"), nullptr);
  EXPECT_EQ(GetPropW(text, u"KALO Property - Back Brush"), nullptr);
}

TEST_F(EditorTest, ToolTipDialogKeepsTheTextAsACharacterVector) {
  tool(kPushButton);
  click(r->dialog, POINT{10, 10});
  HWND push = r->sel[0];
  {
    EditorDialog d(owner, editor, 1058, ToolCdrDlgProc);
    ASSERT_TRUE(uint32_t(d.dlg));
    EXPECT_EQ(d.get(1177), "");
    d.set(1177, "Press to go");
    d.press(IDOK);
  }
  auto* cdr = static_cast<const CdrHeader*>(GetPropW(push, u"KALO Property - Tool Cdr"));
  ASSERT_NE(cdr, nullptr);
  EXPECT_EQ(cdr->type, CDR_CHAR1);
  EXPECT_EQ(std::string(static_cast<const char*>(CdrDataC(cdr)), cdr->count), "Press to go");
  {
    EditorDialog d(owner, editor, 1058, ToolCdrDlgProc);
    EXPECT_EQ(d.get(1177), "Press to go");
    d.set(1177, "");
    d.press(IDOK);
  }
  EXPECT_EQ(GetPropW(push, u"KALO Property - Tool Cdr"), nullptr);
}

// The template the editor saves for the dialog, read back by the checked reader.
kalo::dt::Template savedTemplate(HWND dlg, std::vector<uint8_t>* bytes) {
  uint32_t n = 0;
  BuildDlgTemplate(dlg, nullptr, &n);
  bytes->assign(n, 0);
  EXPECT_EQ(BuildDlgTemplate(dlg, bytes->data(), &n), 0);
  kalo::dt::Template t;
  std::string message;
  EXPECT_EQ(kalo::dt::readTemplate(bytes->data(), bytes->size(), &t, &message, false), kalo::dt::Check::ok) << message;
  return t;
}

TEST_F(EditorTest, TheDialogIsDraggedByItsCaptionAndNothingIsPlacedThere) {
  // The window layer draws no caption on a child window, so the edited dialog's client area
  // starts at its top; a caption band as a captioned frame would have it is laid on here.
  if (r->originY == 0) r->originY = 16;
  auto frameAt = [&] {
    std::vector<uint8_t> b;
    kalo::dt::Template t = savedTemplate(r->dialog, &b);
    return std::pair<int, int>{t.items.at(0).x, t.items.at(0).y};
  };
  auto [x0, y0] = frameAt();
  RECT before;
  GetWindowRect(r->dialog, &before);
  SendMessageW(editor, EM_SETMODIFY, 0, 0);
  POINT on{40, r->originY / 2};
  ClientToScreen(r->selection, &on);
  POINT to{on.x + 48, on.y + 32};
  mouse(WM_LBUTTONDOWN, on, MK_LBUTTON);
  mouse(WM_MOUSEMOVE, to, MK_LBUTTON);
  mouse(WM_LBUTTONUP, to, 0);
  pumpAll();
  RECT after;
  GetWindowRect(r->dialog, &after);
  EXPECT_EQ(after.left, before.left + 48);
  EXPECT_EQ(after.top, before.top + 32);
  EXPECT_EQ(r->selCount, 0);
  EXPECT_EQ(SendMessageW(editor, EM_GETMODIFY, 0, 0), 1);
  // The saved place follows: right and, counted from the bottom, down.
  auto [x1, y1] = frameAt();
  EXPECT_GT(x1, x0);
  EXPECT_LT(y1, y0);

  // A tool put on the caption places nothing and is put down.
  int controls = CountDirectChildren(r->dialog);
  tool(kPushButton);
  click(r->selection, POINT{100, r->originY / 2});
  EXPECT_EQ(r->tool, 0);
  EXPECT_EQ(CountDirectChildren(r->dialog), controls);
}

TEST_F(EditorTest, ContextHelpDialogKeepsTheTextForTheSavedTemplate) {
  tool(kPushButton);
  click(r->dialog, POINT{10, 10});
  HWND push = r->sel[0];
  {
    EditorDialog d(owner, editor, 1008, ContextHelpDlgProc);
    ASSERT_TRUE(uint32_t(d.dlg));
    EXPECT_EQ(d.get(1038), "");
    d.set(1038, "Starts the run");
    d.press(IDOK);
  }
  ASSERT_NE(GetPropW(push, u"KALO Property - Context Help"), nullptr);
  EXPECT_EQ(SendMessageW(editor, EM_GETMODIFY, 0, 0), 1);
  {
    // Cancel changes nothing; the text comes back as it was typed.
    EditorDialog d(owner, editor, 1008, ContextHelpDlgProc);
    EXPECT_EQ(d.get(1038), "Starts the run");
    d.set(1038, "Something else");
    d.press(IDCANCEL);
  }
  // The template made from the dialog carries the help as the control's context-help text.
  std::vector<uint8_t> b;
  kalo::dt::Template t = savedTemplate(r->dialog, &b);
  std::string help;
  for (const auto& item : t.items)
    for (const auto& p : item.params)
      if (p.id == 34469) {
        const char* v = reinterpret_cast<const char*>(b.data() + p.offset);
        help.assign(v, strnlen(v, p.length));
      }
  EXPECT_EQ(help, "Starts the run");
  {
    EditorDialog d(owner, editor, 1008, ContextHelpDlgProc);
    d.set(1038, "");
    d.press(IDOK);
  }
  EXPECT_EQ(GetPropW(push, u"KALO Property - Context Help"), nullptr);
}

}  // namespace

namespace {

TEST_F(EditorTest, SelectedControlsShowFramesWithHandles) {
  tool(kPushButton);
  click(r->dialog, POINT{20, 20});
  tool(kEntryField);
  click(r->dialog, POINT{20, 60});
  POINT from{4, 4}, to{60, 70};
  ClientToScreen(r->dialog, &from);
  ClientToScreen(r->dialog, &to);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  mouse(WM_LBUTTONDOWN, from, MK_LBUTTON);
  mouse(WM_MOUSEMOVE, to, MK_LBUTTON);
  mouse(WM_LBUTTONUP, to, 0);
  pumpAll();
  ASSERT_EQ(r->selCount, 2);
  InvalidateRect(r->selection, nullptr, TRUE);
  pumpAll();
  expectGoldenFile(r->selection, std::string(WL_TEST_DIR) + "/../gridkit/golden/dlged_selection.png",
                   "/tmp/kalo-dlged_selection.png");
}

}  // namespace
