// The number of the run-time error that a call raises, 0 when it returns.
#pragma once

#include "runtime/errors/runtime_error.h"

template <typename Call>
int errorOf(Call call) {
  try {
    call();
  } catch (const runtime::RuntimeError& error) {
    return error.number();
  }
  return 0;
}
