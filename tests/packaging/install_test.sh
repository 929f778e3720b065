#!/usr/bin/env bash
# cmake --install into a fresh prefix gives the program and its manual page
# where an administrator looks for them, and the installed program runs.
#   install_test.sh CMAKE BUILD_DIR MAN_PAGE
set -euo pipefail
source "$(dirname "$0")/expect.sh"
cmake=$1 build=$2 page=$3

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

[ -x "$prefix/bin/praven" ] || fail "no executable bin/praven under the prefix"
[ -f "$prefix/share/man/man1/praven.1" ] || fail "no share/man/man1/praven.1 under the prefix"
cmp -s "$page" "$prefix/share/man/man1/praven.1" || fail "the installed manual page differs from $page"
expect_usage_text "$prefix/bin/praven"
echo "installed and ran from $prefix"
