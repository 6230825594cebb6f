// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
#include "reader/messaging/index_account.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "reader/PstClass.h"
#include "reader/messaging/owned.h"
#include "reader/messaging/item_readable.h"
#include "reader/messaging/listed_items.h"
#include "reader/messaging/node_readable.h"

namespace qv {
namespace {

constexpr int kNidFolder = 0x02, kNidSearchFolder = 0x03, kNidMessage = 0x04, kNidAssocMessage = 0x08;

bool IsFolderType(int type) { return type == kNidFolder || type == kNidSearchFolder; }


// Whether each node is reached from the root through folders, as the tree shows it: the
// parent chain of a node, every link of it a folder, ends at the root. Each node is
// decided once; a chain that comes back on itself reaches nothing.
class Reach {
public:
    Reach(const std::vector<NodeRecord>& nodes, std::int64_t root)
        : m_nodes(nodes), m_state(nodes.size(), State::Unknown) {
        if (root > 0 && static_cast<std::size_t>(root) < nodes.size())
            m_state[static_cast<std::size_t>(root)] = State::Reached;
    }

    bool Reached(std::size_t i) {
        m_path.clear();
        State verdict = State::Unreached;
        for (std::size_t cur = i;;) {
            // Only a folder shows what lies below it.
            if (cur != i && !IsFolderType(PstClass::GetNidType(m_nodes[cur].nid))) break;
            if (m_state[cur] == State::Reached || m_state[cur] == State::Unreached) {
                verdict = m_state[cur];
                break;
            }
            if (m_state[cur] == State::OnPath) break;
            m_state[cur] = State::OnPath;
            m_path.push_back(cur);
            const std::int64_t p = m_nodes[cur].iParent;
            if (cur == 0 || p <= 0 || static_cast<std::size_t>(p) >= m_nodes.size() ||
                static_cast<std::size_t>(p) == cur)
                break;
            cur = static_cast<std::size_t>(p);
        }
        for (std::size_t k : m_path) m_state[k] = verdict;
        return verdict == State::Reached;
    }

private:
    enum class State : std::uint8_t { Unknown, OnPath, Reached, Unreached };
    const std::vector<NodeRecord>& m_nodes;
    std::vector<State> m_state;
    std::vector<std::size_t> m_path;
};

enum class Reading { Whole, InPart, InPartOwnBlockLost, Unreadable };

// A folder's data reads as a heap. An item reads when the save and the preview find data in
// it (its summary alone can show a class of which nothing else reads); whole when its
// summary came from its own properties, else in part: from the folder's row for want of
// them, or from the parts that still read. An item whose block the index does not hold is
// read in part too, from that row and its subnodes, as the save keeps it; its properties
// may lie intact elsewhere in the file, where a mode that searches the file finds them.
// An item of which nothing reads could not be read.
Reading ReadingOf(PstClass& e, const NodeRecord& n) {
    if (PstClass::GetNidType(n.nid) != kNidMessage)
        return NodeDataReadable(e, n.nid) ? Reading::Whole : Reading::Unreadable;
    try {
        if (!ListedItemHasReadableData(e, n.nid)) return Reading::Unreadable;
        const MessageSummary& s = *e.GetMessageSummary(n.nid);
        if (IsReadableSummary(s) && !s.m_bRebuilt) return Reading::Whole;
        const std::unique_ptr<BlockRecord, FreeFn> pData(e.FindDataBlock(n.nid));
        return pData && !PstClass::IsAbsentBlock(*pData) ? Reading::InPart : Reading::InPartOwnBlockLost;
    } catch (const FileError&) {
    } catch (const std::bad_alloc&) {
    }
    return Reading::Unreadable;
}

// Whether node i is a folder (bFolders) or an item that the tree shows a way to.
bool ReachedOfKind(const std::vector<NodeRecord>& nodes, Reach& reach, std::size_t i, bool bFolders) {
    const NodeRecord& r = nodes[i];
    if (r.nid == 0) return false;
    const int type = PstClass::GetNidType(r.nid);
    if (bFolders ? !IsFolderType(type) : type != kNidMessage) return false;
    return reach.Reached(i);
}

struct Unreadable {
    std::uint64_t cUnread = 0;       // cannot be read
    std::uint64_t cInPart = 0;       // read in part
    std::uint64_t cOwnBlockLost = 0;  // of them, with no block of their own in the index
    std::uint64_t cTried = 0;        // read: all of them, or the sample
};

// How many of the n reached nodes of a kind cannot be read, and how many read in part:
// every one of a short list, cMaxRead spread evenly over a longer one. The count of those
// that cannot be read is then in proportion (bEstimated); those read in part stay the
// sample's, of cTried, and are said as such.
Unreadable UnreadableOf(PstClass& e, Reach& reach, bool bFolders, std::uint64_t n, std::size_t cMaxRead,
                        bool& bEstimated) {
    if (n == 0) return {};
    const std::uint64_t cTried = std::min<std::uint64_t>(n, std::max<std::size_t>(cMaxRead, 1));
    const std::vector<NodeRecord>& nodes = e.m_vecNodes;
    Unreadable c;
    c.cTried = cTried;
    ForEachSpread(
        1, nodes.size(), n, cTried, [&](std::size_t i) { return ReachedOfKind(nodes, reach, i, bFolders); },
        [&](std::size_t i) {
            if (!e.m_pServices->IsProcessRunning()) return false;
            switch (ReadingOf(e, nodes[i])) {
                case Reading::Unreadable: ++c.cUnread; break;
                case Reading::InPartOwnBlockLost: ++c.cOwnBlockLost; [[fallthrough]];
                case Reading::InPart: ++c.cInPart; break;
                case Reading::Whole: break;
            }
            return true;
        });
    if (cTried == n || c.cUnread == 0) return c;  // nothing to work out in proportion
    bEstimated = true;
    auto inProportion = [&](std::uint64_t k) {
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(k) * n + cTried / 2) / cTried);
    };
    c.cUnread = inProportion(c.cUnread);
    return c;
}

}  // namespace

void NoteIndexAccount(PstClass& e, std::int64_t root, std::size_t cMaxRead) {
    if (!e.m_pServices->IsProcessRunning()) return;
    const std::vector<NodeRecord>& nodes = e.m_vecNodes;
    Reach reach(nodes, root);
    // How many nodes are reached: their data is read next.
    std::uint64_t cFolders = 0, cItems = 0, cLostFolders = 0, cLostItems = 0, cReachedFolders = 0,
                  cReachedItems = 0;
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        const NodeRecord& r = nodes[i];
        if (r.nid == 0) continue;
        const int type = PstClass::GetNidType(r.nid);
        const bool bFolder = IsFolderType(type);
        if (!bFolder && type != kNidMessage) {
            // Below a folder lie only folders and items: an entry of another type there is
            // one whose node id was damaged, an item the tree cannot show.
            const std::int64_t p = r.iParent;
            if (type != kNidAssocMessage && p > 0 && static_cast<std::size_t>(p) < nodes.size() &&
                static_cast<std::size_t>(p) != i && IsFolderType(PstClass::GetNidType(nodes[p].nid))) {
                ++cItems;
                ++cLostItems;
            }
            continue;
        }
        ++(bFolder ? cFolders : cItems);
        if (!reach.Reached(i)) ++(bFolder ? cLostFolders : cLostItems);
        else ++(bFolder ? cReachedFolders : cReachedItems);
    }
    bool bEstimated = false;
    const std::uint64_t cUnreadFolders = UnreadableOf(e, reach, true, cReachedFolders, cMaxRead, bEstimated).cUnread;
    const Unreadable items = UnreadableOf(e, reach, false, cReachedItems, cMaxRead, bEstimated);
    const bool bItemsSampled = items.cTried < cReachedItems;
    const std::uint64_t cUnreadItems = items.cUnread;
    if (!e.m_pServices->IsProcessRunning()) return;
    ScanFacts& f = e.m_scanFacts;
    f.cIndexFolders = cFolders;
    f.cIndexItems = cItems;
    f.cUnshownFolders = cLostFolders + cUnreadFolders;
    f.cUnshownItems = cLostItems;
    f.cUnreadItems = cUnreadItems;
    f.cItemsReadInPart = items.cInPart;
    f.cReadInPartOf = cItems;
    f.cReadInPartTried = bItemsSampled ? items.cTried : 0;
    f.cReadInPartOwnBlockLost = items.cOwnBlockLost;
    f.cUnshownUnread = cUnreadFolders + cUnreadItems;
    f.bUnshownEstimated = bEstimated;
}

}  // namespace qv
