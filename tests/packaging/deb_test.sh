#!/usr/bin/env bash
# cpack builds a Debian package of the tool: its control fields are filled
# in, it holds the program under /usr/bin, the compressed manual page and
# changelog, the copyright, the systemd units and their defaults (a conffile),
# with Debian's owners and modes, and the packaged program runs.
#   deb_test.sh CPACK BUILD_DIR MAN_PAGE VERSION
set -euo pipefail
source "$(dirname "$0")/expect.sh"
cpack=$1 build=$2 page=$3 version=$4
need dpkg-deb gzip readelf

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deb=$(build_deb "$cpack" "$build" "$work/out")
[ "$(basename "$deb")" = "praven_${version}_$(dpkg-deb -f "$deb" Architecture).deb" ] ||
  fail "unexpected package file name $(basename "$deb")"

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for path in ./usr/bin/praven ./usr/share/man/man1/praven.1.gz ./usr/share/doc/praven/copyright \
  ./usr/share/doc/praven/changelog.gz ./usr/lib/systemd/system/praven@.service \
  ./usr/lib/systemd/system/praven@.timer ./etc/default/praven; do
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path; it holds:
$contents"
done

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = praven ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Section)" = admin ] || fail "Section is '$(field Section)'"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^\>@]+@[^\>]+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
[[ "$(field Description)" == *quolex.log* ]] || fail "Description is '$(field Description)'"
# Owned by root, directories and the program 0755, everything else 0644.
while read -r mode owner path; do
  case $mode in
    d*) want=drwxr-xr-x ;;
    *) [ "$path" = ./usr/bin/praven ] && want=-rwxr-xr-x || want=-rw-r--r-- ;;
  esac
  [ "$mode" = "$want" ] && [ "$owner" = root/root ] || fail "$path is $mode $owner, not $want root/root"
done < <(dpkg-deb -c "$deb" | awk '{print $1, $2, $NF}')
[ "$(dpkg-deb --info "$deb" conffiles)" = /etc/default/praven ] ||
  fail "conffiles is not /etc/default/praven alone"
dpkg-deb --info "$deb" md5sums >/dev/null 2>&1 || fail "the package has no md5sums"

dpkg-deb -x "$deb" "$work/root"
# The package names of Depends, without their versions: the C library, and
# the C++ run-time only when the program links it shared, each named as the
# package that holds the library the program loads, on a machine of the
# package's architecture: a 32-bit build on a 64-bit machine loads them from
# its compatibility packages (libc6-i386, lib32stdc++6), whose i386
# counterparts (libc6, libstdc++6) the package must name.
depends=$(field Depends | tr ',' '\n' | awk '{print $1}')
for name in $depends; do
  case $name in
    libc6-i386 | lib32*) fail "Depends '$(field Depends)' names $name, a package of amd64 only" ;;
  esac
done
holder() {
  local path owner=
  path=$(ldd "$work/root/usr/bin/praven" 2>/dev/null | awk -v name="$1" '$1 == name {print $3}')
  [ -z "$path" ] ||
    owner=$( (dpkg -S "$path" || dpkg -S "$(realpath "$path")") 2>/dev/null | head -1 | cut -d: -f1)
  owner=${owner:-$2}
  case $owner in
    libc6-i386) owner=libc6 ;;
    lib32*) owner=lib${owner#lib32} ;;
  esac
  echo "$owner"
}
libc=$(holder libc.so.6 libc6)
if readelf -d "$work/root/usr/bin/praven" | grep -q 'NEEDED.*libstdc++'; then
  for library in "$libc" "$(holder libstdc++.so.6 libstdc++6)"; do
    grep -qxF "$library" <<<"$depends" || fail "Depends '$(field Depends)' lacks $library"
  done
else
  [ "$depends" = "$libc" ] || fail "Depends '$(field Depends)' is more than $libc"
fi
# The changelog's latest entry is this version.
gzip -dc "$work/root/usr/share/doc/praven/changelog.gz" | head -1 | grep -qF "praven ($version) " ||
  fail "the changelog does not begin with version $version"
gzip -dc "$work/root/usr/share/man/man1/praven.1.gz" | cmp -s - "$page" ||
  fail "the packaged manual page is not $page"
expect_usage_text "$work/root/usr/bin/praven"
echo "built and checked $(basename "$deb")"
