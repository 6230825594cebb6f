// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
#include "app/scan/scan_engine.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include "app/shell/work_folder.h"
#include "platform/signal_cleanup.h"
#include "reader/PstClass.h"
#include "reader/messaging/index_account.h"
#include "reader/recovery/deep_account.h"
#include "reader/recovery/nothing_found.h"
#include "writers/item_export.h"

namespace qv::ui {

void IScanEngine::ReadCarvedSummaries(std::size_t cHits, const CarvedSummaryTake& take,
                                      const std::function<bool()>& keepRunning) {
    for (std::size_t i = 0; i < cHits && keepRunning(); ++i) {
        std::optional<MessageSummary> summary;
        try {
            summary = ReadCarvedSummary(i);
        } catch (const std::exception&) {
            summary.reset();  // an unreadable heap is passed over like an unparsable one
        }
        if (!take(i, summary)) return;
    }
}

CPstScanEngine::CPstScanEngine(qv::PstClass& engine, std::function<void()> discard)
    : m_engine(engine), m_discard(std::move(discard)) {}

int CPstScanEngine::OpenFile(const std::filesystem::path& path) { return m_engine.OpenFile(path); }
int CPstScanEngine::CloseFile() { return m_engine.CloseFile(); }

std::int64_t CPstScanEngine::ApplyAdjustmentFactor() {
    // Stored whatever the answer, also 0 after a failed search.
    m_engine.m_llAdjustment = m_engine.FindAdjustmentFactor();
    return m_engine.m_llAdjustment;
}

std::int64_t CPstScanEngine::ApplyMeasuredShift() {
    const std::int64_t shift = qv::MeasureShift(m_engine).value_or(0);
    if (shift != 0) m_engine.m_llAdjustment = shift;
    return shift;
}

int CPstScanEngine::ReadHeader(std::uint8_t cryptSetting) { return m_engine.ReadHeader(cryptSetting); }
void CPstScanEngine::NoteHeaderFacts(const std::filesystem::path& path) { qv::NoteHeaderFacts(m_engine, path); }
int CPstScanEngine::LoadNodeBTree() { return m_engine.LoadNodeBTree(); }

bool CPstScanEngine::OpenTempFile(const std::filesystem::path& path) {
    if (!m_engine.m_fileTemp.Open(path, qv::File::Mode::CreateReadWrite)) {
        // The temporary folder cannot take the file (read-only, not a folder, gone): said
        // as the folder's failure, as a full one is, and not as the mailbox's.
        // The work folder inside it could not be made: why it could not (read-only, not a
        // folder) is the reason to give, not that the file's folder is missing.
        m_engine.m_scanFacts.nWorkFileErrno = WorkFolderErrno(path.parent_path(), errno != 0 ? errno : EIO);
        return false;
    }
    // A scan ended by a signal leaves no block-record file behind.
    qv::RemoveOnSignal(path);
    return true;
}

void CPstScanEngine::CloseTempFile() { m_engine.m_fileTemp.Close(); }
int CPstScanEngine::LoadBlockBTree() { return m_engine.LoadBlockBTree(); }
int CPstScanEngine::LoadNameToIdMap() { return m_engine.LoadNameToIdMap(); }

void CPstScanEngine::LinkFolderTree() {
    m_engine.LinkFolderTree();
    m_engine.InvalidateNodeLookup();
}

int CPstScanEngine::ScanAllPages(std::uint8_t cryptSetting) { return m_engine.ScanAllPages(cryptSetting); }
int CPstScanEngine::MarkMissingBlocks() { return m_engine.MarkMissingBlocks(); }
int CPstScanEngine::ScanForMissingBlocks() { return m_engine.ScanForMissingBlocks(); }

std::size_t CPstScanEngine::CarveItemHeaps(std::uint8_t cryptMethod) {
    // The carving answers a copy of its hit list; the list kept is exactly that copy.
    // A read error ends it with what it had appended so far.
    try {
        m_engine.m_nCarveThreads = m_nReadThreads;  // as many as read the items after
        std::vector<DeepScanHit> hits = m_engine.CarvePropertyContexts(cryptMethod);
        m_engine.m_vecCarvedHeaps = std::move(hits);
    } catch (const qv::FileError&) {
    }
    return m_engine.m_vecCarvedHeaps.size();
}

std::optional<MessageSummary> CPstScanEngine::ReadCarvedSummary(std::size_t i) {
    if (i >= m_engine.m_vecCarvedHeaps.size()) return std::nullopt;
    const DeepScanHit hit = m_engine.m_vecCarvedHeaps[i];
    const MessageSummary* s = m_engine.ReadSummaryAt(hit.ib, hit.cb);
    if (!s) return std::nullopt;
    return *s;  // the engine overwrites its one summary on the next call
}

void CPstScanEngine::ReadCarvedSummaries(std::size_t cHits, const CarvedSummaryTake& take,
                                         const std::function<bool()>& keepRunning) {
    const std::vector<DeepScanHit>& hits = m_engine.m_vecCarvedHeaps;
    cHits = std::min(cHits, hits.size());
    ItemRunOptions run;
    run.nThreads = m_nReadThreads;
    run.keepRunning = keepRunning;
    RunItemsInOrder<std::optional<MessageSummary>>(
        m_engine, cHits,
        [&hits](qv::PstClass& engine, std::size_t i, std::optional<MessageSummary>& out) {
            try {
                if (const MessageSummary* s = engine.ReadSummaryAt(hits[i].ib, hits[i].cb)) out = *s;
            } catch (const std::exception&) {
                out.reset();  // an unreadable heap is passed over like an unparsable one
            }
        },
        [&take](std::size_t i, std::optional<MessageSummary>& summary, ItemOutcome) { return take(i, summary); },
        run);
}

const std::vector<NodeRecord>& CPstScanEngine::Nodes() const { return m_engine.m_vecNodes; }

bool CPstScanEngine::NodesReadable() { return qv::FoundNodesReadable(m_engine); }
qv::ScanFacts CPstScanEngine::Facts() const { return m_engine.m_scanFacts; }
void CPstScanEngine::NoteIndexAccount(std::int64_t root) { qv::NoteIndexAccount(m_engine, root); }
void CPstScanEngine::NoteNothingFound() { qv::NoteNothingFound(m_engine); }
void CPstScanEngine::NoteDeepListing(const std::vector<bool>& listed, const std::vector<bool>& lost) {
    qv::NoteDeepListing(m_engine, listed, lost);
}

qv::FileDetection CPstScanEngine::DetectSettings(const std::filesystem::path& path) {
    return qv::DetectFileSettings(path);
}

void CPstScanEngine::Discard() {
    if (m_discard) m_discard();
}

}  // namespace qv::ui
