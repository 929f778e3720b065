// The form in which a report shows bytes from outside the program: plain
// text and valid UTF-8 as they are, every control, C1 control and byte
// that is not valid UTF-8 as \xNN, and so every byte of a character that
// reorders the text after it or ends a line.
#include "runtime/errors/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;
using runtime::shownText;

TEST(ShownText, EscapesWhatATerminalWouldObey) {
  const struct {
    const char* what;
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"plain text", "/srv/quolex/quolex.log", "/srv/quolex/quolex.log"},
      {"nothing", "", ""},
      {"blanks, a backslash and every printable byte", " !~\\x1b", " !~\\x1b"},
      {"an escape sequence", "\x1b[2J\x1b]0;owned\a", "\\x1b[2J\\x1b]0;owned\\x07"},
      {"line ends", "a\r\nb\nc\rd", "a\\x0d\\x0ab\\x0ac\\x0dd"},
      {"NUL and the last control", "\0\x1f"s, "\\x00\\x1f"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"the first and last C1 controls", "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
      {"CSI as a C1 control",
       "\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},
      {"the first character past C1", "\xc2\xa0", "\xc2\xa0"},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\xa7",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\xa7"},
      {"the last code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"a lone C1 byte",
       "a\x9b"
       "b",
       "a\\x9bb"},
      {"a lead byte cut short at the end", "caf\xc3", "caf\\xc3"},
      {"a three-byte sequence cut short",
       "\xe2\x82"
       "x",
       "\\xe2\\x82x"},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"an overlong three-byte NUL", "\xe0\x80\x80", "\\xe0\\x80\\x80"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"bytes that begin nothing", "\xf5\xff", "\\xf5\\xff"},
      {"a control byte inside a sequence", "\xe2\x1b[", "\\xe2\\x1b["},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shownText(c.bytes), c.shown);
    // Shown twice reads as shown once.
    EXPECT_EQ(shownText(shownText(c.bytes)), c.shown);
  }
}

// Each character that reorders what follows it or takes the place of a line
// end is shown as the bytes of its UTF-8 form; its neighbours in the same
// blocks are plain text and stay.
TEST(ShownText, EscapesDirectionAndLineControls) {
  const struct {
    const char* what;
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"U+061C arabic letter mark", "\xd8\x9c", "\\xd8\\x9c"},
      {"U+200D zero width joiner, plain", "\xe2\x80\x8d", "\xe2\x80\x8d"},
      {"U+200E left-to-right mark", "\xe2\x80\x8e", "\\xe2\\x80\\x8e"},
      {"U+200F right-to-left mark", "\xe2\x80\x8f", "\\xe2\\x80\\x8f"},
      {"U+2010 hyphen, plain", "\xe2\x80\x90", "\xe2\x80\x90"},
      {"U+2027 hyphenation point, plain", "\xe2\x80\xa7", "\xe2\x80\xa7"},
      {"U+2028 line separator", "\xe2\x80\xa8", "\\xe2\\x80\\xa8"},
      {"U+2029 paragraph separator", "\xe2\x80\xa9", "\\xe2\\x80\\xa9"},
      {"U+202A left-to-right embedding", "\xe2\x80\xaa", "\\xe2\\x80\\xaa"},
      {"U+202B right-to-left embedding", "\xe2\x80\xab", "\\xe2\\x80\\xab"},
      {"U+202C pop directional formatting", "\xe2\x80\xac", "\\xe2\\x80\\xac"},
      {"U+202D left-to-right override", "\xe2\x80\xad", "\\xe2\\x80\\xad"},
      {"U+202E right-to-left override", "\xe2\x80\xae", "\\xe2\\x80\\xae"},
      {"U+202F narrow no-break space, plain", "\xe2\x80\xaf", "\xe2\x80\xaf"},
      {"U+2065, unassigned, plain", "\xe2\x81\xa5", "\xe2\x81\xa5"},
      {"U+2066 left-to-right isolate", "\xe2\x81\xa6", "\\xe2\\x81\\xa6"},
      {"U+2067 right-to-left isolate", "\xe2\x81\xa7", "\\xe2\\x81\\xa7"},
      {"U+2068 first strong isolate", "\xe2\x81\xa8", "\\xe2\\x81\\xa8"},
      {"U+2069 pop directional isolate", "\xe2\x81\xa9", "\\xe2\\x81\\xa9"},
      {"U+206A, plain", "\xe2\x81\xaa", "\xe2\x81\xaa"},
      {"an override inside a name that hides its end", "quolex\xe2\x80\xaegol.exe",
       "quolex\\xe2\\x80\\xaegol.exe"},
      {"a separator between a name and a forged line", "quolexd\xe2\x80\xa8The whole of",
       "quolexd\\xe2\\x80\\xa8The whole of"},
      {"an override cut short stays invalid bytes", "\xe2\x80", "\\xe2\\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shownText(c.bytes), c.shown);
    EXPECT_EQ(shownText(shownText(c.bytes)), c.shown);
  }
}

// Whatever the bytes, what is shown holds no control byte and no C1
// control, shows the same once more, and the plain byte after them stays.
TEST(ShownText, NothingObeyableSurvivesAnyByte) {
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string bytes = {static_cast<char>(first), static_cast<char>(second), 'z'};
      const std::string shown = shownText(bytes);
      for (size_t i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        ASSERT_FALSE(byte < 0x20 || byte == 0x7f) << first << " " << second;
        if (byte == 0xc2 && i + 1 < shown.size()) {
          ASSERT_GT(static_cast<unsigned char>(shown[i + 1]), 0x9f) << first << " " << second;
        }
      }
      ASSERT_EQ(shownText(shown), shown) << first << " " << second;
      ASSERT_EQ(shown.back(), 'z');
    }
  }
}

}  // namespace
