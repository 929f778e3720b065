// Line input on arbitrary bytes through a channel with a small buffer, so
// that every line end and stray byte also falls on a buffer boundary. The
// lines must be those that the independent model of the tests reads, and
// writing them back through a second channel must give each followed by
// CR LF.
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

// A scratch directory of this process, made once and removed at exit. Its
// name is never destroyed, so the exit handler can still use it.
const std::string& scratch() {
  static const std::string* dir = [] {
    // In memory where the system has it: every close syncs its file.
    char pattern[] = "/dev/shm/praven-fuzz-XXXXXX";
    char fallback[] = "/tmp/praven-fuzz-XXXXXX";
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
