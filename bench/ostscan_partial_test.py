#!/usr/bin/python3
"""ostscan on a partial result: warning lines and exit status 4; on a whole one: neither.

- A builder file of each layout, whole: no warning line and status 0 in every mode.
- The same cut to half: every mode that finishes prints "warning<TAB>cut-short<TAB>N" with
  the bytes missing and ends with status 4; Advanced, when it lists anything, also warns of
  items it could not list or read (the step that reads more is Deep).
- Deep with another encoding than the file's: "warning<TAB>nothing-found<TAB>1", status 4.
- A file that is no mailbox (text): Deep says no-mailbox-data with status 4; Advanced fails
  (status 1) with the same line and without sending the user to Deep mode.
- A long list (2,000 messages) with bytes changed: the figures Standard and Advanced work out
  from a sample of it are each marked "info<TAB>estimated<TAB>KIND", and the items read in
  part are said as the sample's (sampled-items-read-in-part with its sample's size), never
  as a count of the file.
Usage: ostscan_partial_test.py OSTSCAN QVMAKEOST
"""
import os
import random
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

    long_box = os.path.join(work, "long.ost")
    subprocess.run([makeost, "--out", long_box, "--layout", "unicode512", "--messages", "2000",
                    "--size-mb", "12", "--folders", "2", "--seed", "4"], check=True, capture_output=True)
    data = bytearray(open(long_box, "rb").read())
    rng = random.Random("long list")
    for _ in range(4000):
        data[rng.randrange(len(data))] ^= rng.randrange(1, 256)
    with open(long_box, "wb") as f:
        f.write(data)
    sampled = {"standard": ("unread-items",),
               "advanced": ("items-without-data", "items-unreadable")}
    for mode, kinds in sampled.items():
        r = subprocess.run([ostscan, "--mode", mode, long_box], capture_output=True, text=True, timeout=600)
        lines = [line.split("\t") for line in r.stdout.splitlines()]
        warned = {p[1] for p in lines if p[0] == "warning" and len(p) == 3}
        marked = {p[2] for p in lines if p[:2] == ["info", "estimated"] and len(p) == 3}
        if marked - warned:
            problems.append(f"long list, {mode}: marked {sorted(marked - warned)} without a figure")
        unmarked = [k for k in kinds if k in warned and k not in marked]
        if unmarked:
            problems.append(f"long list, {mode}: sampled figures given as counts: {unmarked}")
        if "items-read-in-part" in warned:
            problems.append(f"long list, {mode}: a sample's items read in part given as a count")
        if r.returncode != 4 or not warned:
            problems.append(f"long list, {mode}: status {r.returncode}, warnings {sorted(warned)}")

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
