#!/usr/bin/env bash
# The fault sweep over the commit's calls with a per-line writer: each
# call of fcntl, newfstatat, fstat, statx, pread64, write, pwrite64 and
# fsync that `praven 30` makes after the copy fails once (strace -e
# inject=CALL:error=E:when=N), for each of EIO ENOSPC ENOMEM EAGAIN
# EACCES, while tests/writers/log_writer opens, writes and closes the log
# for each numbered line. The exchange of names is held back 100 ms
# (strace's delay) so that the writer's opens meet it in every round and
# the take-over of the lines it then writes into the old log is part of
# every commit. On tmpfs and on an ext4 image of the script's own.
# --writers adds others (as bench/kill_points.sh names them): hup, one
# that keeps the log open and reopens it on SIGHUP (PRAVEN_REOPEN=
# signal:HUP), whose last lines the reopen's take-over moves; --length
# pads each line (20000: a take-over of several blocks).
#
#   bench/takeover_faults.sh [--praven FILE] [--systems "tmpfs ext4"] [--jobs N]
#                            [--every K] [--rounds N] [--rate N] [--length N]
#                            [--writers "line hup line-narrow"]
#                            [--errors "EIO ..."] [--details FILE]
#
# For each file system: where the failed calls landed (before the
# exchange, the take-over after it, the old log's retirement), the exit
# codes, the writer's lines lost (in no file the directory holds) and
# doubled (twice in quolex.log), and the rounds whose report says
# something untrue of the files left (a file named that does not hold
# what the line says, a file left that no line names, exit 0 with a file
# beside the log). --details writes one line per round. Defaults: the
# praven of build-release/, 4 jobs, every point, 1 round, 500 lines a
# second, a 200 KB log. Needs strace and python3; root for the ext4 image.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
praven=$here/../build-release/praven
systems="tmpfs ext4"
writers=line
log_bytes=200000
extra=()
while (($#)); do
  case $1 in
    --praven) praven=$2; shift 2 ;;
    --systems) systems=$2; shift 2 ;;
    --log-bytes) log_bytes=$2; shift 2 ;;
    --writers) writers=$2; shift 2 ;;
    --jobs | --every | --rounds | --rate | --length | --errors | --details) extra+=("$1" "$2"); shift 2 ;;
    *) echo "takeover_faults.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ -x $praven ]] || { echo "takeover_faults.sh: no praven at $praven" >&2; exit 2; }
command -v strace >/dev/null || { echo "takeover_faults.sh: needs strace" >&2; exit 2; }
# shellcheck source=bench/sweep_dirs.sh
source "$here/sweep_dirs.sh"
python3 "$here/commit_sweeps.py" faults --praven "$praven" --tools "$tools" --dirs "$sweep_dirs" \
  --writers "$writers" "${extra[@]}"
