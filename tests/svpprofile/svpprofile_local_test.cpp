// The local-only build resolves no address and formats stored bytes as they lie.
#include "svpprofile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

TEST(ProfileLocal, AddressesAreNotResolved) {
  EXPECT_EQ(resolveaddr("127.0.0.1"), 0u);
  char buf[16];
  uint32_t addr;
  const unsigned char bytes[4] = {1, 2, 3, 4};
  std::memcpy(&addr, bytes, 4);
  EXPECT_EQ(formatIP(buf, addr), 7);
  EXPECT_STREQ(buf, "1.2.3.4");

  // A named machine resolves to 0, so its entry still answers the lookup.
  char tmpl[] = "/tmp/svpprofile.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string path = std::string(tmpl) + "/local.prf";
  std::ofstream(path) << ":svopid.5000 :address.127.0.0.1 :userid.ann :processor.227\n";
  int n = 5000;
  ProcId id{};
  EXPECT_EQ(svpprof::getxid(path, &n, &id), 0);
  EXPECT_EQ(id.addr, 0u);
  EXPECT_EQ(id.proc, 227);
  std::filesystem::remove_all(tmpl);
}
