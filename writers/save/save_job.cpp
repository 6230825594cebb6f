#include "writers/save/save_job.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <exception>
#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "items/message_record.h"
#include "platform/filetime.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "writers/save/folder_items.h"
#include "writers/mbox/mbox_writer.h"
#include "writers/save/item_encoder.h"
#include "writers/save/out_dir.h"
#include "writers/save/save_names.h"
#include "writers/writer_util.h"
#include "writers/item_export.h"
#include "reader/ansi/Pst32Class.h"

namespace qv::save {
namespace {

std::u16string U(std::string_view utf8) { return text::FromUtf8(utf8); }
std::u16string Num(std::int64_t n) { return U(std::to_string(n)); }

// The shown path of a folder, "Top/Inbox/Sub".
std::u16string PathText(const SaveFolder& f) {
    std::u16string s;
    for (const PathStep& step : f.path) {
        if (!s.empty()) s += u'/';
        s += step.strName;
    }
    return s;
}

// A stable seed for an item's MIME boundaries: its folder's keys and its number.
std::uint32_t ItemSeed(const SaveFolder& f, std::int64_t llNumber) {
    std::uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ULL;
        }
    };
    for (const PathStep& step : f.path) mix(static_cast<std::uint64_t>(step.llKey));
    mix(static_cast<std::uint64_t>(llNumber));
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// "<S.No.> <subject>": the number keeps names apart and in the listing's order.
std::string ItemStem(const SaveItem& item) {
    std::string stem = std::to_string(item.llNumber);
    const std::string subject = CleanNameComponent(item.strSubject, kMaxNameBytes - 24);
    if (!subject.empty()) stem += " " + subject;
    return stem;
}

// The folders of the output, made when first needed, one per folder of the tree path.
class CDirTree {
public:
    explicit CDirTree(COutDir root) : m_root(std::move(root)) {}

    // The folder for the first n steps of the path; null on failure (*pStatus says why).
    COutDir* Dir(const std::vector<PathStep>& path, std::size_t n, WriteStatus* pStatus) {
        *pStatus = WriteStatus::Ok;
        if (n == 0) return &m_root;
        std::vector<std::int64_t> key;
        for (std::size_t i = 0; i < n; ++i) key.push_back(path[i].llKey);
        auto it = m_dirs.find(key);
        if (it != m_dirs.end()) return it->second.get();
        COutDir* parent = Dir(path, n - 1, pStatus);
        if (!parent) return nullptr;
        std::string stem = CleanNameComponent(path[n - 1].strName);
        if (stem.empty()) stem = "Folder";
        auto dir = std::make_unique<COutDir>(parent->MakeNewDir(stem, pStatus));
        if (!dir->IsValid()) return nullptr;
        return m_dirs.emplace(std::move(key), std::move(dir)).first->second.get();
    }
    COutDir& Root() { return m_root; }

private:
    COutDir m_root;
    std::map<std::vector<std::int64_t>, std::unique_ptr<COutDir>> m_dirs;
};

class CSaveRun {
public:
    CSaveRun(qv::PstClass& e, const SaveRequest& r, ISaveHost& h) : m_e(e), m_req(r), m_host(h) {}
    SaveResult Run();

private:
    void SaveFolderItems(const SaveFolder& folder);
    // Writes the item's attachments into a folder beside it; failures are logged.
    void SaveAttachments(COutDir& dir, const std::string& stem, qv::MessageRecord& msg, std::uint64_t nid,
                         const std::u16string& where);
    void Failed(const std::u16string& where, const SaveItem& item, const std::u16string& reason) {
        ++m_res.cFailed;
        m_host.Log(u"Item " + Num(item.llNumber) + u" \"" + item.strSubject + u"\" of " + where +
                   u" not saved: " + reason + u".");
    }
    void DiskFull() {
        m_res.bDiskFull = true;
        m_host.Log(u"The disk is full: saving stopped.");
    }
    bool Running() {
        if (m_res.bDiskFull) return false;
        if (!m_host.IsProcessRunning()) m_res.bStopped = true;
        return !m_res.bStopped;
    }
    std::u16string EndText() const;

    qv::PstClass& m_e;
    const SaveRequest& m_req;
    ISaveHost& m_host;
    SaveResult m_res;
    std::unique_ptr<CDirTree> m_tree;
    std::int64_t m_cAttachmentsFailed = 0;
};

std::u16string CSaveRun::EndText() const {
    std::u16string counts;
    if (m_res.cFailed == 0 && m_cAttachmentsFailed == 0)
        counts = Num(m_res.cSaved) + (m_res.cSaved == 1 ? u" item saved" : u" items saved");
    else
        counts = Num(m_res.cSaved) + u" saved, " + Num(m_res.cFailed) + u" not saved";
    if (m_cAttachmentsFailed > 0) counts += u", " + Num(m_cAttachmentsFailed) + u" attachments not saved";
    if (m_res.cOutsideRange > 0) counts += u", " + Num(m_res.cOutsideRange) + u" outside the date range";
    std::u16string where = m_res.outputFolder.empty() ? u"" : u" in " + U(m_res.outputFolder.string());
    if (m_res.bDiskFull) return u"The disk is full: saving stopped. " + counts + u"" + where + u".";
    if (m_res.bStopped) return u"Saving stopped. " + counts + where + u".";
    if (m_res.cFailed == 0 && m_cAttachmentsFailed == 0) return u"Saving completed. " + counts + where + u".";
    return u"Saving finished with errors. " + counts + where + u".";
}

SaveResult CSaveRun::Run() {
    COutDir parent = COutDir::Open(m_req.outputParent);
    WriteStatus status = WriteStatus::Failed;
    COutDir root;
    if (parent.IsValid()) {
        std::string stem = CleanNameComponent(m_req.strMailboxName + u" recovered " + U(m_req.strTimeText));
        if (stem.empty()) stem = "recovered";
        root = parent.MakeNewDir(stem, &status);
    }
    if (!root.IsValid()) {
        m_res.bNotStarted = true;
        m_res.bDiskFull = status == WriteStatus::DiskFull;
        m_res.strEndText = u"The output folder could not be created in " + U(m_req.outputParent.string()) + u".";
        m_host.Log(m_res.strEndText);
        return m_res;
    }
    m_res.outputFolder = root.Path();
    m_tree = std::make_unique<CDirTree>(std::move(root));
    m_host.Log(u"Saving " + Num(static_cast<std::int64_t>(m_req.folders.size())) + u" folders as " +
               U(FormatName(m_req.format)) + u" into " + U(m_res.outputFolder.string()) + u".");
    for (const SaveFolder& folder : m_req.folders) {
        if (!Running()) break;
        SaveFolderItems(folder);
    }
    m_res.strEndText = EndText();
    m_host.Log(m_res.strEndText);
    return m_res;
}

void CSaveRun::SaveFolderItems(const SaveFolder& folder) {
    const std::u16string where = PathText(folder);
    const std::u16string shown = folder.path.empty() ? where : folder.path.back().strName;
    std::vector<SaveItem> listed;
    const std::vector<SaveItem>* pItems = folder.items ? &*folder.items : nullptr;
    if (!pItems) {
        const std::vector<ListedItem> rows = ListFolderItems(m_e, folder.llNode, [this] { return Running(); });
        if (!Running()) return;
        listed.reserve(rows.size());
        std::int64_t n = 0;
        for (const ListedItem& row : rows) listed.push_back({++n, row.llNode, -1, row.strSubject});
        pItems = &listed;
    }
    const auto cItems = static_cast<std::int64_t>(pItems->size());
    m_host.Log(u"Saving folder " + where + u": " + Num(cItems) + u" items.");

    WriteStatus status = WriteStatus::Ok;
    const bool bMbox = m_req.format == Format::Mbox;
    // An mbox file goes beside the folders, in its parent's folder; the others inside.
    COutDir* dir = m_tree->Dir(folder.path, bMbox && !folder.path.empty() ? folder.path.size() - 1
                                                                           : folder.path.size(), &status);
    if (!dir) {
        if (status == WriteStatus::DiskFull) return DiskFull();
        m_res.cFailed += cItems;
        m_host.Log(u"Folder " + where + u" not saved: its folder could not be created.");
        return;
    }
    std::string mboxTemp;
    int mboxFd = -1;
    if (bMbox) {
        mboxFd = dir->CreateTemp(&mboxTemp, &status);
        if (mboxFd < 0) {
            if (status == WriteStatus::DiskFull) return DiskFull();
            m_res.cFailed += cItems;
            m_host.Log(u"Folder " + where + u" not saved: its mbox file could not be created.");
            return;
        }
    }
    mbox::CMboxAppender appender(mboxFd);

    m_host.SetProgressRange(0, cItems);
    std::int64_t i = 0, cFolderSaved = 0;
    // Items are read and encoded on every core, a batch at a time (an engine per thread,
    // attached to this one); then, on this thread and in item order, they are named and
    // written, and their attachments saved. The output is the one thread's, and a stop
    // leaves only whole files. An error raised while preparing an item is raised again
    // when the writing reaches it, as it would have been reading it here.
    struct Prepared {
        bool bReady = false;
        bool bOutside = false;
        bool bAttachments = false;
        std::uint64_t nid = 0;
        std::u16string reason;
        EncodedItem enc;
        std::string separator;  // mbox
        std::exception_ptr error;
    };
    auto prepare = [&](qv::PstClass& engine, const SaveItem& item, Prepared& p) {
        try {
            MessagePtr msg = ReadSaveItem(engine, item, &p.nid, &p.reason);
            if (!msg) return;
            if (m_req.ftFrom || m_req.ftTo) {
                const std::optional<std::uint64_t> t = ItemTime(*msg);
                if (!t || (m_req.ftFrom && *t < *m_req.ftFrom) || (m_req.ftTo && *t >= *m_req.ftTo)) {
                    p.bOutside = true;
                    return;
                }
            }
            std::optional<EncodedItem> enc = EncodeItem(engine, *msg, p.nid, m_req.format, m_req.bAllAsEml,
                                                        ItemSeed(folder, item.llNumber), &p.reason);
            if (!enc) return;
            if (bMbox) p.separator = mbox::SeparatorLine(SenderAddress(engine, *msg), ItemTime(*msg));
            p.bAttachments = msg->pAttachments != nullptr;
            p.enc = std::move(*enc);
            p.bReady = true;
        } catch (...) {
            p.error = std::current_exception();
        }
    };
    ItemRunOptions run;
    run.nThreads = m_req.nThreads;
    if (m_e.HasAnsiText())
        run.makeReader = [] {
            return std::unique_ptr<qv::PstClass>(std::make_unique<qv::Pst32Class>(qv::PstClass::AttachedReaderTag{}));
        };
    constexpr std::size_t kBatch = 64;
    std::vector<Prepared> batch;
    bool bEnded = false;
    for (std::size_t b0 = 0; b0 < pItems->size() && !bEnded; b0 += kBatch) {
        if (!Running()) break;
        const std::size_t n = std::min(kBatch, pItems->size() - b0);
        batch.assign(n, Prepared{});
        RunItemsInParallel(
            m_e, n,
            [&](qv::PstClass& engine, std::size_t k) {
                prepare(engine, (*pItems)[b0 + k], batch[k]);
                return true;
            },
            run);
        for (std::size_t k = 0; k < n; ++k) {
            const SaveItem& item = (*pItems)[b0 + k];
            if (!Running()) {
                bEnded = true;
                break;
            }
            ++i;
            m_host.Status(u"Saving " + shown + u" [" + Num(i) + u" / " + Num(cItems) + u"]");
            m_host.SetProgressPos(i);
            Prepared& p = batch[k];
            if (p.error) std::rethrow_exception(p.error);
            if (p.bOutside) {
                ++m_res.cOutsideRange;
                continue;
            }
            if (!p.bReady) {
                Failed(where, item, p.reason);
                continue;
            }
            const std::string stem = ItemStem(item);
            if (bMbox) {
                if (!appender.Append(p.separator, mbox::QuoteMessage(p.enc.bytes))) {
                    const int err = errno;
                    Failed(where, item, u"the mbox file could not be written");
                    if (StatusOfErrno(err) == WriteStatus::DiskFull) DiskFull();
                    continue;
                }
            } else {
                status = dir->WriteNewFile(stem, p.enc.ext, p.enc.bytes);
                if (status != WriteStatus::Ok) {
                    Failed(where, item, u"the file could not be written");
                    if (status == WriteStatus::DiskFull) DiskFull();
                    continue;
                }
            }
            p.enc = EncodedItem{};  // written: its memory goes now
            ++m_res.cSaved;
            ++cFolderSaved;
            if (m_req.bAttachmentsAsFiles && p.bAttachments) {
                // The attachments are saved by this engine: the item is read again here.
                std::u16string reason;
                std::uint64_t nid = 0;
                if (MessagePtr msg = ReadSaveItem(m_e, item, &nid, &reason))
                    SaveAttachments(*dir, stem, *msg, nid, where);
            }
        }
    }
    if (bMbox) {
        // Whole messages only, whatever ended the folder: the file goes into place.
        std::string stem = folder.path.empty() ? std::string() : CleanNameComponent(folder.path.back().strName);
        if (stem.empty()) stem = "Folder";
        const bool bClosed = ::close(mboxFd) == 0;
        status = bClosed ? dir->Publish(mboxTemp, stem, ".mbox") : StatusOfErrno(errno);
        if (!bClosed) dir->RemoveTemp(mboxTemp);
        if (status != WriteStatus::Ok) {
            m_host.Log(u"The mbox file of " + where + u" could not be written.");
            m_res.cFailed += cFolderSaved;  // what it held is lost with it
            m_res.cSaved -= cFolderSaved;
            if (status == WriteStatus::DiskFull && !m_res.bDiskFull) DiskFull();
        }
    }
}

void CSaveRun::SaveAttachments(COutDir& dir, const std::string& stem, qv::MessageRecord& msg, std::uint64_t nid,
                               const std::u16string& where) {
    WriteStatus status = WriteStatus::Ok;
    COutDir sub = dir.MakeNewDir(CutUtf8(stem, kMaxNameBytes) + " attachments", &status);
    if (!sub.IsValid()) {
        ++m_cAttachmentsFailed;
        if (status == WriteStatus::DiskFull) DiskFull();
        return;
    }
    std::int32_t n = 0;
    for (AttachmentRecord* a = msg.pAttachments; a && !m_res.bDiskFull; a = a->pNext) {
        ++n;
        std::u16string name;
        for (const std::uint8_t* p : {a->pLongFileName, a->pFileName})
            if (name.empty() && p) {
                std::size_t cch = 0;
                while (p[2 * cch] != 0 || p[2 * cch + 1] != 0) ++cch;
                name = text::FromUtf16Le(p, 2 * cch);
            }
        std::string clean = CleanNameComponent(name);
        if (clean.empty()) clean = "attachment " + std::to_string(n);
        // The attachment saver writes into a file of ours in the work folder (an embedded
        // item with its extension added), which is then placed like every other file.
        const std::filesystem::path temp = wr::MakeTempFile(wr::TempFolder(m_e), "qvsaveatt");
        bool bOk = false;
        if (!temp.empty()) {
            const wr::TempFileGuard guard{temp};
            std::filesystem::path written;
            try {
                written = m_e.SaveAttachment(&msg, temp, n, nid);
            } catch (const std::exception&) {
                written.clear();
            }
            if (!written.empty()) {
                const wr::TempFileGuard guardWritten{written};
                if (const std::optional<std::string> bytes = wr::ReadWholeFile(written)) {
                    const std::string ext = written == temp ? std::string() : written.extension().string();
                    status = sub.WriteNewFile(clean, ext, *bytes);
                    bOk = status == WriteStatus::Ok;
                    if (status == WriteStatus::DiskFull) DiskFull();
                }
            }
        }
        if (!bOk) {
            ++m_cAttachmentsFailed;
            m_host.Log(u"Attachment \"" + name + u"\" of " + where + u"/" + U(stem) + u" not saved.");
        }
    }
}

}  // namespace

std::optional<Format> FormatFromName(std::string_view name) {
    if (name == "eml") return Format::Eml;
    if (name == "mbox") return Format::Mbox;
    if (name == "msg") return Format::Msg;
    return std::nullopt;
}

const char* FormatName(Format f) {
    switch (f) {
        case Format::Eml: return "EML";
        case Format::Mbox: return "MBOX";
        case Format::Msg: return "MSG";
    }
    return "";
}

SaveResult RunSave(qv::PstClass& engine, const SaveRequest& request, ISaveHost& host) {
    try {
        return CSaveRun(engine, request, host).Run();
    } catch (const std::bad_alloc&) {
        SaveResult r;
        r.bStopped = true;
        r.strEndText = u"Saving stopped: not enough memory.";
        host.Log(r.strEndText);
        return r;
    }
}

std::optional<std::uint64_t> LocalDayStart(int nYear, int nMonth, int nDay) {
    std::tm tm{};
    tm.tm_year = nYear - 1900;
    tm.tm_mon = nMonth - 1;
    tm.tm_mday = nDay;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) || t < -11644473600LL) return std::nullopt;
    return UnixSecondsToFileTime(static_cast<std::int64_t>(t));
}

std::u16string SaveOneItem(qv::PstClass& engine, const SaveItem& item, Format format,
                           const std::filesystem::path& path, bool bReplace) {
    std::u16string reason;
    std::uint64_t nid = 0;
    try {
        MessagePtr msg = ReadSaveItem(engine, item, &nid, &reason);
        if (!msg) return reason;
        // The user named the file: an .eml of every kind, or the .msg.
        const std::optional<EncodedItem> enc =
            EncodeItem(engine, *msg, nid, format, true, static_cast<std::uint32_t>(item.llNumber), &reason);
        if (!enc) return reason;
        switch (WriteFileAt(path, enc->bytes, bReplace)) {
            case WriteStatus::Ok: return {};
            case WriteStatus::DiskFull: return u"the disk is full";
            case WriteStatus::Failed: break;
        }
        return errno == EEXIST ? u"the file exists already" : u"the file could not be written";
    } catch (const std::bad_alloc&) {
        return u"not enough memory";
    }
}

}  // namespace qv::save
