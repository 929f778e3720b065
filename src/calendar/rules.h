// The rules that every calendar operation reads the same way: short years,
// leap years, and the three month tables. Private to the calendar library.
#pragma once

#include <cstdint>

namespace calendar::rules {

// The day number of 12-31-32767, the last day that a 16-bit year can hold.
inline constexpr int32_t kLastDayNumber = 11'274'669;
// The last year whose days the day numbering covers exactly.
inline constexpr int32_t kLastYear = 32767;

// One digit per month, January first. The offset digit d gives the
// correction d - 1 to 30 x (month - 1), the days before the month in a
// common year; a length digit d gives a month of 28 + d days.
inline constexpr char kMonthOffsets[] = "120112234455";
inline constexpr char kLeapMonthLengths[] = "313232332323";
inline constexpr char kCommonMonthLengths[] = "303232332323";

// `month` must lie from 1 to 12.
inline int32_t monthOffset(int month) { return kMonthOffsets[month - 1] - 49; }
inline int32_t monthLength(bool leapYear, int month) {
  return (leapYear ? kLeapMonthLengths : kCommonMonthLengths)[month - 1] - 20;
}

// A year below 100 stands for 1900 plus it, negative years included.
inline int16_t shortYear(int16_t year) {
  return year < 100 ? static_cast<int16_t>(year + 1900) : year;
}

// The remainders truncate toward zero, so a negative year is a leap year only
// when 400 divides it.
inline bool isLeapYear(int32_t year) {
  return year % 400 == 0 || (year % 4 == 0 && year % 100 > 0);
}

}  // namespace calendar::rules
