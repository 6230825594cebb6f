# Reads every file of a save's output tree with an independent reader and prints one line
# per file: "<relative path>\t<kind>\t<detail>", detail being the subject (.eml), the full
# name (.vcf), the summary (.ics), the subject stream (.msg, read by olefile, its properties
# stream's entries whole), or for an .mbox the message count followed by each
# message's subject. A file that does not parse prints "BAD" as detail; the exit status
# is 1 then.
import email, email.policy, mailbox, os, sys
root = sys.argv[1]
bad = False
out = []
for dirpath, dirnames, filenames in os.walk(root):
    for name in filenames:
        p = os.path.join(dirpath, name)
        rel = os.path.relpath(p, root)
        try:
            if name.endswith('.eml'):
                m = email.message_from_bytes(open(p, 'rb').read(), policy=email.policy.default)
                if m.defects or any(part.defects for part in m.walk()):
                    raise ValueError('defects')
                out.append((rel, 'eml', str(m['subject'] or '')))
            elif name.endswith('.vcf'):
                import vobject
                card = vobject.readOne(open(p, 'rb').read().decode('utf-8'))
                out.append((rel, 'vcf', card.fn.value))
            elif name.endswith('.ics'):
                import icalendar
                cal = icalendar.Calendar.from_ical(open(p, 'rb').read())
                ev = [c for c in cal.walk() if c.name == 'VEVENT'][0]
                out.append((rel, 'ics', str(ev.get('summary', ''))))
            elif name.endswith('.mbox'):
                box = mailbox.mbox(p, create=False)
                subjects = [str(email.message_from_bytes(box.get_bytes(k), policy=email.policy.default)['subject'] or '')
                            for k in box.keys()]
                out.append((rel, 'mbox', '\t'.join([str(len(subjects))] + subjects)))
            elif name.endswith('.msg'):
                import olefile
                ole = olefile.OleFileIO(p)
                props = ole.openstream('__properties_version1.0').read()
                if len(props) < 32 or (len(props) - 32) % 16:
                    raise ValueError('properties stream of %d bytes' % len(props))
                subject = ''
                if ole.exists('__substg1.0_0037001F'):
                    subject = ole.openstream('__substg1.0_0037001F').read().decode('utf-16-le')
                out.append((rel, 'msg', subject))
            else:
                out.append((rel, 'other', str(os.path.getsize(p))))
        except Exception as e:
            bad = True
            out.append((rel, 'BAD', repr(e)))
for rel, kind, detail in sorted(out):
    print(rel + '\t' + kind + '\t' + detail)
sys.exit(1 if bad else 0)
