#include "app/scan_engine.h"

#include <utility>

#include "reader/PstClass.h"

namespace qv::ui {
namespace {

// The recovery scans of the engine (missing blocks, carving, carved summaries) arrive
// with the engine's scan layer; until an engine has them, Advanced mode skips the
// deleted-items pass and Deep mode finds nothing. Chosen when this file is compiled.
template <class E>
int CallMarkMissingBlocks(E& e) {
    if constexpr (requires { e.MarkMissingBlocks(); })
        return e.MarkMissingBlocks();
    else
        return 1;
}

template <class E>
std::size_t CallCarve(E& e, std::uint8_t cryptMethod) {
    if constexpr (requires { e.CarvePropertyContexts(cryptMethod); }) {
        // The carving answers a copy of its hit list; the list kept is exactly that copy.
        auto hits = e.CarvePropertyContexts(cryptMethod);
        e.m_vecCarvedHeaps = std::move(hits);
    } else {
        e.m_vecCarvedHeaps.clear();
    }
    return e.m_vecCarvedHeaps.size();
}

template <class E>
std::optional<MessageSummary> CallReadSummaryAt(E& e, const DeepScanHit& hit) {
    if constexpr (requires { e.ReadSummaryAt(hit.ib, hit.cb); }) {
        const MessageSummary* s = e.ReadSummaryAt(hit.ib, hit.cb);
        if (!s) return std::nullopt;
        return *s;  // the engine overwrites its one summary on the next call
    } else {
        return std::nullopt;
    }
}

}  // namespace

CPstScanEngine::CPstScanEngine(qv::PstClass& engine, std::function<void()> discard)
    : m_engine(engine), m_discard(std::move(discard)) {}

int CPstScanEngine::OpenFile(const std::filesystem::path& path) { return m_engine.OpenFile(path); }
int CPstScanEngine::CloseFile() { return m_engine.CloseFile(); }

std::int64_t CPstScanEngine::ApplyAdjustmentFactor() {
    // Stored whatever the answer, also 0 after a failed search.
    m_engine.m_llAdjustment = m_engine.FindAdjustmentFactor();
    return m_engine.m_llAdjustment;
}

int CPstScanEngine::ReadHeader(std::uint8_t cryptSetting) { return m_engine.ReadHeader(cryptSetting); }
int CPstScanEngine::LoadNodeBTree() { return m_engine.LoadNodeBTree(); }

bool CPstScanEngine::OpenTempFile(const std::filesystem::path& path) {
    return m_engine.m_fileTemp.Open(path, qv::File::Mode::CreateReadWrite);
}

void CPstScanEngine::CloseTempFile() { m_engine.m_fileTemp.Close(); }
int CPstScanEngine::LoadBlockBTree() { return m_engine.LoadBlockBTree(); }
int CPstScanEngine::LoadNameToIdMap() { return m_engine.LoadNameToIdMap(); }

void CPstScanEngine::LinkFolderTree() {
    m_engine.m_vecNodes = m_engine.BuildFolderTree();
    m_engine.InvalidateNodeLookup();
}

int CPstScanEngine::ScanAllPages(std::uint8_t cryptSetting) { return m_engine.ScanAllPages(cryptSetting); }
int CPstScanEngine::MarkMissingBlocks() { return CallMarkMissingBlocks(m_engine); }
int CPstScanEngine::ScanForMissingBlocks() { return m_engine.ScanForMissingBlocks(); }

std::size_t CPstScanEngine::CarveItemHeaps(std::uint8_t cryptMethod) {
    return CallCarve(m_engine, cryptMethod);
}

std::optional<MessageSummary> CPstScanEngine::ReadCarvedSummary(std::size_t i) {
    if (i >= m_engine.m_vecCarvedHeaps.size()) return std::nullopt;
    return CallReadSummaryAt(m_engine, m_engine.m_vecCarvedHeaps[i]);
}

const std::vector<NodeRecord>& CPstScanEngine::Nodes() const { return m_engine.m_vecNodes; }

void CPstScanEngine::Discard() {
    if (m_discard) m_discard();
}

}  // namespace qv::ui
