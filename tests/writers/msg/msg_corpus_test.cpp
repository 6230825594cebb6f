// Every item of every sample file (Unicode and ANSI) as a .msg, read back by independent
// readers: python3-olefile finds the sender's and sent-representing SMTP addresses the item
// stores, every value a contact's vCard shows, and the address of each recipient whose name
// is one; msgconvert converts the files without a word about their recipients. Skipped
// when the sample files or the readers are absent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "items/message_record.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "reader/messaging/message_ptr.h"
#include "tests/reader/disk/page_image.h"
#include "tests/reader/util/corpus_util.h"
#include "tests/writers/writer_test_util.h"
#include "writers/item_bytes.h"
#include "writers/msg/msg_writer.h"

namespace {

namespace fs = std::filesystem;

// Faults, one line each, and the counts of what was checked.
const char* kCheck = R"PY(
import concurrent.futures, hashlib, os, re, struct, subprocess, sys, tempfile, olefile, vobject
root = sys.argv[1]
faults, clean = [], []
counts = {'msg': 0, 'smtp': 0, 'cards': 0, 'card values': 0, 'address names': 0}
def texts(ole, storage):
    out = {}
    for e in ole.listdir(streams=True, storages=False):
        if e[:-1] == storage and e[-1].startswith('__substg1.0_') and e[-1].endswith('001F'):
            out[int(e[-1][12:16], 16)] = ole.openstream(e).read().decode('utf-16-le')
    return out
def times(ole):
    props = ole.openstream('__properties_version1.0').read()
    return {struct.unpack('<I', props[i:i+4])[0] >> 16: struct.unpack('<Q', props[i+8:i+16])[0]
            for i in range(32, len(props) - 15, 16)
            if struct.unpack('<I', props[i:i+4])[0] & 0xFFFF == 0x0040}
def address_lids(ole):
    out = {}
    if not ole.exists('__nameid_version1.0/__substg1.0_00030102'):
        return out
    guids = ole.openstream('__nameid_version1.0/__substg1.0_00020102').read()
    entries = ole.openstream('__nameid_version1.0/__substg1.0_00030102').read()
    for i in range(0, len(entries) - 7, 8):
        lid, ik = struct.unpack('<II', entries[i:i+8])
        gi = (ik & 0xFFFF) >> 1
        if gi >= 3 and guids[(gi - 3) * 16:(gi - 2) * 16].hex() == '0420060000000000c000000000000046':
            out[lid] = 0x8000 + (ik >> 16)
    return out
def utc_day(ft):
    import datetime
    return (datetime.datetime(1601, 1, 1) + datetime.timedelta(microseconds=ft // 10)).date()
address = re.compile(r'^[^@\s<>"]+@[^@\s<>"]+\.[^@\s<>"]+$')
def flat(v):
    return ','.join(v) if isinstance(v, list) else v
for dirpath, _, files in sorted(os.walk(root)):
    for f in sorted(files):
        if not f.endswith('.msg'):
            continue
        p = os.path.join(dirpath, f)
        counts['msg'] += 1
        ole = olefile.OleFileIO(p)
        top = texts(ole, [])
        want = open(p[:-4] + '.smtp', encoding='utf-8').read().split('\n')
        for pid, w in zip((0x5D01, 0x5D02), want):
            if top.get(pid, '') != w:
                faults.append('%s: %04X %r, the item has %r' % (p, pid, top.get(pid), w))
            elif w:
                counts['smtp'] += 1
        nameOnly = False
        for e in ole.listdir(streams=False, storages=True):
            if len(e) != 1 or not e[0].startswith('__recip_version1.0_'):
                continue
            r = texts(ole, e)
            name = r.get(0x3001, '').strip()
            if address.match(name):
                counts['address names'] += 1
                if not r.get(0x3003) or not r.get(0x39FE):
                    faults.append('%s: recipient %r without its address' % (p, name))
            if 0x3002 not in r and 0x39FE not in r:
                nameOnly = True  # a name and nothing else: no reader can show an address
        if not nameOnly:
            clean.append(p)
        if not os.path.exists(p[:-4] + '.vcf'):
            continue
        counts['cards'] += 1
        values = {v.replace('\r\n', '\n') for v in top.values()}
        stamps = times(ole)
        card = vobject.readOne(open(p[:-4] + '.vcf', encoding='utf-8').read())
        for c in card.getChildren():
            n = c.name.upper()
            if n in ('VERSION', 'FN', 'PHOTO', 'NOTE'):
                continue  # the composed name, the picture attachment, the body
            if n in ('BDAY', 'X-MS-ANNIVERSARY'):
                # The card's day is the day the owner entered (a named time of the
                # address set) where stored, else the UTC day of the stored moment.
                counts['card values'] += 1
                local = address_lids(ole).get({'BDAY': 0x80DE, 'X-MS-ANNIVERSARY': 0x80DF}[n])
                tag = local if local in stamps else {'BDAY': 0x3A42, 'X-MS-ANNIVERSARY': 0x3A41}[n]
                if tag not in stamps:
                    faults.append('%s: %s %s missing' % (p, n, c.value))
                elif str(utc_day(stamps[tag])) != str(c.value):
                    faults.append('%s: %s %s, the .msg holds %s' % (p, n, c.value, utc_day(stamps[tag])))
                continue
            if n == 'N':
                parts = [c.value.family, c.value.given, c.value.additional, c.value.prefix, c.value.suffix]
            elif n == 'ADR':
                parts = [c.value.box, c.value.extended, c.value.street, c.value.city, c.value.region,
                         c.value.code, c.value.country]
            elif n == 'ORG':
                parts = c.value
            else:
                parts = [c.value]
            for v in parts:
                v = flat(v)
                if not v:
                    continue
                counts['card values'] += 1
                if v.replace('\r\n', '\n') not in values:
                    faults.append('%s: %s %r not in the .msg' % (p, n, v))
# msgconvert over the files whose recipients each carry an address or its type: batches of
# 200 side by side, one per processor (each in a folder of its own, as the files of two
# samples share their names); the findings in batch order. A file msgconvert passed is
# kept in a cache (QV_PEER_CACHE, else ~/.cache/quelvar-tests; "none": no cache) under its
# digest, msgconvert's version and this script's digest: msgconvert takes most of this
# test's time, and the sanitizer pass writes the same files again.
def passed_folder():
    where = os.environ.get('QV_PEER_CACHE')
    if where == 'none':
        return None
    base = where or os.path.join(os.environ.get('XDG_CACHE_HOME') or os.path.expanduser('~/.cache'),
                                 'quelvar-tests')
    version = subprocess.run(['perl', '-MEmail::Outlook::Message', '-e', 'print $Email::Outlook::Message::VERSION'],
                             capture_output=True).stdout
    script = open(sys.argv[0], 'rb').read()
    return os.path.join(base, 'msgconvert-' + hashlib.sha256(version + script).hexdigest())
def digest(p):
    return hashlib.sha256(open(p, 'rb').read()).hexdigest()
passed = passed_folder()
if passed:
    os.makedirs(passed, exist_ok=True)
    clean = [p for p in clean if not os.path.exists(os.path.join(passed, digest(p)))]
def convert(work, n, batch):
    out = os.path.join(work, str(n))
    os.mkdir(out)
    return subprocess.run(['msgconvert'] + batch, cwd=out, capture_output=True)
with tempfile.TemporaryDirectory() as work:
    batches = [clean[i:i+200] for i in range(0, len(clean), 200)]
    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        results = list(pool.map(convert, [work] * len(batches), range(len(batches)), batches))
    for batch, r in zip(batches, results):
        bad = [line for line in r.stderr.decode('utf-8', 'replace').splitlines()
               if 'AddressInfo' in line or 'ecipient' in line]
        faults.extend('msgconvert: ' + line for line in bad)
        if r.returncode != 0:
            faults.append('msgconvert failed on a batch: %d' % r.returncode)
        elif not bad and passed:
            for p in batch:
                open(os.path.join(passed, digest(p)), 'w').close()
for f in faults[:50]:
    print(f)
print(' '.join('%s=%d' % (k.replace(' ', '_'), v) for k, v in counts.items()))
sys.exit(1 if faults else 0)
)PY";

// Writes every item of the sample as <n>.msg with <n>.smtp (the stored 0x5D01 and 0x5D02
// texts, one line each) and, for a contact, <n>.vcf. False when the file cannot be opened.
bool WriteSample(const fs::path& path, bool bAnsi, const fs::path& out, std::size_t& cItems) {
    // Each sample gets its own engine, so no state carries from one sample to the next; the engine
    // is then prepared in a fixed order: services, file, header, temporary file, file type,
    // B-trees, folder tree.
    qvtest::OpenedEngine o(bAnsi);
    qv::PstClass& e = o.engine;
    e.m_pServices = &o.services;
    // A false return adds nothing to cFiles, so a sample that cannot be opened is neither written
    // nor counted.
    if (e.OpenFile(path) != 1 || e.ReadHeader(e.DetectCryptMethod(bAnsi ? 0 : 1)) != 1) return false;
    // A failure to create the engine's temporary text file also counts the sample as unopened.
    if (!e.m_fileTemp.Open(o.dir.Path() / "stdTmp.txt", qv::File::Mode::CreateReadWrite)) return false;
    e.m_nFileType = bAnsi ? 1 : 2;
    // The node and block B-trees must each return 1, while the name-to-id map is refused only on
    // -1, so any other result from it still lets the sample through.
    if (e.LoadNodeBTree() != 1 || e.LoadBlockBTree() != 1 || e.LoadNameToIdMap() == -1) return false;
    e.m_vecNodes = e.BuildFolderTree();
    // Items are read from the test's own temporary folder, which is set as the engine's work
    // folder.
    e.m_pathWorkFolder = o.dir.Path();
    // The output folder is created only after the engine has loaded the sample. A sample that
    // fails therefore leaves no folder, and the next sample reuses its number.
    fs::create_directories(out);
    // n counts only the items whose .msg was written, so the stems run 1, 2, 3 … with no gaps.
    std::size_t n = 0;
    for (const qv::NodeRecord& node : e.m_vecNodes) {
        // Only nodes whose NID type is 4 are written; every other node in the folder tree is
        // passed over.
        if (qv::PstClass::GetNidType(node.nid) != 4) continue;
        // The record is freed through the engine that read it. An item that cannot be read is
        // skipped without a file.
        qv::MessagePtr m(e.ReadMessageWithEntryId(node.nid), {&e});
        if (!m) continue;
        // When no .msg can be built, n is not advanced, so cItems equals the number of .msg files
        // the script will find.
        const std::optional<std::string> bytes = qv::msg::BuildMsgBytes(e, *m, node.nid);
        if (!bytes) continue;
        // n is incremented before it is used, so the first item of each sample is "1.msg".
        const fs::path stem = out / std::to_string(++n);
        // Binary mode keeps the compound file's bytes exactly as built.
        std::ofstream(stem.string() + ".msg", std::ios::binary) << *bytes;
        std::string smtp;
        {
            // The item's text code page stays in force only inside this block, while its stored
            // texts are converted to UTF-8.
            const qv::text::ItemCodePageScope codePage(m->nTextCodePage);
            if (m->pEnvelope) {
                // The sender's address goes on the first line and the sent-representing address on
                // the second. This matches the script, which pairs the lines with 0x5D01 and
                // 0x5D02 in that order. An empty text requires the .msg to lack that property,
                // because the script compares against top.get(pid, '').
                smtp = qv::text::ToUtf8(e.RecordText(m->pEnvelope->pSenderSmtpAddress)) + "\n" +
                       qv::text::ToUtf8(e.RecordText(m->pEnvelope->pSentRepresentingSmtpAddress));
            } else {
                // With no envelope, "\n" splits into two empty lines, so the script expects
                // neither property in the .msg.
                smtp = "\n";
            }
        }
        // A .smtp file is written for every .msg, because the script opens it for every .msg
        // without checking that it exists.
        std::ofstream(stem.string() + ".smtp", std::ios::binary) << smtp;
        // Only a contact whose vCard can be built gets a .vcf; the script checks card values only
        // where a .vcf exists.
        if (m->pContact)
            if (const std::optional<std::string> card = qv::wr::BuildVCardBytes(e, *m))
                std::ofstream(stem.string() + ".vcf", std::ios::binary) << *card;
    }
    // cItems adds up over all samples of both variants, to be compared with the script's msg
    // count.
    cItems += n;
    return true;
}

// Writes every sample as .msg files and hands them to the script. The script's exit code reports
// faults; its final line gives the counts checked here.
TEST(MsgCorpus, IndependentReadersFindSendersContactsAndRecipients) {
    // The same /usr/bin/python3 that later runs the script must import both olefile and vobject.
    // msgconvert must also be on the PATH.
    if (std::system("/usr/bin/python3 -c 'import olefile, vobject' >/dev/null 2>&1") != 0 ||
        std::system("command -v msgconvert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-olefile, python3-vobject or msgconvert not available";
    // One temporary folder holds every sample's output. Each sample goes in a numbered subfolder,
    // because the stems repeat from one sample to the next.
    qvw::TempDir dir;
    // cFiles counts the samples the engine opened; it also names the next sample's folder as
    // cFiles + 1.
    std::size_t cFiles = 0, cItems = 0;
    // The variant name selects the sample list and also sets the ANSI flag passed to the engine.
    for (const char* variant : {"Unicode", "ANSI"}) {
        // A sample the engine cannot open holds nothing to write.
        for (const qvtest::CorpusFile& f : qvtest::CorpusFiles(variant))
            cFiles += WriteSample(f.path, std::string(variant) == "ANSI", dir.Path() / std::to_string(cFiles + 1),
                                  cItems);
    }
    // When no sample could be opened, nothing was written to check, so the test is skipped rather
    // than failed.
    if (cFiles == 0) GTEST_SKIP() << "sample files absent";
    // The root folder is passed as the script's first argument, and the script walks it for every
    // .msg.
    const qvw::PyResult r = qvw::RunPython(dir.Path(), kCheck, {dir.Path().string()});
    // A nonzero exit means at least one fault; the output shows at most the first 50 fault lines,
    // then the counts.
    EXPECT_EQ(r.nExit, 0) << r.strOutput;
    // The samples hold Exchange senders, contacts with filled cards and address-only names.
    std::size_t cMsg = 0, cSmtp = 0, cCards = 0, cValues = 0, cNames = 0;
    // The counts line is printed last, so the last "msg=" in the output begins it, for example
    // "msg=12 smtp=3 cards=2 card_values=9 address_names=1". All five fields must be read.
    ASSERT_EQ(std::sscanf(r.strOutput.substr(r.strOutput.rfind("msg=")).c_str(),
                          "msg=%zu smtp=%zu cards=%zu card_values=%zu address_names=%zu", &cMsg, &cSmtp,
                          &cCards, &cValues, &cNames),
              5)
        << r.strOutput;
    // The script must have found exactly the .msg files this test wrote, no more and no fewer.
    EXPECT_EQ(cMsg, cItems);
    // At least one item must store a sender or sent-representing SMTP address that the script
    // matched.
    EXPECT_GT(cSmtp, 0u);
    EXPECT_GT(cCards, 0u);
    // There must be more checked values than cards, so the cards on average hold more than one
    // value beyond the skipped fields.
    EXPECT_GT(cValues, cCards);
    // At least one recipient's name must itself be an address, so the check that such recipients
    // carry their address has been exercised.
    EXPECT_GT(cNames, 0u);
}

}  // namespace
