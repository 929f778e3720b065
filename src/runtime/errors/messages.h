// The message table: the text that a run-time error report shows for each
// error number.
#pragma once

#include <string_view>

namespace runtime {

// The text for `number`; "Unprintable error" for a number without an entry.
// Every text returned is NUL-terminated.
std::string_view messageText(int number);

}  // namespace runtime
