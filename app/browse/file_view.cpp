// Room app/browse/: folder pane, item grid and the folder listing.
#include "app/browse/file_view.h"

#include <QContextMenuEvent>
#include <QDockWidget>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <vector>

#include "app/shell/main_frame.h"
#include "app/browse/pane_icons.h"

namespace qv::ui {
namespace {

// Lets the tree ask where the delegate would draw an item's check box, icon and text.
class CFolderItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    using QStyledItemDelegate::initStyleOption;
};

constexpr int kTreeControlId = 310;

}  // namespace

CFolderTreeCtrl::CFolderTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("FolderTree"));
    setProperty("controlId", kTreeControlId);
    setItemDelegate(new CFolderItemDelegate(this));
    setColumnCount(1);
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setItemsExpandable(true);
    setAllColumnsShowFocus(true);
    setIconSize(QSize(16, 16));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::NoContextMenu);  // the pane shows none
    setUniformRowHeights(true);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
}

QRect CFolderTreeCtrl::PartRect(QTreeWidgetItem* item, TreeHitPart part) const {
    if (!item) return {};
    const QModelIndex index = indexFromItem(item, 0);
    const QRect rect = visualRect(index);
    if (!index.isValid() || rect.isEmpty()) return {};
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = rect;
    if (auto* delegate = dynamic_cast<CFolderItemDelegate*>(itemDelegateForIndex(index)))
        delegate->initStyleOption(&option, index);
    switch (part) {
        case TreeHitPart::CheckBox:
            if (!(option.features & QStyleOptionViewItem::HasCheckIndicator)) return {};
            return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
        case TreeHitPart::Icon:
            if (!(option.features & QStyleOptionViewItem::HasDecoration)) return {};
            return style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, this);
        case TreeHitPart::Label: {
            // The label is the text itself, not the rest of the row to its right.
            QRect text = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
            const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
            const int width = QFontMetrics(option.font).horizontalAdvance(option.text) + 2 * margin;
            text.setWidth(std::min(text.width(), width));
            return text;
        }
        default:
            return {};
    }
}

TreeHit CFolderTreeCtrl::HitTest(const QPoint& pos) const {
    TreeHit hit;
    hit.item = itemAt(pos);
    // Selection covers the whole row, also beyond the column's width.
    if (!hit.item) hit.item = itemAt(QPoint(header()->sectionViewportPosition(0), pos.y()));
    if (!hit.item) return hit;
    const QRect row = visualRect(indexFromItem(hit.item, 0));
    if (pos.x() < row.left()) hit.part = TreeHitPart::Indent;
    else if (PartRect(hit.item, TreeHitPart::CheckBox).contains(pos)) hit.part = TreeHitPart::CheckBox;
    else if (PartRect(hit.item, TreeHitPart::Icon).contains(pos)) hit.part = TreeHitPart::Icon;
    else if (PartRect(hit.item, TreeHitPart::Label).contains(pos)) hit.part = TreeHitPart::Label;
    else hit.part = TreeHitPart::Right;
    return hit;
}

void CFolderTreeCtrl::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    QTreeWidgetItem* before = currentItem();
    if (event->button() == Qt::RightButton) {
        if (topLevelItemCount() == 0) return;  // an empty tree does nothing at all
        const TreeHit hit = HitTest(pos);
        QTreeWidget::mousePressEvent(event);
        if (hit.item) setCurrentItem(hit.item);
        // The highlight never rests on a folder other than the one listed.
        if (currentItem() && currentItem() != before) emit FolderChosen(currentItem(), false);
        emit RightClicked(hit.item, static_cast<int>(hit.part));
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QTreeWidget::mousePressEvent(event);
        if (currentItem() && currentItem() != before) emit FolderChosen(currentItem(), false);
        return;
    }
    const TreeHit hit = HitTest(pos);
    // The tree handles the click as usual (expanding, and the check box on release). A
    // click on the expand mark only expands: the view leaves the current item alone.
    QTreeWidget::mousePressEvent(event);
    if (!hit.item) return;
    if (hit.part != TreeHitPart::Indent) setCurrentItem(hit.item);
    QTreeWidgetItem* now = currentItem();
    if (!now) return;
    // Another folder is listed wherever its row was hit; the current one again only by
    // its name, so that ticking its box leaves the grid as it is.
    if (now != before || hit.part == TreeHitPart::Label) emit FolderChosen(now, false);
}

void CFolderTreeCtrl::mouseMoveEvent(QMouseEvent* event) {
    // A drag with a button held would move the current folder over every row it
    // crosses, each one a listing: the pane has nothing to drag, so the move is dropped.
    if (event->buttons() != Qt::NoButton) {
        event->accept();
        return;
    }
    QTreeWidget::mouseMoveEvent(event);
}

void CFolderTreeCtrl::keyPressEvent(QKeyEvent* event) {
    QTreeWidgetItem* before = currentItem();
    const bool bEnter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (bEnter) {
        event->accept();
    } else {
        QTreeWidget::keyPressEvent(event);
    }
    QTreeWidgetItem* now = currentItem();
    if (now && (bEnter || now != before)) emit FolderChosen(now, true);
}

CFileView::CFileView(QWidget* parent) : QWidget(parent), m_tree(new CFolderTreeCtrl(this)) {
    setObjectName(QStringLiteral("CFileView"));
    qRegisterMetaType<CFolderTree>();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);  // room for the frame drawn around the tree
    layout->addWidget(m_tree);
    m_tree->setFrameShape(QFrame::NoFrame);
    setFocusProxy(m_tree);
    connect(m_tree, &CFolderTreeCtrl::FolderChosen, this, &CFileView::OnFolderChosen);
}

CFileView* CFileView::Install(CMainFrame& frame) {
    auto* view = new CFileView;
    frame.SetFileView(view).SetFolderTree(view->GetTree());
    connect(view, &CFileView::FolderSelected, &frame,
            [&frame](QTreeWidgetItem* item) { frame.OnFolderSelected(item); });
    connect(&frame, &CMainFrame::FolderSelectionRefused, view, &CFileView::ReselectPrevious);
    return view;
}

CFileView* FileView(const CMainFrame& frame) {
    return qobject_cast<CFileView*>(frame.GetFileView());
}

void CFileView::OnFolderChosen(QTreeWidgetItem* item, bool byKey) {
    m_previous = m_current;
    m_current = QPersistentModelIndex(m_tree->indexFromItem(item, 0));
    if (byKey && m_fnKeyMoveWait && m_fnKeyMoveWait(item)) return;
    emit FolderSelected(item);
}

void CFileView::SelectFolder(QTreeWidgetItem* item) {
    if (!item) return;
    m_previous = m_current;
    m_current = QPersistentModelIndex(m_tree->indexFromItem(item, 0));
    m_tree->setCurrentItem(item);
    m_tree->scrollToItem(item);
}

QTreeWidgetItem* CFileView::FindFolderItem(std::int64_t node) const {
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it)
        if (NodeOfItem(*it) == node) return *it;
    return nullptr;
}

void CFileView::ReselectPrevious() {
    m_current = m_previous;
    if (m_current.isValid()) {
        m_tree->setCurrentIndex(m_current);
    } else {
        m_tree->clearSelection();
        m_tree->setCurrentIndex({});
    }
}

void CFileView::Clear() {
    m_tree->clear();
    m_current = QPersistentModelIndex();
    m_previous = QPersistentModelIndex();
}

void CFileView::ShowFolderTree(const CFolderTree& tree) {
    const std::size_t n = tree.entries.size();
    std::vector<QTreeWidgetItem*> items(n, nullptr);
    std::vector<std::vector<int>> children(n);
    QList<QTreeWidgetItem*> tops;
    QFont bold = m_tree->font();
    bold.setBold(true);
    for (std::size_t i = 0; i < n; ++i) {
        const CFolderTreeEntry& entry = tree.entries[i];
        auto* item = new QTreeWidgetItem;
        const QString text = QString::fromStdU16String(entry.text);
        item->setText(0, text);
        item->setToolTip(0, text);
        item->setIcon(0, QIcon(FolderImage(entry.image)));
        item->setData(0, kFolderNodeRole, QVariant::fromValue<qint64>(entry.node));
        item->setData(0, kFolderMessagesRole, QVariant::fromValue<qint64>(entry.messages));
        if (entry.bold) item->setFont(0, bold);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                       Qt::ItemIsAutoTristate);
        item->setCheckState(0, Qt::Unchecked);
        items[i] = item;
        // A parent always precedes its children; anything else is a top item.
        if (entry.parent >= 0 && static_cast<std::size_t>(entry.parent) < i)
            children[static_cast<std::size_t>(entry.parent)].push_back(static_cast<int>(i));
        else
            tops << item;
    }
    // Items are inserted as first children: the last inserted shows first. Whole lists at
    // once, so that a folder with many sub-folders costs no more than a small one.
    for (std::size_t i = 0; i < n; ++i) {
        if (children[i].empty()) continue;
        QList<QTreeWidgetItem*> list;
        list.reserve(static_cast<qsizetype>(children[i].size()));
        for (auto it = children[i].rbegin(); it != children[i].rend(); ++it)
            list << items[static_cast<std::size_t>(*it)];
        items[i]->addChildren(list);
    }
    m_tree->addTopLevelItems(tops);
    for (std::size_t i = 0; i < n; ++i) {
        if (tree.entries[i].checked) items[i]->setCheckState(0, Qt::Checked);
        if (tree.entries[i].expanded) items[i]->setExpanded(true);
    }
}

std::optional<std::int64_t> CFileView::NodeOfItem(const QTreeWidgetItem* item) {
    if (!item) return std::nullopt;
    const QVariant v = item->data(0, kFolderNodeRole);
    if (!v.isValid()) return std::nullopt;
    return v.toLongLong();
}

std::int64_t CFileView::MessageCountOfItem(const QTreeWidgetItem* item) {
    return item ? item->data(0, kFolderMessagesRole).toLongLong() : 0;
}

void CFileView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // A one-pixel frame just outside the tree.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(m_tree->geometry().adjusted(-1, -1, 0, 0));
}

void CFileView::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

}  // namespace qv::ui
