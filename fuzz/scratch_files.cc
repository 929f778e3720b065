/*
 * The directory is made on the first request for its path, and files are written and read whole in
 * binary mode, so that no line end is translated.
 */
#include "scratch_files.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fuzzing {

const std::string& scratchDirectory() {
  // Never destroyed, so the exit handler can still use it.
  static const std::string* dir = [] {
    // mkdtemp fills in the X's in place and returns the same array, so both patterns are writable
    // locals and the path is copied into a string before they go.
    char pattern[] = "/dev/shm/praven-fuzz-XXXXXX";
    char fallback[] = "/tmp/praven-fuzz-XXXXXX";
    char* made = mkdtemp(pattern);
    if (made == nullptr) made = mkdtemp(fallback);
    if (made == nullptr) std::abort();
    std::atexit([] {
      if (DIR* listing = opendir(scratchDirectory().c_str())) {
        while (dirent* entry = readdir(listing)) {
          // rmdir takes only an empty directory, so the entries go first; unlink merely fails on
          // "." and "..".
          unlink((scratchDirectory() + "/" + entry->d_name).c_str());
        }
        closedir(listing);
      }
      rmdir(scratchDirectory().c_str());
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

}  // namespace fuzzing
