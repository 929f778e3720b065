// Line input on arbitrary bytes through a channel with a small buffer, so
// that every line end and stray byte also falls on a buffer boundary. The
// lines must be those that the independent model of the tests reads, and
// writing them back through a second channel must give each followed by
// CR LF.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/pass_model.h"
#include "fuzz_input.h"
#include "plain_lines_check.h"
#include "runtime/errors/runtime_error.h"
#include "runtime/files/files.h"
#include "scratch_files.h"

namespace {

using fuzzing::propertyFailed;
namespace files = runtime::files;

using fuzzing::readBytes;
using fuzzing::writeBytes;

const std::string& scratch() { return fuzzing::scratchDirectory(); }

int32_t recordLength(uint8_t choice) {
  // Mostly a buffer of a few bytes; now and then the default one.
  return choice >= 240 ? files::kDefaultRecordLength : 1 + choice % 16;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FuzzInput input(data, size);
  int32_t readLength = recordLength(input.byte());
  int32_t writeLength = recordLength(input.byte());
  std::string bytes = input.rest();
  // Far below the longest line that line input takes, so that no error is
  // expected.
  if (bytes.size() > 30000) return 0;
  fuzzing::checkPlainLines(bytes, static_cast<uint8_t>(static_cast<uint32_t>(readLength) * 7u +
                                                       static_cast<uint32_t>(writeLength)));
  fuzzing::checkSkipStop(bytes, "Started ");
  fuzzing::checkSkipStop(bytes, readLength % 2 == 0 ? "S" : "ab");
  const std::string in = scratch() + "/in.txt";
  const std::string out = scratch() + "/out.txt";
  writeBytes(in, bytes);

  std::vector<std::string> lines;
  try {
    files::openForReading(in, 1, readLength);
    files::openForWriting(out, 2, writeLength);
    std::string line;
    while (files::endOfFile(1) == 0) {
      files::lineInput(1, line);
      lines.push_back(line);
      files::lineOutput(2, line);
      if (lines.size() > bytes.size() + 1) propertyFailed("more lines than bytes");
    }
    if (files::endOfFile(1) != -1) propertyFailed("end of file does not stay");
    files::close(1);
    files::close(2);
  } catch (const runtime::RuntimeError& e) {
    files::closeAll();
    propertyFailed(e.what());  // no line here is long enough to be refused
  }

  if (lines != differential::splitLines(bytes)) propertyFailed("lines differ from the model");
  std::string expected;
  for (const auto& line : lines) expected += line + "\r\n";
  if (readBytes(out) != expected) propertyFailed("written lines differ");
  return 0;
}
