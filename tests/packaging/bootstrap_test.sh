#!/usr/bin/env bash
# scripts/bootstrap run by a user who is not root, on a machine without
# sudo, where packages are missing: it names them, says how to install them,
# exits non-zero, and never reaches apt-get. The machine is a stand-in: a
# PATH of the few tools the script uses, with a dpkg-query that finds
# nothing installed, an id that answers a user's number, and an apt-get
# that only records that it was called.
#   bootstrap_test.sh BOOTSTRAP
set -euo pipefail
source "$(dirname "$0")/expect.sh"
bootstrap=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir "$bin"
for tool in bash env grep cat; do
  ln -s "$(command -v "$tool")" "$bin/$tool"
done
printf '#!/bin/sh\nexit 1\n' >"$bin/dpkg-query"
printf '#!/bin/sh\necho 1000\n' >"$bin/id"
printf '#!/bin/sh\ntouch "%s/apt-get-ran"\nexit 1\n' "$work" >"$bin/apt-get"
chmod 755 "$bin"/dpkg-query "$bin"/id "$bin"/apt-get

status=0
env -i PATH="$bin" bash "$bootstrap" >"$work/out" 2>"$work/err" </dev/null || status=$?
[ "$status" != 0 ] || fail "bootstrap without root or sudo exited 0:
$(cat "$work/out" "$work/err")"
[ ! -e "$work/apt-get-ran" ] || fail "bootstrap without root or sudo ran apt-get"
grep -q '^bootstrap: not root and no sudo to install the missing packages: g++ cmake ' "$work/err" ||
  fail "bootstrap did not name the missing packages; it wrote:
$(cat "$work/out" "$work/err")"
echo "bootstrap without root or sudo: exit $status, $(head -1 "$work/err")"
