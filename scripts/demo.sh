#!/usr/bin/env bash
# The demo: a sample log with runs on each of the last 60 days, trimmed to
# its last 30 days by praven.
#   demo.sh PRAVEN MAKE_LOG DIRECTORY
set -euo pipefail
praven=$1 make_log=$2 dir=$3
rm -rf "$dir"
mkdir -p "$dir"
"$make_log" --bytes 60000 --days 60 "$dir/quolex.log"
before=$(wc -l <"$dir/quolex.log")
first_before=$(head -n 1 "$dir/quolex.log" | tr -d '\r')
(cd "$dir" && "$praven" 30)
after=$(wc -l <"$dir/quolex.log")
first_after=$(head -n 1 "$dir/quolex.log" | tr -d '\r')
cat <<REPORT

The sample log in $dir
  before: $before lines, beginning with: $first_before
  after:  $after lines, beginning with: $first_after
REPORT
