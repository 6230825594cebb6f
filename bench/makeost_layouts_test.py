#!/usr/bin/python3
"""qvmakeost writes only files the format allows, and every mode reads back what it writes.

For each layout and encoding qvmakeost offers: the 4 KB layout with an encoding (its blocks
are never encoded) is refused with status 2, a reason on standard error and no file; every
other combination is written, and ostscan reads it back with the settings detected from
the file: every mode lists every message with its subject, and no run warns. On a healthy
file whose data pages happen to carry a page type's byte (the 4 KB layout, seed 12), Advanced
lists exactly the folders and items Standard lists: no folder or item that is not there.
Usage: makeost_layouts_test.py OSTSCAN QVMAKEOST
"""
import os
import subprocess
import sys
import tempfile

ostscan, makeost = sys.argv[1], sys.argv[2]
MESSAGES = 40
problems = []


def listing(args):
    r = subprocess.run([ostscan, "--summaries"] + args, capture_output=True, text=True, timeout=300)
    subjects = set()
    warnings = []
    for line in r.stdout.splitlines():
        parts = line.split("\t")
        if parts[0] == "item" and len(parts) >= 4 and parts[3].startswith("Message "):
            subjects.add(parts[3].split(" ")[1])
        elif parts[0] == "warning":
            warnings.append(line)
    return r.returncode, subjects, warnings, r.stderr.strip()


with tempfile.TemporaryDirectory() as work:
    for layout in ("ansi", "unicode512", "unicode4k"):
        for encoding in ("none", "permute", "cyclic"):
            case = f"{layout} {encoding}"
            box = os.path.join(work, f"{layout}-{encoding}.ost")
            made = subprocess.run([makeost, "--out", box, "--layout", layout, "--encoding", encoding,
                                   "--messages", str(MESSAGES), "--size-mb", "1", "--folders", "4"],
                                  capture_output=True, text=True, timeout=300)
            if layout == "unicode4k" and encoding != "none":
                if made.returncode != 2 or "no block encoding" not in made.stderr or os.path.exists(box):
                    problems.append(f"{case}: not refused (status {made.returncode}, {made.stderr.strip()!r}, "
                                    f"file {'written' if os.path.exists(box) else 'absent'})")
                continue
            if made.returncode != 0:
                problems.append(f"{case}: not written (status {made.returncode}, {made.stderr.strip()!r})")
                continue
            want = {str(i) for i in range(1, MESSAGES + 1)}
            for mode in ("standard", "advanced", "deep"):
                status, subjects, warnings, err = listing(["--mode", mode, box])
                if status != 0 or warnings:
                    problems.append(f"{case} {mode}: status {status}, {warnings}, {err[-300:]!r}")
                elif subjects != want:
                    problems.append(f"{case} {mode}: {len(subjects & want)} of {MESSAGES} messages read")



def tree(args):
    """The folder and item lines of a listing, the top folders' names left out (Advanced
    shows the file's root record as a folder of its own)."""
    r = subprocess.run([ostscan, "--summaries"] + args, capture_output=True, text=True, timeout=300)
    lines = [l for l in r.stdout.splitlines() if l.split("\t")[0] in ("folder", "item") and "\t" in l]
    return r.returncode, sorted(l for l in lines if l.split("\t")[1] != "")


with tempfile.TemporaryDirectory() as work:
    box = os.path.join(work, "pages.ost")
    made = subprocess.run([makeost, "--out", box, "--layout", "unicode4k", "--messages", "400", "--size-mb", "2",
                           "--folders", "4", "--seed", "12"], capture_output=True, text=True, timeout=300)
    if made.returncode != 0:
        problems.append(f"seed 12: not written (status {made.returncode}, {made.stderr.strip()!r})")
    else:
        standard, advanced = tree(["--mode", "standard", box]), tree(["--mode", "advanced", box])
        if standard != advanced:
            extra = [l for l in advanced[1] if l not in standard[1]][:4]
            problems.append(f"seed 12: Advanced (status {advanced[0]}) lists other than Standard "
                            f"(status {standard[0]}): {extra}")

for p in problems:
    print(p)
print("qvmakeost layouts and encodings:", "FAILED" if problems else "ok")
sys.exit(1 if problems else 0)
