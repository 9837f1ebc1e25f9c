// The Edit control at 1,000 and 100,000 lines in the same run: a typed character with its
// repaint, Page Down with its repaint, and SetWindowText of the whole text with its repaint.
// Target: the 100k figure within 2x of the 1k figure for the key and the page (their cost is what
// the window shows), and for SetWindowText per line of text (reading a text is linear in it).
// Then one line of 1,000 and of 4,000,000 characters, a character typed at its end (and taken
// back) with its repaint, in a single-line and a multi-line edit: the same target, since the
// window shows as much of either.
// A key typed at the end of a 1,000-character line is also held against pango laying the line out and reading
// its places in one pass (plain C), which is what measuring the line needs at least.
// A caret move in the middle of a line of 1,000 and of 1,000,000 characters ending in a Hebrew
// letter, same target: the line is measured in parts that meet it whole, and a move asks for one.
// The styles that do not scroll sideways, on a text of 1,000 and of 1,000,000 characters, same target:
// a key typed in the middle of one wrapped paragraph and taken back (its rows flow anew from near
// the change), and a key a full single-line field refuses (it measures what the key would add).
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "../common/figures.h"
#include "kalo/winlayer.h"

namespace {

std::u16string textOf(int lines) {
  std::u16string t;
  for (int i = 0; i < lines; ++i) {
    std::string s = "line " + std::to_string(i) + " of the text the benchmark edits\r\n";
    t.append(s.begin(), s.end());
  }
  return t;
}

HWND editWithFont(DWORD style, HFONT& font) {
  HWND edit =
      CreateWindowExW(0, u"Edit", u"", WS_OVERLAPPED | WS_VISIBLE | style, 0, 0, 640, 480, HWND{}, 0, nullptr, nullptr);
  LOGFONTW lf{};
  lf.lfHeight = -13;
  std::u16string face = u"DejaVu Sans Mono";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  font = CreateFontIndirectW(&lf);
  SendMessageW(edit, WM_SETFONT, WPARAM(uint32_t(font)), 0);
  SetFocus(edit);
  return edit;
}

struct Figures {
  double key, page, set;
};

Figures measure(int lines) {
  std::u16string text = textOf(lines);
  HFONT font{};
  HWND edit = editWithFont(WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL, font);
  SetWindowTextW(edit, text.c_str());
  UpdateWindow(edit);
  Figures f{};

  // A character typed in the middle of the text, then taken back, each with its repaint.
  int mid = int(SendMessageW(edit, EM_LINEINDEX, WPARAM(lines / 2), 0)) + 5;
  SendMessageW(edit, EM_SETSEL, WPARAM(mid), mid);
  SendMessageW(edit, EM_SCROLLCARET, 0, 0);
  UpdateWindow(edit);
  constexpr int kKeys = 200;
  f.key = kbench::Best(
              [&] {
                for (int i = 0; i < kKeys; ++i) {
                  SendMessageW(edit, WM_CHAR, i % 2 ? 8 : 'x', 0);
                  UpdateWindow(edit);
                }
              },
              7) /
          kKeys;

  // Page Down from the top, twenty pages at a time.
  constexpr int kPages = 20;
  f.page = kbench::Best(
               [&] {
                 SendMessageW(edit, EM_SETSEL, 0, 0);
                 SendMessageW(edit, EM_SCROLLCARET, 0, 0);
                 UpdateWindow(edit);
                 for (int i = 0; i < kPages; ++i) {
                   SendMessageW(edit, WM_KEYDOWN, VK_NEXT, 0);
                   UpdateWindow(edit);
                 }
               },
               7) /
           (kPages + 1);

  f.set = kbench::Best(
      [&] {
        SetWindowTextW(edit, text.c_str());
        UpdateWindow(edit);
      },
      5);
  DestroyWindow(edit);
  DeleteObject(font);
  return f;
}

// n characters of words, in one line.
std::u16string wordsOf(int n) {
  std::u16string text;
  text.reserve(size_t(n));
  const std::u16string words = u"the quick brown fox jumps over a lazy dog ";
  while (int(text.size()) < n) text += words;
  text.resize(size_t(n));
  return text;
}

// An edit in DejaVu Sans holding text, its caret at column `caret` and in view, painted.
HWND editHolding(const std::u16string& text, DWORD style, int caret, HFONT& font) {
  HWND edit = CreateWindowExW(0, u"Edit", text.c_str(), WS_OVERLAPPED | WS_VISIBLE | style, 0, 0, 640,
                              (style & ES_MULTILINE) ? 120 : 24, HWND{}, 0, nullptr, nullptr);
  LOGFONTW lf{};
  lf.lfHeight = -13;
  std::u16string face = u"DejaVu Sans";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  font = CreateFontIndirectW(&lf);
  SendMessageW(edit, WM_SETFONT, WPARAM(uint32_t(font)), 0);
  SetFocus(edit);
  SendMessageW(edit, EM_SETSEL, WPARAM(caret), caret);
  SendMessageW(edit, EM_SCROLLCARET, 0, 0);
  UpdateWindow(edit);
  return edit;
}

// The time of one key of the `message` keys(k) sends, each with its repaint: a slow key is timed a
// few times only, a fast one often enough to be seen.
double perKey(HWND edit, UINT message, WPARAM even, WPARAM odd) {
  auto keys = [&](int k) {
    for (int i = 0; i < k; ++i) {
      SendMessageW(edit, message, i % 2 ? odd : even, 0);
      UpdateWindow(edit);
    }
  };
  int k = kbench::Best([&] { keys(2); }, 1) > 0.05 ? 2 : 200;
  return kbench::Best([&] { keys(k); }, k == 2 ? 2 : 7) / k;
}

// A key at the end of one line of n characters, per key with its repaint.
double longLineKey(DWORD style, int n) {
  HFONT font{};
  HWND edit = editHolding(wordsOf(n), ES_AUTOHSCROLL | style, n, font);
  double t = perKey(edit, WM_CHAR, 'x', 8);
  DestroyWindow(edit);
  DeleteObject(font);
  return t;
}

// A key in the middle of a text of n characters in an edit without ES_AUTOHSCROLL, per key with its
// repaint: in a wrapped multi-line edit a character typed and taken back; in a single-line field,
// which the text fills, a character refused.
double keyWithoutSidewaysScroll(DWORD style, int n) {
  HFONT font{};
  HWND edit = editHolding(wordsOf(n), style, n / 2, font);
  double t = perKey(edit, WM_CHAR, 'x', (style & ES_MULTILINE) ? 8 : 'x');
  if (GetWindowTextLengthW(edit) != n)
    std::printf("the edit holds %d characters, not %d\n", GetWindowTextLengthW(edit), n);
  DestroyWindow(edit);
  DeleteObject(font);
  return t;
}

// A caret move (Right, then Left) in the middle of one line of n characters ending in a Hebrew
// letter, whose shaping may reach across the line, per key with its repaint.
double caretMoveShapedFar(int n) {
  std::u16string text = wordsOf(n - 1) + u"\u05D0";
  HFONT font{};
  HWND edit = editHolding(text, ES_AUTOHSCROLL, n / 2, font);
  double t = perKey(edit, WM_KEYDOWN, VK_RIGHT, VK_LEFT);
  DestroyWindow(edit);
  DeleteObject(font);
  return t;
}

std::u16string longLine(int chars) {
  std::string s;
  while (int(s.size()) < chars) s += "words of a long line, ";
  s.resize(size_t(chars));
  return {s.begin(), s.end()};
}

constexpr int kLineChars = 1000, kLineKeys = 20;

// A character typed at the end of one long line and taken back, each with its repaint.
double keyAtLineEnd() {
  HFONT font{};
  HWND edit = editWithFont(ES_MULTILINE | ES_AUTOHSCROLL, font);
  std::u16string text = longLine(kLineChars);
  SetWindowTextW(edit, text.c_str());
  SendMessageW(edit, EM_SETSEL, WPARAM(text.size()), LPARAM(text.size()));
  SendMessageW(edit, EM_SCROLLCARET, 0, 0);
  UpdateWindow(edit);
  double t = kbench::Best(
                 [&] {
                   for (int i = 0; i < kLineKeys; ++i) {
                     SendMessageW(edit, WM_CHAR, i % 2 ? 8 : 'x', 0);
                     UpdateWindow(edit);
                   }
                 },
                 3) /
             kLineKeys;
  DestroyWindow(edit);
  DeleteObject(font);
  return t;
}

// The reference: the same line laid out by pango in the same face, every character's place read
// in one walk of the layout.
double keyAtLineEndReference() {
  PangoFontMap* fm = pango_cairo_font_map_new();
  pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(fm), 96.0);
  PangoContext* ctx = pango_font_map_create_context(fm);
  PangoLayout* layout = pango_layout_new(ctx);
  PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans Mono");
  pango_font_description_set_absolute_size(desc, 13 * PANGO_SCALE);
  pango_layout_set_font_description(layout, desc);
  std::u16string line = longLine(kLineChars);
  std::string text(line.begin(), line.end());
  long sink = 0;
  double t = kbench::Best(
                 [&] {
                   for (int i = 0; i < kLineKeys; ++i) {
                     pango_layout_set_text(layout, text.data(), int(text.size()) + (i % 2 ? 0 : 1) - 1);
                     PangoRectangle log;
                     pango_layout_get_extents(layout, nullptr, &log);
                     sink += log.width;
                     PangoLayoutIter* it = pango_layout_get_iter(layout);
                     do {
                       PangoRectangle r;
                       pango_layout_iter_get_char_extents(it, &r);
                       sink += r.x;
                     } while (pango_layout_iter_next_char(it));
                     pango_layout_iter_free(it);
                   }
                 },
                 3) /
             kLineKeys;
  if (sink == 42) std::printf("\n");
  pango_font_description_free(desc);
  g_object_unref(layout);
  g_object_unref(ctx);
  g_object_unref(fm);
  return t;
}

void line(const char* what, double small, double large, double target, const char* unit) {
  double ratio = large / small;
  std::printf("%-44s 1k %9.4f %s   100k %9.4f %s   ratio %6.2f  target %.0fx  %s\n", what, small, unit, large, unit,
              ratio, target, kbench::Verdict(ratio, target));
}

}  // namespace

int main() {
  kalo::wl::init(kalo::wl::Backend::headless);
  kalo::wl::registerStandardControls();
  Figures small = measure(1000), large = measure(100000);
  line("Edit: typed character with repaint", small.key * 1e3, large.key * 1e3, 2, "ms");
  line("Edit: Page Down with repaint", small.page * 1e3, large.page * 1e3, 2, "ms");
  line("Edit: SetWindowText with repaint, per line", small.set * 1e9 / 1000, large.set * 1e9 / 100000, 2, "ns");
  std::printf("%-44s 1k %9.4f ms   100k %9.4f ms   (whole text, for reference)\n", "Edit: SetWindowText with repaint",
              small.set * 1e3, large.set * 1e3);
  for (DWORD style : {DWORD(0), DWORD(ES_MULTILINE | WS_HSCROLL)}) {
    double shortKey = longLineKey(style, 1000), longKey = longLineKey(style, 4000000);
    double ratio = longKey / shortKey;
    std::printf("%-44s 1k %9.4f ms   4M   %9.4f ms   ratio %6.2f  target 2x  %s\n",
                style ? "Edit: key at a line's end, multi-line" : "Edit: key at a line's end, single-line",
                shortKey * 1e3, longKey * 1e3, ratio, kbench::Verdict(ratio, 2));
  }
  for (DWORD style : {DWORD(ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL), DWORD(0)}) {
    double shortKey = keyWithoutSidewaysScroll(style, 1000), longKey = keyWithoutSidewaysScroll(style, 1000000);
    double ratio = longKey / shortKey;
    std::printf("%-44s 1k %9.4f ms   1M   %9.4f ms   ratio %6.2f  target 2x  %s\n",
                style ? "Edit: key in a wrapped paragraph's middle" : "Edit: key a full field refuses", shortKey * 1e3,
                longKey * 1e3, ratio, kbench::Verdict(ratio, 2));
  }
  {
    double shortMove = caretMoveShapedFar(1000), longMove = caretMoveShapedFar(1000000);
    double ratio = longMove / shortMove;
    std::printf("%-44s 1k %9.4f ms   1M   %9.4f ms   ratio %6.2f  target 2x  %s\n",
                "Edit: caret move in a line ending in Hebrew", shortMove * 1e3, longMove * 1e3, ratio,
                kbench::Verdict(ratio, 2));
  }
  double key = keyAtLineEnd(), ref = keyAtLineEndReference();
  std::printf("%-44s %9.4f ms   reference (pango, one pass) %9.4f ms   ratio %6.2f  target 3x  %s\n",
              "Edit: key at the end of a 1,000-char line", key * 1e3, ref * 1e3, key / ref,
              kbench::Verdict(key / ref, 3));
  return 0;
}
