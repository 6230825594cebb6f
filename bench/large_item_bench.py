#!/usr/bin/python3
"""The time and peak memory of saving one large item in each form. A built file of one
message (a large attachment and a large body, the builder's shape for --messages 1) is
saved with ostscan --save DIR --format msg|eml|mbox, and as msg and eml with --attachments
(each item's attachments also saved as files: the forms "msg+att", "eml+att"); each run's
wall time, the bytes it wrote, their rate, and the peak resident memory of the process are
printed, one line each.
A second ostscan (an earlier build) given with --before runs the same saves first, so the
two can be set side by side in one run; the outputs of both are compared byte for byte
(a save fixes each item's MIME boundaries).
--shape rtf gives the message its body as compressed RTF besides its plain text
(qvmakeost --rtf-body): the .msg then carries that RTF, the .eml and MBOX its text as a part.
--shape rtf-only gives it that RTF alone (qvmakeost --rtf-only): the .eml and MBOX body part
is then the RTF's text.
--shape embedded puts that message inside a short mail as its embedded message (qvmakeost
--embedded): the large values are then the nested item's.
With --kind contact or appointment the one item is a contact or an appointment whose note
or description is the large body: the eml form saves it as .vcf or .ics, the form "eml-all"
(--all-eml) as an .eml that carries that card or event as a part.
Usage: large_item_bench.py OSTSCAN QVMAKEOST [--before OSTSCAN] [--size-mb N]...
       [--layout unicode512|unicode4k|ansi] [--code-page CP] [--shape plain|rtf|rtf-only|embedded]
       [--kind mail|contact|appointment] [--keep DIR] [--flips N [--flip-seed S]]
--code-page CP (with --layout ansi): the body is 8-bit text of that code page (932, 936,
949, 54936, ...), with characters of two bytes among its words.
--flips N saves a damaged copy instead: N bytes flipped at random (seed S, default 1),
so that blocks of the large body fail their checks or are lost; a save that names
damaged items (status 4) then counts as done.
A benchmark, not a test: the figures depend on the machine; nothing is asserted but that
every save succeeds (and that both builds write the same bytes).
"""
import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time

# (name, ostscan's save options)
FORMATS = (("msg", ["--format", "msg"]), ("eml", ["--format", "eml"]), ("mbox", ["--format", "mbox"]),
           ("msg+att", ["--format", "msg", "--attachments"]), ("eml+att", ["--format", "eml", "--attachments"]))


def run_measured(argv):
    """Runs argv; answers (exit status, seconds, peak resident MB)."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.monotonic() - start
    proc.stderr.read()
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, seconds, usage.ru_maxrss / 1024.0


def tree_bytes(root):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(root) for f in files)


def same_tree(a, b):
    """Whether two save folders hold the same files with the same bytes (the folder named
    after the save's time is compared by its content)."""
    def files(root):
        out = {}
        for d, _, names in os.walk(root):
            for n in names:
                rel = os.path.relpath(os.path.join(d, n), root).split(os.sep)
                out["/".join(rel[1:])] = os.path.join(d, n)  # drop the time-stamped top folder
        return out
    fa, fb = files(a), files(b)
    return fa.keys() == fb.keys() and all(filecmp.cmp(fa[k], fb[k], shallow=False) for k in fa)


def flipped_copy(path, flips, seed):
    """A copy of path with flips bytes changed, each xor a non-zero value, drawn from a
    generator seeded by the file's name and the seed."""
    out = f"{path[:-4]}-flipped-{seed}-{flips}.pst"
    if not os.path.exists(out):
        import random
        # Byte by byte in a copy: this process stays small, for its children's peaks start
        # from what it holds when they are made.
        shutil.copyfile(path, out)
        size = os.path.getsize(out)
        r = random.Random(f"flip:{os.path.basename(path)}:{seed}")
        with open(out, "r+b") as f:
            for _ in range(flips):
                k = r.randrange(size)
                f.seek(k)
                b = f.read(1)[0] ^ r.randrange(1, 256)
                f.seek(k)
                f.write(bytes([b]))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ostscan")
    ap.add_argument("qvmakeost")
    ap.add_argument("--before")
    ap.add_argument("--size-mb", type=int, action="append")
    ap.add_argument("--layout", default="unicode512")
    ap.add_argument("--code-page", type=int)
    ap.add_argument("--shape", choices=("plain", "rtf", "rtf-only", "embedded"), default="plain")
    ap.add_argument("--kind", default="mail", choices=("mail", "contact", "appointment"))
    ap.add_argument("--keep")
    ap.add_argument("--flips", type=int, default=0)
    ap.add_argument("--flip-seed", type=int, default=1)
    args = ap.parse_args()
    sizes = args.size_mb or [30, 60]
    work = args.keep or tempfile.mkdtemp(prefix="qv-large-item-")
    os.makedirs(work, exist_ok=True)
    builds = [("before", args.before)] if args.before else []
    builds.append(("this", args.ostscan))
    failed = False
    print("size_mb\tfile_mb\tbuild\tformat\tseconds\twritten_mb\tmb_per_s\tpeak_mb")
    try:
        for size in sizes:
            extra = ["--code-page", str(args.code_page)] if args.code_page else []
            extra += {"plain": [], "rtf": ["--rtf-body"], "rtf-only": ["--rtf-only"], "embedded": ["--embedded"]}[args.shape]
            path = os.path.join(work, f"one-{args.kind}-{args.layout}"
                                      f"{'-cp' + str(args.code_page) if args.code_page else ''}-{args.shape}-{size}.pst")
            if not os.path.exists(path):
                kind = [] if args.kind == "mail" else ["--kind", args.kind]
                subprocess.run([args.qvmakeost, "--out", path, "--layout", args.layout, "--encoding", "none",
                                "--pst", "--messages", "1", "--size-mb", str(size), "--seed", "5"] + extra + kind,
                               check=True, capture_output=True)
            if args.flips:
                path = flipped_copy(path, args.flips, args.flip_seed)
            file_mb = os.path.getsize(path) / 1e6
            forms = FORMATS if args.kind == "mail" else FORMATS + (("eml-all", ["--format", "eml", "--all-eml"]),)
            for fmt, options in forms:
                outs = {}
                for name, ostscan in builds:
                    out = os.path.join(work, f"{name}-{size}-{fmt.replace('+', '-')}")
                    shutil.rmtree(out, ignore_errors=True)
                    os.mkdir(out)
                    status, seconds, peak = run_measured(
                        [ostscan, "--save", out] + options + [path])
                    written = tree_bytes(out) / 1e6
                    if status != 0 and not (args.flips and status == 4):
                        failed = True
                    print(f"{size}\t{file_mb:.0f}\t{name}\t{fmt}\t{seconds:.2f}\t{written:.0f}\t"
                          f"{written / seconds if seconds else 0:.0f}\t{peak:.0f}"
                          + ("" if status == 0 else f"\tSTATUS {status}"), flush=True)
                    outs[name] = out
                if "before" in outs and not same_tree(outs["before"], outs["this"]):
                    print(f"{size}\t{fmt}: the two builds wrote different bytes", flush=True)
                    failed = True
                for out in outs.values():
                    shutil.rmtree(out, ignore_errors=True)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
