// Sends numbered messages "TAG N", N from 1, to a syslog daemon's socket of
// the test's own, until SIGTERM; then prints "written N" (the messages the
// socket took) and exits 0.
//
//   syslog_sender SOCKET TAG MESSAGES_PER_SECOND
//
// Each message is a datagram in the daemon's local form ("<13>quolex: TAG N",
// quolex: its tag);
// a datagram the socket takes is the daemon's to write.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t stopping = 0;
void onTerm(int) { stopping = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: syslog_sender SOCKET TAG MESSAGES_PER_SECOND\n");
    return 2;
  }
  struct sigaction term {};
  term.sa_handler = onTerm;
  sigaction(SIGTERM, &term, nullptr);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(argv[1]) >= sizeof address.sun_path) return 2;
  std::strcpy(address.sun_path, argv[1]);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("syslog_sender: connect");
    return 3;
  }
  const std::string tag = argv[2];
  const double rate = std::atof(argv[3]);
  const auto interval = std::chrono::duration<double>(rate > 0 ? 1.0 / rate : 0.001);
  std::printf("ready\n");
  std::fflush(stdout);
  long written = 0;
  auto next = std::chrono::steady_clock::now();
  while (!stopping) {
    const std::string message = "<13>quolex: " + tag + " " + std::to_string(written + 1);
    const ssize_t n = send(fd, message.data(), message.size(), 0);
    if (n == static_cast<ssize_t>(message.size())) {
      ++written;
    } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != ENOBUFS) {
      std::perror("syslog_sender: send");
      return 4;
    }
    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval);
    const auto now = std::chrono::steady_clock::now();
    if (next > now) {
      usleep(static_cast<useconds_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(next - now).count()));
    }
  }
  std::printf("written %ld\n", written);
  return 0;
}
