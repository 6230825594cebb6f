#pragma once
// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
// Deep mode: trusts none of the file's indexes. The engine carves every item heap out of
// the raw bytes; every carved item that reads as one is listed at once in the item grid,
// under one "Lost & Found" folder.
#include <QString>

#include "app/scan/scan_worker.h"
#include "reader/messaging/listed_items.h"  // IsSkippedCarvedItem: the Deep list's rule

namespace qv::ui {

class CDeepScanWorker : public CScanWorker {
public:
    using CScanWorker::CScanWorker;
    int Run() override;
    // Opens the file: 1, or 0 after discarding the engine.
    int PrepareDeepScan();

    // Rows are handed to the grid in batches of this many (and at the end).
    static constexpr std::size_t kRowBatch = 256;
};

}  // namespace qv::ui
