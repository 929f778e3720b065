#!/usr/bin/env bash
# Counts the long lines that a trim loses or refuses while a mail program
# writes them: for each line length, ROUNDS runs of `praven 30` on a fresh
# copy of a synthetic log while tests/writers/log_writer appends numbered
# lines of exactly that many characters (CR LF after them) at RATE lines a
# second, started at a random moment of the writer's life. After each round
# every file in the directory is searched for the writer's lines.
#
#   bench/late_lines.sh [--praven FILE] [--rounds N] [--rate N] [--sizes "A B ..."]
#                       [--dirs "DIR ..."] [--writer line|hup|halves] [--widen]
#                       [--log-bytes N] [--no-leases]
#
#   --writer line  opens, writes and closes for each line: its opens that
#                  meet the exchange write into the old log, whose lines the
#                  run takes over (the default)
#   --writer hup   keeps the log open and reopens it on SIGHUP, the run told
#                  PRAVEN_REOPEN=signal:HUP: the cooperative trim
#   --writer halves  as line, each line in two writes a millisecond apart
#   --widen        holds the exchange of names back 100 ms (strace), so that
#                  the writer's opens always meet it
#   --no-leases    runs praven as root without CAP_LEASE on a log that
#                  nobody owns, where the system grants it no lease: what
#                  the process table alone keeps of a writer's lines (root)
#
# One line per directory and size: rounds, trimmed (exit 0), refused (any
# other exit), lost (writer lines in no file of the directory), rounds that
# lost a line, rounds that left a file beside the log; then each refusal's
# exit code and last report line, with their counts. Defaults: the praven
# of build-release/, 100 rounds, 500 lines a second, the sizes
# 16383 16384 16385 20000 32000 32766, /dev/shm and /var/tmp, a 4 MB log.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
praven=$here/../build-release/praven
rounds=100
rate=500
sizes="16383 16384 16385 20000 32000 32766"
dirs="/dev/shm /var/tmp"
writer=line
widen=0
no_leases=0
log_bytes=4000000
while (($#)); do
  case $1 in
    --praven) praven=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --dirs) dirs=$2; shift 2 ;;
    --writer) writer=$2; shift 2 ;;
    --widen) widen=1; shift ;;
    --no-leases) no_leases=1; shift ;;
    --log-bytes) log_bytes=$2; shift 2 ;;
    *) echo "late_lines.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ -x $praven ]] || { echo "late_lines.sh: no praven at $praven" >&2; exit 2; }
praven=$(realpath "$praven")  # each run starts in the log's directory
case $writer in line | hup | halves) ;; *) echo "late_lines.sh: no writer $writer" >&2; exit 2 ;; esac
if ((widen)) && ! command -v strace >/dev/null; then
  echo "late_lines.sh: --widen needs strace" >&2
  exit 2
fi

# The writer and the log maker come from this checkout, built here.
tools=$(mktemp -d "${TMPDIR:-/tmp}/late-lines-tools.XXXXXX")
scratch=()
cleanup() {
  [[ -n ${writer_pid:-} ]] && kill "$writer_pid" 2>/dev/null && wait "$writer_pid" 2>/dev/null
  rm -rf "$tools" "${scratch[@]}"
}
trap cleanup EXIT
# shellcheck source=bench/writer_tools.sh
source "$here/writer_tools.sh"

settings=()
[[ $writer == hup ]] && settings=(PRAVEN_REOPEN=signal:HUP)
prefix=()
((widen)) && prefix=(strace -o /dev/null -e inject=renameat2:delay_enter=100000:when=1)
if ((no_leases)); then
  if ((EUID != 0)) || ! command -v setpriv >/dev/null; then
    echo "late_lines.sh: --no-leases needs root and setpriv" >&2
    exit 2
  fi
  prefix=(setpriv --bounding-set -lease --inh-caps -lease -- "${prefix[@]}")
fi

printf '%-10s %6s %7s %8s %8s %5s %11s %9s\n' dir size rounds trimmed refused lost lost-rounds leftovers
for dir in $dirs; do
  work=$(mktemp -d "$dir/late-lines.XXXXXX")
  scratch+=("$work")
  for size in $sizes; do
    trimmed=0 refused=0 lost=0 lost_rounds=0 leftovers=0
    declare -A reasons=()
    for ((round = 0; round < rounds; ++round)); do
      find "$work" -mindepth 1 -delete
      cp "$tools/quolex.log" "$work/quolex.log"
      ((no_leases)) && chown nobody "$work/quolex.log"
      : >"$tools/writer.out"
      "$tools/log_writer" "$writer" "$work/quolex.log" w "$rate" 0 "=$size" >"$tools/writer.out" &
      writer_pid=$!
      for ((i = 0; i < 5000; ++i)); do
        grep -q ready "$tools/writer.out" && break
        sleep 0.001
      done
      # A random moment of the writer's life, and a few lines after the run.
      sleep "0.0$((RANDOM % 50 + 10))"
      set +e
      # (A sanitizer build's leak check cannot work under strace.)
      output=$(cd "$work" && env -i PATH=/usr/bin:/bin ASAN_OPTIONS=detect_leaks=0 "${settings[@]}" "${prefix[@]}" "$praven" 30 2>&1)
      code=$?
      set -e
      sleep 0.02
      kill -TERM "$writer_pid"
      wait "$writer_pid"
      writer_pid=
      written=$(sed -n 's/^written \([0-9]*\) .*/\1/p' "$tools/writer.out")
      if [[ -z $written ]]; then
        echo "late_lines.sh: the writer failed: $(cat "$tools/writer.out")" >&2
        exit 1
      fi
      missing=$(count_lost "$work" w "$written")
      if ((code == 0)); then
        trimmed=$((trimmed + 1))
      else
        refused=$((refused + 1))
        reason="$code $(printf '%s\n' "$output" | tail -n 1 | tr -d '\r' | sed "s|$work|DIR|g; s|[0-9][0-9]*|N|g")"
        reasons[$reason]=$((${reasons[$reason]:-0} + 1))
      fi
      lost=$((lost + missing))
      ((missing > 0)) && lost_rounds=$((lost_rounds + 1))
      if [[ -n $(find "$work" -mindepth 1 -not -name quolex.log -print -quit) ]]; then
        leftovers=$((leftovers + 1))
      fi
    done
    printf '%-10s %6s %7s %8s %8s %5s %11s %9s\n' "$dir" "$size" "$rounds" "$trimmed" "$refused" \
      "$lost" "$lost_rounds" "$leftovers"
    for reason in "${!reasons[@]}"; do
      printf '    %4d x  %s\n' "${reasons[$reason]}" "$reason"
    done
    unset reasons
  done
done
