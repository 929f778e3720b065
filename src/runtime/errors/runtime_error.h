// Run-time errors: the only way a service of the run-time reports a failure.
//
// Raising one never returns to the caller. The error carries its number and
// the place it was raised from (the calling module and a code address), so
// that the end of the run can write the report and choose the exit code.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "module.h"

namespace runtime {

// The numbers of the run-time errors that the services raise. Any number
// from 1 to 255 can be reported; those without an entry in the message
// table read "Unprintable error".
// One number a line: with the attribute the formatter would pack them.
// clang-format off
enum class [[nodiscard]] ErrorNumber : uint8_t {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kTypeMismatch = 13,
  kOutOfStringSpace = 14,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kBadFileMode = 54,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kFileAlreadyExists = 58,
  kDiskFull = 61,
  kInputPastEndOfFile = 62,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};
// clang-format on

// The number as the report and the exit code give it.
constexpr int valueOf(ErrorNumber number) { return static_cast<int>(number); }

namespace errors {
using enum ErrorNumber;
}  // namespace errors

// Where a call came from: the segment stands for the module, the offset for
// the source line of the call, so the address is the same from run to run.
struct CodeAddress {
  uint16_t segment;
  uint16_t offset;
};

class RuntimeError : public std::exception {
 public:
  RuntimeError(ErrorNumber number, const Module& module, CodeAddress address);

  [[nodiscard]] ErrorNumber number() const { return number_; }
  [[nodiscard]] const Module& module() const { return *module_; }
  [[nodiscard]] CodeAddress address() const { return address_; }
  // The message text of the error number.
  [[nodiscard]] const char* what() const noexcept override;

  // One more line for the report, saying what the run knows of the cause
  // or of where the files now are; empty when there is none. Lines of its
  // own are ended by '\n'; a path or a name in it goes through shownText
  // first, so that none of its bytes can end a line.
  [[nodiscard]] const std::string& note() const;
  RuntimeError& withNote(std::string note);

 private:
  ErrorNumber number_;
  const Module* module_;
  CodeAddress address_;
  std::shared_ptr<const std::string> note_;  // shared: copying an exception must not throw
};

// Raises error `number` as called from `where` in the current module.
[[noreturn]] void raise(ErrorNumber number,
                        std::source_location where = std::source_location::current());

// The same, with a line for the report to add.
[[noreturn]] void raise(ErrorNumber number, std::string note,
                        std::source_location where = std::source_location::current());

}  // namespace runtime
