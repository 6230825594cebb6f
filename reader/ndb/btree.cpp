// Room reader/ndb/: the node and block layer: file, header, detection, alignment, B-trees, blocks, data and subnode trees.
// The Unicode engine's B-tree operations: thin forwards to the walks in reader/btree.h.
#include "reader/ndb/btree.h"

#include "reader/disk/layout.h"

namespace qv {
namespace {

int NodeChild4K(PstClass& e, std::uint64_t ib) {
    return e.ReadNodeBTreePage4K(ib);
}
int BlockChild4K(PstClass& e, std::uint64_t ib) {
    return e.ReadBlockBTreePage4K(ib);
}

}  // namespace

int PstClass::LoadNodeBTree() {
    const std::uint64_t ibRoot = HeaderRoot<UnicodeLayout>(m_header, TreeKind::Node);
    return Is4KLayout() ? LoadNodeBTreeAs<Unicode4KLayout>(*this, ibRoot, NodeChild4K)
                        : LoadNodeBTreeAs<UnicodeLayout>(*this, ibRoot, NodePageSlot);
}

int PstClass::LoadBlockBTree() {
    const std::uint64_t ibRoot = HeaderRoot<UnicodeLayout>(m_header, TreeKind::Block);
    return Is4KLayout()
               ? LoadBTreeAs<Unicode4KLayout, TreeKind::Block>(*this, ibRoot, BlockChild4K)
               : LoadBTreeAs<UnicodeLayout, TreeKind::Block>(*this, ibRoot, BlockPageSlot);
}

int PstClass::ReadNodeBTreePage(std::uint64_t ibPage) {
    return ReadNodeBTreePageAs<UnicodeLayout>(*this, ibPage, NodePageSlot);
}

int PstClass::ReadNodeBTreePage4K(std::uint64_t ibPage) {
    return ReadNodeBTreePageAs<Unicode4KLayout>(*this, ibPage, NodeChild4K);
}

int PstClass::ReadBlockBTreePage(std::uint64_t ibPage) {
    return ReadBlockBTreePageAs<UnicodeLayout>(*this, ibPage, BlockPageSlot);
}

int PstClass::ReadBlockBTreePage4K(std::uint64_t ibPage) {
    return ReadBlockBTreePageAs<Unicode4KLayout>(*this, ibPage, BlockChild4K);
}

BbtRecord PstClass::ReadBlockRecord(std::int64_t n) {
    BbtRecord rec;
    const PstClass& s = IndexSource();
    if (n < 1 || n >= s.m_llBlockRecordCount || !s.m_fileTemp.IsOpen()) return rec;
    // A reader beside its source uses the source's view as it stands: Follow changes it.
    if (&s == this) m_blockRecordView.Follow(m_fileTemp, n);
    if (auto r = s.m_blockRecordView.Record(s.m_fileTemp, n)) return *r;
    std::uint8_t buf[BbtRecord::kDiskSize] = {};
    s.m_fileTemp.ReadAt(static_cast<std::uint64_t>(n - 1) * BbtRecord::kDiskSize, buf, sizeof buf);
    if (auto r = BbtRecord::Read(ByteReader(buf, sizeof buf))) rec = *r;
    return rec;
}

}  // namespace qv
