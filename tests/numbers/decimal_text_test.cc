/*
 * Checks how integers become text in three forms: with a sign place in front, the same with a
 * blank after it, and cut or padded with zeros to a width. One parameterised table drives the
 * first two, so both are held to the same digits, while the padded cases run in a plain loop.
 */
#include "runtime/numbers/decimal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TextCase {
  int32_t value;
  std::string text;
};

std::ostream& operator<<(std::ostream& out, const TextCase& c) { return out << c.value; }

class DecimalText : public testing::TestWithParam<TextCase> {};
TEST_P(DecimalText, Writes) {
  EXPECT_EQ(runtime::decimalText(GetParam().value), GetParam().text);
  EXPECT_EQ(runtime::printedForm(GetParam().value), GetParam().text + " ");
}
// The smallest value is written as a subtraction because 2147483648 alone does not fit a 32-bit
// int.
INSTANTIATE_TEST_SUITE_P(Rules, DecimalText,
                         testing::Values(TextCase{0, " 0"}, TextCase{7, " 7"}, TextCase{-7, "-7"},
                                         TextCase{10, " 10"}, TextCase{-100, "-100"},
                                         TextCase{32767, " 32767"}, TextCase{-32768, "-32768"},
                                         TextCase{2147483647, " 2147483647"},
                                         TextCase{-2147483647 - 1, "-2147483648"}));

TEST(PrintedForm, ZeroIsThreeCharacters) { EXPECT_EQ(runtime::printedForm(0), " 0 "); }

struct PaddedCase {
  uint32_t value;
  size_t width;
  std::string text;
};

// A number too long for its width loses its leading digits: 12345 at width 4 gives 2345, and 30768
// keeps its inner zero as 0768.
TEST(ZeroPadded, KeepsTheLastDigitsAtTheWidth) {
  const PaddedCase cases[] = {
      {0, 2, "00"},       {5, 2, "05"},       {12, 2, "12"},
      {123, 2, "23"},     {7, 4, "0007"},     {2024, 4, "2024"},
      {12345, 4, "2345"}, {30768, 4, "0768"}, {4294967295u, 10, "4294967295"},
      {9, 0, ""}};
  for (const PaddedCase& c : cases) {
    EXPECT_EQ(runtime::zeroPadded(c.value, c.width), c.text) << c.value << " in " << c.width;
  }
}

}  // namespace
