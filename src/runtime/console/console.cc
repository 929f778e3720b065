#include "runtime/console/console.h"

#include "runtime/errors/runtime_error.h"

namespace runtime::console {
void printLine(std::string_view) {}
void print(std::string_view) {}
void printNumber(int32_t) {}
void setColour(std::optional<int16_t>, std::optional<int16_t>, std::source_location) {}
void clearScreen() {}
}  // namespace runtime::console
