#!/usr/bin/python3
"""Every contact and appointment of every sample file, saved as a message, carries its card
or event: for each file ostscan reads, three saves (--save): EML (contacts as .vcf,
appointments as .ics), EML with --all-eml, and MBOX. tests/writers/save/card_parts_check.py
then compares each .vcf and .ics, field by field as python3-vobject and python3-icalendar
read them, with the part of the same item in the .eml and in its folder's .mbox.
Usage: compare_saved_cards.py OSTSCAN CORPUS_DIR
Exits 0 when every card and event agrees (or the corpus is absent), 1 otherwise.
"""
import concurrent.futures
import csv
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "tests", "writers", "save", "card_parts_check.py")
OUTPUT = re.compile(r"^output\t(.*)$", re.M)
COUNTS = re.compile(r"contacts=(\d+) appointments=(\d+) problems=(\d+)")


def check_file(ostscan, corpus, row):
    label = row["file"]
    path = os.path.join(corpus, label)
    with tempfile.TemporaryDirectory() as work:
        roots = []
        for name, extra in (("separate", ["--format", "eml"]), ("alleml", ["--format", "eml", "--all-eml"]),
                            ("mbox", ["--format", "mbox"])):
            out = os.path.join(work, name)
            os.mkdir(out)
            run = subprocess.run([ostscan, "--save", out, "--stamp", "s"] + extra + [path],
                                 capture_output=True, timeout=600)
            found = OUTPUT.search(run.stdout.decode("utf-8", "replace"))
            if run.returncode != 0 or not found:
                if row["peer_error"]:
                    return [], 0, 0  # a file no reader reads
                return [f"{label}: ostscan --save {' '.join(extra)} exit {run.returncode}"], 0, 0
            roots.append(found.group(1))
        run = subprocess.run(["/usr/bin/python3", CHECK] + roots, capture_output=True, timeout=600)
        text = run.stdout.decode("utf-8", "replace")
        counts = COUNTS.search(text)
        problems = [f"{label}: {line}" for line in text.splitlines() if not COUNTS.match(line)]
        if run.returncode != 0 and not problems:
            problems.append(f"{label}: check exit {run.returncode}: {run.stderr.decode()[-500:]}")
        if not counts:
            return problems, 0, 0
        return problems, int(counts.group(1)), int(counts.group(2))


def main():
    ostscan, corpus = sys.argv[1], sys.argv[2]
    corpus = os.environ.get("QV_CORPUS_DIR") or corpus
    manifest = os.path.join(corpus, "MANIFEST.tsv")
    if not os.path.exists(manifest):
        print("corpus absent; nothing compared")
        return 0
    with open(manifest, newline="") as f:
        rows = [r for r in csv.DictReader(f, delimiter="\t") if r["variant"] in ("Unicode", "ANSI")]
    problems, contacts, appointments = [], 0, 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for found, c, a in pool.map(lambda r: check_file(ostscan, corpus, r), rows):
            problems.extend(found)
            contacts += c
            appointments += a
    for p in problems:
        print(p)
    print(f"{contacts} contacts and {appointments} appointments compared, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
