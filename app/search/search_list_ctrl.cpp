// Room app/search/: the Search Messages dialog, its result list and its two workers.
#include "app/search/search_list_ctrl.h"

#include <QHeaderView>
#include <QMouseEvent>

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
    for (int c = 0; c < kSearchColumnCount; ++c) setColumnWidth(c, SearchColumnWidth(c));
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
