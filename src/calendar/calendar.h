// The calendar: dates as day numbers counted from 01-01-1899 (day 0), their
// validation, their text, and the moving of a date text by a number of days.
//
// Every argument is the caller's variable, in the order month, day, year
// first. Invalid dates are reported through out-parameters; the only
// run-time errors (runtime::RuntimeError) come from text that does not read
// as a number of 16 bits, or from a month outside 1 to 12 given to DATEA2R.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/errors/runtime_error.h"

namespace calendar {

// Month, day and year to a day number. A day past the end of its month
// counts on into the next months; a year below 100 stands for 1900 plus it.
void DATEA2R(int16_t month, int16_t day, int16_t year, int32_t& dayNumber);

// A day number to month, day and year (12-31-1898 for a negative number).
// Exact up to 11,274,669 (12-31-32767); past it the month and day stay real
// and the year wraps round in 16 bits.
void DATER2A(int16_t& month, int16_t& day, int16_t& year, int32_t dayNumber);

// invalid = -1 unless the triple is a real date from 01-01-1900 to
// 12-31-32767, a year below 100 standing for 1900 plus it; 0 when it is.
void CHECKDAT(int16_t month, int16_t day, int16_t year, int16_t& invalid);

// Writes the date in the layout of `text`: 10 characters give mm?dd?yyyy, 8
// give mm?dd?yy, with the third character of `text` as separator; any other
// length leaves everything unchanged. 0, 0, 0 writes today's date. The year
// passes the window (below 80: 2000 on, 80 to 99: 1900 on) and is stored back.
void DATEN2S(int16_t month, int16_t day, int16_t& year, std::string& text);

// Moves the date text `date` by `days` days, back when `direction` is not 0,
// and writes the result in the layout of `date`. code: 0 success, 2 the text
// holds no valid date or is neither 8 nor 10 characters long, 3 the result
// lies before 01-01-1899 or after 12-31-32767; `result` is changed only on
// success.
void CALCDATE(const std::string& date, int32_t days, int16_t direction, std::string& result,
              int16_t& code);

}  // namespace calendar
