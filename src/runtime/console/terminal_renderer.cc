#include "terminal_renderer.h"

namespace runtime::console {
namespace {

// A colour number of the screen model, whose three bits are blue (1), green
// (2) and red (4), as the terminal's colour number, whose bits are red (1),
// green (2) and blue (4).
constexpr int kTerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

std::string renditionFor(uint8_t attribute) {
  if (attribute == kStartAttribute) return "\x1b[0m";
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  std::string sequence = "\x1b[0;";
  if (attribute & 0x80) sequence += "5;";
  // Colours 8 to 15 are the bright ones.
  sequence += std::to_string((foreground >= 8 ? 90 : 30) + kTerminalColour[foreground & 0x07]);
  sequence += ';';
  sequence += std::to_string(40 + kTerminalColour[background]);
  sequence += 'm';
  return sequence;
}

void TerminalRenderer::shown(char character, uint8_t attribute) {
  drawIn(attribute);
  output_ += character;
}

void TerminalRenderer::lineEnded() { output_ += "\r\n"; }

void TerminalRenderer::cleared(uint8_t attribute) {
  drawIn(attribute);
  output_ += "\x1b[2J\x1b[H";
}

void TerminalRenderer::restoreDefault() {
  if (rendition_ && *rendition_ != kStartAttribute) drawIn(kStartAttribute);
}

std::string TerminalRenderer::takeOutput() {
  std::string bytes;
  bytes.swap(output_);
  return bytes;
}

void TerminalRenderer::drawIn(uint8_t attribute) {
  if (rendition_ == attribute) return;
  output_ += renditionFor(attribute);
  rendition_ = attribute;
}

}  // namespace runtime::console
