// The Java VM's start options and the Java level check, without a VM: what processor 14 asks
// the VM for with and without CLASSPATH and javaxmx, and which specification versions it takes.
#include <gtest/gtest.h>

#include "javalink.h"

namespace {

TEST(JavaStart, OptionsFollowClassPathAndHeapSize) {
  using V = std::vector<std::string>;
  EXPECT_EQ(JavaOptions(nullptr, "", ""), (V{"-Djava.class.path=.", "-Xrs"}));
  EXPECT_EQ(JavaOptions("/a.jar:/b", "256m", ""), (V{"-Djava.class.path=/a.jar:/b", "-Xrs", "-Xmx256m"}));
  EXPECT_EQ(JavaOptions(nullptr, "", "/opt/kalo/lib"),
            (V{"-Djava.class.path=.", "-Xrs", "-Djava.library.path=/opt/kalo/lib"}));
}

TEST(JavaStart, LevelIsTheLeadingNumberOfTheVersion) {
  struct Case {
    const char* version;
    bool accepted;
  } cases[] = {{"1.4", true}, {"1.3", false}, {"1.10", false}, {"9", true}, {"17", true}, {"", false}, {"x", false}};
  for (const Case& c : cases) EXPECT_EQ(JavaLevelAccepted(c.version), c.accepted) << c.version;
}

}  // namespace
