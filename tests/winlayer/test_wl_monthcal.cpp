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

// With MCS_MULTISELECT: Shift stretches a range from the anchor, held to the largest count; the
// single-day messages refuse, the range messages check their range.
TEST(MonthCalendar, AMultipleSelectionStretchesUpToItsCount) {
  HWND p = cc::parent(240, 180);
  HWND mc = CreateWindowExW(0, MONTHCAL_CLASSW, u"", WS_CHILD | WS_VISIBLE | MCS_MULTISELECT, 0, 0, 230, 190, p, 50,
                            nullptr, nullptr);
  SYSTEMTIME range[2] = {day(2026, 12, 3), day(2026, 12, 5)}, got[2]{};
  EXPECT_TRUE(SendMessageW(mc, MCM_SETSELRANGE, 0, LPARAM(range)));
  EXPECT_TRUE(SendMessageW(mc, MCM_GETSELRANGE, 0, LPARAM(got)));
  EXPECT_EQ(got[0].wDay, 3);
  EXPECT_EQ(got[1].wDay, 5);
  SYSTEMTIME one = day(2026, 12, 9);
  EXPECT_FALSE(SendMessageW(mc, MCM_SETCURSEL, 0, LPARAM(&one)));
  EXPECT_FALSE(SendMessageW(mc, MCM_GETCURSEL, 0, LPARAM(&one)));
  EXPECT_EQ(SendMessageW(mc, MCM_GETMAXSELCOUNT, 0, 0), 7);
  SYSTEMTIME tooLong[2] = {day(2026, 12, 1), day(2026, 12, 8)}, backwards[2] = {day(2026, 12, 7), day(2026, 12, 1)};
  EXPECT_FALSE(SendMessageW(mc, MCM_SETSELRANGE, 0, LPARAM(tooLong)));
  EXPECT_TRUE(SendMessageW(mc, MCM_SETSELRANGE, 0, LPARAM(backwards)));  // seven days, put in order
  SendMessageW(mc, MCM_GETSELRANGE, 0, LPARAM(got));
  EXPECT_EQ(got[0].wDay, 1);
  EXPECT_EQ(got[1].wDay, 7);
  EXPECT_FALSE(SendMessageW(mc, MCM_SETMAXSELCOUNT, 0, 0));
  EXPECT_TRUE(SendMessageW(mc, MCM_SETMAXSELCOUNT, 3, 0));  // the range no longer fits: one day is left
  SendMessageW(mc, MCM_GETSELRANGE, 0, LPARAM(got));
  EXPECT_EQ(got[1].wDay - got[0].wDay, 0);
  // Keys with Shift down stretch from the anchor; the count holds them.
  SYSTEMTIME start[2] = {day(2026, 12, 10), day(2026, 12, 10)};
  SendMessageW(mc, MCM_SETSELRANGE, 0, LPARAM(start));
  cc::notes().clear();
  // The key state follows the key messages taken from the queue, as the calendar would see them.
  kalo::wl::injectKey(true, VK_SHIFT, 0x2A, 0);
  pumpAll();
  SendMessageW(mc, WM_KEYDOWN, VK_RIGHT, 0);
  SendMessageW(mc, WM_KEYDOWN, VK_DOWN, 0);  // a week on: held to 3 days
  kalo::wl::injectKey(false, VK_SHIFT, 0x2A, 0);
  pumpAll();
  SendMessageW(mc, MCM_GETSELRANGE, 0, LPARAM(got));
  EXPECT_EQ(got[0].wDay, 10);
  EXPECT_EQ(got[1].wDay, 12);
  EXPECT_EQ(cc::count(MCN_SELCHANGE), 2);
  // Without Shift a key starts again from one day.
  SendMessageW(mc, WM_KEYDOWN, VK_LEFT, 0);
  SendMessageW(mc, MCM_GETSELRANGE, 0, LPARAM(got));
  EXPECT_EQ(got[0].wDay, 11);
  EXPECT_EQ(got[1].wDay, 11);
  // A calendar of one day refuses the range messages.
  HWND single = makeCal(p);
  EXPECT_FALSE(SendMessageW(single, MCM_SETSELRANGE, 0, LPARAM(range)));
  EXPECT_FALSE(SendMessageW(single, MCM_GETSELRANGE, 0, LPARAM(got)));
  EXPECT_FALSE(SendMessageW(single, MCM_SETMAXSELCOUNT, 3, 0));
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
