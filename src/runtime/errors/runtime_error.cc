#include "runtime_error.h"

#include "messages.h"

namespace runtime {

RuntimeError::RuntimeError(ErrorNumber number, const Module& module, CodeAddress address)
    : number_(number), module_(&module), address_(address) {}

const char* RuntimeError::what() const noexcept { return messageText(valueOf(number_)).data(); }

void raise(ErrorNumber number, std::source_location where) {
  const Module& module = currentModule();
  throw RuntimeError(number, module,
                     CodeAddress{module.number, static_cast<uint16_t>(where.line() & 0xFFFFu)});
}

}  // namespace runtime
