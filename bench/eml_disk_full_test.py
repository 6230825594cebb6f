#!/usr/bin/env python3
"""ostscan --eml and --save with a file-size limit, as a disk that fills: the export must
stop at once with exit status 1 and a clear line, instead of failing every later item or
reporting success; the save's counts take in the items it never reached.
Usage: eml_disk_full_test.py OSTSCAN CORPUS_DIR"""
import os
import resource
import signal
import subprocess
import sys
import tempfile

ostscan, corpus = sys.argv[1], sys.argv[2]
sample = os.path.join(corpus, "aspose-email__Aspose.Email-for-.NET/Examples/Data/Outlook/SampleOstFile.ost")
if not os.path.exists(sample):
    print("sample file absent: skipped")
    sys.exit(0)


def limit():
    # Writes past 500 KB fail with EFBIG instead of killing the process.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (500000, 500000))


with tempfile.TemporaryDirectory() as out:
    full = subprocess.run([ostscan, "--eml", out, sample], capture_output=True, text=True)
    assert full.returncode == 0, full.stderr
    total = [l for l in full.stdout.splitlines() if l.startswith("total")][0]
    written = int(total.split("eml=")[1].split()[0])
    sizes = {f: os.path.getsize(os.path.join(out, f)) for f in os.listdir(out)}
    big = [f for f, n in sizes.items() if n > 500000]
    assert written > 20 and big, (total, len(big))

with tempfile.TemporaryDirectory() as out:
    r = subprocess.run([ostscan, "--eml", out, sample], capture_output=True, text=True,
                       preexec_fn=limit)
    assert r.returncode == 1, (r.returncode, r.stdout[-300:], r.stderr[-600:])
    assert "no room left" in r.stderr, r.stderr[-600:]
    fails = [l for l in r.stderr.splitlines() if l.startswith("emlfail")]
    # The first failure ends the export; only items already being written on other
    # threads at that moment can fail with it, and only those too large for the limit.
    assert 1 <= len(fails) <= len(big), (len(fails), len(big))
    assert len(fails) < written, (len(fails), written)
    # Nothing half-written stays under a final name: every file left is whole.
    left = os.listdir(out)
    assert left, "the items before the full disk are kept"
    for f in left:
        assert os.path.getsize(os.path.join(out, f)) == sizes[f], f

# --save under the same limit: the save line counts every listed item once, those the full
# disk came before among them, as its end text does.
with tempfile.TemporaryDirectory() as out:
    r = subprocess.run([ostscan, "--save", out, "--stamp", "x", sample], capture_output=True, text=True,
                       preexec_fn=limit)
    assert r.returncode == 1, (r.returncode, r.stdout[-300:], r.stderr[-600:])
    line = [l for l in r.stdout.splitlines() if l.startswith("save\t")][0]
    kv = dict(x.split("=", 1) for x in line.split("\t")[1:])
    assert kv["diskfull"] == "1", line
    ends = [l for l in r.stderr.splitlines() if l.startswith("log\t") and "listed items not saved" in l]
    assert ends, r.stderr[-600:]
    said = ends[-1].split(" listed items not saved")[0].split()
    not_reached, listed = int(said[-4]), int(said[-1])
    assert int(kv["notreached"]) == not_reached > 0, (line, ends[-1])
    counted = sum(int(kv[k]) for k in ("saved", "failed", "outside", "system", "notreached"))
    assert counted == listed, (line, ends[-1])
print("ok")
