// Holds a read of a file until told to let it go, so that a test can act
// while a long pass over the file is surely half done, however fast the
// machine:
//
//   hold_reads FILE COUNT
//
// It watches FILE (the file itself: it keeps it under a new name) with a
// fanotify permission mark, prints "ready", lets the first COUNT reads of it
// through, holds the next one and prints "held PID" with the reader's
// process id. A line on standard input lets the held read and every later
// one through; the end of standard input ends it. Needs CAP_SYS_ADMIN.
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void reply(int notify, int fd, bool& failed) {
  fanotify_response response{};
  response.fd = fd;
  response.response = FAN_ALLOW;
  if (write(notify, &response, sizeof response) != static_cast<ssize_t>(sizeof response))
    failed = true;
  close(fd);
}

int fail(const char* what) {
  std::fprintf(stderr, "hold_reads: %s: %s\n", what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hold_reads FILE COUNT\n");
    return 2;
  }
  const long allowed = std::strtol(argv[2], nullptr, 10);
  const int notify = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
  if (notify < 0) return fail("fanotify_init");
  if (fanotify_mark(notify, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, argv[1]) != 0)
    return fail(argv[1]);
  std::printf("ready\n");
  std::fflush(stdout);

  long reads = 0;
  int held = -1;
  bool released = false;
  bool failed = false;
  for (;;) {
    pollfd watched[2] = {{notify, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail("poll");
    }
    if (watched[1].revents != 0) {
      char line[64];
      const ssize_t got = read(STDIN_FILENO, line, sizeof line);
      if (held >= 0) reply(notify, held, failed);
      held = -1;
      released = true;
      if (got <= 0) break;
    }
    if ((watched[0].revents & POLLIN) == 0) continue;
    alignas(fanotify_event_metadata) char buffer[4096];
    const ssize_t length = read(notify, buffer, sizeof buffer);
    if (length < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail("read of the events");
    }
    const auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer);
    for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      if (event->fd < 0) continue;
      if (released || reads < allowed || held >= 0) {
        ++reads;
        reply(notify, event->fd, failed);
        continue;
      }
      held = event->fd;
      std::printf("held %d\n", static_cast<int>(event->pid));
      std::fflush(stdout);
    }
  }
  close(notify);
  return failed ? 1 : 0;
}
