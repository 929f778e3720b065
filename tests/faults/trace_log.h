// The calls that strace logged: which call, on which file, with what result,
// and whether the failure was one we injected.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace faults {

// The name given to calls on the run's directory itself (its open, its
// sync, a descriptor on it).
inline constexpr const char* kDirectory = ".";

// Whether `name` is one of the names the new log is made under before it
// takes the log's: ".quolex.log.new", then ".quolex.log.new1" and so on.
// The new log while it has no name yet (made with O_TMPFILE), counted among
// the private names.
inline constexpr const char* kUnnamedNewLog = ".quolex.log.new (unnamed)";
inline bool isPrivateName(const std::string& name) { return name.rfind(".quolex.log.new", 0) == 0; }

struct TracedCall {
  std::string name;  // e.g. "write"
  // "quolex.log", "quolex.bak", a private name, kDirectory, or "" for
  // anything else. A descriptor is named by the file's name when the call
  // was made, so the new log's is named by its private name until the
  // exchange, by "quolex.log" after it.
  std::string file;
  std::string target;     // the second name of a rename or link; else ""
  std::string line;       // the whole logged line, for messages
  bool failed = false;    // returned -1
  bool injected = false;  // the failure or signal was injected
};

// Whether `name` is one of `names`, such as a call's name among the
// variants of one system call.
bool isOneOf(const std::string& name, std::initializer_list<const char*> names);

// Whether the logged line of `call` holds `text`.
bool has(const TracedCall& call, const char* text);

// Whether `call` returned 0.
bool succeeded(const TracedCall& call);

// One entry per logged call, in order; strace's notes about signals and
// exits are left out. `directory` is the real path of the run's directory.
std::vector<TracedCall> parseTrace(const std::string& trace, const std::string& directory);

}  // namespace faults
