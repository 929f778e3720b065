// The numeric value as the tool's users meet it: the reference table of
// texts and values.
#include <gtest/gtest.h>

#include "numbers/value_case.h"

namespace {

class ReferenceTable : public ValueTable {};
TEST_P(ReferenceTable, Reads) { checkValueCase(GetParam()); }
// The row "-0" expects a positive zero, since the check also compares the sign bit. Hexadecimal
// values up to &HFFFF are read as signed 16-bit numbers, so &HFFFF is 65535 - 65536 = -1, while
// the suffix in &HFFFF& asks for the wider reading, 65535. A value that its suffix cannot hold
// raises 13, as 40000% does, and so does a fraction before %. A real that is too large raises 6,
// but one that is too small, such as 1E-400, quietly becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReferenceTable,
    testing::Values(
        ValueCase{"", 0}, ValueCase{"abc", 0}, ValueCase{"  12", 12}, ValueCase{"1 2 3", 123},
        ValueCase{"- 5", -5}, ValueCase{"--5", 0}, ValueCase{"+7", 7}, ValueCase{"12-25-1999", 12},
        ValueCase{"25-1999", 25}, ValueCase{"1999", 1999}, ValueCase{"0012.50", 12.5},
        ValueCase{".5", 0.5}, ValueCase{"1.2.3", 1.2}, ValueCase{"1,000", 1}, ValueCase{"3O", 3},
        ValueCase{"1E3", 1000}, ValueCase{"1e3", 1000}, ValueCase{"2D2", 200}, ValueCase{"1E", 1},
        ValueCase{"1E+", 1}, ValueCase{"1+5", 1}, ValueCase{"-0", 0}, ValueCase{"&H1F", 31},
        ValueCase{"&h1f", 31}, ValueCase{" &H1F", 31}, ValueCase{"&H 1F", 0}, ValueCase{"&O17", 15},
        ValueCase{"&17", 15}, ValueCase{"&HFFFF", -1}, ValueCase{"&H8000", -32768},
        ValueCase{"&HFFFF&", 65535}, ValueCase{"&H10000", 65536}, ValueCase{"&HFFFFFFFF", -1},
        ValueCase{"&H", 0}, ValueCase{"&", 0}, ValueCase{"7%", 7}, ValueCase{"7 %", 7},
        ValueCase{"7&", 7}, ValueCase{"7!", 7}, ValueCase{"7#", 7}, ValueCase{"-32768%", -32768},
        ValueCase{"&HFFFF%", -1}, ValueCase{"7.5%", 0, 13}, ValueCase{"40000%", 0, 13},
        ValueCase{"32768%", 0, 13}, ValueCase{"3000000000&", 0, 13}, ValueCase{"&H10000%", 0, 13},
        ValueCase{"%", 0, 13}, ValueCase{"1E400", 0, 6}, ValueCase{"2E308", 0, 6},
        ValueCase{"1E-400", 0}, ValueCase{"1E-32767", 0}));

}  // namespace
