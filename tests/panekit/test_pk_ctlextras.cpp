// What subclassed controls report beside presses: files dropped on them become a nested CDR of
// their names on the control and one notification 1046 (names APL text cannot hold are left out
// and named in a message box), a control with the hover flag notifies 1048 once the pointer rests
// on it, a list view turns message 5330 into notification 1047, and a dialog's paint is kept off
// the children that draw their own area.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kalo/cdr.h"
#include "kalo/panekit.h"

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

struct Notified {
  HWND to, from;
  UINT_PTR id;
  UINT code;
};
std::vector<Notified> notified;

LRESULT parentProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NOTIFY) {
    auto* h = reinterpret_cast<const NMHDR*>(lp);
    notified.push_back({w, h->hwndFrom, h->idFrom, h->code});
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

void pumpFor(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  MSG m;
  do {
    while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  } while (std::chrono::steady_clock::now() < end);
  while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// The one-byte texts of a nested CDR vector.
std::vector<std::string> texts(const void* cdr) {
  std::vector<std::string> out;
  auto* h = static_cast<const CdrHeader*>(cdr);
  if (!h || h->type != CDR_NESTED || h->rank != 1) return out;
  for (uint32_t i = 0; i < h->count; ++i) {
    const CdrHeader* s = CdrSubC(h, i);
    if (s->type != CDR_CHAR1 || s->rank != 1) return {};
    out.emplace_back(static_cast<const char*>(CdrDataC(s)), s->count);
  }
  return out;
}

struct Panel : ::testing::Test {
  HWND parent{};
  void SetUp() override {
    static bool registered = [] {
      WNDCLASSEXW wc{sizeof wc, 0,       parentProc,       0,      0, nullptr, nullptr, nullptr,
                     HBRUSH{},  nullptr, u"Extras Parent", nullptr};
      return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    kalo::wl::registerStandardControls();
    parent =
        CreateWindowExW(0, u"Extras Parent", u"", WS_POPUP | WS_VISIBLE, 50, 50, 300, 200, HWND{}, 0, nullptr, nullptr);
    SetForegroundWindow(parent);
    kalo::wl::injectMouse(WM_MOUSEMOVE, 600, 600, 0);
    notified.clear();
  }
  void TearDown() override { DestroyWindow(parent); }
  HWND control(const char16_t* cls, int id, int kind, RECT r, int flags = kControlNavigates) {
    HWND c = CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             parent, UINT_PTR(id), nullptr, nullptr);
    EXPECT_EQ(AplSubclassControl(c, kind, flags), 0);
    return c;
  }
};

TEST_F(Panel, DroppedFilesBecomeTheControlsNameVectorAndOneNotification) {
  HWND list = control(u"ListBox", 31, 17, {10, 10, 110, 90});
  DragAcceptFiles(list, TRUE);
  ASSERT_TRUE(kalo::wl::injectDropFiles(80, 80, u"/home/u/one.apl\0/home/u/\u2373two\0"));
  pumpFor(0);
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0].to, parent);
  EXPECT_EQ(notified[0].from, list);
  EXPECT_EQ(notified[0].id, 31u);
  EXPECT_EQ(notified[0].code, 1046u);
  const void* names = GetPropA(list, "KALO Property - Dropped Files");
  std::vector<std::string> got = texts(names);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "/home/u/one.apl");
  EXPECT_EQ(got[1].size(), 12u);  // ⍳ is one byte of the APL code page
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(CdrValidate(names, static_cast<const CdrHeader*>(names)->size, nullptr), CDR_OK);

  // A control that receives its own notifications hears of the next drop itself; the new list
  // replaces the old one.
  SetPropA(list, "KALO Property - Dialog", reinterpret_cast<HANDLE>(1));
  ASSERT_TRUE(kalo::wl::injectDropFiles(80, 80, u"/tmp/z\0"));
  pumpFor(0);
  ASSERT_EQ(notified.size(), 1u);  // the list box's own procedure has no WM_NOTIFY recorder
  EXPECT_EQ(texts(GetPropA(list, "KALO Property - Dropped Files")), (std::vector<std::string>{"/tmp/z"}));
  RemovePropA(list, "KALO Property - Dialog");
}

void pressEnterSoon(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(HWND{}, id);
  kalo::wl::injectKey(true, VK_RETURN, 0x1C, U'\r');
  kalo::wl::injectKey(false, VK_RETURN, 0x1C, 0);
}

TEST_F(Panel, ANameAplTextCannotHoldIsLeftOutAndNamedInAMessage) {
  HWND list = control(u"ListBox", 32, 17, {10, 10, 110, 90});
  DragAcceptFiles(list, TRUE);
  SetTimer(HWND{}, 0, 100, pressEnterSoon);  // closes the message box
  ASSERT_TRUE(kalo::wl::injectDropFiles(80, 80, u"/tmp/\u4e2d\u6587\0/tmp/plain\0"));
  pumpFor(0);
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(texts(GetPropA(list, "KALO Property - Dropped Files")), (std::vector<std::string>{"/tmp/plain"}));

  notified.clear();
  SetTimer(HWND{}, 0, 100, pressEnterSoon);
  ASSERT_TRUE(kalo::wl::injectDropFiles(80, 80, u"/tmp/\u4e2d\0"));
  pumpFor(0);
  EXPECT_TRUE(notified.empty());  // nothing taken: the earlier list stays, nobody is told
  EXPECT_EQ(texts(GetPropA(list, "KALO Property - Dropped Files")), (std::vector<std::string>{"/tmp/plain"}));
}

TEST_F(Panel, AHoveringControlNotifiesOnceThePointerRests) {
  HWND quiet = control(u"ListBox", 40, 17, {10, 10, 60, 40});
  HWND hover = control(u"ListBox", 41, 17, {100, 10, 160, 40}, kControlNavigates | kControlHovers);
  (void)quiet;
  kalo::wl::injectMouse(WM_MOUSEMOVE, 50 + 20, 50 + 20, 0);  // the control without the flag
  pumpFor(600);
  EXPECT_TRUE(notified.empty());
  kalo::wl::injectMouse(WM_MOUSEMOVE, 50 + 120, 50 + 20, 0);
  pumpFor(700);
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0].from, hover);
  EXPECT_EQ(notified[0].code, 1048u);
}

TEST_F(Panel, AListViewTurnsItsPrivateMessageIntoANotification) {
  HWND view = control(u"Static", 50, 18, {10, 10, 60, 40});
  SendMessageW(view, 5330, 0, 0);
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0].from, view);
  EXPECT_EQ(notified[0].id, 50u);
  EXPECT_EQ(notified[0].code, 1047u);
}

TEST_F(Panel, ADialogsPaintIsKeptOffTheChildrenThatDrawThemselves) {
  struct Child {
    int kind;
    bool excluded, excludedKeepingLabels;
  } kids[] = {{12, true, true}, {16, false, false}, {30, true, false},
              {1, true, false}, {28, false, false}, {23, true, true}};
  std::vector<HWND> made;
  for (int i = 0; i < 6; ++i)
    made.push_back(control(u"Static", 60 + i, kids[i].kind, {10 + 45 * i, 10, 50 + 45 * i, 40}));
  HWND hidden = control(u"Static", 70, 12, {10, 100, 50, 140});
  ShowWindow(hidden, SW_HIDE);
  HWND marked = control(u"Static", 71, 12, {60, 100, 100, 140});
  SetPropA(marked, "KALO Property - No Ignore", reinterpret_cast<HANDLE>(1));
  for (int keep = 0; keep < 2; ++keep) {
    HDC white = GetDC(parent);
    RECT all{0, 0, 300, 200};
    FillRect(white, &all, HBRUSH(uint32_t(GetStockObject(WHITE_BRUSH))));
    ReleaseDC(parent, white);
    HDC dc = GetDC(parent);
    ExcludeClip clip{parent, dc, keep};
    EnumChildWindows(parent, ExcludeChildClipProc, LPARAM(&clip));
    FillRect(dc, &all, HBRUSH(uint32_t(GetStockObject(BLACK_BRUSH))));
    ReleaseDC(parent, dc);
    HDC look = GetDC(parent);
    for (int i = 0; i < 6; ++i) {
      bool excluded = keep ? kids[i].excludedKeepingLabels : kids[i].excluded;
      EXPECT_EQ(GetPixel(look, 30 + 45 * i, 25) == RGB(255, 255, 255), excluded) << "kind " << kids[i].kind;
    }
    EXPECT_EQ(GetPixel(look, 30, 120), RGB(0, 0, 0));  // hidden: painted over
    EXPECT_EQ(GetPixel(look, 80, 120), RGB(0, 0, 0));  // marked: painted over
    ReleaseDC(parent, look);
  }
}

}  // namespace
