// A window of filled common controls painted whole again at 5000×4000 beside the same at 1000×800
// (25× the area): what grows is the background, so a repaint may cost at most what the area
// costs. And a tab control of 200 tabs whose labels run to 2,000 characters painted again beside
// one whose labels are short: labels are measured once and only the tabs in view are drawn.
// And 4,000 items put in a report view with its scroll bars beside one without: a bar is drawn
// again only when what it shows changes, once an item rather than four times.
// Targets: within 25×, and within 20× for each of the others (a long label in view is still laid
// out whole; the bars are still drawn as each item comes).
#include <cstdio>
#include <string>

#include "../common/figures.h"
#include "kalo/winlayer.h"
#include "kalo/wl_commctrl.h"

namespace {

std::u16string label(int i, int units) {
  std::u16string s = u"Tab " + std::u16string(1, char16_t(u'A' + i % 26));
  while (int(s.size()) < units) s += u" and more";
  return s;
}

HWND makeTabs(HWND parent, int x, int y, int units) {
  HWND t = CreateWindowExW(0, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE | TCS_MULTILINE, x, y, 260, 150, parent, 0,
                           nullptr, nullptr);
  for (int i = 0; i < 200; ++i) {
    std::u16string s = label(i, units);
    TCITEMW it{};
    it.mask = TCIF_TEXT, it.pszText = s.data();
    SendMessageW(t, TCM_INSERTITEMW, WPARAM(i), LPARAM(&it));
  }
  return t;
}

// Four of each: list boxes, report views and trees of 1,000 items, and tab controls.
HWND makeWindow() {
  HWND top = CreateWindowExW(0, u"Bench Big Paint", u"", WS_POPUP | WS_CLIPCHILDREN, 0, 0, 1000, 800, HWND{}, 0,
                             nullptr, nullptr);
  for (int k = 0; k < 4; ++k) {
    int x = k * 250;
    HWND lb = CreateWindowExW(0, u"ListBox", u"", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL, x, 0, 240, 190, top,
                              0, nullptr, nullptr);
    HWND lv = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT, x, 200, 240, 190,
                              top, 0, nullptr, nullptr);
    HWND tv = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER | TVS_HASLINES, x, 400, 240, 190,
                              top, 0, nullptr, nullptr);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH, col.cx = 200, col.pszText = const_cast<LPWSTR>(u"Name");
    SendMessageW(lv, LVM_INSERTCOLUMNW, 0, LPARAM(&col));
    for (int i = 0; i < 1000; ++i) {
      std::u16string s = label(i, 12);
      SendMessageW(lb, LB_ADDSTRING, 0, LPARAM(s.c_str()));
      LVITEMW it{};
      it.mask = LVIF_TEXT, it.iItem = i, it.pszText = s.data();
      SendMessageW(lv, LVM_INSERTITEMW, 0, LPARAM(&it));
      TVINSERTSTRUCTW ins{};
      ins.hParent = TVI_ROOT, ins.hInsertAfter = TVI_LAST, ins.item.mask = TVIF_TEXT, ins.item.pszText = s.data();
      SendMessageW(tv, TVM_INSERTITEMW, 0, LPARAM(&ins));
    }
    makeTabs(top, x, 600, 40);
  }
  ShowWindow(top, SW_SHOWNA);
  return top;
}

void pump() {
  MSG m;
  while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// The best of a few whole repaints of w and all it holds.
double repaint(HWND w) {
  return kbench::Best([&] {
    RedrawWindow(w, nullptr, HRGN{}, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    pump();
  });
}

}  // namespace

int main() {
  kalo::wl::init(kalo::wl::Backend::headless);
  kalo::wl::registerStandardControls();
  WNDCLASSEXW wc{
      sizeof wc,          0,      DefWindowProcW, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_BTNFACE + 1), nullptr,
      u"Bench Big Paint", nullptr};
  RegisterClassExW(&wc);
  HWND top = makeWindow();
  pump();
  double small = repaint(top);
  SetWindowPos(top, HWND{}, 0, 0, 5000, 4000, SWP_NOMOVE | SWP_NOZORDER);  // the surface made once
  pump();
  double big = repaint(top);
  kbench::Layout l{44, false, "5000x4000:", "1000x800:", 8, 2, "   ", kbench::TargetTimes};
  kbench::Beside(l, "a window of filled controls painted again", big, small, 25);
  DestroyWindow(top);

  HWND holder = CreateWindowExW(0, u"Bench Big Paint", u"", WS_POPUP | WS_CLIPCHILDREN, 0, 0, 600, 200, HWND{}, 0,
                                nullptr, nullptr);
  HWND longTabs = makeTabs(holder, 0, 0, 2000), shortTabs = makeTabs(holder, 300, 0, 8);
  ShowWindow(holder, SW_SHOWNA);
  pump();
  kbench::Layout t{44, false, "long:", "short:", 8, 3, "   ", kbench::TargetTimes};
  kbench::Beside(t, "200 tabs painted again, labels long/short", repaint(longTabs), repaint(shortTabs), 20);
  DestroyWindow(holder);

  auto fill = [](DWORD style) {
    return kbench::Best([&] {
      HWND lv = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_POPUP | WS_VISIBLE | LVS_REPORT | style, 0, 0, 240, 190,
                                HWND{}, 0, nullptr, nullptr);
      LVCOLUMNW col{};
      col.mask = LVCF_TEXT | LVCF_WIDTH, col.cx = 300, col.pszText = const_cast<LPWSTR>(u"Name");
      SendMessageW(lv, LVM_INSERTCOLUMNW, 0, LPARAM(&col));
      for (int i = 0; i < 4000; ++i) {
        std::u16string s = label(i, 12);
        LVITEMW it{};
        it.mask = LVIF_TEXT, it.iItem = i, it.pszText = s.data();
        SendMessageW(lv, LVM_INSERTITEMW, 0, LPARAM(&it));
      }
      DestroyWindow(lv);
    });
  };
  kbench::Layout f{44, false, "bars:", "none:", 8, 2, "   ", kbench::TargetTimes};
  kbench::Beside(f, "4,000 items put in a report view", fill(0), fill(LVS_NOSCROLL), 20);
  return 0;
}
