// The platform layer: every service the run-time needs from the operating
// system, behind one small interface.
//
// The run-time reaches the system only through platform(). The POSIX
// implementation is the default; tests install a PlatformWrapper subclass
// that forwards to it and changes what they need (today's date, a failing
// write, a terminal). Calls that can fail return 0 or the errno value of the
// failure; turning that into a run-time error is the run-time's job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

struct CalendarDate {
  int year;   // full year, e.g. 2024
  int month;  // 1 to 12
  int day;    // 1 to 31
};

struct SystemVersion {
  int major;
  int minor;
};

struct FileInfo {
  bool isRegular = false;
  bool isDirectory = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t mode = 0;  // permission bits
  uint32_t owner = 0;
  uint32_t group = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // System.
  virtual SystemVersion version() = 0;
  virtual CalendarDate today() = 0;  // the local calendar date

  // Console. Stream 0 is standard input, 1 standard output.
  virtual int prepareConsole() = 0;  // 0, or why the console cannot be used
  virtual bool isTerminal(int stream) = 0;
  virtual int terminalColumns() = 0;  // 0 when unknown
  virtual void writeOutput(std::string_view bytes) = 0;
  // Discards the keystrokes already waiting, then reads one new key without
  // echo; the terminal's settings are restored before it returns.
  virtual void waitForKey() = 0;

  // Files. Handles are the system's file descriptors.
  virtual int openForReading(const std::string& path, int& handle) = 0;
  // Creates the file when it is missing; never cuts an existing one.
  virtual int openForWriting(const std::string& path, int& handle) = 0;
  virtual int read(int handle, char* buffer, size_t size, size_t& got) = 0;
  virtual int write(int handle, const char* data, size_t size, size_t& written) = 0;
  virtual int truncate(int handle, uint64_t length) = 0;
  virtual int sync(int handle) = 0;
  virtual int close(int handle) = 0;
  virtual int fileInfo(const std::string& path, FileInfo& info) = 0;
  virtual int handleInfo(int handle, FileInfo& info) = 0;
  // Gives the file the permission bits, and where allowed the owner, of `like`.
  virtual int setOwnerAndMode(int handle, const FileInfo& like) = 0;
  virtual int remove(const std::string& path) = 0;
  virtual int listDirectory(const std::string& path, std::vector<std::string>& names) = 0;
  // Fails with EEXIST, and changes nothing, when `to` exists.
  virtual int renameNoReplace(const std::string& from, const std::string& to) = 0;
  // Replaces `to` in one step, so that the name never goes missing.
  virtual int renameReplace(const std::string& from, const std::string& to) = 0;
  virtual int currentDirectory(std::string& path) = 0;
};

// The platform in use.
Platform& platform();

// Installs `replacement` (nullptr for the POSIX default) and returns the one
// it replaces. For tests and tools that stand in for the system.
Platform* setPlatform(Platform* replacement);

// The POSIX implementation.
Platform& posixPlatform();

// Forwards every call to a target; subclasses override what they change.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}
  Platform& target() { return target_; }

  SystemVersion version() override { return target_.version(); }
  CalendarDate today() override { return target_.today(); }
  int prepareConsole() override { return target_.prepareConsole(); }
  bool isTerminal(int stream) override { return target_.isTerminal(stream); }
  int terminalColumns() override { return target_.terminalColumns(); }
  void writeOutput(std::string_view bytes) override { target_.writeOutput(bytes); }
  void waitForKey() override { target_.waitForKey(); }
  int openForReading(const std::string& path, int& handle) override {
    return target_.openForReading(path, handle);
  }
  int openForWriting(const std::string& path, int& handle) override {
    return target_.openForWriting(path, handle);
  }
  int read(int handle, char* buffer, size_t size, size_t& got) override {
    return target_.read(handle, buffer, size, got);
  }
  int write(int handle, const char* data, size_t size, size_t& written) override {
    return target_.write(handle, data, size, written);
  }
  int truncate(int handle, uint64_t length) override { return target_.truncate(handle, length); }
  int sync(int handle) override { return target_.sync(handle); }
  int close(int handle) override { return target_.close(handle); }
  int fileInfo(const std::string& path, FileInfo& info) override {
    return target_.fileInfo(path, info);
  }
  int handleInfo(int handle, FileInfo& info) override { return target_.handleInfo(handle, info); }
  int setOwnerAndMode(int handle, const FileInfo& like) override {
    return target_.setOwnerAndMode(handle, like);
  }
  int remove(const std::string& path) override { return target_.remove(path); }
  int listDirectory(const std::string& path, std::vector<std::string>& names) override {
    return target_.listDirectory(path, names);
  }
  int renameNoReplace(const std::string& from, const std::string& to) override {
    return target_.renameNoReplace(from, to);
  }
  int renameReplace(const std::string& from, const std::string& to) override {
    return target_.renameReplace(from, to);
  }
  int currentDirectory(std::string& path) override { return target_.currentDirectory(path); }

 private:
  Platform& target_;
};

// Installs a platform for the life of the scope (tests).
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& replacement) : previous_(setPlatform(&replacement)) {}
  ~ScopedPlatform() { setPlatform(previous_); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

}  // namespace runtime
