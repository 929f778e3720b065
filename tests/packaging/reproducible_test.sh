#!/usr/bin/env bash
# Two builds of the same sources, in two build trees at different paths and
# under different umasks, without SOURCE_DATE_EPOCH from the caller, give the
# same package byte for byte, and every date in it is the commit's date (the
# changelog's latest entry outside a git work tree).
# Both are built with the flags of the build at hand (CMAKE_CXX_FLAGS, the
# build type's, the linker's), as a distribution's build passes them.
#   reproducible_test.sh CMAKE CPACK SOURCE_DIR GENERATOR CXX_COMPILER BUILD_TYPE SHIPPING
#                        flags=CXX_FLAGS type-flags=BUILD_TYPE_FLAGS link-flags=LINKER_FLAGS
set -euo pipefail
source "$(dirname "$0")/expect.sh"
cmake=$1 cpack=$2 source=$3 generator=$4 compiler=$5 type=$6 shipping=$7
flags=${8#flags=} type_flags=${9#type-flags=} link_flags=${10#link-flags=}
need dpkg-deb tar cmp
need_shipping_build "$shipping"
unset SOURCE_DATE_EPOCH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# build DIR UMASK: configures and builds the program in DIR, then packages it.
build() {
  local dir=$1 mask=$2
  (
    umask "$mask"
    "$cmake" -S "$source" -B "$dir" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
      -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_CXX_FLAGS_"${type^^}"="$type_flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$link_flags" -DBUILD_TESTING=OFF >"$dir.log" 2>&1 &&
      "$cmake" --build "$dir" --target praven -j"$(nproc)" >>"$dir.log" 2>&1
  ) || fail "the build in $dir failed: $(tail -n 30 "$dir.log")"
  (umask "$mask" && build_deb "$cpack" "$dir" "$dir-deb")
}
first=$(build "$work/a" 022)
second=$(build "$work/second-build-tree" 077)
cmp "$first" "$second" || fail "two builds of the same sources differ"

# The commit's date where the sources are a git work tree of their own,
# never that of a repository that merely encloses them.
if top=$(git -C "$source" rev-parse --show-toplevel 2>/dev/null) &&
  [ "$(realpath "$top")" = "$(realpath "$source")" ] &&
  epoch=$(git -C "$source" log -1 --format=%ct 2>/dev/null) && [ -n "$epoch" ]; then
  :
else
  epoch=$(date -u -d "$(sed -n 's/^ -- .*>  //p' "$source/dist/changelog" | head -1)" +%s)
fi
stamp=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
dates=$(dpkg-deb --fsys-tarfile "$first" | tar -tv --full-time --utc | awk '{print $4, $5}' | sort -u)
[ "$dates" = "$stamp" ] || fail "the files are not all dated $stamp: $dates"
echo "two builds gave the same $(basename "$first"), dated $stamp"
