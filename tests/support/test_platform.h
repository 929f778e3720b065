// A stand-in for the system in unit tests: real files through the POSIX
// layer, with today's date, the version, the console, stop signals and
// failures of single file calls set by the test. It is all four parts of
// the platform, installed as such for its life; what it does not change
// goes to the POSIX parts (ForwardingPlatform).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/forwarding_platform.h"

namespace testing_support {

// The file calls that a test can make fail.
enum class FileCall {
  kOpenDirectory,
  kSyncDirectory,
  kListDirectory,
  kOpenForReading,
  kOpenForWriting,
  kCreateExclusive,
  kRead,
  kWrite,
  kTruncate,
  kSync,
  kClose,
  kFileInfo,
  kHandleInfo,
  kSetOwner,
  kSetMode,
  kRemove,
  kRenameNoReplace,
  kRenameReplace,
  kRenameExchange,
  kLink,
  kDuplicate,
  kTakeLease,
  kLockDirectory,
  kAppendOnly,
  kCreateUnnamed,
  kLinkUnnamed,
  // Calls on a handle; the name is the attribute's.
  kListAttributes,
  kGetAttribute,
  kSetAttribute,
  kRemoveAttribute,
  kGetInodeFlags,
  kSetInodeFlags,
};

class TestPlatform : public ForwardingPlatform {
 public:
  TestPlatform();

  std::optional<runtime::CalendarDate> date;
  runtime::SystemError processFailure = runtime::SystemError::kNone;
  int stopSignal = 0;  // what pendingStop() reports
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
  int columns = 80;
  std::string output;  // everything written to standard output
  int keysWaited = 0;

  // A hook that may fail a file call: given the call and its handle (the
  // directory's handle for calls by name, -1 when there is none) and the
  // name it is given (empty for calls on a handle, the attribute's for
  // attribute calls), it returns the error to
  // fail with, or kNone to let the call through.
  std::function<runtime::SystemError(FileCall call, int handle, const std::string& name)> fault;
  // Limits each write to this many bytes (short writes), when set.
  std::optional<size_t> writeLimit;

  runtime::SystemError prepareProcess() override { return processFailure; }
  int pendingStop() override { return stopSignal; }
  runtime::CalendarDate today() override;

  bool isTerminal(int stream) override { return stream == 0 ? inputIsTerminal : outputIsTerminal; }
  int terminalColumns() override { return columns; }
  void writeOutput(std::string_view bytes) override { output.append(bytes); }
  void waitForKey() override { ++keysWaited; }

  runtime::SystemError openDirectory(const std::string& path, int& handle) override;
  runtime::SystemError syncDirectory(int directory) override;
  runtime::SystemError listDirectory(int directory, const std::string& name,
                                     std::vector<std::string>& names) override;
  runtime::SystemError openForReading(int directory, const std::string& name, int& handle) override;
  runtime::SystemError openForWriting(int directory, const std::string& name, int& handle) override;
  runtime::SystemError createExclusive(int directory, const std::string& name,
                                       int& handle) override;
  runtime::SystemError read(int handle, char* buffer, size_t size, size_t& got) override;
  runtime::SystemError write(int handle, const char* data, size_t size, size_t& written) override;
  runtime::SystemError truncate(int handle, uint64_t length) override;
  runtime::SystemError sync(int handle) override;
  runtime::SystemError close(int handle) override;
  runtime::SystemError fileInfo(int directory, const std::string& name,
                                runtime::FileInfo& info) override;
  runtime::SystemError handleInfo(int handle, runtime::FileInfo& info) override;
  runtime::SystemError setOwner(int handle, uint32_t owner, uint32_t group) override;
  runtime::SystemError setMode(int handle, uint32_t mode) override;
  runtime::SystemError listAttributes(int handle, std::vector<std::string>& names) override;
  runtime::SystemError getAttribute(int handle, const std::string& name,
                                    std::string& value) override;
  runtime::SystemError setAttribute(int handle, const std::string& name,
                                    std::string_view value) override;
  runtime::SystemError removeAttribute(int handle, const std::string& name) override;
  runtime::SystemError getInodeFlags(int handle, uint32_t& flags) override;
  runtime::SystemError setInodeFlags(int handle, uint32_t flags) override;
  runtime::SystemError remove(int directory, const std::string& name) override;
  runtime::SystemError renameNoReplace(int directory, const std::string& from,
                                       const std::string& to) override;
  runtime::SystemError renameReplace(int directory, const std::string& from,
                                     const std::string& to) override;
  runtime::SystemError renameExchange(int directory, const std::string& first,
                                      const std::string& second) override;
  runtime::SystemError link(int directory, const std::string& from, const std::string& to) override;
  runtime::SystemError duplicate(int handle, int& copy) override;
  runtime::SystemError takeLease(int handle, runtime::Lease lease) override;
  runtime::SystemError lockDirectory(int directory) override;
  runtime::SystemError createUnnamed(int directory, int& handle) override;
  runtime::SystemError linkUnnamed(int handle, int directory, const std::string& name) override;
  runtime::SystemError appendOnly(int handle) override;

 private:
  runtime::SystemError injected(FileCall call, int handle, const std::string& name = {}) {
    return fault ? fault(call, handle, name) : runtime::SystemError::kNone;
  }
  // The call goes through to the real system unless the hook fails it.
  template <typename Forward>
  runtime::SystemError passUnlessFailed(FileCall call, int handle, const std::string& name,
                                        Forward forward) {
    const runtime::SystemError error = injected(call, handle, name);
    return error != runtime::SystemError::kNone ? error : forward();
  }
  runtime::ScopedPlatform scope_;
};

}  // namespace testing_support
