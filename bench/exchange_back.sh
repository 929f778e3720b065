#!/usr/bin/env bash
# Counts the lines a trim loses when it must put the old log back while a
# mail program opens the log: for each directory, ROUNDS runs of `praven
# 30` on a fresh copy of a synthetic log, each with two writers of
# tests/writers/log_writer: one that keeps the log open and never reopens
# it (the run is told PRAVEN_REOPEN=wait, PRAVEN_REOPEN_WAIT=0.1, so that
# its wait runs out and the names go back), and one that opens the log for
# each line at RATE lines a second, whose opens meet the new log before,
# during and after the exchange back. After each round every file in the
# directory is searched for both writers' lines.
#
#   bench/exchange_back.sh [--praven FILE] [--rounds N] [--rate N]
#                          [--dirs "DIR ..."] [--widen] [--log-bytes N]
#
#   --widen   holds the exchange back 20 ms at its entry (strace), after
#             the run has looked for a writer on the new log, so that the
#             per-line writer's opens always meet it there
#
# One line per directory: rounds, exits, lost (writer lines in no file of
# the directory), rounds that lost a line, rounds that left a file beside
# the log; then each exit code and last report line, with their counts.
# Defaults: the praven of build-release/, 100 rounds, 500 lines a second,
# /dev/shm and /var/tmp, a 4 MB log.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
praven=$here/../build-release/praven
rounds=100
rate=500
dirs="/dev/shm /var/tmp"
widen=0
log_bytes=4000000
while (($#)); do
  case $1 in
    --praven) praven=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --dirs) dirs=$2; shift 2 ;;
    --widen) widen=1; shift ;;
    --log-bytes) log_bytes=$2; shift 2 ;;
    *) echo "exchange_back.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ -x $praven ]] || { echo "exchange_back.sh: no praven at $praven" >&2; exit 2; }
praven=$(realpath "$praven")  # each run starts in the log's directory
if ((widen)) && ! command -v strace >/dev/null; then
  echo "exchange_back.sh: --widen needs strace" >&2
  exit 2
fi

# The writer and the log maker come from this checkout, built here.
tools=$(mktemp -d "${TMPDIR:-/tmp}/exchange-back-tools.XXXXXX")
scratch=()
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$tools" "${scratch[@]}"
}
trap cleanup EXIT
# shellcheck source=bench/writer_tools.sh
source "$here/writer_tools.sh"

# Starts a writer: log_writer MODE into the log as TAG, its report in
# $tools/TAG.out, once it says it is ready.
start_writer() {
  : >"$tools/$2.out"
  "$tools/log_writer" "$1" "$work/quolex.log" "$2" "$3" >"$tools/$2.out" &
  pids+=($!)
  for ((i = 0; i < 5000; ++i)); do
    grep -q ready "$tools/$2.out" && return
    sleep 0.001
  done
}

# Stops every writer; the lines each wrote, by tag, in $written_k, $written_w.
stop_writers() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" && wait "$pid"; done
  pids=()
  written_k=$(sed -n 's/^written \([0-9]*\) .*/\1/p' "$tools/k.out")
  written_w=$(sed -n 's/^written \([0-9]*\) .*/\1/p' "$tools/w.out")
  if [[ -z $written_k || -z $written_w ]]; then
    echo "exchange_back.sh: a writer failed: $(cat "$tools/k.out" "$tools/w.out")" >&2
    exit 1
  fi
}

prefix=()
((widen)) && prefix=(strace -o /dev/null -e inject=renameat2:delay_enter=20000:when=2)

printf '%-10s %7s %5s %11s %9s\n' dir rounds lost lost-rounds leftovers
for dir in $dirs; do
  work=$(mktemp -d "$dir/exchange-back.XXXXXX")
  scratch+=("$work")
  lost=0 lost_rounds=0 leftovers=0
  declare -A reasons=()
  for ((round = 0; round < rounds; ++round)); do
    find "$work" -mindepth 1 -delete
    cp "$tools/quolex.log" "$work/quolex.log"
    start_writer keep k 1000
    start_writer line w "$rate"
    # A random moment of the writers' lives, and a few lines after the run.
    sleep "0.0$((RANDOM % 50 + 10))"
    set +e
    # (A sanitizer build's leak check cannot work under strace.)
    output=$(cd "$work" && env -i PATH=/usr/bin:/bin ASAN_OPTIONS=detect_leaks=0 \
      PRAVEN_REOPEN=wait PRAVEN_REOPEN_WAIT=0.1 "${prefix[@]}" "$praven" 30 2>&1)
    code=$?
    set -e
    sleep 0.02
    stop_writers
    missing=$(($(count_lost "$work" k "$written_k") + $(count_lost "$work" w "$written_w")))
    reason="$code $(printf '%s\n' "$output" | tail -n 1 | tr -d '\r' | sed "s|$work|DIR|g; s|[0-9][0-9]*|N|g")"
    reasons[$reason]=$((${reasons[$reason]:-0} + 1))
    lost=$((lost + missing))
    ((missing > 0)) && lost_rounds=$((lost_rounds + 1))
    if [[ -n $(find "$work" -mindepth 1 -not -name quolex.log -print -quit) ]]; then
      leftovers=$((leftovers + 1))
    fi
  done
  printf '%-10s %7s %5s %11s %9s\n' "$dir" "$rounds" "$lost" "$lost_rounds" "$leftovers"
  for reason in "${!reasons[@]}"; do
    printf '    %4d x  %s\n' "${reasons[$reason]}" "$reason"
  done
  unset reasons
done
