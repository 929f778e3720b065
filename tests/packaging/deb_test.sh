#!/usr/bin/env bash
# cpack builds a Debian package of the tool: its control fields are filled
# in, it holds the program under /usr/bin and the compressed manual page, and
# the packaged program runs.
#   deb_test.sh CPACK BUILD_DIR MAN_PAGE VERSION
set -euo pipefail
source "$(dirname "$0")/expect.sh"
cpack=$1 build=$2 page=$3 version=$4
need dpkg-deb gzip

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The package goes to a directory of its own, so that parallel runs and the
# build tree do not share CPack's staging files.
(cd "$build" && "$cpack" -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$work/cpack.log")"
packages=("$work"/out/*.deb)
[ "${#packages[@]}" = 1 ] && [ -f "${packages[0]}" ] || fail "expected one .deb, found: ${packages[*]}"
deb=${packages[0]}
[ "$(basename "$deb")" = "praven_${version}_$(dpkg-deb -f "$deb" Architecture).deb" ] ||
  fail "unexpected package file name $(basename "$deb")"

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for path in ./usr/bin/praven ./usr/share/man/man1/praven.1.gz; do
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path; it holds:
$contents"
done

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = praven ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Section)" = admin ] || fail "Section is '$(field Section)'"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^\>@]+@[^\>]+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
[[ "$(field Description)" == *quolex.log* ]] || fail "Description is '$(field Description)'"
# The package names of Depends, without their versions.
depends=$(field Depends | tr ',' '\n' | awk '{print $1}')
for library in libc6 libstdc++6; do
  grep -qxF "$library" <<<"$depends" || fail "Depends '$(field Depends)' lacks $library"
done

dpkg-deb -x "$deb" "$work/root"
gzip -dc "$work/root/usr/share/man/man1/praven.1.gz" | cmp -s - "$page" ||
  fail "the packaged manual page is not $page"
expect_usage_text "$work/root/usr/bin/praven"
echo "built and checked $(basename "$deb")"
