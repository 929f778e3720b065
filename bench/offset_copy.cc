// The benchmark's peer for a trim whose cut is known beforehand: told the
// offset of the first kept byte, it copies the rest of the log into a new
// file with copy_file_range (so that the kernel copies, or clones where the
// file system can), syncs it, puts it in the log's place and syncs the
// directory. It reads none of the dropped part.
//
//   offset_copy LOG OFFSET
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "offset_copy: %s: %s\n", what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: offset_copy LOG OFFSET\n");
    return 2;
  }
  const std::string log = argv[1];
  const std::string next = log + ".next";
  off_t from = static_cast<off_t>(std::strtoull(argv[2], nullptr, 10));
  const int in = open(log.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail("open");
  struct stat info {};
  if (fstat(in, &info) != 0) return fail("fstat");
  const int out = open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
  if (out < 0) return fail("create");
  while (from < info.st_size) {
    const ssize_t copied =
        copy_file_range(in, &from, out, nullptr, static_cast<size_t>(info.st_size - from), 0);
    if (copied < 0) return fail("copy_file_range");
    if (copied == 0) break;
  }
  if (fsync(out) != 0) return fail("fsync");
  if (close(out) != 0 || close(in) != 0) return fail("close");
  if (rename(next.c_str(), log.c_str()) != 0) return fail("rename");
  const std::string dir = log.find('/') == std::string::npos ? "." : log.substr(0, log.rfind('/'));
  const int directory = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0 || fsync(directory) != 0) return fail("directory sync");
  close(directory);
  return 0;
}
