// The console operations as the tool calls them, with standard output
// redirected and on a terminal, captured through the test platform.
#include "runtime/console/console.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/console/session.h"
#include "runtime/console/terminal_renderer.h"
#include "support/error_of.h"
#include "support/test_platform.h"

namespace {

namespace console = runtime::console;

// Each test gets a new platform, prepares it through start, calls the console's free functions and
// compares the bytes the platform gathered. The console's state is not held by the fixture, so a
// test has to call start before it prints.
class Console : public testing::Test {
 protected:
  // Starts the console on the test platform as it is set up now.
  void start(bool terminal, int columns = 80) {
    // The platform is filled in before startConsole, because the console takes its mode and width
    // from it there; the narrow-terminal test restarts with other columns and sees the width
    // follow.
    system.outputIsTerminal = terminal;
    system.inputIsTerminal = terminal;
    system.columns = columns;
    console::startConsole();
  }

  testing_support::TestPlatform system;
};

// A number brings its own spacing: 30 prints as a space, the digits and a space, and -5 has its
// sign in place of the first space. That is why two spaces stand on each side of 30.
TEST_F(Console, RedirectedOutputIsThePrintedBytes) {
  start(false);
  console::setColour(30, 0);
  console::printLine("TRIMMING LOG");
  console::print("KEEPING LAST ");
  console::printNumber(30);
  console::printLine(" DAYS...");
  console::print("AT ");
  console::printNumber(-5);
  console::printLine("");
  EXPECT_EQ(system.output, "TRIMMING LOG\r\nKEEPING LAST  30  DAYS...\r\nAT -5 \r\n");
}

TEST_F(Console, RedirectedColourAndClearWriteNothingButActOnTheScreen) {
  start(false);
  console::print("abc");
  console::setColour(1, 2);
  console::clearScreen();
  EXPECT_EQ(system.output, "abc");
  const console::Screen& screen = console::screenModel();
  // Nothing was printed at row 5, so this attribute can only come from the clear: background 2 in
  // the high half and foreground 1 in the low half make 0x21.
  EXPECT_EQ(screen.cell(5, 5).attribute, 0x21);
  EXPECT_EQ(screen.row(), 1);
  // The output column is the printed bytes' own: clearing does not move it.
  EXPECT_EQ(console::outputColumn(), 4);
}

// 74 bytes and 10 more would make 84, over 80, so CR LF comes first. The x then follows in the new
// line, at column 11.
TEST_F(Console, RedirectedItemThatDoesNotFitStartsANewLine) {
  start(false);
  console::print(std::string(74, 'a'));
  console::print("0123456789");
  console::print("x");
  EXPECT_EQ(system.output, std::string(74, 'a') + "\r\n0123456789x");
}

// Foregrounds run from 0 to 31 and backgrounds from 0 to 15. The refused calls leave 0x8E in
// place: 30 is 16 + 14, where the 16 becomes the top bit 0x80 and 14 is 0x0E.
TEST_F(Console, ColourOutOfRangeRaises5AndKeepsTheColour) {
  start(false);
  console::setColour(30, 0);
  EXPECT_EQ(testing_support::errorOf([] { console::setColour(32, 0); }), 5);
  EXPECT_EQ(testing_support::errorOf([] { console::setColour(-1, 0); }), 5);
  EXPECT_EQ(testing_support::errorOf([] { console::setColour(7, 16); }), 5);
  EXPECT_EQ(console::screenModel().attribute(), 0x8E);
  EXPECT_EQ(system.output, "");
}

TEST_F(Console, ColourErrorNamesTheCallersLine) {
  start(false);
  // The call under test must stay exactly two lines below this one; a line added between them
  // makes the expected number wrong.
  const int line = __LINE__ + 2;
  try {
    console::setColour(7, 16);
    FAIL() << "no error";
  } catch (const runtime::RuntimeError& error) {
    EXPECT_EQ(error.address().offset, line);
  }
}

// A colour change is sent only with the next output that needs it. The clear therefore sends the
// first rendition itself, and endConsole adds nothing here because the reset before "ok" is
// already in force.
TEST_F(Console, TerminalShowsCharactersInTheirColour) {
  start(true);
  console::clearScreen();
  console::setColour(30, 0);
  console::printLine("TRIMMING LOG");
  console::setColour(7, 0);
  console::print("ok");
  console::endConsole();
  EXPECT_EQ(system.output,
            "\x1b[0m\x1b[2J\x1b[H"
            "\x1b[0;5;93;40mTRIMMING LOG\r\n"
            "\x1b[0mok");
}

// The end is judged by what the terminal was last sent, not by the colour now set: 7 on 0 was
// never drawn, so the reset is still due.
TEST_F(Console, TerminalGetsItsDefaultRenditionBackAtTheEnd) {
  start(true);
  console::setColour(30, 0);
  console::print("!");
  console::setColour(7, 0);  // not drawn yet
  console::endConsole();
  EXPECT_EQ(system.output, "\x1b[0;5;93;40m!\x1b[0m");
}

// The colour has to go out before the erase sequence, so that the terminal clears in it.
TEST_F(Console, TerminalClearUsesTheCurrentColour) {
  start(true);
  console::setColour(15, 1);
  console::clearScreen();
  EXPECT_EQ(system.output, "\x1b[0;97;44m\x1b[2J\x1b[H");
}

TEST_F(Console, TerminalBreaksLinesAsTheScreenDoes) {
  start(true);
  console::print(std::string(75, 'a'));
  console::print("0123456789");
  EXPECT_EQ(system.output, "\x1b[0m" + std::string(75, 'a') + "\r\n0123456789");
}

TEST_F(Console, TerminalNarrowerThan80UsesTheWidth40) {
  struct {
    int columns;
    // There are only two widths: 80 or more columns give 80, 1 to 79 give 40 even when the
    // terminal is narrower, and 0 counts as 80.
    int width;
  } const cases[] = {{79, 40}, {40, 40}, {20, 40}, {80, 80}, {200, 80}, {0, 80}};
  for (const auto& c : cases) {
    start(true, c.columns);
    EXPECT_EQ(console::screenModel().width(), c.width) << c.columns;
  }
  start(true, 60);
  // One platform serves all the starts in this test, so its output is emptied to leave only the
  // bytes printed at width 40, where 35 + 6 is one too many.
  system.output.clear();
  console::print(std::string(35, 'a'));
  console::print("123456");
  EXPECT_EQ(system.output, "\x1b[0m" + std::string(35, 'a') + "\r\n123456");
}

// The low three bits of a PC colour have blue as 1 and red as 4, the reverse of the terminal's
// order, so 1 becomes 34 and 4 becomes 31. Bit 3 selects the 90s and bit 7 adds the 5 for
// blinking. Only 0x07 becomes a bare reset; 0x87 spells out 37 and 40.
TEST(Rendition, PcColoursOntoTerminalColours) {
  struct {
    uint8_t attribute;
    const char* sequence;
  } const cases[] = {
      {0x07, "\x1b[0m"},         {0x8E, "\x1b[0;5;93;40m"}, {0x00, "\x1b[0;30;40m"},
      {0x01, "\x1b[0;34;40m"},   {0x02, "\x1b[0;32;40m"},   {0x03, "\x1b[0;36;40m"},
      {0x04, "\x1b[0;31;40m"},   {0x05, "\x1b[0;35;40m"},   {0x06, "\x1b[0;33;40m"},
      {0x08, "\x1b[0;90;40m"},   {0x0C, "\x1b[0;91;40m"},   {0x0F, "\x1b[0;97;40m"},
      {0x1F, "\x1b[0;97;44m"},   {0x70, "\x1b[0;30;47m"},   {0x47, "\x1b[0;37;41m"},
      {0x87, "\x1b[0;5;37;40m"}, {0xE6, "\x1b[0;5;33;43m"},
  };
  for (const auto& c : cases) {
    // The attribute is widened to int because a uint8_t would be streamed as a character.
    EXPECT_EQ(console::renditionFor(c.attribute), c.sequence) << int{c.attribute};
  }
}

}  // namespace
