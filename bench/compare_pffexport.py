#!/usr/bin/python3
"""Compares ostscan with Debian's pffexport on every Unicode and ANSI sample file.

For each file: the folder paths and the number of messages in each folder must agree
(pffexport writes one directory per folder and one per item); for the real OST files
the subjects must agree as well. Usage: compare_pffexport.py OSTSCAN CORPUS_DIR
Exits 0 when everything agrees (or the corpus is absent), 1 otherwise.
"""
import collections
import concurrent.futures
import csv
import os
import re
import subprocess
import sys
import tempfile

ITEM_DIR = re.compile(r"^(Message|Contact|Appointment|Meeting|Task|Note|Activity|"
                      r"DistributionList|Document|Item|Conflict|RSSFeed|Email)\d{5}$")
# Characters pffexport does not keep in a directory name.
UNSAFE = set('\\/:*?"<>|~')

# Message classes pffexport does not export as items; ostscan's counts leave them out.
NOT_EXPORTED = ("IPM.Microsoft.ScheduleData.FreeBusy", "IPM.AbchPerson")
# pffexport names an unnamed folder, or the second of two sibling folders of one name,
# "Folder" and five digits; both sides file such folders under "<parent>/?".
RENAMED = re.compile(r"^Folder\d{5}$")

# Files where ostscan finds more message nodes under a folder than pffexport: the node
# tree still holds messages that the folder's contents table no longer lists (deleted or
# replaced items), and the scan follows the node tree. There ostscan's count may exceed
# pffexport's, and pffexport's subjects must all be among ostscan's.
MORE_NODES = {
    "aspose-email__Aspose.Email-for-.NET/Examples/Data/Outlook/Chunks/Test_part1.pst":
        "Contacts holds 12 earlier versions of its 9 contacts as message nodes",
    "emk__pstsdk/test/test_unicode.pst":
        "two IPM.Post nodes that no contents table lists",
    "emk__pstsdk/test/test_ansi.pst":
        "an IPM.Post node that no contents table lists",
}

# Files whose folder names cannot be compared as text: pffexport decodes 8-bit names with
# code page 1252 whatever the file's own code page, and writes some bytes as others. There
# the tree's shape is compared instead: the depth and message count of every folder.
SHAPE_ONLY = {
    "markb-trustifi__pst-extractor/src/__tests__/testdata/contacts97-2002.pst":
        "folder names in code page 932 (Japanese)",
}


def shape(folders):
    return sorted((p.count("/") + (1 if p else 0), n) for p, n in folders.items())


def norm(name):
    return "".join("_" if (c in UNSAFE or ord(c) < 0x20) else c for c in name)


def norm_path(path):
    return "/".join(norm(p) for p in path.split("/")) if path else ""


def run_ostscan(ostscan, path):
    out = subprocess.run([ostscan, "--summaries", path], capture_output=True, timeout=120)
    if out.returncode != 0:
        return None, None, out.stderr.decode("utf-8", "replace")
    folders = collections.Counter()
    subjects = collections.defaultdict(collections.Counter)
    seen = set()
    alias = {}  # ostscan path -> compared path
    for line in out.stdout.decode("utf-8").splitlines():
        f = line.split("\t")
        if f[0] == "folder":
            path = norm_path(f[1])
            parent, _, name = path.rpartition("/")
            parent = alias.get(parent, parent)
            cmp = f"{parent}/{name}" if parent else name
            if path in seen or name.startswith("Folder #"):
                cmp = f"{parent}/?" if parent else "?"
            seen.add(path)
            alias[path] = cmp
            folders.setdefault(cmp, 0)
        elif f[0] == "item":
            if f[2].startswith(NOT_EXPORTED):
                continue
            cmp = alias.get(norm_path(f[1]), norm_path(f[1]))
            folders[cmp] += 1
            subjects[cmp][f[3].strip()] += 1
    return folders, subjects, ""


def outlook_subject(item_dir):
    kind = re.sub(r"\d+$", "", os.path.basename(item_dir))
    for name in ("OutlookHeaders.txt", kind + ".txt"):
        try:
            with open(os.path.join(item_dir, name), encoding="utf-8", errors="replace") as fh:
                for line in fh:
                    if line.startswith("Subject:"):
                        return line.split(":", 1)[1].strip()
        except OSError:
            pass
    return ""


def run_pffexport(path, work):
    target = os.path.join(work, "out")
    subprocess.run(["pffexport", "-q", "-t", target, path], capture_output=True, timeout=240)
    root = target + ".export"
    if not os.path.isdir(root):
        return None, None
    folders = collections.Counter()
    subjects = collections.defaultdict(collections.Counter)

    def walk(d, rel):
        folders.setdefault(rel, 0)
        for name in sorted(os.listdir(d)):
            full = os.path.join(d, name)
            if not os.path.isdir(full):
                continue
            if ITEM_DIR.match(name):
                folders[rel] += 1
                subjects[rel][outlook_subject(full)] += 1
            else:
                sub = "?" if RENAMED.match(name) else name
                walk(full, f"{rel}/{sub}" if rel else sub)

    walk(root, "")
    return folders, subjects


def compare(ostscan, corpus, row):
    path = os.path.join(corpus, row["file"])
    with tempfile.TemporaryDirectory() as work:
        ours, our_subjects, err = run_ostscan(ostscan, path)
        theirs, their_subjects = run_pffexport(path, work)
    problems = []
    if theirs is None:
        return row["file"], ["pffexport wrote nothing"] if ours else [], True
    if ours is None:
        return row["file"], [f"ostscan failed: {err.strip()}"], False
    more = row["file"] in MORE_NODES
    if row["file"] in SHAPE_ONLY:
        if shape(ours) != shape(theirs):
            problems.append(f"folder shapes: ostscan {shape(ours)}, pffexport {shape(theirs)}")
        return row["file"], problems, False
    for p in sorted(set(ours) | set(theirs)):
        if p not in ours:
            problems.append(f"folder only in pffexport: {p!r} ({theirs[p]})")
        elif p not in theirs:
            problems.append(f"folder only in ostscan: {p!r} ({ours[p]})")
        elif ours[p] != theirs[p] and not (more and ours[p] > theirs[p]):
            problems.append(f"messages in {p!r}: ostscan {ours[p]}, pffexport {theirs[p]}")
    if row.get("client") == "SO" or more:
        for p in sorted(set(our_subjects) | set(their_subjects)):
            mine = our_subjects.get(p, collections.Counter())
            other = their_subjects.get(p, collections.Counter())
            if (other - mine) if more else (mine != other):
                problems.append(f"subjects in {p!r}: ostscan {dict(our_subjects.get(p, {}))}, "
                                f"pffexport {dict(their_subjects.get(p, {}))}")
    return row["file"], problems, False


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    ostscan, corpus = sys.argv[1], sys.argv[2]
    # A worktree that does not sit beside the shared folder names it in the environment.
    corpus = os.environ.get("QV_CORPUS_DIR") or corpus
    manifest = os.path.join(corpus, "MANIFEST.tsv")
    if not os.path.exists(manifest):
        print("corpus absent: nothing compared")
        return 0
    with open(manifest, encoding="utf-8") as fh:
        rows = [r for r in csv.DictReader(fh, delimiter="\t")
                if r["variant"] in ("Unicode", "ANSI")]
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda r: compare(ostscan, corpus, r), rows))
    for name, problems, skipped in results:
        if skipped:
            print(f"skip  {name}: {'; '.join(problems) or 'pffexport refuses it'}")
        elif not problems:
            note = (f" (more nodes: {MORE_NODES[name]})" if name in MORE_NODES else
                    f" (shape only: {SHAPE_ONLY[name]})" if name in SHAPE_ONLY else "")
            print(f"ok    {name}{note}")
        else:
            failed += 1
            print(f"FAIL  {name}")
            for p in problems:
                print(f"      {p}")
    print(f"{len(rows)} files, {failed} disagree")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
