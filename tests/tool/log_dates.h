// Dates for log fixtures, computed from the real clock the way a user's log
// would carry them.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace testing_support {

inline std::chrono::sys_days localToday() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::chrono::sys_days(std::chrono::year(local.tm_year + 1900) /
                               std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)) /
                               std::chrono::day(static_cast<unsigned>(local.tm_mday)));
}

// mm, sep, dd, sep, yy of the day `daysAgo` days before `today`.
inline std::string logDate(std::chrono::sys_days today, int daysAgo, char separator = '/') {
  std::chrono::year_month_day date{today - std::chrono::days(daysAgo)};
  char text[16];
  std::snprintf(text, sizeof text, "%02u%c%02u%c%02d", static_cast<unsigned>(date.month()),
                separator, static_cast<unsigned>(date.day()), separator,
                static_cast<int>(date.year()) % 100);
  return text;
}

}  // namespace testing_support
