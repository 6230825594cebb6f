#pragma once
// Room reader/ndb/: file and header, variant detection, B-trees, blocks.
// What a scan could not read, as plain counts. The scan steps fill it as they go; the
// engine words nothing: the scan workers and the scan driver turn it into their notice or
// their warning lines, so that a partial result is never reported as a whole one.
#include <cstdint>

namespace qv {

struct ScanFacts {
    // Pages of the node or block B-tree (any level) that failed their checks while the
    // file's own index was loaded: the items those pages list are missing.
    std::uint64_t cBadIndexPages = 0;
    // Bytes missing from a file whose end lies before the end its header records.
    std::uint64_t cbMissing = 0;
    // In such a file: message blocks the pages list that no listed node reaches (their
    // node pages lay past the cut), which only a search of the heaps themselves finds.
    std::uint64_t cUnlistedItems = 0;
    // The header's type or encoding is contradicted by the file's pages (its CRC fails, or
    // its blocks decode to heaps under another encoding only, and the pages show other
    // values); the type and encoding the pages show (0 / -1: none measured).
    bool bHeaderContradicted = false;
    int nPagesFileType = 0;
    int nPagesCryptSetting = -1;
    // When most of the folders and messages the scan listed could not be read: how many it
    // listed, and how many of them could not be read (0 and 0 otherwise).
    std::uint64_t cListedItems = 0;
    std::uint64_t cUnreadableItems = 0;
    // The scan found no folder or item at all; bNoMailboxData: neither a header nor any
    // page of the format was recognised anywhere in the file.
    bool bNothingFound = false;
    bool bNoMailboxData = false;
    // A write to the scan's own block-record file failed: its errno (ENOSPC, EDQUOT or
    // EFBIG when the temporary folder had no room), 0 when none did. The scan failed for
    // its temporary folder, not for anything in the mailbox file; a page whose records
    // could not be written is not counted among the failed ones above.
    int nWorkFileErrno = 0;

    // ---- The Standard scan's account of its node index ----
    // Pages of the node B-tree among cBadIndexPages: the nodes they listed are in no index
    // at all, and a rebuilt one finds them only where older copies of the pages survive.
    std::uint64_t cBadNodePages = 0;
    // Node pages that were read as they stand though their checksum fails: the nodes a
    // damaged count or entry took from them are missing.
    std::uint64_t cNodePagesFailingChecksum = 0;
    // The folder (normal and search) and message nodes the node B-tree lists, and of them
    // those the folder tree cannot show: not reached from its root through folders, of no
    // type a folder holds (a damaged node id under a folder, counted as an item), or
    // folders with data that cannot be read where the index puts it. cUnreadItems: the
    // items the tree reaches, and lists, whose data cannot be read there (not among the
    // unshown ones: the listing shows them as rows of what their summary gives).
    // cUnshownUnread: the folders and items whose data cannot be read (which a rebuilt
    // index may place no better). bUnshownEstimated: the data of a long list was read for
    // a sample of it, the counts are in proportion.
    std::uint64_t cIndexFolders = 0;
    std::uint64_t cIndexItems = 0;
    std::uint64_t cUnshownFolders = 0;
    std::uint64_t cUnshownItems = 0;
    std::uint64_t cUnreadItems = 0;
    std::uint64_t cUnshownUnread = 0;
    bool bUnshownEstimated = false;

    // ---- The page scan's (Advanced) account against the file's own index ----
    // The trees its header's roots lead to (bIndexAudited: such trees were found to follow).
    bool bIndexAudited = false;
    // Pages those trees list that were not found intact where they are said to lie: the
    // entries they held may be missing from the rebuilt indexes.
    std::uint64_t cLostIndexPages = 0;
    // Of them, node-tree pages said to lie past the end of the file.
    std::uint64_t cLostNodePagesPastEnd = 0;
    // The folders and messages the intact node leaves of those trees list; of them, those
    // whose data block was found nowhere, and those whose data was found but cannot be read
    // (cLiveItemsTried of them tried; when fewer than all, both counts are in proportion).
    std::uint64_t cLiveItems = 0;
    std::uint64_t cItemsWithoutData = 0;
    std::uint64_t cLiveItemsTried = 0;
    std::uint64_t cLiveItemsUnreadable = 0;
    // Entries of those leaves under a folder whose node id names no kind a folder holds (a
    // damaged id, or the index's end marker): items no tree can show, which the Standard
    // scan counts among cUnshownItems.
    std::uint64_t cItemsOfDamagedId = 0;
    // The scan recognised pages of the format but its result lists no folder or item.
    bool bListedNothing = false;
    // The messages those trees list under a folder the result has (their intact leaves, and
    // the leaves that failed their checks read as they stand, as Standard reads them) for
    // which the result has no row at all: items its listing shows fewer than the index
    // lists, counted one by one.
    std::uint64_t cItemsNotListed = 0;

    // The Deep carving against the file's own node index, the tree its header's root leads
    // to, as far as its pages are intact (bDeepAudited: such a tree was found). Of the
    // folders and messages its leaves list (cDeepListedItems), those whose heap the carving
    // did not find, and of them those whose data block the block index lists intact where
    // it lies, which Advanced reads. cDeepLostIndexPages: pages that tree lists that fail
    // their checks where listed (the folders and messages they list cannot be told).
    bool bDeepAudited = false;
    std::uint64_t cDeepLostIndexPages = 0;
    std::uint64_t cDeepListedItems = 0;
    std::uint64_t cDeepItemsNotFound = 0;
    std::uint64_t cDeepItemsIntact = 0;
    // Carved heaps that look like items (a message class among their values) whose
    // property tree could not be found, its links damaged (reader/recovery/carved_tree.h):
    // the list cannot show them. Those the file's own index lists are among
    // cDeepItemsNotFound instead.
    std::uint64_t cDeepItemsLost = 0;

    // The store's named-property map could not be read (nor, in Deep mode, found among the
    // carved heaps): the items' named properties (an appointment's times and place, a
    // contact's e-mail addresses) cannot be resolved and are left out; each item that
    // loses some names "named fields" among its damaged parts.
    bool bNameMapLost = false;

    // ---- Items read in part (Standard's account and Advanced's) ----
    // Of the cReadInPartOf items the account read (the items the file's index lists), those
    // whose own properties were lost (none, or a block that is not theirs) and that were
    // read from their folder's contents-table row and the parts that still read: listed and
    // saved with their envelope, or none where nothing tells whose it is, but not whole. An
    // item whose own block fails its check but is kept is no such item.
    // cReadInPartTried, when not 0: a long list was read for a sample of that many items,
    // and cItemsReadInPart counts those of the sample only (a share of a sample is no count
    // of the list: it is said as what the sample found). Not among the items that could not
    // be read. cReadInPartOwnBlockLost: of them, those whose own block the index does not
    // hold (read from their row and their subnodes), whose properties may still lie
    // elsewhere in the file.
    std::uint64_t cItemsReadInPart = 0;
    std::uint64_t cReadInPartOf = 0;
    std::uint64_t cReadInPartTried = 0;
    std::uint64_t cReadInPartOwnBlockLost = 0;

    // ---- Rows of the Advanced result without readable data ----
    // Of the items its folder tree lists (cTreeItems; cTreeItemsTried of them read, the
    // counts in proportion when fewer), those without readable data (nothing but their
    // class reads: reader/messaging/item_readable.h, the rule the preview and the save
    // apply), in two kinds. cDeletedItemsWithoutData: those the file's own index does not
    // list, deleted items whose data is gone; said after the end text, but no sign of
    // damage: a healthy file keeps such items too, so it leaves Whole() as it is.
    // cListedItemsWithoutData: those its own index lists, live items whose data does not
    // read (the index's account above says them as damage where their data is missing or
    // cannot be read). Together: the rows the save counts as not saved for want of data.
    std::uint64_t cTreeItems = 0;
    std::uint64_t cTreeItemsTried = 0;
    std::uint64_t cDeletedItemsWithoutData = 0;
    std::uint64_t cListedItemsWithoutData = 0;

    bool Whole() const {
        return cBadIndexPages == 0 && cbMissing == 0 && cUnlistedItems == 0 && !bHeaderContradicted &&
               cUnreadableItems == 0 && !bNothingFound && !bNoMailboxData && cUnshownFolders == 0 &&
               cUnshownItems == 0 && cUnreadItems == 0 && cNodePagesFailingChecksum == 0 && cLostIndexPages == 0 &&
               cItemsWithoutData == 0 && cLiveItemsUnreadable == 0 && cItemsOfDamagedId == 0 && !bListedNothing &&
               cItemsNotListed == 0 && cDeepItemsNotFound == 0 && cDeepLostIndexPages == 0 && cDeepItemsLost == 0 &&
               !bNameMapLost && cItemsReadInPart == 0;
    }
};

}  // namespace qv
