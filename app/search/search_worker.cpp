// Room app/search/: the Search Messages dialog, its result list and its two workers.
#include "app/search/search_worker.h"

#include <memory>
#include <new>
#include <optional>

#include "reader/messaging/listed_items.h"
#include "items/message_record.h"
#include "platform/file.h"
#include "reader/PstClass.h"
#include "reader/messaging/message_ptr.h"

namespace qv::ui {
namespace {

using qv::MessagePtr;

}  // namespace

// Scope and criteria are moved in as values, but engine and host are references that must outlive
// Run.
CSearchWorker::CSearchWorker(qv::PstClass& engine, ISearchHost& host, CSearchScope scope, CSearchCriteria criteria)
    : m_engine(engine), m_host(host), m_scope(std::move(scope)), m_criteria(std::move(criteria)) {}

// Both timers start together, so the first timed flush and the first progress report come at least
// 100 ms in. A Deep scope that is not allowed searches nothing and reports Progress(0, 0) if the
// search is still running.
std::int64_t CSearchWorker::Run() {
    m_sinceFlush.start();
    m_sinceProgress.start();
    if (m_scope.bDeep) {
        if (m_scope.bDeepAllowed) {
            // Every carved hit counts toward the total, including hits that are skipped later,
            // because each one is stepped.
            m_llTotal = static_cast<std::int64_t>(m_engine.m_vecCarvedHeaps.size());
            SearchCarvedHeaps();
        }
    } else {
        // The chains first (links only, nothing read), so that the progress counts the
        // items of the whole search from the start.
        m_walkOfNode.assign(m_engine.m_vecNodes.size(), 0);
        // The chains are kept by folder index, so folder i is searched with chain i.
        std::vector<std::vector<std::int64_t>> chains;
        chains.reserve(m_scope.folders.size());
        for (const CSearchFolder& folder : m_scope.folders) {
            chains.push_back(ChildChain(folder.node));
            // For example, folders with 40 and 60 children give a total of 100, and progress runs
            // across both.
            m_llTotal += static_cast<std::int64_t>(chains.back().size());
        }
        if (m_llTotal > 0) m_host.Progress(0, m_llTotal);
        // A stop ends the loop between folders; SearchFolder also checks for a stop before each
        // node.
        for (std::size_t i = 0; i < m_scope.folders.size() && m_host.IsProcessRunning(); ++i)
            SearchFolder(m_scope.folders[i], chains[i]);
    }
    // Rows still in the batch are sent even after a stop.
    Flush();
    // done == total is sent only when the search was not stopped.
    if (m_host.IsProcessRunning()) m_host.Progress(m_llTotal, m_llTotal);
    return m_llRows;
}

// An invalid node, including -1, gives an empty chain without taking a walk number. Each valid
// call takes a new number, so marks left by earlier folders never cut this walk short. The walk
// follows links only and reads nothing from the file.
std::vector<std::int64_t> CSearchWorker::ChildChain(std::int64_t folderNode) {
    std::vector<std::int64_t> chain;
    const std::vector<NodeRecord>& nodes = m_engine.m_vecNodes;
    auto valid = [&nodes](std::int64_t i) { return i >= 0 && static_cast<std::uint64_t>(i) < nodes.size(); };
    if (!valid(folderNode)) return chain;
    ++m_nWalk;
    for (std::int64_t llCurrent = nodes[static_cast<std::size_t>(folderNode)].iFirstChild; valid(llCurrent);
         llCurrent = nodes[static_cast<std::size_t>(llCurrent)].iNextSibling) {
        const auto index = static_cast<std::size_t>(llCurrent);
        // A node already met in this walk means the sibling chain loops, so the walk stops before
        // repeating it.
        if (m_walkOfNode[index] == m_nWalk) break;
        m_walkOfNode[index] = m_nWalk;
        chain.push_back(llCurrent);
    }
    return chain;
}

// Progress is reported at most every 100 ms and never for the last item; Run reports done == total
// itself.
void CSearchWorker::Step() {
    ++m_llDone;
    if (m_llDone < m_llTotal && m_sinceProgress.elapsed() >= 100) {
        m_sinceProgress.restart();
        m_host.Progress(m_llDone, m_llTotal);
    }
}

void CSearchWorker::SearchFolder(const CSearchFolder& folder, const std::vector<std::int64_t>& chain) {
    const std::vector<NodeRecord>& nodes = m_engine.m_vecNodes;
    // Every node is stepped, including ones that are not listed, do not match or fail to read, so
    // done reaches the total.
    for (const std::int64_t llNode : chain) {
        if (!m_host.IsProcessRunning()) break;
        const NodeRecord node = nodes[static_cast<std::size_t>(llNode)];
        try {
            const NodeListingResult listing = ReadNodeListing(m_engine, node.nid);
            // Only nodes listed as messages are tested; any other node is only counted.
            if (listing.kind == NodeListing::Listed && MatchesSummary(m_criteria, listing.summary)) {
                // MessagePtr frees the message through the engine when it leaves scope, even if an
                // exception is thrown.
                MessagePtr msg(m_engine.ReadMessageWithEntryId(node.nid), FreeMessageFn{&m_engine});
                // A null message adds no row, even when its summary matched.
                if (msg && MatchesTime(m_criteria, MessageTime(*msg)))
                    Add(MakeSearchRow(listing.summary, llNode, folder.strText));
            }
        } catch (const FileError&) {
            // A node that cannot be read is passed over; the search goes on.
        } catch (const std::bad_alloc&) {
        }
        Step();
    }
}

void CSearchWorker::SearchCarvedHeaps() {
    // The list is read by index each time: nothing changes it while the dialog is up, and
    // an index is checked against its size before use.
    if (m_llTotal > 0) m_host.Progress(0, m_llTotal);
    for (std::size_t i = 0; i < m_engine.m_vecCarvedHeaps.size() && m_host.IsProcessRunning(); ++i) {
        // The step comes before the try, so a hit that is skipped or throws is still counted.
        Step();
        const DeepScanHit hit = m_engine.m_vecCarvedHeaps[i];
        try {
            std::optional<MessageSummary> summary;
            // The summary is copied out of the engine's pointer before the whole message is read.
            if (const MessageSummary* p = m_engine.ReadSummaryAt(hit.ib, hit.cb)) summary = *p;
            if (!summary || IsSkippedCarvedItem(*summary) || !MatchesSummary(m_criteria, *summary)) continue;
            MessagePtr msg(m_engine.ReadMessageAt(hit.ib, hit.cb), FreeMessageFn{&m_engine});
            if (msg && MatchesTime(m_criteria, MessageTime(*msg)))
                Add(MakeSearchRow(*summary, static_cast<std::int64_t>(i), kSearchDeepFolder));
        } catch (const FileError&) {
        } catch (const std::bad_alloc&) {
        }
    }
}

// m_llRows counts a row at once, even before its batch is sent. For example, a search that finds
// one row each second sends every row as it comes, because 100 ms have passed since the last
// flush.
void CSearchWorker::Add(CSearchRow row) {
    m_batch.push_back(std::move(row));
    ++m_llRows;
    if (m_batch.size() >= m_nBatch || m_sinceFlush.elapsed() >= 100) Flush();
}

void CSearchWorker::Flush() {
    m_sinceFlush.restart();
    if (m_batch.empty()) return;
    // The batch is moved to the host, and clear leaves the moved-from vector empty for reuse.
    m_host.AppendRows(std::move(m_batch));
    m_batch.clear();
}

}  // namespace qv::ui
