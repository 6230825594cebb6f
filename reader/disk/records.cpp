// Room reader/disk/: on-disk structures and their decoding.
#include "reader/disk/records.h"

#include <cstring>

namespace qv {

namespace {
// Keeps the low 40 bits in an 8-byte slot, so its upper 3 bytes are always 0. For example, -1 is
// stored as FF FF FF FF FF 00 00 00, which Link40 sign-extends back to -1.
void PutLink40(std::uint8_t* p, std::int64_t v) {
    PutLe<std::uint64_t>(p, static_cast<std::uint64_t>(v) & 0xFFFFFFFFFFULL);
}
}  // namespace

// Fills the 52-byte snapshot record: three 8-byte ids, nidParent at 24, then three 8-byte link
// slots at 28, 36 and 44. p must hold kDiskSize bytes.
void NodeRecord::Write(std::uint8_t* p) const {
    PutLe(p + 0, nid);
    PutLe(p + 8, bidData);
    PutLe(p + 16, bidSub);
    PutLe(p + 24, nidParent);
    PutLink40(p + 28, iFirstChild);
    PutLink40(p + 36, iParent);
    PutLink40(p + 44, iNextSibling);
}

std::optional<NodeRecord> NodeRecord::Read(const ByteReader& r, std::size_t off) {
    // Once the whole record is taken, every field below lies inside it, so the reads are
    // dereferenced without checks.
    auto s = r.Sub(off, kDiskSize);
    if (!s) return std::nullopt;
    NodeRecord n;
    n.nid = *s->U64(0);
    n.bidData = *s->U64(8);
    n.bidSub = *s->U64(16);
    n.nidParent = *s->U32(24);
    // A slot outside the int32 range becomes the int32 maximum, which no node table reaches.
    n.iFirstChild = NarrowLink(Link40(*s->U64(28)));
    n.iParent = NarrowLink(Link40(*s->U64(36)));
    n.iNextSibling = NarrowLink(Link40(*s->U64(44)));
    return n;
}

void BbtRecord::Write(std::uint8_t* p) const {
    PutLe(p + 0, bid);
    PutLe(p + 8, ib);
    PutLe(p + 16, cb);
    PutLe(p + 18, cRef);
    PutLe(p + 20, dwPadding);
}

std::optional<BbtRecord> BbtRecord::Read(const ByteReader& r, std::size_t off) {
    auto s = r.Sub(off, kDiskSize);
    if (!s) return std::nullopt;
    BbtRecord b;
    b.bid = *s->U64(0);
    b.ib = *s->U64(8);
    b.cb = *s->U16(16);
    b.cRef = *s->U16(18);
    b.dwPadding = *s->U32(20);
    return b;
}

std::optional<PageTail> PageTail::Read(const ByteReader& r, std::size_t off) {
    auto s = r.Sub(off, kDiskSize);
    if (!s) return std::nullopt;
    PageTail t;
    // Offsets are relative to off. With off at page offset 488, ptype falls at 496,
    // UnicodeLayout::kPtypeOffset.
    t.cEnt = *s->U8(0);
    t.cEntMax = *s->U8(1);
    t.cbEnt = *s->U8(2);
    t.cLevel = *s->U8(3);
    t.dwPadding = *s->U32(4);
    t.ptype = *s->U8(8);
    t.ptypeRepeat = *s->U8(9);
    t.wSig = *s->U16(10);
    t.dwCRC = *s->U32(12);
    t.bid = *s->U64(16);
    return t;
}

std::optional<PageTail4K> PageTail4K::Read(const ByteReader& r, std::size_t off) {
    auto s = r.Sub(off, kDiskSize);
    if (!s) return std::nullopt;
    PageTail4K t;
    // All 32 bytes are kept in raw. Only the counts, the level and ptype (page offset 4072) are
    // decoded.
    std::memcpy(t.raw, s->Data(), kDiskSize);
    t.cEnt = *s->U16(0);
    t.cEntMax = *s->U16(2);
    t.cbEnt = *s->U8(4);
    t.cLevel = *s->U8(5);
    t.ptype = *s->U8(16);
    return t;
}

std::optional<BtEntry> BtEntry::Read(const ByteReader& r, std::size_t off) {
    auto s = r.Sub(off, kDiskSize);
    if (!s) return std::nullopt;
    return BtEntry{*s->U64(0), *s->U64(8), *s->U64(16)};
}

void DeepScanHit::Write(std::uint8_t* p) const {
    PutLe(p + 0, ib);
    PutLe(p + 8, cb);
}

std::optional<DeepScanHit> DeepScanHit::Read(const ByteReader& r, std::size_t off) {
    auto s = r.Sub(off, kDiskSize);
    if (!s) return std::nullopt;
    // cb is 32 bits at offset 8, which makes the record 12 bytes.
    return DeepScanHit{*s->U64(0), *s->U32(8)};
}

}  // namespace qv
