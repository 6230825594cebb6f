#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// What a scan worker needs of the program around it, as two small interfaces:
//   IScanViews  the folder tree and the item grid that the scan fills;
//   IScanHost   the log, the status text, notices, progress, the job's running flag and
//               the work folder.
// Both are called from the job's thread; each call returns when the user interface has
// done it (the values travel to the UI thread, no widget is touched from the job). Tests
// put recording fakes in their place.
#include <QString>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "reader/messaging/message_summary.h"

namespace qv::ui {

// What a folder-tree item made by a scan stands for.
struct CTreeItemData {
    enum Kind { kNone, kNode, kCarvedHeaps };
    Kind kind = kNone;
    std::int64_t node = -1;  // kNode: index in the engine's node vector

    static CTreeItemData None() { return {}; }
    static CTreeItemData Node(std::int64_t index) { return {kNode, index}; }
    static CTreeItemData CarvedHeaps() { return {kCarvedHeaps, -1}; }
    bool operator==(const CTreeItemData&) const = default;
};

// One Deep-mode grid row: the carved hit's index (the row datum) and its summary.
struct CCarvedRow {
    std::uint32_t hitIndex = 0;
    MessageSummary summary;
};

// Handle of a tree item made through IScanViews; 0 means none.
using ScanTreeItem = std::int64_t;

class IScanViews {
public:
    virtual ~IScanViews() = default;

    // UI thread, before the job starts: empties the folder tree (with its item data),
    // the item grid, the preview and the log.
    virtual void ClearViews() = 0;

    // ---- From the job's thread. The tree is put together first and shown by ShowTree.
    // Starts a new tree, the folder numbering ("Folder #1" next) and the count of nodes
    // done.
    virtual void ResetFolderCounters() = 0;
    // A top-level item after any other.
    virtual ScanTreeItem InsertTopItem(const QString& text, CTreeItemData data, bool checked) = 0;
    // An item before the other children of parent.
    virtual ScanTreeItem InsertFirstChild(ScanTreeItem parent, const QString& text,
                                          CTreeItemData data, bool checked, bool bold) = 0;
    // The folders under node record `node`, recursively, below item, with their message
    // counts; stops at the next child once the job is stopped.
    virtual void AddFolderSubtree(ScanTreeItem item, std::int64_t node) = 0;
    virtual void ExpandItem(ScanTreeItem item) = 0;
    virtual void EnsureVisible(ScanTreeItem item) = 0;
    // Folder items inserted by AddFolderSubtree since the counters were reset.
    virtual std::int64_t FolderItemCount() = 0;
    // Shows the tree put together so far (also a partial one after Stop).
    virtual void ShowTree() = 0;

    // Deep mode: rows appended at the end of the item grid, in order.
    virtual void AppendCarvedRows(const std::vector<CCarvedRow>& rows) = 0;
    virtual std::int64_t ItemRowCount() = 0;
};

// How a scan ended, kept with its result.
enum class ScanOutcome { None, Running, Completed, Stopped, Failed };

class IScanHost {
public:
    virtual ~IScanHost() = default;
    // The job is on and no stop was asked for.
    virtual bool IsProcessRunning() const = 0;
    virtual bool IsStopRequested() const = 0;
    virtual void Log(const QString& line) = 0;
    virtual void Status(const QString& text) = 0;
    // An OK box with the information icon; returns when answered.
    virtual void Notice(const QString& text) = 0;
    virtual void SetProgressRange(std::int64_t lower, std::int64_t upper) = 0;
    virtual void SetProgressPos(std::int64_t pos) = 0;
    virtual void HideProgress() = 0;
    // The work folder, ending in '/'; empty when it cannot be used.
    virtual QString WorkFolder() = 0;
    // A work file that the engine keeps open: cleaning the work folder leaves it.
    virtual void HoldWorkFile(const std::filesystem::path& path) = 0;
    virtual void ReleaseWorkFile(const std::filesystem::path& path) = 0;
    // Told once, at the end of the worker.
    virtual void ScanFinished(ScanOutcome outcome) = 0;
};

}  // namespace qv::ui
