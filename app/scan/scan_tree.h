#pragma once
// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
// The folder tree and the item list that a result shows, made from the engine's linked
// node records or its carved hits. The scan workers and the snapshot load both use these,
// so a loaded result looks as its scan did.
#include <QString>
#include <cstdint>
#include <vector>

#include "app/scan/scan_engine.h"
#include "app/shell/scan_views.h"

namespace qv::ui {

// How the top items are made: a scan ticks the Advanced tree's items and scrolls them into
// view; a snapshot load does neither.
struct CTreeStyle {
    bool checked = true;
    bool ensureVisible = true;
};

// Standard: the root record's item (labelled rootText) and the folders under it.
void BuildStandardTree(IScanViews& views, const IScanHost& host, const std::vector<NodeRecord>& nodes,
                       const QString& rootText, const CTreeStyle& style);
// Advanced: the root record with its folders and a "Lost & Found" item for the orphans
// (record 0); without a root that has children, "Lost & Found" under the first record
// that is its own parent, holding that record's folders.
void BuildAdvancedTree(IScanViews& views, const IScanHost& host, const std::vector<NodeRecord>& nodes,
                       const QString& rootText, const CTreeStyle& style);

// Deep: the summary of each of the first cHits hits, in order, appended to the grid unless
// passed over (IsSkippedCarvedItem); with bProgress the position follows the hits. Stops
// when the job is stopped. Answers the number of rows appended. pListed, when given, gets
// for each hit whether it gave a row or an item the list leaves out by its rule; pLost
// whether it looks like an item whose property tree could not be found.
std::int64_t ListCarvedItems(IScanEngine& engine, IScanViews& views, IScanHost& host, std::size_t cHits,
                             bool bProgress, std::vector<bool>* pListed = nullptr,
                             std::vector<bool>* pLost = nullptr);
// The two items of a Deep result: the file's item and "Lost & Found[cRows]" under it.
void InsertCarvedTree(IScanViews& views, const QString& rootText, std::int64_t cRows);

}  // namespace qv::ui
