// The grid at 10^3 and 10^6 cells in the same run: a page scrolled with its repaint, by rows and
// by columns, each cell holding a number. Target: the 10^6 figure within 2x of the 10^3 figure
// (only the cells in view are painted; geometry is found from kept offsets).
#include <cstdio>
#include <vector>

#include "../common/figures.h"
#include "kalo/gridkit.h"

namespace {

constexpr int kPages = 20;

double measure(int rows, int cols, bool vertical) {
  HWND p = CreateWindowExW(0, u"Bench Grid Parent", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 800, 600, HWND{}, 0, nullptr,
                           nullptr);
  GridCtlData d{10, rows, cols};
  HWND g = CreateWindowExW(0, u"KALO Grid Unicode Class1", u"",
                           WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL | GS_ROWHEADINGS | GS_COLHEADINGS, 0, 0, 800,
                           600, p, 1, nullptr, &d);
  std::vector<double> v(size_t(rows) * size_t(cols));
  for (size_t k = 0; k < v.size(); ++k) v[k] = double(k) * 0.5 - 7;
  SetDataCellFloat(g, 0, 0, rows, cols, v.data(), 0);
  UpdateWindow(g);
  UINT msg = vertical ? WM_VSCROLL : WM_HSCROLL;
  double t = kbench::Best(
                 [&] {
                   // A page forward and back: both grids have room for it, so every step paints.
                   for (int i = 0; i < kPages; ++i) {
                     SendMessageW(g, msg, SB_PAGEDOWN, 0);
                     UpdateWindow(g);
                     SendMessageW(g, msg, SB_PAGEUP, 0);
                     UpdateWindow(g);
                   }
                 },
                 5) /
             (2 * kPages);
  DestroyWindow(p);
  return t;
}

void line(const char* what, double small, double large) {
  double ratio = large / small;
  std::printf("%-44s 1e3 %9.4f ms   1e6 %9.4f ms   ratio %6.2f  target 2x  %s\n", what, small * 1e3, large * 1e3, ratio,
              kbench::Verdict(ratio, 2));
}

}  // namespace

int main() {
  kalo::wl::init(kalo::wl::Backend::headless);
  kalo::wl::registerStandardControls();
  if (RegisterGridClasses() != 0) return 1;
  WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW,       0,      0, nullptr, nullptr, nullptr,
                 HBRUSH{},  nullptr, u"Bench Grid Parent", nullptr};
  RegisterClassExW(&wc);
  line("Grid: a page of rows scrolled with repaint", measure(100, 10, true), measure(100000, 10, true));
  line("Grid: a page of columns scrolled with repaint", measure(40, 25, false), measure(1000, 1000, false));
  return 0;
}
