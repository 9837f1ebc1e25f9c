// The one-byte entry points on the headless backend: windows keep Unicode text, and A callers
// give and take it through the APL code page, byte for unit, with the page's replacement for what
// it lacks; the procedure of a window made through the A functions still gets the W forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kalo/winlayer.h"
#include "wl_test_kit.h"

namespace {

std::vector<std::pair<UINT, char16_t>> heard;  // text messages and the first unit they carried
LRESULT ansiProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_SETTEXT && lp) heard.emplace_back(m, *reinterpret_cast<const char16_t*>(lp));
  if (m == WM_CHAR) heard.emplace_back(m, char16_t(wp));
  return DefWindowProcA(w, m, wp, lp);
}

std::u16string wide(HWND w) {
  WCHAR buf[300] = {};
  GetWindowTextW(w, buf, 300);
  return buf;
}

TEST(AnsiEntryPoints, TextCrossesThroughTheAplCodePage) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = ansiProc;
  wc.lpszClassName = "Ansi Class";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND w = CreateWindowExA(0, "Ansi Class", "\xEC\x80 Kalo", WS_OVERLAPPED, 0, 0, 50, 20, HWND{}, 0, nullptr, nullptr);
  ASSERT_TRUE(IsWindow(w));
  EXPECT_FALSE(IsWindowUnicode(w));
  EXPECT_EQ(wide(w), u"⍳Ç Kalo");  // 0xEC is iota and 0x80 C-cedilla in the page

  struct Case {
    const char* what;
    std::u16string set;  // given through the W side
    std::string bytes;   // read through the A side
  } const cases[] = {
      {"plain", u"abc", "abc"},
      {"APL symbols", u"⍳⍴", "\xEC\xE6"},
      {"outside the page: the replacement", u"€x", "\xF9x"},
  };
  for (const auto& c : cases) {
    SetWindowTextW(w, c.set.c_str());
    char buf[16] = {};
    EXPECT_EQ(GetWindowTextA(w, buf, 16), int(c.bytes.size())) << c.what;
    EXPECT_EQ(std::string(buf), c.bytes) << c.what;
    EXPECT_EQ(GetWindowTextLengthA(w), int(c.set.size())) << c.what;
  }
  // Every byte but the terminator goes there and back unchanged.
  std::string all;
  for (int b = 1; b < 256; ++b) all += char(b);
  ASSERT_TRUE(SetWindowTextA(w, all.c_str()));
  std::string back(300, '\0');
  EXPECT_EQ(GetWindowTextA(w, back.data(), 300), 255);
  EXPECT_EQ(back.c_str(), all);
  char small[4];
  EXPECT_EQ(GetWindowTextA(w, small, 4), 3);  // cut to the buffer, zero included
  EXPECT_EQ(std::string(small), all.substr(0, 3));

  // The procedure hears the W forms of what A callers send.
  heard.clear();
  SendMessageA(w, WM_SETTEXT, 0, LPARAM("\xE6!"));
  SendMessageA(w, WM_CHAR, 0xEC, 0);
  EXPECT_EQ(heard, (std::vector<std::pair<UINT, char16_t>>{{WM_SETTEXT, u'⍴'}, {WM_CHAR, u'⍳'}}));
  char name[32];
  EXPECT_EQ(GetClassNameA(w, name, 32), 10);
  EXPECT_EQ(std::string(name), "Ansi Class");
  DestroyWindow(w);
  EXPECT_TRUE(UnregisterClassA("Ansi Class", nullptr));
}

TEST(AnsiEntryPoints, ListAndComboStringsGoBothWays) {
  kalo::wl::registerStandardControls();
  HWND parent = CreateWindowExA(0, "Static", "", WS_OVERLAPPED, 0, 0, 100, 100, HWND{}, 0, nullptr, nullptr);
  HWND list = CreateWindowExA(0, "ListBox", "", WS_CHILD, 0, 0, 50, 50, parent, 7, nullptr, nullptr);
  HWND combo =
      CreateWindowExA(0, "ComboBox", "", WS_CHILD | CBS_DROPDOWNLIST, 0, 50, 50, 20, parent, 8, nullptr, nullptr);
  for (HWND h : {list, combo}) {
    bool isList = h == list;
    SendMessageA(h, isList ? LB_ADDSTRING : CB_ADDSTRING, 0, LPARAM("\xEC one"));
    SendDlgItemMessageA(parent, isList ? 7 : 8, isList ? LB_ADDSTRING : CB_ADDSTRING, 0, LPARAM("two"));
    EXPECT_EQ(SendMessageA(h, isList ? LB_FINDSTRINGEXACT : CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM("\xEC one")), 0);
    char buf[16] = {};
    EXPECT_EQ(SendMessageA(h, isList ? LB_GETTEXT : CB_GETLBTEXT, 0, LPARAM(buf)), 5);
    EXPECT_EQ(std::string(buf), "\xEC one");
    WCHAR wbuf[16] = {};
    SendMessageW(h, isList ? LB_GETTEXT : CB_GETLBTEXT, 0, LPARAM(wbuf));
    EXPECT_EQ(std::u16string(wbuf), u"⍳ one");
  }
  SendMessageA(combo, CB_SETCURSEL, 0, 0);
  char buf[16] = {};
  EXPECT_EQ(GetDlgItemTextA(parent, 8, buf, 16), 5u);
  EXPECT_EQ(std::string(buf), "\xEC one");
  DestroyWindow(parent);
}

}  // namespace
