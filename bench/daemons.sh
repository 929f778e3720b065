#!/usr/bin/env bash
# Trims a log beside the writers people run, each with the setting that
# suits it (the syslog daemons, the web servers, Python's logging handlers
# and the tests' own C writers, every one run as our own process from a
# configuration of our own), on tmpfs and on the disk, at each rate, and
# prints one table row for each writer, file system and rate.
#
#   bench/daemons.sh [--build DIR] [--rounds N] [--rates "100 5000"]
#                    [--dirs "/dev/shm /var/tmp"] [--writers "NAME ..."]
#                    [--log-mb N] [--jobs N] [--out DIR] [--praven FILE]
#                    [--table-only]
#
# Columns: rounds trimmed, the runs' exit codes (code x rounds), lines
# lost (in no file of the directory), doubled (twice in one file), out of
# order in the log, the longest writer stall over all rounds, what was
# left beside the log (and writers that ended unasked, with 1000 + their
# signal), and for the tests' own writers the lines that took over 100 ms
# and the opens or writes refused with EAGAIN. The stall is, for a writer
# of our own, its longest open+write+close (or reopen+write); for a web
# server, the longest a request waited for its answer (the time between
# its writes to the log is none: lighttpd writes its access log in
# batches, each 8 KB, else every 4 s); for the others, the longest time in
# which they wrote nothing to the log while fed (from fanotify, which
# opens nothing), so a writer that feeds at 100 lines a second shows 10 ms
# when nothing holds it. The log is of --log-mb
# megabytes (16 by default), half of which the trim keeps. Each round's figures
# are in --out (default build/bench/daemons), one file per row, with the
# fs.lease-break-time each round ran with (a round holds the lock file that
# the tests which change it take). --table-only prints the table of the
# rounds already in --out without running any. --praven runs that binary
# (build-release/praven, say) in place of the build's own. Root only.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build" praven="" rounds=20 rates="100 5000" dirs="/dev/shm /var/tmp" writers="" jobs=4 out="" log_mb=16 table_only=0
while (($#)); do
  case "$1" in
    --table-only) table_only=1; shift; continue ;;
    --build) build=$2 ;;
    --rounds) rounds=$2 ;;
    --rates) rates=$2 ;;
    --dirs) dirs=$2 ;;
    --writers) writers=$2 ;;
    --jobs) jobs=$2 ;;
    --out) out=$2 ;;
    --log-mb) log_mb=$2 ;;
    --praven) praven=$(realpath "$2") ;;
    *) sed -n '8,11s/^# \{0,3\}//p' "$0" >&2; exit 2 ;;
  esac
  shift 2
done
rounds_binary="$build/tests/daemons/daemon_rounds"
[ -x "$rounds_binary" ] || cmake --build "$build" --target daemon_rounds
[ -n "$writers" ] || writers=$("$rounds_binary" --list | tr '\n' ' ')
out=${out:-$build/bench/daemons}
mkdir -p "$out"

one_row() {  # writer dir rate
  local file="$out/$1-$(basename "$2")-$3.txt"
  "$rounds_binary" ${praven:+--praven "$praven"} "$1" "$2" "$3" "$rounds" "$log_mb" >"$file" 2>&1 || true
}
running=0
((table_only)) || for writer in $writers; do
  for dir in $dirs; do
    for rate in $rates; do
      one_row "$writer" "$dir" "$rate" &
      running=$((running + 1))
      if ((running >= jobs)); then
        wait -n || true
        running=$((running - 1))
      fi
    done
  done
done
wait
echo "| writer | setting | file system | lines/s | trimmed | exit | lost | doubled | out of order | longest stall | left | over 100 ms | EAGAIN |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for writer in $writers; do
  for dir in $dirs; do
    fs=$(findmnt -n -o FSTYPE -T "$dir" 2>/dev/null | tail -n 1)
    [ -n "$fs" ] || fs=$(stat -f -c %T "$dir")
    for rate in $rates; do
      file="$out/$writer-$(basename "$dir")-$rate.txt"
      row=$(grep '^|' "$file" || true)
      if [ -n "$row" ]; then
        # The file system goes after the setting.
        echo "$row" | awk -F' [|] ' -v fs="$fs" 'BEGIN{OFS=" | "} {$3 = fs " | " $3; print}'
      else
        echo "| $writer | | $fs | $rate | $(grep -m1 . "$file" || echo 'no result') |"
      fi
    done
  done
done
