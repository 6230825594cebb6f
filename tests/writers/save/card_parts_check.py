# Contacts and appointments written as messages carry their card or event: compares the
# .vcf and .ics files of one save (contacts and appointments as files of their own) with
# the parts of the same items in a save with everything as .eml and in an MBOX save.
#   card_parts_check.py SEPARATE ALL_EML MBOX
# For each SEPARATE/<dir>/<stem>.vcf (.ics) the message ALL_EML/<dir>/<stem>.eml has a
# text/x-vcard part (a part named *.ics) whose fields, read by python3-vobject
# (python3-icalendar), equal the file's; the mbox of <dir> holds a message with such a part
# for each of them. Fields: every content line with its parameters; of an event every
# property of every component but DTSTAMP (the time of writing). Prints one line per
# problem and a last line "contacts=N appointments=M problems=K"; exit status 1 on a problem.
import collections, email, email.policy, mailbox, os, sys

import icalendar
import vobject


def card_fields(data):
    card = vobject.readOne(data.decode('utf-8'))
    out = []
    for line in card.lines():
        params = tuple(sorted((k, tuple(v)) for k, v in line.params.items()))
        out.append((line.name, params, repr(line.value)))
    return tuple(sorted(out))


def event_fields(data):
    cal = icalendar.Calendar.from_ical(data)
    out = []
    for comp in cal.walk():
        for key, value in comp.property_items(recursive=False):
            if key in ('BEGIN', 'END', 'DTSTAMP'):
                continue
            out.append((comp.name, key, value.to_ical() if hasattr(value, 'to_ical') else repr(value)))
    return tuple(sorted(out, key=repr))


def own_parts(msg):
    """The card part and the event part a message carries last (after its attachments)."""
    card = event = None
    for part in (msg.iter_parts() if msg.is_multipart() else ()):
        if part.get_content_type() == 'text/x-vcard':
            card = part.get_payload(decode=True)
        elif (part.get_filename() or '').endswith('.ics'):
            event = part.get_payload(decode=True)
    return card, event


def mbox_of(root, rel_dir):
    head, tail = os.path.split(rel_dir)
    return os.path.join(root, head, tail + '.mbox')


def main():
    separate, all_eml, mbox_root = sys.argv[1:4]
    problems = []
    counts = collections.Counter()
    wanted = collections.defaultdict(collections.Counter)  # dir -> fields -> count
    for dirpath, _, names in os.walk(separate):
        for name in sorted(names):
            stem, ext = os.path.splitext(name)
            if ext not in ('.vcf', '.ics'):
                continue
            rel_dir = os.path.relpath(dirpath, separate)
            where = os.path.join(rel_dir, stem)
            data = open(os.path.join(dirpath, name), 'rb').read()
            read = card_fields if ext == '.vcf' else event_fields
            try:
                fields = read(data)
            except Exception as e:
                problems.append(f'{where}{ext}: unreadable: {e!r}')
                continue
            counts['contacts' if ext == '.vcf' else 'appointments'] += 1
            wanted[rel_dir][(ext, fields)] += 1
            eml_path = os.path.join(all_eml, rel_dir, stem + '.eml')
            if not os.path.exists(eml_path):
                problems.append(f'{where}.eml: missing')
                continue
            msg = email.message_from_bytes(open(eml_path, 'rb').read(), policy=email.policy.default)
            card, event = own_parts(msg)
            part = card if ext == '.vcf' else event
            if part is None:
                problems.append(f'{where}.eml: no {ext} part')
            elif read(part) != fields:
                problems.append(f'{where}.eml: its {ext} part differs from the file')
    for rel_dir, want in sorted(wanted.items()):
        path = mbox_of(mbox_root, rel_dir)
        got = collections.Counter()
        if os.path.exists(path):
            box = mailbox.mbox(path, create=False)
            for key in box.keys():
                msg = email.message_from_bytes(box.get_bytes(key), policy=email.policy.default)
                card, event = own_parts(msg)
                try:
                    if card is not None:
                        got[('.vcf', card_fields(card))] += 1
                    if event is not None:
                        got[('.ics', event_fields(event))] += 1
                except Exception as e:
                    problems.append(f'{rel_dir}.mbox: unreadable part: {e!r}')
        missing = want - got
        if missing:
            problems.append(f'{rel_dir}.mbox: {sum(missing.values())} of {sum(want.values())} '
                            f'cards and events missing or different')
    for p in problems:
        print(p)
    print(f"contacts={counts['contacts']} appointments={counts['appointments']} problems={len(problems)}")
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
