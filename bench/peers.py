#!/usr/bin/python3
"""Times ostscan's modes and its .eml export against readpst, pffexport and a sequential read
of the same file, in one run, and prints each time with its ratio to the read and to readpst.

Usage: peers.py BUILD_DIR [FILE] [--messages N] [--size-mb M] [--runs R]
                [--timeout S | --timeout NAME=S ...] [--only NAME,...] [--skip NAME,...]
                [--work DIR]
Without FILE a file is written with the test-file builder (qvmakeost, default 100000
messages, 1000 MB) into a temporary folder. Each command runs R times (default 3); the
table shows the best and the worst, with the peak memory of the best run (wall time and peak
come from the same run, through /usr/bin/time).

Command names for --only, --skip and --timeout NAME=S: read, standard, summaries, advanced,
deep, eml, eml1 (--eml --threads 1), save-eml, save-mbox, save-msg (ostscan --save on all
cores), readpst, readpst-mbox (readpst's default output), readpst-msg (readpst -m, which
writes each message as .msg and as .eml), pffexport. The 'x readpst' column sets each saving
row against readpst's run of the same form (save-mbox against readpst-mbox, save-msg against
readpst-msg) and every other row against readpst -e. A command still running after its
timeout is killed and shown as '> S' (a lower bound; its ratios get '>' or '<'), not dropped.
Each command's output folder is deleted as soon as the run ends (an export of a large file
writes about the file's size, pffexport more), so the disk holds one export at a time.
Nothing here is a test: the figures go into the notes.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time


def run_once(cmd, timeout):
    """One run of cmd, output discarded: (wall seconds, peak MB or None, exit, cut off).

    The peak comes from /usr/bin/time around the same run (a fork from this script would
    start from the interpreter's own resident size, which exec keeps in the maximum). A run
    past timeout has its command killed; time still reports the peak it reached."""
    use_time = os.path.exists("/usr/bin/time")
    with open(os.devnull, "wb") as null, tempfile.NamedTemporaryFile("r") as report:
        full = (["/usr/bin/time", "-o", report.name, "-f", "%M"] + cmd) if use_time else cmd
        t0 = time.monotonic()
        p = subprocess.Popen(full, stdout=null, stderr=null, start_new_session=True)
        cut = threading.Event()

        def stop():
            cut.set()
            # The command itself first, so that time outlives it and writes its report.
            try:
                with open(f"/proc/{p.pid}/task/{p.pid}/children") as f:
                    kids = [int(k) for k in f.read().split()]
            except OSError:
                kids = []
            for k in kids if use_time else [p.pid]:
                try:
                    os.kill(k, signal.SIGKILL)
                except ProcessLookupError:
                    pass

        timer = threading.Timer(timeout, stop) if timeout else None
        if timer:
            timer.start()
        rc = p.wait()
        wall = time.monotonic() - t0
        if timer:
            timer.cancel()
        try:
            os.killpg(p.pid, signal.SIGKILL)  # anything the command left behind
        except (ProcessLookupError, PermissionError):
            pass
        peak = None
        if use_time:
            try:
                peak = int(report.read().strip().splitlines()[-1]) / 1024
            except (ValueError, IndexError):
                pass
    if cut.is_set():
        wall = max(wall, timeout)
    return wall, peak, rc, cut.is_set()


def peak_text(peak, width=8):
    return f"{peak:{width}.0f}" if peak is not None else f"{'-':>{width}}"


def seconds_text(t, cut, width=8):
    return f"{'> ' + format(t, '.0f'):>{width}}" if cut else f"{t:{width}.2f}"


def ratio_text(a, a_cut, b, b_cut, width):
    """a / b, marked as a bound when either side was cut off."""
    if b is None or (a_cut and b_cut):
        return f"{'-':>{width}}"
    x = a / b
    r = f"{x:.2f}" if x < 100 else f"{x:.1f}" if x < 1000 else f"{x:.0f}"  # fits the column
    if a_cut:
        r = "> " + r
    elif b_cut:
        r = "< " + r
    return f"{r:>{width}}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("file", nargs="?")
    ap.add_argument("--messages", type=int, default=100000)
    ap.add_argument("--size-mb", type=int, default=1000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--timeout", action="append", default=[],
                    help="S (every command) or NAME=S; repeatable")
    ap.add_argument("--only", default="", help="comma-separated command names to run")
    ap.add_argument("--skip", default="", help="comma-separated command names to leave out")
    ap.add_argument("--work", help="folder for the built file and the outputs (default: a "
                    "temporary folder); a file system of its own deletes millions of files faster")
    a = ap.parse_args()
    ostscan = os.path.join(a.build, "bench", "ostscan")
    makeost = os.path.join(a.build, "bench", "qvmakeost")

    names = ["read", "standard", "summaries", "advanced", "deep", "eml", "eml1", "save-eml",
             "save-mbox", "save-msg", "readpst", "readpst-mbox", "readpst-msg", "pffexport"]
    only = {n for n in a.only.split(",") if n}
    skip = {n for n in a.skip.split(",") if n}
    timeouts = {}
    for t in a.timeout:
        name, _, value = t.rpartition("=")
        timeouts[name or "*"] = float(value)
    unknown = (only | skip | set(timeouts) - {"*"}) - set(names)
    if unknown:
        ap.error(f"unknown command name(s): {', '.join(sorted(unknown))}; "
                 f"known: {', '.join(names)}")

    work = tempfile.mkdtemp(prefix="qvpeers", dir=a.work)
    try:
        path = a.file
        if not path:
            path = os.path.join(work, "box.ost")
            t0 = time.monotonic()
            subprocess.run([makeost, "--out", path, "--messages", str(a.messages),
                            "--size-mb", str(a.size_mb)], check=True, stdout=subprocess.DEVNULL)
            print(f"built {path} in {time.monotonic() - t0:.1f} s")
        path = os.path.abspath(path)
        size_mb = os.path.getsize(path) / (1 << 20)
        print(f"file {path}: {size_mb:.0f} MB, {os.cpu_count()} cores")

        def out_dir(name):
            d = os.path.join(work, name)
            shutil.rmtree(d, ignore_errors=True)
            os.mkdir(d)
            return d

        # Each entry: name, label, a function giving (command, output folder or None) for one
        # run; the folder is made fresh for the run and deleted after it.
        def with_out(name, make):
            def f():
                d = out_dir(name)
                return make(d), d
            return f

        jobs = [
            ("read", "read (cat)", lambda: (["cat", path], None)),
            ("standard", "ostscan standard", lambda: ([ostscan, path], None)),
            ("summaries", "ostscan standard --summaries",
             lambda: ([ostscan, "--summaries", path], None)),
            ("advanced", "ostscan advanced", lambda: ([ostscan, "--mode", "advanced", path], None)),
            ("deep", "ostscan deep --summaries",
             lambda: ([ostscan, "--mode", "deep", "--summaries", path], None)),
            ("eml", "ostscan --eml (all cores)",
             with_out("eml", lambda d: [ostscan, "--eml", d, path])),
            ("eml1", "ostscan --eml --threads 1",
             with_out("eml", lambda d: [ostscan, "--eml", d, "--threads", "1", path])),
        ]
        for form in ("eml", "mbox", "msg"):
            jobs.append((f"save-{form}", f"ostscan --save --format {form}", with_out(
                "save", lambda d, form=form: [ostscan, "--save", d, "--format", form, path])))
        if shutil.which("readpst"):
            # -j 0: no forked children, readpst's fastest setting; -e: one file per message.
            jobs.append(("readpst", "readpst -j 0 -e", with_out(
                "readpst", lambda d: ["readpst", "-q", "-j", "0", "-e", "-o", d, path])))
            jobs.append(("readpst-mbox", "readpst -j 0 (mbox)", with_out(
                "readpst", lambda d: ["readpst", "-q", "-j", "0", "-o", d, path])))
            jobs.append(("readpst-msg", "readpst -j 0 -m (msg and eml)", with_out(
                "readpst", lambda d: ["readpst", "-q", "-j", "0", "-m", "-o", d, path])))
        if shutil.which("pffexport"):
            jobs.append(("pffexport", "pffexport", with_out(
                "pff", lambda d: ["pffexport", "-q", "-t", os.path.join(d, "x"), path])))
        jobs = [j for j in jobs if (not only or j[0] in only) and j[0] not in skip]

        subprocess.run(["cat", path], stdout=subprocess.DEVNULL)  # warm the page cache
        results = []
        for name, label, make in jobs:
            timeout = timeouts.get(name, timeouts.get("*"))
            runs = []  # (wall, peak, rc, cut)
            for _ in range(a.runs):
                cmd, out = make()
                try:
                    runs.append(run_once(cmd, timeout))
                finally:
                    if out:
                        shutil.rmtree(out, ignore_errors=True)
            best = min(runs, key=lambda r: (r[3], r[0]))  # an uncut run before a cut one
            worst = max(runs, key=lambda r: (r[3], r[0]))
            results.append((name, label, best, worst))
            print(f"  {label}: {seconds_text(best[0], best[3], 0)} to "
                  f"{seconds_text(worst[0], worst[3], 0)} s, peak {peak_text(best[1], 0)} MB", flush=True)

        read = next((r[2] for r in results if r[0] == "read"), None)
        def best_of(name):
            return next((r[2] for r in results if r[0] == name), None)
        # A saving row is set against readpst's run that writes the same form.
        peer_of = {"save-mbox": "readpst-mbox", "save-msg": "readpst-msg",
                   "readpst-mbox": "readpst-mbox", "readpst-msg": "readpst-msg"}
        print()
        print(f"{'command':34} {'best s':>8} {'worst s':>8} {'x read':>8} {'x readpst':>10} {'peak MB':>8}  exit")
        for name, label, best, worst in results:
            vs_read = ratio_text(best[0], best[3], read and read[0], read and read[3], 8)
            readpst = best_of(peer_of.get(name, "readpst"))
            vs_pst = ratio_text(best[0], best[3], readpst and readpst[0], readpst and readpst[3], 10)
            rc = "cut" if best[3] else best[2]
            print(f"{label:34} {seconds_text(best[0], best[3])} {seconds_text(worst[0], worst[3])} "
                  f"{vs_read} {vs_pst} {peak_text(best[1])}  {rc}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
