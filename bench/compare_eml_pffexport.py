#!/usr/bin/python3
"""Writes every message of every Unicode sample file as .eml with ostscan --eml and checks it.

For each file that ostscan reads: the total line reports failed=0 and one .eml per message,
and Python's email package reads every .eml without a defect (nested messages included).
For the real OST files (client "SO") the subjects and attachment counts of the .eml files
agree with pffexport's items: every (subject, attachments) pair that pffexport writes is
among the .eml files', as many times.
Usage: compare_eml_pffexport.py OSTSCAN CORPUS_DIR
Exits 0 when everything agrees (or the corpus is absent), 1 otherwise.
"""
import collections
import csv
import os
import re
import subprocess
import sys
import tempfile
from email import policy
from email.parser import BytesParser

ITEM_DIR = re.compile(r"^(Message|Contact|Appointment|Meeting|Task|Note|Activity|"
                      r"DistributionList|Document|Item|Conflict|RSSFeed|Email)\d{5}$")
TOTAL = re.compile(r"^total\tfolders=(\d+)\tmessages=(\d+)\teml=(\d+)\tfailed=(\d+)$")


def defects_of(msg, where, out):
    for d in msg.defects:
        out.append(f"{where}: {d!r}")
    for name in ("Subject", "From", "To", "Date"):
        try:
            str(msg.get(name, ""))
        except Exception as e:  # a header Python cannot even read
            out.append(f"{where}: {name}: {e!r}")
    if msg.is_multipart():
        for i, part in enumerate(msg.iter_parts()):
            defects_of(part, f"{where}/{i}", out)
    elif msg.get_content_type() == "message/rfc822":
        defects_of(msg.get_content(), f"{where}/msg", out)
    else:
        try:
            msg.get_content()
        except Exception as e:
            out.append(f"{where}: content: {e!r}")


def eml_items(folder, problems, label):
    items = collections.Counter()
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".eml"):
            problems.append(f"{label}: stray file {name} in the output folder")
            continue
        with open(os.path.join(folder, name), "rb") as f:
            msg = BytesParser(policy=policy.default).parse(f)
        found = []
        defects_of(msg, name, found)
        problems.extend(f"{label}: {d}" for d in found)
        subject = " ".join(str(msg.get("Subject", "")).split())
        attachments = sum(1 for p in (msg.iter_parts() if msg.is_multipart() else [])
                          if p.get_filename() and p.get_filename() != "rtf-body.rtf")
        items[(subject, attachments)] += 1
    return items


def pff_items(path, work):
    out = os.path.join(work, "pff")
    subprocess.run(["pffexport", "-q", "-t", out, path], capture_output=True, timeout=300)
    items = collections.Counter()
    for root, dirs, files in os.walk(out + ".export"):
        # Items inside an attachment are embedded ones, parts of the .eml of their item.
        dirs[:] = [d for d in dirs if d != "Attachments"]
        for d in dirs:
            if not ITEM_DIR.match(d) or not d.startswith(("Message", "Meeting", "Email")):
                continue
            item = os.path.join(root, d)
            subject = ""
            # Mail keeps its fields in OutlookHeaders.txt, meetings in Meeting.txt.
            for name in ("OutlookHeaders.txt", "Meeting.txt"):
                headers = os.path.join(item, name)
                if not os.path.exists(headers):
                    continue
                with open(headers, encoding="utf-8", errors="replace") as f:
                    for line in f:
                        if line.startswith("Subject:"):
                            subject = " ".join(line[len("Subject:"):].split())
                            break
                break
            att = os.path.join(item, "Attachments")
            n = len(os.listdir(att)) if os.path.isdir(att) else 0
            items[(subject, n)] += 1
    return items


def main():
    ostscan, corpus = sys.argv[1], sys.argv[2]
    # A worktree that does not sit beside the shared folder names it in the environment.
    corpus = os.environ.get("QV_CORPUS_DIR") or corpus
    manifest = os.path.join(corpus, "MANIFEST.tsv")
    if not os.path.exists(manifest):
        print("corpus absent; nothing compared")
        return 0
    problems = []
    with open(manifest, newline="") as f:
        rows = [r for r in csv.DictReader(f, delimiter="\t") if r["variant"] == "Unicode"]
    checked = 0
    for row in rows:
        path = os.path.join(corpus, row["file"])
        with tempfile.TemporaryDirectory() as work:
            outdir = os.path.join(work, "eml")
            os.mkdir(outdir)
            run = subprocess.run([ostscan, "--eml", outdir, path], capture_output=True,
                                 timeout=300)
            if run.returncode != 0:
                if not row["peer_error"]:
                    problems.append(f"{row['file']}: ostscan exit {run.returncode}")
                continue
            total = [m for m in (TOTAL.match(l) for l in run.stdout.decode().splitlines()) if m]
            if not total:
                problems.append(f"{row['file']}: no total line with eml counts")
                continue
            _, messages, eml, failed = (int(x) for x in total[0].groups())
            if failed != 0 or eml != messages:
                problems.append(f"{row['file']}: messages={messages} eml={eml} failed={failed}")
            label = row["file"]
            ours = eml_items(outdir, problems, label)
            if sum(ours.values()) != eml:
                problems.append(f"{label}: {sum(ours.values())} files for eml={eml}")
            if row["client"] == "SO":
                theirs = pff_items(path, work)
                missing = theirs - ours
                for (subject, n), count in missing.items():
                    problems.append(f"{label}: pffexport item {subject!r} with {n} attachments "
                                    f"x{count} has no matching .eml")
            checked += 1
    for p in problems:
        print(p)
    print(f"{checked} files written and read back, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
