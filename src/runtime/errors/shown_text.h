// Bytes that come from outside the program (a path, a file's name, another
// process's name) as a report shows them: plain text stays as it is, and
// whatever a terminal could obey instead of showing is written out as an
// escape, so that it can neither move the cursor, retitle the window nor
// begin a line of its own.
#pragma once

#include <string>
#include <string_view>

namespace runtime {

// `bytes` with each control byte (0 to 31 and 127), each C1 control in its
// UTF-8 form (C2 80 to C2 9F) and each byte that is not part of valid UTF-8
// written as \x and two lower-case hexadecimal digits; everything else, a
// backslash included, as it stands. What it gives back holds no byte it
// would escape, so a text passed through it twice reads as after once.
std::string shownText(std::string_view bytes);

}  // namespace runtime
