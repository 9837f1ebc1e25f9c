// Window fonts as description texts, the product-font tests, window text in APL one-byte
// characters and Unicode, long texts in chunks, and the character-table translation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../common/child.h"
#include "kalo/charcodes.h"
#include "kalo/panekit.h"

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

// The process set up (tables, dialog font) in a namespace and options store of the test's own.
struct Env {
  testproc::Scratch scratch{"pf", "pf", ""};
  Env() {
    scratch.use_here();
    setenv("XDG_CONFIG_HOME", scratch.dir().c_str(), 1);
    EXPECT_EQ(InitializeProcess(), 0);
  }
  ~Env() { ReleaseProcess(); }
};

// A window that keeps its own copy of the font it is given, as the subclassed controls do.
HFONT held{};
LRESULT fontProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_SETFONT) {
    if (uint32_t(held)) DeleteObject(held);
    held = HFONT{};
    LOGFONTW lf;
    if (GetObjectW(HGDIOBJ(uint32_t(wp)), sizeof lf, &lf) == int(sizeof lf)) held = CreateFontIndirectW(&lf);
    return 0;
  }
  if (m == WM_GETFONT) return LRESULT(uint32_t(held));
  return DefWindowProcW(w, m, wp, lp);
}

HWND fontWindow(bool unicode = true) {
  static bool reg = [] {
    WNDCLASSEXW wc{sizeof wc, 0,       fontProc,          0,      0, nullptr, nullptr, nullptr,
                   HBRUSH{},  nullptr, u"Pk Font Window", nullptr};
    WNDCLASSEXA wa{sizeof wa, 0,       fontProc,         0,      0, nullptr, nullptr, nullptr,
                   HBRUSH{},  nullptr, "Pk Byte Window", nullptr};
    return RegisterClassExW(&wc) != 0 && RegisterClassExA(&wa) != 0;
  }();
  EXPECT_TRUE(reg);
  return unicode ? CreateWindowExW(0, u"Pk Font Window", u"", WS_OVERLAPPED, 0, 0, 50, 20, HWND{}, 0, nullptr, nullptr)
                 : CreateWindowExA(0, "Pk Byte Window", "", WS_OVERLAPPED, 0, 0, 50, 20, HWND{}, 0, nullptr, nullptr);
}

TEST(WindowFonts, DescriptionTextsSetAndReadBack) {
  Env env;
  HWND w = fontWindow();
  struct Case {
    const char* text;
    int rc;
    const char* after;  // the text once the flags were taken out
    const char* readBack;
  } const cases[] = {
      {"12.DejaVu Sans Bold Italic", 0, "12.DejaVu Sans", "12.DejaVu Sans Italic Bold"},
      {"9.dejavu sans mono underline STRIKEOUT", 0, "9.dejavu sans mono", "9.dejavu sans mono Strikeout Underline"},
      {"DejaVu Sans", 1, "DejaVu Sans", nullptr},  // no period
      {".DejaVu Sans", 1, ".DejaVu Sans", nullptr},
      {"10.No Such Face Anywhere", 1, nullptr, nullptr},
      {"10.A face name that is far longer than thirty one", 1, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    char buf[80];
    strcpy(buf, c.text);
    EXPECT_EQ(SetWindowFontA(w, buf), c.rc) << c.text;
    if (c.after) {
      EXPECT_STREQ(buf, c.after);
    }
    if (!c.readBack) continue;
    char* got = nullptr;
    ASSERT_EQ(GetWindowFontA(w, &got), 0);
    EXPECT_STREQ(got, c.readBack);
    free(got);
  }
  // The empty text is the dialog font, which reads back as the empty text.
  char empty[1] = "";
  EXPECT_EQ(SetWindowFontA(w, empty), 0);
  char* got = nullptr;
  ASSERT_EQ(GetWindowFontA(w, &got), 0);
  EXPECT_STREQ(got, "");
  free(got);
  // The wide form looks for Bold before Strikeout, and reads back in the same order as the other.
  WCHAR wide[] = u"11.DejaVu Sans Strikeout Bold";
  EXPECT_EQ(SetWindowFontW(w, wide), 0);
  EXPECT_EQ(std::u16string(wide), u"11.DejaVu Sans");
  WCHAR* wgot = nullptr;
  ASSERT_EQ(GetWindowFontW(w, &wgot), 0);
  EXPECT_EQ(std::u16string(wgot), u"11.DejaVu Sans Bold Strikeout");
  free(wgot);
  DestroyWindow(w);
  DeleteObject(held);
  held = HFONT{};
}

TEST(WindowFonts, ProductFacesAreKnownByName) {
  struct Case {
    const char16_t* face;
    int byte, any;
  } const cases[] = {
      {u"KALO", 1, 1}, {u"Courier KALO Bold", 1, 1}, {u"Courier KALO Unicode", 0, 1}, {u"KALO Unicode", 0, 1},
      {u"kalo", 0, 0}, {u"DejaVu Sans", 0, 0}};
  for (const auto& c : cases) {
    LOGFONTW lf{};
    lf.lfHeight = -13;
    std::u16string f(c.face);
    std::copy(f.begin(), f.end(), lf.lfFaceName);
    HFONT h = CreateFontIndirectW(&lf);
    EXPECT_EQ(IsBytKaloFont(h), c.byte) << std::string(f.begin(), f.end());
    EXPECT_EQ(IsKaloFont(h), c.any) << std::string(f.begin(), f.end());
    DeleteObject(h);
  }
  EXPECT_EQ(IsKaloFont(HFONT{}), 0);
}

TEST(WindowText, AplBytesAndUnicodeWhateverTheWindowKind) {
  Env env;
  HWND uni = fontWindow(true), byte = fontWindow(false);
  const char16_t rho = u'\u2374';
  uint8_t rhoCode = 0;
  ASSERT_EQ(C2toC1(reinterpret_cast<const uint16_t*>(&rho), &rhoCode, 1, 1), 0);
  // A Unicode window holds the APL characters; the one-byte window the bytes themselves.
  char apl[] = {'A', char(rhoCode), 'B', 0};
  ASSERT_TRUE(SetWindowAplText(uni, apl));
  WCHAR wbuf[16];
  GetWindowTextW(uni, wbuf, 16);
  EXPECT_EQ(std::u16string(wbuf), std::u16string(u"A") + rho + u"B");
  char buf[16];
  EXPECT_EQ(GetWindowAplText(uni, buf, 16), 3);
  EXPECT_STREQ(buf, apl);
  EXPECT_EQ(GetWindowAplText(uni, buf, 3), 2);  // room for two and the terminator
  EXPECT_EQ(GetWindowAplTextLength(uni), 3);
  ASSERT_TRUE(SetWindowAplText(byte, apl));
  GetWindowTextW(byte, wbuf, 16);
  EXPECT_EQ(wbuf[1], WCHAR(rhoCode));
  EXPECT_EQ(GetWindowAplText(byte, buf, 16), 3);
  EXPECT_STREQ(buf, apl);
  SetWindowTextW(uni, u"\u4E00");  // no APL code
  GetWindowAplText(uni, buf, 16);
  EXPECT_EQ(uint8_t(buf[0]), 0xF9);
  // Without a one-byte APL font the Unicode text is read as it stands.
  EXPECT_EQ(GetWindowUniText(uni, wbuf, 16), 1);
  EXPECT_EQ(GetWindowType(uni), 35);
  int32_t kind[2] = {12, 0};
  SetPropW(uni, u"KALO Property - Subclass Control Data", kind);
  EXPECT_EQ(GetWindowType(uni), 12);
  RemovePropW(uni, u"KALO Property - Subclass Control Data");
  DestroyWindow(uni);
  DestroyWindow(byte);
}

TEST(TextServices, TranslationFindingAndLongRuns) {
  Env env;
  const char16_t rho = u'\u2374';
  uint8_t code = 0;
  C2toC1(reinterpret_cast<const uint16_t*>(&rho), &code, 1, 1);
  WCHAR out[2];
  const WCHAR in[2] = {rho, u'\x01'};
  TranslateString(1, in, 2, out);
  EXPECT_EQ(out[0], AnsiToUnicodeTable[code]);  // the ANSI character at the APL code
  EXPECT_EQ(out[1], u' ');                      // control characters show as blanks
  TranslateString(0, in, 2, out);
  EXPECT_EQ(out[0], rho);
  struct Case {
    const char* s;
    int period, blank;
  } const cases[] = {{"10.Face", 2, 0}, {"  x.y", 3, 2}, {"none", 4, 0}, {"", 0, 0}, {"   ", 3, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(FindPeriodA(c.s), c.period) << c.s;
    EXPECT_EQ(FirstNotBlankA(c.s), c.blank) << c.s;
    std::u16string w(c.s, c.s + strlen(c.s));
    EXPECT_EQ(FindPeriodW(w.c_str()), c.period);
    EXPECT_EQ(FirstNotBlankW(w.c_str()), c.blank);
  }

  // 2,500 characters drawn in chunks land where one run would put them.
  LOGFONTW lf{};
  lf.lfHeight = -10;
  std::u16string face = u"DejaVu Sans Mono";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  HFONT f = CreateFontIndirectW(&lf);
  std::u16string text;
  for (int i = 0; i < 2500; ++i) text.push_back(char16_t(u'a' + i % 26));
  HDC one = CreateCompatibleDC(HDC{}), chunks = CreateCompatibleDC(HDC{});
  SelectObject(one, f);
  SelectObject(chunks, f);
  SIZE whole{}, longSize{};
  ASSERT_TRUE(GetTextExtentPoint32W(one, text.c_str(), 2500, &whole));
  ASSERT_TRUE(LongGetTextExtentPoint32W(one, text.c_str(), 2500, &longSize));
  EXPECT_EQ(longSize.cx, whole.cx);
  EXPECT_EQ(longSize.cy, whole.cy);
  HBITMAP b1 = CreateCompatibleBitmap(one, whole.cx + 4, whole.cy),
          b2 = CreateCompatibleBitmap(chunks, whole.cx + 4, whole.cy);
  SelectObject(one, b1);
  SelectObject(chunks, b2);
  RECT all{0, 0, whole.cx + 4, whole.cy};
  FillRect(one, &all, HBRUSH(uint32_t(GetStockObject(WHITE_BRUSH))));
  FillRect(chunks, &all, HBRUSH(uint32_t(GetStockObject(WHITE_BRUSH))));
  TextOutW(one, 0, 0, text.c_str(), 2500);
  EXPECT_TRUE(LongTextOutW(chunks, 0, 0, text.c_str(), 2500));
  int differ = 0, inked = 0;
  for (int x = 0; x < whole.cx; x += 3)
    for (int y = 0; y < whole.cy; ++y) {
      COLORREF a = GetPixel(one, x, y), b = GetPixel(chunks, x, y);
      differ += a != b;
      inked += b != RGB(255, 255, 255);
    }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(inked, 0);
  // 20,000 characters are measured in three chunks of at most 8,192.
  std::u16string many(20000, u'm');
  SIZE m1{}, mAll{};
  GetTextExtentPoint32W(one, u"m", 1, &m1);
  ASSERT_TRUE(LongGetTextExtentPoint32W(one, many.c_str(), 20000, &mAll));
  EXPECT_EQ(mAll.cx, 20000 * m1.cx);
  DeleteDC(one);
  DeleteDC(chunks);
  DeleteObject(b1);
  DeleteObject(b2);
  DeleteObject(f);
}

}  // namespace
