// Up-down, trackbar and progress bar headless: ranges, positions and steps with the reports the
// parent gets, and the three in their main states as a golden.
#include <string>

#include "wl_cc_kit.h"

namespace {

// Controls are driven headless by messages, and what they do is read back through their positions,
// the buddy's text and the notes and scrolls that the cc kit collects. Each test gets a parent
// from cc::parent, puts child controls on it with make, sends input, and ends by destroying the
// parent, which takes the remaining children with it. The kit's records are shared and grow with
// every report, so steps clear them just before the input they count. The reply in cc::answer is
// shared too and must be reset after use.
HWND make(HWND parent, const char16_t* cls, DWORD style, int x, int y, int cx, int cy, int id = 20) {
  return CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, parent, uintptr_t(id), nullptr,
                         nullptr);
}

// Gives back at most 63 units, since the buffer's last place goes to the terminator; a window
// without text gives an empty string.
std::u16string textOf(HWND w) {
  WCHAR buf[64] = {};
  GetWindowTextW(w, buf, 64);
  return buf;
}

TEST(UpDown, StepsTheBuddyWithinItsRange) {
  HWND p = cc::parent();
  HWND edit = make(p, u"Edit", 0, 10, 10, 80, 22, 30);
  // The size given here does not last, because UDS_ALIGNRIGHT places the control against its
  // buddy. UDS_ARROWKEYS is what lets the key sent to the edit further down step the position.
  HWND ud = make(p, UPDOWN_CLASSW, UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS, 0, 0, 10, 10);
  // The low word is the upper limit and the high word the lower one, so the default range runs
  // backwards until UDM_SETRANGE32 replaces it.
  EXPECT_EQ(SendMessageW(ud, UDM_GETRANGE, 0, 0), MAKELPARAM(0, 100));  // from 100 down to 0
  SendMessageW(ud, UDM_SETRANGE32, 0, 1500);
  SendMessageW(ud, UDM_SETBUDDY, WPARAM(uint32_t(edit)), 0);
  EXPECT_EQ(HWND(uint32_t(SendMessageW(ud, UDM_GETBUDDY, 0, 0))), edit);
  // Aligned right, the arrows sit inside the buddy's old rectangle.
  RECT er, ur;
  GetWindowRect(edit, &er);
  GetWindowRect(ud, &ur);
  EXPECT_EQ(er.right, ur.left);
  // The edit gave up width for the arrows, so from its left edge to their right edge is still the
  // 80 it was made with.
  EXPECT_EQ(ur.right - er.left, 80);
  // The answer is the position before the call, here the initial 0.
  EXPECT_EQ(SendMessageW(ud, UDM_SETPOS32, 0, 999), 0);
  EXPECT_EQ(textOf(edit), u"999");
  // The up arrow steps up, told to the parent first and reported after.
  RECT a;
  GetClientRect(ud, &a);
  cc::notes().clear();
  cc::clickAt(ud, a.right / 2, 2);
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 1000);
  EXPECT_EQ(textOf(edit), u"1,000");
  EXPECT_EQ(cc::codes(), (std::vector<UINT>{UDN_DELTAPOS}));
  ASSERT_EQ(cc::scrolls().size(), 2u);
  // The low word holds the scroll code and the high word the new position.
  EXPECT_EQ(cc::scrolls()[0], (std::pair<UINT, WPARAM>{WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 1000)}));
  EXPECT_EQ(LOWORD(cc::scrolls()[1].second), SB_ENDSCROLL);
  // A refused step changes nothing; arrow keys in the buddy step it.
  cc::answer() = [](NMHDR* h) -> LRESULT { return h->code == UDN_DELTAPOS; };
  cc::clickAt(ud, a.right / 2, a.bottom - 2);
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 1000);
  // Without this reset the arrow key below would be refused as well and the position would stay at
  // 1000.
  cc::answer() = nullptr;
  SendMessageW(edit, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 999);
  // The position is what the buddy shows; a text that is no number is an error.
  SetWindowTextW(edit, u"1,234");
  // The thousands separator is accepted when the text is read back; the high word stays 0 for a
  // good read and is 1 for a bad one.
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS, 0, 0), MAKELPARAM(1234, 0));
  SetWindowTextW(edit, u"abc");
  BOOL bad = FALSE;
  SendMessageW(ud, UDM_GETPOS32, 0, LPARAM(&bad));
  EXPECT_TRUE(bad);
  EXPECT_EQ(HIWORD(SendMessageW(ud, UDM_GETPOS, 0, 0)), 1);
  // Past the end: held at it, or round to the other end with UDS_WRAP; hex with base 16.
  SendMessageW(ud, UDM_SETPOS32, 0, 1500);
  cc::clickAt(ud, a.right / 2, 2);
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 1500);
  // The style is changed on the live control, so the same click that was held at 1500 now goes
  // round to 0.
  SetWindowLongPtrW(ud, GWL_STYLE, GetWindowLongPtrW(ud, GWL_STYLE) | UDS_WRAP);
  cc::clickAt(ud, a.right / 2, 2);
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 0);
  EXPECT_EQ(SendMessageW(ud, UDM_SETBASE, 16, 0), 10);
  SendMessageW(ud, UDM_SETPOS32, 0, 255);
  EXPECT_EQ(textOf(edit), u"0xFF");
  // Only bases 10 and 16 are accepted; 0 marks the refusal, whereas a successful call answers the
  // previous base.
  EXPECT_EQ(SendMessageW(ud, UDM_SETBASE, 7, 0), 0);
  // A buddy destroyed first leaves the control without one.
  DestroyWindow(edit);
  EXPECT_EQ(SendMessageW(ud, UDM_GETBUDDY, 0, 0), 0);
  DestroyWindow(p);
}

TEST(Trackbar, MovesAreReportedWithTheirCodes) {
  HWND p = cc::parent();
  HWND tb = make(p, TRACKBAR_CLASSW, TBS_AUTOTICKS, 0, 0, 200, 30);
  SendMessageW(tb, TBM_SETRANGE, TRUE, MAKELPARAM(0, 10));
  SendMessageW(tb, TBM_SETPAGESIZE, 0, 3);
  // One tick for each position from 0 to 10, both ends counted.
  EXPECT_EQ(SendMessageW(tb, TBM_GETNUMTICS, 0, 0), 11);
  SendMessageW(tb, TBM_SETPOS, TRUE, 50);
  EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 10);  // held within the range
  // The rows build on each other and must keep their order: 0 after Home, 0+1=1, 1+3=4 with the
  // page size of 3, 4-1=3, 3-3=0, then 10 at End.
  struct Case {
    WPARAM key;
    int code, pos;
  } const cases[] = {{VK_HOME, TB_TOP, 0},    {VK_RIGHT, TB_LINEDOWN, 1}, {VK_NEXT, TB_PAGEDOWN, 4},
                     {VK_LEFT, TB_LINEUP, 3}, {VK_PRIOR, TB_PAGEUP, 0},   {VK_END, TB_BOTTOM, 10}};
  for (auto& c : cases) {
    cc::scrolls().clear();
    SendMessageW(tb, WM_KEYDOWN, c.key, 0);
    // The key's release is what brings the closing TB_ENDTRACK, the second of the two reports.
    SendMessageW(tb, WM_KEYUP, c.key, 0);
    EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), c.pos) << c.key;
    ASSERT_EQ(cc::scrolls().size(), 2u) << c.key;
    EXPECT_EQ(cc::scrolls()[0].first, UINT(WM_HSCROLL));
    EXPECT_EQ(LOWORD(cc::scrolls()[0].second), c.code);
    EXPECT_EQ(LOWORD(cc::scrolls()[1].second), TB_ENDTRACK);
  }
  // Dragging the thumb reports its track, then where it was let go.
  SendMessageW(tb, TBM_SETPOS, TRUE, 0);
  RECT th{};
  SendMessageW(tb, TBM_GETTHUMBRECT, 0, LPARAM(&th));
  RECT ch{};
  SendMessageW(tb, TBM_GETCHANNELRECT, 0, LPARAM(&ch));
  // Pressing the thumb at its centre leaves no grab offset, so letting go at the channel's middle
  // lands on 5, half of the range.
  int cx = (th.left + th.right) / 2, cy = (th.top + th.bottom) / 2;
  cc::scrolls().clear();
  SendMessageW(tb, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(cx, cy));
  SendMessageW(tb, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM((ch.left + ch.right) / 2, cy));
  SendMessageW(tb, WM_LBUTTONUP, 0, MAKELPARAM((ch.left + ch.right) / 2, cy));
  EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 5);
  ASSERT_EQ(cc::scrolls().size(), 3u);
  EXPECT_EQ(cc::scrolls()[0].second, MAKEWPARAM(TB_THUMBTRACK, 5));
  EXPECT_EQ(cc::scrolls()[1].second, MAKEWPARAM(TB_THUMBPOSITION, 5));
  EXPECT_EQ(LOWORD(cc::scrolls()[2].second), TB_ENDTRACK);
  // A press on the channel pages toward the pointer.
  cc::scrolls().clear();
  SendMessageW(tb, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(ch.right - 2, cy));
  SendMessageW(tb, WM_LBUTTONUP, 0, MAKELPARAM(ch.right - 2, cy));
  // One page from 5 gives 5+3=8.
  EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 8);
  EXPECT_EQ(LOWORD(cc::scrolls()[0].second), TB_PAGEDOWN);
  // A vertical bar reports as WM_VSCROLL.
  HWND vt = make(p, TRACKBAR_CLASSW, TBS_VERT, 210, 0, 30, 150);
  cc::scrolls().clear();
  SendMessageW(vt, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(cc::scrolls().at(0).first, UINT(WM_VSCROLL));
  DestroyWindow(p);
}

TEST(Progress, PositionsStayInTheRange) {
  HWND p = cc::parent();
  HWND pb = make(p, PROGRESS_CLASSW, 0, 0, 0, 200, 20);
  // Each row starts from the state the last one left. PBM_SETPOS, PBM_DELTAPOS and PBM_STEPIT
  // answer the old position, PBM_SETSTEP the old step and PBM_SETRANGE32 the old limits. Setting a
  // position holds it at the ends, but stepping wraps: 90+30=120 passes 100 and comes out at 20.
  // The new range 50 to 60 then pulls that 20 up to 50.
  struct Case {
    UINT m;
    WPARAM wp;
    LPARAM lp;
    LRESULT answer;
    int pos;
  } const cases[] = {
      {PBM_SETPOS, 40, 0, 0, 40},    {PBM_DELTAPOS, 25, 0, 40, 65},
      {PBM_SETPOS, 500, 0, 65, 100}, {PBM_SETPOS, WPARAM(-5), 0, 100, 0},
      {PBM_SETSTEP, 30, 0, 10, 0},   {PBM_STEPIT, 0, 0, 0, 30},
      {PBM_STEPIT, 0, 0, 30, 60},    {PBM_STEPIT, 0, 0, 60, 90},
      {PBM_STEPIT, 0, 0, 90, 20},    {PBM_SETRANGE32, 50, 60, MAKELPARAM(0, 100), 50},
  };
  for (auto& c : cases) {
    EXPECT_EQ(SendMessageW(pb, c.m, c.wp, c.lp), c.answer) << c.m;
    EXPECT_EQ(SendMessageW(pb, PBM_GETPOS, 0, 0), c.pos) << c.m;
  }
  PBRANGE r{};
  // TRUE asks for the lower limit as the answer; the structure receives both limits either way.
  EXPECT_EQ(SendMessageW(pb, PBM_GETRANGE, TRUE, LPARAM(&r)), 50);
  EXPECT_EQ(r.iHigh, 60);
  EXPECT_EQ(SendMessageW(pb, PBM_SETBARCOLOR, 0, RGB(0, 128, 0)), LRESULT(CLR_DEFAULT));
  DestroyWindow(p);
}

TEST(Bars, MainStatesGolden) {
  HWND p = cc::parent(240, 150);
  HWND edit = make(p, u"Edit", WS_BORDER, 10, 10, 90, 22, 30);
  HWND ud = make(p, UPDOWN_CLASSW, UDS_SETBUDDYINT | UDS_ALIGNRIGHT, 0, 0, 10, 10);
  SendMessageW(ud, UDM_SETRANGE32, 0, 100);
  SendMessageW(ud, UDM_SETBUDDY, WPARAM(uint32_t(edit)), 0);
  SendMessageW(ud, UDM_SETPOS32, 0, 42);
  HWND tb = make(p, TRACKBAR_CLASSW, TBS_AUTOTICKS | TBS_ENABLESELRANGE, 10, 40, 200, 32);
  SendMessageW(tb, TBM_SETRANGE, FALSE, MAKELPARAM(0, 10));
  // The selection 2 to 5 needs TBS_ENABLESELRANGE, and the thumb at 7 stays clear of it, so both
  // can be seen in the picture.
  SendMessageW(tb, TBM_SETSEL, FALSE, MAKELPARAM(2, 5));
  SendMessageW(tb, TBM_SETPOS, TRUE, 7);
  HWND blocks = make(p, PROGRESS_CLASSW, 0, 10, 80, 200, 18);
  SendMessageW(blocks, PBM_SETPOS, 60, 0);
  HWND smooth = make(p, PROGRESS_CLASSW, PBS_SMOOTH, 10, 105, 200, 18);
  SendMessageW(smooth, PBM_SETPOS, 35, 0);
  HWND vert = make(p, PROGRESS_CLASSW, PBS_VERTICAL, 218, 40, 14, 83);
  SendMessageW(vert, PBM_SETPOS, 75, 0);
  pumpAll();
  expectGolden(p, "bars");
  DestroyWindow(p);
}

}  // namespace
