/*
 * Runs the ribbon's Save command. OnSave first checks that a mailbox is open and that the folder
 * tree has checked folders. It then asks the options dialog for a choice, builds a SaveRequest
 * from it and hands the request to the frame's job thread. CheckedFolders turns the tree's check
 * marks into SaveFolder entries, each with its path of names, and in Deep mode takes a checked
 * Lost & Found's rows from the grid. While the job runs, CSaveHost forwards its status, log and
 * progress to the application's services. The last accepted choice is kept so the next dialog
 * opens with it.
 */
#include "app/save/save_command.h"

#include <QFileInfo>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "app/browse/file_view.h"
#include "app/browse/folder_tree_builder.h"
#include "app/browse/grid_ctrl.h"
#include "app/shell/halberd_app.h"
#include "app/shell/main_frame.h"
#include "app/shell/notifier.h"
#include "app/shell/ribbon_commands.h"
#include "app/shell/ui_services.h"
#include "reader/PstClass.h"

namespace qv::ui {
namespace {

namespace save = qv::save;

const QString kListingFolders = QStringLiteral("Listing folders\u2026");

// The job's host: the application's services, which reach the UI thread by signals.
class CSaveHost : public save::ISaveHost {
public:
    explicit CSaveHost(CHalberdApp& app) : m_app(app) {}
    // The application answers with an integer; any nonzero value counts as running.
    bool IsProcessRunning() override { return m_app.IsProcessRunning() != 0; }
    void Status(const std::u16string& text) override { m_app.Services().Status(Q(text)); }
    void Log(const std::u16string& line) override { m_app.Services().Log(Q(line)); }
    void SetProgressRange(std::int64_t lower, std::int64_t upper) override {
        m_app.Services().SetProgressRange(lower, upper);
    }
    void SetProgressPos(std::int64_t pos) override { m_app.Services().SetProgressPos(pos); }

private:
    // Converts straight from UTF-16 with an explicit length, so embedded nulls survive and no
    // UTF-8 round trip happens.
    static QString Q(const std::u16string& s) {
        return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
    }
    CHalberdApp& m_app;
};

// Hands the date's year, month and day to LocalDayStart and returns its result unchanged.
std::optional<std::uint64_t> DayStart(const QDate& d) {
    return save::LocalDayStart(d.year(), d.month(), d.day());
}

}  // namespace

CSaveCommand::CSaveCommand(CMainFrame& frame) : QObject(&frame), m_frame(frame) {
    // The default asker seeds a frame-parented dialog with m_lastChoice, so a second Save reopens
    // with the previous answers; any result other than Accepted counts as cancel.
    m_fnAskChoice = [this]() -> std::optional<CSaveChoice> {
        CSaveOptionsDlg dlg(m_frame.App().Notifier(), &m_frame);
        dlg.SetChoice(m_lastChoice);
        if (dlg.exec() != QDialog::Accepted) return std::nullopt;
        return dlg.Choice();
    };
}

// The command is a QObject child of the frame, so the raw pointer captured by the handler lives
// exactly as long as the frame.
CSaveCommand* CSaveCommand::Install(CMainFrame& frame) {
    auto* command = new CSaveCommand(frame);
    frame.SetCommandHandler(kCmdSave, [command] { command->OnSave(); });
    return command;
}

std::vector<save::SaveFolder> CSaveCommand::CheckedFolders() const {
    std::vector<save::SaveFolder> folders;
    const CFileView* pane = FileView(m_frame);
    const QTreeWidget* tree = pane ? pane->GetTree() : nullptr;
    if (!tree) return folders;
    // Only in Deep mode is a node-less child named as Lost & Found and filled from the grid.
    const bool bDeep = m_frame.ScanSettings().nRecoveryMode == kModeDeep;

    // Depth first in the order the tree shows; each item's path of names below the top.
    struct Frame {
        const QTreeWidgetItem* item;
        std::vector<save::PathStep> path;
    };
    std::vector<Frame> stack;
    // Top items are pushed last-first so the first one pops first, which keeps the output in tree
    // order.
    for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) stack.push_back({tree->topLevelItem(i), {}});
    while (!stack.empty()) {
        Frame f = std::move(stack.back());
        stack.pop_back();
        const QTreeWidgetItem* item = f.item;
        const Qt::CheckState state = item->checkState(0);
        // Skipping here also skips the whole subtree, because children are pushed only at the end
        // of the loop.
        if (state == Qt::Unchecked) continue;
        const bool bTop = item->parent() == nullptr;
        // -1 marks an item that carries no node.
        const std::int64_t node = CFileView::NodeOfItem(item).value_or(-1);
        if (!bTop) {
            // A step without a node gets -2; the top item adds no step. Example: top > Inbox (node
            // 5) > Sub (node 9) gives the path {5,Inbox},{9,Sub}.
            const std::u16string name = bDeep && node < 0 ? std::u16string(kLostAndFound) : item->text(0).toStdU16String();
            f.path.push_back({node >= 0 ? node : -2, name});
        }
        // Only a fully checked item becomes a folder; a partly checked one just passes its path
        // down to its children.
        if (state == Qt::Checked) {
            save::SaveFolder folder;
            folder.path = f.path;
            folder.llNode = node;
            // Each grid row id is stored plus one, so row 0 is item 1; ids with no row are
            // skipped, but the numbering keeps the gap.
            if (bDeep && !bTop && node < 0) {
                // Every Deep row, numbered as the grid numbers it.
                std::vector<save::SaveItem> items;
                if (const CCorvaneGridCtrl* grid = ItemGrid(m_frame)) {
                    for (int id = 0; id < grid->GetRowCount(); ++id)
                        if (const CGridRow* row = grid->GetRowById(id))
                            items.push_back({id + 1, -1, row->datum, row->cells[kColSubject].text.toStdU16String()});
                }
                folder.items = std::move(items);
                folders.push_back(std::move(folder));
            } else if (node >= 0 && (!bTop || CFileView::MessageCountOfItem(item) > 0)) {
                // The top item stands for the file; only messages right under it are its own.
                folders.push_back(std::move(folder));
            }
        }
        // Each child gets its own copy of this item's path, so siblings never see each other's
        // steps.
        for (int i = item->childCount() - 1; i >= 0; --i) stack.push_back({item->child(i), f.path});
    }
    return folders;
}

save::SaveRequest MakeSaveRequest(const CSaveChoice& choice, const QString& mailboxPath, const QDateTime& now,
                                  std::vector<save::SaveFolder> folders) {
    save::SaveRequest req;
    req.format = choice.format;
    req.outputParent = std::filesystem::path(choice.strOutputFolder.toStdString());
    req.strMailboxName = QFileInfo(mailboxPath).fileName().toStdU16String();
    // Hyphens stand in for colons so the text can be part of a folder name.
    req.strTimeText = now.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")).toStdString();
    if (choice.from) req.ftFrom = DayStart(*choice.from);
    // The end bound is the start of the day after To, so the whole last day is included: a To of
    // day D becomes the start of D+1.
    if (choice.to) req.ftTo = DayStart(choice.to->addDays(1));
    req.bAttachmentsAsFiles = choice.bAttachmentsAsFiles;
    req.bAllAsEml = choice.bAllAsEml;
    req.folders = std::move(folders);
    return req;
}

void CSaveCommand::OnSave() {
    CHalberdApp& app = m_frame.App();
    qv::PstClass* engine = m_frame.Engine();
    const CFileView* pane = FileView(m_frame);
    // A Save with no engine, no tree or an empty tree has nothing to save.
    if (!engine || !pane || !pane->GetTree() || pane->GetTree()->topLevelItemCount() == 0) {
        app.Notifier().Notice(QStringLiteral("Please select OST file to recover data."));
        return;
    }
    std::vector<save::SaveFolder> folders = CheckedFolders();
    if (folders.empty()) {
        app.Notifier().Notice(QStringLiteral("Please check folders in tree to save the items."));
        return;
    }
    // A missing asker behaves like a cancelled dialog.
    const std::optional<CSaveChoice> choice = m_fnAskChoice ? m_fnAskChoice() : std::nullopt;
    if (!choice) return;
    // Kept before the job starts, so the dialog reopens with this choice even if starting fails.
    m_lastChoice = *choice;
    // Shared so the job lambda can be copied freely while the request is built only once.
    auto request = std::make_shared<save::SaveRequest>(
        MakeSaveRequest(*choice, m_frame.ScanSettings().strOstFilePath, m_fnNow(), std::move(folders)));

    m_frame.OnActivateOutputTab(0);
    // The folders' items are listed before the first is saved, which takes seconds on a
    // large file: the bar starts empty under the save's own caption until the counts come.
    CUiServices& services = app.Services();
    services.SetProgressRange(0, 1);
    services.Status(kListingFolders);
    services.ProgressVisible(true);
    // The job captures only the application, the engine and the request, never this command or the
    // frame.
    CHalberdApp* pApp = &app;
    // When RunSave returns, the job hides the bar, shows the end text in the status line, marks
    // the job as ending and then posts the same text as a notice.
    const bool bStarted = m_frame.StartJob([pApp, engine, request] {
        CSaveHost host(*pApp);
        const save::SaveResult r = save::RunSave(*engine, *request, host);
        pApp->Services().ProgressVisible(false);
        pApp->Services().Status(QString::fromStdU16String(r.strEndText));
        pApp->Jobs().MarkEnding();
        pApp->Notifier().Notice(QString::fromStdU16String(r.strEndText));
    });
    // A refused start would otherwise leave the empty bar shown.
    if (!bStarted) services.ProgressVisible(false);
}

}  // namespace qv::ui
