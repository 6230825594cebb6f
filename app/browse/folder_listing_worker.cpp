// Room app/browse/: folder pane, item grid and the folder listing.
#include "app/browse/folder_listing_worker.h"

#include <QElapsedTimer>
#include <new>
#include <optional>

#include "platform/file.h"
#include "reader/PstClass.h"
#include "reader/messaging/message_summary.h"

namespace qv::ui {

CFolderListingWorker::CFolderListingWorker(qv::PstClass& engine, IListingHost& host, QString folderText,
                                           std::int64_t folderNode, std::int64_t total)
    : m_engine(engine), m_host(host), m_strFolder(std::move(folderText)), m_llFolderNode(folderNode),
      m_llTotal(total) {}

void CFolderListingWorker::Flush(std::vector<CGridRow>& batch) {
    if (batch.empty()) return;
    m_host.AppendRows(std::move(batch));
    batch.clear();
    m_host.Status(m_strStatus);
}

int CFolderListingWorker::Run() {
    const std::vector<NodeRecord>& nodes = m_engine.m_vecNodes;
    auto valid = [&nodes](std::int64_t i) { return i >= 0 && static_cast<std::uint64_t>(i) < nodes.size(); };
    if (!valid(m_llFolderNode)) return 0;
    std::int64_t llCurrent = nodes[static_cast<std::size_t>(m_llFolderNode)].iFirstChild;
    if (!valid(llCurrent)) return 0;

    m_host.ShowProgress(true);
    m_host.SetProgressRange(0, m_llTotal);
    m_strStatus.clear();
    std::int64_t llCounted = 0;
    std::vector<CGridRow> batch;
    QElapsedTimer sinceFlush;
    sinceFlush.start();
    // A damaged or looping sibling chain ends at the first node met twice.
    std::vector<bool> visited(nodes.size(), false);

    while (valid(llCurrent) && m_host.IsProcessRunning()) {
        const auto index = static_cast<std::size_t>(llCurrent);
        if (visited[index]) break;
        visited[index] = true;
        const NodeRecord node = nodes[index];
        try {
            const NodeListingResult listing = ReadNodeListing(m_engine, node.nid);
            if (listing.kind != NodeListing::NotMessage) {
                ++llCounted;
                m_host.SetProgressPos(llCounted);
                if (listing.kind == NodeListing::Unreadable) {
                    --llCounted;  // the message could not be read: not listed, not counted
                } else {
                    CGridRow row = MakeGridRow(listing.summary, llCurrent);
                    batch.push_back(std::move(row));
                    ++m_llRows;
                    m_strStatus = QStringLiteral("%1 [%2 / %3]").arg(m_strFolder).arg(m_llRows).arg(m_llTotal);
                    if (batch.size() >= m_nBatch || sinceFlush.elapsed() >= 100) {
                        Flush(batch);
                        sinceFlush.restart();
                    }
                }
            }
        } catch (const FileError&) {
            // A node that cannot be read is passed over; the walk goes on.
        } catch (const std::bad_alloc&) {
        }
        llCurrent = node.iNextSibling;
    }
    Flush(batch);

    // The filter row stays as the user left it from folder to folder: the status says
    // how many rows it lets through, and the preview is of a row the user can see.
    const CShownRows shown = m_llRows > 0 ? m_host.ShownRows() : CShownRows{};
    if (m_llRows > 0) {
        m_strStatus = shown.llShown < m_llRows
                          ? QStringLiteral("%1 [%2, %3 shown]").arg(m_strFolder).arg(m_llRows).arg(shown.llShown)
                          : QStringLiteral("%1 [%2]").arg(m_strFolder).arg(m_llRows);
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
