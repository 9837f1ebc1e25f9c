// The object host window class: a host whose text names a registered object makes it and hands
// out its IDispatch; a host naming nothing, or something unknown, hands out none.
#include <gtest/gtest.h>

#include "kalo/comkit.h"
#include "kalo/panekit.h"
#include "sheetsreg.h"

namespace {

TEST(ObjectHost, AHostKeepsTheObjectItsTextNames) {
  ct::RegisterSheets();
  kalo::wl::init(kalo::wl::Backend::headless);
  ASSERT_EQ(InitActiveXClasses(), 0);
  EXPECT_STREQ(AtlClassNameA, "AtlAxWin71");
  EXPECT_EQ(std::u16string(AtlClassNameW), u"AtlAxWin71");
  HWND host = CreateWindowExW(0, AtlClassNameW, u"Kalo.Sheets", WS_POPUP, 0, 0, 100, 100, HWND{}, 0, nullptr, nullptr);
  ASSERT_TRUE(uint32_t(host));
  void* dispatch = nullptr;
  ASSERT_EQ(AtlGetDispatch(host, &dispatch), 0);
  ASSERT_NE(dispatch, nullptr);
  auto* d = static_cast<IDispatch*>(dispatch);
  UINT count = 9;
  EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
  d->Release();
  DestroyWindow(host);

  for (const char16_t* name : {u"", u"No.Such.Object"}) {
    HWND empty = CreateWindowExW(0, AtlClassNameW, name, WS_POPUP, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(AtlGetDispatch(empty, &none), 1);
    EXPECT_EQ(none, nullptr);
    DestroyWindow(empty);
  }
}

}  // namespace
