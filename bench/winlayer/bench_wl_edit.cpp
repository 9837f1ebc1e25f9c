// The Edit control at 1,000 and 100,000 lines in the same run: a typed character with its
// repaint, Page Down with its repaint, and SetWindowText of the whole text with its repaint.
// Target: the 100k figure within 2x of the 1k figure for the key and the page (their cost is what
// the window shows), and for SetWindowText per line of text (reading a text is linear in it).
// Then one line of 1,000 and of 4,000,000 characters, a character typed at its end (and taken
// back) with its repaint, in a single-line and a multi-line edit: the same target, since the
// window shows as much of either.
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

struct Figures {
  double key, page, set;
};

Figures measure(int lines) {
  std::u16string text = textOf(lines);
  HWND edit = CreateWindowExW(0, u"Edit", u"",
                              WS_OVERLAPPED | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                              0, 0, 640, 480, HWND{}, 0, nullptr, nullptr);
  LOGFONTW lf{};
  lf.lfHeight = -13;
  std::u16string face = u"DejaVu Sans Mono";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  HFONT font = CreateFontIndirectW(&lf);
  SendMessageW(edit, WM_SETFONT, WPARAM(uint32_t(font)), 0);
  SetFocus(edit);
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

// A key at the end of one line of n characters, per key with its repaint.
double longLineKey(DWORD style, int n) {
  std::u16string text;
  text.reserve(size_t(n));
  const std::u16string words = u"the quick brown fox jumps over a lazy dog ";
  while (int(text.size()) < n) text += words;
  text.resize(size_t(n));
  HWND edit = CreateWindowExW(0, u"Edit", text.c_str(), WS_OVERLAPPED | WS_VISIBLE | ES_AUTOHSCROLL | style, 0, 0, 640,
                              (style & ES_MULTILINE) ? 120 : 24, HWND{}, 0, nullptr, nullptr);
  LOGFONTW lf{};
  lf.lfHeight = -13;
  std::u16string face = u"DejaVu Sans";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  HFONT font = CreateFontIndirectW(&lf);
  SendMessageW(edit, WM_SETFONT, WPARAM(uint32_t(font)), 0);
  SetFocus(edit);
  SendMessageW(edit, EM_SETSEL, WPARAM(n), n);
  SendMessageW(edit, EM_SCROLLCARET, 0, 0);
  UpdateWindow(edit);
  auto keys = [&](int k) {
    for (int i = 0; i < k; ++i) {
      SendMessageW(edit, WM_CHAR, i % 2 ? 8 : 'x', 0);
      UpdateWindow(edit);
    }
  };
  // A slow key is timed a few times only, a fast one often enough to be seen.
  int k = kbench::Best([&] { keys(2); }, 1) > 0.05 ? 2 : 200;
  double t = kbench::Best([&] { keys(k); }, k == 2 ? 2 : 7) / k;
  DestroyWindow(edit);
  DeleteObject(font);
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
  return 0;
}
