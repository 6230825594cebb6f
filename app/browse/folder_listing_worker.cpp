// Room app/browse/: folder pane, item grid and the folder listing.
#include "app/browse/folder_listing_worker.h"

#include <QElapsedTimer>
#include <optional>

#include "reader/PstClass.h"
#include "reader/messaging/message_summary.h"
#include "writers/item_export.h"
#include "app/browse/grid_filter_proxy.h"

namespace qv::ui {

CFolderListingWorker::CFolderListingWorker(qv::PstClass& engine, IListingHost& host, QString folderText,
                                           std::int64_t folderNode, std::int64_t total)
    : m_engine(engine), m_host(host), m_strFolder(std::move(folderText)), m_llFolderNode(folderNode),
      m_llTotal(total) {}

void CFolderListingWorker::Flush(std::vector<CGridRow>& batch) {
    if (batch.empty()) return;
    m_host.AppendRows(std::move(batch));
    batch.clear();
    // The status follows the rows in the grid; made here, not for every row.
    m_strStatus = QStringLiteral("%1 [%2 / %3]").arg(m_strFolder).arg(m_llRows).arg(m_llTotal);
    m_host.Status(m_strStatus);
}

int CFolderListingWorker::Run() {
    const std::vector<NodeRecord>& nodes = m_engine.m_vecNodes;
    auto valid = [&nodes](std::int64_t i) { return i >= 0 && static_cast<std::uint64_t>(i) < nodes.size(); };
    if (!valid(m_llFolderNode)) return 0;
    std::int64_t llCurrent = nodes[static_cast<std::size_t>(m_llFolderNode)].iFirstChild;
    if (!valid(llCurrent)) return 0;

    // The children in sibling order; a damaged or looping chain ends at the first node
    // met twice.
    std::vector<std::int64_t> children;
    std::vector<bool> visited(nodes.size(), false);
    for (; valid(llCurrent); llCurrent = nodes[static_cast<std::size_t>(llCurrent)].iNextSibling) {
        const auto index = static_cast<std::size_t>(llCurrent);
        if (visited[index]) break;
        visited[index] = true;
        children.push_back(llCurrent);
    }

    m_host.ShowProgress(true);
    m_host.SetProgressRange(0, m_llTotal);
    m_strStatus.clear();
    std::int64_t llCounted = 0;
    std::vector<CGridRow> batch;
    QElapsedTimer sinceFlush;
    sinceFlush.start();

    struct Listed {
        NodeListing kind = NodeListing::NotMessage;
        CGridRow row;
    };
    qv::ItemRunOptions run;
    run.nThreads = m_nThreads;
    run.keepRunning = [this] { return m_host.IsProcessRunning(); };
    qv::RunItemsInOrder<Listed>(
        m_engine, children.size(),
        [&](qv::PstClass& engine, std::size_t i, Listed& out) {
            const NodeListingResult listing = ReadNodeListing(engine, nodes[static_cast<std::size_t>(children[i])].nid);
            out.kind = listing.kind;
            if (listing.kind == NodeListing::Listed) out.row = MakeGridRow(listing.summary, children[i]);
        },
        [&](std::size_t, Listed& listed, qv::ItemOutcome outcome) {
            // A node that cannot be read (a file error, no memory) is passed over; the walk goes on.
            if (outcome != qv::ItemOutcome::Done || listed.kind == NodeListing::NotMessage) return true;
            ++llCounted;
            m_host.SetProgressPos(llCounted);
            if (listed.kind == NodeListing::Unreadable) {
                --llCounted;  // the message could not be read: not listed, not counted
                return true;
            }
            batch.push_back(std::move(listed.row));
            ++m_llRows;
            if (batch.size() >= m_nBatch || sinceFlush.elapsed() >= 100) {
                Flush(batch);
                sinceFlush.restart();
            }
            return true;
        },
        run);
    Flush(batch);

    // The filter row stays as the user left it from folder to folder: the status says
    // how many rows it lets through, and the preview is of a row the user can see.
    const CShownRows shown = m_llRows > 0 ? m_host.ShownRows() : CShownRows{};
    if (m_llRows > 0) {
        m_strStatus = ShownRowsCaption(m_strFolder, m_llRows, shown.llShown);
        m_host.Log(QStringLiteral("Click on emails items to see preview."));
    } else {
        m_host.Log(QStringLiteral("Select another folder to recover items."));
    }
    if (shown.first) m_host.PreviewFirstRow(*shown.first, shown.nFirstId);
    m_host.SetProgressPos(m_llTotal);
    m_host.ShowProgress(false);
    m_host.Status(m_strStatus);
    return 1;
}

}  // namespace qv::ui
