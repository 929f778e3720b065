/*
 * Forks a child that appends numbered lines to a log, and steers and counts it through a small
 * block of shared memory. The block is mapped before the fork, so both processes see the same
 * atomics: the child raises written, writing and failed, the parent sets stop and watched. stop()
 * reaps the child and turns its count into the result, which countWriterLines takes as the highest
 * number a line may carry.
 */
#include "support/line_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <map>
#include <new>
#include <optional>

#include "support/child_end.h"
#include "support/temp_dir.h"

namespace testing_support {

struct LineWriter::Shared {
  std::atomic<int> written{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> writing{false};
  std::atomic<bool> failed{false};
  std::atomic<pid_t> watched{0};
};

namespace {

// How much the process has written, from /proc/<pid>/io; -1 once it is
// gone.
int64_t bytesWrittenBy(pid_t process) {
  // The number follows the seven characters of "wchar: ", so "wchar: 4096" gives 4096.
  const std::optional<std::string> io = readIfThere("/proc/" + std::to_string(process) + "/io");
  if (!io) return -1;
  const size_t at = io->find("wchar: ");
  if (at == std::string::npos) return -1;
  int64_t value = 0;
  std::from_chars(io->data() + at + 7, io->data() + io->size(), value);
  return value;
}

}  // namespace

LineWriter::LineWriter(const std::string& log, WriterKind kind, std::string tag, pid_t watched,
                       uint64_t afterBytes)
    : tag_(std::move(tag)) {
  // MAP_SHARED keeps the block common to both processes after the fork; a private mapping would
  // give the child its own copy.
  void* memory =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  shared_ = new (memory) Shared;
  shared_->watched = watched;
  const bool waits = watched != 0 || afterBytes != 0;
  const pid_t test = getpid();
  pid_ = fork();
  if (pid_ != 0) return;
  endWithTheTest(test);

  // Only the child gets here, and it leaves through _exit, so it never returns into the test or
  // runs its destructors.
  Shared& shared = *shared_;
  if (waits) {
    // Until the watched process has written enough, or is gone.
    for (;;) {
      if (shared.stop) _exit(0);
      const pid_t process = shared.watched;
      // Both 0 and -1 mean that no process is known yet, so the loop goes on until watch() names
      // one.
      if (process > 0) {
        const int64_t bytes = bytesWrittenBy(process);
        if (bytes < 0 || static_cast<uint64_t>(bytes) >= afterBytes) break;
      }
      usleep(200);
    }
  }
  const auto openLog = [&] {
    // Only kEachLine creates a missing log; for kKeepsOpen a missing log counts as a failure.
    const int flags = kind == WriterKind::kEachLine ? O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC
                                                    : O_WRONLY | O_APPEND | O_CLOEXEC;
    const int fd = open(log.c_str(), flags, 0640);
    if (fd < 0) {
      shared.failed = true;
      _exit(2);
    }
    return fd;
  };
  int fd = kind == WriterKind::kKeepsOpen ? openLog() : -1;
  if (kind == WriterKind::kKeepsOpen) shared.writing = true;
  while (!shared.stop) {
    if (kind == WriterKind::kEachLine) fd = openLog();
    const std::string line = tag_ + std::to_string(shared.written + 1) + "\r\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      shared.failed = true;
      _exit(3);
    }
    // Counted only after a whole write, so written never includes a line that was cut short.
    shared.written.fetch_add(1);
    shared.writing = true;
    if (kind == WriterKind::kEachLine) close(fd);
    usleep(1000);
  }
  _exit(0);
}

LineWriter::~LineWriter() {
  if (pid_ > 0 && result_ == -2) stop();
  if (shared_ != nullptr) munmap(shared_, sizeof(Shared));
}

bool LineWriter::waitUntilWriting() {
  while (!shared_->writing && !shared_->failed) usleep(100);
  return !shared_->failed;
}

void LineWriter::watch(pid_t process) { shared_->watched = process; }

int LineWriter::stop() {
  // -2 means not stopped yet. A child can be reaped only once, so later calls return the kept
  // result.
  if (result_ != -2) return result_;
  shared_->stop = true;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !shared_->failed;
  result_ = clean ? shared_->written.load() : -1;
  return result_;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // Steps over the CR LF; after an unfinished last line this lands past the end and stops the
    // loop.
    start = end + 2;
  }
  return lines;
}

WriterLineCount countWriterLines(const std::vector<std::string>& texts, const std::string& tag,
                                 int written) {
  WriterLineCount count;
  std::map<int, int> seen;
  for (const std::string& text : texts) {
    int last = 0;
    for (const std::string& line : linesOf(text)) {
      if (!line.starts_with(tag)) continue;
      int number = 0;
      const auto [end, error] =
          std::from_chars(line.data() + tag.size(), line.data() + line.size(), number);
      if (error != std::errc{} || end != line.data() + line.size() || number < 1 ||
          number > written) {
        ++count.unknown;
        continue;
      }
      // Each further copy counts, so a line found three times adds 2.
      if (++seen[number] > 1) ++count.doubled;
      if (number < last) ++count.outOfOrder;
      // Keeps the highest number so far: 1, 4, 2, 3 gives two out of order.
      last = std::max(last, number);
    }
  }
  for (int number = 1; number <= written; ++number) count.lost += seen.count(number) == 0;
  return count;
}

}  // namespace testing_support
