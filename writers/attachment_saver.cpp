// The attachment saver: one attachment of an item as a file, its raw bytes, or for an
// embedded item the .eml, .ics or .vcf text of the engine's own writers.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "items/message_record.h"
#include "reader/PstClass.h"
#include "writers/embedded_item.h"
#include "writers/item_bytes.h"
#include "writers/writer_util.h"

namespace qv {
namespace {

// A text handed to the piece writer in order; false when it could not be made whole.
using TextProducer = std::function<bool(const std::function<bool(std::string_view)>&)>;

// path with the extension appended; when that name is taken, "path (2).ext" and so on:
// an embedded item never replaces a file the caller did not name. The text is written as
// fnProduce makes it; a file that does not get it whole goes. *pUnmade: the text could not
// be made (no write failed).
std::filesystem::path WriteBesideNewName(const std::filesystem::path& path, const char* pszExt,
                                         const TextProducer& fnProduce, bool* pUnmade = nullptr) {
    for (int i = 1; i < 1000; ++i) {
        std::filesystem::path candidate = path;
        candidate += i == 1 ? std::string(pszExt) : " (" + std::to_string(i) + ")" + pszExt;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno != EEXIST) break;
            continue;
        }
        bool bWriteFailed = false;
        const bool bMade = fnProduce([fd, &bWriteFailed](std::string_view piece) {
            bWriteFailed = !wr::WriteAllFd(fd, piece);
            return !bWriteFailed;
        });
        const bool bClosed = ::close(fd) == 0;
        if (bMade && bClosed) return candidate;
        ::unlink(candidate.c_str());
        if (pUnmade) *pUnmade = !bMade && !bWriteFailed;
        break;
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
        // A mail's large bodies stay in the file, for its message to take from there.
        const std::unique_ptr<wr::CEmbeddedItem> item = wr::OpenEmbeddedItem(*this, *pAtt, pTree, true);
        if (!item) return none;  // unreadable, or no class: nothing to write
        if (item->Kind() == wr::EmbeddedKind::Mail) {
            // Its text goes to the file as it is made, its attachments and large bodies read
            // from the blocks, never held whole; a text that cannot be made so (a read that
            // fails midway) is held as it is made whole, which leaves such a part out.
            std::unique_ptr<wr::CEmlMessage> message;
            {
                const wr::EmbeddedTreeScope scope(*this, item->Subnodes());
                message = wr::ComposeEmlMessage(*this, *item->Message(), 0);
            }
            if (message) {
                bool bUnmade = false;
                const std::filesystem::path written = WriteBesideNewName(
                    path, ".eml", [&message](const auto& fnWrite) { return message->WriteTo(fnWrite); }, &bUnmade);
                if (!bUnmade) return written;
            }
        } else {
            HoldLeftBodies(item->Message());  // a card or an event takes its text held
        }
        const std::optional<std::string> text = wr::EmbeddedItemBytes(*this, *item);
        if (!text) return none;  // the writer produced nothing
        const char* pszExt = item->Kind() == wr::EmbeddedKind::Mail          ? ".eml"
                             : item->Kind() == wr::EmbeddedKind::Appointment ? ".ics"
                                                                             : ".vcf";
        return WriteBesideNewName(path, pszExt, [&text](const auto& fnWrite) { return fnWrite(*text); });
    } catch (const std::bad_alloc&) {
        return none;
    } catch (const FileError&) {
        return none;
    }
}

}  // namespace qv
