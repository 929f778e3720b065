// Bytes that come from outside the program (a path, a file's name, another
// process's name) as a report shows them: plain text stays as it is, and
// whatever a terminal could obey instead of showing is written out as an
// escape, so that it can neither move the cursor, retitle the window nor
// begin a line of its own.
#pragma once

#include <string>
#include <string_view>

namespace runtime {

// `bytes` with each control byte (0 to 31 and 127) and each byte that is
// not part of valid UTF-8 written as \x and two lower-case hexadecimal
// digits, and so each byte of the UTF-8 form of a C1 control (U+0080 to
// U+009F), a direction mark, embedding, override or isolate (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and the line and
// paragraph separators (U+2028, U+2029); everything else, a backslash
// included, as it stands. What it gives back holds no byte it
// would escape, so a text passed through it twice reads as after once.
std::string shownText(std::string_view bytes);

}  // namespace runtime
