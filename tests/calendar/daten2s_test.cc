/*
 * Checks how calendar::DATEN2S writes a date into a text that serves as its own template: the
 * length, 8 or 10, picks the layout and the third character is the separator. The year is also an
 * output, so each case states its value after the call. When month, day and year are all 0 the
 * date comes from the test platform's clock, which the tests set before the call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "calendar/calendar.h"
#include "support/test_platform.h"

namespace {

struct LayoutCase {
  int16_t month;
  int16_t day;
  int16_t year;
  std::string text;  // the template
  std::string written;
  int16_t yearAfter;
};

std::ostream& operator<<(std::ostream& out, const LayoutCase& c) {
  return out << c.month << ',' << c.day << ',' << c.year << " into \"" << c.text << '"';
}

class DateText : public testing::TestWithParam<LayoutCase> {};
TEST_P(DateText, Writes) {
  testing_support::TestPlatform platform;
  platform.date = runtime::CalendarDate{2024, 5, 17};
  const LayoutCase& c = GetParam();
  // The text and the year are copied because the call writes to both, and the parameter is
  // constant.
  std::string text = c.text;
  int16_t year = c.year;
  calendar::DATEN2S(c.month, c.day, year, text);
  EXPECT_EQ(text, c.written);
  EXPECT_EQ(year, c.yearAfter);
}
// Years below 80 have 2000 added and 80 to 99 have 1900: 79 gives 2079, 80 gives 1980 and -7 gives
// 1993. Years from 100 up stay as they are. With a length other than 8 or 10 neither the text nor
// the year changes, so 24 stays 24. Only three zeros ask for today; 0, 5, 0 is written out as
// 00-05-2000.
INSTANTIATE_TEST_SUITE_P(
    Table, DateText,
    testing::Values(LayoutCase{5, 7, 2024, "xx-xxxxxxx", "05-07-2024", 2024},
                    LayoutCase{5, 7, 24, "xx/xxxxxxx", "05/07/2024", 2024},
                    LayoutCase{5, 7, 24, "xx-xxxxx", "05-07-24", 2024},
                    LayoutCase{5, 7, 85, "xx.xxxxxxx", "05.07.1985", 1985},
                    LayoutCase{1, 1, 79, "xx-xxxxxxx", "01-01-2079", 2079},
                    LayoutCase{1, 1, 80, "xx-xxxxxxx", "01-01-1980", 1980},
                    LayoutCase{12, 31, 1999, "xx-xxxxx", "12-31-99", 1999},
                    LayoutCase{1, 1, 100, "xx-xxxxxxx", "01-01-0100", 100},
                    LayoutCase{1, 1, 100, "xx-xxxxx", "01-01-00", 100},
                    LayoutCase{5, 4, 12345, "xx-xxxxxxx", "05-04-2345", 12345},
                    LayoutCase{5, 4, -7, "xx-xxxxxxx", "05-04-1993", 1993},
                    LayoutCase{123, 4, 2024, "xx-xxxxxxx", "23-04-2024", 2024},
                    LayoutCase{-5, 4, 2024, "xx-xxxxxxx", "05-04-2024", 2024},
                    LayoutCase{0, 5, 0, "xx-xxxxxxx", "00-05-2000", 2000},
                    LayoutCase{0, 0, 5, "xx-xxxxxxx", "00-00-2005", 2005},
                    LayoutCase{0, 0, 0, "xx/xxxxxxx", "05/17/2024", 0},
                    LayoutCase{0, 0, 0, "xx/xxxxx", "05/17/24", 0},
                    LayoutCase{5, 7, 2024, "xx-xxxxxx", "xx-xxxxxx", 2024},
                    LayoutCase{5, 7, 2024, "", "", 2024},
                    LayoutCase{5, 7, 24, "05-07-2024 ", "05-07-2024 ", 24},
                    LayoutCase{0, 0, 0, "xx/xxxxxxxx", "xx/xxxxxxxx", 0},
                    // Only the third character is the separator.
                    LayoutCase{5, 7, 2024, "xx-xx/xxxx", "05-07-2024", 2024},
                    LayoutCase{5, 7, 2024, "71234567", "05207224", 2024},
                    // The extremes: signs dropped, last digits kept.
                    LayoutCase{-32768, -32768, -32768, "xx-xxxxxxx", "68-68-0768", -30768},
                    LayoutCase{32767, 32767, 32767, "xx-xxxxx", "67-67-67", 32767},
                    LayoutCase{1, 1, 79, "xx-xxxxx", "01-01-79", 2079}));

// Today's date is read at the call, in the template's layout and separator.
TEST(DateTextOfToday, FollowsTheClock) {
  testing_support::TestPlatform platform;
  platform.date = runtime::CalendarDate{12345, 6, 7};
  std::string text = "ab.cdefg";
  int16_t year = 0;
  calendar::DATEN2S(0, 0, year, text);
  EXPECT_EQ(text, "06.07.45");
  // The clock moves between two calls on the same platform, so a date remembered from the first
  // call would fail here.
  platform.date = runtime::CalendarDate{1999, 12, 31};
  text = "ab cdefghi";
  // The year is the variable from the first call. It must still be 0, or this call would not ask
  // for today.
  calendar::DATEN2S(0, 0, year, text);
  EXPECT_EQ(text, "12 31 1999");
  EXPECT_EQ(year, 0);
}

}  // namespace
