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
#include "writers/embedded_item.h"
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
        if (pAtt->nAttachMethod != 5) {
            wr::AttachmentBytes bytes = wr::CollectAttachmentBytes(*this, *pAtt);
            if (bytes.status != wr::AttachmentBytes::Status::Ok) return none;  // nothing to save
            return wr::WriteWholeFile(path, bytes.data, false) ? path : none;
        }

        // An embedded item, opened with its own subnode tree (found in the item's tree,
        // which numbers its subnodes apart) as the writers open it.
        SubnodeEntry* pTree = nullptr;
        if (nid != 0 && pAtt->llDataBid != 0)
            if (BlockRecord* pBlock = FindSubnodeBlock(nid)) {
                std::unique_ptr<BlockRecord, wr::FreeDeleter> own(pBlock);
                pTree = ReadSubnodeTree(pBlock, nullptr);
            }
        struct TreeGuard {
            PstClass& e;
            SubnodeEntry* p;
            ~TreeGuard() { e.FreeSubnodeList(p); }
        } tree{*this, pTree};
        const std::unique_ptr<wr::CEmbeddedItem> item = wr::OpenEmbeddedItem(*this, *pAtt, pTree);
        if (!item) return none;  // unreadable, or no class: nothing to write
        MessageRecord* pNew = item->Message();
        SubnodeEntry* pSubnodes = item->Subnodes();
        using Kind = wr::EmbeddedKind;
        const Kind kind = item->Kind();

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
