// Spin-button list items as texts (one-byte with the replacement for what does not fit, UTF-16
// failing cleanly), and the graphics-control subclass keeping its hosted window sized, focused
// and its help requests answered for the control.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kalo/cdr.h"
#include "kalo/panekit.h"

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

// A host-form CDR of four-byte characters, rank 1 (or a scalar).
std::vector<uint8_t> c4(const std::vector<uint32_t>& chars, int rank = 1) {
  uint32_t n = uint32_t(chars.size()), size = round16(16 + 4u * uint32_t(rank) + 4 * n);
  std::vector<uint8_t> b(size, 0);
  auto* h = reinterpret_cast<CdrHeader*>(b.data());
  CdrPutHeader(h, size, n, CDR_CHAR4, rank);
  for (int i = 0; i < rank; ++i) CdrDims(h)[i] = i ? 1 : n;
  std::memcpy(CdrData(h), chars.data(), 4 * n);
  return b;
}

TEST(ListItems, TextsInBothFormsAndTheirFailures) {
  void* plain = String2Cdr("Mon\xEC");  // 0xEC: a one-byte APL character
  char* a = nullptr;
  ASSERT_EQ(ListItemToAnsi(plain, &a), 0);
  EXPECT_STREQ(a, "Mon\xEC");
  free(a);
  WCHAR* w = nullptr;
  ASSERT_EQ(ListItemToWide(plain, &w), 0);
  EXPECT_EQ(std::u16string(w).substr(0, 3), u"Mon");
  EXPECT_EQ(std::u16string(w).size(), 4u);
  free(w);
  free(plain);

  std::vector<uint8_t> wide = c4({'a', 0x2373, 0x1F600});
  ASSERT_EQ(ListItemToAnsi(wide.data(), &a), 0);
  ASSERT_EQ(std::strlen(a), 3u);
  EXPECT_EQ(a[0], 'a');
  EXPECT_EQ(uint8_t(a[2]), 0xF9u);  // beyond 16 bits: the code of U+2375
  free(a);
  std::vector<uint8_t> fits = c4({'x', 0x2373});
  ASSERT_EQ(ListItemToWide(fits.data(), &w), 0);
  EXPECT_EQ(std::u16string(w), u"x\u2373");
  free(w);
  w = nullptr;
  EXPECT_EQ(ListItemToWide(wide.data(), &w), 1);
  EXPECT_EQ(w, nullptr);

  std::vector<uint8_t> matrix = c4({'a', 'b'}, 2);
  EXPECT_EQ(ListItemToAnsi(matrix.data(), &a), 1);
  std::vector<uint8_t> scalar = c4({'z'}, 0);
  ASSERT_EQ(ListItemToAnsi(scalar.data(), &a), 0);
  EXPECT_STREQ(a, "z");
  free(a);
  std::vector<uint8_t> numbers(32, 0);
  CdrPutHeader(numbers.data(), 32, 1, CDR_INT, 1);
  EXPECT_EQ(ListItemToWide(numbers.data(), &w), 1);
}

std::vector<UINT> heard;
LRESULT formProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_HELP) {
    heard.push_back(UINT(reinterpret_cast<HELPINFO*>(lp)->iCtrlId));
    return 1;
  }
  return DefWindowProcW(w, m, wp, lp);
}

TEST(GraphicsControl, TheHostedWindowFollowsAndHelpIsTheControls) {
  WNDCLASSEXW wc{sizeof wc, 0, formProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"G207 Form", nullptr};
  RegisterClassExW(&wc);
  HWND form = CreateWindowExW(0, u"G207 Form", u"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, HWND{}, 0, nullptr, nullptr);
  SetForegroundWindow(form);
  HWND control =
      CreateWindowExW(0, u"G207 Form", u"", WS_CHILD | WS_VISIBLE, 10, 10, 100, 80, form, 5, nullptr, nullptr);
  HWND hosted =
      CreateWindowExW(0, u"G207 Form", u"", WS_CHILD | WS_VISIBLE, 0, 0, 20, 20, control, 32776, nullptr, nullptr);
  SetPropA(control, "KALO Property - Child 207", reinterpret_cast<HANDLE>(uintptr_t(uint32_t(hosted))));
  ASSERT_EQ(AplSubclassWindow(control, "KALO Property - 207 Subclass", Child207SubclassProc), 0);
  SendMessageW(control, WM_SIZE, 0, MAKELPARAM(120, 90));
  RECT r;
  GetClientRect(hosted, &r);
  EXPECT_EQ(r.right, 120);
  EXPECT_EQ(r.bottom, 90);
  SetFocus(control);
  EXPECT_EQ(GetFocus(), hosted);

  HELPINFO hi{sizeof hi, HELPINFO_WINDOW, 32776, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(hosted))), 0, {20, 20}};
  EXPECT_EQ(SendMessageW(control, WM_HELP, 0, LPARAM(&hi)), 1);
  SetPropA(control, "KALO Property - Context Help", reinterpret_cast<HANDLE>(1));
  EXPECT_EQ(SendMessageW(control, WM_HELP, 0, LPARAM(&hi)), 1);
  EXPECT_EQ(heard, (std::vector<UINT>{32776, 5}));  // the control answers once it has help
  RemovePropA(control, "KALO Property - Context Help");
  AplUnsubclassWindow(control, "KALO Property - 207 Subclass");
  DestroyWindow(form);
}

}  // namespace
