// Dialogs made from templates, headless: the round trip live dialog -> template -> dialog ->
// template byte for byte over every control kind, the places and properties a template gives,
// its events kept as CDRs, and the common dialog procedure's answers.
#include <cstring>
#include <string>
#include <vector>

#include "dt_craft.h"
#include "kalo/cdr.h"
#include "kalo/dlgtpl.h"
#include "kalo/gridkit.h"
#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"
#include "wl_test_kit.h"

namespace {

using dtc::Bytes;
using dtc::Craft;
using kalo::dt::Template;

// Adds nothing to the common procedure, so what a test sees from a dialog made with it is
// PemixDlgProc's own handling.
INT_PTR testProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return PemixDlgProc(w, m, wp, lp); }

// Drops the text it is given. SetUpTestSuite installs it as the message sink for the whole suite.
void quiet(const char*) {}

// Screen size, process, thread and window classes are set up once for the suite, so the tests
// share them. SessionThreadId is global too: a test that sets it to its own thread works on the
// editor's side, and TearDown puts it back to 0 even when a failed ASSERT has left the test early.
struct DialogTest : ::testing::Test {
  static void SetUpTestSuite() {
    kalo::wl::setScreenSize(1280, 1024);
    ASSERT_EQ(InitializeProcess(), 0);
    ASSERT_EQ(InitializeThread(), 0);
    InitializeGuiEnvironment();
    RegisterAplClasses();
    ASSERT_EQ(RegisterGridClasses(), 0);
    kalo::dt::setMessageSink(quiet);
  }
  void TearDown() override { SessionThreadId = 0; }
  // Takes the template as bytes and passes on a bare pointer without a length. A refused template
  // gives a null handle, so callers check the result first. With test = 1 the dialog is visible on
  // return, which the splitter test checks.
  static HWND make(const Bytes& t, int test = 0) {
    return PemixCreateDlg(HWND(1), HWND(1), testProc, t.data(), 0, 0, test);
  }
  // Two calls are needed: the first, without a buffer, answers 1 and leaves the size in n; the
  // second fills the buffer and answers 0. The buffer starts as 0xEE and not as zeros, so that a
  // byte the builder leaves out cannot pass for a zero it wrote, such as the one that ends a text.
  static Bytes build(HWND dlg) {
    uint32_t n = 0;
    EXPECT_EQ(BuildDlgTemplate(dlg, nullptr, &n), 1);
    Bytes b(n, 0xEE);
    EXPECT_EQ(BuildDlgTemplate(dlg, b.data(), &n), 0);
    return b;
  }
  // The pixel size of the dialog font's average character, on which dialog units rest: a width of
  // u units is u * w / 4 pixels and a height is u * h / 8. The expected places below are worked
  // out from it.
  static int units(bool vertical) {
    int w = 0, h = 0;
    GetAverageUnits(DialogFont, &w, &h);
    return vertical ? h : w;
  }
};

// A text as an event value: a 4-byte length, then the characters with no terminator. "hello" takes
// 9 bytes, the number 5 and five letters.
Bytes textEvent(const std::string& s) {
  Bytes v(4 + s.size(), 0);
  dtc::put32(v, 0, uint32_t(s.size()));
  std::memcpy(v.data() + 4, s.data(), s.size());
  return v;
}

// A numeric vector CDR 1 2 3 as an event value (-1, then the CDR).
Bytes cdrEvent() {
  Bytes c(32, 0);
  // The size at offset 4 must agree with the parts: 16 bytes of fixed header, 4 for the single
  // dimension (3) and 12 for three 4-byte integers make 32.
  c[0] = 0x20, c[1] = 0x20, c[4] = 32, c[8] = 3, c[12] = CDR_INT, c[13] = 1, c[16] = 3, c[20] = 1, c[24] = 2, c[28] = 3;
  // Filling with 0xFF leaves the first four bytes as -1 once the CDR is copied in behind them.
  // textEvent has its length in that place, so the two forms can be told apart.
  Bytes v(4 + c.size(), 0xFF);
  std::memcpy(v.data() + 4, c.data(), c.size());
  return v;
}

// Every control kind the form can show, each with some of its styles and parameters.
Craft everyKind() {
  Craft c;
  c.frame().text = "Every kind";
  c.frame().x = 40, c.frame().y = 60, c.frame().cx = 300, c.frame().cy = 220;
  c.frame().style = 0x80000800u;
  c.frame().id = 500;
  c.frame().data = dtc::u32(0x01 | 0x02 | 0x08);
  // Template places count upward from the dialog's bottom edge, so the column goes down as y
  // shrinks. The push button sits at 200 and is 14 high, which puts the next control at 200 - 14 -
  // 2 = 184. The column is longer than the frame: the control after the list at 26 lands at -6, so
  // y has to be signed.
  int16_t y = 200;
  auto at = [&](dtc::CItem& it, int16_t cx = 60, int16_t cy = 12) -> dtc::CItem& {
    it.x = 4, it.y = y, it.cx = cx, it.cy = cy;
    y = int16_t(y - cy - 2);
    return it;
  };
  // Ids run from 1 in the order of adding, so a control's id is also its index among the items
  // read back, where the frame is item 0. The tests rely on this: a control put in the middle
  // shifts the indexes they use. The last control is the exception, with 0xFFFF as its id.
  uint16_t id = 1;
  // Each reference from add() is used up before the next add(), so it does not matter whether
  // adding moves the items already held.
  auto& push = at(c.add(3, 0x80020000u | 0x400, id++, "Push"), 40, 14);
  push.params.push_back({33769, textEvent("'pushed'")});
  push.params.push_back({34498, dtc::str("Ok")});
  at(c.add(3, 0x80020000u | 2, id++, "Check"));
  at(c.add(3, 0x80000000u | 4, id++, "Radio"));
  at(c.add(3, 0x80000000u | 6, id++, "Three"));
  at(c.add(5, 0x80000000u | 0x4001, id++, "Label")).params.push_back({1, dtc::u32(0x00FF0000)});
  at(c.add(5, 0x80000000u | 0x4101, id++, "Centred"));
  at(c.add(5, 0x80000000u | 2, id++, "Group"), 80, 30);
  at(c.add(5, 0x80000000u | 5, id++, ""));
  at(c.add(5, 0x80000000u | 9, id++, ""));
  auto& entry = at(c.add(6, 0x80020000u | 0x08, id++, "entry"));
  entry.params.push_back({33844, cdrEvent()});
  entry.params.push_back({34470, dtc::str("A tip")});
  entry.params.push_back({34469, dtc::str("Some help")});
  at(c.add(6, 0x80000000u | 0x82, id++, "secret"));
  auto& list = at(c.add(7, 0x80000000u | 0x01, id++, ""), 60, 30);
  list.params.push_back({34473, dtc::u32(1)});
  list.params.push_back({3, dtc::u32(0x00102030)});
  at(c.add(8, 0x80000000u, id++, ""), 60, 8);
  at(c.add(8, 0x80000000u | 1, id++, ""), 8, 30);
  at(c.add(10, 0x80000000u | 0x06, id++, "multi"), 60, 30);
  at(c.add(2, 0x80000000u | 0x04, id++, ""), 60, 40).params.push_back({34473, dtc::u32(1)});
  at(c.add(32, 0x80000000u | 0x01, id++, ""));
  auto& slider = at(c.add(38, 0x80000000u | 0x400, id++, ""));
  // Three 4-byte numbers, low byte first: 12, 5 and 9. The first is the length of the block
  // itself, so it has to change if a number is added.
  slider.data = {12, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0};
  at(c.add(273, 0x80000000u | 0x04, id++, ""));
  at(c.add(273, 0x80000000u | 0x09, id++, ""));
  // The second column.
  y = 200;
  // Unlike at(), this takes the height off before it places the control, so y stays at the top of
  // the free space. The first control, 60 high, sits at 200 - 60 = 140, and the next, 30 high, at
  // 138 - 30 = 108.
  auto right = [&](dtc::CItem& it, int16_t cx, int16_t cy) -> dtc::CItem& {
    it.x = 150, it.y = int16_t(y - cy), it.cx = cx, it.cy = cy;
    y = int16_t(y - cy - 2);
    return it;
  };
  right(c.add(274, 0x80000000u, id++, ""), 140, 60);
  right(c.add(275, 0x80000000u | 0x01, id++, ""), 60, 30).params.push_back({34471, dtc::u32(0x21)});
  right(c.add(276, 0x80000000u | 0x03, id++, ""), 60, 30).params.push_back({34474, dtc::u32(1)});
  right(c.add(277, 0x80000000u | 0x100, id++, ""), 60, 20);
  auto& grid = right(c.add(278, 0x80000000u | 0x3003, id++, ""), 60, 30);
  // The grid's block begins with a 2-byte length, not a 4-byte one: 10 bytes in all, then the
  // 4-byte numbers 3 and 4.
  grid.data = {10, 0, 3, 0, 0, 0, 4, 0, 0, 0};
  right(c.add(280, 0x80000000u, id++, ""), 30, 10);
  right(c.add(281, 0x80000000u, id++, ""), 60, 8);
  right(c.add(288, 0x80000000u, id++, "Kalo.NotRegistered.1"), 40, 10);  // a host keeping no object
  // Kind 0 means that the class is given by name, so className has to be filled in as well.
  auto& user = right(c.add(0, 0x80000000u, 0xFFFF, "user"), 30, 10);
  user.className = "KALO User Defined Class";
  return c;
}

// The crafted template t0 makes d0, d0 is built into t1, t1 makes d1 and d1 is built into t2. The
// bytes of t1 are compared with t2 and not with t0, whose layout is the test kit's own; what must
// survive from t0 is compared field by field further down.
TEST_F(DialogTest, RoundTripOfEveryControlKindIsByteIdentical) {
  SessionThreadId = GetCurrentThreadId();  // the editor's side, where user-defined classes live
  Bytes t0 = everyKind().bytes();
  HWND d0 = make(t0);
  ASSERT_TRUE(uint32_t(d0));
  // The left column has 20 controls and the right one 9. The reader counts the frame as well,
  // which gives the 30 items expected below.
  ASSERT_EQ(CountDirectChildren(d0), 29);
  Bytes t1 = build(d0);
  DestroyWindow(d0);
  HWND d1 = make(t1);
  ASSERT_TRUE(uint32_t(d1));
  Bytes t2 = build(d1);
  DestroyWindow(d1);
  ASSERT_EQ(t1.size(), t2.size());
  for (size_t i = 0; i < t1.size(); ++i) ASSERT_EQ(t1[i], t2[i]) << "first difference at byte " << i;

  // The built template is one the reader takes as it stands, every part inside it.
  kalo::dt::Template t;
  std::string message;
  ASSERT_EQ(kalo::dt::readTemplate(t1.data(), t1.size(), &t, &message, false), kalo::dt::Check::ok) << message;
  ASSERT_EQ(t.items.size(), 30u);
  EXPECT_EQ(t.codePage, 65001);
  EXPECT_EQ(t.items[0].text, "Every kind");
  EXPECT_EQ(t.items[0].id, 500);
  const uint16_t kinds[] = {3, 3,  3,  3,   5,   5,   5,   5,   5,   6,   6,   7,   8,   8, 10,
                            2, 32, 38, 273, 273, 274, 275, 276, 277, 278, 280, 281, 288, 0};
  // Starts at 1 to step over the frame. The 0 at the end of kinds stands for the control with a
  // named class, whose kindOrClass is not compared; its class name is checked instead.
  size_t k = 1;
  for (uint16_t kind : kinds) {
    if (kind) {
      EXPECT_EQ(t.items[k].kindOrClass, kind) << "item " << k;
    }
    ++k;
  }
  EXPECT_EQ(t.items.back().className, "KALO User Defined Class");
  // The object host keeps the program id it was made for.
  EXPECT_EQ(t.items[28].text, "Kalo.NotRegistered.1");
  // The source template's places come back: a plain button and the entry field with its margin.
  Template src;
  ASSERT_EQ(kalo::dt::readTemplate(t0.data(), t0.size(), &src, &message, false), kalo::dt::Check::ok);
  // Items 1, 10 and 12 are the push button, the entry field and the first list. Their places went
  // from units to pixels and back, so they are equal only if the rounding in one direction undoes
  // the other. For the entry field the margin must also be taken off again.
  for (size_t i : {size_t(1), size_t(10), size_t(12)}) {
    EXPECT_EQ(t.items[i].x, src.items[i].x) << i;
    EXPECT_EQ(t.items[i].y, src.items[i].y) << i;
    EXPECT_EQ(t.items[i].cx, src.items[i].cx) << i;
    EXPECT_EQ(t.items[i].cy, src.items[i].cy) << i;
  }
  EXPECT_EQ(t.items[0].cx, 300);
  EXPECT_EQ(t.items[0].cy, 220);
  EXPECT_EQ(t.items[0].x, 40);
  EXPECT_EQ(t.items[0].y, 60);
  // A text of 4 characters takes 5 bytes, its offset at the first.
  EXPECT_EQ(t.items[1].text, "Push");
  EXPECT_EQ(t1[t.items[1].textOffset + 4], 0);
}

TEST_F(DialogTest, PlacesAndPropertiesComeFromTheTemplate) {
  Craft c;
  c.frame().cx = 200, c.frame().cy = 100, c.frame().y = 10, c.frame().x = 20;
  c.frame().id = 77;
  auto& e = c.add(6, 0x80000008u, 0xFFFF, "x");
  e.x = 10, e.y = 10, e.cx = 50, e.cy = 12;
  c.add(3, 0x80000600u, 3, "Go");
  Bytes t = c.bytes();
  HWND d = make(t);
  ASSERT_TRUE(uint32_t(d));
  HWND entry = NthDirectChild(d, 0), button = NthDirectChild(d, 1);
  // The template's 16-bit id 0xFFFF comes back from the window as -1, not as 65535.
  EXPECT_EQ(GetDlgCtrlID(entry), -1);
  EXPECT_EQ(DirectChildIndex(d, button), 1);
  EXPECT_EQ(DirectChildIndex(d, d), -1);
  RECT r;
  GetWindowRect(entry, &r);
  MapWindowPoints(HWND{}, d, reinterpret_cast<POINT*>(&r), 2);
  int w = units(false), h = units(true);
  // The margin: (10, 10, 50, 12) in a dialog 100 units high is made at (8, 76, 54, 16).
  EXPECT_EQ(r.left, (8 * w + 2) / 4);
  // The template's y is the bottom edge, so the top lies at 100 - 10 - 12 = 78 units. A margin of
  // 2 units on each side moves it to 76 and makes the size 50 + 4 by 12 + 4. Adding half the
  // divisor, 2 for 4 and 4 for 8, rounds to the nearest pixel.
  EXPECT_EQ(r.top, (76 * h + 4) / 8);
  EXPECT_EQ(r.right - r.left, (54 * w + 2) / 4);
  EXPECT_EQ(r.bottom - r.top, (16 * h + 4) / 8);
  EXPECT_TRUE(GetPropW(entry, u"KALO Property - Border"));
  EXPECT_TRUE(GetPropW(button, u"KALO Property - System Command"));
  EXPECT_TRUE(GetPropW(button, u"KALO Property - Default Push"));
  // The id is kept as the property's value itself, not behind a pointer, hence the cast to a
  // number.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(GetPropW(d, u"KALO Property - Dialog Id")), 77u);
  EXPECT_FALSE(GetPropW(d, u"KALO Property - Tool Tip"));  // no tool-tip parameter, no window
  EXPECT_TRUE(GetPropW(d, u"KALO Property - Template"));
  // The client area is the template's size.
  GetClientRect(d, &r);
  EXPECT_EQ(r.right, (200 * w + 2) / 4);
  EXPECT_EQ(r.bottom, (100 * h + 4) / 8);
  DestroyWindow(d);

  // Shell position outside the editor: two thirds of the parent, a sixth in from the left.
  Craft shell;
  shell.frame().style = 0x80000004u;
  shell.frame().cx = 10, shell.frame().cy = 10;
  Bytes st = shell.bytes();
  d = make(st);
  ASSERT_TRUE(uint32_t(d));
  RECT desk;
  GetWindowRect(GetDesktopWindow(), &desk);
  // The desktop's width in units. Each division drops its remainder, so the order of the steps
  // matters. With a 1280 pixel screen and w = 8, pw is 640; two thirds are 426 units or 852
  // pixels, and a sixth is 106 units or 212 pixels. The template's own width of 10 is not used.
  int pw = desk.right * 4 / w;
  GetClientRect(d, &r);
  EXPECT_EQ(r.right, (pw * 2 / 3 * w + 2) / 4);
  GetWindowRect(d, &r);
  EXPECT_EQ(r.left, (pw / 6 * w + 2) / 4);
  DestroyWindow(d);
}

TEST_F(DialogTest, EventsAreKeptAsCdrsInEachMode) {
  Craft c;
  auto& b = c.add(3, 0x80000000u, 1, "B");
  b.params.push_back({33769, textEvent("hello")});
  b.params.push_back({34477, cdrEvent()});
  b.params.push_back({34470, dtc::str("tip")});
  Bytes t = c.bytes();
  // With a session thread set, the dialog keeps just the event table; without one it also gets the
  // nested CDR. The same template is used for both, so the difference comes from SessionThreadId
  // alone.
  for (bool session : {true, false}) {
    SessionThreadId = session ? GetCurrentThreadId() : 0;
    HWND d = make(t);
    ASSERT_TRUE(uint32_t(d));
    HWND button = NthDirectChild(d, 0);
    // The table keeps the template's order and ends with an entry whose code is 0. Code 34470 is
    // not in it, although it stands among the parameters: it is the tool tip, and shows up as a
    // property of the dialog instead.
    auto* events = static_cast<const EventEntry*>(GetPropW(button, u"KALO Property - Event Data"));
    ASSERT_TRUE(events);
    ASSERT_EQ(events[0].code, 33769u);
    auto* text = static_cast<const CdrHeader*>(events[0].data);
    EXPECT_EQ(text->type, CDR_CHAR1);
    EXPECT_EQ(text->count, 5u);
    EXPECT_EQ(text->size, 32u);  // 20 + 5 rounded up to 16
    EXPECT_EQ(std::string(static_cast<const char*>(CdrDataC(text)), 5), "hello");
    ASSERT_EQ(events[1].code, 34477u);
    Bytes want = cdrEvent();
    EXPECT_EQ(std::memcmp(events[1].data, want.data() + 4, 32), 0);  // the CDR byte for byte
    EXPECT_EQ(events[2].code, 0u);
    EXPECT_EQ(GetPropW(button, u"KALO Property - Event Cdr") != nullptr, !session);
    if (!session) {
      // The first dimension, 2, is the number of events. The first element is the name of the
      // first event, "Command" for code 33769.
      auto* nested = static_cast<const CdrHeader*>(GetPropW(button, u"KALO Property - Event Cdr"));
      int form = -1;
      EXPECT_EQ(CdrValidate(nested, nested->size, &form), CDR_OK);
      EXPECT_EQ(nested->type, CDR_NESTED);
      EXPECT_EQ(CdrDimsC(nested)[0], 2u);
      auto* name = CdrSubC(nested, 0);
      EXPECT_EQ(std::string(static_cast<const char*>(CdrDataC(name)), name->count), "Command");
    }
    EXPECT_TRUE(GetPropW(d, u"KALO Property - Tool Tip"));
    DestroyWindow(d);
  }
}

TEST_F(DialogTest, ARefusedTemplateMakesNothing) {
  Craft c;
  c.add(3, 0, 1, "B");
  Bytes t = c.bytes();
  // The header takes 14 bytes and the frame's item 30, so this is byte 10 of the button's item.
  t[14 + 30 + 10] = 0xF0;  // the text offset past the end
  EXPECT_FALSE(uint32_t(make(t)));
}

TEST_F(DialogTest, DialogProcedureAnswers) {
  Craft c;
  c.add(5, 0x80000000u | 0x4001, 1, "Label");
  Bytes t = c.bytes();
  HWND d = make(t);
  ASSERT_TRUE(uint32_t(d));
  MINMAXINFO mm{};
  // The limit is raised to the largest 16-bit signed number, so the screen's size does not bound
  // the dialog.
  EXPECT_TRUE(PemixDlgProc(d, WM_GETMINMAXINFO, 0, LPARAM(&mm)));
  EXPECT_EQ(mm.ptMaxTrackSize.x, 0x7FFF);
  EXPECT_EQ(mm.ptMaxTrackSize.y, 0x7FFF);
  HWND label = NthDirectChild(d, 0);
  EXPECT_EQ(GetWindowType(label), 30);
  HDC dc = GetDC(label);
  // For the colour messages a dialog procedure returns the brush itself and not TRUE, so the
  // answer is compared with a system brush handle.
  INT_PTR brush = PemixDlgProc(d, WM_CTLCOLORSTATIC, WPARAM(uint32_t(dc)), LPARAM(uint32_t(label)));
  EXPECT_EQ(uint32_t(brush), uint32_t(GetSysColorBrush(COLOR_BTNFACE)));
  ReleaseDC(label, dc);
  DestroyWindow(d);
}

// A grid in a template dialog tells it of its events with its own four-word block: the dialog
// answers codes 9 and 10 with 1 and leaves the others, reading nothing past the block (the
// sanitizer build sees a read beyond it).
TEST_F(DialogTest, GridNotificationsAreReadAsTheGridsBlock) {
  Craft c;
  c.add(5, 0x80000000u | 0x4001, 1, "Label");
  Bytes t = c.bytes();
  HWND d = make(t);
  ASSERT_TRUE(uint32_t(d));
  GridCtlData data{10, 2, 2};
  HWND grid = CreateWindowExW(0, u"KALO Grid Unicode Class1", u"", WS_CHILD, 0, 0, 50, 50, d, 9, nullptr, &data);
  AplSubclassControl(grid, 15, 0);  // as a dialog subclasses its grids
  ASSERT_EQ(GetWindowType(grid), 15);
  // The return value says whether the dialog took the notification; the answer for the grid goes
  // into the block's result field. Both are checked, since a code left alone must also leave the 0
  // in the block.
  struct Case {
    int32_t code;
    INT_PTR handled;
    int32_t result;
  } const cases[] = {
      {GN_NUMBERCHANGE, TRUE, 1}, {GN_TEXTTONUMBER, TRUE, 1}, {GN_CHANGED, FALSE, 0}, {GN_COLHEADING, FALSE, 0}};
  for (const Case& k : cases) {
    // Allocated by itself on the heap, so the block's end is also the end of the allocation and a
    // read beyond it is noticed.
    auto* n = new GridNotify{grid, 9, k.code, 0};
    EXPECT_EQ(PemixDlgProc(d, WM_NOTIFY, 9, LPARAM(n)), k.handled) << k.code;
    EXPECT_EQ(n->result, k.result) << k.code;
    delete n;
  }
  DestroyWindow(d);
}

// ---- Splitters, tab pages, context help and label editing ----------------------------------------

struct HelpSeen {
  HWND dialog;
  int id;
};
// Filled by helpProc in order of arrival and not emptied there, so a test clears it before each
// step it wants to judge.
std::vector<HelpSeen> helpSeen;

// Notes which dialog was asked for help and for which control, then passes the message on, so the
// handling stays the same. lp is read as a HELPINFO for WM_HELP alone; with other messages it
// means something else.
INT_PTR helpProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_HELP) helpSeen.push_back({w, reinterpret_cast<const HELPINFO*>(lp)->iCtrlId});
  return PemixDlgProc(w, m, wp, lp);
}

POINT centreOf(HWND w) {
  RECT r;
  GetWindowRect(w, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Takes a screen point, such as centreOf gives, and packs it as a mouse message for w carries it:
// client coordinates, 16 bits each.
LPARAM clientPoint(HWND w, POINT screen) {
  ScreenToClient(w, &screen);
  return MAKELPARAM(screen.x, screen.y);
}

TEST_F(DialogTest, TheSplitterBarIsDraggedAndReportsItsPlaceInPercent) {
  Craft c;
  c.frame().cx = 200, c.frame().cy = 100;
  c.frame().params.push_back({34472, dtc::u32(1)});  // panes side by side
  c.add(7, 0x80000000u, 1);
  c.add(7, 0x80000000u, 2);
  Bytes t = c.bytes();
  HWND d = make(t, 1);
  ASSERT_TRUE(uint32_t(d));
  EXPECT_TRUE(IsWindowVisible(d));
  // This is the dialog's live record, not a copy: the messages below change it, and what the test
  // writes into it changes the dialog's answers.
  auto* s = static_cast<SplitterData*>(GetPropW(d, u"KALO Property - Splitter Data"));
  ASSERT_TRUE(s);
  int32_t percent = -1;
  SendMessageW(d, 4339, WPARAM(&percent), 0);
  EXPECT_EQ(percent, 50);  // a bar never moved stands in the middle

  // A bar at 150 of 400 answers 37.5 rounded half up.
  RECT area = s->area;
  // Area and position are borrowed to get an exact half, 150 * 100 / 400 = 37.5, and the real area
  // is put back before a message that places the panes from it.
  s->area = {0, 0, 400, 100};
  s->vpos = 150;
  SendMessageW(d, 4339, WPARAM(&percent), 0);
  EXPECT_EQ(percent, 38);
  s->area = area, s->vpos = 0;

  percent = 25;
  SendMessageW(d, 4340, WPARAM(&percent), 0);
  int width = area.right - area.left;
  EXPECT_EQ(s->vpos, width / 4);
  RECT pane;
  GetWindowRect(NthDirectChild(d, 0), &pane);
  MapWindowPoints(HWND{}, d, reinterpret_cast<POINT*>(&pane), 2);
  EXPECT_EQ(pane.right, s->bar.left);

  // A drag from the bar: the panes follow each move and the capture ends with the button.
  POINT from{(s->bar.left + s->bar.right) / 2, 20};
  // The press must hit the bar where it stands now, so the point comes from s->bar after the move
  // to 25 percent. The release has a place of its own and moves the bar once more, from three
  // fifths to two thirds of the width.
  SendMessageW(d, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from.x, from.y));
  EXPECT_EQ(GetCapture(), d);
  SendMessageW(d, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(width * 3 / 5, 20));
  EXPECT_EQ(s->vpos, width * 3 / 5);
  SendMessageW(d, WM_LBUTTONUP, 0, MAKELPARAM(width * 2 / 3, 20));
  EXPECT_EQ(s->vpos, width * 2 / 3);
  EXPECT_NE(GetCapture(), d);
  GetWindowRect(NthDirectChild(d, 1), &pane);
  MapWindowPoints(HWND{}, d, reinterpret_cast<POINT*>(&pane), 2);
  EXPECT_EQ(pane.left, s->bar.right);
  // The bar stays inside its track, a third of the smallest window from either end.
  SendMessageW(d, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(s->vpos, 20));
  // The coordinates are packed into 16 bits and must be read as signed. Taken as unsigned, -500
  // would be 65036 and send the bar to the far end.
  SendMessageW(d, WM_LBUTTONUP, 0, MAKELPARAM(-500, 20));
  EXPECT_EQ(s->vpos, GetSystemMetrics(SM_CXMINTRACK) / 3);
  // A press beside the bar starts nothing.
  SendMessageW(d, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(width - 2, 20));
  EXPECT_NE(GetCapture(), d);
  DestroyWindow(d);
}

// A dialog holding a tab control whose two pages are child dialogs, each with one push button.
struct TabbedDialog {
  // Kept as members so that the template bytes outlive the dialogs made from them: the
  // destructor's body destroys the outer dialog before the members go.
  Bytes outer, page;
  HWND dialog{}, tab{}, pages[2]{};
  explicit TabbedDialog(DLGPROC proc) {
    Craft c;
    c.frame().cx = 220, c.frame().cy = 140;
    auto& t = c.add(277, 0x80000000u, 5);
    t.x = 10, t.y = 10, t.cx = 200, t.cy = 120;
    auto& lone = c.add(3, 0x80000000u, 6, "Outer");
    // The tab control reaches up to 10 + 120 = 130, so a button at 132 and 8 high fits between it
    // and the frame's top at 140. The help test needs it clear of the tab control.
    lone.x = 10, lone.y = 132, lone.cx = 40, lone.cy = 8;
    lone.params.push_back({34469, dtc::str("Outer help")});
    outer = c.bytes();
    Craft p;
    p.add(3, 0x80000000u, 7, "Inner").params.push_back({34469, dtc::str("Inner help")});
    page = p.bytes();
    dialog = PemixCreateDlg(HWND(1), HWND(1), proc, outer.data(), 0, 0, 1);
    tab = GetDlgItem(dialog, 5);
    for (int i = 0; i < 2; ++i) {
      // The page is made inside the tab control, but with the outer dialog as its owner.
      pages[i] = PemixCreateDlg(tab, dialog, proc, page.data(), 0, 0, 1);
      TCITEMW item{};
      item.mask = TCIF_TEXT | TCIF_PARAM;
      std::u16string name = i ? u"Second" : u"First";
      item.pszText = name.data();
      // The page's handle in the item's lParam ties the tab to its page. TCIF_PARAM must be in the
      // mask, or the control ignores the field.
      item.lParam = LPARAM(uint32_t(pages[i]));
      SendMessageW(tab, TCM_INSERTITEMW, WPARAM(i), LPARAM(&item));
    }
    // Pages made with test = 1 start visible, so the second is hidden by hand to match the first
    // tab being selected.
    ShowWindow(pages[1], SW_HIDE);
  }
  ~TabbedDialog() { DestroyWindow(dialog); }
  // Asks the control where the tab is instead of assuming a place, since tab widths depend on the
  // font. The rectangle is already in the control's client coordinates.
  void clickTab(int i) const {
    RECT r;
    SendMessageW(tab, TCM_GETITEMRECT, WPARAM(i), LPARAM(&r));
    LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageW(tab, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(tab, WM_LBUTTONUP, 0, at);
  }
};

TEST_F(DialogTest, ChildDialogsInATabFillItsPageAndFollowTheSelection) {
  TabbedDialog td(testProc);
  ASSERT_TRUE(uint32_t(td.tab) && uint32_t(td.pages[0]) && uint32_t(td.pages[1]));
  RECT expected;
  GetWindowRect(td.tab, &expected);
  // With FALSE the message turns the control's window rectangle into the area left for a page. It
  // goes in and comes out in screen coordinates, as GetWindowRect gives them for the pages.
  SendMessageW(td.tab, TCM_ADJUSTRECT, FALSE, LPARAM(&expected));
  for (HWND page : td.pages) {
    RECT r;
    GetWindowRect(page, &r);
    EXPECT_EQ(r.left, expected.left);
    EXPECT_EQ(r.top, expected.top);
    EXPECT_EQ(r.right, expected.right);
    EXPECT_EQ(r.bottom, expected.bottom);
  }
  td.clickTab(1);
  EXPECT_EQ(SendMessageW(td.tab, TCM_GETCURSEL, 0, 0), 1);
  EXPECT_FALSE(IsWindowVisible(td.pages[0]));
  EXPECT_TRUE(IsWindowVisible(td.pages[1]));
  td.clickTab(0);
  EXPECT_TRUE(IsWindowVisible(td.pages[0]));
  EXPECT_FALSE(IsWindowVisible(td.pages[1]));
}

TEST_F(DialogTest, ContextHelpModeSendsHelpForTheControlUnderTheNextClick) {
  TabbedDialog td(helpProc);
  HWND d = td.dialog;
  HWND inner = GetDlgItem(td.pages[0], 7), outerButton = GetDlgItem(d, 6);
  // A null dialog marks a case in which no help may arrive; at is a screen point, turned into the
  // dialog's client coordinates when the click is sent.
  struct Case {
    const char* what;
    POINT at;
    UINT button;
    HWND dialog;
    int id;
  };
  RECT tabRow;
  SendMessageW(td.tab, TCM_GETITEMRECT, 0, LPARAM(&tabRow));
  POINT onTabRow{(tabRow.left + tabRow.right) / 2, (tabRow.top + tabRow.bottom) / 2};
  ClientToScreen(td.tab, &onTabRow);
  const Case cases[] = {
      {"a control of the dialog", centreOf(outerButton), WM_LBUTTONDOWN, d, 6},
      {"a control on a tab's page", centreOf(inner), WM_LBUTTONDOWN, td.pages[0], 7},
      {"the tab row is the tab itself", onTabRow, WM_LBUTTONDOWN, d, 5},
      {"a right button only ends the mode", centreOf(outerButton), WM_RBUTTONDOWN, HWND{}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    helpSeen.clear();
    // 0xF180 is SC_CONTEXTHELP. The mode consists of the mouse capture and a property on the
    // dialog, and both must be gone after one click of either button.
    EXPECT_TRUE(PemixDlgProc(d, WM_SYSCOMMAND, 0xF180, 0));
    EXPECT_EQ(GetCapture(), d);
    EXPECT_TRUE(GetPropW(d, u"KALO Property - System Command - Context Help"));
    // The click goes to the outer dialog even when the point is on a page, because that dialog
    // holds the capture. It must find the control under the point itself and send WM_HELP to the
    // dialog that contains it, the page for "Inner".
    SendMessageW(d, k.button, 0, clientPoint(d, k.at));
    EXPECT_FALSE(GetPropW(d, u"KALO Property - System Command - Context Help"));
    EXPECT_NE(GetCapture(), d);
    if (!uint32_t(k.dialog)) {
      EXPECT_TRUE(helpSeen.empty());
      continue;
    }
    ASSERT_EQ(helpSeen.size(), 1u);
    EXPECT_EQ(helpSeen[0].dialog, k.dialog);
    EXPECT_EQ(helpSeen[0].id, k.id);
  }
  // Outside the mode a click is only a click.
  helpSeen.clear();
  SendMessageW(d, WM_LBUTTONDOWN, 0, clientPoint(d, centreOf(outerButton)));
  EXPECT_TRUE(helpSeen.empty());
}

// Goes through the top-level windows and compares just the start of the class name, so the ending
// may differ. Hidden popups do not count.
bool helpPopupShown() {
  for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(w); w = GetWindow(w, GW_HWNDNEXT)) {
    char name[64]{};
    GetClassNameA(w, name, sizeof name);
    if (std::string(name).starts_with("KALO Context Help") && IsWindowVisible(w)) return true;
  }
  return false;
}

TEST_F(DialogTest, WhatsThisShowsTheKeptHelpRecordAndTheCloseFreesIt) {
  TabbedDialog td(helpProc);
  HWND d = td.dialog;
  // The record is handed over through the property and is not freed here; the close command takes
  // it away, so info must not be used after that. It comes from calloc and has to stay a plain C
  // allocation.
  auto* info = static_cast<HELPINFO*>(calloc(1, sizeof(HELPINFO)));
  ASSERT_TRUE(info);
  // 28 is the record's size with 32-bit handles: five 4-byte fields and an 8-byte point. Control 6
  // is the outer button, which has a help text to show.
  info->cbSize = 28, info->iContextType = HELPINFO_WINDOW, info->iCtrlId = 6;
  info->hItemHandle = HANDLE(uintptr_t(uint32_t(GetDlgItem(d, 6))));
  SetPropW(d, u"KALO Property - Help Info", info);
  EXPECT_TRUE(PemixDlgProc(d, WM_COMMAND, 0xFFFE, 0));
  EXPECT_TRUE(helpPopupShown());
  EXPECT_TRUE(PemixDlgProc(d, WM_COMMAND, 0xFFFF, 0));
  EXPECT_FALSE(GetPropW(d, u"KALO Property - Help Info"));
  // A control without help gets no menu.
  EXPECT_FALSE(PemixDlgProc(d, WM_CONTEXTMENU, WPARAM(uint32_t(td.tab)), MAKELPARAM(5, 5)));
}

// Reads the label (subitem 0) back from the control. The buffer starts zeroed, so a failed read
// gives an empty text; a longer label is cut to 63 characters.
std::u16string listText(HWND list, int i) {
  char16_t buffer[64]{};
  LVITEMW item{};
  item.iSubItem = 0, item.pszText = buffer, item.cchTextMax = 64;
  SendMessageW(list, LVM_GETITEMTEXTW, WPARAM(i), LPARAM(&item));
  return buffer;
}

std::u16string treeText(HWND tree, HTREEITEM h) {
  char16_t buffer[64]{};
  TVITEMW item{};
  item.mask = TVIF_TEXT, item.hItem = h, item.pszText = buffer, item.cchTextMax = 64;
  SendMessageW(tree, TVM_GETITEMW, 0, LPARAM(&item));
  return buffer;
}

TEST_F(DialogTest, ALabelTypedInAListOrTreeViewIsKept) {
  Craft c;
  c.frame().cx = 200, c.frame().cy = 120;
  auto& l = c.add(275, 0x80000000u | 0x01, 1);
  l.x = 5, l.y = 60, l.cx = 90, l.cy = 50;
  auto& tv = c.add(276, 0x80000000u | 0x03, 2);
  tv.x = 100, tv.y = 60, tv.cx = 90, tv.cy = 50;
  Bytes t = c.bytes();
  HWND d = make(t, 1);
  ASSERT_TRUE(uint32_t(d));
  HWND list = GetDlgItem(d, 1), tree = GetDlgItem(d, 2);
  std::u16string old = u"old";
  LVITEMW li{};
  li.mask = LVIF_TEXT, li.pszText = old.data();
  ASSERT_EQ(SendMessageW(list, LVM_INSERTITEMW, 0, LPARAM(&li)), 0);
  TVINSERTSTRUCTW ti{};
  ti.hParent = TVI_ROOT, ti.hInsertAfter = TVI_LAST;
  ti.item.mask = TVIF_TEXT, ti.item.pszText = old.data();
  auto node = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, LPARAM(&ti)));
  ASSERT_TRUE(node);

  // A list view starts label editing only while it has the focus, so this must come before
  // LVM_EDITLABELW. The tree view gets the focus in the same way below.
  SetFocus(list);
  HWND edit = HWND(uint32_t(SendMessageW(list, LVM_EDITLABELW, 0, 0)));
  ASSERT_TRUE(uint32_t(edit));
  EXPECT_TRUE(GetPropW(d, u"KALO Property - Listview and Treeview Item Edit"));
  SetWindowTextW(edit, u"new");
  // Return ends the editing, and the control then asks its parent whether to keep the text. A list
  // view drops it unless the answer is TRUE, so "new" in the list shows that the dialog's answer
  // got back to the control. The edit window is not to be used afterwards.
  SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(listText(list, 0), u"new");
  EXPECT_FALSE(GetPropW(d, u"KALO Property - Listview and Treeview Item Edit"));

  SetFocus(tree);
  edit = HWND(uint32_t(SendMessageW(tree, TVM_EDITLABELW, 0, LPARAM(node))));
  ASSERT_TRUE(uint32_t(edit));
  SetWindowTextW(edit, u"leaf");
  SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(treeText(tree, node), u"leaf");
  DestroyWindow(d);
}

}  // namespace
