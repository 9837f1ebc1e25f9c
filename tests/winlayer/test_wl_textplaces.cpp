// Character places read in one pass over a layout against pango_layout_index_to_pos asked one
// index at a time: the same Pango units for every character start of a table of texts (kerning,
// ligatures, combining marks, wide and missing glyphs, pairs, right-to-left and mixed runs, tabs,
// controls, several lines) in several faces, and the same prefix widths and fit through the DC.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "wl_gdi.h"
#include "wl_test_kit.h"

namespace {

using kalo::wl::leadingEdges;
using kalo::wl::leadingEdgesOneByOne;

// UTF-8 bytes, which both Pango tests join to themselves, so a text's end also meets its own
// start. A \x escape takes in every hex digit after it, so a new text needs a split literal where
// a letter from a to f or a digit follows one.
const char* const kTexts[] = {
    "",
    "Wil",
    "The quick brown fox jumps over the lazy dog 0123456789",
    "AV To Wa Yo LT P. AVAVAV",
    "ffi fl ff office waffle flour fjord",
    "e\xCC\x81 a\xCC\x8A\xCC\xA3 n\xCC\x83o x\xCC\x81\xCC\x82\xCC\x83\xCC\x84 \xCC\x81start",
    "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B\xE3\x81\xAA ASCII \xEC\x95\x88\xEB\x85\x95",
    "\xF0\x9F\x98\x80\xF0\x9D\x90\x80x\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",
    "\xD8\xA7\xD9\x84\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD8\xB9\xD9\x84\xD9\x8A\xD9\x83\xD9\x85 \xD9\x84\xD8\xA7",
    "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D",
    "abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 123 def \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 ghi",
    "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D abc 12.5% \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D",
    "a\tb\t\tc\td",
    "ctl\x01\x02\x1B\x7F end",
    "bad \xEF\xBF\xBD\xEF\xBF\xBD pair",
    "one\ntwo\r\nthree\rfour\u2028five\u2029six\n",
    "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\nabc\n\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 x",
    "\xE2\x8D\xB4\xE2\x8D\xB3\xE2\x88\x98.\xC3\x97\xE2\x8C\xBD\xE2\x8D\x9F \xE2\x86\x90 \xE2\x8E\x95",
    "x\xE0\xA4\xBF 1\xE0\xA4\xBF\xE0\xA4\x82 \xD7\xA9\xCC\x81 a\xD6\xB0 \xD8\xB3\xE0\xA4\xBF",
    "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87 \xE0\xB8\x81\xE0\xB8\xB3\xE0\xB9\x88",
};

const char* const kFaces[] = {"DejaVu Sans 13px", "DejaVu Sans Mono 13px", "DejaVu Serif 13px",
                              "DejaVu Sans Bold Italic 40px"};

// Every character start of the text, and its end.
std::vector<int> starts(const std::string& t) {
  // The walk steps by the length each lead byte announces, so the text must be valid UTF-8.
  // Offsets come out ascending and end with the size: "Wil" gives 0, 1, 2, 3 and an empty text
  // gives just 0.
  std::vector<int> at;
  for (const char* p = t.data(); p < t.data() + t.size(); p = g_utf8_next_char(p)) at.push_back(int(p - t.data()));
  at.push_back(int(t.size()));
  return at;
}

// Owns the one reference on l and drops it in the destructor, so a Layout stays in its scope and
// is not copied.
struct Layout {
  PangoLayout* l;
  explicit Layout(const char* face) : l(pango_layout_new(kalo::wl::pangoContext())) {
    PangoFontDescription* d = pango_font_description_from_string(face);
    // The layout keeps its own copy of the description, so d can be freed at once.
    pango_layout_set_font_description(l, d);
    pango_font_description_free(d);
  }
  ~Layout() { g_object_unref(l); }
};

TEST(TextPlaces, OnePassGivesEveryPlaceIndexToPosGives) {
  // Held for the whole test, since the layouts of all faces are made from the shared Pango
  // context.
  std::lock_guard lk(kalo::wl::textMutex());
  for (const char* face : kFaces) {
    Layout lay(face);
    for (const char* text : kTexts) {
      for (int copies : {1, 40}) {  // once, and long enough for many runs
        std::string t;
        for (int c = 0; c < copies; ++c) t += text;
        pango_layout_set_text(lay.l, t.data(), int(t.size()));
        std::vector<int> at = starts(t);
        std::vector<int> fast = leadingEdges(lay.l, at), slow = leadingEdgesOneByOne(lay.l, at);
        // Stops here on a size mismatch, because the loop below indexes both results by the same
        // k.
        ASSERT_EQ(fast.size(), slow.size());
        for (size_t k = 0; k < at.size(); ++k)
          ASSERT_EQ(fast[k], slow[k]) << face << " \"" << t.substr(0, 80) << "\" copies " << copies << " byte "
                                      << at[k];
      }
    }
  }
}

// Only some places asked (the characters after each unit, as the DC asks them), with repeats.
TEST(TextPlaces, ASparseAscendingSelectionGivesTheSamePlaces) {
  std::lock_guard lk(kalo::wl::textMutex());
  Layout lay(kFaces[0]);
  for (const char* text : kTexts) {
    std::string t = std::string(text) + text;
    pango_layout_set_text(lay.l, t.data(), int(t.size()));
    std::vector<int> all = starts(t), at;
    // Every third start goes in twice, so the list ascends with repeats. "WilWil" has starts 0 to
    // 6 and asks for 0, 0, 3, 3, 6, 6; the empty text asks for 0, 0.
    for (size_t k = 0; k < all.size(); k += 3) at.insert(at.end(), {all[k], all[k]});
    EXPECT_EQ(leadingEdges(lay.l, at), leadingEdgesOneByOne(lay.l, at)) << t;
  }
}

HWND plainWindow() {
  // A static, so the class is registered once per process; registering the same name again would
  // fail.
  static bool reg = [] {
    WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW,           0,       0,         nullptr,
                   nullptr,   nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr, u"Places", nullptr};
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(reg);
  return CreateWindowExW(0, u"Places", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 20, 20, HWND{}, 0, nullptr, nullptr);
}

// What the DC answers when every place is asked of pango one at a time.
struct Answer {
  // dx[i] is the width of the first i + 1 UTF-16 units, and fit counts the leading entries within
  // maxExtent: widths 7, 14, 21 with a limit of 14 give 2.
  std::vector<int> dx;
  int fit;
  int cx;
};

// Turns the units to UTF-8 while noting the byte offset where each one ends, then has Pango place
// each offset on the font's own layout.
Answer askedOneByOne(HDC h, const std::u16string& s, int maxExtent) {
  auto f = kalo::wl::fontOf(*kalo::wl::dcOf(h));
  std::string t;
  std::vector<size_t> byteEnd;
  for (size_t i = 0; i < s.size(); ++i) {
    bool pair = s[i] >= 0xD800 && s[i] < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000;
    if (pair) {
      // The high half of a pair gets the offset before the character, as no byte offset lies
      // between the halves; the low half, skipped by i++, gets the one after it. A lone surrogate
      // is converted by itself below.
      byteEnd.push_back(t.size());
      t += kalo::wl::utf8(s.data() + i++, 2);
    } else {
      t += kalo::wl::utf8(s.data() + i, 1);
    }
    byteEnd.push_back(t.size());
  }
  // Needed because the text is set on a layout belonging to the font. It is released on return,
  // before the test calls the DC.
  std::lock_guard lk(kalo::wl::textMutex());
  pango_layout_set_text(f->layout, t.data(), int(t.size()));
  PangoRectangle log;
  pango_layout_get_pixel_extents(f->layout, nullptr, &log);
  Answer a{{}, 0, log.width};
  for (size_t b : byteEnd) {
    // The offset at the end of the text takes the full width; the others are rounded from Pango
    // units to pixels and capped at that width.
    int x = log.width;
    if (b < t.size()) {
      PangoRectangle pos;
      pango_layout_index_to_pos(f->layout, int(b), &pos);
      x = std::min(log.width, PANGO_PIXELS(pos.x));
    }
    // In right-to-left runs x falls as the index grows, so each width is held at the largest so
    // far: 30, 20, 40 becomes 30, 30, 40.
    a.dx.push_back(a.dx.empty() ? x : std::max(x, a.dx.back()));
  }
  while (a.fit < int(a.dx.size()) && a.dx[size_t(a.fit)] <= maxExtent) ++a.fit;
  return a;
}

TEST(TextPlaces, PrefixWidthsAndFitAreThoseOfPlacesAskedOneByOne) {
  const std::u16string texts[] = {
      u"",
      u"plain text in a proportional face",
      u"AV To ffi fl e\u0301 n\u0303",
      u"\U0001F600\U0001D400x\U0001F44D\U0001F3FD",
      u"lone \xD800 high, lone \xDC00 low, end \xD83D",
      u"abc \u05E9\u05DC\u05D5\u05DD 123 \u0633\u0644\u0627\u0645 def",
      u"tab\there\r\nnext line\u2029para",
      u"\u2374\u2373\u2218.\u00D7 \u2190 \u2395",
  };
  HWND w = plainWindow();
  HDC dc = GetDC(w);
  for (const char16_t* face : {u"DejaVu Sans", u"DejaVu Sans Mono", u"DejaVu Serif"}) {
    LOGFONTW lf{};
    lf.lfHeight = -13;
    // Copies up to the terminator; the zeroed lf supplies the closing null, so a face name must
    // stay under 32 units.
    for (int i = 0; face[i]; ++i) lf.lfFaceName[i] = face[i];
    HFONT f = CreateFontIndirectW(&lf);
    HFONT old = SelectObject(dc, f);
    for (const auto& s : texts) {
      int n = int(s.size());
      // Nothing but zero widths fits in 0, 40 cuts the longer texts part way, and 1 << 20 is wider
      // than all of them.
      for (int maxExtent : {0, 40, 1 << 20}) {
        Answer want = askedOneByOne(dc, s, maxExtent);
        // Starts at -1, as does fit, so an entry the call leaves unwritten shows up as a mismatch.
        std::vector<int> dx(s.size(), -1);
        int fit = -1;
        SIZE sz{};
        ASSERT_TRUE(GetTextExtentExPointW(dc, s.data(), n, maxExtent, &fit, dx.data(), &sz));
        EXPECT_EQ(dx, want.dx) << n;
        EXPECT_EQ(fit, want.fit) << n << " " << maxExtent;
        EXPECT_EQ(sz.cx, want.cx);
      }
    }
    // The old font goes back first, since a font should not be deleted while selected into a DC.
    SelectObject(dc, old);
    DeleteObject(f);
  }
  ReleaseDC(w, dc);
  DestroyWindow(w);
}

}  // namespace
