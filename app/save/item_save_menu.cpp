/*
 * Builds the right-click save menu of an item row and runs the save chosen from it. Install makes
 * one CItemSaveMenu as a child of the frame, under the object name that Of looks up.
 * ShowItemSaveMenu gets a fresh menu from MakeMenu and runs it at a screen point. Each action
 * passes SaveItemAs through m_fnWhenFree when that is set. SaveItemAs asks for a path and starts a
 * job that calls save::SaveOneItem and reports the outcome. SaveItemOfRow turns a grid row into
 * the SaveItem, by node or, in Deep mode, by hit.
 */
#include "app/save/item_save_menu.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>

#include "app/save/save_options_dlg.h"
#include "app/shell/halberd_app.h"
#include "app/shell/main_frame.h"
#include "app/shell/notifier.h"
#include "app/shell/scan_settings.h"
#include "writers/save/save_names.h"

namespace qv::ui {
namespace {

namespace save = qv::save;

// A linear search through the formats this build can write.
bool IsAvailable(save::Format f) {
    for (save::Format a : AvailableSaveFormats())
        if (a == f) return true;
    return false;
}

}  // namespace

CItemSaveMenu::CItemSaveMenu(CMainFrame& frame) : QObject(&frame), m_frame(frame) {
    // Of finds the owner by this exact name, so changing it breaks Of.
    setObjectName(QStringLiteral("ItemSaveMenu"));
    m_fnAskPath = [this](const QString& suggested, const QString& filter) {
        // The dialog asks before an existing file is replaced.
        return QFileDialog::getSaveFileName(&m_frame, QString(), suggested, filter);
    };
}

CItemSaveMenu* CItemSaveMenu::Install(CMainFrame& frame) { return new CItemSaveMenu(frame); }

CItemSaveMenu* CItemSaveMenu::Of(const CMainFrame& frame) {
    return frame.findChild<CItemSaveMenu*>(QStringLiteral("ItemSaveMenu"), Qt::FindDirectChildrenOnly);
}

std::unique_ptr<QMenu> CItemSaveMenu::MakeMenu(const save::SaveItem& item, QWidget* parent) {
    auto menu = std::make_unique<QMenu>(parent);
    // The item is captured by value, so the actions do not depend on the caller's SaveItem staying
    // alive.
    auto saveAs = [this, item](save::Format format) {
        std::function<void()> save = [this, item, format] { SaveItemAs(item, format); };
        if (m_fnWhenFree)
            m_fnWhenFree(std::move(save));
        else
            save();
    };
    QAction* msg = menu->addAction(QStringLiteral("Save as MSG"));
    // MSG is hidden rather than left out when the build cannot write it; EML is always offered.
    msg->setVisible(IsAvailable(save::Format::Msg));
    connect(msg, &QAction::triggered, this, [saveAs] { saveAs(save::Format::Msg); });
    QAction* eml = menu->addAction(QStringLiteral("Save as EML"));
    connect(eml, &QAction::triggered, this, [saveAs] { saveAs(save::Format::Eml); });
    return menu;
}

void CItemSaveMenu::SaveItemAs(const save::SaveItem& item, save::Format format) {
    CHalberdApp& app = m_frame.App();
    // Checked again here, because m_fnWhenFree may have run the save later than the click.
    if (m_frame.RefuseWhileJobActive()) return;
    qv::PstClass* engine = m_frame.Engine();
    if (!engine) return;
    const bool bMsg = format == save::Format::Msg;
    const QString ext = bMsg ? QStringLiteral(".msg") : QStringLiteral(".eml");
    QString name = QString::fromStdString(save::CleanNameComponent(item.strSubject));
    // An empty cleaned subject falls back to the S.No.: with number 42, the suggested name is
    // "42.eml" in the last folder used, or in the home folder the first time.
    if (name.isEmpty()) name = QString::number(item.llNumber);
    const QString folder = m_strLastFolder.isEmpty() ? QDir::homePath() : m_strLastFolder;
    const QString path = m_fnAskPath ? m_fnAskPath(QDir(folder).filePath(name + ext),
                                                   bMsg ? QStringLiteral("Outlook Message (*.msg)")
                                                        : QStringLiteral("E-mail Message (*.eml)"))
                                     : QString();
    if (path.isEmpty()) return;
    // The folder is remembered as soon as it is chosen, even if the save then fails.
    m_strLastFolder = QFileInfo(path).absolutePath();
    // The dialog has asked before an existing name was kept: replacing it was agreed.
    const bool bReplace = QFileInfo::exists(path) || QFileInfo(path).isSymLink();
    const std::filesystem::path target(path.toStdString());
    CHalberdApp* pApp = &app;
    // The job gets copies of the item, format and target plus raw pointers, so the engine and the
    // app must outlive it.
    m_frame.StartJob([pApp, engine, item, format, target, bReplace] {
        std::string damaged;
        const std::u16string reason = save::SaveOneItem(*engine, item, format, target, bReplace, &damaged);
        const QString file = QString::fromStdString(target.filename().string());
        if (reason.empty()) {
            // Said where the user looks, not only in the log on its tab; with the parts that
            // came from damaged blocks, as the save of its folder names them.
            QString text = QStringLiteral("Item saved as %1.").arg(QString::fromStdString(target.string()));
            if (!damaged.empty())
                text += QStringLiteral(" It was saved with damaged parts: %1.").arg(QString::fromStdString(damaged));
            pApp->Services().Log(text);
            pApp->Services().Status(text);
        } else {
            const QString text = QStringLiteral("The item could not be saved as %1: %2.")
                                     .arg(file, QString::fromStdU16String(reason));
            pApp->Services().Log(text);
            // On failure the job is marked as ending before the notice box is raised.
            pApp->Jobs().MarkEnding();
            pApp->Notifier().Notice(text);
        }
    });
}

save::SaveItem SaveItemOfRow(const CMainFrame& frame, const CGridRow& row, std::int64_t number) {
    save::SaveItem item;
    item.llNumber = number;
    // Exactly one of llHit and llNode is set from the datum, chosen by the mode of the current
    // settings.
    if (frame.ScanSettings().nRecoveryMode == kModeDeep)
        item.llHit = row.datum;
    else
        item.llNode = row.datum;
    item.strSubject = row.cells[kColSubject].text.toStdU16String();
    return item;
}

void ShowItemSaveMenu(CMainFrame& frame, const save::SaveItem& item, const QPoint& globalPos) {
    CItemSaveMenu* owner = CItemSaveMenu::Of(frame);
    if (!owner) return;
    std::unique_ptr<QMenu> menu = owner->MakeMenu(item, &frame);
    // exec blocks until the menu closes, and the chosen action fires during it, so the menu still
    // exists when the action runs; the menu is deleted on return.
    menu->exec(globalPos);
}

}  // namespace qv::ui
