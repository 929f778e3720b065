// The console's print and colour operations in any order, on a terminal of
// any width and with output redirected: the screen model must keep its
// cursor on the screen, and a refused colour must change nothing.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_input.h"
#include "runtime/console/console.h"
#include "runtime/console/session.h"
#include "runtime/errors/runtime_error.h"
#include "runtime/platform/platform.h"

namespace {

using fuzzing::propertyFailed;
namespace console = runtime::console;

// The terminal, its kind and width chosen by the input and its output kept
// in memory; the rest of the system is the real one.
class CapturedConsole : public runtime::Terminal {
 public:
  bool isTerminal(int stream) override { return stream == 0 ? inputIsTerminal : outputIsTerminal; }
  int terminalColumns() override { return columns; }
  void writeOutput(std::string_view bytes) override { written.append(bytes); }
  void waitForKey() override {}

  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
  int columns = 80;
  std::string written;
};

void checkScreen() {
  const console::Screen& screen = console::screenModel();
  if (screen.width() != 40 && screen.width() != 80) propertyFailed("width is neither 40 nor 80");
  if (screen.row() < 1 || screen.row() > console::kRows)
    propertyFailed("cursor row off the screen");
  if (screen.column() < 1 || screen.column() > screen.width() + 1)
    propertyFailed("cursor column off the row");
  if (console::outputColumn() < 1) propertyFailed("output column below 1");
}

// What redirected output must hold: the printed bytes, with CR LF before an
// item that does not fit in what is left of the line (none at column 1; an
// item of 256 or more never fits), and after each printed line.
class RedirectedModel {
 public:
  explicit RedirectedModel(int width) : width_(width) {}
  void item(std::string_view text) {
    long room = std::max(0L, static_cast<long>(width_) - (column_ - 1));
    if (column_ != 1 && (static_cast<long>(text.size()) > room || text.size() >= 256)) lineEnd();
    characters(text);
  }
  void characters(std::string_view text) {
    bytes_.append(text);
    column_ += static_cast<long>(text.size());
  }
  void lineEnd() {
    bytes_ += "\r\n";
    column_ = 1;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  int width_;
  long column_ = 1;
  std::string bytes_;
};

std::string printedForm(int32_t n) {
  int64_t magnitude = n < 0 ? -static_cast<int64_t>(n) : n;
  return (n < 0 ? "-" : " ") + std::to_string(magnitude) + " ";
}

std::optional<int16_t> maybe(fuzzing::FuzzInput& input) {
  uint8_t kind = input.byte();
  if (kind % 4 == 0) return std::nullopt;
  // Mostly values near the valid ranges, now and then any 16-bit value.
  if (kind % 4 == 3) return input.integer<int16_t>();
  return static_cast<int16_t>(static_cast<int>(input.byte() % 40) - 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CapturedConsole system;
  static runtime::ScopedPlatform installed(runtime::Platform{.terminal = &system});
  fuzzing::FuzzInput input(data, size);
  uint8_t setup = input.byte();
  system.outputIsTerminal = setup & 1;
  system.inputIsTerminal = setup & 2;
  system.columns = static_cast<int>(input.byte());
  system.written.clear();
  console::startConsole();
  checkScreen();
  RedirectedModel expected(console::screenModel().width());

  while (!input.empty()) {
    switch (input.byte() % 7) {
      case 0: {
        std::string text = input.text();
        console::print(text);
        expected.item(text);
        break;
      }
      case 1: {
        std::string text = input.text();
        console::printLine(text);
        expected.item(text);
        expected.lineEnd();
        break;
      }
      case 2: {
        int32_t n = input.integer<int32_t>();
        console::printNumber(n);
        expected.item(printedForm(n));
        break;
      }
      case 3: console::clearScreen(); break;
      case 4: {
        const console::Screen& screen = console::screenModel();
        int foreground = screen.foreground(), background = screen.background();
        uint8_t attribute = screen.attribute();
        auto fg = maybe(input);
        auto bg = maybe(input);
        try {
          console::setColour(fg, bg);
          if (fg && (*fg < 0 || *fg > 31)) propertyFailed("foreground out of range taken");
          if (bg && (*bg < 0 || *bg > 15)) propertyFailed("background out of range taken");
          int f = fg ? *fg : foreground, b = bg ? *bg : background;
          int expected = (f % 16) | ((b % 8) << 4) | (f >= 16 ? 0x80 : 0);
          if (screen.attribute() != expected) propertyFailed("attribute byte is not the colours'");
        } catch (const runtime::RuntimeError& e) {
          if (e.number() != runtime::errors::kIllegalFunctionCall)
            propertyFailed("colour raised other than 5");
          if (screen.foreground() != foreground || screen.background() != background ||
              screen.attribute() != attribute)
            propertyFailed("a refused colour changed the console");
        }
        break;
      }
      case 5: {
        std::string text = input.text();
        console::writeReportText(text);
        expected.characters(text);
        break;
      }
      default:
        console::writeReportLineEnd();
        expected.lineEnd();
        break;
    }
    checkScreen();
  }
  console::endConsole();
  if (!system.outputIsTerminal && system.written != expected.bytes())
    propertyFailed("redirected output differs from its rule");
  return 0;
}
