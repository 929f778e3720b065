// The calls that strace logged: which call, on which file, with what result,
// and whether the failure was one we injected. strace traces every call and
// counts an injection's occurrences over all calls of its name; the calls on
// the log, its backup, the new log and their directory are picked out here,
// each with its place in both counts, so that an injection meant for the nth
// call on the files can be aimed at its place among all.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace faults {

// The name given to calls on the run's directory itself (its open, its
// sync, a descriptor on it).
inline constexpr const char* kDirectory = ".";

// The new log while it has no name yet (made with O_TMPFILE), counted among
// the private names.
inline constexpr const char* kUnnamedNewLog = ".quolex.log.new (unnamed)";

// Whether `name` is one of the names the new log is made under before it
// takes the log's: ".quolex.log.new", then ".quolex.log.new1" and so on.
inline bool isPrivateName(const std::string& name) { return name.rfind(".quolex.log.new", 0) == 0; }

struct TracedCall {
  std::string name;  // e.g. "write"
  // "quolex.log", "quolex.bak", a private name, kDirectory, or "" for
  // anything else. A descriptor is named by the file's name when the call
  // was made, so the new log's is named by its private name until the
  // exchange, by "quolex.log" after it.
  std::string file;
  std::string target;       // the second name of a rename or link; else ""
  std::string line;         // the whole logged line, for messages
  bool failed = false;      // returned -1
  bool injected = false;    // the failure was injected
  bool unfinished = false;  // never returned: the process was killed in it
  int occurrence = 0;       // its number, from 1, among every call of its name the process made
  int ordinal = 0;          // its number, from 1, among the calls of its name on the files
};

// Whether `name` is one of `names`, such as a call's name among the
// variants of one system call.
bool isOneOf(const std::string& name, std::initializer_list<const char*> names);

// Whether the logged line of `call` holds `text`.
bool has(const TracedCall& call, const char* text);

// Whether `call` returned 0.
bool succeeded(const TracedCall& call);

// One entry per logged call on the files, in order; calls on anything else
// (the program's own libraries, its output) and strace's notes about
// signals and exits are left out. `directory` is the real path of the
// run's directory. The new log made without a name is named by the name it
// has at each call: unnamed until it is linked, then as it moves.
std::vector<TracedCall> parseTrace(const std::string& trace, const std::string& directory);

// `injection` ("write:error=EIO:when=3", or when=3+, when=3..9) with its
// occurrences counted over the calls on the files, as strace must be given
// it: counted over every call of its name, by where those calls came in
// `calls`, the trace of a run that the injection did not change before it
// strikes. An end past the last such call keeps its distance from the
// start.
std::string aimedAt(const std::string& injection, const std::vector<TracedCall>& calls);

// Whether the call on the files that `injection` (counted over the calls on
// the files) aims at, the first of them for a range, was struck: its result
// injected, or the process killed in it.
bool struckAsAimed(const std::string& injection, const std::vector<TracedCall>& calls);

}  // namespace faults
