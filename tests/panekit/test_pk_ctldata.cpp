// Giving back what a control carries when it goes: every property removed, heap blocks freed
// (the leak checker of the sanitizer build sees any left), drawing objects deleted except the
// dialog font, and the control's tool taken off its parent's tooltip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "../common/child.h"
#include "kalo/panekit.h"

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

const char16_t* const kHeapProps[] = {u"KALO Property - Class Name", u"KALO Property - Context Help",
                                      u"KALO Property - Event Cdr", u"KALO Property - Name",
                                      u"KALO Property - Tool Cdr"};
const char16_t* const kAllProps[] = {u"KALO Property - Class Name", u"KALO Property - Context Help",
                                     u"KALO Property - Event Cdr",  u"KALO Property - Name",
                                     u"KALO Property - Tool Cdr",   u"KALO Property - Event Data",
                                     u"KALO Property - Text Color", u"KALO Property - Back Color",
                                     u"KALO Property - Back Brush", u"KALO Property - Font Handle"};

struct EventEntry {
  uint32_t code;
  void* data;
};

struct ToolRecord {
  UINT cbSize, uFlags;
  HWND hwnd;
  UINT_PTR uId;
};
std::vector<ToolRecord> deleted;
LRESULT tipProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_USER + 51) deleted.push_back(*reinterpret_cast<const ToolRecord*>(lp));
  return DefWindowProcW(w, m, wp, lp);
}

HANDLE word(uint32_t v) { return reinterpret_cast<HANDLE>(uintptr_t(v)); }

// Hangs everything on the control; the event entries' blocks are returned for the caller.
std::vector<void*> dress(HWND c, HWND tip, HFONT f, HBRUSH b) {
  for (const char16_t* p : kHeapProps) SetPropW(c, p, strdup("data"));
  std::vector<void*> blocks{strdup("one"), strdup("two")};
  auto* events = static_cast<EventEntry*>(calloc(3, sizeof(EventEntry)));
  events[0] = {101, blocks[0]};
  events[1] = {102, blocks[1]};
  SetPropW(c, u"KALO Property - Event Data", events);
  SetPropW(c, u"KALO Property - Text Color", word(0x0000FF));
  SetPropW(c, u"KALO Property - Back Color", word(0xFFFFFF));
  SetPropW(c, u"KALO Property - Back Brush", word(uint32_t(b)));
  SetPropW(c, u"KALO Property - Font Handle", word(uint32_t(f)));
  SetPropW(GetParent(c), u"KALO Property - Tool Tip", word(uint32_t(tip)));
  return blocks;
}

bool alive(HGDIOBJ h) {
  LOGFONTW lf;
  return GetObjectW(h, sizeof lf, &lf) != 0;
}

TEST(ControlData, EverythingHungOnAControlIsGivenBack) {
  testproc::Scratch scratch{"pc", "pc", ""};  // the dialog font comes with the process set-up
  scratch.use_here();
  setenv("XDG_CONFIG_HOME", scratch.dir().c_str(), 1);
  ASSERT_EQ(InitializeProcess(), 0);
  kalo::wl::registerStandardControls();
  static bool reg = [] {
    WNDCLASSEXW wc{sizeof wc, 0, tipProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"Pk Tip", nullptr};
    return RegisterClassExW(&wc) != 0;
  }();
  ASSERT_TRUE(reg);
  HWND dlg = CreateWindowExW(0, u"Static", u"", WS_OVERLAPPED, 0, 0, 200, 100, HWND{}, 0, nullptr, nullptr);
  HWND tip = CreateWindowExW(0, u"Pk Tip", u"", WS_POPUP, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
  HWND a = CreateWindowExW(0, u"Button", u"a", WS_CHILD, 0, 0, 50, 20, dlg, 11, nullptr, nullptr);
  HWND b = CreateWindowExW(0, u"Edit", u"b", WS_CHILD, 0, 30, 50, 20, dlg, 12, nullptr, nullptr);
  LOGFONTW lf{};
  lf.lfHeight = -12;
  HFONT own = CreateFontIndirectW(&lf);
  HBRUSH brushA = CreateSolidBrush(0x123456), brushB = CreateSolidBrush(0x654321);
  // Outside the session manager's thread the event blocks stay the caller's.
  SessionThreadId = 0;
  std::vector<void*> keep = dress(a, tip, own, brushA);
  RemoveControlData(a);
  for (void* p : keep) free(p);
  // In it they are freed with the table; the dialog's children go through the enumeration.
  SessionThreadId = GetCurrentThreadId();
  dress(b, tip, DialogFont, brushB);
  EnumChildWindows(dlg, RemoveControlDataProc, 0);
  SessionThreadId = 0;

  for (HWND c : {a, b})
    for (const char16_t* p : kAllProps) EXPECT_EQ(GetPropW(c, p), nullptr);
  EXPECT_FALSE(alive(toObj(own)));
  EXPECT_TRUE(alive(toObj(DialogFont)));
  EXPECT_FALSE(DeleteObject(brushA));
  EXPECT_FALSE(DeleteObject(brushB));
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(deleted[0].hwnd, dlg);
  EXPECT_EQ(deleted[0].uId, UINT_PTR(uint32_t(a)));
  EXPECT_EQ(deleted[1].uId, UINT_PTR(uint32_t(b)));
  RemoveControlData(a);  // nothing left: a second call frees nothing twice
  DestroyWindow(dlg);
  DestroyWindow(tip);
  ReleaseProcess();
}

}  // namespace
