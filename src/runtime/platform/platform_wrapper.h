// A platform that forwards every call to another one. Tests derive from it
// and override only what they change: a fixed date, a failing write, a
// terminal.
#pragma once

#include "platform.h"

namespace runtime {

// Each pure virtual of Platform is answered by the same call on target_, with arguments,
// out-parameters and results passed on untouched, so a handle or an error means the same on both
// sides. An override is seen only by callers that come through the wrapper; when the target calls
// its own methods it does not come back here. A pure virtual added to Platform needs a forwarder
// here too, or the class becomes abstract.
class PlatformWrapper : public Platform {
 public:
  // Keeps a reference only, so the target must outlive the wrapper. Constructing one installs
  // nothing: that takes setPlatform() or ScopedPlatform. A target that forwards back to this
  // object would recurse without end.
  explicit PlatformWrapper(Platform& target) : target_(target) {}
  // Lets a test reach the wrapped platform directly, past the overrides of its own subclass.
  Platform& target() { return target_; }

  SystemVersion version() override { return target_.version(); }
  // systemDateText() asks for this once per call, so with an installed override that returns year
  // 2024, month 3, day 5 it gives 03-05-2024.
  CalendarDate today() override { return target_.today(); }
  SystemError prepareProcess() override { return target_.prepareProcess(); }
  // An override that reports a stop signal changes this answer alone; forwarded calls do not start
  // returning kInterrupted because of it.
  int pendingStop() override { return target_.pendingStop(); }
  bool isTerminal(int stream) override { return target_.isTerminal(stream); }
  int terminalColumns() override { return target_.terminalColumns(); }
  // Forwarded apart from write(), so an override of write() does not see console output.
  void writeOutput(std::string_view bytes) override { target_.writeOutput(bytes); }
  void waitForKey() override { target_.waitForKey(); }
  SystemError openDirectory(const std::string& path, int& handle) override {
    return target_.openDirectory(path, handle);
  }
  SystemError syncDirectory(int directory) override { return target_.syncDirectory(directory); }
  SystemError currentDirectory(std::string& path) override {
    return target_.currentDirectory(path);
  }
  SystemError listDirectory(int directory, const std::string& name,
                            std::vector<std::string>& names) override {
    return target_.listDirectory(directory, name, names);
  }
  SystemError openForReading(int directory, const std::string& name, int& handle) override {
    return target_.openForReading(directory, name, handle);
  }
  SystemError openForWriting(int directory, const std::string& name, int& handle) override {
    return target_.openForWriting(directory, name, handle);
  }
  SystemError createExclusive(int directory, const std::string& name, int& handle) override {
    return target_.createExclusive(directory, name, handle);
  }
  SystemError createUnnamed(int directory, int& handle) override {
    return target_.createUnnamed(directory, handle);
  }
  // The handle's number goes on as it is, so it has to come from the target's createUnnamed(), not
  // from one that an override made up.
  SystemError linkUnnamed(int handle, int directory, const std::string& name) override {
    return target_.linkUnnamed(handle, directory, name);
  }
  SystemError read(int handle, char* buffer, size_t size, size_t& got) override {
    return target_.read(handle, buffer, size, got);
  }
  // An override that fails or counts writes here misses the bytes that copyRange() moves; a test
  // of a full disk may have to override both.
  SystemError write(int handle, const char* data, size_t size, size_t& written) override {
    return target_.write(handle, data, size, written);
  }
  SystemError truncate(int handle, uint64_t length) override {
    return target_.truncate(handle, length);
  }
  SystemError sync(int handle) override { return target_.sync(handle); }
  void startWriteback(int handle, uint64_t offset, uint64_t length) override {
    target_.startWriteback(handle, offset, length);
  }
  // An override that does not forward leaves the target's handle open, and with it a lock taken
  // through lockDirectory().
  SystemError close(int handle) override { return target_.close(handle); }
  SystemError fileInfo(int directory, const std::string& name, FileInfo& info) override {
    return target_.fileInfo(directory, name, info);
  }
  // Independent of fileInfo(): an override that changes device or inode in one must do so in the
  // other, or sameFileAs() tells one file apart from itself.
  SystemError handleInfo(int handle, FileInfo& info) override {
    return target_.handleInfo(handle, info);
  }
  SystemError setOwner(int handle, uint32_t owner, uint32_t group) override {
    return target_.setOwner(handle, owner, group);
  }
  SystemError setMode(int handle, uint32_t mode) override { return target_.setMode(handle, mode); }
  SystemError listAttributes(int handle, std::vector<std::string>& names) override {
    return target_.listAttributes(handle, names);
  }
  SystemError getAttribute(int handle, const std::string& name, std::string& value) override {
    return target_.getAttribute(handle, name, value);
  }
  SystemError setAttribute(int handle, const std::string& name, std::string_view value) override {
    return target_.setAttribute(handle, name, value);
  }
  SystemError removeAttribute(int handle, const std::string& name) override {
    return target_.removeAttribute(handle, name);
  }
  SystemError getInodeFlags(int handle, uint32_t& flags) override {
    return target_.getInodeFlags(handle, flags);
  }
  SystemError setInodeFlags(int handle, uint32_t flags) override {
    return target_.setInodeFlags(handle, flags);
  }
  SystemError remove(int directory, const std::string& name) override {
    return target_.remove(directory, name);
  }
  SystemError renameNoReplace(int directory, const std::string& from,
                              const std::string& to) override {
    return target_.renameNoReplace(directory, from, to);
  }
  // The three renames and link() are forwarded separately, so making one fail leaves the others
  // working.
  SystemError renameReplace(int directory, const std::string& from,
                            const std::string& to) override {
    return target_.renameReplace(directory, from, to);
  }
  SystemError renameExchange(int directory, const std::string& first,
                             const std::string& second) override {
    return target_.renameExchange(directory, first, second);
  }
  SystemError link(int directory, const std::string& from, const std::string& to) override {
    return target_.link(directory, from, to);
  }
  // The copy is a handle number of its own. An override that keeps notes by handle has to record
  // it here as well, as the two share one offset.
  SystemError duplicate(int handle, int& copy) override { return target_.duplicate(handle, copy); }
  // Does not pass through read(), so a simulated read error needs an override of each.
  SystemError readAt(int handle, uint64_t offset, char* buffer, size_t size, size_t& got) override {
    return target_.readAt(handle, offset, buffer, size, got);
  }
  SystemError offsetOf(int handle, uint64_t& offset) override {
    return target_.offsetOf(handle, offset);
  }
  SystemError moveTo(int handle, uint64_t offset) override {
    return target_.moveTo(handle, offset);
  }
  SystemError copyRange(int from, uint64_t offset, int to, size_t size, size_t& copied) override {
    return target_.copyRange(from, offset, to, size, copied);
  }
  SystemError lockDirectory(int directory) override { return target_.lockDirectory(directory); }
  SystemError appendOnly(int handle) override { return target_.appendOnly(handle); }
  SystemError watchLease(int handle) override { return target_.watchLease(handle); }
  // The watch lives in the target and ends with this call. An override that answers without
  // forwarding leaves it running there, while only one handle can be watched at a time.
  bool leaseBroken(int handle) override { return target_.leaseBroken(handle); }
  SystemError takeLease(int handle, Lease lease) override {
    return target_.takeLease(handle, lease);
  }
  Lease leaseHeld(int handle) override { return target_.leaseHeld(handle); }
  void releaseLease(int handle) override { target_.releaseLease(handle); }
  bool mapsPermissions(int handle) override { return target_.mapsPermissions(handle); }
  std::vector<ProcessName> writersOf(const FileInfo& file) override {
    return target_.writersOf(file);
  }
  std::optional<std::string> environmentEntry(const std::string& name) override {
    return target_.environmentEntry(name);
  }
  int signalNumber(std::string_view name) override { return target_.signalNumber(name); }
  int leaseBreakSeconds() override { return target_.leaseBreakSeconds(); }
  // The target checks the process for itself, so ids invented by an override of writersOf() are
  // not accepted here on that account.
  SystemError signalWriter(int id, const FileInfo& file, int signal) override {
    return target_.signalWriter(id, file, signal);
  }
  SystemError directoryPath(int directory, std::string& path) override {
    return target_.directoryPath(directory, path);
  }
  // An override that returns at once spares a test the real wait.
  void pause(int milliseconds) override { target_.pause(milliseconds); }

 private:
  // Not owned. As a reference it cannot be pointed at another platform later, and it rules out
  // assigning one wrapper to another.
  Platform& target_;
};

}  // namespace runtime
