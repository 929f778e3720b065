#include "support/test_platform.h"

namespace testing_support {

using runtime::FileInfo;
using runtime::SystemError;

// The call goes through unless the hook fails it.
#define PASS_UNLESS_FAILED(call, handle, name, forward)                                \
  do {                                                                                 \
    if (SystemError error = injected(call, handle, name); error != SystemError::kNone) \
      return error;                                                                    \
    return forward;                                                                    \
  } while (false)

TestPlatform::TestPlatform() : PlatformWrapper(runtime::posixPlatform()), scope_(*this) {}

runtime::CalendarDate TestPlatform::today() { return date ? *date : target().today(); }

SystemError TestPlatform::openDirectory(const std::string& path, int& handle) {
  PASS_UNLESS_FAILED(FileCall::kOpenDirectory, -1, path, target().openDirectory(path, handle));
}

SystemError TestPlatform::syncDirectory(int directory) {
  PASS_UNLESS_FAILED(FileCall::kSyncDirectory, directory, "", target().syncDirectory(directory));
}

SystemError TestPlatform::listDirectory(int directory, const std::string& name,
                                        std::vector<std::string>& names) {
  PASS_UNLESS_FAILED(FileCall::kListDirectory, directory, name,
                     target().listDirectory(directory, name, names));
}

SystemError TestPlatform::openForReading(int directory, const std::string& name, int& handle) {
  PASS_UNLESS_FAILED(FileCall::kOpenForReading, directory, name,
                     target().openForReading(directory, name, handle));
}

SystemError TestPlatform::openForWriting(int directory, const std::string& name, int& handle) {
  PASS_UNLESS_FAILED(FileCall::kOpenForWriting, directory, name,
                     target().openForWriting(directory, name, handle));
}

SystemError TestPlatform::createExclusive(int directory, const std::string& name, int& handle) {
  PASS_UNLESS_FAILED(FileCall::kCreateExclusive, directory, name,
                     target().createExclusive(directory, name, handle));
}

SystemError TestPlatform::read(int handle, char* buffer, size_t size, size_t& got) {
  PASS_UNLESS_FAILED(FileCall::kRead, handle, "", target().read(handle, buffer, size, got));
}

SystemError TestPlatform::write(int handle, const char* data, size_t size, size_t& written) {
  if (writeLimit && size > *writeLimit) size = *writeLimit;
  PASS_UNLESS_FAILED(FileCall::kWrite, handle, "", target().write(handle, data, size, written));
}

SystemError TestPlatform::truncate(int handle, uint64_t length) {
  PASS_UNLESS_FAILED(FileCall::kTruncate, handle, "", target().truncate(handle, length));
}

SystemError TestPlatform::sync(int handle) {
  PASS_UNLESS_FAILED(FileCall::kSync, handle, "", target().sync(handle));
}

SystemError TestPlatform::close(int handle) {
  SystemError error = injected(FileCall::kClose, handle);
  SystemError closed = target().close(handle);  // the descriptor is released either way
  return error != SystemError::kNone ? error : closed;
}

SystemError TestPlatform::fileInfo(int directory, const std::string& name, FileInfo& info) {
  PASS_UNLESS_FAILED(FileCall::kFileInfo, directory, name,
                     target().fileInfo(directory, name, info));
}

SystemError TestPlatform::handleInfo(int handle, FileInfo& info) {
  PASS_UNLESS_FAILED(FileCall::kHandleInfo, handle, "", target().handleInfo(handle, info));
}

SystemError TestPlatform::setOwner(int handle, uint32_t owner, uint32_t group) {
  PASS_UNLESS_FAILED(FileCall::kSetOwner, handle, "", target().setOwner(handle, owner, group));
}

SystemError TestPlatform::setMode(int handle, uint32_t mode) {
  PASS_UNLESS_FAILED(FileCall::kSetMode, handle, "", target().setMode(handle, mode));
}

SystemError TestPlatform::remove(int directory, const std::string& name) {
  PASS_UNLESS_FAILED(FileCall::kRemove, directory, name, target().remove(directory, name));
}

SystemError TestPlatform::renameNoReplace(int directory, const std::string& from,
                                          const std::string& to) {
  PASS_UNLESS_FAILED(FileCall::kRenameNoReplace, directory, from,
                     target().renameNoReplace(directory, from, to));
}

SystemError TestPlatform::renameReplace(int directory, const std::string& from,
                                        const std::string& to) {
  PASS_UNLESS_FAILED(FileCall::kRenameReplace, directory, from,
                     target().renameReplace(directory, from, to));
}

}  // namespace testing_support
