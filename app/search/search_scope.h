#pragma once
// Room app/search/: the Search Messages dialog, its result list and its two workers.
// The dialog's copy of the folder tree and what its ticks select. A tick given to a folder
// reaches the folders below it, and a folder whose sub-folders are all ticked is ticked
// itself (the folder pane's rule). "Ticked" means fully checked: a partly checked folder
// is not searched itself, only its ticked sub-folders are.
#include <QTreeWidget>
#include <vector>

#include "app/search/search_worker.h"

namespace qv::ui {

// Copies the first top item of the main folder tree with its subtree into `to`, after its
// top items: text, icon, font (bold marks folders with messages) and item data (node
// number, message count); every item checkable, ticked as in `from` (a search usually
// covers what the user has just ticked to save or look at) and expanded. An item without
// text is left out with its subtree.
void CopyFolderTree(const QTreeWidget& from, QTreeWidget& to);

// The fully checked items in tree order (each item before its children).
std::vector<QTreeWidgetItem*> CheckedItems(const QTreeWidget& tree);

// What a Find searches: in Standard and Advanced results the checked folders in tree
// order, with their node numbers (the folder pane's node role) and texts; in Deep results
// whether the tree's root is checked with another item after it.
CSearchScope MakeSearchScope(const QTreeWidget& tree, bool bDeep);

}  // namespace qv::ui
