#pragma once
// Room app/snapshot/: recovery snapshots: the Save and Load commands and their dialogs.
// The scan settings and a snapshot's head, one into the other.
#include "app/shell/scan_settings.h"
#include "reader/snapshot/snapshot_format.h"

namespace qv::ui {

qv::snapshot::Head HeadOf(const CScanSettings& settings);
// The settings a snapshot's result was scanned with; the temporary path is the caller's.
CScanSettings SettingsOf(const qv::snapshot::Head& head, const QString& strTempPath);

}  // namespace qv::ui
