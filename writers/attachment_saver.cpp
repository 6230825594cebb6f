// The attachment saver: one attachment of an item as a file, its raw bytes, or for an
// embedded item the .eml, .ics or .vcf text of the engine's own writers.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "items/message_record.h"
#include "reader/PstClass.h"
#include "writers/writer_util.h"

namespace qv {
namespace {

// path with the extension appended; when that name is taken, "path (2).ext" and so on:
// an embedded item never replaces a file the caller did not name.
std::filesystem::path WriteBesideNewName(const std::filesystem::path& path, const char* pszExt,
                                         std::string_view bytes) {
    for (int i = 1; i < 1000; ++i) {
        std::filesystem::path candidate = path;
        candidate += i == 1 ? std::string(pszExt) : " (" + std::to_string(i) + ")" + pszExt;
        if (wr::WriteWholeFile(candidate, bytes, true)) return candidate;
        if (errno != EEXIST) break;
    }
    return {};
}

}  // namespace

// Every answer is the path of a file that was written, or empty: a caller that keeps the
// answer (the preview keeps it as a contact picture) never keeps a file that is not there.
std::filesystem::path PstClass::SaveAttachment(MessageRecord* pMsg, std::filesystem::path path,
                                               std::int32_t n, std::uint64_t nid) {
    const std::filesystem::path none;
    if (!pMsg || !pMsg->pAttachments || n < 1 || path.empty()) return none;
    AttachmentRecord* pAtt = pMsg->pAttachments;
    for (std::int32_t i = 1; pAtt && i < n; ++i) pAtt = pAtt->pNext;
    if (!pAtt) return none;

    try {
        wr::AttachmentBytes bytes = wr::CollectAttachmentBytes(*this, *pAtt);
        if (bytes.status != wr::AttachmentBytes::Status::Ok) return none;  // nothing to save
        if (pAtt->nAttachMethod != 5) return wr::WriteWholeFile(path, bytes.data, false) ? path : none;

        // An embedded item: its property context, decoded into a record of our own, with
        // the subnodes of its own tree (the item's tree numbers its subnodes apart).
        SubnodeEntry* pSubnodes = nullptr;
        if (nid != 0) {
            if (BlockRecord* pBlock = FindSubnodeBlock(nid)) {
                struct TreeGuard {
                    PstClass& e;
                    SubnodeEntry* p;
                    ~TreeGuard() { e.FreeSubnodeList(p); }
                } tree{*this, ReadSubnodeTree(pBlock, nullptr)};
                std::free(pBlock);
                pSubnodes = wr::EmbeddedSubnodes(*this, tree.p, *pAtt);
            }
        }
        struct SubnodeGuard {
            PstClass& e;
            SubnodeEntry* p;
            ~SubnodeGuard() { e.FreeSubnodeList(p); }
        } subnodeGuard{*this, pSubnodes};

        BodySubnodeIds ids{};
        PropRow* pRows = nullptr;
        if (bytes.data.size() <= 0xFFFF) {
            pRows = ParsePropertyContextBody(m_ppNamedPropList,
                                             reinterpret_cast<const std::uint8_t*>(bytes.data.data()),
                                             static_cast<std::uint16_t>(bytes.data.size()), pSubnodes, &ids);
        } else if (pAtt->llDataBid != 0) {
            // A heap over several blocks is parsed from its XBLOCK, not cut to 16 bits.
            // The XBLOCK is an internal block, stored without encoding: read it as stored.
            std::optional<std::vector<std::uint8_t>> xblock;
            if (BlockRecord* pFound = LookupBlock(pAtt->llDataBid)) {
                const BlockRecord block = *pFound;
                xblock = ReadBlockBytes(block, false);
            }
            if (xblock && !xblock->empty() && xblock->size() <= 0xFFFF) {
                auto* pXBlock = static_cast<std::uint8_t*>(std::malloc(xblock->size()));
                if (!pXBlock) throw std::bad_alloc();
                std::memcpy(pXBlock, xblock->data(), xblock->size());
                pRows = ReadPropertyContextXBlock(m_ppNamedPropList, pXBlock,
                                                  static_cast<std::uint16_t>(xblock->size()), pSubnodes);
            }
        }
        bytes.data.clear();
        bytes.data.shrink_to_fit();
        if (!pRows) return none;

        struct MessageGuard {
            PstClass& e;
            MessageRecord* p;
            ~MessageGuard() { e.FreeMessage(p); }
        } messageGuard{*this, NewRecord<MessageRecord>()};
        MessageRecord* pNew = messageGuard.p;
        FillMessageRecord(pRows, pNew);
        FreePropRows(pRows);

        using Kind = wr::EmbeddedKind;
        const std::optional<Kind> kindOf = wr::EmbeddedKindOf(pNew->nItemType);
        if (!kindOf) return none;  // no class: nothing to write
        const Kind kind = *kindOf;

        // Its own attachments (a contact's picture, an embedded mail's files and items)
        // live in its own tree.
        if (pSubnodes) {
            try {
                ReadAttachments(m_ppNamedPropList, pNew, pSubnodes);
            } catch (const FileError&) {
            }
            pNew->pAttachmentCursor = pNew->pAttachments;
        }

        if (MessageEnvelope* pEnv = pNew->pEnvelope) {
            wr::TakeSubnodeBody(*this, ids.nidBody, pSubnodes, pEnv->pPlainBody, pEnv->llPlainBodySize);
            if (kind == Kind::Mail)
                wr::TakeSubnodeBody(*this, ids.nidHtml, pSubnodes, pEnv->pHtmlBody, pEnv->llHtmlBodySize);
        }

        // The nested writer writes into a file of our own with a unique name.
        const std::filesystem::path temp = wr::MakeTempFile(wr::TempFolder(*this));
        if (temp.empty()) return none;
        const wr::TempFileGuard tempGuard{temp};

        const char* pszExt = ".eml";
        switch (kind) {
            case Kind::Mail: {
                const wr::EmbeddedTreeScope scope(*this, pSubnodes);
                SaveAsEml(pNew, temp, 0, 0, {});
                break;
            }
            case Kind::Appointment:
                WriteICalendar(pNew, temp);
                pszExt = ".ics";
                break;
            case Kind::Contact:
                WriteVCard(pNew, temp);
                pszExt = ".vcf";
                break;
        }
        const std::optional<std::string> text = wr::ReadWholeFile(temp);
        if (!text || text->empty()) return none;  // the writer produced nothing
        std::filesystem::path written = WriteBesideNewName(path, pszExt, *text);
        return written;
    } catch (const std::bad_alloc&) {
        return none;
    } catch (const FileError&) {
        return none;
    }
}

}  // namespace qv
