// Bringing windows to the front, the Yes/No question and the menu check marks.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kalo/panekit.h"

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

std::vector<std::pair<UINT, WPARAM>> got;  // (message, wparam) of the interesting ones
std::vector<LPARAM> toggled;
LRESULT proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCACTIVATE) got.emplace_back(m, wp);
  if (m == WM_APP + 7) toggled.push_back(lp * 10 + LPARAM(wp));
  return DefWindowProcW(w, m, wp, lp);
}

HWND make(HWND parent, DWORD style, uintptr_t menu = 0) {
  static bool reg = [] {
    WNDCLASSEXW wc{sizeof wc, 0, proc, 0, 0, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"Pk Activate", nullptr};
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(reg);
  return CreateWindowExW(0, u"Pk Activate", u"", style, 0, 0, 100, 60, parent, menu, nullptr, nullptr);
}

void pump() {
  MSG m;
  while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

TEST(Activation, AChildBringsItsTopLevelWindowForwardAndOnlyItsCaptionShowsActive) {
  HWND a = make(HWND{}, WS_OVERLAPPED | WS_VISIBLE), b = make(HWND{}, WS_OVERLAPPED | WS_VISIBLE);
  HWND c1 = make(a, WS_CHILD | WS_VISIBLE), c2 = make(a, WS_CHILD | WS_VISIBLE),
       inner = make(c2, WS_CHILD | WS_VISIBLE);
  SetForegroundWindow(b);
  pump();
  got.clear();
  EXPECT_NE(ActivateWindow(c1), 0);
  EXPECT_EQ(GetForegroundWindow(), a);
  // Every other descendant of the parent hears "inactive"; the child "active", last.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), (std::pair<UINT, WPARAM>{WM_NCACTIVATE, TRUE}));
  int inactive = 0;
  for (auto& g : got) inactive += g.second == FALSE;
  EXPECT_GE(inactive, 2);  // c2 and its child
  // A child dialog comes to the top of its siblings unless its parent is split into panes.
  SetPropW(c1, u"KALO Property - Dialog", HANDLE(1));
  EXPECT_EQ(ActivateChildWindow(c1), 0);
  EXPECT_EQ(GetWindow(a, GW_CHILD), c1);
  SetPropW(a, u"KALO Property - Splitter Data", HANDLE(1));
  SetPropW(c2, u"KALO Property - Dialog", HANDLE(1));
  ActivateChildWindow(c2);
  EXPECT_EQ(GetWindow(a, GW_CHILD), c1);
  EXPECT_EQ(ActivateWindow(HWND{}), 0);
  RemovePropW(a, u"KALO Property - Splitter Data");
  RemovePropW(c1, u"KALO Property - Dialog");
  RemovePropW(c2, u"KALO Property - Dialog");
  DestroyWindow(inner);
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST(MenuChecks, MarksAreSetReadAndToggledThroughTheWindow) {
  HMENU bar = CreateMenu(), opts = CreatePopupMenu();
  AppendMenuW(opts, MF_STRING, 301, u"Wrap");
  AppendMenuW(bar, MF_POPUP, UINT_PTR(uint32_t(opts)), u"Options");
  HWND w = make(HWND{}, WS_OVERLAPPED, uintptr_t(uint32_t(bar)));
  EXPECT_EQ(GetMenuItemCheck(w, 301), 0);
  EXPECT_EQ(SetMenuItemCheck(w, 1, 301), DWORD(MF_UNCHECKED));
  EXPECT_EQ(GetMenuItemCheck(w, 301), 1);
  EXPECT_EQ(SetMenuItemCheck(w, 0, 301), DWORD(MF_CHECKED));
  EXPECT_EQ(SetMenuItemCheck(w, 1, 999), DWORD(-1));
  EXPECT_EQ(GetMenuItemCheck(w, 999), 0);
  toggled.clear();
  ToggleMenuItemCheck(w, 301, WM_APP + 7);  // unchecked now: wparam 1
  SetMenuItemCheck(w, 1, 301);
  ToggleMenuItemCheck(w, 301, WM_APP + 7);
  EXPECT_EQ(toggled, (std::vector<LPARAM>{3011, 3010}));
  DestroyWindow(w);
  DestroyMenu(bar);
}

TEST(Quit, YesAnswersZeroAndAnythingElseOne) {
  HWND owner = make(HWND{}, WS_OVERLAPPED | WS_VISIBLE);
  static std::vector<UINT> keys;
  for (auto [ks, want] :
       {std::pair{std::vector<UINT>{VK_RETURN}, 0}, std::pair{std::vector<UINT>{VK_TAB, VK_RETURN}, 1}}) {
    keys = ks;
    SetTimer(HWND{}, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
      KillTimer(HWND{}, id);
      for (UINT k : keys) {
        kalo::wl::injectKey(true, k, 0, k == VK_RETURN ? U'\r' : 0);
        kalo::wl::injectKey(false, k, 0, 0);
      }
    });
    EXPECT_EQ(Quit(owner, "Session", "End the session?"), want);
  }
  DestroyWindow(owner);
}

}  // namespace
