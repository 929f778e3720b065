// The number of the run-time error that a call raises, or 0 when it
// returns, so that a table row can name the error it expects.
#pragma once

#include "runtime/errors/runtime_error.h"

namespace testing_support {

template <typename Call>
int errorOf(Call&& call) {
  try {
    call();
  } catch (const runtime::RuntimeError& error) {
    return runtime::valueOf(error.number());
  }
  return 0;
}

}  // namespace testing_support
