/*
 * Answers the file services without touching a file: opening, deleting and replacing raise an
 * error, as does reading, writing or testing a channel, while closing, moving aside and copying
 * permissions return quietly.
 */
#include "runtime/errors/runtime_error.h"
#include "runtime/files/files.h"

namespace runtime::files {
void openForReading(std::string_view, int16_t, int32_t, std::source_location where) {
  raise(errors::kFileNotFound, where);
}
void openForWriting(std::string_view, int16_t, int32_t, std::source_location where) {
  raise(errors::kTooManyFiles, where);
}
int16_t endOfFile(int16_t, std::source_location where) {
  raise(errors::kBadFileNameOrNumber, where);
}
void lineInput(int16_t, std::string&, std::source_location where) {
  raise(errors::kBadFileNameOrNumber, where);
}
void lineOutput(int16_t, std::string_view, std::source_location where) {
  raise(errors::kBadFileNameOrNumber, where);
}
// Neither open above ever succeeds, so no channel can exist to be closed; returning quietly lets a
// caller's cleanup finish without an error.
void close(int16_t, std::source_location) {}
void closeAll(std::source_location) {}
void deleteFiles(std::string_view, std::source_location where) {
  raise(errors::kFileNotFound, where);
}
void moveAside(std::string_view, std::string_view, std::source_location) {}
void replaceFile(std::string_view, std::string_view, std::source_location where) {
  raise(errors::kFileNotFound, where);
}
void copyPermissions(int16_t, int16_t, std::source_location) {}
}  // namespace runtime::files
