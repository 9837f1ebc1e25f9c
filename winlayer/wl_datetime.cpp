// The date/time picker ("SysDateTimePick32"): a SYSTEMTIME shown through a picture of fields
// (d, M, y, h, H, m, s, t and quoted literals), edited field by field by keys, an up-down or a
// month calendar dropped under it. The time it keeps is always a real one inside its range;
// anything that would break that is refused or held to the range.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "wl_ccmodel.h"

namespace kalo::wl {
namespace {

// The kind decides how a field is printed, which values a step or typed digit may give it, and
// whether it can be chosen at all.
enum class Kind { Literal, Day, WeekDay, Month, Year, Hour12, Hour24, Minute, Second, AmPm };

// Only a Literal carries its own text. Every other kind leaves it empty and is printed from the
// picker's time whenever it is measured or painted, so a new time needs no new parse.
struct Field {
  Kind kind = Kind::Literal;
  int letters = 0;  // how many picture letters: dd 2, MMMM 4 ...
  std::u16string text;
};

// One picker's state. st stays a full date and time even while valid is false, so checking the box
// again brings back the last one.
struct Picker {
  SYSTEMTIME st{};
  bool valid = true;  // false: DTS_SHOWNONE's box unchecked
  std::u16string format;
  std::vector<Field> fields;
  // -1 when the picture has nothing editable, so test it before using it as an index.
  int cur = -1;     // the chosen field, an index of fields
  int pending = 0;  // digits typed into the chosen field so far
  // Needed beside pending because a typed 0 leaves pending at 0; only this count tells it from
  // nothing typed. The two are reset together.
  int typed = 0;
  bool hasMin = false, hasMax = false;
  // Each bound means something only while its flag above is set.
  SYSTEMTIME lo{}, hi{};
  // Indexed by the MCSC_ numbers. They are kept here because the calendar does not exist before
  // the first drop; an entry still at CLR_DEFAULT is not sent to it.
  COLORREF mcColors[6] = {CLR_DEFAULT, CLR_DEFAULT, CLR_DEFAULT, CLR_DEFAULT, CLR_DEFAULT, CLR_DEFAULT};
  HFONT font{}, mcFont{};
  // Made at the first drop, then hidden and reused until WM_DESTROY.
  HWND cal{};
  bool dropped = false, focused = false;
  int pressedArrow = 0;  // +1/-1 while an up-down arrow is held down
};

// Allocated once and never deleted, so no destructor runs at process exit while windows may still
// be getting messages.
Models<Picker>& pickers() {
  static auto* m = new Models<Picker>;
  return *m;
}

// The weekday is not checked: whoever stores the time works it out again with fixWeekday.
bool validTime(const SYSTEMTIME& s) {
  return validDate(s.wYear, s.wMonth, s.wDay) && s.wHour < 24 && s.wMinute < 60 && s.wSecond < 60 &&
         s.wMilliseconds < 1000;
}
// Orders by the moment, ignoring the weekday.
long long key(const SYSTEMTIME& s) {
  // A mixed-radix number with room for 13 months and 32 days, good for ordering but not for
  // differences. 31 January 2024 gives day part 842047 and 1 February 842049, so the order holds
  // though the gap is 2. The 13LL makes the sum 64-bit, which the milliseconds need.
  return ((((s.wYear * 13LL + s.wMonth) * 32 + s.wDay) * 24 + s.wHour) * 60 + s.wMinute) * 60000LL +
         s.wSecond * 1000LL + s.wMilliseconds;
}
void fixWeekday(SYSTEMTIME& s) { s.wDayOfWeek = WORD(weekday(s.wYear, s.wMonth, s.wDay)); }

SYSTEMTIME now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  SYSTEMTIME s{};
  s.wYear = WORD(tm.tm_year + 1900), s.wMonth = WORD(tm.tm_mon + 1), s.wDay = WORD(tm.tm_mday);
  // tm_sec may be 60 in a leap second, which validTime would refuse, so it is held to 59.
  s.wHour = WORD(tm.tm_hour), s.wMinute = WORD(tm.tm_min), s.wSecond = WORD(std::min(tm.tm_sec, 59));
  fixWeekday(s);
  return s;
}

// Relies on lo not being after hi, which validRange ensures when both are set; then the second
// test cannot undo the first. The weekday is redone here because callers change day, month or year
// without it.
SYSTEMTIME clampToRange(const Picker& p, SYSTEMTIME s) {
  if (p.hasMin && key(s) < key(p.lo)) s = p.lo;
  if (p.hasMax && key(s) > key(p.hi)) s = p.hi;
  fixWeekday(s);
  return s;
}

// The pictures this layer gives each style; no locale tables exist here, so they are fixed.
std::u16string defaultFormat(DWORD style) {
  // Compared as a whole after masking, since DTS_TIMEFORMAT (9) contains the DTS_UPDOWN bit (1). A
  // plain up-down picker gives 1 and gets the short date, while a bit test would take it for a
  // time.
  switch (style & 0xD) {
    case DTS_TIMEFORMAT: return u"HH:mm:ss";
    case DTS_LONGDATEFORMAT: return u"dddd, d MMMM yyyy";
    default: return u"dd/MM/yyyy";
  }
}

// A run of one picture letter becomes one field, and neighbouring literal text joins into one. "d
// 'de' MMMM" gives a Day of 1 letter, the literal " de " and a Month of 4 letters.
std::vector<Field> parse(const std::u16string& f) {
  std::vector<Field> out;
  auto literal = [&](char16_t c) {
    if (out.empty() || out.back().kind != Kind::Literal) out.push_back(Field{});
    out.back().text += c;
  };
  for (size_t i = 0; i < f.size();) {
    char16_t c = f[i];
    if (c == u'\'') {  // quoted text; '' inside quotes is one quote
      size_t j = i + 1;
      for (; j < f.size(); ++j) {
        if (f[j] != u'\'') literal(f[j]);
        else if (j + 1 < f.size() && f[j + 1] == u'\'') literal(u'\''), ++j;
        else break;
      }
      // Steps past the closing quote. With no closing quote j is already the size, so i passes the
      // end and the loop stops with the rest taken as literal.
      i = j + 1;
      continue;
    }
    size_t j = i;
    while (j < f.size() && f[j] == c) ++j;
    int n = int(j - i);
    Kind k = Kind::Literal;
    switch (c) {
      // One or two letters are the day number, three the short weekday name, four or more the full
      // one.
      case u'd': k = n >= 3 ? Kind::WeekDay : Kind::Day, n = std::min(n, 4); break;
      case u'M': k = Kind::Month, n = std::min(n, 4); break;
      // Leaves only 1, 2 or 4 letters, the widths fieldText and typeDigit tell apart; yyy counts
      // as yyyy.
      case u'y': k = Kind::Year, n = n >= 3 ? 4 : n; break;
      case u'h': k = Kind::Hour12, n = std::min(n, 2); break;
      case u'H': k = Kind::Hour24, n = std::min(n, 2); break;
      case u'm': k = Kind::Minute, n = std::min(n, 2); break;
      case u's': k = Kind::Second, n = std::min(n, 2); break;
      case u't': k = Kind::AmPm, n = std::min(n, 2); break;
      default: break;
    }
    if (k == Kind::Literal) {
      for (size_t q = i; q < j; ++q) literal(f[q]);
    } else {
      out.push_back(Field{k, n, {}});
    }
    i = j;
  }
  return out;
}

// A weekday follows from the date and cannot be set by itself, so the field choice passes over it
// as it does over literals.
bool editable(Kind k) { return k != Kind::Literal && k != Kind::WeekDay; }

// Pads but never cuts: 7 at width 2 is "07", 12 at width 1 stays "12".
std::u16string num(int v, int width) {
  std::string s = std::to_string(v);
  while (int(s.size()) < width) s.insert(s.begin(), '0');
  return std::u16string(s.begin(), s.end());
}

// With typing set, the raw digits so far are shown instead of the stored value, unpadded, even
// when they do not make a valid value yet.
std::u16string fieldText(const Picker& p, const Field& f, bool typing) {
  static const char16_t* months[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                     u"July",    u"August",   u"September", u"October", u"November", u"December"};
  static const char16_t* days[] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
  const SYSTEMTIME& s = p.st;
  if (typing) return num(p.pending, 1);
  switch (f.kind) {
    case Kind::Literal: return f.text;
    case Kind::Day: return num(s.wDay, f.letters);
    case Kind::WeekDay: {
      // Worked out from the date and not read from wDayOfWeek.
      std::u16string d = days[weekday(s.wYear, s.wMonth, s.wDay)];
      return f.letters == 3 ? d.substr(0, 3) : d;
    }
    case Kind::Month: {
      if (f.letters <= 2) return num(s.wMonth, f.letters);
      // The index needs wMonth in 1 to 12, so a time must be valid before it is stored in st.
      std::u16string m = months[s.wMonth - 1];
      return f.letters == 3 ? m.substr(0, 3) : m;
    }
    // For 2024, four letters give "2024", two give "24" and one gives "4".
    case Kind::Year: return f.letters == 4 ? num(s.wYear, 4) : num(s.wYear % (f.letters == 1 ? 10 : 100), f.letters);
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    case Kind::Hour12: return num(s.wHour % 12 == 0 ? 12 : s.wHour % 12, f.letters);
    case Kind::Hour24: return num(s.wHour, f.letters);
    case Kind::Minute: return num(s.wMinute, f.letters);
    case Kind::Second: return num(s.wSecond, f.letters);
    case Kind::AmPm: return f.letters == 1 ? (s.wHour < 12 ? u"A" : u"P") : (s.wHour < 12 ? u"AM" : u"PM");
  }
  return {};
}

// Looks from the index given, itself included, in steps of +1 or -1. A start outside the fields
// gives -1 at once, which moveField uses to notice the end of the row.
int firstEditable(const Picker& p, int from, int step) {
  for (int i = from; i >= 0 && i < int(p.fields.size()); i += step)
    if (editable(p.fields[size_t(i)].kind)) return i;
  return -1;
}

// A null picture brings back the default of the window's style. The chosen field and half-typed
// digits refer to the old list of fields, so both start afresh.
void setFormat(HWND w, Picker& p, const std::u16string* given) {
  p.format = given ? *given : defaultFormat(DWORD(GetWindowLongPtrW(w, GWL_STYLE)));
  p.fields = parse(p.format);
  p.cur = firstEditable(p, 0, 1);
  p.pending = p.typed = 0;
}

// Places inside the client area: the check box, the text, and the button (drop-down or up-down).
struct Places {
  RECT check{}, text{}, button{};
};

// Worked out from the client size on each call and used for painting and for hit tests alike, so
// the two agree. For a 200 by 24 client, a 17 pixel button and DTS_SHOWNONE, the button starts at
// x 181, the box covers 4 to 17 across and 5 to 18 down, and the text runs from 21 to 180.
Places placesOf(HWND w) {
  RECT rc;
  GetClientRect(w, &rc);
  InflateRect(&rc, -2, -2);
  DWORD style = DWORD(GetWindowLongPtrW(w, GWL_STYLE));
  Places pl;
  int bw = GetSystemMetrics(SM_CXVSCROLL);
  pl.button = RECT{std::max(rc.left, rc.right - bw), rc.top, rc.right, rc.bottom};
  pl.text = RECT{rc.left + 2, rc.top, pl.button.left - 1, rc.bottom};
  if (style & DTS_SHOWNONE) {
    int side = std::min(13, int(rc.bottom - rc.top));
    int y = (rc.top + rc.bottom - side) / 2;
    pl.check = RECT{rc.left + 2, y, rc.left + 2 + side, y + side};
    pl.text.left = pl.check.right + 4;
  }
  return pl;
}

// The rectangles of the fields as painted, left to right.
std::vector<RECT> fieldRects(HWND w, const Picker& p, HDC dc) {
  // The control's font must already be selected into dc, since the widths come from it. Rectangles
  // may run past the text area; paint cuts them there.
  Places pl = placesOf(w);
  std::vector<RECT> out;
  int x = pl.text.left;
  for (size_t i = 0; i < p.fields.size(); ++i) {
    // The typing test must match the one in paint, or the measured width would belong to another
    // text than the one drawn.
    std::u16string t = fieldText(p, p.fields[i], int(i) == p.cur && p.typed > 0);
    SIZE sz{};
    GetTextExtentPoint32W(dc, t.c_str(), int(t.size()), &sz);
    out.push_back(RECT{x, pl.text.top, x + int(sz.cx), pl.text.bottom});
    x += int(sz.cx);
  }
  return out;
}

void arrow(HDC dc, const RECT& r, bool up, bool down, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  HBRUSH ob = SelectObject(dc, b);
  HPEN pen = CreatePen(PS_SOLID, 1, c);
  HPEN op = SelectObject(dc, pen);
  // Half the arrow's width, 2 or 3 pixels: a height of 10 gives 2, a height of 20 gives 3.
  int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2, h = std::max(2, std::min(3, int(r.bottom - r.top) / 4));
  if (down) {
    POINT t[3] = {{cx - h, cy - h / 2}, {cx + h, cy - h / 2}, {cx, cy + h / 2 + 1}};
    Polygon(dc, t, 3);
  } else if (up) {
    POINT t[3] = {{cx - h, cy + h / 2}, {cx + h, cy + h / 2}, {cx, cy - h / 2 - 1}};
    Polygon(dc, t, 3);
  }
  // The old pen and brush go back first, because GDI objects must not be deleted while selected
  // into a device context.
  SelectObject(dc, op);
  SelectObject(dc, ob);
  DeleteObject(pen);
  DeleteObject(b);
}

void paint(HWND w, const Picker& p) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT rc;
  GetClientRect(w, &rc);
  bool enabled = IsWindowEnabled(w);
  FillRect(dc, &rc, GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
  RECT edge = rc;
  DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);
  DWORD style = DWORD(GetWindowLongPtrW(w, GWL_STYLE));
  Places pl = placesOf(w);
  HFONT old = SelectObject(dc, controlFont(p.font));
  SetBkMode(dc, TRANSPARENT);
  if (style & DTS_SHOWNONE) {
    RECT b = pl.check;
    FillRect(dc, &b, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(dc, &b, GetSysColorBrush(COLOR_WINDOWTEXT));
    if (p.valid) {
      HPEN pen = CreatePen(PS_SOLID, 2, GetSysColor(COLOR_WINDOWTEXT));
      HPEN op = SelectObject(dc, pen);
      MoveToEx(dc, b.left + 3, (b.top + b.bottom) / 2, nullptr);
      LineTo(dc, b.left + 5, b.bottom - 4);
      LineTo(dc, b.right - 3, b.top + 3);
      SelectObject(dc, op);
      DeleteObject(pen);
    }
  }
  std::vector<RECT> rects = fieldRects(w, p, dc);
  bool grey = !enabled || !p.valid;
  for (size_t i = 0; i < p.fields.size(); ++i) {
    // No highlight without the focus, with the box unchecked, or while the calendar is down and
    // takes the keys.
    bool chosen = int(i) == p.cur && p.focused && p.valid && !p.dropped;
    std::u16string t = fieldText(p, p.fields[i], int(i) == p.cur && p.typed > 0);
    RECT r = rects[i];
    // Fields run left to right, so once one starts beyond the text area the rest do too.
    if (r.left >= pl.text.right) break;
    r.right = std::min(r.right, pl.text.right);
    if (chosen) {
      RECT hl{r.left, r.top + 1, r.right, r.bottom - 1};
      FillRect(dc, &hl, GetSysColorBrush(COLOR_HIGHLIGHT));
    }
    SetTextColor(dc, GetSysColor(chosen ? COLOR_HIGHLIGHTTEXT : grey ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
    DrawTextW(dc, t.c_str(), int(t.size()), &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  COLORREF ink = GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  if (style & DTS_UPDOWN) {
    RECT up = pl.button, down = pl.button;
    // The same midpoint as in mouseDown, so the half drawn sunken is the half that was pressed.
    up.bottom = down.top = (pl.button.top + pl.button.bottom) / 2;
    FillRect(dc, &pl.button, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &up, p.pressedArrow > 0 ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    DrawEdge(dc, &down, p.pressedArrow < 0 ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    arrow(dc, up, true, false, ink);
    arrow(dc, down, false, true, ink);
  } else {
    RECT b = pl.button;
    FillRect(dc, &b, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &b, p.dropped ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    arrow(dc, b, false, true, ink);
  }
  SelectObject(dc, old);
  EndPaint(w, &ps);
}

void tellChange(HWND w, const Picker& p) {
  NMDATETIMECHANGE n{};
  n.dwFlags = p.valid ? DWORD(GDT_VALID) : DWORD(GDT_NONE);
  // With the box unchecked the notice carries an all-zero time, and dwFlags tells the parent not
  // to read it.
  if (p.valid) n.st = p.st;
  notifyParent(w, DTN_DATETIMECHANGE, &n.nmhdr);
}

// The user's new time: held to the range, shown, and told when it differs.
void userSets(HWND w, Picker& p, SYSTEMTIME s, bool becomesValid = false) {
  s = clampToRange(p, s);
  // Compared before st is overwritten. Checking the box counts as a change even when the time
  // stays the same, as when the calendar returns the day already stored.
  bool changed = key(s) != key(p.st) || (becomesValid && !p.valid);
  p.st = s;
  if (becomesValid) p.valid = true;
  InvalidateRect(w, nullptr, TRUE);
  // Told last, so a parent that asks for the time from its handler gets the new one.
  if (changed) tellChange(w, p);
}

// The chosen field stepped by delta, wrapping within the field as a spinner does.
SYSTEMTIME stepped(const Picker& p, int delta) {
  // Only the field's own limits apply here; the picker's range is applied when the result goes
  // through userSets.
  SYSTEMTIME s = p.st;
  if (p.cur < 0) return s;
  // The remainder is taken twice because % keeps a negative sign. Day 1 stepped by -1 in a month
  // of 31 gives (-1 % 31 + 31) % 31 = 30, plus 1, so 31.
  auto wrap = [](int v, int lo, int hi) { return lo + ((v - lo) % (hi - lo + 1) + (hi - lo + 1)) % (hi - lo + 1); };
  switch (p.fields[size_t(p.cur)].kind) {
    case Kind::Day: s.wDay = WORD(wrap(s.wDay + delta, 1, daysIn(s.wYear, s.wMonth))); break;
    case Kind::Month:
      s.wMonth = WORD(wrap(s.wMonth + delta, 1, 12));
      // Keeps the date real: 31 January stepped forward becomes 29 February in 2024, not the 31st.
      s.wDay = WORD(std::min<int>(s.wDay, daysIn(s.wYear, s.wMonth)));
      break;
    case Kind::Year:
      // The year stops at its ends and does not wrap.
      s.wYear = WORD(std::clamp(s.wYear + delta, 1601, 9999));
      s.wDay = WORD(std::min<int>(s.wDay, daysIn(s.wYear, s.wMonth)));
      break;
    // Wraps inside the same half of the day: 23 becomes 11 + 1, wraps to 0, and with 12 added back
    // is 12, so 11 PM goes to 12 PM.
    case Kind::Hour12: s.wHour = WORD(wrap(s.wHour % 12 + delta, 0, 11) + (s.wHour >= 12 ? 12 : 0)); break;
    case Kind::Hour24: s.wHour = WORD(wrap(s.wHour + delta, 0, 23)); break;
    case Kind::Minute: s.wMinute = WORD(wrap(s.wMinute + delta, 0, 59)); break;
    case Kind::Second: s.wSecond = WORD(wrap(s.wSecond + delta, 0, 59)); break;
    // There are only two values, so a step of whatever size or sign swaps the halves.
    case Kind::AmPm: s.wHour = WORD((s.wHour + 12) % 24); break;
    default: break;
  }
  return s;
}

// The chosen field's bounds, for Home and End.
SYSTEMTIME atEnd(const Picker& p, bool last) {
  // Needs a chosen field, which keyDown has checked. Year and AM/PM have no case and come back
  // unchanged.
  SYSTEMTIME s = p.st;
  switch (p.fields[size_t(p.cur)].kind) {
    case Kind::Day: s.wDay = WORD(last ? daysIn(s.wYear, s.wMonth) : 1); break;
    case Kind::Month:
      s.wMonth = WORD(last ? 12 : 1), s.wDay = WORD(std::min<int>(s.wDay, daysIn(s.wYear, s.wMonth)));
      break;
    // Stays in the same half of the day. The lowest hour, 0, is the one shown as 12, so Home shows
    // 12 and End 11.
    case Kind::Hour12: s.wHour = WORD((last ? 11 : 0) + (s.wHour >= 12 ? 12 : 0)); break;
    case Kind::Hour24: s.wHour = WORD(last ? 23 : 0); break;
    case Kind::Minute: s.wMinute = WORD(last ? 59 : 0); break;
    case Kind::Second: s.wSecond = WORD(last ? 59 : 0); break;
    default: break;
  }
  return s;
}

// A digit typed into the chosen field: the digits so far make the value once it is one the field
// can hold; a field full of digits starts again with the next.
void typeDigit(HWND w, Picker& p, int digit) {
  const Field& f = p.fields[size_t(p.cur)];
  // How many digits fill the field. Years shown with one or two letters both take two.
  int width = f.kind == Kind::Year ? (f.letters == 4 ? 4 : 2) : 2;
  // Months shown by name and AM/PM take no digits; keyDown handles the letters A and P.
  if (f.kind == Kind::AmPm || (f.kind == Kind::Month && f.letters > 2)) return;
  p.pending = p.pending * 10 + digit, ++p.typed;
  SYSTEMTIME s = p.st;
  int v = p.pending;
  // When this turns false st is left alone but the digits stay on show, so a leading 0 in the
  // month waits for the 7 of "07".
  bool ok = true;
  switch (f.kind) {
    // A digit counts at once if it fits: in April, 3 sets the 3rd, and a following 1 makes 31,
    // which is refused and leaves the 3rd.
    case Kind::Day: ok = v >= 1 && v <= daysIn(s.wYear, s.wMonth), s.wDay = WORD(v); break;
    case Kind::Month:
      ok = v >= 1 && v <= 12, s.wMonth = WORD(v);
      if (ok) s.wDay = WORD(std::min<int>(s.wDay, daysIn(s.wYear, s.wMonth)));
      break;
    case Kind::Year:
      // Two-digit years fall in 1930 to 2029: 29 becomes 2029 and 30 becomes 1930.
      if (width == 2) v = v < 30 ? 2000 + v : 1900 + v;
      // Waits for the full width. Otherwise the first digit of a two-digit year, say 2, would
      // already pass as 2002.
      ok = p.typed == width && v >= 1601, s.wYear = WORD(v);
      if (ok) s.wDay = WORD(std::min<int>(s.wDay, daysIn(s.wYear, s.wMonth)));
      break;
    // The half of the day is kept and 12 counts as 0: typing 12 gives hour 0 in the morning and
    // hour 12 in the afternoon.
    case Kind::Hour12: ok = v >= 1 && v <= 12, s.wHour = WORD(v % 12 + (s.wHour >= 12 ? 12 : 0)); break;
    case Kind::Hour24: ok = v <= 23, s.wHour = WORD(v); break;
    case Kind::Minute: ok = v <= 59, s.wMinute = WORD(v); break;
    case Kind::Second: ok = v <= 59, s.wSecond = WORD(v); break;
    default: return;
  }
  if (ok) userSets(w, p, s);
  // The largest value the field can hold, used to see whether another digit could fit. A day of 4
  // is finished at once since 40 is over 31, while 3 waits because 30 is not.
  int most = f.kind == Kind::Day      ? 31
             : f.kind == Kind::Month  ? 12
             : f.kind == Kind::Hour12 ? 12
             : f.kind == Kind::Hour24 ? 23
             : f.kind == Kind::Year   ? 9999
                                      : 59;
  if (p.typed >= width || p.pending * 10 > most) p.pending = p.typed = 0;  // no digit could follow
  InvalidateRect(w, nullptr, TRUE);
}

// Goes round at the ends. In dd/MM/yyyy the year is field 4, so moving right starts at 5, finds
// nothing and begins again at 0, the day. Expects a chosen field.
void moveField(HWND w, Picker& p, int step) {
  int next = firstEditable(p, p.cur + step, step);
  if (next < 0) next = firstEditable(p, step > 0 ? 0 : int(p.fields.size()) - 1, step);
  p.cur = next, p.pending = p.typed = 0;
  InvalidateRect(w, nullptr, TRUE);
}

LRESULT calendarProc(HWND cal, UINT m, WPARAM wp, LPARAM lp);
// The calendar's own window procedure, shared by all pickers; calendarProc hands on to it what it
// does not handle itself.
WNDPROC& calendarBase() {
  static WNDPROC base = nullptr;
  return base;
}

void closeUp(HWND w, Picker& p, bool take) {
  if (!p.dropped) return;
  // Cleared before anything else, because releasing the capture and moving the focus send messages
  // that can lead back here; the second call then returns at once.
  p.dropped = false;
  {
    // Held in this block only, so the lock is free again before the calls below send messages.
    std::lock_guard lk(state().mu);
    if (auto cw = win(p.cal)) backendGrab(*cw, false);
  }
  if (GetCapture() == p.cal) ReleaseCapture();
  ShowWindow(p.cal, SW_HIDE);
  if (take) {
    SYSTEMTIME day{};
    if (SendMessageW(p.cal, MCM_GETCURSEL, 0, LPARAM(&day))) {
      SYSTEMTIME s = p.st;
      // Only the date comes from the calendar; the time of day stays. The final true also checks
      // the box if it was unchecked.
      s.wYear = day.wYear, s.wMonth = day.wMonth, s.wDay = day.wDay;
      userSets(w, p, s, true);
    }
  }
  notifyParent(w, DTN_CLOSEUP);
  // The parent may destroy the picker while handling the notice, so the window is tested again.
  if (IsWindow(w)) SetFocus(w);
  InvalidateRect(w, nullptr, TRUE);
}

void dropDown(HWND w, Picker& p) {
  if (p.dropped || !IsWindowEnabled(w)) return;
  if (!uint32_t(p.cal)) {
    p.cal = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, MONTHCAL_CLASSW, u"", WS_POPUP | WS_BORDER, 0, 0, 10, 10,
                            w, 0, nullptr, nullptr);
    // On failure the handle goes back to null, so the next drop tries to create the calendar
    // again.
    if (!IsWindow(p.cal)) {
      p.cal = HWND{};
      return;
    }
    SetWindowLongPtrW(p.cal, GWLP_HWNDPARENT, LONG_PTR(uint32_t(w)));  // its notices come to the picker
    WNDPROC base = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(p.cal, GWLP_WNDPROC, LONG_PTR(&calendarProc)));
    // The test keeps calendarProc from being stored as its own base, which would make it call
    // itself without end.
    if (base != &calendarProc) calendarBase() = base;
  }
  for (int k = 0; k < 6; ++k)
    if (p.mcColors[k] != CLR_DEFAULT) SendMessageW(p.cal, MCM_SETCOLOR, WPARAM(k), LPARAM(p.mcColors[k]));
  SendMessageW(p.cal, WM_SETFONT, WPARAM(uint32_t(p.mcFont)), FALSE);
  // With the box unchecked the calendar opens on today, held to the range; st does not change
  // unless a day is taken.
  SYSTEMTIME shown = p.valid ? p.st : clampToRange(p, now());
  SendMessageW(p.cal, MCM_SETCURSEL, 0, LPARAM(&shown));
  RECT need{}, r;
  // Asked after the font has been set, since the size needed depends on it.
  SendMessageW(p.cal, MCM_GETMINREQRECT, 0, LPARAM(&need));
  GetWindowRect(w, &r);
  // One more pixel on each side for the WS_BORDER frame.
  int cx = need.right - need.left + 2, cy = need.bottom - need.top + 2;
  int x = (GetWindowLongPtrW(w, GWL_STYLE) & DTS_RIGHTALIGN) ? r.right - cx : r.left, y = r.bottom;
  if (y + cy > GetSystemMetrics(SM_CYSCREEN)) y = r.top - cy;  // no room below: above the field
  // The inner max keeps the upper bound from dropping below 0 when the calendar is wider than the
  // screen; std::clamp needs its bounds in order.
  x = std::clamp(x, 0, std::max(0, GetSystemMetrics(SM_CXSCREEN) - cx));
  // Set before the notice so that DTM_GETMONTHCAL already answers while the parent handles it.
  p.dropped = true;
  notifyParent(w, DTN_DROPDOWN);
  // The parent may have closed the calendar or destroyed the picker in its handler; then nothing
  // is shown or captured.
  if (!p.dropped || !IsWindow(w)) return;
  SetWindowPos(p.cal, HWND_TOP, x, std::max(0, y), cx, cy, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  UpdateWindow(p.cal);
  InvalidateRect(w, nullptr, TRUE);
  // With the capture, presses outside the calendar reach calendarProc too, which is how it learns
  // to close.
  SetCapture(p.cal);
  std::lock_guard lk(state().mu);
  if (auto cw = win(p.cal)) backendGrab(*cw, true);
}

// The dropped calendar: a press outside it, Escape or the loss of the capture closes it keeping
// the picker's date; a day chosen (or Enter) closes it taking that day.
LRESULT calendarProc(HWND cal, UINT m, WPARAM wp, LPARAM lp) {
  WNDPROC base = calendarBase();
  HWND w = GetParent(cal);
  // Found through the owner that dropDown set. Without a picker, messages go straight to the base
  // procedure.
  auto pp = pickers().get(w);
  auto pass = [&] { return base ? CallWindowProcW(base, cal, m, wp, lp) : DefWindowProcW(cal, m, wp, lp); };
  if (!pp) return pass();
  switch (m) {
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_SETFOCUS: return 0;  // the picker keeps the focus and hands on its keys
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
      RECT rc;
      GetClientRect(cal, &rc);
      if (!PtInRect(&rc, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)})) {
        closeUp(w, *pp, false);
        return 0;
      }
      return pass();
    }
    case WM_CAPTURECHANGED:
      // lp names the window gaining the capture. When closeUp itself released it, dropped is
      // already false and nothing more happens.
      if (pp->dropped && HWND(uint32_t(lp)) != cal) closeUp(w, *pp, false);
      return 0;
    default: break;
  }
  return pass();
}

bool validRange(const SYSTEMTIME* two, DWORD flags) {
  // Each entry is read only if its flag is set, so an unused one may hold anything. The order is
  // compared only when both are given, and equal bounds pass.
  if ((flags & GDTR_MIN) && !validTime(two[0])) return false;
  if ((flags & GDTR_MAX) && !validTime(two[1])) return false;
  return (flags & (GDTR_MIN | GDTR_MAX)) != (GDTR_MIN | GDTR_MAX) || key(two[0]) <= key(two[1]);
}

LRESULT keyDown(HWND w, Picker& p, WPARAM vk) {
  DWORD style = DWORD(GetWindowLongPtrW(w, GWL_STYLE));
  // The picker keeps the focus while the calendar is down, so keys that do not close it are
  // forwarded.
  if (p.dropped) {
    if (vk == VK_ESCAPE) closeUp(w, p, false);
    else if (vk == VK_RETURN || vk == VK_F1 + 3) closeUp(w, p, true);
    else SendMessageW(p.cal, WM_KEYDOWN, vk, 0);
    return 0;
  }
  // VK_F1 + 3 is F4. An up-down picker has no calendar to drop.
  if (vk == VK_F1 + 3 && !(style & DTS_UPDOWN)) {
    dropDown(w, p);
    return 0;
  }
  if (vk == VK_SPACE && (style & DTS_SHOWNONE)) {
    p.valid = !p.valid;
    InvalidateRect(w, nullptr, TRUE);
    tellChange(w, p);
    return 0;
  }
  // The keys below work on a chosen field of a checked picker; moveField, atEnd and typeDigit
  // index fields by cur and rely on this.
  if (!p.valid || p.cur < 0) return 0;
  switch (vk) {
    case VK_LEFT: moveField(w, p, -1); break;
    case VK_RIGHT: moveField(w, p, 1); break;
    case VK_UP:
    // Stepping ends any half-typed number, so the next digit starts a new one.
    case VK_ADD: userSets(w, p, stepped(p, 1)), p.pending = p.typed = 0; break;
    case VK_DOWN:
    case VK_SUBTRACT: userSets(w, p, stepped(p, -1)), p.pending = p.typed = 0; break;
    case VK_PRIOR: userSets(w, p, stepped(p, 5)), p.pending = p.typed = 0; break;
    case VK_NEXT: userSets(w, p, stepped(p, -5)), p.pending = p.typed = 0; break;
    case VK_HOME: userSets(w, p, atEnd(p, false)); break;
    case VK_END: userSets(w, p, atEnd(p, true)); break;
    default:
      if (vk >= '0' && vk <= '9') typeDigit(w, p, int(vk - '0'));
      else if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) typeDigit(w, p, int(vk - VK_NUMPAD0));
      else if ((vk == 'A' || vk == 'P') && p.fields[size_t(p.cur)].kind == Kind::AmPm) {
        SYSTEMTIME s = p.st;
        // Moves by 12 hours only when the time is in the other half: P turns 9 into 21 and leaves
        // 21 alone.
        if ((vk == 'P') != (s.wHour >= 12)) s.wHour = WORD((s.wHour + 12) % 24);
        userSets(w, p, s);
      }
      break;
  }
  return 0;
}

void mouseDown(HWND w, Picker& p, POINT pt) {
  SetFocus(w);
  DWORD style = DWORD(GetWindowLongPtrW(w, GWL_STYLE));
  Places pl = placesOf(w);
  if ((style & DTS_SHOWNONE) && PtInRect(&pl.check, pt)) {
    p.valid = !p.valid;
    InvalidateRect(w, nullptr, TRUE);
    tellChange(w, p);
    return;
  }
  if (PtInRect(&pl.button, pt)) {
    if (!(style & DTS_UPDOWN)) {
      dropDown(w, p);
      return;
    }
    if (!p.valid || p.cur < 0) return;
    // A press makes one step. The sign is kept until the button is released so that paint can draw
    // that half sunken.
    p.pressedArrow = pt.y < (pl.button.top + pl.button.bottom) / 2 ? 1 : -1;
    p.pending = p.typed = 0;
    userSets(w, p, stepped(p, p.pressedArrow));
    return;
  }
  if (!p.valid) return;
  HDC dc = GetDC(w);
  // fieldRects measures with whatever font is selected, so it has to be the one paint uses.
  HFONT old = SelectObject(dc, controlFont(p.font));
  std::vector<RECT> rects = fieldRects(w, p, dc);
  SelectObject(dc, old);
  ReleaseDC(w, dc);
  // The field under the point, or the nearest editable one to its left.
  int at = -1;
  for (size_t i = 0; i < rects.size(); ++i)
    if (pt.x >= rects[i].left) at = int(i);
  if (at >= 0) {
    int f = editable(p.fields[size_t(at)].kind) ? at : firstEditable(p, at, -1);
    // With nothing editable to the left, looks right: in "dddd, d MMMM yyyy" a click on the
    // weekday chooses the day.
    if (f < 0) f = firstEditable(p, at, 1);
    if (f >= 0) p.cur = f, p.pending = p.typed = 0;
  }
  InvalidateRect(w, nullptr, TRUE);
}

LRESULT pickerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // The model is made here, and the message still goes on to DefWindowProcW, whose result lets the
  // creation continue.
  if (m == WM_NCCREATE) {
    auto p = pickers().make(w);
    p->st = now();
    p->st.wMilliseconds = 0;
    setFormat(w, *p, nullptr);
  }
  if (m == WM_NCDESTROY) {
    pickers().drop(w);
    return DefWindowProcW(w, m, wp, lp);
  }
  auto pp = pickers().get(w);
  if (!pp) return DefWindowProcW(w, m, wp, lp);
  Picker& p = *pp;
  switch (m) {
    case WM_DESTROY:
      if (uint32_t(p.cal)) {
        if (GetCapture() == p.cal) ReleaseCapture();
        // The handle is copied so that the model can be cleared first; messages sent while the
        // calendar is destroyed then find nothing dropped.
        HWND cal = p.cal;
        p.cal = HWND{}, p.dropped = false;
        DestroyWindow(cal);
      }
      return 0;
    case WM_PAINT: paint(w, p); return 0;
    // paint fills the whole client area itself, so erasing first would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_ENABLE: InvalidateRect(w, nullptr, TRUE); return 0;
    case WM_SETFONT:
      p.font = HFONT(uint32_t(wp));
      if (LOWORD(lp)) InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return LRESULT(uint32_t(p.font));
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      p.focused = true;
      InvalidateRect(w, nullptr, TRUE);
      notifyParent(w, NM_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      p.focused = false, p.pending = p.typed = 0;
      // Focus passing to the picker's own calendar does not close it.
      if (p.dropped && HWND(uint32_t(wp)) != p.cal) closeUp(w, p, false);
      InvalidateRect(w, nullptr, TRUE);
      notifyParent(w, NM_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    // With CS_DBLCLKS the second of two quick presses arrives as a double click; treated as a
    // press, it still steps the arrow.
    case WM_LBUTTONDBLCLK: mouseDown(w, p, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}); return 0;
    case WM_LBUTTONUP:
      if (p.pressedArrow) p.pressedArrow = 0, InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_MOUSEWHEEL:
      // Only the direction counts. The cast to a signed 16-bit value matters: a turn of -120
      // arrives as 65416 and would otherwise look positive.
      if (p.valid && p.cur >= 0 && !p.dropped) userSets(w, p, stepped(p, int16_t(HIWORD(wp)) > 0 ? 1 : -1));
      return 0;
    case WM_KEYDOWN: return keyDown(w, p, wp);
    case WM_SYSKEYDOWN:
      if (wp == VK_DOWN && !(GetWindowLongPtrW(w, GWL_STYLE) & DTS_UPDOWN)) {
        if (p.dropped) closeUp(w, p, false);
        else dropDown(w, p);
        return 0;
      }
      break;
    case DTM_GETSYSTEMTIME: {
      auto* out = reinterpret_cast<SYSTEMTIME*>(lp);
      if (!out) return GDT_ERROR;
      // The caller's buffer is left untouched in this case.
      if (!p.valid) return GDT_NONE;
      *out = p.st;
      return GDT_VALID;
    }
    case DTM_SETSYSTEMTIME: {
      if (wp == WPARAM(GDT_NONE)) {
        if (!(GetWindowLongPtrW(w, GWL_STYLE) & DTS_SHOWNONE)) return FALSE;
        p.valid = false;
      } else {
        auto* in = reinterpret_cast<const SYSTEMTIME*>(lp);
        if (wp != WPARAM(GDT_VALID) || !in || !validTime(*in)) return FALSE;
        // A time outside the range is refused here, not moved into it as userSets would do. The
        // parent gets no DTN_DATETIMECHANGE for a time set by message.
        if ((p.hasMin && key(*in) < key(p.lo)) || (p.hasMax && key(*in) > key(p.hi))) return FALSE;
        p.st = *in;
        fixWeekday(p.st);
        p.valid = true;
      }
      p.pending = p.typed = 0;
      if (p.dropped) SendMessageW(p.cal, MCM_SETCURSEL, 0, LPARAM(&p.st));
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case DTM_GETRANGE: {
      auto* out = reinterpret_cast<SYSTEMTIME*>(lp);
      if (!out) return 0;
      // An unset bound is returned as all zeros; the flags in the result tell which of the two are
      // real.
      out[0] = p.hasMin ? p.lo : SYSTEMTIME{};
      out[1] = p.hasMax ? p.hi : SYSTEMTIME{};
      return LRESULT((p.hasMin ? DWORD(GDTR_MIN) : 0u) | (p.hasMax ? DWORD(GDTR_MAX) : 0u));
    }
    case DTM_SETRANGE: {
      auto* in = reinterpret_cast<const SYSTEMTIME*>(lp);
      DWORD flags = DWORD(wp);
      // Everything is checked before the first change, so a refused call keeps the old range. With
      // neither flag the pointer is not read and both bounds are removed.
      if ((flags & (GDTR_MIN | GDTR_MAX)) && (!in || !validRange(in, flags))) return FALSE;
      p.hasMin = flags & GDTR_MIN, p.hasMax = flags & GDTR_MAX;
      if (p.hasMin) p.lo = in[0], fixWeekday(p.lo);
      if (p.hasMax) p.hi = in[1], fixWeekday(p.hi);
      // The stored time is moved into the new range without a notice to the parent.
      if (p.valid) p.st = clampToRange(p, p.st);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case DTM_SETFORMATW: {
      std::u16string f = textFromLparam(reinterpret_cast<LPCWSTR>(lp), 256);
      setFormat(w, p, lp ? &f : nullptr);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case DTM_SETFORMATA: {
      const char* a = reinterpret_cast<const char*>(lp);
      std::u16string f;
      // Each byte becomes the character of the same number, up to the terminator or 256
      // characters.
      for (size_t i = 0; a && a[i] && i < 256; ++i) f += char16_t(uint8_t(a[i]));
      setFormat(w, p, a ? &f : nullptr);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case DTM_SETMCCOLOR: {
      // MCSC_TRAILINGTEXT is the last index of mcColors, so this test also guards the array
      // access.
      if (wp > WPARAM(MCSC_TRAILINGTEXT)) return LRESULT(CLR_NONE);
      COLORREF old = p.mcColors[wp];
      p.mcColors[wp] = COLORREF(lp);
      if (uint32_t(p.cal)) SendMessageW(p.cal, MCM_SETCOLOR, wp, lp);
      return LRESULT(old);
    }
    case DTM_GETMCCOLOR: return wp > WPARAM(MCSC_TRAILINGTEXT) ? LRESULT(CLR_NONE) : LRESULT(p.mcColors[wp]);
    case DTM_GETMONTHCAL: return p.dropped ? LRESULT(uint32_t(p.cal)) : 0;
    case DTM_SETMCFONT:
      p.mcFont = HFONT(uint32_t(wp));
      if (uint32_t(p.cal)) SendMessageW(p.cal, WM_SETFONT, wp, lp);
      return 0;
    case DTM_GETMCFONT: return LRESULT(uint32_t(p.mcFont));
    case DTM_CLOSEMONTHCAL: closeUp(w, p, false); return 0;
    case WM_NOTIFY: {
      auto* h = reinterpret_cast<NMHDR*>(lp);
      // Because the picker owns the calendar, its choice of a day arrives here and closes it with
      // that day taken.
      if (h && h->hwndFrom == p.cal && h->code == MCN_SELECT) closeUp(w, p, true);
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

void registerDateTimePicker() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // The redraw styles repaint the whole control on a size change, since the button and text places
  // depend on the client size.
  wc.style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = pickerProc;
  wc.lpszClassName = DATETIMEPICK_CLASSW;
  RegisterClassExW(&wc);
}

}  // namespace kalo::wl
