#pragma once
// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
// Standard mode: follows the file's own indexes (header, node and block B-trees), loads
// the named-property map, links the folder tree and shows it under the file's path.
#include "app/scan/scan_worker.h"

namespace qv::ui {

class CStandardScanWorker : public CScanWorker {
public:
    using CScanWorker::CScanWorker;
    int Run() override;
    // The steps on the engine: 1 on success; 0 after a failing step has closed the file,
    // removed the block-record file where that step asks for it and discarded the engine.
    int RunSteps();
};

}  // namespace qv::ui
