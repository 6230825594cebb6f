#!/usr/bin/python3
"""ostscan on a partial result: warning lines and exit status 4; on a whole one: neither.

- A builder file of each layout, whole: no warning line and status 0 in every mode.
- The same cut to half: every mode that finishes prints "warning<TAB>cut-short<TAB>N" with
  the bytes missing and ends with status 4; Advanced, when it lists anything, also warns of
  items it could not list or read (the step that reads more is Deep).
- Deep with another encoding than the file's: "warning<TAB>nothing-found<TAB>1", status 4.
- A file that is no mailbox (text): Deep says no-mailbox-data with status 4; Advanced fails
  (status 1) with the same line and without sending the user to Deep mode.
Usage: ostscan_partial_test.py OSTSCAN QVMAKEOST
"""
import os
import subprocess
import sys
import tempfile

ostscan, makeost = sys.argv[1], sys.argv[2]
problems = []


def run(args):
    r = subprocess.run([ostscan] + args, capture_output=True, text=True, timeout=600)
    warnings = {}
    for line in r.stdout.splitlines():
        parts = line.split("\t")
        if parts[0] == "warning" and len(parts) == 3:
            warnings[parts[1]] = int(parts[2])
    return r.returncode, warnings, r.stderr


LAYOUTS = (("ansi", "permute", "compressible"), ("unicode512", "cyclic", "high"), ("unicode4k", "none", "4k"))

with tempfile.TemporaryDirectory() as work:
    for layout, encoding, setting in LAYOUTS:
        box = os.path.join(work, layout + ".ost")
        subprocess.run([makeost, "--out", box, "--layout", layout, "--encoding", encoding,
                        "--messages", "200", "--size-mb", "2"], check=True, capture_output=True)
        size = os.path.getsize(box)
        for mode in ("standard", "advanced", "deep"):
            status, warnings, _ = run(["--mode", mode, box])
            if status != 0 or warnings:
                problems.append(f"{layout} whole, {mode}: status {status}, warnings {warnings}")
        cut = os.path.join(work, layout + "-half.ost")
        with open(box, "rb") as src, open(cut, "wb") as dst:
            dst.write(src.read(size // 2))
        missing = size - size // 2
        for mode in ("advanced", "deep"):
            status, warnings, err = run(["--mode", mode, cut])
            if status == 1 and mode == "advanced" and "no B-tree page found" in err:
                continue  # nothing listed: the failure points to Deep mode itself
            if status != 4 or warnings.get("cut-short") != missing:
                problems.append(f"{layout} half, {mode}: status {status}, warnings {warnings}, "
                                f"{missing} bytes missing")
            if mode == "advanced" and not ({"unlisted-items", "unreadable-items"} & warnings.keys()):
                problems.append(f"{layout} half, advanced: no step to Deep ({warnings})")
        if encoding == "none":
            # Read as permute-encoded, nothing decodes: nothing found.
            status, warnings, _ = run(["--mode", "deep", "--type", "unicode", "--encoding", "compressible", box])
            if status != 4 or warnings.get("nothing-found") != 1 or "no-mailbox-data" in warnings:
                problems.append(f"{layout} deep, other encoding: status {status}, warnings {warnings}")

    text = os.path.join(work, "letter.pst")
    with open(text, "w") as f:
        f.write("Dear all, the meeting is at ten.\n" * 3000)
    status, warnings, _ = run(["--mode", "deep", "--type", "unicode", "--encoding", "none", text])
    if status != 4 or warnings != {"no-mailbox-data": 1}:
        problems.append(f"text file, deep: status {status}, warnings {warnings}")
    status, warnings, err = run(["--mode", "advanced", "--type", "unicode", "--encoding", "none", text])
    if status != 1 or warnings != {"no-mailbox-data": 1} or "Deep" in err:
        problems.append(f"text file, advanced: status {status}, warnings {warnings}, {err!r}")

for p in problems:
    print(p)
print("ostscan partial results:", "FAILED" if problems else "ok")
sys.exit(1 if problems else 0)
