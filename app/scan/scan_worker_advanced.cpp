// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
#include "app/scan/scan_worker_advanced.h"

#include "app/scan/scan_tree.h"
#include "app/scan/scan_warnings.h"

namespace qv::ui {

int CAdvancedScanWorker::RunSteps() {
    const std::filesystem::path path(m_settings.strOstFilePath.toStdString());
    m_failure = Failure::Open;
    if (Step([&] { return m_engine.OpenFile(path); }) != 1) return FailStep(false, false);
    m_failure = Failure::None;
    m_host.Log(QStringLiteral("Checking OST file integrity...."));
    AlignmentStep(QStringLiteral("Checking adjustment factor in OST file...."));
    m_host.Log(QStringLiteral("Scanning OST file...."));
    if (!OpenTempFile("AdvTmp.txt")) {
        m_failure = Failure::WorkFile;
        return FailStep(true, false);
    }
    m_host.Log(QStringLiteral("Parsing file...."));
    if (Step([&] { return m_engine.ScanAllPages(CryptByte()); }) == 0) return FailStep(true, true);
    m_host.Log(QStringLiteral("Loading file attributes ...."));
    if (Step([&] { return m_engine.LoadNameToIdMap(); }) == -1) return FailStep(true, true);
    m_host.Log(QStringLiteral("Creating internal tree structure of file.."));
    if (Step([&] { m_engine.LinkFolderTree(); return 1; }) == 0) return FailStep(true, true);
    m_host.Log(QStringLiteral("Scanning Deleted Items in OST file....."));
    if (Step([&] { return m_engine.MarkMissingBlocks(); }) == 0) return FailStep(true, true);
    m_host.Log(scan_text::kDisplaying);
    if (Step([&] { return m_engine.ScanForMissingBlocks(); }) == 0) return FailStep(true, true);
    return 1;
}

namespace {

// The page scan entered a record besides the placeholder 0.
bool FoundAnyNode(const std::vector<NodeRecord>& nodes) {
    for (const NodeRecord& n : nodes)
        if (n.nid != 0) return true;
    return false;
}

}  // namespace

int CAdvancedScanWorker::Run() {
    m_host.Log(QStringLiteral("OST file recovery starts in Advanced mode."));
    if (RunSteps() == 0) return FinishFailed(AbortText());
    const std::filesystem::path path(m_settings.strOstFilePath.toStdString());
    // No page of either B-tree was found: an empty tree would read as a clean file.
    if (m_host.IsProcessRunning() && !FoundAnyNode(m_engine.Nodes())) {
        m_engine.NoteNothingFound();
        const qv::ScanFacts facts = m_engine.Facts();
        FailStep(true, true);
        // A file with no mailbox data in it (a text file, a photo): no mode reads more.
        if (facts.bNoMailboxData) return FinishFailed(scan_text::FactsWarning(facts, {}, m_settings));
        // Pages of another layout or encoding may be what the file holds.
        const QString advice = scan_text::AdviseOtherSettings(m_engine.DetectSettings(path), m_settings);
        return FinishFailed(advice.isEmpty() ? scan_text::kNothingFound
                                             : scan_text::kNothingFound + QLatin1Char(' ') + advice);
    }
    // Folders and items listed that cannot be read: the scan shows them, and says what
    // would read them.
    // (When the engine counted them, the facts' warning says how many and what reads them.)
    QString advice;
    if (m_host.IsProcessRunning() && !m_engine.NodesReadable() && m_engine.Facts().cUnreadableItems == 0)
        advice = scan_text::AdviseUnreadable(m_engine.DetectSettings(path), m_settings, m_bShiftTried);
    m_host.SetProgressRange(0, 100);
    m_views.ResetFolderCounters();
    m_host.Log(scan_text::kDisplaying);
    BuildAdvancedTree(m_views, m_host, m_engine.Nodes(), m_settings.strOstFilePath, CTreeStyle{true, true});
    m_views.ShowTree();
    return FinishTree(100, advice);
}

}  // namespace qv::ui
