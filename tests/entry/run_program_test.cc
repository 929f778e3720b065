// A run in-process on the test platform: the start-up checks, the normal
// end, and the stop by a run-time error with its report and prompt.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "runtime/console/console.h"
#include "runtime/errors/messages.h"
#include "runtime/errors/module.h"
#include "runtime/errors/runtime_error.h"
#include "runtime/files/files.h"
#include "runtime/run/program.h"
#include "support/run_in_process.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

using enum runtime::SystemError;

// Remembers what standard output held when the key wait began.
class KeyPlatform : public testing_support::TestPlatform {
 public:
  // Copies the output before handing on to the base class, so a test can tell what was shown
  // before the key wait from what came after it.
  void waitForKey() override {
    shownBeforeKey = output;
    TestPlatform::waitForKey();
  }
  std::string shownBeforeKey;
};

// The main modules run here leave their results in these variables. `run` sets only `calls` and
// `reached` back to 0; the others keep their value until a module sets them again.
int calls = 0;
int reached = 0;
int raiseLine = 0;
int normalEndLine = 0;
std::string tailSeen;

int run(std::vector<std::string> words, const runtime::MainModule& mainModule) {
  calls = 0;
  reached = 0;
  return testing_support::runInProcess(mainModule, std::move(words));
}

// The text of `number` in the message table.
std::string textOf(runtime::ErrorNumber number) {
  return std::string(runtime::messageText(runtime::valueOf(number)));
}

// The same, for a main module that does not look at the command tail.
int run(std::vector<std::string> words, std::function<void()> body) {
  // `body` is held by reference, which is enough because the inner `run` returns before `body`
  // goes out of scope.
  return run(std::move(words), [&body](const std::string&) { body(); });
}

std::string address(int segment, int offset) {
  char text[16];
  // Upper-case hexadecimal padded with zeros to four digits: segment 1 and offset 171 give
  // 0001:00AB.
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(segment),
                static_cast<unsigned>(offset));
  return text;
}

void countCall() { ++calls; }

void overflowAfterText() {
  runtime::console::print("abc");
  // The offset in a report is the source line of the raise, so the raise must stay on the line
  // right after this one. The line is stored first because nothing after the raise runs.
  raiseLine = __LINE__ + 1;
  runtime::raise(runtime::errors::kOverflow);
}

void overflowAfterLine() {
  runtime::console::printLine("abc");
  runtime::raise(runtime::errors::kOverflow);
}

void mismatchInCalendar() {
  // While this scope lives, an error is reported under CALCDATE and segment 2 instead of PRAVEN
  // and segment 1.
  runtime::ModuleScope scope(runtime::modules::CALCDATE);
  raiseLine = __LINE__ + 1;
  runtime::raise(runtime::errors::kTypeMismatch);
}

void closeFailsAtTheEnd() {
  // Channel 1 is left open on purpose: the normal end then has a file to close, and that close can
  // be made to fail.
  runtime::files::openForWriting("one", 1);
  normalEndLine = __LINE__ + 1;
  runtime::normalEnd();
}

void fileNotFound() { runtime::raise(runtime::errors::kFileNotFound); }

TEST(StartUp, AProcessThatCannotBeSetUpEndsBeforeTheMainModule) {
  for (runtime::SystemError failure : {kIo, kTooManyOpen}) {
    SCOPED_TRACE(runtime::describe(failure));
    for (bool terminals : {false, true}) {
      testing_support::TestPlatform system;
      system.processFailure = failure;
      // Even with a terminal on both sides, a failed start-up must end without waiting for a key.
      system.inputIsTerminal = system.outputIsTerminal = terminals;
      EXPECT_EQ(run({"30"}, countCall), 1);
      EXPECT_EQ(calls, 0);
      EXPECT_EQ(system.output, "\r\nError during run-time initialization\r\n");
      EXPECT_EQ(system.keysWaited, 0);
    }
  }
}

TEST(StartUp, ASetUpProcessRunsTheMainModule) {
  testing_support::TestPlatform system;
  EXPECT_EQ(run({}, countCall), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(system.output, "");
}

TEST(StartUp, SetsRoundingToNearest) {
  testing_support::TestPlatform system;
  // Starts from another rounding mode, so that rounding to nearest can only come from the run's
  // own start-up.
  std::fesetround(FE_UPWARD);
  static int rounding = -1;
  EXPECT_EQ(run({}, [] { rounding = std::fegetround(); }), 0);
  EXPECT_EQ(rounding, FE_TONEAREST);
}

TEST(Run, CommandTailIsTheArgumentsJoinedByOneBlank) {
  testing_support::TestPlatform system;
  // The empty word still gets its joining blank, hence two blanks after 30. The blank ending "days
  // ", the joining one and the one starting " x" make three.
  run({"30", "", "days ", " x"}, [](const std::string& tail) { tailSeen = tail; });
  EXPECT_EQ(tailSeen, "30  days   x");
  run({}, [](const std::string& tail) { tailSeen = tail; });
  EXPECT_EQ(tailSeen, "");
}

TEST(Run, NormalEndStopsTheMainModuleWithExitCode0) {
  testing_support::TestPlatform system;
  EXPECT_EQ(run({},
                [] {
                  runtime::console::printLine("done");
                  runtime::normalEnd();
                  ++reached;
                }),
            0);
  // Would be 1 if `normalEnd` came back to the main module.
  EXPECT_EQ(reached, 0);
  EXPECT_EQ(system.output, "done\r\n");
}

TEST(Run, ReportStartsOnAFreshLine) {
  testing_support::TestPlatform system;
  // The exit code is the error's number. As "abc" leaves its line unfinished, the CR LF that opens
  // the report only ends that line.
  EXPECT_EQ(run({}, overflowAfterText), 6);
  EXPECT_EQ(system.output, "abc\r\n" + textOf(runtime::errors::kOverflow) +
                               " in module PRAVEN   at address " + address(1, raiseLine) + "\r\n");
  // Output adds up over runs on the same platform, so it is emptied before the second run is
  // compared.
  system.output.clear();
  EXPECT_EQ(run({}, overflowAfterLine), 6);
  // Here the line was already finished, so the report's CR LF leaves an empty row: three letters
  // and two CR LF pairs make the 7 characters.
  EXPECT_EQ(system.output.substr(0, 7), "abc\r\n\r\n");  // an empty row first
}

TEST(Run, ReportNamesTheModuleWhoseCodeFailed) {
  testing_support::TestPlatform system;
  EXPECT_EQ(run({}, mismatchInCalendar), 13);
  // Module names fill eight columns before the blank: CALCDATE has one blank after it, PRAVEN
  // three.
  EXPECT_EQ(system.output, "\r\n" + textOf(runtime::errors::kTypeMismatch) +
                               " in module CALCDATE at address " + address(2, raiseLine) + "\r\n");
}

TEST(Run, NumberWithoutAnEntryIsAnUnprintableError) {
  testing_support::TestPlatform system;
  // A number without a text of its own still becomes the exit code unchanged.
  EXPECT_EQ(run({}, [] { runtime::raise(static_cast<runtime::ErrorNumber>(99)); }), 99);
  EXPECT_EQ(system.output.substr(0, 33), "\r\nUnprintable error in module PRA");
}

TEST(Run, PromptOnlyWhenInputAndOutputAreBothTheConsole) {
  const struct {
    bool input;
    bool output;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "input " << c.input << " output " << c.output);
    KeyPlatform system;
    system.inputIsTerminal = c.input;
    system.outputIsTerminal = c.output;
    EXPECT_EQ(run({}, fileNotFound), 53);
    const bool prompts = c.input && c.output;
    EXPECT_EQ(system.keysWaited, prompts ? 1 : 0);
    const std::string prompt = "\r\n\r\nHit any key to return to system";
    if (prompts) {
      // The prompt must be the last thing shown when the wait begins; the CR LF after it is
      // written only once the wait is over.
      EXPECT_TRUE(system.shownBeforeKey.ends_with(prompt)) << system.shownBeforeKey;
      EXPECT_TRUE(system.output.ends_with(prompt + "\r\n")) << system.output;
    } else {
      EXPECT_EQ(system.output.find("Hit any key"), std::string::npos) << system.output;
    }
    // Only the segment is compared, since `fileNotFound` does not record the line of its raise.
    EXPECT_NE(system.output.find(textOf(runtime::errors::kFileNotFound) +
                                 " in module PRAVEN   at address 0001:"),
              std::string::npos)
        << system.output;
  }
}

TEST(Run, TerminalReportIsInTheDefaultRendition) {
  testing_support::TestPlatform system;
  system.inputIsTerminal = system.outputIsTerminal = true;
  EXPECT_EQ(run({},
                [] {
                  runtime::console::setColour(30, 0);
                  runtime::console::print("X");
                  runtime::raise(runtime::errors::kDiskFull);
                }),
            61);
  // The codes 5, 93 and 40 are blinking, bright yellow and a black background. The reset comes
  // after the CR LF and before the message, so the report does not take on the program's colours.
  // Only the start is compared, as a prompt follows on a terminal.
  const std::string expected =
      "\x1b[0;5;93;40mX\r\n\x1b[0m" + textOf(runtime::errors::kDiskFull) + " in module PRAVEN ";
  EXPECT_EQ(system.output.substr(0, expected.size()), expected);
}

TEST(Run, NormalEndOnATerminalGivesTheDefaultRenditionBack) {
  testing_support::TestPlatform system;
  system.outputIsTerminal = true;
  EXPECT_EQ(run({},
                [] {
                  runtime::console::setColour(30, 0);
                  runtime::console::printLine("X");
                  runtime::console::setColour(7, 0);
                }),
            0);
  // Going back to colour 7 on 0 and then ending the run gives one reset in all, not two.
  EXPECT_EQ(system.output, "\x1b[0;5;93;40mX\r\n\x1b[0m");
}

// Channels that fail as they close: each failure is reported in turn, the
// exit code stays the first error's.
TEST(Run, FailuresWhileClosingAreReportedOneByOne) {
  testing_support::TempDir dir(true);
  testing_support::TestPlatform system;
  // Fails every close and lets the other file calls through, so opening the channels still works.
  system.fault = [](testing_support::FileCall call, int, const std::string&) {
    return call == testing_support::FileCall::kClose ? kIo : kNone;
  };
  EXPECT_EQ(run({},
                [] {
                  runtime::files::openForWriting("one", 1);
                  runtime::files::openForWriting("two", 2);
                  runtime::raise(runtime::errors::kFileNotFound);
                }),
            53);
  size_t reports = 0;
  for (size_t at = system.output.find(" in module "); at != std::string::npos;
       at = system.output.find(" in module ", at + 1)) {
    ++reports;
  }
  // One report for the raised error and one for each of the two channels that fail to close.
  EXPECT_EQ(reports, 3u) << system.output;
  EXPECT_TRUE(system.output.starts_with("\r\n" + textOf(runtime::errors::kFileNotFound)))
      << system.output;
}

TEST(Run, FailureWhileClosingAtTheNormalEndIsLocatedThere) {
  testing_support::TempDir dir(true);
  testing_support::TestPlatform system;
  system.fault = [](testing_support::FileCall call, int, const std::string&) {
    return call == testing_support::FileCall::kClose ? kIo : kNone;
  };
  // The main module itself raises nothing, so the failed close supplies the exit code, 57.
  EXPECT_EQ(run({}, closeFailsAtTheEnd), runtime::valueOf(runtime::errors::kDeviceIoError));
  // The address is that of the `normalEnd` call in the main module, which `closeFailsAtTheEnd`
  // stored during the run above.
  EXPECT_NE(system.output.find(" in module PRAVEN   at address " + address(1, normalEndLine)),
            std::string::npos)
      << system.output;
}

}  // namespace
