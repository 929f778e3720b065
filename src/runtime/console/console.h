// Console output: what the tool prints, in colour, on the screen model.
//
// On a terminal every operation also shows there; when standard output is
// redirected, printed items go to it as bytes with CR LF line ends, and
// colour and clear screen change only the model.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string_view>

namespace runtime::console {

void printLine(std::string_view text);  // the text, then a line end
void print(std::string_view text);      // the text; output goes on in the row
void printNumber(int32_t value);        // the number in its printed form

// Foreground 0 to 31 (16 and up blink), background 0 to 15; an omitted value
// keeps its setting. Anything else raises 5 "Illegal function call".
void setColour(std::optional<int16_t> foreground, std::optional<int16_t> background,
               std::source_location where = std::source_location::current());

void clearScreen();

}  // namespace runtime::console
