// The first paint of a window holding 20,000 child windows beside the same with 1,000, in the
// same run: the children tile one 1000×800 client area, so the pixels are the same and what
// grows is the per-window work of finding, clipping and painting each. Target: within 10×; and
// per window, within 2× (no work that grows with the tree per message).
// Creating and destroying them are printed beside their 1,000-window figures too.
#include <cstdio>
#include <string>

#include "../common/figures.h"
#include "kalo/winlayer.h"

namespace {

constexpr int kW = 1000, kH = 800;
HBRUSH gBrushes[4];
int gPainted = 0;

LRESULT cellProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m != WM_PAINT) return DefWindowProcW(h, m, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  RECT r;
  GetClientRect(h, &r);
  FillRect(dc, &r, gBrushes[GetDlgCtrlID(h) & 3]);
  EndPaint(h, &ps);
  ++gPainted;
  return 0;
}

struct Figures {
  double create = 0, paint = 0, destroy = 0;
};

Figures run(int n) {
  Figures f;
  HWND top =
      CreateWindowExW(0, u"Bench Cells", u"", WS_POPUP | WS_CLIPCHILDREN, 0, 0, kW, kH, HWND{}, 0, nullptr, nullptr);
  int cols = 1;
  while (cols * cols * kH < n * kW) ++cols;  // a grid about as wide as the client is
  int rows = (n + cols - 1) / cols, cw = std::max(1, kW / cols), ch = std::max(1, kH / rows);
  f.create = kbench::Seconds([&] {
    for (int i = 0; i < n; ++i)
      CreateWindowExW(0, u"Bench Cells", u"", WS_CHILD | WS_VISIBLE, (i % cols) * cw, (i / cols) * ch, cw, ch, top,
                      uintptr_t(i), nullptr, nullptr);
  });
  gPainted = 0;
  f.paint = kbench::Seconds([&] {
    ShowWindow(top, SW_SHOWNA);
    MSG m;
    while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  });
  if (gPainted < n) std::printf("only %d of %d children painted\n", gPainted, n);
  f.destroy = kbench::Seconds([&] { DestroyWindow(top); });
  return f;
}

}  // namespace

int main() {
  kalo::wl::init(kalo::wl::Backend::headless);
  const COLORREF colours[4] = {RGB(200, 0, 0), RGB(0, 140, 0), RGB(0, 0, 200), RGB(120, 120, 120)};
  for (int i = 0; i < 4; ++i) gBrushes[i] = CreateSolidBrush(colours[i]);
  WNDCLASSEXW wc{sizeof wc,      0,      cellProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
                 u"Bench Cells", nullptr};
  RegisterClassExW(&wc);
  run(1000);  // warm: fonts, surfaces, the handle table
  Figures small{1e30, 1e30, 1e30}, big{1e30, 1e30, 1e30};
  for (int k = 0; k < 3; ++k) {
    Figures s = run(1000), b = run(20000);
    small = {std::min(small.create, s.create), std::min(small.paint, s.paint), std::min(small.destroy, s.destroy)};
    big = {std::min(big.create, b.create), std::min(big.paint, b.paint), std::min(big.destroy, b.destroy)};
  }
  kbench::Layout l{40, false, "20,000:", "1,000:", 9, 2, "   ", kbench::TargetTimes};
  kbench::Beside(l, "first paint of child windows", big.paint, small.paint, 10);
  // The same per window: what a quadratic term (a walk of the tree per message) would show.
  kbench::Layout per{40, false, "20,000:", "1,000:", 9, 5, "   ", kbench::TargetTimes};
  kbench::Beside(per, "first paint, per child window", big.paint / 20000, small.paint / 1000, 2);
  kbench::Layout info{
      40, false, "20,000:", "1,000:", 9, 2, "   ", [](double, double) { return std::string("(20x the windows)"); }};
  kbench::Beside(info, "creating the child windows", big.create, small.create, 20);
  kbench::Beside(info, "destroying them with their parent", big.destroy, small.destroy, 20);
  return 0;
}
