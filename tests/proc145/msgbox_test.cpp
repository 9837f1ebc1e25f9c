// Message boxes of the older style: buttons, icon and default button become the platform's, the
// box is owned as asked, and the answer comes back (OK told apart for the styles that ask for it).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "p145_request_kit.h"
#include "proc145.h"

namespace {

using p145k::call;

class Proc145MessageBox : public p145k::ProcessorTest {};

// Answers the box from its modal loop with a key, noting its title and buttons.
struct Seen {
  std::u16string title;
  std::vector<int> buttons;
};
Seen seen;
UINT answerKey;

void answerWith(UINT vk) {
  answerKey = vk;
  seen = Seen{};
  SetTimer(HWND{}, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
    HWND d = GetActiveWindow();
    if (!p145::H32(d)) return;  // not on the screen yet: the next tick
    KillTimer(HWND{}, id);
    char16_t b[100] = {};
    GetWindowTextW(d, reinterpret_cast<LPWSTR>(b), 100);
    seen.title = b;
    for (int button = IDOK; button <= IDNO; ++button)
      if (p145::H32(GetDlgItem(d, button)) && IsWindowVisible(GetDlgItem(d, button))) seen.buttons.push_back(button);
    kalo::wl::injectKey(true, answerKey, 0, answerKey == VK_RETURN ? U'\r' : 0);
    kalo::wl::injectKey(false, answerKey, 0, 0);
  });
}

TEST_F(Proc145MessageBox, ButtonsAndAnswersFollowTheStyle) {
  struct Case {
    int32_t style;
    UINT key;
    std::vector<int> buttons;
    int32_t answer;
  } cases[] = {
      {0x00, VK_RETURN, {IDOK}, IDOK},
      {0x07, VK_RETURN, {IDOK}, 9},                      // OK told apart
      {0x08, VK_ESCAPE, {IDOK, IDCANCEL}, IDCANCEL},     // OK/Cancel, told apart
      {0x02, VK_ESCAPE, {IDCANCEL, IDRETRY}, IDCANCEL},  // Retry/Cancel
      {0x04 | 0x10, VK_RETURN, {IDYES, IDNO}, IDYES},    // Yes/No with the question icon
      {0x04 | 0x100, VK_RETURN, {IDYES, IDNO}, IDNO},    // the second button is the default
      {0x03, VK_RETURN, {IDABORT, IDRETRY, IDIGNORE}, IDABORT},
  };
  for (const Case& k : cases) {
    answerWith(k.key);
    p145k::Reply r = call(p145::WinMessageBox, {"WinMessageBox", 1, 1, "Text", "Caf\xE9", 7, k.style});
    EXPECT_EQ(r.rc, 0) << k.style;
    EXPECT_EQ(r.numeric, k.answer) << k.style;
    EXPECT_EQ(seen.title, u"Caf\u00E9") << k.style;  // one-byte texts in the ANSI code page
    EXPECT_EQ(seen.buttons, k.buttons) << k.style;
  }
  answerWith(VK_RETURN);
  p145k::Reply r = call(p145::UniMessageBox, {"UniMessageBox", 1, 1, "Text", "Title", 7, 0});
  EXPECT_EQ(r.numeric, IDOK);
  // A wrong count or a text that is no text is refused before any box shows.
  EXPECT_EQ(call(p145::WinMessageBox, {"WinMessageBox", 1, 1, "Text", "Title", 7}).rc, p145::kRcCount);
  EXPECT_NE(call(p145::WinMessageBox, {"WinMessageBox", 1, 1, 5, "Title", 7, 0}).rc, 0);
}

}  // namespace
