// Integers as text: the decimal text (a sign position, blank or "-", then
// the digits) and the printed form (the decimal text and one blank).
#pragma once

#include <cstdint>
#include <string>

namespace runtime {

std::string decimalText(int32_t value);
std::string printedForm(int32_t value);

}  // namespace runtime
