#pragma once
// Room app/browse/: folder pane, item grid and the folder listing.
// The listing of one folder: the worker takes the folder's items (FolderItemNodes, the
// items ostscan lists and the save counts), asks the engine for the summary of each, and
// hands one grid row per item to the grid (an item that cannot be read shows what its
// summary gives), keeping the caption-bar status text ("Inbox [3 / 12]") and the progress
// up to date; at the end it previews the first row the grid shows, and the final status names
// the rows that a filter hides ("Inbox [1 of 4 shown]"). Everything around it (grid, status, log,
// progress, preview) goes through IListingHost, so the walk runs in tests with a
// recording host. The summaries are read on every core (an engine per thread, attached to
// the scanning one) and taken in the children's order, so the rows and their order are
// those of one thread; Stop is asked only on the listing's thread. The work folder is emptied by the click that starts the listing, before
// the empty page is written: emptying it later would take the page the browser loads.
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/browse/grid_model.h"
#include "reader/messaging/listed_items.h"

namespace qv {
class PstClass;
}

namespace qv::ui {

// What the grid shows of the rows listed: a filter typed into the filter row may hide some.
struct CShownRows {
    std::int64_t llShown = 0;
    std::optional<CGridRow> first;  // the first shown row in the order on screen
    int nFirstId = -1;              // its row identifier
};

class IListingHost {
public:
    virtual ~IListingHost() = default;
    virtual bool IsProcessRunning() const = 0;
    virtual void Status(const QString& text) = 0;
    virtual void Log(const QString& line) = 0;
    virtual void SetProgressRange(std::int64_t lower, std::int64_t upper) = 0;
    virtual void SetProgressPos(std::int64_t pos) = 0;
    virtual void ShowProgress(bool visible) = 0;
    // Rows appended at the end of the grid, in order.
    virtual void AppendRows(std::vector<CGridRow> rows) = 0;
    // Once every appended row is in the grid: what it shows of them.
    virtual CShownRows ShownRows() = 0;
    // Previews the first shown row (rowId is its identifier), on the listing's thread.
    virtual void PreviewFirstRow(const CGridRow& row, int rowId) = 0;
};

class CFolderListingWorker {
public:
    // folderNode: index of the folder's record in the engine's node vector; total: the
    // folder's message count from the folder tree (0 when unknown).
    CFolderListingWorker(qv::PstClass& engine, IListingHost& host, QString folderText,
                         std::int64_t folderNode, std::int64_t total);

    // Rows go to the grid in batches of this size (and at least every 100 ms).
    void SetBatchSize(std::size_t n) { m_nBatch = n ? n : 1; }
    // Threads that read the summaries; 0 (the default): one per core.
    void SetThreads(unsigned n) { m_nThreads = n; }

    // 1 after a listing; 0 when the folder has no valid record or no children (nothing
    // is shown then, and no preview follows).
    int Run();

    std::int64_t RowCount() const { return m_llRows; }

private:
    void Flush(std::vector<CGridRow>& batch);

    qv::PstClass& m_engine;
    IListingHost& m_host;
    QString m_strFolder;
    std::int64_t m_llFolderNode;
    std::int64_t m_llTotal;
    std::int64_t m_llRows = 0;
    std::size_t m_nBatch = 256;
    unsigned m_nThreads = 0;
    QString m_strStatus;
};

}  // namespace qv::ui
