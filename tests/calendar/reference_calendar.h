// An independent calendar to check the day numbering against: the standard
// library's proleptic Gregorian dates, counted from 01-01-1899.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>

namespace calendar_test {

inline constexpr std::chrono::sys_days kDayZero{std::chrono::year{1899} / 1 / 1};

inline int32_t referenceDayNumber(int year, int month, int day) {
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  return static_cast<int32_t>((std::chrono::sys_days{date} - kDayZero).count());
}

struct Date {
  int month;
  int day;
  int year;
  bool operator==(const Date&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Date& date) {
  return out << date.month << '-' << date.day << '-' << date.year;
}

inline Date referenceDate(int32_t dayNumber) {
  const std::chrono::year_month_day date{kDayZero + std::chrono::days{dayNumber}};
  return {static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())), static_cast<int>(date.year())};
}

// The number of days in the month, or 0 for a month outside 1 to 12.
inline int referenceMonthLength(int year, int month) {
  if (month < 1 || month > 12) return 0;
  const std::chrono::year_month_day_last last{
      std::chrono::year{year},
      std::chrono::month_day_last{std::chrono::month{static_cast<unsigned>(month)}}};
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

}  // namespace calendar_test
