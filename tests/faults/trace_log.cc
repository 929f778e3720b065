#include "faults/trace_log.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

namespace faults {
namespace {

// The arguments of a logged call as strace shows them with -y: descriptors
// as N<path> (AT_FDCWD<path> for the working directory) and names as
// quoted strings, in order. Other arguments are left out.
struct Argument {
  bool descriptor = false;
  std::string text;  // the descriptor's path, or the string
};

std::vector<Argument> argumentsOf(const std::string& line, size_t from) {
  std::vector<Argument> found;
  const size_t end = line.rfind(") = ");
  size_t i = from;
  while (i < line.size() && (end == std::string::npos || i < end)) {
    char c = line[i];
    if (c == '"') {
      std::string text;
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        text += line[i];
      }
      ++i;
      found.push_back({false, text});
    } else if (c == '<' && i > from &&
               (std::isdigit(static_cast<unsigned char>(line[i - 1])) || line[i - 1] == 'D')) {
      size_t close = line.find('>', i);
      if (close == std::string::npos) break;
      found.push_back({true, line.substr(i + 1, close - i - 1)});
      i = close + 1;
    } else {
      ++i;
    }
  }
  return found;
}

// Calls whose first argument is a directory descriptor that the name
// after it is looked up in.
bool takesDirectory(const std::string& name) {
  static const std::set<std::string> calls = {
      "openat",    "openat2",    "newfstatat", "fstatat64", "statx",      "renameat",
      "renameat2", "linkat",     "unlinkat",   "faccessat", "faccessat2", "fchmodat",
      "fchownat",  "readlinkat", "mkdirat",    "mknodat",   "utimensat"};
  return calls.count(name) != 0;
}

std::string classify(const std::string& path, const std::string& directory) {
  // The link that names a descriptor is read for the directory's path.
  if (path == "." || path == directory || path.rfind("/proc/self/fd/", 0) == 0) return kDirectory;
  // A file made without a name in the directory is the new log, which
  // takes the first private name once it is complete.
  if (path.rfind(directory + "/#", 0) == 0) return kUnnamedNewLog;
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return base == "quolex.log" || base == "quolex.bak" || isPrivateName(base) ? base : std::string();
}

}  // namespace

std::vector<TracedCall> parseTrace(const std::string& trace, const std::string& directory) {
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
    std::vector<Argument> args = argumentsOf(line, paren + 1);
    if (takesDirectory(call.name) && args.size() >= 2 && args[0].descriptor &&
        !args[1].descriptor) {
      // The name in the directory, or with AT_EMPTY_PATH the descriptor
      // itself.
      call.file = classify(args[1].text.empty() ? args[0].text : args[1].text, directory);
      if (args.size() >= 4 && args[2].descriptor && !args[3].descriptor)
        call.target = classify(args[3].text, directory);
    } else if (!args.empty()) {
      call.file = classify(args[0].text, directory);
      if (!args[0].descriptor && args.size() >= 2 && !args[1].descriptor)
        call.target = classify(args[1].text, directory);  // rename, link
    }
    // The new log made without a name, and given its private name from the
    // descriptor's entry under /proc.
    if (call.name == "openat" && line.find("O_TMPFILE") != std::string::npos) {
      call.file = kUnnamedNewLog;
    }
    if (call.name == "linkat" && args.size() >= 2 && args[1].text.rfind("/proc/self/fd/", 0) == 0) {
      call.file = kUnnamedNewLog;
    }
    size_t result = line.rfind(") = ");
    call.failed = result != std::string::npos && line.compare(result + 4, 2, "-1") == 0;
    call.injected = line.find("(INJECTED)") != std::string::npos;
    call.line = line;
    calls.push_back(std::move(call));
  }
  return calls;
}

bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

bool has(const TracedCall& call, const char* text) {
  return call.line.find(text) != std::string::npos;
}

bool succeeded(const TracedCall& call) { return has(call, ") = 0"); }

}  // namespace faults
