#include "pending_output.h"

#include <unistd.h>

#include <string>

#include "posix_retry.h"

namespace runtime::pending_output {
namespace {

using posix_retry::OnStop;

struct Waiting {
  std::string bytes;

  void flush() {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      ssize_t n = 0;
      const int error = posix_retry::retried(
          [&] {
            n = ::write(STDOUT_FILENO, rest.data(), rest.size());
            return n;
          },
          OnStop::kGiveUp);
      if (error != 0 || n <= 0) break;  // nobody is reading, or the run is stopping; it goes on
      rest.remove_prefix(static_cast<size_t>(n));
    }
    bytes.clear();
  }
  ~Waiting() { flush(); }  // the run's end
};

Waiting& waiting() {
  static Waiting output;
  return output;
}

}  // namespace

void add(std::string_view bytes) { waiting().bytes += bytes; }

void flushLines() {
  Waiting& output = waiting();
  const size_t end = output.bytes.rfind('\n');
  if (end == std::string::npos) return;
  std::string rest = output.bytes.substr(end + 1);
  output.bytes.resize(end + 1);
  output.flush();
  output.bytes = std::move(rest);
}

void flush() { waiting().flush(); }

}  // namespace runtime::pending_output
