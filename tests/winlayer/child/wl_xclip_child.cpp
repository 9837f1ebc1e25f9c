// Copies to the clipboard on the X display it is given: Unicode text and a block under the
// registered format "KALO CDR", then says "ready" and keeps pumping the display (answering the
// selection requests of other clients) until its standard input closes.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kalo/winlayer.h"

int main() {
  if (!kalo::wl::init(kalo::wl::Backend::x11)) return 2;
  UINT cdr = RegisterClipboardFormatW(u"KALO CDR");
  const std::u16string text = u"copied ⍳⍴ text\r\nline two";
  const unsigned char block[32] = {0x20, 0x20, 0, 0, 32, 0, 0, 0, 3, 0, 0, 0, 4, 1, 0, 0, 3, 0, 0, 0, 'a', 0xF9, 'c'};
  if (!OpenClipboard(HWND{}) || !EmptyClipboard()) return 3;
  HGLOBAL t = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * 2);
  std::memcpy(GlobalLock(t), text.c_str(), (text.size() + 1) * 2);
  GlobalUnlock(t);
  SetClipboardData(CF_UNICODETEXT, t);
  HGLOBAL c = GlobalAlloc(GMEM_MOVEABLE, sizeof block);
  std::memcpy(GlobalLock(c), block, sizeof block);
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
