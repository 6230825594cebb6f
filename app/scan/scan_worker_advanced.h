#pragma once
// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
// Advanced mode: rebuilds the indexes by scanning every page of the file, links the
// folder tree, recovers deleted items, and shows the tree with a "Lost & Found" folder
// that collects the folders whose parent was not found.
#include "app/scan/scan_worker.h"

namespace qv::ui {

class CAdvancedScanWorker : public CScanWorker {
public:
    using CScanWorker::CScanWorker;
    int Run() override;
    // The steps on the engine, as CStandardScanWorker::RunSteps.
    int RunSteps();
};

}  // namespace qv::ui
