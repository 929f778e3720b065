// Runs a call that should raise a run-time error and gives its number, or 0
// when the call returned, so that a table row can name the expected error.
#pragma once

#include "runtime/errors/runtime_error.h"

template <typename Call>
int errorNumberOf(Call call) {
  try {
    call();
  } catch (const runtime::RuntimeError& error) {
    return error.number();
  }
  return 0;
}
