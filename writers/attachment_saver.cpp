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
        if (pAtt->nAttachMethod != 5)  // nothing saved where the data is not there or its read fails
            return wr::WriteAttachmentFile(*this, *pAtt, path) == wr::AttachmentBytes::Status::Ok ? path : none;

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
        const std::optional<std::string> text = wr::EmbeddedItemBytes(*this, *item);
        if (!text) return none;  // the writer produced nothing
        const char* pszExt = item->Kind() == wr::EmbeddedKind::Mail          ? ".eml"
                             : item->Kind() == wr::EmbeddedKind::Appointment ? ".ics"
                                                                             : ".vcf";
        return WriteBesideNewName(path, pszExt, *text);
    } catch (const std::bad_alloc&) {
        return none;
    } catch (const FileError&) {
        return none;
    }
}

}  // namespace qv
