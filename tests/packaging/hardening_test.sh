#!/usr/bin/env bash
# hardening-check on the program as the package installs it: a
# position-independent executable with the stack protector, fortified libc
# calls, read-only relocations and immediate binding.
#
# Two items depend on more than the build's flags:
# - Stack clash protection is seen only in functions whose frame exceeds a
#   page, and the program has none; a probe program with such a frame, built
#   with the same flags, must show it.
# - Control flow integrity is marked in the program only when every object
#   linked in is marked. Where the C library's start files (crt1.o, crti.o,
#   crtn.o) are not, as on Debian 12, every object that this build compiled
#   must be marked instead.
#   hardening_test.sh CPACK BUILD_DIR SHIPPING STACK_CLASH_PROBE
set -euo pipefail
source "$(dirname "$0")/expect.sh"
cpack=$1 build=$2 shipping=$3 probe=$4
need hardening-check dpkg-deb readelf
need_shipping_build "$shipping"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deb=$(build_deb "$cpack" "$build" "$work/out")
dpkg-deb -x "$deb" "$work/root"
binary=$work/root/usr/bin/praven
hardening-check "$binary" >"$work/report" 2>&1 || true
cat "$work/report"

item() { sed -n "s/^ $1: //p" "$work/report"; }
for name in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
  "Read-only relocations" "Immediate binding"; do
  [[ "$(item "$name")" == yes* ]] || fail "$name: $(item "$name")"
done

clash=$(item "Stack clash protection")
if [[ "$clash" != yes* ]]; then
  hardening-check "$probe" >"$work/probe" 2>&1 || true
  if grep -qx ' Stack clash protection: yes' "$work/probe"; then
    echo "stack clash: no frame of the program needs probes; the probe program has them"
  else
    # hardening-check knows the probes of 64-bit x86 alone (a compare with
    # rsp); a 32-bit build probes each page as it moves esp by one.
    [[ "$(uname -m)" == x86_64 ]] && readelf -h "$probe" | grep -q 'Class: *ELF32' &&
      objdump -d -M intel --no-show-raw-insn "$probe" | grep -q 'sub *esp,0x1000' &&
      objdump -d -M intel --no-show-raw-insn "$probe" | grep -q 'or *DWORD PTR \[esp' ||
      fail "stack clash protection is '$clash', and the probe program is not protected either:
$(cat "$work/probe")"
    echo "stack clash: a 32-bit build, whose page probes hardening-check does not look for; the probe program has them"
  fi
fi

cfi=$(item "Control flow integrity")
case $(uname -m) in
  x86_64 | i?86)
    if [[ "$cfi" != yes* ]]; then
      objects=$(find "$build/src" -name '*.o')
      [ -n "$objects" ] || fail "control flow integrity is '$cfi', and no object files to check in $build/src"
      for object in $objects; do
        readelf -n "$object" | grep -q 'x86 feature: IBT, SHSTK' ||
          fail "control flow integrity is '$cfi'; $object is not marked for it"
      done
      echo "control flow integrity: every object of the build is marked; the C library's start files are not"
    fi
    ;;
esac
echo "hardening-check accepts $(basename "$deb")"
