// A base for platform doubles: all four parts of the platform, every call
// handed on to the part below (the POSIX one unless another is given). A
// double derives from it and overrides only the calls it changes; calling
// the base's version of a call hands it on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/platform/platform.h"

namespace testing_support {

// Binds one reference per part when it is built and turns each call into the same call on the
// matching part, passing arguments and out-parameters straight through and returning the result
// untouched. The parts are chosen one by one, so a Platform that names only a clock gives that
// clock and the POSIX versions of the other three. Only references are kept: the Platform passed
// in may be a temporary, but the parts it points to must outlive this object. No call here goes
// through another, so a double that overrides one call leaves its near relations reaching the part
// below.
class ForwardingPlatform : public runtime::FileSystem,
                           public runtime::Terminal,
                           public runtime::Clock,
                           public runtime::Processes {
 public:
  // The parts calls are handed on to; a part left null is the POSIX one.
  explicit ForwardingPlatform(const runtime::Platform& below = {})
      : files_(below.fileSystem ? *below.fileSystem : runtime::posixFileSystem()),
        terminal_(below.terminal ? *below.terminal : runtime::posixTerminal()),
        clock_(below.clock ? *below.clock : runtime::posixClock()),
        processes_(below.processes ? *below.processes : runtime::posixProcesses()) {}

  using SystemError = runtime::SystemError;
  using FileInfo = runtime::FileInfo;

  // Processes.
  SystemError prepareProcess() override { return processes_.prepareProcess(); }
  // No stop is remembered here; a double that plays a stop overrides this call and keeps its own
  // state for it.
  int pendingStop() override { return processes_.pendingStop(); }
  // An empty optional comes back as it is, so a variable the part below does not know stays
  // distinct from one with an empty value.
  std::optional<std::string> environmentEntry(const std::string& name) override {
    return processes_.environmentEntry(name);
  }
  int signalNumber(std::string_view name) override { return processes_.signalNumber(name); }
  // This comes from the process part, while the lease calls themselves go to the file part. A
  // double that plays leases with a time limit of its own has to override on both sides to stay
  // consistent.
  int leaseBreakSeconds() override { return processes_.leaseBreakSeconds(); }
  // The part below gets whatever details the caller holds. A double that makes up device or inode
  // numbers in fileInfo or handleInfo must answer this call too, or the made-up numbers are looked
  // up below.
  std::vector<runtime::ProcessName> writersOf(const FileInfo& file) override {
    return processes_.writersOf(file);
  }
  // The handle was given by the file part but is used here by the process part, so the two must
  // agree on what the number means. Putting an in-memory file system over real processes breaks
  // that unless this call is overridden as well.
  std::vector<runtime::ProcessName> directoryLockHolders(int directory) override {
    return processes_.directoryLockHolders(directory);
  }
  // Overriding this leaves signalWriter forwarded; a double that must keep signals from going
  // below has to override that one too.
  runtime::WriterSignal writerSignal(int id, const FileInfo& file, int signal) override {
    return processes_.writerSignal(id, file, signal);
  }
  SystemError signalWriter(int id, const FileInfo& file, int signal) override {
    return processes_.signalWriter(id, file, signal);
  }

  // Clock.
  runtime::CalendarDate today() override { return clock_.today(); }
  // A double that makes this return at once should move steadyMilliseconds forward as well, or a
  // loop that pauses until a deadline spins on the clock below.
  void pause(int milliseconds) override { clock_.pause(milliseconds); }
  std::optional<int64_t> steadyMilliseconds() override { return clock_.steadyMilliseconds(); }

  // Terminal.
  bool isTerminal(int stream) override { return terminal_.isTerminal(stream); }
  int terminalColumns() override { return terminal_.terminalColumns(); }
  // The view is only borrowed for the call, so a double that records output must copy the bytes
  // before it returns.
  void writeOutput(std::string_view bytes) override { terminal_.writeOutput(bytes); }
  void waitForKey() override { terminal_.waitForKey(); }

  // Directories.
  SystemError openDirectory(const std::string& path, int& handle) override {
    // The part below writes the handle straight into the caller's variable. The number is that
    // part's, so it has to be used with, and closed through, the same part.
    return files_.openDirectory(path, handle);
  }
  SystemError syncDirectory(int directory) override { return files_.syncDirectory(directory); }
  SystemError currentDirectory(std::string& path) override { return files_.currentDirectory(path); }
  SystemError listDirectory(int directory, const std::string& name,
                            std::vector<std::string>& names) override {
    return files_.listDirectory(directory, name, names);
  }
  SystemError directoryPath(int directory, std::string& path) override {
    return files_.directoryPath(directory, path);
  }
  SystemError lockDirectory(int directory) override { return files_.lockDirectory(directory); }

  // Opening and making files.
  SystemError openForReading(int directory, const std::string& name, int& handle) override {
    return files_.openForReading(directory, name, handle);
  }
  SystemError openForWriting(int directory, const std::string& name, int& handle) override {
    return files_.openForWriting(directory, name, handle);
  }
  SystemError createExclusive(int directory, const std::string& name, int& handle) override {
    return files_.createExclusive(directory, name, handle);
  }
  SystemError createUnnamed(int directory, int& handle) override {
    // Goes together with linkUnnamed, which takes the handle made here. A double that makes up its
    // own unnamed files must override both, since the part below does not know such a handle.
    return files_.createUnnamed(directory, handle);
  }
  SystemError linkUnnamed(int handle, int directory, const std::string& name) override {
    return files_.linkUnnamed(handle, directory, name);
  }
  // A double that keeps data per handle must follow this call and close as well as the opening
  // calls, or it loses sight of copies and keeps entries for closed numbers.
  SystemError duplicate(int handle, int& copy) override { return files_.duplicate(handle, copy); }
  SystemError close(int handle) override { return files_.close(handle); }

  // Data.
  SystemError read(int handle, char* buffer, size_t size, size_t& got) override {
    return files_.read(handle, buffer, size, got);
  }
  SystemError write(int handle, const char* data, size_t size, size_t& written) override {
    // A short count is handed back as it is, with no loop to finish the write, so a double can
    // return fewer bytes and see how the caller copes.
    return files_.write(handle, data, size, written);
  }
  SystemError readAt(int handle, uint64_t offset, char* buffer, size_t size, size_t& got) override {
    // Does not pass through read, so a double that fails or changes reads must override both.
    return files_.readAt(handle, offset, buffer, size, got);
  }
  SystemError offsetOf(int handle, uint64_t& offset) override {
    return files_.offsetOf(handle, offset);
  }
  SystemError moveTo(int handle, uint64_t offset) override { return files_.moveTo(handle, offset); }
  SystemError truncate(int handle, uint64_t length) override {
    return files_.truncate(handle, length);
  }
  SystemError appendOnly(int handle) override { return files_.appendOnly(handle); }
  SystemError copyRange(int from, uint64_t offset, int to, size_t size, size_t& copied) override {
    // Data can reach a file through this call and shareRange without any call to write; a double
    // that counts or limits written bytes has to cover all three.
    return files_.copyRange(from, offset, to, size, copied);
  }
  SystemError shareRange(int from, uint64_t offset, int to, uint64_t toOffset,
                         uint64_t size) override {
    return files_.shareRange(from, offset, to, toOffset, size);
  }
  SystemError sync(int handle) override { return files_.sync(handle); }
  void startWriteback(int handle, uint64_t offset, uint64_t length) override {
    // Returns nothing, so a failure below cannot be seen through this call; sync is the one with a
    // result.
    files_.startWriteback(handle, offset, length);
  }

  // Details.
  SystemError fileInfo(int directory, const std::string& name, FileInfo& info) override {
    return files_.fileInfo(directory, name, info);
  }
  SystemError handleInfo(int handle, FileInfo& info) override {
    // The same details as fileInfo, but found by handle. A double that alters them, such as the
    // owner or the size, usually needs both, or the two answers disagree.
    return files_.handleInfo(handle, info);
  }
  SystemError setOwner(int handle, uint32_t owner, uint32_t group) override {
    return files_.setOwner(handle, owner, group);
  }
  SystemError setMode(int handle, uint32_t mode) override { return files_.setMode(handle, mode); }
  bool mapsPermissions(int handle) override { return files_.mapsPermissions(handle); }
  SystemError listAttributes(int handle, std::vector<std::string>& names) override {
    return files_.listAttributes(handle, names);
  }
  SystemError getAttribute(int handle, const std::string& name, std::string& value) override {
    return files_.getAttribute(handle, name, value);
  }
  SystemError setAttribute(int handle, const std::string& name, std::string_view value) override {
    return files_.setAttribute(handle, name, value);
  }
  SystemError removeAttribute(int handle, const std::string& name) override {
    return files_.removeAttribute(handle, name);
  }
  SystemError getInodeFlags(int handle, uint32_t& flags) override {
    return files_.getInodeFlags(handle, flags);
  }
  SystemError setInodeFlags(int handle, uint32_t flags) override {
    return files_.setInodeFlags(handle, flags);
  }

  // Names.
  SystemError remove(int directory, const std::string& name) override {
    return files_.remove(directory, name);
  }
  SystemError renameNoReplace(int directory, const std::string& from,
                              const std::string& to) override {
    return files_.renameNoReplace(directory, from, to);
  }
  SystemError renameReplace(int directory, const std::string& from,
                            const std::string& to) override {
    // The three renames and link are separate calls below, so a fault put into one does not show
    // in the others.
    return files_.renameReplace(directory, from, to);
  }
  SystemError renameExchange(int directory, const std::string& first,
                             const std::string& second) override {
    return files_.renameExchange(directory, first, second);
  }
  SystemError link(int directory, const std::string& from, const std::string& to) override {
    return files_.link(directory, from, to);
  }

  // Leases.
  SystemError takeLease(int handle, runtime::Lease lease) override {
    return files_.takeLease(handle, lease);
  }
  SystemError watchLease(int handle) override { return files_.watchLease(handle); }
  // Asking may change state in the part below, so a double should hand on one call for each one it
  // gets rather than ask again.
  bool leaseBroken(int handle) override { return files_.leaseBroken(handle); }
  runtime::Lease leaseHeld(int handle) override { return files_.leaseHeld(handle); }
  void releaseLease(int handle) override { files_.releaseLease(handle); }

 private:
  // References cannot be bound anew, so the parts stay the same for the object's life, and the
  // class has no copy assignment.
  runtime::FileSystem& files_;
  runtime::Terminal& terminal_;
  runtime::Clock& clock_;
  runtime::Processes& processes_;
};

}  // namespace testing_support
