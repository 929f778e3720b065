// The bulk copy of a channel's remaining lines, after some lines read one
// by one, on arbitrary bytes: the target must hold exactly what a loop of
// line input and line output would write, also when a long stretch of
// plain bytes pushes the special ones onto a block edge or makes a line
// too long.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "differential/pass_model.h"
#include "fuzz_input.h"
#include "runtime/errors/runtime_error.h"
#include "runtime/files/files.h"

namespace {

using fuzzing::propertyFailed;
namespace files = runtime::files;

constexpr size_t kLongestLine = 32766;

// A scratch directory of this process, in memory where the system has it;
// its name is never destroyed, so the exit handler can still use it.
const std::string& scratch() {
  static const std::string* dir = [] {
    char pattern[] = "/dev/shm/praven-copy-fuzz-XXXXXX";
    char fallback[] = "/tmp/praven-copy-fuzz-XXXXXX";
    char* made = mkdtemp(pattern);
    if (made == nullptr) made = mkdtemp(fallback);
    if (made == nullptr) std::abort();
    std::atexit([] {
      unlink((scratch() + "/in.txt").c_str());
      unlink((scratch() + "/out.txt").c_str());
      rmdir(scratch().c_str());
    });
    return new std::string(made);
  }();
  return *dir;
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

int32_t recordLength(uint8_t choice) {
  switch (choice % 4) {
    case 0: return files::kDefaultRecordLength;
    case 1: return 1 + choice % 16;
    case 2: return 70000;
    default: return 4096;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FuzzInput input(data, size);
  int32_t readLength = recordLength(input.byte());
  int32_t writeLength = recordLength(input.byte());
  size_t readFirst = input.byte() % 8;
  // A run of plain bytes, up to a little over two blocks, at a chosen place.
  size_t padding = input.integer<uint16_t>() * 2u + input.byte() % 2;
  size_t at = input.integer<uint16_t>();
  std::string bytes = input.rest();
  at = bytes.empty() ? 0 : at % (bytes.size() + 1);
  bytes.insert(at, padding, 'p');

  const std::string in = scratch() + "/in.txt";
  const std::string out = scratch() + "/out.txt";
  writeBytes(in, bytes);

  // What the line loop writes, up to a line it refuses.
  std::string expected;
  bool refused = false;
  for (const std::string& line : differential::splitLines(bytes)) {
    if (line.size() > kLongestLine) {
      refused = true;
      break;
    }
    expected += line + "\r\n";
  }

  int error = 0;
  try {
    files::openForReading(in, 1, readLength);
    files::openForWriting(out, 2, writeLength);
    std::string line;
    for (size_t i = 0; i < readFirst && files::endOfFile(1) == 0; ++i) {
      files::lineInput(1, line);
      files::lineOutput(2, line);
    }
    files::copyLines(1, 2);
    if (files::endOfFile(1) != -1) propertyFailed("data remains after the copy");
    files::close(1);
    files::close(2);
  } catch (const runtime::RuntimeError& e) {
    error = e.number();
    files::closeAll();
  }
  if (refused != (error == runtime::errors::kIllegalFunctionCall))
    propertyFailed("the copy and the line loop differ on a line too long");
  if (error != 0 && error != runtime::errors::kIllegalFunctionCall)
    propertyFailed("the copy raised an unexpected error");
  if (readBytes(out) != expected) propertyFailed("the copy wrote other bytes than the line loop");
  return 0;
}
