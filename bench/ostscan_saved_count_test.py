#!/usr/bin/python3
"""One count from the listing to the saved files: every item ostscan lists is either saved
or counted as not saved, with its reason, by --eml and by --save alike.

For every sample file in each mode, for builder files of each layout (whole) and for one
with 64 KB of random bytes over its messages, one run with --eml and --save:
- the folder lines add up to the total line's messages (the listed items);
- --eml: eml + failed = listed, one .eml file per written item, one emlfail line per
  failed item with its reason;
- --save: saved + failed + outside + system = listed, one file per saved item, the log's
  "Saving folder P: N items." says each saved folder's listed count, one "not saved" log
  line per failed item;
- warning items-not-saved (and damaged-items) with the count, and status 4, exactly when
  an item was not saved (or saved with damaged parts); a whole builder file: neither.
QV_DRIVER_SLOWDOWN above 1 (a sanitizer build) runs the samples in Advanced mode only (the
mode that lists items without readable data); the plain build runs them in every mode.
Usage: ostscan_saved_count_test.py OSTSCAN QVMAKEOST CORPUS
"""
import os
import random
import re
import subprocess
import sys
import tempfile
import zlib

ostscan, makeost, corpus = sys.argv[1], sys.argv[2], sys.argv[3]
problems = []
REASONS = {"no readable data", "write failed", "not enough memory"}
SAMPLE_MODES = ("advanced",) if int(os.environ.get("QV_DRIVER_SLOWDOWN", "1")) > 1 else ("standard", "advanced", "deep")


def count_files(top):
    return sum(len(files) for _, _, files in os.walk(top))


def check(name, mode, path, work, whole=False):
    eml, save = os.path.join(work, "eml"), os.path.join(work, "save")
    for d in (eml, save):
        os.mkdir(d)
    r = subprocess.run([ostscan, "--mode", mode, "--threads", "2", "--eml", eml, "--save", save,
                        "--stamp", "x", path], capture_output=True, text=True, timeout=600)
    where = f"{name} {mode}"
    try:
        if r.returncode == 1 and not whole:
            return None  # not a mailbox this mode can read: nothing listed, nothing saved
        folders, warnings, total, saved = {}, {}, {}, {}
        for line in r.stdout.splitlines():
            f = line.split("\t")
            if f[0] == "folder":
                folders[f[1]] = int(f[2])
            elif f[0] == "warning":
                warnings[f[1]] = int(f[2])
            elif f[0] in ("total", "save"):
                (total if f[0] == "total" else saved).update(kv.split("=", 1) for kv in f[1:])
        err = r.stderr.splitlines()
        listed = int(total.get("messages", -1))
        if sum(folders.values()) != listed:
            problems.append(f"{where}: folder lines {sum(folders.values())}, total {listed}")
        # --eml
        written, failed = int(total.get("eml", -1)), int(total.get("failed", -1))
        fails = [l.split("\t") for l in err if l.startswith("emlfail\t")]
        if written + failed != listed or count_files(eml) != written:
            problems.append(f"{where}: --eml listed {listed}, written {written} ({count_files(eml)} files), "
                            f"failed {failed}")
        if len(fails) != failed or any(len(f) != 4 or f[3] not in REASONS for f in fails):
            problems.append(f"{where}: {failed} failed, emlfail lines {fails[:3]}")
        # --save
        n = {k: int(saved.get(k, -1)) for k in ("saved", "failed", "outside", "system")}
        if sum(n.values()) != listed or count_files(save) != n["saved"]:
            problems.append(f"{where}: --save listed {listed}, {n}, {count_files(save)} files")
        logs = [l[4:] for l in err if l.startswith("log\t")]
        for line in logs:
            m = re.fullmatch(r"Saving folder (.*): (\d+) items\.", line)
            if m and folders.get(m.group(1), -1) != int(m.group(2)):
                problems.append(f"{where}: log '{line}', listing {folders.get(m.group(1))}")
        not_saved = [l for l in logs if re.fullmatch(r"Item \d+ .* not saved: .+\.", l)]
        if len(not_saved) != n["failed"]:
            problems.append(f"{where}: {n['failed']} failed, {len(not_saved)} log lines")
        # The warnings and the status.
        damaged = max(sum(l.startswith("emldamaged\t") for l in err),
                      sum(" saved with damaged parts: " in l for l in logs))
        expect = {}
        if max(failed, n["failed"]) > 0:
            expect["items-not-saved"] = max(failed, n["failed"])
        if damaged > 0:
            expect["damaged-items"] = damaged
        got = {k: v for k, v in warnings.items() if k in ("items-not-saved", "damaged-items")}
        if got != expect:
            problems.append(f"{where}: warnings {got}, expected {expect}")
        if r.returncode != (4 if warnings else 0) or (whole and (warnings or r.returncode != 0)):
            problems.append(f"{where}: status {r.returncode}, warnings {warnings}")
        damaged_lines = ([l.split("\t")[3] for l in err if l.startswith("emldamaged\t")],
                         [l for l in logs if " saved with damaged parts: " in l])
        return listed, max(failed, n["failed"]), damaged_lines
    finally:
        subprocess.run(["rm", "-rf", eml, save])


def attachment_block(data):
    """The offset of the first full data block (8,176 bytes, 512-byte layout, no encoding)
    whose trailer's CRC matches and whose bytes look random, as only the builder's
    attachments are: bodies and tables hold text and zeros. None when there is none."""
    for at in range(0, len(data) - 8192, 64):
        if data[at + 8176:at + 8178] != b"\xf0\x1f":  # cb = 8176
            continue
        block = bytes(data[at:at + 8176])
        crc = zlib.crc32(block, 0xFFFFFFFF) ^ 0xFFFFFFFF  # no pre- and post-inversion
        if crc == int.from_bytes(data[at + 8180:at + 8184], "little") and sum(b >= 0x80 for b in block) > 3000:
            return at
    return None


samples = sorted(os.path.join(d, f) for d, _, files in os.walk(corpus) for f in files
                 if f.lower().endswith((".pst", ".ost")))
with tempfile.TemporaryDirectory() as work:
    for path in samples:
        for mode in SAMPLE_MODES:
            check(os.path.relpath(path, corpus), mode, path, work)
    for layout, encoding in (("ansi", "permute"), ("unicode512", "cyclic"), ("unicode4k", "none")):
        box = os.path.join(work, layout + ".ost")
        subprocess.run([makeost, "--out", box, "--layout", layout, "--encoding", encoding,
                        "--messages", "120", "--size-mb", "1", "--folders", "3"], check=True, capture_output=True)
        for mode in ("standard", "advanced", "deep"):
            check(layout, mode, box, work, whole=True)
    # Random bytes over the messages: an item that cannot be read whole is saved from what
    # reads and said to be damaged, or counted as not saved; each is warned of.
    box = os.path.join(work, "random.ost")
    subprocess.run([makeost, "--out", box, "--layout", "unicode512", "--encoding", "permute",
                    "--messages", "300", "--size-mb", "3", "--folders", "4", "--seed", "4"],
                   check=True, capture_output=True)
    data = bytearray(open(box, "rb").read())
    at = len(data) // 2 & ~0x1FF
    data[at:at + 65536] = random.Random("u512").randbytes(65536)
    open(box, "wb").write(bytes(data))
    result = check("random", "standard", box, work)
    if not result or (result[1] == 0 and not any(result[2])):
        problems.append(f"random bytes: no item counted as not saved or damaged ({result and result[:2]})")
    # One block of an attachment with its trailer's CRC changed: the mail is saved whole,
    # and --eml and --save alike name it and its damaged part, with the warning and status 4.
    box = os.path.join(work, "crc.ost")
    subprocess.run([makeost, "--out", box, "--layout", "unicode512", "--encoding", "none",
                    "--messages", "20", "--size-mb", "1", "--folders", "2", "--seed", "7"],
                   check=True, capture_output=True)
    data = bytearray(open(box, "rb").read())
    at = attachment_block(data)
    if at is None:
        problems.append("crc: no full attachment data block found")
    else:
        data[at + 8180] ^= 0x01  # the low byte of the trailer's CRC
        open(box, "wb").write(bytes(data))
        for mode in ("standard", "advanced"):
            result = check("crc", mode, box, work)
            want = ['attachment "file.bin"']
            if (not result or result[1] != 0 or result[2][0] != want
                    or [l.rsplit(": ", 1)[1] for l in result[2][1]] != [want[0] + "."]):
                problems.append(f"crc {mode}: expected one item saved with a damaged attachment, got {result}")

if problems:
    print("\n".join(problems))
    sys.exit(1)
print("ok")
