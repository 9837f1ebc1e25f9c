// The MLE at 1,000 and 1,000,000 lines in the same run: a typed character with its repaint,
// Page Down with its repaint, and a full repaint of the window. Target: the 10^6 figure within
// 2x of the 10^3 figure for each (their cost is what the window shows, not what it holds). And
// printing one long line within 2x of printing the same characters as short lines, and
// reformatting a long run of blanks within 2x per blank of a short one. And a coloured definition
// copied as HTML, checked and its locals pruned, each within 2x per line of one 10x shorter. And
// change all of whole names over one long line within 100x of a plain C scan-and-copy (the window
// also keeps the old line for undo and measures the new one for the caret and the scroll range).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/figures.h"
#include "kalo/mle.h"
#include "kalo/winlayer.h"
#include "../../tests/winlayer/wl_print_kit.h"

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

// Printing 32,000 characters per character, as one line or as lines of 80: a long line goes on
// over many output lines, and each should cost what it prints, not what is left of the line.
double printPerChar(bool oneLine) {
  constexpr int kChars = 32000;
  HWND w = CreateWindowExW(0, textwin::kMleClass, u"MLE", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 640, 480, HWND{}, 0,
                           nullptr, nullptr);
  std::u16string text;
  for (int i = 0; int(text.size()) < kChars; ++i) {
    text += u"word" + std::u16string(1, u'0' + char16_t(i % 10));
    text += oneLine || i % 13 != 12 ? u' ' : u'\n';
  }
  textwin::MleOf(w)->InsertText(text);
  textwin::PrintSettings settings{};
  const std::string pdf = std::string(getenv("HOME")) + "/kalo-bench-print.pdf";
  double t = kbench::Best(
      [&] {
        SetTimer(HWND{}, 0, 1, kt::pressPrintOk);
        textwin::Print(w, &settings, false, u"kalo-bench-print");
        std::remove(pdf.c_str());
      },
      3);
  GlobalFree(settings.print.hDevMode);
  GlobalFree(settings.print.hDevNames);
  DestroyWindow(w);
  return t / double(text.size());
}

// Reformatting a line of blanks between two names, per blank.
double formatPerBlank(int blanks) {
  const std::u16string text = u"A" + std::u16string(size_t(blanks), u' ') + u"B";
  size_t sink = 0;
  double t = kbench::Best([&] { sink += textwin::FormatRecord(text, nullptr, nullptr).size(); }, 5);
  if (sink == 0) std::printf("nothing formatted\n");
  return t / blanks;
}

// A coloured definition copied as HTML, per line: a label on every other line, each line
// jumping to one, with strings and comments. Every line is coloured under the same lists of
// header names and labels; read again for each line they made the copy cost lines × labels.
HWND definition(int lines, const char16_t* header) {
  HWND w = CreateWindowExW(0, textwin::kMleClass, u"MLE", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 640, 480, HWND{}, 0,
                           nullptr, nullptr);
  SendMessageW(w, textwin::MLE_SETCOLORING, 1, 0);
  auto number = [](int i) {
    std::string s = std::to_string(i);
    return std::u16string(s.begin(), s.end());
  };
  std::u16string text = header;
  for (int i = 1; i < lines; ++i) {
    text += u"\n";
    if (i % 2) text += u"L" + number(i) + u": ";
    text += u"R←(⍳10)+X[2;3]×'a string' ⋄ →L" + number(i | 1) + u" ⍝ comment";
  }
  textwin::MleOf(w)->InsertText(text);
  return w;
}

double htmlPerLine(int lines) {
  HWND w = definition(lines, u"R←F X;A;B;⎕IO");
  size_t sink = 0;
  double t = kbench::Best([&] { sink += textwin::RenderHtmlText(w, false, true).size(); }, 3);
  if (sink == 0) std::printf("nothing rendered\n");
  DestroyWindow(w);
  return t / lines;
}

// The same definition checked (its labels against each other: no locals) and its locals pruned,
// per line: each label against every other, or each name used against every other, was lines².
double checkPerLine(int lines) {
  HWND w = definition(lines, u"R←F X");
  double t = kbench::Best([&] { textwin::MleOf(w)->FormatCheck(true); }, 3);
  DestroyWindow(w);
  return t / lines;
}
double prunePerLine(int lines) {
  HWND w = definition(lines, u"R←F X;A;B;⎕IO;L1");
  double t = kbench::Best([&] { textwin::MleOf(w)->PruneLocalNames(); }, 1);
  DestroyWindow(w);
  return t / lines;
}

// Change all of 40,000 whole names on one line, beside a plain C scan that copies the line once
// with the same replacements: a replacement that read the line again each time made this
// quadratic.
constexpr int kNames = 40000;

std::u16string namesLine() {
  std::u16string text;
  for (int i = 0; i < kNames; ++i) text += i % 2 ? u"ab+" : u"ab ";
  return text;
}

double changeAllWholeNames() {
  const std::u16string text = namesLine();
  double best = 1e30;
  for (int k = 0; k < 7; ++k) {
    HWND w = CreateWindowExW(0, textwin::kMleClass, u"MLE", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 640, 480, HWND{}, 0,
                             nullptr, nullptr);
    textwin::Mle& m = *textwin::MleOf(w);
    m.InsertText(text);
    m.ClearUndo();
    int last = 0;
    best = std::min(best, kbench::Seconds([&] { m.FindOrChange(108, u"ab", u"xy", true, false, last); }));
    if (m.store.LineText(0).find(u"ab") != std::u16string::npos) std::printf("change all missed names\n");
    DestroyWindow(w);
  }
  return best;
}

// The same replacements as a plain C loop: "ab" where neither neighbour is a name character.
size_t replaceNamesC(const uint16_t* in, size_t n, uint16_t* out) {
  size_t o = 0;
  for (size_t i = 0; i < n;) {
    int before = i > 0 && ((in[i - 1] | 32) >= 'a' && (in[i - 1] | 32) <= 'z');
    int after = i + 2 < n && ((in[i + 2] | 32) >= 'a' && (in[i + 2] | 32) <= 'z');
    if (i + 2 <= n && in[i] == 'a' && in[i + 1] == 'b' && !before && !after) {
      out[o++] = 'x', out[o++] = 'y';
      i += 2;
    } else {
      out[o++] = in[i++];
    }
  }
  return o;
}

double changeAllPlainC() {
  const std::u16string text = namesLine();
  std::vector<uint16_t> out(text.size());
  size_t sink = 0;
  double t = kbench::Best(
      [&] { sink += replaceNamesC(reinterpret_cast<const uint16_t*>(text.data()), text.size(), out.data()); }, 5);
  if (sink == 0) std::printf("nothing replaced\n");
  return t;
}

void perLine(const char* what, int small, double atSmall, double atLarge) {
  std::printf("%-40s 10^%d %9.4f us   10^%d %9.4f us   ratio %6.2f  target 2x  %s\n", what, small, atSmall * 1e6,
              small + 1, atLarge * 1e6, atLarge / atSmall, kbench::Verdict(atLarge / atSmall, 2));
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
  // The print's own figure: one line of 32,000 characters against the same as lines of 78.
  const double lines = printPerChar(false), longLine = printPerChar(true);
  std::printf("%-40s lines %9.4f us   one line %9.4f us   ratio %6.2f  target 2x  %s\n", "MLE: printed, per character",
              lines * 1e6, longLine * 1e6, longLine / lines, kbench::Verdict(longLine / lines, 2));
  const double fewBlanks = formatPerBlank(1000), manyBlanks = formatPerBlank(100000);
  std::printf("%-40s 10^3 %9.4f ns   10^5 %9.4f ns   ratio %6.2f  target 2x  %s\n", "MLE: reformatted, per blank",
              fewBlanks * 1e9, manyBlanks * 1e9, manyBlanks / fewBlanks, kbench::Verdict(manyBlanks / fewBlanks, 2));
  // The copy of 10^4 lines is some 16 MB: a larger one measures fresh pages more than the copy.
  perLine("MLE: copied as HTML, per line", 3, htmlPerLine(1000), htmlPerLine(10000));
  perLine("MLE: definition checked, per line", 4, checkPerLine(10000), checkPerLine(100000));
  perLine("MLE: locals pruned, per line", 4, prunePerLine(10000), prunePerLine(100000));
  kbench::Layout l{40, false, "MLE:", "plain C:", 9, 3, "   ", kbench::TargetTimes};
  kbench::Beside(l, "MLE: change all, 40,000 names on a line", changeAllWholeNames(), changeAllPlainC(), 100);
  return 0;
}
