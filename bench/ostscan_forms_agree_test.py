#!/usr/bin/python3
"""The save forms agree: for every sample file in each mode, one scan saved as .msg, EML
and MBOX (ostscan --save with --format given three times) saves the same items in each
form: the same saved, failed and system counts, the same items not saved with the same
reasons (their log lines, word for word), and no item counted as a write failure, since
the disk has room. In Advanced mode the scan's count of listed items without readable data
(its info lines, deleted and listed by the index) equals each form's count of items not
saved for that reason, where the scan read every row (a long list is counted from a share),
and no saved .eml holds nothing: every one has a header or a part with content. (Deep
lists the store's carved configuration items by rules of its own.) In every mode no saved
.eml holds nothing: an item is saved only where the form holds something of it, and a
folder is never an item; also on damaged copies (bytes changed, or the file cut short). Every form names the same
items saved with damaged parts, with the same parts (a contact saved as .vcf and an
appointment as .ics too), and so does a save on several threads: damaged copies made by the
flip recipe of the other tests are saved with one thread and with four, and their log lines
of damaged parts compared. Samples run side by side, one ostscan each, on the cores the test may use.
QV_DRIVER_SLOWDOWN above 1 (a sanitizer build) runs a few samples in Advanced mode only.
Usage: ostscan_forms_agree_test.py OSTSCAN CORPUS
"""
import concurrent.futures
import email
import email.policy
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
NO_DATA = re.compile(r"Item \d+ .* not saved: no readable data\.")
DAMAGED = re.compile(r"Item \d+ .* saved with damaged parts: .+\.")
# The rows the Advanced scan reads each of; a longer list is counted from a share of it.
ROWS_READ = 512
# Headers every .eml has, whatever the item holds.
FRAME_HEADERS = {"mime-version", "content-type", "content-transfer-encoding"}


def empty_emls(folder):
    """The saved .eml files with no header of the item's own and no part with content."""
    found = []
    for d, _, files in os.walk(folder):
        for name in files:
            if not name.endswith(".eml"):
                continue
            with open(os.path.join(d, name), "rb") as fh:
                msg = email.message_from_binary_file(fh, policy=email.policy.compat32)
            if any(k.lower() not in FRAME_HEADERS for k in msg.keys()):
                continue
            parts = (p.get_payload(decode=True) for p in msg.walk() if not p.is_multipart())
            if not any(p and p.strip() for p in parts):
                found.append(os.path.relpath(os.path.join(d, name), folder))
    return found


def run(path, mode, work, threads=1, damaged=None):
    """The problems of one sample in one mode, as lines; damaged (a dict, when given) gets
    the lines naming the damaged parts of the saved items."""
    where = f"{os.path.relpath(path, work if path.startswith(work) else corpus)} {mode} threads {threads}"
    out = tempfile.mkdtemp(dir=work)
    try:
        args = [ostscan, "--mode", mode, "--threads", str(threads), "--save", out, "--stamp", "x"]
        for form in FORMS:
            args += ["--format", form]
        r = subprocess.run(args + [path], capture_output=True, text=True, timeout=600)
        empty = empty_emls(out)
    finally:
        shutil.rmtree(out, ignore_errors=True)
    if r.returncode == 1 and "save\t" not in r.stdout:
        return []  # not a mailbox this mode can read: nothing listed, nothing saved
    counts, logs, form = {}, {f: [] for f in FORMS}, None
    without_data, rows = 0, 0
    for line in r.stdout.splitlines():
        f = line.split("\t")
        if f[0] == "info" and f[1] in ("deleted-without-data", "listed-without-data"):
            without_data += int(f[2])
        elif f[0] == "total":
            rows = int(dict(x.split("=", 1) for x in f[1:]).get("messages", "0"))
        elif f[0] == "save":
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
        saved_without = sum(1 for l in logs[form] if NO_DATA.fullmatch(l))
        if mode == "advanced" and rows <= ROWS_READ and saved_without != without_data:
            problems.append(f"{where}: {form}: {saved_without} not saved for no readable data, "
                            f"the scan counts {without_data}")
    parts = {form: [l for l in logs[form] if DAMAGED.fullmatch(l)] for form in FORMS}
    for form in FORMS:
        if parts[form] != parts[first]:
            only = [l for l in parts[form] if l not in parts[first]] + \
                   [f"({first} only) {l}" for l in parts[first] if l not in parts[form]]
            problems.append(f"{where}: {form} and {first} name other damaged parts: {only[:4]}")
    if damaged is not None:
        damaged[threads] = parts[first]
    if empty:
        problems.append(f"{where}: .eml files that hold nothing: {empty[:3]}")
    return problems


# Damaged copies in Advanced mode, by the recipe of the flip tests (bench/flip_sweep.py):
# (sample, seed, bytes changed) whose items once read as nothing but their class.
FLIPPED = (("sample1.pst", 7, 1000),)


# Copies cut short (the first share of the file kept), in Advanced mode: (sample, share)
# whose items once kept only attachments whose data was lost, and were saved as .eml files
# of bare parts.
CUT = (("2003_compressable-encryption_quickquick.pst", 0.8),)


# Damaged copies saved in Standard mode with one thread and with four, by the recipe
# r = Random(f"flip:{path}:{seed}"), count times data[r.randrange(len)] ^= r.randrange(1, 256):
# (sample, seed, flips) whose named parts once hung on the threads (a contact's named
# fields) or on the form (an appointment saved as .ics).
FLIPPED_THREADS = (("passworded.pst", 14, 1000), ("SampleOstFile.ost", 15, 1000))
THREADS = 4


def flip_seeded(data, rel, seed, count):
    import random
    b = bytearray(data)
    r = random.Random(f"flip:{rel}:{seed}")
    for _ in range(count):
        k = r.randrange(len(b))
        b[k] ^= r.randrange(1, 256)
    return bytes(b)


def run_threads(path, work):
    """The problems of one damaged copy saved with one thread and with several."""
    damaged = {}
    problems = run(path, "standard", work, 1, damaged) + run(path, "standard", work, THREADS, damaged)
    if len(damaged) == 2 and damaged[1] != damaged[THREADS]:
        one, several = damaged[1], damaged[THREADS]
        only = [f"(1 only) {l}" for l in one if l not in several] + \
               [f"({THREADS} only) {l}" for l in several if l not in one]
        problems.append(f"{os.path.basename(path)}: 1 and {THREADS} threads name other damaged parts: {only[:4]}")
    elif len(damaged) == 2 and not damaged[1]:
        problems.append(f"{os.path.basename(path)}: no item saved with damaged parts")
    return problems


def flip(data, seed, count):
    import random
    b = bytearray(data)
    rng = random.Random(seed)
    for _ in range(count if len(b) > 512 else 0):
        i = rng.randrange(512, len(b))
        b[i] ^= rng.randrange(1, 256)
    return bytes(b)


samples = sorted(os.path.join(d, f) for d, _, files in os.walk(corpus) for f in files
                 if f.lower().endswith((".pst", ".ost")) and (not SLOW or f in FEW))
jobs = [(path, mode) for path in samples for mode in MODES]
flipped = [(p, seed, n) for p in samples for name, seed, n in FLIPPED if os.path.basename(p) == name]
if not jobs:
    print("sample files absent: skipped")
    sys.exit(0)
problems = []
# The saves are small and gone once compared: in memory where the system offers it.
shm = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
with tempfile.TemporaryDirectory(dir=shm) as work:
    for path, seed, n in flipped:
        copy = os.path.join(work, f"{seed}-{n}-{os.path.basename(path)}")
        with open(path, "rb") as src, open(copy, "wb") as dst:
            dst.write(flip(src.read(), seed, n))
        jobs.append((copy, "advanced"))
    for path in samples:
        for name, share in CUT:
            if os.path.basename(path) != name:
                continue
            copy = os.path.join(work, f"cut-{share}-{name}")
            with open(path, "rb") as src, open(copy, "wb") as dst:
                data = src.read()
                dst.write(data[:int(len(data) * share)])
            jobs.append((copy, "advanced"))
        for name, seed, n in FLIPPED_THREADS:
            if os.path.basename(path) != name:
                continue
            copy = os.path.join(work, f"flip-{seed}-{n}-{name}")
            with open(path, "rb") as src, open(copy, "wb") as dst:
                dst.write(flip_seeded(src.read(), os.path.relpath(path, corpus), seed, n))
            jobs.append((copy, "threads"))
    with concurrent.futures.ThreadPoolExecutor(max(1, len(os.sched_getaffinity(0)))) as pool:
        for found in pool.map(lambda j: run_threads(j[0], work) if j[1] == "threads" else run(j[0], j[1], work),
                              jobs):
            problems += found

if problems:
    print("\n".join(problems))
    sys.exit(1)
print(f"ok: {len(jobs)} runs")
