#pragma once
// Room tests/reader/recovery/: tests of the recovery scans.
// Running the three recovery modes on a file in memory, and what the user sees of the
// result: folder names and, per folder, the subjects of its messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "items/message_record.h"
#include "tests/reader/disk/page_image.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "tests/fixtures/ost_builder.h"

namespace qvtest {

// One engine on a file written into a temporary folder.
struct ScanEngine {
    explicit ScanEngine(bool bAnsi = false) : p(MakeEngine(bAnsi)), e(*p) {}
    TempDir dir;
    qv::PlainAppServices services;
    std::unique_ptr<qv::PstClass> p;
    qv::PstClass& e;

    bool Write(const Bytes& b) {
        WriteBytes(dir.Path() / "file.ost", b);
        e.m_pServices = &services;
        e.m_nFileType = e.HasAnsiText() ? 1 : 2;
        return e.OpenFile(dir.Path() / "file.ost") == 1;
    }
    bool OpenTemp(const char* name) {
        return e.m_fileTemp.Open(dir.Path() / name, qv::File::Mode::CreateReadWrite);
    }
    // Standard mode as the scan worker runs it.
    bool Standard(const Bytes& b, std::uint8_t setting, std::int64_t llAdjustment = 0) {
        if (!Write(b)) return false;
        e.m_llAdjustment = llAdjustment;
        if (e.ReadHeader(setting) != 1 || e.LoadNodeBTree() != 1 || !OpenTemp("stdTmp.txt") ||
            e.LoadBlockBTree() != 1 || e.LoadNameToIdMap() == -1)
            return false;
        e.m_vecNodes = e.BuildFolderTree();
        return true;
    }
    // Advanced mode: the page scan instead of the header and the B-tree loads, then the
    // blocks of deleted items.
    bool Advanced(const Bytes& b, std::uint8_t setting, std::int64_t llAdjustment = 0) {
        if (!Write(b)) return false;
        e.m_llAdjustment = llAdjustment;
        if (!OpenTemp("AdvTmp.txt") || e.ScanAllPages(setting) != 1 || e.LoadNameToIdMap() == -1)
            return false;
        e.m_vecNodes = e.BuildFolderTree();
        return e.MarkMissingBlocks() == 1 && e.ScanForMissingBlocks() == 1;
    }
};

// A model whose Inbox holds n mails "Mail 0" ... with the body "Body": the common start of
// the accounting tests' files.
inline qvfix::Model InboxOfMails(int n) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (int i = 0; i < n; ++i)
        inbox.messages.push_back(qvfix::Mail(u"Mail " + qv::text::FromUtf8(std::to_string(i)), u"Body"));
    return m;
}

inline std::uint8_t SettingOf(qvfix::Layout l, qvfix::Encoding enc) {
    return l == qvfix::Layout::Unicode4K ? 3 : static_cast<std::uint8_t>(enc);
}

// A file built from a model in the shape of a test case (its layout, encoding,
// maxHeapBlock and, where the case has one, maxDataBlock), opened and loaded as the
// Standard scan does, folder tree built. The engine is the one for the layout given at
// construction (the ANSI engine for ANSI files).
struct BuiltScan {
    explicit BuiltScan(qvfix::Layout layout = qvfix::Layout::Unicode512)
        : o(layout == qvfix::Layout::Ansi) {}
    OpenedEngine o;
    qvfix::BuiltFile file;
    qv::PstClass& e = o.engine;
    template <class Shape>
    bool Scan(const qvfix::Model& m, const Shape& s) {
        if ((s.layout == qvfix::Layout::Ansi) != e.HasAnsiText()) {
            ADD_FAILURE() << "the engine was made for another layout";
            return false;
        }
        qvfix::Options opt;
        opt.layout = s.layout;
        opt.encoding = s.encoding;
        opt.maxHeapBlock = s.maxHeapBlock;
        if constexpr (requires { s.maxDataBlock; }) opt.maxDataBlock = s.maxDataBlock;
        if constexpr (requires { s.deletedItemsAt8042; }) opt.deletedItemsAt8042 = s.deletedItemsAt8042;
        file = qvfix::Build(m, opt);
        if (!o.Open(file.bytes, SettingOf(s.layout, s.encoding))) return false;
        e.m_nFileType = e.HasAnsiText() ? 1 : 2;
        if (e.LoadNodeBTree() != 1 || e.LoadBlockBTree() != 1 || e.LoadNameToIdMap() == -1)
            return false;
        e.m_vecNodes = e.BuildFolderTree();
        return true;
    }
};

// What the tree shows: "F:name" per folder and "M:folder/subject" per message.
inline std::multiset<std::string> Listing(qv::PstClass& e) {
    std::multiset<std::string> out;
    for (const qv::NodeRecord& n : e.m_vecNodes) {
        const int type = qv::PstClass::GetNidType(n.nid);
        if (type == 2 && n.nid != 0) {
            out.insert("F:" + qv::text::ToUtf8(e.GetFolderName(n.nid)));
        } else if (type == 4) {
            const std::string folder = qv::text::ToUtf8(e.GetFolderName(n.nidParent));
            out.insert("M:" + folder + "/" +
                       qv::text::ToUtf8(e.GetMessageSummary(n.nid)->m_strSubject));
        }
    }
    return out;
}

// Subject -> plain body (as stored) of every message the engine's tree holds, each read
// whole ("unreadable NID" for one that cannot be).
inline std::map<std::u16string, std::string> WholeMessages(qv::PstClass& e) {
    std::map<std::u16string, std::string> out;
    for (const qv::NodeRecord& n : e.m_vecNodes) {
        if (qv::PstClass::GetNidType(n.nid) != 4) continue;
        qv::MessageRecord* pMsg = e.ReadMessageWithEntryId(n.nid);
        if (!pMsg) {
            out[u"unreadable " + qv::text::FromUtf8(std::to_string(n.nid))] = "";
            continue;
        }
        std::u16string subject;
        std::string body;
        if (pMsg->pEnvelope) {
            if (pMsg->pEnvelope->pSubject) subject = e.RecordText(pMsg->pEnvelope->pSubject->pText);
            if (pMsg->pEnvelope->pPlainBody)
                body.assign(reinterpret_cast<const char*>(pMsg->pEnvelope->pPlainBody),
                            static_cast<std::size_t>(pMsg->pEnvelope->llPlainBodySize));
        }
        out[subject] = body;
        e.FreeMessage(pMsg);
    }
    return out;
}

// The builder's record of a block.
inline const qvfix::BlockInfo* BuiltBlock(const qvfix::BuiltFile& f, std::uint64_t bid) {
    for (const qvfix::BlockInfo& b : f.map.blocks)
        if ((b.bid & ~1ULL) == (bid & ~1ULL)) return &b;
    return nullptr;
}

inline const qvfix::NodeInfo* BuiltNode(const qvfix::BuiltFile& f, std::uint64_t nid) {
    for (const qvfix::NodeInfo& n : f.map.nodes)
        if (n.nid == nid) return &n;
    return nullptr;
}

// What a scan entered, for comparing two scans of one file: the node records as they are
// written out, the block index and the block records file.
struct EnteredIndexes {
    std::vector<std::uint8_t> nodes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;
    std::vector<std::uint8_t> records;
    bool operator==(const EnteredIndexes&) const = default;
};

inline EnteredIndexes IndexesOf(qv::PstClass& e) {
    EnteredIndexes o;
    for (const qv::NodeRecord& n : e.m_vecNodes) {
        o.nodes.resize(o.nodes.size() + qv::NodeRecord::kDiskSize);
        n.Write(o.nodes.data() + o.nodes.size() - qv::NodeRecord::kDiskSize);
    }
    for (const auto& [k, n] : e.m_mapBlockIndex) o.blocks.emplace_back(k, n);
    o.records.resize(static_cast<std::size_t>(e.m_fileTemp.Length()));
    e.m_fileTemp.ReadAt(0, o.records.data(), o.records.size());
    return o;
}

inline std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                      (static_cast<std::uint32_t>(b[at + 3]) << 24));
}

}  // namespace qvtest
