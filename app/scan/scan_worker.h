#pragma once
// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
// The scan workers of the three recovery modes: step runners over the engine (through
// IScanEngine) that report to the program (IScanHost) and fill the views (IScanViews).
// Each Run() is the body of one job and runs on the job's thread.
#include <QString>
#include <filesystem>

#include "app/scan/scan_engine.h"
#include "app/shell/scan_settings.h"
#include "app/shell/scan_views.h"

namespace qv::ui {

// The texts of the scans, shown exactly as written here.
namespace scan_text {
inline const QString kAborted = QStringLiteral(
    "Scanning process aborted for selected OST file, select another recovery mode or change "
    "the OST file type.");
// An Advanced scan whose page scan found no folder or item: only Deep mode, which reads
// the raw bytes, can still find something.
inline const QString kNothingFound = QStringLiteral(
    "Scanning process found no folders or items in selected OST file, select Deep recovery "
    "mode to search the whole file for items.");
inline const QString kCompleted = QStringLiteral(
    "Scanning process completed for selected OST file, click on folder to see recovered email "
    "items.");
inline const QString kDeepCompleted = QStringLiteral("Scanning process completed for selected OST file.");
inline const QString kClickFolder = QStringLiteral("Click on folder to see recovered emails.");
inline const QString kDisplaying = QStringLiteral("Displaying folder structure in tree control....");
inline const QString kLostAndFound = QStringLiteral("Lost & Found");
inline const QString kTotalItems = QStringLiteral("Total email items found:");
// A scan that the user stopped is not reported as complete: it says so, and says what
// was recovered before the stop.
inline const QString kStoppedNothing =
    QStringLiteral("Scanning process stopped for selected OST file before it was complete, nothing was recovered.");
QString StoppedFolders(std::int64_t folders);
QString StoppedItems(std::int64_t items);
// The log line of a shift measured in the file and read with, the alignment box unticked.
QString ShiftMeasured(std::int64_t shift);
// What to do next, said after the texts above when a scan failed or read nothing.
inline const QString kAdviceOpen = QStringLiteral("The file could not be opened.");
inline const QString kAdviceWorkFile = QStringLiteral(
    "The temporary file could not be created: select another temporary folder.");
// The scan's block-record file could not be written in the temporary folder (nErrno from
// the failed write): no room there (a full disk or quota, a file-size limit), a read-only
// folder, a path that is no folder, a missing folder, one this user may not write, or
// another write error, each said as it is. The folder is named; the OST file is not blamed.
QString AdviseWorkFolder(const std::filesystem::path& folder, int nErrno);
// "The temporary folder "<folder>" is read-only (Read-only file system)": the folder and
// what nErrno, from making or finding something in it, says is wrong with it; no full stop.
QString TempFolderFault(const std::filesystem::path& folder, int nErrno);
// Standard mode could not read the file's index; detected: what Auto Detect finds.
QString AdviseAdvanced(const qv::FileDetection& detected);
// Deep Mode as the step that reads more, after a colon.
inline const QString kAdviceDeep = QStringLiteral("select Deep Mode to search the whole file for items.");
// What Deep Mode does not give, said once wherever a notice proposes it: it carves each
// item's own heap, and without the index finds nothing the item keeps in its subnodes,
// nor the folder it was in.
inline const QString kDeepGivesLess = QStringLiteral(
    "Deep Mode lists what it finds under \"Lost & Found\", without the folders, and reads of each item "
    "only what is kept with the item itself: a body, attachments and recipients kept apart from it are "
    "left out.");
// The store's name map could not be read: said once, beside the other facts of the file.
inline const QString kNamedFieldsLost = QStringLiteral(
    "The file's map of named properties could not be read: the fields items keep under names (an "
    "appointment's times and place, a contact's e-mail addresses) are left out, and each item that lost "
    "some names \"named fields\" among its damaged parts.");
// What reads the folders and items a scan found but could not read, after a colon: the
// settings Auto Detect finds where they differ, else the shift where none was tried
// (bShiftTried: a shift was used or searched for), else Deep Mode.
QString UnreadableNextStep(const qv::FileDetection& detected, const CScanSettings& settings,
                           bool bShiftTried);
// The page scan's folders and items cannot be read; bShiftTried: a shift was used or
// searched for.
QString AdviseUnreadable(const qv::FileDetection& detected, const CScanSettings& settings,
                         bool bShiftTried);
// The page scan found nothing with the settings, but Auto Detect finds other ones.
QString AdviseOtherSettings(const qv::FileDetection& detected, const CScanSettings& settings);
}  // namespace scan_text

// Index of the folder tree's top record: the first record whose node id has zero upper
// 32 bits, equals its parent id and is not 0; with bNeedChild, one that also has a first
// child. -1 when there is none or the job was stopped before one was found.
std::int64_t FindRootRecord(const std::vector<NodeRecord>& nodes, bool bNeedChild,
                            const IScanHost& host);
// The Advanced fallback: the first record whose node id has zero upper 32 bits and
// equals its parent id (record 0 qualifies).
std::int64_t FindSelfParentRecord(const std::vector<NodeRecord>& nodes, const IScanHost& host);

class CScanWorker {
public:
    CScanWorker(IScanEngine& engine, IScanViews& views, IScanHost& host, CScanSettings settings);
    virtual ~CScanWorker() = default;
    CScanWorker(const CScanWorker&) = delete;
    CScanWorker& operator=(const CScanWorker&) = delete;

    // The whole job: 1 when the file was scanned (completely or until Stop), 0 when a
    // step failed and the engine was discarded.
    virtual int Run() = 0;

    // Where the block-record file of this scan lies (empty before it was named).
    const std::filesystem::path& TempFilePath() const { return m_tempPath; }

protected:
    // A failing step: closes the OST file unless opening it was the failing step, closes
    // the block-record file and deletes it when asked, and discards the engine. Answers 0.
    int FailStep(bool bCloseFile, bool bDeleteTemp);
    // Opens the block-record file of this mode in the work folder.
    bool OpenTempFile(const char* name);
    // The worker's ending after failed steps: progress hidden, log line and notice (the
    // abort text unless another is given).
    int FinishFailed(const QString& text = {});
    // The ending after a tree was built: progress at the end, texts of a whole or a
    // stopped scan (advice follows the text of a whole one).
    int FinishTree(std::int64_t progressEnd, const QString& advice = {});
    // The alignment step of Standard and Advanced: with the box ticked the search for a
    // shift (checkingLine logged first); without it a shift measured in the file is used
    // all the same, and logged.
    void AlignmentStep(const QString& checkingLine);
    // Why the steps failed, for the advice after the abort text.
    enum class Failure { None, Open, WorkFile, Index };
    Failure m_failure = Failure::None;
    // What the engine had counted when a step failed (the engine is gone by the time the
    // abort text is made): a file cut short is said as such.
    qv::ScanFacts m_failFacts;
    // The abort text with the advice that fits m_failure.
    QString AbortText();
    // The warning of a scan that read only part of the file (empty for a whole one).
    QString FactsWarning();
    // Runs one engine step; an error that escapes the engine counts as failure (0).
    template <class F>
    int Step(F&& f) {
        try {
            return f();
        } catch (const std::exception&) {
            return 0;
        }
    }
    // The low byte of the encoding setting, as the engine's readers take it.
    std::uint8_t CryptByte() const { return static_cast<std::uint8_t>(m_settings.nEncryptionType & 0xFF); }

    IScanEngine& m_engine;
    IScanViews& m_views;
    IScanHost& m_host;
    CScanSettings m_settings;
    std::filesystem::path m_tempPath;
    bool m_bTempOpen = false;
    // The shift the scan reads with, and whether one was searched for or measured.
    std::int64_t m_llShift = 0;
    bool m_bShiftTried = false;
};

}  // namespace qv::ui
