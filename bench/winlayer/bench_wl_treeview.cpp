// Filling a tree view with 16,000 and 64,000 items in the same run, beside a plain C++ vector
// taking the same items (parent and text) in the same order. The items come in groups of 64 under
// expanded roots, so every one is a row on screen; the figure ends with the first paint and the
// scroll ranges read back. Target: per item, the 64,000 figure within 2x of the 16,000 figure (an
// insert lays out what it changes, not every row).
// Deleting the items one by one, last to first, and all at once from a tree of as many items at its
// top level, are printed beside the same pair, and so is walking that flat tree from its first item
// to its last by TVGN_NEXT (each step finds the item's place among its siblings).
// On the filled tree, every row is walked by TVGN_NEXTVISIBLE from the first and then selected in
// turn (each step finds the item's row), then the first 1,000 selected again, each painted (a paint
// draws the rows on screen, whatever the tree's size); and as many items go in one by one, each
// first at the top.
// On the flat tree the middle item is selected and the selected item deleted as many times as there
// are items: the selection moves down to the next item each time, and up once it reaches the end.
// Last, a flat tree of 1,000 and of 4,000 items whose texts the parent gives (TVN_GETDISPINFO) has
// them deleted one by one, last to first: a delete measures what went, not every row again.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/figures.h"
#include "kalo/wl_commctrl.h"

namespace {

constexpr int kGroup = 64;

std::u16string label(int i) {
  std::string s = (i % kGroup ? "item " : "group ") + std::to_string(i);
  return {s.begin(), s.end()};
}

struct Figures {
  double fill = 1e30, vec = 1e30, drop = 1e30, walk = 1e30, clear = 1e30, rows = 1e30, select = 1e30, front = 1e30,
         selDrop = 1e30, paint = 1e30;
};

void run(int n, Figures& f) {
  HWND p = CreateWindowExW(0, u"Bench TV Parent", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 400, 500, HWND{}, 0, nullptr,
                           nullptr);
  HWND tv =
      CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE | TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT, 0,
                      0, 400, 500, p, 1, nullptr, nullptr);
  std::vector<HTREEITEM> items(static_cast<size_t>(n));
  int range = 0;
  f.fill = std::min(f.fill, kbench::Seconds([&] {
                      HTREEITEM group = nullptr;
                      for (int i = 0; i < n; ++i) {
                        std::u16string text = label(i);
                        TVINSERTSTRUCTW is{};
                        is.hParent = i % kGroup ? group : TVI_ROOT, is.hInsertAfter = TVI_LAST;
                        is.item.mask = TVIF_TEXT, is.item.pszText = text.data();
                        items[size_t(i)] =
                            reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_INSERTITEMW, 0, LPARAM(&is)));
                        if (i % kGroup == 0) group = items[size_t(i)];
                        if (i % kGroup == 1) SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, LPARAM(group));
                      }
                      UpdateWindow(tv);
                      SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
                      GetScrollInfo(tv, SB_VERT, &si);
                      range = si.nMax;
                    }));
  if (range != n - 1) std::printf("the tree shows %d rows of %d\n", range + 1, n);
  f.vec = std::min(f.vec, kbench::Seconds([&] {
                     struct Item {
                       size_t parent;
                       std::u16string text;
                     };
                     std::vector<Item> v;
                     size_t group = 0;
                     for (int i = 0; i < n; ++i) {
                       if (i % kGroup == 0) group = size_t(i);
                       v.insert(v.end(), Item{i % kGroup ? group : size_t(-1), label(i)});
                     }
                     if (v.size() != size_t(n) || v.back().text.empty()) std::printf("vector lost items\n");
                   }));
  int met = 0;
  f.rows = std::min(
      f.rows, kbench::Seconds([&] {
        met = 0;
        auto h = reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_GETNEXTITEM, TVGN_ROOT, 0));
        for (; h; h = reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, LPARAM(h))))
          ++met;
      }));
  if (met != n) std::printf("the walk met %d rows of %d\n", met, n);
  f.select = std::min(f.select, kbench::Seconds([&] {
                        for (HTREEITEM h : items) SendMessageW(tv, TVM_SELECTITEM, TVGN_CARET, LPARAM(h));
                        UpdateWindow(tv);
                      }));
  if (SendMessageW(tv, TVM_GETNEXTITEM, TVGN_CARET, 0) != LPARAM(items.back()))
    std::printf("the last row is not selected\n");
  f.paint = std::min(f.paint, kbench::Seconds([&] {
                       for (size_t i = 0; i < 1000; ++i) {
                         SendMessageW(tv, TVM_SELECTITEM, TVGN_CARET, LPARAM(items[i]));
                         UpdateWindow(tv);
                       }
                     }));
  SendMessageW(tv, TVM_SELECTITEM, TVGN_CARET, 0);
  SendMessageW(tv, WM_VSCROLL, SB_TOP, 0);
  f.drop = std::min(f.drop, kbench::Seconds([&] {
                      for (auto h = items.rbegin(); h != items.rend(); ++h)
                        SendMessageW(tv, TVM_DELETEITEM, 0, LPARAM(*h));
                      UpdateWindow(tv);
                    }));
  if (SendMessageW(tv, TVM_GETCOUNT, 0, 0) != 0) std::printf("items left after deleting\n");
  auto fillFlat = [&] {
    for (int i = 0; i < n; ++i) {
      std::u16string text = label(i);
      TVINSERTSTRUCTW is{};
      is.hParent = TVI_ROOT, is.hInsertAfter = TVI_LAST;
      is.item.mask = TVIF_TEXT, is.item.pszText = text.data();
      items[size_t(i)] = reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_INSERTITEMW, 0, LPARAM(&is)));
    }
  };
  fillFlat();
  int walked = 0;
  f.walk =
      std::min(f.walk, kbench::Seconds([&] {
                 walked = 0;
                 auto h = reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_GETNEXTITEM, TVGN_ROOT, 0));
                 for (; h; h = reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_GETNEXTITEM, TVGN_NEXT, LPARAM(h))))
                   ++walked;
               }));
  if (walked != n) std::printf("the walk met %d items of %d\n", walked, n);
  SendMessageW(tv, TVM_SELECTITEM, TVGN_CARET, LPARAM(items[size_t(n / 2)]));
  int deleted = 0;
  f.selDrop =
      std::min(f.selDrop, kbench::Seconds([&] {
                 deleted = 0;
                 for (LRESULT h; deleted <= n && (h = SendMessageW(tv, TVM_GETNEXTITEM, TVGN_CARET, 0)) != 0; ++deleted)
                   SendMessageW(tv, TVM_DELETEITEM, 0, h);
                 UpdateWindow(tv);
               }));
  if (deleted != n || SendMessageW(tv, TVM_GETCOUNT, 0, 0) != 0)
    std::printf("deleted %d selected items of %d\n", deleted, n);
  fillFlat();
  f.clear = std::min(f.clear, kbench::Seconds([&] {
                       SendMessageW(tv, TVM_DELETEITEM, 0, LPARAM(TVI_ROOT));
                       UpdateWindow(tv);
                     }));
  f.front = std::min(f.front, kbench::Seconds([&] {
                       for (int i = 0; i < n; ++i) {
                         std::u16string text = label(i);
                         TVINSERTSTRUCTW is{};
                         is.hParent = TVI_ROOT, is.hInsertAfter = TVI_FIRST;
                         is.item.mask = TVIF_TEXT, is.item.pszText = text.data();
                         items[size_t(i)] =
                             reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_INSERTITEMW, 0, LPARAM(&is)));
                       }
                       UpdateWindow(tv);
                     }));
  if (SendMessageW(tv, TVM_GETNEXTITEM, TVGN_ROOT, 0) != LPARAM(items.back()) ||
      SendMessageW(tv, TVM_GETCOUNT, 0, 0) != n)
    std::printf("the items put first are not in order\n");
  DestroyWindow(p);
}

LRESULT askedParent(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NOTIFY) {
    auto* di = reinterpret_cast<NMTVDISPINFOW*>(lp);
    if (di->hdr.code == TVN_GETDISPINFOW && (di->item.mask & TVIF_TEXT)) {
      std::u16string s = label(int(di->item.lParam));
      size_t n = std::min(s.size(), size_t(std::max(di->item.cchTextMax - 1, 0)));
      std::copy(s.begin(), s.begin() + long(n), di->item.pszText);
      di->item.pszText[n] = 0;
    }
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// Per delete, items whose texts are asked for deleted one by one from the last.
double askedDeletes(int n) {
  HWND p = CreateWindowExW(0, u"Bench TV Asker", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 400, 500, HWND{}, 0, nullptr,
                           nullptr);
  HWND tv = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE | TVS_HASLINES | TVS_LINESATROOT, 0, 0, 400,
                            500, p, 1, nullptr, nullptr);
  std::vector<HTREEITEM> items(static_cast<size_t>(n));
  double best = 1e30;
  for (int rep = 0; rep < 3; ++rep) {
    for (int i = 0; i < n; ++i) {
      TVINSERTSTRUCTW is{};
      is.hParent = TVI_ROOT, is.hInsertAfter = TVI_LAST;
      is.item.mask = TVIF_TEXT | TVIF_PARAM, is.item.pszText = LPSTR_TEXTCALLBACKW, is.item.lParam = i;
      items[size_t(i)] = reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_INSERTITEMW, 0, LPARAM(&is)));
    }
    UpdateWindow(tv);
    best = std::min(best, kbench::Seconds([&] {
                      for (auto h = items.rbegin(); h != items.rend(); ++h)
                        SendMessageW(tv, TVM_DELETEITEM, 0, LPARAM(*h));
                      UpdateWindow(tv);
                    }));
    if (SendMessageW(tv, TVM_GETCOUNT, 0, 0) != 0) std::printf("asked items left after deleting\n");
  }
  DestroyWindow(p);
  return best / n;
}

}  // namespace

int main(int argc, char** argv) {
  kalo::wl::init(kalo::wl::Backend::headless);
  kalo::wl::registerStandardControls();
  WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW,     0,      0, nullptr, nullptr, nullptr,
                 HBRUSH{},  nullptr, u"Bench TV Parent", nullptr};
  RegisterClassExW(&wc);
  WNDCLASSEXW asker{sizeof asker, 0,       askedParent,       0,      0, nullptr, nullptr, nullptr,
                    HBRUSH{},     nullptr, u"Bench TV Asker", nullptr};
  RegisterClassExW(&asker);
  int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  Figures small, big;
  for (int k = 0; k < reps; ++k) run(16000, small), run(64000, big);
  kbench::Layout l{40, false, "tree", "vector", 9, 2, "   ", [](double, double) { return std::string(); }};
  kbench::Beside(l, "16,000 inserts", small.fill, small.vec, 0);
  kbench::Beside(l, "64,000 inserts", big.fill, big.vec, 0);
  kbench::Layout per{40, false, "64,000:", "16,000:", 9, 5, "   ", kbench::TargetTimes};
  kbench::Beside(per, "inserts, per item", big.fill / 64000, small.fill / 16000, 2);
  kbench::Beside(per, "deletes one by one, per item", big.drop / 64000, small.drop / 16000, 2);
  kbench::Beside(per, "siblings walked by TVGN_NEXT, per item", big.walk / 64000, small.walk / 16000, 2);
  kbench::Beside(per, "selected item deleted in turn, per item", big.selDrop / 64000, small.selDrop / 16000, 2);
  kbench::Beside(per, "all deleted at once, flat tree, per item", big.clear / 64000, small.clear / 16000, 2);
  kbench::Beside(per, "rows walked by TVGN_NEXTVISIBLE, per row", big.rows / 64000, small.rows / 16000, 2);
  kbench::Beside(per, "each row selected in turn, per row", big.select / 64000, small.select / 16000, 2);
  kbench::Beside(per, "selected and painted, per paint", big.paint / 1000, small.paint / 1000, 2);
  kbench::Beside(per, "inserts each put first, per item", big.front / 64000, small.front / 16000, 2);
  kbench::Layout asked{40, false, "4,000:", "1,000:", 9, 5, "   ", kbench::TargetTimes};
  kbench::Beside(asked, "asked texts deleted one by one, per item", askedDeletes(4000), askedDeletes(1000), 2);
  return 0;
}
