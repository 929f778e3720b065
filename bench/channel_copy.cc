// Times the copy of a file line by line through a read channel and a write
// channel, the loop at the heart of the trimming pass, and prints the
// throughput. Compare with `cat` on the same file in a RAM-backed directory:
//
//   channel_copy /dev/shm/big.log /dev/shm/copy.log
#include <chrono>
#include <cstdio>
#include <string>

#include "runtime/errors/runtime_error.h"
#include "runtime/files/files.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: channel_copy FROM TO\n");
    return 2;
  }
  namespace files = runtime::files;
  try {
    const auto start = std::chrono::steady_clock::now();
    files::openForReading(argv[1], 1);
    files::openForWriting(argv[2], 2);
    std::string line;
    long long bytes = 0;
    while (files::endOfFile(1) == 0) {
      files::lineInput(1, line);
      files::lineOutput(2, line);
      bytes += static_cast<long long>(line.size()) + 2;
    }
    files::closeAll();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%lld bytes in %.3f s: %.0f MB/s\n", bytes, elapsed.count(),
                static_cast<double>(bytes) / elapsed.count() / 1e6);
  } catch (const runtime::RuntimeError& error) {
    std::fprintf(stderr, "run-time error %d: %s\n", runtime::valueOf(error.number()), error.what());
    return 1;
  }
  return 0;
}
