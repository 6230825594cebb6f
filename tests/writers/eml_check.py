"""Reads an .eml file with Python's email package and compares it with expectations.

usage: eml_check.py MESSAGE.eml EXPECT.json
Exit 0 when everything matches; otherwise the differences go to stdout, exit 1.

Expectations (JSON object, every key optional):
  "headers": {"Subject": "...", "To": "...", ...}  decoded values that must match
  "from": {"name": "...", "addr": "..."}            the From mailbox
  "mailboxes": {"To": [["name", "addr"], ["name", null], ...], ...}
                                                    an address field as mailboxes, in
                                                    order (null: a group without address)
  "absent": ["Date", ...]                           fields that must not be there
  "present": ["Date", ...]                          fields that must be there
  "only": ["Content-Type", ...]                     the exact set of fields (any case)
  "parts": [ {...}, ... ]                           the top-level parts, in order:
      {"type": "text/plain", "text": "..."}         decoded text (line ends as LF)
      {"type": "...", "filename": "...", "hex": "..."}  bytes of a part
      "pattern": N instead of "hex": N bytes (i * 7 + 3) & 255; "cid" the Content-ID
      {"type": "message/rfc822", "filename": "...", "message": {...}}  nested
      "filename" may be null: the part must have none.
"""
import json
import sys
from email import policy
from email.header import decode_header, make_header
from email.parser import BytesParser

problems = []


def note(path, text):
    problems.append(f"{path}: {text}")


def all_defects(msg, path):
    for d in msg.defects:
        note(path, f"defect {d!r}")
    if msg.is_multipart():
        for i, p in enumerate(msg.iter_parts()):
            all_defects(p, f"{path}/part{i}")


def check_message(msg, exp, path):
    all_defects(msg, path)
    for name, want in exp.get("headers", {}).items():
        raw = msg.get(name)
        if raw is None:
            note(path, f"{name} missing, want {want!r}")
            continue
        if name.lower() in ("to", "cc", "bcc"):
            # Display strings, not addresses: read them as plain encoded text.
            raw_value = next(v for k, v in msg.raw_items() if k.lower() == name.lower())
            unfolded = raw_value.replace("\r\n", "").replace("\n", "")
            got = str(make_header(decode_header(unfolded)))
        else:
            got = str(raw)
        if got != want:
            note(path, f"{name} = {got!r}, want {want!r}")
    if "from" in exp:
        f = msg.get("From")
        if f is None:
            note(path, "From missing")
        else:
            addrs = f.addresses
            if len(addrs) != 1:
                note(path, f"From has {len(addrs)} mailboxes: {str(f)!r}")
            else:
                a = addrs[0]
                if a.display_name != exp["from"]["name"]:
                    note(path, f"From name {a.display_name!r}, want {exp['from']['name']!r}")
                if a.addr_spec != exp["from"]["addr"]:
                    note(path, f"From address {a.addr_spec!r}, want {exp['from']['addr']!r}")
            for d in getattr(f, "defects", ()):
                note(path, f"From defect {d!r}")
    for name, want in exp.get("mailboxes", {}).items():
        h = msg.get(name)
        if h is None:
            note(path, f"{name} missing, want {want!r}")
            continue
        got = []
        for g in h.groups:
            if g.display_name is not None and not g.addresses:
                got.append([g.display_name, None])
            got.extend([a.display_name, a.addr_spec] for a in g.addresses)
        if got != want:
            note(path, f"{name} mailboxes {got!r}, want {want!r}")
        for d in getattr(h, "defects", ()):
            note(path, f"{name} defect {d!r}")
    for name in exp.get("absent", []):
        if name in msg:
            note(path, f"{name} present: {msg.get(name)!r}")
    for name in exp.get("present", []):
        if name not in msg:
            note(path, f"{name} missing")
    if "only" in exp:
        got = sorted(k.lower() for k in msg.keys())
        want = sorted(k.lower() for k in exp["only"])
        if got != want:
            note(path, f"fields {got}, want {want}")
    if msg.get("MIME-Version") is None and path == "top":
        note(path, "no MIME-Version")
    if "parts" in exp:
        if not msg.is_multipart():
            note(path, "not multipart")
            return
        parts = list(msg.iter_parts())
        if len(parts) != len(exp["parts"]):
            note(path, f"{len(parts)} parts, want {len(exp['parts'])}: "
                 + ", ".join(p.get_content_type() for p in parts))
        for i, (p, e) in enumerate(zip(parts, exp["parts"])):
            check_part(p, e, f"{path}/part{i}")


def check_part(p, e, path):
    if p.get_content_type() != e["type"]:
        note(path, f"type {p.get_content_type()}, want {e['type']}")
        return
    if "filename" in e:
        if p.get_filename() != e["filename"]:
            note(path, f"filename {p.get_filename()!r}, want {e['filename']!r}")
    if "text" in e:
        got = p.get_content().replace("\r\n", "\n")
        want = e["text"].replace("\r\n", "\n")
        if got != want:
            note(path, f"text {got[:200]!r}, want {want[:200]!r}")
    if "hex" in e:
        got = p.get_payload(decode=True) or b""
        want = bytes.fromhex(e["hex"])
        if p.get_content_maintype() == "text":
            # Line ends of text are the reader's to choose.
            got, want = got.replace(b"\r\n", b"\n"), want.replace(b"\r\n", b"\n")
        if got != want:
            note(path, f"{len(got)} bytes {got[:40].hex()}..., want {len(e['hex'])//2} bytes")
    if "pattern" in e:
        n = e["pattern"]
        got = p.get_payload(decode=True) or b""
        period = bytes((i * 7 + 3) & 255 for i in range(256))
        want = (period * (n // 256 + 1))[:n]
        if got != want:
            note(path, f"{len(got)} bytes, want the {n}-byte pattern")
    if "cid" in e:
        if p.get("Content-ID") != e["cid"]:
            note(path, f"Content-ID {p.get('Content-ID')!r}, want {e['cid']!r}")
    if "message" in e:
        inner = p.get_content()
        check_message(inner, e["message"], path)


def main():
    with open(sys.argv[1], "rb") as f:
        msg = BytesParser(policy=policy.default).parse(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        exp = json.load(f)
    check_message(msg, exp, "top")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
