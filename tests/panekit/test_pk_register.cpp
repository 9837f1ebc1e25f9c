// The runtime's window classes: what each is registered with, registering twice, a failure in
// the middle and the retry after it, and procedures that a program installs later.
#include <gtest/gtest.h>

#include <string>

#include "kalo/panekit.h"

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

bool registered(const char16_t* name, WNDCLASSEXW* out = nullptr) {
  WNDCLASSEXW wc{};
  bool r = GetClassInfoExW(CodeDllInstance, name, &wc);
  if (out) *out = wc;
  return r;
}

LRESULT foreignProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

constexpr UINT kResize = CS_HREDRAW | CS_VREDRAW;

TEST(WindowClasses, EveryClassHasItsStyleAndWindowWords) {
  ASSERT_EQ(RegisterAplClasses(), 0);
  struct Case {
    const char16_t* name;
    UINT style;
    bool white;  // the text window's white background
  } const cases[] = {
      {u"KALO VE 207 Class", kResize, false},
      {u"RichEdit Parent Class", kResize, false},
      {u"KALO Frame Class", kResize, false},
      {u"KALO File Editor Class", kResize | CS_GLOBALCLASS, false},
      {u"KALO Object Editor Class", kResize | CS_GLOBALCLASS, false},
      {u"KALO Text Class", kResize | CS_GLOBALCLASS, false},
      {u"KALO Mle Class", kResize | CS_DBLCLKS | CS_GLOBALCLASS, true},
      {u"KALO Assist Class", kResize | CS_DBLCLKS, false},
      {u"KALO Dialog Editor Class", kResize | CS_GLOBALCLASS, false},
      {u"KALO Graphic Class Unicode", kResize | CS_DBLCLKS | CS_OWNDC | CS_GLOBALCLASS, false},
      {u"KALO Grid Class1", CS_DBLCLKS | CS_GLOBALCLASS, false},
      {u"KALO Grid Unicode Class1", CS_DBLCLKS | CS_GLOBALCLASS, false},
      {u"KALO Context Help Class", kResize | CS_GLOBALCLASS, false},
      {u"KALO Context Help Unicode Class", kResize | CS_GLOBALCLASS, false},
      {u"KALO Menu Class", kResize | CS_GLOBALCLASS, false},
      {u"KALO User Defined Class", kResize | CS_GLOBALCLASS, false},
      {u"KALO Custom Class", kResize | CS_OWNDC | CS_GLOBALCLASS, false},
      {u"KALO Custom Unicode Class", kResize | CS_OWNDC | CS_GLOBALCLASS, false},
      {u"KALO Spin Button Class", kResize | CS_GLOBALCLASS, false},
      {u"KALO Spin Button Unicode Class", kResize | CS_GLOBALCLASS, false},
  };
  for (const auto& c : cases) {
    WNDCLASSEXW wc{};
    ASSERT_TRUE(registered(c.name, &wc)) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    EXPECT_EQ(wc.style, c.style);
    EXPECT_EQ(wc.cbWndExtra, 4);
    if (c.white) {
      EXPECT_EQ(uint32_t(wc.hbrBackground), uint32_t(GetStockObject(WHITE_BRUSH)));
    }
  }
  EXPECT_TRUE(registered(u"KALO Auxiliary Processor Object Class"));
  EXPECT_TRUE(registered(u"KALO Shared Variable Object Class"));
  // One-byte classes make one-byte windows.
  HWND text = CreateWindowExA(0, "KALO Text Class", "", WS_OVERLAPPED, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
  HWND mle = CreateWindowExW(0, u"KALO Mle Class", u"", WS_OVERLAPPED, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
  EXPECT_FALSE(IsWindowUnicode(text));
  EXPECT_TRUE(IsWindowUnicode(mle));
  // The user-defined class paints itself blue.
  HWND user =
      CreateWindowExW(0, u"KALO User Defined Class", u"", WS_OVERLAPPED, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
  HDC dc = GetDC(user);
  SendMessageW(user, WM_ERASEBKGND, WPARAM(uint32_t(dc)), 0);
  EXPECT_EQ(GetPixel(dc, 2, 2), COLORREF(0xFF0000));
  ReleaseDC(user, dc);
  for (HWND w : {text, mle, user}) DestroyWindow(w);
  EXPECT_EQ(RegisterAplClasses(), 0);  // again: nothing to do
  EXPECT_EQ(UnregisterAplClasses(), 0);
  EXPECT_FALSE(registered(u"KALO Frame Class"));
  EXPECT_FALSE(registered(u"KALO Spin Button Unicode Class"));
  // The object classes are registered once for the process and stay for its shared variables.
  EXPECT_TRUE(registered(u"KALO Shared Variable Object Class"));
}

// A class of the same name with another procedure stops the registration there, with the code
// of that class; what was registered before stays, and a retry once the name is free finishes.
TEST(WindowClasses, AFailureStopsInOrderAndARetryCompletes) {
  struct Case {
    const char16_t* taken;
    int rc;
    const char16_t* before;  // registered by the failing call
    const char16_t* after;   // not reached
  } const cases[] = {
      {u"KALO VE 207 Class", 1, nullptr, u"RichEdit Parent Class"},
      {u"KALO Object Editor Class", 1, u"KALO File Editor Class", u"KALO Text Class"},
      {u"KALO Dialog Editor Class", -1, u"KALO Assist Class", u"KALO Graphic Class Unicode"},
      {u"KALO Grid Class1", -1, u"KALO Graphic Class Unicode", u"KALO Context Help Class"},
      {u"KALO Context Help Class", -1, u"KALO Grid Unicode Class1", u"KALO Menu Class"},
      {u"KALO Custom Class", 1, u"KALO User Defined Class", u"KALO Spin Button Class"},
  };
  for (const auto& c : cases) {
    std::string what(c.taken, c.taken + std::char_traits<char16_t>::length(c.taken));
    ASSERT_EQ(UnregisterAplClasses(), 0);
    WNDCLASSEXW wc{sizeof wc, 0,       foreignProc, 0,       0,       CodeDllInstance,
                   nullptr,   nullptr, HBRUSH{},    nullptr, c.taken, nullptr};
    ASSERT_NE(RegisterClassExW(&wc), 0) << what;
    EXPECT_EQ(RegisterAplClasses(), c.rc) << what;
    if (c.before) {
      EXPECT_TRUE(registered(c.before)) << what;
    }
    EXPECT_FALSE(registered(c.after)) << what;
    EXPECT_EQ(RegisterAplClasses(), c.rc) << what << ": the name is still taken";
    ASSERT_TRUE(UnregisterClassW(c.taken, CodeDllInstance));
    EXPECT_EQ(RegisterAplClasses(), 0) << what;
    EXPECT_TRUE(registered(c.taken)) << what;
    EXPECT_TRUE(registered(c.after)) << what;
    EXPECT_TRUE(registered(u"KALO Spin Button Unicode Class")) << what;
  }
  // A Unicode twin whose result is ignored does not stop the rest.
  ASSERT_EQ(UnregisterAplClasses(), 0);
  WNDCLASSEXW wc{sizeof wc,
                 0,
                 foreignProc,
                 0,
                 0,
                 CodeDllInstance,
                 nullptr,
                 nullptr,
                 HBRUSH{},
                 nullptr,
                 u"KALO Custom Unicode Class",
                 nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  EXPECT_EQ(RegisterAplClasses(), 0);
  EXPECT_TRUE(registered(u"KALO Spin Button Class"));
  UnregisterAplClasses();
  UnregisterClassW(u"KALO Custom Unicode Class", CodeDllInstance);
}

int framed = 0;
LRESULT programFrame(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_APP) return ++framed;
  return FrameDefProc(w, m, wp, lp);
}

// The frame classes' procedure is the runtime's; a program's "FrameProc" subclasses the frames
// made after it is installed whose data names no procedure, in all four frame classes; taking
// it away again leaves new frames to the runtime alone.
TEST(WindowClasses, AProgramInstallsTheProcedureOfItsFrames) {
  ASSERT_EQ(RegisterAplClasses(), 0);
  HWND early =
      CreateWindowExW(0, u"KALO Frame Class", u"early", WS_OVERLAPPED, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
  ASSERT_NE(uint32_t(early), 0u);
  EXPECT_EQ(SendMessageW(early, WM_APP, 0, 0), 0);
  EXPECT_EQ(SetAplClassProc("FrameProc", programFrame), nullptr);
  framed = 0;
  for (const char16_t* cls :
       {u"KALO Frame Class", u"KALO VE 207 Class", u"KALO File Editor Class", u"KALO Object Editor Class"}) {
    HWND w = CreateWindowExW(0, cls, u"", WS_OVERLAPPED, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
    SendMessageW(w, WM_APP, 0, 0);
    DestroyWindow(w);
  }
  EXPECT_EQ(framed, 4);
  HWND grid =
      CreateWindowExW(0, u"KALO Grid Unicode Class1", u"", WS_OVERLAPPED, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
  EXPECT_EQ(SendMessageW(grid, WM_APP, 0, 0), 0);  // another procedure's classes are not touched
  EXPECT_EQ(SetAplClassProc("FrameProc", nullptr), programFrame);
  HWND late =
      CreateWindowExW(0, u"KALO Frame Class", u"late", WS_OVERLAPPED, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
  EXPECT_EQ(SendMessageW(late, WM_APP, 0, 0), 0);
  EXPECT_EQ(SetAplClassProc("NoSuchProc", programFrame), nullptr);
  EXPECT_EQ(SetAplClassProc("NoSuchProc", nullptr), nullptr);
  DestroyWindow(early);
  DestroyWindow(late);
  DestroyWindow(grid);
  UnregisterAplClasses();
}

}  // namespace
