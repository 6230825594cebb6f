#pragma once
// The engine: one object per opened mailbox file. It owns the open file, the temporary
// block-record file, the node and block indexes, the named-property list and the Deep
// hit list. Its 24 virtual operations keep a fixed order; the ANSI engine (Pst32Class)
// replaces all but SaveAsEml, and the engine's own recursion goes through the slots so
// the replacement is the one that recurses.
//
// Not safe for concurrent use: the application runs one job on one thread at a time.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "items/dist_list_member.h"
#include "platform/app_services.h"
#include "platform/file.h"
#include "reader/disk/heap_records.h"
#include "reader/disk/layout.h"
#include "reader/messaging/message_summary.h"
#include "reader/ltp/named_prop_index.h"
#include "reader/disk/records.h"
#include "reader/ndb/block_record_view.h"
#include "reader/ndb/flat_index.h"
#include "reader/ndb/scan_facts.h"
#include "items/item_fields.h"

namespace qv {

struct MessageRecord;
struct AttachmentRecord;
class ContentsRowCache;
class ValueReadBound;
namespace btree_detail {
class BlockRecordBatch;
}

inline constexpr std::size_t kHeaderSize = 564;
inline constexpr std::uint32_t kHeaderMagic = 0x4E444221;  // "!BDN"
inline constexpr std::size_t kHeaderCryptOffset = 513;
inline constexpr std::size_t kAnsiHeaderCryptOffset = 461;

// The message store's record key: the bytes of its 0x0FF9 value.
using StoreRecordKey = std::vector<std::uint8_t>;

// Services used when the application gives none: running, progress and notices dropped.
AppServices& DefaultAppServices();

class PstClass {
public:
    PstClass();
    PstClass(const PstClass&) = delete;
    PstClass& operator=(const PstClass&) = delete;

    // ---- The 24 operations, in slot order -------------------------------------------
    virtual int ReadHeader(std::uint8_t cryptSetting);                                  // 0
    virtual int LoadNodeBTree();                                                        // 1
    virtual int ReadNodeBTreePage(std::uint64_t ibPage);                                // 2
    virtual int ReadBlockBTreePage(std::uint64_t ibPage);                               // 3
    virtual int LoadBlockBTree();                                                       // 4
    virtual PropRow* ParsePropertyContext(NamedPropEntry** ppList, std::uint8_t* pHeap,
                                          std::uint16_t cbHeap, SubnodeEntry* pSubnodes); // 5
    virtual std::uint64_t ReadDataTree(std::uint64_t bid, ReadRequest* pRequest,
                                       std::uint64_t llTotal);                          // 6
    virtual int CompareNoCaseN(const char* pszLiteral, const void* pText, int nCount);  // 7
    virtual int CompareNoCase(const char* pszLiteral, const void* pText);               // 8
    virtual int LoadNameToIdMap();                                                      // 9
    virtual SubnodeEntry* ReadSubnodeTree(BlockRecord* pBlock, SubnodeEntry* pList);    // 10
    virtual BlockRecord* LookupBlock(std::uint64_t bid);                                // 11
    virtual PropRow* ReadPropertyContext(NamedPropEntry** ppList, std::uint64_t bid,
                                         SubnodeEntry* pSubnodes);                      // 12
    virtual std::u16string ParseFolderName(NamedPropEntry** ppList, std::uint8_t* pHeap,
                                           std::uint16_t cbHeap, SubnodeEntry* pSubnodes); // 13
    virtual MessageSummary* ParseMessageSummary(NamedPropEntry** ppList, std::uint8_t* pHeap,
                                                std::uint16_t cbHeap,
                                                SubnodeEntry* pSubnodes);               // 14
    virtual int ScanAllPages(std::uint8_t cryptSetting);                                // 15
    virtual int ScanForMissingBlocks();                                                 // 16
    virtual std::int64_t FindAdjustmentFactor();                                        // 17
    virtual std::filesystem::path SaveAsEml(MessageRecord* pMsg, const std::filesystem::path& path,
                                            std::uint64_t nid, std::uint64_t llCounter,
                                            const std::u16string& strBaseName);         // 18
    virtual std::filesystem::path WriteVCard(MessageRecord* pMsg,
                                             const std::filesystem::path& path);        // 19
    virtual std::filesystem::path WriteICalendar(MessageRecord* pMsg,
                                                 const std::filesystem::path& path);    // 20
    virtual int WriteBodyFile(MessageRecord* pMsg, const std::filesystem::path& path);  // 21
    virtual int FillItemFields(MessageRecord* pMsg);                                    // 22
    virtual std::filesystem::path SaveBodyAsEml(MessageRecord* pMsg,
                                                const std::filesystem::path& path,
                                                std::uint64_t nid);                     // 23

    // Declared after the slots so that their order stays; engines are deleted through
    // a PstClass pointer, also the ANSI one.
    virtual ~PstClass();

    // ---- Layout ---------------------------------------------------------------------------
    // The layout this engine reads: ANSI for the ANSI engine whatever any setting says;
    // for the Unicode engine 4 KB pages when m_b4KPages is set, else 512-byte pages.
    FileLayout Layout() const {
        if (m_bAnsiEngine) return FileLayout::Ansi;
        return m_b4KPages ? FileLayout::Unicode4K : FileLayout::Unicode;
    }
    bool Is4KLayout() const { return Layout() == FileLayout::Unicode4K; }
    // Texts in records, summaries and writers are 8-bit in a code page (ANSI files) rather
    // than UTF-16; fixed by the engine's class.
    bool HasAnsiText() const { return m_bAnsiEngine; }

    // ---- File access, header and variant detection ----------------------------------
    int OpenFile(const std::filesystem::path& path);
    int CloseFile();
    // ib plus the adjustment factor; -1 (no position) when the sum does not fit, as for an
    // offset near the top of the range that a damaged index holds.
    std::int64_t AdjustOffset(std::int64_t ib) const {
        std::int64_t pos = 0;
        return __builtin_add_overflow(ib, m_llAdjustment, &pos) ? -1 : pos;
    }
    int IsValidHeader();
    int DetectFileVersion();
    std::uint8_t DetectCryptMethod(int nFileKind);

    // Reads cb bytes at an offset taken from the file's own structures, after
    // adjustment. False (nothing read) when the adjusted range is negative or lies
    // past the end of the file, so a bad offset never reaches a read.
    bool ReadAdjusted(std::uint64_t ib, void* p, std::size_t cb);
    // The same at a raw file position (the scans and the searches).
    bool ReadRaw(std::uint64_t ib, void* p, std::size_t cb);

    // The engine's crypt method: byte 513 of the header copy.
    std::uint8_t CryptMethod() const { return m_header[kHeaderCryptOffset]; }
    void SetCryptMethod(std::uint8_t b) { m_header[kHeaderCryptOffset] = b; }

    // ---- Node and block B-trees and the block-record file ---------------------------
    int ReadNodeBTreePage4K(std::uint64_t ibPage);
    int ReadBlockBTreePage4K(std::uint64_t ibPage);
    // Record n (1-based) of the block-record file; a zeroed record for n outside
    // 1 .. m_llBlockRecordCount - 1 or when the file is not open.
    BbtRecord ReadBlockRecord(std::int64_t n);
    // The block-record file mapped for lookups; it follows the file (see BlockRecordView).
    BlockRecordView m_blockRecordView;
    // The block-index key: the whole identifier with bit 0 (which readers ignore) cleared.
    static std::uint64_t BlockKey(std::uint64_t bid) { return bid & ~std::uint64_t{1}; }
    // Key entered at the end of each load into both indexes; no record belongs to it.
    static constexpr std::uint64_t kIndexSentinel = 999999999999ULL;
    static constexpr std::int32_t kNodeSentinelNumber = 999999;
    // The block-record count never reaches this: every record number fits the index.
    static constexpr std::int64_t kMaxBlockRecordCount = 0xFFFFFFFF;
    // The walk of a damaged tree: the pages already entered (adjusted offsets). A page
    // seen twice ends that branch, so a cycle cannot recurse forever.
    // While a block tree is walked, its leaves' new records gather in one batch, written
    // to the block-record file when it grows large and at the end of the walk (a write per
    // leaf took longer than reading the leaves).
    struct BTreeWalk {
        std::unordered_set<std::uint64_t> visited;
        btree_detail::BlockRecordBatch* pBlockBatch = nullptr;
    };
    BTreeWalk m_btreeWalk;

    // ---- Blocks, data trees and subnode trees ---------------------------------------
    // The data and subnode blocks of a node: malloc'd, the caller frees. Null when no node
    // has this id or its block id is 0 (none); a node whose block the block index lacks
    // gets an absent record (see AbsentBlock), so that the read of the item's part says it.
    BlockRecord* FindDataBlock(std::uint64_t nid);
    BlockRecord* FindSubnodeBlock(std::uint64_t nid);
    BlockRecord* FindSubnodeBlockAny(std::uint64_t nid);  // malloc'd; the caller frees
    int DecodeBlock(std::uint64_t bid, std::uint8_t* pData, std::uint64_t cb, std::uint8_t bMethod);
    std::uint16_t ReadBlockTrailer4K(std::uint32_t cbStored, std::uint64_t ibAdjusted);
    std::uint64_t ReadBlock(std::uint64_t bid, std::uint8_t** ppOut);
    // A block that a part of an item names but the block index lacks: its id, at an offset
    // no file reaches (bFound 0). Reading it fails, and a checked read counts it as damaged,
    // as it does a block whose extent lies past the end of the file.
    static constexpr std::uint64_t kAbsentBlockOffset = ~std::uint64_t{0};
    static BlockRecord AbsentBlock(std::uint64_t nid, std::uint64_t bid) {
        return BlockRecord{nid, bid, kAbsentBlockOffset, 0, 0, 0};
    }
    static bool IsAbsentBlock(const BlockRecord& block) { return block.ib == kAbsentBlockOffset; }
    // LookupBlock for the reads of an item's parts: a block the index lacks is counted in
    // m_cDamagedBlocks, as one that fails its check. The listing and the scans look up with
    // LookupBlock, which counts nothing.
    BlockRecord* LookupPartBlock(std::uint64_t bid);
    std::int64_t ReadBlockData(BlockRecord block, ReadRequest* pRequest);
    // The block of the subnode nid among the list's own entries: those of the first
    // entry's level, up to where the list leaves that level's tree. Entries of nested
    // trees answer only when the list handed in is that tree (SubnodeChildren).
    BlockRecord* FindSubnode(SubnodeEntry* pList, std::uint64_t nid);
    // The list entry FindSubnode answers the block of (null when none).
    static SubnodeEntry* FindSubnodeEntry(SubnodeEntry* pList, std::uint64_t nid);
    // The first entry of an entry's own subnode tree in the list, as a list of its own
    // for FindSubnode; null when the entry has none.
    static SubnodeEntry* SubnodeChildren(SubnodeEntry* pEntry);
    std::uint64_t ReadSubnodeData(std::uint64_t nid, SubnodeEntry* pList, std::uint8_t** ppOut);
    int FreeSubnodeList(SubnodeEntry* pList);
    // A zeroed list entry with its own copy of the block record (pBlock null when none),
    // both in one allocation; null when memory ran out. Released by FreeSubnodeList.
    static SubnodeEntry* NewSubnodeEntry(const BlockRecord* pBlock);
    // The last entry of a subnode list (null for an empty list).
    SubnodeEntry* WalkSubnodeList(SubnodeEntry* pList);
    // One block's data by record, decoded (512-byte layout) or inflated (4 KB layout);
    // nullopt when it cannot be read. bDecode false leaves internal blocks as stored.
    // Every block read is checked against the trailer that ends its unit (block id, size,
    // CRC of the stored bytes) and, in the 4 KB layout, against its inflation: a block that
    // fails is counted in m_cDamagedBlocks, and its bytes are still answered when they can
    // be had (a stream that does not inflate cannot). A block whose extent does not lie
    // in the file (an absent block among them) is counted too, and answers nullopt. The
    // listing's reads (folder names, summaries) are no part of an item that is said to be
    // damaged: they skip the check, so that a scan and a listing cost what they did.
    // Quiet checks the trailer as Trailer does but counts nothing: its verdict goes to
    // *pVouched (true when the trailer vouches for the bytes), for a listing that takes
    // another source over a block that fails.
    enum class BlockCheck : std::uint8_t { Trailer, None, Quiet };
    std::optional<std::vector<std::uint8_t>> ReadBlockBytes(const BlockRecord& block, bool bDecode,
                                                            BlockCheck check = BlockCheck::Trailer,
                                                            bool* pVouched = nullptr);
    // Blocks read so far that failed their checks. The reader of a part of an item notes
    // the count before the part's reads and compares after (DamageWatch).
    std::uint64_t m_cDamagedBlocks = 0;
    // The bound of the value being read, which every block read asks first (see
    // ValueReadBound); null outside such a read.
    ValueReadBound* m_pValueRead = nullptr;
    // Value reads that a stop cut short; a reader that must not hand on a cut item compares.
    std::uint64_t m_cReadsStopped = 0;
    // Node number of the first node (in vector order) with this nid; nullopt when none.
    // Backed by a permanent index that survives the emptying of m_mapNodeIndex.
    std::optional<std::int64_t> FindNodeNumber(std::uint64_t nid);
    // Call after replacing m_vecNodes with a vector of other nodes (same nids in the same
    // order, as after linking, need not).
    void InvalidateNodeLookup() {
        m_vecNodeLookup.clear();
        m_cNodesIndexed = 0;
        m_bNodesSortedByNid = false;
    }
    // Calls fn(node number) for each node with this nid, in vector order, through the
    // lookup as it stands (never rebuilt here: readers beside this engine use it), until
    // fn answers true; answers whether it did.
    template <class Fn>
    bool ForEachNodeNumber(std::uint64_t nid, Fn&& fn) const;
    // Set when a capture could not hold all of an item's data: what was copied is a
    // prefix. The writer clears it before a capture and checks it after.
    std::uint8_t m_bCaptureCut = 0;
    // The permanent node lookup, rebuilt when the vector grows: (low 32 bits of the nid,
    // node number) sorted, 8 bytes a node; a lookup compares the whole nid of the nodes it
    // names (a nid is 32 bits wide; only a damaged entry has more). A vector already in
    // nid order (as the node B-tree lists its nodes) is its own lookup:
    // m_bNodesSortedByNid is then set and the list stays empty.
    struct NodeLookupEntry {
        std::uint32_t nidLow;
        std::int32_t iNode;
        bool operator<(const NodeLookupEntry& o) const {
            return nidLow != o.nidLow ? nidLow < o.nidLow : iNode < o.iNode;
        }
    };
    std::vector<NodeLookupEntry> m_vecNodeLookup;
    std::size_t m_cNodesIndexed = 0;
    bool m_bNodesSortedByNid = false;
    int m_nDataTreeDepth = 0;      // nesting of ReadDataTree through its slot
    int m_nSubnodeTreeDepth = 0;   // nesting of ReadSubnodeTree through its slot
    std::unordered_set<std::uint64_t> m_setSubnodeBlocks;  // subnode blocks entered
    bool m_bSubnodeTreeCut = false;  // the tree being read left something out

    // ---- Heap-on-node, property and table contexts; named properties ----------------
    // A heap spread over the data blocks of an XBLOCK. The buffer is taken over and freed.
    PropRow* ReadPropertyContextXBlock(NamedPropEntry** ppList, std::uint8_t* pXBlock,
                                       std::uint16_t cbXBlock, SubnodeEntry* pSubnodes);
    // The writers' form: the heap stays the caller's; the subnode ids of the plain-text
    // and HTML bodies are reported in *pBody (which may be null).
    PropRow* ParsePropertyContextBody(NamedPropEntry** ppList, const std::uint8_t* pHeap,
                                      std::uint16_t cbHeap, SubnodeEntry* pSubnodes,
                                      BodySubnodeIds* pBody);
    // Item range of a heap id in a single-block heap of cbHeap bytes: 0, or -1 when the
    // heap id is 0 or negative, its page-map words do not lie in the heap, either word is
    // negative or lies past the heap. An end below the start is answered as read.
    static int GetHidRange(const std::uint8_t* pHeap, std::size_t cbHeap, std::uint16_t ibHnpm,
                           std::uint32_t hid, HeapItemRange* pRange);
    // Item range of the low 16 bits of a heap id inside one block of a multi-block heap:
    // 1, or 0 when the page map or the item does not lie inside the block.
    static int GetHeapPageRange(const std::uint8_t* pBlock, std::uint64_t cbBlock,
                                std::uint64_t ibHnpm, std::uint16_t hid, HeapItemRange* pRange);
    // The page-map bounds of item iItem (1-based) of one heap block; 1 or 0 as above.
    static int PageMapRange(const std::uint8_t* pBlock, std::uint64_t cbBlock, std::uint64_t ibHnpm,
                            std::uint32_t iItem, HeapItemRange* pRange);
    // Resolves an HNID over a block list (heap id: block hnid >> 16) or the subnode list
    // (subnode id). 0 on success, else non-zero with an empty span. Frees what the span
    // owned before.
    int ResolveHnid(SubnodeEntry* pSubnodes, const HeapBlockList* pBlocks, std::uint32_t hnid,
                    HeapSpan* pSpan);
    // Reads every data block named by an XBLOCK buffer (first word 0x0101, entry count not
    // a heap signature) into *pList with ReadBlock. 1 when the buffer is such an XBLOCK
    // (unreadable blocks are kept empty), 0 when not (the list stays empty). The buffer
    // stays the caller's. Each block, and the list, keeps whether its reads failed their
    // checks, for a reader that believes what each block holds apart.
    int LoadHeapBlocks(const std::uint8_t* pXBlock, std::size_t cbXBlock, HeapBlockList* pList);
    static void FreeHeapBlocks(HeapBlockList* pList, HeapSpan* pSpans = nullptr,
                               std::size_t cSpans = 0);
    // The low byte of each UTF-16LE unit up to the first unit whose low byte is zero;
    // malloc'd, zero-terminated; the caller frees it. Null only when memory runs out.
    static char* NarrowUnicode(const std::uint8_t* p, std::size_t cb);
    static int FreePropRows(PropRow* pRows);
    int FreeNamedPropList(NamedPropEntry* pHead);
    // The list made from a name-to-id entry stream and string stream, sorted by mapped
    // id (later records first among equal ids); null when the stream holds no record.
    // Throws std::bad_alloc.
    static NamedPropEntry* BuildNamedPropList(const std::uint8_t* pEntries, std::size_t cbEntries,
                                              const std::uint8_t* pStrings, std::size_t cbStrings);
    // Parses a heap whose blocks are already loaded, with the rules of the XBLOCK parser.
    // The blocks stay the caller's.
    PropRow* ParseHeapBlockList(NamedPropEntry** ppList, const HeapBlockList* pBlocks,
                                SubnodeEntry* pSubnodes);
    // The list entry that a raw property id maps to (first entry with that mapped id).
    const NamedPropEntry* FindNamedProp(NamedPropEntry** ppList, std::uint32_t rawId);
    NamedPropIndex m_namedPropIndex;  // lookup cache over *m_ppNamedPropList

    // ---- Folder tree, folder names and summaries ------------------------------------
    // Links every node to its parent (first-child / next-sibling chains, children in the
    // reverse of their vector order; a node whose parent id is unknown goes under record
    // 0, as do a folder whose parent is no folder and a message whose parent is no folder
    // or itself), notes the deleted-items node, reads the store's record key, and answers a copy
    // of the linked vector. Links from an earlier call are reset first, and a parent
    // chain that loops is cut at one node, which goes under record 0, so every walk of
    // the tree ends. Stops early, partly linked, when the job is stopped.
    std::vector<NodeRecord> BuildFolderTree();
    // The same linking, in place, without the copy: a scan keeps the linked vector where
    // it is, and a large file's nodes are never held twice.
    void LinkFolderTree();
    // Puts node i at the head of its parent's child list; a root (nid == nidParent, a
    // message never is one), the placeholder record 0 and a node whose parent is itself or
    // out of range stay unlinked.
    int LinkNodeToParent(std::int64_t i);
    // Display name (0x3001) of a folder node, its NID type name when no name can be read,
    // or an empty string when its block lies past the end of the file.
    std::u16string GetFolderName(std::uint64_t nid);
    // The folder name of a heap spread over the data blocks of an XBLOCK. Takes over and
    // frees the XBLOCK buffer.
    std::u16string ParseFolderNameXBlock(NamedPropEntry** ppList, std::uint8_t* pXBlock,
                                         std::uint16_t cbXBlock, SubnodeEntry* pSubnodes);
    // The 32 NID type names, indexed by the low five bits of a node id.
    static std::u16string GetNidTypeName(std::uint64_t nid);
    static int GetNidType(std::uint64_t nid) { return static_cast<int>(nid & 0x1F); }
    // Reads the record key (0x0FF9) of the message store node into m_storeRecordKey, with
    // the wastebasket's node (0x35E3) and the store's code page (0x3FFD, else 0x3FDE):
    // 0 when its block lies past the end of the file, else 1 (also without a key).
    int ReadStoreRecordKey(std::uint64_t nid);
    // m_nFolderNameCodePage: for an ANSI store that names no code page, the one its first
    // items name when they all agree; else 0. Reads a bounded number of items.
    void LearnFolderNameCodePage();
    // m_llDeletedItemsIndex: the last node record of the store's wastebasket folder (read
    // with the record key), else of node 0x8062; unchanged when neither is there.
    void FindDeletedItems();
    // Takes over and frees the heap; answers &m_storeRecordKey (empty when not found).
    const StoreRecordKey* ParseRecordKey(NamedPropEntry** ppList, std::uint8_t* pHeap,
                                         std::uint16_t cbHeap, SubnodeEntry* pSubnodes);
    // The item-list fields of one message node in m_summary (never null). Every field is
    // reset first; a node that cannot be read gets "Unknown"/"unknown" in To, From,
    // Subject and class and nothing else; a readable one "N/A" for each missing time.
    MessageSummary* GetMessageSummary(std::uint64_t nid);
    // Slot 14's twin for a heap spread over an XBLOCK's data blocks; takes over and
    // frees the XBLOCK buffer; null when the heap cannot be read.
    MessageSummary* ParseMessageSummaryXBlock(NamedPropEntry** ppList, std::uint8_t* pXBlock,
                                              std::uint16_t cbXBlock, SubnodeEntry* pSubnodes);
    // Node data of one node as the folder-name and summary readers want it: a decoded
    // (or inflated) heap block, or an internal block as stored. nullopt when the node or
    // its block is unknown or unreadable; bPastEnd is set when its offset lies past the
    // end of the file. A listing read: the block is not checked against its trailer,
    // unless pVouched is given: the trailer is then checked without counting (see
    // BlockCheck::Quiet) and *pVouched says whether it vouches for the bytes.
    struct NodeBlockBytes {
        std::vector<std::uint8_t> bytes;
        bool bInternal = false;
    };
    std::optional<NodeBlockBytes> ReadNodeBlock(std::uint64_t nid, bool& bPastEnd, bool* pVouched = nullptr);

    // ---- Whole messages, recovery scans, RTF, base64 ---------------------------------
    // Recovery scans (Advanced: ScanAllPages, MarkMissingBlocks, ScanForMissingBlocks;
    // Deep: CarvePropertyContexts, ReadSummaryAt). The scans catch no file error: it
    // reaches the caller, with what was read so far kept.
    // Notes in m_mapMissingBlocks the data and subnode blocks of the deleted-items
    // folder's direct children that the block index lacks. Always 1.
    int MarkMissingBlocks();
    // Appends to m_vecCarvedHeaps every property-context heap found in the raw file
    // (encoding setting 0 or 1; other settings find nothing) and answers a copy of it.
    // Hits are in ascending file order. Progress 0..10000, ending at 10000.
    std::vector<DeepScanHit> CarvePropertyContexts(std::uint8_t cryptSetting);
    // The summary of a carved heap at a raw offset (m_summary), or null when the extent
    // is empty, longer than 65535 bytes, beyond the file or unreadable.
    MessageSummary* ReadSummaryAt(std::uint64_t ib, std::uint32_t cb);
    // The heap of a carved extent as decoded data blocks: one block, or the data blocks
    // of an XBLOCK in order; empty when nothing can be read (see reader/recovery/carving.h).
    // A property context whose links to its tree are broken comes with them found again;
    // pTreeLost, when given, tells one whose tree could not be found (carved_tree.h).
    std::vector<std::vector<std::uint8_t>> LoadCarvedHeap(std::uint64_t ib, std::uint32_t cb,
                                                          bool* pTreeLost = nullptr);
    // The property rows of a heap given as decoded data blocks (one block, or the data
    // blocks of an XBLOCK in order); null when it cannot be parsed. The blocks stay the
    // caller's.
    PropRow* ParseLoadedHeap(NamedPropEntry** ppList,
                             const std::vector<std::vector<std::uint8_t>>& blocks);
    // The summary of a heap joined from several decoded blocks (m_summary), or null.
    MessageSummary* ParseMessageSummaryBlocks(const std::vector<std::vector<std::uint8_t>>& blocks);
    // Data blocks of the carved XBLOCKs: block key -> raw offset and stored size. Filled by
    // the carving, and by one search of the file when a restored hit list needs it.
    std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint16_t>> m_mapCarvedBlocks;
    // Set once that search was made, or when the carving found every data block of
    // every XBLOCK among its hits (the search would add nothing).
    std::uint8_t m_bCarvedBlocksSearched = 0;
    // The searches made (each reads every hit): a count for tests.
    std::uint32_t m_cCarvedBlockSearches = 0;
    // Threads the carving and the search for carved XBLOCKs' data blocks read the file on
    // (0: one per core). The hits are the same with any number.
    unsigned m_nCarveThreads = 0;
    // The search for the data blocks of every carved XBLOCK that the map lacks, made once
    // (the reads of carved heaps make it when they first miss a block). Readers beside
    // this engine need it made before they start.
    void SearchCarvedBlocks();

    // One message node with its attachment table and each attachment's own properties,
    // decoded into a new record. A message whose own heap cannot be read is assembled from
    // what reads of its other parts (the envelope its folder's contents table keeps, the
    // bodies, recipients and attachments its subnodes keep) and says DAMAGED_PROPERTIES;
    // null when nothing of it reads. The caller owns the record and releases it with
    // FreeMessage.
    MessageRecord* ReadMessage(NamedPropEntry** ppList, std::uint64_t nid);
    // The contents-table rows that ReadMessage takes the envelope of a message from when the
    // message's own heap cannot be read (made at its first need; see contents_row.h).
    std::shared_ptr<ContentsRowCache> m_pContentsRows;
    // ReadMessage with the engine's named-property list, plus the entry identifier text
    // (flags, store record key, node id as uppercase hex, UTF-16) when a store key is known.
    MessageRecord* ReadMessageWithEntryId(std::uint64_t nid);
    // The property rows of a carved heap at a raw file offset, named properties mapped
    // through ppList (null: not mapped); null when it is not readable. The caller frees
    // them with FreePropRows.
    PropRow* ReadCarvedRows(std::uint64_t ib, std::uint32_t cb, NamedPropEntry** ppList);
    // Deep mode's named-property map (reader/recovery/deep_name_map.cpp): the file's own
    // map, found through the node and block B-trees when they lead to it, else in the
    // carved heap that holds it (the newest copy: the one with the most entries). From
    // then on the parsers leave out a named property (raw id 0x8000 and up) that the map
    // does not resolve, so that no field is filled with another property's value. 1 when
    // a map was loaded, 0 when none could be read (the list is then empty).
    int LoadDeepNameToIdMap();
    // Set by LoadDeepNameToIdMap, and by LoadNameToIdMap when the file's map cannot be read:
    // named properties that the list does not map are left out.
    std::uint8_t m_bLeaveOutUnmappedNames = 0;
    // Named values left out so far for want of a map entry. The reader of an item notes the
    // count before its reads and compares after (NamedFieldsWatch), as DamageWatch does.
    std::uint64_t m_cNamedValuesLeftOut = 0;
    // The file's own map could not be read (only a carved copy of it, or none): a named value
    // left out is then a field lost, which its item names ("named fields"). A value the
    // file's own map does not resolve is the file's own gap, passed over in every mode.
    std::uint8_t m_bNameMapIncomplete = 0;
    // A carved heap at a raw file offset (no adjustment) of cb bytes: the message's own
    // properties only, no attachments, no subnode values. Null when it is not readable.
    MessageRecord* ReadMessageAt(std::uint64_t ib, std::uint32_t cb);
    // True when a body of that carved heap (plain text, HTML or compressed RTF) is kept in
    // one of its subnodes: Deep mode has no block index to find them, so ReadMessageAt
    // gives that body without its text. False too when the heap is not readable.
    bool CarvedBodyInSubnode(std::uint64_t ib, std::uint32_t cb);
    // Releases a record from the reads above or from a writer's own decode; null is fine.
    // Always 1.
    int FreeMessage(MessageRecord* pMsg);
    // Brings an attachment's data into the capture buffer (when m_bCaptureData is raised)
    // and stores the byte count in llDataSize: 1, or -1 when the data block is unknown
    // (llDataSize unchanged). An all-ones llDataBid reads nothing. The data is bounded by
    // m_cbCaptureBuffer; m_bCaptureCut is raised when it did not fit, and llDataSize then
    // counts what was captured. ppList and pCapture are not used.
    int ReadAttachmentData(NamedPropEntry** ppList, AttachmentRecord* pAtt, const void* pCapture);
    // Hands an attachment's data (the block or data tree of llDataBid) to fnSink block by
    // block, in order, without a buffer of the whole; fnSink answers false to stop. The
    // bytes delivered before a block that cannot be read are a prefix of the data.
    // Answers the bytes read, -1 when the data block is unknown, 0 for an all-ones or a
    // null record. Overwrites m_blockAttachment; never captures. Raises the record's
    // bDamaged when a block of the data failed its checks.
    using DataSink = std::function<bool(const std::uint8_t*, std::size_t)>;
    std::int64_t StreamAttachmentData(AttachmentRecord* pAtt, const DataSink& fnSink);
    // Set while a save that writes bodies in pieces (EML, MBOX, MSG) reads its item:
    // ReadMessage then leaves a plain or HTML body or a compressed RTF of kLeftBodyMin bytes
    // or more in the file. Its blocks are read once and checked, but not held; the record
    // keeps where it lives (MessageEnvelope::llPlainBodyBid, llHtmlBodyBid,
    // llRtfCompressedBid) and its size. A value is left when its blocks give what the whole
    // read would hold (damaged blocks too: that read counts them and marks the value) and,
    // for a text, it starts with a character; any other is read whole as
    // always, so an item names the same damage either way.
    std::uint8_t m_bLeaveLargeBodies = 0;
    static constexpr std::uint64_t kLeftBodyMin = 1 << 20;
    // The values the parse of the item's own heap left in the file (PropValue::bInFile),
    // for ReadMessage to place in the record; emptied by it.
    struct LeftValue {
        PropValue* pValue;
        std::uint32_t nid;   // its subnode
        std::uint64_t bid;   // the top block of its data
        std::uint64_t cb;    // its size, as its blocks give it
        std::uint64_t cDamaged;  // the damaged blocks its check counted
    };
    std::vector<LeftValue> m_leftValues;
    // A value left in the file (the data block or tree of bid) to fnSink block by block,
    // the bytes the whole read of the value holds; the bytes handed on, -1 when that read
    // answers none. The read that left the value counted its damage: this one counts none.
    std::int64_t StreamValueData(std::uint64_t bid, const DataSink& fnSink);
    // Reads the bodies the record left in the file into it, as a read without
    // m_bLeaveLargeBodies holds them (one that cannot be read whole is held as far as it
    // read). which: all of them, the plain and HTML texts only, or the compressed RTF only.
    enum class LeftKinds : std::uint8_t { All, Texts, Rtf };
    void HoldLeftBodies(MessageRecord* pMsg, LeftKinds which = LeftKinds::All);
    // The block of an attachment's data (llDataBid), for the two reads above. A non-zero id
    // that the index lacks is data lost: counted as damaged, and the record's bDamaged raised.
    BlockRecord* LookupAttachmentData(AttachmentRecord& att);
    // The attachment table of a message and each attachment's own heap, into pMsg. When the
    // table cannot be read whole, the attachment objects of the subnode list that it does
    // not list are added after its rows; an attachment whose own heap fails its checks or
    // names another attachment keeps its row's name, size and method.
    void ReadAttachments(NamedPropEntry** ppList, MessageRecord* pMsg, SubnodeEntry* pSubnodes);
    // The largest RAWSIZE that DecompressRtf accepts (30 MiB).
    static constexpr std::uint32_t kMaxRtfRawSize = 0x1E00000;
    // RTF text of a compressed-RTF stream of cbStream bytes (header first): malloc'd, the
    // caller frees it; zero-terminated, at most RAWSIZE + 20 bytes with the terminator.
    // *pcbText (when given) gets the text length. A stream cut short gets closing braces
    // for its open groups. Null when the header is incomplete, RAWSIZE is above
    // kMaxRtfRawSize or memory runs out.
    static char* DecompressRtf(const std::uint8_t* pStream, std::size_t cbStream,
                               std::size_t* pcbText = nullptr);
    // Base64 of cb bytes, standard alphabet with padding, no line breaks.
    static std::string Base64Encode(const std::uint8_t* p, std::size_t cb);

    // ---- Item decoder ----------------------------------------------------------------
    // Decodes property rows into pMsg and its sub-records: -1 for a null record, else 0
    // (also when memory ran out; what was filled stays). Values without a use are freed
    // and their data pointers nulled; the rows stay the caller's. With a non-null
    // pAttachmentCursor the rows are an attachment table's or an attachment's own, and
    // fill only attachment records.
    int FillMessageRecord(PropRow* pRows, MessageRecord* pMsg);
    // Appends the one-off members of a member blob to *pInto and answers pInto.
    std::vector<DistListMember>* ParseDistListMembers(const std::uint8_t* pData, std::size_t cb,
                                                      const std::u16string& strLabel,
                                                      std::vector<DistListMember>* pInto);
    // Append the values of a multi-valued string to *pInto and answer pInto: 8-bit text
    // in ANSI files (first form), UTF-16 always (W form).
    std::vector<std::u16string>* ParseMultiValueStrings(const std::uint8_t* pData, std::size_t cb,
                                                        std::vector<std::u16string>* pInto);
    std::vector<std::u16string>* ParseMultiValueStringsW(const std::uint8_t* pData, std::size_t cb,
                                                         std::vector<std::u16string>* pInto);
    // The voting options of a verb stream (the verbs after "Reply to Folder"), joined by ",".
    std::u16string ParseVotingOptions(const std::uint8_t* pData, std::size_t cb);


    // ---- Writers ---------------------------------------------------------------------
    // Saves attachment n (1-based) of the item at path: its raw bytes, or an embedded
    // item (found through the item's subnodes, nid) as .eml, .ics or .vcf text at path
    // with that extension appended (a free numbered name when that one exists). Answers
    // the path of the file written, or an empty path when nothing was saved (no such
    // attachment, data block missing, embedded item without a class, write failure).
    std::filesystem::path SaveAttachment(MessageRecord* pMsg, std::filesystem::path path,
                                         std::int32_t n, std::uint64_t nid);
    // Empties m_itemFields (texts empty, everything else 0). Always 1.
    int ResetItemFields();
    // Base64 without line breaks into m_strBase64; answers the text length.
    int Base64EncodeToString(const std::uint8_t* pData, std::uint32_t cb);
    // Base64 without line breaks into a new malloc'd block (text and two zero bytes) that
    // the caller frees; answers the text length, or -1 (*ppOut null) when memory runs out.
    int Base64EncodeAlloc(std::uint8_t** ppOut, const std::uint8_t* pData, std::uint32_t cb);
    // Zero-terminated 8-bit text in a code page (0: the ANSI code page) as UTF-16.
    static std::u16string MultiByteToCString(unsigned codePage, const char* psz);
    // The same text as UTF-8 in a new malloc'd block followed by two zero bytes; null when
    // memory runs out. The caller frees it.
    static std::uint8_t* ConvertToUtf8(unsigned codePage, const char* psz);
    // A record text as UTF-16: the Unicode engine's texts are UTF-16LE, the ANSI
    // engine's 8-bit in the ANSI code page; both end at their first zero character.
    std::u16string RecordText(const std::uint8_t* p) const;
    // The code page of an ANSI item's 8-bit texts: its own (a Windows code page, 0 when
    // it stores none) or else the store's; 0 (the process setting) in Unicode files.
    unsigned ItemCodePage(unsigned ownCodePage) const;
    // Both EML writers: one shared body, with or without the envelope fields.
    std::filesystem::path WriteEml(MessageRecord* pMsg, const std::filesystem::path& path,
                                   std::uint64_t nid, std::uint64_t llCounter,
                                   const std::u16string& strBaseName, bool bEnvelope);
    // 1 adds a leading plain-text part to every EML written; the application copies its
    // setting in. Read once per message.
    std::atomic<int> m_bEmlPlainTextBody{0};
    // Folder for the writers' temporary files (embedded items); empty: the system's
    // temporary folder. The application points it at its work folder.
    std::filesystem::path m_pathWorkFolder;
    // Nesting of the EML writer through its slot (embedded mail inside embedded mail).
    int m_nEmlDepth = 0;
    // The own subnode tree of the embedded item that the writer of the enclosing item
    // hands to a nested writer call (node id 0): set for the length of that call only,
    // owned by the caller. The nested item's attachments, recipients and large values
    // live there, at every level of nesting.
    SubnodeEntry* m_pEmbeddedSubnodes = nullptr;
    // The first blocks of the own subnode trees of the embedded items open now, holder
    // before held: an item whose tree starts where one of theirs does is held in itself.
    std::vector<std::uint64_t> m_vecOpenEmbeddedTrees;

    // ---- Reading beside another engine ------------------------------------------------
    // An engine attached to a source reads the same mailbox with its own file handle and
    // buffers but finds nodes, blocks and named properties in the source's indexes, which
    // it only reads: several such readers can work on their own threads at once, as long
    // as nothing changes the source meanwhile. Attach opens the file again and copies the
    // settings and the header; false when the file cannot be opened. The source must
    // outlive the reader, and PrepareSharedReads must have run on it since its indexes
    // last changed.
    bool AttachToSource(const PstClass& source);
    void PrepareSharedReads();
    // An engine made to be attached: it never holds a folder tree, so it is built without
    // the tree-item map's table (400 KB zeroed for each reader of each batch otherwise).
    struct AttachedReaderTag {};
    explicit PstClass(AttachedReaderTag);
    const PstClass& IndexSource() const { return m_pIndexSource ? *m_pIndexSource : *this; }
    const PstClass* m_pIndexSource = nullptr;

    // ---- Data --------------------------------------------------------------------------
    File m_fileOst;
    File m_fileTemp;
    BlockRecord m_blockLookup;
    // Stands in for the progress window: progress, the running flag and notices.
    AppServices* m_pServices;
    std::uint8_t* m_pCaptureBuffer = nullptr;  // not owned: the writer that sets it frees it
    std::size_t m_cbCaptureBuffer = 0;         // its capacity; every copy is bounded by it
    std::uint8_t m_bCaptureData = 0;
    std::string m_strBase64;
    std::uint8_t* m_pCaptureWrite = nullptr;
    std::int64_t m_llNodeCount = 1;
    std::int64_t m_llBlockRecordCount = 1;
    std::int64_t m_llDeletedItemsIndex = 0;
    std::int64_t m_llAdjustment = 0;
    std::uint64_t m_llFileSize = 0;
    // What the scan of the open file could not read; emptied when a file is opened.
    ScanFacts m_scanFacts;
    // The node-tree leaves the header's roots lead to, as the page scan found them intact:
    // raw position and how many folders and messages each lists, in file order. The
    // accounting after the missing-block search reads some of them again, then lets them go.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> m_vecLiveNodeLeaves;
    // The node-tree pages those roots lead to that failed their checks where listed (raw
    // positions, few): read as they stand by the same accounting, then let go.
    std::vector<std::uint64_t> m_vecLostNodePages;
    // 4 KB pages with zlib-compressed blocks: set by the Unicode header reads and the 4 KB
    // setting. Read it through Layout(): an ANSI engine never takes the 4 KB path.
    std::uint8_t m_b4KPages = 0;
    // Distribution-list members and multi-valued strings belong to each decoded record
    // (MessageRecord::pDistListMembers and the two string lists), not to the engine, so
    // two items never share or empty each other's lists.
    // Messages directly under a folder, by the folder's node number (the key of its tree
    // item); only folders with messages. The folder tree fills it, listing and search read it.
    std::unordered_map<std::uint64_t, std::int64_t> m_mapTreeItemNode;
    std::vector<std::u16string> m_vecCategoryLabels;
    FlatIndex<std::int32_t> m_mapNodeIndex;
    std::vector<DeepScanHit> m_vecCarvedHeaps;
    // The hits that stand for a message the file's own index lists (one bit per hit, set
    // by the Deep accounting), until the Deep list tells whether each gave a message.
    std::vector<bool> m_vecDeepIndexedHits;
    // Record numbers are held in 32 bits: 4 bytes less per block of a large file. No more
    // than kMaxBlockRecordCount - 1 records are ever entered.
    FlatIndex<std::uint32_t> m_mapBlockIndex;
    std::map<std::uint64_t, std::uint8_t> m_mapMissingBlocks;
    std::vector<NodeRecord> m_vecNodes;
    std::uint8_t m_header[kHeaderSize] = {};
    PageTail m_pageTail;
    PageTail4K m_pageTail4K;
    BtEntry m_btEntry;
    NodeRecord m_nodeCurrent;
    BbtRecord m_bbtRecordCurrent;
    NamedPropEntry** m_ppNamedPropList = nullptr;
    MessageSummary m_summary;
    BlockRecord m_blockAttachment;
    DeepScanHit m_hitCurrent;
    StoreRecordKey m_storeRecordKey;  // the message store's record key (0x0FF9), for entry ids
    // The store's code page for 8-bit texts (0x3FFD, else 0x3FDE's family; 0 none) and the
    // node its wastebasket entry id (0x35E3) names (0 none); read with the record key.
    unsigned m_nStoreCodePage = 0;
    unsigned m_nFolderNameCodePage = 0;  // see LearnFolderNameCodePage
    std::uint64_t m_nidStoreWastebasket = 0;
    BlockTrailer4K m_trailer4K;
    ItemFieldRecords m_itemFields;
    // Scan settings copied in by the application before the first read; atomic because
    // the UI thread writes them and the worker reads them. The file type is kept for the
    // application's own use; what the engine reads follows its class (Layout()).
    std::atomic<int> m_nFileType{0};
    std::atomic<int> m_bNonEnglishSupport{0};
    std::atomic<int> m_nCryptSetting{0};

protected:
    // The ANSI engine's construction: everything as for the Unicode engine, but the
    // engine reads the ANSI layout and 8-bit texts from then on.
    struct AnsiEngineTag {};
    explicit PstClass(AnsiEngineTag);
    PstClass(AnsiEngineTag, AttachedReaderTag);

    // The adjustment search for a layout's page positions; see FindAdjustmentFactor.
    std::int64_t SearchAdjustment(FileLayout layout);
    // The header of a layout (its size as the layout has it) at the adjustment factor into
    // m_header, the rest zeroed, with cryptSetting in place of the file's own method. 1, or
    // 0 when it cannot be read whole or lacks the magic.
    int ReadHeaderOf(FileLayout layout, std::uint8_t cryptSetting);

private:
    PstClass(bool bAnsiEngine, bool bTreeItemTable);
    const bool m_bAnsiEngine;
};

template <class Fn>
bool PstClass::ForEachNodeNumber(std::uint64_t nid, Fn&& fn) const {
    if (m_bNodesSortedByNid) {
        auto it = std::lower_bound(m_vecNodes.begin(), m_vecNodes.end(), nid,
                                   [](const NodeRecord& n, std::uint64_t v) { return n.nid < v; });
        for (; it != m_vecNodes.end() && it->nid == nid; ++it)
            if (fn(static_cast<std::int64_t>(it - m_vecNodes.begin()))) return true;
        return false;
    }
    const auto nidLow = static_cast<std::uint32_t>(nid);
    auto it = std::lower_bound(m_vecNodeLookup.begin(), m_vecNodeLookup.end(), nidLow,
                               [](const NodeLookupEntry& e, std::uint32_t v) { return e.nidLow < v; });
    for (; it != m_vecNodeLookup.end() && it->nidLow == nidLow; ++it) {
        const auto i = static_cast<std::size_t>(it->iNode);
        if (i < m_vecNodes.size() && m_vecNodes[i].nid == nid && fn(static_cast<std::int64_t>(i))) return true;
    }
    return false;
}

// Whether one of the engine's counters grew between the watch's making and a call of Seen.
template <std::uint64_t PstClass::*Counter>
class CounterWatch {
public:
    explicit CounterWatch(const PstClass& e) : m_e(e), m_nAtStart(e.*Counter) {}
    bool Seen() const { return m_e.*Counter != m_nAtStart; }

private:
    const PstClass& m_e;
    std::uint64_t m_nAtStart;
};

// Whether any block read since the watch was made failed its checks.
using DamageWatch = CounterWatch<&PstClass::m_cDamagedBlocks>;
// Whether the reads since the watch was made left out a named value the map does not resolve.
using NamedFieldsWatch = CounterWatch<&PstClass::m_cNamedValuesLeftOut>;
// Whether a stop cut short a value read since the watch was made.
using StoppedReadWatch = CounterWatch<&PstClass::m_cReadsStopped>;

}  // namespace qv
