#!/usr/bin/env bash
# The program builds, links and runs whatever the C library's headers say
# of the process handle calls: once with a <sys/pidfd.h> first on the
# include path that declares them without C linkage (as one point release
# of glibc 2.36 does), once with one that stops the build (a C library
# older than 2.36 has none). Neither program takes a pidfd_* function
# from the C library: it makes those system calls itself.
#   stock_headers_test.sh CMAKE SOURCE_DIR GENERATOR CXX_COMPILER HEADERS_DIR
set -euo pipefail
source "$(dirname "$0")/expect.sh"
cmake=$1 source=$2 generator=$3 compiler=$4 headers=$5
need nm

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for variant in no_c_linkage none; do
  dir=$work/$variant
  "$cmake" -S "$source" -B "$dir" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS="-isystem $headers/$variant" >"$dir.log" 2>&1 &&
    "$cmake" --build "$dir" --target praven -j4 >>"$dir.log" 2>&1 ||
    fail "the build with the <sys/pidfd.h> of $headers/$variant failed: $(grep -E 'error:|undefined reference' "$dir.log" | head -n 20)"
  expect_usage_text "$dir/praven"
  imports=$(nm -D --undefined-only "$dir/praven" | grep 'pidfd_' || true)
  [ -z "$imports" ] || fail "the program takes process handle calls from the C library: $imports"
  echo "built and ran with the <sys/pidfd.h> of $variant"
done
