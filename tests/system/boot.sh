# Boots systemd as PID 1 of fresh namespaces, on a copy of this machine's
# root that it may change at will, so that booting changes nothing outside:
#   boot_system WORK NAME    boots it (WORK an empty directory of the caller's)
#   inside COMMAND...        runs COMMAND in it, as root, at its /, with a
#                            clean environment
#   stop_system              kills it and removes what the boot made
# The system's root is an overlay of / whose changes go to a tmpfs; it has a
# fresh /proc, a read-only /sys, a /dev of a few harmless devices only, and
# tmpfs mounts on /run, /tmp, /var/tmp and /etc/systemd/system (so none of
# this machine's enabled units start). Its own cgroup, made for the boot, is
# the root of its cgroup namespace and is removed by stop_system.
# need_boot skips (exit 77) where this cannot work.

system_pid="" system_cgroup="" unshare_pid=""

# The mounts made by the first process of the namespaces, which then becomes
# systemd. /proc/sys and /sys are read-only so that nothing the boot sets
# (sysctl.d, udev) reaches this machine's kernel; a cgroup2 hierarchy is
# mounted before systemd starts, so that it keeps to that kind (the older
# kind's hierarchies are not confined by the cgroup namespace); its bounding
# set lacks the powers that act on the machine as a whole (modules, clock,
# audit, raw I/O).
# shellcheck disable=SC2016
system_setup='
set -euo pipefail
layers=$1 name=$2
mount -t tmpfs -o mode=0755 praven-layers "$layers"
mkdir "$layers/upper" "$layers/work" "$layers/root"
mount -t overlay -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" praven-root "$layers/root"
root=$layers/root
mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
for entry in sys sysrq-trigger; do
  [ -e "$root/proc/$entry" ] || continue
  mount --bind "$root/proc/$entry" "$root/proc/$entry"
  mount -o remount,bind,ro "$root/proc/$entry"
done
mount --bind /sys "$root/sys"
mount -o remount,bind,ro,nosuid,nodev,noexec "$root/sys"
mount -t cgroup2 -o nosuid,nodev,noexec cgroup2 "$root/sys/fs/cgroup"
mount -t tmpfs -o mode=0755,nosuid praven-dev "$root/dev"
for node in null zero full random urandom tty; do
  touch "$root/dev/$node"
  mount --bind "/dev/$node" "$root/dev/$node"
done
mkdir "$root/dev/pts"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mount -t tmpfs -o mode=0755,nosuid,nodev praven-run "$root/run"
mount -t tmpfs -o mode=1777,nosuid,nodev praven-tmp "$root/tmp"
mount -t tmpfs -o mode=1777,nosuid,nodev praven-var-tmp "$root/var/tmp"
mount -t tmpfs -o mode=0755 praven-units "$root/etc/systemd/system"
mkdir "$root/.old-root"
cd "$root"
pivot_root . .old-root
umount -l /.old-root
rmdir /.old-root
dropped=-sys_module,-sys_time,-sys_rawio,-sys_pacct,-audit_control,-audit_read,-audit_write
dropped=$dropped,-mac_admin,-mac_override,-syslog,-wake_alarm,-block_suspend,-bpf,-perfmon,-checkpoint_restore
exec setpriv --bounding-set="$dropped" env -i container="$name" \
  /lib/systemd/systemd --unit=multi-user.target systemd.unified_cgroup_hierarchy=1
'

need_boot() {
  [ "$(id -u)" = 0 ] || { echo "SKIP: booting a system takes root" >&2; exit 77; }
  local tool
  for tool in unshare nsenter setpriv pivot_root findmnt mount; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (util-linux)" >&2; exit 77; }
  done
  [ -x /lib/systemd/systemd ] || { echo "SKIP: systemd is not installed" >&2; exit 77; }
  grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null || true
  grep -qw overlay /proc/filesystems || { echo "SKIP: the kernel has no overlay file system" >&2; exit 77; }
  unshare --pid --mount --uts --ipc --net --cgroup --fork true 2>/dev/null ||
    { echo "SKIP: unshare cannot make the namespaces here" >&2; exit 77; }
  [ -n "$(findmnt -n -t cgroup2 -o TARGET | head -1)" ] ||
    { echo "SKIP: no cgroup2 hierarchy is mounted" >&2; exit 77; }
}

boot_system() {
  local work=$1 name=$2
  # A cgroup of its own, beside this process's own, for systemd to fill.
  local hierarchy own
  hierarchy=$(findmnt -n -t cgroup2 -o TARGET | head -1)
  own=$(sed -n 's/^0:://p' /proc/self/cgroup)
  local home=$hierarchy${own%/}
  system_cgroup=$home/praven-system-$$
  mkdir "$system_cgroup" || { echo "SKIP: cannot make a cgroup under $home" >&2; exit 77; }
  mkdir "$work/layers"
  (
    echo "$BASHPID" >"$system_cgroup/cgroup.procs"
    exec unshare --fork --kill-child=SIGKILL --pid --mount --uts --ipc --net --cgroup --propagation private \
      bash -c "$system_setup" praven-boot "$work/layers" "$name"
  ) </dev/null >"$work/boot.log" 2>&1 &
  unshare_pid=$!
  local tries=0
  while [ -z "$system_pid" ]; do
    system_pid=$(cat "/proc/$unshare_pid/task/$unshare_pid/children" 2>/dev/null | awk '{print $1}')
    [ -n "$system_pid" ] && break
    kill -0 "$unshare_pid" 2>/dev/null || fail "the namespaces could not be made: $(cat "$work/boot.log")"
    ((++tries < 500)) || fail "unshare started no process"
    sleep 0.01
  done
  # unshare itself goes back: only the system lives in its cgroup.
  echo "$unshare_pid" >"$home/cgroup.procs"
  # Up once systemd answers and every job of the boot is done.
  tries=0
  until [ "$(cat "/proc/$system_pid/comm" 2>/dev/null)" = systemd ] &&
    [ -S "/proc/$system_pid/root/run/systemd/private" ]; do
    kill -0 "$system_pid" 2>/dev/null || fail "the system did not boot: $(cat "$work/boot.log")"
    ((++tries < 3000)) || fail "systemd did not come up: $(cat "$work/boot.log")"
    sleep 0.01
  done
  # Were it to mount a hierarchy of the older kind, which a cgroup
  # namespace does not confine, its cgroups would land on this machine.
  [ -z "$(inside findmnt -n -t cgroup -o TARGET)" ] || fail "the system mounted cgroup v1 hierarchies"
  local state
  state=$(inside timeout 120 systemctl is-system-running --wait 2>&1) || true
  case $state in
    running | degraded) ;;
    *) fail "the system did not finish booting ($state): $(cat "$work/boot.log")" ;;
  esac
}

inside() {
  nsenter -t "$system_pid" -a -- env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LC_ALL=C.UTF-8 "$@"
}

stop_system() {
  # Killing the first process of a PID namespace ends every process in it.
  if [ -n "$system_pid" ]; then
    kill -KILL "$system_pid" 2>/dev/null || true
  elif [ -n "$unshare_pid" ]; then
    kill -KILL "$unshare_pid" 2>/dev/null || true
  fi
  if [ -n "$unshare_pid" ]; then
    wait "$unshare_pid" 2>/dev/null || true
  fi
  if [ -n "$system_cgroup" ] && [ -d "$system_cgroup" ]; then
    local tries=0
    while ! find "$system_cgroup" -depth -type d -exec rmdir {} + 2>/dev/null; do
      ((++tries < 500)) || { echo "could not remove $system_cgroup" >&2; break; }
      sleep 0.01
    done
  fi
  system_pid="" unshare_pid="" system_cgroup=""
}
