// The numeric value of a text: the number that its leading part writes, as
// an 8-byte real. This is how the command line and the fields of a date
// text are read.
#pragma once

#include <source_location>
#include <string_view>

namespace runtime {

// Raises 6 "Overflow" for a magnitude that reaches the largest finite real,
// 13 "Type mismatch" for a "%" or "&" suffix that the number does not fit.
double numericValue(std::string_view text,
                    std::source_location where = std::source_location::current());

}  // namespace runtime
