// Stored names as file names: what must not reach the file system is escaped, everything else is
// plain UTF-8, and every file name reads back as the name it came from.
#include "kalo/namefile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NameFiles, OnlyWhatAFileNameCannotHoldIsEscapedAndEveryNameReadsBack) {
  struct Case {
    std::u16string name;
    const char16_t* escapeFirst;
    std::string file;
  } const cases[] = {
      {u"Session Manager", u"", "Session Manager"},
      {u"a/b", u"", "a%2Fb"},
      {u"100%", u"", "100%25"},
      {std::u16string(u"x\0y", 3), u"", "x%00y"},
      {u"..", u"", ".."},  // the options store renames these itself
      {u"..", u".=", "%2E."},
      {u".profile", u".=", "%2Eprofile"},
      {u"=x=y", u".=", "%3Dx=y"},
      {u"a.b", u".=", "a.b"},
      {u"é€", u"", "\xC3\xA9\xE2\x82\xAC"},
      {u"⍴⍳", u"", "\xE2\x8D\xB4\xE2\x8D\xB3"},
      {u"%/%", u".=", "%25%2F%25"},
  };
  for (const auto& c : cases) {
    std::string file = kalo::NameToFileName(c.name, c.escapeFirst);
    EXPECT_EQ(file, c.file) << c.file;
    EXPECT_EQ(kalo::FileNameToName(file.c_str()), c.name) << c.file;
  }
  // A percent sign not followed by two hex digits is read as itself.
  EXPECT_EQ(kalo::FileNameToName("50%x%4"), u"50%x%4");
  EXPECT_EQ(kalo::FileNameToName("%41%2e"), u"A.");
}

}  // namespace
