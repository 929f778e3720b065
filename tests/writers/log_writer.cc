// A mail program's log writer, for the tests that trim a log while it is
// written. It appends numbered lines "TAG N" (CR LF) to a file, N from 1,
// each line whole in one write, until it gets SIGTERM; then it prints
//   written N dropped D longest U eagain E slow S
// (lines written, lines it gave up on, the longest open+write+close, or
// reopen+write, in microseconds, the opens and writes refused with EAGAIN,
// and the lines that took over 100 ms so) and exits 0.
//
//   log_writer MODE FILE TAG LINES_PER_SECOND [REOPEN_DELAY_MS [PADDING]]
//
// LINES_PER_SECOND 0 writes as fast as it can.
// PADDING bytes of "x" after the number make each line that much longer
// (a long line's append crosses a page more often); PADDING "=LENGTH"
// pads each line to exactly LENGTH characters before its line end (no
// padding where the number alone is that long).
// MODE says how it holds the file:
//   keep         opens it once and never again
//   hup          keeps it open; SIGHUP makes it open the name again (after
//                REOPEN_DELAY_MS, if given) before its next line
//   hup-openfirst  the same, but it opens the name before it closes the
//                file it holds, as a server that must never lack a log does
//   hup-nonblock the same as hup, opening the name with O_NONBLOCK; an open
//                refused with EAGAIN keeps the file it holds, and it tries
//                again before its next line
//   hup-close    the same as hup, but SIGHUP only closes the file, and it
//                writes nothing more, as a daemon whose reopen failed
//   inode        keeps it open; before each line it opens the name again
//                when the name holds another file than its own
//   line         opens, writes and closes for each line
//   halves       opens for each line and writes it in two writes,
//                REOPEN_DELAY_MS apart (1 ms if not given), as a writer
//                whose buffer fills mid-line does; then closes
//   nonblock     the same as line with O_NONBLOCK; a line whose open or
//                write says EAGAIN is dropped, as a syslog daemon drops it
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t stopping = 0;
volatile sig_atomic_t reopenAsked = 0;

void onTerm(int) { stopping = 1; }
void onHup(int) { reopenAsked = 1; }

using Clock = std::chrono::steady_clock;

int openLog(const char* path, bool nonblocking) {
  for (;;) {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0));
    if (fd >= 0 || errno != EINTR || stopping) return fd;
  }
}

// Writes the whole line; false when the write failed (errno says why).
bool writeLine(int fd, const std::string& line) {
  for (;;) {
    const ssize_t n = write(fd, line.data(), line.size());
    if (n == static_cast<ssize_t>(line.size())) return true;
    if (n >= 0) {
      errno = EIO;  // a torn line: never expected on a local file
      return false;
    }
    if (errno != EINTR) return false;
  }
}

bool sameFile(int fd, const char* path) {
  struct stat held {};
  struct stat named {};
  return fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// Opens the name again after SIGHUP, as `mode` says; false when it cannot.
// A non-blocking open refused with EAGAIN keeps `fd` and asks again.
bool reopen(const std::string& mode, const char* path, int& fd, long& eagain) {
  if (mode == "hup-openfirst") {
    const int fresh = openLog(path, false);
    if (fresh < 0) return false;
    close(fd);
    fd = fresh;
    return true;
  }
  if (mode == "hup-nonblock") {
    const int fresh = openLog(path, true);
    if (fresh < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ++eagain;
      reopenAsked = 1;
      return true;
    }
    if (fresh < 0) return false;
    close(fd);
    fd = fresh;
    return true;
  }
  close(fd);
  if (mode == "hup-close") {
    fd = -1;  // as a daemon whose reopen failed: it writes nowhere from now on
    return true;
  }
  fd = openLog(path, false);
  return fd >= 0;
}

// What the command line asks for.
struct Options {
  std::string mode;
  const char* path = nullptr;
  std::string tag;
  double rate = 0;
  int reopenDelayMs = 0;
  bool exactLength = false;    // PADDING is "=LENGTH"
  size_t paddingArgument = 0;  // PADDING's number
  std::string padding;         // the "x"s after the number, where not exactLength
  bool perLine = false;        // opens the name for each line
  bool halves = false;
  bool nonblocking = false;
  bool onHupSignal = false;  // opens the name again on SIGHUP
};

// The options of `argv`; false, with a line on stderr, where they are wrong.
bool parseOptions(int argc, char** argv, Options& options) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: log_writer MODE FILE TAG LINES_PER_SECOND [REOPEN_DELAY_MS [PADDING]]\n");
    return false;
  }
  options.mode = argv[1];
  options.path = argv[2];
  options.tag = argv[3];
  options.rate = std::atof(argv[4]);
  options.reopenDelayMs = argc > 5 ? std::atoi(argv[5]) : 0;
  options.exactLength = argc > 6 && argv[6][0] == '=';
  options.paddingArgument =
      argc > 6 ? static_cast<size_t>(std::atol(argv[6] + (options.exactLength ? 1 : 0))) : 0;
  options.padding = std::string(options.exactLength ? 0 : options.paddingArgument, 'x');
  const std::string& mode = options.mode;
  options.perLine = mode == "line" || mode == "nonblock" || mode == "halves";
  options.halves = mode == "halves";
  options.nonblocking = mode == "nonblock";
  options.onHupSignal =
      mode == "hup" || mode == "hup-openfirst" || mode == "hup-nonblock" || mode == "hup-close";
  if (!options.perLine && !options.onHupSignal && mode != "keep" && mode != "inode") {
    std::fprintf(stderr, "log_writer: no mode %s\n", mode.c_str());
    return false;
  }
  return true;
}

void catchSignals() {
  struct sigaction term {};
  term.sa_handler = onTerm;
  sigaction(SIGTERM, &term, nullptr);
  struct sigaction hup {};
  hup.sa_handler = onHup;
  sigaction(SIGHUP, &hup, nullptr);
}

// What the writer prints as it ends.
struct Tally {
  long written = 0;
  long dropped = 0;
  long longest = 0;
  long eagain = 0;
  long slow = 0;
};

// What to do about the next line, once the file held is seen to.
enum class Hold { kWrite, kIdle, kGiveUp };

// Opens the name again where SIGHUP asked for it (for a mode that heeds
// it) or, for "inode", where the name holds another file than `fd`.
Hold keepHold(const Options& options, int& fd, long& eagain) {
  if (reopenAsked && options.onHupSignal) {
    reopenAsked = 0;
    if (options.reopenDelayMs > 0) usleep(static_cast<useconds_t>(options.reopenDelayMs) * 1000);
    if (!reopen(options.mode, options.path, fd, eagain)) return Hold::kGiveUp;
  }
  if (options.mode == "inode" && !sameFile(fd, options.path)) {
    close(fd);
    fd = openLog(options.path, false);
    if (fd < 0) return Hold::kGiveUp;
  }
  if (fd < 0 && !options.perLine) return Hold::kIdle;  // closed for good: nothing to write to
  return Hold::kWrite;
}

// Line `number`, padded as asked, with its line end.
std::string numberedLine(const Options& options, long number) {
  std::string line = options.tag + " " + std::to_string(number);
  if (options.exactLength) {
    if (line.size() + 1 <= options.paddingArgument)
      line += " " + std::string(options.paddingArgument - line.size() - 1, 'x');
  } else if (!options.padding.empty()) {
    line += " " + options.padding;
  }
  line += "\r\n";
  return line;
}

// Opens the name, writes `line` (in two halves for "halves") and closes;
// false when the open or a write failed (errno says why).
bool writeOnce(const Options& options, const std::string& line) {
  const int fd = openLog(options.path, options.nonblocking);
  bool ok = fd >= 0;
  if (ok && options.halves) {
    // The rest follows even when a stop comes between the two.
    const size_t half = line.size() / 2;
    ok = writeLine(fd, line.substr(0, half));
    usleep(static_cast<useconds_t>(options.reopenDelayMs > 0 ? options.reopenDelayMs : 1) * 1000);
    ok = ok && writeLine(fd, line.substr(half));
  } else if (ok) {
    ok = writeLine(fd, line);
  }
  if (fd >= 0) close(fd);
  return ok;
}

// Waits for the moment of the next line, `interval` after the last one's.
void paceTo(Clock::time_point& next, Clock::duration interval) {
  next += interval;
  const auto now = Clock::now();
  if (next > now) {
    usleep(static_cast<useconds_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(next - now).count()));
  } else if (now - next > std::chrono::milliseconds(100)) {
    next = now;  // held up: no burst to catch up with
  }
}

// Writes lines until SIGTERM (0) or a write fails as none should (4).
int writeUntilStopped(const Options& options, int fd, Tally& tally) {
  // 0 lines per second: as fast as it can.
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(options.rate > 0 ? 1.0 / options.rate : 0));
  auto next = Clock::now();
  while (!stopping) {
    const auto begun = Clock::now();
    const Hold hold = keepHold(options, fd, tally.eagain);
    if (hold == Hold::kGiveUp) break;
    if (hold == Hold::kIdle) {
      usleep(10000);
      continue;
    }
    // A dropped line gives its number to the next one: every gap is a loss.
    const std::string line = numberedLine(options, tally.written + 1);
    const bool ok = options.perLine ? writeOnce(options, line) : writeLine(fd, line);
    const long took =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begun).count();
    tally.longest = std::max(tally.longest, took);
    if (took > 100000) ++tally.slow;
    if (ok) {
      ++tally.written;
    } else if (options.nonblocking && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ++tally.dropped;
      ++tally.eagain;
    } else if (errno == EINTR && stopping) {
      break;
    } else {
      std::perror("log_writer: write");
      return 4;
    }
    paceTo(next, interval);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) return 2;
  catchSignals();
  const int fd = options.perLine ? -1 : openLog(options.path, false);
  if (!options.perLine && fd < 0) {
    std::perror("log_writer: open");
    return 3;
  }
  // Ready: the test may start its run once this line is there.
  std::printf("ready\n");
  std::fflush(stdout);
  Tally tally;
  const int status = writeUntilStopped(options, fd, tally);
  if (status != 0) return status;
  std::printf("written %ld dropped %ld longest %ld eagain %ld slow %ld\n", tally.written,
              tally.dropped, tally.longest, tally.eagain, tally.slow);
  return 0;
}
