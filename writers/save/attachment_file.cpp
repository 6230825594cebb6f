#include "writers/save/attachment_file.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>

#include "items/message_record.h"
#include "platform/file.h"
#include "reader/PstClass.h"
#include "writers/save/item_encoder.h"
#include "writers/save/out_dir.h"
#include "writers/save/save_names.h"
#include "writers/writer_util.h"

namespace qv::save {
namespace {

// What is done with the file the attachment saver wrote: ext is ".eml", ".vcf" or ".ics"
// for an embedded item, else empty; the file's bytes come in pieces, never whole.
struct Saved {
    const std::filesystem::path& file;
    std::string ext;
    // The file's bytes to fnPiece in order; false when one is refused or they cannot be
    // read (bReadFailed then set).
    bool Produce(const COutDir::PieceFn& fnPiece) { return wr::ReadFileInPieces(file, fnPiece, &bReadFailed); }
    bool bReadFailed = false;
};

// Attachment n written by the attachment saver, to a temporary file of our own in the
// engine's temporary folder, and handed to fnUse (the file goes after it). False, with the
// reason, when nothing was written.
bool WithSavedAttachment(qv::PstClass& engine, const SaveItem& item, std::int32_t n, std::u16string* pReason,
                         const std::function<void(Saved&)>& fnUse) {
    std::uint64_t nid = 0;
    MessagePtr msg = ReadSaveItem(engine, item, &nid, pReason);
    if (!msg) return false;
    std::int32_t cAttachments = 0;
    for (const AttachmentRecord* a = msg->pAttachments; a && cAttachments < n; a = a->pNext) ++cAttachments;
    if (n < 1 || cAttachments < n) {
        *pReason = u"the item has no such attachment";
        return false;
    }
    const std::filesystem::path temp = wr::MakeTempFile(wr::TempFolder(engine), "qvatt");
    if (temp.empty()) {
        *pReason = u"no temporary file could be made";
        return false;
    }
    const wr::TempFileGuard tempGuard{temp};
    std::filesystem::path written;
    try {
        written = engine.SaveAttachment(msg.get(), temp, n, nid);
    } catch (const FileError&) {
        written.clear();
    }
    if (written.empty()) {
        *pReason = u"the attachment could not be read";
        return false;
    }
    // An embedded item is written beside the name given, with its own extension.
    const wr::TempFileGuard writtenGuard{written == temp ? std::filesystem::path() : written};
    Saved saved{written, written != temp ? written.extension().string() : std::string()};
    fnUse(saved);
    return true;
}

std::u16string ReasonOf(WriteStatus status, int err) {
    if (status == WriteStatus::DiskFull) return u"the disk is full";
    return err == EEXIST ? u"the file exists already" : u"the file could not be written";
}

// The reason a write of the saved attachment's bytes failed.
std::u16string ReasonOf(WriteStatus status, int err, const Saved& saved) {
    if (saved.bReadFailed) return u"the attachment could not be read";
    return ReasonOf(status, err);
}

bool IsItemExtension(std::string ext) {
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == ".eml" || ext == ".vcf" || ext == ".ics";
}

}  // namespace

AttachmentFile SaveAttachmentAs(qv::PstClass& engine, const SaveItem& item, std::int32_t n,
                                const std::filesystem::path& target, bool bReplace) {
    AttachmentFile r;
    try {
        WithSavedAttachment(engine, item, n, &r.strReason, [&](Saved& saved) {
            std::filesystem::path path = target;
            if (!saved.ext.empty()) {
                if (IsItemExtension(path.extension().string()))
                    path.replace_extension(saved.ext);
                else
                    path += saved.ext;
            }
            const WriteStatus status = WriteFileAt(
                path, [&saved](const COutDir::PieceFn& fnPiece) { return saved.Produce(fnPiece); },
                bReplace && path == target);
            if (status != WriteStatus::Ok) {
                r.strReason = ReasonOf(status, errno, saved);
                return;
            }
            r.path = path;
        });
    } catch (const std::bad_alloc&) {
        r.strReason = u"not enough memory";
    }
    return r;
}

AttachmentFile SaveAttachmentCopy(qv::PstClass& engine, const SaveItem& item, std::int32_t n,
                                  const std::filesystem::path& folder, std::u16string_view name) {
    AttachmentFile r;
    try {
        WithSavedAttachment(engine, item, n, &r.strReason, [&](Saved& saved) {
            // A folder nobody else has: the file keeps the attachment's own name, which the
            // desktop goes by, and still cannot meet an earlier copy.
            std::string pattern = (folder / "AttXXXXXX").string();
            if (!::mkdtemp(pattern.data())) {
                r.strReason = ReasonOf(StatusOfErrno(errno), errno);
                return;
            }
            COutDir dir = COutDir::Open(pattern);
            if (!dir.IsValid()) {
                r.strReason = u"the file could not be written";
                return;
            }
            std::string stem = CleanNameComponent(name);
            if (stem.empty()) stem = "attachment";
            std::string temp, written;
            WriteStatus status =
                dir.WriteTemp([&saved](const COutDir::PieceFn& fnPiece) { return saved.Produce(fnPiece); }, &temp);
            if (status == WriteStatus::Ok) status = dir.Publish(temp, stem, saved.ext, &written);
            if (status != WriteStatus::Ok) {
                r.strReason = ReasonOf(status, errno, saved);
                return;
            }
            r.path = dir.Path() / written;
        });
    } catch (const std::bad_alloc&) {
        r.strReason = u"not enough memory";
    }
    return r;
}

}  // namespace qv::save
