#!/usr/bin/env bash
# The kill points of the commit with live writers: `praven 30` is killed
# (strace -e inject=CALL:signal=KILL:when=N) at each call it makes after
# the copy, one call a round, while tests/writers/log_writer writes
# numbered lines; the writer goes on after the kill, a later `praven 30`
# runs with it still at work, the writer is stopped, and where a file is
# left beside the log the README's "keep" recovery steps run as written
# (read from README.md, the directory put in for /srv/quolex). Then a
# third run. On tmpfs and on an ext4 image of the script's own, for each
# writer:
#   line         opens, writes and closes for each line, the exchange held
#                back 100 ms (strace's delay) so that its opens meet it
#   line-narrow  the same without the delay
#   hup          keeps the log open and reopens it on SIGHUP, the runs told
#                PRAVEN_REOPEN=signal:HUP
#
#   bench/kill_points.sh [--praven FILE] [--systems "tmpfs ext4"] [--jobs N]
#                        [--writers "line line-narrow hup"] [--every K]
#                        [--rounds N] [--rate N] [--length N] [--readme FILE]
#                        [--details FILE]
#
# For each file system and writer: where the kills landed, what they left
# (quolex.bak, a private .quolex.log.new*), the later runs' exit codes,
# how many stopped with 58 and of those how many on a quolex.bak that
# holds nothing quolex.log lacks, the leftovers the later run removed and
# those that stayed (and whether it named them), the writer's lines lost
# after the recipe (in no file the directory holds) and doubled (twice in
# quolex.log), and the third run's exit codes. --details writes one line
# per round; --readme takes the recovery steps from another README (an
# older tree's, to count what its steps lost). Defaults: the praven of build-release/, 4 jobs, every point,
# 1 round, 500 lines a second, a 200 KB log. Needs strace and python3;
# root for the ext4 image.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
praven=$here/../build-release/praven
systems="tmpfs ext4"
writers="line line-narrow hup"
readme=$here/../README.md
log_bytes=200000
extra=()
while (($#)); do
  case $1 in
    --praven) praven=$2; shift 2 ;;
    --systems) systems=$2; shift 2 ;;
    --writers) writers=$2; shift 2 ;;
    --readme) readme=$2; shift 2 ;;
    --log-bytes) log_bytes=$2; shift 2 ;;
    --jobs | --every | --rounds | --rate | --length | --details) extra+=("$1" "$2"); shift 2 ;;
    *) echo "kill_points.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ -x $praven ]] || { echo "kill_points.sh: no praven at $praven" >&2; exit 2; }
command -v strace >/dev/null || { echo "kill_points.sh: needs strace" >&2; exit 2; }
# shellcheck source=bench/sweep_dirs.sh
source "$here/sweep_dirs.sh"
python3 "$here/commit_sweeps.py" kills --praven "$praven" --tools "$tools" --dirs "$sweep_dirs" \
  --writers "$writers" --readme "$readme" "${extra[@]}"
