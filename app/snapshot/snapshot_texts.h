#pragma once
// Room app/snapshot/: recovery snapshots: the Save and Load commands and their dialogs.
// The texts of the snapshot commands, shown exactly as written here.
#include <QString>

namespace qv::ui::snapshot_text {

// The file dialogs' one filter and the suffix added to a name typed without it.
inline const QString kFilter = QStringLiteral(".CorvaneOST Files (*.OSTSNAP)");
inline const QString kSuffix = QStringLiteral("OSTSNAP");

// ---- Save
inline const QString kNothingToSave = QStringLiteral("Please select OST file to recover data.");
inline const QString kSaveCancelled =
    QStringLiteral("Please select valid file path to save OST recovery snapshot.");
inline const QString kSaveFailed = QStringLiteral("Failed to save snapshot for OST recovery process.");
inline const QString kSaveDone = QStringLiteral("Saving of Quelvar Snapshot has been completed successfully.");
inline const QString kSaving = QStringLiteral(" file is saving for Quelvar Snapshot.    ");
inline const QString kSavingFor = QStringLiteral("Saving snapshot for OST file: ");
inline const QString kSnapshotFile = QStringLiteral("Snapshot file : ");
inline const QString kIsCreated = QStringLiteral(" is created.");
inline const QString kWritingHead = QStringLiteral("Writing OST file information in Snapshot file.");
inline const QString kEnginePartDone =
    QStringLiteral("Saving snapshot for selected OST file has been completed.");
// A save that Stop ended keeps no file: it says so instead of reporting success.
inline const QString kSaveStopped =
    QStringLiteral("Saving of Quelvar Snapshot was stopped, no snapshot file was written.");
inline const QString kSaveWhy = QStringLiteral("The snapshot could not be saved: ");

// ---- Load
inline const QString kSelected = QStringLiteral(" file is selected to load OST recovery snapshot.");
inline const QString kOpenFailed =
    QStringLiteral("Failed to open snapshot file to load recovery snapshot.");
inline const QString kOpening = QStringLiteral("Opening snapshot file. ");
inline const QString kReading = QStringLiteral("Reading snapshot file. ");
inline const QString kGettingSettings = QStringLiteral("Getting  OST file settings. ");
inline const QString kDetectingType = QStringLiteral("Detecting  OST file type. ");
inline const QString kOpenForScanning = QStringLiteral("OST file open for scanning. ");
inline const QString kOstNotFound = QStringLiteral(" file not found to load recovery snapshot.");
inline const QString kLoadFailed = QStringLiteral("Load recovery snapshot process failed.");
inline const QString kLoadingAttributes = QStringLiteral("loading OST file attributes.");
inline const QString kDisplayingTree = QStringLiteral("Displaying folder structure in tree.");
inline const QString kLoadDone = QStringLiteral("Loading snapshot process completed.");
inline const QString kTotalItems = QStringLiteral("Total items found:");
// Why a snapshot was refused, before the failure line; and a load that Stop ended.
inline const QString kLoadWhy = QStringLiteral("The snapshot was refused: ");
// A file whose head no snapshot has: some other file was chosen, not a damaged snapshot.
inline QString NotSnapshotText(const QString& fileName) {
    return QStringLiteral("%1 is not a recovery snapshot: it does not begin as a snapshot does.").arg(fileName);
}
inline const QString kLoadStopped =
    QStringLiteral("Loading snapshot process stopped before it was complete.");

}  // namespace qv::ui::snapshot_text
