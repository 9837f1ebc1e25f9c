// The month calendar headless: dates set and refused, days chosen by click and key with their
// notifications, months turned by the arrows, and a month as a golden.
#include "wl_cc_kit.h"

namespace {

SYSTEMTIME day(int y, int m, int d) {
  SYSTEMTIME s{};
  s.wYear = WORD(y), s.wMonth = WORD(m), s.wDay = WORD(d);
  return s;
}

SYSTEMTIME chosen(HWND mc) {
  SYSTEMTIME s{};
  EXPECT_TRUE(SendMessageW(mc, MCM_GETCURSEL, 0, LPARAM(&s)));
  return s;
}

HWND makeCal(HWND p) {
  HWND mc = CreateWindowExW(0, MONTHCAL_CLASSW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 230, 190, p, 50, nullptr, nullptr);
  SYSTEMTIME today = day(2026, 12, 16), first = day(2026, 12, 3);
  SendMessageW(mc, MCM_SETTODAY, 0, LPARAM(&today));
  EXPECT_TRUE(SendMessageW(mc, MCM_SETCURSEL, 0, LPARAM(&first)));
  return mc;
}

TEST(MonthCalendar, DaysAreChosenByClickAndKey) {
  HWND p = cc::parent(240, 180);
  HWND mc = makeCal(p);
  SYSTEMTIME s = chosen(mc);
  EXPECT_EQ(s.wYear, 2026);
  EXPECT_EQ(s.wMonth, 12);
  EXPECT_EQ(s.wDay, 3);
  EXPECT_EQ(s.wDayOfWeek, 4);  // a Thursday
  // Dates that are not days are refused and change nothing.
  for (SYSTEMTIME bad : {day(2026, 2, 29), day(2026, 13, 1), day(1500, 1, 1), day(2026, 4, 31)})
    EXPECT_FALSE(SendMessageW(mc, MCM_SETCURSEL, 0, LPARAM(&bad)));
  EXPECT_FALSE(SendMessageW(mc, MCM_SETCURSEL, 0, 0));
  EXPECT_EQ(chosen(mc).wDay, 3);
  SYSTEMTIME leapDay = day(2028, 2, 29);
  EXPECT_TRUE(SendMessageW(mc, MCM_SETCURSEL, 0, LPARAM(&leapDay)));
  SendMessageW(mc, MCM_SETCURSEL, 0, LPARAM(&s));
  // Keys move by a day and a week, and across the month's end, told each time.
  cc::notes().clear();
  SendMessageW(mc, WM_KEYDOWN, VK_DOWN, 0);
  SendMessageW(mc, WM_KEYDOWN, VK_DOWN, 0);
  SendMessageW(mc, WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(chosen(mc).wDay, 18);
  EXPECT_EQ(cc::codes(), (std::vector<UINT>{MCN_SELCHANGE, MCN_SELCHANGE, MCN_SELCHANGE}));
  SendMessageW(mc, WM_KEYDOWN, VK_NEXT, 0);
  s = chosen(mc);
  EXPECT_EQ(s.wYear, 2027);
  EXPECT_EQ(s.wMonth, 1);
  EXPECT_EQ(s.wDay, 18);
  SendMessageW(mc, WM_KEYDOWN, VK_PRIOR, 0);
  // A click on the grid's first cell chooses the Monday before the month began, and says so twice.
  SendMessageW(mc, MCM_SETFIRSTDAYOFWEEK, 0, 0);
  EXPECT_EQ(LOWORD(SendMessageW(mc, MCM_GETFIRSTDAYOFWEEK, 0, 0)), 0);
  cc::notes().clear();
  RECT need{};
  SendMessageW(mc, MCM_GETMINREQRECT, 0, LPARAM(&need));
  EXPECT_GT(need.bottom, 100);
  // The title is the font line plus padding; the header row below it; the first cell below that.
  HDC dc = GetDC(mc);
  TEXTMETRICW tm{};
  SelectObject(dc, HFONT(uint32_t(GetStockObject(DEFAULT_GUI_FONT))));
  GetTextMetricsW(dc, &tm);
  ReleaseDC(mc, dc);
  int top = (tm.tmHeight + 10) + (tm.tmHeight + 4);
  cc::clickAt(mc, 10, top + 3);
  s = chosen(mc);
  EXPECT_EQ(s.wMonth, 11);
  EXPECT_EQ(s.wDay, 30);  // Monday 30 November 2026
  EXPECT_EQ(cc::codes(), (std::vector<UINT>{MCN_SELCHANGE, MCN_SELECT}));
  // The arrows turn the month, keeping the day.
  cc::clickAt(mc, 225, 5);
  s = chosen(mc);
  EXPECT_EQ(s.wMonth, 12);
  EXPECT_EQ(s.wDay, 30);
  DestroyWindow(p);
}

TEST(MonthCalendar, MonthGolden) {
  HWND p = cc::parent(230, 190);
  HWND mc = makeCal(p);
  (void)mc;
  pumpAll();
  expectGolden(p, "monthcal");
  DestroyWindow(p);
}

}  // namespace
