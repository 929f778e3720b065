// One row of a numeric-value table: a text and either the real it reads as
// or the run-time error it raises. The check compares bits, so that the
// sign of a zero counts.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "runtime/numbers/numeric_value.h"
#include "support/error_of.h"

struct ValueCase {
  std::string text;
  double value;
  int error = 0;  // the expected error number, 0 for none
};

inline std::ostream& operator<<(std::ostream& out, const ValueCase& c) {
  std::string shown = c.text.size() > 40 ? c.text.substr(0, 20) + "..." : c.text;
  out << '"' << shown << "\" (" << c.text.size() << " chars)";
  if (c.error != 0) return out << " -> error " << c.error;
  out.precision(17);
  return out << " -> " << c.value;
}

inline void checkValueCase(const ValueCase& c) {
  double got = 0.0;
  int error = testing_support::errorOf([&] { got = runtime::numericValue(c.text); });
  EXPECT_EQ(error, c.error) << c;
  if (c.error != 0) return;
  EXPECT_EQ(got, c.value) << c;
  EXPECT_EQ(std::signbit(got), std::signbit(c.value)) << c;
}

// A table of rows: class NAME : public ValueTable {}; TEST_P(NAME, Reads) ...
class ValueTable : public testing::TestWithParam<ValueCase> {};
