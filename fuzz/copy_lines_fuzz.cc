// The bulk reading services of a channel on arbitrary bytes: some lines
// read one by one or skipped to the next one holding a text, then the bulk
// copy of the rest. Every line delivered and every byte written must be
// what the loop of line input and line output would give, also when a long
// stretch of plain bytes pushes the special ones onto a block edge or makes
// a line too long.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/pass_model.h"
#include "fuzz_input.h"
#include "plain_lines_check.h"
#include "runtime/errors/runtime_error.h"
#include "runtime/files/files.h"
#include "runtime/files/lines/parallel_search.h"
#include "scratch_files.h"

namespace {

using fuzzing::propertyFailed;
namespace files = runtime::files;

constexpr size_t kLongestLine = 32766;

using fuzzing::readBytes;
using fuzzing::writeBytes;

const std::string& scratch() { return fuzzing::scratchDirectory(); }

// A buffer of 1 to 16 bytes puts a block edge every few bytes, so a few
// inputs in sixteen reach it; on a long file it costs a call for every few
// bytes, and on most inputs it would spend the fuzzer's time in calls.
constexpr int32_t kTinyBuffer = 16;

int32_t recordLength(uint8_t choice) {
  if (choice % 16 == 1) return 1 + choice / 16;
  switch (choice % 4) {
    case 0: return files::kDefaultRecordLength;
    case 1: return 512;
    case 2: return 70000;
    default: return 4096;
  }
}

// The texts a skip looks for: the pass's marker, or a short one that
// plain stretches and line ends can split.
std::string skipText(uint8_t choice) {
  switch (choice % 4) {
    case 0: return "Started ";
    case 1: return "p";
    case 2: return "S";
    default: return "ab";
  }
}

// What a skip step hands out: the lines holding a text, or those whose
// marker has the pass's date field or one too short.
files::LineFilter skipFilter(int step) {
  if (step == 5) {
    return {.text = "Started ",
            .field = "03-15-24",
            .fieldLength = 8,
            .alwaysBelow = 6,
            .anyAt = 1u << 2 | 1u << 5};
  }
  static std::string texts[4];
  std::string& text = texts[step % 4];
  text = skipText(static_cast<uint8_t>(step));
  files::LineFilter filter;
  filter.text = text;
  return filter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FuzzInput input(data, size);
  int32_t readLength = recordLength(input.byte());
  int32_t writeLength = recordLength(input.byte());
  // The steps before the copy: a line read, or a skip to the next line
  // holding a text.
  std::vector<int> steps(input.byte() % 8);
  for (int& step : steps) step = input.byte() % 6;  // 0 reads; 1 to 4 choose a text; 5 dates
  // The skip on one thread, or ahead on several in small pieces.
  const uint8_t spread = input.byte();
  files::detail::ParallelSearchSettings& settings = files::detail::parallelSearchSettings();
  settings = {};
  if (spread % 2 == 1) {
    settings = {.above = 0,
                .after = spread / 32 % 2 * 65536u,
                .piece = 16383u * (1 + spread / 2 % 4),
                .threads = 1u + spread / 8 % 4,
                .keepAbove = 0};
  }
  // A run of plain bytes, up to a little over two blocks, at a chosen place.
  // Beside a tiny buffer the blocks are a few bytes long, and a short run
  // crosses as many edges as a long one.
  size_t padding = input.integer<uint16_t>() * 2u + input.byte() % 2;
  if (readLength <= kTinyBuffer || writeLength <= kTinyBuffer) padding %= 4 * kTinyBuffer;
  size_t at = input.integer<uint16_t>();
  std::string bytes = input.rest();
  at = bytes.empty() ? 0 : at % (bytes.size() + 1);
  bytes.insert(at, padding, 'p');

  fuzzing::checkPlainLines(bytes, static_cast<uint8_t>(padding + at));
  // Where the quick skip stops, for the text of the first skip: a scan of
  // every byte by the scalar rule, once per input, each text being the
  // first of some inputs.
  const auto firstSkip = std::find_if(steps.begin(), steps.end(), [](int s) { return s != 0; });
  if (firstSkip != steps.end())
    fuzzing::checkSkipStop(bytes, std::string(skipFilter(*firstSkip).text));
  const std::string in = scratch() + "/in.txt";
  const std::string out = scratch() + "/out.txt";
  writeBytes(in, bytes);

  // The same steps on the model's lines: what is delivered, what is
  // written, and whether a line too long stops it.
  const std::vector<std::string> lines = differential::splitLines(bytes);
  std::vector<std::string> delivered;
  std::string expected;
  bool refused = false;
  size_t next = 0;
  auto take = [&](size_t i) {
    if (lines[i].size() > kLongestLine) refused = true;
    return !refused;
  };
  for (int step : steps) {
    if (refused || next == lines.size()) break;
    if (step == 0) {
      if (!take(next)) break;
      delivered.push_back(lines[next]);
      expected += lines[next++] + "\r\n";
      continue;
    }
    const files::LineFilter filter = skipFilter(step);
    auto handsOut = [&](const std::string& line) {
      const size_t at = line.find(filter.text);
      return at != std::string::npos &&
             filter.handsOut(std::string_view(line).substr(at + filter.text.size()));
    };
    while (next < lines.size() && take(next) && !handsOut(lines[next])) ++next;
    if (refused) break;
    if (next < lines.size()) {
      delivered.push_back(lines[next]);
      expected += lines[next++] + "\r\n";
    }
  }
  for (; !refused && next < lines.size(); ++next)
    if (take(next)) expected += lines[next] + "\r\n";

  int error = 0;
  std::vector<std::string> got;
  try {
    files::openForReading(in, 1, readLength);
    files::openForWriting(out, 2, writeLength);
    std::string line;
    for (int step : steps) {
      if (files::endOfFile(1) != 0) break;
      if (step == 0) {
        files::lineInput(1, line);
      } else if (!files::skipToLineContaining(1, skipFilter(step), line)) {
        break;
      }
      got.push_back(line);
      files::lineOutput(2, line);
    }
    files::copyLines(1, 2);
    if (files::endOfFile(1) != -1) propertyFailed("data remains after the copy");
    files::close(1);
    files::close(2);
  } catch (const runtime::RuntimeError& e) {
    error = runtime::valueOf(e.number());
    files::closeAll();
  }
  const int tooLong = runtime::valueOf(runtime::errors::kIllegalFunctionCall);
  if (refused != (error == tooLong))
    propertyFailed("the services and the line loop differ on a line too long");
  if (error != 0 && error != tooLong) propertyFailed("the services raised an unexpected error");
  if (got != delivered) propertyFailed("the lines delivered differ from the line loop's");
  if (readBytes(out) != expected) propertyFailed("the bytes written differ from the line loop's");
  return 0;
}
