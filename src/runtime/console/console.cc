// The console operations: each acts on the screen model, and the output
// shows either on the terminal that the model drives or, when standard
// output is redirected, as the printed bytes alone.
#include "console.h"

#include "redirected_output.h"
#include "runtime/numbers/decimal_text.h"
#include "runtime/platform/terminal.h"
#include "screen.h"
#include "session.h"
#include "terminal_renderer.h"

namespace runtime::console {
namespace {

struct Console {
  bool started = false;
  bool inputKnown = false;  // asked for where a report may wait for a key
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
  Screen screen;
  RedirectedOutput redirected;
  TerminalRenderer renderer;
};

Console& instance() {
  static Console console;
  return console;
}

Console& state() {
  // Output before the start-up (a test of a single operation) still finds
  // the console as the system has it.
  if (!instance().started) startConsole();
  return instance();
}

void send(const std::string& bytes) {
  if (!bytes.empty()) terminal().writeOutput(bytes);
}

void showOnTerminal(Console& console) {
  if (console.outputIsTerminal) send(console.renderer.takeOutput());
}

int widthInUse(bool outputIsTerminal) {
  // The 40-column mode stands for a terminal too narrow for 80; one whose
  // size is unknown, or output that goes to no terminal, gets the usual 80.
  if (!outputIsTerminal) return 80;
  int columns = terminal().terminalColumns();
  return columns > 0 && columns < 80 ? 40 : 80;
}

}  // namespace

void startConsole() {
  Console& console = instance();
  Terminal& system = terminal();
  console.started = true;
  // Standard input matters only to a report's wait for a key, and is
  // looked at then: a run that ends well never asks.
  console.inputKnown = false;
  console.outputIsTerminal = system.isTerminal(1);
  int width = widthInUse(console.outputIsTerminal);
  // Where a terminal's cursor stands is not known; the shell has just
  // ended the command line, so the output starts at column 1.
  console.screen = Screen(width);
  console.redirected = RedirectedOutput(width);
  console.renderer = TerminalRenderer();
  console.screen.setListener(console.outputIsTerminal ? &console.renderer : nullptr);
}

bool inputIsConsole() {
  Console& console = state();
  if (!console.inputKnown) {
    console.inputIsTerminal = terminal().isTerminal(0);
    console.inputKnown = true;
  }
  return console.inputIsTerminal;
}
bool outputIsConsole() { return state().outputIsTerminal; }

void print(std::string_view text) {
  Console& console = state();
  if (console.outputIsTerminal) {
    console.screen.printItem(text);
    showOnTerminal(console);
  } else {
    send(console.redirected.printItem(text));
  }
}

void printLine(std::string_view text) {
  Console& console = state();
  if (console.outputIsTerminal) {
    console.screen.printItem(text);
    console.screen.lineEnd();
    showOnTerminal(console);
  } else {
    send(console.redirected.printItem(text) + console.redirected.lineEnd());
  }
}

void printNumber(int32_t value) { print(printedForm(value)); }

void setColour(std::optional<int16_t> foreground, std::optional<int16_t> background,
               std::source_location where) {
  state().screen.setColour(foreground, background, where);
}

void clearScreen() {
  Console& console = state();
  console.screen.clear();
  showOnTerminal(console);
}

void writeReportText(std::string_view text) {
  Console& console = state();
  if (console.outputIsTerminal) {
    console.screen.writeCharacters(text, kStartAttribute);
    showOnTerminal(console);
  } else {
    send(console.redirected.characters(text));
  }
}

void writeReportLineEnd() {
  Console& console = state();
  if (console.outputIsTerminal) {
    console.screen.lineEnd();
    showOnTerminal(console);
  } else {
    send(console.redirected.lineEnd());
  }
}

void endConsole() {
  Console& console = state();
  console.renderer.restoreDefault();
  showOnTerminal(console);
}

const Screen& screenModel() { return state().screen; }
int outputColumn() { return state().redirected.column(); }

}  // namespace runtime::console
