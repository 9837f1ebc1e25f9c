// The MLE at 1,000 and 1,000,000 lines in the same run: a typed character with its repaint,
// Page Down with its repaint, and a full repaint of the window. Target: the 10^6 figure within
// 2x of the 10^3 figure for each (their cost is what the window shows, not what it holds).
#include <cstdio>
#include <string>

#include "../common/figures.h"
#include "kalo/mle.h"
#include "kalo/winlayer.h"

namespace {

struct Figures {
  double key, page, paint;
};

Figures measure(int lines) {
  HWND w = CreateWindowExW(0, textwin::kMleClass, u"MLE", WS_OVERLAPPED | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 0, 0,
                           640, 480, HWND{}, 0, nullptr, nullptr);
  SendMessageW(w, textwin::MLE_SETSESSION, 1, 0);  // the log is what grows to a million lines
  SendMessageW(w, textwin::MLE_SETCOLORING, 1, 0);
  SendMessageW(w, textwin::MLE_SETLINENUMBERS, 1, 0);
  textwin::Mle& m = *textwin::MleOf(w);
  SetFocus(w);
  std::u16string text;
  for (int i = 0; i < lines; ++i)
    text += u"R←(⍳10)+X[2;3]×'line of the log' ⍝ comment " + std::u16string(1, u'0' + char16_t(i % 10)) + u"\n";
  m.InsertText(text);
  m.ClearUndo();
  UpdateWindow(w);
  Figures f{};

  // A character typed in the middle of the text, then taken back, each with its repaint.
  m.SetCaret({5, lines / 2});
  m.ResetSelection();
  UpdateWindow(w);
  constexpr int kKeys = 200;
  f.key = kbench::Best(
              [&] {
                for (int i = 0; i < kKeys; ++i) {
                  SendMessageW(w, WM_CHAR, i % 2 ? 8 : 'x', 0);
                  UpdateWindow(w);
                }
              },
              7) /
          kKeys;

  // Page Down from the top, twenty pages at a time.
  constexpr int kPages = 20;
  f.page = kbench::Best(
               [&] {
                 m.SetCaret({0, 0});
                 UpdateWindow(w);
                 for (int i = 0; i < kPages; ++i) {
                   SendMessageW(w, WM_KEYDOWN, VK_NEXT, 0);
                   UpdateWindow(w);
                 }
               },
               7) /
           (kPages + 1);

  constexpr int kPaints = 20;
  f.paint = kbench::Best(
                [&] {
                  for (int i = 0; i < kPaints; ++i) {
                    InvalidateRect(w, nullptr, FALSE);
                    UpdateWindow(w);
                  }
                },
                5) /
            kPaints;
  DestroyWindow(w);
  return f;
}

void line(const char* what, double small, double large, double target) {
  double ratio = large / small;
  std::printf("%-40s 10^3 %9.4f ms   10^6 %9.4f ms   ratio %6.2f  target %.0fx  %s\n", what, small, large, ratio,
              target, kbench::Verdict(ratio, target));
}

}  // namespace

int main() {
  kalo::wl::init(kalo::wl::Backend::headless);
  textwin::RegisterMleClass();
  Figures small = measure(1000), large = measure(1000000);
  line("MLE: typed character with repaint", small.key * 1e3, large.key * 1e3, 2);
  line("MLE: Page Down with repaint", small.page * 1e3, large.page * 1e3, 2);
  line("MLE: whole window repainted", small.paint * 1e3, large.paint * 1e3, 2);
  return 0;
}
