#include "writers/save/save_job.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <exception>
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "items/damaged_parts.h"
#include "items/message_record.h"
#include "platform/filetime.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "writers/save/folder_items.h"
#include "writers/mbox/mbox_writer.h"
#include "writers/save/item_encoder.h"
#include "writers/save/listed_rows.h"
#include "writers/save/mbox_message.h"
#include "writers/save/out_dir.h"
#include "writers/save/save_names.h"
#include "writers/writer_util.h"
#include "writers/item_export.h"
#include "reader/ansi/Pst32Class.h"

namespace qv::save {
namespace {

std::u16string U(std::string_view utf8) { return text::FromUtf8(utf8); }
std::u16string Num(std::int64_t n) { return U(std::to_string(n)); }

// " n items not saved: a for one reason, b for another." — the reasons that counted any.
std::u16string NotSavedByReason(std::int64_t c, const char16_t* one, const char16_t* many,
                                const std::array<std::int64_t, kNotSavedReasons>& byReason) {
    std::u16string text = u" " + Num(c) + (c == 1 ? one : many) + u" not saved:";
    const char16_t* sep = u" ";
    for (std::size_t r = 0; r < kNotSavedReasons; ++r) {
        if (byReason[r] == 0) continue;
        text += sep + Num(byReason[r]) + u" " + U(NotSavedText(static_cast<NotSaved>(r)));
        sep = u", ";
    }
    return text + u".";
}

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
// With bNamedInOrder (MBOX, where a folder is a file beside its parent's folder and has a
// folder of its own only when it has sub-folders) each folder's name is handed out once,
// when first asked, in its parent: two folders of one name are told apart by " (n)" in
// the order the other forms make their folders, whether or not a folder is made.
class CDirTree {
public:
    CDirTree(COutDir root, bool bNamedInOrder) : m_root(std::move(root)), m_bNamedInOrder(bNamedInOrder) {}

    // The name of the folder of the first n (> 0) steps of the path within its parent.
    const std::string& Name(const std::vector<PathStep>& path, std::size_t n) {
        std::vector<std::int64_t> key;
        for (std::size_t i = 0; i < n; ++i) key.push_back(path[i].llKey);
        auto it = m_names.find(key);
        if (it != m_names.end()) return it->second;
        std::string stem = CleanNameComponent(path[n - 1].strName);
        if (stem.empty()) stem = "Folder";
        std::vector<std::int64_t> parent(key.begin(), key.end() - 1);
        stem = m_taken[std::move(parent)].Take(stem, "");
        return m_names.emplace(std::move(key), std::move(stem)).first->second;
    }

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
        std::string stem = m_bNamedInOrder ? Name(path, n) : CleanNameComponent(path[n - 1].strName);
        if (stem.empty()) stem = "Folder";
        auto dir = std::make_unique<COutDir>(parent->MakeNewDir(stem, pStatus));
        if (!dir->IsValid()) return nullptr;
        return m_dirs.emplace(std::move(key), std::move(dir)).first->second.get();
    }
    COutDir& Root() { return m_root; }

private:
    COutDir m_root;
    bool m_bNamedInOrder;
    std::map<std::vector<std::int64_t>, std::unique_ptr<COutDir>> m_dirs;
    std::map<std::vector<std::int64_t>, std::string> m_names;  // with m_bNamedInOrder
    std::map<std::vector<std::int64_t>, CNameSet> m_taken;     // the names given out, by parent
};

// One attachment of an item, made ready on a reading thread: its bytes in a temporary
// file of the item's folder, moved into the item's attachment folder when the item is
// written.
struct PreparedAttachment {
    std::u16string name;  // as stored, for the log
    std::string clean;    // the file's stem
    std::string ext;      // an embedded item's extension, else empty
    CTempFile temp;       // empty when the bytes could not be had
    WriteStatus status = WriteStatus::Failed;  // of writing them there
    // Why it is not saved where temp is empty: no bytes to write until they were had.
    NotSaved why = NotSaved::NoReadableData;
};

// An item read, filtered, encoded and written under a temporary name on a reading thread,
// for the saving thread to name and publish in item order. An error raised while
// preparing it is raised again when the saving reaches it, as it would have been reading
// it there.
struct PreparedItem {
    bool bReady = false;
    bool bOutside = false;
    bool bSystem = false;
    bool bWithoutBody = false;
    bool bAttachments = false;
    // A stop cut a long value's read short: the item is not written, as those never read.
    bool bCutByStop = false;
    NotSaved why = NotSaved::NoReadableData;  // when not ready
    std::u16string reason;                    // the same in the log's words; a system item's class
    std::string damaged;      // the damaged parts of the item written, UTF-8; empty when whole
    std::string ext;          // EML, MSG
    CTempFile temp;           // EML, MSG: the item's file, whole; empty when its write failed
    WriteStatus status = WriteStatus::Ok;  // of that write
    QuotedMboxMessage mbox;   // MBOX: the separator line and the quoted message
    std::vector<PreparedAttachment> attachments;
    std::exception_ptr error;
};

// The rows of one folder as the save reads them: given with the request, or listed by the
// job (row k numbered k + 1, as the grid numbers it).
class CFolderRows {
public:
    explicit CFolderRows(const std::vector<SaveItem>& given) : m_pGiven(&given) {}
    CFolderRows(CListedRows& listed, std::size_t f) : m_pListed(&listed), m_f(f) {}
    std::size_t Count() const { return m_pGiven ? m_pGiven->size() : m_pListed->Count(m_f); }
    // Row k's number and where to read it, without its subject: on any thread.
    SaveItem Locate(std::size_t k) const {
        if (m_pGiven) {
            const SaveItem& g = (*m_pGiven)[k];
            return SaveItem{g.llNumber, g.llNode, g.llHit, {}};
        }
        return SaveItem{static_cast<std::int64_t>(k) + 1, m_pListed->Node(m_f, k), -1, {}};
    }
    // Row k whole: on the saving thread only, rows taken in rising order.
    const SaveItem& Take(std::size_t k) {
        if (m_pGiven) return (*m_pGiven)[k];
        m_taken = Locate(k);
        m_taken.strSubject = m_pListed->Subject(m_f, k);
        return m_taken;
    }

private:
    const std::vector<SaveItem>* m_pGiven = nullptr;
    CListedRows* m_pListed = nullptr;
    std::size_t m_f = 0;
    SaveItem m_taken;
};

// The open mbox file of a folder under its temporary name: removed unless published,
// whatever ends the folder.
struct MboxTemp {
    COutDir* pDir = nullptr;
    std::string name;
    int fd = -1;
    ~MboxTemp() {
        if (fd >= 0) ::close(fd);
        if (pDir && !name.empty()) pDir->RemoveTemp(name);
    }
};

class CSaveRun {
public:
    CSaveRun(qv::PstClass& e, const SaveRequest& r, ISaveHost& h) : m_e(e), m_req(r), m_host(h) {}
    SaveResult Run();

private:
    // The listing of a folder whose items are not given, as the next folder of rows (cut
    // short when stopped meanwhile).
    void ListItems(const SaveFolder& folder, CListedRows& rows);
    void SaveFolderItems(const SaveFolder& folder, CFolderRows& rows);
    // On a reading thread: the item ready to be written into dir.
    void Prepare(qv::PstClass& engine, const SaveFolder& folder, const SaveItem& item, const COutDir& dir,
                 PreparedItem& p) const;
    void PrepareAttachments(qv::PstClass& engine, qv::MessageRecord& msg, std::uint64_t nid, const COutDir& dir,
                            PreparedItem& p) const;
    // Moves the item's prepared attachments (temporary files of dir) into a new folder
    // of parent: "<stem> attachments", or with bBare just the item's stem (inside a
    // folder that says whose attachments it holds); failures are logged.
    void SaveAttachments(COutDir& dir, COutDir& parent, const std::string& stem, bool bBare, PreparedItem& p,
                         const std::u16string& where);
    void Failed(const std::u16string& where, const SaveItem& item, NotSaved why, std::u16string reason) {
        NotSavedItems(why, 1);
        if (reason.empty()) reason = U(NotSavedText(why));
        m_host.Log(u"Item " + Num(item.llNumber) + u" \"" + item.strSubject + u"\" of " + where +
                   u" not saved: " + reason + u".");
    }
    void AttachmentNotSaved(const PreparedAttachment& att, NotSaved why, const std::u16string& where,
                            const std::string& stem) {
        ++m_res.cAttachmentsNotSaved;
        ++m_res.cAttachmentsNotSavedBy[static_cast<std::size_t>(why)];
        m_host.Log(u"Attachment \"" + att.name + u"\" of " + where + u"/" + U(stem) + u" not saved: " +
                   U(NotSavedText(why)) + u".");
    }
    void NotSavedItems(NotSaved why, std::int64_t n) {
        m_res.cFailed += n;
        m_res.cNotSaved[static_cast<std::size_t>(why)] += n;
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
    std::int64_t m_llListed = 0;  // the items of every folder listed for the save
    // The progress counts the items of every folder together: done of the job's total.
    std::int64_t m_llProgress = 0;
    // The threads' engines, attached once for every folder's listing and items.
    ItemRunOptions m_run;
    std::unique_ptr<ItemReaders> m_readers;
};

std::u16string CSaveRun::EndText() const {
    std::u16string counts;
    const std::int64_t cAttachmentsFailed = m_res.cAttachmentsNotSaved;
    if (m_res.cFailed == 0 && cAttachmentsFailed == 0)
        counts = Num(m_res.cSaved) + (m_res.cSaved == 1 ? u" item saved" : u" items saved");
    else
        counts = Num(m_res.cSaved) + u" saved, " + Num(m_res.cFailed) + u" not saved";
    if (cAttachmentsFailed > 0) counts += u", " + Num(cAttachmentsFailed) + u" attachments not saved";
    if (m_res.cWithoutBody > 0) counts += u", " + Num(m_res.cWithoutBody) + u" of them without a body";
    if (m_res.cOutsideRange > 0) counts += u", " + Num(m_res.cOutsideRange) + u" outside the date range";
    if (m_res.cSystemItems > 0)
        counts += u", " + Num(m_res.cSystemItems) +
                  (m_res.cSystemItems == 1 ? u" system item" : u" system items") + u" (IPM.Configuration) left out";
    std::u16string where = m_res.outputFolder.empty() ? u"" : u" in " + U(m_res.outputFolder.string());
    std::u16string text;
    if (m_res.bDiskFull)
        text = u"The disk is full: saving stopped. " + counts + u"" + where + u".";
    else if (m_res.bStopped)
        text = u"Saving stopped. " + counts + where + u".";
    else if (m_res.cFailed == 0 && cAttachmentsFailed == 0)
        text = u"Saving completed. " + counts + where + u".";
    else
        text = u"Saving finished with errors. " + counts + where + u".";
    // Why the listed items that were not saved were not, and the items saved though parts
    // of them came from damaged blocks, last.
    if (m_res.cFailed > 0) text += NotSavedByReason(m_res.cFailed, u" item", u" items", m_res.cNotSaved);
    if (cAttachmentsFailed > 0)
        text += NotSavedByReason(cAttachmentsFailed, u" attachment", u" attachments", m_res.cAttachmentsNotSavedBy);
    if (m_res.cDamaged > 0)
        text += u" " + Num(m_res.cDamaged) + (m_res.cDamaged == 1 ? u" item" : u" items") +
                u" saved with damaged parts.";
    // A save that ended early: the listed items it never came to.
    if (m_res.cNotReached > 0)
        text += u" " + Num(m_res.cNotReached) + u" of the " + Num(m_llListed) + u" listed items not saved: the save " +
                u"stopped before " + (m_res.cNotReached == 1 ? u"it." : u"them.");
    return text;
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
    m_tree = std::make_unique<CDirTree>(std::move(root), m_req.format == Format::Mbox);
    m_host.Log(u"Saving " + Num(static_cast<std::int64_t>(m_req.folders.size())) + u" folders as " +
               U(FormatName(m_req.format)) + u" into " + U(m_res.outputFolder.string()) + u".");
    m_run.nThreads = m_req.nThreads;
    if (m_e.HasAnsiText())
        m_run.makeReader = [] {
            return std::unique_ptr<qv::PstClass>(std::make_unique<qv::Pst32Class>(qv::PstClass::AttachedReaderTag{}));
        };
    // Stop and a full disk are asked on this thread only: the host need not be thread-safe.
    m_run.keepRunning = [this] { return Running(); };
    // An mbox message waits in memory until it is appended: a few per thread are enough
    // to keep the threads busy.
    m_run.nWindow = 256;
    m_readers = std::make_unique<ItemReaders>(m_e, m_run);
    m_run.pReaders = m_readers.get();
    // Every folder is listed first, so that the progress runs once from the first item
    // to the last of the whole save instead of starting again in each folder. The rows
    // keep their subjects in a spool of the work folder until they are saved.
    CListedRows listed(wr::TempFolder(m_e));
    std::vector<std::size_t> rowsOf(m_req.folders.size(), 0);
    std::int64_t llTotal = 0;
    for (std::size_t f = 0; f < m_req.folders.size() && Running(); ++f) {
        if (!m_req.folders[f].items) {
            rowsOf[f] = listed.AddFolder();
            ListItems(m_req.folders[f], listed);
            if (!Running()) listed.Release(rowsOf[f]);  // a listing cut short saves nothing
        }
        llTotal += static_cast<std::int64_t>(m_req.folders[f].items ? m_req.folders[f].items->size()
                                                                     : listed.Count(rowsOf[f]));
    }
    m_host.SetProgressRange(0, llTotal);
    for (std::size_t f = 0; f < m_req.folders.size(); ++f) {
        if (!Running()) break;
        const SaveFolder& folder = m_req.folders[f];
        CFolderRows rows = folder.items ? CFolderRows(*folder.items) : CFolderRows(listed, rowsOf[f]);
        const std::int64_t llDone = m_llProgress + static_cast<std::int64_t>(rows.Count());
        SaveFolderItems(folder, rows);
        // A folder that could not be made counts as done: its items were reported.
        if (Running() && m_llProgress != llDone) m_host.SetProgressPos(m_llProgress = llDone);
        if (!folder.items) listed.Release(rowsOf[f]);
    }
    m_readers.reset();
    m_llListed = llTotal;
    if (m_res.bStopped || m_res.bDiskFull)
        m_res.cNotReached = std::max<std::int64_t>(
            0, llTotal - m_res.cSaved - m_res.cFailed - m_res.cOutsideRange - m_res.cSystemItems);
    m_res.strEndText = EndText();
    m_host.Log(m_res.strEndText);
    return m_res;
}

void CSaveRun::Prepare(qv::PstClass& engine, const SaveFolder& folder, const SaveItem& item, const COutDir& dir,
                       PreparedItem& p) const {
    // Asked once the item is prepared, whatever ended it: a read cut short by a stop names
    // no damage, so nothing but this tells a cut item from a whole one.
    struct StopCheck {
        const StoppedReadWatch watch;
        PreparedItem& p;
        ~StopCheck() { p.bCutByStop = watch.Seen(); }
    } stopCheck{StoppedReadWatch(engine), p};
    try {
        std::uint64_t nid = 0;
        MessagePtr msg = ReadSaveItem(engine, item, &nid, &p.reason, BodiesStream(m_req.format));
        if (!msg) return;
        if (IsSystemItem(engine, *msg)) {
            p.bSystem = true;
            p.reason = engine.RecordText(msg->pMessageClass);  // its class, for the log
            return;
        }
        if (m_req.ftFrom || m_req.ftTo) {
            const std::optional<std::uint64_t> t = ItemTime(*msg);
            if (!t || (m_req.ftFrom && *t < *m_req.ftFrom) || (m_req.ftTo && *t >= *m_req.ftTo)) {
                p.bOutside = true;
                return;
            }
        }
        std::optional<EncodedItem> enc = EncodeItem(engine, *msg, nid, m_req.format, m_req.bAllAsEml,
                                                    ItemSeed(folder, item.llNumber), &p.reason, &p.why);
        if (!enc) return;
        p.bReady = true;
        p.bWithoutBody = (enc->ext == ".eml" || enc->ext == ".msg") && IsMailWithoutBody(engine, *msg);
        p.bAttachments = msg->pAttachments != nullptr;
        if (m_req.format == Format::Mbox) {
            // Quoted as its text is made: a large message is never held whole.
            p.status = QuoteMboxMessage(*enc, mbox::SeparatorLine(SenderAddress(engine, *msg), ItemTime(*msg)),
                                        dir, &p.mbox);
            if (p.status != WriteStatus::Ok) return;
        } else {
            p.ext = std::move(enc->ext);
            std::string tempName;
            const auto produce = [&enc](const COutDir::PieceFn& fnPiece) { return enc->WriteTo(fnPiece); };
            p.status = dir.WriteTemp(produce, &tempName);
            // A .msg whose attachment's blocks brought other than its data tree declared is
            // laid anew with that data held, and written again from its start.
            while (p.status == WriteStatus::Failed && enc->Relay()) p.status = dir.WriteTemp(produce, &tempName);
            if (p.status != WriteStatus::Ok) return;
            p.temp = CTempFile(&dir, std::move(tempName));
        }
        enc.reset();  // quoted or on disk now: its memory goes before the attachments are read
        if (m_req.bAttachmentsAsFiles && p.bAttachments) PrepareAttachments(engine, *msg, nid, dir, p);
        // Asked of the record once written: attachment data is read while writing, and
        // marks there what came from damaged blocks.
        if (HasDamagedParts(*msg)) p.damaged = DamagedPartsText(*msg);
    } catch (...) {
        p.error = std::current_exception();
    }
}

void CSaveRun::PrepareAttachments(qv::PstClass& engine, qv::MessageRecord& msg, std::uint64_t nid,
                                  const COutDir& dir, PreparedItem& p) const {
    std::int32_t n = 0;
    for (AttachmentRecord* a = msg.pAttachments; a; a = a->pNext) {
        ++n;
        PreparedAttachment& att = p.attachments.emplace_back();
        for (const std::uint8_t* pName : {a->pLongFileName, a->pFileName})
            if (att.name.empty() && pName) att.name = wr::Utf16Text(pName);
        att.clean = CleanNameComponent(att.name);
        if (att.clean.empty()) att.clean = "attachment " + std::to_string(n);
        // The attachment saver writes into a file of ours in the work folder (an embedded
        // item with its extension added), whose bytes then wait in the item's folder.
        const std::filesystem::path temp = wr::MakeTempFile(wr::TempFolder(engine), "qvsaveatt");
        if (temp.empty()) {
            att.why = NotSaved::WriteFailed;
            continue;
        }
        const wr::TempFileGuard guard{temp};
        std::filesystem::path written;
        try {
            written = engine.SaveAttachment(&msg, temp, n, nid);
        } catch (const std::bad_alloc&) {
            att.why = NotSaved::NoMemory;
            written.clear();
        } catch (const std::exception&) {
            written.clear();
        }
        if (written.empty()) continue;
        // The bytes are had: from here on only their writing can fail.
        att.why = NotSaved::WriteFailed;
        const wr::TempFileGuard guardWritten{written};
        // Copied in pieces: an attachment is never held whole.
        att.ext = written == temp ? std::string() : written.extension().string();
        std::string tempName;
        att.status = dir.WriteTemp(
            [&written](const COutDir::PieceFn& fnPiece) { return wr::ReadFileInPieces(written, fnPiece); }, &tempName);
        if (att.status == WriteStatus::Ok) att.temp = CTempFile(&dir, std::move(tempName));
    }
}

void CSaveRun::ListItems(const SaveFolder& folder, CListedRows& rows) {
    ListFolderItems(m_e, folder.llNode, m_run.keepRunning, m_run,
                    [&rows](std::int64_t llNode, std::u16string&& strSubject) { rows.Add(llNode, strSubject); });
}

void CSaveRun::SaveFolderItems(const SaveFolder& folder, CFolderRows& rows) {
    // The top item (no path) stands for the file: its own items are said by the file's name.
    const std::u16string where = folder.path.empty() ? m_req.strMailboxName : PathText(folder);
    const std::u16string shown = folder.path.empty() ? where : folder.path.back().strName;
    const auto cItems = static_cast<std::int64_t>(rows.Count());
    m_host.Log(u"Saving folder " + where + u": " + Num(cItems) + u" items.");

    WriteStatus status = WriteStatus::Ok;
    const bool bMbox = m_req.format == Format::Mbox;
    // Its name is given out in folder order, also to a folder without items.
    std::string mboxStem =
        bMbox && !folder.path.empty() ? m_tree->Name(folder.path, folder.path.size()) : std::string();
    if (mboxStem.empty()) mboxStem = "Folder";
    // A folder without items has no mbox file: an empty one would only hide the others.
    if (bMbox && cItems == 0) return;
    // An mbox file goes beside the folders, in its parent's folder; the others inside.
    COutDir* dir = m_tree->Dir(folder.path, bMbox && !folder.path.empty() ? folder.path.size() - 1
                                                                           : folder.path.size(), &status);
    if (!dir) {
        if (status == WriteStatus::DiskFull) return DiskFull();
        NotSavedItems(NotSaved::WriteFailed, cItems);
        m_host.Log(u"Folder " + where + u" not saved: its folder could not be created.");
        return;
    }
    MboxTemp mboxTemp;
    if (bMbox) {
        mboxTemp.fd = dir->CreateTemp(&mboxTemp.name, &status);
        if (mboxTemp.fd < 0) {
            if (status == WriteStatus::DiskFull) return DiskFull();
            NotSavedItems(NotSaved::WriteFailed, cItems);
            m_host.Log(u"Folder " + where + u" not saved: its mbox file could not be created.");
            return;
        }
        mboxTemp.pDir = dir;
    }
    mbox::CMboxAppender appender(mboxTemp.fd);
    // The mbox's items' attachment folders, made when first needed: one folder beside it
    // named after it, so those of mailboxes side by side (Inbox, Sent Items) stay apart.
    COutDir mboxAttachments;
    auto attachmentsParent = [&]() -> COutDir* {
        if (!bMbox) return dir;
        if (!mboxAttachments.IsValid()) {
            WriteStatus made = WriteStatus::Ok;
            mboxAttachments = dir->MakeNewDir(CutUtf8(mboxStem, kMaxNameBytes) + " attachments", &made);
            if (made == WriteStatus::DiskFull) DiskFull();
        }
        return mboxAttachments.IsValid() ? &mboxAttachments : nullptr;
    };

    std::int64_t i = 0, cFolderSaved = 0, cFolderWithoutBody = 0, cFolderDamaged = 0;
    // The status line names the folder and its items saved so far from the folder's first
    // moment ([0 / n]: the save is under way, no longer the listing). The bar counts the
    // items done: saved, or further on read, encoded and written under a temporary name on
    // a reading thread (the bulk of the work, often many items ahead of the one saved
    // next), so that it moves while a few large items are written.
    const std::int64_t llBase = m_llProgress;
    std::atomic<std::int64_t> cPrepared{0};
    std::int64_t llShown = llBase;
    auto showBar = [&] {
        const std::int64_t llPos = llBase + std::min(cItems, std::max(i, cPrepared.load(std::memory_order_relaxed)));
        if (llPos > llShown) m_host.SetProgressPos(llShown = llPos);
    };
    auto showStatus = [&] { m_host.Status(u"Saving " + shown + u" [" + Num(i) + u" / " + Num(cItems) + u"]"); };
    if (cItems > 0) showStatus();
    // Asked on this thread before each item is taken and while it waits for one.
    ItemRunOptions run = m_run;
    run.keepRunning = [&] {
        showBar();
        return Running();
    };
    // Items are read, encoded and written under temporary names on every core (an engine
    // per thread, attached to this one); on this thread and in item order they are named
    // and published, mbox messages appended, their attachments moved into place. The
    // output is the one thread's, and a stop or a full disk leaves only whole files: what
    // was written ahead goes with the results never taken.
    RunItemsInOrder<PreparedItem>(
        m_e, rows.Count(),
        [&](qv::PstClass& engine, std::size_t k, PreparedItem& p) {
            Prepare(engine, folder, rows.Locate(k), *dir, p);
            cPrepared.fetch_add(1, std::memory_order_relaxed);
        },
        [&](std::size_t k, PreparedItem& p, ItemOutcome) {
            // Whatever the stop cut short is left for the save's end text to count among
            // the items it never came to; the save ends here.
            if (p.bCutByStop) {
                m_res.bStopped = true;
                return false;
            }
            const SaveItem& item = rows.Take(k);
            ++i;
            ++m_llProgress;
            showStatus();
            showBar();
            if (p.error) std::rethrow_exception(p.error);
            if (p.bSystem) {
                ++m_res.cSystemItems;
                m_host.Log(u"Item " + Num(item.llNumber) + u" \"" + item.strSubject + u"\" of " + where +
                           u" left out: a system item (" + p.reason + u").");
                return true;
            }
            if (p.bOutside) {
                ++m_res.cOutsideRange;
                return true;
            }
            if (!p.bReady) {
                Failed(where, item, p.why, std::move(p.reason));
                return true;
            }
            // The item's name: its file's, and its attachment folder's.
            const bool bNamed = !bMbox || (m_req.bAttachmentsAsFiles && p.bAttachments);
            const std::string stem = bNamed ? ItemStem(item) : std::string();
            if (bMbox) {
                WriteStatus written = p.status;
                if (written == WriteStatus::Ok &&
                    !appender.Append([&](const COutDir::PieceFn& fnPiece) {
                        return WriteQuotedMboxMessage(p.mbox, *dir, fnPiece);
                    }))
                    written = StatusOfErrno(errno);
                if (written != WriteStatus::Ok) {
                    Failed(where, item, NotSaved::WriteFailed, u"the mbox file could not be written");
                    if (written == WriteStatus::DiskFull) DiskFull();
                    return true;
                }
            } else {
                WriteStatus written = p.status;
                if (written == WriteStatus::Ok) {
                    written = dir->Publish(p.temp.Name(), stem, p.ext);
                    p.temp.Release();
                }
                if (written != WriteStatus::Ok) {
                    Failed(where, item, NotSaved::WriteFailed, u"the file could not be written");
                    if (written == WriteStatus::DiskFull) DiskFull();
                    return true;
                }
            }
            ++m_res.cSaved;
            ++cFolderSaved;
            if (p.bWithoutBody) {
                ++m_res.cWithoutBody;
                ++cFolderWithoutBody;
            }
            if (!p.damaged.empty()) {
                ++m_res.cDamaged;
                ++cFolderDamaged;
                m_host.Log(u"Item " + Num(item.llNumber) + u" \"" + item.strSubject + u"\" of " + where +
                           u" saved with damaged parts: " + U(p.damaged) + u".");
            }
            if (m_req.bAttachmentsAsFiles && p.bAttachments) {
                if (COutDir* parent = attachmentsParent())
                    SaveAttachments(*dir, *parent, stem, bMbox, p, where);
                else
                    for (const PreparedAttachment& att : p.attachments)
                        AttachmentNotSaved(att, NotSaved::WriteFailed, where, stem);
            }
            return true;
        },
        run);
    // Its item files are in place: only sub-folders and mbox files are named here now.
    if (!bMbox) dir->ForgetNames();
    if (bMbox) {
        // Whole messages only, whatever ended the folder: the file goes into place, unless
        // it holds none (every item failed or lay outside the date range).
        if (appender.Length() == 0) return;  // the temporary file goes with mboxTemp
        const bool bClosed = ::close(mboxTemp.fd) == 0;
        mboxTemp.fd = -1;
        status = bClosed ? dir->Publish(mboxTemp.name, mboxStem, ".mbox") : StatusOfErrno(errno);
        if (bClosed) mboxTemp.name.clear();  // published, or removed by Publish
        if (status != WriteStatus::Ok) {
            m_host.Log(u"The mbox file of " + where + u" could not be written.");
            NotSavedItems(NotSaved::WriteFailed, cFolderSaved);  // what it held is lost with it
            m_res.cSaved -= cFolderSaved;
            m_res.cWithoutBody -= cFolderWithoutBody;
            m_res.cDamaged -= cFolderDamaged;
            if (status == WriteStatus::DiskFull && !m_res.bDiskFull) DiskFull();
        }
    }
}

void CSaveRun::SaveAttachments(COutDir& dir, COutDir& parent, const std::string& stem, bool bBare, PreparedItem& p,
                               const std::u16string& where) {
    WriteStatus status = WriteStatus::Ok;
    COutDir sub = parent.MakeNewDir(CutUtf8(stem, kMaxNameBytes) + (bBare ? "" : " attachments"), &status);
    if (!sub.IsValid()) {
        for (const PreparedAttachment& att : p.attachments) AttachmentNotSaved(att, NotSaved::WriteFailed, where, stem);
        if (status == WriteStatus::DiskFull) DiskFull();
        return;
    }
    for (PreparedAttachment& att : p.attachments) {
        if (m_res.bDiskFull) break;
        bool bOk = false;
        NotSaved why = att.why;
        if (att.temp) {
            status = sub.PublishFrom(dir, att.temp.Name(), att.clean, att.ext);
            att.temp.Release();
            bOk = status == WriteStatus::Ok;
            why = NotSaved::WriteFailed;
            if (status == WriteStatus::DiskFull) DiskFull();
        } else if (att.status == WriteStatus::DiskFull) {
            DiskFull();
        }
        if (!bOk) AttachmentNotSaved(att, why, where, stem);
    }
}

}  // namespace

std::optional<Format> FormatFromName(std::string_view name) {
    if (name == "eml") return Format::Eml;
    if (name == "mbox") return Format::Mbox;
    if (name == "msg") return Format::Msg;
    return std::nullopt;
}

const char* NotSavedText(NotSaved reason) {
    switch (reason) {
        case NotSaved::NoReadableData: return "no readable data";
        case NotSaved::WriteFailed: return "write failed";
        case NotSaved::NoMemory: return "not enough memory";
    }
    return "";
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
                           const std::filesystem::path& path, bool bReplace, std::string* pDamaged) {
    std::u16string reason;
    std::uint64_t nid = 0;
    NotSaved why = NotSaved::NoReadableData;
    // A read that a stop cut short names no damage: the item would pass for whole.
    const StoppedReadWatch stopped(engine);
    try {
        MessagePtr msg = ReadSaveItem(engine, item, &nid, &reason, BodiesStream(format));
        if (stopped.Seen()) return u"the save was stopped";
        if (!msg) return reason;
        // The user named the file: an .eml of every kind, or the .msg.
        std::optional<EncodedItem> enc =
            EncodeItem(engine, *msg, nid, format, true, static_cast<std::uint32_t>(item.llNumber), &reason, &why);
        if (stopped.Seen()) return u"the save was stopped";
        if (!enc) return reason;
        // Attachment data is read while the file is written: a stop that cuts it short
        // fails the write, so that no file is left in part.
        const auto produce = [&enc, &stopped](const COutDir::PieceFn& fnPiece) {
            return enc->WriteTo(fnPiece) && !stopped.Seen();
        };
        WriteStatus status = WriteFileAt(path, produce, bReplace);
        // A .msg laid anew where an attachment's blocks brought other than declared.
        while (status == WriteStatus::Failed && !stopped.Seen() && enc->Relay())
            status = WriteFileAt(path, produce, bReplace);
        if (stopped.Seen()) return u"the save was stopped";
        switch (status) {
            case WriteStatus::Ok:
                // Asked once encoded: attachment data is read while encoding, and marks
                // there what came from damaged blocks.
                if (pDamaged && HasDamagedParts(*msg)) *pDamaged = DamagedPartsText(*msg);
                return {};
            case WriteStatus::DiskFull: return u"the disk is full";
            case WriteStatus::Failed: break;
        }
        return errno == EEXIST ? u"the file exists already" : u"the file could not be written";
    } catch (const std::bad_alloc&) {
        return u"not enough memory";
    }
}

}  // namespace qv::save
