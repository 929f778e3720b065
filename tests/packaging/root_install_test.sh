#!/usr/bin/env bash
# An install as root (sudo cmake --install) from a user's build tree leaves
# nothing of root's there, so that the user's own install from the same tree
# works after it; and the list an install writes names every file it
# installed, so that the README's uninstall removes them all. Run as root
# (skipped otherwise), on a build tree of its own, configured only: the
# `deb` component (the units, the settings, the documents) needs no program.
#   root_install_test.sh CMAKE SOURCE_DIR GENERATOR CXX_COMPILER
set -euo pipefail
source "$(dirname "$0")/expect.sh"
cmake=$1 source=$2 generator=$3 compiler=$4
need setpriv
[ "$(id -u)" = 0 ] || { echo "SKIP: an install as root needs root" >&2; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
build=$work/build
"$cmake" -S "$source" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" -DBUILD_TESTING=OFF \
  >"$work/configure.log" 2>&1 || fail "configuring failed: $(tail -n 30 "$work/configure.log")"
# The user: nobody, who owns the build tree and a folder to install into.
user=65534
mkdir "$work/user"
chown -R "$user:$user" "$build" "$work/user"
as_user() { setpriv --reuid="$user" --regid="$user" --clear-groups env HOME="$work/user" "$@"; }

"$cmake" --install "$build" --component deb --prefix "$work/root-prefix" >"$work/root.log" 2>&1 ||
  fail "the install as root failed: $(cat "$work/root.log")"
left=$(find "$build" -uid 0)
[ -z "$left" ] || fail "the install as root left files of root's in the build tree: $left"
as_user "$cmake" --install "$build" --component deb --prefix "$work/user/prefix" >"$work/user.log" 2>&1 ||
  fail "the user's install after root's failed: $(cat "$work/user.log")"

# What each install put under its prefix is what its list names.
for prefix in "$work/root-prefix" "$work/user/prefix"; do
  installed=$(find "$prefix" ! -type d | LC_ALL=C sort)
  [ -n "$installed" ] || fail "nothing installed under $prefix"
done
listed=$(LC_ALL=C sort "$build/install_manifest_deb.txt")
[ "$listed" = "$installed" ] || fail "install_manifest_deb.txt lists:
$listed
but the install put there:
$installed"
xargs -d '\n' rm -f -- <"$build/install_manifest_deb.txt"
[ -z "$(find "$work/user/prefix" ! -type d)" ] || fail "removing what the list names left: $(find "$work/user/prefix" ! -type d)"
echo "a user's install after root's from one build tree; its list removes all it installed"
