#pragma once
// Room app/snapshot/: recovery snapshots: the Save and Load commands and their dialogs.
// The ribbon's snapshot Load: asks for a snapshot and shows its result again without a
// scan. It runs as a job with progress and Stop. The snapshot is read and checked whole,
// and the engine rebuilt from it, before anything shown changes: a refused or failed load
// leaves the previous result, its engine and the settings as they were.
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>

namespace qv {
class PstClass;
}

namespace qv::ui {

class CMainFrame;
struct CScanSettings;

class CSnapshotLoadCommand {
public:
    explicit CSnapshotLoadCommand(CMainFrame& frame);
    // Makes the command the frame's handler of its ribbon button.
    static void Install(CMainFrame& frame);

    // The command's handler, on the UI thread; returns once the job is started.
    void OnLoadSnapshot();

    // Asks for the snapshot to load; empty when cancelled. Tests answer in its place.
    std::function<QString()> m_fnAskPath;

private:
    CMainFrame& m_frame;
};

// The job's body: loads the snapshot at path into the frame, with the log lines and
// notices of the command. 1 when a result is shown.
int LoadSnapshot(CMainFrame& frame, const QString& path);

// UI thread: replaces the shown result by the loaded engine: the tree, the grid and the
// preview emptied (the log stays), the old engine deleted and the work folder emptied
// (the new block-record file stays), the engine and its settings kept by the frame and
// the settings put into the application.
void InstallLoadedEngine(CMainFrame& frame, std::unique_ptr<qv::PstClass> engine,
                         const std::filesystem::path& blockRecordFile, const CScanSettings& settings);

}  // namespace qv::ui
