#pragma once
// Room app/search/: the Search Messages dialog, its result list and its two workers.
// The two searches, run on the job's thread with values only: the folders to search and
// the criteria were read on the UI thread at Find, and the rows found go back through
// ISearchHost. Neither search changes anything in the engine.
//
// Standard and Advanced results: for each ticked folder in tree order, its direct child
// nodes, listed by the rule the folder listing uses, then tested. Deep results: every
// carved hit that the Deep list shows, tested likewise. A message's texts and attachment
// flag are tested on its summary first; only what passes is read whole, for its time and
// to make sure it can be read at all.
#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <vector>

#include "app/search/search_criteria.h"
#include "app/search/search_result_model.h"

namespace qv {
class PstClass;
}

namespace qv::ui {

class ISearchHost {
public:
    virtual ~ISearchHost() = default;
    // The job is on and no stop was asked for.
    virtual bool IsProcessRunning() const = 0;
    // Rows to append at the end of the result list, in order.
    virtual void AppendRows(std::vector<CSearchRow> rows) = 0;
    // Items examined of the items the whole search examines (every folder's together);
    // at most every 100 ms, and done == total once at the end of a search not stopped.
    virtual void Progress(std::int64_t done, std::int64_t total) {
        (void)done;
        (void)total;
    }
};

// One ticked folder: its node number (-1 for an item without one, which is passed over)
// and the text its rows show in "Folder".
struct CSearchFolder {
    std::int64_t node = -1;
    QString strText;
};

// Which part of the scan result a search covers.
struct CSearchScope {
    bool bDeep = false;
    // Standard and Advanced: the ticked folders in tree order.
    std::vector<CSearchFolder> folders;
    // Deep: the tree's root and "Lost & Found" are both ticked.
    bool bDeepAllowed = false;
};

// The "Folder" text of Deep rows.
inline const QString kSearchDeepFolder = QStringLiteral("Lost & Found");

class CSearchWorker {
public:
    CSearchWorker(qv::PstClass& engine, ISearchHost& host, CSearchScope scope, CSearchCriteria criteria);

    // Rows go to the host in batches of this size (and at least every 100 ms).
    void SetBatchSize(std::size_t n) { m_nBatch = n ? n : 1; }

    // Runs the search of the scope's kind; answers the number of rows found.
    std::int64_t Run();

private:
    // The folder's child nodes in sibling order; a looping chain ends at the first node
    // met twice.
    std::vector<std::int64_t> ChildChain(std::int64_t folderNode);
    void SearchFolder(const CSearchFolder& folder, const std::vector<std::int64_t>& chain);
    void SearchCarvedHeaps();
    void Step();
    void Add(CSearchRow row);
    void Flush();

    qv::PstClass& m_engine;
    ISearchHost& m_host;
    CSearchScope m_scope;
    CSearchCriteria m_criteria;
    std::size_t m_nBatch = 256;
    std::int64_t m_llRows = 0;
    std::vector<CSearchRow> m_batch;
    QElapsedTimer m_sinceFlush;
    QElapsedTimer m_sinceProgress;
    std::int64_t m_llDone = 0;
    std::int64_t m_llTotal = 0;
    // Per node, the number of the folder walk that met it last: a damaged sibling chain
    // that loops ends at the first node met twice, without a set per folder.
    std::vector<std::uint32_t> m_walkOfNode;
    std::uint32_t m_nWalk = 0;
};

}  // namespace qv::ui
