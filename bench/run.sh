#!/usr/bin/env bash
# Times praven against the same file work done with coreutils, on a synthetic
# 60-day log, in a RAM-backed directory (tmpfs) and in a directory of the
# disk's file system, and prints the medians of the round-by-round ratios.
#
#   bench/run.sh [--size BYTES] [--rounds N] [--build DIR] [--shm-dir DIR]
#                [--disk-dir DIR] [--only tmpfs|disk|loops|startup|edges] [--phases]
#                [--memory-4g] [--startup-runs N] [--edge-size BYTES] [--no-loops]
#
# Cases and peers (praven 59 keeps the whole log, its cutoff being the log's
# first day; praven 30 keeps the second half):
#   keep all, tmpfs   praven 59   cat log > out && rm log
#   keep all, disk    praven 59   cat log > out && sync out && rm log
#   keep all, told    praven 59   offset_copy log 0 (told that the whole log is
#                                 kept: copy_file_range, fsync, rename, directory
#                                 fsync), on tmpfs, the disk, and xfs and btrfs
#                                 loop images where the script runs as root and
#                                 mkfs.xfs and mkfs.btrfs are installed
#   second half       praven 30   sed -n '/Started MM.DD.YY/,$p' log > out
#   start-up          praven 0    /bin/true
#   system calls      praven 30 on a 1 KB log (strace -f -c), against /bin/true
# and the hard cases (--only edges; logs from make_log --shape, tmpfs, the
# 99% cut on the disk too):
#   NUL tail          praven 30   cat log > out (262,143 kept bytes, 10 MB of NULs)
#   "S " pairs, a kept part of NULs, near-miss dates, every other byte NUL
#                     praven 30   grep -c 'Started ' log > out (--edge-size bytes)
#   99% cut           praven 1    offset_copy log OFFSET (a 200-day log of --size
#                                 bytes; the peer is told where the kept part
#                                 starts and copies it with copy_file_range)
# The sed peer is the one-liner alone: it neither syncs its output nor deletes
# the log, while praven 30 does both, so that ratio is charged with praven's
# whole file work.
#
# Fairness: each command runs on a fresh copy of the log, made, fsynced and
# followed by a sync of the file system before its clock starts, so every
# command finds the log in the page cache and nothing of an earlier run left
# to write back. Each command's output is a fresh empty file made before the
# clock starts (measure refuses a non-empty one) and removed after it stops.
# A round runs each case's pair back to back, praven first in odd rounds and
# the peer first in even ones; a ratio is praven's time over the peer's in the
# same round, and the report gives the median, quartiles and min-max of those
# ratios. When the date changes during the rounds, the log is written again
# for the new day before the next pair. praven's peak resident memory is
# reported on 1 MB and on the benchmark's log (and on 4 GB with --memory-4g).
#
# The loop images are sparse files in a scratch directory of the disk
# directory, mounted in it, and unmounted and detached when the script ends,
# however it ends; --no-loops leaves them out.
#
# --phases runs praven once per file system under strace (only the sparse
# calls are traced, with a seccomp filter, so reads and writes run at full
# speed) and splits its time into set-up, copy, final fsync, directory syncs
# and the backup's unlink.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
size=1000000000 rounds=7 build="$here/../build" shm_dir=/dev/shm disk_dir=/var/tmp
only="" phases=0 memory_4g=0 startup_runs=200 edge_size=200000000 loops=1
usage() {
  sed -n '4,6s/^# \{0,3\}//p' "$0" >&2
  exit 2
}
while (($#)); do
  case $1 in
    --size) size=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --shm-dir) shm_dir=$2; shift 2 ;;
    --disk-dir) disk_dir=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --phases) phases=1; shift ;;
    --memory-4g) memory_4g=1; shift ;;
    --startup-runs) startup_runs=$2; shift 2 ;;
    --edge-size) edge_size=$2; shift 2 ;;
    --no-loops) loops=0; shift ;;
    *) usage ;;
  esac
done
case $only in "" | tmpfs | disk | loops | startup | edges) ;; *) usage ;; esac
[[ $size =~ ^[0-9]+$ && $rounds =~ ^[1-9][0-9]*$ && $startup_runs =~ ^[1-9][0-9]*$ ]] || usage
wants() { [ -z "$only" ] || [ "$only" = "$1" ]; }

build=$(cd "$build" && pwd)
praven=$build/praven
[ -x "$praven" ] || { echo "missing $praven: build first (cmake --build build)" >&2; exit 1; }

# Scratch directories of our own under the given ones; only these are
# removed, after the loop devices mounted in them are unmounted and detached.
scratch=() mounts=() devices=()
cleanup() {
  local m d
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
  for d in "${devices[@]}"; do losetup -d "$d" 2>/dev/null || true; done
  for d in "${scratch[@]}"; do rm -rf "$d"; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
made=""
make_scratch() {  # parent directory: makes a new scratch directory in it, named in $made
  mkdir -p "$1"
  made=$(mktemp -d "$1/praven-bench.XXXXXX")
  scratch+=("$made")
  mkdir "$made/work"
}
fs_type() { findmnt -n -o FSTYPE -T "$1" | head -1; }
avail() { df -P -B1 "$1" | awk 'NR == 2 { print $4 }'; }
need_space() {  # directory, bytes
  local have
  have=$(avail "$1")
  if ((have < $2)); then
    echo "not enough space in $1: $2 bytes needed, $have available (see --size)" >&2
    exit 1
  fi
}

# The timer and the log writer come from this checkout, built here, so that
# any build of praven (--build) is measured by the same harness.
make_scratch "${TMPDIR:-/tmp}"
tools=$made
for tool in measure make_log offset_copy; do
  ${CXX:-c++} -std=c++20 -O2 -I "$here/../tests" -o "$tools/$tool" "$here/$tool.cc"
done
measure=$tools/measure make_log=$tools/make_log offset_copy=$tools/offset_copy

systems=()
wants tmpfs && systems+=(tmpfs)
wants disk && systems+=(disk)
declare -A base
# A file system on a loop image: a sparse image of $2 bytes in a scratch
# directory of the disk directory, mounted there. Prints the mount's
# directory, or nothing (with a note) when it cannot be made.
make_loop() {  # type, bytes
  local dir device
  make_scratch "$disk_dir"
  dir=$made
  truncate -s "$2" "$dir/image" || return 0
  "mkfs.$1" -q "$dir/image" >/dev/null 2>&1 || { echo "note: mkfs.$1 failed; no $1 row" >&2; return 0; }
  device=$(losetup --find --show "$dir/image" 2>/dev/null) || { echo "note: no loop device; no $1 row" >&2; return 0; }
  devices+=("$device")
  mkdir "$dir/mount"
  mount "$device" "$dir/mount" 2>/dev/null || { echo "note: $device would not mount; no $1 row" >&2; return 0; }
  mounts+=("$dir/mount")
  mkdir "$dir/mount/work"
  loop_dir=$dir/mount
}
if ((loops)) && { [ -z "$only" ] || [ "$only" = loops ]; }; then
  if [ "$(id -u)" != 0 ]; then
    echo "note: the xfs and btrfs rows need root (loop images); left out" >&2
  else
    # Room for the log's copy and the output, and the least each file
    # system is made with.
    image=$((2 * size + 256000000))
    ((image >= 400000000)) || image=400000000
    for type in xfs btrfs; do
      if ! command -v "mkfs.$type" >/dev/null; then
        echo "note: mkfs.$type is not installed; no $type row" >&2
        continue
      fi
      need_space "$disk_dir" "$image"
      loop_dir=""
      make_loop "$type" "$image"
      [ -n "$loop_dir" ] || continue
      base[$type]=$loop_dir
      systems+=("$type")
    done
  fi
fi
if wants tmpfs; then
  make_scratch "$shm_dir"
  base[tmpfs]=$made
  need_space "$made" $((3 * size + 8000000))
  [ "$(fs_type "${base[tmpfs]}")" = tmpfs ] ||
    echo "note: $shm_dir is $(fs_type "${base[tmpfs]}"), not tmpfs" >&2
fi
if wants disk; then
  make_scratch "$disk_dir"
  base[disk]=$made
  root_type=$(fs_type /)
  disk_type=$(fs_type "${base[disk]}")
  [ "$disk_type" = ext4 ] || [ "$disk_type" = "$root_type" ] ||
    echo "note: $disk_dir is $disk_type, the root file system is $root_type" >&2
fi
# The generated log lives in the first scratch directory; the disk needs room
# for the copy and the output.
if ((${#systems[@]})) && [ -z "${base[tmpfs]:-}" ] && [ -z "${base[disk]:-}" ]; then
  make_scratch "$shm_dir"  # the log of a loops-only run
  base[source]=$made
  need_space "$made" $((size + 8000000))
fi
if ((${#systems[@]})); then
  source_dir=${base[${systems[0]}]}
  [ -n "${base[source]:-}" ] && source_dir=${base[source]}
  if wants disk; then
    extra=0
    [ "$source_dir" = "${base[disk]}" ] && extra=$size
    need_space "${base[disk]}" $((2 * size + extra + 8000000))
  fi
  log=$source_dir/source.log
fi
requested=$size log_day=""
# Writes the log for today's date, with praven 30's cutoff as the sed address
# ("." stands for any separator) and the sizes of the two results, for
# checking every run's output.
make_source_log() {
  log_day=$(date +%F)
  "$make_log" --bytes "$requested" --days 60 "$log"
  size=$(stat -c %s "$log")
  cutoff=$(date -d '30 days ago' +%m.%d.%y)
  half_size=$(sed -n "/Started $cutoff/,\$p" "$log" | wc -c)
  ((half_size > 0)) || fail "no run started on $cutoff in the generated log"
}
# A new day moves both cutoffs: the log is written again for it.
keep_log_current() {
  [ "$(date +%F)" = "$log_day" ] && return
  echo "  the date changed: the log is written again for $(date +%F)" >&2
  make_source_log
}

# --- helpers -------------------------------------------------------------------

fail() { echo "bench: $*" >&2; exit 1; }
settle() {  # directory: writes back everything of its file system
  sync -f "$1"
}
fresh_copy() {  # work directory: a synced copy of the log as quolex.log, empty outputs
  local work=$1
  rm -f "$work"/*
  cp "$log" "$work/quolex.log"
  sync "$work/quolex.log"
  : >"$work/out"
  : >"$work/praven.out"
  settle "$work"
}
timed() {  # work directory, output file, command words: prints "seconds rss user sys"
  local work=$1 out=$2
  shift 2
  if ! "$measure" --stdout "$out" --cwd "$work" -- "$@" >"$work/../measured"; then
    echo "bench: '$*' failed in $work; its output:" >&2
    head -c 2000 "$out" >&2 || true
    exit 1
  fi
  cat "$work/../measured"
}
expect_size() {  # file, bytes, what
  local got
  got=$(stat -c %s "$1" 2>/dev/null || echo missing)
  [ "$got" = "$2" ] || fail "$3: $1 is $got bytes, expected $2"
}

if ((${#systems[@]})); then make_source_log; fi

declare -A sample      # "fs case who" -> list of seconds
declare -A peaks       # fs -> largest peak RSS of praven on the benchmark's log
run_praven() {  # fs, case, days
  local work=${base[$1]}/work result
  fresh_copy "$work"
  result=$(timed "$work" "$work/praven.out" "$praven" "$3")
  [ ! -e "$work/quolex.bak" ] || fail "praven $3 left quolex.bak in $work"
  if [ "$2" != half ]; then expect_size "$work/quolex.log" "$size" "praven $3"
  else expect_size "$work/quolex.log" "$half_size" "praven $3"; fi
  rm -f "$work/quolex.log" "$work/praven.out"
  sample["$1 $2 praven"]+="${result%% *} "
  local rss
  rss=$(cut -d' ' -f2 <<<"$result")
  ((rss > ${peaks[$1]:-0})) && peaks[$1]=$rss
  return 0
}
run_peer() {  # fs, case
  local work=${base[$1]}/work result
  fresh_copy "$work"
  case "$1 $2" in
    "tmpfs all") result=$(timed "$work" "$work/out" cat quolex.log --and rm quolex.log) ;;
    "disk all") result=$(timed "$work" "$work/out" cat quolex.log --and sync out --and rm quolex.log) ;;
    *" told") result=$(timed "$work" "$work/out" "$offset_copy" quolex.log 0) ;;
    *) result=$(timed "$work" "$work/out" sed -n "/Started $cutoff/,\$p" quolex.log) ;;
  esac
  if [ "$2" = told ]; then expect_size "$work/quolex.log" "$size" "told copy"
  elif [ "$2" = all ]; then expect_size "$work/out" "$size" "peer"
  else expect_size "$work/out" "$half_size" "peer"; fi
  rm -f "$work/out" "$work/quolex.log"
  sample["$1 $2 peer"]+="${result%% *} "
}
days_of() { [ "$1" = half ] && echo 30 || echo 59; }
# The cases timed on each file system: the loop images keep all only,
# against the told copy.
cases_of() { case $1 in tmpfs | disk) echo all told half ;; *) echo told ;; esac; }

# stats: reads numbers, prints "median q1 q3 min max" (quartiles by the
# median-of-halves rule)
stats() {
  sort -g | awk '{ a[NR] = $1 }
    function med(lo, hi,   n, m) { n = hi - lo + 1; m = lo + int((n - 1) / 2)
      return n % 2 ? a[m] : (a[m] + a[m + 1]) / 2 }
    END { n = NR; if (n == 0) exit 1
      h = int(n / 2)
      q1 = n > 1 ? med(1, h) : a[1]; q3 = n > 1 ? med(n - h + 1, n) : a[1]
      printf "%.6f %.6f %.6f %.6f %.6f\n", med(1, n), q1, q3, a[1], a[n] }'
}
ratios() {  # two lists of the same length: prints a / b pair by pair
  paste -d' ' <(tr ' ' '\n' <<<"$1" | grep .) <(tr ' ' '\n' <<<"$2" | grep .) |
    awk '{ print $1 / $2 }'
}

# --- the header ---------------------------------------------------------------

compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
revision=$(git -C "$(sed -n 's/^CMAKE_HOME_DIRECTORY:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || echo .)" \
  describe --always --dirty 2>/dev/null || echo unknown)
echo "# praven benchmark"
echo
echo "- praven: $praven (revision $revision, ${build_type:-?} build, $(${compiler:-c++} --version 2>/dev/null | head -1))"
echo "- machine: $(nproc) cores, $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -1), Linux $(uname -r), $(date -u +%Y-%m-%d)"
echo "- load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
if ((${#systems[@]})); then
  echo "- log: $size bytes, 60 days, praven 30's cutoff $cutoff, $half_size bytes kept; $rounds rounds"
fi
for fs in "${systems[@]}"; do
  echo "- $fs: ${base[$fs]} ($(fs_type "${base[$fs]}"), $(findmnt -n -o SOURCE,OPTIONS -T "${base[$fs]}" | head -1 | tr -s ' ' ' '))"
done
echo

# --- the timed rounds ---------------------------------------------------------

for fs in "${systems[@]}"; do
  for ((round = 1; round <= rounds; round++)); do
    for case in $(cases_of "$fs"); do
      keep_log_current
      if ((round % 2)); then
        run_praven "$fs" "$case" "$(days_of "$case")"; run_peer "$fs" "$case"
      else
        run_peer "$fs" "$case"; run_praven "$fs" "$case" "$(days_of "$case")"
      fi
    done
    echo "  $fs round $round of $rounds done" >&2
  done
done

if ((${#systems[@]})); then
  echo "| case | file system | praven median | peer | peer median | ratio median | quartiles | min-max |"
  echo "|---|---|---|---|---|---|---|---|"
  for fs in "${systems[@]}"; do
    for case in $(cases_of "$fs"); do
      case "$fs $case" in
        "tmpfs all") peer='`cat log > out && rm log`'; name='keep all (`praven 59`)' ;;
        "disk all") peer='`cat log > out && sync out && rm log`'; name='keep all (`praven 59`)' ;;
        *" told") peer='`offset_copy log 0` (told copy)'; name='keep all (`praven 59`)' ;;
        *) peer="\`sed -n '/Started $cutoff/,\$p' log > out\`"; name='second half (`praven 30`)' ;;
      esac
      p=$(tr ' ' '\n' <<<"${sample["$fs $case praven"]}" | grep . | stats)
      q=$(tr ' ' '\n' <<<"${sample["$fs $case peer"]}" | grep . | stats)
      r=$(ratios "${sample["$fs $case praven"]}" "${sample["$fs $case peer"]}" | stats)
      read -r rm rq1 rq3 rmin rmax <<<"$r"
      printf '| %s | %s | %.3f s | %s | %.3f s | **%.2f** | %.2f-%.2f | %.2f-%.2f |\n' \
        "$name" "$fs" "${p%% *}" "$peer" "${q%% *}" "$rm" "$rq1" "$rq3" "$rmin" "$rmax"
    done
  done
  echo
  # What dropping the first half costs: praven 30 over praven 59, round by
  # round. Were the search free, this would be a little over half, the
  # unlink of the whole backup and the reading of the dropped half added.
  echo "| second half against keep all | file system | ratio median | quartiles | min-max |"
  echo "|---|---|---|---|---|"
  for fs in "${systems[@]}"; do
    [ -n "${sample["$fs half praven"]:-}" ] || continue
    r=$(ratios "${sample["$fs half praven"]}" "${sample["$fs all praven"]}" | stats)
    read -r rm rq1 rq3 rmin rmax <<<"$r"
    printf '| `praven 30` / `praven 59` | %s | **%.2f** | %.2f-%.2f | %.2f-%.2f |\n' \
      "$fs" "$rm" "$rq1" "$rq3" "$rmin" "$rmax"
  done
  echo
fi

# --- start-up -----------------------------------------------------------------

if wants startup; then
  make_scratch "$shm_dir"
  empty=$made/work
  ours="" theirs=""
  for ((run = 1; run <= startup_runs; run++)); do
    if ((run % 2)); then
      a=$(timed "$empty" /dev/null "$praven" 0); b=$(timed "$empty" /dev/null /bin/true)
    else
      b=$(timed "$empty" /dev/null /bin/true); a=$(timed "$empty" /dev/null "$praven" 0)
    fi
    ours+="${a%% *} " theirs+="${b%% *} "
  done
  [ -z "$(ls -A "$empty")" ] || fail "praven 0 changed files in $empty"
  p=$(tr ' ' '\n' <<<"$ours" | grep . | stats)
  q=$(tr ' ' '\n' <<<"$theirs" | grep . | stats)
  read -r rm rq1 rq3 rmin rmax <<<"$(ratios "$ours" "$theirs" | stats)"
  echo "| start-up, $startup_runs interleaved runs | praven median | peer median | ratio median | quartiles | min-max |"
  echo "|---|---|---|---|---|---|"
  awk -v p="${p%% *}" -v q="${q%% *}" -v m="$rm" -v a="$rq1" -v b="$rq3" -v lo="$rmin" -v hi="$rmax" \
    'BEGIN { printf "| `praven 0` (usage text) against `/bin/true` | %.2f ms | %.2f ms | **%.2f** | %.2f-%.2f | %.2f-%.2f |\n",
             p * 1000, q * 1000, m, a, b, lo, hi }'
  echo
  # The system calls of a small run: praven 30 on a log of about 1 KB
  # of 35 daily runs (the first four dropped), counted by strace -f -c, against
  # /bin/true; then each call's count, the most frequent first.
  if command -v strace >/dev/null; then
    small=$made/small
    mkdir "$small"
    "$make_log" --bytes 1000 --days 35 "$small/quolex.log"
    small_size=$(stat -c %s "$small/quolex.log")
    # A sanitizer build's leak check cannot run under a tracer; it is off
    # for this count alone (the variable means nothing to other builds).
    (cd "$small" && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
      strace -f -c -o "$made/praven.calls" "$praven" 30 >/dev/null) ||
      fail "praven 30 failed under strace in $small"
    strace -f -c -o "$made/true.calls" /bin/true
    # Every line of the table but its rules and total: the count is the
    # fourth field whether or not the errors column is filled in.
    calls() { awk '$NF != "total" && $1 ~ /^[0-9.]+$/ { print $4, $NF }' "$1"; }
    total() { calls "$1" | awk '{ n += $1 } END { print n }'; }
    echo "| system calls, \`praven 30\` on a $small_size-byte log | praven | \`/bin/true\` |"
    echo "|---|---|---|"
    echo "| total | **$(total "$made/praven.calls")** | $(total "$made/true.calls") |"
    echo
    echo "praven's calls: $(calls "$made/praven.calls" | sort -k1,1nr -k2 | awk '{ printf "%s%s %s", sep, $2, $1; sep = ", " }')"
    echo
  else
    echo "(system calls not counted: strace is not installed)"
    echo
  fi
fi

# --- the hard cases -----------------------------------------------------------

# edge_pair: directory, log, praven's day count, then the peer's command
# (writing to the output file "out"): rounds of the pair in alternating order;
# prints "praven-median peer-median ratio-median q1 q3 min max peak-rss".
edge_pair() {
  local dir=$1 source=$2 days=$3
  shift 3
  local work=$dir/work ours="" theirs="" peak=0 a b
  mkdir -p "$work"
  for ((round = 1; round <= rounds; round++)); do
    for who in praven peer; do
      [ $((round % 2)) = 1 ] || who=$([ $who = praven ] && echo peer || echo praven)
      rm -f "$work"/* "$work"/.quolex.log.new
      cp "$source" "$work/quolex.log"
      sync "$work/quolex.log"
      : >"$work/out"
      : >"$work/praven.out"
      settle "$work"
      if [ $who = praven ]; then
        a=$(timed "$work" "$work/praven.out" "$praven" "$days")
        [ ! -e "$work/quolex.bak" ] || fail "praven $days left quolex.bak in $work"
        ours+="${a%% *} "
        local rss
        rss=$(cut -d' ' -f2 <<<"$a")
        ((rss > peak)) && peak=$rss
      else
        b=$(timed "$work" "$work/out" "$@")
        theirs+="${b%% *} "
      fi
    done
  done
  rm -f "$work"/*
  local p q
  p=$(tr ' ' '\n' <<<"$ours" | grep . | stats)
  q=$(tr ' ' '\n' <<<"$theirs" | grep . | stats)
  echo "${p%% *} ${q%% *} $(ratios "$ours" "$theirs" | stats) $peak"
}

if wants edges; then
  make_scratch "$shm_dir"
  edges=$made
  need_space "$edges" $((3 * edge_size + 3 * size + 8000000))
  echo "| hard case | file system | praven median | peer | peer median | ratio median | quartiles | min-max | peak memory |"
  echo "|---|---|---|---|---|---|---|---|---|"
  edge_row() {  # name, file system, peer's name, edge_pair's output
    read -r pm qm rm rq1 rq3 rmin rmax peak _ <<<"$4"
    printf '| %s | %s | %.3f s | %s | %.3f s | **%.2f** | %.2f-%.2f | %.2f-%.2f | %s KiB |\n' \
      "$1" "$2" "$pm" "$3" "$qm" "$rm" "$rq1" "$rq3" "$rmin" "$rmax" "$peak"
  }
  "$make_log" --bytes 10262143 --shape nul-tail "$edges/source.log"
  edge_row "NUL tail (262,143 kept bytes, then 10 MB of NULs)" tmpfs '`cat log > out`' \
    "$(edge_pair "$edges" "$edges/source.log" 30 cat quolex.log)"
  for shape in s-pairs nul-kept near-miss alternate-nul; do
    case $shape in
      s-pairs) name='lines of "S " pairs, dropped' ;;
      nul-kept) name='a kept part of NUL lines' ;;
      near-miss) name='near-miss dates, dropped' ;;
      alternate-nul) name='every other byte NUL, dropped' ;;
    esac
    "$make_log" --bytes "$edge_size" --shape "$shape" "$edges/source.log"
    edge_row "$name, $edge_size bytes" tmpfs "\`grep -c 'Started ' log > out\`" \
      "$(edge_pair "$edges" "$edges/source.log" 30 env LC_ALL=C grep -c 'Started ' quolex.log)"
  done
  # The 99% cut: a log of 200 days, of which praven 1 keeps the last two
  # days' runs; the peer is told where they start.
  "$make_log" --bytes "$size" --days 200 "$edges/source.log"
  kept_from=$(LC_ALL=C grep -b -m1 "Started $(date -d '1 day ago' +%m/%d/%y)" "$edges/source.log" | cut -d: -f1)
  [ -n "$kept_from" ] || fail "no run of yesterday in the 200-day log"
  cut_dirs=("$edges")
  if [ -z "$only" ] || [ "$only" = edges ]; then
    make_scratch "$disk_dir"
    cut_dirs+=("$made")
    cp "$edges/source.log" "$made/source.log"
  fi
  cut_size=$(stat -c %s "$edges/source.log")
  kept_share=$(awk -v k=$((cut_size - kept_from)) -v n="$cut_size" 'BEGIN { printf "%.1f", 100 * k / n }')
  for dir in "${cut_dirs[@]}"; do
    edge_row "99% cut (\`praven 1\`, $kept_share% kept), $cut_size bytes" \
      "$(fs_type "$dir")" '`offset_copy log OFFSET`' \
      "$(edge_pair "$dir" "$dir/source.log" 1 "$offset_copy" quolex.log "$kept_from")"
    rm -f "$dir/source.log"
  done
  echo
fi

# --- peak memory --------------------------------------------------------------

if ((${#systems[@]})); then
  mem_dir=${base[${systems[0]}]}
  small=$mem_dir/small
  mkdir -p "$small"
  "$make_log" --bytes 1000000 --days 60 "$small/quolex.log"
  : >"$small/praven.out"
  small_rss=$(timed "$small" "$small/praven.out" "$praven" 30 | cut -d' ' -f2)
  rm -rf "$small"
  echo "| log | peak resident memory of \`praven 30\` |"
  echo "|---|---|"
  echo "| 1 MB | $small_rss KiB |"
  for fs in "${systems[@]}"; do
    echo "| $size bytes, $fs (largest of the timed runs) | ${peaks[$fs]} KiB |"
  done
  if ((memory_4g)); then
    big_parent=${base[disk]:-$mem_dir}
    big=$big_parent/big
    have=$(avail "$big_parent")
    if ((have < 6600000000)); then
      echo "| 4 GB | skipped: $have bytes free in $big_parent, 6.6 GB needed |"
    else
      mkdir -p "$big"
      "$make_log" --bytes 4000000000 --days 60 "$big/quolex.log"
      : >"$big/praven.out"
      big_rss=$(timed "$big" "$big/praven.out" "$praven" 30 | cut -d' ' -f2)
      rm -rf "$big"
      echo "| 4 GB ($(fs_type "$big_parent")) | $big_rss KiB |"
    fi
  fi
  echo
fi

# --- where the time goes ------------------------------------------------------

# phase_split: reads strace -f -ttt -T -y output of one praven run, prints
# "total setup copy fsync dirsync unlink other" in seconds. Set-up runs from
# exec to the creation of the new quolex.log, the copy from there to the
# first fsync of it (writeback hints such as sync_file_range fall inside).
phase_split() {
  awk '
    function dur(line,   m) { return match(line, /<[0-9.]+>$/) ? substr(line, RSTART + 1, RLENGTH - 2) + 0 : 0 }
    { t = ($1 ~ /^[0-9]+$/ && $2 ~ /^[0-9]+\.[0-9]+$/) ? $2 + 0 : $1 + 0 }
    first == "" { first = t }
    /execve\(/ && exec == "" { exec = t }
    /openat\(.*quolex\.log".*O_CREAT/ && created == "" { created = t + dur($0) }
    /(fsync|fdatasync)\(/ {
      d = dur($0)
      if ($0 ~ /\(([0-9]+)<[^>]*quolex\.log>/) { if (copy_end == "") copy_end = t; fsync += d }
      else if ($0 ~ /\(([0-9]+)<[^>]*quolex\.[a-z]*>/) fsync += d
      else dirsync += d
    }
    /unlink(at)?\(.*quolex\.bak"/ { unlink += dur($0) }
    /\+\+\+ exited/ { last = t }
    END {
      if (exec == "") exec = first
      if (created == "") created = exec
      if (copy_end == "") copy_end = created
      total = last - exec
      setup = created - exec; copy = copy_end - created
      other = total - setup - copy - fsync - dirsync - unlink
      printf "%.3f %.3f %.3f %.3f %.3f %.3f %.3f\n", total, setup, copy, fsync, dirsync, unlink, other
    }'
}

if ((phases)) && ((${#systems[@]})); then
  if ! command -v strace >/dev/null; then
    echo "(phases skipped: strace is not installed)"
  else
    calls=execve,openat,fsync,fdatasync,sync_file_range,rename,renameat,renameat2,unlink,unlinkat,exit_group
    filter=--seccomp-bpf
    strace -f --seccomp-bpf -e trace=exit_group -o /dev/null /bin/true 2>/dev/null || filter=""
    echo "| where the time goes | file system | total | set-up | copy | final fsync | directory syncs | unlink of the backup | rest |"
    echo "|---|---|---|---|---|---|---|---|---|"
    for fs in "${systems[@]}"; do
      work=${base[$fs]}/work
      for case in all half; do
        days=$(days_of "$case")
        fresh_copy "$work"
        trace=${base[$fs]}/trace
        # The leak checker of a sanitizer build cannot work under strace.
        if ! (cd "$work" && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
          strace -f $filter -ttt -T -y -e trace=$calls -o "$trace" "$praven" "$days" >"$work/praven.out"); then
          fail "praven $days failed under strace in $work"
        fi
        rm -f "$work/quolex.log" "$work/praven.out"
        read -r total setup copy fsync dirsync unlink other < <(phase_split <"$trace")
        printf '| `praven %s` | %s | %.3f s | %.3f s | %.3f s | %.3f s | %.3f s | %.3f s | %.3f s |\n' \
          "$days" "$fs" "$total" "$setup" "$copy" "$fsync" "$dirsync" "$unlink" "$other"
      done
    done
    [ -n "$filter" ] || echo "(strace has no seccomp filter here: every call stops the process, so the copy reads slow)"
    echo
  fi
fi

echo "- load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
