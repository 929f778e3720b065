// Today's date as the 10-character text mm-dd-yyyy.
#pragma once

#include <string>

namespace runtime {

// Reads the platform's calendar date afresh at every call.
std::string systemDateText();

}  // namespace runtime
