// Copies to the clipboard on the X display it is given: Unicode text and a block under the
// registered format "KALO CDR", then says "ready" and keeps pumping the display (answering the
// selection requests of other clients) until its standard input closes. With the argument N the
// block is instead an N-byte character vector CDR whose data bytes are i * 7 mod 251.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kalo/winlayer.h"

// The test's large block: a one-byte character vector filling n bytes.
std::vector<unsigned char> bigCdr(size_t n) {
  std::vector<unsigned char> b(n);
  auto word = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + size_t(k)] = uint8_t(v >> (8 * k));
  };
  word(0, 0x2020), word(4, uint32_t(n)), word(8, uint32_t(n - 20)), b[12] = 4, b[13] = 1, word(16, uint32_t(n - 20));
  for (size_t i = 20; i < n; ++i) b[i] = uint8_t(i * 7 % 251);
  return b;
}

int main(int argc, char** argv) {
  if (!kalo::wl::init(kalo::wl::Backend::x11)) return 2;
  UINT cdr = RegisterClipboardFormatW(u"KALO CDR");
  const std::u16string text = u"copied ⍳⍴ text\r\nline two";
  const unsigned char block[32] = {0x20, 0x20, 0, 0, 32, 0, 0, 0, 3, 0, 0, 0, 4, 1, 0, 0, 3, 0, 0, 0, 'a', 0xF9, 'c'};
  if (!OpenClipboard(HWND{}) || !EmptyClipboard()) return 3;
  HGLOBAL t = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * 2);
  std::memcpy(GlobalLock(t), text.c_str(), (text.size() + 1) * 2);
  GlobalUnlock(t);
  SetClipboardData(CF_UNICODETEXT, t);
  std::vector<unsigned char> bytes(block, block + sizeof block);
  if (argc > 1) bytes = bigCdr(size_t(std::stoul(argv[1])));
  HGLOBAL c = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(c), bytes.data(), bytes.size());
  GlobalUnlock(c);
  SetClipboardData(cdr, c);
  CloseClipboard();
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) == 1) {
      char b;
      if (read(0, &b, 1) <= 0) break;
    }
    kalo::wl::flush();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return 0;
}
