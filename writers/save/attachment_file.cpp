#include "writers/save/attachment_file.h"

#include <cerrno>
#include <cstdlib>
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

struct Bytes {
    std::string data;
    std::string ext;  // ".eml", ".vcf", ".ics" for an embedded item, else empty
};

// The bytes the attachment saver writes for attachment n, by way of a temporary file of
// our own in the engine's temporary folder.
std::optional<Bytes> AttachmentBytesOf(qv::PstClass& engine, const SaveItem& item, std::int32_t n,
                                       std::u16string* pReason) {
    std::uint64_t nid = 0;
    MessagePtr msg = ReadSaveItem(engine, item, &nid, pReason);
    if (!msg) return std::nullopt;
    std::int32_t cAttachments = 0;
    for (const AttachmentRecord* a = msg->pAttachments; a && cAttachments < n; a = a->pNext) ++cAttachments;
    if (n < 1 || cAttachments < n) {
        *pReason = u"the item has no such attachment";
        return std::nullopt;
    }
    const std::filesystem::path temp = wr::MakeTempFile(wr::TempFolder(engine), "qvatt");
    if (temp.empty()) {
        *pReason = u"no temporary file could be made";
        return std::nullopt;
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
        return std::nullopt;
    }
    // An embedded item is written beside the name given, with its own extension.
    const wr::TempFileGuard writtenGuard{written == temp ? std::filesystem::path() : written};
    Bytes out;
    if (written != temp) out.ext = written.extension().string();
    std::optional<std::string> data = wr::ReadWholeFile(written);
    if (!data) {
        *pReason = u"the attachment could not be read";
        return std::nullopt;
    }
    out.data = std::move(*data);
    return out;
}

std::u16string ReasonOf(WriteStatus status, int err) {
    if (status == WriteStatus::DiskFull) return u"the disk is full";
    return err == EEXIST ? u"the file exists already" : u"the file could not be written";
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
        const std::optional<Bytes> bytes = AttachmentBytesOf(engine, item, n, &r.strReason);
        if (!bytes) return r;
        std::filesystem::path path = target;
        if (!bytes->ext.empty()) {
            if (IsItemExtension(path.extension().string()))
                path.replace_extension(bytes->ext);
            else
                path += bytes->ext;
        }
        const WriteStatus status = WriteFileAt(path, bytes->data, bReplace && path == target);
        if (status != WriteStatus::Ok) {
            r.strReason = ReasonOf(status, errno);
            return r;
        }
        r.path = path;
    } catch (const std::bad_alloc&) {
        r.strReason = u"not enough memory";
    }
    return r;
}

AttachmentFile SaveAttachmentCopy(qv::PstClass& engine, const SaveItem& item, std::int32_t n,
                                  const std::filesystem::path& folder, std::u16string_view name) {
    AttachmentFile r;
    try {
        const std::optional<Bytes> bytes = AttachmentBytesOf(engine, item, n, &r.strReason);
        if (!bytes) return r;
        // A folder nobody else has: the file keeps the attachment's own name, which the
        // desktop goes by, and still cannot meet an earlier copy.
        std::string pattern = (folder / "AttXXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            r.strReason = ReasonOf(StatusOfErrno(errno), errno);
            return r;
        }
        COutDir dir = COutDir::Open(pattern);
        if (!dir.IsValid()) {
            r.strReason = u"the file could not be written";
            return r;
        }
        std::string stem = CleanNameComponent(name);
        if (stem.empty()) stem = "attachment";
        std::string written;
        const WriteStatus status = dir.WriteNewFile(stem, bytes->ext, bytes->data, &written);
        if (status != WriteStatus::Ok) {
            r.strReason = ReasonOf(status, errno);
            return r;
        }
        r.path = dir.Path() / written;
    } catch (const std::bad_alloc&) {
        r.strReason = u"not enough memory";
    }
    return r;
}

}  // namespace qv::save
