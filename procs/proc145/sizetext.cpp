// Size to text: a control grows or shrinks so that its text, lines or items fit, measured in its
// own font, and takes the new size through the SIZE setter, as a size the program set would.
#include <algorithm>

#include "proc145.h"

namespace p145 {
namespace {

// AplSizeToText finds the control named by the request, has contentSize work out the width and
// height its content needs, and passes them to SpecSize. contentSize measures with the control's
// own font, taken once by measureFont, and picks a formula by class code and style bits. Widths
// come from the widest text, heights from a line count times the line height, and both then get
// room for edges, margins and scroll bars. Failures are reported through c.rc, as the numeric
// result is 0 either way.
constexpr int kCyMenuCheck = 72;

// All sizes are in pixels: unit and line are the font's average character width and line height, n
// is the width of the letter n, used as slack beside text, and mL and mR are an edit control's
// left and right margins.
struct Measure {
  HFONT font;
  int unit = 8, line = 16, n = 0, mL = 0, mR = 0;
};

Measure measureFont(HWND w) {
  Measure m;
  m.font = GetFontHandle(w);
  GetAverageUnits(m.font, &m.unit, &m.line);
  m.n = QueryTextSizeW(m.font, reinterpret_cast<const WCHAR*>(u"n"));
  // A scratch edit control, never visible, asked for the margins that go with this font. If it
  // cannot be created the margins stay 0 and the rest of the measure still holds.
  HWND edit = CreateWindowExW(0, u"edit", u"", WS_CHILD, -100, -100, 50, 50, GetParent(w), 0, CodeDllInstance, nullptr);
  if (H32(edit)) {
    // The font has to be set before the margins are read, because they can depend on it.
    SendMessageW(edit, WM_SETFONT, WPARAM(uint32_t(m.font)), 0);
    LRESULT margins = SendMessageW(edit, EM_GETMARGINS, 0, 0);
    m.mL = LOWORD(margins);
    m.mR = HIWORD(margins);
    DestroyWindow(edit);
  }
  return m;
}

std::u16string textOf(HWND w) {
  int n = GetWindowTextLengthW(w);
  std::u16string s(size_t(std::max(n, 0)) + 1, u'\0');
  // The count given includes the terminator, hence n + 1; the string is then cut to what was
  // really copied, which can be less than the length announced.
  int got = n > 0 ? GetWindowTextW(w, reinterpret_cast<LPWSTR>(s.data()), n + 1) : 0;
  s.resize(size_t(std::max(got, 0)));
  return s;
}

int width(const Measure& m, const std::u16string& s) {
  return s.empty() ? 0 : QueryTextSizeW(m.font, reinterpret_cast<const WCHAR*>(s.c_str()));
}

// Items of a list or combo box, by their count and text messages.
std::vector<std::u16string> itemsOf(HWND w, UINT count, UINT len, UINT text) {
  std::vector<std::u16string> out;
  // An error answer is negative, so the loop does not run and the list counts as empty.
  LRESULT n = SendMessageW(w, count, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    LRESULT l = SendMessageW(w, len, WPARAM(i), 0);
    // One character more than the length, because the control writes a terminator too; the resize
    // below takes it off again.
    std::u16string s(size_t(std::max<LRESULT>(l, 0)) + 1, u'\0');
    SendMessageW(w, text, WPARAM(i), LPARAM(reinterpret_cast<uintptr_t>(s.data())));
    s.resize(size_t(std::max<LRESULT>(l, 0)));
    out.push_back(std::move(s));
  }
  return out;
}

// Lines to make room for: 1 to 9 as they are, otherwise 10. So 4 items get 4 lines, 25 get 10, and
// an empty list also gets 10.
int linesShown(size_t n) { return n == 0 || n > 9 ? 10 : int(n); }

// The size the control's content needs; false when the class cannot be sized.
bool contentSize(HWND w, int* cx, int* cy) {
  Measure m = measureFont(w);
  auto style = DWORD(GetWindowLongW(w, GWL_STYLE));
  int CXE = GetSystemMetrics(SM_CXEDGE), CYE = GetSystemMetrics(SM_CYEDGE);
  int CXV = GetSystemMetrics(SM_CXVSCROLL), CYH = GetSystemMetrics(SM_CYHSCROLL);
  // Adds an edge on both sides in each direction, but only for a control that has a border or a
  // client edge.
  auto border = [&] {
    if (style & 0x800000 || (DWORD(GetWindowLongW(w, GWL_EXSTYLE)) & WS_EX_CLIENTEDGE)) *cx += 2 * CXE, *cy += 2 * CYE;
  };
  auto scrollPad = [&] { *cx += m.mL + m.mR + m.n + CXV; };
  std::u16string text = textOf(w);
  switch (ClassCodeOf(w)) {
    case 128: {
      int type = int(style & 0xF);
      if (type <= 1) {
        if (style & 0xC0) return false;  // pictures are sized by the picture services
        *cx = width(m, text) + 2 * m.n + 2 * CXE, *cy = m.line + 2 * CYE + 7;
      } else if ((type >= 2 && type <= 6) || type == 9) {
        *cx = width(m, text) + 30, *cy = std::max(m.line, GetSystemMetrics(kCyMenuCheck) + 2);
      } else if (type == 7) {
        *cx = width(m, text) + 25, *cy = 3 * m.line;
      } else {
        *cx = width(m, text), *cy = m.line;
      }
      return true;
    }
    case 129: {
      if (style & 0x1000) {
        // A multi-line control is sized only when style bit 0x80 is set as well.
        if (!(style & 0x80)) return false;
        std::vector<std::u16string> lines;
        std::u16string cur;
        for (char16_t ch : text) {
          // Both characters end a line, so "ab\r\ncd" gives "ab", an empty piece from between the
          // two, and "cd" left in cur.
          if (ch == u'\r' || ch == u'\n') {
            lines.push_back(cur);
            cur.clear();
          } else {
            cur += ch;
          }
        }
        // Removes the empty pieces, so a carriage return and line feed pair counts as one break;
        // blank lines in the text add no height either.
        lines.erase(std::remove(lines.begin(), lines.end(), std::u16string()), lines.end());
        if (!cur.empty()) lines.push_back(cur);
        *cx = 0;
        for (const auto& l : lines) *cx = std::max(*cx, width(m, l));
        if (style & 0x200000) *cx += CXV;
        *cy = linesShown(lines.size()) * m.line + 1;
      } else {
        *cx = width(m, text), *cy = m.line;
      }
      if (style & 0x200000) *cx += CXV;
      if (style & 0x100000) *cy += CYH;
      border();
      *cx += m.mL + m.mR + m.n;
      *cy += 4;
      return true;
    }
    case 130: {
      int type = int(style & 0xF);
      if (type == 13 || type == 3 || type == 14) return false;
      if (type == 0) {
        QueryTextSizeWrapW(m.font, reinterpret_cast<const WCHAR*>(text.c_str()), cx, cy);
      } else if (type == 1 || type == 2 || type == 12) {
        *cx = width(m, text), *cy = m.line;
      } else {
        *cx = *cy = 0;
      }
      border();
      return true;
    }
    case 131: {
      auto items = itemsOf(w, LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT);
      *cx = 0;
      for (const auto& s : items) *cx = std::max(*cx, width(m, s));
      *cy = linesShown(items.size()) * m.line;
      border();
      scrollPad();
      *cy += 4;
      return true;
    }
    case 133: {
      auto items = itemsOf(w, CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT);
      *cx = width(m, text);
      // The current text was measured first, since it may be wider than every item in the list.
      for (const auto& s : items) *cx = std::max(*cx, width(m, s));
      *cy = (linesShown(items.size()) + 1) * m.line;
      // Room for the margins, some slack and the scroll bar of the list. The height above covers
      // the open list plus one line for the field: 4 items at a line height of 16 give 5 * 16 = 80
      // before the edges.
      scrollPad();
      *cy += 4;
      *cx += 2 * CXE;
      *cy += 4 * CYE;
      if ((style & 3) == 1) *cy += 1;
      return true;
    }
    case 273:
      *cx = DateTimeTextWidth(style) * m.unit + ((style & 0x2) ? 2 : 1) * CXV + 2 * CXE + m.mL + m.mR + m.n;
      *cy = m.line + 2 * CYE + 4;
      return true;
    default: return false;
  }
}

}  // namespace

int32_t AplSizeToText(ApiCall& c) {
  if (c.items() != 2 && c.items() != 3) {
    c.rc = kRcCount;
    return 0;
  }
  int32_t handle;
  if ((c.rc = CdrToInteger(c.item(1), &handle)) != kOk) return 0;
  // Handle 1 is turned into no window, so it ends in kRcValue below, with or without a third item.
  HWND w = handle == 1 ? HWND{} : WindowArgument(handle);
  // A third item picks the window starting from the one already found, so it is looked at only
  // when there is one.
  if (H32(w) && c.items() == 3) w = ResolveWindowArgument(w, c.item(2), &c.rc);
  if (c.rc) return 0;
  int cx = 0, cy = 0;
  if (!H32(w) || !contentSize(w, &cx, &cy)) {
    c.rc = kRcValue;
    return 0;
  }
  SpecSize(w, cx, cy);
  return 0;
}

}  // namespace p145
