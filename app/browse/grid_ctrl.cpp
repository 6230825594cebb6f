// Room app/browse/: folder pane, item grid and the folder listing.
#include "app/browse/grid_ctrl.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QVBoxLayout>
#include <algorithm>

#include "app/shell/halberd_view.h"
#include "app/shell/main_frame.h"

namespace qv::ui {
namespace {

constexpr int kColumnWidths[kGridColumnCount] = {20, 20, 20, 150, 200, 200};
constexpr int kRowHeaderWidth = 30;

}  // namespace

void CGridTableView::mousePressEvent(QMouseEvent* event) {
    // The view's own selection behaviour first, then the row under the point.
    QTableView::mousePressEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;  // below the last row or beside the columns
    selectRow(index.row());
    const int id = index.data(kGridRowIdRole).isValid() ? index.data(kGridRowIdRole).toInt() : -1;
    if (id == -1) return;
    if (event->button() == Qt::LeftButton) emit RowClicked(id);
    else if (event->button() == Qt::RightButton) emit RowRightClicked(id);
}

void CGridTableView::keyPressEvent(QKeyEvent* event) {
    const QVariant before = currentIndex().data(kGridRowIdRole);
    QTableView::keyPressEvent(event);
    const QModelIndex now = currentIndex();
    const QVariant id = now.data(kGridRowIdRole);
    if (!now.isValid() || !id.isValid() || id.toInt() == -1) return;
    if (before.isValid() && before.toInt() == id.toInt()) return;  // the key moved nothing
    emit RowMovedByKey(id.toInt());
}

QModelIndex CGridTableView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    if (action == MoveHome || action == MoveEnd) modifiers |= Qt::ControlModifier;
    return QTableView::moveCursor(action, modifiers);
}

CCorvaneGridCtrl::CCorvaneGridCtrl(QWidget* parent)
    : QWidget(parent),
      m_model(new CGridModel(this)),
      m_proxy(new CGridFilterProxy(this)),
      m_view(new CGridTableView(this)),
      m_filterBar(new QWidget(this)) {
    setObjectName(QStringLiteral("CCorvaneGridCtrl"));
    m_proxy->setSourceModel(m_model);
    m_view->setModel(m_proxy);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_filterBar);
    layout->addWidget(m_view, 1);

    // Sorted by nothing until the user clicks a header; a second click reverses.
    QHeaderView* header = m_view->horizontalHeader();
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setSortIndicatorShown(true);
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    m_view->setSortingEnabled(true);

    QHeaderView* rows = m_view->verticalHeader();
    rows->setVisible(true);
    rows->setFixedWidth(kRowHeaderWidth);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(20);

    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setIconSize(QSize(16, 16));
    m_view->setWordWrap(false);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);

    header->setMinimumSectionSize(kColumnWidths[0]);
    for (int column = 0; column < kGridColumnCount; ++column) {
        header->resizeSection(column, kColumnWidths[column]);
        header->setSectionResizeMode(column, column <= kColAttachment ? QHeaderView::Fixed
                                                                      : QHeaderView::Interactive);
    }
    // Subject takes the width the others leave (FitTextColumns), so neither an empty strip
    // nor a Date/Time column hundreds of pixels wide stays beside it.
    header->setStretchLastSection(false);

    for (int column = kColFrom; column <= kColDateTime; ++column) {
        auto* edit = new QLineEdit(m_filterBar);
        edit->setPlaceholderText(QStringLiteral("<Filter>"));
        edit->setClearButtonEnabled(true);
        edit->setObjectName(QStringLiteral("Filter%1").arg(column));
        connect(edit, &QLineEdit::textChanged, this,
                [this, column](const QString& text) {
                    m_proxy->SetColumnFilter(column, text);
                    emit FiltersChanged();
                });
        m_filterEdits[static_cast<std::size_t>(column)] = edit;
    }
    m_filterBar->setFixedHeight(m_filterEdits[kColFrom]->sizeHint().height() + 2);

    connect(header, &QHeaderView::sectionResized, this, &CCorvaneGridCtrl::PlaceFilterEdits);
    connect(header, &QHeaderView::sectionMoved, this, &CCorvaneGridCtrl::PlaceFilterEdits);
    connect(header, &QHeaderView::geometriesChanged, this, &CCorvaneGridCtrl::PlaceFilterEdits);
    connect(m_view->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            &CCorvaneGridCtrl::PlaceFilterEdits);
    m_view->installEventFilter(this);
    // The viewport narrows without the view being resized when a scroll bar appears.
    m_view->viewport()->installEventFilter(this);

    // The running number sits beside the importance icon: the column grows with the
    // number of digits so that the number stays readable.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &CCorvaneGridCtrl::FitNumberColumn);
    connect(m_model, &QAbstractItemModel::modelReset, this, &CCorvaneGridCtrl::FitNumberColumn);

    connect(m_view, &CGridTableView::RowClicked, this, &CCorvaneGridCtrl::PreviewItem);
    connect(m_view, &CGridTableView::RowRightClicked, this, &CCorvaneGridCtrl::ItemRightClick);
    connect(m_view, &CGridTableView::RowMovedByKey, this, &CCorvaneGridCtrl::RowMovedByKey);
    PlaceFilterEdits();
}

CCorvaneGridCtrl::~CCorvaneGridCtrl() {
    // The view outlives this object's own part while its children are torn down; what it
    // reports then must not reach the filter row.
    m_view->removeEventFilter(this);
    m_view->viewport()->removeEventFilter(this);
    m_view->horizontalHeader()->disconnect(this);
    m_view->horizontalScrollBar()->disconnect(this);
}

CCorvaneGridCtrl* CCorvaneGridCtrl::Install(CMainFrame& frame) {
    auto* grid = new CCorvaneGridCtrl;
    frame.GetGridView()->SetGrid(grid);
    connect(grid, &CCorvaneGridCtrl::PreviewItem, &frame, [&frame](int id) { frame.OnPreviewItem(id); });
    // The frame takes no action on a right click; the signal stays for whoever wants it.
    // A caption still counting rows while they come in ("Inbox [3 / 12]") is left to the
    // listing, which counts what the filter shows at its end.
    connect(grid, &CCorvaneGridCtrl::FiltersChanged, &frame, [&frame, grid] {
        if (const auto text = RecountCaption(frame.CaptionBar()->text(), grid->GetRowCount(), grid->ShownRowCount()))
            frame.OnUpdateStatusText(*text);
    });
    return grid;
}

CCorvaneGridCtrl* ItemGrid(const CMainFrame& frame) {
    CHalberdView* view = frame.GetGridView();
    return view ? qobject_cast<CCorvaneGridCtrl*>(view->Grid()) : nullptr;
}

int CCorvaneGridCtrl::FirstShownRowId() const {
    if (m_proxy->rowCount() == 0) return -1;
    const QVariant id = m_proxy->index(0, 0).data(kGridRowIdRole);
    return id.isValid() ? id.toInt() : -1;
}

void CCorvaneGridCtrl::SelectRowById(int id) {
    if (id < 0 || id >= m_model->RowCount()) return;
    const QModelIndex shown = m_proxy->mapFromSource(m_model->index(id, 0));
    if (!shown.isValid()) return;
    m_view->selectionModel()->setCurrentIndex(
        shown, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_view->scrollTo(shown);
}

int CCorvaneGridCtrl::FindRowIdByDatum(std::int64_t datum) const {
    for (int id = 0; id < m_model->RowCount(); ++id)
        if (m_model->DatumById(id) == datum) return id;
    return -1;
}

bool CCorvaneGridCtrl::IsRowShown(int id) const {
    if (id < 0 || id >= m_model->RowCount()) return false;
    return m_proxy->mapFromSource(m_model->index(id, 0)).isValid();
}

void CCorvaneGridCtrl::ClearFilters() {
    for (const QPointer<QLineEdit>& edit : m_filterEdits)
        if (edit) edit->clear();
    m_proxy->ClearFilters();
    emit FiltersChanged();
}

QLineEdit* CCorvaneGridCtrl::FilterEdit(int column) const {
    if (column < 0 || column >= kGridColumnCount) return nullptr;
    return m_filterEdits[static_cast<std::size_t>(column)];
}

void CCorvaneGridCtrl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceFilterEdits();
}

bool CCorvaneGridCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        FitTextColumns();
        PlaceFilterEdits();
    }
    if (watched == m_view->viewport() && event->type() == QEvent::Resize) FitTextColumns();
    return QWidget::eventFilter(watched, event);
}

void CCorvaneGridCtrl::FitTextColumns() {
    QHeaderView* header = m_view->horizontalHeader();
    const int width = m_view->viewport()->width();
    if (width <= 0) return;
    int narrow = 0;
    for (int column = kColNumber; column <= kColAttachment; ++column) narrow += header->sectionSize(column);
    const QFontMetrics fm(m_view->font());
    const int margin = 2 * (m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1);
    const int time = std::max(fm.horizontalAdvance(QStringLiteral("0000-00-00 T 00:00:00")) + margin + 8,
                              header->sectionSizeHint(kColDateTime));
    if (header->sectionSize(kColDateTime) != time) header->resizeSection(kColDateTime, time);
    const int left = width - narrow - time;
    if (!m_bFromFitted && m_view->isVisible()) {
        // Once, at the first real width; after that From keeps what the user gives it.
        m_bFromFitted = true;
        header->resizeSection(kColFrom, std::clamp(left * 3 / 10, kColumnWidths[kColFrom], 320));
    }
    header->resizeSection(kColSubject, std::max(kColumnWidths[kColSubject], left - header->sectionSize(kColFrom)));
}

void CCorvaneGridCtrl::FitNumberColumn() {
    int width = kColumnWidths[kColNumber];
    if (const int rows = m_model->RowCount(); rows > 0) {
        // The widest number is the last one; measured as the view would draw it with an icon.
        QStyleOptionViewItem option;
        option.initFrom(m_view);
        option.font = m_view->font();
        option.fontMetrics = QFontMetrics(option.font);
        option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
        option.text = QString::number(rows);
        option.decorationSize = m_view->iconSize();
        option.decorationPosition = QStyleOptionViewItem::Left;
        option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        const QSize hint = m_view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option,
                                                              QSize(), m_view);
        width = std::max(width, hint.width() + 2);
    }
    QHeaderView* header = m_view->horizontalHeader();
    if (header->sectionSize(kColNumber) != width) header->resizeSection(kColNumber, width);
}

void CCorvaneGridCtrl::PlaceFilterEdits() {
    // Each box sits over its column, as the header's section does.
    const QHeaderView* header = m_view->horizontalHeader();
    const int origin = m_view->frameWidth() + m_view->verticalHeader()->width();
    for (int column = kColFrom; column <= kColDateTime; ++column) {
        QLineEdit* edit = m_filterEdits[static_cast<std::size_t>(column)];
        if (!edit) continue;
        const int x = origin + header->sectionViewportPosition(column);
        const int width = header->sectionSize(column);
        edit->setGeometry(x, 1, std::max(0, width - 1), m_filterBar->height() - 2);
        edit->setVisible(width > 0 && !header->isSectionHidden(column));
    }
}

}  // namespace qv::ui
