// The step of the line rules on its own: what each byte does in each state.
#include "runtime/files/lines/line_rules.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

namespace {

using runtime::files::detail::LineAction;
using runtime::files::detail::LineState;
using runtime::files::detail::lineStep;
using runtime::files::detail::LineStep;

constexpr LineState kStates[] = {LineState::kLineStart, LineState::kInLine,
                                 LineState::kAfterLineFeed, LineState::kAfterReturn};
// Every state, so that no state added later goes unchecked.
static_assert(std::size(kStates) == static_cast<size_t>(LineState::kAfterReturn) + 1);

struct StepCase {
  char byte;
  LineState state;
  LineStep step;
};

// 'a' stands for every byte the rules do not name.
constexpr StepCase kStepCases[] = {
    {'a', LineState::kLineStart, {LineAction::kKeep, LineState::kInLine}},
    {'a', LineState::kInLine, {LineAction::kKeep, LineState::kInLine}},
    {'a', LineState::kAfterLineFeed, {LineAction::kKeep, LineState::kInLine}},
    {'a', LineState::kAfterReturn, {LineAction::kLeave, LineState::kLineStart}},
    // A NUL is dropped and changes nothing, but that a line has begun.
    {0, LineState::kLineStart, {LineAction::kDrop, LineState::kInLine}},
    {0, LineState::kInLine, {LineAction::kDrop, LineState::kInLine}},
    {0, LineState::kAfterLineFeed, {LineAction::kDrop, LineState::kAfterLineFeed}},
    {0, LineState::kAfterReturn, {LineAction::kLeave, LineState::kLineStart}},
    {10, LineState::kLineStart, {LineAction::kKeep, LineState::kAfterLineFeed}},
    {10, LineState::kInLine, {LineAction::kKeep, LineState::kAfterLineFeed}},
    {10, LineState::kAfterLineFeed, {LineAction::kKeep, LineState::kAfterLineFeed}},
    {10, LineState::kAfterReturn, {LineAction::kTakeLineFeed, LineState::kLineStart}},
    {13, LineState::kLineStart, {LineAction::kEndLine, LineState::kAfterReturn}},
    {13, LineState::kInLine, {LineAction::kEndLine, LineState::kAfterReturn}},
    {13, LineState::kAfterLineFeed, {LineAction::kKeep, LineState::kInLine}},
    {13, LineState::kAfterReturn, {LineAction::kLeave, LineState::kLineStart}},
    // A 26 keeps the state, which tells how the line in progress ends.
    {26, LineState::kLineStart, {LineAction::kEndFile, LineState::kLineStart}},
    {26, LineState::kInLine, {LineAction::kEndFile, LineState::kInLine}},
    {26, LineState::kAfterLineFeed, {LineAction::kEndFile, LineState::kAfterLineFeed}},
    {26, LineState::kAfterReturn, {LineAction::kEndFile, LineState::kAfterReturn}},
};
// Each of 'a', 0, 10, 13 and 26 in every state.
static_assert(std::size(kStepCases) == 5 * std::size(kStates));

std::string describe(char byte, LineState state) {
  return "byte " + std::to_string(static_cast<uint8_t>(byte)) + " in state " +
         std::to_string(static_cast<int>(state));
}

TEST(LineRules, EachNamedByteInEachState) {
  for (const StepCase& c : kStepCases) {
    const LineStep got = lineStep(c.byte, c.state);
    EXPECT_EQ(got.action, c.step.action) << describe(c.byte, c.state);
    EXPECT_EQ(got.next, c.step.next) << describe(c.byte, c.state);
  }
}

TEST(LineRules, EveryOtherByteIsOrdinary) {
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(static_cast<uint8_t>(value));
    if (byte == 0 || byte == 10 || byte == 13 || byte == 26) continue;
    for (const LineState state : kStates) {
      EXPECT_EQ(lineStep(byte, state), lineStep('a', state)) << describe(byte, state);
    }
  }
}

}  // namespace
