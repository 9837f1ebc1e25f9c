// Fuzz target for the picture services: any bytes, at their exact length, are decoded as a
// picture and made a bitmap and an icon, at their own size and at a small one, and read as a
// .cur or .ani cursor file; whatever is made must be a sound handle of the size asked for.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "kalo/panekit.h"

namespace {

void fail(int line) {
  fprintf(stderr, "pictures fuzz: check at line %d failed\n", line);
  abort();
}
#define check(ok) ((ok) ? (void)0 : fail(__LINE__))

int widthOf(HBITMAP bm) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  HDC dc = CreateCompatibleDC(HDC{});
  GetDIBits(dc, bm, 0, 0, nullptr, &info, DIB_RGB_COLORS);
  DeleteDC(dc);
  return info.bmiHeader.biWidth;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    kalo::wl::init(kalo::wl::Backend::headless);
    return GdiPlusRun(1) == 0;
  }();
  check(ready);
  std::vector<uint8_t> src(data, data + size);  // exact size: a read past the end is caught
  for (int side : {0, 5}) {
    if (auto bm = HBITMAP(uint32_t(GdiPlusLoadImageData(src.data(), uint32_t(size), side, side, 1))); uint32_t(bm)) {
      if (side) check(widthOf(bm) == side);
      DeleteObject(bm);
    }
    if (auto icon = reinterpret_cast<HICON>(GdiPlusLoadImageData(src.data(), uint32_t(size), side, side, 3))) {
      ICONINFO ii{};
      check(GetIconInfo(icon, &ii));
      DeleteObject(ii.hbmColor);
      DeleteObject(ii.hbmMask);
      DestroyIcon(icon);
    }
  }
  if (HCURSOR cursor = kalo::wl::cursorFromBytes(src.data(), size)) {
    ICONINFO ii{};
    check(GetIconInfo(cursor, &ii));
    check(!ii.fIcon && widthOf(ii.hbmColor) > 0 && widthOf(ii.hbmColor) <= 256);
    check(int(ii.xHotspot) < widthOf(ii.hbmColor));
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    check(DestroyCursor(cursor));
  }
  return 0;
}
