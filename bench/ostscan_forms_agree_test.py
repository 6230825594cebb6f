#!/usr/bin/python3
"""The save forms agree: for every sample file in each mode, one scan saved as .msg, EML
and MBOX (ostscan --save with --format given three times) saves the same items in each
form: the same saved, failed and system counts, the same items not saved with the same
reasons (their log lines, word for word), and no item counted as a write failure, since
the disk has room. Samples run side by side, one ostscan each, on the cores the test may use.
QV_DRIVER_SLOWDOWN above 1 (a sanitizer build) runs a few samples in Advanced mode only.
Usage: ostscan_forms_agree_test.py OSTSCAN CORPUS
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

ostscan, corpus = sys.argv[1], sys.argv[2]
FORMS = ("msg", "eml", "mbox")
SLOW = int(os.environ.get("QV_DRIVER_SLOWDOWN", "1")) > 1
MODES = ("advanced",) if SLOW else ("standard", "advanced", "deep")
# Under the sanitizers: the samples whose forms once disagreed, and one real OST file.
FEW = ("97_outlook_qwerty12345.pst", "multiple_to_cc.pst", "SampleOstFile.ost")
NOT_SAVED = re.compile(r"Item \d+ .* not saved: .+\.|Folder .* not saved: .+\.")


def run(path, mode, work):
    """The problems of one sample in one mode, as lines."""
    where = f"{os.path.relpath(path, corpus)} {mode}"
    out = tempfile.mkdtemp(dir=work)
    try:
        args = [ostscan, "--mode", mode, "--threads", "1", "--save", out, "--stamp", "x"]
        for form in FORMS:
            args += ["--format", form]
        r = subprocess.run(args + [path], capture_output=True, text=True, timeout=600)
    finally:
        shutil.rmtree(out, ignore_errors=True)
    if r.returncode == 1 and "save\t" not in r.stdout:
        return []  # not a mailbox this mode can read: nothing listed, nothing saved
    counts, logs, form = {}, {f: [] for f in FORMS}, None
    for line in r.stdout.splitlines():
        f = line.split("\t")
        if f[0] == "save":
            kv = dict(x.split("=", 1) for x in f[1:])
            counts[kv.pop("format")] = {k: kv[k] for k in ("saved", "failed", "system", "stopped", "diskfull")}
    for line in r.stderr.splitlines():
        f = line.split("\t", 1)
        if f[0] == "saveformat":
            form = f[1]
        elif f[0] == "log" and form:
            logs[form].append(f[1])
    if sorted(counts) != sorted(FORMS):
        return [f"{where}: status {r.returncode}, saves of {sorted(counts)}: {r.stderr[-300:]}"]
    problems = []
    first = FORMS[0]
    lost = {form: [l for l in logs[form] if NOT_SAVED.fullmatch(l)] for form in FORMS}
    for form in FORMS:
        if counts[form] != counts[first]:
            problems.append(f"{where}: {form} {counts[form]}, {first} {counts[first]}")
        if lost[form] != lost[first]:
            only = [l for l in lost[form] if l not in lost[first]] + \
                   [f"({first} only) {l}" for l in lost[first] if l not in lost[form]]
            problems.append(f"{where}: {form} and {first} differ in the items not saved: {only[:4]}")
        writes = [l for l in lost[form] if "could not be written" in l or "write failed" in l]
        if writes:
            problems.append(f"{where}: {form}: write failures with room on the disk: {writes[:3]}")
    return problems


samples = sorted(os.path.join(d, f) for d, _, files in os.walk(corpus) for f in files
                 if f.lower().endswith((".pst", ".ost")) and (not SLOW or f in FEW))
jobs = [(path, mode) for path in samples for mode in MODES]
if not jobs:
    print("sample files absent: skipped")
    sys.exit(0)
problems = []
# The saves are small and gone once compared: in memory where the system offers it.
shm = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
with tempfile.TemporaryDirectory(dir=shm) as work:
    with concurrent.futures.ThreadPoolExecutor(max(1, len(os.sched_getaffinity(0)))) as pool:
        for found in pool.map(lambda j: run(j[0], j[1], work), jobs):
            problems += found

if problems:
    print("\n".join(problems))
    sys.exit(1)
print(f"ok: {len(jobs)} runs")
