// The grid at 10^3 and 10^6 cells in the same run: a page scrolled with its repaint, by rows and
// by columns, each cell holding a number. Target: the 10^6 figure within 2x of the 10^3 figure
// (only the cells in view are painted; geometry is found from kept offsets).
#include <vector>

#include "../common/paging.h"
#include "kalo/gridkit.h"

namespace {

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
  double t = kbench::PageStep(g, vertical ? WM_VSCROLL : WM_HSCROLL);
  DestroyWindow(p);
  return t;
}

}  // namespace

int main() {
  kalo::wl::init(kalo::wl::Backend::headless);
  kalo::wl::registerStandardControls();
  if (RegisterGridClasses() != 0) return 1;
  WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW,       0,      0, nullptr, nullptr, nullptr,
                 HBRUSH{},  nullptr, u"Bench Grid Parent", nullptr};
  RegisterClassExW(&wc);
  kbench::ScaleLine("Grid: a page of rows scrolled with repaint", "1e3", measure(100, 10, true), "1e6",
                    measure(100000, 10, true));
  kbench::ScaleLine("Grid: a page of columns scrolled with repaint", "1e3", measure(40, 25, false), "1e6",
                    measure(1000, 1000, false));
  return 0;
}
