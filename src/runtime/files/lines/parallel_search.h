// The line search over a big part of a file, spread over several threads:
// how far from a line start every line is one that the search drops
// unread. Each thread reads pieces of the file on its own, in order, and
// the earliest piece that holds a place the search must look at closely
// decides.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lines.h"
#include "runtime/platform/system_error.h"

namespace runtime::files::detail {

struct ParallelSearchSettings {
  // Only a part longer than this is searched on several threads.
  uint64_t above = 64 * 1024 * 1024;
  // The line search reads this much on its own before it tries (most
  // often the line lies near the start), and after each try that moved
  // nothing, twice as much more.
  uint64_t after = 4 * 1024 * 1024;
  // Each thread reads this much at a time (about 1 MiB, which it holds in
  // memory): a multiple of the stretch in which every dropped line must
  // show a line end.
  size_t piece = 64 * 16383;
  // At most this many threads, and never more than the processors the
  // process may use.
  size_t threads = 8;
};

// The settings in force; tests and fuzz targets change them.
ParallelSearchSettings& parallelSearchSettings();

// The last line start in the file behind `handle`, from `from` (a line
// start) up to `to`, before which every line is a plain CR LF line of at
// most the longest length, holding no `filter.text` that the filter hands
// out, so that the line search would drop them all unread; `from` when it
// cannot tell. `filter.text` holds no byte that the line rules treat
// specially. A read that fails before the line start found gives its
// error, which the line search would have met there too.
SystemError droppedLinesEnd(int handle, uint64_t from, uint64_t to, const LineFilter& filter,
                            uint64_t& end);

}  // namespace runtime::files::detail
