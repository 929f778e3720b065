// A caller from outside: it knows the calendar only through its public
// header and links nothing but the calendar library.
#include <cstdio>
#include <string>

#include "calendar/calendar.h"

int main() {
  int failures = 0;
  // A failed check is printed and counted, and the run goes on, so one run reports every check
  // that fails.
  auto expect = [&failures](bool holds, const char* what) {
    if (!holds) {
      std::printf("failed: %s\n", what);
      ++failures;
    }
  };

  std::string cutoff;
  int16_t code = 99;
  calendar::CALCDATE("05-17-2024", 30, 1, cutoff, code);
  expect(code == 0 && cutoff == "04-17-2024", "CALCDATE moves a date back");

  int32_t dayNumber = 0;
  calendar::DATEA2R(5, 17, 2024, dayNumber);
  expect(dayNumber == 45'792, "DATEA2R counts from 1899");

  int16_t month = 0;
  int16_t day = 0;
  int16_t year = 0;
  // This takes the number that DATEA2R has just stored, so a wrong count there makes this check
  // fail as well.
  calendar::DATER2A(month, day, year, dayNumber);
  expect(month == 5 && day == 17 && year == 2024, "DATER2A converts back");

  int16_t invalid = 0;
  calendar::CHECKDAT(2, 29, 1900, invalid);
  expect(invalid == -1, "CHECKDAT refuses 02-29-1900");

  // The eight characters select the two-digit year and the third one gives the separator. The year
  // variable is written too: 24 comes back as 2024.
  std::string text = "xx/xxxxx";
  year = 24;
  calendar::DATEN2S(5, 7, year, text);
  expect(text == "05/07/24" && year == 2024, "DATEN2S writes a short layout");

  try {
    calendar::CALCDATE("05 17 2024", 1, 1, cutoff, code);
    expect(false, "CALCDATE raises on an unreadable date");
  } catch (const runtime::RuntimeError& error) {
    expect(error.number() == runtime::errors::kOverflow, "the run-time error is Overflow");
  }

  if (failures == 0) std::printf("calendar consumer: all calls behave\n");
  // The exit status is what tells the caller that a check failed.
  return failures == 0 ? 0 : 1;
}
