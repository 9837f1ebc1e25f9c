// Window utilities: CDR vectors from text, the real parent, typed atoms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "kalo/cdr.h"
#include "kalo/panekit.h"

namespace {

TEST(Utilities, String2CdrMakesAPaddedCharacterVector) {
  struct Case {
    const char* text;
    uint32_t size;
  } cases[] = {{"", 32}, {"abcdefghijklm", 48}, {"abcdefghijkl", 32}};
  for (auto& c : cases) {
    auto* p = static_cast<uint8_t*>(String2Cdr(c.text));
    ASSERT_NE(p, nullptr);
    uint32_t size, count, dim;
    memcpy(&size, p + 4, 4);
    memcpy(&count, p + 8, 4);
    memcpy(&dim, p + 16, 4);
    EXPECT_EQ(size, c.size) << c.text;
    EXPECT_EQ(p[0] | (p[1] << 8), CDR_HOST_MARKER);
    EXPECT_EQ(p[12], CDR_CHAR1);
    EXPECT_EQ(p[13], 1);
    EXPECT_EQ(count, strlen(c.text));
    EXPECT_EQ(dim, count);
    EXPECT_EQ(memcmp(p + 20, c.text, count), 0);
    for (uint32_t i = 20 + count; i < size; ++i) EXPECT_EQ(p[i], 0);
    free(p);
  }
  EXPECT_EQ(String2Cdr(nullptr), nullptr);
}

TEST(Utilities, RealParentAndTypedAtoms) {
  kalo::wl::init(kalo::wl::Backend::headless);
  WNDCLASSEXW wc{sizeof wc, 0, DefWindowProcW, 0, 0, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"RP", nullptr};
  RegisterClassExW(&wc);
  HWND top = CreateWindowExW(0, u"RP", u"", WS_OVERLAPPED, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
  HWND child = CreateWindowExW(0, u"RP", u"", WS_CHILD, 0, 0, 5, 5, top, 1, nullptr, nullptr);
  EXPECT_EQ(GetRealParent(child), top);
  EXPECT_EQ(GetRealParent(top), GetDesktopWindow());
  EXPECT_EQ(GetRealParent(HWND{}), GetDesktopWindow());
  EXPECT_EQ(GetRealParent(HWND(1)), GetDesktopWindow());
  DestroyWindow(top);
  ATOM a = AddTypeAtom("ZI 145 Event:", "Button");
  ASSERT_NE(a, 0);
  EXPECT_EQ(FindTypeAtom("ZI 145 Event:", "Button"), a);
  EXPECT_EQ(FindAtomW(u"ZI 145 Event: Button"), a);
  EXPECT_EQ(FindTypeAtom("ZI 145 Event:", "Focus move"), 0);
}

}  // namespace
