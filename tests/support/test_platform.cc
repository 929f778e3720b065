#include "support/test_platform.h"

namespace testing_support {

TestPlatform::TestPlatform() : PlatformWrapper(runtime::posixPlatform()), scope_(*this) {}

runtime::CalendarDate TestPlatform::today() { return date ? *date : target().today(); }

int TestPlatform::openForReading(const std::string& path, int& handle) {
  if (int error = injected("open-read", -1)) return error;
  return target().openForReading(path, handle);
}

int TestPlatform::openForWriting(const std::string& path, int& handle) {
  if (int error = injected("open-write", -1)) return error;
  return target().openForWriting(path, handle);
}

int TestPlatform::read(int handle, char* buffer, size_t size, size_t& got) {
  if (int error = injected("read", handle)) return error;
  return target().read(handle, buffer, size, got);
}

int TestPlatform::write(int handle, const char* data, size_t size, size_t& written) {
  if (int error = injected("write", handle)) return error;
  if (writeLimit && size > *writeLimit) size = *writeLimit;
  return target().write(handle, data, size, written);
}

int TestPlatform::truncate(int handle, uint64_t length) {
  if (int error = injected("truncate", handle)) return error;
  return target().truncate(handle, length);
}

int TestPlatform::sync(int handle) {
  if (int error = injected("sync", handle)) return error;
  return target().sync(handle);
}

int TestPlatform::close(int handle) {
  int error = injected("close", handle);
  int closed = target().close(handle);  // the descriptor is released either way
  return error ? error : closed;
}

int TestPlatform::remove(const std::string& path) {
  if (int error = injected("remove", -1)) return error;
  return target().remove(path);
}

int TestPlatform::renameNoReplace(const std::string& from, const std::string& to) {
  if (int error = injected("rename", -1)) return error;
  return target().renameNoReplace(from, to);
}

int TestPlatform::renameReplace(const std::string& from, const std::string& to) {
  if (int error = injected("rename", -1)) return error;
  return target().renameReplace(from, to);
}

}  // namespace testing_support
