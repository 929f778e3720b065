// Shows the screen model on a terminal with ECMA-48 control sequences.
//
// The terminal's own scrolling stands in for the scroll of rows 1 to 24,
// so a line end is CR LF. The start colour, light grey on black, is drawn
// as the terminal's default rendition, so the user's own colours come back
// when the tool ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "screen.h"

namespace runtime::console {

// The select-graphic-rendition sequence that draws `attribute`.
std::string renditionFor(uint8_t attribute);

class TerminalRenderer : public ScreenListener {
 public:
  void shown(char character, uint8_t attribute) override;
  void lineEnded() override;
  void cleared(uint8_t attribute) override;

  // Brings back the default rendition when something else was drawn last.
  void restoreDefault();

  // The bytes made since the last call.
  std::string takeOutput();

 private:
  void drawIn(uint8_t attribute);

  std::string output_;
  // Unknown until the first sequence: the terminal may hold any rendition.
  std::optional<uint8_t> rendition_;
};

}  // namespace runtime::console
