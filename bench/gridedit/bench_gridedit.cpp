// Opening a 1000 by 1000 integer matrix in the grid editor, from the fetched value to a filled
// grid fitted to its font (the cells planned, a grid window made, the cells written, coloured
// and sized), beside a plain C reference that copies the numbers out and formats each one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/figures.h"
#include "gridedit.h"
#include "kalo/gridkit.h"

namespace {

constexpr uint32_t kRows = 1000, kCols = 1000;

std::string matrix() {
  size_t n = size_t(kRows) * kCols;
  std::string v(round16(uint32_t(24 + 4 * n)), '\0');
  CdrPutHeader(v.data(), uint32_t(v.size()), uint32_t(n), CDR_INT, 2);
  uint32_t dims[2] = {kRows, kCols};
  memcpy(&v[16], dims, 8);
  for (size_t k = 0; k < n; ++k) {
    auto x = int32_t(k * 7919 % 2000003) - 1000000;
    memcpy(&v[24 + 4 * k], &x, 4);
  }
  return v;
}

double openInGrid(const std::string& value, HWND parent) {
  return kbench::Best(
      [&] {
        proc120::GridFillPlan p;
        if (!proc120::PlanGridFill(reinterpret_cast<const CdrHeader*>(value.data()), &p).empty()) std::abort();
        GridCtlData d{10, p.rows, p.cols};
        HWND g = CreateWindowExW(0, u"KALO Grid Unicode Class1", u"", 0x503007BF, 0, 0, 800, 600, parent, 32776,
                                 nullptr, &d);
        if (proc120::ApplyGridFill(*GridModelOf(g), p) != 0) std::abort();
        SendMessageW(g, GM_APPLYCOLOURS, 0, 0);
        SizeGridToFont(g);
        UpdateWindow(g);
        DestroyWindow(g);
      },
      3);
}

// What any viewer of the matrix does at least: the numbers out of the value, each as text.
double plainC(const std::string& value) {
  return kbench::Best(
      [&] {
        size_t n = size_t(kRows) * kCols;
        auto* nums = static_cast<int32_t*>(malloc(4 * n));
        auto* text = static_cast<char*>(malloc(12 * n));
        memcpy(nums, value.data() + 24, 4 * n);
        size_t at = 0;
        for (size_t k = 0; k < n; ++k) at += size_t(snprintf(text + at, 12, "%d", nums[k]));
        volatile char sink = text[at / 2];
        (void)sink;
        free(nums);
        free(text);
      },
      3);
}

}  // namespace

int main() {
  kalo::wl::init(kalo::wl::Backend::headless);
  kalo::wl::registerStandardControls();
  if (RegisterGridClasses() != 0) return 1;
  WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW,       0,      0, nullptr, nullptr, nullptr,
                 HBRUSH{},  nullptr, u"Bench Grid Editor", nullptr};
  RegisterClassExW(&wc);
  HWND parent = CreateWindowExW(0, u"Bench Grid Editor", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 800, 600, HWND{}, 0,
                                nullptr, nullptr);
  std::string value = matrix();
  double grid = openInGrid(value, parent), ref = plainC(value);
  kbench::Layout l{56, true, "", "plain C", 9, 2, "   ", kbench::TargetTimes};
  kbench::Beside(l, "Grid editor: a 1000x1000 integer matrix opened", grid, ref, 2);
  DestroyWindow(parent);
  return 0;
}
