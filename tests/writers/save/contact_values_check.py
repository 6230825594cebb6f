# Reads the saved contacts and distribution lists of a save's output trees with
# independent readers and prints one line per item and form, sorted:
#   <form> <subject> emails=<e1,e2,...> bday=<day> anniversary=<day>    (a card)
#   <form> <subject> text=<line|line|...>                               (a message's text)
#   msg <subject> emails=<0x8083,0x8093,0x80A3> bday=<day> anniversary=<day> members=<..> ids=<n>
# <form> is vcf, eml or mbox (a card inside a message prints with the message's form); a
# .msg's e-mail fields and days are its named properties of the address set (the days:
# the local days 0x80DE and 0x80DF where stored, else 0x3A42 and 0x3A41, as UTC dates),
# its members the one-off entries of 0x8054 ("name <address>"), ids the count of 0x8055's
# values. msgconvert's complaints about a .msg print as "warn <subject> <line>", but for
# those about the streams of multi-valued properties, which it does not read.
#   contact_values_check.py ROOT...
import datetime, email, email.policy, mailbox, os, re, struct, subprocess, sys

import olefile
import vobject

out = []


def card_line(form, data):
    card = vobject.readOne(data.decode('utf-8'))
    emails = ','.join(c.value for c in card.contents.get('email', []))
    days = {n: ','.join(str(c.value) for c in card.contents.get(n, [])) for n in ('bday', 'x-ms-anniversary')}
    out.append('%s %s emails=%s bday=%s anniversary=%s' % (form, card.fn.value, emails, days['bday'],
                                                            days['x-ms-anniversary']))


def message_lines(form, raw):
    m = email.message_from_bytes(raw, policy=email.policy.default)
    parts = list(m.iter_parts()) if m.is_multipart() else [m]
    for p in parts:
        if p.get_content_type() == 'text/x-vcard':
            card_line(form, p.get_payload(decode=True))
    first = parts[0]
    if first.get_content_type() == 'text/plain':
        text = first.get_content().replace('\r\n', '\n').strip('\n')
        if text:
            out.append('%s %s text=%s' % (form, m['subject'], '|'.join(text.split('\n'))))


def utc_day(ft):
    return str((datetime.datetime(1601, 1, 1) + datetime.timedelta(microseconds=ft // 10)).date())


def one_off(value):
    strings, pos = [], 24
    for _ in range(3):
        end = pos
        while value[end:end + 2] != b'\0\0':
            end += 2
        strings.append(value[pos:end].decode('utf-16-le'))
        pos = end + 2
    return '%s <%s>' % (strings[0], strings[2])


def msg_line(path):
    ole = olefile.OleFileIO(path)
    read = lambda name: ole.openstream(name).read() if ole.exists(name) else None
    guids = read('__nameid_version1.0/__substg1.0_00020102') or b''
    entries = read('__nameid_version1.0/__substg1.0_00030102') or b''
    ids = {}
    for i in range(0, len(entries) - 7, 8):
        lid, ik = struct.unpack('<II', entries[i:i + 8])
        gi = (ik & 0xFFFF) >> 1
        if gi >= 3 and guids[(gi - 3) * 16:(gi - 2) * 16].hex() == '0420060000000000c000000000000046':
            ids[lid] = 0x8000 + (ik >> 16)
    props = read('__properties_version1.0')
    times = {}
    for i in range(32, len(props) - 15, 16):
        tag, _, value = struct.unpack('<IIQ', props[i:i + 16])
        if tag & 0xFFFF == 0x0040:
            times[tag >> 16] = value
    def text(pid):
        b = read('__substg1.0_%04X001F' % pid) if pid else None
        return '' if b is None else b.decode('utf-16-le')
    def multi(pid):
        lengths = read('__substg1.0_%04X1102' % pid) if pid else None
        if lengths is None:
            return []
        values = [read('__substg1.0_%04X1102-%08X' % (pid, n)) for n in range(len(lengths) // 8)]
        for n, v in enumerate(values):
            if v is None or len(v) != struct.unpack('<I', lengths[8 * n:8 * n + 4])[0]:
                raise ValueError('value %d of %04X does not match its length' % (n, pid))
        return values
    def day(local, stored):
        pid = ids.get(local)
        ft = times.get(pid) if pid in times else times.get(stored)
        return '' if ft is None else utc_day(ft)
    subject = text(0x0037)
    emails = ','.join(text(ids.get(lid)) for lid in (0x8083, 0x8093, 0x80A3))
    members = '|'.join(one_off(v) for v in multi(ids.get(0x8054)))
    out.append('msg %s emails=%s bday=%s anniversary=%s members=%s ids=%d' % (
        subject, emails, day(0x80DE, 0x3A42), day(0x80DF, 0x3A41), members, len(multi(ids.get(0x8055)))))
    r = subprocess.run(['msgconvert', '--outfile', '-', path], capture_output=True)
    for line in r.stderr.decode('utf-8', 'replace').splitlines():
        # msgconvert knows no multi-valued property: it names each value's stream
        # ("__substg1.0_TTTTTTTT-NNNNNNNN", the form the format gives them) unknown.
        if re.fullmatch(r'Unknown FILE entry __substg1 0_[0-9A-F]{8} [0-9A-F]{8}', line):
            continue
        out.append('warn %s %s' % (subject, line))
    if r.returncode != 0:
        out.append('warn %s exit %d' % (subject, r.returncode))


for root in sys.argv[1:]:
    for dirpath, _, names in os.walk(root):
        for name in names:
            p = os.path.join(dirpath, name)
            if name.endswith('.vcf'):
                card_line('vcf', open(p, 'rb').read())
            elif name.endswith('.eml'):
                message_lines('eml', open(p, 'rb').read())
            elif name.endswith('.mbox'):
                box = mailbox.mbox(p, create=False)
                for k in box.keys():
                    message_lines('mbox', box.get_bytes(k))
            elif name.endswith('.msg'):
                msg_line(p)
print('\n'.join(sorted(out)))
