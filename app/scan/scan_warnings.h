#pragma once
// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
// The warnings and advice said after a scan's end text when it read only part of the
// file: the engine counts what it could not read (qv::ScanFacts), these words say it.
#include <QString>

#include <cstdint>

#include "app/shell/scan_settings.h"
#include "reader/ndb/scan_facts.h"
#include "reader/recovery/layout_detect.h"

namespace qv::ui::scan_text {

// Empty for a whole scan; otherwise one sentence per fact, each with the step that reads
// more. detected: what Auto Detect finds in the file (for the settings to propose);
// bShiftTried: the scan read with a shift, measured or searched for.
QString FactsWarning(const qv::ScanFacts& facts, const qv::FileDetection& detected,
                     const CScanSettings& settings, bool bShiftTried = true);

// The note of the listed items without readable data (deleted items whose data is gone;
// and the items the file's own index lists without it, where no warning says them), said
// after the warnings, as a fact rather than a warning; empty when there are none.
QString RowsWithoutDataNote(const qv::ScanFacts& facts);

// The advice after the abort text of a Standard scan that could not read the file's index:
// a file cut short is said as such; a file whose header (or pages) show the other file
// type gets that type proposed for Standard Mode, since its index is whole and only read
// with the wrong layout; otherwise Advanced Mode, as AdviseAdvanced says.
QString AdviseIndexUnread(const qv::ScanFacts& facts, const qv::FileDetection& detected,
                          const CScanSettings& settings);

// The Standard scan's log line for index pages that failed their checks.
QString BadIndexPagesLog(std::uint64_t cPages);

}  // namespace qv::ui::scan_text
