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
    if (!valid(m_llFolderNode) || !valid(nodes[static_cast<std::size_t>(m_llFolderNode)].iFirstChild)) return 0;
    // The folder's items as ostscan and the save take them; one whose summary cannot be
    // read is a row of what its summary gives, so the rows match the folder's count and
    // what the save counts.
    const std::vector<std::int64_t> items = FolderItemNodes(m_engine, m_llFolderNode);

    m_host.ShowProgress(true);
    m_host.SetProgressRange(0, m_llTotal);
    m_strStatus.clear();
    std::vector<CGridRow> batch;
    QElapsedTimer sinceFlush;
    sinceFlush.start();

    qv::ItemRunOptions run;
    run.nThreads = m_nThreads;
    run.keepRunning = [this] { return m_host.IsProcessRunning(); };
    qv::RunItemsInOrder<MessageSummary>(
        m_engine, items.size(),
        [&](qv::PstClass& engine, std::size_t i, MessageSummary& out) {
            out = ReadNodeListing(engine, nodes[static_cast<std::size_t>(items[i])].nid).summary;
        },
        [&](std::size_t i, MessageSummary& summary, qv::ItemOutcome outcome) {
            // A read that failed outright (no memory) shows as one the engine could not read.
            if (outcome != qv::ItemOutcome::Done) SetSummaryFailureDefaults(summary);
            batch.push_back(MakeGridRow(summary, items[i]));
            ++m_llRows;
            m_host.SetProgressPos(m_llRows);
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
