#pragma once
// Room app/browse/: folder pane, item grid and the folder listing.
// The folder tree as values: which folders the tree shows, under which parent, with which
// text, icon, message count and bold flag. A scan worker builds it on its own thread from
// the engine's linked node vector (names come through a callback, so the walk runs without
// a file in tests); the folder pane then turns it into tree items on the UI thread.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "reader/disk/records.h"

namespace qv::ui {

// Image indices of the folder pane's strip.
inline constexpr int kFolderImageTop = 0;      // the file's own item and "Lost & Found"
inline constexpr int kFolderImageDefault = 10;  // a folder of any other name
inline constexpr int kFolderImageCount = 18;
// The item under the file's own that collects folders whose parent was not found.
inline constexpr char16_t kLostAndFound[] = u"Lost & Found";

// The icon of a folder by its name: trailing white space removed, letters compared
// without regard to case.
int FolderImageForName(std::u16string_view name);
// Names that mark a node that is no folder to show (the engine answers its NID type name
// when a node has no readable display name); exact and case-sensitive, the empty name too.
bool IsHiddenFolderName(std::u16string_view name);
std::u16string TrimTrailingSpace(std::u16string_view s);

struct CFolderTreeEntry {
    std::int64_t node = 0;       // node number (index into the node vector), never a pointer
    int parent = -1;             // entry index of the parent item; -1 for a top-level item
    std::u16string text;
    int image = kFolderImageDefault;
    std::int64_t messages = 0;   // messages directly under the folder, once walked
    bool bold = false;           // set with a non-zero count
    bool checked = false;
    bool expanded = false;
};

// Entries in insertion order; a parent always comes before its children.
struct CFolderTree {
    std::vector<CFolderTreeEntry> entries;
    // The message count of every walked folder with at least one message, by the
    // folder's node number: what the engine's tree-item map holds.
    std::unordered_map<std::uint64_t, std::int64_t> counts;
    // Children of an entry (-1: the top level) in the order the tree shows them: an item
    // inserted as first child goes before its earlier siblings. Linear in the tree's size.
    std::vector<int> Children(int entry) const;
};

class CFolderTreeBuilder {
public:
    using NameFn = std::function<std::u16string(std::uint64_t nid)>;
    using RunningFn = std::function<bool()>;
    using ProgressFn = std::function<void(std::int64_t percent)>;

    // The nodes are read, never kept past the builder; the vector must not change while
    // the builder walks it.
    CFolderTreeBuilder(const std::vector<NodeRecord>& nodes, NameFn folderName);
    // Polled before each child; a false answer ends the walk, leaving what was inserted.
    void SetRunningCheck(RunningFn running) { m_running = std::move(running); }
    // Called with the walk's percentage (nodes done * 100 / node count) when it changes.
    void SetProgress(ProgressFn progress) { m_progress = std::move(progress); }

    // Inserts an item: at the top level (parent -1) after the other top items, or as the
    // first child of parent. Answers its entry index (-1 for a bad parent).
    int AddTopItem(std::u16string text, int image, std::int64_t node, int parent = -1);
    void SetChecked(int entry, bool checked = true);
    void SetExpanded(int entry, bool expanded = true);
    // Inserts the sub-folders of the folder shown by entry, whose record is node number
    // index, and counts its messages; depth first, in the node records' sibling order.
    // Iterative; every link is checked; a node met a second time ends its chain.
    void AddFolderSubtree(int entry, std::int64_t index);
    // Counts one node as done, as a scan does for the root record it finds.
    void CountNodeDone();

    bool Stopped() const { return m_stopped; }
    std::uint64_t NodesDone() const { return m_llNodesDone; }
    std::uint32_t FolderNumber() const { return m_nFolderNumber; }
    const CFolderTree& Tree() const { return m_tree; }
    CFolderTree Take() { return std::move(m_tree); }

private:
    bool Running();
    void NodeDone();
    bool ValidIndex(std::int64_t i) const {
        return i >= 0 && static_cast<std::uint64_t>(i) < m_nodes.size();
    }

    const std::vector<NodeRecord>& m_nodes;
    NameFn m_folderName;
    RunningFn m_running;
    ProgressFn m_progress;
    CFolderTree m_tree;
    std::vector<bool> m_visited;  // nodes met as a child or walked as a folder
    std::uint64_t m_llNodesDone = 0;
    std::uint32_t m_nFolderNumber = 0;
    std::int64_t m_lastPercent = -1;
    bool m_stopped = false;
};

}  // namespace qv::ui

namespace qv::ui {
// Puts the tree's message counts into the engine's tree-item map (keyed by the folder's
// node number), replacing earlier entries.
void StoreFolderCounts(const CFolderTree& tree,
                       std::unordered_map<std::uint64_t, std::int64_t>& map);
}  // namespace qv::ui
