// A second process for the window layer's shared tests: it registers names and uses the
// clipboard as one command given on its command line, and prints what it got on one line.
//   msg NAME           the registered message number of NAME
//   put FORMAT TEXT    puts TEXT on the clipboard as Unicode text and as the registered FORMAT
//   get FORMAT         prints the clipboard's FORMAT text, or "none"
#include <cstdio>
#include <cstring>
#include <string>

#include "kalo/winlayer.h"

namespace {
std::u16string wide(const char* s) { return std::u16string(s, s + strlen(s)); }
std::string narrow(const char16_t* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && s[i]; ++i) out.push_back(char(s[i]));
  return out;
}
}  // namespace

int main(int argc, char** argv) {
  kalo::wl::init(kalo::wl::Backend::headless);
  if (argc >= 3 && !strcmp(argv[1], "msg")) {
    printf("%u\n", RegisterWindowMessageW(wide(argv[2]).c_str()));
    return 0;
  }
  if (argc >= 4 && !strcmp(argv[1], "put")) {
    UINT fmt = RegisterClipboardFormatW(wide(argv[2]).c_str());
    std::u16string text = wide(argv[3]);
    if (!OpenClipboard(HWND{})) return 2;
    EmptyClipboard();
    for (UINT f : {UINT(CF_UNICODETEXT), fmt}) {
      HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * 2);
      auto* p = static_cast<char16_t*>(GlobalLock(h));
      std::copy(text.begin(), text.end(), p);
      p[text.size()] = 0;
      GlobalUnlock(h);
      if (!SetClipboardData(f, h)) return 3;
    }
    CloseClipboard();
    printf("%u\n", fmt);
    return 0;
  }
  if (argc >= 3 && !strcmp(argv[1], "get")) {
    UINT fmt = RegisterClipboardFormatW(wide(argv[2]).c_str());
    if (!OpenClipboard(HWND{})) return 2;
    HANDLE h = GetClipboardData(fmt);
    if (!h) {
      printf("none\n");
    } else {
      auto* p = static_cast<const char16_t*>(GlobalLock(h));
      printf("%s\n", narrow(p, GlobalSize(h) / 2).c_str());
      GlobalUnlock(h);
    }
    CloseClipboard();
    return 0;
  }
  return 1;
}
