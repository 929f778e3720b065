#!/usr/bin/env bash
# The package's date comes from this project's own history or its
# changelog, never from a repository that merely encloses the sources: a
# copy of the sources inside another repository, whose one commit is dated
# 2001, is dated by the changelog's latest entry. Configured only; the date
# is what cpack's project configuration sets.
#   package_date_test.sh CMAKE SOURCE_DIR GENERATOR CXX_COMPILER
set -euo pipefail
source "$(dirname "$0")/expect.sh"
cmake=$1 source=$2 generator=$3 compiler=$4
need git tar date
unset SOURCE_DATE_EPOCH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
outer=$work/outer
mkdir -p "$outer/praven"
tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$outer/praven" -xf -
git -C "$outer" init -q
git -C "$outer" add -A
GIT_AUTHOR_DATE=@1000000000 GIT_COMMITTER_DATE=@1000000000 git -C "$outer" -c user.name=other \
  -c user.email=other@example.org commit -qm "another project" || fail "no commit in $outer"

"$cmake" -S "$outer/praven" -B "$work/build" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
  -DBUILD_TESTING=OFF >"$work/configure.log" 2>&1 || fail "configuring failed: $(tail -n 30 "$work/configure.log")"
printf 'include("%s")\nmessage("$ENV{SOURCE_DATE_EPOCH}")\n' "$work/build/praven_cpack_config.cmake" >"$work/date.cmake"
epoch=$("$cmake" -P "$work/date.cmake" 2>&1)
want=$(date -u -d "$(sed -n 's/^ -- .*>  //p' "$source/dist/changelog" | head -1)" +%s)
[ "$epoch" = "$want" ] ||
  fail "the package inside another repository is dated $epoch ($(date -u -d "@$epoch" 2>&1)), not the changelog's $want"
echo "inside another repository, the package is dated by the changelog: $(date -u -d "@$epoch")"
