// The list view in report view at 1,000 and 100,000 rows in the same run: a page scrolled with
// its repaint, for items it keeps itself and for an owner-data list. Target: the 100k figure
// within 2x of the 1k figure (only the rows on screen are laid out and painted).
#include <cstdio>
#include <string>

#include "../common/figures.h"
#include "kalo/wl_commctrl.h"

namespace {

constexpr int kPages = 20;

LRESULT parentProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NOTIFY) {
    auto* h = reinterpret_cast<NMHDR*>(lp);
    if (h->code == LVN_GETDISPINFOW) {
      auto* di = reinterpret_cast<NMLVDISPINFOW*>(lp);
      if (di->item.mask & LVIF_TEXT) {
        std::string s = "row " + std::to_string(di->item.iItem) + " col " + std::to_string(di->item.iSubItem);
        int n = 0;
        for (char c : s)
          if (n + 1 < di->item.cchTextMax) di->item.pszText[n++] = char16_t(c);
        di->item.pszText[n] = 0;
      }
    }
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

double measure(int rows, bool ownerData) {
  HWND p = CreateWindowExW(0, u"Bench LV Parent", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 640, 480, HWND{}, 0, nullptr,
                           nullptr);
  HWND lv = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | (ownerData ? LVS_OWNERDATA : 0),
                            0, 0, 640, 480, p, 1, nullptr, nullptr);
  for (int c = 0; c < 3; ++c) {
    std::u16string t = u"Column";
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = t.data(), col.cx = 150;
    SendMessageW(lv, LVM_INSERTCOLUMNW, WPARAM(c), LPARAM(&col));
  }
  if (ownerData) {
    SendMessageW(lv, LVM_SETITEMCOUNT, WPARAM(rows), 0);
  } else {
    for (int i = 0; i < rows; ++i) {
      std::string s = "row " + std::to_string(i);
      std::u16string t(s.begin(), s.end());
      LVITEMW it{};
      it.mask = LVIF_TEXT, it.iItem = i, it.pszText = t.data();
      SendMessageW(lv, LVM_INSERTITEMW, 0, LPARAM(&it));
      for (int c = 1; c < 3; ++c) {
        LVITEMW sub{};
        sub.iSubItem = c, sub.pszText = t.data();
        SendMessageW(lv, LVM_SETITEMTEXTW, WPARAM(i), LPARAM(&sub));
      }
    }
  }
  UpdateWindow(lv);
  double t = kbench::Best(
                 [&] {
                   SendMessageW(lv, WM_VSCROLL, SB_TOP, 0);
                   UpdateWindow(lv);
                   for (int i = 0; i < kPages; ++i) {
                     SendMessageW(lv, WM_VSCROLL, SB_PAGEDOWN, 0);
                     UpdateWindow(lv);
                   }
                 },
                 7) /
             (kPages + 1);
  DestroyWindow(p);
  return t;
}

void line(const char* what, double small, double large) {
  double ratio = large / small;
  std::printf("%-44s 1k %9.4f ms   100k %9.4f ms   ratio %6.2f  target 2x  %s\n", what, small * 1e3, large * 1e3, ratio,
              kbench::Verdict(ratio, 2));
}

}  // namespace

int main() {
  kalo::wl::init(kalo::wl::Backend::headless);
  kalo::wl::registerStandardControls();
  WNDCLASSEXW wc{sizeof wc, 0,       parentProc,         0,      0, nullptr, nullptr, nullptr,
                 HBRUSH{},  nullptr, u"Bench LV Parent", nullptr};
  RegisterClassExW(&wc);
  line("List view: page scrolled with repaint", measure(1000, false), measure(100000, false));
  line("List view (owner data): page with repaint", measure(1000, true), measure(100000, true));
  return 0;
}
