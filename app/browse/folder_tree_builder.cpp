// Room app/browse/: folder pane, item grid and the folder listing.
#include "app/browse/folder_tree_builder.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "app/browse/message_class_table.h"
#include "reader/PstClass.h"
#include "reader/messaging/listed_items.h"

namespace qv::ui {
namespace {

// Builds a flat, parent-linked list of folder entries from the engine's node vector, for the
// folder pane to show. CFolderTreeBuilder walks each folder's child chain (iFirstChild, then
// iNextSibling) on its own stack and marks every node it meets as visited, so loops and shared
// links end a chain. It adds folder nodes as entries and counts item nodes as their folder's
// messages. It reports progress in whole percents and stops once the running callback says no. A
// caller adds a root entry with AddTopItem before AddFolderSubtree fills it. The free helpers pick
// folder images and skip internal type names.
bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

// A folder name and its image; FolderImageForName never matches the last row of kFolderImages
// because it skips negative images.
struct NamedImage {
    std::u16string_view name;
    int image;
};

constexpr std::array<NamedImage, 18> kFolderImages{{
    {u"Junk E-mail", 14}, {u"Inbox", 3},          {u"Outbox", 6},
    {u"RSS Feeds", 17},   {u"Sent Items", 7},     {u"Drafts", 2},
    {u"Deleted Items", 16}, {u"Large Mail", 15},  {u"Unread Mail", 15},
    {u"Categorized Mail", 15}, {u"Search Folders", 15}, {u"Search", 15},
    {u"Calendar", 1},     {u"Tasks", 8},          {u"Journal", 4},
    {u"Notes", 5},        {u"Contacts", 11},      {u"", -1},
}};

// Compared exactly (case and trailing spaces count); a folder with one of these names is skipped
// together with everything below it.
constexpr std::u16string_view kHiddenNames[] = {
    u"NID_TYPE_NONE", u"NID_TYPE_INTERNAL", u"NID_TYPE_ATTACHMENT",
    u"NID_TYPE_SEARCH_UPDATE_QUEUE", u"NID_TYPE_SEARCH_CRITERIA_OBJECT",
    u"NID_TYPE_ASSOC_MESSAGE", u"NID_TYPE_STORAGE", u"NID_TYPE_CONTENTS_TABLE_INDEX",
    u"NID_TYPE_RECEIVE_FOLDER_TABLE", u"NID_TYPE_OUTGOING_QUEUE_TABLE",
    u"NID_TYPE_HIERARCHY_TABLE", u"NID_TYPE_CONTENTS_TABLE", u"NID_TYPE_ASSOC_CONTENTS_TABLE",
    u"NID_TYPE_SEARCH_CONTENTS_TABLE", u"NID_TYPE_ATTACHMENT_TABLE",
    u"NID_TYPE_RECIPIENT_TABLE", u"NID_TYPE_SEARCH_TABLE_INDEX", u"NID_TYPE_CONTENTS_SMP",
    u"NID_TYPE_ASSOC_CONTENTS_SMP", u"NID_TYPE_CHANGE_HISTORY_TABLE",
    u"NID_TYPE_TOMBSTONE_TABLE", u"NID_TYPE_TOMBSTONE_DATE_TABLE", u"NID_TYPE_LREP_DUPS_TABLE",
    u"Unknown Type 1A", u"Unknown Type 1B", u"Unknown Type 1C", u"Unknown Type 1D",
    u"Unknown Type 1E", u"NID_TYPE_LTP", u"",
};

// For example, 7 gives "Folder #7"; the digits are ASCII, so copying each char into a char16_t
// keeps them.
std::u16string NumberedFolder(std::uint32_t n) {
    const std::string digits = std::to_string(n);
    return u"Folder #" + std::u16string(digits.begin(), digits.end());
}

constexpr int kNidNormalFolder = 2;
constexpr int kNidSearchFolder = 3;

}  // namespace

// Only the end is trimmed: " Inbox \t" becomes " Inbox".
std::u16string TrimTrailingSpace(std::u16string_view s) {
    std::size_t n = s.size();
    while (n > 0 && IsSpace(s[n - 1])) --n;
    return std::u16string(s.substr(0, n));
}

// The match ignores case after trimming, and the first row wins: "inbox " gives 3. Several
// search-style names share image 15, and an unknown name gets kFolderImageDefault.
int FolderImageForName(std::u16string_view name) {
    const std::u16string trimmed = TrimTrailingSpace(name);
    for (const NamedImage& row : kFolderImages)
        if (row.image >= 0 && EqualsNoCase(trimmed, row.name)) return row.image;
    return kFolderImageDefault;
}

bool IsHiddenFolderName(std::u16string_view name) {
    for (std::u16string_view hidden : kHiddenNames)
        if (name == hidden) return true;
    return false;
}

// Scans every entry. With -1 the top items come in the order they were added. Otherwise the order
// is reversed: children 4 and 7 come back as 7, 4, which is the order shown when each is inserted
// as a first child.
std::vector<int> CFolderTree::Children(int entry) const {
    std::vector<int> out;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].parent == entry) out.push_back(static_cast<int>(i));
    // Top items are appended; every other item is inserted as the first child.
    if (entry >= 0) std::reverse(out.begin(), out.end());
    return out;
}

CFolderTreeBuilder::CFolderTreeBuilder(const std::vector<NodeRecord>& nodes, NameFn folderName)
    : m_nodes(nodes), m_folderName(std::move(folderName)), m_visited(nodes.size(), false) {}

// parent is -1 for a top item or an existing entry, so a parent's index is always below its
// child's. Any other value adds nothing and returns -1.
int CFolderTreeBuilder::AddTopItem(std::u16string text, int image, std::int64_t node,
                                   int parent) {
    if (parent < -1 || parent >= static_cast<int>(m_tree.entries.size())) return -1;
    CFolderTreeEntry entry;
    entry.node = node;
    entry.parent = parent;
    entry.text = std::move(text);
    entry.image = image;
    m_tree.entries.push_back(std::move(entry));
    return static_cast<int>(m_tree.entries.size() - 1);
}

void CFolderTreeBuilder::SetChecked(int entry, bool checked) {
    if (entry >= 0 && entry < static_cast<int>(m_tree.entries.size()))
        m_tree.entries[entry].checked = checked;
}

void CFolderTreeBuilder::SetExpanded(int entry, bool expanded) {
    if (entry >= 0 && entry < static_cast<int>(m_tree.entries.size()))
        m_tree.entries[entry].expanded = expanded;
}

void CFolderTreeBuilder::CountNodeDone() { ++m_llNodesDone; }

// Stopping sticks: after the callback once returns false it is not asked again.
bool CFolderTreeBuilder::Running() {
    if (m_stopped) return false;
    if (m_running && !m_running()) m_stopped = true;
    return !m_stopped;
}

// The percent is done * 100 / node count; 37 of 200 nodes gives 18. The callback runs only when
// that number changes.
void CFolderTreeBuilder::NodeDone() {
    if (!m_progress || m_nodes.empty()) return;
    const std::int64_t percent =
        static_cast<std::int64_t>(m_llNodesDone * 100u / static_cast<std::uint64_t>(m_nodes.size()));
    if (percent == m_lastPercent) return;  // the bar would not move
    m_lastPercent = percent;
    m_progress(percent);
}

// The starting node is marked visited first, so a chain that links back to it ends there.
void CFolderTreeBuilder::AddFolderSubtree(int entry, std::int64_t index) {
    if (entry < 0 || entry >= static_cast<int>(m_tree.entries.size())) return;
    if (!ValidIndex(index) || m_visited[static_cast<std::size_t>(index)]) return;
    m_visited[static_cast<std::size_t>(index)] = true;

    // One frame per folder being walked; a damaged file may nest folders deeply, so the
    // walk keeps its own stack instead of recursing.
    struct Frame {
        int entry;
        std::int64_t next;  // the next child to look at
        std::int64_t messages = 0;
    };
    std::vector<Frame> stack;
    NodeDone();
    stack.push_back({entry, m_nodes[static_cast<std::size_t>(index)].iFirstChild});

    while (!stack.empty()) {
        Frame& top = stack.back();
        const std::int64_t child = top.next;
        // A link out of range or to a node already met (a loop, or a node linked twice)
        // ends the chain like -1.
        if (!ValidIndex(child) || m_visited[static_cast<std::size_t>(child)]) {
            // Only folders with items get a count and bold text; counts is keyed by the node's
            // index in the vector.
            if (top.messages != 0) {
                CFolderTreeEntry& done = m_tree.entries[top.entry];
                done.messages = top.messages;
                done.bold = true;
                m_tree.counts[static_cast<std::uint64_t>(done.node)] = top.messages;
            }
            stack.pop_back();
            continue;
        }
        if (!Running()) return;  // folders still on the stack keep no count and no bold
        m_visited[static_cast<std::size_t>(child)] = true;
        const NodeRecord& record = m_nodes[static_cast<std::size_t>(child)];
        // The sibling is stored before any child frame is pushed, so the parent goes on with it
        // once that child's subtree ends.
        top.next = record.iNextSibling;
        const int type = PstClass::GetNidType(record.nid);
        // A node that is not a folder is counted as a message only if the item test takes it
        // without a name.
        if (type != kNidNormalFolder && type != kNidSearchFolder) {
            ++m_llNodesDone;
            if (IsItemNodeByName(record.nid, {})) ++top.messages;  // the folder's items, as listed
            NodeDone();
            continue;
        }
        std::u16string name = m_folderName ? m_folderName(record.nid) : std::u16string();
        // Folders without a name are numbered in the order the walk meets them.
        if (name.empty()) name = NumberedFolder(++m_nFolderNumber);
        if (IsItemNodeByName(record.nid, name)) {
            ++m_llNodesDone;
            ++top.messages;
            NodeDone();
            continue;
        }
        // The node stays visited but is not counted as done, so the progress bar does not include
        // it.
        if (IsHiddenFolderName(name)) continue;
        ++m_llNodesDone;
        NodeDone();
        if (name == u"NID_TYPE_NORMAL_FOLDER") name = NumberedFolder(++m_nFolderNumber);
        name = TrimTrailingSpace(name);
        const int image = FolderImageForName(name);
        const int parentEntry = top.entry;
        const int added = AddTopItem(std::move(name), image, child, parentEntry);
        // A folder is expanded as soon as it gains a sub-folder.
        m_tree.entries[parentEntry].expanded = true;
        NodeDone();
        stack.push_back({added, record.iFirstChild});  // `top` is not used past here
    }
}

}  // namespace qv::ui

namespace qv::ui {
// Keys already in the map are overwritten; other keys are kept.
void StoreFolderCounts(const CFolderTree& tree,
                       std::unordered_map<std::uint64_t, std::int64_t>& map) {
    for (const auto& [node, count] : tree.counts) map[node] = count;
}
}  // namespace qv::ui
