#!/usr/bin/env python3
"""Random byte changes in every sample file, each mode: which runs end silent with fewer
messages than the whole file lists in that mode (a silent partial result), and whether the
whole files scan without a warning.

usage: flip_sweep.py OSTSCAN CORPUS_DIR [--seeds 5] [--flips N] [--out DIR] [--jobs N]

For every sample (the rows of CORPUS_DIR/MANIFEST.tsv) and seed 1..--seeds, the file is
copied with --flips bytes changed: Python's random.Random(seed) picks each position past
the first 512 bytes (the header) with randrange and xors it with randrange(1, 256), the
recipe of the accounting tests' FlipBytes. Each copy is scanned in Standard, Advanced and
Deep mode; a run is a silent partial one when it exits 0 and lists fewer messages than
the whole file does in that mode. With --out, every whole file's ostscan output in each
mode is written to DIR (to compare two builds byte for byte); the totals go to stdout.
"""
import argparse
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile

MODES = ("standard", "advanced", "deep")


def flip(data, seed, count):
    b = bytearray(data)
    if len(b) <= 512:
        return bytes(b)
    rng = random.Random(seed)
    for _ in range(count):
        i = rng.randrange(512, len(b))
        b[i] ^= rng.randrange(1, 256)
    return bytes(b)


def scan(ostscan, path, mode):
    r = subprocess.run([ostscan, "--mode", mode, "--threads", "1", path], capture_output=True, timeout=600)
    msgs = None
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        if line.startswith("total\t"):
            for field in line.split("\t"):
                if field.startswith("messages="):
                    msgs = int(field[len("messages="):])
    return r.returncode, msgs, r.stdout


def samples(corpus):
    with open(os.path.join(corpus, "MANIFEST.tsv"), encoding="utf-8") as f:
        rows = f.read().splitlines()[1:]
    return [os.path.join(corpus, r.split("\t")[0]) for r in rows if r]


def one_sample(args, path, tmp):
    out = []
    data = open(path, "rb").read()
    whole = {}
    for mode in MODES:
        rc, msgs, stdout = scan(args.ostscan, path, mode)
        whole[mode] = msgs
        out.append(("whole", path, 0, mode, rc, msgs, stdout))
    for seed in range(1, args.seeds + 1):
        fd, copy = tempfile.mkstemp(suffix=".pst", dir=tmp)
        with os.fdopen(fd, "wb") as f:
            f.write(flip(data, seed, args.flips))
        for mode in MODES:
            rc, msgs, stdout = scan(args.ostscan, copy, mode)
            out.append(("flipped", path, seed, mode, rc, msgs, stdout))
        os.unlink(copy)
    return whole, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ostscan")
    ap.add_argument("corpus")
    ap.add_argument("--seeds", type=int, default=5)
    ap.add_argument("--flips", type=int, default=40)
    ap.add_argument("--out")
    ap.add_argument("--jobs", type=int, default=4)
    args = ap.parse_args()
    if args.out:
        os.makedirs(args.out, exist_ok=True)
    silent = {m: [] for m in MODES}
    warned_whole = []
    runs = 0
    with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {pool.submit(one_sample, args, p, tmp): p for p in samples(args.corpus)}
        for fut in concurrent.futures.as_completed(futures):
            whole, results = fut.result()
            for kind, path, seed, mode, rc, msgs, stdout in results:
                name = os.path.relpath(path, args.corpus)
                if kind == "whole":
                    if rc == 4:
                        warned_whole.append((name, mode))
                    if args.out:
                        safe = name.replace("/", "__")
                        with open(os.path.join(args.out, f"{safe}.{mode}.txt"), "wb") as f:
                            f.write(stdout)
                    continue
                runs += 1
                if rc == 0 and msgs is not None and whole[mode] is not None and msgs < whole[mode]:
                    silent[mode].append(f"{name} seed {seed}: {msgs} of {whole[mode]}")
    print(f"flipped runs per mode: {runs // len(MODES)}")
    for mode in MODES:
        print(f"silent partial {mode}: {len(silent[mode])}")
        for s in sorted(silent[mode]):
            print(f"  {s}")
    print(f"whole files with a warning: {len(warned_whole)}")
    for name, mode in sorted(warned_whole):
        print(f"  {name} ({mode})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
