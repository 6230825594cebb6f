#pragma once
// Whole files for the fuzz harnesses: a small mailbox from the test-file builder, damaged
// by byte changes that the input chooses, then read the way the three scan modes and the
// preview read it.
//
// Input: byte 0 picks the file (bits 0-2: layout and encoding, bit 7: deep structures) and
// the work (bits 3-5: which eighth of the items is read and written, by node index or hit
// number; bit 6: every item, in every mode the harness has); then records of four bytes
// each: a region (header, one B-tree page or one block of the builder's map), an offset
// inside it and a value. The value is xor'ed into the byte, or stored when the record's
// region byte has its top bit set, so both small flips and exact values (zero counts,
// 0xFF sizes) come out.
//
// Speed: an input reads the indexes (or scans the file) and then only its share of the
// items, through every writer; harnesses with several modes run one of them per input
// (by the record count). Every item and mode is still reached, by some input, at a
// fraction of the cost of doing all of them each time. The file is written to disk once
// per process; each input's changes are written over it and undone after the run.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "items/message_record.h"
#include "platform/app_services.h"
#include "platform/file.h"
#include "reader/PstClass.h"
#include "reader/ansi/Pst32Class.h"
#include "tests/fixtures/ost_builder.h"

namespace qvfuzz {

namespace fs = std::filesystem;

struct Region {
    std::uint64_t offset;
    std::uint64_t size;
};

struct Base {
    qvfix::BuiltFile file;
    std::vector<Region> regions;
    std::uint8_t setting = 0;  // encoding setting passed to ReadHeader and the scans
    int fileType = 2;          // 1 ANSI, 2 Unicode, as the Open command sets it
};

inline qvfix::Model MakeModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto mail = qvfix::Mail(u"Hello there", u"Body text of the mail");
    mail.html = "<html><body><p>Hi</p></body></html>";
    mail.rtfCompressed = qvfix::CompressRtf("{\\rtf1\\ansi {\\b bold} text}");
    mail.senderName = u"Sender";
    mail.senderEmail = u"sender@example.com";
    mail.recipients.push_back({u"Rita", u"rita@example.com"});
    mail.recipients.push_back({u"Carl", u"carl@example.com", u"SMTP", qvfix::kCc});
    mail.attachments.push_back({u"a.bin", qvfix::Bytes(300, 0x41)});
    auto inner = std::make_shared<qvfix::Message>(qvfix::Mail(u"Inner", u"Inner body"));
    qvfix::Attachment emb;
    emb.fileName = u"inner";
    emb.embedded = inner;
    mail.attachments.push_back(emb);
    inbox.messages.push_back(mail);
    inbox.messages.push_back(qvfix::Report(u"REPORT.IPM.Note.NDR", u"Lost", u"Report body"));
    // Values larger than one block: the body and the attachment live in subnodes whose
    // data trees span several blocks (XBLOCK; XXBLOCK with the deep structures), so the
    // data-tree and subnode readers see damage too.
    std::u16string longBody;
    for (int i = 0; i < 600; ++i) longBody += u"Line of a long body. ";
    auto big = qvfix::Mail(u"Large values", longBody);
    big.html = std::string(9000, 'h');
    big.attachments.push_back({u"big.bin", qvfix::Bytes(12000, 0x5A)});
    for (int i = 0; i < 6; ++i)
        big.attachments.push_back({u"s" + std::u16string(1, char16_t(u'0' + i)) + u".txt",
                                   qvfix::Bytes(40, static_cast<std::uint8_t>(i))});
    inbox.messages.push_back(big);

    auto& contacts = m.AddFolder(u"Contacts", u"IPF.Contact");
    qvfix::ContactInfo c;
    c.displayName = u"Ann Smith";
    c.givenName = u"Ann";
    c.surname = u"Smith";
    c.email1 = u"ann@example.com";
    c.businessPhone = u"+1 555";
    c.street = u"Main St 1";
    c.city = u"Town";
    c.birthday = qvfix::FileTimeFromUnix(400000000);
    c.picture = qvfix::Bytes(64, 0xD8);
    contacts.messages.push_back(qvfix::Contact(c));
    contacts.messages.push_back(qvfix::DistList(u"Team", {{u"Ann", u"ann@example.com"},
                                                          {u"Bob", u"bob@example.com"}}));

    auto& cal = m.AddFolder(u"Calendar", u"IPF.Appointment");
    qvfix::AppointmentInfo a;
    a.subject = u"Weekly";
    a.location = u"Room";
    a.body = u"Agenda";
    a.start = qvfix::FileTimeFromUnix(1700000000);
    a.end = qvfix::FileTimeFromUnix(1700003600);
    a.recurrence.kind = qvfix::RecurKind::Weekly;
    a.recurrence.weekDays = 0x0A;
    a.recurrence.end = qvfix::RecurEnd::Count;
    a.recurrence.count = 5;
    a.attendees.push_back({u"Rita", u"rita@example.com"});
    cal.messages.push_back(qvfix::Appointment(a));
    qvfix::AppointmentInfo y = a;
    y.subject = u"Yearly";
    y.recurrence.kind = qvfix::RecurKind::Yearly;
    y.recurrence.month = 3;
    y.recurrence.dayOfMonth = 14;
    y.recurrence.end = qvfix::RecurEnd::Never;
    cal.messages.push_back(qvfix::Appointment(y));

    auto& tasks = m.AddFolder(u"Tasks", u"IPF.Task");
    tasks.messages.push_back(qvfix::Task({u"Do it", u"Task body", 0, 0, 1, 0.5, u"Owner"}));
    tasks.messages.push_back(qvfix::StickyNote(u"Note text"));
    tasks.messages.push_back(qvfix::Journal(u"Call", u"Journal body", u"Phone call",
                                            qvfix::FileTimeFromUnix(1700000000),
                                            qvfix::FileTimeFromUnix(1700000600)));
    m.deletedItems.messages.push_back(qvfix::Mail(u"Deleted one", u"gone"));
    return m;
}

// 3 layouts x 3 encodings (the 4 KB layout only unencoded, with and without compressed
// blocks) x plain / deep structures.
inline const Base& GetBase(std::uint8_t selector) {
    static std::map<int, Base> cache;
    static const qvfix::Model model = MakeModel();
    static const struct {
        qvfix::Layout layout;
        qvfix::Encoding enc;
    } kKinds[] = {
        {qvfix::Layout::Unicode512, qvfix::Encoding::None},
        {qvfix::Layout::Unicode512, qvfix::Encoding::Permute},
        {qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic},
        {qvfix::Layout::Unicode4K, qvfix::Encoding::None},
        {qvfix::Layout::Ansi, qvfix::Encoding::None},
        {qvfix::Layout::Ansi, qvfix::Encoding::Permute},
        {qvfix::Layout::Ansi, qvfix::Encoding::Cyclic},
        {qvfix::Layout::Unicode4K, qvfix::Encoding::None},  // blocks stored uncompressed
    };
    const int kind = (selector & 0x7F) % 8;
    const bool bDeep = (selector & 0x80) != 0;
    const int key = kind * 2 + (bDeep ? 1 : 0);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    qvfix::Options opt;
    opt.layout = kKinds[kind].layout;
    opt.encoding = kKinds[kind].enc;
    opt.compress = kind != 7;
    if (bDeep) {
        opt.maxDataBlock = 64;
        opt.maxHeapBlock = 256;
        opt.btreeFanout = 3;
        opt.subnodeFanout = 2;
        opt.xblockFanout = 2;
    }
    Base b;
    b.file = qvfix::Build(model, opt);
    b.fileType = opt.layout == qvfix::Layout::Ansi ? 1 : 2;
    b.setting = opt.layout == qvfix::Layout::Unicode4K ? 3 : static_cast<std::uint8_t>(opt.encoding);
    b.regions.push_back({0, b.file.map.headerSize});
    for (const auto& p : b.file.map.pages) b.regions.push_back({p.offset, b.file.map.pageSize});
    for (const auto& bl : b.file.map.blocks)
        b.regions.push_back({bl.offset, bl.storedSize + 24u});
    for (auto o : b.file.map.amapPages) b.regions.push_back({o, b.file.map.pageSize});
    return cache.emplace(key, std::move(b)).first->second;
}

inline const fs::path& WorkDir();

// What byte 0 asks for beyond the file.
struct Focus {
    static constexpr unsigned kShares = 8;
    bool bAll = true;    // every item, every mode
    unsigned share = 0;  // else: the items whose key is this modulo kShares

    static Focus Of(std::uint8_t selector) {
        Focus f;
        f.bAll = (selector & 0x40) != 0;
        f.share = (selector >> 3) & 7u;
        return f;
    }
    bool Wants(std::uint64_t key) const { return bAll || key % kShares == share; }
};

// The damage an input makes: bytes that differ from the base file, and its new length.
struct Damage {
    std::vector<std::pair<std::uint64_t, std::uint8_t>> bytes;  // offset, new value
    std::uint64_t length = 0;
};

inline Damage DamageOf(const std::uint8_t* data, std::size_t size, const Base& base) {
    const qvfix::Bytes& orig = base.file.bytes;
    std::map<std::uint64_t, std::uint8_t> changed;
    for (std::size_t i = 1; i + 4 <= size; i += 4) {
        // Region: 7 bits of the first byte and the top 3 bits of the offset word (files
        // with deep structures have several hundred blocks); offset: the low 13 bits.
        const unsigned word = data[i + 1] | (data[i + 2] << 8);
        const unsigned region = (data[i] & 0x7Fu) | ((word >> 13) << 7);
        const Region& r = base.regions[region % base.regions.size()];
        const std::uint64_t at = r.offset + (word & 0x1FFFu) % r.size;
        if (at >= orig.size()) continue;
        auto it = changed.try_emplace(at, orig[at]).first;
        if (data[i] & 0x80)
            it->second = data[i + 3];
        else
            it->second ^= data[i + 3];
    }
    Damage d;
    for (const auto& [at, v] : changed)
        if (v != orig[at]) d.bytes.push_back({at, v});
    d.length = orig.size();
    // A few inputs also cut the file short.
    if (size % 4 == 3 && size > 4 && !orig.empty()) d.length -= (data[size - 1] * 97u) % orig.size();
    return d;
}

// The builder file byte 0 picks, damaged as the rest of the input says.
inline qvfix::Bytes DamagedFile(const std::uint8_t* data, std::size_t size, const Base& base) {
    const Damage d = DamageOf(data, size, base);
    qvfix::Bytes b = base.file.bytes;
    for (const auto& [at, v] : d.bytes) b[at] = v;
    b.resize(d.length);
    return b;
}

// The base file on disk with one input's damage written over it, for the time of a run:
// the destructor writes the original bytes back (and the cut tail). Written whole only
// the first time a base is used in the process.
class DamagedOnDisk {
public:
    DamagedOnDisk(const Base& base, const Damage& damage) : m_base(base), m_damage(damage) {
        static std::map<const Base*, fs::path> written;
        auto it = written.find(&base);
        if (it == written.end()) {
            const fs::path p = WorkDir() / ("base" + std::to_string(written.size()) + ".ost");
            if (!qvfix::WriteFile(p, base.file.bytes)) return;
            it = written.emplace(&base, p).first;
        }
        m_path = it->second;
        m_fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
        if (m_fd < 0) return;
        for (const auto& [at, v] : damage.bytes)
            if (!PutByte(at, v)) return;
        if (damage.length != base.file.bytes.size() &&
            ::ftruncate(m_fd, static_cast<off_t>(damage.length)) != 0)
            return;
        m_bReady = true;
    }
    ~DamagedOnDisk() {
        if (m_fd < 0) return;
        const qvfix::Bytes& orig = m_base.file.bytes;
        bool bOk = true;
        if (m_damage.length != orig.size()) {
            const std::uint64_t from = std::min<std::uint64_t>(m_damage.length, orig.size());
            bOk = ::ftruncate(m_fd, static_cast<off_t>(orig.size())) == 0 &&
                  ::pwrite(m_fd, orig.data() + from, orig.size() - from, static_cast<off_t>(from)) ==
                      static_cast<ssize_t>(orig.size() - from);
        }
        for (const auto& [at, v] : m_damage.bytes) bOk = bOk && PutByte(at, orig[at]);
        ::close(m_fd);
        if (!bOk) std::abort();  // a base left damaged would spoil every later run
    }
    DamagedOnDisk(const DamagedOnDisk&) = delete;
    DamagedOnDisk& operator=(const DamagedOnDisk&) = delete;

    bool Ready() const { return m_bReady; }
    const fs::path& Path() const { return m_path; }

private:
    bool PutByte(std::uint64_t at, std::uint8_t v) {
        return ::pwrite(m_fd, &v, 1, static_cast<off_t>(at)) == 1;
    }

    const Base& m_base;
    const Damage& m_damage;
    fs::path m_path;
    int m_fd = -1;
    bool m_bReady = false;
};

inline const fs::path& WorkDir() {
    static const fs::path dir = [] {
        std::string t = (fs::temp_directory_path() / "qvfuzzXXXXXX").string();
        if (!::mkdtemp(t.data())) std::abort();
        return fs::path(t);
    }();
    return dir;
}

struct FreeMsg {
    qv::PstClass* e;
    void operator()(qv::MessageRecord* p) const { e->FreeMessage(p); }
};
using MsgPtr = std::unique_ptr<qv::MessageRecord, FreeMsg>;

// What the preview and the export do with one read item.
inline void WriteItem(qv::PstClass& e, qv::MessageRecord* pMsg, std::uint64_t nid, const fs::path& out) {
    if (!pMsg) return;
    try {
        e.SaveAsEml(pMsg, out / "m.eml", nid, 0, u"m");
        e.WriteVCard(pMsg, out / "c.vcf");
        e.WriteICalendar(pMsg, out / "a.ics");
        e.FillItemFields(pMsg);
        e.WriteBodyFile(pMsg, out / "body.txt");
        int n = 0;
        for (const qv::AttachmentRecord* a = pMsg->pAttachments; a && n < 4; a = a->pNext) ++n;
        for (int i = 1; i <= n; ++i) e.SaveAttachment(pMsg, out / ("att" + std::to_string(i)), i, nid);
    } catch (const qv::FileError&) {
    } catch (const std::bad_alloc&) {
    }
}

// The engine the Open command makes for the file type.
inline std::unique_ptr<qv::PstClass> MakeEngine(int fileType, std::uint8_t setting) {
    std::unique_ptr<qv::PstClass> e;
    if (fileType == 1)
        e = std::make_unique<qv::Pst32Class>();
    else
        e = std::make_unique<qv::PstClass>();
    e->m_nFileType = fileType;
    e->m_nCryptSetting = setting;
    return e;
}

template <class F>
inline int Step(F f) {
    try {
        return f();
    } catch (const qv::FileError&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

inline void Standard(const fs::path& file, const fs::path& out, std::uint8_t setting, int fileType,
                     Focus focus = {}) {
    qv::PlainAppServices services;
    std::unique_ptr<qv::PstClass> pEngine = MakeEngine(fileType, setting);
    qv::PstClass& e = *pEngine;
    e.m_pServices = &services;
    e.m_pathWorkFolder = out;
    if (Step([&] { return e.OpenFile(file); }) != 1) return;
    if (Step([&] { return e.ReadHeader(setting); }) == 0) return;
    if (Step([&] { return e.LoadNodeBTree(); }) == 0) return;
    if (!e.m_fileTemp.Open(out / "stdTmp.txt", qv::File::Mode::CreateReadWrite)) return;
    if (Step([&] { return e.LoadBlockBTree(); }) == 0) return;
    if (Step([&] { return e.LoadNameToIdMap(); }) == -1) return;
    Step([&] {
        e.m_vecNodes = e.BuildFolderTree();
        e.InvalidateNodeLookup();
        return 1;
    });
    const std::vector<qv::NodeRecord> nodes = e.m_vecNodes;
    for (const qv::NodeRecord& n : nodes) {
        const int type = qv::PstClass::GetNidType(n.nid);
        if (type == 2) Step([&] {
                e.GetFolderName(n.nid);
                return 1;
            });
        if (type != 4 || !focus.Wants(n.nid >> 5)) continue;
        Step([&] {
            e.GetMessageSummary(n.nid);
            return 1;
        });
        MsgPtr msg(nullptr, FreeMsg{&e});
        Step([&] {
            msg.reset(e.ReadMessageWithEntryId(n.nid));
            return 1;
        });
        WriteItem(e, msg.get(), n.nid, out);
    }
}

inline void Advanced(const fs::path& file, const fs::path& out, std::uint8_t setting, int fileType,
                     Focus focus = {}) {
    qv::PlainAppServices services;
    std::unique_ptr<qv::PstClass> pEngine = MakeEngine(fileType, setting);
    qv::PstClass& e = *pEngine;
    e.m_pServices = &services;
    e.m_pathWorkFolder = out;
    if (Step([&] { return e.OpenFile(file); }) != 1) return;
    Step([&] {
        e.m_llAdjustment = e.FindAdjustmentFactor();
        return 1;
    });
    if (!e.m_fileTemp.Open(out / "AdvTmp.txt", qv::File::Mode::CreateReadWrite)) return;
    if (Step([&] { return e.ScanAllPages(setting); }) == 0) return;
    if (Step([&] { return e.LoadNameToIdMap(); }) == -1) return;
    Step([&] {
        e.m_vecNodes = e.BuildFolderTree();
        e.InvalidateNodeLookup();
        return 1;
    });
    if (Step([&] { return e.MarkMissingBlocks(); }) == 0) return;
    if (Step([&] { return e.ScanForMissingBlocks(); }) == 0) return;
    const std::vector<qv::NodeRecord> nodes = e.m_vecNodes;
    for (const qv::NodeRecord& n : nodes) {
        if (qv::PstClass::GetNidType(n.nid) != 4 || !focus.Wants(n.nid >> 5)) continue;
        Step([&] {
            e.GetMessageSummary(n.nid);
            return 1;
        });
        MsgPtr msg(nullptr, FreeMsg{&e});
        Step([&] {
            msg.reset(e.ReadMessageWithEntryId(n.nid));
            return 1;
        });
        WriteItem(e, msg.get(), n.nid, out);
    }
}

inline void Deep(const fs::path& file, const fs::path& out, std::uint8_t setting, int fileType,
                 Focus focus = {}) {
    if (setting > 1) return;  // the Open command refuses Deep mode for the other encodings
    qv::PlainAppServices services;
    std::unique_ptr<qv::PstClass> pEngine = MakeEngine(fileType, setting);
    qv::PstClass& e = *pEngine;
    e.m_pServices = &services;
    e.m_pathWorkFolder = out;
    if (Step([&] { return e.OpenFile(file); }) != 1) return;
    Step([&] {
        e.m_vecCarvedHeaps = e.CarvePropertyContexts(setting);
        return 1;
    });
    const std::vector<qv::DeepScanHit> hits = e.m_vecCarvedHeaps;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        if (!focus.Wants(i)) continue;
        const qv::DeepScanHit& h = hits[i];
        Step([&] {
            e.ReadSummaryAt(h.ib, h.cb);
            return 1;
        });
        MsgPtr msg(nullptr, FreeMsg{&e});
        Step([&] {
            msg.reset(e.ReadMessageAt(h.ib, h.cb));
            return 1;
        });
        WriteItem(e, msg.get(), 0, out);
    }
}


enum Modes : unsigned { kStandard = 1, kAdvanced = 2, kDeep = 4, kAllModes = 7 };

// Byte 0's file selector mapped onto the ANSI files only (kinds 4 to 6, plain or deep).
inline std::uint8_t AnsiSelector(std::uint8_t sel) {
    return static_cast<std::uint8_t>((sel & 0xF8) | (4 + (sel & 7) % 3));
}


inline int RunFileInput(const std::uint8_t* data, std::size_t size, unsigned modes,
                        bool bAnsiOnly = false) {
    if (size < 1) return 0;
    const Base& base = GetBase(bAnsiOnly ? AnsiSelector(data[0]) : data[0]);
    const Focus focus = Focus::Of(data[0]);
    const Damage damage = DamageOf(data, size, base);
    const DamagedOnDisk file(base, damage);
    if (!file.Ready()) return 0;
    // Several modes: one per input (by the record count), unless the input asks for all.
    if (!focus.bAll && modes == kAllModes) {
        static constexpr unsigned kOne[] = {kStandard, kAdvanced, kDeep};
        modes = kOne[((size - 1) / 4) % 3];
    }
    const fs::path out = WorkDir() / "out";
    for (unsigned mode : {kStandard, kAdvanced, kDeep}) {
        if (!(modes & mode)) continue;
        std::error_code ec;
        fs::remove_all(out, ec);
        fs::create_directories(out, ec);
        if (mode == kStandard) Standard(file.Path(), out, base.setting, base.fileType, focus);
        if (mode == kAdvanced) Advanced(file.Path(), out, base.setting, base.fileType, focus);
        if (mode == kDeep) Deep(file.Path(), out, base.setting, base.fileType, focus);
    }
    return 0;
}

}  // namespace qvfuzz
