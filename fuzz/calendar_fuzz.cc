// The calendar on arbitrary texts and numbers: CALCDATE and DATEN2S with
// whatever the input holds, and the day numbering and validation under
// them. Invalid dates come back through the result codes; the only other
// way out is a run-time error.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "calendar/calendar.h"
#include "fuzz_input.h"
#include "runtime/errors/runtime_error.h"

namespace {

using fuzzing::propertyFailed;

// Feeds CALCDATE any text, count and direction, so only the result codes and the untouched result
// can be checked, not the date itself.
void calcDate(fuzzing::FuzzInput& input) {
  int32_t days = input.integer<int32_t>();
  int16_t direction = input.integer<int16_t>();
  std::string date = input.text();
  std::string result = "unchanged";
  // No accepted code equals -7, so a call that returns without setting the code fails the range
  // check below.
  int16_t code = -7;
  try {
    calendar::CALCDATE(date, days, direction, result, code);
  } catch (const runtime::RuntimeError&) {
    return;
  }
  // A move of more than 8,315,841 days can leave the calendar's last day
  // behind, where neither the code nor the text is settled.
  bool settled = days > -8000000 && days < 8000000;
  // Code 0 is a move made, 2 an impossible date and 3 a move before 01-01-1899;
  // calcDateAgainstReference ties each one to its cause.
  if (settled && code != 0 && code != 2 && code != 3)
    propertyFailed("CALCDATE result code out of range");
  if ((code == 2 || code == 3) && result != "unchanged")
    propertyFailed("CALCDATE changed the result on failure");
}

// The day number of a real date, counted by the standard library.
namespace chrono = std::chrono;
// Day number 0, so 12-31-1899 is 364 and 01-01-1900 is 365.
const chrono::sys_days kFirstDay = chrono::sys_days(chrono::year(1899) / chrono::January / 1);

int32_t referenceDayNumber(chrono::year_month_day date) {
  return static_cast<int32_t>((chrono::sys_days(date) - kFirstDay).count());
}

// A well-formed date text moved by a bounded count, against the standard
// library's calendar.
void calcDateAgainstReference(fuzzing::FuzzInput& input) {
  // Day and month are drawn apart, so impossible dates such as 02-31 come up and exercise the
  // refusal below.
  unsigned m = 1 + input.byte() % 12;
  unsigned d = 1 + input.byte() % 31;
  bool shortLayout = input.byte() % 4 == 0;
  int y = shortLayout ? input.byte() % 100 : 1900 + input.integer<uint16_t>() % 8100;
  // The remainder keeps its sign, giving -2,999,999 to 2,999,999: negating it cannot overflow, and
  // it stays well inside the bound calcDate treats as settled. That is why no run-time error is
  // caught here.
  int32_t count = input.integer<int32_t>() % 3000000;
  int16_t direction = static_cast<int16_t>(input.byte() % 3 - 1);
  char separator = input.byte() % 2 ? '/' : '-';
  char text[16];
  if (shortLayout) {
    std::snprintf(text, sizeof text, "%02u%c%02u%c%02d", m, separator, d, separator, y);
  } else {
    std::snprintf(text, sizeof text, "%02u%c%02u%c%04d", m, separator, d, separator, y);
  }
  std::string result = "unchanged";
  int16_t code = -7;
  calendar::CALCDATE(text, count, direction, result, code);

  // A two-digit year always means 19yy on the way in, so 24 is 1924.
  chrono::year_month_day date{chrono::year(shortLayout ? 1900 + y : y), chrono::month(m),
                              chrono::day(d)};
  if (!date.ok()) {
    if (code != 2 || result != "unchanged") propertyFailed("CALCDATE took an impossible date");
    return;
  }
  // Direction 0 adds the count and any other value subtracts it, so a negative count with
  // direction 1 moves forward.
  chrono::sys_days moved = chrono::sys_days(date) + chrono::days(direction != 0 ? -count : count);
  // The first day itself is still allowed: 01/01/1900 moved back 365 days gives 01/01/1899, and
  // 366 must give code 3.
  if (moved < kFirstDay) {
    if (code != 3 || result != "unchanged") propertyFailed("CALCDATE moved before 01-01-1899");
    return;
  }
  chrono::year_month_day to{moved};
  char expected[16];
  // The year wraps to the width of the layout: 12/31/9999 plus one day shows 0000, and 12/31/99
  // plus one day shows 00.
  int shownYear = static_cast<int>(to.year()) % (shortLayout ? 100 : 10000);
  std::snprintf(expected, sizeof expected, shortLayout ? "%02u%c%02u%c%02d" : "%02u%c%02u%c%04d",
                static_cast<unsigned>(to.month()), separator, static_cast<unsigned>(to.day()),
                separator, shownYear);
  if (code != 0 || result != expected) propertyFailed("CALCDATE moved to another date");
}

void dateToText(fuzzing::FuzzInput& input) {
  int16_t month = input.integer<int16_t>();
  int16_t day = input.integer<int16_t>();
  int16_t year = input.integer<int16_t>();
  std::string text = input.text();
  const std::string before = text;
  const int16_t yearBefore = year;
  try {
    calendar::DATEN2S(month, day, year, text);
  } catch (const runtime::RuntimeError&) {
    return;
  }
  // Only texts of 8 or 10 characters are date layouts; at any other length both the text and the
  // year must come back as they went in.
  if (before.size() != 8 && before.size() != 10) {
    if (text != before || year != yearBefore)
      propertyFailed("DATEN2S changed a text of another length");
  } else if (text.size() != before.size()) {
    propertyFailed("DATEN2S changed the layout's length");
  }
}

void dayNumbers(fuzzing::FuzzInput& input) {
  int16_t month = input.integer<int16_t>();
  int16_t day = input.integer<int16_t>();
  int16_t year = input.integer<int16_t>();
  int32_t number = input.integer<int32_t>();
  try {
    // Starts at neither 0 nor -1, so a flag left unset is noticed.
    int16_t invalid = 7;
    calendar::CHECKDAT(month, day, year, invalid);
    if (invalid != 0 && invalid != -1) propertyFailed("CHECKDAT flag is neither -1 nor 0");
    int32_t counted = 0;
    // Called for invalid dates too, where the number is ignored and only a crash or stray
    // exception would count.
    calendar::DATEA2R(month, day, year, counted);
    if (invalid == 0) {
      // A valid date goes to its day number and back unchanged.
      int16_t m = 0, d = 0, y = 0;
      calendar::DATER2A(m, d, y, counted);
      int16_t fullYear = year < 100 ? static_cast<int16_t>(year + 1900) : year;
      if (m != month || d != day || y != fullYear) propertyFailed("day number does not go back");
      chrono::year_month_day date{chrono::year(fullYear),
                                  chrono::month(static_cast<unsigned>(month)),
                                  chrono::day(static_cast<unsigned>(day))};
      // The round trip alone would miss an offset shared by both conversions, so the number is
      // also held against the standard library.
      if (counted != referenceDayNumber(date)) propertyFailed("day number is not the calendar's");
    }
  } catch (const runtime::RuntimeError&) {
  }
  // A separate try, so that an error above does not keep the arbitrary day number from being
  // tested.
  try {
    int16_t m = 0, d = 0, y = 0;
    calendar::DATER2A(m, d, y, number);
  } catch (const runtime::RuntimeError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FuzzInput input(data, size);
  // Each pass takes at least its selector byte, so the loop ends; a step cut short reads zeros.
  while (!input.empty()) {
    switch (input.byte() % 4) {
      case 0: calcDate(input); break;
      case 1: dateToText(input); break;
      case 2: dayNumbers(input); break;
      default: calcDateAgainstReference(input); break;
    }
  }
  return 0;
}
