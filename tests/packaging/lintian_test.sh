#!/usr/bin/env bash
# Debian's package checker accepts the package with every tag shown, the
# pedantic and informational ones too: lintian reports nothing at all, but
# for one tag that a compiler may earn: hardening-no-fortify-functions where
# clang proved every call of the program safe, if the probe program built
# with the same flags has fortified calls (see hardening_test.sh).
#   lintian_test.sh CPACK BUILD_DIR SHIPPING FORTIFY_PROBE
set -euo pipefail
source "$(dirname "$0")/expect.sh"
cpack=$1 build=$2 shipping=$3 fortify_probe=$4
need lintian dpkg-deb
need_shipping_build "$shipping"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deb=$(build_deb "$cpack" "$build" "$work/out")
# A package of another architecture built here (a 32-bit build on a 64-bit
# machine) is checked by lintian on a machine of its own architecture, whose
# libraries it was not built against here.
if command -v dpkg >/dev/null && [ "$(dpkg-deb -f "$deb" Architecture)" != "$(dpkg --print-architecture)" ]; then
  echo "SKIP: the package is for $(dpkg-deb -f "$deb" Architecture) but built on $(dpkg --print-architecture)" >&2
  exit 77
fi
# lintian's own scratch files (its ELF cache among them) go in the test's
# folder, which is removed with it, and not in /tmp.
mkdir "$work/tmp"
status=0
TMPDIR=$work/tmp lintian -EvIL +pedantic --color=never "$deb" >"$work/report" 2>&1 || status=$?
# Tag lines are "X: praven...", X being the severity; the verbose lines
# (N:) and lintian's note on running as root are no tags.
tags=$(grep -E '^[EWIPXO]: ' "$work/report" || true)
if grep -qxF 'I: praven: hardening-no-fortify-functions [usr/bin/praven]' <<<"$tags" &&
  command -v hardening-check >/dev/null &&
  { hardening-check "$fortify_probe" >"$work/probe" 2>&1 || true; } &&
  grep -q '^ Fortify Source functions: yes' "$work/probe"; then
  tags=$(grep -vxF 'I: praven: hardening-no-fortify-functions [usr/bin/praven]' <<<"$tags" || true)
  echo "the program has no fortified call left to check; the probe program built alike has"
fi
[ -z "$tags" ] && [ "$status" = 0 ] || fail "lintian (exit $status) reports:
$(cat "$work/report")"
echo "lintian accepts $(basename "$deb") with no tag"
