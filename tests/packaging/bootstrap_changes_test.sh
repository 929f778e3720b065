#!/usr/bin/env bash
# scripts/bootstrap as root on a stand-in machine changes no more than it
# says: an install whose plan upgrades a package the machine has is made
# only where the change is one it names (perl for lintian), and not where
# PRAVEN_BOOTSTRAP_KEEP keeps the package (libc6-dev for gcc-multilib) or
# the change is not named (samba removing oldlib); a needed package that
# cannot be installed so fails the run; a package that this run brought in
# may be replaced by a later one (fuse3 by fusefat's fuse). While it
# installs, a policy-rc.d refuses every start, and afterwards no link the
# installs made enables a unit: the unit's link is gone, the init script's
# start link is a stop link, a mask and the machine's own links stay.
#
# The stand-ins: apt-get, which reads each package's plan from a file and
# records each install, and dpkg-query, which answers from that record; the
# machine's /etc and /usr/sbin are folders of the test's
# (PRAVEN_BOOTSTRAP_ROOT).
#   bootstrap_changes_test.sh BOOTSTRAP
set -euo pipefail
source "$(dirname "$0")/expect.sh"
bootstrap=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin plans=$work/plans root=$work/root
mkdir -p "$bin" "$plans" "$root/usr/sbin" "$root/etc/systemd/system/multi-user.target.wants" \
  "$root/etc/rc2.d"
ln -s /lib/systemd/system/rsyslog.service "$root/etc/systemd/system/multi-user.target.wants/rsyslog.service"
# What the machine has.
printf '%s\n' perl libc6-dev oldlib >"$work/installed"

# A plan is apt-get's simulation; a .links file, the links its install makes.
echo 'Inst perl [5.36.0-7+deb12u2] (5.36.0-7+deb12u4 Debian-Security:12/oldstable-security [amd64])' \
  >"$plans/lintian"
echo 'Inst libc6-dev [2.36-9+deb12u14] (2.36-9+deb12u15 Debian-Security:12 [amd64])' >"$plans/gcc-multilib"
echo 'Remv oldlib [1.0]' >"$plans/samba"
echo 'Inst oldlib [1.0] (1.1 Debian:12 [amd64])' >"$plans/acl"
echo 'Inst fuse3 (3.14.0-4 Debian:12 [amd64])' >"$plans/sshfs"
printf 'Remv fuse3 [3.14.0-4]\nInst fuse (2.9.9-6 Debian:12 [amd64])\n' >"$plans/fusefat"
cat >"$plans/openssh-server.links" <<'EOF'
etc/systemd/system/multi-user.target.wants/ssh.service /lib/systemd/system/ssh.service
etc/systemd/system/sshd.service /lib/systemd/system/ssh.service
etc/systemd/system/ssh.socket /dev/null
etc/rc2.d/S01ssh ../init.d/ssh
EOF

cat >"$bin/apt-get" <<EOF
#!/bin/bash
# The stand-in apt-get: update does nothing, install -s prints the plan,
# install records the package and makes its links.
work=$work plans=$plans root=$root
EOF
cat >>"$bin/apt-get" <<'EOF'
[ "$1" = update ] && exit 0
[ "$1" = install ] || exit 100
simulate=0 name=
for word in "${@:2}"; do
  case $word in
    -s) simulate=1 ;;
    -*) ;;
    *) name=$word ;;
  esac
done
plan() { [ ! -e "$plans/$name" ] || cat "$plans/$name"; echo "Inst $name (1.0 Debian:12 [amd64])"; }
if ((simulate)); then plan; exit 0; fi
[ -x "$root/usr/sbin/policy-rc.d" ] && { "$root/usr/sbin/policy-rc.d"; [ $? = 101 ]; } ||
  { echo "no policy-rc.d refusing starts while $name installs" >>"$work/errors"; }
echo "$name" >>"$work/made"
plan | while read -r change package _; do
  if [ "$change" = Inst ]; then echo "$package" >>"$work/installed"; fi
  if [ "$change" = Remv ]; then grep -vx "$package" "$work/installed" >"$work/left" || true; mv "$work/left" "$work/installed"; fi
done
if [ -e "$plans/$name.links" ]; then
  while read -r link target; do mkdir -p "$(dirname "$root/$link")"; ln -s "$target" "$root/$link"; done <"$plans/$name.links"
fi
EOF
cat >"$bin/dpkg-query" <<EOF
#!/bin/bash
installed=$work/installed
EOF
cat >>"$bin/dpkg-query" <<'EOF'
name=${*: -1}
case $name in
  -f=*) sed 's/^/ii  /' "$installed" ;;
  *) grep -qx "$name" "$installed" && echo 'install ok installed' ;;
esac
EOF
printf '#!/bin/sh\necho 0\n' >"$bin/id"
chmod 755 "$bin"/*

status=0
PATH=$bin:$PATH PRAVEN_BOOTSTRAP_ROOT=$root PRAVEN_BOOTSTRAP_KEEP=libc6-dev \
  bash "$bootstrap" >"$work/out" 2>"$work/err" </dev/null || status=$?
report="$(cat "$work/out" "$work/err")"
[ ! -e "$work/errors" ] || fail "$(cat "$work/errors")"
[ "$status" = 1 ] || fail "bootstrap exited $status, not 1, though acl cannot be installed:
$report"
grep -qx 'bootstrap: the build and the tests need acl' "$work/err" || fail "acl's failure is not named:
$report"
made=" $(tr '\n' ' ' <"$work/made")"
for name in lintian sshfs fusefat openssh-server g++; do
  [[ "$made" == *" $name "* ]] || fail "$name was not installed:
$report"
done
for name in gcc-multilib samba acl; do
  [[ "$made" != *" $name "* ]] || fail "$name was installed, changing what the machine had:
$report"
done
for line in "upgrade perl 5.36.0-7+deb12u2 to 5.36.0-7+deb12u4: upgraded to the security release" \
  "not installed: gcc-multilib (its install would change libc6-dev," \
  "not installed: samba (its install would change oldlib,"; do
  grep -qF "bootstrap: $line" "$work/out" || fail "bootstrap did not say '$line':
$report"
done
links=$(cd "$root" && find etc -type l -printf '%p -> %l\n' | LC_ALL=C sort)
want='etc/rc2.d/K01ssh -> ../init.d/ssh
etc/systemd/system/multi-user.target.wants/rsyslog.service -> /lib/systemd/system/rsyslog.service
etc/systemd/system/ssh.socket -> /dev/null'
[ "$links" = "$want" ] || fail "the links after bootstrap are:
$links
not:
$want"
[ ! -e "$root/usr/sbin/policy-rc.d" ] || fail "bootstrap left its policy-rc.d behind"
echo "bootstrap made only the named changes and enabled nothing"
