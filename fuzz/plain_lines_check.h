// The check for plain CR LF lines against the line loop, in every vector
// width that this processor runs: all must give the same answer, and a
// block they pass must be one that the line rules copy unchanged, with no
// line too long. The same for where the line search's quick skip stops:
// every width must name the place that the scalar rule names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/pass_model.h"
#include "fuzz_input.h"
#include "runtime/files/lines/line_bytes.h"

namespace fuzzing {

inline void checkPlainLines(const std::string& bytes, uint8_t choice) {
  using runtime::files::detail::VectorWidth;
  namespace detail = runtime::files::detail;
  const size_t size = detail::throughLastLineEnd(bytes);
  if (size == 0) return;
  // The longest line of the run-time, or a short one that the lines here
  // reach.
  const size_t longest = choice % 2 == 0 ? 32766 : 2 + choice / 2 % 64;
  const size_t carried = choice / 128 == 0 ? 0 : choice % 16;
  const std::string_view block(bytes.data(), size);
  const bool plain = detail::verbatimLinesIn(VectorWidth::kScalar, block, carried, longest);
  for (VectorWidth width : {VectorWidth::kSse2, VectorWidth::kAvx2}) {
    if (!detail::runsVectorWidth(width)) continue;
    if (detail::verbatimLinesIn(width, block, carried, longest) != plain) {
      propertyFailed("a vector width of the plain-line check differs from the scalar rule");
    }
  }
  if (detail::verbatimLines(block, carried, longest) != plain) {
    propertyFailed("the chosen width of the plain-line check differs from the scalar rule");
  }
  if (!plain) return;
  const std::vector<std::string> lines = differential::splitLines(std::string(block));
  std::string copied;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].size() + (i == 0 ? carried : 0) > longest) {
      propertyFailed("the plain-line check passed a line too long");
    }
    copied += lines[i] + "\r\n";
  }
  if (copied != block) propertyFailed("the plain-line check passed lines that the rules change");
}

inline void checkSkipStop(const std::string& bytes, const std::string& text) {
  using runtime::files::detail::VectorWidth;
  namespace detail = runtime::files::detail;
  const size_t stop = detail::skipStopIn(VectorWidth::kScalar, bytes, text);
  for (VectorWidth width : {VectorWidth::kSse2, VectorWidth::kAvx2}) {
    if (!detail::runsVectorWidth(width)) continue;
    if (detail::skipStopIn(width, bytes, text) != stop) {
      propertyFailed("a vector width of the quick skip stops elsewhere than the scalar rule");
    }
  }
}

}  // namespace fuzzing
