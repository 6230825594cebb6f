#!/usr/bin/python3
"""Writes every message of every Unicode sample file with ostscan --eml on one thread and on
several, with the same boundary seed, in Standard and Advanced mode, and checks that both
runs give the same files byte for byte and the same standard output. Then a built file is
exported on several threads and stopped with SIGINT part way: every file left must be one
that the full run wrote, byte for byte. Summaries (--summaries in every mode, Deep mode's
also from a loaded snapshot) read on several threads must print what one thread prints, on
every sample (ANSI ones too) and on built files.
Usage: compare_parallel_eml.py OSTSCAN QVMAKEOST CORPUS_DIR
Exits 0 when everything agrees (the corpus part is skipped when the corpus is absent).
"""
import csv
import filecmp
import os
import signal
import subprocess
import sys
import tempfile
import time


def export(ostscan, path, outdir, threads, mode="standard"):
    os.mkdir(outdir)
    return subprocess.run([ostscan, "--mode", mode, "--eml", outdir, "--threads", str(threads),
                           "--seed", "31", path], capture_output=True, timeout=600)


def same_tree(a, b):
    names = sorted(os.listdir(a))
    if names != sorted(os.listdir(b)):
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, names, shallow=False)
    return not mismatch and not errors


def corpus_files(corpus):
    manifest = os.path.join(corpus, "MANIFEST.tsv")
    if not os.path.exists(manifest):
        return []
    with open(manifest, newline="") as f:
        return [os.path.join(corpus, r["file"]) for r in csv.DictReader(f, delimiter="\t")
                if r["variant"] == "Unicode" and not r["peer_error"]]


def check_samples(ostscan, corpus, problems):
    checked = 0
    for path in corpus_files(corpus):
        for mode in ("standard", "advanced"):
            with tempfile.TemporaryDirectory() as work:
                one = export(ostscan, path, os.path.join(work, "one"), 1, mode)
                many = export(ostscan, path, os.path.join(work, "many"), 6, mode)
                label = f"{os.path.basename(path)} ({mode})"
                if one.returncode != many.returncode:
                    problems.append(f"{label}: exit {one.returncode} and {many.returncode}")
                    continue
                if one.returncode not in (0, 4):  # 4: items not saved, counted and warned of
                    continue
                if one.stdout != many.stdout:
                    problems.append(f"{label}: standard output differs")
                if not same_tree(os.path.join(work, "one"), os.path.join(work, "many")):
                    problems.append(f"{label}: the .eml files differ")
                checked += 1
    return checked


def summaries(ostscan, args, threads):
    return subprocess.run([ostscan, "--summaries", "--threads", str(threads)] + args,
                          capture_output=True, timeout=600)


def compare_summaries(ostscan, label, args, problems):
    one = summaries(ostscan, args, 1)
    many = summaries(ostscan, args, 6)
    if one.returncode != many.returncode:
        problems.append(f"{label} summaries: exit {one.returncode} and {many.returncode}")
    elif one.stdout != many.stdout:
        problems.append(f"{label} summaries: standard output differs")
    return 1 if one.returncode == 0 else 0


def all_samples(corpus):
    manifest = os.path.join(corpus, "MANIFEST.tsv")
    if not os.path.exists(manifest):
        return []
    with open(manifest, newline="") as f:
        return [os.path.join(corpus, r["file"]) for r in csv.DictReader(f, delimiter="\t")
                if not r["peer_error"]]


def check_summaries(ostscan, makeost, corpus, problems):
    checked = 0
    for path in all_samples(corpus):
        for mode in ("standard", "advanced", "deep"):
            checked += compare_summaries(ostscan, f"{os.path.basename(path)} ({mode})",
                                         ["--mode", mode, path], problems)
    with tempfile.TemporaryDirectory() as work:
        for layout in ("unicode512", "unicode4k", "ansi"):
            box = os.path.join(work, f"{layout}.ost")
            subprocess.run([makeost, "--out", box, "--messages", "3000", "--size-mb", "12",
                            "--layout", layout], check=True, capture_output=True, timeout=600)
            for mode in ("standard", "advanced", "deep"):
                checked += compare_summaries(ostscan, f"built {layout} ({mode})",
                                             ["--mode", mode, box], problems)
            # A loaded Deep result finds its XBLOCKs' data blocks by a search of the file.
            snap = os.path.join(work, f"{layout}.snap")
            subprocess.run([ostscan, "--mode", "deep", "--snapshot-save", snap, box],
                           check=True, capture_output=True, timeout=600)
            checked += compare_summaries(ostscan, f"built {layout} (deep, loaded)",
                                         ["--snapshot-load", snap], problems)
    return checked


def check_stop(ostscan, makeost, problems):
    with tempfile.TemporaryDirectory() as work:
        box = os.path.join(work, "box.ost")
        subprocess.run([makeost, "--out", box, "--messages", "6000", "--size-mb", "40"],
                       check=True, capture_output=True, timeout=600)
        full = os.path.join(work, "full")
        if export(ostscan, box, full, 1).returncode != 0:
            problems.append("built file: the full export failed")
            return
        part = os.path.join(work, "part")
        os.mkdir(part)
        proc = subprocess.Popen([ostscan, "--eml", part, "--threads", "6", "--seed", "31", box],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Stop once the first files are there: how many exist then does not matter.
        deadline = time.time() + 300
        while time.time() < deadline and proc.poll() is None and len(os.listdir(part)) < 50:
            time.sleep(0.01)
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=300)
        if proc.returncode != 3:
            problems.append(f"stopped export: exit {proc.returncode}, not the stopped status 3")
        left = sorted(os.listdir(part))
        if not left:
            problems.append("stopped export: no file written")
        for name in left:
            if not filecmp.cmp(os.path.join(part, name), os.path.join(full, name), shallow=False):
                problems.append(f"stopped export: {name} is not the file of the full run")
        total = [l for l in out.decode().splitlines() if l.startswith("total\t")]
        if not total or f"eml={len(left)}\t" not in total[0] + "\t" or "stopped=1" not in total[0]:
            problems.append(f"stopped export: total line {total} for {len(left)} files")


def main():
    ostscan, makeost, corpus = sys.argv[1], sys.argv[2], sys.argv[3]
    corpus = os.environ.get("QV_CORPUS_DIR") or corpus
    problems = []
    checked = check_samples(ostscan, corpus, problems)
    cSummaries = check_summaries(ostscan, makeost, corpus, problems)
    check_stop(ostscan, makeost, problems)
    for p in problems:
        print(p)
    print(f"{checked} sample exports compared, {cSummaries} summary runs compared, stop checked, "
          f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
