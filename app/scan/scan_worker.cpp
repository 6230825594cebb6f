// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
#include "app/scan/scan_worker.h"

#include "app/scan/ost_detect.h"
#include "app/scan/scan_warnings.h"

#include <cstring>
#include <system_error>
#include <utility>

#include "platform/temp_folder.h"

namespace qv::ui {

namespace scan_text {

// A zero or negative count gives kStoppedNothing rather than "0 folder(s)"; a count of 3 gives
// "... 3 folder(s) recovered so far, click on folder ...".
QString StoppedFolders(std::int64_t folders) {
    if (folders <= 0) return kStoppedNothing;
    return QStringLiteral(
               "Scanning process stopped for selected OST file before it was complete, %1 "
               "folder(s) recovered so far, click on folder to see recovered email items.")
        .arg(folders);
}

// Same rule as StoppedFolders: a count of 0 or below says nothing was recovered; otherwise the
// count is put into the sentence.
QString StoppedItems(std::int64_t items) {
    if (items <= 0) return kStoppedNothing;
    return QStringLiteral(
               "Scanning process stopped for selected OST file before it was complete, %1 email "
               "item(s) recovered so far.")
        .arg(items);
}

// The shift is printed as the signed number it is, so a shift of -512 reads "shifted by -512
// bytes".
QString ShiftMeasured(std::int64_t shift) {
    return QStringLiteral(
               "The content of the OST file is shifted by %1 bytes: it is read with this "
               "adjustment factor, measured in the file.")
        .arg(shift);
}

// The folder is named from its path, the reason comes from strerror in the local encoding, and the
// middle words come from the fault class of the folder and errno. The text has no full stop, so
// callers can append to it.
QString TempFolderFault(const std::filesystem::path& folder, int nErrno) {
    const QString name = QString::fromStdString(folder.string());
    const QString reason = QString::fromLocal8Bit(std::strerror(nErrno));
    const char* words = qv::FolderFaultWords(qv::FolderFaultOf(folder, nErrno));
    return QStringLiteral("The temporary folder \"%1\" %2 (%3)").arg(name, QString::fromLatin1(words), reason);
}

// The case is chosen by FolderFaultOf. NoRoom gets its own sentence without the errno text. Other
// gets a generic sentence with the strerror reason. Every remaining class is said through
// TempFolderFault, with the same closing advice appended.
QString AdviseWorkFolder(const std::filesystem::path& folder, int nErrno) {
    const QString name = QString::fromStdString(folder.string());
    const qv::FolderFault fault = qv::FolderFaultOf(folder, nErrno);
    if (fault == qv::FolderFault::NoRoom)
        return QStringLiteral(
                   "The temporary folder \"%1\" has no room left for the scan's temporary files; the OST "
                   "file is not at fault: free some space there or select another temporary folder, "
                   "and scan again.")
            .arg(name);
    if (fault == qv::FolderFault::Other)
        return QStringLiteral(
                   "The scan's temporary files could not be written in the temporary folder \"%1\" (%2); "
                   "the OST file is not at fault: select another temporary folder and scan again.")
            .arg(name, QString::fromLocal8Bit(std::strerror(nErrno)));
    // Read-only, not a folder, missing, forbidden: said as it is.
    return TempFolderFault(folder, nErrno) +
           QStringLiteral("; the OST file is not at fault: select another temporary folder and scan again.");
}

namespace {

// The names come from FileTypeName and EncryptionName, which the other advice texts reuse, so
// every proposal names the settings the same way.
QString DetectedSettingsNames(const qv::FileDetection& d) {
    return QStringLiteral("file type %1 and %2")
        .arg(FileTypeName(d.nFileType), EncryptionName(d.nCryptSetting));
}

// Only Status::Ok counts as detected; any other status is treated as if Auto Detect found nothing.
bool Detected(const qv::FileDetection& d) { return d.status == qv::FileDetection::Status::Ok; }

// Both fields must match. A file type that matches but an encoding that differs still counts as
// other settings to propose.
bool SameSettings(const qv::FileDetection& d, const CScanSettings& s) {
    return d.nFileType == s.nOstFileType && d.nCryptSetting == s.nEncryptionType;
}

}  // namespace

// Neither branch ends in a full stop, so the stop is added once at the end.
QString AdviseAdvanced(const qv::FileDetection& detected) {
    QString text = QStringLiteral(
        "The file's index could not be read: select Advanced Mode, which rebuilds it from the "
        "pages of the file");
    if (Detected(detected))
        text += QStringLiteral(", with ") + DetectedSettingsNames(detected);
    else
        text += QStringLiteral(", or Deep Mode, which searches the whole file for items");
    return text + QLatin1Char('.');
}

// The order of the checks matters. Differing detected settings come first, because a wrong layout
// makes any shift or carving pointless. The alignment box comes next, and only when no shift was
// used or searched for. Deep Mode is the last resort.
QString UnreadableNextStep(const qv::FileDetection& detected, const CScanSettings& settings,
                           bool bShiftTried) {
    if (Detected(detected) && !SameSettings(detected, settings))
        return QStringLiteral("select ") + DetectedSettingsNames(detected) + QStringLiteral(" and scan again.");
    if (!bShiftTried)
        return QStringLiteral(
            "tick \"Handle Alignment errors in OST files\" and scan again, or select Deep Mode.");
    return kAdviceDeep;
}

QString AdviseUnreadable(const qv::FileDetection& detected, const CScanSettings& settings,
                         bool bShiftTried) {
    const QString next = UnreadableNextStep(detected, settings, bShiftTried);
    // Both the alignment advice and kAdviceDeep mention Deep Mode, so in either case the limits of
    // Deep Mode are appended; the detected-settings advice gets no such tail.
    QString text =
        QStringLiteral("The folders and items found cannot be read where the file's index puts them: ") + next;
    // Deep Mode proposed: what it does not give, as the facts' warning says it.
    if (next.contains(QStringLiteral("Deep Mode"))) text += QLatin1Char(' ') + kDeepGivesLess;
    return text;
}

// Returns empty when nothing was detected or the detection matches the current settings, so the
// caller can drop the advice entirely.
QString AdviseOtherSettings(const qv::FileDetection& detected, const CScanSettings& settings) {
    if (!Detected(detected) || SameSettings(detected, settings)) return {};
    return QStringLiteral("Its pages show ") + DetectedSettingsNames(detected) +
           QStringLiteral(": select these and scan again in Advanced Mode first.");
}

}  // namespace scan_text

namespace {

// A record counts only when the upper 32 bits of its node id are zero and it is its own parent.
// For example, nid 0x122 with parent 0x122 qualifies, while nid 0x100000122 does not. A record
// with nid 0 and parent 0 also qualifies here.
bool IsRoot(const NodeRecord& r) { return (r.nid >> 32) == 0 && r.nid == r.nidParent; }

}  // namespace

std::int64_t FindRootRecord(const std::vector<NodeRecord>& nodes, bool bNeedChild,
                            const IScanHost& host) {
    // A stop ends the search early, and the result is then -1, the same as when no root was found.
    for (std::size_t i = 0; i < nodes.size() && host.IsProcessRunning(); ++i) {
        const NodeRecord& r = nodes[i];
        // The nid 0 record passes IsRoot, so it is skipped explicitly here, unlike in
        // FindSelfParentRecord.
        if (!IsRoot(r) || r.nid == 0) continue;
        if (bNeedChild && r.iFirstChild == kNoLink) continue;
        return static_cast<std::int64_t>(i);
    }
    return -1;
}

std::int64_t FindSelfParentRecord(const std::vector<NodeRecord>& nodes, const IScanHost& host) {
    for (std::size_t i = 0; i < nodes.size() && host.IsProcessRunning(); ++i)
        if (IsRoot(nodes[i])) return static_cast<std::int64_t>(i);
    return -1;
}

CScanWorker::CScanWorker(IScanEngine& engine, IScanViews& views, IScanHost& host,
                         CScanSettings settings)
    : m_engine(engine), m_views(views), m_host(host), m_settings(std::move(settings)) {}

// An empty work folder fails before m_tempPath is set. The name is appended to the folder string
// as it stands. m_bTempOpen is set only after the engine has opened the file, so FailStep closes
// and releases only what was actually opened.
bool CScanWorker::OpenTempFile(const char* name) {
    const QString folder = m_host.WorkFolder();
    if (folder.isEmpty()) return false;
    m_tempPath = std::filesystem::path((folder + QString::fromLatin1(name)).toStdString());
    if (!m_engine.OpenTempFile(m_tempPath)) return false;
    m_bTempOpen = true;
    // The engine reads it for as long as the result is shown.
    m_host.HoldWorkFile(m_tempPath);
    return true;
}

// The facts are copied first because Discard at the end drops the engine, and AbortText reads them
// afterwards. The temporary folder itself is removed only when the failure was a write error in
// it. On a folder that is not empty, remove fails quietly into ec. This method always returns 0,
// so callers can return it directly as their step result.
int CScanWorker::FailStep(bool bCloseFile, bool bDeleteTemp) {
    m_failFacts = m_engine.Facts();
    if (bCloseFile) m_engine.CloseFile();
    if (m_bTempOpen) {
        m_engine.CloseTempFile();
        m_bTempOpen = false;
        m_host.ReleaseWorkFile(m_tempPath);
    }
    if (bDeleteTemp && !m_tempPath.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_tempPath, ec);  // absent already: nothing to do
    }
    // The temporary folder failed the scan: the work folder made in it for this scan is
    // not left behind (removed only when empty).
    if (m_failFacts.nWorkFileErrno != 0 && !m_tempPath.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_tempPath.parent_path(), ec);
    }
    m_engine.Discard();
    return 0;
}

// A stop request overrides any failure text. An empty text falls back to kAborted. The log line,
// the outcome and the notice all carry the same text, in that order.
int CScanWorker::FinishFailed(const QString& failure) {
    m_host.HideProgress();
    // Stopped by the user during the steps: say so rather than blame the file.
    const QString text = m_host.IsStopRequested() ? scan_text::kStoppedNothing
                         : failure.isEmpty()      ? scan_text::kAborted
                                                  : failure;
    m_host.Log(text);
    m_host.ScanFinished(ScanOutcome::Failed);
    m_host.Notice(text);
    return 0;
}

// The box must hold exactly 1. With the box ticked, a search that throws leaves the shift at 0,
// but m_bShiftTried stays true, so later advice does not propose the box again.
void CScanWorker::AlignmentStep(const QString& checkingLine) {
    if (m_settings.bHandleAlignment == 1) {
        m_host.Log(checkingLine);
        m_bShiftTried = true;
        try {
            m_llShift = m_engine.ApplyAdjustmentFactor();
        } catch (const std::exception&) {
            m_llShift = 0;
        }
        return;
    }
    // A shift measured from the file's own map pages is read with whether or not the box
    // is ticked: without it every offset of the index misses its block.
    try {
        m_llShift = m_engine.ApplyMeasuredShift();
    } catch (const std::exception&) {
        m_llShift = 0;
    }
    if (m_llShift != 0) {
        m_bShiftTried = true;
        m_host.Log(scan_text::ShiftMeasured(m_llShift));
    }
}

// m_tempPath lies in the work folder made inside the temporary folder, so two parent_path calls
// name the folder the user chose.
QString CScanWorker::AbortText() {
    // A stop is reported as such (FinishFailed); nothing is worth reading the file for.
    if (m_host.IsStopRequested()) return scan_text::kAborted;
    // The block-record file could not be written: the temporary folder is to blame, and
    // nothing is said of the file.
    if (m_failFacts.nWorkFileErrno != 0)
        return scan_text::kAborted + QLatin1Char(' ') +
               scan_text::AdviseWorkFolder(m_tempPath.parent_path().parent_path(), m_failFacts.nWorkFileErrno);
    QString advice;
    switch (m_failure) {
        case Failure::None: break;
        case Failure::Open: advice = scan_text::kAdviceOpen; break;
        case Failure::WorkFile: advice = scan_text::kAdviceWorkFile; break;
        case Failure::Index: {
            // The file is detected again here, because the engine state from the failed scan has
            // already been discarded.
            const qv::FileDetection detected =
                m_engine.DetectSettings(std::filesystem::path(m_settings.strOstFilePath.toStdString()));
            // Neither a header nor a page of any layout: no other mode reads the file either.
            if (detected.bHeaderMissing && detected.nFileType == 0) {
                // Fresh facts that say nothing was found and there is no mailbox data make
                // FactsWarning say that the file holds no mailbox data, instead of proposing
                // another mode.
                qv::ScanFacts facts;
                facts.bNothingFound = facts.bNoMailboxData = true;
                advice = scan_text::FactsWarning(facts, detected, m_settings);
            } else {
                advice = scan_text::AdviseIndexUnread(m_failFacts, detected, m_settings);
            }
            break;
        }
    }
    // Failure::None, or an empty advice text, leaves the bare abort text with no trailing space.
    return advice.isEmpty() ? scan_text::kAborted : scan_text::kAborted + QLatin1Char(' ') + advice;
}

// A whole scan returns early, before DetectSettings reads the file again.
QString CScanWorker::FactsWarning() {
    const qv::ScanFacts facts = m_engine.Facts();
    if (facts.Whole()) return {};
    return scan_text::FactsWarning(
        facts, m_engine.DetectSettings(std::filesystem::path(m_settings.strOstFilePath.toStdString())),
        m_settings, m_bShiftTried);
}

// The status line is skipped only for a stop that recovered no folders. A stopped scan gets no
// warning, advice or note, only the stopped text. The result is 1 in both cases.
int CScanWorker::FinishTree(std::int64_t progressEnd, const QString& advice) {
    m_host.SetProgressPos(progressEnd);
    m_host.HideProgress();
    const bool bStopped = m_host.IsStopRequested();
    const std::int64_t folders = m_views.FolderItemCount();
    if (!bStopped || folders > 0) m_host.Status(scan_text::kClickFolder);
    QString text = bStopped ? scan_text::StoppedFolders(folders) : scan_text::kCompleted;
    if (!bStopped) {
        // What was not read comes first, then what reads more.
        const QString warning = FactsWarning();
        if (!warning.isEmpty()) text += QLatin1Char(' ') + warning;
    }
    if (!bStopped && !advice.isEmpty()) text += QLatin1Char(' ') + advice;
    // Rows a listing will show blank: said, though nothing was missed.
    if (const QString note = scan_text::RowsWithoutDataNote(m_engine.Facts()); !bStopped && !note.isEmpty())
        text += QLatin1Char(' ') + note;
    m_host.Log(text);
    m_host.ScanFinished(bStopped ? ScanOutcome::Stopped : ScanOutcome::Completed);
    m_host.Notice(text);
    return 1;
}

}  // namespace qv::ui
