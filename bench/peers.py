#!/usr/bin/python3
"""Times ostscan's modes and its .eml export against readpst, pffexport and a sequential read
of the same file, in one run, and prints each time with its ratio to the read and to readpst.

Usage: peers.py BUILD_DIR [FILE] [--messages N] [--size-mb M] [--runs R]
Without FILE a file is written with the test-file builder (qvmakeost, default 100000
messages, 1000 MB) into a temporary folder. Each command runs R times (default 3); the
table shows the best and the worst, with the peak memory of the best run. Nothing here is a
test: the figures go into the notes.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


def timed(cmd, cwd=None):
    """Wall time and exit status of one run of cmd; output discarded."""
    t0 = time.monotonic()
    with open(os.devnull, "wb") as null:
        rc = subprocess.run(cmd, cwd=cwd, stdout=null, stderr=null).returncode
    return time.monotonic() - t0, rc


def peak_of(cmd, cwd=None):
    """Peak memory of one run, measured alone with /usr/bin/time."""
    if not os.path.exists("/usr/bin/time"):
        return None
    with open(os.devnull, "wb") as null:
        r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=cwd, stdout=null,
                           stderr=subprocess.PIPE)
    try:
        return int(r.stderr.decode().strip().splitlines()[-1]) / 1024
    except (ValueError, IndexError):
        return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("file", nargs="?")
    ap.add_argument("--messages", type=int, default=100000)
    ap.add_argument("--size-mb", type=int, default=1000)
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    ostscan = os.path.join(a.build, "bench", "ostscan")
    makeost = os.path.join(a.build, "bench", "qvmakeost")
    work = tempfile.mkdtemp(prefix="qvpeers")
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

        # Each entry: label, a function giving (command, cwd) for one run (fresh output).
        jobs = [
            ("read (cat)", lambda: (["cat", path], None)),
            ("ostscan standard", lambda: ([ostscan, path], None)),
            ("ostscan standard --summaries", lambda: ([ostscan, "--summaries", path], None)),
            ("ostscan advanced", lambda: ([ostscan, "--mode", "advanced", path], None)),
            ("ostscan deep --summaries", lambda: ([ostscan, "--mode", "deep", "--summaries", path], None)),
            ("ostscan --eml (all cores)", lambda: ([ostscan, "--eml", out_dir("eml"), path], None)),
            ("ostscan --eml --threads 1", lambda: ([ostscan, "--eml", out_dir("eml"), "--threads", "1", path], None)),
        ]
        if shutil.which("readpst"):
            # -j 0: no forked children, readpst's fastest setting; -e: one file per message.
            jobs.append(("readpst -j 0 -e", lambda: (["readpst", "-q", "-j", "0", "-e", "-o", out_dir("readpst"), path], None)))
        if shutil.which("pffexport"):
            jobs.append(("pffexport", lambda: (["pffexport", "-q", "-t", os.path.join(out_dir("pff"), "x"), path], None)))

        subprocess.run(["cat", path], stdout=subprocess.DEVNULL)  # warm the page cache
        results = []
        for label, make in jobs:
            times = []
            rc = 0
            for _ in range(a.runs):
                cmd, cwd = make()
                t, rc = timed(cmd, cwd)
                times.append(t)
            cmd, cwd = make()
            peak = peak_of(cmd, cwd)
            results.append((label, min(times), max(times), peak, rc))
            print(f"  {label}: {min(times):.2f}-{max(times):.2f} s", flush=True)

        read = results[0][1]
        readpst = next((r[1] for r in results if r[0].startswith("readpst")), None)
        print()
        print(f"{'command':34} {'best s':>8} {'worst s':>8} {'x read':>8} {'x readpst':>10} {'peak MB':>8}  exit")
        for label, best, worst, peak, rc in results:
            vs_pst = f"{best / readpst:10.2f}" if readpst else f"{'-':>10}"
            peak_text = f"{peak:8.0f}" if peak is not None else f"{'-':>8}"
            print(f"{label:34} {best:8.2f} {worst:8.2f} {best / read:8.2f} {vs_pst} {peak_text}  {rc}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
