#!/usr/bin/python3
"""ostscan's stops and its options in every mode, through the driver.

- --eml in each mode (Deep too) writes one file per listed message and counts them.
- A signal (SIGTERM, SIGINT) sent while --eml or --save writes stops the job: the exit status
  is 3, the total (or save) line says stopped=1 with the counts of what was done, and the
  counts match the files left.
- A signal there from the very start (sent before ostscan runs, held until it lets it in)
  stops the run before any work, as a stop: status 3 and "stopped", never the end of the
  process by the signal, nor a line of work done.
- An option a mode cannot honour is refused (status 2) instead of being dropped.
Usage: ostscan_stop_modes_test.py OSTSCAN QVMAKEOST
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

ostscan, makeost = sys.argv[1], sys.argv[2]
problems = []


def fields(line):
    return dict(f.split("=", 1) for f in line.split("\t")[1:] if "=" in f)


def line_of(out, tag):
    found = [l for l in out.splitlines() if l.startswith(tag + "\t")]
    return fields(found[0]) if found else None


def check_eml_each_mode(box, work):
    for mode in ("standard", "advanced", "deep"):
        out = os.path.join(work, "eml-" + mode)
        os.mkdir(out)
        r = subprocess.run([ostscan, "--mode", mode, "--eml", out, "--threads", "2", box],
                           capture_output=True, text=True, timeout=600)
        total = line_of(r.stdout, "total")
        if r.returncode != 0 or not total or "eml" not in total:
            problems.append(f"{mode} --eml: exit {r.returncode}, total {total}")
            continue
        files = len(os.listdir(out))
        if int(total["messages"]) == 0 or int(total["eml"]) != int(total["messages"]) or files != int(total["eml"]):
            problems.append(f"{mode} --eml: total {total}, {files} files")


def finished_files(watch):
    """The files below watch under their final names. The save writes each item under a
    hidden temporary name (".qvsave-...") on its reading threads, many items ahead, and
    renames it into place only when the saving thread reaches it; a stop removes those
    never renamed. So only the visible names are the items done."""
    return [f for _, _, names in os.walk(watch) for f in names if not f.startswith(".")]


def stop_midway(args, watch, sig, enough):
    """Runs ostscan with args, sends sig once watch holds `enough` finished files (found
    anywhere below it), and answers the completed process's status and output."""
    proc = subprocess.Popen([ostscan] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.time() + 300
    while time.time() < deadline and proc.poll() is None:
        if len(finished_files(watch)) >= enough:
            break
        time.sleep(0.005)
    sent = proc.poll() is None
    proc.send_signal(sig)
    out, err = proc.communicate(timeout=300)
    return sent, proc.returncode, out, err


def check_stopped_eml(box, work):
    for mode, sig in (("standard", signal.SIGTERM), ("advanced", signal.SIGINT), ("deep", signal.SIGTERM)):
        out = os.path.join(work, "stop-" + mode)
        os.mkdir(out)
        sent, rc, stdout, err = stop_midway(["--mode", mode, "--eml", out, "--threads", "2", box], out, sig, 40)
        label = f"{mode} --eml stopped by {sig.name}"
        if not sent:
            problems.append(f"{label}: ended before the signal")
            continue
        total = line_of(stdout, "total")
        if rc != 3 or not total or total.get("stopped") != "1":
            problems.append(f"{label}: exit {rc}, total {total}, {err[-200:]}")
            continue
        files = len(os.listdir(out))
        written, failed, unwritten = int(total["eml"]), int(total["failed"]), int(total["unwritten"])
        if written != files or unwritten == 0 or written + failed + unwritten != int(total["messages"]):
            problems.append(f"{label}: total {total}, {files} files")


def check_stopped_save(box, work):
    out = os.path.join(work, "save")
    os.mkdir(out)
    sent, rc, stdout, err = stop_midway(["--save", out, "--threads", "2", "--stamp", "x", box], out, signal.SIGTERM, 40)
    saved = line_of(stdout, "save")
    if not sent:
        problems.append("--save stopped: ended before the signal")
        return
    if rc != 3 or not saved or saved.get("stopped") != "1" or int(saved["saved"]) == 0:
        problems.append(f"--save stopped: exit {rc}, save line {saved}")
        return
    # One file per saved item, and no temporary file left behind.
    left = [f for _, _, names in os.walk(out) for f in names]
    files = finished_files(out)
    if int(saved["saved"]) != len(files) or len(left) != len(files):
        problems.append(f"--save stopped: save line {saved}, {len(files)} files, {len(left) - len(files)} temporary")
    # The end text keeps its counts and then says how many listed items the stop came
    # before: with those saved and counted, every listed item.
    ends = [l for l in err.splitlines() if l.startswith("log\tSaving stopped. ")]
    m = re.search(r"\. (\d+) of the (\d+) listed items not saved: the save stopped before them\.$", ends[-1]) if ends else None
    counted = sum(int(saved[k]) for k in ("saved", "failed", "outside", "system"))
    if not m or counted + int(m.group(1)) != int(m.group(2)):
        problems.append(f"--save stopped: save line {saved}, end text {ends[-1:] }")


def signal_waiting(sig):
    """For preexec_fn: sig is sent to the child before it runs ostscan, and blocked, so it
    waits (a pending signal survives exec) until ostscan lets it in: an event, not a race
    with the program's start."""
    def before_exec():
        signal.pthread_sigmask(signal.SIG_BLOCK, {sig})
        os.kill(os.getpid(), sig)
    return before_exec


def check_stop_before_work(box, work):
    snap = os.path.join(work, "early.snap")
    subprocess.run([ostscan, "--snapshot-save", snap, box], check=True, capture_output=True, timeout=600)
    out = os.path.join(work, "early-save")
    os.mkdir(out)
    cases = [
        (["--mode", "standard", box], "scan"),
        (["--mode", "deep", "--save", out, box], "scan"),
        (["--snapshot-load", snap], "snapshot load"),
        # A file that cannot be opened: the stop comes before the attempt, not after.
        ([os.path.join(work, "no-such.ost")], "scan"),
    ]
    for args, what in cases:
        for sig in (signal.SIGTERM, signal.SIGINT):
            r = subprocess.run([ostscan] + args, capture_output=True, text=True, timeout=600,
                               preexec_fn=signal_waiting(sig))
            label = f"{sig.name} before {' '.join(args)}"
            work_lines = [l for l in r.stderr.splitlines() if not l.startswith("ostscan: stopped")]
            if r.returncode != 3 or r.stdout != f"stopped\t{what}\n" or work_lines:
                problems.append(f"{label}: exit {r.returncode}, {r.stdout[-120:]!r}, {r.stderr[-200:]!r}")
    if os.listdir(out):
        problems.append(f"a save stopped before it began wrote {os.listdir(out)}")


def check_refused(box, work):
    snap = os.path.join(work, "box.snap")
    subprocess.run([ostscan, "--snapshot-save", snap, box], check=True, capture_output=True, timeout=600)
    cases = [
        ["--mode", "deep", "--align", box],
        ["--snapshot-load", snap, "--mode", "deep"],
        ["--snapshot-load", snap, "--encoding", "none"],
        ["--snapshot-load", snap, "--non-english", "off"],
        ["--format", "msg", box],
        ["--attachments", box],
        ["--seed", "3", box],
    ]
    for args in cases:
        r = subprocess.run([ostscan] + args, capture_output=True, text=True, timeout=600)
        if r.returncode != 2 or "usage" not in r.stderr:
            problems.append(f"{' '.join(args[:-1] if args[-1] == box else args)}: exit {r.returncode}, not refused")


def main():
    with tempfile.TemporaryDirectory() as work:
        small = os.path.join(work, "small.ost")
        subprocess.run([makeost, "--out", small, "--messages", "200", "--size-mb", "3"],
                       check=True, capture_output=True, timeout=600)
        check_eml_each_mode(small, work)
        check_refused(small, work)
        check_stop_before_work(small, work)
        big = os.path.join(work, "big.ost")
        subprocess.run([makeost, "--out", big, "--messages", "6000", "--size-mb", "40"],
                       check=True, capture_output=True, timeout=600)
        check_stopped_eml(big, work)
        check_stopped_save(big, work)
    for p in problems:
        print(p)
    print(f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
