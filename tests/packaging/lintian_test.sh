#!/usr/bin/env bash
# Debian's package checker accepts the package with every tag shown, the
# pedantic and informational ones too: lintian reports nothing at all.
#   lintian_test.sh CPACK BUILD_DIR HARDENED
set -euo pipefail
source "$(dirname "$0")/expect.sh"
cpack=$1 build=$2 hardened=$3
need lintian dpkg-deb
need_shipping_build "$hardened"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deb=$(build_deb "$cpack" "$build" "$work/out")
status=0
lintian -EvIL +pedantic --color=never "$deb" >"$work/report" 2>&1 || status=$?
# Tag lines are "X: praven...", X being the severity; the verbose lines
# (N:) and lintian's note on running as root are no tags.
tags=$(grep -E '^[EWIPXO]: ' "$work/report" || true)
[ -z "$tags" ] && [ "$status" = 0 ] || fail "lintian (exit $status) reports:
$(cat "$work/report")"
echo "lintian accepts $(basename "$deb") with no tag"
