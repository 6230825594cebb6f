// Room app/snapshot/: recovery snapshots: the Save and Load commands and their dialogs.
#include "app/snapshot/snapshot_dialogs.h"

#include <QFileDialog>
#include <QStringList>

#include "app/snapshot/snapshot_texts.h"

namespace qv::ui {
namespace {

// Shared by both commands: AcceptSave lets a new name through and appends the suffix when it is
// typed without it, while AcceptOpen accepts only a file that already exists.
QString Ask(QWidget* owner, QFileDialog::AcceptMode mode) {
    QFileDialog dialog(owner);
    dialog.setAcceptMode(mode);
    dialog.setNameFilter(snapshot_text::kFilter);
    if (mode == QFileDialog::AcceptSave) {
        dialog.setDefaultSuffix(snapshot_text::kSuffix);
        dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    // A cancelled or closed dialog gives an empty string, which both callers read as nothing
    // chosen; an accepted dialog with no selection gives empty too.
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.front();
}

}  // namespace

QString AskSnapshotSavePath(QWidget* owner) { return Ask(owner, QFileDialog::AcceptSave); }
QString AskSnapshotLoadPath(QWidget* owner) { return Ask(owner, QFileDialog::AcceptOpen); }

}  // namespace qv::ui
