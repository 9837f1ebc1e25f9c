// The spin button: the children and styles it builds, the notifications its arrows and entry field
// send (and that a non-numeric spin without a list sends none), stepping through a list in both
// character forms, positions outside the list, what destroying it clears, and the entry field's
// Enter, Escape and context menu.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kalo/cdr.h"
#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"

namespace {

// Drives the spin button by messages and checks what its parent window hears, with the window
// layer on its headless backend. The Spin fixture creates a parent whose procedure records
// incoming messages in the global heard; make then creates a spin in it and keeps the handles of
// its entry field and arrows. Tests clear heard, send a key, scroll or focus change, and compare
// the recorded codes and the entry field's text. The helper list builds the data a list spin
// shows, which is attached to the window as a property. Posted messages reach the parent after
// pump has run.
struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

constexpr UINT kContextMenu = 0x007B;

// One message as the parent received it. The header fields are copied out because the structure lp
// points to is valid during the message only; wp and lp are kept raw for the tests that compare
// handles in them.
struct Heard {
  UINT message;
  HWND from;
  UINT_PTR id;
  UINT code;
  WPARAM wp;
  LPARAM lp;
};
// Global because a window procedure has no other way to reach the running test. The fixture
// empties it before and after each test.
std::vector<Heard> heard;

// Records the message kinds the tests ask about and leaves the others to the default procedure.
// The answer 77 to WM_CTLCOLOREDIT is an arbitrary mark: a test seeing it come back from the spin
// knows the parent's result was returned unchanged.
LRESULT parentProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NOTIFY) {
    auto* h = reinterpret_cast<const NMHDR*>(lp);
    heard.push_back({m, h->hwndFrom, h->idFrom, h->code, wp, lp});
    return 0;
  }
  if (m == WM_HELP) {
    auto* hi = reinterpret_cast<const HELPINFO*>(lp);
    // Window handles carry 32 bits here, so the pointer-sized field is narrowed before it becomes
    // an HWND.
    heard.push_back({m, HWND(uint32_t(uintptr_t(hi->hItemHandle))), UINT_PTR(hi->iCtrlId), 0, wp, lp});
    return 0;
  }
  if (m == WM_COMMAND || m == kContextMenu || m == WM_CTLCOLOREDIT) {
    heard.push_back({m, HWND{}, 0, 0, wp, lp});
    return m == WM_CTLCOLOREDIT ? 77 : 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// The spin window's own notifications (the up-down's are passed on beside them).
std::vector<UINT> codes() {
  std::vector<UINT> out;
  for (const auto& h : heard)
    if (h.message == WM_NOTIFY && h.code >= 522 && h.code <= 527) out.push_back(h.code);
  return out;
}

// Dispatches messages until the queue is empty, including those posted while it runs. Keys are not
// translated to characters.
void pump() {
  MSG m;
  while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// A nested CDR vector of character vectors: one-byte texts, or four-byte ones.
void* list(const std::vector<std::u32string>& items, bool wide) {
  // The block starts with 16 bytes of header, 4 for the dimension and 4 for each item's offset,
  // with room for at least one offset even when the list is empty. For Mon, Tue, Wed in one-byte
  // form the head is 16 + 4 + 12 = 32, and each item needs 16 + 4 + 3 = 23, rounded to 32, so size
  // is 32 + 3 * 32 = 128.
  uint32_t n = uint32_t(items.size()), head = round16(16 + 4 + 4 * std::max(n, 1u)), size = head;
  std::vector<uint32_t> sizes;
  for (const auto& s : items) {
    sizes.push_back(round16(16 + 4 + uint32_t(s.size()) * (wide ? 4 : 1)));
    size += sizes.back();
  }
  // Comes from calloc because the block is later released with free, and so that the padding
  // between items is zero.
  auto* b = static_cast<uint8_t*>(calloc(size, 1));
  auto* h = reinterpret_cast<CdrHeader*>(b);
  CdrPutHeader(h, size, n, CDR_NESTED, 1);
  CdrDims(h)[0] = n;
  uint32_t at = head;
  for (uint32_t i = 0; i < n; ++i) {
    // The outer vector stores offsets from the start of the block, not pointers. In the example
    // above they are 32, 64 and 96.
    static_cast<uint32_t*>(CdrData(h))[i] = at;
    auto* s = reinterpret_cast<CdrHeader*>(b + at);
    uint32_t count = uint32_t(items[i].size());
    CdrPutHeader(s, sizes[i], count, wide ? CDR_CHAR4 : CDR_CHAR1, 1);
    CdrDims(s)[0] = count;
    for (uint32_t k = 0; k < count; ++k)
      if (wide) static_cast<uint32_t*>(CdrData(s))[k] = uint32_t(items[i][k]);
      else static_cast<uint8_t*>(CdrData(s))[k] = uint8_t(items[i][k]);
    at += sizes[i];
  }
  // Checks the builder itself, so that a later failure points to the spin button and not to a
  // malformed list.
  EXPECT_EQ(CdrValidate(b, size, nullptr), CDR_OK);
  return b;
}

std::u16string textOf(HWND w) {
  WCHAR buf[128] = {};
  int n = GetWindowTextW(w, buf, 128);
  return std::u16string(buf, size_t(n));
}

struct Spin : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(RegisterKeyboardClasses(), 0);
    // The class may be registered once per process, while SetUp runs for each test. The static
    // keeps the first result, and a failed registration is then reported in every test.
    static bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = parentProc;
      wc.hInstance = CodeDllInstance;
      wc.lpszClassName = u"Spin Test Parent";
      return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    parent = CreateWindowExW(0, u"Spin Test Parent", u"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, HWND{}, 0,
                             CodeDllInstance, nullptr);
    // Creating the parent may already have recorded messages; tests start from an empty record.
    heard.clear();
  }
  // Destroying the parent also destroys children a test left behind. The queue is drained while
  // the record can still be discarded, so nothing posted by one test shows up in the next.
  void TearDown() override {
    DestroyWindow(parent);
    pump();
    heard.clear();
  }
  // The spin gets control id 7, which the tests expect in its notifications; 101 and 102 are the
  // ids of the children it builds. The members entry and arrows follow the latest spin made and
  // are stale once that spin is destroyed.
  HWND make(DWORD style, bool unicode = true) {
    HWND s = unicode ? CreateWindowExW(0, u"KALO Spin Button Unicode Class", u"", WS_CHILD | WS_VISIBLE | style, 10, 10,
                                       120, 24, parent, 7, CodeDllInstance, nullptr)
                     : CreateWindowExA(0, "KALO Spin Button Class", "", WS_CHILD | WS_VISIBLE | style, 10, 10, 120, 24,
                                       parent, 7, CodeDllInstance, nullptr);
    EXPECT_TRUE(IsWindow(s));
    entry = GetDlgItem(s, 101);
    arrows = GetDlgItem(s, 102);
    return s;
  }
  // A press of the up arrow by key in the entry field, held and released.
  void keyUp() {
    SendMessageW(entry, WM_KEYDOWN, VK_UP, 0);
    SendMessageW(entry, WM_KEYUP, VK_UP, 0);
  }
  HWND parent{}, entry{}, arrows{};
};

TEST_F(Spin, BuildsTheEntryFieldAndTheArrowsWithTheirStyles) {
  // Bit 0x1 makes the entry numeric and 0x2 read-only. Bits 0x4 and 0x8 act together: 0x4 alone
  // aligns right, 0xC centres, and 0x8 alone stays left. The arrows differ between 0xA5 and 0xA7
  // by UDS_SETBUDDYINT, the bit that lets the up-down write its number into the entry itself, so
  // it is set for numeric spins. The leading 5 is WS_CHILD with WS_VISIBLE.
  struct Case {
    DWORD spin, entry, arrows;
  } cases[] = {
      {0x0, ES_LEFT, 0x500000A5},
      {0x1, ES_NUMBER, 0x500000A7},
      {0x2, ES_READONLY, 0x500000A5},
      {0x4, ES_RIGHT, 0x500000A5},
      {0x8, ES_LEFT, 0x500000A5},
      {0xC, ES_CENTER, 0x500000A5},
      {0x7, ES_NUMBER | ES_READONLY | ES_RIGHT, 0x500000A7},
  };
  for (const auto& c : cases) {
    HWND s = make(c.spin);
    ASSERT_TRUE(IsWindow(entry)) << c.spin;
    ASSERT_TRUE(IsWindow(arrows)) << c.spin;
    DWORD es = DWORD(GetWindowLongPtrW(entry, GWL_STYLE));
    EXPECT_EQ(es & (ES_NUMBER | ES_READONLY | ES_RIGHT | ES_CENTER | ES_MULTILINE | ES_AUTOHSCROLL),
              c.entry | ES_MULTILINE | ES_AUTOHSCROLL)
        << c.spin;
    // Compares the top four bits and the low byte, where the up-down's own styles lie; the bits
    // between are left open.
    EXPECT_EQ(DWORD(GetWindowLongPtrW(arrows, GWL_STYLE)) & 0xF00000FF, c.arrows) << c.spin;
    EXPECT_EQ(HWND(uint32_t(SendMessageW(arrows, UDM_GETBUDDY, 0, 0))), entry);
    // Both limits are packed into the result, so 0 means a fresh spin has the range 0 to 0 until
    // somebody sets another.
    EXPECT_EQ(SendMessageW(arrows, UDM_GETRANGE, 0, 0), 0);
    EXPECT_NE(GetPropA(entry, "KALO Property - Subclass Buddy"), nullptr);
    EXPECT_EQ(IsWindowUnicode(entry), IsWindowUnicode(s));
    DestroyWindow(s);
  }
}

TEST_F(Spin, ResizingKeepsTheEntryFieldOverTheWindowAndTheArrowsAtItsRightEdge) {
  HWND s = make(0);
  MoveWindow(s, 10, 10, 200, 30, TRUE);
  RECT e{}, a{}, c{};
  GetWindowRect(entry, &e);
  GetWindowRect(arrows, &a);
  GetClientRect(s, &c);
  // The entry's rectangle is in screen coordinates and the client rectangle starts at 0, so
  // heights are compared and not positions.
  EXPECT_EQ(e.bottom - e.top, c.bottom);
  EXPECT_LE(a.right, e.right + (a.right - a.left));
  // The spin is now 200 wide, so the arrows have to start in its right half. At the width it was
  // created with, 120, the arrows would sit further left.
  EXPECT_GT(a.left, e.left + 100);
  DestroyWindow(s);
}

TEST_F(Spin, NumericSpinStepsTheNumberAndReportsEachStep) {
  HWND s = make(0x1);
  // The upper limit goes in the low word and the lower limit in the high word: this is 1 to 25.
  // From position 1, one press of the up key gives 2.
  SendMessageW(arrows, UDM_SETRANGE, 0, MAKELPARAM(25, 1));
  SendMessageW(arrows, UDM_SETPOS, 0, MAKELPARAM(1, 0));
  heard.clear();
  keyUp();
  EXPECT_EQ(textOf(entry), u"2");
  std::vector<UINT> got = codes();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), 524u);  // released
  EXPECT_NE(std::find(got.begin(), got.end(), 525u), got.end());
  // Messages passed on from the arrows also name the spin as sender, but the id 7 is promised for
  // the spin's own codes only.
  for (const auto& h : heard) {
    EXPECT_EQ(h.from, s);
    if (h.code >= 522 && h.code <= 527) {
      EXPECT_EQ(h.id, 7u);
    }
  }
  // Each scroll code and what it becomes; other codes send nothing.
  struct Case {
    WORD code;
    std::vector<UINT> sent;
  } cases[] = {{SB_LINEUP, {522}},    {SB_LINEDOWN, {523}}, {SB_THUMBPOSITION, {525}},
               {SB_ENDSCROLL, {524}}, {SB_PAGEUP, {}},      {SB_THUMBTRACK, {}}};
  for (const auto& c : cases) {
    heard.clear();
    // The scroll code is in the low word and the position, here 3, in the high word, as the arrows
    // themselves would send it.
    SendMessageW(s, WM_VSCROLL, MAKEWPARAM(c.code, 3), LPARAM(uint32_t(arrows)));
    EXPECT_EQ(codes(), c.sent) << c.code;
  }
  DestroyWindow(s);
}

TEST_F(Spin, ListSpinShowsTheItemAtThePositionInEitherForm) {
  HWND s = make(0);
  // The list is handed over with the property: the test does not free it, since the spin does so
  // when it is destroyed.
  SetPropA(s, "KALO Property - Data list", list({U"Mon", U"Tue", U"Wed"}, false));
  // Positions count from 0, so three items need the range 0 to 2. The up key moves from 0 to 1 and
  // shows the second item.
  SendMessageW(arrows, UDM_SETRANGE, 0, MAKELPARAM(2, 0));
  keyUp();
  EXPECT_EQ(textOf(entry), u"Tue");
  SendMessageW(s, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 2), 0);
  EXPECT_EQ(textOf(entry), u"Wed");
  SendMessageW(s, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 0), 0);
  EXPECT_EQ(textOf(entry), u"Mon");
  DestroyWindow(s);

  // Shown as UTF-16: APL characters come through as they are.
  s = make(0);
  SetPropA(s, "KALO Property - Unicode", reinterpret_cast<HANDLE>(1));
  // Four bytes per character in the list, UTF-16 in the entry field: the spin has to convert, not
  // copy.
  SetPropA(s, "KALO Property - Data list", list({U"\u2373 iota", U"\u2374 rho"}, true));
  SendMessageW(s, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 1), 0);
  EXPECT_EQ(textOf(entry), u"\u2374 rho");
  DestroyWindow(s);

  // A one-byte spin shows a character beyond 16 bits as U+2375.
  s = make(0, false);
  SetPropA(s, "KALO Property - Data list", list({U"x\U0001F600"}, true));
  SendMessageW(s, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 0), 0);
  EXPECT_EQ(textOf(entry), u"x\u2375");
  DestroyWindow(s);
}

TEST_F(Spin, APositionOutsideTheListOrAnItemThatIsNoTextLeavesTheText) {
  HWND s = make(0);
  SetPropA(s, "KALO Property - Data list", list({U"Mon", U"Tue"}, false));
  // Starts from a visible item, so that text left alone can be told from text cleared or replaced.
  SendMessageW(s, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 1), 0);
  ASSERT_EQ(textOf(entry), u"Tue");
  // Two items allow positions 0 and 1. The position travels in 16 bits, so -1 is sent as 0xFFFF
  // and -32768 as 0x8000; read with or without a sign, both lie outside the list.
  for (int pos : {2, 100, -1, -32768}) {
    heard.clear();
    SendMessageW(s, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, pos), 0);
    EXPECT_EQ(textOf(entry), u"Tue") << pos;
    EXPECT_EQ(codes(), std::vector<UINT>{525}) << pos;  // the arrows still report
  }
  // A list that is no nested vector shows nothing either.
  free(RemovePropA(s, "KALO Property - Data list"));
  // A plain character vector where a nested one is expected. The former list was taken off and
  // freed by hand first, because setting a property again does not free the old value.
  SetPropA(s, "KALO Property - Data list", String2Cdr("plain"));
  SendMessageW(s, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 0), 0);
  EXPECT_EQ(textOf(entry), u"Tue");
  DestroyWindow(s);
}

TEST_F(Spin, ANonNumericSpinWithoutAListSendsNothing) {
  HWND s = make(0);
  // The range lets the arrows really move, so the silence that follows is the spin's doing and not
  // that of arrows stuck at 0.
  SendMessageW(arrows, UDM_SETRANGE, 0, MAKELPARAM(5, 0));
  heard.clear();
  keyUp();
  for (int code : {SB_LINEUP, SB_LINEDOWN, SB_THUMBPOSITION, SB_ENDSCROLL})
    SendMessageW(s, WM_VSCROLL, MAKEWPARAM(code, 1), 0);
  EXPECT_TRUE(codes().empty());
  DestroyWindow(s);
}

TEST_F(Spin, TheEntryFieldsFocusAndChangesReachTheRealParent) {
  HWND s = make(0);
  heard.clear();
  SetFocus(s);
  EXPECT_EQ(GetFocus(), entry);
  SetWindowTextW(entry, u"typed");
  SetFocus(parent);
  // The order matters: 526 when the entry gains the focus, 525 when its text changes, 527 when it
  // loses the focus.
  EXPECT_EQ(codes(), (std::vector<UINT>{526, 525, 527}));

  heard.clear();
  // The item handle and control id stay zero, so the spin's handle and id 7 recorded by the parent
  // must have been filled in by the spin. The parent answers 0, which makes the 1 returned below
  // the spin's own result.
  HELPINFO hi{};
  hi.cbSize = sizeof hi;
  hi.iContextType = 1;
  EXPECT_EQ(SendMessageW(s, WM_HELP, 0, LPARAM(&hi)), 1);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].from, s);
  EXPECT_EQ(heard[0].id, 7u);

  heard.clear();
  EXPECT_EQ(SendMessageW(s, WM_CTLCOLOREDIT, 0, LPARAM(uint32_t(entry))), 77);
  ASSERT_EQ(heard.size(), 1u);
  // The message named the entry field, yet the parent sees the spin in its place: it need not know
  // the inner window.
  EXPECT_EQ(HWND(uint32_t(heard[0].lp)), s);

  // A notification of the arrows arrives as the spin window's.
  heard.clear();
  NMUPDOWN nm{{arrows, 102, UDN_DELTAPOS}, 0, 1};
  SendMessageW(s, WM_NOTIFY, 102, LPARAM(&nm));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].from, s);
  // A notification passed on from the arrows carries the spin's window handle as its id, unlike
  // the spin's own codes, which carry the control id 7.
  EXPECT_EQ(heard[0].id, UINT_PTR(uint32_t(s)));
  DestroyWindow(s);
}

TEST_F(Spin, DestroyingFreesTheListAndForgetsTheTools) {
  HWND tip = CreateWindowExW(0, TOOLTIPS_CLASSW, u"", WS_POPUP, 0, 0, 0, 0, parent, 0, CodeDllInstance, nullptr);
  ASSERT_TRUE(IsWindow(tip));
  SetPropA(parent, "KALO Property - Tool Tip", reinterpret_cast<HANDLE>(uintptr_t(uint32_t(tip))));
  HWND s = make(0);
  SetPropA(s, "KALO Property - Data list", list({U"a"}, false));
  SetPropA(s, "KALO Property - Unicode", reinterpret_cast<HANDLE>(1));
  // With TTF_IDISHWND the tool's id is itself a window handle. Owner and id together identify a
  // tool, so removing one needs the same pair that was used to add it.
  auto addTool = [&](HWND owner, HWND id) {
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND;
    ti.hwnd = owner;
    ti.uId = UINT_PTR(uint32_t(id));
    ti.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(tip, TTM_ADDTOOLW, 0, LPARAM(&ti));
  };
  addTool(s, entry);
  addTool(s, arrows);
  addTool(parent, s);
  ASSERT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 3);
  // The procedure's own clean-up, seen before the window goes (the leak checker sees the rest).
  SpinButtonProc(s, WM_DESTROY, 0, 0);
  EXPECT_EQ(GetPropA(s, "KALO Property - Data list"), nullptr);
  EXPECT_EQ(GetPropA(s, "KALO Property - Unicode"), nullptr);
  EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  DestroyWindow(s);
  // This spin goes the ordinary way, with no direct call before it, so its list is released
  // through DestroyWindow alone.
  HWND other = make(0);
  SetPropA(other, "KALO Property - Data list", list({U"b"}, false));
  DestroyWindow(other);
  // The parent outlives the tip, so the property goes first and no window is left holding a dead
  // handle.
  RemovePropA(parent, "KALO Property - Tool Tip");
  DestroyWindow(tip);
}

TEST_F(Spin, EnterAndEscapeAnswerForTheDialogAndAContextMenuNeedsTheEvent) {
  HWND s = make(0);
  // There is a button for IDOK but none for IDCANCEL. The command for Enter can therefore name its
  // button in lp, while for Escape just the command id is checked.
  HWND ok = CreateWindowExW(0, u"Button", u"OK", WS_CHILD, 0, 100, 50, 20, parent, IDOK, CodeDllInstance, nullptr);
  heard.clear();
  EXPECT_EQ(SendMessageW(entry, WM_KEYDOWN, VK_RETURN, 0), 0);
  EXPECT_EQ(SendMessageW(entry, WM_KEYDOWN, VK_ESCAPE, 0), 0);
  EXPECT_TRUE(heard.empty());  // posted, not sent
  pump();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].wp, WPARAM(IDOK));
  EXPECT_EQ(HWND(uint32_t(heard[0].lp)), ok);
  EXPECT_EQ(heard[1].wp, WPARAM(IDCANCEL));

  // Without the event the entry field's own handling answers, for the entry field.
  heard.clear();
  // Sent to the entry field, as a right click there would do. What changes between the two halves
  // of this test is which window the recorded wp names.
  SendMessageW(entry, kContextMenu, WPARAM(uint32_t(entry)), MAKELPARAM(20, 20));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(HWND(uint32_t(heard[0].wp)), entry);
  // With it, the menu is asked for the spin window.
  EventEntry events[] = {{0x8458, nullptr}, {0x83F0, nullptr}, {0, nullptr}};
  SetPropA(s, "KALO Property - Event Data", events);
  heard.clear();
  // The parent's procedure answers 0 to this message, so the 1 is the spin's own report that it
  // was handled.
  EXPECT_EQ(SendMessageW(entry, kContextMenu, WPARAM(uint32_t(entry)), MAKELPARAM(20, 20)), 1);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(HWND(uint32_t(heard[0].wp)), s);
  // The table is a local array that the window does not own, so it is taken off before the window
  // is destroyed.
  RemovePropA(s, "KALO Property - Event Data");
  DestroyWindow(ok);
  DestroyWindow(s);
}

}  // namespace
