#!/usr/bin/env bash
# Edits in place while a trim runs, and the wait that the commit's check
# puts on writers.
#
#   bench/in_place_edits.sh [--praven FILE] [--rounds N] [--dirs "DIR ..."]
#                           [--log-bytes N] [--edit-after "MIN MAX"]
#                           [--stall-sizes "BYTES ..."] [--stall-rounds N] [--align]
#
# Edits: each round runs `praven 30` on a fresh copy of a synthetic log
# (84 MB by default) while a second process opens the log for writing at a
# random moment of the run, waits a random MIN to MAX ms (200 to 1000 by
# default), writes 12 bytes in place in the middle of the kept part (text
# around 7 NULs and a lone CR, the same length as what it covers) and
# closes the log. Per directory: rounds, trimmed (exit 0), refused, the
# rounds whose writer opened the trimmed log rather than the one being
# trimmed (its edit lands in the trim, as after any run), and of the runs
# that exited 0 on the log being trimmed: those that kept the edit as the
# line rules give it (the writer held the log before the run's first
# lease, which waited for it), those that lost it (the log is the trim of
# the log as it was before), those whose log holds a NUL, and any other;
# of the refused: those that left the log other than byte for byte as the
# writer left it; and the rounds that left more than the log in the
# directory. --align pads a line of the dropped part so that the kept part
# begins on a 4 KiB boundary: the copy then goes through the system's copy
# of the file where the kept part is below the size that asks the file
# system to share blocks (16 MB), so that an edit can fall between a
# block's check and its copy.
#
# Stalls: for each log size (1 MB, 16 MB as the daemon tests use, 84 MB),
# STALL_ROUNDS runs beside a writer that opens the log for each line, so
# that every run's lease is broken and its commit checks the kept part
# while the writer waits; the longest open of that writer in each run,
# in ms, as the median and the largest over the rounds.
#
# Defaults: the praven of build-release/, 200 rounds, /dev/shm and
# /var/tmp, 10 stall rounds. Root is not needed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
praven=$here/../build-release/praven
rounds=200
dirs="/dev/shm /var/tmp"
log_bytes=84000000
edit_after="200 1000"
stall_sizes="1000000 16000000 84000000"
stall_rounds=10
align=0
while (($#)); do
  case $1 in
    --praven) praven=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --dirs) dirs=$2; shift 2 ;;
    --log-bytes) log_bytes=$2; shift 2 ;;
    --edit-after) edit_after=$2; shift 2 ;;
    --stall-sizes) stall_sizes=$2; shift 2 ;;
    --stall-rounds) stall_rounds=$2; shift 2 ;;
    --align) align=1; shift ;;
    *) echo "in_place_edits.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ -x $praven ]] || { echo "in_place_edits.sh: no praven at $praven" >&2; exit 2; }
praven=$(realpath "$praven")

tools=$(mktemp -d "${TMPDIR:-/tmp}/in-place-tools.XXXXXX")
scratch=()
cleanup() { rm -rf "$tools" "${scratch[@]}"; }
trap cleanup EXIT
${CXX:-c++} -std=c++20 -O2 -I "$here/../tests" -o "$tools/make_log" "$here/make_log.cc"

for dir in $dirs; do
  work=$(mktemp -d "$dir/in-place.XXXXXX")
  scratch+=("$work")
  python3 - "$praven" "$tools" "$work" "$rounds" "$log_bytes" $edit_after "$stall_rounds" "$align" \
    $stall_sizes <<'EOF'
import os, random, shutil, statistics, subprocess, sys, threading, time

praven, tools, work, rounds, log_bytes, low, high, stall_rounds, align = sys.argv[1:10]
rounds, log_bytes, stall_rounds = int(rounds), int(log_bytes), int(stall_rounds)
low, high = int(low) / 1000, int(high) / 1000
stall_sizes = [int(size) for size in sys.argv[10:]]
log = os.path.join(work, "quolex.log")
env = {"PATH": "/usr/bin:/bin"}
EDIT = b"QZ\0\0\0\0\0\0\0\rZQ"

def make(size):
    source = os.path.join(tools, "log-%d" % size)
    if not os.path.exists(source):
        subprocess.run([os.path.join(tools, "make_log"), "--bytes", str(size), "--days", "60",
                        source], check=True, stdout=subprocess.DEVNULL)
    return source

def fresh(source):
    for name in os.listdir(work):
        os.remove(os.path.join(work, name))
    shutil.copyfile(source, log)

def run():
    return subprocess.Popen([praven, "30"], cwd=work, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)

def aligned(source):
    # The trim of the log as made tells where the kept part begins.
    fresh(source)
    run().wait()
    original = open(source, "rb").read()
    dropped = len(original) - os.path.getsize(log)
    first = original.index(b"\r\n")
    padded = original[:first] + b"x" * (-dropped % 4096) + original[first:]
    path = source + ".aligned"
    open(path, "wb").write(padded)
    return path

def edits():
    source = make(log_bytes)
    if align == "1":
        source = aligned(source)
    original = open(source, "rb").read()
    middle = original.index(b"\r\n", len(original) * 3 // 4) + 2
    assert original.index(b"\r\n", middle) - middle >= len(EDIT)
    edited = original[:middle] + EDIT + original[middle + len(EDIT):]
    # How long a run takes here, untouched: the writer opens within it.
    fresh(source)
    began = time.monotonic()
    run().wait()
    span = time.monotonic() - began
    trim = open(log, "rb").read()
    at = middle - (len(original) - len(trim))
    kept = trim[:at] + b"QZ\r\nZQ" + trim[at + len(EDIT):]  # the edit as the rules give it
    counts = dict(trimmed=0, refused=0, opened_trim=0, kept=0, lost=0, nuls=0, other=0,
                  refused_changed=0, left_beside=0)
    for _ in range(rounds):
        fresh(source)
        inode = os.stat(log).st_ino
        child = run()
        time.sleep(random.uniform(0, span))
        fd = os.open(log, os.O_WRONLY)
        opened_trim = os.fstat(fd).st_ino != inode
        time.sleep(random.uniform(low, high))
        os.pwrite(fd, EDIT, middle)
        os.close(fd)
        code = child.wait()
        now = open(log, "rb").read()
        others = [name for name in os.listdir(work) if name != "quolex.log"]
        if code == 0:
            counts["trimmed"] += 1
            if opened_trim:
                counts["opened_trim"] += 1
            elif now == kept:
                counts["kept"] += 1
            elif now == trim:
                counts["lost"] += 1
            elif b"\0" in now:
                counts["nuls"] += 1
            else:
                counts["other"] += 1
        else:
            counts["refused"] += 1
            if now != edited and not opened_trim:
                counts["refused_changed"] += 1
        if others:
            counts["left_beside"] += 1
    print("%-10s edits of %d bytes at %.0f-%.0f ms after the open, %d rounds (a run takes %.0f ms):"
          % (os.path.dirname(work), log_bytes, low * 1000, high * 1000, rounds, span * 1000))
    print("    " + ", ".join("%s %d" % item for item in counts.items()))

def stalls(size):
    source = make(size)
    longest = []
    for _ in range(stall_rounds):
        fresh(source)
        stop = threading.Event()
        worst = [0.0]
        def write():
            number = 0
            while not stop.is_set():
                began = time.monotonic()
                fd = os.open(log, os.O_WRONLY | os.O_APPEND)
                worst[0] = max(worst[0], time.monotonic() - began)
                os.write(fd, b"w %d\r\n" % number)
                os.close(fd)
                number += 1
                time.sleep(0.001)
        writer = threading.Thread(target=write)
        writer.start()
        time.sleep(0.01)
        code = run().wait()
        stop.set()
        writer.join()
        longest.append((worst[0] * 1000, code))
    values = sorted(ms for ms, _ in longest)
    print("%-10s %9d bytes: the longest open per run, median %.1f ms, largest %.1f ms; exits %s"
          % (os.path.dirname(work), size, statistics.median(values), values[-1],
             sorted(code for _, code in longest)))

if rounds > 0:
    edits()
for size in stall_sizes:
    stalls(size)
EOF
done
