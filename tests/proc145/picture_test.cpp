// Pictures given as the bytes of an image file: a sound one is shown, and one whose header claims
// a size beyond the limit is refused before anything that size is made.
#include <gtest/gtest.h>

#include <string>

#include "p145_request_kit.h"
#include "proc145.h"

namespace {

using p145k::call;

class Proc145Picture : public p145k::ProcessorTest {};

// A picture given as bytes: a one-item nested vector holding them as characters.
p145::Cdr bytes(const std::string& b) { return p145k::nested({p145k::Item(p145::NewStringCdr(b))}); }

TEST_F(Proc145Picture, BytesClaimingAHugePictureAreRefused) {
  p145k::Reply d = call(p145::WinCreateDlg, {"WinCreateDlg", 1, 1, 0, "visible", 0});
  ASSERT_EQ(d.rc, 0);
  int32_t button = p145k::control(d.numeric, "push button", "");
  // A 2 by 2 PNG.
  const std::string png(
      "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x02\x08\x06\0\0\0\x72\xb6\x0d\x24\0\0\0\x14IDATx\x9c\x63"
      "\xf8\xcf\xc0\xf0\x1f\x08\x18\x80\x14\x03\x98\x0d\0\x51\xc0\x08\xf8\x5d\x26\x5f\xff\0\0\0\0IEND\xae\x42\x60\x82",
      77);
  p145k::Reply ok = call(p145::AplSetProperty, {"AplSetProperty", button, "PICTURE", bytes(png)});
  EXPECT_EQ(ok.rc, 0);
  EXPECT_EQ(ok.numeric, 0);
  // A BMP header claiming 30000 by 30000 pixels.
  std::string huge(54, '\0');
  huge[0] = 'B', huge[1] = 'M', huge[10] = 54, huge[14] = 40;
  huge[18] = 0x30, huge[19] = 0x75, huge[22] = 0x30, huge[23] = 0x75, huge[26] = 1, huge[28] = 24;
  p145k::Reply refused = call(p145::AplSetProperty, {"AplSetProperty", button, "PICTURE", bytes(huge)});
  EXPECT_EQ(refused.rc, 0);
  EXPECT_EQ(refused.numeric, 4);
  call(p145::WinDestroyWindow, {"WinDestroyWindow", d.numeric});
}

}  // namespace
