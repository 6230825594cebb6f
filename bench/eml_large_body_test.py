#!/usr/bin/python3
"""ostscan --eml writes a large body from the file's blocks in pieces, as the EML save does:
for built files of one message (a large body and a large attachment) in the ANSI and the
Unicode layout, the .eml of --eml has the bytes of the save's .eml (MIME boundaries aside),
and its peak memory does not grow with the body: a file whose body is some 11 MB larger
costs the export only a few MB more (a body read whole costs about three times its size).
Usage: eml_large_body_test.py OSTSCAN QVMAKEOST
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

ostscan, qvmakeost = sys.argv[1], sys.argv[2]
BOUNDARY = re.compile(rb"__=_Part_Boundary_[0-9_.]+")
# Sizes asked of the builder, in MB.
SMALL, LARGE = 4, 20
# Half the difference in the file's body, which is about 70% of the size asked.
MOST_GROWTH_MB = (LARGE - SMALL) * 0.7 / 2
# Set by the build: above 1 in a sanitizer build.
SANITIZED = int(os.environ.get("QV_DRIVER_SLOWDOWN", "1")) > 1


def run(argv):
    """Runs argv; answers (exit status, peak resident MB)."""
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss / 1024.0, err


def same_but_boundaries(a, b):
    """Whether two files hold the same lines, MIME boundaries aside: read a line at a time,
    so that this process stays small (a child started later counts its size in its peak)."""
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            la, lb = fa.readline(), fb.readline()
            if BOUNDARY.sub(b"B", la) != BOUNDARY.sub(b"B", lb):
                return False
            if not la:
                return True


def only_eml(folder):
    found = glob.glob(os.path.join(folder, "**", "*.eml"), recursive=True)
    return found[0] if len(found) == 1 else None


def main():
    failures = []
    work = tempfile.mkdtemp(prefix="qv-eml-large-body-")
    try:
        for layout in ("unicode512", "ansi"):
            peaks = {}
            for size in (SMALL, LARGE):
                path = os.path.join(work, f"{layout}-{size}.pst")
                subprocess.run([qvmakeost, "--out", path, "--layout", layout, "--encoding", "none", "--pst",
                                "--messages", "1", "--size-mb", str(size), "--seed", "5"],
                               check=True, capture_output=True)
                export, save = os.path.join(work, "export"), os.path.join(work, "save")
                for d in (export, save):
                    shutil.rmtree(d, ignore_errors=True)
                    os.mkdir(d)
                status, peak, err = run([ostscan, "--eml", export, "--threads", "1", "--seed", "3", path])
                if status != 0:
                    failures.append(f"{layout} {size}: --eml status {status}: {err[-300:]}")
                    continue
                peaks[size] = peak
                status, _, err = run([ostscan, "--save", save, "--format", "eml", "--threads", "1", path])
                a, b = only_eml(export), only_eml(save)
                if status != 0 or not a or not b:
                    failures.append(f"{layout} {size}: no .eml to compare (save status {status})")
                    continue
                if not same_but_boundaries(a, b):
                    failures.append(f"{layout} {size}: the .eml of --eml differs from the save's")
                os.remove(path)
            # A sanitizer build's allocator keeps freed memory back for a while: its peaks
            # tell nothing of what the export holds, so only the bytes are compared there.
            if len(peaks) == 2 and not SANITIZED and peaks[LARGE] - peaks[SMALL] > MOST_GROWTH_MB:
                failures.append(f"{layout}: peak grew from {peaks[SMALL]:.0f} MB to {peaks[LARGE]:.0f} MB "
                                f"with a body some {(LARGE - SMALL) * 0.7:.0f} MB larger")
            print(f"{layout}: peaks {', '.join(f'{k} MB file {v:.0f} MB' for k, v in sorted(peaks.items()))}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
