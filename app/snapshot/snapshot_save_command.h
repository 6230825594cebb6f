#pragma once
// Room app/snapshot/: recovery snapshots: the Save and Load commands and their dialogs.
// The ribbon's snapshot Save: asks for a file and writes the shown result's snapshot on
// its own job, so a large block-record file neither freezes the window nor escapes Stop.
// The file is written under a temporary name and renamed into place only when complete:
// a failed or stopped save leaves the old file as it was.
#include <QString>
#include <functional>

namespace qv {
class PstClass;
}

namespace qv::ui {

class CMainFrame;
struct CScanSettings;

class CSnapshotSaveCommand {
public:
    explicit CSnapshotSaveCommand(CMainFrame& frame);
    // Makes the command the frame's handler of its ribbon button.
    static void Install(CMainFrame& frame);

    // The command's handler, on the UI thread; returns once the job is started.
    void OnSaveSnapshot();

    // Asks for the snapshot's path; empty when cancelled. Tests answer in its place.
    std::function<QString()> m_fnAskPath;

private:
    CMainFrame& m_frame;
};

// The job's body: writes the snapshot of the engine's result, scanned with settings, to
// path, with the log lines and notices of the command. 1 when the file was written.
int WriteSnapshot(CMainFrame& frame, const qv::PstClass& engine, const CScanSettings& settings,
                  const QString& path);

}  // namespace qv::ui
