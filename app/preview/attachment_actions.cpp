// Room app/preview/: output pane, log, preview viewer, browser, RTF reader and the preview worker.
#include "app/preview/attachment_actions.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>

#include "app/preview/file_viewer.h"
#include "app/preview/output_wnd.h"
#include "app/shell/halberd_app.h"
#include "app/shell/main_frame.h"
#include "writers/save/attachment_file.h"
#include "writers/save/save_names.h"

namespace qv::ui {
namespace {

namespace save = qv::save;

// Both directions go through Qt's local 8-bit file-name encoding, so a name converts back to the
// same QString.
std::filesystem::path PathOf(const QString& s) { return std::filesystem::path(QFile::encodeName(s).toStdString()); }
QString QPathOf(const std::filesystem::path& p) { return QFile::decodeName(QByteArray::fromStdString(p.string())); }

// A null row, or one without the number role, gives 0; callers treat anything below 1 as no
// attachment.
std::int32_t NumberOf(const QListWidgetItem* row) {
    return row ? row->data(kAttachmentNumberRole).toInt() : 0;
}

}  // namespace

// The frame is the parent and owns this object; the object name is what Of looks for. Both
// callbacks are plain members and can be replaced.
CAttachmentActions::CAttachmentActions(CMainFrame& frame) : QObject(&frame), m_frame(frame) {
    setObjectName(QStringLiteral("AttachmentActions"));
    m_fnAskPath = [this](const QString& suggested) {
        // The dialog asks before an existing file is replaced.
        return QFileDialog::getSaveFileName(&m_frame, QString(), suggested);
    };
    m_fnOpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

// Without an output pane or viewer the object is still created, but no list signal is connected.
CAttachmentActions* CAttachmentActions::Install(CMainFrame& frame) {
    auto* actions = new CAttachmentActions(frame);
    auto* output = dynamic_cast<COutputWnd*>(frame.GetOutputWnd());
    if (CCorvaneStaticViewer* viewer = output ? output->GetFileViewer() : nullptr) {
        QListWidget* list = viewer->AttachmentList();
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        // A click on empty space or on a row numbered below 1 shows no menu; exec blocks, and the
        // unique_ptr deletes the menu when it returns.
        connect(list, &QListWidget::customContextMenuRequested, actions, [actions, list](const QPoint& pos) {
            QListWidgetItem* row = list->itemAt(pos);
            if (!row || NumberOf(row) < 1) return;
            std::unique_ptr<QMenu> menu = actions->MakeMenu(row, list);
            menu->exec(list->viewport()->mapToGlobal(pos));
        });
        connect(list, &QListWidget::itemDoubleClicked, actions, &CAttachmentActions::OpenAttachment);
    }
    return actions;
}

CAttachmentActions* CAttachmentActions::Of(const CMainFrame& frame) {
    return frame.findChild<CAttachmentActions*>(QStringLiteral("AttachmentActions"), Qt::FindDirectChildrenOnly);
}

// The action keeps the list through a QPointer and the row index, not the item: if the list is
// gone nothing happens, and an index no longer in the list gives a null item that SaveAttachmentAs
// rejects at NumberOf.
std::unique_ptr<QMenu> CAttachmentActions::MakeMenu(QListWidgetItem* row, QWidget* parent) {
    auto menu = std::make_unique<QMenu>(parent);
    QAction* saveAs = menu->addAction(QStringLiteral("Save attachment as…"));
    QPointer<QListWidget> list = row ? row->listWidget() : nullptr;
    const int index = list ? list->row(row) : -1;
    connect(saveAs, &QAction::triggered, this, [this, list, index] {
        if (list) SaveAttachmentAs(list->item(index));
    });
    return menu;
}

void CAttachmentActions::SaveAttachmentAs(QListWidgetItem* row) {
    const std::int32_t n = NumberOf(row);
    if (n < 1 || m_frame.RefuseWhileJobActive()) return;
    qv::PstClass* engine = m_frame.Engine();
    if (!engine) return;
    // A name that cleans down to nothing becomes "attachment"; the dialog starts in the last
    // folder used, else the home folder.
    QString name = QString::fromStdString(save::CleanNameComponent(row->text().toStdU16String()));
    if (name.isEmpty()) name = QStringLiteral("attachment");
    const QString folder = m_strLastFolder.isEmpty() ? QDir::homePath() : m_strLastFolder;
    const QString path = m_fnAskPath ? m_fnAskPath(QDir(folder).filePath(name)) : QString();
    if (path.isEmpty()) return;
    // The folder is remembered as soon as a path is chosen, even if the save then fails.
    m_strLastFolder = QFileInfo(path).absolutePath();
    // The dialog has asked before an existing name was kept: replacing it was agreed.
    const bool bReplace = QFileInfo::exists(path) || QFileInfo(path).isSymLink();
    const std::filesystem::path target = PathOf(path);
    CHalberdApp* pApp = &m_frame.App();
    // The item is copied into the job, so a later change of m_item does not reach a running save.
    const save::SaveItem item = m_item;
    m_frame.StartJob([pApp, engine, item, n, target, bReplace] {
        const save::AttachmentFile r = save::SaveAttachmentAs(*engine, item, n, target, bReplace);
        if (!r.path.empty()) {
            // Said where the user looks, not only in the log on its tab.
            const QString text = QStringLiteral("Attachment saved as %1.").arg(QPathOf(r.path));
            pApp->Services().Log(text);
            pApp->Services().Status(text);
            return;
        }
        const QString text = QStringLiteral("The attachment could not be saved as %1: %2.")
                                 .arg(QPathOf(target.filename()), QString::fromStdU16String(r.strReason));
        pApp->Services().Log(text);
        pApp->Jobs().MarkEnding();
        pApp->Notifier().Notice(text);
    });
}

void CAttachmentActions::OpenAttachment(QListWidgetItem* row) {
    const std::int32_t n = NumberOf(row);
    if (n < 1 || m_frame.RefuseWhileJobActive()) return;
    qv::PstClass* engine = m_frame.Engine();
    if (!engine) return;
    CHalberdApp* pApp = &m_frame.App();
    // The copy opened goes into the app's temporary work folder, under the row's text as its name.
    const std::filesystem::path folder = PathOf(pApp->GetTempWorkFolder());
    const std::u16string name = row->text().toStdU16String();
    const save::SaveItem item = m_item;
    // Through the QPointer the queued open is skipped if this object was deleted before the job
    // ended.
    QPointer<CAttachmentActions> self = this;
    m_frame.StartJob([pApp, engine, item, n, folder, name, self] {
        const save::AttachmentFile r = save::SaveAttachmentCopy(*engine, item, n, folder, name);
        if (r.path.empty()) {
            const QString text = QStringLiteral("The attachment could not be opened: %1.")
                                     .arg(QString::fromStdU16String(r.strReason));
            pApp->Services().Log(text);
            pApp->Jobs().MarkEnding();
            pApp->Notifier().Notice(text);
            return;
        }
        const QUrl url = QUrl::fromLocalFile(QPathOf(r.path));
        // The URL is opened on pApp's thread rather than the job's thread.
        QMetaObject::invokeMethod(
            pApp, [self, url] {
                if (self && self->m_fnOpenUrl) self->m_fnOpenUrl(url);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace qv::ui
