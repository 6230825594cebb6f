// The parsers that work on bytes in memory: property contexts (and the item decoder and
// writers behind them), message summaries, folder names, compressed RTF, the item
// decoder's blob parsers, the name-to-id list, the MIME parser and the viewer's RTF reader.
//
// Input: byte 0 picks the parser (low 4 bits) and the file type (bit 4: ANSI); the rest
// is the parser's input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "items/rtf/rtf_reader.h"
#include "items/message_record.h"
#include "items/recurrence.h"
#include "platform/byte_reader.h"
#include "platform/file.h"
#include "reader/PstClass.h"
#include "reader/ansi/Pst32Class.h"
#include "writers/mime/mime_body.h"

namespace {

namespace fs = std::filesystem;

std::uint8_t* MallocCopy(const std::uint8_t* p, std::size_t cb) {
    auto* q = static_cast<std::uint8_t*>(std::malloc(cb ? cb : 1));
    if (q && cb) std::memcpy(q, p, cb);
    return q;
}

const fs::path& WorkDir() {
    static const fs::path dir = [] {
        std::string t = (fs::temp_directory_path() / "qvfuzzpXXXXXX").string();
        if (!::mkdtemp(t.data())) std::abort();
        return fs::path(t);
    }();
    return dir;
}

void PropertyContext(qv::PstClass& e, const std::uint8_t* p, std::size_t cb) {
    if (cb > 0xFFFF) cb = 0xFFFF;
    qv::PropRow* rows = e.ParsePropertyContext(nullptr, MallocCopy(p, cb),
                                               static_cast<std::uint16_t>(cb), nullptr);
    if (!rows) return;
    // The decoder and the writers behind it, as for a message's own heap.
    qv::MessageRecord* msg = qv::NewRecord<qv::MessageRecord>();
    if (msg) {
        e.FillMessageRecord(rows, msg);
        const fs::path& dir = WorkDir();
        e.m_pathWorkFolder = dir;
        try {
            e.WriteVCard(msg, dir / "c.vcf");
            e.WriteICalendar(msg, dir / "a.ics");
            e.FillItemFields(msg);
            e.WriteBodyFile(msg, dir / "b.txt");
        } catch (const qv::FileError&) {
        } catch (const std::bad_alloc&) {
        }
        e.FreeMessage(msg);
    }
    qv::PstClass::FreePropRows(rows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t sel = data[0];
    const std::uint8_t* p = data + 1;
    const std::size_t cb = size - 1;
    // The ANSI engine reads 8-bit texts; the Unicode one UTF-16. One engine of each kind
    // serves every input, as one engine serves every item of a file: building one costs
    // far more than any parse here (its tree-item table alone is 400 KB), and what a
    // parse leaves behind in the engine is met again by the next one, as in the program.
    static qv::PstClass unicodeEngine;
    static qv::Pst32Class ansiEngine;
    qv::PstClass& e = (sel & 0x10) ? static_cast<qv::PstClass&>(ansiEngine) : unicodeEngine;
    e.m_nFileType = (sel & 0x10) ? 1 : 2;
    try {
        switch (sel & 0x0F) {
            case 0:
                PropertyContext(e, p, cb);
                break;
            case 1: {
                std::vector<std::uint8_t> heap(p, p + cb);
                e.ParseMessageSummary(nullptr, heap.data(),
                                      static_cast<std::uint16_t>(cb > 0xFFFF ? 0xFFFF : cb), nullptr);
                break;
            }
            case 2:
                e.ParseFolderName(nullptr, MallocCopy(p, cb),
                                  static_cast<std::uint16_t>(cb > 0xFFFF ? 0xFFFF : cb), nullptr);
                break;
            case 3: {
                std::size_t cbText = 0;
                char* t = qv::PstClass::DecompressRtf(p, cb, &cbText);
                if (t) {
                    // The viewer reads what the decompression gives.
                    qv::rtf::ReadRtf(std::string_view(t, cbText));
                    std::free(t);
                }
                break;
            }
            case 4: {
                qv::CalendarRecord cal{};
                if (cb > qv::kMinRecurrenceBlob) qv::DecodeRecurrencePattern(qv::ByteReader(p, cb), cal);
                std::uint8_t* field = nullptr;
                qv::DecodeTimeZoneKeyName(qv::ByteReader(p, cb), &field);
                std::free(field);
                break;
            }
            case 5: {
                std::vector<qv::DistListMember> v;
                e.ParseDistListMembers(p, cb, u"Label", &v);
                break;
            }
            case 6: {
                std::vector<std::u16string> v;
                e.ParseMultiValueStrings(p, cb, &v);
                e.ParseMultiValueStringsW(p, cb, &v);
                break;
            }
            case 7:
                e.ParseVotingOptions(p, cb);
                break;
            case 8: {
                CMimeBody body;
                body.Parse(reinterpret_cast<const char*>(p), cb);
                const std::size_t n = body.GetLength();
                if (n < (64u << 20)) {
                    std::vector<char> out(n + 1);
                    const std::size_t w = body.Serialize(out.data(), out.size());
                    if (w > out.size()) std::abort();
                }
                break;
            }
            case 9:
                qv::rtf::ReadRtf(std::string_view(reinterpret_cast<const char*>(p), cb),
                                 (sel & 0x10) ? 65001 : 1252);
                break;
            case 10: {
                // Name-to-id map: entry stream and string stream split by the second byte.
                if (cb < 1) break;
                const std::size_t split = std::min<std::size_t>(p[0] * 8u, cb - 1);
                qv::NamedPropEntry* list =
                    qv::PstClass::BuildNamedPropList(p + 1, split, p + 1 + split, cb - 1 - split);
                e.FreeNamedPropList(list);
                break;
            }
            default:
                break;
        }
    } catch (const std::bad_alloc&) {
    }
    return 0;
}

// With QV_FUZZ_SEED_DIR set, writes a seed corpus (every data block of a small built file
// under the heap parsers, compressed RTF, MIME and RTF texts) there and exits.
#include "tests/fixtures/ost_builder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("QV_FUZZ_SEED_DIR");
    if (!dir) return 0;
    int n = 0;
    auto put = [&](std::uint8_t sel, const void* pv, std::size_t cb) {
        qvfix::Bytes b{sel};
        const auto* q = static_cast<const std::uint8_t*>(pv);
        b.insert(b.end(), q, q + cb);
        qvfix::WriteFile(fs::path(dir) / ("seed" + std::to_string(n++)), b);
    };
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto mail = qvfix::Mail(u"Hello", u"Body");
    mail.recipients.push_back({u"Rita", u"rita@example.com"});
    mail.attachments.push_back({u"a.bin", qvfix::Bytes(10, 1)});
    inbox.messages.push_back(mail);
    qvfix::AppointmentInfo a;
    a.subject = u"Weekly";
    a.start = qvfix::FileTimeFromUnix(1700000000);
    a.end = qvfix::FileTimeFromUnix(1700003600);
    a.recurrence.kind = qvfix::RecurKind::Monthly;
    a.recurrence.end = qvfix::RecurEnd::Count;
    inbox.messages.push_back(qvfix::Appointment(a));
    inbox.messages.push_back(qvfix::DistList(u"Team", {{u"Ann", u"ann@example.com"}}));
    qvfix::ContactInfo c;
    c.displayName = u"Ann";
    c.email1 = u"ann@example.com";
    inbox.messages.push_back(qvfix::Contact(c));
    qvfix::Options opt;
    opt.maxDataBlock = 8000;
    const qvfix::BuiltFile f = qvfix::Build(m, opt);
    for (const auto& bl : f.map.blocks) {
        if (bl.internal || bl.offset + bl.rawSize > f.bytes.size()) continue;
        for (std::uint8_t sel : {0x00, 0x01, 0x02, 0x10})
            put(sel, f.bytes.data() + bl.offset, bl.rawSize);
    }
    const std::string rtf = "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag <b>}x\\par {\\b y}\\'e4\\u8364?}";
    for (bool bCompress : {true, false}) {
        const qvfix::Bytes r = qvfix::CompressRtf(rtf, bCompress);
        put(0x03, r.data(), r.size());
    }
    put(0x09, rtf.data(), rtf.size());
    const std::string mime =
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\nSubject: =?utf-8?B?SGk=?=\r\n\r\n"
        "--b1\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
        "quoted-printable\r\n\r\nA=3Db\r\n--b1\r\nContent-Type: application/octet-stream; "
        "name=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--b1--\r\n";
    put(0x08, mime.data(), mime.size());
    // The recurrence decoder: one blob per kind of pattern and end, so mutations start
    // from every branch instead of from nothing.
    const std::uint64_t start = qvfix::FileTimeFromUnix(1700000000);
    for (auto kind : {qvfix::RecurKind::Daily, qvfix::RecurKind::Weekly, qvfix::RecurKind::Monthly,
                      qvfix::RecurKind::Yearly}) {
        for (auto end : {qvfix::RecurEnd::Date, qvfix::RecurEnd::Count, qvfix::RecurEnd::Never}) {
            qvfix::Recurrence r;
            r.kind = kind;
            r.end = end;
            r.count = 5;
            r.weekDays = 0x2A;
            r.month = 3;
            r.dayOfMonth = 14;
            r.endDate = start + 864000000000ull * 60;
            const qvfix::Bytes blob = qvfix::RecurrencePatternBlob(r, start, start + 36000000000ull);
            put(0x04, blob.data(), blob.size());
        }
    }
    std::exit(0);
}
