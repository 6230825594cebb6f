// Room app/search/: the Search Messages dialog, its result list and its two workers.
#include "app/search/search_list_ctrl.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QStyle>
#include <algorithm>

#include "app/search/search_result_model.h"

namespace qv::ui {

CCorvaneSearchListCtrl::CCorvaneSearchListCtrl(QWidget* parent) : QTableView(parent) {
    setObjectName(QStringLiteral("SearchResultList"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setIconSize(QSize(16, 16));
    setContextMenuPolicy(Qt::NoContextMenu);  // the dialog decides what a right click offers
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(20);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void CCorvaneSearchListCtrl::SetResultModel(CSearchResultModel* model) {
    setModel(model);
    // The requested widths add up to more than the list is wide, which pushed Date/Time
    // and Folder out of sight. The narrow columns keep theirs, Date/Time takes its text's,
    // Folder what a usual folder name needs, From half of what is left, and Subject the
    // rest, growing and shrinking with the list.
    QHeaderView* header = horizontalHeader();
    const QFontMetrics fm(font());
    const int margin = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 8;
    const int timeWidth = fm.horizontalAdvance(QStringLiteral("0000-00-00 T 00:00:00")) + margin;
    const int folderWidth = std::min(SearchColumnWidth(kSearchColFolder),
                                     fm.horizontalAdvance(QStringLiteral("Deleted Items (99)")) + margin);
    header->setMinimumSectionSize(std::min(header->minimumSectionSize(), SearchColumnWidth(kSearchColImportance)));
    int fixed = 0;
    for (int c = kSearchColImportance; c <= kSearchColAttachment; ++c) {
        setColumnWidth(c, SearchColumnWidth(c));
        header->setSectionResizeMode(c, QHeaderView::Fixed);
        fixed += SearchColumnWidth(c);
    }
    setColumnWidth(kSearchColDateTime, timeWidth);
    setColumnWidth(kSearchColFolder, folderWidth);
    const int rest = viewport()->width() - fixed - timeWidth - folderWidth;
    setColumnWidth(kSearchColFrom, std::clamp(rest / 2, fm.averageCharWidth() * 12, SearchColumnWidth(kSearchColFrom)));
    header->setSectionResizeMode(kSearchColSubject, QHeaderView::Stretch);
}

void CCorvaneSearchListCtrl::mousePressEvent(QMouseEvent* event) {
    // The click is handled as usual first (it selects the row), then reported.
    QTableView::mousePressEvent(event);
    if (event->button() != Qt::RightButton) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    selectRow(index.row());
    emit SearchItemRightClick(index.row(), event->globalPosition().toPoint());
}

void CCorvaneSearchListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) emit SearchItemDoubleClick(index.row());
}

}  // namespace qv::ui
