// What the common-control tests share: a top-level parent that records every WM_NOTIFY and
// WM_HSCROLL/WM_VSCROLL it gets and answers through a test's own hook.
#pragma once
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kalo/wl_commctrl.h"
#include "wl_test_kit.h"

namespace cc {

// Function-local statics hold one set of records and one hook for the whole program, shared by
// every parent window. parent() empties them and then creates the window, parentProc fills them as
// messages arrive, and codes() and count() read them back. A test therefore sets answer() after
// calling parent(), and a second parent() call drops what the first one gathered.
struct Note {
  UINT code = 0;
  HWND from{};
  int item = -1, sub = -1;
  UINT newState = 0, oldState = 0;
};

inline std::vector<Note>& notes() {
  static std::vector<Note> n;
  return n;
}
// Answers a notification before the parent's default (0); set per test, cleared by Parent.
inline std::function<LRESULT(NMHDR*)>& answer() {
  static std::function<LRESULT(NMHDR*)> f;
  return f;
}
inline std::vector<std::pair<UINT, WPARAM>>& scrolls() {
  static std::vector<std::pair<UINT, WPARAM>> s;
  return s;
}

inline LRESULT parentProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NOTIFY) {
    auto* h = reinterpret_cast<NMHDR*>(lp);
    Note n;
    n.code = h->code, n.from = h->hwndFrom;
    WCHAR cls[32] = {};
    GetClassNameW(h->hwndFrom, cls, 32);
    bool listClick =
        std::u16string(cls) == WC_LISTVIEWW && (h->code == NM_CLICK || h->code == NM_DBLCLK || h->code == NM_RCLICK);
    // Notification codes are negative numbers held in a UINT, so the range test covers -100 down
    // to -199. The three codes left out carry other structures, and a click is read as a list-view
    // one only when the sender's class says so.
    if (listClick || (h->code <= UINT(-100) && h->code > UINT(-200) && h->code != LVN_ODCACHEHINT &&
                      h->code != LVN_KEYDOWN && h->code != LVN_ODSTATECHANGED)) {
      auto* lv = reinterpret_cast<NMLISTVIEW*>(lp);
      n.item = lv->iItem, n.sub = lv->iSubItem, n.newState = lv->uNewState, n.oldState = lv->uOldState;
    }
    // Recorded before the hook runs, so the hook finds its own notification at notes().back().
    notes().push_back(n);
    if (answer()) return answer()(h);
    return 0;
  }
  if (m == WM_HSCROLL || m == WM_VSCROLL) scrolls().push_back({m, wp});
  return DefWindowProcW(w, m, wp, lp);
}

inline HWND parent(int cx = 320, int cy = 200) {
  static bool reg = [] {
    WNDCLASSEXW wc{
        sizeof wc,    0,      parentProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_BTNFACE + 1), nullptr,
        u"CC Parent", nullptr};
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(reg);
  kalo::wl::registerStandardControls();
  notes().clear();
  scrolls().clear();
  answer() = nullptr;
  return CreateWindowExW(0, u"CC Parent", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, cx, cy, HWND{}, 0, nullptr, nullptr);
}

// An empty keep passes every code; order of arrival and repeats are kept.
inline std::vector<UINT> codes(std::initializer_list<UINT> keep = {}) {
  std::vector<UINT> out;
  for (auto& n : notes())
    if (keep.size() == 0 || std::find(keep.begin(), keep.end(), n.code) != keep.end()) out.push_back(n.code);
  return out;
}

inline int count(UINT code) {
  int k = 0;
  for (auto& n : notes()) k += n.code == code;
  return k;
}

// A click as the mouse gives it, at client coordinates of w.
inline void clickAt(HWND w, int x, int y, WPARAM keys = 0, UINT down = WM_LBUTTONDOWN) {
  SendMessageW(w, down, MK_LBUTTON | keys, MAKELPARAM(x, y));
  // Each button's up message is its down message plus one: 0x0201 gives 0x0202.
  SendMessageW(w, down + 1, keys, MAKELPARAM(x, y));
}

}  // namespace cc
