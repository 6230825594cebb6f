#pragma once
// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
// What the scan workers ask of the engine, as one small interface: the real engine stands
// behind CPstScanEngine; the workers' tests put a scripted engine in its place.
//
// All calls come from the job's thread; the engine belongs to the running job alone.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "reader/messaging/message_summary.h"
#include "reader/disk/records.h"
#include "reader/ndb/scan_facts.h"
#include "reader/recovery/layout_detect.h"

namespace qv {
class PstClass;
}

namespace qv::ui {

class IScanEngine {
public:
    virtual ~IScanEngine() = default;

    // The file steps; the answers are the engine's: 1 success, 0 failure, -1 corrupt.
    virtual int OpenFile(const std::filesystem::path& path) = 0;
    virtual int CloseFile() = 0;
    // Finds the adjustment factor and stores it in the engine.
    virtual std::int64_t ApplyAdjustmentFactor() = 0;
    // Measures the shift of the content from the file's map pages and, when it is not 0,
    // stores it in the engine; answers it (0 when none was measured or the file is not
    // shifted). Never moves a healthy file.
    virtual std::int64_t ApplyMeasuredShift() = 0;
    virtual int ReadHeader(std::uint8_t cryptSetting) = 0;
    // After ReadHeader: whether the pages of the file at path contradict its header, kept
    // in the facts (see qv::NoteHeaderFacts).
    virtual void NoteHeaderFacts(const std::filesystem::path& path) = 0;
    virtual int LoadNodeBTree() = 0;
    // The block-record file: created (emptied) for reading and writing; false when it
    // cannot be. CloseTempFile leaves the file on disk.
    virtual bool OpenTempFile(const std::filesystem::path& path) = 0;
    virtual void CloseTempFile() = 0;
    virtual int LoadBlockBTree() = 0;
    virtual int LoadNameToIdMap() = 0;
    // Links the node records into the folder tree and keeps the linked vector.
    virtual void LinkFolderTree() = 0;
    virtual int ScanAllPages(std::uint8_t cryptSetting) = 0;
    virtual int MarkMissingBlocks() = 0;
    virtual int ScanForMissingBlocks() = 0;
    // Deep mode: carves every item heap and keeps the hits; answers their number.
    virtual std::size_t CarveItemHeaps(std::uint8_t cryptMethod) = 0;
    // The summary of carved hit i; nullopt when its heap cannot be parsed.
    virtual std::optional<MessageSummary> ReadCarvedSummary(std::size_t i) = 0;
    // The summaries of hits 0 .. cHits-1 handed to take(i, summary) in hit order, on this
    // thread; nullopt for a heap that cannot be parsed or read. take answering false, or
    // keepRunning (asked on this thread only) turning false, ends the reading. This one
    // reads each hit in turn with ReadCarvedSummary; the real engine reads on every core.
    using CarvedSummaryTake = std::function<bool(std::size_t, std::optional<MessageSummary>&)>;
    virtual void ReadCarvedSummaries(std::size_t cHits, const CarvedSummaryTake& take,
                                     const std::function<bool()>& keepRunning);
    // The node vector as linked (valid until the next call that changes it).
    virtual const std::vector<NodeRecord>& Nodes() const = 0;
    // Whether the nodes found can be read where the index puts them (see
    // FoundNodesReadable); asked after an Advanced scan has linked them.
    virtual bool NodesReadable() = 0;
    // The settings Auto Detect finds for the file at path, read by a probe of its own (the
    // scan's engine may be gone): what the notices of a failed scan advise.
    virtual qv::FileDetection DetectSettings(const std::filesystem::path& path) = 0;
    // What the scan so far could not read (the notice's warnings).
    virtual qv::ScanFacts Facts() const = 0;
    // After a Standard scan has linked the folder tree whose top folder is node root: what
    // the index lists that the tree cannot show, noted in the facts (qv::NoteIndexAccount).
    virtual void NoteIndexAccount(std::int64_t root) { (void)root; }
    // After a Deep list was read to its end, listed[i] telling whether hit i gave one of its
    // messages: the messages the index lists whose heap gave none are not found
    // (qv::NoteDeepListing).
    // lost[i]: hit i looks like an item whose property tree could not be found.
    virtual void NoteDeepListing(const std::vector<bool>& listed, const std::vector<bool>& lost = {}) {
        (void)listed;
        (void)lost;
    }
    // The scan found nothing: noted in the facts, with whether the file holds mailbox
    // data at all (qv::NoteNothingFound). Asked before Discard.
    virtual void NoteNothingFound() = 0;

    // The scan failed: the engine is to be thrown away. After this call the worker makes
    // no further call on this object.
    virtual void Discard() = 0;
};

// The real engine. Discard hands the engine's end to whoever owns it (the main frame
// deletes it on the UI thread).
class CPstScanEngine : public IScanEngine {
public:
    CPstScanEngine(qv::PstClass& engine, std::function<void()> discard);

    int OpenFile(const std::filesystem::path& path) override;
    int CloseFile() override;
    std::int64_t ApplyAdjustmentFactor() override;
    std::int64_t ApplyMeasuredShift() override;
    int ReadHeader(std::uint8_t cryptSetting) override;
    void NoteHeaderFacts(const std::filesystem::path& path) override;
    int LoadNodeBTree() override;
    bool OpenTempFile(const std::filesystem::path& path) override;
    void CloseTempFile() override;
    int LoadBlockBTree() override;
    int LoadNameToIdMap() override;
    void LinkFolderTree() override;
    int ScanAllPages(std::uint8_t cryptSetting) override;
    int MarkMissingBlocks() override;
    int ScanForMissingBlocks() override;
    std::size_t CarveItemHeaps(std::uint8_t cryptMethod) override;
    std::optional<MessageSummary> ReadCarvedSummary(std::size_t i) override;
    void ReadCarvedSummaries(std::size_t cHits, const CarvedSummaryTake& take,
                             const std::function<bool()>& keepRunning) override;
    const std::vector<NodeRecord>& Nodes() const override;
    bool NodesReadable() override;
    qv::FileDetection DetectSettings(const std::filesystem::path& path) override;
    qv::ScanFacts Facts() const override;
    void NoteIndexAccount(std::int64_t root) override;
    void NoteNothingFound() override;
    void NoteDeepListing(const std::vector<bool>& listed, const std::vector<bool>& lost = {}) override;
    void Discard() override;

    // Threads that read the carved summaries; 0 (the default): one per core.
    void SetReadThreads(unsigned n) { m_nReadThreads = n; }

private:
    qv::PstClass& m_engine;
    std::function<void()> m_discard;
    unsigned m_nReadThreads = 0;
};

}  // namespace qv::ui
