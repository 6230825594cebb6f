/*
 * Builds the output pane: a tab widget, tabs at the bottom, holding a log list and a file viewer,
 * plus the timestamp format of log lines. COutputWnd forwards log calls to the list and preview
 * and work-folder calls to the viewer. Context menus are suppressed on the pane, on its tab widget
 * and on the list.
 */
#include "app/output_wnd.h"

#include <QContextMenuEvent>
#include <QVBoxLayout>
#include <cstdio>

#include "app/file_viewer.h"

namespace qv::ui {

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
    // Empty lines are dropped, so LogRowCount and LogLines count only non-empty ones.
    if (strLine.isEmpty()) return;
    m_wndLogList->addItem(strLine);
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

// An index outside the tabs, such as 2 with two tabs, leaves the current tab as it is.
void COutputWnd::ActivateTab(int nTab) {
    if (nTab >= 0 && nTab < m_wndTabs->count()) m_wndTabs->setCurrentIndex(nTab);
}

// Accepting the event keeps it from reaching the parent widget.
void COutputWnd::contextMenuEvent(QContextMenuEvent* e) { e->accept(); }

// The hour is 12-hour with an AM/PM mark: tm_hour 0 gives 12 AM, 12 gives 12 PM, 13 gives 01 PM.
QString FormatLogTime(std::time_t t) {
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // A time that localtime_r cannot convert gives an empty string.
    if (!localtime_r(&t, &tm)) return {};
    int hour12 = tm.tm_hour % 12;
    if (hour12 == 0) hour12 = 12;
    char buf[64];
    // The modulo keeps the month index inside the table; snprintf truncates rather than overruns
    // buf.
    std::snprintf(buf, sizeof buf, "%s-%02d-%04d(%02d-%02d-%02d-%s)", kMonths[tm.tm_mon % 12],
                  tm.tm_mday, tm.tm_year + 1900, hour12, tm.tm_min, tm.tm_sec,
                  tm.tm_hour < 12 ? "AM" : "PM");
    return QString::fromLatin1(buf);
}

}  // namespace qv::ui
