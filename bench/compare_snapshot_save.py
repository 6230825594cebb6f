#!/usr/bin/python3
"""Saving from a loaded recovery snapshot gives the files the scan's own save gave.

For builder files in the ANSI and the Unicode layout and each recovery mode: ostscan scans
the file, saves a snapshot and saves every folder (--save, fixed --stamp); a second ostscan
loads the snapshot instead of scanning and saves again. Both output trees must hold the
same names with the same bytes, in each format (EML with attachments as files, MBOX, MSG).
Usage: compare_snapshot_save.py OSTSCAN QVMAKEOST
Exits 0 when every pair is identical, 1 otherwise.
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile


def tree(root):
    """Relative path -> bytes of every file below the one folder a save made in root."""
    tops = os.listdir(root)
    if len(tops) != 1:
        raise ValueError("%s holds %d entries" % (root, len(tops)))
    top = os.path.join(root, tops[0])
    files = {}
    for dirpath, dirnames, filenames in os.walk(top):
        for d in dirnames:
            files[os.path.relpath(os.path.join(dirpath, d), top) + "/"] = None
        for name in filenames:
            p = os.path.join(dirpath, name)
            with open(p, "rb") as f:
                files[os.path.relpath(p, top)] = f.read()
    return files


def save_args(fmt, out):
    args = ["--save", out, "--format", fmt, "--stamp", "fixed"]
    return args + ["--attachments"] if fmt == "eml" else args


def check(ostscan, box, mode, fmt, tmp):
    tag = "%s-%s-%s" % (os.path.basename(box), mode, fmt)
    snap = os.path.join(tmp, tag + ".OSTSNAP")
    a, b = os.path.join(tmp, tag + "-scan"), os.path.join(tmp, tag + "-load")
    os.mkdir(a)
    os.mkdir(b)
    scan = subprocess.run([ostscan, "--mode", mode, "--snapshot-save", snap] + save_args(fmt, a) + [box],
                          capture_output=True, timeout=600)
    if scan.returncode != 0:
        return "%s: scan failed: %s" % (tag, scan.stderr.decode("utf-8", "replace").strip())
    load = subprocess.run([ostscan, "--snapshot-load", snap] + save_args(fmt, b), capture_output=True, timeout=600)
    if load.returncode != 0:
        return "%s: load failed: %s" % (tag, load.stderr.decode("utf-8", "replace").strip())
    ta, tb = tree(a), tree(b)
    if sum(1 for v in ta.values() if v is not None) == 0:
        return "%s: the scan saved nothing" % tag
    if ta.keys() != tb.keys():
        return "%s: names differ: %s" % (tag, sorted(set(ta) ^ set(tb))[:5])
    differing = [k for k in ta if ta[k] != tb[k]]
    if differing:
        return "%s: %d files differ, e.g. %s" % (tag, len(differing), differing[0])
    return None


def main():
    ostscan, makeost = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        boxes = []
        for layout, ext in (("ansi", ".pst"), ("unicode512", ".ost")):
            box = os.path.join(tmp, "box-" + layout + ext)
            args = [makeost, "--out", box, "--layout", layout, "--messages", "60", "--folders", "4", "--seed", "7", "--size-mb", "2"]
            if ext == ".pst":
                args.append("--pst")
            subprocess.run(args, check=True, capture_output=True, timeout=300)
            boxes.append(box)
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            jobs = [pool.submit(check, ostscan, box, mode, fmt, tmp)
                    for box in boxes for mode in ("standard", "advanced", "deep") for fmt in ("eml", "mbox", "msg")]
            failures = [j.result() for j in jobs if j.result()]
    for f in failures:
        print(f)
    print("%d runs, %d failures" % (len(jobs), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
