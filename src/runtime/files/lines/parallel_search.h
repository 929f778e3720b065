// The searches over a big part of a file, spread over several threads: how
// far from a line start every line is one that the line search drops
// unread, or one that the bulk copy keeps as it stands. Each thread reads
// pieces of the file on its own, in order, and the earliest piece that
// holds a place the search must look at closely decides.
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
  // Each thread reads this much at a time (about 128 KiB, which it holds
  // in memory, and which stays in the processor's cache): a multiple of
  // the stretch in which every line it passes must show a line end.
  size_t piece = 8 * 16383;
  // At most this many threads, and never more than the processors the
  // process may use.
  size_t threads = 8;
  // Only a kept part longer than this is checked on several threads.
  uint64_t keepAbove = 16 * 1024 * 1024;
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
[[nodiscard]] SystemError droppedLinesEnd(int handle, uint64_t from, uint64_t to,
                                          const LineFilter& filter, uint64_t& end);

// The last line start in the file behind `handle`, from `from` (a line
// start, nothing of its line read) up to `to`, before which every line is
// a plain CR LF line of at most the longest length, which the line rules
// copy as it stands; `from` when it cannot tell. A read that fails gives
// its error.
[[nodiscard]] SystemError keptLinesEnd(int handle, uint64_t from, uint64_t to, uint64_t& end);

}  // namespace runtime::files::detail
