// What the common controls share: a registry of per-window models (looked up under a short lock,
// used on the window's own thread without it), WM_NOTIFY to the parent, the control's font and
// the in-place label editor of the list and tree views.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "kalo/wl_commctrl.h"
#include "wl_internal.h"

namespace kalo::wl {

template <class M>
class Models {
 public:
  std::shared_ptr<M> get(HWND w) {
    std::lock_guard lk(mu_);
    auto it = map_.find(uint32_t(w));
    return it == map_.end() ? nullptr : it->second;
  }
  std::shared_ptr<M> make(HWND w) {
    auto m = std::make_shared<M>();
    std::lock_guard lk(mu_);
    map_[uint32_t(w)] = m;
    return m;
  }
  void drop(HWND w) {
    std::shared_ptr<M> gone;  // freed outside the lock
    std::lock_guard lk(mu_);
    auto it = map_.find(uint32_t(w));
    if (it == map_.end()) return;
    gone = std::move(it->second);
    map_.erase(it);
  }

 private:
  std::mutex mu_;
  std::map<uint32_t, std::shared_ptr<M>> map_;
};

// Sends the notification to the control's parent with the header filled in; the parent's answer.
LRESULT notifyParent(HWND w, UINT code, NMHDR* hdr);
inline LRESULT notifyParent(HWND w, UINT code) {
  NMHDR h{};
  return notifyParent(w, code, &h);
}
HFONT controlFont(HFONT chosen);                         // the chosen font, or the default GUI font
int fontHeight(HWND w, HFONT f);                         // the font's line height in the window
std::u16string textFromLparam(LPCWSTR s, int max = -1);  // a caller's text, bounded
// Copies text into a caller's buffer of cch units (truncated, always ended); the units copied.
int copyOut(const std::u16string& t, LPWSTR buf, int cch);

// Where a WM_VSCROLL or WM_HSCROLL asks a view to go from pos: unit a line, page a page, the
// thumb where it is dragged. SB_BOTTOM is a position past any end, for the view to clamp;
// nullopt for the codes that move nothing.
std::optional<int> scrollRequest(HWND w, UINT m, WPARAM wp, int pos, int unit, int page);

// The Gregorian calendar the date picker and the month calendar count in (months 1 to 12).
constexpr bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
constexpr int daysIn(int y, int m) {
  constexpr int n[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : n[m - 1];
}
// 0 Sunday ... 6 Saturday, as SYSTEMTIME counts.
constexpr int weekday(int y, int m, int d) {
  constexpr int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}
// A date both controls take: years 1601 to 9999, as SYSTEMTIME conversions do.
constexpr bool validDate(int y, int m, int d) {
  return y >= 1601 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= daysIn(y, m);
}

// An Edit over a label: Enter or losing the focus ends it with the text, Esc with none. done runs
// once, after the editor window is gone, with the text (or null when cancelled).
HWND beginLabelEdit(HWND owner, RECT r, HFONT font, const std::u16string& text,
                    std::function<void(const std::u16string*)> done);
void endLabelEdit(HWND editor, bool cancel);

}  // namespace kalo::wl
