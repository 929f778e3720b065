#include "shown_text.h"

#include <cstddef>
#include <cstdint>

namespace runtime {
namespace {

bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence that begins at `at`, or 0 when
// the byte there begins none: no overlong form, no surrogate, nothing past
// U+10FFFF.
size_t sequenceAt(std::string_view bytes, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
  const uint8_t lead = byte(0);
  size_t length = 0;
  uint8_t low = 0x80;  // the range of the byte after the lead
  uint8_t high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() - at < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!isContinuation(byte(i))) return 0;
  }
  return length;
}

// The code point of the valid sequence of `length` bytes at `at`.
char32_t codePointAt(std::string_view bytes, size_t at, size_t length) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
  if (length == 1) return byte(0);
  static constexpr uint8_t kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t point = byte(0) & kLeadBits[length];
  for (size_t i = 1; i < length; ++i) point = point << 6 | (byte(i) & 0x3F);
  return point;
}

// The characters that a terminal shows nothing of but that move what
// follows: the C1 controls (CSI among them), the marks, embeddings,
// overrides and isolates that reorder the text after them (a name could
// show its end before its start, or pass for another path), and the line
// and paragraph separators, which some terminals and most viewers of a
// journal take for a line end.
bool isHiddenControl(char32_t point) {
  return (point >= 0x80 && point <= 0x9F) || point == 0x061C || point == 0x200E ||
         point == 0x200F || (point >= 0x2028 && point <= 0x202E) ||
         (point >= 0x2066 && point <= 0x2069);
}

void appendEscape(std::string& text, uint8_t byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  text += "\\x";
  text += kDigits[byte >> 4];
  text += kDigits[byte & 0x0F];
}

}  // namespace

std::string shownText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    const auto lead = static_cast<uint8_t>(bytes[at]);
    const size_t length = sequenceAt(bytes, at);
    const bool control = lead < 0x20 || lead == 0x7F;
    if (length == 0 || control) {
      appendEscape(text, lead);
      ++at;
    } else if (length > 1 && isHiddenControl(codePointAt(bytes, at, length))) {
      // Each byte of its UTF-8 form, as a byte that is not UTF-8 would be.
      for (size_t i = 0; i < length; ++i) appendEscape(text, static_cast<uint8_t>(bytes[at + i]));
      at += length;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

}  // namespace runtime
