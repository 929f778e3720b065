#include "program.h"

#include <new>

#include "error_report.h"
#include "runtime/console/session.h"
#include "runtime/errors/module.h"
#include "runtime/errors/runtime_error.h"
#include "runtime/errors/stop_request.h"
#include "runtime/files/files.h"
#include "runtime/platform/processes.h"
#include "start_up.h"

namespace runtime {
namespace {

constexpr int kStartUpFailure = 1;

// Carries the normal end out of the main module, through whatever it was
// doing, to runProgram.
struct NormalEnd {};

}  // namespace

void normalEnd(std::source_location where) {
  files::closeAll(where);
  throw NormalEnd{};
}

int runProgram(int argc, char** argv, const MainModule& mainModule) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  if (!run::startUp()) return kStartUpFailure;
  // The run's channels and working directory, closed with the run.
  files::RunFiles files;
  try {
    ModuleScope scope(modules::PRAVEN);
    mainModule(tail);
    normalEnd();
  } catch (const NormalEnd&) {
    // A stop signal that came too late to stop anything still ends the run
    // as one that was asked to stop.
    if (const int signal = processes().pendingStop()) return run::stopBySignal(signal);
    console::endConsole();
    return 0;
  } catch (const RuntimeError& error) {
    return run::stopByError(error);
  } catch (const StopRequest& stop) {
    return run::stopBySignal(stop.signal);
  } catch (const std::bad_alloc&) {
    // Memory ran out somewhere below a service: reported like any other
    // failure, located in the module that was running.
    const Module& module = currentModule();
    return run::stopByError(
        RuntimeError(errors::kOutOfMemory, module, CodeAddress{module.number, 0}));
  }
}

}  // namespace runtime
