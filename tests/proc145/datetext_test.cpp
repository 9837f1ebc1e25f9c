// The characters a date/time picker's value takes: a locale's picture counted as its literal
// characters plus a width per element, for the pictures and name sizes of a table.
#include <gtest/gtest.h>

#include <string>

#include "proc145.h"

namespace {

TEST(Proc145DateText, PicturesCountTheirLiteralsAndAWidthPerElement) {
  const p145::DateNameSizes names{10, 10, 8};  // "Wednesday" and "September" with terminators
  struct Case {
    const char* picture;
    bool time;
    int chars;
  } cases[] = {
      {"dd/MM/yyyy", false, 10},          // 2 literals + 2 + 2 + 4
      {"M/d/yy", false, 8},               // 2 + 2 + 2 + 2
      {"dddd, MMMM d, yyyy", false, 29},  // 5 literals + 10 + 10 + 4
      {"ddd d MMM", false, 8},            // 2 + 3 + 3
      {"'Day' d", false, 8},              // quoted letters count, quotes do not: 4 + 2, and the
                                          // element search sees the y of "Day": + 2
      {"gg yyyy", false, 13},             // 1 + 8 + 4
      {"HH:mm:ss", true, 10},             // the colons and both m's: 4 + 2 + 2 + 2
      {"h:mm tt", true, 10},              // ':' ' ' m m + 2 + 2 + 2
      {"H:mm t", true, 9},                // ':' ' ' m m + 2 + 2 + 1
      {"'o''clock' H", true, 9},          // quoted letters count, quotes do not: 6 + ' ' + 2
  };
  for (const Case& c : cases) EXPECT_EQ(p145::PictureCharacters(c.picture, c.time, names), c.chars) << c.picture;
}

TEST(Proc145DateText, ThePickersStyleChoosesTimeLongOrShortDate) {
  // In the C locale: short date %m/%d/%y, time %H:%M:%S.
  EXPECT_EQ(p145::DateTimeTextWidth(0x9), 10);  // time
  EXPECT_EQ(p145::DateTimeTextWidth(0x0), 8);   // short date MM/dd/yy
  EXPECT_EQ(p145::DateTimeTextWidth(0x1), 8);   // the up-down bit keeps the picture
  EXPECT_EQ(p145::DateTimeTextWidth(0xC), 8);   // short date with century: still the short picture
  EXPECT_GT(p145::DateTimeTextWidth(0x4), 20);  // long date: the names in full
}

}  // namespace
