// Room app/search/: the Search Messages dialog, its result list and its two workers.
#include "app/search/search_scope.h"

#include <QTreeWidgetItemIterator>

#include "app/browse/file_view.h"

namespace qv::ui {
namespace {

QTreeWidgetItem* CopyItem(const QTreeWidgetItem& source) {
    auto* copy = new QTreeWidgetItem;
    copy->setText(0, source.text(0));
    copy->setToolTip(0, source.toolTip(0));
    copy->setIcon(0, source.icon(0));
    copy->setFont(0, source.font(0));
    for (int role : {int(kFolderNodeRole), int(kFolderMessagesRole)}) {
        const QVariant v = source.data(0, role);
        if (v.isValid()) copy->setData(0, role, v);
    }
    copy->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
    // A folder with sub-folders takes its state from theirs once they are added.
    copy->setCheckState(0, source.checkState(0));
    return copy;
}

}  // namespace

void CopyFolderTree(const QTreeWidget& from, QTreeWidget& to) {
    if (from.topLevelItemCount() == 0) return;
    // The first top item is the file's own; its copy goes after any top item `to` has.
    const QTreeWidgetItem* sourceRoot = from.topLevelItem(0);
    QTreeWidgetItem* root = CopyItem(*sourceRoot);
    // Depth first without recursion: a deep tree from a damaged file cannot exhaust the stack.
    std::vector<std::pair<const QTreeWidgetItem*, QTreeWidgetItem*>> pending{{sourceRoot, root}};
    while (!pending.empty()) {
        auto [source, copy] = pending.back();
        pending.pop_back();
        for (int i = 0; i < source->childCount(); ++i) {
            const QTreeWidgetItem* child = source->child(i);
            if (child->text(0).isEmpty()) continue;
            QTreeWidgetItem* childCopy = CopyItem(*child);
            copy->addChild(childCopy);
            pending.emplace_back(child, childCopy);
        }
    }
    to.addTopLevelItem(root);
    to.expandAll();
}

std::vector<QTreeWidgetItem*> CheckedItems(const QTreeWidget& tree) {
    std::vector<QTreeWidgetItem*> items;
    // Not the iterator's Checked filter: it lets partly checked items through.
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(&tree)); *it; ++it)
        if ((*it)->checkState(0) == Qt::Checked) items.push_back(*it);
    return items;
}

CSearchScope MakeSearchScope(const QTreeWidget& tree, bool bDeep) {
    CSearchScope scope;
    scope.bDeep = bDeep;
    const std::vector<QTreeWidgetItem*> checked = CheckedItems(tree);
    if (bDeep) {
        // Deep results hang under one "Lost & Found" item: the search covers them when the
        // root and an item below it are ticked.
        scope.bDeepAllowed = checked.size() >= 2 && checked.front() == tree.topLevelItem(0);
        return scope;
    }
    for (const QTreeWidgetItem* item : checked) {
        CSearchFolder folder;
        const QVariant node = item->data(0, kFolderNodeRole);
        folder.node = node.isValid() ? node.toLongLong() : -1;
        folder.strText = item->text(0);
        scope.folders.push_back(std::move(folder));
    }
    return scope;
}

}  // namespace qv::ui
