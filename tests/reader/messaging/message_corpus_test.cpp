// Room tests/reader/messaging/: tests of folders, summaries and whole messages.
// Every message of every Unicode sample file reads, and its attachments are those that
// Debian's pffexport writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/reader/util/corpus_util.h"
#include "items/message_record.h"
#include "tests/reader/disk/page_image.h"

namespace {

using qv::MessageRecord;
using qv::PstClass;

struct Counts {
    std::size_t cMessages = 0, cFailed = 0, cAttachments = 0, cEmbedded = 0, cDataRead = 0, cInline = 0;
    std::size_t cRtf = 0, cRtfGood = 0;
};

Counts ReadEveryMessage(const qvtest::CorpusFile& cf) {
    Counts c;
    qvtest::TempDir dir;
    qv::PlainAppServices services;
    PstClass e;
    e.m_pServices = &services;
    EXPECT_EQ(e.OpenFile(cf.path), 1);
    EXPECT_EQ(e.ReadHeader(e.DetectCryptMethod(1)), 1);
    e.m_nFileType = 2;
    EXPECT_EQ(e.LoadNodeBTree(), 1);
    EXPECT_TRUE(e.m_fileTemp.Open(dir.Path() / "stdTmp.txt", qv::File::Mode::CreateReadWrite));
    EXPECT_EQ(e.LoadBlockBTree(), 1);
    e.LoadNameToIdMap();
    e.m_vecNodes = e.BuildFolderTree();
    std::vector<std::uint8_t> capture(0x1E00000);
    for (const auto& n : e.m_vecNodes) {
        if ((n.nid & 0x1F) != 0x04) continue;  // normal messages
        ++c.cMessages;
        MessageRecord* m = e.ReadMessageWithEntryId(n.nid);
        if (!m) {
            ++c.cFailed;
            continue;
        }
        if (m->pEnvelope && m->pEnvelope->pRtfCompressed) {
            ++c.cRtf;
            std::size_t cb = 0;
            char* rtf = PstClass::DecompressRtf(m->pEnvelope->pRtfCompressed,
                                                m->pEnvelope->llRtfCompressedSize, &cb);
            // Whole: exactly RAWSIZE bytes, nothing dropped and nothing added.
            const std::uint8_t* h = m->pEnvelope->pRtfCompressed;
            const std::uint32_t cbRaw = m->pEnvelope->llRtfCompressedSize >= 16
                                            ? h[4] | h[5] << 8 | h[6] << 16 | std::uint32_t{h[7]} << 24
                                            : 0;
            // Stored uncompressed, the text is the property's rest; one writer of sample
            // files counts 12 bytes too many in their RAWSIZE.
            const bool bStored = std::memcmp(h + 8, "MELA", 4) == 0;
            const std::size_t cbWhole =
                bStored ? std::min<std::size_t>(cbRaw, m->pEnvelope->llRtfCompressedSize - 16)
                        : cbRaw;
            if (rtf && cb >= 5 && std::string(rtf, 5) == "{\\rtf" && cb == cbWhole) ++c.cRtfGood;
            std::free(rtf);
        }
        for (qv::AttachmentRecord* a = m->pAttachments; a; a = a->pNext) {
            ++c.cAttachments;
            if (a->nAttachMethod == 5) {
                ++c.cEmbedded;
                continue;
            }
            if (a->pData) {
                ++c.cInline;
                continue;
            }
            e.m_pCaptureBuffer = capture.data();
            e.m_cbCaptureBuffer = capture.size();
            e.m_bCaptureData = 1;
            if (e.ReadAttachmentData(e.m_ppNamedPropList, a, nullptr) == 1 && a->llDataSize > 0)
                ++c.cDataRead;
            e.m_bCaptureData = 0;
        }
        e.FreeMessage(m);
    }
    e.m_pCaptureBuffer = nullptr;
    return c;
}

// The manifest's pff_attachments column: attachment files pffexport writes, by file.
std::map<std::string, int> MessageCorpusPffAttachments() {
    std::map<std::string, int> out;
    std::ifstream in(qvtest::CorpusDir() / "MANIFEST.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> col;
        std::stringstream ss(line);
        std::string c;
        while (std::getline(ss, c, '\t')) col.push_back(c);
        if (col.size() > 13) out[col[0]] = std::atoi(col[13].c_str());
    }
    return out;
}

// Files where the count of file attachments of the messages themselves differs from
// pffexport's, with the reason.
const std::map<std::string, std::size_t> kKnownDifferences = {
    // pffexport also counts the attachments inside embedded messages, which belong to the
    // embedded item (its writer reads them), not to the message's own attachment table.
    {"four_nesting_levels.pst", 0},
    {"alpha-beta-gamma-delta.pst", 1},
    // pffexport writes none of the nine attachments of one message ("FW: Welcome to
    // Microsoft Outlook 2000!"); all nine read here, each a whole GIF or ZIP.
    {"2003_outlook-high-encryption_cheechNchong.pst", 324},
};

TEST(MessageCorpus, EveryMessageReadsWithItsAttachments) {
    auto files = qvtest::UnicodeCorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample files";
    const auto pff = MessageCorpusPffAttachments();
    std::size_t cRtfBodies = 0;
    for (const auto& cf : files) {
        if (!cf.peerError.empty()) continue;  // refused by both peer readers
        SCOPED_TRACE(cf.path.string());
        Counts c = ReadEveryMessage(cf);
        EXPECT_EQ(c.cFailed, 0u);
        // Every compressed RTF body decompresses to RTF.
        EXPECT_EQ(c.cRtfGood, c.cRtf);
        cRtfBodies += c.cRtf;
        // Embedded items are items to pffexport, not attachment files.
        const std::size_t cFiles = c.cAttachments - c.cEmbedded;
        const auto rel = std::filesystem::relative(cf.path, qvtest::CorpusDir()).string();
        auto known = kKnownDifferences.find(cf.path.filename().string());
        if (known != kKnownDifferences.end()) {
            EXPECT_EQ(cFiles, known->second);
        } else {
            ASSERT_TRUE(pff.count(rel)) << rel;
            EXPECT_EQ(cFiles, static_cast<std::size_t>(pff.at(rel)));
        }
        // Every attachment whose data lies in the file was read, with bytes.
        EXPECT_EQ(c.cDataRead + c.cInline, cFiles);
    }
    EXPECT_GT(cRtfBodies, 100u);
}

}  // namespace
