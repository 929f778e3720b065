#include "faults/trace_log.h"

#include <cctype>
#include <sstream>

namespace faults {
namespace {

// The file that a logged call works on: the first descriptor's path shown
// as fd</dir/name>, or the first quoted name argument.
std::string fileOf(const std::string& arguments) {
  size_t open = arguments.find_first_of("<\"");
  if (open == std::string::npos) return {};
  char close = arguments[open] == '<' ? '>' : '"';
  size_t end = arguments.find(close, open + 1);
  if (end == std::string::npos) return {};
  std::string path = arguments.substr(open + 1, end - open - 1);
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return base == "quolex.log" || base == "quolex.bak" ? base : std::string();
}

}  // namespace

std::vector<TracedCall> parseTrace(const std::string& trace) {
  std::vector<TracedCall> calls;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    size_t at = 0;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    while (at < line.size() && line[at] == ' ') ++at;
    size_t paren = line.find('(', at);
    if (paren == std::string::npos || line.compare(at, 3, "---") == 0 ||
        line.compare(at, 3, "+++") == 0)
      continue;
    TracedCall call;
    call.name = line.substr(at, paren - at);
    // Calls with a directory descriptor first (openat, renameat2) name the
    // file in their path argument; skip the directory.
    std::string arguments = line.substr(paren + 1);
    if (arguments.compare(0, 9, "AT_FDCWD<") == 0)
      arguments = arguments.substr(arguments.find('>') + 1);
    call.file = fileOf(arguments);
    size_t result = line.rfind(") = ");
    call.failed = result != std::string::npos && line.compare(result + 4, 2, "-1") == 0;
    call.injected = line.find("(INJECTED)") != std::string::npos;
    call.line = line;
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace faults
