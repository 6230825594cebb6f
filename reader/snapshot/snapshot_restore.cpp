// Room reader/snapshot/: the recovery snapshot file: its reader, writer and the restore of an engine.
#include "reader/snapshot/snapshot_restore.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <vector>

#include "platform/app_services.h"
#include "platform/file.h"
#include "platform/signal_cleanup.h"
#include "reader/PstClass.h"
#include "reader/ansi/Pst32Class.h"

namespace qv::snapshot {
namespace {

constexpr std::size_t kChunkBytes = 1 << 20;
// The message store's node id, whose properties the restored engine reads.
constexpr std::uint64_t kNidMessageStore = 0x21;
constexpr std::size_t kWVerOffset = 10;

// The block-record file made for the restore: removed again unless the restore succeeds.
struct TempFileGuard {
    std::filesystem::path path;
    bool keep = false;
    ~TempFileGuard() {
        if (keep || path.empty()) return;
        ForgetOnSignal(path);
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

RestoreResult Fail(RestoreStatus status, std::string reason) {
    RestoreResult r;
    r.status = status;
    r.reason = std::move(reason);
    return r;
}

std::unique_ptr<PstClass> MakeEngine(std::int32_t nFileType) {
    if (nFileType == kFileAnsi) return std::make_unique<Pst32Class>();
    return std::make_unique<PstClass>();
}

// The 4 KB-page flag as the index scans had it: the 4 KB setting, or a header of that
// layout (a 4 KB file scanned with an explicit encoding setting).
void Take4KFlagFromHeader(PstClass& e, std::int32_t nEncryption) {
    e.m_b4KPages = 0;
    const bool bHeader = e.IsValidHeader() == 1;
    const std::uint16_t wVer = GetLe<std::uint16_t>(e.m_header + kWVerOffset);
    e.m_b4KPages = (nEncryption == 3 || (bHeader && wVer >= 36)) ? 1 : 0;
}

// The block-record image, piece by piece, into the new file.
RestoreStatus CopyImage(const Content& c, const Source& snapshot, PstClass& e, AppServices& services,
                        std::string& why, int& nErrno) {
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(c.imageLength, kChunkBytes)));
    services.SetProgressRange(0, 100);
    for (std::uint64_t pos = 0; pos < c.imageLength;) {
        if (!services.IsProcessRunning()) return RestoreStatus::Stopped;
        const auto cb = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), c.imageLength - pos));
        if (!snapshot.Read(c.imageOffset + pos, buf.data(), cb)) {
            why = "the block-record image could not be read from the snapshot file";
            return RestoreStatus::ReadFailed;
        }
        try {
            e.m_fileTemp.WriteAt(pos, buf.data(), cb);
        } catch (const WriteError& x) {
            why = std::string("the block-record file could not be written: ") + x.what();
            nErrno = x.Errno();
            return RestoreStatus::TempFileFailed;
        } catch (const FileError& x) {
            why = std::string("the block-record file could not be written: ") + x.what();
            return RestoreStatus::TempFileFailed;
        }
        pos += cb;
        services.SetProgressPos(static_cast<std::int64_t>(pos * 100 / c.imageLength));
    }
    return RestoreStatus::Ok;
}

RestoreResult RestoreIndex(const Content& c, const Source& snapshot, const RestoreOptions& options,
                           std::unique_ptr<PstClass> engine, AppServices& services) {
    PstClass& e = *engine;
    TempFileGuard guard;
    if (!e.m_fileTemp.CreateUnique(options.workFolder, kBlockRecordPrefix)) {
        const int err = errno;
        RestoreResult r = Fail(RestoreStatus::TempFileFailed, "the block-record file could not be created in the work folder");
        r.nTempErrno = err;
        return r;
    }
    guard.path = e.m_fileTemp.Path();
    // Like a scan's, it keeps its name while the result is shown, and goes if the process
    // is ended by a signal.
    RemoveOnSignal(guard.path);
    std::string why;
    int nErrno = 0;
    if (RestoreStatus s = CopyImage(c, snapshot, e, services, why, nErrno); s != RestoreStatus::Ok) {
        RestoreResult r = Fail(s, s == RestoreStatus::Stopped ? "the load was stopped" : why);
        r.nTempErrno = nErrno;
        return r;
    }

    e.m_vecNodes = c.nodes;
    e.InvalidateNodeLookup();
    // The reader refused record numbers past 32 bits.
    for (const BlockIndexEntry& entry : c.blockIndex)
        e.m_mapBlockIndex.try_emplace(entry.key, static_cast<std::uint32_t>(entry.record));
    // The counters bound every lookup: record numbers 1 .. count-1 are in the file.
    e.m_llBlockRecordCount = static_cast<std::int64_t>(c.imageLength / BbtRecord::kDiskSize) + 1;
    e.m_llNodeCount = static_cast<std::int64_t>(c.nodes.size());

    if (options.onPhase) options.onPhase(RestorePhase::LoadingAttributes);
    if (e.LoadNameToIdMap() == -1)
        return Fail(RestoreStatus::NameMapCorrupt, "the named-property map of the OST file is corrupt");
    const bool bStore = std::any_of(c.nodes.begin(), c.nodes.end(),
                                    [](const NodeRecord& r) { return r.nid == kNidMessageStore; });
    if (bStore) e.ReadStoreRecordKey(kNidMessageStore);
    e.LearnFolderNameCodePage();
    e.FindDeletedItems();  // by the store's wastebasket entry, read just above

    RestoreResult r;
    r.blockRecordFile = guard.path;
    guard.keep = true;
    r.engine = std::move(engine);
    return r;
}

}  // namespace

RestoreResult Restore(const Content& c, const Source& snapshot, const RestoreOptions& options) {
    AppServices& services = options.services ? *options.services : DefaultAppServices();
    try {
        std::unique_ptr<PstClass> engine = options.makeEngine ? options.makeEngine(c.head.settings.nFileType)
                                                              : MakeEngine(c.head.settings.nFileType);
        PstClass& e = *engine;
        e.m_pServices = &services;
        e.m_nFileType = c.head.settings.nFileType;
        e.m_bNonEnglishSupport = c.head.settings.bNonEnglishChars;
        e.m_nCryptSetting = c.head.settings.nEncryptionType;
        e.m_bEmlPlainTextBody = c.head.settings.bEmlPlainTextBody;
        e.m_pathWorkFolder = options.workFolder;

        if (options.onPhase) options.onPhase(RestorePhase::OpeningOst);
        const std::filesystem::path ost(PathUtf8(c.head.ostPath));
        if (!e.OpenFile(ost)) return Fail(RestoreStatus::OstNotOpened, "the OST file cannot be opened");
        const std::uint64_t length = e.m_fileOst.Length();
        if (length != c.ostLength)
            return Fail(RestoreStatus::OstLengthMismatch,
                        "the OST file is " + std::to_string(length) + " bytes long, the snapshot was made of one of " +
                            std::to_string(c.ostLength) + " bytes");
        e.m_llFileSize = c.ostLength;
        e.m_llAdjustment = c.adjustment;

        if (c.IsDeep()) {
            // The carving reads no header: the 4 KB setting is all it had.
            e.m_b4KPages = c.head.settings.nEncryptionType == 3 ? 1 : 0;
            e.SetCryptMethod(c.cryptMethod);
            e.m_vecCarvedHeaps = c.hits;
            // The named-property map as the carving found it.
            e.LoadDeepNameToIdMap();
            RestoreResult r;
            r.engine = std::move(engine);
            return r;
        }
        Take4KFlagFromHeader(e, c.head.settings.nEncryptionType);
        // After the header, whose copy holds the crypt method's byte.
        e.SetCryptMethod(c.cryptMethod);
        return RestoreIndex(c, snapshot, options, std::move(engine), services);
    } catch (const FileError& x) {
        return Fail(RestoreStatus::ReadFailed, x.what());
    } catch (const std::bad_alloc&) {
        return Fail(RestoreStatus::ReadFailed, "not enough memory");
    }
}

}  // namespace qv::snapshot
