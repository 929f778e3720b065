#!/usr/bin/env bash
# hardening-check on the program as the package installs it: a
# position-independent executable with the stack protector, fortified libc
# calls, read-only relocations and immediate binding.
#
# Three items depend on more than the build's flags:
# - Fortified calls are seen only where the compiler could not prove a call
#   safe; clang proves every one of the program's. Where the program has
#   none, a probe program built with the same flags must have them.
# - Stack clash protection is seen only in functions whose frame exceeds a
#   page, and the program has none; a probe program with such a frame, built
#   with the same flags, must show it. hardening-check knows gcc's probes on
#   64-bit x86 alone; elsewhere (clang's, a 32-bit build's) the probe
#   program's code must touch each page as it moves the stack pointer.
# - Control flow integrity is marked in the program only when every object
#   linked in is marked. Where the C library's start files (crt1.o, crti.o,
#   crtn.o) are not, as on Debian 12, every object that this build compiled
#   must be marked instead.
#   hardening_test.sh CPACK BUILD_DIR SHIPPING STACK_CLASH_PROBE FORTIFY_PROBE
set -euo pipefail
source "$(dirname "$0")/expect.sh"
cpack=$1 build=$2 shipping=$3 probe=$4 fortify_probe=$5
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
for name in "Position Independent Executable" "Stack protected" "Read-only relocations" \
  "Immediate binding"; do
  [[ "$(item "$name")" == yes* ]] || fail "$name: $(item "$name")"
done

fortify=$(item "Fortify Source functions")
if [[ "$fortify" != yes* ]]; then
  hardening-check "$fortify_probe" >"$work/fortify" 2>&1 || true
  grep -q '^ Fortify Source functions: yes' "$work/fortify" ||
    fail "fortified functions: '$fortify', and the probe program has none either:
$(cat "$work/fortify")"
  echo "fortify: the compiler proved every call of the program safe; the probe program's are checked"
fi

clash=$(item "Stack clash protection")
if [[ "$clash" != yes* ]]; then
  hardening-check "$probe" >"$work/probe" 2>&1 || true
  if grep -qx ' Stack clash protection: yes' "$work/probe"; then
    echo "stack clash: no frame of the program needs probes; the probe program has them"
  else
    objdump -d -M intel --no-show-raw-insn "$probe" >"$work/probe.s"
    grep -qE 'sub +[er]sp,0x1000' "$work/probe.s" &&
      grep -qE '(or|xor|mov) +[A-Z]+ PTR \[[er]sp[^]]*\],0x0' "$work/probe.s" ||
      fail "stack clash protection is '$clash', and the probe program is not protected either:
$(cat "$work/probe")"
    echo "stack clash: no frame of the program needs probes; the probe program touches each page (a form hardening-check does not know)"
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
