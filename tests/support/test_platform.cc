/*
 * Routes the platform's file calls through the test's `fault` hook before they reach
 * ForwardingPlatform. An override names its FileCall, the handle and the name the hook is to see,
 * and gives passUnlessFailed a lambda that makes the real call. When the hook returns an error,
 * that error is the result and the lambda does not run, so the override leaves the file and the
 * output arguments as they were. Two file calls differ: write may first shorten its data, and
 * close goes through even when it is made to fail.
 */
#include "support/test_platform.h"

namespace testing_support {

using runtime::FileInfo;
using runtime::SystemError;

// scope_ is the last member, so the fields that the overrides read are already initialised when
// *this is handed to it, and it is destroyed before them.
TestPlatform::TestPlatform() : scope_(*this) {}

// The date is looked up at each call, so a test can move the day on in the middle of a run by
// changing `date`.
runtime::CalendarDate TestPlatform::today() { return date ? *date : ForwardingPlatform::today(); }

SystemError TestPlatform::openDirectory(const std::string& path, int& handle) {
  // There is no handle yet, so the hook gets -1 and tells directories apart by the full path. The
  // lambda may capture by reference because it runs, if at all, before passUnlessFailed returns.
  return passUnlessFailed(FileCall::kOpenDirectory, -1, path,
                          [&] { return ForwardingPlatform::openDirectory(path, handle); });
}

SystemError TestPlatform::syncDirectory(int directory) {
  return passUnlessFailed(FileCall::kSyncDirectory, directory, "",
                          [&] { return ForwardingPlatform::syncDirectory(directory); });
}

SystemError TestPlatform::listDirectory(int directory, const std::string& name,
                                        std::vector<std::string>& names) {
  return passUnlessFailed(FileCall::kListDirectory, directory, name, [&] {
    return ForwardingPlatform::listDirectory(directory, name, names);
  });
}

// After an injected error no descriptor has been opened and `handle` is not set, so the caller has
// nothing to close.
SystemError TestPlatform::openForReading(int directory, const std::string& name, int& handle) {
  return passUnlessFailed(FileCall::kOpenForReading, directory, name, [&] {
    return ForwardingPlatform::openForReading(directory, name, handle);
  });
}

SystemError TestPlatform::openForWriting(int directory, const std::string& name, int& handle) {
  return passUnlessFailed(FileCall::kOpenForWriting, directory, name, [&] {
    return ForwardingPlatform::openForWriting(directory, name, handle);
  });
}

// An injected error creates no file, so a test can report a name as taken while the directory
// holds no such entry.
SystemError TestPlatform::createExclusive(int directory, const std::string& name, int& handle) {
  return passUnlessFailed(FileCall::kCreateExclusive, directory, name, [&] {
    return ForwardingPlatform::createExclusive(directory, name, handle);
  });
}

SystemError TestPlatform::read(int handle, char* buffer, size_t size, size_t& got) {
  return passUnlessFailed(FileCall::kRead, handle, "",
                          [&] { return ForwardingPlatform::read(handle, buffer, size, got); });
}

SystemError TestPlatform::write(int handle, const char* data, size_t size, size_t& written) {
  // Cut before the hook is asked, which is not told the size. With a limit of 10, a caller that
  // has 25 bytes and goes on from `written` makes three calls, of 10, 10 and 5; a hook that counts
  // them can let the first part land in the file and fail the second.
  if (writeLimit && size > *writeLimit) size = *writeLimit;
  return passUnlessFailed(FileCall::kWrite, handle, "",
                          [&] { return ForwardingPlatform::write(handle, data, size, written); });
}

SystemError TestPlatform::truncate(int handle, uint64_t length) {
  return passUnlessFailed(FileCall::kTruncate, handle, "",
                          [&] { return ForwardingPlatform::truncate(handle, length); });
}

// An injected error takes nothing back: bytes that earlier writes let through are already in the
// file.
SystemError TestPlatform::sync(int handle) {
  return passUnlessFailed(FileCall::kSync, handle, "",
                          [&] { return ForwardingPlatform::sync(handle); });
}

SystemError TestPlatform::close(int handle) {
  // The hook is asked while the descriptor is still open, so it can still examine the file.
  // passUnlessFailed would skip the real close and leak a descriptor at each injected error. The
  // hook's error wins over the real one, which is returned only when the hook gives kNone.
  SystemError error = injected(FileCall::kClose, handle);
  SystemError closed = ForwardingPlatform::close(handle);  // the descriptor is released either way
  return error != SystemError::kNone ? error : closed;
}

// Has a FileCall of its own, apart from handleInfo's, so a test can fail the look-up by name while
// the same file's open handle still answers.
SystemError TestPlatform::fileInfo(int directory, const std::string& name, FileInfo& info) {
  return passUnlessFailed(FileCall::kFileInfo, directory, name,
                          [&] { return ForwardingPlatform::fileInfo(directory, name, info); });
}

SystemError TestPlatform::handleInfo(int handle, FileInfo& info) {
  return passUnlessFailed(FileCall::kHandleInfo, handle, "",
                          [&] { return ForwardingPlatform::handleInfo(handle, info); });
}

// Owner and mode fail separately, so a test can have one applied and the other refused on the same
// handle.
SystemError TestPlatform::setOwner(int handle, uint32_t owner, uint32_t group) {
  return passUnlessFailed(FileCall::kSetOwner, handle, "",
                          [&] { return ForwardingPlatform::setOwner(handle, owner, group); });
}

SystemError TestPlatform::setMode(int handle, uint32_t mode) {
  return passUnlessFailed(FileCall::kSetMode, handle, "",
                          [&] { return ForwardingPlatform::setMode(handle, mode); });
}

SystemError TestPlatform::listAttributes(int handle, std::vector<std::string>& names) {
  return passUnlessFailed(FileCall::kListAttributes, handle, "",
                          [&] { return ForwardingPlatform::listAttributes(handle, names); });
}

// The name lets a hook refuse a single attribute and pass the others of the same file.
SystemError TestPlatform::getAttribute(int handle, const std::string& name, std::string& value) {
  return passUnlessFailed(FileCall::kGetAttribute, handle, name,
                          [&] { return ForwardingPlatform::getAttribute(handle, name, value); });
}

SystemError TestPlatform::setAttribute(int handle, const std::string& name,
                                       std::string_view value) {
  return passUnlessFailed(FileCall::kSetAttribute, handle, name,
                          [&] { return ForwardingPlatform::setAttribute(handle, name, value); });
}

SystemError TestPlatform::removeAttribute(int handle, const std::string& name) {
  return passUnlessFailed(FileCall::kRemoveAttribute, handle, name,
                          [&] { return ForwardingPlatform::removeAttribute(handle, name); });
}

SystemError TestPlatform::getInodeFlags(int handle, uint32_t& flags) {
  return passUnlessFailed(FileCall::kGetInodeFlags, handle, "",
                          [&] { return ForwardingPlatform::getInodeFlags(handle, flags); });
}

SystemError TestPlatform::setInodeFlags(int handle, uint32_t flags) {
  return passUnlessFailed(FileCall::kSetInodeFlags, handle, "",
                          [&] { return ForwardingPlatform::setInodeFlags(handle, flags); });
}

// An injected error leaves the entry in the directory, where the test can still find it.
SystemError TestPlatform::remove(int directory, const std::string& name) {
  return passUnlessFailed(FileCall::kRemove, directory, name,
                          [&] { return ForwardingPlatform::remove(directory, name); });
}

// The hook sees only `from`; a test that means to fail a rename by its target has to recognise it
// by the source name. The same holds for renameReplace and link.
SystemError TestPlatform::renameNoReplace(int directory, const std::string& from,
                                          const std::string& to) {
  return passUnlessFailed(FileCall::kRenameNoReplace, directory, from,
                          [&] { return ForwardingPlatform::renameNoReplace(directory, from, to); });
}

SystemError TestPlatform::renameReplace(int directory, const std::string& from,
                                        const std::string& to) {
  return passUnlessFailed(FileCall::kRenameReplace, directory, from,
                          [&] { return ForwardingPlatform::renameReplace(directory, from, to); });
}

// Only `first` reaches the hook, so exchanging a with b and b with a look different to it, though
// the outcome on disk is the same.
SystemError TestPlatform::renameExchange(int directory, const std::string& first,
                                         const std::string& second) {
  return passUnlessFailed(FileCall::kRenameExchange, directory, first, [&] {
    return ForwardingPlatform::renameExchange(directory, first, second);
  });
}

SystemError TestPlatform::link(int directory, const std::string& from, const std::string& to) {
  return passUnlessFailed(FileCall::kLink, directory, from,
                          [&] { return ForwardingPlatform::link(directory, from, to); });
}

// The hook gets the handle to be copied. An injected error leaves `copy` unset and that handle
// open.
SystemError TestPlatform::duplicate(int handle, int& copy) {
  return passUnlessFailed(FileCall::kDuplicate, handle, {},
                          [&] { return ForwardingPlatform::duplicate(handle, copy); });
}

// The kind of lease is not passed on, so a hook cannot tell one kind from another by its
// arguments.
SystemError TestPlatform::takeLease(int handle, runtime::Lease lease) {
  return passUnlessFailed(FileCall::kTakeLease, handle, {},
                          [&] { return ForwardingPlatform::takeLease(handle, lease); });
}

SystemError TestPlatform::lockDirectory(int directory) {
  return passUnlessFailed(FileCall::kLockDirectory, directory, {},
                          [&] { return ForwardingPlatform::lockDirectory(directory); });
}

SystemError TestPlatform::createUnnamed(int directory, int& handle) {
  return passUnlessFailed(FileCall::kCreateUnnamed, directory, {},
                          [&] { return ForwardingPlatform::createUnnamed(directory, handle); });
}

// Counts as a call by name: the hook gets the directory's handle and the new name, not the handle
// of the unnamed file.
SystemError TestPlatform::linkUnnamed(int handle, int directory, const std::string& name) {
  return passUnlessFailed(FileCall::kLinkUnnamed, directory, name,
                          [&] { return ForwardingPlatform::linkUnnamed(handle, directory, name); });
}

// With no name to go by, a hook that means one file has to compare the handle.
SystemError TestPlatform::appendOnly(int handle) {
  return passUnlessFailed(FileCall::kAppendOnly, handle, {},
                          [&] { return ForwardingPlatform::appendOnly(handle); });
}

}  // namespace testing_support
