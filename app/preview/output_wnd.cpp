// Room app/preview/: output pane, log, preview viewer, browser, RTF reader and the preview worker.
#include "app/preview/output_wnd.h"

#include <QContextMenuEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cstdio>

#include "app/preview/file_viewer.h"

namespace qv::ui {

// Tabs sit along the bottom in document mode, with no close buttons and no context menu.
CTabWnd::CTabWnd(QWidget* parent) : QTabWidget(parent) {
    setTabPosition(QTabWidget::South);
    setDocumentMode(true);
    setTabsClosable(false);
    setContextMenuPolicy(Qt::PreventContextMenu);
}

CCorvaneListCtrl::CCorvaneListCtrl(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUniformItemSizes(true);  // keeps a log of many thousand rows fast
    setContextMenuPolicy(Qt::PreventContextMenu);
}

// The log tab is added first and the viewer second, so their indexes are 0 and 1 and match kLogTab
// and kViewerTab. Adding them in the other order would make ActivateTab and the Tab enum open the
// wrong page.
COutputWnd::COutputWnd(QWidget* parent) : QWidget(parent) {
    setContextMenuPolicy(Qt::PreventContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_wndTabs = new CTabWnd(this);
    layout->addWidget(m_wndTabs);
    m_wndViewer = new CCorvaneStaticViewer(m_wndTabs);
    m_wndLogList = new CCorvaneListCtrl(m_wndTabs);
    m_wndTabs->addTab(m_wndLogList, QStringLiteral("Log Window"));
    m_wndTabs->addTab(m_wndViewer, QStringLiteral("File Viewer"));
    m_wndTabs->setCurrentIndex(kLogTab);
}

void COutputWnd::AppendLogLine(const QString& strLine) {
    if (strLine.isEmpty()) return;
    const QScrollBar* bar = m_wndLogList->verticalScrollBar();
    // Read before addItem, because the new row raises the maximum. A list that was at its end
    // before the row counts as following, and so does any row added while a scroll is already
    // queued.
    const bool bFollow = m_bFollowPending || bar->value() >= bar->maximum();
    m_wndLogList->addItem(strLine);
    // When a scroll is already queued, this row needs no scroll of its own. For example, if three
    // rows arrive in one burst at the bottom, the first queues a scroll and the next two return
    // here, so scrollToBottom runs once.
    if (!bFollow || m_bFollowPending) return;
    m_bFollowPending = true;
    // The queued call runs only once control is back in the event loop, which is after the whole
    // burst.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_bFollowPending = false;
            m_wndLogList->scrollToBottom();
        },
        Qt::QueuedConnection);
}

int COutputWnd::LogRowCount() const { return m_wndLogList->count(); }

void COutputWnd::ShowPreviewFile(const QString& strPathOrUrl) {
    m_wndViewer->NavigateTo(strPathOrUrl);
    m_wndViewer->update();
}

void COutputWnd::SetWorkFolder(const QString& strFolder) { m_wndViewer->SetLocalRoot(strFolder); }

void COutputWnd::ClearLog() { m_wndLogList->clear(); }

QStringList COutputWnd::LogLines() const {
    QStringList lines;
    lines.reserve(m_wndLogList->count());
    for (int i = 0; i < m_wndLogList->count(); ++i) lines << m_wndLogList->item(i)->text();
    return lines;
}

void COutputWnd::ActivateTab(int nTab) {
    // Indexes outside the tab range are ignored.
    if (nTab >= 0 && nTab < m_wndTabs->count()) m_wndTabs->setCurrentIndex(nTab);
}

// Accepting the event keeps it from reaching the parent widgets, so no menu opens from anywhere in
// the pane.
void COutputWnd::contextMenuEvent(QContextMenuEvent* e) { e->accept(); }

}  // namespace qv::ui
