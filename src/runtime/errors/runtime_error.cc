/*
 * Builds an error from the innermost open module and the caller's line, then throws it. The module
 * is held by pointer, so it must outlive the error.
 */
#include "runtime_error.h"

#include "messages.h"

namespace runtime {

RuntimeError::RuntimeError(ErrorNumber number, const Module& module, CodeAddress address)
    : number_(number), module_(&module), address_(address) {}

// data() works as a C string here only because messageText returns NUL-terminated text.
const char* RuntimeError::what() const noexcept { return messageText(valueOf(number_)).data(); }

const std::string& RuntimeError::note() const {
  static const std::string kNone;
  return note_ ? *note_ : kNone;
}

RuntimeError& RuntimeError::withNote(std::string note) {
  note_ = std::make_shared<const std::string>(std::move(note));
  return *this;
}

namespace {

RuntimeError errorAt(ErrorNumber number, std::source_location where) {
  const Module& module = currentModule();
  return RuntimeError(number, module,
                      CodeAddress{module.number, static_cast<uint16_t>(where.line() & 0xFFFFu)});
}

}  // namespace

void raise(ErrorNumber number, std::source_location where) { throw errorAt(number, where); }

void raise(ErrorNumber number, std::string note, std::source_location where) {
  RuntimeError error = errorAt(number, where);
  if (!note.empty()) error.withNote(std::move(note));
  throw error;
}

}  // namespace runtime
