#!/usr/bin/env bash
# Times praven against what a user would type instead, on a synthetic log in
# a RAM-backed directory.
#
#   bench/run.sh [--size BYTES] [--rounds N] [--build DIR] [--dir DIR]
#
# Rounds alternate the commands; each praven run gets a fresh copy of the
# log. Prints the medians, the ratios and praven's peak resident memory on a
# 1 MB log and on the benchmark's log.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
size=1000000000 rounds=5 build="$here/../build" dir=/dev/shm/praven-bench
while (($#)); do
  case $1 in
    --size) size=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    *) echo "usage: bench/run.sh [--size BYTES] [--rounds N] [--build DIR] [--dir DIR]" >&2; exit 2 ;;
  esac
done
praven=$(cd "$build" && pwd)/praven
make_log=$(cd "$build" && pwd)/bench/make_log
measure=$(cd "$build" && pwd)/bench/measure
for tool in "$praven" "$make_log" "$measure"; do
  [ -x "$tool" ] || { echo "missing $tool: build first (cmake --build build)" >&2; exit 1; }
done

rm -rf "$dir"
mkdir -p "$dir/work"
trap 'rm -rf "$dir"' EXIT
log=$dir/source.log
"$make_log" --bytes "$size" --days 60 "$log"
"$make_log" --bytes 1000000 --days 60 "$dir/small.log"
# The sed one-liner for the same cutoff as praven 30; "." stands for any separator.
cutoff=$(date -d '30 days ago' +%m.%d.%y)

declare -A times
run_once() {  # name, then the command's words; records the wall time
  local name=$1; shift
  if ! "$measure" --stdout "$dir/out" --cwd "$dir/work" -- "$@" >"$dir/measured"; then
    echo "$name: '$*' failed:" >&2
    cat "$dir/out" >&2
    exit 1
  fi
  local result
  result=$(cat "$dir/measured")
  times[$name]+="${result%% *} "
}
fresh_log() { cp "$1" "$dir/work/quolex.log"; rm -f "$dir/work/quolex.bak"; }

for ((round = 1; round <= rounds; round++)); do
  fresh_log "$log"; run_once praven_all "$praven" 59
  fresh_log "$log"; run_once praven_30 "$praven" 30
  run_once cat cat "$log"
  run_once sed sed -n "/Started $cutoff/,\$p" "$log"
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
peak() {  # log: peak resident KiB of praven 30 on it
  fresh_log "$1"
  "$measure" --stdout "$dir/out" --cwd "$dir/work" -- "$praven" 30 | cut -d' ' -f2
}

all=$(median "${times[praven_all]}") thirty=$(median "${times[praven_30]}")
cat_time=$(median "${times[cat]}") sed_time=$(median "${times[sed]}")
small_peak=$(peak "$dir/small.log") large_peak=$(peak "$log")
actual=$(stat -c %s "$log")
printf 'log: %s bytes, %s rounds, %s\n' "$actual" "$rounds" "$(nproc) cores, $(uname -m)"
printf '%-34s %10s\n' "command" "median s"
printf '%-34s %10.3f\n' "praven 59 (keeps almost all)" "$all" "praven 30 (keeps the second half)" "$thirty" \
  "cat log > out" "$cat_time" "sed -n '/Started $cutoff/,\$p'" "$sed_time"
awk -v a="$all" -v c="$cat_time" -v t="$thirty" -v s="$sed_time" \
  'BEGIN { printf "praven 59 / cat: %.2f\npraven 30 / sed: %.2f\n", a / c, t / s }'
printf 'peak resident memory of praven: %s KiB on a 1 MB log, %s KiB on this log\n' \
  "$small_peak" "$large_peak"
