#include "runtime/run/program.h"

#include "runtime/errors/runtime_error.h"
#include "runtime/files/files.h"

namespace runtime {
namespace {
std::string tail;
struct NormalEnd {};
}  // namespace

const std::string& commandTail() { return tail; }

void normalEnd(std::source_location where) {
  files::closeAll(where);
  throw NormalEnd{};
}

int runProgram(int argc, char** argv, MainModule mainModule) {
  tail.clear();
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  try {
    ModuleScope scope(modules::PRAVEN);
    mainModule();
    normalEnd();
  } catch (const NormalEnd&) {
    return 0;
  } catch (const RuntimeError& error) {
    return error.number();
  }
}

}  // namespace runtime
