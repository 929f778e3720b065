#include "support/test_platform.h"

namespace testing_support {

using runtime::FileInfo;
using runtime::SystemError;

TestPlatform::TestPlatform() : scope_(*this) {}

runtime::CalendarDate TestPlatform::today() { return date ? *date : runtime::posixClock().today(); }

SystemError TestPlatform::openDirectory(const std::string& path, int& handle) {
  return passUnlessFailed(FileCall::kOpenDirectory, -1, path,
                          [&] { return target().openDirectory(path, handle); });
}

SystemError TestPlatform::syncDirectory(int directory) {
  return passUnlessFailed(FileCall::kSyncDirectory, directory, "",
                          [&] { return target().syncDirectory(directory); });
}

SystemError TestPlatform::listDirectory(int directory, const std::string& name,
                                        std::vector<std::string>& names) {
  return passUnlessFailed(FileCall::kListDirectory, directory, name,
                          [&] { return target().listDirectory(directory, name, names); });
}

SystemError TestPlatform::openForReading(int directory, const std::string& name, int& handle) {
  return passUnlessFailed(FileCall::kOpenForReading, directory, name,
                          [&] { return target().openForReading(directory, name, handle); });
}

SystemError TestPlatform::openForWriting(int directory, const std::string& name, int& handle) {
  return passUnlessFailed(FileCall::kOpenForWriting, directory, name,
                          [&] { return target().openForWriting(directory, name, handle); });
}

SystemError TestPlatform::createExclusive(int directory, const std::string& name, int& handle) {
  return passUnlessFailed(FileCall::kCreateExclusive, directory, name,
                          [&] { return target().createExclusive(directory, name, handle); });
}

SystemError TestPlatform::read(int handle, char* buffer, size_t size, size_t& got) {
  return passUnlessFailed(FileCall::kRead, handle, "",
                          [&] { return target().read(handle, buffer, size, got); });
}

SystemError TestPlatform::write(int handle, const char* data, size_t size, size_t& written) {
  if (writeLimit && size > *writeLimit) size = *writeLimit;
  return passUnlessFailed(FileCall::kWrite, handle, "",
                          [&] { return target().write(handle, data, size, written); });
}

SystemError TestPlatform::truncate(int handle, uint64_t length) {
  return passUnlessFailed(FileCall::kTruncate, handle, "",
                          [&] { return target().truncate(handle, length); });
}

SystemError TestPlatform::sync(int handle) {
  return passUnlessFailed(FileCall::kSync, handle, "", [&] { return target().sync(handle); });
}

SystemError TestPlatform::close(int handle) {
  SystemError error = injected(FileCall::kClose, handle);
  SystemError closed = target().close(handle);  // the descriptor is released either way
  return error != SystemError::kNone ? error : closed;
}

SystemError TestPlatform::fileInfo(int directory, const std::string& name, FileInfo& info) {
  return passUnlessFailed(FileCall::kFileInfo, directory, name,
                          [&] { return target().fileInfo(directory, name, info); });
}

SystemError TestPlatform::handleInfo(int handle, FileInfo& info) {
  return passUnlessFailed(FileCall::kHandleInfo, handle, "",
                          [&] { return target().handleInfo(handle, info); });
}

SystemError TestPlatform::setOwner(int handle, uint32_t owner, uint32_t group) {
  return passUnlessFailed(FileCall::kSetOwner, handle, "",
                          [&] { return target().setOwner(handle, owner, group); });
}

SystemError TestPlatform::setMode(int handle, uint32_t mode) {
  return passUnlessFailed(FileCall::kSetMode, handle, "",
                          [&] { return target().setMode(handle, mode); });
}

SystemError TestPlatform::listAttributes(int handle, std::vector<std::string>& names) {
  return passUnlessFailed(FileCall::kListAttributes, handle, "",
                          [&] { return target().listAttributes(handle, names); });
}

SystemError TestPlatform::getAttribute(int handle, const std::string& name, std::string& value) {
  return passUnlessFailed(FileCall::kGetAttribute, handle, name,
                          [&] { return target().getAttribute(handle, name, value); });
}

SystemError TestPlatform::setAttribute(int handle, const std::string& name,
                                       std::string_view value) {
  return passUnlessFailed(FileCall::kSetAttribute, handle, name,
                          [&] { return target().setAttribute(handle, name, value); });
}

SystemError TestPlatform::removeAttribute(int handle, const std::string& name) {
  return passUnlessFailed(FileCall::kRemoveAttribute, handle, name,
                          [&] { return target().removeAttribute(handle, name); });
}

SystemError TestPlatform::getInodeFlags(int handle, uint32_t& flags) {
  return passUnlessFailed(FileCall::kGetInodeFlags, handle, "",
                          [&] { return target().getInodeFlags(handle, flags); });
}

SystemError TestPlatform::setInodeFlags(int handle, uint32_t flags) {
  return passUnlessFailed(FileCall::kSetInodeFlags, handle, "",
                          [&] { return target().setInodeFlags(handle, flags); });
}

SystemError TestPlatform::remove(int directory, const std::string& name) {
  return passUnlessFailed(FileCall::kRemove, directory, name,
                          [&] { return target().remove(directory, name); });
}

SystemError TestPlatform::renameNoReplace(int directory, const std::string& from,
                                          const std::string& to) {
  return passUnlessFailed(FileCall::kRenameNoReplace, directory, from,
                          [&] { return target().renameNoReplace(directory, from, to); });
}

SystemError TestPlatform::renameReplace(int directory, const std::string& from,
                                        const std::string& to) {
  return passUnlessFailed(FileCall::kRenameReplace, directory, from,
                          [&] { return target().renameReplace(directory, from, to); });
}

SystemError TestPlatform::renameExchange(int directory, const std::string& first,
                                         const std::string& second) {
  return passUnlessFailed(FileCall::kRenameExchange, directory, first,
                          [&] { return target().renameExchange(directory, first, second); });
}

SystemError TestPlatform::link(int directory, const std::string& from, const std::string& to) {
  return passUnlessFailed(FileCall::kLink, directory, from,
                          [&] { return target().link(directory, from, to); });
}

SystemError TestPlatform::duplicate(int handle, int& copy) {
  return passUnlessFailed(FileCall::kDuplicate, handle, {},
                          [&] { return target().duplicate(handle, copy); });
}

SystemError TestPlatform::takeLease(int handle, runtime::Lease lease) {
  return passUnlessFailed(FileCall::kTakeLease, handle, {},
                          [&] { return target().takeLease(handle, lease); });
}

SystemError TestPlatform::lockDirectory(int directory) {
  return passUnlessFailed(FileCall::kLockDirectory, directory, {},
                          [&] { return target().lockDirectory(directory); });
}

SystemError TestPlatform::createUnnamed(int directory, int& handle) {
  return passUnlessFailed(FileCall::kCreateUnnamed, directory, {},
                          [&] { return target().createUnnamed(directory, handle); });
}

SystemError TestPlatform::linkUnnamed(int handle, int directory, const std::string& name) {
  return passUnlessFailed(FileCall::kLinkUnnamed, directory, name,
                          [&] { return target().linkUnnamed(handle, directory, name); });
}

SystemError TestPlatform::appendOnly(int handle) {
  return passUnlessFailed(FileCall::kAppendOnly, handle, {},
                          [&] { return target().appendOnly(handle); });
}

}  // namespace testing_support
