// The month calendar ("SysMonthCal32"): one month of days in weeks under a title with arrows to
// the months around it. It keeps the chosen day, the month shown, today and the first day of the
// week; dates are checked (years 1601 to 9999, real days) before they are taken.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "wl_ccmodel.h"

namespace kalo::wl {
namespace {

// A calendar day with month and day counted from 1. The default is a real day, so an unused bound
// still holds a date that can be computed with.
struct Date {
  int y = 2000, m = 1, d = 1;
};

struct MonthCal {
  // The view's day is always set to 1; only its year and month are read.
  Date cur, today, view;
  // The anchor may lie after cur, when the selection was grown backwards, so readers go through
  // lowEnd and highEnd. Without multiple selection the two are equal.
  Date anchor;     // with MCS_MULTISELECT the selection runs from here to cur
  // Counts both ends, so the ends lie at most maxSel - 1 days apart.
  int maxSel = 7;  // days a multiple selection may hold
  bool todaySet = false;
  // Counted from Monday, unlike weekday(), which counts from Sunday; gridStart converts between
  // them.
  int firstDay = 6;  // 0 Monday ... 6 Sunday
  bool firstDaySet = false;
  // Each bound is meaningful only while its flag below is true, and both bounds are themselves
  // choosable.
  Date lo, hi;  // the choosable days, when given
  bool hasLo = false, hasHi = false;
  int delta = 0;                       // months an arrow moves; 0: one
  // Bit 0 stands for day 1. March 2024 has the key 2024 * 12 + 2 = 24290. Entries stay when
  // another month is shown.
  std::map<long, MONTHDAYSTATE> bold;  // by year * 12 + month - 1
  HFONT font{};
  // Indexed by the MCSC_ constants. CLR_DEFAULT is kept as it is and resolved at each use, so such
  // a colour follows the system's.
  COLORREF colors[6] = {CLR_DEFAULT, CLR_DEFAULT, CLR_DEFAULT, CLR_DEFAULT, CLR_DEFAULT, CLR_DEFAULT};
};

// A colour of MCM_SETCOLOR's kinds: the one given, or the system's.
COLORREF colorOf(const MonthCal& c, int kind) {
  // The order must match the numbering of the MCSC_ constants, since kind indexes both this table
  // and the colors array.
  static const int sys[6] = {COLOR_WINDOW,        COLOR_WINDOWTEXT, COLOR_HIGHLIGHT,
                             COLOR_HIGHLIGHTTEXT, COLOR_WINDOW,     COLOR_GRAYTEXT};
  return c.colors[kind] == CLR_DEFAULT ? GetSysColor(sys[kind]) : c.colors[kind];
}

void fill(HDC dc, const RECT& r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

Models<MonthCal>& cals() {
  // Allocated once and never deleted, so no destructor runs on it at program exit.
  static auto* m = new Models<MonthCal>;
  return *m;
}

// Days from a fixed origin, for comparing and counting.
long ordinal(const Date& d) {
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year. The term with 153 then gives the days before each month: 0 for
  // March, 31 for April, 61 for May. So 29 February 2024 and 1 March 2024 come out exactly one
  // apart.
  int y = d.y, m = d.m;
  if (m < 3) y -= 1, m += 12;
  return 365L * y + y / 4 - y / 100 + y / 400 + (153 * (m - 3) + 2) / 5 + d.d;
}
// Strict: equal days are not before each other.
bool before(const Date& a, const Date& b) { return ordinal(a) < ordinal(b); }
Date lowEnd(const MonthCal& c) { return before(c.anchor, c.cur) ? c.anchor : c.cur; }
Date highEnd(const MonthCal& c) { return before(c.anchor, c.cur) ? c.cur : c.anchor; }

Date systemToday() {
  // The local date, not UTC. The tm structure counts years from 1900 and months from 0, hence the
  // corrections below.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

SYSTEMTIME toSystem(const Date& d) {
  // The time of day stays zero; the day of the week is 0 for Sunday.
  SYSTEMTIME s{};
  s.wYear = WORD(d.y), s.wMonth = WORD(d.m), s.wDay = WORD(d.d), s.wDayOfWeek = WORD(weekday(d.y, d.m, d.d));
  return s;
}

Date addDays(Date d, int n) {
  while (n > 0) {
    // December rolls into January of the next year through the comma expression, which raises the
    // year and yields 1.
    if (++d.d > daysIn(d.y, d.m)) d.d = 1, d.m = d.m == 12 ? (++d.y, 1) : d.m + 1;
    --n;
  }
  while (n < 0) {
    // The month, and the year if need be, must change before daysIn is asked, as the new day is
    // the last of the earlier month: 1 March 2024 less one day becomes 29 February.
    if (--d.d < 1) d.m = d.m == 1 ? (--d.y, 12) : d.m - 1, d.d = daysIn(d.y, d.m);
    ++n;
  }
  return d;
}

Date addMonths(Date d, int n) {
  // Months are counted from year 0 so that year ends need no special case. 31 January 2024 plus
  // one gives 24289, which is year 2024, month 2; the day is then cut from 31 to 29. The cut is
  // not remembered, so going back gives 29 January.
  int months = d.y * 12 + (d.m - 1) + n;
  d.y = months / 12, d.m = months % 12 + 1;
  d.d = std::min(d.d, daysIn(d.y, d.m));
  return d;
}

// Pixel sizes shared by painting and hit testing, which must agree; top is where the first week
// row begins.
struct Layout {
  int titleH, headH, cellW, cellH, top;
};

Layout layoutOf(HWND w, const MonthCal& c) {
  RECT rc;
  GetClientRect(w, &rc);
  int fh = fontHeight(w, c.font);
  Layout l{};
  l.titleH = fh + 10, l.headH = fh + 4, l.cellH = fh + 4;
  // The cells share the client width but never shrink below the font's need, so in a narrow window
  // the grid runs past the right edge. Division may leave a few pixels at the right that belong to
  // no column.
  l.cellW = std::max(fh + 8, int(rc.right) / 7);
  l.top = l.titleH + l.headH;
  return l;
}

// The first day shown (in the grid's first cell).
Date gridStart(const MonthCal& c) {
  int first = weekday(c.view.y, c.view.m, 1);  // 0 Sunday
  // The number of days of the month before that lead the grid, 0 to 6. For a month starting on
  // Wednesday (3), a Sunday start (firstDay 6) gives 3 and a Monday start (0) gives 2. Adding 7
  // keeps the remainder from going negative.
  int lead = (first - (c.firstDay + 1) % 7 + 7) % 7;
  return addDays(Date{c.view.y, c.view.m, 1}, -lead);
}

// Consecutive months have consecutive keys, across year ends too.
long monthKey(const Date& d) { return long(d.y) * 12 + d.m - 1; }

// The months the grid touches, partly shown ones included: the first and how many.
int shownMonths(const MonthCal& c, Date* first) {
  // The grid has 42 cells, so the last is 41 days after the first. The result is 2 when the month
  // starts in the first cell, otherwise 3.
  Date a = gridStart(c), b = addDays(a, 41);
  *first = Date{a.y, a.m, 1};
  return int(monthKey(b) - monthKey(a)) + 1;
}

// With MCS_DAYSTATE the parent gives the bold days of the months shown.
void askDayState(HWND w, MonthCal& c) {
  if (!(GetWindowLongPtrW(w, GWL_STYLE) & MCS_DAYSTATE)) return;
  Date first;
  int n = shownMonths(c, &first);
  // Zeroed first, so a month the parent does not fill in has no bold days. The buffer lives only
  // for this call, and the answer is copied into the model after the notification.
  std::vector<MONTHDAYSTATE> states(size_t(n), 0);
  NMDAYSTATE ds{};
  ds.stStart = toSystem(first);
  ds.cDayState = n;
  ds.prgDayState = states.data();
  notifyParent(w, MCN_GETDAYSTATE, &ds.nmhdr);
  for (int i = 0; i < n; ++i) c.bold[monthKey(first) + i] = states[size_t(i)];
}

Date clampToRange(const MonthCal& c, Date d) {
  // MCM_SETRANGE refuses a low bound after the high one, so the two tests cannot undo each other.
  if (c.hasLo && before(d, c.lo)) d = c.lo;
  if (c.hasHi && before(c.hi, d)) d = c.hi;
  return d;
}

void paint(HWND w, const MonthCal& c) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT rc;
  GetClientRect(w, &rc);
  // The whole client area is filled here because WM_ERASEBKGND is answered without erasing.
  fill(dc, rc, colorOf(c, MCSC_BACKGROUND));
  Layout l = layoutOf(w, c);
  // The previous font is kept so that it can be put back before EndPaint.
  HFONT old = SelectObject(dc, controlFont(c.font));
  SetBkMode(dc, TRANSPARENT);
  RECT title{0, 0, rc.right, l.titleH};
  fill(dc, title, colorOf(c, MCSC_TITLEBK));
  SetTextColor(dc, colorOf(c, MCSC_TITLETEXT));
  static const char16_t* months[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                     u"July",    u"August",   u"September", u"October", u"November", u"December"};
  std::string year = std::to_string(c.view.y);
  // The year consists of ASCII digits, so copying each char into a char16_t is enough.
  std::u16string head = std::u16string(months[c.view.m - 1]) + u" " + std::u16string(year.begin(), year.end());
  DrawTextW(dc, head.c_str(), int(head.size()), &title, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  // The arrows to the months before and after.
  HBRUSH arrow = CreateSolidBrush(colorOf(c, MCSC_TITLETEXT));
  HBRUSH ob = SelectObject(dc, arrow);
  int my = l.titleH / 2;
  // Both arrows lie inside the 24-pixel strips at the title's ends that WM_LBUTTONDOWN tests;
  // moving one means changing the other.
  POINT left[3] = {{12, my - 5}, {12, my + 5}, {7, my}};
  POINT right[3] = {{int(rc.right) - 12, my - 5}, {int(rc.right) - 12, my + 5}, {int(rc.right) - 7, my}};
  Polygon(dc, left, 3);
  Polygon(dc, right, 3);
  // A GDI object must be deselected before it is deleted; the pen below follows the same rule.
  SelectObject(dc, ob);
  DeleteObject(arrow);
  static const char16_t* names[] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
  SetTextColor(dc, colorOf(c, MCSC_TITLEBK));
  RECT month{0, l.titleH, rc.right, l.top + 6 * l.cellH};
  // Covers the weekday names and the six weeks. Without a colour of its own the month keeps the
  // background already painted.
  if (c.colors[MCSC_MONTHBK] != CLR_DEFAULT) fill(dc, month, c.colors[MCSC_MONTHBK]);
  for (int k = 0; k < 7; ++k) {
    RECT r{k * l.cellW, l.titleH, (k + 1) * l.cellW, l.top - 1};
    // Wraps round the Monday-based table: with firstDay 6 the columns take the indexes 6, 0, 1 and
    // so on to 5.
    const char16_t* n = names[(c.firstDay + k) % 7];
    DrawTextW(dc, n, 3, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  HPEN line = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_GRAYTEXT));
  HPEN op = SelectObject(dc, line);
  MoveToEx(dc, 4, l.top - 1, nullptr);
  LineTo(dc, 7 * l.cellW - 4, l.top - 1);
  SelectObject(dc, op);
  DeleteObject(line);
  Date d = gridStart(c);
  // Always six weeks, whatever the month's length, so the layout does not jump between months.
  for (int i = 0; i < 42; ++i, d = addDays(d, 1)) {
    RECT r{(i % 7) * l.cellW, l.top + (i / 7) * l.cellH, (i % 7 + 1) * l.cellW, l.top + (i / 7 + 1) * l.cellH};
    long at = ordinal(d);
    // Comparing the month number alone is enough, as the grid touches at most three consecutive
    // months. Both ends of the selection count as chosen.
    bool inMonth = d.m == c.view.m, chosen = at >= ordinal(lowEnd(c)) && at <= ordinal(highEnd(c));
    bool isToday = d.y == c.today.y && d.m == c.today.m && d.d == c.today.d;
    if (chosen) {
      RECT s = r;
      InflateRect(&s, -1, 0);
      FillRect(dc, &s, GetSysColorBrush(COLOR_HIGHLIGHT));
    }
    // Drawn after the highlight, so today's frame stays visible on a chosen day.
    if (isToday && !(GetWindowLongPtrW(w, GWL_STYLE) & MCS_NOTODAYCIRCLE)) {
      RECT t = r;
      InflateRect(&t, -1, 0);
      HBRUSH red = CreateSolidBrush(RGB(200, 0, 0));
      FrameRect(dc, &t, red);
      DeleteObject(red);
    }
    SetTextColor(dc, chosen    ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                     : inMonth ? colorOf(c, MCSC_TEXT)
                               : colorOf(c, MCSC_TRAILINGTEXT));
    std::string n = std::to_string(d.d);
    std::u16string t(n.begin(), n.end());
    auto b = c.bold.find(monthKey(d));
    HFONT boldFont{};
    // The shift binds tighter than the mask: day 1 reads bit 0 and day 31 reads bit 30.
    if (b != c.bold.end() && (b->second >> (d.d - 1) & 1)) {
      // The bold font is the control's own font with only the weight changed, made for this one
      // cell and deleted after it.
      LOGFONTW lf{};
      GetObjectW(toObj(controlFont(c.font)), sizeof lf, &lf);
      lf.lfWeight = FW_BOLD;
      boldFont = CreateFontIndirectW(&lf);
      SelectObject(dc, boldFont);
    }
    DrawTextW(dc, t.c_str(), int(t.size()), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (uint32_t(boldFont)) {
      // Puts the normal font back for the next cell and frees the bold one for deletion.
      SelectObject(dc, controlFont(c.font));
      DeleteObject(boldFont);
    }
  }
  if (!(GetWindowLongPtrW(w, GWL_STYLE) & MCS_NOTODAY)) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "Today: %04d-%02d-%02d", c.today.y, c.today.m, c.today.d);
    std::u16string t(buf, buf + std::strlen(buf));
    // The seventh row under the headings, just below the six weeks.
    RECT r{8, l.top + 6 * l.cellH + 2, rc.right, l.top + 7 * l.cellH + 2};
    SetTextColor(dc, colorOf(c, MCSC_TEXT));
    DrawTextW(dc, t.c_str(), int(t.size()), &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  }
  SelectObject(dc, old);
  EndPaint(w, &ps);
}

// MCN_SELCHANGE goes out for each choice made through choose; MCN_SELECT follows only for a click
// on a day, not for keys or arrows. The MCM_ setters do not come through here.
void tellChoice(HWND w, const MonthCal& c, bool chosenByUser) {
  NMSELCHANGE n{};
  n.stSelStart = toSystem(lowEnd(c)), n.stSelEnd = toSystem(highEnd(c));
  notifyParent(w, MCN_SELCHANGE, &n.nmhdr);
  if (chosenByUser) {
    NMSELCHANGE s{};
    s.stSelStart = toSystem(lowEnd(c)), s.stSelEnd = toSystem(highEnd(c));
    notifyParent(w, MCN_SELECT, &s.nmhdr);
  }
}

// A day chosen; with extend (Shift in a multiple-selection calendar) the selection grows from
// the anchor to it, held to the largest selection allowed.
void choose(HWND w, MonthCal& c, Date d, bool explicitChoice, bool extend = false) {
  // Steps with the arrows or keys can leave the years that are accepted; the selection then stays
  // as it was and the parent hears nothing.
  if (!validDate(d.y, d.m, d.d)) return;
  d = clampToRange(c, d);
  if (extend && (GetWindowLongPtrW(w, GWL_STYLE) & MCS_MULTISELECT)) {
    // With maxSel 7 and the anchor on 10 March, choosing 20 March gives a span of 10, more than 6,
    // so the selection ends on 16 March. Choosing 1 March gives -9, and it ends on 4 March.
    long span = ordinal(d) - ordinal(c.anchor), most = c.maxSel - 1;
    if (span > most) d = addDays(c.anchor, int(most));
    if (span < -most) d = addDays(c.anchor, -int(most));
  } else {
    // A plain choice moves the anchor along, reducing the selection to one day.
    c.anchor = d;
  }
  c.cur = d;
  // Must be worked out before the view is overwritten. The view follows the chosen day, so a click
  // on a trailing day turns to its month, and the parent is asked for bold days only on such a
  // turn.
  bool moved = c.view.y != d.y || c.view.m != d.m;
  c.view = Date{d.y, d.m, 1};
  if (moved) askDayState(w, c);
  InvalidateRect(w, nullptr, TRUE);
  tellChoice(w, c, explicitChoice);
}

LRESULT monthCalProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // Creates the model, then falls through: the lookup below finds it and the message still reaches
  // DefWindowProcW, whose result lets creation go on.
  if (m == WM_NCCREATE) {
    auto c = cals().make(w);
    c->today = c->cur = c->anchor = systemToday();
    c->view = Date{c->cur.y, c->cur.m, 1};
  }
  // The model is dropped here, so the reference taken below must not be used for this message.
  if (m == WM_NCDESTROY) {
    cals().drop(w);
    return DefWindowProcW(w, m, wp, lp);
  }
  auto cp = cals().get(w);
  // Messages that arrive before WM_NCCREATE have no model yet and get the default handling.
  if (!cp) return DefWindowProcW(w, m, wp, lp);
  MonthCal& c = *cp;
  switch (m) {
    case WM_PAINT: paint(w, c); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SETFONT:
      c.font = HFONT(uint32_t(wp));
      if (LOWORD(lp)) InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return LRESULT(uint32_t(c.font));
    // Keeps a dialog from taking the arrow keys for moving between controls.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN: {
      SetFocus(w);
      Layout l = layoutOf(w, c);
      RECT rc;
      GetClientRect(w, &rc);
      int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
      if (y < l.titleH) {
        // The arrows move the chosen day, not merely the view, so they also reduce a multiple
        // selection to one day.
        int step = c.delta ? c.delta : 1;
        if (x < 24) choose(w, c, addMonths(c.cur, -step), false);
        else if (x > rc.right - 24) choose(w, c, addMonths(c.cur, step), false);
        return 0;
      }
      if (y < l.top) return 0;
      int col = x / l.cellW, row = (y - l.top) / l.cellH;
      // Rejects the leftover pixels right of the last column and the line with today's date, which
      // would be row 6.
      if (col < 0 || col > 6 || row < 0 || row > 5) return 0;
      // The cell index counts days from the grid's start: row 1, column 2 is 9 days after the
      // first cell.
      choose(w, c, addDays(gridStart(c), row * 7 + col), true, (wp & MK_SHIFT) != 0);
      return 0;
    }
    case WM_KEYDOWN: {
      int days = wp == VK_LEFT ? -1 : wp == VK_RIGHT ? 1 : wp == VK_UP ? -7 : wp == VK_DOWN ? 7 : 0;
      // GetKeyState is negative while the key is down. Shift extends only for the arrow keys, and
      // only with MCS_MULTISELECT; the paging, Home and End keys choose a single day.
      if (days) choose(w, c, addDays(c.cur, days), false, GetKeyState(VK_SHIFT) < 0);
      else if (wp == VK_PRIOR || wp == VK_NEXT)
        choose(w, c, addMonths(c.cur, (wp == VK_PRIOR ? -1 : 1) * (c.delta ? c.delta : 1)), false);
      else if (wp == VK_HOME || wp == VK_END)
        choose(w, c, Date{c.cur.y, c.cur.m, wp == VK_HOME ? 1 : daysIn(c.cur.y, c.cur.m)}, false);
      return 0;
    }
    case MCM_GETCURSEL:
      if (GetWindowLongPtrW(w, GWL_STYLE) & MCS_MULTISELECT) return FALSE;  // a range: MCM_GETSELRANGE
      if (auto* out = reinterpret_cast<SYSTEMTIME*>(lp)) {
        *out = toSystem(c.cur);
        return TRUE;
      }
      return FALSE;
    case MCM_SETCURSEL: {
      auto* in = reinterpret_cast<const SYSTEMTIME*>(lp);
      if (!in || !validDate(in->wYear, in->wMonth, in->wDay) || (GetWindowLongPtrW(w, GWL_STYLE) & MCS_MULTISELECT))
        return FALSE;
      Date d{in->wYear, in->wMonth, in->wDay};
      // A day outside the range is refused, not moved to the nearest bound as choose does.
      if (ordinal(clampToRange(c, d)) != ordinal(d)) return FALSE;
      c.cur = c.anchor = d;
      c.view = Date{c.cur.y, c.cur.m, 1};
      askDayState(w, c);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case MCM_GETTODAY:
      if (auto* out = reinterpret_cast<SYSTEMTIME*>(lp)) {
        *out = toSystem(c.todaySet ? c.today : systemToday());
        return TRUE;
      }
      return FALSE;
    case MCM_SETTODAY: {
      auto* in = reinterpret_cast<const SYSTEMTIME*>(lp);
      // Null returns to the system's date; an invalid date leaves the setting unchanged.
      if (!in) {
        c.todaySet = false, c.today = systemToday();
      } else if (validDate(in->wYear, in->wMonth, in->wDay)) {
        c.todaySet = true, c.today = Date{in->wYear, in->wMonth, in->wDay};
      }
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    }
    // The low word is the first day, the high word tells whether the program set it.
    case MCM_GETFIRSTDAYOFWEEK: return MAKELPARAM(c.firstDay, c.firstDaySet ? 1 : 0);
    case MCM_SETFIRSTDAYOFWEEK: {
      LRESULT old = MAKELPARAM(c.firstDay, c.firstDaySet ? 1 : 0);
      // -1 goes back to the default, Sunday; other values outside 0 to 6 change nothing. The
      // former setting is returned either way.
      if (lp >= 0 && lp <= 6) c.firstDay = int(lp), c.firstDaySet = true;
      else if (lp == -1) c.firstDay = 6, c.firstDaySet = false;
      InvalidateRect(w, nullptr, TRUE);
      return old;
    }
    case MCM_GETSELRANGE: {
      auto* out = reinterpret_cast<SYSTEMTIME*>(lp);
      if (!out || !(GetWindowLongPtrW(w, GWL_STYLE) & MCS_MULTISELECT)) return FALSE;
      // The caller supplies room for two SYSTEMTIMEs, earlier day first.
      out[0] = toSystem(lowEnd(c)), out[1] = toSystem(highEnd(c));
      return TRUE;
    }
    case MCM_SETSELRANGE: {
      auto* in = reinterpret_cast<const SYSTEMTIME*>(lp);
      if (!in || !(GetWindowLongPtrW(w, GWL_STYLE) & MCS_MULTISELECT)) return FALSE;
      if (!validDate(in[0].wYear, in[0].wMonth, in[0].wDay) || !validDate(in[1].wYear, in[1].wMonth, in[1].wDay))
        return FALSE;
      Date a{in[0].wYear, in[0].wMonth, in[0].wDay}, b{in[1].wYear, in[1].wMonth, in[1].wDay};
      // The ends may come in either order. The later one becomes cur, from which the keys move on,
      // while the view turns to the earlier one's month.
      if (before(b, a)) std::swap(a, b);
      if (ordinal(b) - ordinal(a) + 1 > c.maxSel) return FALSE;
      c.anchor = a, c.cur = b;
      c.view = Date{a.y, a.m, 1};
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case MCM_GETMAXSELCOUNT: return c.maxSel;
    case MCM_SETMAXSELCOUNT:
      if (!(GetWindowLongPtrW(w, GWL_STYLE) & MCS_MULTISELECT) || int(wp) < 1) return FALSE;
      c.maxSel = int(wp);
      // If the present selection is now too long, only the day at cur stays chosen.
      if (ordinal(highEnd(c)) - ordinal(lowEnd(c)) + 1 > c.maxSel) c.anchor = c.cur, InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    case MCM_SETCOLOR: {
      // WPARAM is unsigned, so this one test keeps the index inside the array.
      if (wp > MCSC_TRAILINGTEXT) return LRESULT(CLR_NONE);
      // Read before the change and resolved, so a colour never set is reported as the system's,
      // not as CLR_DEFAULT.
      COLORREF old = colorOf(c, int(wp));
      c.colors[wp] = COLORREF(lp);
      InvalidateRect(w, nullptr, TRUE);
      return LRESULT(old);
    }
    case MCM_GETCOLOR: return wp > MCSC_TRAILINGTEXT ? LRESULT(CLR_NONE) : LRESULT(colorOf(c, int(wp)));
    case MCM_SETRANGE: {
      auto* in = reinterpret_cast<const SYSTEMTIME*>(lp);
      // A bound whose flag is absent is removed, so passing neither flag lifts the range and needs
      // no array.
      bool lo = wp & GDTR_MIN, hi = wp & GDTR_MAX;
      if ((lo || hi) && !in) return FALSE;
      if (lo && !validDate(in[0].wYear, in[0].wMonth, in[0].wDay)) return FALSE;
      if (hi && !validDate(in[1].wYear, in[1].wMonth, in[1].wDay)) return FALSE;
      Date a = lo ? Date{in[0].wYear, in[0].wMonth, in[0].wDay} : Date{};
      Date b = hi ? Date{in[1].wYear, in[1].wMonth, in[1].wDay} : Date{};
      if (lo && hi && before(b, a)) return FALSE;
      // The bounds must be stored before the clamping below, which reads them from the model.
      c.hasLo = lo, c.hasHi = hi, c.lo = a, c.hi = b;
      c.cur = clampToRange(c, c.cur), c.anchor = clampToRange(c, c.anchor);
      c.view = Date{c.cur.y, c.cur.m, 1};
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case MCM_GETRANGE: {
      auto* out = reinterpret_cast<SYSTEMTIME*>(lp);
      if (!out) return 0;
      // A missing bound is returned as all zeros; the flags in the result tell which entries
      // count.
      out[0] = c.hasLo ? toSystem(c.lo) : SYSTEMTIME{};
      out[1] = c.hasHi ? toSystem(c.hi) : SYSTEMTIME{};
      return LRESULT((c.hasLo ? DWORD(GDTR_MIN) : 0u) | (c.hasHi ? DWORD(GDTR_MAX) : 0u));
    }
    case MCM_GETMONTHDELTA: return c.delta ? c.delta : 1;
    case MCM_SETMONTHDELTA: {
      // Zero here means the default was in force, whereas MCM_GETMONTHDELTA reports that as 1.
      int old = c.delta;
      c.delta = int(wp) > 0 ? int(wp) : 0;
      return old;
    }
    case MCM_GETMONTHRANGE: {
      Date first;
      int n = shownMonths(c, &first);
      if (auto* out = reinterpret_cast<SYSTEMTIME*>(lp)) {
        // GMR_DAYSTATE counts the partly shown months as well; otherwise just the month in view is
        // reported. The last month is found from its first day and then moved to its last.
        Date a = wp == GMR_DAYSTATE ? first : Date{c.view.y, c.view.m, 1};
        Date last = wp == GMR_DAYSTATE ? addMonths(first, n - 1) : a;
        last.d = daysIn(last.y, last.m);
        out[0] = toSystem(a), out[1] = toSystem(last);
      }
      return wp == GMR_DAYSTATE ? n : 1;
    }
    case MCM_SETDAYSTATE: {
      auto* in = reinterpret_cast<const MONTHDAYSTATE*>(lp);
      Date first;
      int n = shownMonths(c, &first);
      // The caller must pass exactly one entry per month touched by the grid, the count
      // MCM_GETMONTHRANGE returns for GMR_DAYSTATE.
      if (!in || int(wp) != n) return FALSE;
      for (int i = 0; i < n; ++i) c.bold[monthKey(first) + i] = in[i];
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case MCM_GETMINREQRECT:
      if (auto* r = reinterpret_cast<RECT*>(lp)) {
        // Title, headings, then seven rows: six weeks and the line for today. A font height of 16
        // gives 196 by 190 pixels.
        int fh = fontHeight(w, c.font);
        *r = RECT{0, 0, 7 * (fh + 12), (fh + 10) + (fh + 4) + 7 * (fh + 4) + 4};
        return TRUE;
      }
      return FALSE;
    default: break;
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

void registerMonthCal() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // The redraw styles are needed because the cell width and the right arrow depend on the client
  // width.
  wc.style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = monthCalProc;
  wc.lpszClassName = MONTHCAL_CLASSW;
  RegisterClassExW(&wc);
}

}  // namespace kalo::wl
