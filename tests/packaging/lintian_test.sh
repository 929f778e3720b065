#!/usr/bin/env bash
# Debian's package checker accepts the package with every tag shown, the
# pedantic and informational ones too: lintian reports nothing at all.
#   lintian_test.sh CPACK BUILD_DIR SHIPPING
set -euo pipefail
source "$(dirname "$0")/expect.sh"
cpack=$1 build=$2 shipping=$3
need lintian dpkg-deb
need_shipping_build "$shipping"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deb=$(build_deb "$cpack" "$build" "$work/out")
# A package of another architecture built here (a 32-bit build on a 64-bit
# machine) depends on this machine's compatibility libraries (libc6-i386,
# lib32stdc++6), which no system of its own architecture has.
if command -v dpkg >/dev/null && [ "$(dpkg-deb -f "$deb" Architecture)" != "$(dpkg --print-architecture)" ]; then
  echo "SKIP: the package is for $(dpkg-deb -f "$deb" Architecture) but built on $(dpkg --print-architecture), against its compatibility libraries: $(dpkg-deb -f "$deb" Depends)" >&2
  exit 77
fi
status=0
lintian -EvIL +pedantic --color=never "$deb" >"$work/report" 2>&1 || status=$?
# Tag lines are "X: praven...", X being the severity; the verbose lines
# (N:) and lintian's note on running as root are no tags.
tags=$(grep -E '^[EWIPXO]: ' "$work/report" || true)
[ -z "$tags" ] && [ "$status" = 0 ] || fail "lintian (exit $status) reports:
$(cat "$work/report")"
echo "lintian accepts $(basename "$deb") with no tag"
