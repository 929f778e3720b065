// A stand-in for the system in unit tests: real files through the POSIX
// layer, with today's date, the version, the console and failures of single
// file calls set by the test.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "runtime/platform/platform.h"

namespace testing_support {

class TestPlatform : public runtime::PlatformWrapper {
 public:
  TestPlatform();

  // Installs itself for the life of the object.
  runtime::ScopedPlatform& installed() { return scope_; }

  std::optional<runtime::CalendarDate> date;
  runtime::SystemVersion systemVersion{5, 0};
  int consoleFailure = 0;
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
  int columns = 80;
  std::string output;  // everything written to standard output
  int keysWaited = 0;

  // A hook that may fail a file call: given the call's name ("read",
  // "write", "sync", "close", "open-read", "open-write", "truncate",
  // "remove", "rename") and handle (-1 for calls by name), it returns an
  // errno value to fail with, or 0 to let the call through.
  std::function<int(const std::string& call, int handle)> fault;
  // Limits each write to this many bytes (short writes), when set.
  std::optional<size_t> writeLimit;

  runtime::SystemVersion version() override { return systemVersion; }
  runtime::CalendarDate today() override;
  int prepareConsole() override { return consoleFailure; }
  bool isTerminal(int stream) override { return stream == 0 ? inputIsTerminal : outputIsTerminal; }
  int terminalColumns() override { return columns; }
  void writeOutput(std::string_view bytes) override { output.append(bytes); }
  void waitForKey() override { ++keysWaited; }

  int openForReading(const std::string& path, int& handle) override;
  int openForWriting(const std::string& path, int& handle) override;
  int read(int handle, char* buffer, size_t size, size_t& got) override;
  int write(int handle, const char* data, size_t size, size_t& written) override;
  int truncate(int handle, uint64_t length) override;
  int sync(int handle) override;
  int close(int handle) override;
  int remove(const std::string& path) override;
  int renameNoReplace(const std::string& from, const std::string& to) override;
  int renameReplace(const std::string& from, const std::string& to) override;

 private:
  int injected(const std::string& call, int handle) { return fault ? fault(call, handle) : 0; }
  runtime::ScopedPlatform scope_;
};

}  // namespace testing_support
