#!/usr/bin/env bash
# The packaged systemd units are sound and the service's confinement lets the
# program work:
# - systemd-analyze verify accepts praven@.service and praven@.timer as the
#   package installs them (their program and manual page included), without a
#   word of complaint;
# - systemd-analyze security scores the service's exposure at most 2.0;
# - the calls that the program makes on some paths only are allowed, and a
#   trim, a run with nothing to keep and a failing run, traced, make only
#   system calls that the service's SystemCallFilter= lines allow, open no
#   socket (RestrictAddressFamilies=none) and map no memory both writable and
#   executable (MemoryDenyWriteExecute=yes).
#   systemd_test.sh CPACK BUILD_DIR SHIPPING
set -euo pipefail
source "$(dirname "$0")/expect.sh"
cpack=$1 build=$2 shipping=$3
need systemd-analyze dpkg-deb
export LC_ALL=C.UTF-8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deb=$(build_deb "$cpack" "$build" "$work/out")
# A root holding the system's own units (the targets the units depend on)
# and the package on top.
root=$work/root
mkdir -p "$root/usr/lib/systemd"
cp -a /usr/lib/systemd/system "$root/usr/lib/systemd/"
dpkg-deb -x "$deb" "$root"
service=$root/usr/lib/systemd/system/praven@.service

MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" \
  praven@srv-quolex.service praven@srv-quolex.timer >"$work/verify" 2>&1 ||
  fail "systemd-analyze verify failed: $(cat "$work/verify")"
[ ! -s "$work/verify" ] || fail "systemd-analyze verify complains: $(cat "$work/verify")"

systemd-analyze security --offline=yes --root="$root" praven@srv-quolex.service >"$work/security" 2>&1 || true
score=$(sed -n 's/.*Overall exposure level for praven@srv-quolex.service: \([0-9.]*\).*/\1/p' "$work/security")
[ -n "$score" ] || fail "no exposure score: $(cat "$work/security")"
awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || fail "exposure $score is above 2.0:
$(cat "$work/security")"
echo "exposure of praven@srv-quolex.service: $score"

# A sanitizer's run-time makes system calls of its own; the trace is of the
# program that ships.
need_shipping_build "$shipping"
need strace
# The system calls the service allows: the allow lists, less the deny lists
# (~), each group expanded with its nested groups.
expand() {
  local entry
  for entry in "$@"; do
    if [[ "$entry" == @* ]]; then
      expand $(systemd-analyze syscall-filter --no-pager "$entry" | sed -n '2,$s/^ *\([-@a-z0-9_]*\)$/\1/p')
    else
      echo "$entry"
    fi
  done
}
allowed=() denied=()
while IFS= read -r value; do
  if [[ "$value" == "~"* ]]; then
    denied+=(${value#\~})
  else
    allowed+=($value)
  fi
done < <(sed -n 's/^SystemCallFilter=//p' "$service")
((${#allowed[@]})) || fail "the service has no SystemCallFilter= allow list"
expand "${allowed[@]}" | sort -u >"$work/allowed"
expand "${denied[@]}" | sort -u >"$work/denied"
comm -23 "$work/allowed" "$work/denied" >"$work/permitted"
# Calls that the program needs on paths the traced runs below do not take:
# a lease on the log and its flags (fcntl, ioctl), a move that never
# replaces (renameat2), a link (linkat), and the log's extended attributes.
for call in fcntl ioctl renameat2 linkat fgetxattr fsetxattr flistxattr fremovexattr; do
  grep -qxF "$call" "$work/permitted" || fail "the service's SystemCallFilter= does not allow $call"
done

praven=$root/usr/bin/praven
trace() {
  local name=$1 setup=$2
  mkdir "$work/$name"
  (cd "$work/$name" && eval "$setup" &&
    strace -f -qq -o "$work/$name.trace" "$praven" 30 >"$work/$name.out" </dev/null) || true
  [ -s "$work/$name.trace" ] || fail "no trace of the $name run"
}
# The trim of a log whose last run is 30 days old, on one day.
traced_trim() {
  local cutoff
  cutoff=$(date -d '30 days ago' +%m/%d/%y)
  rm -rf "$work/trim" "$work/trim.trace"
  trace trim "printf 'Started 01/01/01 old\r\nStarted $cutoff kept\r\nmore\r\n' >quolex.log"
  [ "$(cat "$work/trim/quolex.log")" = "$(printf 'Started %s kept\r\nmore\r' "$cutoff")" ] ||
    fail "the traced trim did not keep the last run"
}
on_one_day traced_trim || exit 1
trace unmatched "printf 'Started 01/01/01 old\r\n' >quolex.log"
trace failing "touch quolex.log && echo older >quolex.bak"
grep -q 'File already exists' "$work/failing.out" || fail "the failing run gave no report"

cat "$work"/*.trace | sed -n 's/^[0-9]* *\([a-z0-9_]*\)(.*/\1/p' | sort -u >"$work/used"
outside=$(comm -23 "$work/used" "$work/permitted" | tr '\n' ' ')
[ -z "$outside" ] || fail "the service's SystemCallFilter= does not allow: $outside"
! grep -hE '^[0-9]+ +socket\(' "$work"/*.trace || fail "the program opens a socket"
! grep -hE 'PROT_WRITE\|PROT_EXEC|PROT_EXEC\|PROT_WRITE' "$work"/*.trace ||
  fail "the program maps memory writable and executable"
echo "the units verify; the program's $(wc -l <"$work/used") system calls are all allowed"
