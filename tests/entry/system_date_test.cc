#include "runtime/run/system_date.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_platform.h"

namespace {

struct DateCase {
  runtime::CalendarDate date;
  std::string text;
};

std::ostream& operator<<(std::ostream& out, const DateCase& c) { return out << c.text; }

class SystemDateText : public testing::TestWithParam<DateCase> {};
TEST_P(SystemDateText, Writes) {
  testing_support::TestPlatform platform;
  platform.date = GetParam().date;
  EXPECT_EQ(runtime::systemDateText(), GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(
    Rules, SystemDateText,
    testing::Values(DateCase{{1999, 3, 5}, "03-05-1999"}, DateCase{{2000, 1, 1}, "01-01-2000"},
                    DateCase{{1980, 1, 1}, "01-01-1980"}, DateCase{{2099, 12, 31}, "12-31-2099"},
                    DateCase{{2024, 10, 9}, "10-09-2024"}, DateCase{{2100, 2, 28}, "02-28-2100"},
                    DateCase{{12345, 6, 7}, "06-07-2345"}, DateCase{{987, 6, 7}, "06-07-0987"}));

// The date is read again at every call, not kept from the first one.
TEST(SystemDateTextCalls, ReadTheClockEachTime) {
  testing_support::TestPlatform platform;
  platform.date = runtime::CalendarDate{2023, 12, 31};
  EXPECT_EQ(runtime::systemDateText(), "12-31-2023");
  platform.date = runtime::CalendarDate{2024, 1, 1};
  EXPECT_EQ(runtime::systemDateText(), "01-01-2024");
}

// Without a fixed date the text comes from the real clock: its shape holds.
TEST(SystemDateTextCalls, RealClockGivesTenCharacters) {
  std::string text = runtime::systemDateText();
  ASSERT_EQ(text.size(), 10u);
  EXPECT_EQ(text[2], '-');
  EXPECT_EQ(text[5], '-');
}

}  // namespace
