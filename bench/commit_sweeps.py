#!/usr/bin/env python3
"""The two sweeps over a commit with a live writer, which
bench/takeover_faults.sh and bench/kill_points.sh run (they build the
tools, make the log and mount the disk image; this does the rounds).

  faults  fails one call of the commit at a time (strace's error
          injection): each call of fcntl, newfstatat, fstat, statx,
          pread64, write, pwrite64 and fsync that the run makes after
          the copy, with each of the errors given.
  kills   kills the run (SIGKILL) at each call of the commit, then runs
          praven again while the writer goes on, stops the writer, and
          follows the README's "keep" recovery steps where a file is
          left beside the log.

The points are found in a calibration run per directory and writer:
a call is aimed at by its place among all calls of its name, so a
point may land on a neighbouring call in a run that differs; each
round's trace says where it landed, and the tables count by that:
"before exchange" (the commit's checks, up to the exchange of names),
"take-over" (from the exchange to the old log's move to quolex.bak:
the late writers' lines, or the wait for a reopen), "retire" (that
move and after), "copy" and "missed" (the run made fewer calls of that
name, or none landed) for points that drifted. Each round runs in a PID
namespace of its own where it can (root), so that the run's looks
through the process table make the same calls every time.

Every round starts from a copy of the same log with a writer
(tests/writers/log_writer) appending numbered lines "w N" to it; the
counts come from every file the directory holds at the end.
"""
import argparse
import collections
import concurrent.futures
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

CALLS = ["fcntl", "newfstatat", "fstat", "statx", "pread64", "write", "pwrite64", "fsync"]
WIDEN = "inject=renameat2:delay_enter=100000:when=1"
LINE = re.compile(rb"^w (\d+)(?: x*)?\r?$")
PROCESS_TABLE = re.compile(r'</proc[/>]|"/proc/')


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("sweep", choices=["faults", "kills", "round"])
    p.add_argument("--round", help=argparse.SUPPRESS)  # one round, as JSON, in a namespace
    p.add_argument("--praven")
    p.add_argument("--tools", help="holds log_writer and quolex.log")
    p.add_argument("--dirs", help="LABEL=DIR ... (scratch directories, emptied)")
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--every", type=int, default=1, help="every k-th point only")
    p.add_argument("--rounds", type=int, default=1, help="rounds at each point")
    p.add_argument("--rate", type=int, default=500, help="writer lines a second")
    p.add_argument("--length", type=int, default=0,
                   help="each writer line padded to this many characters (0: \"w N\" alone)")
    p.add_argument("--errors", default="EIO ENOSPC ENOMEM EAGAIN EACCES")
    p.add_argument("--writers", default="line", help="line, hup, line-narrow (kills)")
    p.add_argument("--readme", help="README.md, for the recovery steps (kills)")
    p.add_argument("--details", help="a file for one line per round")
    return p.parse_args()


# ---------------------------------------------------------------- files


def snapshot(directory):
    files = {}
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                files[name] = f.read()
        else:
            files[name] = None
    return files


def writer_numbers(data):
    """The writer's line numbers in the bytes, in order, with repeats."""
    out = []
    for line in data.split(b"\n"):
        m = LINE.match(line)
        if m:
            out.append(int(m.group(1)))
    return out


def line_starts(data):
    yield 0
    at = data.find(b"\r\n")
    while at >= 0:
        yield at + 2
        at = data.find(b"\r\n", at + 2)


def redundant(left, log):
    """Whether `left` holds nothing `log` lacks: all of it stands in
    `log` from a line start, or `log` begins with its bytes from one."""
    if not left:
        return True
    at = log.find(left)
    while at >= 0:
        if at == 0 or log[at - 2:at] == b"\r\n":
            return True
        at = log.find(left, at + 1)
    return any(log.startswith(left[p:]) for p in line_starts(left) if p < len(left))


# ---------------------------------------------------------------- one run


class Writer:
    """The writer of numbered lines, its report beside the directory."""

    def __init__(self, tools, mode, log, rate, length):
        self.out = os.path.dirname(log) + ".writer"
        with open(self.out + ".out", "wb") as out:
            self.proc = subprocess.Popen(
                [os.path.join(tools, "log_writer"), mode, log, "w", str(rate), "0", "=%d" % length],
                stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            with open(self.out + ".out", "rb") as f:
                if b"ready" in f.read():
                    return
            time.sleep(0.001)
        self.stop()
        raise RuntimeError("the writer did not start")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        with open(self.out + ".out", "rb") as f:
            text = f.read().decode(errors="replace")
        os.unlink(self.out + ".out")
        m = re.search(r"written (\d+)", text)
        if not m:
            raise RuntimeError("the writer failed: " + text)
        return int(m.group(1))


def run_praven(praven, directory, env, trace=None, injections=()):
    words = []
    if trace:
        words = ["strace", "-f", "-qq", "-y", "-o", trace]
        for inj in injections:
            words += ["-e", inj]
        words.append("--")
    words.append(praven)
    words.append("30")
    environment = {"PATH": "/usr/bin:/bin", "ASAN_OPTIONS": "detect_leaks=0"}
    environment.update(env)
    p = subprocess.run(words + [], cwd=directory, env=environment, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    code = p.returncode
    if code < 0:
        code = 128 - code
    return code, p.stdout.decode(errors="replace").replace("\r", "")


def read_trace(path):
    with open(path, "rb") as f:
        lines = f.read().decode(errors="replace").splitlines()
    os.unlink(path)
    # Only the calls, without the pid; a call split by a signal is joined.
    calls = []
    pending = {}
    for line in lines:
        pid, _, rest = line.partition(" ")
        rest = rest.lstrip()
        if rest.startswith("<... "):
            head = pending.pop(pid, "")
            rest = head + rest.split("resumed>", 1)[-1]
        elif rest.endswith("<unfinished ...>"):
            pending[pid] = rest[: -len("<unfinished ...>")]
            continue
        if rest.startswith("---") or rest.startswith("+++"):
            calls.append(rest)
            continue
        calls.append(rest)
    return calls


def call_name(call):
    m = re.match(r"([a-z0-9_]+)\(", call)
    return m.group(1) if m else None


def commit_start(calls):
    """The index of the first call after the copy: the copy ends with the
    new log's first fsync."""
    for i, c in enumerate(calls):
        if call_name(c) == "fsync":
            return i + 1
    return len(calls)


def exchange_at(calls):
    for i, c in enumerate(calls):
        if call_name(c) == "renameat2" and "RENAME_EXCHANGE" in c and " = 0" in c:
            return i
    return None


def phase_of(calls, at):
    """Where the call at `at` stands in the commit."""
    if at is None:
        return "missed"
    start = commit_start(calls)
    if at < start:
        return "copy"
    ex = exchange_at(calls)
    if ex is None or at < ex:
        return "before exchange"
    if at == ex:
        return "exchange"
    for i in range(ex + 1, len(calls)):
        c = calls[i]
        if call_name(c) == "renameat2" and "quolex.bak" in c:
            return "take-over" if at < i else "retire"
        if call_name(c) == "renameat2" and "RENAME_EXCHANGE" in c:
            return "take-over" if at < i else "after exchange back"
    return "take-over"


def points_of(calls, names=None):
    """(name, ordinal) for each call of the commit; ordinals count every
    call of that name from the start, as strace's when= does."""
    seen = collections.Counter()
    points = []
    start = commit_start(calls)
    for i, c in enumerate(calls):
        name = call_name(c)
        if not name:
            continue
        seen[name] += 1
        # The look through the process table for the log's writers (a
        # few thousand calls on /proc) is left out: a kill or a failure
        # there leaves the files as at the call on them next to it.
        if PROCESS_TABLE.search(c) and "/proc/self/fd/" not in c:
            continue
        if i >= start and (names is None or name in names) and name != "exit_group":
            points.append((name, seen[name]))
    return points


# ---------------------------------------------------------------- judging


NOTE_WHOLE = re.compile(r"The whole of (.+) is in (.+)$")
NOTE_TRIM_GONE = re.compile(r"The trimmed log is in (.+); the old one is gone$")
NOTE_GAP = re.compile(r"what (.+) holds from byte (\d+) on is not in it$")
NOTE_LEFT = re.compile(r"Left by an earlier run: (\S+) \(")
NOTE_REMOVED = re.compile(r"Removed (\S+) \(")


def leaf(path):
    return os.path.basename(path.strip())


def untrue_notes(code, output, files, original, trim):
    """What the report says that the files left do not bear out; empty
    when every line is true and every file left is named."""
    faults = []
    log = files.get("quolex.log")
    named = set()
    whole_named = gone_named = False
    for line in output.splitlines():
        m = NOTE_WHOLE.search(line)
        if m:
            whole_named = True
            name = leaf(m.group(2))
            named.add(name)
            data = files.get(name)
            if data is None or not data.startswith(original):
                faults.append("no whole log in " + name)
        m = NOTE_TRIM_GONE.search(line)
        if m:
            gone_named = True
            if log is None or not log.startswith(trim):
                faults.append("no trim under quolex.log")
            if any(d and d.startswith(original) for d in files.values()):
                faults.append("the old log is not gone")
        m = NOTE_GAP.search(line)
        if m:
            name = leaf(m.group(1))
            named.add(name)
            data = files.get(name)
            start = int(m.group(2)) - 1
            cut = len(original) - len(trim)
            if data is None or log is None or start > len(data) or start < cut:
                faults.append("no gap file " + name)
                continue
            if data[cut:start] != log[: start - cut]:
                faults.append("the log does not hold %s up to byte %d" % (name, start + 1))
            if set(writer_numbers(data[start:])) & set(writer_numbers(log)):
                faults.append("the log holds lines of %s after byte %d" % (name, start + 1))
        if "are as the directory shows them now" in line:
            # A directory sync failed after the old log went: the trim
            # stands, and the names may not be durable.
            gone_named = True
            if log is None or not log.startswith(trim):
                faults.append("no trim under quolex.log after a failed sync")
    beside = [n for n in files if n != "quolex.log"]
    if code == 0:
        if beside:
            faults.append("exit 0 with files beside the log: " + " ".join(beside))
        rest = b"" if log is None else log[len(trim):]
        if log is None or not log.startswith(trim) or len(writer_numbers(rest)) != rest.count(b"\n"):
            faults.append("exit 0 without the trim and the writer's lines alone after it")
        return faults
    for n in beside:
        if n not in named:
            faults.append("file left unnamed: " + n)
    if not whole_named and not gone_named and not any(NOTE_GAP.search(l) for l in output.splitlines()):
        if log is None or not log.startswith(original):
            faults.append("no note, and quolex.log is not the whole log")
    return faults


def outcome_of(files, original, trim):
    """How the run left the files: the log as it was, the trim, or both."""
    log = files.get("quolex.log") or b""
    beside = [n for n in files if n != "quolex.log"]
    if beside:
        return "both stay" if log.startswith(trim) and not log.startswith(original) else "files beside"
    if log.startswith(original):
        return "as before"
    return "trimmed" if log.startswith(trim) else "other"


def count_lines(files, written):
    found = collections.Counter()
    for data in files.values():
        if data:
            found.update(set(writer_numbers(data)))
    lost = sum(1 for n in range(1, written + 1) if n not in found)
    in_log = collections.Counter(writer_numbers(files.get("quolex.log") or b""))
    doubled = sum(c - 1 for c in in_log.values() if c > 1)
    return lost, doubled


# ---------------------------------------------------------------- rounds


class Sweep:
    def __init__(self, args):
        self.args = args
        self.praven = os.path.realpath(args.praven)
        with open(os.path.join(args.tools, "quolex.log"), "rb") as f:
            self.original = f.read()
        self.trim_file = os.path.join(args.tools, "quolex.trim")
        self.trim = None
        if os.path.exists(self.trim_file):
            with open(self.trim_file, "rb") as f:
                self.trim = f.read()
        self.recipe = None
        if args.readme:
            self.recipe = recovery_steps(args.readme, "keep")

    def fresh(self, directory):
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        log = os.path.join(directory, "quolex.log")
        with open(log, "wb") as f:
            f.write(self.original)
        return log

    def expected_trim(self, directory):
        self.fresh(directory)
        code, out = run_praven(self.praven, directory, {})
        if code != 0:
            raise RuntimeError("praven 30 on the log alone: %d %s" % (code, out))
        with open(os.path.join(directory, "quolex.log"), "rb") as f:
            self.trim = f.read()
        assert self.original.endswith(self.trim)
        with open(self.trim_file, "wb") as f:
            f.write(self.trim)

    def writer_setup(self, writer):
        """The writer's mode, the run's settings, and whether the exchange
        is held back so that the writer's opens meet it."""
        if writer == "line":
            return "line", {}, True
        if writer == "line-narrow":
            return "line", {}, False
        if writer == "hup":
            return "hup", {"PRAVEN_REOPEN": "signal:HUP"}, False
        raise SystemExit("no writer " + writer)

    def calibrate(self, directory, writer):
        # A busy machine may hold the writer's open through the run's
        # lease retries, which then refuses it as a writer (70): the
        # calibration is made again, a few times, until a run trims.
        mode, env, widen = self.writer_setup(writer)
        for _ in range(5):
            log = self.fresh(directory)
            w = Writer(self.args.tools, mode, log, self.args.rate, self.args.length)
            time.sleep(0.03)
            trace = directory + ".trace"
            code, out = run_praven(self.praven, directory, env, trace, [WIDEN] if widen else [])
            w.stop()
            calls = read_trace(trace)
            if code == 0:
                return calls
        raise RuntimeError("calibration run %s %s: exit %d %s" % (directory, writer, code, out))

    def one_round(self, directory, writer, injection):
        if injection is None:
            return {"calls": self.calibrate(directory, writer)}
        mode, env, widen = self.writer_setup(writer)
        log = self.fresh(directory)
        w = Writer(self.args.tools, mode, log, self.args.rate, self.args.length)
        time.sleep(random.uniform(0.01, 0.05))
        trace = directory + ".trace"
        injections = ([WIDEN] if widen else []) + [injection]
        try:
            code, out = run_praven(self.praven, directory, env, trace, injections)
        except BaseException:
            w.stop()
            raise
        calls = read_trace(trace)
        result = {"code": code, "output": out}
        if self.args.sweep == "kills":
            at = next((i - 1 for i, c in enumerate(calls) if c.startswith("+++ killed by SIGKILL")), None)
            result["phase"] = phase_of(calls, at) if code == 137 else "not killed"
            result["call"] = calls[at] if at is not None else ""
            time.sleep(0.02)  # the writer goes on after the kill
            try:
                self.after_kill(directory, env, result)
            finally:
                written = w.stop()
            self.recover(directory, result)
            files = snapshot(directory)
            result["lost"], result["doubled"] = count_lines(files, written)
            code3, out3 = run_praven(self.praven, directory, {})
            result["third"] = code3
            result["written"] = written
            return result
        at = next((i for i, c in enumerate(calls) if "(INJECTED)" in c), None)
        result["phase"] = phase_of(calls, at)
        result["call"] = calls[at] if at is not None else ""
        time.sleep(0.02)
        written = w.stop()
        files = snapshot(directory)
        result["lost"], result["doubled"] = count_lines(files, written)
        result["untrue"] = untrue_notes(code, out, files, self.original, self.trim)
        result["outcome"] = outcome_of(files, self.original, self.trim)
        result["written"] = written
        return result

    def after_kill(self, directory, env, result):
        """The later run, with the writer still at work."""
        before = snapshot(directory)
        result["stale_new"] = any(n.startswith(".quolex.log.new") for n in before)
        result["bak_left"] = "quolex.bak" in before
        code, out = run_praven(self.praven, directory, env)
        result["later"] = code
        result["later_output"] = out
        after = snapshot(directory)
        log = after.get("quolex.log") or b""
        bak = after.get("quolex.bak")
        result["redundant_58"] = code == 58 and bak is not None and redundant(bak, log)
        result["named_left"] = sorted(leaf(m.group(1)) for m in NOTE_LEFT.finditer(out))
        result["removed"] = sorted(leaf(m.group(1)) for m in NOTE_REMOVED.finditer(out))
        beside = [n for n in after if n != "quolex.log"]
        result["left"] = beside
        result["unnamed_left"] = [n for n in beside if n not in result["named_left"]]
        # A leftover that stays although all it holds is in the log: a
        # repair the later run could have spared.
        result["redundant_left"] = [n for n in beside if after[n] is not None and redundant(after[n], log)]

    def recover(self, directory, result):
        """The README's keep steps, as written, where a file stays."""
        result["recipe"] = bool(result["left"])
        if not result["left"]:
            return
        script = self.recipe.replace("cd /srv/quolex", "cd '%s'" % directory)
        p = subprocess.run(["sh", "-c", script], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=60)
        result["recipe_code"] = p.returncode


def recovery_steps(readme, which):
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    marker = "<!-- recovery: %s -->" % which
    body = text.split(marker, 1)[1].splitlines()[1:]
    steps = []
    for line in body:
        if line.startswith("    "):
            steps.append(line[4:])
        elif line.strip() == "" and not steps:
            continue
        elif line.strip() == "":
            steps.append("")
        else:
            break
    return "\n".join(steps).strip() + "\n"


# ---------------------------------------------------------------- main


def can_isolate():
    return subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "true"],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def isolated_round(args, directory, writer, injection):
    """One round in a process table of its own (a new PID namespace with
    its own /proc), so that the run's look through it makes the same
    number of calls in every round and a call's place stays put; in this
    process where namespaces cannot be made (not root)."""
    if not args.isolate:
        return Sweep(args).one_round(directory, writer, injection)
    round_args = {"args": vars(args), "directory": directory, "writer": writer, "injection": injection}
    p = subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", sys.executable,
                        os.path.abspath(__file__), "round", "--round", json.dumps(round_args)],
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=600)
    if p.returncode != 0:
        raise RuntimeError("a round failed: exit %d" % p.returncode)
    return json.loads(p.stdout)


def main():
    args = parse_args()
    if args.sweep == "round":
        round_args = json.loads(args.round)
        inner = argparse.Namespace(**round_args["args"])
        sweep = Sweep(inner)
        print(json.dumps(sweep.one_round(round_args["directory"], round_args["writer"], round_args["injection"])))
        return
    args.isolate = can_isolate()
    if not args.isolate:
        print("note: no PID namespace here (root makes one): the process table is shared, and"
              " a point after a look through it may land on a neighbouring call")
    sweep = Sweep(args)
    details = open(args.details, "w") if args.details else None
    dirs = [d.split("=", 1) for d in args.dirs.split()]
    errors = args.errors.split()
    writers = args.writers.split()
    for label, base in dirs:
        slots = [os.path.join(base, "slot%d" % i) for i in range(args.jobs)]
        sweep.expected_trim(slots[0])
        for writer in writers:
            calls = isolated_calibration(args, slots[0], writer)
            names = set(CALLS) if args.sweep == "faults" else None
            points = points_of(calls, names)[:: args.every]
            tasks = []
            for name, ordinal in points:
                for _ in range(args.rounds):
                    if args.sweep == "faults":
                        for e in errors:
                            tasks.append(("%s:%s#%d" % (name, e, ordinal),
                                          "inject=%s:error=%s:when=%d" % (name, e, ordinal)))
                    else:
                        tasks.append(("%s#%d" % (name, ordinal),
                                      "inject=%s:signal=KILL:when=%d" % (name, ordinal)))
            started = time.monotonic()
            results = run_all(sweep, slots, writer, tasks)
            took = time.monotonic() - started
            report(args, label, writer, len(points), results, took, details)
        for s in slots:
            shutil.rmtree(s, ignore_errors=True)
    if details:
        details.close()


def isolated_calibration(args, directory, writer):
    return isolated_round(args, directory, writer, None)["calls"]


def run_all(sweep, slots, writer, tasks):
    free = list(slots)
    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(slots)) as pool:
        pending = {}
        queue = list(tasks)
        while queue or pending:
            while queue and free:
                point, injection = queue.pop(0)
                slot = free.pop()
                pending[pool.submit(isolated_round, sweep.args, slot, writer, injection)] = (slot, point)
            done, _ = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
            for f in done:
                slot, point = pending.pop(f)
                free.append(slot)
                r = f.result()
                r["point"] = point
                results.append(r)
    return results


def report_lines(output):
    lines = [l for l in output.splitlines() if l.strip() and "TRIMMING" not in l and "KEEPING" not in l]
    return " / ".join(lines)


def report(args, label, writer, points, results, took, details):
    rounds = len(results)
    lost = sum(r["lost"] for r in results)
    lost_rounds = sum(1 for r in results if r["lost"])
    doubled = sum(r["doubled"] for r in results)
    written = sum(r["written"] for r in results)
    phases = collections.Counter(r["phase"] for r in results)
    codes = collections.Counter(r["code"] for r in results)
    print("== %s, writer %s: %d points, %d rounds, %.0f s; writer lines %d" %
          (label, writer, points, rounds, took, written))
    print("   landed: " + ", ".join("%s %d" % kv for kv in sorted(phases.items())))
    print("   exit codes: " + ", ".join("%d x%d" % kv for kv in sorted(codes.items())))
    print("   lines lost %d (in %d rounds), lines doubled %d" % (lost, lost_rounds, doubled))
    if args.sweep == "faults":
        untrue = [r for r in results if r["untrue"]]
        print("   rounds whose report is untrue of the files: %d" % len(untrue))
        outcomes = collections.Counter(r["outcome"] for r in results)
        print("   files left: " + ", ".join("%s %d" % kv for kv in sorted(outcomes.items())))
        by_phase = collections.Counter((r["phase"], r["code"]) for r in results)
        print("   by phase and exit: " + ", ".join("%s/%d %d" % (p, c, n) for (p, c), n in sorted(by_phase.items())))
    else:
        c58 = sum(1 for r in results if r["later"] == 58)
        r58 = sum(1 for r in results if r["redundant_58"])
        stale = sum(1 for r in results if r["stale_new"])
        bak = sum(1 for r in results if r["bak_left"])
        removed = sum(len(r["removed"]) for r in results)
        stayed = sum(1 for r in results if r["left"])
        unnamed = sum(1 for r in results if r["unnamed_left"])
        needless = sum(1 for r in results if r["redundant_left"])
        recipe = sum(1 for r in results if r["recipe"])
        third = collections.Counter(r["third"] for r in results)
        later = collections.Counter(r["later"] for r in results)
        print("   after the kill: quolex.bak left %d, .quolex.log.new* left %d" % (bak, stale))
        print("   later runs: exit " + ", ".join("%d x%d" % kv for kv in sorted(later.items())) +
              "; 58 %d, of them on a redundant backup %d" % (c58, r58))
        print("   leftovers removed by the later run %d; rounds with a leftover that stays %d"
              " (not named by the later run %d; holding nothing the log lacks %d); recipe followed %d" %
              (removed, stayed, unnamed, needless, recipe))
        print("   the run after the recipe: exit " + ", ".join("%d x%d" % kv for kv in sorted(third.items())))
    sys.stdout.flush()
    if details:
        for r in results:
            extra = ""
            if args.sweep == "faults":
                extra = " untrue=%s" % ("; ".join(r["untrue"]) or "-")
            else:
                extra = " later=%d left=%s removed=%s third=%d later-report: %s" % (
                    r["later"], ",".join(r["left"]) or "-", ",".join(r["removed"]) or "-", r["third"],
                    report_lines(r["later_output"])[:600])
            details.write("%s %s %s exit=%d phase=%s lost=%d doubled=%d%s | %s | %s\n" % (
                label, writer, r["point"], r["code"], r["phase"], r["lost"], r["doubled"], extra,
                r["call"][:160], report_lines(r["output"])[:600]))
        details.flush()


if __name__ == "__main__":
    main()
