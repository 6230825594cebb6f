// Room app/finder/: the OST file finder.
#include "app/finder/search_pst_file_dlg.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <chrono>

#include "app/shell/app_texts.h"
#include "app/shell/halberd_app.h"

namespace qv::ui {
namespace {

const QString kIntro = QStringLiteral(
    "Click Browse button to select path for OST file. After selecting path for OST file, click "
    "search button to find OST file.");
const QString kBadFolder = QStringLiteral("Please select valid folder path.");

// The bar only shows that the walk is alive: it steps through 0..1000 and starts over.
constexpr int kProgressMax = 1000;
// The status line follows the walk at most this often; a fast walk passes thousands of
// entries a second, and each update is a queued call to the UI thread.
constexpr auto kStatusInterval = std::chrono::milliseconds(100);

// Dialog units of the template in pixels of the dialog's font.
QRect DluRect(const QFontMetrics& fm, int x, int y, int w, int h) {
    const double ux = fm.averageCharWidth() / 4.0, uy = fm.height() / 8.0;
    auto px = [](double v) { return static_cast<int>(v + 0.5); };
    return {px(x * ux), px(y * uy), px(w * ux), px(h * uy)};
}

}  // namespace

CCorvaneSearchPSTFileDlg::CCorvaneSearchPSTFileDlg(CHalberdApp& app, QWidget* parent)
    : CCorvaneDialog(parent), m_app(app) {
    setWindowTitle(QStringLiteral("Search OST files"));
    setModal(true);
    CreateControls();
    m_fnChooseFolder = [this] {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Select folder to search file(s)"));
    };
    m_fnWalk = FindOstFilesInFolder;
}

CCorvaneSearchPSTFileDlg::~CCorvaneSearchPSTFileDlg() {
    if (m_walker) {
        m_bStopRequested = true;
        m_walker->wait();  // the walk polls the flag before every entry
        delete m_walker;
    }
}

void CCorvaneSearchPSTFileDlg::CreateControls() {
    const QFontMetrics fm(font());
    setFixedSize(DluRect(fm, 0, 0, 370, 242).size());

    m_staticStatus = new QLabel(kIntro, this);
    m_staticStatus->setGeometry(DluRect(fm, 10, 8, 343, 30));
    m_staticStatus->setWordWrap(true);
    m_editFolder = new QLineEdit(this);
    m_editFolder->setGeometry(DluRect(fm, 7, 44, 282, 16));
    m_btnBrowse = new QPushButton(QStringLiteral("..."), this);
    m_btnBrowse->setGeometry(DluRect(fm, 294, 43, 18, 18));
    m_btnSearch = new QPushButton(this);
    m_btnSearch->setGeometry(DluRect(fm, 319, 42, 25, 21));
    m_btnSearch->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    m_btnSearch->setToolTip(QStringLiteral("Search file(s)..."));
    // Search and Stop share one place; exactly one of them shows.
    m_btnStop = new QPushButton(QStringLiteral("Stop"), this);
    m_btnStop->setGeometry(DluRect(fm, 315, 43, 50, 17));
    m_btnStop->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
    m_btnStop->setToolTip(QStringLiteral("Stop the running process."));
    m_btnStop->hide();
    m_progress = new QProgressBar(this);
    m_progress->setGeometry(DluRect(fm, 7, 66, 354, 10));
    m_progress->setTextVisible(false);
    m_progress->setRange(0, kProgressMax);
    m_progress->setValue(0);
    m_progress->hide();

    m_listFiles = new QTableWidget(0, 1, this);
    m_listFiles->setGeometry(DluRect(fm, 6, 79, 355, 138));
    m_listFiles->setHorizontalHeaderLabels({QStringLiteral("File Name")});
    m_listFiles->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_listFiles->horizontalHeader()->setStretchLastSection(true);
    m_listFiles->setColumnWidth(0, 300);
    m_listFiles->verticalHeader()->hide();
    m_listFiles->setShowGrid(true);
    m_listFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One file is taken, so one row can be chosen.
    m_listFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);

    m_btnOK = new QPushButton(QStringLiteral("OK"), this);
    m_btnOK->setGeometry(DluRect(fm, 129, 220, 55, 18));
    m_btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_btnCancel->setGeometry(DluRect(fm, 188, 220, 55, 18));

    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    connect(m_btnBrowse, &QPushButton::clicked, this, [this] { OnBrowseFolder(); });
    connect(m_btnSearch, &QPushButton::clicked, this, [this] { OnStartSearch(); });
    connect(m_btnStop, &QPushButton::clicked, this, [this] { OnStopSearch(); });
    connect(m_btnOK, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

void CCorvaneSearchPSTFileDlg::OnBrowseFolder() {
    // A folder's name may begin or end with blanks; the path is taken as it is.
    const QString chosen = m_fnChooseFolder ? m_fnChooseFolder() : QString();
    if (chosen.isEmpty() || !QFileInfo(chosen).isDir()) {
        m_app.Notifier().Notice(kBadFolder);
        return;
    }
    m_editFolder->setText(chosen);
    m_staticStatus->setText(chosen);
}

void CCorvaneSearchPSTFileDlg::OnStartSearch() {
    if (m_walker) return;
    // Read and checked here, before anything starts: the worker gets the path as a value
    // and never looks at a widget.
    const QString folder = m_editFolder->text();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        m_app.Notifier().Notice(kSelectFolderToSearch);
        return;
    }
    m_bStopRequested = false;
    SetWalking(true);

    COstWalk walk;
    walk.fnStopRequested = [this] { return m_bStopRequested.load(); };
    // The reports are queued to this dialog; whatever is still queued when it goes is
    // dropped with it (the destructor has waited for the walk by then).
    walk.fnFound = [this](const QString& path) {
        QMetaObject::invokeMethod(this, [this, path] { OnFound(path); }, Qt::QueuedConnection);
    };
    auto last = std::make_shared<std::chrono::steady_clock::time_point>();
    walk.fnEntry = [this, last](const QString& path) {
        const auto now = std::chrono::steady_clock::now();
        if (now - *last < kStatusInterval) return;
        *last = now;
        QMetaObject::invokeMethod(
            this, [this, path] { if (m_walker) m_staticStatus->setText(path); }, Qt::QueuedConnection);
    };
    m_walker = QThread::create([fn = m_fnWalk, folder, walk] { if (fn) fn(folder, walk); });
    connect(m_walker, &QThread::finished, this, [this] { OnWalkEnded(); });
    m_walker->start();
}

void CCorvaneSearchPSTFileDlg::OnStopSearch() {
    if (!m_walker) return;
    if (m_app.Notifier().AskYesNo(kAskStop, NoticeIcon::Information)) m_bStopRequested = true;
}

void CCorvaneSearchPSTFileDlg::SetWalking(bool bWalking) {
    for (QWidget* w : {static_cast<QWidget*>(m_btnOK), static_cast<QWidget*>(m_btnCancel),
                       static_cast<QWidget*>(m_btnSearch), static_cast<QWidget*>(m_editFolder),
                       static_cast<QWidget*>(m_btnBrowse)})
        w->setEnabled(!bWalking);
    m_btnSearch->setVisible(!bWalking);
    m_btnStop->setVisible(bWalking);
    m_progress->setValue(0);
    m_progress->setVisible(bWalking);
    if (bWalking)
        m_timer->start();
    else
        m_timer->stop();
}

void CCorvaneSearchPSTFileDlg::OnFound(const QString& path) {
    m_staticStatus->setText(path);
    if (m_listed.contains(path)) return;
    m_listed.insert(path);
    const int row = m_listFiles->rowCount();
    m_listFiles->insertRow(row);
    m_listFiles->setItem(row, 0, new QTableWidgetItem(path));
    m_listFiles->scrollToBottom();
}

void CCorvaneSearchPSTFileDlg::OnWalkEnded() {
    m_walker->deleteLater();
    m_walker = nullptr;
    SetWalking(false);
    const int rows = m_listFiles->rowCount();
    m_staticStatus->setText(rows == 0 ? kNoOstFound
                                      : QStringLiteral("%1%2").arg(QStringLiteral("Number of files found: ")).arg(rows));
    emit WalkFinished();
}

void CCorvaneSearchPSTFileDlg::OnTimer() {
    const int pos = m_progress->value();
    m_progress->setValue(pos >= kProgressMax ? 0 : pos + 1);
}

void CCorvaneSearchPSTFileDlg::OnOK() {
    if (m_walker) return;
    if (m_listFiles->rowCount() == 0) {
        m_app.Notifier().Notice(kSearchOstFirst);
        return;
    }
    // The selected row, not merely the one with the focus frame.
    const QList<QTableWidgetItem*> selected = m_listFiles->selectedItems();
    if (selected.isEmpty()) {
        m_app.Notifier().Notice(kSelectOstFile);
        return;
    }
    m_chosen = selected.constFirst()->text();
    accept();
}

void CCorvaneSearchPSTFileDlg::OnCancel() { reject(); }

void CCorvaneSearchPSTFileDlg::reject() {
    if (m_walker) return;
    m_chosen.reset();
    CCorvaneDialog::reject();
}

std::optional<QString> RunOstFinder(CHalberdApp& app, QWidget* owner) {
    CCorvaneSearchPSTFileDlg dialog(app, owner);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.ChosenPath();
}

}  // namespace qv::ui
