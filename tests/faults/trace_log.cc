#include "faults/trace_log.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "faults/call_names.h"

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

// Names the file behind a path as the run sees it. The new log made
// without a name shows in /proc, and so to strace, as "<directory>/#<inode>"
// for as long as it is open, whatever names it takes: it is named here by
// the one it has, which follows it through its link and every move.
class Names {
 public:
  explicit Names(const std::string& directory) : directory_(directory) {}

  [[nodiscard]] std::string classify(const std::string& path) const {
    // The link that names a descriptor is read for the directory's path.
    if (path == "." || path == directory_ || path.rfind("/proc/self/fd/", 0) == 0)
      return kDirectory;
    if (path.rfind(directory_ + "/#", 0) == 0) return unnamed_;
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return base == "quolex.log" || base == "quolex.bak" || isPrivateName(base) ? base
                                                                               : std::string();
  }

  // The name of the file made without a name, or kUnnamedNewLog.
  [[nodiscard]] const std::string& unnamed() const { return unnamed_; }

  // What a call that succeeded did to the names.
  void follow(const TracedCall& call, bool linksUnnamed) {
    if (linksUnnamed) {
      unnamed_ = call.target;
    } else if (call.name == "renameat2" && has(call, "RENAME_EXCHANGE")) {
      if (unnamed_ == call.file) {
        unnamed_ = call.target;
      } else if (unnamed_ == call.target) {
        unnamed_ = call.file;
      }
    } else if (isOneOf(call.name, {"rename", "renameat", "renameat2"}) && unnamed_ == call.file) {
      unnamed_ = call.target;
    }
  }

 private:
  std::string directory_;
  std::string unnamed_ = kUnnamedNewLog;
};

}  // namespace

std::vector<TracedCall> parseTrace(const std::string& trace, const std::string& directory) {
  std::vector<TracedCall> calls;
  Names names(directory);
  // strace counts per process and per call.
  std::map<std::pair<std::string, std::string>, int> occurrences, ordinals;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    size_t at = 0;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    const std::string process = line.substr(0, at);
    while (at < line.size() && line[at] == ' ') ++at;
    size_t paren = line.find('(', at);
    if (paren == std::string::npos || line.compare(at, 3, "---") == 0 ||
        line.compare(at, 3, "+++") == 0 || line.compare(at, 4, "<...") == 0)
      continue;
    TracedCall call;
    call.name = commonCallName(line.substr(at, paren - at));
    call.occurrence = ++occurrences[{process, call.name}];
    std::vector<Argument> args = argumentsOf(line, paren + 1);
    if (takesDirectory(call.name) && args.size() >= 2 && args[0].descriptor &&
        !args[1].descriptor) {
      // The name in the directory, or with AT_EMPTY_PATH the descriptor
      // itself.
      call.file = names.classify(args[1].text.empty() ? args[0].text : args[1].text);
      if (args.size() >= 4 && args[2].descriptor && !args[3].descriptor)
        call.target = names.classify(args[3].text);
    } else if (!args.empty()) {
      call.file = names.classify(args[0].text);
      if (!args[0].descriptor && args.size() >= 2 && !args[1].descriptor)
        call.target = names.classify(args[1].text);  // rename, link
    }
    // The new log made without a name, and given its private name from the
    // descriptor's entry under /proc.
    if (call.name == "openat" && line.find("O_TMPFILE") != std::string::npos) {
      call.file = kUnnamedNewLog;
    }
    if (call.name == "linkat" && args.size() >= 2 && args[1].text.rfind("/proc/self/fd/", 0) == 0)
      call.file = names.unnamed();
    // Through /proc, or by its descriptor (AT_EMPTY_PATH).
    const bool linksUnnamed = call.name == "linkat" && call.file == kUnnamedNewLog;
    size_t result = line.rfind(") = ");
    call.failed = result != std::string::npos && line.compare(result + 4, 2, "-1") == 0;
    call.unfinished = result != std::string::npos && line.compare(result + 4, 1, "?") == 0;
    call.injected = line.find("(INJECTED)") != std::string::npos;
    call.line = line;
    if (succeeded(call)) names.follow(call, linksUnnamed);
    // A path that a call gives back (getcwd) names no file it is on.
    if ((call.file.empty() && call.target.empty()) || call.name == "getcwd") continue;
    call.ordinal = ++ordinals[{process, call.name}];
    calls.push_back(std::move(call));
  }
  return calls;
}

namespace {

// The occurrence among every call of `name` of its `ordinal`th call on the
// files; past the last, as far past the last one's.
int occurrenceOf(const std::vector<TracedCall>& calls, const std::string& name, int ordinal) {
  const TracedCall* last = nullptr;
  for (const TracedCall& c : calls) {
    if (c.name != name) continue;
    if (c.ordinal == ordinal) return c.occurrence;
    last = &c;
  }
  return last == nullptr ? ordinal : last->occurrence + (ordinal - last->ordinal);
}

// The parts of an injection's "when=": its first occurrence, and the rest
// (an end, a step); the place where it begins in `injection`.
struct When {
  size_t at = std::string::npos;
  int first = 0;
  std::string separator;  // "", "+", ".."
  int last = 0;           // after ".."
  std::string rest;
};

When whenOf(const std::string& injection) {
  When when;
  when.at = injection.find("when=");
  if (when.at == std::string::npos) return when;
  size_t i = when.at + 5;
  size_t used = 0;
  when.first = std::stoi(injection.substr(i), &used);
  i += used;
  if (injection.compare(i, 2, "..") == 0) {
    when.separator = "..";
    when.last = std::stoi(injection.substr(i + 2), &used);
    i += 2 + used;
  }
  when.rest = injection.substr(i);
  return when;
}

}  // namespace

std::string aimedAt(const std::string& injection, const std::vector<TracedCall>& calls) {
  const std::string name = injection.substr(0, injection.find(':'));
  const When when = whenOf(injection);
  if (when.at == std::string::npos) return injection;  // every call: nothing to aim
  std::string aimed = injection.substr(0, when.at) +
                      "when=" + std::to_string(occurrenceOf(calls, name, when.first));
  if (when.separator == "..") aimed += ".." + std::to_string(occurrenceOf(calls, name, when.last));
  return aimed + when.rest;
}

bool struckAsAimed(const std::string& injection, const std::vector<TracedCall>& calls) {
  const std::string name = injection.substr(0, injection.find(':'));
  const When when = whenOf(injection);
  const int ordinal = when.at == std::string::npos ? 1 : when.first;
  return std::any_of(calls.begin(), calls.end(), [&](const TracedCall& c) {
    return c.name == name && c.ordinal == ordinal && (c.injected || c.unfinished);
  });
}

bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

bool has(const TracedCall& call, const char* text) {
  return call.line.find(text) != std::string::npos;
}

bool succeeded(const TracedCall& call) { return has(call, ") = 0"); }

}  // namespace faults
