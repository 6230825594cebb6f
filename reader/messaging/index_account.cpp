// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
#include "reader/messaging/index_account.h"

#include <algorithm>
#include <vector>

#include "reader/PstClass.h"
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

// A folder's data reads as a heap; an item's as the summary its folder's list shows.
bool Readable(PstClass& e, const NodeRecord& n) {
    if (PstClass::GetNidType(n.nid) != kNidMessage) return NodeDataReadable(e, n.nid);
    try {
        return IsReadableSummary(*e.GetMessageSummary(n.nid));
    } catch (const FileError&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
}

// Whether node i is a folder (bFolders) or an item that the tree shows a way to.
bool ReachedOfKind(const std::vector<NodeRecord>& nodes, Reach& reach, std::size_t i, bool bFolders) {
    const NodeRecord& r = nodes[i];
    if (r.nid == 0) return false;
    const int type = PstClass::GetNidType(r.nid);
    if (bFolders ? !IsFolderType(type) : type != kNidMessage) return false;
    return reach.Reached(i);
}

// How many of the n reached nodes of a kind cannot be read: every one of a short list,
// cMaxRead spread evenly over a longer one, whose failures then count in proportion.
std::uint64_t UnreadableOf(PstClass& e, Reach& reach, bool bFolders, std::uint64_t n, std::size_t cMaxRead,
                           bool& bEstimated) {
    if (n == 0) return 0;
    const std::uint64_t cTried = std::min<std::uint64_t>(n, std::max<std::size_t>(cMaxRead, 1));
    const std::vector<NodeRecord>& nodes = e.m_vecNodes;
    std::uint64_t cFailed = 0;
    ForEachSpread(
        1, nodes.size(), n, cTried, [&](std::size_t i) { return ReachedOfKind(nodes, reach, i, bFolders); },
        [&](std::size_t i) {
            if (!e.m_pServices->IsProcessRunning()) return false;
            if (!Readable(e, nodes[i])) ++cFailed;
            return true;
        });
    if (cTried == n || cFailed == 0) return cFailed;
    bEstimated = true;
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(cFailed) * n + cTried / 2) / cTried);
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
    const std::uint64_t cUnreadFolders = UnreadableOf(e, reach, true, cReachedFolders, cMaxRead, bEstimated);
    const std::uint64_t cUnreadItems = UnreadableOf(e, reach, false, cReachedItems, cMaxRead, bEstimated);
    if (!e.m_pServices->IsProcessRunning()) return;
    ScanFacts& f = e.m_scanFacts;
    f.cIndexFolders = cFolders;
    f.cIndexItems = cItems;
    f.cUnshownFolders = cLostFolders + cUnreadFolders;
    f.cUnshownItems = cLostItems;
    f.cUnreadItems = cUnreadItems;
    f.cUnshownUnread = cUnreadFolders + cUnreadItems;
    f.bUnshownEstimated = bEstimated;
}

}  // namespace qv
