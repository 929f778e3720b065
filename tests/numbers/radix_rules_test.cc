// The finer rules of numbers after "&", one table per rule.
#include <gtest/gtest.h>

#include <string>

#include "numbers/value_case.h"

namespace {

using std::string;

// Prefix, digits of the base, sign and the 16-bit reading.
class RadixDigits : public ValueTable {};
TEST_P(RadixDigits, Reads) { checkValueCase(GetParam()); }
// Reading stops at the first character that is no digit of the base: &8 has no octal digit and
// gives 0, &19 gives 1. The size of the value, not the count of digits, picks the 16-bit reading,
// so leading zeros before FFFF still give -1. A minus is applied before that choice: &H-FFFF is
// -65535 and not 1.
INSTANTIATE_TEST_SUITE_P(
    Rule, RadixDigits,
    testing::Values(ValueCase{"&o17", 15}, ValueCase{"&hFfFf", -1}, ValueCase{"&8", 0},
                    ValueCase{"&19", 1}, ValueCase{"&HG", 0}, ValueCase{"&H1G", 1},
                    ValueCase{"&H1 2", 1}, ValueCase{"&H\t1F", 0}, ValueCase{"& H1F", 0},
                    ValueCase{"&H+1F", 31}, ValueCase{"&H-1", -1}, ValueCase{"&H-0", 0},
                    ValueCase{"&-", 0}, ValueCase{"&H-FFFF", -65535}, ValueCase{"&H--1", 0},
                    ValueCase{"&H7FFF", 32767}, ValueCase{"&O177777", -1},
                    ValueCase{"&O200000", 65536}, ValueCase{"&177777&", 65535},
                    ValueCase{"&H7FFFFFFF", 2147483647}, ValueCase{"&H80000000", -2147483648.0},
                    ValueCase{"&H-80000000", -2147483648.0}, ValueCase{"&O37777777777", -1},
                    ValueCase{"&H0000000000FFFF", -1}));

// Beyond 32 bits the digits wrap round modulo 2^32, and so does the sign.
class RadixWrap : public ValueTable {};
TEST_P(RadixWrap, Reads) { checkValueCase(GetParam()); }
// The wrap comes before the 16-bit reading: &H10000FFFF is first cut to FFFF and then read as -1,
// unless the suffix & keeps it at 65535. With a sign, &H-80000001 becomes 2^32 - 2147483649 =
// 2147483647.
INSTANTIATE_TEST_SUITE_P(Rule, RadixWrap,
                         testing::Values(ValueCase{"&H100000000", 0}, ValueCase{"&H1FFFFFFFF", -1},
                                         ValueCase{"&H10000FFFF", -1},
                                         ValueCase{"&H10000FFFF&", 65535},
                                         ValueCase{"&H-80000001", 2147483647},
                                         ValueCase{"&H-100000001", -1},
                                         ValueCase{"&O40000000000", 0}));

// The type suffix comes right after the digits: a blank ends the number.
class RadixSuffix : public ValueTable {};
TEST_P(RadixSuffix, Reads) { checkValueCase(GetParam()); }
// In "&HFFFF &" the blank hides the suffix, so the value stays -1. The range for % is checked on
// the signed 32-bit value: &HFFFFFFFF% is -1 and fits, &H1FFFF% is 131071 and raises 13. A suffix
// with no digits before it raises 13 too, although a bare &H reads as 0.
INSTANTIATE_TEST_SUITE_P(Rule, RadixSuffix,
                         testing::Values(ValueCase{"&H1F %", 31}, ValueCase{"&HFFFF &", -1},
                                         ValueCase{"&H8000%", -32768}, ValueCase{"&HFFFFFFFF%", -1},
                                         ValueCase{"&H10000&", 65536}, ValueCase{"&HFFFF&%", 65535},
                                         ValueCase{"&H1F!", 31}, ValueCase{"&H1F#", 31},
                                         ValueCase{"&HFFFFFFFF&", -1}, ValueCase{"&H1FFFF%", 0, 13},
                                         ValueCase{"&H-8001%", 0, 13}, ValueCase{"&H%", 0, 13},
                                         ValueCase{"&%", 0, 13}, ValueCase{"&H&", 0, 13},
                                         ValueCase{"&H-%", 0, 13}));

// At most 255 characters from the one after the prefix.
class RadixWindow : public ValueTable {};
TEST_P(RadixWindow, Reads) { checkValueCase(GetParam()); }
// With 254 zeros the 1 is the 255th character and the F is cut off, which gives 1; with 253 zeros
// both count, which gives 31. A suffix uses up a place as well: after 251 zeros and FFFF the &
// falls outside and the result is -1. Blanks before the & are not counted.
INSTANTIATE_TEST_SUITE_P(Rule, RadixWindow,
                         testing::Values(ValueCase{"&H" + string(254, '0') + "1F", 1},
                                         ValueCase{"&H" + string(253, '0') + "1F", 31},
                                         ValueCase{"&" + string(254, '0') + "17", 1},
                                         ValueCase{"&O" + string(254, '0') + "17", 1},
                                         ValueCase{"&H" + string(251, '0') + "FFFF&", -1},
                                         ValueCase{"&H" + string(250, '0') + "FFFF&", 65535},
                                         ValueCase{"&H" + string(250, '0') + "1FFFF%", 131071},
                                         ValueCase{"&H" + string(249, '0') + "1FFFF%", 0, 13},
                                         ValueCase{string(300, ' ') + "&H1F", 31}));

}  // namespace
