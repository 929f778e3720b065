#!/usr/bin/env bash
# The tool on the file systems where logs really live, each mounted for real:
# a FAT32 and an exFAT image through their FUSE drivers, sshfs to an sshd of
# the test's own on 127.0.0.1, a samba share of the test's own read through
# smbnetfs, xfs and btrfs images, which share blocks between files, and tmpfs
# and ext4 as the controls. On each, `praven 30` runs in a directory of its
# own for every case:
# - trim: quolex.log becomes the expected trim, byte for byte, with the old
#   log's owner, group and mode, and nothing else is left in the directory;
# - keep all: a log of 20 MiB whose first line is the cutoff's run, with a
#   NUL and a lone CR near its end, is kept whole but for what the line
#   rules change there;
# - backup: with something named quolex.bak the run exits 58 and both files
#   are as they were;
# - no match: the run exits 0 and the log is as it was;
# - signal: SIGTERM while a large log is being copied; the run exits 143 and
#   the whole log is under its name (as it was, or trimmed if the run had just
#   finished), with no quolex.bak or other file left;
# - kill: SIGKILL at each call of the copy and as the new log is named; the
#   whole log stays under its name, and where the file system makes files
#   without a name (asked of the mount itself, not read from the run) the new
#   log must be made so and nothing else is left.
# Each case prints PASS or FAIL with what went wrong; the test fails when any
# case fails. A mount that the machine cannot make (a driver or daemon not
# installed, no /dev/fuse) is skipped with the reason; without root it skips
# whole. Every mount, daemon, loop device and file it made is removed on exit.
#
#   real_mounts_test.sh PRAVEN [FS_PROBE]
#
# FS_PROBE, when given, prints what each mount supports before its cases.
# PRAVEN_FS_ONLY="fat32 sshfs" runs only the named mounts (tmpfs ext4 xfs
# btrfs fat32 exfat sshfs smb); PRAVEN_FS_STRACE=DIR traces every run into DIR.
set -uo pipefail
export LC_ALL=C
praven=$1 probe=${2:-}

skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "mounting file systems needs root"
[ -x "$praven" ] || {
  echo "FAIL: no binary at $praven"
  exit 1
}
praven=$(realpath "$praven")
[ -z "$probe" ] || probe=$(realpath "$probe")
trace_dir=${PRAVEN_FS_STRACE:-}
if [ -n "$trace_dir" ]; then
  mkdir -p "$trace_dir" && trace_dir=$(realpath "$trace_dir")
  command -v strace >/dev/null || skip "PRAVEN_FS_STRACE is set but strace is not installed"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/praven-fs.XXXXXX")
mkdir "$work/expected"
mounts=() daemons=() loops=() loop=""

# Every descendant of a process, deepest first.
descendants() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    descendants "$child"
    echo "$child"
  done
}

# Whether the process $1 runs (a zombie waiting for this shell does not).
running() {
  local stat
  stat=$(cat /proc/"$1"/stat 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# Stops a process the test started and all it started, each by its id.
stop_tree() {
  local pids pid alive
  mapfile -t pids < <(descendants "$1")
  pids+=("$1")
  kill -TERM "${pids[@]}" 2>/dev/null
  for _ in $(seq 50); do
    alive=0
    for pid in "${pids[@]}"; do running "$pid" && alive=1; done
    ((alive)) || return 0
    sleep 0.1
  done
  kill -KILL "${pids[@]}" 2>/dev/null
}

unmount() {
  mountpoint -q "$1" || return 0
  umount "$1" 2>/dev/null && return 0
  sleep 0.5
  umount "$1" 2>/dev/null || umount -l "$1"
}

cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do unmount "${mounts[i]}"; done
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do stop_tree "${daemons[i]}"; done
  for i in "${loops[@]}"; do losetup -d "$i" 2>/dev/null; done
  # Never into a mount that would not go away.
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The process whose arguments include the exact word $1 (a path under the
# test's own directory): a FUSE driver that went into the background.
process_with_argument() {
  local dir pid
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" = $$ ] && continue
    { tr '\0' '\n' <"$dir/cmdline"; } 2>/dev/null | grep -qxF -- "$1" && echo "$pid"
  done
}

# Waits up to 10 s for a mount at $1 made by the process $2 (0: not known).
wait_for_mount() {
  for _ in $(seq 100); do
    mountpoint -q "$1" && return 0
    [ "$2" = 0 ] || running "$2" || return 1
    sleep 0.1
  done
  return 1
}

# A TCP port on 127.0.0.1 that nothing listens on.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || {
      echo "$port"
      return 0
    }
  done
  return 1
}

# Prints the first of the commands that is not installed.
missing() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || {
      echo "$tool"
      return 0
    }
  done
  return 1
}

# Each mount_NAME makes the mount and sets `target` to the directory the
# cases run in, or sets `reason` and fails.
target="" reason=""

mount_tmpfs() {
  mkdir "$work/tmpfs"
  mount -t tmpfs -o size=256m praven-test "$work/tmpfs" || {
    reason="mount -t tmpfs failed"
    return 1
  }
  mounts+=("$work/tmpfs")
  target=$work/tmpfs
}

# Makes an empty image of $2 MiB at $1.
make_image() { truncate -s "$2M" "$1"; }
# Attaches the image $1 to a free loop device, named in `loop`.
attach_loop() {
  loop=$(losetup -f --show "$1") || return 1
  loops+=("$loop")
}

mount_ext4() {
  if reason=$(missing mkfs.ext4 losetup); then
    reason="$reason is not installed"
    return 1
  fi
  make_image "$work/ext4.img" 256 && mkfs.ext4 -q -F "$work/ext4.img" && attach_loop "$work/ext4.img" || {
    reason="no loop device for an ext4 image"
    return 1
  }
  mkdir "$work/ext4"
  mount "$loop" "$work/ext4" || {
    reason="mount of the ext4 image failed"
    return 1
  }
  mounts+=("$work/ext4")
  target=$work/ext4
}

# xfs and btrfs share blocks between files: a kept part goes by sharing
# them. Images of 400 MiB, the least both are made with and more.
mount_shared_blocks() {  # type
  if reason=$(missing "mkfs.$1" losetup); then
    reason="$reason is not installed"
    return 1
  fi
  make_image "$work/$1.img" 400 && "mkfs.$1" -q "$work/$1.img" >/dev/null 2>&1 &&
    attach_loop "$work/$1.img" || {
    reason="no loop device for an $1 image"
    return 1
  }
  mkdir "$work/$1"
  mount "$loop" "$work/$1" || {
    reason="mount of the $1 image failed"
    return 1
  }
  mounts+=("$work/$1")
  target=$work/$1
}
mount_xfs() { mount_shared_blocks xfs; }
mount_btrfs() { mount_shared_blocks btrfs; }

mount_fat32() {
  [ -c /dev/fuse ] || {
    reason="no /dev/fuse"
    return 1
  }
  if reason=$(missing mkfs.fat fusefat); then
    reason="$reason is not installed (dosfstools, fusefat)"
    return 1
  fi
  make_image "$work/fat32.img" 256 && mkfs.fat -F 32 -n PRAVEN "$work/fat32.img" >/dev/null || {
    reason="mkfs.fat failed"
    return 1
  }
  mkdir "$work/fat32"
  # fusefat mounts read-only unless told rw+.
  setsid fusefat -f -o rw+ "$work/fat32.img" "$work/fat32" >"$work/fusefat.log" 2>&1 &
  daemons+=($!)
  mounts+=("$work/fat32")
  wait_for_mount "$work/fat32" $! || {
    reason="fusefat did not mount: $(tail -n 3 "$work/fusefat.log")"
    return 1
  }
  target=$work/fat32
}

mount_exfat() {
  [ -c /dev/fuse ] || {
    reason="no /dev/fuse"
    return 1
  }
  if reason=$(missing mkfs.exfat mount.exfat-fuse losetup); then
    reason="$reason is not installed (exfatprogs, exfat-fuse)"
    return 1
  fi
  local pid
  make_image "$work/exfat.img" 256 && mkfs.exfat -L PRAVEN "$work/exfat.img" >/dev/null || {
    reason="mkfs.exfat failed"
    return 1
  }
  # As root the driver wants a block device.
  attach_loop "$work/exfat.img" || {
    reason="no loop device for the exFAT image"
    return 1
  }
  mkdir "$work/exfat"
  mounts+=("$work/exfat")
  # It has no foreground option but the debug one: found by its arguments.
  mount.exfat-fuse "$loop" "$work/exfat" >"$work/exfat.log" 2>&1 || {
    reason="mount.exfat-fuse failed: $(tail -n 3 "$work/exfat.log")"
    return 1
  }
  for pid in $(process_with_argument "$work/exfat"); do daemons+=("$pid"); done
  wait_for_mount "$work/exfat" 0 || {
    reason="the exFAT image did not mount"
    return 1
  }
  target=$work/exfat
}

mount_sshfs() {
  [ -c /dev/fuse ] || {
    reason="no /dev/fuse"
    return 1
  }
  if reason=$(missing sshfs ssh ssh-keygen /usr/sbin/sshd unshare); then
    reason="$reason is not installed (sshfs, openssh-server)"
    return 1
  fi
  local ssh=$work/ssh port="" pid
  local sftp=/usr/lib/openssh/sftp-server
  [ -x "$sftp" ] || {
    reason="no $sftp (openssh-sftp-server)"
    return 1
  }
  mkdir -p "$ssh" "$work/sshfs-served" "$work/sshfs"
  ssh-keygen -q -t ed25519 -N '' -f "$ssh/host_key" && ssh-keygen -q -t ed25519 -N '' -f "$ssh/user_key" ||
    {
      reason="ssh-keygen failed"
      return 1
    }
  cp "$ssh/user_key.pub" "$ssh/authorized_keys"
  for _ in 1 2 3; do
    port=$(free_port) || break
    cat >"$ssh/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $ssh/host_key
AuthorizedKeysFile $ssh/authorized_keys
PidFile $ssh/sshd.pid
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp $sftp
EOF
    # sshd insists on its privilege separation directory, /run/sshd: it gets
    # one on a /run of its own, in a mount namespace of its own.
    setsid unshare -m --propagation private sh -c \
      'mount -t tmpfs -o mode=755 praven-sshd /run && mkdir -m 755 /run/sshd && exec "$0" -D -e -f "$1"' \
      /usr/sbin/sshd "$ssh/sshd_config" >"$ssh/sshd.log" 2>&1 &
    pid=$!
    daemons+=("$pid")
    for _ in $(seq 50); do
      grep -q "Server listening" "$ssh/sshd.log" && break
      running "$pid" || break
      sleep 0.1
    done
    grep -q "Server listening" "$ssh/sshd.log" && break
    port=""
  done
  [ -n "$port" ] || {
    reason="sshd did not start: $(tail -n 3 "$ssh/sshd.log")"
    return 1
  }
  echo "[127.0.0.1]:$port $(cat "$ssh/host_key.pub")" >"$ssh/known_hosts"
  cat >"$ssh/ssh_config" <<EOF
Host *
  Port $port
  User root
  IdentityFile $ssh/user_key
  IdentitiesOnly yes
  UserKnownHostsFile $ssh/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
EOF
  setsid sshfs -f -F "$ssh/ssh_config" "127.0.0.1:$work/sshfs-served" "$work/sshfs" >"$ssh/sshfs.log" 2>&1 &
  daemons+=($!)
  mounts+=("$work/sshfs")
  wait_for_mount "$work/sshfs" $! || {
    reason="sshfs did not mount: $(tail -n 3 "$ssh/sshfs.log")"
    return 1
  }
  target=$work/sshfs
}

mount_smb() {
  [ -c /dev/fuse ] || {
    reason="no /dev/fuse"
    return 1
  }
  if reason=$(missing smbd smbpasswd smbnetfs); then
    reason="$reason is not installed (samba, smbnetfs)"
    return 1
  fi
  local smb=$work/smb port="" pid dir
  mkdir -p "$smb"/{private,lock,state,cache,pid,ncalrpc,binddns,share,client/.smb} "$work/smb-mount"
  for _ in 1 2 3; do
    port=$(free_port) || break
    cat >"$smb/smb.conf" <<EOF
[global]
  workgroup = PRAVEN
  netbios name = PRAVENTEST
  server role = standalone server
  smb ports = $port
  interfaces = 127.0.0.1
  bind interfaces only = yes
  disable netbios = yes
  private dir = $smb/private
  lock directory = $smb/lock
  state directory = $smb/state
  cache directory = $smb/cache
  pid directory = $smb/pid
  ncalrpc dir = $smb/ncalrpc
  binddns dir = $smb/binddns
  log file = $smb/log.%m
  passdb backend = tdbsam:$smb/private/passdb.tdb
  rpc start on demand helpers = no
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
[log]
  path = $smb/share
  read only = no
EOF
    printf 'praven\npraven\n' | smbpasswd -c "$smb/smb.conf" -a -s root >"$smb/smbpasswd.log" 2>&1 || {
      reason="smbpasswd failed: $(tail -n 2 "$smb/smbpasswd.log")"
      return 1
    }
    (cd "$smb" && exec setsid smbd -F --no-process-group -s "$smb/smb.conf" --debug-stdout -d 1) \
      >"$smb/smbd.log" 2>&1 &
    pid=$!
    daemons+=("$pid")
    for _ in $(seq 50); do
      (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
      running "$pid" || break
      sleep 0.1
    done
    running "$pid" && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    port=""
  done
  [ -n "$port" ] || {
    reason="smbd did not start: $(tail -n 3 "$smb/smbd.log")"
    return 1
  }
  # The client's own configuration, never the machine's: libsmbclient reads
  # $HOME/.smb/smb.conf.
  printf '[global]\n  disable netbios = yes\n' >"$smb/client/.smb/smb.conf"
  printf 'auth "root" "praven"\nsmb_query_browsers "false"\n' >"$smb/client/.smb/smbnetfs.conf"
  chmod 600 "$smb/client/.smb/smbnetfs.conf"
  HOME=$smb/client setsid smbnetfs "$work/smb-mount" -f \
    -o "config=$smb/client/.smb/smbnetfs.conf,log_file=$smb/smbnetfs.log,use_libsecret=false" \
    >"$smb/smbnetfs.out" 2>&1 &
  daemons+=($!)
  mounts+=("$work/smb-mount")
  wait_for_mount "$work/smb-mount" $! || {
    reason="smbnetfs did not mount: $(tail -n 3 "$smb/smbnetfs.out")"
    return 1
  }
  # The share, with its server's port in the host's name.
  dir=$work/smb-mount/127.0.0.1:$port/log
  for _ in $(seq 50); do
    [ -d "$dir" ] && touch "$dir/.praven-ready" 2>/dev/null && rm -f "$dir/.praven-ready" && break
    sleep 0.1
  done
  [ -d "$dir" ] || {
    reason="smbnetfs does not reach the share: $(tail -n 3 "$smb/smbnetfs.log")"
    return 1
  }
  target=$dir
}

# ---- the logs ----

# The day $2 days after the day $1 (YYYY-MM-DD), as mm/dd/yy; the cutoff
# of `praven 30` on that day. Counted in whole days, clear of time zones.
day_of() {
  local days=$(($(date -u -d "$1" +%s) / 86400 + $2))
  date -u -d "@$((days * 86400))" +%m/%d/%y
}
cutoff_of() { day_of "$1" -30; }

# The trim of the log whose lines are $2..., for the cutoff $1: lines before
# the first one whose first "Started " is followed by the cutoff date (any
# character as each separator) are dropped, the others kept, each ended by
# CR LF.
trim_of() {
  local cutoff=$1 line rest found=0
  local mm=${cutoff:0:2} dd=${cutoff:3:2} yy=${cutoff:6:2}
  shift
  for line; do
    if ((!found)) && [[ $line == *"Started "* ]]; then
      rest=${line#*"Started "}
      [[ ${rest:0:8} == $mm?$dd?$yy ]] && found=1
    fi
    ((found)) && printf '%s\r\n' "$line"
  done
}

# Writes the lines $2... to $1 with CR LF between them and none after the
# last, as a log whose writer was stopped mid-line.
write_log() {
  local file=$1 first=1 line
  shift
  for line; do
    ((first)) || printf '\r\n'
    printf '%s' "$line"
    first=0
  done >"$file"
}

# The lines of a small log for the day $1, with runs around the cutoff and
# lines that look like a match but are not. With $2 = nomatch the runs on the
# cutoff date are left out.
log_lines() {
  local today=$1 cutoff before after dashed
  cutoff=$(cutoff_of "$today")
  before=$(day_of "$today" -31)
  after=$(day_of "$today" -29)
  dashed=${cutoff//\//-}
  lines=("Mail run log" "Started $before 08:00 a run the day before" "  sent 3 messages"
    "started $cutoff lower case is not a run" "Started  $cutoff two blanks are not a run"
    "StartedX $cutoff" "Note: Started $before, then Started $cutoff later in the line")
  [ "${2:-}" = nomatch ] || lines+=("Started $dashed 09:00 the first run kept" "  sent 5 messages"
    "Started $cutoff 17:00 a second run that day")
  lines+=("Started $after 10:00 the day after" "  sent 1 message" "the last line, with no end")
}

# ---- the runs ----

# Starts praven 30 in the directory $1, its output into $2, in the
# background: `pid` is the job, `praven_pid` the program once it runs. With
# $4 = slow each write waits 20 ms (under strace), so that a signal can land
# while the log is copied. With PRAVEN_FS_STRACE, runs are traced into
# $trace_dir/$3.trace.
start_praven() {
  local dir=$1 out=$2 name=$3 tracer=()
  if [ -n "$trace_dir" ]; then
    tracer=(strace -f -qq -o "$trace_dir/$name.trace" -e trace=file,desc,write,fsync,fdatasync)
  elif [ "${4:-}" = slow ]; then
    tracer=(strace -qq -o /dev/null -e trace=write)
  fi
  [ "${4:-}" != slow ] || tracer+=(-e inject=write:delay_enter=20000)
  (cd "$dir" && exec "${tracer[@]}" "$praven" 30) </dev/null >"$out" 2>&1 &
  pid=$!
  praven_pid=$pid
  ((${#tracer[@]})) || return 0
  # strace forks a child or two of its own to test the kernel first.
  local child
  praven_pid=""
  for _ in $(seq 200); do
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
      [ "$(readlink /proc/"$child"/exe 2>/dev/null)" = "$praven" ] && praven_pid=$child
    done
    [ -n "$praven_pid" ] || ! running "$pid" && break
    sleep 0.005
  done
}

# Runs praven 30 in $1, its output into $2, for at most 60 s; sets `status`.
run_praven() {
  local deadline=$((SECONDS + 60))
  start_praven "$@"
  while running "$pid" && ((SECONDS < deadline)); do sleep 0.02; done
  running "$pid" && kill -KILL "$pid" ${praven_pid:+"$praven_pid"}
  wait "$pid"
  status=$?
}

# Waits up to 5 s until the file $1 shows its size $2 (a share may answer a
# look-up just after a large write with an error for a moment).
settle() {
  for _ in $(seq 50); do
    [ "$(stat -c %s "$1" 2>/dev/null)" = "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

# Writes the lines $2... to the log $1 on the mount, and a copy of it to $3.
put_log() {
  local file=$1 copy=$2
  shift 2
  write_log "$copy" "$@"
  cp "$copy" "$file" && settle "$file" "$(stat -c %s "$copy")"
}

# The names in directory $1, one line, sorted.
listing() { (cd "$1" && ls -A | sort | tr '\n' ' ' | sed 's/ $//'); }

# Adds to `problems` unless file $1 has the bytes of $2 ($3 names them).
expect_bytes() {
  local difference
  if [ ! -e "$1" ]; then
    problems+=("no ${1##*/}")
  elif ! difference=$(cmp -- "$1" "$2" 2>&1); then
    case $difference in
      *"differ: "*) difference="first difference at ${difference##*differ: }" ;;
      *"EOF on $1"*) difference="shorter" ;;
      *"EOF on $2"*) difference="longer" ;;
    esac
    problems+=("${1##*/} is not $3 ($difference)")
  fi
}
expect_listing() {
  local names
  names=$(listing "$1")
  [ "$names" = "$2" ] || problems+=("the directory holds [$names], expected [$2]")
}
expect_status() {
  [ "$status" = "$1" ] || problems+=("exit $status, expected $1")
}

# ---- the cases: each sets up $1 (an empty directory) and fills `problems`.

case_trim() {
  local dir=$1 today=$2
  log_lines "$today"
  put_log "$dir/quolex.log" "$work/expected/log" "${lines[@]}" || problems+=("the log did not settle")
  trim_of "$(cutoff_of "$today")" "${lines[@]}" >"$work/expected/trim"
  # Where the file system keeps the mode a chmod gives, the new log must
  # have the old one's owner, group and mode. Elsewhere the mount decides
  # them (FAT), or the server derives them from DOS attributes that a rename
  # may change (SMB): a difference is then only noted.
  local keeps_mode=0 owner after
  chmod 640 "$dir/quolex.log" 2>/dev/null && [ "$(stat -c %a "$dir/quolex.log")" = 640 ] && keeps_mode=1
  owner=$(stat -c '%u:%g %a' "$dir/quolex.log")
  run_praven "$dir" "$work/out" "$fs-trim"
  expect_status 0
  expect_bytes "$dir/quolex.log" "$work/expected/trim" "the expected trim"
  expect_listing "$dir" "quolex.log"
  after=$(stat -c '%u:%g %a' "$dir/quolex.log" 2>/dev/null) || return 0
  if [ "$after" != "$owner" ]; then
    if ((keeps_mode)); then
      problems+=("owner and mode $after, expected $owner")
    else
      note="owner and mode $owner before, $after after (the file system's, not kept from a chmod)"
    fi
  fi
}

# The whole log kept, 20 MiB of plain lines (on xfs and btrfs their
# blocks are shared with the new log) with a NUL and a lone CR near the
# end, which the line rules change: the NUL is dropped, the CR gets its LF.
case_keep_all() {
  local dir=$1 today=$2
  # The log with byte 1 where its NUL goes, and with the lone CR as @.
  keep_all_lines() {
    awk -v run="Started $(cutoff_of "$today") 08:00 the first run kept" 'BEGIN {
      printf "%s\r\n", run
      for (i = 0; i < 400000; i++) {
        if (i == 390000) printf "a line with a NUL \001\r\n"
        else if (i == 395000) printf "a lone CR@then the rest\r\n"
        else printf "  line %07d of the kept run, with some text after it\r\n", i
      }
    }'
  }
  keep_all_lines | tr '\001@' '\000\r' >"$work/expected/log"
  keep_all_lines | tr -d '\001' | sed 's/@/\r\n/' >"$work/expected/trim"
  cp "$work/expected/log" "$dir/quolex.log" && settle "$dir/quolex.log" "$(stat -c %s "$work/expected/log")" ||
    problems+=("the log did not settle")
  run_praven "$dir" "$work/out" "$fs-keep-all"
  expect_status 0
  expect_bytes "$dir/quolex.log" "$work/expected/trim" "the whole log, its NUL dropped and its CR ended"
  expect_listing "$dir" "quolex.log"
}

case_backup() {
  local dir=$1 today=$2
  log_lines "$today"
  put_log "$dir/quolex.log" "$work/expected/log" "${lines[@]}" &&
    put_log "$dir/quolex.bak" "$work/expected/bak" "an old backup" "" ||
    problems+=("the files did not settle")
  run_praven "$dir" "$work/out" "$fs-backup"
  expect_status 58
  expect_bytes "$dir/quolex.log" "$work/expected/log" "the log as it was"
  expect_bytes "$dir/quolex.bak" "$work/expected/bak" "the backup as it was"
  expect_listing "$dir" "quolex.bak quolex.log"
}

case_no_match() {
  local dir=$1 today=$2
  log_lines "$today" nomatch
  put_log "$dir/quolex.log" "$work/expected/log" "${lines[@]}" || problems+=("the log did not settle")
  run_praven "$dir" "$work/out" "$fs-no-match"
  expect_status 0
  grep -aq "NO RUN STARTED ON THE CUTOFF DATE, LOG LEFT AS IT WAS" "$work/out" ||
    problems+=("no word that the log was left as it was")
  expect_bytes "$dir/quolex.log" "$work/expected/log" "the log as it was"
  expect_listing "$dir" "quolex.log"
}

# 8 MB kept after a few old lines: the copy takes some 32 writes, which
# strace holds back 20 ms each, so that the signal lands while it runs.
big_log_lines=110000

case_signal() {
  local dir=$1 today=$2 deadline sizes size whole_size trim_size slow="" signalled=""
  {
    printf 'Started %s 08:00 an old run\r\n  sent 3 messages\r\n' "$(day_of "$today" -40)"
    printf 'Started %s 09:00 the first run kept\r\n' "$(cutoff_of "$today")"
    yes $'  a line of a long run, with enough text to fill the log a little faster\r' |
      head -n "$big_log_lines"
  } >"$work/expected/log"
  tail -n +3 "$work/expected/log" >"$work/expected/trim"
  whole_size=$(stat -c %s "$work/expected/log")
  trim_size=$(stat -c %s "$work/expected/trim")
  cp "$work/expected/log" "$dir/quolex.log" && settle "$dir/quolex.log" "$whole_size" ||
    problems+=("the log did not settle")
  command -v strace >/dev/null && slow=slow
  start_praven "$dir" "$work/out" "$fs-signal" $slow
  # The copy is under way when a file the program holds open, other than the
  # whole log, has a quarter or more of the trim's bytes but not all. Looked
  # at through its descriptors, which also shows a file without a name, and
  # never by a name in the directory: smbnetfs answers every call there with
  # EIO for seconds after a look-up of a name with a wildcard.
  deadline=$((SECONDS + 60))
  while running "$pid" && ((SECONDS < deadline)); do
    sizes=$(stat -L -c %s /proc/"$praven_pid"/fd/* 2>/dev/null)
    for size in $sizes; do
      if ((size >= trim_size / 4 && size < trim_size)) && [ "$size" != "$whole_size" ]; then
        kill -TERM "$praven_pid" 2>/dev/null && signalled="at $size of $trim_size bytes"
        break 2
      fi
    done
    [ -z "$slow" ] || sleep 0.02
  done
  running "$pid" && ((SECONDS >= deadline)) && kill -KILL "$pid" ${praven_pid:+"$praven_pid"}
  wait "$pid"
  status=$?
  if [ -n "$signalled" ]; then
    expect_status 143
  elif [ "$status" = 0 ]; then
    note="the run had finished before the copy was seen"
  else
    problems+=("exit $status before any copy was seen")
  fi
  if [ -e "$dir/quolex.log" ] && cmp -s "$dir/quolex.log" "$work/expected/trim"; then
    note="${note:+$note; }the log was trimmed"
  else
    expect_bytes "$dir/quolex.log" "$work/expected/log" "the log as it was nor its trim"
  fi
  expect_listing "$dir" "quolex.log"
  [ -z "$signalled" ] || note="${note:+$note; }signal $signalled"
}

# Whether the mount at $1 makes files without a name (O_TMPFILE): 1 or 0,
# asked of the mount itself; empty when python3, which asks, is missing.
unnamed_files_on() {
  command -v python3 >/dev/null || return 0
  if python3 -c 'import os, sys; os.close(os.open(sys.argv[1], os.O_TMPFILE | os.O_RDWR, 0o600))' \
    "$1" 2>/dev/null; then
    echo 1
  else
    echo 0
  fi
}

# SIGKILL at each call of the copy in turn (strace): every read of the log,
# every write and the sync of the new log, and the link that names it where
# it was made without a name, counted in a first run on a copy beside the
# case's directory. After each
# kill quolex.log is the whole log. Where the file system makes files
# without a name (tmpfs, ext4), the new log must be made so, and nothing
# else is left, since it is named only once complete; elsewhere a partial
# new log under its private name may be left, which a later run passes over.
case_kill() {
  local dir=$1 today=$2 probe=$1.probe calls=() call name n fd unnamed=0 left=0 kills=0 expected
  command -v strace >/dev/null || {
    note="strace is not installed"
    return 0
  }
  {
    printf 'Started %s 08:00 an old run\r\n' "$(day_of "$today" -40)"
    yes $'  an old line, kept out of the trim by its date, of some length\r' | head -n 3000
    printf 'Started %s 09:00 the first run kept\r\n' "$(cutoff_of "$today")"
    yes $'  a line of the kept run, long enough for several blocks of the copy\r' | head -n 8000
  } >"$work/expected/log"
  mkdir "$probe" && cp "$work/expected/log" "$probe/quolex.log" || {
    problems+=("cannot make the first run's directory")
    return 0
  }
  expected=$(unnamed_files_on "$probe")
  (cd "$probe" && exec strace -qq -y -o "$work/kill.trace" -e trace=openat,read,write,fsync,linkat \
    "$praven" 30) </dev/null >/dev/null 2>&1
  rm -rf "$probe"
  # Each call of the copy as NAME:N, its occurrence among the calls of its
  # name; a descriptor on the new log shows as <dir>/#inode or its private
  # name, the log's as quolex.log.
  declare -A seen=()
  while IFS= read -r call; do
    name=${call%%(*}
    seen[$name]=$((${seen[$name]:-0} + 1))
    case $name in
      openat) [[ $call == *O_TMPFILE*" = "[0-9]* ]] && unnamed=1 ;;
      # The link that names the new log made without a name; the others move
      # the log's own names where they cannot be exchanged.
      linkat) [[ $call == *'"/proc/self/fd/'* || $call == *AT_EMPTY_PATH* ]] &&
        calls+=("$name:${seen[$name]}") ;;
      read | write | fsync)
        fd=${call#*<}
        fd=${fd%%>*}
        case $fd in
          */quolex.log) [ "$name" = read ] && calls+=("$name:${seen[$name]}") ;;
          */\#* | */.quolex.log.new*) [ "$name" != read ] && calls+=("$name:${seen[$name]}") ;;
        esac
        ;;
    esac
  done <"$work/kill.trace"
  ((${#calls[@]} >= 4)) || {
    problems+=("the first run shows only ${#calls[@]} calls of the copy")
    return 0
  }
  if [ "$expected" = 1 ] && ((!unnamed)); then
    problems+=("the new log was made under a name where the file system makes files without one")
  fi
  [ -n "$expected" ] || expected=$unnamed # nothing to ask the mount: as the run made it
  # Each kill in a directory of its own: a FUSE server may hold the killed
  # run's files for a moment.
  local each size
  size=$(stat -c %s "$work/expected/log")
  for call in "${calls[@]}"; do
    kills=$((kills + 1))
    each=$dir/$kills
    mkdir "$each" && cp "$work/expected/log" "$each/quolex.log" && settle "$each/quolex.log" "$size" ||
      problems+=("cannot put the log in place for $call")
    # The shell's word of the kill goes to the outer one's stderr.
    ( (cd "$each" && exec strace -qq -o /dev/null -e trace=openat,read,write,fsync,linkat \
      -e inject="${call%%:*}:signal=KILL:when=${call#*:}" "$praven" 30) </dev/null >/dev/null) 2>/dev/null
    status=$?
    [ "$status" = 137 ] || problems+=("exit $status at $call, expected 137 (killed)")
    expect_bytes "$each/quolex.log" "$work/expected/log" "the whole log after a kill at $call"
    if [ "$(listing "$each")" != quolex.log ]; then
      if ((expected)); then
        problems+=("a kill at $call left [$(listing "$each")]")
      else
        left=$((left + 1))
      fi
    fi
  done
  if ((expected)); then
    note="$kills kill points, files made without a name here, none may be left"
  else
    note="$kills kill points, the new log under its private name, left by $left of them"
  fi
}

cases=(trim keep_all backup no_match signal kill)
results=() failed=0 passed=0 skipped=0

record() {
  local line
  line=$(printf '%-6s %-9s %-4s %s' "$1" "$2" "$3" "$4")
  echo "$line"
  results+=("$line")
}

# Runs case $2 on the mount $1 in a fresh directory; once more if the date
# changed during the run (the cutoff moved at midnight).
run_case() {
  local fs=$1 name=$2 dir today attempt elapsed start
  for attempt in 1 2; do
    today=$(date +%F)
    dir=$target/case-$name-$attempt
    problems=() note="" status=""
    : >"$work/out"
    start=$(date +%s.%N)
    if ! mkdir "$dir"; then
      problems+=("cannot make a directory on the mount")
    else
      "case_$name" "$dir" "$today"
    fi
    elapsed=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    [ "$(date +%F)" != "$today" ] && [ "$attempt" = 1 ] && continue
    break
  done
  local detail="${elapsed}s"
  [ -z "$note" ] || detail="$detail; $note"
  if ((${#problems[@]})); then
    failed=$((failed + 1))
    record "$fs" "$name" FAIL "$detail; $(printf '%s; ' "${problems[@]}" | sed 's/; $//')"
    echo "       its output: $(tr -d '\033' <"$work/out" | tr '\r\n' '  ' | sed 's/  */ /g' | tail -c 300)"
  else
    passed=$((passed + 1))
    record "$fs" "$name" PASS "$detail"
  fi
}

read -ra filesystems <<<"${PRAVEN_FS_ONLY:-tmpfs ext4 xfs btrfs fat32 exfat sshfs smb}"
for fs in "${filesystems[@]}"; do
  declare -F "mount_$fs" >/dev/null || {
    echo "FAIL: no file system named $fs"
    exit 1
  }
  target="" reason=""
  started=$SECONDS
  if ! "mount_$fs"; then
    skipped=$((skipped + 1))
    record "$fs" "-" SKIP "$reason"
    continue
  fi
  echo "== $fs: $(findmnt -no FSTYPE,SOURCE -T "$target" | tr -s ' ')"
  if [ -n "$probe" ]; then
    mkdir "$target/probe" && "$probe" "$target/probe" | sed 's/^/   /' && rm -rf "$target/probe"
  fi
  for name in "${cases[@]}"; do run_case "$fs" "$name"; done
  echo "   ($((SECONDS - started)) s with the mount)"
done

echo
echo "== summary"
printf '%s\n' "${results[@]}"
echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
