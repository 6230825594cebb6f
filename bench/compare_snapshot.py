#!/usr/bin/python3
"""Checks recovery snapshots without the window, on every Unicode sample file.

For each file and each recovery mode: ostscan scans it and saves a snapshot
(--snapshot-save); a second ostscan loads that snapshot instead of scanning
(--snapshot-load). The folders, counts and summaries both print must be the same.
An empty file, two bytes and a text file given as a snapshot are refused as no snapshot.
Usage: compare_snapshot.py OSTSCAN CORPUS_DIR
Exits 0 when every pair agrees (or the corpus is absent), 1 otherwise.
"""
import concurrent.futures
import csv
import os
import subprocess
import sys
import tempfile


def check(ostscan, path, mode, tmp):
    snap = os.path.join(tmp, "%s-%s.OSTSNAP" % (abs(hash(path)), mode))
    scan = subprocess.run([ostscan, "--mode", mode, "--summaries", "--snapshot-save", snap, path],
                          capture_output=True, timeout=300)
    if scan.returncode != 0:
        return None  # a file this mode cannot scan has no snapshot to check
    load = subprocess.run([ostscan, "--snapshot-load", snap, "--summaries"],
                          capture_output=True, timeout=300)
    if load.returncode != 0:
        return "%s %s: load failed: %s" % (path, mode, load.stderr.decode("utf-8", "replace").strip())
    # The scan's info lines count what it read of the file; a snapshot keeps the result,
    # not that account.
    def result(out):
        return b"\n".join(l for l in out.split(b"\n") if not l.startswith(b"info\t"))
    if result(load.stdout) != result(scan.stdout):
        return "%s %s: the loaded result differs from the scan" % (path, mode)
    return None


def not_snapshots(ostscan):
    """An empty file, two bytes and a text file are refused as no snapshot at all."""
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, data in (("empty", b""), ("two bytes", b"\x05\x00"), ("text", b"hello, no snapshot\n")):
            path = os.path.join(tmp, name.replace(" ", "-") + ".OSTSNAP")
            with open(path, "wb") as f:
                f.write(data)
            load = subprocess.run([ostscan, "--snapshot-load", path], capture_output=True, timeout=60)
            err = load.stderr.decode("utf-8", "replace")
            if load.returncode == 0 or "is not a recovery snapshot" not in err:
                failures.append("%s: status %d, %s" % (name, load.returncode, err.strip()))
    return failures


def main():
    ostscan, corpus = sys.argv[1], sys.argv[2]
    refused = not_snapshots(ostscan)
    for f in refused:
        print(f)
    manifest = os.path.join(corpus, "MANIFEST.tsv")
    if not os.path.exists(manifest):
        print("corpus absent, nothing compared")
        return 1 if refused else 0
    files = []
    with open(manifest, newline="") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            if row["variant"] == "Unicode" and os.path.exists(os.path.join(corpus, row["file"])):
                files.append(os.path.join(corpus, row["file"]))
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            jobs = [pool.submit(check, ostscan, p, m, tmp)
                    for p in files for m in ("standard", "advanced", "deep")]
            for job in jobs:
                if job.result():
                    failures.append(job.result())
    for f in failures:
        print(f)
    print("%d files, %d failures" % (len(files), len(failures)))
    return 1 if failures or refused else 0


if __name__ == "__main__":
    sys.exit(main())
