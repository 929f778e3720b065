#!/usr/bin/env bash
# Installs from one build tree at once, as the package tests and an
# administrator's cmake --install may run side by side: each gets the whole
# systemd units, with ExecStart= naming its own prefix.
#   parallel_install_test.sh CMAKE BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/expect.sh"
cmake=$1 build=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
installs=8
for i in $(seq "$installs"); do
  "$cmake" --install "$build" --prefix "$work/p$i" --component deb >"$work/log$i" 2>&1 &
done
for i in $(seq "$installs"); do
  wait -n || fail "an install failed: $(cat "$work"/log*)"
done
for i in $(seq "$installs"); do
  unit=$work/p$i/lib/systemd/system/praven@.service
  [ -s "$unit" ] || fail "install $i of $installs: praven@.service is missing or empty"
  grep -qx "ExecStart=$work/p$i/bin/praven .*" "$unit" ||
    fail "install $i of $installs: ExecStart= does not name its own prefix: $(grep ExecStart= "$unit")"
done
echo "$installs installs at once, each with its whole units"
