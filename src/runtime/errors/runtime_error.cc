#include "runtime/errors/runtime_error.h"

#include "runtime/errors/messages.h"

namespace runtime {

RuntimeError::RuntimeError(int number, const Module& module, CodeAddress address)
    : number_(number), module_(&module), address_(address) {}

const char* RuntimeError::what() const noexcept { return messageText(number_).data(); }

void raise(int number, std::source_location where) {
  const Module& module = currentModule();
  throw RuntimeError(number, module,
                     CodeAddress{module.number, static_cast<uint16_t>(where.line() & 0xFFFFu)});
}

}  // namespace runtime
