#!/usr/bin/python3
"""Writes every message of every sample file as .eml with ostscan --eml and checks it.

For each file that ostscan reads: the total line reports failed=0 and one .eml per message,
and Python's email package reads every .eml without a defect (nested messages included),
also none in an address field (From, To, CC, BCC) that holds an address.
For the real OST files (client "SO") the subjects and attachment counts of the .eml files
agree with pffexport's items: every (subject, attachments) pair that pffexport writes is
among the .eml files', as many times.
For every file that pffexport reads, each of its items is matched by an .eml of the same
subject that agrees with the item's raw properties (pffexport -d) and attachments in:
  - the HTML body (0x1013 in the item's code page 0x3FDE) and the text/html part (an item
    whose body is kept only as RTF, 0x1009, gets the HTML its RTF wraps: any is taken);
  - the recipients of each kind (the recipient table: display name, and the SMTP address
    0x39FE when stored, else the stored address 0x3003; a recipient without an address
    whose name is an address stands for that address) and the To, CC and BCC mailboxes;
  - the attachments in table order: names of attached files, and an item where pffexport
    writes an embedded one (a contact's or appointment's own card or event, the last part
    but the RTF body, named after its subject, left out).
8-bit texts (ANSI files) are read as pffexport reads them without a code page option (1252).
An item that stores another code page (0x3FFD, else 0x3FDE) and has 8-bit texts beyond ASCII
is compared with pffexport run with that code page's option (-c), its subject as pffexport
writes it; where pffexport has no option for the page, only what reads alike in every code
page is compared (texts of ASCII bytes, how many recipients of each kind, the HTML
body, the attachments).
pffexport's reading of a sample is kept in a cache (QV_PEER_CACHE, else
~/.cache/quelvar-tests; "none": no cache) under the file's digest, pffexport's version and
this script's digest: pffexport -d takes most of this test's time, and the sanitizer pass
reads the same samples again.
Usage: compare_eml_pffexport.py OSTSCAN CORPUS_DIR
Exits 0 when everything agrees (or the corpus is absent), 1 otherwise.
"""
import collections
import concurrent.futures
import csv
import hashlib
import os
import pickle
import re
import subprocess
import sys
import tempfile
import threading
from email import policy
from email.parser import BytesParser

ITEM_DIR = re.compile(r"^(Message|Contact|Appointment|Meeting|Task|Note|Activity|"
                      r"DistributionList|Document|Item|Conflict|RSSFeed|Email)\d{5}$")
TOTAL = re.compile(r"^total\tfolders=(\d+)\tmessages=(\d+)\teml=(\d+)\tfailed=(\d+)$")
ATTACHED_FILE = re.compile(r"^(\d+)_(.*)$")
EMBEDDED_DIR = re.compile(r"^Attachment(\d+)$")
KINDS = {1: "to", 2: "cc", 3: "bcc"}
ADDRESS_FIELDS = ("From", "To", "CC", "BCC")
# An addr-spec of plain dot-atoms, as a recipient's name that is an address reads.
ADDR_SPEC = re.compile(r"^[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*"
                       r"@[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*$")
ANY = object()  # a value of theirs that any of ours matches


def norm(text):
    """A text as a reader shows it on one line: control characters and runs of white
    space become one space, the ends trimmed."""
    return " ".join("".join(" " if ord(c) < 0x20 or c == "\x7f" else c
                            for c in text.split("\0")[0]).split())


# ---- what ours hold ------------------------------------------------------------------

def defects_of(msg, where, out):
    for d in msg.defects:
        out.append(f"{where}: {d!r}")
    for name in ("Subject", "Date") + ADDRESS_FIELDS:
        try:
            value = msg.get(name)
        except Exception as e:  # a header Python cannot even read
            out.append(f"{where}: {name}: {e!r}")
            continue
        if value is None or name not in ADDRESS_FIELDS:
            continue
        # A mailbox without an address (a sender that stores none) has nothing to check.
        if name == "From" and "@" not in str(value):
            continue
        for d in getattr(value, "defects", ()):
            out.append(f"{where}: {name}: {d!r} in {str(value)[:120]!r}")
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


def mailbox_address(a):
    """The stored address an addr-spec of ours stands for: a value that is no address
    (an X.500 one, say) is written quoted at the domain "invalid"."""
    if a.domain == "invalid":
        return a.username
    return f"{a.username}@{a.domain}" if a.domain else a.username


def our_recipients(msg):
    out = {}
    for kind, field in (("to", "To"), ("cc", "CC"), ("bcc", "BCC")):
        h = msg.get(field)
        rows = []
        for g in (h.groups if h is not None else ()):
            if g.display_name is not None and not g.addresses:
                rows.append((norm(g.display_name), ""))  # a recipient without address
            for a in g.addresses:
                rows.append((norm(a.display_name), mailbox_address(a)))
        out[kind] = tuple(rows)
    return out


def own_card(msg, parts):
    """The part that carries a contact's or appointment's own card or event: the last one
    but the RTF body, a card or event named after the item's subject ("unknown" without
    one). None when there is none."""
    rest = [p for p in parts[1:] if p.get_filename() != "rtf-body.rtf"]
    if not rest:
        return None
    last = rest[-1]
    name = last.get_filename() or ""
    stem, ext = os.path.splitext(name)
    if not ((ext == ".vcf" and last.get_content_type() == "text/x-vcard") or ext == ".ics"):
        return None
    subject = clean_file_name(str(msg.get("Subject", "")))
    return last if stem == (subject or "unknown") else None


def our_record(msg):
    parts = list(msg.iter_parts()) if msg.is_multipart() else [msg]
    html = None
    if parts and parts[0].get_content_type() == "text/html":
        html = parts[0].get_content()
    attachments = []
    own = own_card(msg, parts)
    for p in parts[1:]:
        name = p.get_filename()
        if name == "rtf-body.rtf" or p is own:
            continue
        embedded = p.get_content_type() in ("message/rfc822", "text/x-vcard") or (
            name is not None and name.endswith(".ics"))
        attachments.append((name, embedded))
    return {"subject": norm(str(msg.get("Subject", ""))), "html": html,
            "recipients": our_recipients(msg), "attachments": attachments}


def eml_items(folder, problems, label):
    items = collections.Counter()
    records = collections.defaultdict(list)
    for name in sorted(os.listdir(folder), key=lambda n: (len(n), n)):
        if not name.endswith(".eml"):
            problems.append(f"{label}: stray file {name} in the output folder")
            continue
        with open(os.path.join(folder, name), "rb") as f:
            msg = BytesParser(policy=policy.default).parse(f)
        found = []
        defects_of(msg, name, found)
        problems.extend(f"{label}: {d}" for d in found)
        subject = " ".join(str(msg.get("Subject", "")).split())
        parts = list(msg.iter_parts()) if msg.is_multipart() else [msg]
        own = own_card(msg, parts)
        attachments = sum(1 for p in parts[1:]
                          if p.get_filename() and p.get_filename() != "rtf-body.rtf" and p is not own)
        items[(subject, attachments)] += 1
        try:
            rec = our_record(msg)
        except Exception as e:
            problems.append(f"{label}: {name}: cannot read back: {e!r}")
            continue
        rec["file"] = name
        records[rec["subject"]].append(rec)
    return items, records


# ---- what pffexport finds --------------------------------------------------------------

def item_values(path):
    """The sets of pffexport's ItemValues.txt dump: per set {tag: (type, bytes)}."""
    sets = collections.defaultdict(dict)
    if not os.path.exists(path):
        return []
    cur_set = tag = vtype = None
    data = None

    def flush():
        if tag is not None and data is not None:
            sets[cur_set][tag] = (vtype, bytes(data))

    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("Set:"):
                flush()
                tag = data = None
                cur_set = int(line.split()[-1])
            elif line.startswith("Entry type:"):
                tag = int(line.split()[-1], 16) >> 16 if int(line.split()[-1], 16) > 0xFFFF \
                    else int(line.split()[-1], 16)
            elif line.startswith("Value type:"):
                vtype = int(line.split()[-1], 16)
            elif line.startswith("Value:"):
                data = bytearray()
            elif data is not None and re.match(r"^0x[0-9a-f]{8}: ", line):
                data.extend(bytes.fromhex("".join(line[12:61].split())))
        flush()
    return [sets[k] for k in sorted(sets)]


def codec_of(codepage):
    return {65001: "utf-8", 20127: "ascii", 28591: "latin-1", 1200: "utf-16-le",
            50220: "iso2022_jp", 51932: "euc_jp", 20866: "koi8_r", 936: "gbk",
            932: "cp932", 949: "cp949", 950: "cp950", 54936: "gb18030"}.get(
                codepage, f"cp{codepage}")


class Texts:
    """How an item's 8-bit texts are read: with a code page, or (page None) only those of
    ASCII bytes, which read alike in every code page; None stands for the others then.
    Notes whether any text beyond ASCII was met."""

    def __init__(self, page):
        self.page = page
        self.beyond_ascii = False

    def decode(self, raw):
        raw = raw.split(b"\0")[0]
        if all(b < 0x80 for b in raw):
            return raw.decode("ascii")
        self.beyond_ascii = True
        if self.page is None:
            return None
        try:
            return raw.decode(codec_of(self.page))
        except (LookupError, UnicodeDecodeError):
            return raw.decode("cp1252", errors="replace")


def text_value(values, tag, texts=None):
    if tag not in values:
        return None
    vtype, raw = values[tag]
    if vtype == 0x1F:
        return raw.decode("utf-16-le", errors="replace").split("\0")[0]
    if vtype == 0x1E:
        return (texts or Texts(1252)).decode(raw)
    return None


def int_value(values, tag):
    if tag not in values or len(values[tag][1]) < 4:
        return None
    return int.from_bytes(values[tag][1][:4], "little")


def pff_recipients(item, texts):
    """None when pffexport wrote no recipient table for the item (it writes none for
    meetings, say): there is nothing to compare then."""
    path = os.path.join(item, "RecipientsItemValues.txt")
    if not os.path.exists(path):
        return None
    out = {k: [] for k in KINDS.values()}
    for row in item_values(path):
        rtype = int_value(row, 0x0C15)
        if rtype is None:
            rtype = 1
        if rtype & 0x10000000 or (rtype & 0x0FFFFFFF) not in KINDS:
            continue
        name = first_text(row, (0x3001, 0x5FF6), texts)
        address = first_text(row, (0x39FE, 0x3003), texts)
        name = None if name is None else norm(name)
        address = None if address is None else address.strip()
        if address == "" and name is not None and ADDR_SPEC.match(name):
            name, address = "", name
        out[KINDS[rtype & 0x0FFFFFFF]].append((name, address))
    return {k: tuple(v) for k, v in out.items()}


def first_text(values, tags, texts):
    """The first of tags that holds a non-empty text; None when that one reads differently
    in other code pages."""
    for tag in tags:
        if tag in values:
            text = text_value(values, tag, texts)
            if text != "":
                return text
    return ""


def clean_file_name(name):
    """An attachment name as the writer cleans it for a part: '/' and '\\' become '_',
    control characters go, ".." becomes "_.", blanks around it are trimmed."""
    out = ""
    for c in name.split("\0")[0]:
        if ord(c) < 0x20 or c == "\x7f":
            continue
        if c in "/\\":
            c = "_"
        if c == "." and out.endswith("."):
            out = out[:-1] + "_"
            continue
        out += c
    return out.strip(" ")


def pff_attachments(item, values, texts):
    """The attachments in table order as (name, embedded). The name is the stored long
    file name (pffexport's file names are its own: '@' replaced, a placeholder for an
    attachment without one); None when none is stored. None for the whole list when
    pffexport wrote no attachments for an item that has some (it stops an item's export
    at a body it cannot decompress or a table it cannot read)."""
    folder = os.path.join(item, "Attachments")
    if not os.path.isdir(folder):
        flags = int_value(values, 0x0E07)
        return None if flags is not None and flags & 0x10 else []
    sets = item_values(os.path.join(folder, "ItemValues.txt"))
    found = []
    for name in os.listdir(folder):
        m = EMBEDDED_DIR.match(name)
        if m and os.path.isdir(os.path.join(folder, name)):
            found.append((int(m.group(1)), True))
            continue
        m = ATTACHED_FILE.match(name)
        if m:
            found.append((int(m.group(1)), False))
    out = []
    for number, embedded in sorted(found):
        stored = text_value(sets[number - 1], 0x3707, texts) if 0 < number <= len(sets) else None
        out.append((clean_file_name(stored) or None if stored else None, embedded))
    return out


# pffexport's code page options and the stored code pages each reads: a Windows code page
# and the internet code pages of its character set, whose 8-bit texts the item keeps in the
# Windows one. 1252 and its internet forms are what pffexport reads without an option.
PFF_CODE_PAGES = {
    932: (932, 50220, 50221, 50222, 51932, 20932), 936: (936, 52936, 20936),
    949: (949, 50225, 51949), 950: (950, 51950), 874: (874,), 1250: (1250, 28592),
    1251: (1251, 28595, 20866, 21866), 1253: (1253, 28597), 1254: (1254, 28599),
    1255: (1255, 28598, 38598), 1256: (1256, 28596), 1257: (1257, 28594, 28603), 1258: (1258,),
    1252: (1252, 28591, 28605, 20127),
}
PFF_OPTION_OF = {stored: page for page, stored_pages in PFF_CODE_PAGES.items()
                 for stored in stored_pages}
NO_OPTION = -1


def stored_page(values):
    """The pffexport code page that reads the item's 8-bit texts: for the message code page
    (0x3FFD), else the internet one (0x3FDE); 1252 when neither is stored, NO_OPTION when
    pffexport has no option for the stored one."""
    page = int_value(values, 0x3FFD) or int_value(values, 0x3FDE)
    return 1252 if page is None else PFF_OPTION_OF.get(page, NO_OPTION)


def pff_subject(item):
    """The subject line pffexport writes for the item (its own reading of the texts)."""
    for name in sorted(os.listdir(item)):
        if not name.endswith(".txt") or name == "Message.txt" or "ItemValues" in name:
            continue
        with open(os.path.join(item, name), encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("Subject:"):
                    return line[len("Subject:"):]
    return None


def pff_record(item, page=1252):
    """An item as pffexport reads its 8-bit texts with code page page (None: only those
    that read alike in every code page)."""
    with open(os.path.join(item, "ItemValues.txt"), "rb") as f:
        key = hashlib.sha1(f.read()).hexdigest()  # the raw values, whatever the code page
    values = (item_values(os.path.join(item, "ItemValues.txt")) or [{}])[0]
    codepage = int_value(values, 0x3FDE) or 1252
    texts = Texts(page)
    subject = text_value(values, 0x0037, texts)
    if subject is None and 0x0037 not in values:
        subject = text_value(values, 0x0070, texts) or ""
    elif subject is not None and subject.startswith("\x01") and len(subject) >= 2:
        subject = subject[2:]  # the prefix marker and its length
    if page not in (None, 1252) and subject is not None:
        subject = pff_subject(item) or subject
    html = None
    if 0x1013 in values and values[0x1013][1][:1] not in (b"", b"\0"):
        raw = values[0x1013][1].split(b"\0")[0]
        try:
            html = raw.decode(codec_of(codepage))
        except (LookupError, UnicodeDecodeError):
            html = raw.decode("cp1252", errors="replace")
    elif 0x1009 in values:
        html = ANY
    return {"subject": None if subject is None else norm(subject), "html": html,
            "recipients": pff_recipients(item, texts),
            "attachments": pff_attachments(item, values, texts),
            "key": key, "page": stored_page(values), "beyond_ascii": texts.beyond_ascii,
            "dir": item}


def pff_export(path, work, page=1252):
    out = os.path.join(work, f"pff{page}")
    option = [] if page == 1252 else ["-c", f"windows-{page}"]
    subprocess.run(["pffexport", "-q", "-d", "-f", "all"] + option + ["-t", out, path],
                   capture_output=True, timeout=600)
    return out + ".export"


def item_dirs(root_dir):
    """pffexport's item folders (relative path, path), embedded ones left out: they are
    parts of the .eml of their item."""
    for root, dirs, files in os.walk(root_dir):
        dirs[:] = [d for d in dirs if d != "Attachments"]
        for d in dirs:
            if ITEM_DIR.match(d):
                yield os.path.relpath(os.path.join(root, d), root_dir), os.path.join(root, d)


def in_stored_pages(path, work, records):
    """The records of items whose 8-bit texts beyond ASCII are in another code page than
    1252 replaced by pffexport's reading with that code page, or by what reads alike in
    every code page when pffexport has no option for it."""
    pages = {rec["page"] for _, rec in records if rec["beyond_ascii"] and rec["page"] != 1252}
    again = {}
    for page in sorted(pages - {NO_OPTION}):
        # The folders' names change with the code page; the raw values do not.
        for _, item in item_dirs(pff_export(path, work, page)):
            rec = pff_record(item, page)
            if rec["page"] == page:
                again[rec["key"]] = rec
    out = []
    for where, rec in records:
        if rec["beyond_ascii"] and rec["page"] != 1252:
            rec = pff_record(rec["dir"], None) if rec["page"] == NO_OPTION \
                else again.get(rec["key"], rec)
        out.append((where, rec))
    return out


def pff_items(root_dir):
    items = collections.Counter()
    records = []
    for where, item in item_dirs(root_dir):
        records.append((where, pff_record(item)))
        d = os.path.basename(item)
        if not d.startswith(("Message", "Meeting", "Email")):
            continue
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
        n = len([a for a in os.listdir(att) if a != "ItemValues.txt"]) \
            if os.path.isdir(att) else 0
        items[(subject, n)] += 1
    return items, records


# ---- comparison ----------------------------------------------------------------------

def html_text(s):
    return None if s is None else s.replace("\r\n", "\n").rstrip()


def agrees(want, got):
    """got equals want, where None in want stands for any value."""
    if want is None:
        return True
    if isinstance(want, tuple):
        return isinstance(got, tuple) and len(want) == len(got) and all(
            agrees(w, g) for w, g in zip(want, got))
    return want == got


def differences(theirs, ours):
    diffs = []
    if theirs["html"] is not ANY and html_text(theirs["html"]) != html_text(ours["html"]):
        t, o = html_text(theirs["html"]), html_text(ours["html"])
        diffs.append(f"HTML body {len(o) if o is not None else None} characters, "
                     f"want {len(t) if t is not None else None}")
    for kind, want in (theirs["recipients"] or {}).items():
        got = ours["recipients"][kind]
        if not agrees(want, got):
            diffs.append(f"{kind.upper()} {list(got)[:4]}, want {list(want)[:4]}")
    want_att, got_att = theirs["attachments"], ours["attachments"]
    if want_att is not None and (len(want_att) != len(got_att) or any(
            w_embedded != g_embedded or (not w_embedded and w_name is not None and w_name != g_name)
            for (w_name, w_embedded), (g_name, g_embedded) in zip(want_att, got_att))):
        diffs.append(f"attachments {got_att}, want {want_att}")
    return diffs


def wildcards(rec):
    """How much of a peer record is unknown: it is matched after the fully known ones, so a
    record that would fit any .eml does not take the one a fully known record needs."""
    n = (rec["subject"] is None) + (rec["recipients"] is None) + (rec["attachments"] is None)
    n += sum(1 for rows in (rec["recipients"] or {}).values() for row in rows if None in row)
    return n + sum(1 for name, embedded in rec["attachments"] or () if name is None and not embedded)


def compare_records(label, theirs, ours, problems):
    for where, rec in sorted(theirs, key=lambda t: wildcards(t[1])):
        # A subject that reads differently in other code pages matches any .eml.
        candidates = ours.get(rec["subject"], []) if rec["subject"] is not None else [
            o for same in ours.values() for o in same]
        match = next((o for o in candidates if not differences(rec, o)), None)
        if match is not None:
            ours[match["subject"]].remove(match)
            continue
        if not candidates:
            problems.append(f"{label}: {where} ({rec['subject']!r}): no .eml of that subject")
            continue
        for d in differences(rec, candidates[0]):
            problems.append(f"{label}: {where} ({rec['subject']!r}) vs {candidates[0]['file']}: {d}")


def cache_dir():
    where = os.environ.get("QV_PEER_CACHE")
    if where == "none":
        return None
    return where or os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"),
                                 "quelvar-tests")


def cache_key(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    version = subprocess.run(["pffexport", "-V"], capture_output=True).stdout
    with open(__file__, "rb") as f:
        script = f.read()
    return hashlib.sha256(digest.digest() + version + script).hexdigest()


class _Pickler(pickle.Pickler):
    def persistent_id(self, obj):
        return "ANY" if obj is ANY else None


class _Unpickler(pickle.Unpickler):
    def persistent_load(self, pid):
        return ANY


def peer_reading(path, work):
    """pffexport's items of the file: (subject, attachments) counts and the records in the
    code pages the items store; from the cache when this pffexport has read these bytes."""
    folder = cache_dir()
    cached = os.path.join(folder, "pffexport-" + cache_key(path)) if folder else None
    if cached and os.path.exists(cached):
        with open(cached, "rb") as f:
            return _Unpickler(f).load()
    theirs, records = pff_items(pff_export(path, work))
    records = in_stored_pages(path, work, records)
    for _, rec in records:
        rec["dir"] = None  # the export is gone with work
    if cached:
        os.makedirs(folder, exist_ok=True)
        temp = f"{cached}.{os.getpid()}.{threading.get_ident()}"
        with open(temp, "wb") as f:
            _Pickler(f).dump((theirs, records))
        os.replace(temp, cached)  # whole or not at all, also beside another run
    return theirs, records


def check_file(ostscan, corpus, row):
    problems = []
    label = row["file"]
    path = os.path.join(corpus, label)
    with tempfile.TemporaryDirectory() as work:
        outdir = os.path.join(work, "eml")
        os.mkdir(outdir)
        run = subprocess.run([ostscan, "--eml", outdir, path], capture_output=True, timeout=600)
        if run.returncode != 0:
            if not row["peer_error"]:
                problems.append(f"{label}: ostscan exit {run.returncode}")
            return problems, 0
        total = [m for m in (TOTAL.match(l) for l in run.stdout.decode().splitlines()) if m]
        if not total:
            problems.append(f"{label}: no total line with eml counts")
            return problems, 0
        _, messages, eml, failed = (int(x) for x in total[0].groups())
        if failed != 0 or eml != messages:
            problems.append(f"{label}: messages={messages} eml={eml} failed={failed}")
        ours, records = eml_items(outdir, problems, label)
        if sum(ours.values()) != eml:
            problems.append(f"{label}: {sum(ours.values())} files for eml={eml}")
        if row["peer_error"]:
            return problems, 1
        theirs, pff_recs = peer_reading(path, work)
        if row["client"] == "SO":
            missing = theirs - ours
            for (subject, n), count in missing.items():
                problems.append(f"{label}: pffexport item {subject!r} with {n} attachments "
                                f"x{count} has no matching .eml")
        compare_records(label, pff_recs, records, problems)
    return problems, 1


def main():
    ostscan, corpus = sys.argv[1], sys.argv[2]
    # A worktree that does not sit beside the shared folder names it in the environment.
    corpus = os.environ.get("QV_CORPUS_DIR") or corpus
    manifest = os.path.join(corpus, "MANIFEST.tsv")
    if not os.path.exists(manifest):
        print("corpus absent; nothing compared")
        return 0
    with open(manifest, newline="") as f:
        rows = [r for r in csv.DictReader(f, delimiter="\t")
                if r["variant"] in ("Unicode", "ANSI")]
    problems = []
    checked = 0
    # Files are independent: four at a time, each its own ostscan and pffexport.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for found, n in pool.map(lambda r: check_file(ostscan, corpus, r), rows):
            problems.extend(found)
            checked += n
    for p in problems:
        print(p)
    print(f"{checked} files written and read back, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
