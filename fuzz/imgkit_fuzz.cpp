// Fuzz target for the imaging kit's readers: the first byte picks a file type, the rest is the
// file. Whatever a reader accepts must be an image of the size it reported, and must write back
// out through the same handler (or be refused with a code) and widen to 24 bits without
// complaint.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <iterator>
#include <string>

#include <kalo/imgkit.h>

namespace {

void fail(int line) {
  fprintf(stderr, "imgkit fuzz: check at line %d failed\n", line);
  abort();
}
#define check(ok) ((ok) ? (void)0 : fail(__LINE__))

const char* const kTypes[] = {"bmp", "gif", "pcx", "tif", "tga", "vid", "pgm", "ppm", "zlk",
                              "vtx", "xbm", "spr", "pse", "cvp", "jpg", "img", "iff"};
const char* const kOptions[] = {"", "width=7", "index=1", "fixrec", "zpl", "width=0"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string name = std::string("f.") + kTypes[data[0] % std::size(kTypes)];
  const char* options = kOptions[(data[0] / std::size(kTypes)) % std::size(kOptions)];
  imgkit::MemIo io;
  int fd = io.Source(data + 1, size - 1);
  int w = 0, h = 0, bpp = 0;
  int hrc = imgkit::ReadHeader(io, fd, name, options, &w, &h, &bpp);
  io.Seek(fd, 0, 0);
  imgkit::Image im;
  int rc = imgkit::ReadImage(io, fd, name, options, &im);
  if (rc != 0) return 0;
  check(hrc == 0 && im.w == w && im.h == h);
  check(im.w > 0 && im.h > 0 && im.rows.size() == im.Stride() * size_t(im.h));
  int out = io.NewTarget();
  int wrc = imgkit::WriteImage(io, out, name, options, im);
  check(wrc >= 0);
  // Widened to 24 bits it is made, or refused for room when those rows would pass the limit
  // every image has (a 1-bit image can be 24 times as wide as a colour one of the same bytes).
  imgkit::Image wide;
  wide.w = im.w, wide.h = im.h, wide.bpp = 24;
  uint64_t wideBytes = uint64_t(wide.Stride()) * uint64_t(im.h);
  int widened = imgkit::WidenTo24(im, &wide);
  check(widened == 0 || (widened == imgkit::GBM_ERR_MEM && wideBytes > (uint64_t(1) << 31)));
  return 0;
}
