/*
 * Read checks the header, gathers the FAT through the header and DIFAT sectors, then reads the
 * directory, mini FAT and mini stream as chains, and only then walks the storage tree from the
 * root entry. Every sector that a chain or the FAT and DIFAT lists take is tagged in m_owner, and
 * every mini sector in m_miniOwner, so a second claim fails at once and a sector still marked in
 * use but never tagged fails at the end. Walk and ReadStorage mark each directory entry they reach
 * in m_seen, and entries left unmarked must be zeroed. The helpers depend on Read's order, since
 * Chain needs m_fat and m_owner already set up.
 */
#pragma once
// A small compound-file reader for the tests: it gives the tree a file holds and checks
// what python3-olefile lets pass: every chain in range and ending where its size says, no
// sector or mini sector in two chains or left unaccounted for, unused directory slots as
// the format marks them, and each storage's children a red-black search tree in the
// format's order (shorter names first, then case-blind). Throws with the first rule broken.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/text.h"
#include "writers/msg/cfb_writer.h"

namespace cfbtest {

using qv::msg::CfbStorage;

// These are the format's special FAT values: a free sector, the end of a chain, a sector holding
// the FAT and a sector holding the DIFAT. kNoStream is the empty directory link.
inline constexpr std::uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSect = 0xFFFFFFFD, kDifSect = 0xFFFFFFFC;
inline constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

// Case-blind key of the reader: ASCII and Latin-1 letters, enough for the names used here.
inline std::u16string Key(std::u16string s) {
    // Each lowercase unit moves down by 0x20 to its capital, and 0xF7 inside the Latin-1 range is
    // skipped. Units outside these ranges compare by raw code unit.
    for (char16_t& c : s)
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c = static_cast<char16_t>(c - 0x20);
    return s;
}

// Length in UTF-16 units decides first, so u"b" comes before u"A1". At equal length the keys
// compare, so u"a" comes before u"B", and neither of u"Name" and u"NAME" comes before the other.
inline bool Before(const std::u16string& a, const std::u16string& b) {
    return a.size() != b.size() ? a.size() < b.size() : Key(a) < Key(b);
}

class Reader {
public:
    // The reader keeps only a reference to file, so the string must outlive it.
    explicit Reader(const std::string& file) : m_file(file) {}

    // The tree the file holds; throws with the first rule broken.
    CfbStorage Read() {
        // The header fills the first 512 bytes and every sector is 512 bytes, so a file holds at
        // least the header and one sector.
        if (m_file.size() < 1024 || m_file.size() % 512 != 0) Fail("size not whole sectors");
        // Sector s starts at byte (s + 1) * 512, so a 1536-byte file has sectors 0 and 1.
        m_cSect = m_file.size() / 512 - 1;
        static constexpr std::uint8_t kSig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        if (std::memcmp(m_file.data(), kSig, 8) != 0) Fail("signature");
        // The fields are minor version 0x3E, major version 3, byte order mark 0xFFFE, sector shift
        // 9 (512 bytes), mini sector shift 6 (64 bytes), a directory sector count of zero as
        // version 3 keeps it, and the 4096-byte mini stream cutoff.
        if (U16(24) != 0x3E || U16(26) != 3 || U16(28) != 0xFFFE || U16(30) != 9 || U16(32) != 6 || U32(40) != 0 ||
            U32(56) != 4096)
            Fail("header fields");
        for (std::size_t i = 8; i < 24; ++i)
            if (m_file[i] != 0) Fail("header class id");
        ReadFat();
        // m_owner is sized only after ReadFat has run, so FAT and DIFAT sectors can be claimed
        // against m_fat.
        m_owner.assign(m_cSect, 0);
        // Tags 1 and 2 mark FAT and DIFAT sectors. The chains below take 3 for the directory, 4
        // for the mini FAT, 5 for the mini stream and 6 for large streams. Only whether a tag is
        // set is ever checked.
        for (std::uint32_t s : m_fatSectors) Claim(s, 1, kFatSect);
        for (std::uint32_t s : m_difSectors) Claim(s, 2, kDifSect);
        // The directory chain starts at the sector id in header offset 48, and each 512-byte
        // sector holds four 128-byte entries.
        const std::string dir = Chain(U32(48), 3);
        m_cEntries = dir.size() / 128;
        m_dir = dir;
        // Offset 64 counts mini FAT sectors and offset 60 gives the first of them. With no mini
        // FAT, the start must be the end marker.
        if (U32(64) == 0 && U32(60) != kEnd) Fail("mini FAT start without mini FAT");
        const std::string miniFat = U32(64) ? Chain(U32(60), 4) : std::string();
        if (miniFat.size() != std::size_t{U32(64)} * 512) Fail("mini FAT length");
        for (std::size_t i = 0; i < miniFat.size() / 4; ++i)
            m_miniFat.push_back(qv::GetLe<std::uint32_t>(Bytes(miniFat) + 4 * i));

        // Entry layout: name at 0, name length at 64, type at 66, colour at 67 (1 is black), left
        // and right siblings at 68 and 72, child at 76, class id at 80, start sector at 116 and
        // size at 120.
        const std::uint8_t* root = Entry(0);
        if (root[66] != 5 || Name(0) != u"Root Entry" || root[67] != 1) Fail("root entry");
        if (qv::GetLe<std::uint32_t>(root + 68) != kNoStream || qv::GetLe<std::uint32_t>(root + 72) != kNoStream)
            Fail("root with siblings");
        const std::uint64_t miniSize = qv::GetLe<std::uint64_t>(root + 120);
        if (miniSize % 64 != 0) Fail("mini stream size");
        // An empty mini stream must have no start sector. m_miniOwner then stays empty, so any
        // stream above zero but under 4096 bytes fails in MiniChain.
        if (miniSize == 0) {
            if (qv::GetLe<std::uint32_t>(root + 116) != kEnd) Fail("empty mini stream start");
        } else {
            m_mini = Chain(qv::GetLe<std::uint32_t>(root + 116), 5);
            // The mini stream lives in whole regular sectors. For example, 640 bytes of mini
            // stream need a 1024-byte chain, and the tail is then cut back to 640.
            if (m_mini.size() != (miniSize + 511) / 512 * 512) Fail("mini stream chain length");
            m_mini.resize(miniSize);
        }
        // Each 64-byte mini sector needs a mini FAT entry, and the spare entries of the last mini
        // FAT sector must be free.
        if (m_miniFat.size() < miniSize / 64) Fail("mini FAT shorter than the mini stream");
        for (std::size_t i = miniSize / 64; i < m_miniFat.size(); ++i)
            if (m_miniFat[i] != kFree) Fail("mini FAT entry past the mini stream in use");
        m_miniOwner.assign(miniSize / 64, false);

        m_seen.assign(m_cEntries, false);
        // The root is where the walk starts, so it counts as reached.
        m_seen[0] = true;
        CfbStorage tree;
        ReadStorage(0, tree);

        // An entry that no tree walk reached must be zero outside its three links, and each of
        // those links must hold kNoStream.
        for (std::size_t i = 1; i < m_cEntries; ++i) {
            if (m_seen[i]) continue;
            const std::uint8_t* e = Entry(i);
            for (std::size_t k = 0; k < 128; ++k)
                if ((k < 68 || k >= 80) && e[k] != 0) Fail("entry " + std::to_string(i) + " unreached but not unused");
            for (std::size_t k : {68u, 72u, 76u})
                if (qv::GetLe<std::uint32_t>(e + k) != kNoStream) Fail("unused entry's links");
        }
        const auto cUsed = static_cast<std::size_t>(std::count(m_seen.begin(), m_seen.end(), true));
        // Four entries fill a directory sector, so four or more unreached entries mean a whole
        // sector could have been left out. With 5 used of 12 entries, 9 <= 12 and the check fails.
        if (cUsed + 4 <= m_cEntries) Fail("a whole unused directory sector");
        // A sector that no chain or FAT list tagged must be free in the FAT. This catches chains
        // that nothing in the directory leads to.
        for (std::size_t s = 0; s < m_cSect; ++s)
            if (!m_owner[s] && m_fat[s] != kFree) Fail("sector " + std::to_string(s) + " in use but in no chain");
        for (std::size_t m = 0; m < m_miniOwner.size(); ++m)
            if (!m_miniOwner[m] && m_miniFat[m] != kFree) Fail("mini sector in use but in no chain");
        return tree;
    }

private:
    [[noreturn]] static void Fail(const std::string& why) { throw std::runtime_error(why); }
    static const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }
    std::uint16_t U16(std::size_t off) const { return qv::GetLe<std::uint16_t>(Bytes(m_file) + off); }
    std::uint32_t U32(std::size_t off) const { return qv::GetLe<std::uint32_t>(Bytes(m_file) + off); }
    std::uint32_t SectorU32(std::uint32_t s, std::size_t i) const { return U32((s + 1) * 512ull + 4 * i); }

    // The first 109 FAT sector ids come from the header at offset 76, and the rest from the DIFAT
    // chain starting at offset 68. Each DIFAT sector holds 127 ids, with the next DIFAT sector in
    // its last slot. Ids past the count at offset 44 must be free.
    void ReadFat() {
        const std::uint32_t cFat = U32(44), cDif = U32(72);
        for (std::uint32_t i = 0; i < 109; ++i) {
            const std::uint32_t id = U32(76 + 4 * i);
            if (i < cFat) m_fatSectors.push_back(id);
            else if (id != kFree) Fail("header DIFAT entry past the FAT in use");
        }
        std::uint32_t d = U32(68);
        for (std::uint32_t k = 0; k < cDif; ++k) {
            // A DIFAT sector seen twice would loop forever, so a repeat fails.
            if (d >= m_cSect || std::count(m_difSectors.begin(), m_difSectors.end(), d)) Fail("DIFAT chain");
            m_difSectors.push_back(d);
            for (std::uint32_t i = 0; i < 127; ++i) {
                const std::uint32_t id = SectorU32(d, i);
                if (m_fatSectors.size() < cFat) m_fatSectors.push_back(id);
                else if (id != kFree) Fail("DIFAT entry past the FAT in use");
            }
            d = SectorU32(d, 127);
        }
        if (d != kEnd) Fail("DIFAT chain end");
        if (m_fatSectors.size() != cFat) Fail("FAT sectors listed");
        for (std::uint32_t s : m_fatSectors) {
            if (s >= m_cSect) Fail("FAT sector out of range");
            // Each FAT sector holds 128 four-byte entries, one per sector in file order.
            for (std::uint32_t i = 0; i < 128; ++i) m_fat.push_back(SectorU32(s, i));
        }
        // The FAT may cover more sectors than the file has, but those extra entries must be free.
        if (m_fat.size() < m_cSect) Fail("FAT shorter than the file");
        for (std::size_t s = m_cSect; s < m_fat.size(); ++s)
            if (m_fat[s] != kFree) Fail("FAT entry past the file in use");
    }

    // Tags a FAT or DIFAT sector and requires the FAT to mark it with its own special value.
    void Claim(std::uint32_t s, int tag, std::uint32_t mark) {
        if (s >= m_cSect) Fail("sector out of range");
        if (m_owner[s]) Fail("sector " + std::to_string(s) + " in two chains");
        if (m_fat[s] != mark) Fail("FAT/DIFAT sector not marked");
        m_owner[s] = tag;
    }

    // The bytes of a chain of sectors.
    std::string Chain(std::uint32_t s, int tag) {
        // Follows m_fat until kEnd, tagging each sector, so a start of kEnd gives no bytes. A loop
        // in the chain reaches an already tagged sector and fails as a sector in two chains.
        std::string out;
        while (s != kEnd) {
            if (s >= m_cSect) Fail("chain leaves the file");
            if (m_owner[s]) Fail("sector " + std::to_string(s) + " in two chains");
            m_owner[s] = tag;
            out.append(m_file, (s + 1) * 512ull, 512);
            s = m_fat[s];
            // A link to a free, FAT or DIFAT sector means the chain ran into sectors no stream can
            // own.
            if (s == kFree || s == kFatSect || s == kDifSect) Fail("chain runs into a special sector");
        }
        return out;
    }

    // Makes the same walk over 64-byte mini sectors through m_miniFat, relying on Read having
    // trimmed m_mini and sized m_miniOwner. A free link lands past the mini stream and fails as
    // leaving it.
    std::string MiniChain(std::uint32_t m) {
        std::string out;
        while (m != kEnd) {
            if (m >= m_miniOwner.size()) Fail("mini chain leaves the mini stream");
            if (m_miniOwner[m]) Fail("mini sector in two chains");
            m_miniOwner[m] = true;
            out.append(m_mini, m * 64ull, 64);
            m = m_miniFat[m];
        }
        return out;
    }

    const std::uint8_t* Entry(std::size_t id) const {
        if (id >= m_cEntries) Fail("entry id out of range");
        return Bytes(m_dir) + id * 128;
    }

    std::u16string Name(std::size_t id) const {
        const std::uint8_t* e = Entry(id);
        const std::uint16_t cb = qv::GetLe<std::uint16_t>(e + 64);
        // The length counts bytes including the two-byte terminator, so 4 to 64 allows 1 to 31
        // characters. For example, cb 4 is one unit plus the terminator.
        if (cb < 4 || cb > 64 || cb % 2 != 0) Fail("name length");
        std::u16string name;
        for (std::size_t k = 0; k + 1 < cb / 2u; ++k) {
            const char16_t c = qv::GetLe<std::uint16_t>(e + 2 * k);
            if (c == 0) Fail("NUL inside a name");
            name += c;
        }
        if (qv::GetLe<std::uint16_t>(e + cb - 2) != 0) Fail("name not terminated");
        return name;
    }

    // In-order walk of one storage's children; returns the black height.
    int Walk(std::uint32_t id, bool bParentRed, std::vector<std::uint32_t>& order) {
        // A missing child counts as one black leaf, so a black entry with no children returns 2
        // and a red one returns 1.
        if (id == kNoStream) return 1;
        // m_seen stops cycles, and also stops an entry from being linked from two places.
        if (id >= m_cEntries || m_seen[id]) Fail("child link to a missing or reused entry");
        m_seen[id] = true;
        const std::uint8_t* e = Entry(id);
        if (e[67] > 1) Fail("colour");
        const bool bRed = e[67] == 0;
        if (bRed && bParentRed) Fail("red entry under a red one");
        const int left = Walk(qv::GetLe<std::uint32_t>(e + 68), bRed, order);
        order.push_back(id);
        const int right = Walk(qv::GetLe<std::uint32_t>(e + 72), bRed, order);
        // Both subtrees must pass through the same number of black entries.
        if (left != right) Fail("unequal black heights");
        return left + (bRed ? 0 : 1);
    }

    void ReadStorage(std::uint32_t id, CfbStorage& out) {
        const std::uint8_t* e = Entry(id);
        std::memcpy(out.clsid.data(), e + 80, 16);
        const std::uint32_t child = qv::GetLe<std::uint32_t>(e + 76);
        // The root of each sibling tree must be black, which is why Walk starts it with a black
        // parent.
        if (child != kNoStream && Entry(child)[67] != 1) Fail("red tree root");
        std::vector<std::uint32_t> order;
        Walk(child, false, order);
        // The in-order walk must rise strictly by Before, so two siblings with the same key fail
        // here.
        for (std::size_t i = 1; i < order.size(); ++i)
            if (!Before(Name(order[i - 1]), Name(order[i]))) Fail("siblings out of order");
        for (std::uint32_t c : order) {
            const std::uint8_t* ce = Entry(c);
            const std::string name = qv::text::ToUtf8(Name(c));
            const std::uint32_t start = qv::GetLe<std::uint32_t>(ce + 116);
            const std::uint64_t size = qv::GetLe<std::uint64_t>(ce + 120);
            // Bytes 96 to 115 hold the state bits and the two time stamps, and all of them must be
            // zero.
            for (std::size_t k = 96; k < 116; ++k)
                if (ce[k] != 0) Fail("state or time stamps set");
            if (ce[66] == 1) {
                if (start != 0 || size != 0) Fail("storage with a start or size");
                ReadStorage(c, out.storages[name]);
            } else if (ce[66] == 2) {
                if (qv::GetLe<std::uint32_t>(ce + 76) != kNoStream) Fail("stream with children");
                for (std::size_t k = 80; k < 96; ++k)
                    if (ce[k] != 0) Fail("stream with a class id");
                std::string bytes;
                if (size == 0) {
                    if (start != kEnd) Fail("empty stream's start");
                } else if (size < 4096) {
                    bytes = MiniChain(start);
                    if (bytes.size() != (size + 63) / 64 * 64) Fail("mini chain length of " + name);
                } else {
                    bytes = Chain(start, 6);
                    if (bytes.size() != (size + 511) / 512 * 512) Fail("chain length of " + name);
                }
                bytes.resize(size);
                out.streams[name] = std::move(bytes);
            } else {
                Fail("entry type");
            }
        }
    }

    const std::string& m_file;
    std::size_t m_cSect = 0, m_cEntries = 0;
    std::vector<std::uint32_t> m_fatSectors, m_difSectors, m_fat, m_miniFat;
    // The chain tag of each sector, zero while no chain has claimed it.
    std::vector<int> m_owner;
    std::vector<bool> m_miniOwner, m_seen;
    std::string m_dir, m_mini;
};

}  // namespace cfbtest
