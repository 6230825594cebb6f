#pragma once
// Room app/snapshot/: recovery snapshots: the Save and Load commands and their dialogs.
// The two file dialogs of the snapshot commands, owned by the main window.
#include <QString>

class QWidget;

namespace qv::ui {

// Save: the suffix "OSTSNAP" is added to a name typed without it, and an existing file is
// replaced only after a question. Empty when cancelled.
QString AskSnapshotSavePath(QWidget* owner);
// Load: the chosen file must exist. Empty when cancelled.
QString AskSnapshotLoadPath(QWidget* owner);

}  // namespace qv::ui
