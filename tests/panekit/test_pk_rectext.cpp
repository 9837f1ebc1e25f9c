// A text window's line measuring and drawing through its record, checked against the window
// layer's own measuring of the same translated text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../common/child.h"
#include "kalo/panekit.h"

namespace {

// Checks how a text line is measured, fitted and drawn through a WINDATA_MLE record, using the
// window layer's own extent of the translated text as the reference. A static object selects the
// headless backend before any test body runs. Each test builds an Env first, then Record objects
// that pair a hand-filled record with a real window, so the windows are destroyed before
// ReleaseProcess runs. The record's width cache carries over from call to call, which makes the
// order of calls within a test matter.
struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

// The process set up (its character tables) in an options store of the test's own.
struct Env {
  // Being a member, this outlives the destructor's body, so ReleaseProcess runs while the scratch
  // object still exists.
  testproc::Scratch scratch{"pr", "pr", ""};
  Env() {
    scratch.use_here();
    // Set before InitializeProcess, so that start-up already sees the scratch directory as the
    // configuration home.
    setenv("XDG_CONFIG_HOME", scratch.dir().c_str(), 1);
    EXPECT_EQ(InitializeProcess(), 0);
  }
  ~Env() { ReleaseProcess(); }
};

HFONT font(const char16_t* face, int height) {
  // Zeroing the structure also terminates the face name, since the copy below leaves out the null;
  // the name must stay shorter than lfFaceName.
  LOGFONTW lf{};
  lf.lfHeight = height;
  std::copy(face, face + std::char_traits<char16_t>::length(face), lf.lfFaceName);
  return CreateFontIndirectW(&lf);
}

struct Record {
  std::unique_ptr<WINDATA_MLE> r = std::make_unique<WINDATA_MLE>();
  HWND w;
  Record(HFONT f, bool fixed) {
    w = CreateWindowExW(0, u"Static", u"", WS_OVERLAPPED, 0, 0, 300, 40, HWND{}, 0, nullptr, nullptr);
    r->window = w;
    r->font = f;
    r->fixedPitch = fixed;
    r->byteFont = 0;
    r->lineLimit = 1000;
    r->textLeft = 0;
    r->textRight = 300;
    // -1 marks a character not measured yet; a 0 would pass for a known width.
    std::fill(std::begin(r->widths), std::end(r->widths), -1);
    HDC dc = GetDC(w);
    HFONT old = SelectObject(dc, f);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    r->charWidth = r->aveCharWidth = tm.tmAveCharWidth;
    SelectObject(dc, old);
    ReleaseDC(w, dc);
  }
  // The font stays with the test that made it, which deletes it before the record goes out of
  // scope.
  ~Record() { DestroyWindow(w); }
  // The layer's width of the translated text in the record's font.
  int layerWidth(const std::u16string& s) {
    std::u16string t(s.size(), u'\0');
    TranslateString(r->byteFont, s.data(), int(s.size()), t.data());
    HDC dc = GetDC(w);
    HFONT old = SelectObject(dc, r->font);
    SIZE sz{};
    GetTextExtentPoint32W(dc, t.data(), int(t.size()), &sz);
    SelectObject(dc, old);
    ReleaseDC(w, dc);
    return sz.cx;
  }
};

TEST(RecordText, ProportionalWidthsAreMeasuredOnceAndAddUpToTheRun) {
  Env env;
  // Record creates a "Static" window, so the standard controls are registered first.
  kalo::wl::registerStandardControls();
  HFONT f = font(u"DejaVu Sans", -13);
  Record rec(f, false);
  WINDATA_MLE* r = rec.r.get();
  const std::u16string line = u"Wide ⍴⍳ iiii";
  std::u16string out(line.size(), u'\0');
  MeasureTextW(r, HDC{}, line.data(), int(line.size()), out.data());
  std::u16string want(line.size(), u'\0');
  TranslateString(0, line.data(), int(line.size()), want.data());
  EXPECT_EQ(out, want);
  for (char16_t c : out) EXPECT_GE(r->widths[c], 0) << int(c);
  EXPECT_EQ(r->widths[u'Q'], -1);  // only what the text holds
  EXPECT_GT(r->widths[u'W'], r->widths[u'i']);
  EXPECT_EQ(GetRecordTextWidth(r, HDC{}, line.data(), int(line.size())), rec.layerWidth(line));

  // A width already known is kept: the cache is not measured again.
  r->widths[u'W'] += 5;
  MeasureTextW(r, HDC{}, line.data(), int(line.size()), out.data());
  EXPECT_EQ(GetRecordTextWidth(r, HDC{}, line.data(), int(line.size())), rec.layerWidth(line) + 5);
  r->widths[u'W'] -= 5;

  // With the byte-font flag the text goes through the byte-font table before it is measured.
  Record byte(f, false);
  byte.r->byteFont = 1;
  const std::u16string apl = u"⍴⍳⌽";
  std::u16string t(apl.size(), u'\0');
  MeasureTextW(byte.r.get(), HDC{}, apl.data(), int(apl.size()), t.data());
  for (size_t i = 0; i < apl.size(); ++i) {
    EXPECT_EQ(t[i], UnicodeToByteFontTable[apl[i]]);
    EXPECT_GE(byte.r->widths[t[i]], 0);
  }
  DeleteObject(f);
}

TEST(RecordText, FitCountsWholeCharactersAndRunsOnPastTheText) {
  Env env;
  kalo::wl::registerStandardControls();
  HFONT f = font(u"DejaVu Sans", -13);
  Record prop(f, false);
  WINDATA_MLE* r = prop.r.get();
  const std::u16string s = u"Wim";
  int n = int(s.size());
  // The cases below are built from measured widths, so they hold whatever the font's real metrics
  // are.
  int w1 = GetRecordTextWidth(r, HDC{}, s.data(), 1), w2 = GetRecordTextWidth(r, HDC{}, s.data(), 2),
      w3 = GetRecordTextWidth(r, HDC{}, s.data(), 3);
  r->aveCharWidth = 7;
  // Past the text, each further 7 units (aveCharWidth) count as one more character: w3 + 6 still
  // gives 3, w3 + 7 gives 4, and w3 + 70 gives 3 + 10 = 13 unless the limit of 5 cuts it.
  struct Case {
    int width, fit, limit;
  } const cases[] = {
      {0, 0, 1000},      {w1 - 1, 0, 1000}, {w2, 2, 1000},       {w2 - 1, 1, 1000}, {w3, 3, 1000},
      {w3 + 6, 3, 1000}, {w3 + 7, 4, 1000}, {w3 + 70, 13, 1000}, {w3 + 70, 5, 5},  // the line length limit caps it
  };
  for (const auto& c : cases) {
    r->lineLimit = c.limit;
    EXPECT_EQ(GetRecordTextFit(r, HDC{}, s.data(), n, c.width), c.fit) << c.width;
  }
  Record fixed(f, true);
  // With a pitch of 8, three characters take 24; a width of 100 fits 100 / 8 = 12, and 1000 would
  // fit 125 but stops at the limit of 20.
  fixed.r->charWidth = 8;
  fixed.r->lineLimit = 20;
  EXPECT_EQ(GetRecordTextWidth(fixed.r.get(), HDC{}, s.data(), n), 24);
  EXPECT_EQ(GetRecordTextFit(fixed.r.get(), HDC{}, s.data(), n, 100), 12);
  EXPECT_EQ(GetRecordTextFit(fixed.r.get(), HDC{}, s.data(), n, 1000), 20);
  EXPECT_EQ(fixed.r->widths[u'W'], -1);  // a fixed pitch needs no cache
  DeleteObject(f);
}

// Only characters that reach into the text area are drawn; the result is the full width.
TEST(RecordText, DrawingKeepsToTheTextArea) {
  Env env;
  kalo::wl::registerStandardControls();
  struct Case {
    const char16_t* face;
    bool fixed;
  } const cases[] = {{u"DejaVu Sans Mono", true}, {u"DejaVu Sans", false}};
  for (const auto& c : cases) {
    HFONT f = font(c.face, -16);
    Record rec(f, c.fixed);
    WINDATA_MLE* r = rec.r.get();
    r->textLeft = 40;
    r->textRight = 120;
    r->scrollX = 17;
    const std::u16string s(40, u'M');
    int cw = rec.layerWidth(u"M");
    HDC screen = GetDC(rec.w);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, 400, 30);
    HBITMAP oldBm = SelectObject(mem, bm);
    RECT all{0, 0, 400, 30};
    FillRect(mem, &all, HBRUSH(uint32_t(GetStockObject(WHITE_BRUSH))));
    HFONT oldF = SelectObject(mem, f);
    SetBkMode(mem, TRANSPARENT);
    int width = DrawRecordText(r, mem, 0, 5, s.data(), int(s.size()));
    EXPECT_EQ(width, c.fixed ? 40 * r->charWidth : rec.layerWidth(s)) << c.fixed;
    // These starting values fail the checks below if nothing was drawn, so a blank bitmap can't
    // pass.
    int inkFrom = 400, inkTo = -1;
    for (int x = 0; x < 400; ++x)
      for (int y = 0; y < 30; ++y)
        if ((GetPixel(mem, x, y) & 0xFF) < 128) {
          inkFrom = std::min(inkFrom, x);
          inkTo = std::max(inkTo, x);
        }
    // With a character width of 10, for example, the ink must start within 30 to 42 and end within
    // 110 to 130.
    EXPECT_GT(inkFrom, r->textLeft - cw - 1) << c.fixed;  // at most one character sticks out
    EXPECT_LE(inkFrom, r->textLeft + 2) << c.fixed;
    EXPECT_LT(inkTo, r->textRight + cw + 1) << c.fixed;
    EXPECT_GE(inkTo, r->textRight - cw) << c.fixed;
    // The old font and bitmap go back first, because a bitmap still selected into a device context
    // can't be deleted.
    SelectObject(mem, oldF);
    SelectObject(mem, oldBm);
    DeleteObject(bm);
    DeleteDC(mem);
    ReleaseDC(rec.w, screen);
    DeleteObject(f);
  }
}

}  // namespace
