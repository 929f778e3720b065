/*
 * Checks a literal against its type suffix: '%' and '&' demand integer notation and a 16- or
 * 32-bit range, so 32768 fails with '%' but passes with '&'.
 */
#include "number_reading.h"
#include "runtime/errors/runtime_error.h"

namespace runtime::number_reading {

void checkTypeSuffix(int suffix, bool writtenAsInteger, double value, std::source_location where) {
  double low = 0.0;
  double high = 0.0;
  if (suffix == '%') {
    low = -32768.0;
    high = 32767.0;
  } else if (suffix == '&') {
    low = -2147483648.0;
    high = 2147483647.0;
  } else {
    return;
  }
  if (!writtenAsInteger || value < low || value > high) raise(errors::kTypeMismatch, where);
}

}  // namespace runtime::number_reading
