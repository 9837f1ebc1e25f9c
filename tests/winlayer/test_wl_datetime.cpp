// The date/time picker headless: times set and refused, the range, pictures, fields edited by
// keys and clicks with their notifications, the check box of DTS_SHOWNONE, the dropped calendar,
// and the picker's looks as a golden.
#include "wl_cc_kit.h"

namespace {

SYSTEMTIME at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  SYSTEMTIME t{};
  t.wYear = WORD(y), t.wMonth = WORD(mo), t.wDay = WORD(d), t.wHour = WORD(h), t.wMinute = WORD(mi),
  t.wSecond = WORD(s);
  return t;
}

struct Got {
  LRESULT rc;
  SYSTEMTIME t;
};
Got timeOf(HWND p) {
  Got g{};
  g.rc = SendMessageW(p, DTM_GETSYSTEMTIME, 0, LPARAM(&g.t));
  return g;
}

HWND makePicker(HWND parent, DWORD style, int cx = 200) {
  HWND p = CreateWindowExW(0, DATETIMEPICK_CLASSW, u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 10, 10, cx, 24,
                           parent, 60, nullptr, nullptr);
  EXPECT_TRUE(IsWindow(p));
  SYSTEMTIME t = at(2026, 12, 16, 14, 5, 9);
  EXPECT_TRUE(SendMessageW(p, DTM_SETSYSTEMTIME, GDT_VALID, LPARAM(&t)));
  cc::notes().clear();
  return p;
}

TEST(DateTimePicker, TimesAreCheckedBeforeTheyAreTaken) {
  HWND parent = cc::parent(240, 60);
  HWND p = makePicker(parent, DTS_SHORTDATEFORMAT);
  Got g = timeOf(p);
  EXPECT_EQ(g.rc, GDT_VALID);
  EXPECT_EQ(g.t.wYear, 2026);
  EXPECT_EQ(g.t.wDay, 16);
  EXPECT_EQ(g.t.wHour, 14);
  EXPECT_EQ(g.t.wDayOfWeek, 3);  // a Wednesday, worked out whatever the caller gave
  EXPECT_EQ(SendMessageW(p, DTM_GETSYSTEMTIME, 0, 0), GDT_ERROR);
  struct Bad {
    WPARAM flag;
    SYSTEMTIME t;
  };
  for (Bad b : {Bad{GDT_VALID, at(2026, 2, 29)}, Bad{GDT_VALID, at(2026, 13, 1)}, Bad{GDT_VALID, at(1600, 12, 31)},
                Bad{GDT_VALID, at(2026, 1, 1, 24)}, Bad{GDT_VALID, at(2026, 1, 1, 0, 60)},
                Bad{GDT_NONE, at(2026, 1, 1)},  // no check box: a picker without a time cannot be
                Bad{WPARAM(7), at(2026, 1, 1)}})
    EXPECT_FALSE(SendMessageW(p, DTM_SETSYSTEMTIME, b.flag, LPARAM(&b.t)));
  EXPECT_FALSE(SendMessageW(p, DTM_SETSYSTEMTIME, GDT_VALID, 0));
  EXPECT_EQ(timeOf(p).t.wDay, 16);
  EXPECT_TRUE(cc::notes().empty());  // a program's change is not told
  // A range: outside it refused; a range set round a time pulls the time in.
  SYSTEMTIME range[2] = {at(2026, 1, 1), at(2026, 12, 31, 23, 59, 59)};
  EXPECT_TRUE(SendMessageW(p, DTM_SETRANGE, GDTR_MIN | GDTR_MAX, LPARAM(range)));
  SYSTEMTIME out = at(2027, 1, 1);
  EXPECT_FALSE(SendMessageW(p, DTM_SETSYSTEMTIME, GDT_VALID, LPARAM(&out)));
  SYSTEMTIME back[2]{};
  EXPECT_EQ(SendMessageW(p, DTM_GETRANGE, 0, LPARAM(back)), LRESULT(GDTR_MIN | GDTR_MAX));
  EXPECT_EQ(back[1].wMonth, 12);
  SYSTEMTIME upsideDown[2] = {at(2026, 6, 1), at(2026, 5, 1)};
  EXPECT_FALSE(SendMessageW(p, DTM_SETRANGE, GDTR_MIN | GDTR_MAX, LPARAM(upsideDown)));
  SYSTEMTIME later[2] = {at(2026, 12, 20), {}};
  EXPECT_TRUE(SendMessageW(p, DTM_SETRANGE, GDTR_MIN, LPARAM(later)));
  EXPECT_EQ(timeOf(p).t.wDay, 20);
  EXPECT_EQ(SendMessageW(p, DTM_GETRANGE, 0, LPARAM(back)), LRESULT(GDTR_MIN));
  EXPECT_TRUE(SendMessageW(p, DTM_SETRANGE, 0, 0));
  EXPECT_EQ(SendMessageW(p, DTM_GETRANGE, 0, LPARAM(back)), 0);
  // The calendar's colours are kept for it; a colour index past the six fails.
  EXPECT_EQ(SendMessageW(p, DTM_SETMCCOLOR, MCSC_TITLEBK, LPARAM(RGB(0, 128, 0))), LRESULT(CLR_DEFAULT));
  EXPECT_EQ(SendMessageW(p, DTM_GETMCCOLOR, MCSC_TITLEBK, 0), LRESULT(RGB(0, 128, 0)));
  EXPECT_EQ(SendMessageW(p, DTM_SETMCCOLOR, 6, 0), LRESULT(CLR_NONE));
  EXPECT_EQ(SendMessageW(p, DTM_GETMONTHCAL, 0, 0), 0);  // none while closed
  DestroyWindow(parent);
}

// Keys typed at the picker, and the time they leave, by picture.
TEST(DateTimePicker, FieldsAreEditedByKeys) {
  struct Case {
    DWORD style;
    const char16_t* format;  // null: the style's
    std::vector<WPARAM> keys;
    SYSTEMTIME want;
    int changes;
  };
  const Case cases[] = {
      // dd/MM/yyyy: the day is first; Up wraps within the month without touching it.
      {DTS_SHORTDATEFORMAT, nullptr, {VK_UP}, at(2026, 12, 17, 14, 5, 9), 1},
      {DTS_SHORTDATEFORMAT, nullptr, {VK_END, VK_UP}, at(2026, 12, 1, 14, 5, 9), 2},
      {DTS_SHORTDATEFORMAT, nullptr, {VK_RIGHT, VK_DOWN, VK_DOWN}, at(2026, 10, 16, 14, 5, 9), 2},
      // Digits: "3" then "1" makes 31; a month is held to its days.
      {DTS_SHORTDATEFORMAT, nullptr, {'3', '1', VK_RIGHT, '2'}, at(2026, 2, 28, 14, 5, 9), 3},
      // The year takes four digits before it counts.
      {DTS_SHORTDATEFORMAT, nullptr, {VK_LEFT, '1', '9', '9'}, at(2026, 12, 16, 14, 5, 9), 0},
      {DTS_SHORTDATEFORMAT, nullptr, {VK_LEFT, '1', '9', '9', '9'}, at(1999, 12, 16, 14, 5, 9), 1},
      {DTS_SHORTDATEFORMAT, nullptr, {VK_LEFT, '0', '0', '0', '1'}, at(2026, 12, 16, 14, 5, 9), 0},
      // Left from the first field comes round to the last.
      {DTS_SHORTDATEFORMAT, nullptr, {VK_LEFT, VK_UP}, at(2027, 12, 16, 14, 5, 9), 1},
      // HH:mm:ss by the time style; the seconds wrap without carrying.
      {DTS_TIMEFORMAT, nullptr, {VK_RIGHT, VK_RIGHT, '5', '9', VK_UP}, at(2026, 12, 16, 14, 5, 0), 3},
      {DTS_TIMEFORMAT, nullptr, {'2', '3'}, at(2026, 12, 16, 23, 5, 9), 2},
      {DTS_TIMEFORMAT, nullptr, {'7', '5'}, at(2026, 12, 16, 5, 5, 9), 2},  // 7 then a new 5
      // A picture of its own: hh with AM/PM, and the literal and weekday passed over.
      {DTS_SHORTDATEFORMAT, u"ddd' 'hh':'mm tt", {VK_RIGHT, VK_RIGHT, 'A'}, at(2026, 12, 16, 2, 5, 9), 1},
      {DTS_SHORTDATEFORMAT, u"ddd' 'hh':'mm tt", {VK_UP}, at(2026, 12, 16, 15, 5, 9), 1},
      {DTS_SHORTDATEFORMAT, u"ddd' 'hh':'mm tt", {VK_HOME}, at(2026, 12, 16, 12, 5, 9), 1},
      // MMM: a named month steps but takes no digits.
      {DTS_SHORTDATEFORMAT, u"MMM yyyy", {'4', VK_DOWN}, at(2026, 11, 16, 14, 5, 9), 1},
  };
  for (const Case& c : cases) {
    HWND parent = cc::parent(240, 60);
    HWND p = makePicker(parent, c.style);
    if (c.format) {
      EXPECT_TRUE(SendMessageW(p, DTM_SETFORMATW, 0, LPARAM(c.format)));
    }
    SetFocus(p);
    cc::notes().clear();
    for (WPARAM k : c.keys) SendMessageW(p, WM_KEYDOWN, k, 0);
    Got g = timeOf(p);
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(g.rc, GDT_VALID);
    EXPECT_EQ(g.t.wYear, c.want.wYear);
    EXPECT_EQ(g.t.wMonth, c.want.wMonth);
    EXPECT_EQ(g.t.wDay, c.want.wDay);
    EXPECT_EQ(g.t.wHour, c.want.wHour);
    EXPECT_EQ(g.t.wMinute, c.want.wMinute);
    EXPECT_EQ(g.t.wSecond, c.want.wSecond);
    EXPECT_EQ(cc::count(DTN_DATETIMECHANGE), c.changes);
    DestroyWindow(parent);
  }
}

TEST(DateTimePicker, TheCheckBoxSaysWhetherThereIsATime) {
  HWND parent = cc::parent(240, 60);
  HWND p = makePicker(parent, DTS_SHOWNONE);
  EXPECT_TRUE(SendMessageW(p, DTM_SETSYSTEMTIME, GDT_NONE, 0));
  EXPECT_EQ(timeOf(p).rc, GDT_NONE);
  SendMessageW(p, WM_KEYDOWN, VK_UP, 0);  // no time: the fields do not move
  EXPECT_EQ(timeOf(p).rc, GDT_NONE);
  EXPECT_EQ(cc::count(DTN_DATETIMECHANGE), 0);
  SYSTEMTIME seen{};
  DWORD flags = 99;
  cc::answer() = [&](NMHDR* h) -> LRESULT {
    if (h->code == DTN_DATETIMECHANGE) {
      auto* n = reinterpret_cast<NMDATETIMECHANGE*>(h);
      flags = n->dwFlags, seen = n->st;
    }
    return 0;
  };
  cc::clickAt(p, 8, 12);  // the box at the left: checked, and the time kept comes back
  EXPECT_EQ(flags, DWORD(GDT_VALID));
  EXPECT_EQ(seen.wDay, 16);
  EXPECT_EQ(timeOf(p).rc, GDT_VALID);
  SendMessageW(p, WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_EQ(flags, DWORD(GDT_NONE));
  EXPECT_EQ(timeOf(p).rc, GDT_NONE);
  EXPECT_EQ(cc::count(DTN_DATETIMECHANGE), 2);
  DestroyWindow(parent);
}

TEST(DateTimePicker, ClicksChooseFieldsAndTheUpDownStepsThem) {
  HWND parent = cc::parent(240, 60);
  HWND p = makePicker(parent, DTS_UPDOWN | DTS_TIMEFORMAT, 120);
  // The minutes lie past the hours: a click well inside the text's middle chooses them.
  HDC dc = GetDC(p);
  SelectObject(dc, HFONT(uint32_t(GetStockObject(DEFAULT_GUI_FONT))));
  SIZE hh{}, colon{};
  GetTextExtentPoint32W(dc, u"14", 2, &hh);
  GetTextExtentPoint32W(dc, u":", 1, &colon);
  ReleaseDC(p, dc);
  cc::clickAt(p, 4 + hh.cx + colon.cx + 2, 12);
  RECT rc;
  GetClientRect(p, &rc);
  cc::clickAt(p, rc.right - 5, 5);  // the upper arrow
  cc::clickAt(p, rc.right - 5, 5);
  cc::clickAt(p, rc.right - 5, 20);  // the lower
  Got g = timeOf(p);
  EXPECT_EQ(g.t.wHour, 14);
  EXPECT_EQ(g.t.wMinute, 6);
  EXPECT_EQ(cc::count(DTN_DATETIMECHANGE), 3);
  EXPECT_EQ(cc::count(NM_SETFOCUS), 1);
  DestroyWindow(parent);
}

TEST(DateTimePicker, TheDroppedCalendarChoosesADay) {
  HWND parent = cc::parent(240, 240);
  HWND p = makePicker(parent, DTS_SHORTDATEFORMAT);
  RECT rc;
  GetClientRect(p, &rc);
  cc::clickAt(p, rc.right - 5, 12);  // the drop-down button
  HWND cal = HWND(uint32_t(SendMessageW(p, DTM_GETMONTHCAL, 0, 0)));
  ASSERT_TRUE(IsWindow(cal));
  EXPECT_TRUE(IsWindowVisible(cal));
  EXPECT_EQ(SendMessageW(cal, MCM_GETCOLOR, MCSC_TITLEBK, 0), LRESULT(GetSysColor(COLOR_HIGHLIGHT)));
  RECT pr, cr;
  GetWindowRect(p, &pr);
  GetWindowRect(cal, &cr);
  EXPECT_EQ(cr.top, pr.bottom);  // under the field
  EXPECT_EQ(cr.left, pr.left);
  SYSTEMTIME shown{};
  SendMessageW(cal, MCM_GETCURSEL, 0, LPARAM(&shown));
  EXPECT_EQ(shown.wDay, 16);
  // Keys go on to the calendar; Enter takes its day and keeps the time of day.
  SendMessageW(p, WM_KEYDOWN, VK_RIGHT, 0);
  SendMessageW(p, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_FALSE(IsWindowVisible(cal));
  EXPECT_EQ(SendMessageW(p, DTM_GETMONTHCAL, 0, 0), 0);
  Got g = timeOf(p);
  EXPECT_EQ(g.t.wDay, 17);
  EXPECT_EQ(g.t.wHour, 14);
  EXPECT_EQ(cc::codes({DTN_DROPDOWN, DTN_CLOSEUP, DTN_DATETIMECHANGE}),
            (std::vector<UINT>{DTN_DROPDOWN, DTN_DATETIMECHANGE, DTN_CLOSEUP}));
  // F4 drops it again; a press outside it closes it and keeps the day; Alt+Down and Escape too.
  cc::notes().clear();
  SendMessageW(p, WM_KEYDOWN, VK_F1 + 3, 0);
  EXPECT_TRUE(IsWindowVisible(cal));
  SendMessageW(cal, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(-20, -20));
  EXPECT_FALSE(IsWindowVisible(cal));
  SendMessageW(p, WM_SYSKEYDOWN, VK_DOWN, 0);
  EXPECT_TRUE(IsWindowVisible(cal));
  SendMessageW(p, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_FALSE(IsWindowVisible(cal));
  EXPECT_EQ(timeOf(p).t.wDay, 17);
  EXPECT_EQ(cc::count(DTN_DATETIMECHANGE), 0);
  EXPECT_EQ(cc::count(DTN_CLOSEUP), 2);
  // A click on a day of the calendar takes it at once.
  cc::clickAt(p, rc.right - 5, 12);
  RECT cal_rc;
  GetClientRect(cal, &cal_rc);
  SYSTEMTIME first = at(2026, 12, 1);
  SendMessageW(cal, MCM_SETCURSEL, 0, LPARAM(&first));
  HDC dc = GetDC(cal);
  SelectObject(dc, HFONT(uint32_t(GetStockObject(DEFAULT_GUI_FONT))));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  ReleaseDC(cal, dc);
  int top = (tm.tmHeight + 10) + (tm.tmHeight + 4), cellW = std::max<int>(tm.tmHeight + 8, cal_rc.right / 7);
  cc::clickAt(cal, 6 * cellW + 3, top + 3);  // the weeks start on Sunday: Saturday 5 December 2026
  EXPECT_FALSE(IsWindowVisible(cal));
  EXPECT_EQ(timeOf(p).t.wDay, 5);
  // The picker's end takes its calendar with it.
  DestroyWindow(parent);
  EXPECT_FALSE(IsWindow(cal));
}

TEST(DateTimePicker, PickersGolden) {
  HWND parent = cc::parent(230, 150);
  HWND a = makePicker(parent, DTS_SHORTDATEFORMAT);
  SetWindowPos(a, HWND{}, 8, 8, 210, 24, SWP_NOZORDER);
  HWND b = makePicker(parent, DTS_LONGDATEFORMAT | DTS_SHOWNONE);
  SetWindowPos(b, HWND{}, 8, 40, 210, 24, SWP_NOZORDER);
  HWND c = makePicker(parent, DTS_TIMEFORMAT);
  SetWindowPos(c, HWND{}, 8, 72, 210, 24, SWP_NOZORDER);
  HWND d = makePicker(parent, DTS_SHOWNONE | DTS_SHORTDATEFORMAT);
  SetWindowPos(d, HWND{}, 8, 104, 210, 24, SWP_NOZORDER);
  SendMessageW(d, DTM_SETSYSTEMTIME, GDT_NONE, 0);
  SetFocus(c);
  SendMessageW(c, WM_KEYDOWN, VK_RIGHT, 0);  // the minutes chosen
  pumpAll();
  expectGolden(parent, "datetimepicker");
  DestroyWindow(parent);
}

}  // namespace
