#pragma once
// Room app/browse/: folder pane, item grid and the folder listing.
// The "Folder List" pane: a check-box tree of the recovered folders. Checking an item
// checks or unchecks its sub-folders and updates its parents (tri-state). Every move of
// the current folder by the user (a click of any button anywhere on its row, the arrow,
// Page, Home and End keys, typing its name) asks the main frame to list that folder,
// once; Enter and a click on the current folder's name list it again. Ticking a box on
// the current row, or the expand mark, lists nothing. Items carry node numbers, never
// pointers into the engine's node vector, so the vector may change without leaving the
// tree pointing at freed memory.
#include <QMetaType>
#include <QPersistentModelIndex>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/browse/folder_tree_builder.h"

namespace qv::ui {

class CMainFrame;

// Item data roles of the folder tree (column 0).
enum FolderTreeRole : int {
    kFolderNodeRole = Qt::UserRole + 1,   // qint64 node number
    kFolderMessagesRole,                  // qint64 messages directly under the folder
};

enum class TreeHitPart { Nowhere, Indent, CheckBox, Icon, Label, Right };

struct TreeHit {
    QTreeWidgetItem* item = nullptr;
    TreeHitPart part = TreeHitPart::Nowhere;
};

class CFolderTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CFolderTreeCtrl(QWidget* parent = nullptr);
    // Which part of which item lies under a point of the viewport.
    TreeHit HitTest(const QPoint& viewportPos) const;
    // The rectangle of an item's part in viewport coordinates (empty when not shown).
    QRect PartRect(QTreeWidgetItem* item, TreeHitPart part) const;

signals:
    // The user made another folder the current one, or asked again for the current one;
    // byKey when the keyboard did.
    void FolderChosen(QTreeWidgetItem* item, bool byKey);
    void RightClicked(QTreeWidgetItem* item, int part);  // item may be null

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class CFileView : public QWidget {
    Q_OBJECT
public:
    explicit CFileView(QWidget* parent = nullptr);

    // Creates the pane in the frame's folder dock and connects it with the frame: chosen
    // folders go to CMainFrame::OnFolderSelected, a refused selection selects the
    // previous folder again.
    static CFileView* Install(CMainFrame& frame);

    CFolderTreeCtrl* GetTree() const { return m_tree; }
    // Adds the items of a built tree (UI thread): its top items after the existing ones.
    void ShowFolderTree(const CFolderTree& tree);
    // Removes every item.
    void Clear();
    // Selects the folder chosen before the last one (after a refusal).
    void ReselectPrevious();
    // Makes a folder the current one, in view, as if the user had chosen it, without
    // asking for its listing (the caller lists it).
    void SelectFolder(QTreeWidgetItem* item);
    // The first item of the tree that stands for this node, or null.
    QTreeWidgetItem* FindFolderItem(std::int64_t node) const;

    // Asked for a folder reached by the keyboard before it is listed: true when the
    // listing waits (the caller lists it later), false to list it now. Arrow keys repeat
    // faster than a listing ends; a refusal for each step would stop the keyboard user.
    using KeyMoveWait = std::function<bool(QTreeWidgetItem*)>;
    void SetKeyMoveWait(KeyMoveWait wait) { m_fnKeyMoveWait = std::move(wait); }

    static std::optional<std::int64_t> NodeOfItem(const QTreeWidgetItem* item);
    static std::int64_t MessageCountOfItem(const QTreeWidgetItem* item);

signals:
    void FolderSelected(QTreeWidgetItem* item);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void OnFolderChosen(QTreeWidgetItem* item, bool byKey);

    CFolderTreeCtrl* m_tree;
    QPersistentModelIndex m_current;   // the folder last asked for
    QPersistentModelIndex m_previous;  // the one before it
    KeyMoveWait m_fnKeyMoveWait;
};

// The pane of the frame's folder dock, or null before it is installed.
CFileView* FileView(const CMainFrame& frame);

}  // namespace qv::ui

// A scan worker builds the tree on its thread and hands it over by a queued signal.
Q_DECLARE_METATYPE(qv::ui::CFolderTree)
