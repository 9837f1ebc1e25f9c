// The list view in report view at 1,000 and 100,000 rows in the same run: a page scrolled with
// its repaint, for items it keeps itself and for an owner-data list. Target: the 100k figure
// within 2x of the 1k figure (only the rows on screen are laid out and painted).
#include <string>

#include "../common/paging.h"
#include "kalo/wl_commctrl.h"

namespace {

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
  double t = kbench::PageStep(lv, WM_VSCROLL);
  DestroyWindow(p);
  return t;
}

}  // namespace

int main() {
  kalo::wl::init(kalo::wl::Backend::headless);
  kalo::wl::registerStandardControls();
  WNDCLASSEXW wc{sizeof wc, 0,       parentProc,         0,      0, nullptr, nullptr, nullptr,
                 HBRUSH{},  nullptr, u"Bench LV Parent", nullptr};
  RegisterClassExW(&wc);
  kbench::ScaleLine("List view: page scrolled with repaint", "1k", measure(1000, false), "100k",
                    measure(100000, false));
  kbench::ScaleLine("List view (owner data): page with repaint", "1k", measure(1000, true), "100k",
                    measure(100000, true));
  return 0;
}
