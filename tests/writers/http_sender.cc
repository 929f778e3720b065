// Sends numbered requests to a web server of the test's own on 127.0.0.1,
// one at a time on a kept-alive connection, until SIGTERM; each carries
// its line in two headers (X-Tag: TAG, X-N: N, N from 1), which the
// server's access log writes as "TAG N". Then it prints
//   written N longest U
// (the requests answered, the longest wait for an answer in microseconds)
// and exits 0. A request under way when SIGTERM comes is waited for.
//
//   http_sender PORT TAG REQUESTS_PER_SECOND
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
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
void onTerm(int) { stopping = 1; }

using Clock = std::chrono::steady_clock;

int connectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A server that never answers must not hold the sender for ever.
  const timeval limit{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads one whole answer (head, and a body of Content-Length bytes);
// false when the connection ended first.
bool readAnswer(int fd, std::string& pending) {
  for (;;) {
    const size_t headEnd = pending.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      size_t length = 0;
      const size_t field = pending.find("Content-Length: ");
      if (field != std::string::npos && field < headEnd) {
        length = std::strtoul(pending.c_str() + field + 16, nullptr, 10);
      }
      if (pending.size() >= headEnd + 4 + length) {
        pending.erase(0, headEnd + 4 + length);
        return true;
      }
    }
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: http_sender PORT TAG REQUESTS_PER_SECOND\n");
    return 2;
  }
  struct sigaction term {};
  term.sa_handler = onTerm;
  sigaction(SIGTERM, &term, nullptr);
  const int port = std::atoi(argv[1]);
  const std::string tag = argv[2];
  const double rate = std::atof(argv[3]);
  const auto interval = std::chrono::duration<double>(rate > 0 ? 1.0 / rate : 0.001);
  int fd = connectTo(port);
  if (fd < 0) {
    std::perror("http_sender: connect");
    return 3;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  long written = 0;
  long longest = 0;
  std::string pending;
  auto next = Clock::now();
  while (!stopping) {
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tag: " + tag +
                                "\r\nX-N: " + std::to_string(written + 1) + "\r\n\r\n";
    const auto begun = Clock::now();
    if (!sendAll(fd, request) || !readAnswer(fd, pending)) {
      // The server closed the kept-alive connection: the request is sent
      // again, with the same number, on a new one.
      close(fd);
      pending.clear();
      fd = connectTo(port);
      if (fd < 0) {
        std::perror("http_sender: connect");
        return 4;
      }
      continue;
    }
    ++written;
    longest = std::max<long>(
        longest,
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begun).count());
    next += std::chrono::duration_cast<Clock::duration>(interval);
    const auto now = Clock::now();
    if (next > now) {
      usleep(static_cast<useconds_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(next - now).count()));
    } else if (now - next > std::chrono::milliseconds(100)) {
      next = now;  // held up: no burst to catch up with
    }
  }
  std::printf("written %ld longest %ld\n", written, longest);
  close(fd);
  return 0;
}
