// What the tests of the file services share: a fresh current directory,
// every channel closed afterwards, and the number of the run-time error
// that a call raises.
#pragma once

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "runtime/errors/runtime_error.h"
#include "runtime/files/files.h"
#include "support/error_of.h"
#include "support/temp_dir.h"

namespace testing_support {

class FilesTest : public ::testing::Test {
 protected:
  // Channels are process-wide: whatever a test leaves open is closed here,
  // repeating after each failure as the end of a run does.
  void TearDown() override {
    while (errorOf([] { runtime::files::closeAll(); }) != 0) {
    }
  }

  // Writes `bytes` to `name`, then reads it back through channel 1 line by
  // line, as long as the end-of-file test says data remains.
  std::vector<std::string> linesOf(const std::string& bytes,
                                   int32_t recordLength = runtime::files::kDefaultRecordLength) {
    writeFile(dir.file("in.txt"), bytes);
    runtime::files::openForReading("in.txt", 1, recordLength);
    std::vector<std::string> lines;
    std::string line;
    while (runtime::files::endOfFile(1) == 0) {
      runtime::files::lineInput(1, line);
      lines.push_back(line);
    }
    runtime::files::close(1);
    return lines;
  }

  TempDir dir{true};
};

}  // namespace testing_support
