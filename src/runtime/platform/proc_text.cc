/*
 * Reads small files under an open directory into strings and picks single "name:value" lines out
 * of such text, keeping no state between calls.
 */
#include "proc_text.h"

#include <fcntl.h>
#include <unistd.h>

namespace runtime::proc_text {

std::string readSmall(int directory, const char* name) {
  constexpr size_t kMost = 16384;
  std::string text;
  const int fd = openat(directory, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // Checked after the append, so the text may pass the limit by up to one buffer: at most 17408
    // bytes.
    if (text.size() > kMost) break;
  }
  ::close(fd);
  return text;
}

std::optional<std::string> fieldOf(std::string_view text, std::string_view field) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    // The colon must follow at once: "Pid" matches neither "PPid:" nor "Pids:".
    if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':') {
      return std::string(line.substr(field.size() + 1));
    }
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace runtime::proc_text
