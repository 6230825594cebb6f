#!/usr/bin/python3
"""A part whose block the block index does not hold, or whose index entry puts it past the
end of the file, is said like a block that fails its check.

A 60-message builder file (Unicode, 512-byte pages) with the block index entry of one
message's attachment table given an id past 32 bits, and with that of its recipient table
given an offset past the end of the file (the page's CRC recomputed each time), in Standard
and Advanced mode: --eml and --save (each format) end with status 4 and one
warning damaged-items, the item is named with the right part, and every other item is
written byte for byte as from the whole file.
Usage: ostscan_missing_blocks_test.py OSTSCAN QVMAKEOST
"""
import filecmp
import os
import struct
import subprocess
import sys
import tempfile

ostscan, makeost = sys.argv[1], sys.argv[2]
problems = []

CRC_TABLE = []
for i in range(256):
    c = i
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    CRC_TABLE.append(c)


def crc(data):
    # The format's CRC-32: no inversion before or after.
    v = 0
    for b in data:
        v = CRC_TABLE[(v ^ b) & 0xFF] ^ (v >> 8)
    return v


class Unicode512:
    """The B-trees of a Unicode file with 512-byte pages: leaf entries by key."""

    def __init__(self, data):
        self.b = bytearray(data)
        self.nbt = struct.unpack_from("<Q", self.b, 0xE0)[0]
        self.bbt = struct.unpack_from("<Q", self.b, 0xF0)[0]

    def leaves(self, root):
        stack = [root]
        while stack:
            ib = stack.pop()
            cEnt, _, cbEnt, level = self.b[ib + 488:ib + 492]
            for i in range(cEnt):
                at = ib + i * cbEnt
                if level:
                    stack.append(struct.unpack_from("<Q", self.b, at + 16)[0])
                else:
                    yield at

    def block_entry(self, bid):
        for at in self.leaves(self.bbt):
            if struct.unpack_from("<Q", self.b, at)[0] & ~1 == bid & ~1:
                return at
        raise KeyError(hex(bid))

    def block(self, bid):
        at = self.block_entry(bid)
        ib, cb = struct.unpack_from("<QH", self.b, at + 8)
        return bytes(self.b[ib:ib + cb])

    def nodes(self):
        for at in self.leaves(self.nbt):
            yield struct.unpack_from("<QQQ", self.b, at)

    def subnodes(self, bid):
        # An SLBLOCK (cLevel 0) as {nid: bidData}; the builder's small messages need no SIBLOCK.
        d = self.block(bid)
        if d[1] != 0:
            return {}
        return {struct.unpack_from("<Q", d, 8 + 24 * i)[0]: struct.unpack_from("<Q", d, 16 + 24 * i)[0]
                for i in range(struct.unpack_from("<H", d, 2)[0])}

    def set_entry(self, bid, field_at, value):
        at = self.block_entry(bid)
        struct.pack_into("<Q", self.b, at + field_at, value)
        page = at - at % 512
        struct.pack_into("<I", self.b, page + 500, crc(bytes(self.b[page:page + 496])))


def run(args):
    return subprocess.run([ostscan, "--threads", "2"] + args, capture_output=True, text=True, timeout=300)


def warnings(out):
    return {f[1]: int(f[2]) for f in (l.split("\t") for l in out.splitlines()) if f[0] == "warning"}


def differing(a, b):
    """Files under a and b that differ or are only in one of them, as relative paths."""
    out = []
    for top, _, files in os.walk(a):
        for name in files:
            rel = os.path.relpath(os.path.join(top, name), a)
            if not os.path.exists(os.path.join(b, rel)) or not filecmp.cmp(os.path.join(a, rel), os.path.join(b, rel), False):
                out.append(rel)
    for top, _, files in os.walk(b):
        for name in files:
            rel = os.path.relpath(os.path.join(top, name), b)
            if not os.path.exists(os.path.join(a, rel)):
                out.append(rel)
    return sorted(out)


with tempfile.TemporaryDirectory() as work:
    whole = os.path.join(work, "whole.ost")
    subprocess.run([makeost, "--out", whole, "--layout", "unicode512", "--encoding", "none", "--messages", "60",
                    "--size-mb", "2", "--folders", "4"], check=True, capture_output=True, timeout=120)
    f = Unicode512(open(whole, "rb").read())
    target = None
    for nid, bid_data, bid_sub in sorted(f.nodes()):
        if nid & 0x1F == 4 and bid_sub:
            subs = f.subnodes(bid_sub)
            if 0x671 in subs and 0x692 in subs:
                target = (nid, subs)
                break
    if not target:
        sys.exit("no message with attachments and recipients in the builder file")
    nid, subs = target
    cases = []
    for name, sub, field_at, value, part in (
            ("attachment-table-id", 0x671, 0, subs[0x671] | (1 << 40), "attachment table"),
            ("recipient-table-past-end", 0x692, 8, len(f.b) + 0x10000, "recipient table")):
        g = Unicode512(f.b)
        g.set_entry(subs[sub], field_at, value)
        path = os.path.join(work, name + ".ost")
        open(path, "wb").write(g.b)
        cases.append((name, path, part))

    for mode in ("standard", "advanced"):
        outs = {}
        for name, path in [("whole", whole)] + [(c[0], c[1]) for c in cases]:
            d = os.path.join(work, f"{mode}-{name}")
            eml, save = os.path.join(d, "eml"), os.path.join(d, "save")
            os.makedirs(eml)
            r = run(["--mode", mode, "--eml", eml, "--seed", "1", path])
            saves = {}
            for fmt in ("eml", "msg", "mbox"):
                s = os.path.join(save, fmt)
                os.makedirs(s)
                saves[fmt] = (run(["--mode", mode, "--save", s, "--format", fmt, "--stamp", "x", path]), s)
            outs[name] = (r, eml, saves)
        r, eml_whole, saves_whole = outs["whole"]
        if r.returncode != 0 or warnings(r.stdout):
            problems.append(f"{mode} whole: status {r.returncode}, {warnings(r.stdout)}")
        for name, _, part in cases:
            where = f"{mode} {name}"
            r, eml, saves = outs[name]
            if r.returncode != 4 or warnings(r.stdout) != {"damaged-items": 1}:
                problems.append(f"{where} --eml: status {r.returncode}, warnings {warnings(r.stdout)}")
            damaged = [l.split("\t") for l in r.stderr.splitlines() if l.startswith("emldamaged")]
            if [(int(l[2]), l[3]) for l in damaged] != [(nid, part)]:
                problems.append(f"{where} --eml: damaged lines {damaged}, wanted {nid} {part}")
            # Only the damaged item's output differs; without its attachment table the item
            # is rebuilt whole from its subnodes, and nothing differs.
            want = 0 if part == "attachment table" else 1
            if len(differing(eml_whole, eml)) != want:
                problems.append(f"{where} --eml: files that differ from the whole file's: {differing(eml_whole, eml)[:4]}")
            for fmt, (s, out) in saves.items():
                if s.returncode != 4 or warnings(s.stdout) != {"damaged-items": 1}:
                    problems.append(f"{where} --save {fmt}: status {s.returncode}, warnings {warnings(s.stdout)}")
                if not any(f"saved with damaged parts: {part}." in l for l in s.stderr.splitlines()):
                    problems.append(f"{where} --save {fmt}: no log line naming the {part}")
                # The item's own file (eml, msg), or its folder's mailbox (mbox).
                # Each save made one folder, named after the file.
                diff = differing(*(os.path.join(d, os.listdir(d)[0]) for d in (saves_whole[fmt][1], out)))
                if len(diff) != want:
                    problems.append(f"{where} --save {fmt}: {len(diff)} files differ from the whole file's: {diff[:4]}")

for p in problems:
    print(p)
print(f"{0 if problems else 1} passed, {len(problems)} failed")
sys.exit(1 if problems else 0)
